/*
 * Drives AppStateStore through the calls its users make: observing, updating, sending intents and
 * selecting settings. An update changes the state and is broadcast to the observers, and one made
 * on another thread goes through the main thread's event loop first. Intents go to the handler if
 * one is set; otherwise the store answers with a fixed text or does its own fallback, and logs the
 * missing wiring for many of them. Fakes and log capture make these effects countable, and tests
 * of deferred work have to let the event loop run before they look.
 */
#include "FakeDesktop.h"
#include "LanguageManager.h"
#include "LogCapture.h"
#include "MenuBar/State/AppStateStore.h"
#include "TaskWait.h"
#include "TestEnvironment.h"

#include <QThread>

#include <functional>

using HostCall = std::function<QCoro::Task<MenuBarHost::Message>(MenuBarHost &)>;
// Both function types are declared as metatypes so that the data tables can hold the calls to make
// as columns.
Q_DECLARE_METATYPE(HostCall)
using HostAction = std::function<void(MenuBarHost &)>;
Q_DECLARE_METATYPE(HostAction)

namespace {

// This is the Simplified Chinese wording, so comparisons with it hold just while the interface
// language is zh-Hans.
const QString kUnwired = QStringLiteral("该功能尚未接入，请稍后再试");

// Provides only what a handler must provide; everything else is the protocol's default.
class MinimalHandler : public MenuBarIntentHandling
{
public:
    // Answers with a text different from kUnwired, so a test can tell the handler's reply from the
    // store's own.
    QCoro::Task<Message> login(QString username, QString) override
    {
        logins.append(username);
        co_return QStringLiteral("refused");
    }
    QCoro::Task<Message> registerAccount(QString, QString) override { co_return std::nullopt; }
    QCoro::Task<Message> resetPassword(QString) override { co_return std::nullopt; }
    void changeRegion(qint64 index) override { regions.append(index); }
    // Besides the index asked for, this notes which language index the state held at that moment,
    // or -1 if no probe is set.
    void changeLanguage(qint64 index) override
    {
        languages.append(index);
        languageWhenAsked.append(languageIndexSeen ? languageIndexSeen() : -1);
    }

    QStringList logins;
    QList<qint64> regions;
    QList<qint64> languages;
    QList<qint64> languageWhenAsked;
    // Set by a test to read the store's current language index from within changeLanguage().
    std::function<qint64()> languageIndexSeen;
};

} // namespace

