/*
 * Drives the sync screen, with its dashboard, tabs, toasts and confirmation panels, against a
 * ScreenTestHost that holds the app state, records requests as strings and gives canned answers. A
 * test sets up the state and the host first, then builds the screen, because building it already
 * renders the state and sends requests. It then acts through dashboard callbacks, preview entry
 * points or real clicks and keys, and checks the recorded calls and the texts shown. Two tests go
 * through MenuBarRootViewController instead, to see what outlives a change of screen. The timing
 * scale and the interface language are shared by the whole run, so a test that changes one affects
 * those after it.
 */
#include "KitProbe.h"
#include "LanguageManager.h"
#include "LogCapture.h"
#include "MenuBar/Components/MBMenuPresenter.h"
#include "MenuBar/Components/MBModalPanel.h"
#include "MenuBar/Components/MBMoreMenuButton.h"
#include "MenuBar/Components/MBStatTile.h"
#include "MenuBar/Components/MBStatusTile.h"
#include "MenuBar/Components/MBTabBar.h"
#include "MenuBar/Components/MBTextAreaField.h"
#include "MenuBar/Components/MBToast.h"
#include "MenuBar/DesignSystem/MBMetrics.h"
#include "MenuBar/Screens/Login/LoginScreenViewController.h"
#include "MenuBar/Screens/Settings/SettingsScreenViewController.h"
#include "MenuBar/Screens/Shares/ShareRowView.h"
#include "MenuBar/Screens/Shares/SharesScreenViewController.h"
#include "MenuBar/Screens/Sync/MBElidedLabel.h"
#include "MenuBar/Screens/Sync/MBSwitch.h"
#include "MenuBar/Screens/Sync/SyncDashboardView.h"
#include "MenuBar/Screens/Sync/SyncScreenViewController.h"
#include "MenuBar/Shell/MenuBarRootViewController.h"
#include "ScreenProbe.h"
#include "ScreenTestHost.h"
#include "TestEnvironment.h"
#include "Timing.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QMenu>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <ctime>

namespace {

using ScreenProbe::openPanel;
using ScreenProbe::settle;
using ScreenProbe::toastIn;

using Item = MBMoreMenuButton::Item;
using Tab = SyncScreenViewController::MainTab;

// Fills in the login only. The other fields keep their defaults, which the dashboard shows as not
// connected, 中国大陆节点 and "--" for the figures.
AppState loggedIn(const QString &name = QStringLiteral("ann@example.test"))
{
    AppState state;
    state.login = AppState::LoginState::loggedIn(name);
    return state;
}

// A screen as the root makes it: created, observing, its view loaded.
std::shared_ptr<SyncScreenViewController> makeScreen(ScreenTestHost &host)
{
    // The caller gets shared ownership, and the release tests rely on it: resetting the returned
    // pointer drops the only reference the test holds.
    auto screen = std::make_shared<SyncScreenViewController>(&host);
    // Needed for host.update() to reach the screen. release_unobserves expects observerCount to
    // rise through makeScreen and to fall back once the screen is gone.
    screen->startObservingHost();
    // Called for its effect, so the result is dropped. When makeScreen returns, the start-up
    // requests are already counted: refreshProfile, refreshLocalBookmarkCount and loadShares, once
    // each for a logged-in account with bookmark access.
    screen->view();
    return screen;
}

} // namespace

