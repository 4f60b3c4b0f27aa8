#include "SettingsScreenViewController.h"

#include "Logger.h"
#include "MenuBar/DesignSystem/MBMetrics.h"
#include "Timing.h"

#include <QTimer>

namespace {
// Sub-tab bar and an empty pane.
constexpr qreal kPlaceholderHeight = MBMetrics::tabBarHeight + MBMetrics::tabUnderlineHeight + 200;

QString scopeName(SettingsScreenViewController::Scope scope)
{
    switch (scope) {
    case SettingsScreenViewController::Scope::syncOption:
        return QStringLiteral("syncOption");
    case SettingsScreenViewController::Scope::suggest:
        return QStringLiteral("suggest");
    case SettingsScreenViewController::Scope::recover:
        break;
    }
    return QStringLiteral("recover");
}
} // namespace

SettingsScreenViewController::SettingsScreenViewController(MenuBarHost *host)
    : MBScreenController(host)
{ }

void SettingsScreenViewController::viewDidLoad()
{
    rootView()->resize(int(MBMetrics::popoverWidth), int(kPlaceholderHeight));
}

void SettingsScreenViewController::startObservingHost()
{
    QPointer<SettingsScreenViewController> self(this);
    observeHost([self](const AppState &) {
        if (self)
            self->reportHeight();
    });
}

qreal SettingsScreenViewController::preferredContentHeight() const
{
    return kPlaceholderHeight;
}

void SettingsScreenViewController::reportHeight()
{
    if (onPreferredHeightChange)
        onPreferredHeightChange();
}

void SettingsScreenViewController::selectScope(Scope scope)
{
    m_scope = scope;
    reportHeight();
}

void SettingsScreenViewController::selectRecoverForPreview()
{
    selectScope(Scope::recover);
}

void SettingsScreenViewController::runSubTabSwitchRepro()
{
    auto self = strongSelf(this);
    QTimer::singleShot(Timing::scaled(Timing::kSubTabReproStep), this, [self] {
        VLOG(QStringLiteral("[SubTabRepro] → 反馈"));
        self->selectScope(Scope::suggest);
    });
    QTimer::singleShot(Timing::scaled(2 * Timing::kSubTabReproStep), this, [self] {
        VLOG(QStringLiteral("[SubTabRepro] → 配置"));
        self->selectScope(Scope::syncOption);
    });
    QTimer::singleShot(Timing::scaled(3 * Timing::kSubTabReproStep), this,
        [self] { self->logLayoutDiagnostics(QStringLiteral("SubTabRepro 终态")); });
}

void SettingsScreenViewController::runSubTabSwitchRepro_sub(int rawValue)
{
    m_scope = rawValue == 0 ? Scope::syncOption : rawValue == 2 ? Scope::suggest : Scope::recover;
}

void SettingsScreenViewController::performStrategySelectionForPreview(BookmarkSyncPreference preference, bool confirmed)
{
    selectScope(Scope::syncOption);
    MenuBarHost *host = this->host();
    if (host && (confirmed || preference != BookmarkSyncPreference::ignoreICloud))
        startDetached(host->setSyncStrategy(preference));
}

void SettingsScreenViewController::logLayoutDiagnostics(const QString &tag)
{
    VLOG(QStringLiteral("[D] %1 settings.view=%2 pref=%3 scope=%4")
             .arg(tag)
             .arg(qreal(rootView() ? rootView()->height() : 0), 0, 'f', 1)
             .arg(preferredContentHeight(), 0, 'f', 1)
             .arg(scopeName(m_scope)));
}