// The state store: observers, updates from any thread, forwarding and the unwired answers.
class AppStateStoreTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before the other tests. The language is process-wide, so a test that changes it has to
    // put it back.
    void initTestCase() { LanguageManager::switchLanguage(QStringLiteral("zh-Hans")); }

    void observe_callsAtOnceThenOnChangesOnly()
    {
        AppStateStore store { AppState() };
        QList<AppState> first;
        QList<AppState> second;
        store.observe([&](const AppState &state) { first.append(state); });
        QCOMPARE(first.size(), 1);
        // The second observer joins later and gets its own first call; the first observer is not
        // called again for that.
        const QUuid id = store.observe([&](const AppState &state) { second.append(state); });

        store.update([](AppState &state) { state.localBookmarkCount = 3; });
        // Writes the value already there, so nothing is broadcast: each list holds the first call
        // and one change, 2 in all.
        store.update([](AppState &state) { state.localBookmarkCount = 3; });
        QCOMPARE(first.size(), 2);
        QCOMPARE(second.size(), 2);
        QCOMPARE(first.last().localBookmarkCount, 3);

        store.unobserve(id);
        // An id that belongs to no observer is ignored and does not disturb the one still
        // registered.
        store.unobserve(QUuid::createUuid());
        store.update([](AppState &state) { state.localBookmarkCount = 4; });
        QCOMPARE(first.size(), 3);
        QCOMPARE(second.size(), 2);
    }

    // An observer that puts a value back (as a preview's sample does) leaves every observer with
    // the state the store holds, whatever order the observers are called in.
    void update_fromAnObserver_everyObserverEndsOnTheStoresState()
    {
        // Every round has a new store with new observer ids. If the call order depends on the ids,
        // the repeats give the nested update a chance to run before, between and after the
        // recording observers.
        for (int round = 0; round < 16; ++round) {
            AppStateStore store { AppState() };
            // One slot for each recording observer. They start absent and are overwritten on every
            // call, so only the last state delivered counts.
            QList<std::optional<qint64>> last(3);
            for (int i = 0; i < 3; ++i)
                store.observe([&last, i](const AppState &state) { last[i] = state.localBookmarkCount; });
            // The update to 5 starts a second one, to 1, while the first is still being delivered.
            // An observer that got 1 and then the older 5 would end on the wrong value. The test
            // for 5 also ends the recursion, since 1 does not trigger it.
            store.observe([&store](const AppState &state) {
                if (state.localBookmarkCount == 5)
                    store.update([](AppState &changed) { changed.localBookmarkCount = 1; });
            });
            store.update([](AppState &state) { state.localBookmarkCount = 5; });
            QCOMPARE(store.state().localBookmarkCount, 1);
            for (const std::optional<qint64> &seen : std::as_const(last))
                QCOMPARE(seen, std::optional<qint64>(1));
        }
    }

    void update_fromBackgroundThread_appliedInOrderOnMainThread()
    {
        AppStateStore store { AppState() };
        QList<qint64> seen;
        QList<bool> onMainThread;
        store.observe([&](const AppState &state) {
            // The count is absent at first, so the immediate call on observing is recorded as -1.
            seen.append(state.localBookmarkCount.value_or(-1));
            onMainThread.append(QThread::currentThread() == QCoreApplication::instance()->thread());
        });
        LogCapture log;
        std::unique_ptr<QThread> worker(QThread::create([&store] {
            store.update([](AppState &state) { state.localBookmarkCount = 1; });
            // Reads the result of the update before it: 1 + 10 = 11. Run in the other order it
            // would dereference an absent count.
            store.update([](AppState &state) { state.localBookmarkCount = *state.localBookmarkCount + 10; });
        }));
        worker->start();
        worker->wait();
        // wait() blocks the main thread without running its event loop, so the worker's updates
        // are still queued and only the first call has been seen. QTRY_COMPARE then runs the loop
        // until both have arrived.
        QCOMPARE(seen, QList<qint64> { -1 });
        QTRY_COMPARE(seen, (QList<qint64> { -1, 1, 11 }));
        QVERIFY(!onMainThread.contains(false));
        QVERIFY(log.contains(QStringLiteral("[MenuBar] AppStateStore.update 从后台线程调用，已转派到主线程")));
    }

    void update_fromBackgroundThread_droppedWhenStoreIsGone()
    {
        auto store = std::make_unique<AppStateStore>(AppState());
        bool ran = false;
        std::unique_ptr<QThread> worker(QThread::create([&] { store->update([&ran](AppState &) { ran = true; }); }));
        worker->start();
        worker->wait();
        // The store is destroyed between the worker's call and its delivery, so the queued update
        // must notice that its target is gone and not run the change.
        store.reset();
        QCoreApplication::sendPostedEvents(); // the update the worker handed to the main thread
        QVERIFY(!ran);
    }

    void unwiredIntents_data()
    {
        QTest::addColumn<HostCall>("call");
        QTest::addColumn<QString>("name");

        // The name serves twice, as the row's tag and as the text expected in the log, so it must
        // match the logged spelling, parentheses and labels included.
        auto row = [](const char *name, HostCall call) { QTest::newRow(name) << call << QString::fromLatin1(name); };
        row("login(username:password:)", [](MenuBarHost &h) { return h.login("u", "p"); });
        row("register(username:password:)", [](MenuBarHost &h) { return h.registerAccount("u", "p"); });
        row("requestPasswordReset(email:)", [](MenuBarHost &h) { return h.requestPasswordReset("e"); });
        row("chooseBookmarkFile()", [](MenuBarHost &h) { return h.chooseBookmarkFile(); });
        row("uploadToCloud()", [](MenuBarHost &h) { return h.uploadToCloud(); });
        row("downloadFromCloud()", [](MenuBarHost &h) { return h.downloadFromCloud(); });
        row("destroyAccount()", [](MenuBarHost &h) { return h.destroyAccount(); });
        row("reportIssue(_:)", [](MenuBarHost &h) { return h.reportIssue("d"); });
        row("loadRecoverHistory()", [](MenuBarHost &h) { return h.loadRecoverHistory(); });
        row("recoverHistory(_:)", [](MenuBarHost &h) { return h.recoverHistory({}); });
        row("setRecoverPermanent(_:tag:save:)", [](MenuBarHost &h) { return h.setRecoverPermanent({}, "t", true); });
        row("submitSuggestion(_:)", [](MenuBarHost &h) { return h.submitSuggestion("s"); });
        row("loadShares()", [](MenuBarHost &h) { return h.loadShares(); });
        row("copyShareLink(_:)", [](MenuBarHost &h) { return h.copyShareLink({}); });
        row("deleteShare(_:)", [](MenuBarHost &h) { return h.deleteShare({}); });
        row("setSyncStrategy(_:)",
            [](MenuBarHost &h) { return h.setSyncStrategy(BookmarkSyncPreference::keepICloud); });
    }

    void unwiredIntents()
    {
        QFETCH(HostCall, call);
        QFETCH(QString, name);
        AppStateStore store { AppState() };
        LogCapture log;
        // No handler is set, so the store itself answers. Blocking on the task runs the intent to
        // its end before the log is read.
        QCOMPARE(TaskWait::blockingWait(call(store)), std::optional(kUnwired));
        QCOMPARE(log.text().count(QStringLiteral("[MenuBar] 意图 ") + name + QStringLiteral(" 尚未接线")), 1);
    }

    // These calls give no message to compare, so each row states the effects expected instead: the
    // name logged and the number of requests to end the application.
    void unwiredActions_data()
    {
        QTest::addColumn<HostAction>("action");
        QTest::addColumn<QString>("logName"); // empty: nothing logged
        QTest::addColumn<int>("terminations");

        auto row = [](const char *tag, const char *name, int terminations, HostAction action) {
            QTest::newRow(tag) << action << QString::fromLatin1(name) << terminations;
        };
        // The task has no message to check, but it still has to be waited for, or the log could be
        // read too early.
        row("refreshProfile", "refreshProfile()", 0,
            [](MenuBarHost &h) { TaskWait::blockingWait(h.refreshProfile()); });
        row("setAutoSyncEnabled", "setAutoSyncEnabled(_:)", 0, [](MenuBarHost &h) { h.setAutoSyncEnabled(true); });
        row("openStoreReviewPage", "openStoreReviewPage()", 0, [](MenuBarHost &h) { h.openStoreReviewPage(); });
        row("openWebsite", "openWebsite()", 0, [](MenuBarHost &h) { h.openWebsite(); });
        row("openShareCreationPage", "openShareCreationPage()", 0, [](MenuBarHost &h) { h.openShareCreationPage(); });
        row("openShare", "openShare(_:)", 0, [](MenuBarHost &h) { h.openShare({}); });
        // Logging out and quitting log the missing wiring and yet ask the application to end, once
        // each.
        row("logout", "logout()", 1, [](MenuBarHost &h) { h.logout(); });
        row("quit", "quit()", 1, [](MenuBarHost &h) { h.quit(); });
        row("refreshLocalBookmarkCount", "", 0, [](MenuBarHost &h) { h.refreshLocalBookmarkCount(); });
        row("syncOnAppear", "", 0, [](MenuBarHost &h) { h.syncOnAppear(); });
        // A check that fails in here marks the test as failed but returns from this lambda only;
        // the checks in unwiredActions() still run.
        row("queries", "", 0, [](MenuBarHost &h) {
            QVERIFY(!h.hasBookmarkAccess());
            QVERIFY(!h.isAutoSyncEnabled());
            QCOMPARE(h.syncStrategy(), BookmarkSyncPreference::ignoreICloud);
        });
    }

    void unwiredActions()
    {
        QFETCH(HostAction, action);
        QFETCH(QString, logName);
        QFETCH(int, terminations);
        // The store is never given this object. It takes effect by existing, so it must be there
        // before the action runs, or the requests would not be counted.
        FakeDesktop desktop;
        AppStateStore store { AppState() };
        LogCapture log;
        action(store);
        QCOMPARE(desktop.terminateRequests, terminations);
        // For a row without a name no wiring message of any kind may appear; otherwise the row's
        // own message must appear exactly once.
        if (logName.isEmpty())
            QVERIFY(!log.contains(QStringLiteral("尚未接线")));
        else
            QCOMPARE(log.text().count(QStringLiteral("[MenuBar] 意图 ") + logName + QStringLiteral(" 尚未接线")), 1);
    }

    void unwiredText_followsInterfaceLanguage()
    {
        AppStateStore store { AppState() };
        LanguageManager::switchLanguage(QStringLiteral("en"));
        const auto english = TaskWait::blockingWait(store.uploadToCloud());
        // The language goes back before the check, because a failing QVERIFY returns at once and
        // would leave the later tests in English.
        LanguageManager::switchLanguage(QStringLiteral("zh-Hans"));
        QVERIFY(english && *english != kUnwired);
    }

    void defaults_ofMinimalHandler()
    {
        FakeDesktop desktop;
        AppStateStore store { AppState() };
        MinimalHandler handler;
        store.setIntentHandler(&handler);
        LogCapture log;

        QCOMPARE(TaskWait::blockingWait(store.login("a", "b")), std::optional(QStringLiteral("refused")));
        QCOMPARE(handler.logins, QStringList { "a" });
        // The protocol's defaults are not uniform: choosing a file answers with the unwired text,
        // while uploading and loading shares answer with no message.
        QCOMPARE(TaskWait::blockingWait(store.chooseBookmarkFile()), std::optional(kUnwired));
        QCOMPARE(TaskWait::blockingWait(store.uploadToCloud()), std::nullopt);
        QCOMPARE(TaskWait::blockingWait(store.loadShares()), std::nullopt);
        QVERIFY(!store.hasBookmarkAccess());
        QCOMPARE(store.syncStrategy(), BookmarkSyncPreference::ignoreICloud);
        store.openWebsite();
        // The handler's default logs the name without parentheses and the store logs it with them,
        // so the two checks together show that the handler took the call and the store did not
        // answer as well.
        QVERIFY(log.contains(QStringLiteral("[MenuBar] 意图 openWebsite 尚未接线")));
        QVERIFY(!log.contains(QStringLiteral("openWebsite() 尚未接线")));
        store.quit();
        QCOMPARE(desktop.terminateRequests, 1);
    }

    void handlerGone_storeAnswersUnwired()
    {
        AppStateStore store { AppState() };
        auto handler = std::make_unique<MinimalHandler>();
        store.setIntentHandler(handler.get());
        // The store does not own the handler and is not told here that it is gone. It must notice
        // this by itself and fall back to its own answer instead of calling a destroyed object.
        handler.reset();
        QCOMPARE(TaskWait::blockingWait(store.login("a", "b")), std::optional(kUnwired));
    }

    void selectRegion_setsIndexBeforeHandler()
    {
        AppStateStore store { AppState() };
        // The index is kept even when there is no handler to tell.
        store.selectRegion(5);
        QCOMPARE(store.state().regionIndex, 5);

        MinimalHandler handler;
        store.setIntentHandler(&handler);
        // No range check takes place: -1 goes into the state and on to the handler unchanged.
        store.selectRegion(-1);
        QCOMPARE(store.state().regionIndex, -1);
        QCOMPARE(handler.regions, QList<qint64> { -1 });
    }

    void selectLanguage_appliesOneTurnLater()
    {
        AppStateStore store { AppState() };
        MinimalHandler handler;
        handler.languageIndexSeen = [&store] { return store.state().languageIndex; };
        store.setIntentHandler(&handler);
        QList<qint64> broadcast;
        store.observe([&](const AppState &state) { broadcast.append(state.languageIndex); });

        // Both selections fall in one turn of the event loop. The handler hears of 2 and 4 at
        // once, while the state still holds 0 on each call.
        store.selectLanguage(2);
        store.selectLanguage(4);
        QCOMPARE(store.state().languageIndex, 0);
        QCOMPARE(handler.languages, (QList<qint64> { 2, 4 }));
        QCOMPARE(handler.languageWhenAsked, (QList<qint64> { 0, 0 }));
        QTRY_COMPARE(store.state().languageIndex, 4);
        // The first entry is the call on observing. The two selections lead to a single change, to
        // 4, and observers never see 2.
        QCOMPARE(broadcast, (QList<qint64> { 0, 4 }));

        // Passing null detaches the handler; a selection is still applied to the state one turn
        // later.
        store.setIntentHandler(nullptr);
        store.selectLanguage(9);
        QTRY_COMPARE(store.state().languageIndex, 9);
    }

    void openExternal_opensOnlyWebAndMail_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << QUrl("https://example.test/a") << true;
        QTest::newRow("http") << QUrl("http://example.test") << true;
        QTest::newRow("mailto") << QUrl("mailto:someone@example.test") << true;
        // From here on the schemes are ones that must not reach the desktop, whether they name a
        // local file, another program or a script.
        QTest::newRow("file") << QUrl("file:///etc/passwd") << false;
        QTest::newRow("custom scheme") << QUrl("x-handler:run") << false;
        QTest::newRow("javascript") << QUrl("javascript:alert(1)") << false;
    }

    void openExternal_opensOnlyWebAndMail()
    {
        QFETCH(QUrl, url);
        QFETCH(bool, opened);
        FakeDesktop desktop;
        AppStateStore store { AppState() };
        store.openExternal(url);
        // The whole list is compared, so an accepted address must be opened once and unchanged,
        // and a refused one must leave the list empty.
        QCOMPARE(desktop.openedURLs, opened ? QList<QUrl> { url } : QList<QUrl> {});
    }
};

VERDANE_TEST_MAIN(AppStateStoreTest)
#include "tst_appstatestore.moc"
