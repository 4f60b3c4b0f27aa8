/*
 * Builds the popover's content, one screen above a notice bar, and keeps it in step with the
 * host's state. The view is created on first request, which also loads the first screen and starts
 * observing. A change of login or language then replaces the screen, while notices only change the
 * bar. Whatever can alter the height leads to one report of screen plus bar to the owner's
 * callback. Preview scenarios are played on whichever screen is current.
 */
#include "MenuBarRootViewController.h"

#include "Logger.h"
#include "MenuBar/Components/MBKeyboardRoot.h"
#include "MenuBar/Components/MBNoticeBarView.h"
#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBMetrics.h"
#include "MenuBar/Screens/Login/LoginScreenViewController.h"
#include "MenuBar/Screens/Sync/SyncScreenViewController.h"
#include "MenuBar/State/MenuBarHost.h"
#include "Timing.h"

#include <QEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

MenuBarRootViewController::MenuBarRootViewController(MenuBarHost &host, QObject *parent)
    : QObject(parent)
    , m_host(host)
{ }

MenuBarRootViewController::~MenuBarRootViewController()
{
    // The observer works on the view, so it is removed before the view is deleted. There is no
    // token when the view was never loaded.
    if (m_observerToken)
        m_host.unobserve(*m_observerToken);
    delete m_view;
}

QWidget *MenuBarRootViewController::view()
{
    if (!m_view)
        loadView();
    return m_view;
}

