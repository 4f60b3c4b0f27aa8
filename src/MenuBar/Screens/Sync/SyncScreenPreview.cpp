// The sync screen's preview hooks: what the preview scenarios do to the screen, and its layout log.

#include "SyncScreenViewController.h"

#include "Logger.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "MenuBar/Screens/Settings/SettingsScreenViewController.h"
#include "MenuBar/Screens/Shares/SharesScreenViewController.h"
#include "SyncDashboardView.h"

#include <QCoreApplication>
#include <QTimer>

#include <iterator>

namespace {

// Fixed notation with one decimal, so the -1 that stands for a missing parent or window is logged
// as "-1.0".
QString fmt(qreal value)
{
    return QString::number(value, 'f', 1);
}

// There is no range check: a value other than 0 and 1 gets the third label.
QString subTabLabel(int rawValue)
{
    if (rawValue == 0)
        return MBS(QStringLiteral("sync_option"), QStringLiteral("配置"));
    if (rawValue == 1)
        return MBS(QStringLiteral("recover"), QStringLiteral("时间机器"));
    return MBS(QStringLiteral("suggest"), QStringLiteral("反馈"));
}

QString seconds(Timing::Ms delay)
{
    // Dividing as double keeps the fraction: a count of 1500 gives "1.5s", where integer division
    // would lose the half second.
    return QString::number(double(delay.count()) / 1000, 'f', 1) + QLatin1Char('s');
}

} // namespace

void SyncScreenViewController::after(Timing::Ms delay, std::function<void(SyncScreenViewController &)> action)
{
    // The scheduled work holds the screen, so it runs even after the screen was replaced.
    auto self = strongSelf(this);
    // The application object is the timer's context, so the timer does not hang on the screen's
    // widgets.
    QTimer::singleShot(Timing::scaled(delay), QCoreApplication::instance(), [self, action = std::move(action)] {
        // An action that finds the screen no longer alive is dropped. runClipReproStep() schedules
        // its successor from such an action, so its chain ends there too.
        if (self->isAlive())
            action(*self);
    });
}

void SyncScreenViewController::selectMainTab(int rawValue)
{
    // Checked before the cast, because an enum class can be made from any int. A value of -1 or 3
    // leaves the current tab as it is.
    if (rawValue < 0 || rawValue > 2)
        return;
    select(MainTab(rawValue));
}

void SyncScreenViewController::runSubTabSwitchRepro()
{
    selectMainTab(int(MainTab::settings));
    settingsScreen()->runSubTabSwitchRepro();
}

void SyncScreenViewController::runClipRepro()
{
    // The first step waits one kClipReproStep as well, so the nine steps fall at about 1 to 9
    // times that delay.
    after(Timing::kClipReproStep, [](SyncScreenViewController &screen) { screen.runClipReproStep(0); });
}

// Each step schedules its line and what follows it at once, the line first: however late a timer
// fires, the lines keep the order of the steps and the final line comes last.
void SyncScreenViewController::runClipReproStep(std::size_t index)
{
    // The sequence makes all six moves between two different sub-tabs: 0-1, 1-2, 2-1, 1-0, 0-2 and
    // 2-0, the last two twice.
    static const int steps[] = { 0, 1, 2, 1, 0, 2, 0, 2, 0 };
    const int rawValue = steps[index];
    // Selected again at each step, so a tab switch made in between does not leave the settings
    // view hidden.
    selectMainTab(int(MainTab::settings));
    settingsScreen()->runSubTabSwitchRepro_sub(rawValue);
    const QString tag = QStringLiteral("步") + subTabLabel(rawValue);
    after(Timing::kClipReproStepLog, [tag](SyncScreenViewController &screen) { screen.logLayoutDiagnostics(tag); });
    // Index 8 is the last of nine entries: 9 is not below the size, so it goes on to the final
    // line instead of reading past the array.
    if (index + 1 < std::size(steps)) {
        after(
            Timing::kClipReproStep, [index](SyncScreenViewController &screen) { screen.runClipReproStep(index + 1); });
        return;
    }
    after(Timing::kClipReproStep + Timing::kClipReproFinalLog,
        [](SyncScreenViewController &screen) { screen.logLayoutDiagnostics(QStringLiteral("终态")); });
}

void SyncScreenViewController::logLayoutDiagnostics(const QString &tag)
{
    if (!isAlive())
        return;
    QWidget *view = rootView();
    // A view without a parent is its own window() in Qt; that counts as having no window.
    QWidget *window = view->window() != view ? view->window() : nullptr;
    // Laid out first, so the sizes logged below match the current content.
    layoutContent();
    const qreal root = view->parentWidget() ? view->parentWidget()->height() : -1;
    const qreal windowHeight = window ? window->height() : -1;
    VLOG(QStringLiteral("[D] ") + tag + QStringLiteral(" sync.view=") + fmt(view->height()) + QStringLiteral(" pref=")
        + fmt(preferredContentHeight()) + QStringLiteral(" container=") + fmt(m_contentContainer->height())
        + QStringLiteral(" root=") + fmt(root) + QStringLiteral(" window=") + fmt(windowHeight)
        + QStringLiteral(" tab=") + QString::number(int(m_selectedTab)));
    settingsScreen()->logLayoutDiagnostics(tag);
    sharesScreen()->logLayoutDiagnostics(tag);
}

void SyncScreenViewController::setAutoSyncForPreview(bool on)
{
    m_dashboard->setAutoSyncForPreview(on);
    MenuBarHost *host = this->host();
    // The switch ends on what the host holds, even where that differs from `on`; without a host it
    // ends off.
    m_dashboard->setAutoSync(host && host->isAutoSyncEnabled());
    // The tag names the requested value, not the one the host kept.
    logLayoutDiagnostics(QStringLiteral("自动同步=") + (on ? QStringLiteral("自动") : QStringLiteral("手动")));
}

void SyncScreenViewController::copyFirstShareLinkForPreview()
{
    selectMainTab(int(MainTab::shares));
    sharesScreen()->copyFirstShareLinkForPreview(0);
}

void SyncScreenViewController::showTimeMachineForPreview()
{
    selectMainTab(int(MainTab::settings));
    settingsScreen()->selectRecoverForPreview();
    for (const Timing::Ms delay : { Timing::kTimeMachineLayoutReportEarly, Timing::kTimeMachineLayoutReportLate }) {
        // Built now and captured by value, since the loop variable is gone when the timer fires.
        const QString tag = QStringLiteral("时间机器+") + seconds(delay);
        after(delay, [tag](SyncScreenViewController &screen) { screen.logLayoutDiagnostics(tag); });
    }
}

void SyncScreenViewController::performStrategySelectionForPreview(BookmarkSyncPreference preference, bool confirmed)
{
    selectMainTab(int(MainTab::settings));
    settingsScreen()->performStrategySelectionForPreview(preference, confirmed);
}

void SyncScreenViewController::performMoreMenuActionForPreview(MoreMenuItem item)
{
    // The dashboard's onMoreMenuSelect calls the same handler, so a preview choice has the same
    // effects as a real one.
    handleMoreMenuItem(item);
}

void SyncScreenViewController::logMoreMenuItems()
{
    const QStringList titles = m_dashboard->moreMenuTitlesForDiagnostics();
    VLOG(QStringLiteral("[MenuBar] 更多操作菜单共 ") + QString::number(titles.size()) + QStringLiteral(" 项：")
        + titles.join(QStringLiteral(" / ")));
}
