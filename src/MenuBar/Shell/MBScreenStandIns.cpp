/*
 * Carries calls from the popover frame and the preview scenarios to the host or to two nested
 * screens. The sync part builds the settings screen (tab 1) and the shares screen (tab 2) when
 * each is first selected, then keeps them; tab 0 has no nested screen. The selected tab and the
 * two screen pointers are shared state: height, refresh and diagnostics follow them. Preview
 * methods that use a nested screen select its tab first, because that is what creates it.
 */
#include "MBScreenStandIns.h"

#include "EnvConfig.h"
#include "Logger.h"
#include "MenuBar/Screens/Settings/SettingsScreenViewController.h"
#include "MenuBar/Screens/Shares/SharesScreenViewController.h"
#include "MenuBar/State/MenuBarHost.h"

#include <QTimer>

#include <exception>

namespace {
// Heights the stand-ins ask for.
constexpr qreal kLoginHeight = 360;
constexpr qreal kSyncHeight = 480;
} // namespace

LoginScreenViewController::LoginScreenViewController(MenuBarHost &host)
    : m_host(host)
{
}

qreal LoginScreenViewController::preferredContentHeight() const { return kLoginHeight; }

void LoginScreenViewController::runLoginDiagnostic()
{
    // Without loaded credentials nothing happens. The login runs on its own, and its result is not
    // read here.
    if (const std::optional<EnvConfig::Credentials> credentials = EnvConfig::loadCredentials())
        startDetached(m_host.login(credentials->account, credentials->password));
}

void LoginScreenViewController::performQuitForPreview() { m_host.quit(); }

SyncScreenViewController::SyncScreenViewController(MenuBarHost &host)
    : m_host(host)
{
}

SyncScreenViewController::~SyncScreenViewController() = default;

qreal SyncScreenViewController::preferredContentHeight() const
{
    if (m_selectedTab == 1 && m_settingsScreen)
        return m_settingsScreen->preferredContentHeight();
    if (m_selectedTab == 2 && m_sharesScreen)
        return m_sharesScreen->preferredContentHeight();
    // Reached for tab 0, and for a tab whose screen does not exist yet.
    return kSyncHeight;
}

// Ties a new nested screen to this one. The height callback is in place before observing starts,
// so a change reported during that call is already passed on.
template <typename Screen> void SyncScreenViewController::adopt(Screen &screen)
{
    // The nested screen is held by a shared pointer and could outlive this widget, so its callback
    // checks that the widget still exists.
    QPointer<SyncScreenViewController> self(this);
    screen.onPreferredHeightChange = [self] {
        if (self && self->onPreferredHeightChange)
            self->onPreferredHeightChange();
    };
    // Setting a parent leaves a widget hidden; selectMainTab() makes it visible afterwards.
    screen.view()->setParent(this);
    screen.startObservingHost();
}

void SyncScreenViewController::selectMainTab(int tab)
{
    // An index outside 0 to 2 leaves the current tab and its screen as they are.
    if (tab < 0 || tab > 2)
        return;
    m_selectedTab = tab;
    if (tab == 1 && !m_settingsScreen) {
        m_settingsScreen = std::make_shared<SettingsScreenViewController>(&m_host);
        adopt(*m_settingsScreen);
    }
    if (tab == 2 && !m_sharesScreen) {
        m_sharesScreen = std::make_shared<SharesScreenViewController>(&m_host);
        adopt(*m_sharesScreen);
    }
    // Both screens are updated at every switch: going from 1 to 2 hides settings and shows shares,
    // going to 0 hides both.
    if (m_settingsScreen)
        m_settingsScreen->view()->setVisible(tab == 1);
    if (m_sharesScreen)
        m_sharesScreen->view()->setVisible(tab == 2);
    // The wanted height depends on the tab, so it is announced after the tab and its screen are
    // set.
    if (onPreferredHeightChange)
        onPreferredHeightChange();
}

void SyncScreenViewController::setAutoSyncForPreview(bool on) { m_host.setAutoSyncEnabled(on); }

void SyncScreenViewController::performStrategySelectionForPreview(BookmarkSyncPreference preference, bool confirmed)
{
    selectMainTab(1);
    m_settingsScreen->performStrategySelectionForPreview(preference, confirmed);
}

void SyncScreenViewController::showTimeMachineForPreview()
{
    selectMainTab(1);
    m_settingsScreen->selectRecoverForPreview();
}

void SyncScreenViewController::runSubTabSwitchRepro()
{
    selectMainTab(1);
    m_settingsScreen->runSubTabSwitchRepro();
}

void SyncScreenViewController::runClipRepro()
{
    selectMainTab(1);
    static const int steps[] = { 0, 1, 2 };
    int step = 0;
    for (const int rawValue : steps) {
        QPointer<SyncScreenViewController> self(this);
        // The increment comes before the multiplication, so values 0, 1 and 2 run after one, two
        // and three steps. With this widget as context, a pending step is dropped when the widget
        // goes.
        QTimer::singleShot(Timing::scaled(Timing::kSubTabReproStep * ++step), this, [self, rawValue] {
            if (!self)
                return;
            self->m_settingsScreen->runSubTabSwitchRepro_sub(rawValue);
            // Logs the tab selected at that moment, which need not be settings if the tab was
            // switched while the step waited.
            self->logLayoutDiagnostics(QStringLiteral("步") + QString::number(rawValue));
        });
    }
}

void SyncScreenViewController::performMoreMenuActionForPreview(MBMoreMenuButton::Item item)
{
    // Items other than review and help have no effect here.
    if (item == MBMoreMenuButton::Item::review)
        m_host.openStoreReviewPage();
    else if (item == MBMoreMenuButton::Item::help)
        m_host.openWebsite();
}

void SyncScreenViewController::refreshContentOnAppear()
{
    m_host.refreshLocalBookmarkCount();
    if (m_selectedTab == 2 && m_sharesScreen)
        m_sharesScreen->refreshContentOnAppear();
}

void SyncScreenViewController::copyFirstShareLinkForPreview()
{
    selectMainTab(2);
    m_sharesScreen->copyFirstShareLinkForPreview();
}

void SyncScreenViewController::logLayoutDiagnostics(const QString &tag)
{
    if (m_selectedTab == 1 && m_settingsScreen)
        m_settingsScreen->logLayoutDiagnostics(tag);
    else if (m_selectedTab == 2 && m_sharesScreen)
        m_sharesScreen->logLayoutDiagnostics(tag);
}

void SyncScreenViewController::logMoreMenuItems()
{
    QStringList titles;
    for (const MBMoreMenuButton::Item item : MBMoreMenuButton::allItems())
        titles.append(MBMoreMenuButton::title(item));
    VLOG(QStringLiteral("[MenuBar] 更多操作菜单共 %1 项：%2").arg(titles.size()).arg(titles.join(QStringLiteral(" / "))));
}
