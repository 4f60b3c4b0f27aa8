/*
 * Builds the tab bar and the stacked content views and keeps them in step with the host. State
 * enters through applyState(), which writes it into the dashboard value by value; user actions go
 * back through the callbacks set in bindActions(). m_selectedTab is shared by nearly everything
 * here: it decides which view is visible, which height the screen asks for and which view fills
 * the container. When a tab switch or a changed text alters the height, the content is laid out
 * first and the new height is reported after that.
 */
#include "SyncScreenViewController.h"

#include "MenuBar/Components/MBTabBar.h"
#include "MenuBar/Components/MBToast.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "MenuBar/DesignSystem/MBMetrics.h"
#include "MenuBar/Screens/Settings/SettingsScreenViewController.h"
#include "MenuBar/Screens/Shares/SharesScreenViewController.h"
#include "MenuBar/State/MBOptions.h"
#include "SyncDashboardView.h"

#include <QDateTime>

#include <cmath>

namespace Layout {
// Used by both preferredContentHeight() and layoutContent(), which must agree on the space above
// the content.
constexpr qreal tabToContent = 8;
} // namespace Layout

namespace {

using MainTab = SyncScreenViewController::MainTab;

// The tabs the tab bar offers, by position; the settings tab is reached only by the preview hooks.
const QList<MainTab> visibleTabs { MainTab::sync, MainTab::shares };

MBTabItem tabItem(MainTab tab)
{
    switch (tab) {
    case MainTab::sync:
        return { MBS(QStringLiteral("operation_options"), QStringLiteral("同步")),
            QStringLiteral("arrow.triangle.2.circlepath") };
    case MainTab::settings:
        return { MBS(QStringLiteral("setting"), QStringLiteral("其他设置")), QStringLiteral("slider.horizontal.3") };
    case MainTab::shares:
        break;
    }
    // The shares case leaves the switch for this return, which also gives a result on every path.
    return { MBS(QStringLiteral("my_shares"), QStringLiteral("我的分享")), QStringLiteral("square.and.arrow.up") };
}

QString lastUploadText(const std::optional<std::chrono::system_clock::time_point> &lastUploadAt)
{
    if (!lastUploadAt)
        return QStringLiteral("--");
    // QDateTime takes milliseconds since the Unix epoch. Finer digits are dropped, which a text
    // ending in minutes would not show anyway.
    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(lastUploadAt->time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(QStringLiteral("MM-dd HH:mm"));
}

} // namespace

// Members are initialized in the order the header declares them, so the container must stay
// declared before the dashboard, which is built inside it.
SyncScreenViewController::SyncScreenViewController(MenuBarHost *host)
    : MBScreenController(host)
    , m_tabBar(new MBTabBar(rootView()))
    , m_contentContainer(new QWidget(rootView()))
    , m_dashboard(new SyncDashboardView(m_contentContainer))
{ }

// Made on the first call and kept, so later calls return the same child. m_settingsScreen owns it;
// the caller gets a plain pointer.
SettingsScreenViewController *SyncScreenViewController::settingsScreen()
{
    if (!m_settingsScreen)
        m_settingsScreen = std::make_shared<SettingsScreenViewController>(host());
    return m_settingsScreen.get();
}

SharesScreenViewController *SyncScreenViewController::sharesScreen()
{
    if (!m_sharesScreen)
        m_sharesScreen = std::make_shared<SharesScreenViewController>(host());
    return m_sharesScreen.get();
}

QWidget *SyncScreenViewController::bookmarkGate()
{
    if (!m_bookmarkGate)
        m_bookmarkGate = makeBookmarkGate();
    return m_bookmarkGate;
}

void SyncScreenViewController::startObservingHost()
{
    if (host())
        startDetached(runRefreshProfile(strongSelf(this)));
    MenuBarHost *host = this->host();
    if (!host)
        return;
    host->refreshLocalBookmarkCount();
    // The observer holds a guarded pointer that turns null once the controller is destroyed, so a
    // late state update is then ignored.
    QPointer<SyncScreenViewController> self(this);
    observeHost([self](const AppState &state) {
        if (self)
            self->applyState(state);
    });
    // The children observe the host themselves, as this screen passes no state on to them. The
    // getters create them here if needed, even while their tabs are hidden.
    settingsScreen()->startObservingHost();
    sharesScreen()->startObservingHost();
}

// Static, with the screen passed as a shared pointer by value: the copy lives in the coroutine's
// frame and keeps the screen allocated while the refresh is suspended. A member coroutine would
// hold just `this`.
QCoro::Task<void> SyncScreenViewController::runRefreshProfile(std::shared_ptr<SyncScreenViewController> self)
{
    if (MenuBarHost *host = self->host())
        co_await host->refreshProfile();
}

void SyncScreenViewController::viewDidLoad()
{
    // Rounded up, so a preferred height of 300.2 gets 301 pixels and the bottom edge is not cut.
    rootView()->resize(int(MBMetrics::popoverWidth), int(std::ceil(preferredContentHeight())));
    buildHierarchy();
    bindActions();
    applyLocalizedText();
    applyState(hostState());
    // Last, because it decides which views are visible and reports a height that depends on the
    // values just applied.
    select(MainTab::sync);
}

void SyncScreenViewController::buildHierarchy()
{
    QList<MBTabItem> items;
    for (const MainTab tab : visibleTabs)
        items.append(tabItem(tab));
    // The 0 is a position in visibleTabs, not a MainTab value. The two differ from position 1 on:
    // shares sits there but has the value 2.
    m_tabBar->setItems(items, 0);
    // Back to front: the hidden card, the dashboard, the settings view, the shares view.
    QWidget *gate = bookmarkGate();
    gate->setParent(m_contentContainer);
    // Hidden explicitly, since showing the container would otherwise show this child along with
    // it.
    gate->hide();
    gate->lower();
    m_dashboard->raise();
    for (QWidget *child : { settingsScreen()->view(), sharesScreen()->view() }) {
        child->setParent(m_contentContainer);
        child->raise();
    }
}

void SyncScreenViewController::bindActions()
{
    // This screen owns the children that store these callbacks. A shared pointer in them would
    // form a cycle and keep both sides alive, so they capture a guarded one.
    QPointer<SyncScreenViewController> self(this);
    m_tabBar->onSelect = [self](int index) {
        if (self)
            self->selectVisibleTab(index);
    };
    // A child reports here even while its tab is not selected; preferredContentHeight() still
    // counts the selected tab alone.
    const auto forwardHeight = [self] {
        if (self)
            self->reportHeight();
    };
    settingsScreen()->onPreferredHeightChange = forwardHeight;
    sharesScreen()->onPreferredHeightChange = forwardHeight;
    m_dashboard->onUpload = [self] {
        if (self)
            self->performSync(true);
    };
    m_dashboard->onDownload = [self] {
        if (self)
            self->performSync(false);
    };
    m_dashboard->onToggleAutoSync = [self](bool on) {
        if (!self)
            return;
        MenuBarHost *host = self->host();
        if (host)
            host->setAutoSyncEnabled(on);
        // Read back after the write, so the switch shows what the host kept. If `on` is true and
        // the host still says off, the switch returns to off and the message appears. A missing
        // host counts as off, so asking for on fails the same way while asking for off matches.
        const bool kept = host && host->isAutoSyncEnabled();
        self->m_dashboard->setAutoSync(kept);
        // The status text depends on this setting while there is no connection, so it is rendered
        // again.
        self->renderSyncStatus(self->hostState());
        // The host keeps the old value when the setting could not be saved.
        if (kept != on)
            MBToast::show(MBS(QStringLiteral("menubar.error.setting_save"), QStringLiteral("设置未能保存，请重试")),
                MBToast::Kind::error, self->rootView());
    };
    m_dashboard->onMoreMenuSelect = [self](MoreMenuItem item) {
        if (self)
            self->handleMoreMenuItem(item);
    };
    m_dashboard->onOpenSharesTab = [self] {
        if (!self)
            return;
        self->select(MainTab::shares);
        // select() does not refresh the shares, so the refresh is asked for separately.
        self->sharesScreen()->refreshContentOnAppear();
    };
    m_dashboard->onOpenShareSite = [self] {
        if (self && self->host())
            self->host()->openShareCreationPage();
    };
}

void SyncScreenViewController::applyLocalizedText()
{
    m_dashboard->applyLocalizedText();
}

void SyncScreenViewController::applyState(const AppState &state)
{
    const bool loggedIn = state.login.isLoggedIn();
    m_dashboard->setEmail(loggedIn ? state.login.username() : QStringLiteral("-"));
    requestBookmarkFileIfNeeded(loggedIn);
    const auto &regions = MBOptions::regions();
    // The index is checked against the list before use: with three regions, both -1 and 3 show
    // "-".
    const bool validRegion = state.regionIndex >= 0 && state.regionIndex < regions.size();
    m_dashboard->setRegion(validRegion ? regions.at(state.regionIndex).title() : QStringLiteral("-"));
    // A missing profile is passed on as nullopt, which keeps "not known" apart from a count of 0.
    m_dashboard->setCloudBookmarks(
        state.profile ? std::optional<qint64>(state.profile->cloudBookmarkCount) : std::nullopt);
    m_dashboard->setStorage(state.profile ? std::optional<qint64>(state.profile->storageUsed) : std::nullopt,
        state.profile ? std::optional<qint64>(state.profile->storageTotal) : std::nullopt);
    m_dashboard->setLocalBookmarks(state.localBookmarkCount);
    renderSyncStatus(state);
    // Measured after renderSyncStatus(), which follows its own change of height, so this pair
    // covers the upload time alone.
    const qreal before = m_dashboard->intrinsicContentHeight();
    m_dashboard->setLastUpload(lastUploadText(state.lastUploadAt));
    followDashboardHeight(before);
    MenuBarHost *host = this->host();
    m_dashboard->setAutoSync(host && host->isAutoSyncEnabled());
    m_dashboard->setSyncProgress(state.syncProgress);
}

void SyncScreenViewController::renderSyncStatus(const AppState &state)
{
    const qreal before = m_dashboard->intrinsicContentHeight();
    MenuBarHost *host = this->host();
    // The missing file outranks the connection: a logged-in, connected account without file access
    // still gets the prompt. Logged out or without a host, the connection cases below decide.
    if (state.login.isLoggedIn() && host && !host->hasBookmarkAccess()) {
        // Nothing syncs before the account has its bookmark file, whatever the push channel does.
        m_dashboard->setSyncStatus(
            MBS(QStringLiteral("menubar.file.prompt.title"), QStringLiteral("请先选择 Safari 书签文件")),
            MBStatusTile::DotState::neutral);
    } else if (state.connection == AppState::ConnectionState::connected) {
        m_dashboard->setSyncStatus(
            MBS(QStringLiteral("home_status_connected"), QStringLiteral("已连接")), MBStatusTile::DotState::connected);
    } else {
        // "Automatic sync is off" is true only while it is off.
        const QString text = host && host->isAutoSyncEnabled()
            ? MBS(QStringLiteral("conn.disconnected"), QStringLiteral("连接状态：已断开"))
            : MBS(QStringLiteral("menubar.status.disconnected"), QStringLiteral("未开启自动同步"));
        m_dashboard->setSyncStatus(text, MBStatusTile::DotState::neutral);
    }
    followDashboardHeight(before);
}

void SyncScreenViewController::followDashboardHeight(qreal before)
{
    // Spares a layout and a report for each state update that leaves the height alone. A change
    // from 120 to 136 passes on to both.
    if (m_dashboard->intrinsicContentHeight() == before)
        return;
    layoutContent();
    reportHeight();
}

void SyncScreenViewController::select(MainTab tab)
{
    // Set before the rest, because the layout and the height report below read it.
    m_selectedTab = tab;
    // The settings tab has no position in the bar and gives -1, so the bar's mark stays where it
    // was.
    if (const int position = int(visibleTabs.indexOf(tab)); position >= 0)
        m_tabBar->select(position, false);
    m_dashboard->setVisible(tab == MainTab::sync);
    settingsScreen()->view()->setVisible(tab == MainTab::settings);
    sharesScreen()->view()->setVisible(tab == MainTab::shares);
    layoutContent();
    reportHeight();
}

void SyncScreenViewController::selectVisibleTab(int index)
{
    if (index >= 0 && index < visibleTabs.size())
        select(visibleTabs.at(index));
}

qreal SyncScreenViewController::currentContentHeight() const
{
    switch (m_selectedTab) {
    case MainTab::settings:
        // A const method cannot call the creating getter, so it reads the member; a child not made
        // yet counts as 0.
        return m_settingsScreen ? m_settingsScreen->preferredContentHeight() : 0;
    case MainTab::shares:
        return m_sharesScreen ? m_sharesScreen->preferredContentHeight() : 0;
    case MainTab::sync:
        break;
    }
    return m_dashboard->intrinsicContentHeight();
}

qreal SyncScreenViewController::preferredContentHeight() const
{
    // layoutContent() takes the same fixed parts off the root's height. At this height the
    // container therefore fits the selected content exactly, unless the hidden card needs more.
    return MBMetrics::tabBarHeight + MBMetrics::tabUnderlineHeight + Layout::tabToContent + currentContentHeight();
}

void SyncScreenViewController::viewDidLayout()
{
    layoutContent();
}

void SyncScreenViewController::layoutContent()
{
    // State updates can arrive before the view is loaded or after the screen has ended, when there
    // is nothing to lay out.
    if (!isViewLoaded() || !isAlive())
        return;
    const qreal width = rootView()->width();
    const qreal tabHeight = MBMetrics::tabBarHeight + MBMetrics::tabUnderlineHeight;
    m_tabBar->setGeometry(QRectF(0, 0, width, tabHeight).toRect());
    const qreal top = tabHeight + Layout::tabToContent;
    // The hidden card still bounds the container from below.
    const qreal containerHeight = std::max(rootView()->height() - top, bookmarkGateMinimumHeight());
    // With a root height of 400, a top of 50 and a card minimum of 380, the container is 380 high,
    // not 350, and ends 30 below the root's bottom edge.
    m_contentContainer->setGeometry(QRectF(0, top, width, containerHeight).toRect());
    m_bookmarkGate->setGeometry(m_contentContainer->rect());
    // The selected content reaches the container's bottom; the others hang from the top.
    const auto place = [&](QWidget *content, MainTab tab, qreal ownHeight) {
        const qreal height = tab == m_selectedTab ? containerHeight : ownHeight;
        content->setGeometry(QRectF(0, 0, width, height).toRect());
    };
    place(m_dashboard, MainTab::sync, m_dashboard->intrinsicContentHeight());
    place(settingsScreen()->view(), MainTab::settings, settingsScreen()->preferredContentHeight());
    place(sharesScreen()->view(), MainTab::shares, sharesScreen()->preferredContentHeight());
}

void SyncScreenViewController::reportHeight()
{
    // Calling an empty std::function throws, and the owner may not have set this one.
    if (onPreferredHeightChange)
        onPreferredHeightChange();
}

void SyncScreenViewController::refreshContentOnAppear()
{
    MenuBarHost *host = this->host();
    if (!host)
        return;
    host->refreshLocalBookmarkCount();
    startDetached(runRefreshProfile(strongSelf(this)));
    // The shares are refreshed just while they are showing; onOpenSharesTab asks for its own
    // refresh when it switches there.
    if (m_selectedTab == MainTab::shares)
        sharesScreen()->refreshContentOnAppear();
}
