/*
 * Runs menu-bar actions through AppStateStore against a real ViewController and checks the state
 * and the settings file that result. A new ControllerStoreRig for each test holds the server,
 * controller and store. Settings or a session that must exist beforehand are written before
 * attach(), and a server reply is set before the action that asks for it. The language and
 * global_identify outlive the rig, so they are put back between tests.
 */
#include "ControllerTestKit.h"
#include "ControllerStoreRig.h"
#include "FakeDesktop.h"
#include "FakeServer.h"
#include "LanguageManager.h"
#include "LogCapture.h"
#include "MenuBar/Services/MenuBarIntentAdapter.h"
#include "MenuBar/State/AppStateStore.h"
#include "TaskWait.h"
#include "TestEnvironment.h"
#include "Timing.h"
#include "ViewController/ViewController.h"
#include "platform/UserDefaults.h"

#include <functional>

namespace {

// The settings as a fresh reader finds them in the file.
UserDefaults onDisk()
{
    // Opens the file anew instead of asking standard(), whose values in memory could look right
    // although nothing had been written.
    return UserDefaults(UserDefaults::standardPath());
}

} // namespace

// The menu-bar intents against the real sync controller: what each leaves in the settings file.
class MenuBarHostOperationsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ControllerStoreRig> m_rig;

