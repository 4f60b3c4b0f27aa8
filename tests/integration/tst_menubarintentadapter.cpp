/*
 * Drives a MenuBarIntentAdapter from both ends: a test calls the store, the store passes the call
 * to the adapter, and the effects are read back from the store's state, the fake controller's call
 * list, the loopback servers' requests, the fake desktop and the log. Two servers stand for the
 * two regions, so a request that goes to the wrong region shows up in a count. Server addresses,
 * user defaults and the language are process-wide, so they are set before an adapter is made and
 * renewed or put back between tests. Messages are compared word for word, with an empty optional
 * meaning success.
 */
#include "FakeDesktop.h"
#include "FakeServer.h"
#include "FakeSyncController.h"
#include "LanguageManager.h"
#include "LogCapture.h"
#include "Logger.h"
#include "MenuBar/Services/MenuBarIntentAdapter.h"
#include "MenuBar/State/AppNotifications.h"
#include "MenuBar/State/AppStateStore.h"
#include "TaskWait.h"
#include "TestEnvironment.h"
#include "Timing.h"
#include "ViewController/ViewController.h"
#include "platform/UserDefaults.h"

#include <QUrlQuery>

#include <functional>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

// The answer expected from the store's asynchronous calls once the controller has been destroyed,
// whether it went before the call or while a reply was awaited.
const QString kSyncNotReady = QStringLiteral("同步链路未就绪，请稍后重试");
const QString kShareSiteChina = QStringLiteral("https://share.cn.example.test");
// This base has a path of its own, so the link tests prove that the page name is appended to it:
// the result is /base/share_view.html, not /share_view.html.
const QString kShareSiteInternational = QStringLiteral("https://share.intl.example.test/base");
const QString kStorePage = QStringLiteral("https://store.example.test/detail/verdane");

// Builds a JSON object inline from key and value pairs. QJsonObject::insert replaces an existing
// value, so if a key is given twice the later entry wins.
QJsonObject object(std::initializer_list<QPair<QString, QJsonValue>> entries)
{
    QJsonObject result;
    for (const auto &[key, value] : entries)
        result.insert(key, value);
    return result;
}

// A store, a fake controller and an adapter over them.
struct Rig
{
    // Members are destroyed in reverse order, so the adapter goes first, while the store and the
    // controller it was given as raw pointers still exist. Keep the adapter last if members are
    // added or moved.
    AppStateStore store { AppState() };
    std::unique_ptr<FakeSyncController> vc = std::make_unique<FakeSyncController>();
    // Stands for the state of the push channel. A test may change it after start(), because the
    // adapter is given a function that reads it and not a copy of its value.
    bool pushConnected = false;
    std::unique_ptr<MenuBarIntentAdapter> adapter;

    // Prepare the controller first: the adapter restores a login while it is made.
    void start(QStringList arguments = { QStringLiteral("verdane") })
    {
        // The lambda captures this, so a Rig must stay at the same address once started: moving or
        // copying it would leave the adapter reading the old object.
        adapter = std::make_unique<MenuBarIntentAdapter>(
            &store, vc.get(), MenuBarIntentAdapter::Environment { [this] { return pushConnected; }, arguments });
        store.setIntentHandler(adapter.get());
    }
    // Gives the fake controller and the user defaults the same token, for example token-of-ann for
    // ann. Called before start(), it provides the session that the adapter restores; called after
    // it, it changes these two sources but does not touch the store's login state itself.
    void loggedIn(const QString &name = QStringLiteral("ann"))
    {
        vc->identify = QStringLiteral("token-of-") + name;
        vc->username = name;
        UserDefaults::standard().setString(QStringLiteral("global_identify"), vc->identify);
    }
};

using HostCall = std::function<QCoro::Task<MenuBarHost::Message>(MenuBarHost &)>;
using StateCheck = std::function<bool(const AppState &)>;

} // namespace

// These aliases travel through test data columns, where Qt tells values apart by their metatype,
// so the type in QFETCH has to match the one in addColumn. The macro specialises a Qt template and
// therefore has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(HostCall)
Q_DECLARE_METATYPE(StateCheck)

// The intent adapter on a fake controller, the loopback server and a fake desktop.
class MenuBarIntentAdapterTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeServer> m_china;
    std::unique_ptr<FakeServer> m_international;
    std::unique_ptr<FakeDesktop> m_desktop;