void MenuBarRootViewController::loadView()
{
    m_view = new MBKeyboardRoot;
    m_view->setAutoFillBackground(true);
    QPalette palette = m_view->palette();
    palette.setColor(QPalette::Window, MBColor::background());
    m_view->setPalette(palette);
    auto *layout = new QVBoxLayout(m_view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_noticeBar = new MBNoticeBarView(m_view);
    m_noticeBar->setFixedHeight(int(m_noticeBar->barHeight()));
    // The stretch takes index 0 until the first screen replaces it, so the notice bar stays below
    // the screen from the start.
    layout->addStretch(1);
    layout->addWidget(m_noticeBar);
    QPointer<MenuBarRootViewController> self(this);
    m_noticeBar->onOpenURL = [self](const QUrl &url) {
        if (self)
            self->m_host.openExternal(url);
    };
    m_view->installEventFilter(this);

    // The first screen comes from the current state, before observing begins. A later notification
    // with the same login and language leaves it in place.
    loadScreen(m_host.state());
    m_observerToken = m_host.observe([self](const AppState &state) {
        if (!self)
            return;
        self->loadScreen(state);
        // The notices are read from the host again, since building a screen in the call before may
        // have taken the state past the one passed in.
        self->applyNotices(self->m_host.state().notices);
    });
}

// Builds a new screen when login or language differs from what the current one was built for.
// Other state changes leave the screen alone.
void MenuBarRootViewController::loadScreen(const AppState &state)
{
    const bool loginChanged = m_loadedLoginState != state.login;
    const bool languageChanged = m_loadedLanguageIndex != state.languageIndex;
    if (!loginChanged && !languageChanged)
        return;
    // Both values are stored before the screen is built, so a notification arriving during the
    // build with the same values does not build a second one.
    m_loadedLoginState = state.login;
    m_loadedLanguageIndex = state.languageIndex;
    switchScreen(makeScreen(state));
}

QObject *MenuBarRootViewController::currentScreen() const
{
    return m_currentScreen.get();
}

std::shared_ptr<MBScreenController> MenuBarRootViewController::makeScreen(const AppState &state)
{
    if (!state.login.isLoggedIn()) {
        auto screen = std::make_shared<LoginScreenViewController>(&m_host);
        screen->startObservingHost();
        return screen;
    }
    auto screen = std::make_shared<SyncScreenViewController>(&m_host);
    QPointer<MenuBarRootViewController> self(this);
    // Set before observing starts, so that a height change from the first state is not missed. The
    // guard covers a screen that outlives this controller, as a running task can hold one.
    screen->onPreferredHeightChange = [self] {
        if (self)
            self->reportPreferredHeight();
    };
    screen->startObservingHost();
    return screen;
}

void MenuBarRootViewController::switchScreen(std::shared_ptr<MBScreenController> screen)
{
    auto *layout = static_cast<QVBoxLayout *>(m_view->layout());
    // Only the first call finds no current screen; it removes the placeholder stretch instead of
    // an old view. Either way index 0 is free for the new view.
    if (m_currentScreen) {
        QWidget *old = m_currentScreen->view();
        layout->removeWidget(old);
        // The old view may live on with its screen, so it is hidden as well as taken out of the
        // layout.
        old->hide();
    } else {
        // The stretch that holds the place of the first screen.
        delete layout->takeAt(0);
    }
    QWidget *view = screen->view();
    view->setParent(m_view);
    layout->insertWidget(0, view, 1);
    view->show();
    // The replaced screen goes now, unless a task of it still runs.
    m_currentScreen = std::move(screen);
    // Must follow the assignment above, because the height is asked of m_currentScreen.
    reportPreferredHeight();
}

void MenuBarRootViewController::applyNotices(const QList<MBNoticeItem> &items)
{
    // The height is taken before and after the items change, so new notices that need the same
    // room cause no report.
    const qreal before = m_noticeBar->barHeight();
    m_noticeBar->setItems(items);
    if (m_noticeBar->barHeight() != before) {
        m_noticeBar->setFixedHeight(int(m_noticeBar->barHeight()));
        reportPreferredHeight();
    }
}

void MenuBarRootViewController::reportPreferredHeight()
{
    if (onPreferredHeightChange)
        onPreferredHeightChange(preferredPopoverHeight());
}

qreal MenuBarRootViewController::preferredPopoverHeight() const
{
    // Reporting a height is a separate interface, so the screen is cast to it. No screen, or one
    // without the interface, gives the minimum height. Otherwise the bar is added: a screen asking
    // for 480 with a bar of 36 gives 516.
    const auto *screen = dynamic_cast<const MBContentHeightReporting *>(m_currentScreen.get());
    if (!screen)
        return MBMetrics::popoverMinHeight;
    return screen->preferredContentHeight() + m_noticeBar->barHeight();
}

void MenuBarRootViewController::refreshOnAppear()
{
    // Only a screen that offers the refresh interface reloads; the host's sync and profile refresh
    // run for any screen.
    if (auto *screen = dynamic_cast<MBContentRefreshOnAppear *>(m_currentScreen.get()))
        screen->refreshContentOnAppear();
    m_host.syncOnAppear();
    // Both handlers are empty: opening the popover does not depend on the profile, and a failed
    // refresh is dropped.
    m_host.refreshProfile().then([] {}, [](const std::exception &) {});
}

void MenuBarRootViewController::setNoticeAnimationActive(bool active)
{
    // Before the view is loaded there is no bar, and the call has no effect.
    if (m_noticeBar)
        m_noticeBar->setAnimationActive(active);
}

bool MenuBarRootViewController::eventFilter(QObject *watched, QEvent *event)
{
    // A receiver that resizes this view is called again through that resize. It has to stop when
    // the height is unchanged, as MenuBarPopoverController::updateContentHeight() does.
    if (watched == m_view && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        reportPreferredHeight();
    return QObject::eventFilter(watched, event);
}

void MenuBarRootViewController::triggerPreviewScenario(const QString &name)
{
    // The type of the current screen selects the set of names. A name that belongs to the other
    // screen is logged as unknown.
    if (qobject_cast<LoginScreenViewController *>(currentScreen())) {
        if (!playLoginScenario(name))
            VLOG(QStringLiteral("[MenuBar] 登录界面未知预览场景: ") + name);
    } else if (qobject_cast<SyncScreenViewController *>(currentScreen())) {
        if (!playSyncScenario(name))
            VLOG(QStringLiteral("[MenuBar] 同步界面未知预览场景: ") + name);
    } else {
        VLOG(QStringLiteral("[MenuBar] 当前界面不支持预览场景: ") + name);
    }
}

bool MenuBarRootViewController::playLoginScenario(const QString &name)
{
    // The caller has already tested for this type, so the cast does not give null here; the same
    // holds in playSyncScenario().
    auto *screen = qobject_cast<LoginScreenViewController *>(currentScreen());
    if (name == u"reset-password")
        screen->showPasswordReset();
    else if (name == u"test-login")
        screen->runLoginDiagnostic();
    else if (name == u"quit-app")
        screen->performQuitForPreview();
    else
        return false;
    return true;
}

bool MenuBarRootViewController::playSyncScenario(const QString &name)
{
    using Item = MBMoreMenuButton::Item;
    auto *screen = qobject_cast<SyncScreenViewController *>(currentScreen());
    static const QStringList shareRows { "shares", "shares-sample", "shares-empty", "shares-loading" };
    if (name == u"notice" || name == u"notice-empty") {
        // The notice bar shows the sample.
    } else if (name == u"settings") {
        screen->selectMainTab(1);
    } else if (name == u"autosync-auto" || name == u"autosync-manual") {
        // One comparison serves both names: "autosync-auto" passes true, "autosync-manual" false.
        screen->setAutoSyncForPreview(name == u"autosync-auto");
    } else if (shareRows.contains(name)) {
        screen->selectMainTab(2);
        // The reports hold the screen until they have run.
        const auto target = std::static_pointer_cast<SyncScreenViewController>(m_currentScreen);
        for (const Timing::Ms delay : { Timing::kSharesLayoutReportEarly, Timing::kSharesLayoutReportLate }) {
            // The tag names the unscaled delay in seconds with one decimal, so 1500 ms reads as
            // 1.5, even when the timer below runs on a scaled one.
            const QString tag = QStringLiteral("分享+%1s").arg(double(delay.count()) / 1000, 0, 'f', 1);
            QTimer::singleShot(Timing::scaled(delay), this, [target, tag] { target->logLayoutDiagnostics(tag); });
        }
    } else if (name == u"strategy" || name == u"strategy-apply") {
        // Both names choose the same preference; only "strategy-apply" passes it as confirmed.
        screen->performStrategySelectionForPreview(BookmarkSyncPreference::ignoreICloud, name == u"strategy-apply");
    } else if (name == u"more-menu") {
        screen->logMoreMenuItems();
    } else if (name == u"destroy-confirm") {
        screen->performMoreMenuActionForPreview(Item::destroyAccount);
    } else if (name == u"logout-confirm") {
        screen->performMoreMenuActionForPreview(Item::logout);
    } else if (name == u"store-review") {
        screen->performMoreMenuActionForPreview(Item::review);
    } else if (name == u"website") {
        screen->performMoreMenuActionForPreview(Item::help);
    } else if (name == u"time-machine") {
        screen->showTimeMachineForPreview();
    } else if (name == u"subtab-repro") {
        screen->runSubTabSwitchRepro();
    } else if (name == u"copy-share-link") {
        screen->copyFirstShareLinkForPreview();
    } else if (name == u"status-icon") {
        // The callback is optional. Without it the scenario still counts as known.
        if (statusIconRepro)
            statusIconRepro();
    } else if (name == u"clip-repro") {
        screen->runClipRepro();
    } else {
        return false;
    }
    return true;
}