private Q_SLOTS:
    void initTestCase()
    {
        Timing::setScale(0.05);
        LanguageManager::switchLanguage(QStringLiteral("zh-Hans"));
    }

    void init()
    {
        m_rig = std::make_unique<ControllerStoreRig>();
        // This global is not part of the rig; without clearing it, a token from one test would
        // still be there in the next.
        global_identify.clear();
    }

    void cleanup() { m_rig.reset(); }

    void login_savesTheSession()
    {
        m_rig->attach();
        // Any value but 0 will do: it makes visible that a login sets lastVersion back to 0, as
        // checked at the end.
        UserDefaults::standard().setInteger(QStringLiteral("lastVersion"), 9);
        m_rig->server->setReply("1000", FakeServer::Reply::ok({ { "identify", "session-token" }, { "username", "ann@example.test" } }));
        // The store reports failure by an optional, so nullopt means that the login succeeded.
        QCOMPARE(TaskWait::blockingWait(m_rig->store->login(QStringLiteral("ann@example.test"), QStringLiteral("pw"))),
            std::nullopt);
        QCOMPARE(m_rig->store->state().login, AppState::LoginState::loggedIn(QStringLiteral("ann@example.test")));
        QVERIFY(m_rig->controller->isLoggedIn());
        QCOMPARE(m_rig->controller->identify, QStringLiteral("session-token"));
        const UserDefaults saved = onDisk();
        QCOMPARE(saved.string(QStringLiteral("saved_username")), std::optional(QStringLiteral("ann@example.test")));
        QCOMPARE(saved.integer(QStringLiteral("lastVersion")), 0);
    }

    void destroyAccount_keepsTheGrant()
    {
        // Done before attach(), so the store finds a session already open and starts as logged in.
        m_rig->controller->adoptSessionAfterLogin(QStringLiteral("doomed-token"), QStringLiteral("bob"));
        // The key is derived from the token, so the grant belongs to this session and can still be
        // looked up after the account is gone.
        const QString grantKey = ViewController::bookmarkGrantKey(QStringLiteral("doomed-token"));
        // A grant that resolves: the login's restore drops one that does not.
        const QString file = ControllerTestKit::safariBookmarksPath();
        // The file has to exist before the bookmark data is made from it, because the grant must
        // resolve to it later.
        ControllerTestKit::writeBookmarkFile(file, QStringLiteral("BookmarksBar[a]"));
        UserDefaults::standard().set(grantKey, PlistValue(*ViewController::makeBookmarkData(QUrl::fromLocalFile(file))));
        UserDefaults::standard().setString(grantKey + QStringLiteral("_filename"), QStringLiteral("Bookmarks.plist"));
        m_rig->attach();
        QVERIFY(m_rig->store->state().login.isLoggedIn());

        m_rig->server->setReply("1008", FakeServer::Reply::ok());
        QCOMPARE(TaskWait::blockingWait(m_rig->store->destroyAccount()), std::nullopt);
        QVERIFY(!m_rig->store->state().login.isLoggedIn());
        QVERIFY(!m_rig->controller->isLoggedIn());
        const UserDefaults saved = onDisk();
        // The session's name is removed, while the grant and the file name stored beside it stay.
        QVERIFY(!saved.contains(QStringLiteral("saved_username")));
        QVERIFY(saved.contains(grantKey));
        QCOMPARE(
            saved.string(grantKey + QStringLiteral("_filename")), std::optional(QStringLiteral("Bookmarks.plist")));
    }

    void controllerAnnouncements_reachTheStore()
    {
        m_rig->attach();
        m_rig->controller->setSyncBadge(SyncBadgeStatus::downloading);
        m_rig->controller->postManualProgress(MBSyncProgress::download(0.45));
        // The store may learn of the change after the calls have returned, so both values are
        // polled instead of compared once.
        QTRY_COMPARE(m_rig->store->state().syncBadge, SyncBadgeStatus::downloading);
        QTRY_COMPARE(m_rig->store->state().syncProgress, MBSyncProgress::download(0.45));
    }

    // A row carries its code as functions: step acts on the store, check reads the saved file. A
    // QCOMPARE that fails inside one of them returns from that function alone, but the failure is
    // still recorded.
    void settings_data()
    {
        using Step = std::function<void(AppStateStore &)>;
        using Check = std::function<void(const UserDefaults &)>;
        QTest::addColumn<Step>("step");
        QTest::addColumn<Check>("check");
        QTest::addColumn<bool>("refreshes"); // the profile is fetched afterwards

        // Index 1 is saved as "international". settings() starts from china_mainland and version
        // 7, so both the new region and the reset to 0 are real changes.
        QTest::newRow("region") << Step([](AppStateStore &store) {
            store.selectRegion(1);
        }) << Check([](const UserDefaults &saved) {
            QCOMPARE(saved.string(QStringLiteral("selectedRegion")), std::optional(QStringLiteral("international")));
            QCOMPARE(saved.integer(QStringLiteral("lastVersion")), 0);
        }) << true;
        QTest::newRow("strategy") << Step([](AppStateStore &store) {
            QCOMPARE(TaskWait::blockingWait(store.setSyncStrategy(BookmarkSyncPreference::keepICloud)), std::nullopt);
        }) << Check([](const UserDefaults &saved) {
            QVERIFY(saved.boolean(QStringLiteral("dashboard.keepICloudBookmarks")));
        }) << false;
        QTest::newRow("automatic sync") << Step([](AppStateStore &store) {
            store.setAutoSyncEnabled(true);
            QVERIFY(store.isAutoSyncEnabled());
        }) << Check([](const UserDefaults &saved) { QVERIFY(saved.boolean(QStringLiteral("dashboard.autoSync"))); })
                                        << false;
        // The choice is passed as an index and saved as a language code, here 2 as "en".
        QTest::newRow("language") << Step([](AppStateStore &store) {
            store.selectLanguage(2);
        }) << Check([](const UserDefaults &saved) {
            QCOMPARE(saved.string(QStringLiteral("selectedLanguage")), std::optional(QStringLiteral("en")));
        }) << true;
    }

    void settings()
    {
        QFETCH(std::function<void(AppStateStore &)>, step);
        QFETCH(std::function<void(const UserDefaults &)>, check);
        QFETCH(bool, refreshes);
        // Written before attach(), so the controller and store start from these values.
        UserDefaults::standard().setString(QStringLiteral("selectedRegion"), QStringLiteral("china_mainland"));
        UserDefaults::standard().setInteger(QStringLiteral("lastVersion"), 7);
        m_rig->attach();
        m_rig->server->setReply("1009", FakeServer::Reply::ok());
        // Has to exist before the step runs, or the refresh message could be logged before anyone
        // listens.
        LogCapture log;
        step(*m_rig->store);
        // Read without waiting: the setting must be in the file by the time the step returns.
        check(onDisk());
        if (refreshes)
            QTRY_VERIFY(log.contains(QStringLiteral("[MenuBar] 资料已刷新")));
        // Undoes what the language and automatic sync rows switch on. The language applies to the
        // whole program and would carry over into later rows.
        LanguageManager::switchLanguage(QStringLiteral("zh-Hans"));
        m_rig->controller->setAutoSyncEnabled(false);
    }
};

VERDANE_TEST_MAIN(MenuBarHostOperationsTest)
#include "tst_menubarhostoperations.moc"