private Q_SLOTS:
    // Runs once before all tests. The share site and store page addresses are the same for the
    // whole run, while the server addresses change with each test and are set in init().
    void initTestCase()
    {
        Timing::setScale(0.05);
        // Expected messages and log lines are written in Simplified Chinese, so the language is
        // fixed here. The language test switches away from it and switches back at its end.
        LanguageManager::switchLanguage(QStringLiteral("zh-Hans"));
        qputenv("VERDANE_SHARE_SITE_URL", kShareSiteChina.toUtf8());
        qputenv("VERDANE_SHARE_SITE_URL_INTERNATIONAL", kShareSiteInternational.toUtf8());
        qputenv("VERDANE_STORE_PAGE_URL", kStorePage.toUtf8());
    }

    // Runs before each test and each data row. New servers mean that request counts start at zero
    // and that no prepared reply is carried over.
    void init()
    {
        m_china = std::make_unique<FakeServer>();
        m_international = std::make_unique<FakeServer>();
        // A new server has its own address, so both variables are written again each time. This
        // has to come before Rig::start(), as a test body makes its adapter after init() has
        // finished.
        qputenv("VERDANE_API_URL_CHINA_MAINLAND", m_china->urlString().toUtf8());
        qputenv("VERDANE_API_URL_INTERNATIONAL", m_international->urlString().toUtf8());
        m_desktop = std::make_unique<FakeDesktop>();
        // Rig::loggedIn() stores a token and the region test stores a region. Both outlive the
        // test that wrote them, so they are removed here to keep one test's session or region out
        // of the next.
        UserDefaults::standard().remove(QStringLiteral("global_identify"));
        UserDefaults::standard().remove(QStringLiteral("selectedRegion"));
    }

    // By now the test's own Rig is gone, since it is a local of the test function, so the desktop
    // outlives the adapter that used it. The servers stay until init() replaces them.
    void cleanup() { m_desktop.reset(); }

    // ---- observation

    void notifications_reachTheState_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariantMap>("userInfo");
        QTest::addColumn<StateCheck>("check");

        // Compares with a default AppState, so it also requires start() to leave the state
        // untouched when the controller has no session and the push channel is down.
        const auto unchanged = StateCheck([](const AppState &s) { return s == AppState(); });
        QTest::newRow("badge") << AppNotifications::verdaneBadgeDidChange
                               << QVariantMap { { "badge", QVariant::fromValue(SyncBadgeStatus::uploading) } }
                               << StateCheck(
                                      [](const AppState &s) { return s.syncBadge == SyncBadgeStatus::uploading; });
        // The payload has to carry the enum type itself. A plain 1 is expected to be ignored, not
        // cast to a badge, and the same goes for a missing key in the next row.
        QTest::newRow("badge as a number")
            << AppNotifications::verdaneBadgeDidChange << QVariantMap { { "badge", 1 } } << unchanged;
        QTest::newRow("badge missing") << AppNotifications::verdaneBadgeDidChange << QVariantMap {} << unchanged;
        QTest::newRow("progress") << AppNotifications::verdaneProgressDidChange
                                  << QVariantMap { { "progress", QVariant::fromValue(MBSyncProgress::download(0.45)) } }
                                  << StateCheck([](const AppState &s) {
                                         return s.syncProgress == MBSyncProgress::download(0.45);
                                     });
        // The key is right but the value has another type. It must neither reach the progress nor
        // change the badge.
        QTest::newRow("progress as a badge")
            << AppNotifications::verdaneProgressDidChange
            << QVariantMap { { "progress", QVariant::fromValue(SyncBadgeStatus::error) } } << unchanged;
        // Zero is a valid count and has to be stored as such, not treated as a missing value.
        QTest::newRow("count zero") << AppNotifications::verdaneLocalBookmarkCountDidChange
                                    << QVariantMap { { "count", QVariant::fromValue(qint64(0)) } }
                                    << StateCheck([](const AppState &s) { return s.localBookmarkCount == 0; });
        // Text is not converted to a number: "5" must leave the state as it was, although QVariant
        // itself could turn it into 5.
        QTest::newRow("count as text") << AppNotifications::verdaneLocalBookmarkCountDidChange
                                       << QVariantMap { { "count", QStringLiteral("5") } } << unchanged;
        // This notification has no payload. The check asks that a time was recorded, not which
        // one.
        QTest::newRow("upload done") << AppNotifications::verdaneDidUpload << QVariantMap {}
                                     << StateCheck([](const AppState &s) { return s.lastUploadAt.has_value(); });
    }

    // Posts from a second thread, then checks the store on the test's thread. QTRY_VERIFY runs the
    // event loop between attempts, so the change may arrive in a later turn.
    void notifications_reachTheState()
    {
        QFETCH(QString, name);
        QFETCH(QVariantMap, userInfo);
        QFETCH(StateCheck, check);
        Rig rig;
        rig.start();
        std::unique_ptr<QThread> poster(
            QThread::create([&] { NotificationCenter::defaultCenter().post(name, userInfo); }));
        poster->start();
        // Waiting for the thread to end is what allows its function to use the fetched row by
        // reference: the locals cannot go out of scope while it runs.
        poster->wait();
        QTRY_VERIFY(check(rig.store.state()));
    }

    void connectionPoll_followsThePushChannel()
    {
        Rig rig;
        rig.pushConnected = true;
        rig.start();
        // Compared without running the event loop, so start() itself must already have read the
        // channel. The drop to disconnected below is picked up later and needs QTRY_COMPARE.
        QCOMPARE(rig.store.state().connection, AppState::ConnectionState::connected);
        rig.pushConnected = false;
        QTRY_COMPARE(rig.store.state().connection, AppState::ConnectionState::disconnected);

        // Switching automatic sync shows the channel's state at once.
        rig.pushConnected = true;
        rig.adapter->setAutoSyncEnabled(true);
        QCOMPARE(rig.store.state().connection, AppState::ConnectionState::connected);
        // The list starts empty and holds this one entry, which shows that neither start() nor the
        // change of channel state called the controller in a way the fake records.
        QCOMPARE(rig.vc->calls, QStringList { "setAutoSyncEnabled(1)" });
    }

    void restore_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<bool>("session");
        QTest::addColumn<bool>("preview");
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<QString>("line");

        // An empty log line in a row means that the log is not checked. The login is restored when
        // there are both a session and an account name and the run is not a preview.
        QTest::newRow("saved session") << "a" << true << false << true
                                       << "[MenuBar] 本地已有持久化登录态（a），跳过登录页";
        // Session and name are both present here, so the preview argument alone is what keeps the
        // user logged out.
        QTest::newRow("in a preview run") << "a" << true << true << false << "";
        QTest::newRow("no account name") << "" << true << false << false
                                         << "[MenuBar] 本地有会话但缺少账号名（saved_username），仍显示登录页";
        QTest::newRow("no session") << "a" << false << false << false << "";
    }

    void restore()
    {
        QFETCH(QString, username);
        QFETCH(bool, session);
        QFETCH(bool, preview);
        QFETCH(bool, loggedIn);
        QFETCH(QString, line);
        Rig rig;
        rig.vc->identify = session ? QStringLiteral("t") : QString();
        rig.vc->username = username;
        // The capture has to exist before start(), because the adapter restores the login and logs
        // the outcome while it is being made.
        LogCapture log;
        rig.start(preview ? QStringList { "verdane", "--menubar-preview=sync" } : QStringList { "verdane" });
        QCOMPARE(rig.store.state().login.isLoggedIn(), loggedIn);
        QCOMPARE(rig.store.state().login.username(), loggedIn ? username : QString());
        if (!line.isEmpty())
            QVERIFY(log.contains(line));
    }

    // Puts a login into the store that the controller knows nothing about. Neither making the
    // adapter nor refreshing the profile may turn the missing session into a logout.
    void restore_onlyEverLogsIn()
    {
        Rig rig;
        rig.store.update([](AppState &s) { s.login = AppState::LoginState::loggedIn(QStringLiteral("kept")); });
        rig.start();
        m_china->setReply("1009", FakeServer::Reply::ok());
        TaskWait::blockingWait(rig.adapter->refreshProfile());
        QCOMPARE(rig.store.state().login, AppState::LoginState::loggedIn(QStringLiteral("kept")));
    }

    // ---- the controller gone

    void controllerGone_data()
    {
        // Each row is a call on the MenuBarHost interface, which lets one test body run the same
        // check on them all. The arguments are placeholders, as the expected answer does not
        // depend on them.
        QTest::addColumn<HostCall>("call");
        QTest::newRow("login") << HostCall([](MenuBarHost &h) { return h.login("u", "p"); });
        QTest::newRow("register") << HostCall([](MenuBarHost &h) { return h.registerAccount("u", "p"); });
        QTest::newRow("upload") << HostCall([](MenuBarHost &h) { return h.uploadToCloud(); });
        QTest::newRow("download") << HostCall([](MenuBarHost &h) { return h.downloadFromCloud(); });
        QTest::newRow("strategy") << HostCall(
            [](MenuBarHost &h) { return h.setSyncStrategy(BookmarkSyncPreference::keepICloud); });
        QTest::newRow("deletion") << HostCall([](MenuBarHost &h) { return h.destroyAccount(); });
        QTest::newRow("report") << HostCall([](MenuBarHost &h) { return h.reportIssue("d"); });
        QTest::newRow("file choice") << HostCall([](MenuBarHost &h) { return h.chooseBookmarkFile(); });
    }

    // Destroys the controller while the adapter is still alive and installed in the store.
    // Asynchronous calls must answer with the not-ready message and send nothing, while plain
    // queries fall back to false or ignoreICloud.
    void controllerGone()
    {
        QFETCH(HostCall, call);
        Rig rig;
        rig.start();
        rig.vc.reset();
        QCOMPARE(TaskWait::blockingWait(call(rig.store)), std::optional(kSyncNotReady));
        QVERIFY(m_china->requests().isEmpty());
        QVERIFY(!rig.store.state().login.isLoggedIn());
        QVERIFY(!rig.store.hasBookmarkAccess());
        QVERIFY(!rig.store.isAutoSyncEnabled());
        QCOMPARE(rig.store.syncStrategy(), BookmarkSyncPreference::ignoreICloud);
        // With a controller, index 1 leads to the international server, as the issue report test
        // shows. Without one, the address has to fall back to the mainland server even though the
        // index says 1.
        rig.store.update([](AppState &s) { s.regionIndex = 1; });
        QCOMPARE(rig.adapter->resolvedServerURL(), m_china->urlString());
    }

    // Covers the gap between sending a login and receiving its reply. The reply holds a valid
    // token and name, but with no controller left to adopt the session the store must stay logged
    // out.
    void login_controllerGoneWhileWaiting_keepsNothing()
    {
        Rig rig;
        rig.start();
        // Answered only once the controller has gone.
        m_china->setReply(
            "1000", FakeServer::Reply::ok(object({ { "identify", "tok" }, { "username", "bob" } })).untilReleased());
        auto task = rig.store.login(QStringLiteral("bob"), QStringLiteral("pw"));
        // The order matters: the request must have reached the server before the controller goes,
        // and the reply is released after that. Otherwise the call could fail at its first check
        // and the case while waiting would not be exercised.
        QVERIFY(m_china->waitForRequests(1));
        rig.vc.reset();
        m_china->releaseHeld();
        QCOMPARE(TaskWait::blockingWait(std::move(task)), std::optional(kSyncNotReady));
        QVERIFY(!rig.store.state().login.isLoggedIn());
    }

    // ---- account

    void login_data()
    {
        QTest::addColumn<bool>("registration");
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<std::optional<QString>>("message");
        QTest::addColumn<QString>("shownName");

        // The server's name differs from the typed one, bob, so a row can tell which of the two
        // ends up in the state. An empty shownName means that the user stays logged out.
        const QJsonObject full = object({ { "success", true }, { "identify", "tok" }, { "username", "server-bob" } });
        QTest::newRow("login") << false << full << std::optional<QString>() << "server-bob";
        QTest::newRow("registration") << true << full << std::optional<QString>() << "server-bob";
        // Without a name in the reply, the name typed by the user is shown and handed to the
        // controller.
        QTest::newRow("no user name in the reply")
            << false << object({ { "success", true }, { "identify", "tok" } }) << std::optional<QString>() << "bob";
        // A reply marked as a success but without a token is an error, since there would be no
        // session to adopt.
        QTest::newRow("no token") << false << object({ { "success", true }, { "username", "bob" } })
                                  << std::optional(QStringLiteral("服务器返回异常，请稍后重试")) << "";
        // The server sends a message key here, and the user is shown its translated text.
        QTest::newRow("refused") << false << object({ { "success", false }, { "message", "dash.error.not_login" } })
                                 << std::optional(QStringLiteral("尚未登录，请先登录账户")) << "";
    }

    void login()
    {
        QFETCH(bool, registration);
        QFETCH(QJsonObject, reply);
        QFETCH(std::optional<QString>, message);
        QFETCH(QString, shownName);
        Rig rig;
        rig.start();
        const QByteArray code = registration ? "1001" : "1000";
        m_china->setReply(code, FakeServer::Reply::json(reply));
        const auto answer = TaskWait::blockingWait(
            registration ? rig.store.registerAccount("bob", "secret") : rig.store.login("bob", "secret"));
        QCOMPARE(answer, message);
        QCOMPARE(m_china->requests(code).size(), 1);
        // The identify header carries the session token on other requests. Login and registration
        // come before there is a session, so they must not send it.
        QVERIFY(!m_china->requests(code).first().hasHeader("identify"));
        QCOMPARE(rig.store.state().login.isLoggedIn(), !shownName.isEmpty());
        QCOMPARE(rig.store.state().login.username(), shownName);
        // On success the controller is told once, with the same name that the state shows, for
        // example adoptSessionAfterLogin(tok,server-bob). On failure it must not be called at all.
        const QStringList adopted
            = shownName.isEmpty() ? QStringList() : QStringList { "adoptSessionAfterLogin(tok," + shownName + ")" };
        QCOMPARE(rig.vc->calls, adopted);
        QVERIFY(!LogCapture::wholeLog().contains(QStringLiteral("secret")));
    }

    void destroyAccount_data()
    {
        QTest::addColumn<bool>("session");
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<std::optional<QString>>("message");
        QTest::addColumn<bool>("loggedOut");

        QTest::newRow("deleted") << true << object({ { "success", true } }) << std::optional<QString>() << true;
        // The reply is empty because it should not be used: without a session the adapter answers
        // by itself and request 1008 is not sent.
        QTest::newRow("not logged in") << false << QJsonObject()
                                       << std::optional(QStringLiteral("当前未登录，无需注销")) << false;
        // An unknown key must not be shown to the user as it is, so a general error message takes
        // its place.
        QTest::newRow("refused with an unknown key")
            << true << object({ { "success", false }, { "message", "no.such.key" } })
            << std::optional(QStringLiteral("服务器返回异常，请稍后重试")) << false;
    }

    void destroyAccount()
    {
        QFETCH(bool, session);
        QFETCH(QJsonObject, reply);
        QFETCH(std::optional<QString>, message);
        QFETCH(bool, loggedOut);
        Rig rig;
        if (session)
            rig.loggedIn();
        rig.start();
        const MBNoticeItem notice { QStringLiteral("n"), std::nullopt, {}, {} };
        // Fills the account's data after start(), so that the checks below can tell what a
        // deletion clears from what it leaves. The empty share list still counts as loaded,
        // because the optional has a value.
        rig.store.update([&](AppState &s) {
            s.profile = MBProfile { 1, 2, 3, 4 };
            s.notices = { notice };
            s.shares = QList<MBShareRecord> {};
            s.recover.loadState = MBRecoverLoadState::loaded;
            s.lastUploadAt = std::chrono::system_clock::now();
            s.localBookmarkCount = 12;
        });
        m_china->setReply("1008", FakeServer::Reply::json(reply));
        QCOMPARE(TaskWait::blockingWait(rig.store.destroyAccount()), message);
        QCOMPARE(m_china->requests("1008").size(), session ? 1 : 0);
        const AppState &state = rig.store.state();
        QCOMPARE(state.login.isLoggedIn(), session && !loggedOut);
        QCOMPARE(rig.vc->calls.contains("performLogout(accountDeleted)"), loggedOut);
        // After a deletion the profile, shares, upload time and version history must all be gone.
        // After a refusal the combined condition has to be false.
        QCOMPARE(
            !state.profile && !state.shares && !state.lastUploadAt && state.recover == MBRecoverState(), loggedOut);
        // Notices and the local bookmark count are kept in each case, including a successful
        // deletion.
        QCOMPARE(state.notices, QList<MBNoticeItem> { notice });
        QCOMPARE(state.localBookmarkCount, 12);
    }

    void refreshProfile_threeCallsShareOneRequest()
    {
        Rig rig;
        rig.loggedIn();
        rig.start();
        // The 150 ms delay keeps the first request open while the other two calls are made.
        // Waiting for the third call first also shows that a call which joined the request
        // finishes properly.
        m_china->setReply("1009",
            FakeServer::Reply::ok(object({ { "totalBookmarks", 42 }, { "storageUsed", 10 }, { "storageTotal", 100 } })).after(150ms));
        LogCapture log;
        auto first = rig.store.refreshProfile();
        auto second = rig.store.refreshProfile();
        auto third = rig.store.refreshProfile();
        TaskWait::blockingWait(std::move(third));
        TaskWait::blockingWait(std::move(second));
        TaskWait::blockingWait(std::move(first));
        QCOMPARE(m_china->requests("1009").size(), 1);
        // Three calls with one request leave two that joined it, and each of those logs one line.
        QCOMPARE(log.text().count(QStringLiteral("[MenuBar] 资料刷新已在途，复用本次请求")), 2);
        QCOMPARE(rig.store.state().profile->cloudBookmarkCount, 42);

        // A failing fetch leaves the figures in place; the next one goes out again.
        m_china->setReply("1009", FakeServer::Reply::json(object({ { "success", false } })));
        TaskWait::blockingWait(rig.store.refreshProfile());
        // The count includes the first request, so two means that the finished request was let go
        // and exactly one new one was sent. The bookmark count of 42 survives the failure.
        QCOMPARE(m_china->requests("1009").size(), 2);
        QCOMPARE(rig.store.state().profile->cloudBookmarkCount, 42);
        QVERIFY(log.contains(QStringLiteral("[MenuBar] 资料刷新失败：服务器返回异常，请稍后重试")));
    }

    // A flood of notices: the first hundred reach the popover, the number of the rest is logged.
    void refreshProfile_floodOfNotices_keepsTheFirstHundred()
    {
        Rig rig;
        rig.loggedIn();
        rig.start();
        QJsonArray notices;
        // Numbering starts at 0, so the hundredth notice is number 99, and 30000 less 100 gives
        // the 29900 in the log line. The tags show that markup is removed before the text reaches
        // the state.
        for (int i = 0; i < 30000; ++i)
            notices.append(QStringLiteral("<b>notice %1</b>").arg(i));
        m_china->setReply("1009", FakeServer::Reply::ok(object({ { "message", notices } })));
        LogCapture log;
        TaskWait::blockingWait(rig.store.refreshProfile());
        const QList<MBNoticeItem> &shown = rig.store.state().notices;
        QCOMPARE(shown.size(), 100);
        QCOMPARE(shown.last().text, QStringLiteral("notice 99"));
        QVERIFY(log.contains(QStringLiteral("[MenuBar] 公告过多：只显示前 100 条，其余 29900 条已丢弃")));
    }

    void quitAndLogout_terminateOnALaterTurn()
    {
        Rig rig;
        rig.loggedIn();
        rig.start();
        rig.store.logout();
        rig.store.quit();
        // The event loop has not run since the two calls, so nothing may have been requested yet.
        // Each call then adds one request, which gives two.
        QCOMPARE(m_desktop->terminateRequests, 0);
        QTRY_COMPARE(m_desktop->terminateRequests, 2);
        // Logging out from the menu ends the program without calling performLogout, unlike a
        // deleted account, which does call it.
        QVERIFY(rig.vc->calls.isEmpty());
    }

    // ---- sync

    void syncOnAppear_data()
    {
        QTest::addColumn<bool>("acceptanceRun");
        QTest::addColumn<bool>("session");
        QTest::addColumn<bool>("autoSync");
        QTest::addColumn<bool>("started");
        QTest::addColumn<QString>("line");

        QTest::newRow("auto sync on") << false << true << true << true
                                      << "[MenuBar] 浮层展开：自动同步已开启，确保 WS 长连接并核对云端版本";
        QTest::newRow("manual") << false << true << false << false
                                << "[MenuBar] 浮层展开：自动同步未开启（手动模式），跳过长连接与版本核对";
        QTest::newRow("logged out") << false << false << true << false << "[MenuBar] 浮层展开：未登录，跳过同步核对";
        // Session and automatic sync are both on, as in the first row, so the export argument is
        // the one difference that stops the sync.
        QTest::newRow("export run") << true << true << true << false
                                    << "[MenuBar] 验收 / 导出实例：跳过浮层展开时的同步核对";
    }

    void syncOnAppear()
    {
        QFETCH(bool, acceptanceRun);
        QFETCH(bool, session);
        QFETCH(bool, autoSync);
        QFETCH(bool, started);
        QFETCH(QString, line);
        Rig rig;
        if (session)
            rig.loggedIn();
        rig.vc->autoSync = autoSync;
        rig.start(
            acceptanceRun ? QStringList { "verdane", "--menubar-export", "/tmp/x.png" } : QStringList { "verdane" });
        // Starts after the adapter is made, so that the line it finds comes from syncOnAppear()
        // and not from start-up.
        LogCapture log;
        rig.store.syncOnAppear();
        QCOMPARE(rig.vc->calls.contains("startAutoSync"), started);
        QVERIFY(log.contains(line));
    }

    void transfersAndStrategy()
    {
        Rig rig;
        rig.start();
        QCOMPARE(TaskWait::blockingWait(rig.store.uploadToCloud()), std::nullopt);
        QCOMPARE(TaskWait::blockingWait(rig.store.downloadFromCloud()), std::nullopt);
        QCOMPARE(TaskWait::blockingWait(rig.store.setSyncStrategy(BookmarkSyncPreference::keepICloud)), std::nullopt);
        QCOMPARE(rig.store.syncStrategy(), BookmarkSyncPreference::keepICloud);
        // The fake records calls in order, and the strategy reaches the controller as a flag:
        // keepICloud becomes 1. None of the three steps needs a login in this test.
        QCOMPARE(rig.vc->calls,
            (QStringList { "performManualUpload", "performManualDownload", "setKeepsICloudBookmarks(1)" }));

        // The strategy is keepICloud at this point, so ignoreICloud asks for a real change. The
        // adapter must report that it was not saved instead of answering with success.
        rig.vc->strategyStuck = true;
        QCOMPARE(TaskWait::blockingWait(rig.store.setSyncStrategy(BookmarkSyncPreference::ignoreICloud)),
            std::optional(QStringLiteral("策略未能保存，请重试")));
    }

    void chooseBookmarkFile_data()
    {
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("access");
        QTest::addColumn<std::optional<QString>>("message");
        QTest::newRow("cancelled") << false << false
                                   << std::optional(
                                          QStringLiteral("未能读取所选文件，请选择 Safari 的 Bookmarks.plist"));
        QTest::newRow("no usable grant")
            << true << false
            << std::optional(QStringLiteral(
                   "文件已选择，但未能建立访问权限。请在「系统设置 → 隐私与安全性 → 完全磁盘访问权限」中授权后重试"));
        QTest::newRow("granted") << true << true << std::optional<QString>();
    }

    void chooseBookmarkFile()
    {
        QFETCH(bool, accepted);
        QFETCH(bool, access);
        QFETCH(std::optional<QString>, message);
        Rig rig;
        rig.loggedIn();
        // Clearing the prepared answer leaves the picker open, so the test itself decides when and
        // how it is answered through pickerCompletion.
        rig.vc->pickerAnswer.reset();
        rig.vc->accessAfterChoice = access;
        // The file does not exist, so a recount has to fail. That failure is what the log check at
        // the end looks for as proof that a recount took place.
        rig.vc->bookmarkFile = QUrl::fromLocalFile(QStringLiteral("/nonexistent/Bookmarks.plist"));
        rig.start();
        m_china->setReply("1009", FakeServer::Reply::ok());
        LogCapture log;
        auto task = rig.store.chooseBookmarkFile();
        // The completion is set at some point after the call, so it must be waited for: calling an
        // empty std::function would throw.
        QTRY_VERIFY(rig.vc->pickerCompletion);
        rig.vc->pickerCompletion(accepted);
        QCOMPARE(TaskWait::blockingWait(std::move(task)), message);
        // Monitoring is restored as soon as a file was accepted, even when access turns out to be
        // missing. The recount and the profile request depend on access.
        QCOMPARE(rig.vc->calls.contains("restoreBookmarkMonitoringForCurrentSession"), accepted);
        // A granted file is recounted (forced) and the figures are fetched before the answer.
        QCOMPARE(m_china->requests("1009").size(), access ? 1 : 0);
        if (access)
            QTRY_VERIFY(log.contains(QStringLiteral("[LocalBookmark] 统计失败（保留上次结果）")));
    }

    // ---- shares

    void shareLinks_followTheRegion_data()
    {
        QTest::addColumn<qint64>("regionIndex");
        QTest::addColumn<QString>("shareId");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("site");
        QTest::newRow("china") << qint64(0) << "a1b2c3" << kShareSiteChina + "/share_view.html?id=a1b2c3"
                               << kShareSiteChina;
        QTest::newRow("international") << qint64(1) << "a1b2c3"
                                       << kShareSiteInternational + "/share_view.html?id=a1b2c3"
                                       << kShareSiteInternational;
        // Index 7 matches no region and falls back to the mainland site, so that a link can still
        // be made.
        QTest::newRow("index outside the table")
            << qint64(7) << "a1b2c3" << kShareSiteChina + "/share_view.html?id=a1b2c3" << kShareSiteChina;
        // The id is percent-encoded as UTF-8: & becomes %26, = becomes %3D, a space %20, # becomes
        // %23, / becomes %2F, and é the two bytes %C3%A9.
        QTest::newRow("id with separators")
            << qint64(0) << "a&b=c d#/é" << kShareSiteChina + "/share_view.html?id=a%26b%3Dc%20d%23%2F%C3%A9"
            << kShareSiteChina;
    }

    void shareLinks_followTheRegion()
    {
        QFETCH(qint64, regionIndex);
        QFETCH(QString, shareId);
        QFETCH(QString, link);
        QFETCH(QString, site);
        Rig rig;
        rig.start();
        rig.store.update([regionIndex](AppState &s) { s.regionIndex = regionIndex; });
        MBShareRecord share;
        share.shareId = shareId;

        QCOMPARE(TaskWait::blockingWait(rig.store.copyShareLink(share)), std::nullopt);
        QCOMPARE(m_desktop->clipboard, std::optional(link));
        const QUrlQuery query(QUrl(link).query());
        // Decoding must give back exactly one pair with the full id. Left unencoded, & would start
        // a second parameter and # would cut off the rest as a fragment.
        QCOMPARE(query.queryItems(QUrl::FullyDecoded), (QList<QPair<QString, QString>> { { "id", shareId } }));
        rig.store.openShare(share);
        rig.store.openShareCreationPage();
        // Opening a share uses the same link that was copied, and the creation page is the site's
        // base address. The order of the list follows the order of the two calls.
        QCOMPARE(m_desktop->openedURLs, (QList<QUrl> { QUrl(link), QUrl(site) }));
    }

    void copyShareLink_clipboardRefuses()
    {
        Rig rig;
        rig.start();
        m_desktop->clipboardWritable = false;
        QCOMPARE(TaskWait::blockingWait(rig.store.copyShareLink(MBShareRecord { QStringLiteral("x") })),
            std::optional(QStringLiteral("写入剪贴板失败")));
    }

    // Follows one share list through a failed first load, a good load, a failed reload and a
    // deletion. Each step builds on the state left by the one before, so their order cannot be
    // changed.
    void sharesLoadAndDelete()
    {
        Rig rig;
        rig.loggedIn();
        rig.start();
        const auto share = [](const char *id) { return object({ { "shareId", id }, { "title", "t" } }); };

        m_china->setReply(
            "1030", FakeServer::Reply::json(object({ { "success", false }, { "message", "列表不可用" } })));
        QCOMPARE(TaskWait::blockingWait(rig.store.loadShares()), std::optional(QStringLiteral("列表不可用")));
        // A failed first load leaves the list unset, which differs from an empty list: the error
        // is stored beside it and is cleared by the next good load.
        QVERIFY(!rig.store.state().shares);
        QCOMPARE(rig.store.state().sharesLoadError, std::optional(QStringLiteral("列表不可用")));

        m_china->setReply("1030", FakeServer::Reply::ok(object({ { "shares", QJsonArray { share("a"), share("b"), share("a") } } })));
        QCOMPARE(TaskWait::blockingWait(rig.store.loadShares()), std::nullopt);
        // The server's list is taken as it is, including the repeated id a. The deletion further
        // down relies on this.
        QCOMPARE(rig.store.state().shares->size(), 3);
        QVERIFY(!rig.store.state().sharesLoadError);

        m_china->setReply("1030", FakeServer::Reply::raw("oops", "text/plain", 502));
        // For a reply that is not JSON, the message is put together from the HTTP status and the
        // body. The list from the earlier load stays at three entries.
        QCOMPARE(TaskWait::blockingWait(rig.store.loadShares()), std::optional(QStringLiteral("HTTP 502 · oops")));
        QCOMPARE(rig.store.state().shares->size(), 3);

        m_china->setReply("1029", FakeServer::Reply::ok());
        QCOMPARE(TaskWait::blockingWait(rig.store.deleteShare(MBShareRecord { QStringLiteral("a") })), std::nullopt);
        // Both entries with id a disappear, so three become one. Request 1030 still answers with
        // 502 here, so the shorter list comes from removing them locally and not from a reload.
        QCOMPARE(rig.store.state().shares->size(), 1);
        QCOMPARE(rig.store.state().shares->first().shareId, QStringLiteral("b"));
        QCOMPARE(m_china->requests("1029").first().jsonBody().value("shareId").toString(), QStringLiteral("a"));
    }

    // ---- version history

    void recoverHistory_downloadsOnlyWithoutAutoSync_data()
    {
        QTest::addColumn<bool>("autoSync");
        QTest::newRow("auto sync off") << false;
        QTest::newRow("auto sync on") << true;
    }

    // After the server has restored a version, the bookmarks are downloaded by hand only when
    // automatic sync is off. The history is loaded again in both cases.
    void recoverHistory_downloadsOnlyWithoutAutoSync()
    {
        QFETCH(bool, autoSync);
        Rig rig;
        rig.loggedIn();
        rig.vc->autoSync = autoSync;
        rig.start();
        m_china->setReply("1015", FakeServer::Reply::ok());
        m_china->setReply(
            "1014", FakeServer::Reply::ok(object({ { "data", QJsonArray { object({ { "time", "5" }, { "tag", "kept" } }) } } })));
        QCOMPARE(TaskWait::blockingWait(rig.store.recoverHistory(MBHistoryRecord { 5, std::nullopt })), std::nullopt);
        // The record's time goes out as text in a header. In the reply below, the text "5" is read
        // back as the number 5.
        QCOMPARE(m_china->requests("1015").first().header("time"), QByteArray("5"));
        QCOMPARE(rig.vc->calls.count("performManualDownload"), autoSync ? 0 : 1);
        QCOMPARE(m_china->requests("1014").size(), 1);
        // The record passed in had no tag, so the tag in the state must come from the reloaded
        // history.
        QCOMPARE(rig.store.state().recover.records, (QList<MBHistoryRecord> { { 5, QStringLiteral("kept") } }));
        QCOMPARE(rig.store.state().recover.loadState, MBRecoverLoadState::loaded);
    }

    void historyLoadFailure_keepsRecords()
    {
        Rig rig;
        rig.loggedIn();
        rig.start();
        // Puts a record in place before the failing load, to show that a failure changes the load
        // state but does not empty the list.
        rig.store.update([](AppState &s) { s.recover.records = { { 1, std::nullopt } }; });
        m_china->setReply("1014", FakeServer::Reply::json(object({ { "success", false }, { "message", "忙" } })));
        QCOMPARE(TaskWait::blockingWait(rig.store.loadRecoverHistory()), std::optional(QStringLiteral("忙")));
        QCOMPARE(rig.store.state().recover.loadState, MBRecoverLoadState::failed);
        QCOMPARE(rig.store.state().recover.records.size(), 1);
        QCOMPARE(TaskWait::blockingWait(rig.store.submitSuggestion(QString())),
            std::optional(QStringLiteral("反馈通道尚未接入，请稍后再试")));
    }

    // ---- region and language

    void changeRegion_refreshesFromTheNewServer_data()
    {
        QTest::addColumn<bool>("sharesLoaded");
        QTest::newRow("share list never opened") << false;
        QTest::newRow("share list opened before") << true;
    }

    void changeRegion_refreshesFromTheNewServer()
    {
        QFETCH(bool, sharesLoaded);
        Rig rig;
        rig.loggedIn();
        rig.start();
        // An empty list is enough here: what counts is that the list has been loaded before, not
        // that it contains anything.
        if (sharesLoaded)
            rig.store.update([](AppState &s) { s.shares = QList<MBShareRecord> {}; });
        m_international->setReply("1009", FakeServer::Reply::ok());
        m_international->setReply("1030", FakeServer::Reply::ok());
        UserDefaults::standard().setString(QStringLiteral("selectedRegion"), QStringLiteral("international"));
        LogCapture log;
        rig.store.selectRegion(1);
        // Checked before the event loop runs, so the controller must be told during selectRegion()
        // itself, first about the new address and then about reconnecting.
        QCOMPARE(rig.vc->calls,
            (QStringList { "updateSelectedServerURL(international)", "reconnectWebSocketAfterRegionChangeIfNeeded" }));
        QTRY_COMPARE(m_international->requests("1009").size(), 1);
        QTRY_VERIFY(log.contains(QStringLiteral("[MenuBar] 资料已刷新")));
        if (sharesLoaded)
            QTRY_VERIFY(log.contains(QStringLiteral("[MenuBar] 分享列表已加载：0 条")));
        // Read after the log lines above, when the refreshes have finished. A share list that was
        // never opened must not be fetched because of a change of region.
        QCOMPARE(m_international->requests("1030").size(), sharesLoaded ? 1 : 0);
        QVERIFY(m_china->requests().isEmpty());

        rig.vc->calls.clear();
        // An index outside the table is stored in the state but goes no further, so the controller
        // keeps its current server.
        rig.store.selectRegion(-1);
        QCOMPARE(rig.store.state().regionIndex, -1);
        QVERIFY(rig.vc->calls.isEmpty());
    }

    void changeLanguage_appliesNowAndShowsNextTurn()
    {
        Rig rig;
        rig.start();
        m_china->setReply("1009", FakeServer::Reply::ok());
        LogCapture log;
        rig.store.selectLanguage(1);
        QCOMPARE(LanguageManager::currentLanguage(), QStringLiteral("zh-Hant"));
        // The new language is already in force, yet the index shown by the menu must still be the
        // old one until the event loop has run.
        QCOMPARE(rig.store.state().languageIndex, 0);
        QTRY_COMPARE(rig.store.state().languageIndex, 1);
        QTRY_VERIFY(log.contains(QStringLiteral("[MenuBar] 资料已刷新")));
        QCOMPARE(m_china->requests("1009").size(), 1);
        // The server gets its own name for the language, zh-TW, where the program uses zh-Hant. It
        // also shows that the refresh goes out after the switch.
        QCOMPARE(m_china->requests("1009").first().header("lang"), QByteArray("zh-TW"));
        LanguageManager::switchLanguage(QStringLiteral("zh-Hans"));
    }

    // ---- issue report and web pages

    void reportIssue()
    {
        Rig rig;
        rig.start();
        // Checked while there is no session. The login added next, after start(), has to be picked
        // up by the following report.
        QCOMPARE(TaskWait::blockingWait(rig.store.reportIssue("d")), std::optional(QStringLiteral("请先登录")));

        rig.loggedIn(QStringLiteral("reporter"));
        rig.vc->autoSync = true;
        rig.store.update([](AppState &s) { s.regionIndex = 1; });
        QString sentTo;
        QString sentIdentify;
        QString sentProblem;
        MenuBarIntentAdapter::ReportContext sentContext;
        bool fail = false;
        // Replaces the sending step, so that the test can see what the adapter hands over. The
        // parameters are taken by value because a coroutine may outlive its caller's arguments,
        // and fail is read at each call, so one submitter serves both outcomes.
        rig.adapter->setReportSubmitter([&](QString baseURL, QString identify, QString problem,
                                            MenuBarIntentAdapter::ReportContext context) -> QCoro::Task<void> {
            sentTo = baseURL;
            sentIdentify = identify;
            sentContext = context;
            sentProblem = problem;
            if (fail)
                throw std::runtime_error("日志打包失败");
            co_return;
        });
        LogCapture log;
        // The spaces around the text are deliberate: the problem must arrive exactly as typed,
        // without trimming.
        QCOMPARE(TaskWait::blockingWait(rig.store.reportIssue("  as typed ")), std::nullopt);
        QVERIFY(log.contains(QStringLiteral("[MenuBar] 异常上报成功（含运行日志）")));
        QCOMPARE(sentTo, m_international->urlString());
        QCOMPARE(sentProblem, QStringLiteral("  as typed "));
        QCOMPARE(sentIdentify, rig.vc->identify);
        // The names are listed in alphabetical order, the order in which keys() is expected to
        // return them. A new entry in the report context has to be added here in its place.
        QCOMPARE(sentContext.keys(),
            (QStringList { "appLanguage", "autoSync", "build", "downloadStrategy", "identify", "region", "serverURL",
                "systemVersion", "version" }));
        QCOMPARE(sentContext.value("region"), QStringLiteral("international"));
        QCOMPARE(sentContext.value("serverURL"), m_international->urlString());
        QCOMPARE(sentContext.value("autoSync"), QStringLiteral("on"));
        QCOMPARE(sentContext.value("downloadStrategy"), QStringLiteral("ignoreICloud"));
        // The full token goes to the submitter as a separate argument, while the context holds
        // just the masked form and must not contain the full one.
        QCOMPARE(sentContext.value("identify"), Logger::maskToken(rig.vc->identify));
        QVERIFY(!sentContext.value("identify").contains(rig.vc->identify));

        fail = true;
        // An exception from the submitter must not escape to the caller. Its text becomes the
        // answer instead.
        QCOMPARE(TaskWait::blockingWait(rig.store.reportIssue("  as typed ")),
            std::optional(QStringLiteral("日志打包失败")));
    }

    void reportIssue_goesOutAsRequest1045_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("sent");
        QTest::newRow("accepted") << 200 << true;
        // The body says success in both rows, so the HTTP status has to decide: 413 is a failure
        // whatever the JSON says.
        QTest::newRow("too large") << 413 << false;
    }

    // Uses the adapter's own sending step, with no submitter set, and checks the real request. A
    // refusal must not lead to a second attempt.
    void reportIssue_goesOutAsRequest1045()
    {
        QFETCH(int, status);
        QFETCH(bool, sent);
        Rig rig;
        rig.loggedIn(QStringLiteral("reporter"));
        rig.start();
        m_china->setReply("1045", FakeServer::Reply::json(object({ { "success", true } }), status));
        const auto answer = TaskWait::blockingWait(rig.store.reportIssue(QStringLiteral("同步失败")), 30s);
        QCOMPARE(answer.has_value(), !sent);
        QCOMPARE(m_china->requests("1045").size(), 1);
        const FakeServer::Request request = m_china->requests("1045").first();
        QCOMPARE(request.header("identify"), rig.vc->identify.toUtf8());
        QCOMPARE(request.header("Content-Type"), QByteArray("application/octet-stream"));
    }

    void webPages_data()
    {
        QTest::addColumn<qint64>("regionIndex");
        QTest::addColumn<QString>("site");
        QTest::newRow("china") << qint64(0) << "https://www.cn.example.test";
        QTest::newRow("international") << qint64(1) << "https://www.intl.example.test";
        QTest::newRow("outside the table") << qint64(-1) << "https://www.cn.example.test";
    }

    void webPages()
    {
        QFETCH(qint64, regionIndex);
        QFETCH(QString, site);
        Rig rig;
        rig.start();
        // Set after start(), so the adapter has to read the addresses when a page is opened and
        // not when it is made.
        qputenv("VERDANE_UPDATE_URL_CHINA_MAINLAND", "https://www.cn.example.test");
        qputenv("VERDANE_UPDATE_URL_INTERNATIONAL", "https://www.intl.example.test");
        rig.store.update([regionIndex](AppState &s) { s.regionIndex = regionIndex; });
        rig.store.openWebsite();
        rig.store.openStoreReviewPage();
        QCOMPARE(m_desktop->openedURLs, (QList<QUrl> { QUrl(site), QUrl(kStorePage) }));

        // Both variables get the bad value, so the check holds in every row, whichever region it
        // selects. The number of opened pages has to stay at two.
        qputenv("VERDANE_UPDATE_URL_CHINA_MAINLAND", "not an address");
        qputenv("VERDANE_UPDATE_URL_INTERNATIONAL", "not an address");
        LogCapture log;
        rig.store.openWebsite();
        QCOMPARE(m_desktop->openedURLs.size(), 2);
        QVERIFY(log.contains(QStringLiteral("[MenuBar] 官网地址无法解析：not an address")));
    }
};

// Supplies the program's main function for this test class. The moc include after it is needed
// because the class with Q_OBJECT is defined in a source file and not in a header.
VERDANE_TEST_MAIN(MenuBarIntentAdapterTest)
#include "tst_menubarintentadapter.moc"