// Qt Test runs the private slots one after another. A slot whose name ends in _data fills the
// table for the slot without that ending, which then runs once per row. Tests build their own
// host, so call counts do not carry over from one to the next.
class SyncScreenTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Scale 1 is full length, so 0.02 cuts a scaled wait to a fiftieth: 1000 ms become 20 ms.
        // Timeouts passed straight to Qt Test, such as 10000, are not scaled.
        Timing::setScale(0.02);
        // The expected texts are mostly Chinese literals, so the language must not depend on the
        // machine the tests run on.
        LanguageManager::switchLanguage(QStringLiteral("zh-Hans"));
    }

    // What the dashboard shows of a state.
    void render_stateToText_data()
    {
        // Rows stream their values in column order, so a new column needs a value at the same
        // place in each row below.
        QTest::addColumn<AppState>("state");
        QTest::addColumn<bool>("autoSync");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("status");
        // The dot state travels as an int, cast on both sides of the comparison, so the enum need
        // not be registered as a metatype.
        QTest::addColumn<int>("dot");
        QTest::addColumn<QString>("cloud");
        QTest::addColumn<QString>("local");
        QTest::addColumn<bool>("access"); // the account holds a grant for its bookmark file

        AppState connected = loggedIn();
        connected.connection = AppState::ConnectionState::connected;
        // Index 1 is still a known region. The rows below go past both ends with -1 and 2, and
        // there the label falls back to "-".
        connected.regionIndex = 1;
        // Of the three figures only the first is checked here: it has to turn up as "321" on the
        // cloud tile.
        connected.profile = MBProfile { 321, 1536, 4096 };
        connected.localBookmarkCount = 12345;
        // Automatic sync is off in this row, yet the status reads 已连接: an established connection
        // takes precedence over the text for automatic sync being off.
        QTest::newRow("connected with figures") << connected << false << "ann@example.test"
                                                << "国际节点"
                                                << "已连接" << int(MBStatusTile::DotState::connected) << "321"
                                                << "12345" << true;
        AppState loggedOut;
        loggedOut.regionIndex = -1;
        // Two placeholders are in play: a missing e-mail or region shows "-", a missing count
        // shows "--".
        QTest::newRow("logged out, bad region") << loggedOut << false << "-"
                                                << "-"
                                                << "未开启自动同步" << int(MBStatusTile::DotState::neutral) << "--"
                                                << "--" << false;
        AppState connecting = loggedIn();
        connecting.connection = AppState::ConnectionState::connecting;
        connecting.regionIndex = 2;
        // Connecting does not count as connected: with automatic sync off the tile gives the same
        // text and the same neutral dot as when logged out.
        QTest::newRow("connecting, region past the end")
            << connecting << false << "ann@example.test"
            << "-"
            << "未开启自动同步" << int(MBStatusTile::DotState::neutral) << "--"
            << "--" << true;
        QTest::newRow("disconnected while automatic sync is on")
            << loggedIn() << true << "ann@example.test"
            << "中国大陆节点"
            << "连接状态：未连接" << int(MBStatusTile::DotState::neutral) << "--"
            << "--" << true;
        // Connected, yet nothing syncs before the account has its bookmark file.
        AppState withoutFile = loggedIn();
        withoutFile.connection = AppState::ConnectionState::connected;
        // Here the missing bookmark file outranks both the connection and automatic sync: the
        // state is connected and sync is on, but the tile asks for the file and its dot stays
        // neutral.
        QTest::newRow("connected, no bookmark file chosen")
            << withoutFile << true << "ann@example.test"
            << "中国大陆节点"
            << "请先选择 Safari 书签文件" << int(MBStatusTile::DotState::neutral) << "--"
            << "--" << false;
    }

    void render_stateToText()
    {
        QFETCH(AppState, state);
        QFETCH(bool, autoSync);
        QFETCH(bool, access);
        ScreenTestHost host(state);
        // Both flags are set before the screen exists, because the first rendering already depends
        // on them and nothing triggers another one in this test.
        host.autoSync = autoSync;
        host.bookmarkAccess = access;
        const auto screen = makeScreen(host);
        SyncDashboardView *dashboard = screen->dashboard();
        // QTEST looks up the expected value in the column of that name, so only the columns needed
        // for the setup are fetched above. The full text is compared because the label may show a
        // shortened one when space is tight.
        QTEST(dashboard->emailLabel()->fullText(), "email");
        QTEST(dashboard->regionLabel()->fullText(), "region");
        QTEST(dashboard->lastStatusTile()->value(), "status");
        // The dot is an optional, and reading it through * relies on the status tile having one,
        // even if neutral. The upload tile has none at all.
        QTEST(int(*dashboard->lastStatusTile()->dot()), "dot");
        QTEST(dashboard->cloudBookmarksTile()->value(), "cloud");
        QTEST(dashboard->localBookmarksTile()->value(), "local");
        QCOMPARE(dashboard->autoSyncSwitch()->isOn(), autoSync);
    }

    void render_lastUploadInLocalTime()
    {
        // The zone is a setting of the whole process, so the earlier value is kept to be written
        // back at the end.
        const QByteArray oldTz = qgetenv("TZ");
        qputenv("TZ", "Asia/Tokyo");
        // The C library may go on using the zone it read earlier. tzset() makes it read TZ again
        // after the variable has changed.
        tzset();
        AppState state = loggedIn();
        // 00:05 UTC is 09:05 in Tokyo.
        const qint64 ms = QDateTime(QDate(2026, 3, 7), QTime(0, 5), Qt::UTC).toMSecsSinceEpoch();
        // system_clock counts from the Unix epoch, as toMSecsSinceEpoch() does, so the
        // milliseconds carry over without an offset.
        state.lastUploadAt = std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
        ScreenTestHost host(state);
        host.bookmarkAccess = true;
        const auto screen = makeScreen(host);
        QCOMPARE(screen->dashboard()->lastUploadTile()->value(), QStringLiteral("03-07 09:05"));
        QCOMPARE(screen->dashboard()->lastUploadTile()->dot(), std::nullopt);
        // The change goes through update(), so the screen that is already up has to render again.
        // It is not built a second time.
        host.update([](AppState &changed) { changed.lastUploadAt.reset(); });
        QCOMPARE(screen->dashboard()->lastUploadTile()->value(), QStringLiteral("--"));
        qputenv("TZ", oldTz);
        tzset();
    }

    // The switch shows what the host kept, and the status line follows it.
    void autoSync_showsTheHostsValue()
    {
        ScreenTestHost host(loggedIn());
        host.bookmarkAccess = true;
        // While keptAutoSync holds a value, the host keeps that value whatever it is asked for.
        // Without one it accepts the requested setting, as the second click below shows.
        host.keptAutoSync = false;
        const auto screen = makeScreen(host);
        QTest::mouseClick(screen->dashboard()->autoSyncSwitch(), Qt::LeftButton);
        // The request did go out with true. The switch stays off only because the screen goes by
        // what the host kept, not by what was clicked.
        QCOMPARE(host.count(QStringLiteral("setAutoSyncEnabled(true)")), 1);
        QVERIFY(!screen->dashboard()->autoSyncSwitch()->isOn());
        host.keptAutoSync.reset();
        QTest::mouseClick(screen->dashboard()->autoSyncSwitch(), Qt::LeftButton);
        QVERIFY(screen->dashboard()->autoSyncSwitch()->isOn());
        QCOMPARE(screen->dashboard()->lastStatusTile()->value(), QStringLiteral("连接状态：未连接"));
        LogCapture log;
        // The preview entry changes the setting without a click and also logs a layout line, so
        // the log capture has to exist before this call.
        screen->setAutoSyncForPreview(false);
        QVERIFY(!screen->dashboard()->autoSyncSwitch()->isOn());
        QCOMPARE(screen->dashboard()->lastStatusTile()->value(), QStringLiteral("未开启自动同步"));
        QVERIFY(log.contains(QStringLiteral("[D] 自动同步=手动 sync.view=")));
    }

    // A flip the host could not save leaves the switch where it was and says so in a toast, in the
    // interface language; a flip it saved says nothing.
    void autoSync_notSaved_toasts_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("text");
        QTest::newRow("zh-Hans") << QStringLiteral("zh-Hans") << QStringLiteral("设置未能保存，请重试");
        QTest::newRow("en") << QStringLiteral("en")
                            << QStringLiteral("The setting could not be saved. Please try again.");
    }

    void autoSync_notSaved_toasts()
    {
        QFETCH(QString, language);
        QFETCH(QString, text);
        LanguageManager::switchLanguage(language);
        // QVERIFY and QCOMPARE leave the function on failure. The guard restores the language on
        // that path too, so one failed English row does not upset the Chinese texts of later
        // tests.
        const auto restoreLanguage = qScopeGuard([] { LanguageManager::switchLanguage(QStringLiteral("zh-Hans")); });
        ScreenTestHost host(loggedIn());
        host.bookmarkAccess = true;
        host.keptAutoSync = false;
        const auto screen = makeScreen(host);
        QTest::mouseClick(screen->dashboard()->autoSyncSwitch(), Qt::LeftButton);
        QVERIFY(!screen->dashboard()->autoSyncSwitch()->isOn());
        // The toast may be deleted while the test still runs. A QPointer then turns null, where a
        // plain pointer would dangle.
        const QPointer<MBToast> toast = toastIn(screen->view());
        QVERIFY(toast);
        QCOMPARE(toast->text(), text);
        QCOMPARE(toast->kind(), MBToast::Kind::error);

        // From here the host saves what it is asked, so the next flip succeeds.
        host.keptAutoSync.reset();
        QTest::mouseClick(screen->dashboard()->autoSyncSwitch(), Qt::LeftButton);
        QVERIFY(screen->dashboard()->autoSyncSwitch()->isOn());
        // A second toast would be a different object and fail this. If the first toast has expired
        // in the meantime, both sides are null and the check still holds.
        QCOMPARE(toastIn(screen->view()), toast.data());
    }

    // Two numberings meet here. On the tab bar index 1 is the shares tab, while selectMainTab(1)
    // selects settings. The test also pins that a rejected index changes nothing and reports
    // nothing.
    void tabs_indexesAndHeights()
    {
        ScreenTestHost host(loggedIn());
        host.bookmarkAccess = true;
        const auto screen = makeScreen(host);
        int reports = 0;
        screen->onPreferredHeightChange = [&] { ++reports; };
        QCOMPARE(screen->selectedTab(), Tab::sync);
        // The preferred height is 50 plus the height of the selected tab's own content, for the
        // sync tab here and for the shares tab below.
        QCOMPARE(screen->preferredContentHeight(), 50 + screen->dashboard()->intrinsicContentHeight());
        // The bar accepts 0 and 1 only, so 2 and -1 lie just outside at either end.
        for (const int index : { 2, -1 })
            screen->tabBar()->onSelect(index);
        QCOMPARE(screen->selectedTab(), Tab::sync);
        QCOMPARE(reports, 0);
        screen->tabBar()->onSelect(1);
        QCOMPARE(screen->selectedTab(), Tab::shares);
        QVERIFY(screen->sharesScreen()->view()->isVisibleTo(screen->view()));
        QVERIFY(!screen->dashboard()->isVisibleTo(screen->view()));
        QCOMPARE(screen->preferredContentHeight(), 50 + screen->sharesScreen()->preferredContentHeight());
        // One accepted selection makes one report. The two refused ones before it added none.
        QCOMPARE(reports, 1);
        screen->selectMainTab(1);
        QCOMPARE(screen->selectedTab(), Tab::settings);
        // Settings has no entry of its own on the bar, which therefore keeps the index of the
        // shares tab chosen before.
        QCOMPARE(screen->tabBar()->selectedIndex(), 1);
        QCOMPARE(reports, 2);
        // Index 2 would be valid for selectMainTab, though not for the bar, so the first value
        // past the end is 3 here.
        for (const int raw : { 3, -1 })
            screen->selectMainTab(raw);
        QCOMPARE(screen->selectedTab(), Tab::settings);
        QCOMPARE(reports, 2);
        // Tab switches load nothing.
        QCOMPARE(host.count(QStringLiteral("loadShares")), 1);
    }

    void refresh_perTab()
    {
        ScreenTestHost host(loggedIn());
        host.bookmarkAccess = true;
        const auto screen = makeScreen(host);
        // These first three counts come from building the screen alone. They are the baseline for
        // the steps that follow.
        QCOMPARE(host.count(QStringLiteral("refreshProfile")), 1);
        QCOMPARE(host.count(QStringLiteral("refreshLocalBookmarkCount")), 1);
        QCOMPARE(host.count(QStringLiteral("loadShares")), 1);
        // An opening on the sync tab refreshes the profile and the local count, 1 to 2, but leaves
        // the share list alone at 1.
        screen->refreshContentOnAppear();
        QCOMPARE(host.count(QStringLiteral("refreshProfile")), 2);
        QCOMPARE(host.count(QStringLiteral("refreshLocalBookmarkCount")), 2);
        QCOMPARE(host.count(QStringLiteral("loadShares")), 1);
        // The dashboard's shortcut selects the shares tab and reloads the list; so does an opening there.
        screen->dashboard()->onOpenSharesTab();
        QCOMPARE(screen->selectedTab(), Tab::shares);
        QCOMPARE(host.count(QStringLiteral("loadShares")), 2);
        // The same call now finds the shares tab selected, so it reloads the list, 2 to 3.
        screen->refreshContentOnAppear();
        QCOMPARE(host.count(QStringLiteral("loadShares")), 3);
    }

    void bookmarkFile_requestedOncePerScreen_data()
    {
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<bool>("access");
        QTest::addColumn<int>("requests");
        QTest::newRow("logged in without access") << true << false << 1;
        QTest::newRow("with access") << true << true << 0;
        QTest::newRow("logged out") << false << false << 0;
    }

    void bookmarkFile_requestedOncePerScreen()
    {
        QFETCH(bool, loggedIn);
        QFETCH(bool, access);
        QFETCH(int, requests);
        // The fetched bool loggedIn hides the helper of the same name, so the leading :: is needed
        // to reach the function.
        ScreenTestHost host(loggedIn ? ::loggedIn() : AppState());
        host.bookmarkAccess = access;
        // The answer is an error text, so a request that was made also leaves a toast. The test
        // uses that as a second sign of it.
        host.answers.insert(QStringLiteral("chooseBookmarkFile"), QStringLiteral("未选择文件"));
        const auto screen = makeScreen(host);
        // Three state changes make the screen look at the missing access again. The user must
        // still be asked once only, which the screen remembers in didRequestBookmarkFile().
        for (int i = 0; i < 3; ++i)
            host.update([i](AppState &state) { state.localBookmarkCount = i; });
        // Gives requests still queued the time to reach the host. Counting at once could miss a
        // second one.
        settle();
        QCOMPARE(host.count(QStringLiteral("chooseBookmarkFile")), requests);
        QCOMPARE(screen->didRequestBookmarkFile(), requests > 0);
        QCOMPARE(toastIn(screen->view()) != nullptr, requests > 0);
        // The card stays hidden, yet bounds the content area from below.
        QVERIFY(!screen->bookmarkGate()->isVisibleTo(screen->view()));
        // The sum is 140. Hiding the card must not let the content area shrink below it.
        QVERIFY(screen->contentContainer()->height() >= 72 + 24 + 44);
    }

    void release_unobserves()
    {
        ScreenTestHost host(loggedIn());
        host.bookmarkAccess = true;
        // The host may have observers of its own, so the test compares against this count rather
        // than against zero.
        const int before = host.observerCount;
        auto screen = makeScreen(host);
        QVERIFY(host.observerCount > before);
        screen.reset();
        // Polled rather than compared at once, so the screen may unsubscribe after reset() has
        // returned.
        QTRY_COMPARE(host.observerCount, before);
        // A screen that never subscribed asks for nothing.
        host.calls.clear();
        // Creates and destroys a screen in one statement, without startObservingHost() or view()
        // in between.
        std::make_shared<SyncScreenViewController>(&host).reset();
        settle();
        QCOMPARE(host.count(QStringLiteral("unobserve")), 0);
    }

    // With the host gone the screen renders the starting state and its actions do nothing.
    void hostGone_actionsDoNothing()
    {
        // Held by pointer so that the host can be destroyed while the screen lives on. As a plain
        // local declared before the screen it would go after it.
        auto host = std::make_unique<ScreenTestHost>(loggedIn());
        host->bookmarkAccess = true;
        const auto screen = makeScreen(*host);
        host.reset();
        // For these four calls the test is mainly that they return without touching the destroyed
        // host. The check below adds that the switch does not turn on with no host to keep the
        // value.
        screen->dashboard()->onUpload();
        screen->dashboard()->onToggleAutoSync(true);
        screen->performMoreMenuActionForPreview(Item::help);
        screen->refreshContentOnAppear();
        QVERIFY(!screen->dashboard()->autoSyncSwitch()->isOn());
    }

    void transfer_answerToToast_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<QString>("answer");
        // The markup is part of the answer on purpose: the toast's text has to equal it character
        // for character, tags included.
        QTest::newRow("upload fails") << true << "<b>上传失败</b>";
        QTest::newRow("download fails") << false << "下载失败";
        QTest::newRow("upload succeeds") << true << "";
        QTest::newRow("download succeeds") << false << "";
    }

    void transfer_answerToToast()
    {
        QFETCH(bool, upload);
        QFETCH(QString, answer);
        ScreenTestHost host(loggedIn());
        host.bookmarkAccess = true;
        const QString name = upload ? QStringLiteral("uploadToCloud") : QStringLiteral("downloadFromCloud");
        // An empty answer in the table means success. Nothing is inserted then, and the host
        // reports no error.
        if (!answer.isEmpty())
            host.answers.insert(name, answer);
        const auto screen = makeScreen(host);
        upload ? screen->dashboard()->onUpload() : screen->dashboard()->onDownload();
        settle();
        QCOMPARE(host.count(name), 1);
        MBToast *toast = toastIn(screen->view());
        // A toast must exist exactly when there is an error text, so a success that shows one
        // fails just like a silent error.
        QCOMPARE(toast != nullptr, !answer.isEmpty());
        if (toast) {
            QCOMPARE(toast->text(), answer);
            QCOMPARE(toast->kind(), MBToast::Kind::error);
        }
    }

    void moreMenu_pagesOpenAtOnce()
    {
        ScreenTestHost host(loggedIn());
        host.bookmarkAccess = true;
        const auto screen = makeScreen(host);
        // Calls the selection callback directly, so no popup menu opens and waits for input.
        screen->dashboard()->onMoreMenuSelect(Item::review);
        screen->dashboard()->onMoreMenuSelect(Item::help);
        QCOMPARE(host.count(QStringLiteral("openStoreReviewPage")), 1);
        QCOMPARE(host.count(QStringLiteral("openWebsite")), 1);
        QVERIFY(!openPanel(screen->view()));
        QVERIFY(!toastIn(screen->view()));
        LogCapture log;
        screen->logMoreMenuItems();
        // Pins the number of items and the first of them. The order of the others is not checked
        // here.
        QVERIFY(log.contains(QStringLiteral("[MenuBar] 更多操作菜单共 5 项：注销账号 / ")));
    }

    void confirmation_dismissalsNeverConfirm_data()
    {
        QTest::addColumn<int>("item");
        QTest::addColumn<int>("way");
        // Two items times three ways give six rows: way 0 is the cancel button, 1 the close button
        // and 2 a click outside the card.
        for (const Item item : { Item::destroyAccount, Item::logout }) {
            const char *name = item == Item::destroyAccount ? "destroy" : "logout";
            QTest::addRow("%s, cancel", name) << int(item) << 0;
            QTest::addRow("%s, close button", name) << int(item) << 1;
            QTest::addRow("%s, click beside the card", name) << int(item) << 2;
        }
    }

    void confirmation_dismissalsNeverConfirm()
    {
        QFETCH(int, item);
        QFETCH(int, way);
        ScreenTestHost host(loggedIn());
        host.bookmarkAccess = true;
        const auto screen = makeScreen(host);
        screen->performMoreMenuActionForPreview(Item(item));
        MBModalPanel *panel = openPanel(screen->view());
        QVERIFY(panel);
        if (way == 0)
            panel->secondaryButton()->click();
        else if (way == 1)
            panel->closeButton()->click();
        else
            QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(2, 2));
        QTRY_VERIFY(!openPanel(screen->view()));
        // Gives a request sent by mistake the time to arrive, as the two counts of zero would
        // otherwise prove little.
        settle();
        QCOMPARE(host.count(QStringLiteral("destroyAccount")), 0);
        QCOMPARE(host.count(QStringLiteral("logout")), 0);
    }

    // A double click on the primary button of a confirmation confirms once; the panel then goes.
    void confirmation_doubleClickConfirmsOnce_data()
    {
        QTest::addColumn<int>("item");
        QTest::addColumn<QString>("call");
        QTest::newRow("确认注销") << int(Item::destroyAccount) << "destroyAccount";
        QTest::newRow("退出") << int(Item::logout) << "logout";
    }

    void confirmation_doubleClickConfirmsOnce()
    {
        QFETCH(int, item);
        QFETCH(QString, call);
        ScreenTestHost host(loggedIn());
        host.bookmarkAccess = true;
        const auto screen = makeScreen(host);
        screen->performMoreMenuActionForPreview(Item(item));
        MBModalPanel *panel = openPanel(screen->view());
        QVERIFY(panel);
        // Set up before the click, because the panel is deleted as a result of it and must not be
        // used afterwards.
        QSignalSpy freed(panel, &QObject::destroyed);
        KitProbe::doubleClick(panel->primaryButton());
        // wait() looks only for signals that come after it starts, so the panel has to survive the
        // double click itself and go later. The long limit is used up only on failure.
        QVERIFY(freed.wait(10000));
        settle();
        QCOMPARE(host.count(call), 1);
    }

    // A confirmation panel holds the keyboard. Its first focus is 取消: Space, Return or keypad Enter
    // pressed again at once cancels rather than confirms, and no second panel opens, so one
    // confirmation sends one request; cancelled, the panel gives the focus back to its opener.
    void confirmation_keysOnTheOpenerOpenNoSecondPanel_data()
    {
        QTest::addColumn<bool>("shareRow");
        QTest::addColumn<QString>("call");
        QTest::newRow("share row 删除 (1029)") << true << "deleteShare(7)";
        QTest::newRow("more menu 注销账号 (1008)") << false << "destroyAccount";
    }

    void confirmation_keysOnTheOpenerOpenNoSecondPanel()
    {
        QFETCH(bool, shareRow);
        QFETCH(QString, call);
        // Stands in for the popup, which would otherwise wait for a user. The choice is made by
        // position, so the menu must list its actions in the order of allItems(), with nothing
        // else in between.
        MBMenuPresenter::setPresenter([](QMenu &menu, const QPoint &) {
            return menu.actions().at(MBMoreMenuButton::allItems().indexOf(Item::destroyAccount));
        });
        // An empty function brings the real presenter back, also when a check fails and leaves the
        // test early.
        const auto realMenu = qScopeGuard([] { MBMenuPresenter::setPresenter({}); });
        AppState state = loggedIn();
        MBShareRecord share;
        share.shareId = QStringLiteral("7");
        share.title = QStringLiteral("分享");
        state.shares = QList<MBShareRecord> { share };
        ScreenTestHost host(state);
        host.bookmarkAccess = true;
        const auto screen = makeScreen(host);
        QWidget *window = screen->view();
        window->show();
        window->activateWindow();
        // Focus and key delivery depend on an active window, so no key is sent before the window
        // has become one.
        QVERIFY(QTest::qWaitForWindowActive(window));
        if (shareRow)
            screen->dashboard()->onOpenSharesTab();
        // The two buttons have different types. The cast gives both branches a common one, which
        // the conditional needs.
        QAbstractButton *opener = shareRow
            ? static_cast<QAbstractButton *>(screen->sharesScreen()->rowViews().first()->deleteButton())
            : screen->dashboard()->moreMenuButton()->summaryButton();
        // A dismissed panel can remain a child of the window while it fades. isUp() leaves it out,
        // so the size can be compared right after a key press.
        const auto panelsUp = [window] {
            QList<MBModalPanel *> up;
            for (MBModalPanel *panel : window->findChildren<MBModalPanel *>()) {
                if (panel->isUp())
                    up.append(panel);
            }
            return up;
        };

        // Reached by Tab (a click leaves the focus where it was) and pressed.
        opener->setFocus(Qt::TabFocusReason);
        // Sent to the window rather than to a widget, so Qt passes the key to whatever has the
        // focus, as with a real keyboard. Sent to the opener directly, it would bypass the panel's
        // hold on the keyboard.
        QTest::keyClick(window->windowHandle(), Qt::Key_Space);
        QCOMPARE(panelsUp().size(), 1);
        MBModalPanel *panel = panelsUp().first();
        QTRY_COMPARE(window->focusWidget(), panel->secondaryButton());
        // Tab and Backtab go round the panel's own controls.
        for (const Qt::Key key : { Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Backtab }) {
            QTest::keyClick(window->windowHandle(), key);
            QVERIFY(panel->isAncestorOf(window->focusWidget()));
        }
        panel->secondaryButton()->click();
        QTRY_COMPARE(window->focusWidget(), opener);

        // Return and keypad Enter act on the opener and on the panel's first focus, 取消, which
        // cancels: Enter never confirms.
        for (const Qt::KeyboardModifiers modifiers :
            { Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::KeypadModifier) }) {
            // Qt reports the main key as Key_Return and the one on the keypad as Key_Enter with
            // KeypadModifier. The first pass has no modifier and sends Return.
            const Qt::Key key = modifiers ? Qt::Key_Enter : Qt::Key_Return;
            QTest::keyClick(window->windowHandle(), key, modifiers);
            // The second press is only meaningful once the focus has moved to the cancel button.
            // Sent earlier, it could still go to the opener.
            QTRY_VERIFY(!panelsUp().isEmpty() && window->focusWidget() == panelsUp().first()->secondaryButton());
            QTest::keyClick(window->windowHandle(), key, modifiers);
            QCOMPARE(panelsUp().size(), 0);
            QTRY_COMPARE(window->focusWidget(), opener);
        }

        // Space twice on the opener: the second one cancels the panel the first opened.
        QTest::keyClick(window->windowHandle(), Qt::Key_Space);
        QTRY_VERIFY(!panelsUp().isEmpty() && window->focusWidget() == panelsUp().first()->secondaryButton());
        QTest::keyClick(window->windowHandle(), Qt::Key_Space);
        QCOMPARE(panelsUp().size(), 0);
        QTRY_COMPARE(window->focusWidget(), opener);
        // Cuts the call at its bracket, "deleteShare(7)" to "deleteShare", so that a request with
        // another argument would be found too. "destroyAccount" has no bracket and stays whole.
        QCOMPARE(host.calls.filter(call.section(QLatin1Char('('), 0, 0)), QStringList());

        // After the cancelled rounds one is confirmed, which shows that the empty list above was
        // not due to a broken route to the host.
        QTest::keyClick(window->windowHandle(), Qt::Key_Space);
        const QList<MBModalPanel *> up = panelsUp();
        QCOMPARE(up.size(), 1);
        up.first()->primaryButton()->click();
        settle();
        // Compares the whole list with the full call, so both a second request and a wrong
        // argument fail.
        QCOMPARE(host.calls.filter(call.section(QLatin1Char('('), 0, 0)), QStringList { call });
    }

    // The last-status value is never cut: a value too wide for its line goes on below, the status
    // card grows with it and the new height is reported.
    void statusTile_valueFitsInEveryLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("autoSync");
        QTest::addColumn<QString>("value");
        QTest::newRow("en, automatic sync on") << "en" << true << "Connection status: disconnected";
        QTest::newRow("en, automatic sync off") << "en" << false << "Auto sync is off";
        QTest::newRow("zh-Hans, automatic sync on") << "zh-Hans" << true << "连接状态：未连接";
    }

    void statusTile_valueFitsInEveryLanguage()
    {
        QFETCH(QString, language);
        QFETCH(bool, autoSync);
        QFETCH(QString, value);
        LanguageManager::switchLanguage(language);
        const auto chinese = qScopeGuard([] { LanguageManager::switchLanguage(QStringLiteral("zh-Hans")); });
        ScreenTestHost host(loggedIn());
        host.bookmarkAccess = true;
        host.autoSync = autoSync;
        const auto screen = makeScreen(host);
        // Shown so that the layout runs and the tile has its real width before its lines and
        // height are read.
        screen->view()->show();
        SyncDashboardView *dashboard = screen->dashboard();
        MBStatusTile *tile = dashboard->lastStatusTile();
        QCOMPARE(tile->value(), value);
        // Joining the lines with a space must give back the value, so no word was dropped or
        // shortened. The Chinese value contains no space and therefore passes only if it stays on
        // one line.
        QCOMPARE(tile->valueLines().join(QLatin1Char(' ')), value);
        // At least 8 has to stay free between the value and the tile's right edge.
        QVERIFY(tile->valueRect().right() <= tile->width() - 8);
        QVERIFY(tile->valueRect().top() >= tile->captionRect().bottom());
        QCOMPARE(tile->height(), tile->heightForWidth(tile->width()));
        // The neighbouring tile grows along, so the two stay level when the status wraps.
        QCOMPARE(dashboard->lastUploadTile()->height(), tile->height());

        int reports = 0;
        screen->onPreferredHeightChange = [&reports] { ++reports; };
        const qreal before = screen->preferredContentHeight();
        QTest::mouseClick(dashboard->autoSyncSwitch(), Qt::LeftButton);
        // The flip changes the status text, for example from "Connection status: disconnected" to
        // "Auto sync is off". Whether that changes the height depends on the wrapping, so one
        // report is due if it does and none if it does not.
        QCOMPARE(reports, screen->preferredContentHeight() != before ? 1 : 0);
        QCOMPARE(tile->height(), tile->heightForWidth(tile->width()));
    }

    // Logging out replaces the screen while a confirmation and the report panel (a toast on it) fade
    // out, a toast shows on the screen, a preview step waits and the strategy confirmation covers the
    // whole popover: all of it goes with the screen, and nothing runs on into its views.
    void logout_withPanelsAndToastsUp_leavesNothingBehind()
    {
        // At full length: the toasts are still up when the screen goes.
        Timing::setScale(1);
        ScreenTestHost host(loggedIn());
        host.bookmarkAccess = true;
        host.answers.insert(QStringLiteral("uploadToCloud"), QStringLiteral("网络错误"));
        // Declared before root and so destroyed after it. Root's view becomes a child of this
        // widget below.
        QWidget popover;
        popover.resize(400, 700);
        MenuBarRootViewController root(host);
        root.view()->setParent(&popover);
        root.view()->resize(400, 700);
        popover.show();
        // These pointers keep nothing alive and turn null when their object is deleted, which is
        // how the end of the test sees what is left.
        QList<QPointer<QObject>> leftovers;
        {
            // The inner block confines the raw pointers, as the objects behind them are gone or
            // going once the logout below has run.
            auto *screen = qobject_cast<SyncScreenViewController *>(root.currentScreen());
            leftovers.append(screen);
            leftovers.append(screen->view());
            screen->showTimeMachineForPreview();
            screen->dashboard()->onUpload();
            settle();
            QVERIFY(toastIn(screen->view()));
            leftovers.append(toastIn(screen->view()));
            // One panel is up at a time: the report and the logout confirmation are fading out, the
            // strategy confirmation is up.
            screen->performMoreMenuActionForPreview(Item::reportIssue);
            MBModalPanel *report = openPanel(root.view());
            // The report text is still empty, so the panel refuses it and shows a toast of its
            // own. That gives a toast whose parent is already on its way out.
            report->primaryButton()->click();
            QVERIFY(toastIn(report));
            leftovers.append(report);
            report->secondaryButton()->click();
            screen->performMoreMenuActionForPreview(Item::logout);
            // The report panel is still among the children while it fades, so the newest panel is
            // taken from the end of the list and checked to be a different one.
            MBModalPanel *logout = root.view()->findChildren<MBModalPanel *>().last();
            QVERIFY(logout != report);
            logout->secondaryButton()->click();
            leftovers.append(logout);
            screen->performStrategySelectionForPreview(BookmarkSyncPreference::ignoreICloud, false);
            // This confirmation covers the whole popover, so it is looked up from the root's view
            // and not from the screen's.
            MBModalPanel *strategy = openPanel(root.view());
            QVERIFY(strategy);
            leftovers.append(strategy);
        }
        // The root swaps the screens within this call: the next line already expects the login
        // screen.
        host.update([](AppState &state) { state.login = AppState::LoginState::loggedOut(); });
        QVERIFY(qobject_cast<LoginScreenViewController *>(root.currentScreen()));
        // as_const keeps the loop from detaching the list, which would copy it.
        for (const QPointer<QObject> &object : std::as_const(leftovers))
            QTRY_VERIFY_WITH_TIMEOUT(!object, 10000);
        Timing::setScale(0.02);
    }

    void logout_confirmedOnce()
    {
        ScreenTestHost host(loggedIn());
        host.bookmarkAccess = true;
        const auto screen = makeScreen(host);
        screen->performMoreMenuActionForPreview(Item::logout);
        openPanel(screen->view())->primaryButton()->click();
        settle();
        QCOMPARE(host.count(QStringLiteral("logout")), 1);
        // A successful logout is silent: the screen shows neither a thank-you nor an error.
        QVERIFY(!toastIn(screen->view()));
    }

    // A deletion that logs out replaces the screen before it answers: its toast shows above the
    // screen that follows.
    void destroy_successToastAboveTheNextScreen()
    {
        ScreenTestHost host(loggedIn());
        host.bookmarkAccess = true;
        MenuBarRootViewController root(host);
        root.view()->resize(400, 600);
        // Switched on only after the root has built its screen, so the start-up requests are not
        // held. From here an answer waits for release(), while the call itself is recorded at
        // once.
        host.holding = true;
        auto *screen = qobject_cast<SyncScreenViewController *>(root.currentScreen());
        screen->performMoreMenuActionForPreview(Item::destroyAccount);
        openPanel(screen->view())->primaryButton()->click();
        QCOMPARE(host.count(QStringLiteral("destroyAccount")), 1);
        // The logout reaches the screen before the answer does. After this line the pointer to the
        // old screen must not be used.
        host.update([](AppState &state) { state.login = AppState::LoginState::loggedOut(); });
        QVERIFY(!qobject_cast<SyncScreenViewController *>(root.currentScreen()));
        host.release();
        settle();
        // Searched from the root's view, because the screen that asked has been replaced by the
        // time the answer comes.
        MBToast *toast = toastIn(root.view());
        QVERIFY(toast);
        QCOMPARE(toast->text(), QStringLiteral("注销成功"));
        QCOMPARE(toast->kind(), MBToast::Kind::success);
    }

    void destroy_failureStaysOnTheScreen()
    {
        ScreenTestHost host(loggedIn());
        host.bookmarkAccess = true;
        // With an error as the answer the login state does not change, so the screen stays and
        // shows the text itself.
        host.answers.insert(QStringLiteral("destroyAccount"), QStringLiteral("密码错误"));
        const auto screen = makeScreen(host);
        screen->performMoreMenuActionForPreview(Item::destroyAccount);
        openPanel(screen->view())->primaryButton()->click();
        settle();
        QCOMPARE(toastIn(screen->view())->text(), QStringLiteral("密码错误"));
    }

    void report_panel()
    {
        ScreenTestHost host(loggedIn());
        host.bookmarkAccess = true;
        host.answers.insert(QStringLiteral("reportIssue"), QStringLiteral("日志体积过大"));
        const auto screen = makeScreen(host);
        screen->performMoreMenuActionForPreview(Item::reportIssue);
        MBModalPanel *panel = openPanel(screen->view());
        auto *text = panel->findChild<MBTextAreaField *>();
        // Blanks only: refused inside the panel, nothing sent.
        text->setStringValue(QStringLiteral(" \n\t "));
        panel->primaryButton()->click();
        QCOMPARE(toastIn(panel)->text(), QStringLiteral("请先描述你遇到的问题"));
        // Matches by name alone, so a report sent with any text at all would be found.
        QCOMPARE(host.calls.filter(QStringLiteral("reportIssue")).size(), 0);
        // Sent trimmed; busy while it runs; a failure brings the panel back with the text kept.
        host.holding = true;
        text->setStringValue(QStringLiteral("  卡住了 \n"));
        panel->primaryButton()->click();
        // The host records the request when it is asked, so the count is 1 while the answer is
        // still held back. That is the moment to look at the busy state.
        QCOMPARE(host.count(QStringLiteral("reportIssue(卡住了)")), 1);
        QCOMPARE(panel->primaryButton()->text(), QStringLiteral("上报中…"));
        QVERIFY(!panel->secondaryButton()->isEnabled());
        host.release();
        settle();
        QCOMPARE(panel->primaryButton()->text(), QStringLiteral("确定"));
        QVERIFY(panel->secondaryButton()->isEnabled());
        QCOMPARE(toastIn(panel)->text(), QStringLiteral("日志体积过大"));
        // Only the sent copy is trimmed. The field keeps the blanks and the line break just as
        // they were typed.
        QCOMPARE(text->stringValue(), QStringLiteral("  卡住了 \n"));
        // Success closes the panel and thanks on the screen.
        host.answers.remove(QStringLiteral("reportIssue"));
        host.holding = false;
        panel->primaryButton()->click();
        settle();
        QTRY_VERIFY(!openPanel(screen->view()));
        QCOMPARE(toastIn(screen->view())->text(), QStringLiteral("上报成功，感谢反馈"));
    }

    // A report still under way when its panel was closed by a click beside it answers on the screen.
    void report_failureAfterOutsideClickShowsOnTheScreen()
    {
        ScreenTestHost host(loggedIn());
        host.bookmarkAccess = true;
        host.answers.insert(QStringLiteral("reportIssue"), QStringLiteral("网络错误"));
        host.holding = true;
        const auto screen = makeScreen(host);
        screen->performMoreMenuActionForPreview(Item::reportIssue);
        MBModalPanel *panel = openPanel(screen->view());
        panel->findChild<MBTextAreaField *>()->setStringValue(QStringLiteral("问题"));
        panel->primaryButton()->click();
        // A click outside closes the panel even while the report runs and the cancel button is
        // disabled. The answer then has no panel left to appear on.
        QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(2, 2));
        QTRY_VERIFY(!openPanel(screen->view()));
        host.release();
        settle();
        QVERIFY(toastIn(screen->view()));
        QCOMPARE(toastIn(screen->view())->text(), QStringLiteral("网络错误"));
    }

    void layoutLine_detached()
    {
        ScreenTestHost host(loggedIn());
        host.bookmarkAccess = true;
        const auto screen = makeScreen(host);
        LogCapture log;
        screen->logLayoutDiagnostics(QStringLiteral("T"));
        const QString text = log.text();
        QVERIFY2(text.contains(QStringLiteral("[D] T sync.view=")), qPrintable(text));
        // The view has neither a root nor a window here, and the line gives -1.0 for both. The tab
        // number 0 is the sync tab.
        QVERIFY(text.contains(QStringLiteral(" root=-1.0 window=-1.0 tab=0")));
        QVERIFY(text.contains(QStringLiteral("[D] T settings.view=")));
        QVERIFY(text.contains(QStringLiteral("[D] T shares.view=")));
        // The order of the lines is part of the format: settings comes before shares.
        QVERIFY(text.indexOf(QStringLiteral("settings.view")) < text.indexOf(QStringLiteral("shares.view")));
    }

    void clipRepro_order()
    {
        ScreenTestHost host(loggedIn());
        host.bookmarkAccess = true;
        auto screen = makeScreen(host);
        LogCapture log;
        screen->runClipRepro();
        // The scheduled steps hold the screen.
        QPointer<SyncScreenViewController> weak(screen.get());
        // Gives up the test's only reference. The weak pointer must stay set, since otherwise the
        // steps still to come would have no screen to run on.
        screen.reset();
        QVERIFY(weak);
        QTRY_VERIFY(log.contains(QStringLiteral("[D] 终态 sync.view=")));
        QStringList tags;
        for (const QString &line : log.text().split(QLatin1Char('\n'))) {
            // The tag starts 4 characters after the match, behind "[D] ", and runs to the next
            // space. In "[D] 步配置 sync.view=" it spans positions 4 to 6, so the cut takes 3
            // characters and gives 步配置.
            const qsizetype at = line.indexOf(QStringLiteral("[D] 步"));
            // Layout diagnostics also write settings and shares lines under the same tag. Taking
            // only the sync.view line counts a step once.
            if (at >= 0 && line.contains(QStringLiteral(" sync.view=")))
                tags.append(line.mid(at + 4, line.indexOf(QLatin1Char(' '), at + 4) - at - 4));
        }
        QCOMPARE(tags,
            (QStringList {
                "步配置", "步时间机器", "步反馈", "步时间机器", "步配置", "步反馈", "步配置", "步反馈", "步配置" }));
        // Once the last step has run nothing holds the screen any more, so it has to be freed.
        QTRY_VERIFY(!weak);
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so the code moc generates for it is included
// at the end, after the class is complete.
VERDANE_WIDGET_TEST_MAIN(SyncScreenTest)
#include "tst_syncscreen.moc"
