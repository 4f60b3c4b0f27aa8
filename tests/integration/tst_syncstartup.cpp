/*
 * Drives a real ViewController through start-up, login and wake against a local FakeServer, and
 * judges it by the requests the server received, the captured log and the shared sync state. Each
 * case seeds UserDefaults first, then builds a controller and in most cases calls viewDidLoad(),
 * since a start acts on what is already stored. The defaults, global_identify, SyncState and the
 * shared WebSocketManager outlive a controller, so they are reset before and after each case.
 * Every case ends by draining the controller's sync chain while the controller and the server
 * still exist.
 */
#include "ControllerTestKit.h"
#include "FakeSafariAgent.h"
#include "FakeServer.h"
#include "LogCapture.h"
#include "MachineSetup.h"
#include "TestEnvironment.h"
#include "TimerMarker.h"
#include "Timing.h"
#include "TreeLiteral.h"
#include "VerdanePayload.h"
#include "ViewController/ViewController.h"
#include "WebSocketManager.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QComboBox>
#include <QFile>
#include <QWidget>

#include <thread>

namespace {

// One value plays three parts: the session the fake server knows, the token expected in
// global_identify, and the input to the key of the stored bookmark grant.
const QString kToken = QStringLiteral("startup-token");
const QString kLastVersionKey = QStringLiteral("lastVersion");
const QString kRegionKey = QStringLiteral("selectedRegion");

UserDefaults &defaults()
{
    return UserDefaults::standard();
}

// Takes the channel down, then waits until every operation queued on the controller's sync chain
// has run, so that no check outlives the controller.
void drainChain(ViewController &controller)
{
    // The channel goes first because its registration can itself queue a version check. The short
    // wait runs the event loop, so events already posted can still add their work ahead of the
    // marker below.
    WebSocketManager::shared().suspend();
    QTest::qWait(50);
    bool done = false;
    // A marker operation that does nothing but set the flag. It is queued last, so once it has
    // run, the work queued before it has had its turn.
    controller.enqueueSync([&done]() -> QCoro::Task<void> {
        done = true;
        co_return;
    });
    // On a timeout this macro records the failure and returns from this helper only, so the
    // calling test goes on with its next statement.
    QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
}

} // namespace

// Start-up with and without a saved login, the restore confirmation, the wait for a rebuilt
// bookmark file, login adoption and the reconnection after wake.
class tst_SyncStartup : public QObject
{
    Q_OBJECT

    FakeServer *m_server = nullptr;
    // Set once for the whole run. The file behind it is written anew for each case, because some
    // cases delete it, rename it or put a folder in its place.
    QString m_path;

    // Nothing of a previous case is left: no login, no grant, no watched file, the channel down.
    void reset()
    {
        WebSocketManager::shared().suspend();
        SyncState::setWatch_url(std::nullopt);
        global_identify.clear();
        // The token lives both in the global variable and under a key of the same name, and both
        // have to go: the variable survives from one controller to the next in this process.
        // Removing the stored fingerprint makes "never synced" the starting point for each case.
        for (const QString &key : { QStringLiteral("global_identify"), ViewController::kAutoSyncKey,
                 ViewController::kPendingICloudRestoreConfirmKey, ViewController::kPendingICloudRestorePathKey,
                 ViewController::bookmarkGrantKey(kToken), VerdanePayload::kLastPayloadMD5Key })
            defaults().remove(key);
        // The baseline the cases count on: a known region, and 7 as the version last synced.
        // Against it a server at 8 is newer and one at 3 has gone back.
        defaults().setString(kRegionKey, QStringLiteral("china_mainland"));
        defaults().setInteger(kLastVersionKey, 7);
        defaults().synchronize();
    }

    // Call this before the controller's viewDidLoad(); a login saved later would not be part of
    // the start being tested.
    void saveLogin(bool autoSync) { MachineSetup::saveLogin(defaults(), kToken, m_path, autoSync); }

private Q_SLOTS:
    void initTestCase()
    {
        // Shortens the scaled waits to a hundredth, so that polling and timeouts fit in a test
        // run. Cases that need the push channel to register in time raise the scale and put it
        // back through a scope guard.
        Timing::setScale(0.01);
        m_path = ControllerTestKit::safariBookmarksPath();
    }

    void init()
    {
        // A new server for each case, because the tests compare total numbers of requests and
        // connections and need both to begin at zero.
        m_server = new FakeServer;
        m_server->addSession(QStringLiteral("account"), kToken);
        // All three regions lead to the same fake server, so a case may select or reset the region
        // without its requests going elsewhere.
        for (const char *name :
            { "VERDANE_API_URL_CHINA_MAINLAND", "VERDANE_API_URL_INTERNATIONAL", "VERDANE_API_URL_LOCAL" })
            qputenv(name, m_server->urlString().toUtf8());
        ControllerTestKit::writeBookmarkFile(m_path, QStringLiteral("BookmarksBar[a]"));
        reset();
    }

    void cleanup()
    {
        // The channel is suspended in here, so this has to happen while the server it may be
        // connected to still exists.
        reset();
        delete m_server;
        m_server = nullptr;
    }

    void startup_data()
    {
        QTest::addColumn<bool>("login");
        QTest::addColumn<bool>("autoSync");
        QTest::addColumn<QString>("savedRegion");
        QTest::addColumn<QString>("restorePath"); // "" none, else a file name beside the bookmark file
        // Watching and connecting are separate results: with automatic sync off the bookmark file
        // is still watched, but no connection is made.
        QTest::addColumn<bool>("watched");
        QTest::addColumn<bool>("connects");
        QTest::newRow("no saved login") << false << true << QString() << QString() << false << false;
        QTest::newRow("saved login, auto-sync on") << true << true << QString() << QString() << true << true;
        QTest::newRow("saved login, auto-sync off") << true << false << QString() << QString() << true << false;
        QTest::newRow("saved local region") << true << true << QStringLiteral("local") << QString() << true << true;
        // The login is restored, but there is no file to watch until the rebuild is done, so the
        // connection waits as well.
        QTest::newRow("pending rebuild") << true << true << QString() << QStringLiteral("Bookmarks.plist") << false
                                         << false;
        QTest::newRow("restore path of another file is ignored")
            << true << true << QString() << QStringLiteral("notes.txt") << true << true;
    }

    void startup()
    {
        QFETCH(bool, login);
        QFETCH(bool, autoSync);
        QFETCH(QString, savedRegion);
        QFETCH(QString, restorePath);
        QFETCH(bool, watched);
        QFETCH(bool, connects);
        if (login)
            saveLogin(autoSync);
        if (!savedRegion.isEmpty())
            defaults().setString(kRegionKey, savedRegion);
        if (!restorePath.isEmpty())
            defaults().setString(ViewController::kPendingICloudRestorePathKey,
                QFileInfo(m_path).absolutePath() + QLatin1Char('/') + restorePath);
        // The file must really be missing. If it stayed, the polls could adopt it during the wait
        // further down, and a connection would appear where this row expects none.
        if (restorePath == QLatin1String("Bookmarks.plist"))
            QFile::remove(m_path);

        // The window the controller starts in, with its region pop-up.
        QWidget window;
        // The window owns the combo box. It is declared before the controller, so it is destroyed
        // after it and the controller never outlives its view.
        auto *regions = new QComboBox(&window);
        for (const QString &region :
            { QStringLiteral("china_mainland"), QStringLiteral("international"), QStringLiteral("local") })
            regions->addItem(region, region);
        ViewController controller;
        controller.setView(&window);
        controller.viewDidLoad();
        controller.viewDidAppear();
        QCOMPARE(global_identify, login ? kToken : QString());
        QCOMPARE(SyncState::watch_url().has_value(), watched);
        // The version last synced is kept for the first check to compare with.
        QCOMPARE(defaults().integer(kLastVersionKey), 7);
        // Only the row with the expected file name waits for a rebuild; a pending path that ends
        // in notes.txt does not hold the start.
        QCOMPARE(controller.isAwaitingBookmarkRestore, restorePath == QLatin1String("Bookmarks.plist"));
        // The result of the wait is itself the check. Rows that connect get up to 5000 ms, while
        // the others require that no connection turns up within 300 ms.
        QCOMPARE(m_server->waitForWsConnections(1, std::chrono::milliseconds(connects ? 5000 : 300)), connects);
        if (connects)
            QTRY_VERIFY(WebSocketManager::shared().isPushChannelReady());
        // A saved "local" region does not survive the start: it is put back to the mainland one.
        if (!savedRegion.isEmpty())
            QCOMPARE(defaults().string(kRegionKey), QStringLiteral("china_mainland"));
        // The unusable path is erased as well as ignored, so it cannot affect a later start.
        if (restorePath == QLatin1String("notes.txt"))
            QVERIFY(!defaults().contains(ViewController::kPendingICloudRestorePathKey));
        drainChain(controller);
    }

    void editsLeftAtQuit_wait_forTheFirstCheck_data()
    {
        QTest::addColumn<bool>("autoSync");
        QTest::addColumn<QString>("stored"); // "file": the file's own fingerprint; empty: none
        // 7 is the version last synced; 0: the server holds nothing and no version was ever kept.
        QTest::addColumn<qint64>("serverVersion");
        // The exact requests in order: 1006 is the version check and 1003 the upload. The lists
        // are compared whole, so an upload sent ahead of the check fails, as does a second check.
        QTest::addColumn<QStringList>("codes");
        const QString edited = QStringLiteral("sent-before-the-edit");
        QTest::newRow("edits left, nothing newer") << true << edited << qint64(7) << QStringList { "1006", "1003" };
        QTest::newRow("edits left, server newer") << true << edited << qint64(8) << QStringList { "1006" };
        QTest::newRow("edits left, server went back") << true << edited << qint64(3) << QStringList { "1006" };
        // With no version kept and nothing on the server, the two sides count as equal, so the
        // edit is uploaded just as in the row where both are at 7.
        QTest::newRow("edits left, server empty, no version kept")
            << true << edited << qint64(0) << QStringList { "1006", "1003" };
        QTest::newRow("nothing left") << true << QStringLiteral("file") << qint64(7) << QStringList { "1006" };
        QTest::newRow("never synced") << true << QString() << qint64(7) << QStringList { "1006" };
        QTest::newRow("automatic sync off") << false << edited << qint64(7) << QStringList();
    }

    // An edit whose upload the last run did not carry out (killed, no network at quit) goes out
    // after the first check, and only when the server holds the version last synced; any other
    // version, newer or older, is merged instead (here it overwrites, keeping the edit in a backup).
    void editsLeftAtQuit_wait_forTheFirstCheck()
    {
        QFETCH(bool, autoSync);
        QFETCH(QString, stored);
        QFETCH(qint64, serverVersion);
        QFETCH(QStringList, codes);
        // Long enough that the push channel registers before the start's check stops waiting for it.
        Timing::setScale(1.0);
        // Restores the short scale even when a failing check returns early, so the cases that
        // follow keep their timing.
        const auto scale = qScopeGuard([] { Timing::setScale(0.01); });
        saveLogin(autoSync);
        // At version 7 the server holds the same single bookmark as the local file. At 8 or 3 it
        // holds "a c", so taking over the server's tree really changes the file.
        if (serverVersion > 0)
            m_server->setAccountTree(QStringLiteral("account"),
                TreeLiteral::serverTree(serverVersion != 7 ? QStringLiteral("a c") : QStringLiteral("a")).toUtf8(),
                serverVersion);
        else
            defaults().remove(kLastVersionKey);
        // The fingerprint decides whether an edit is pending. One equal to the file's own means
        // nothing is left, any other text means the file changed since the last upload, and no key
        // at all means it was never synced.
        if (!stored.isEmpty())
            defaults().setString(VerdanePayload::kLastPayloadMD5Key,
                stored == QLatin1String("file")
                    ? VerdanePayload::md5(VerdanePayload::buildPayload(QUrl::fromLocalFile(m_path)))
                    : stored);
        // Taken before the controller exists, so the upload can be compared with the file as it
        // stood at the start.
        const QString before = VerdanePayload::buildPayload(QUrl::fromLocalFile(m_path));
        LogCapture log;
        ViewController controller;
        controller.viewDidLoad();
        // Covers the early returns of failing checks. It is declared after the controller and so
        // runs before the controller is destroyed.
        const auto drain = qScopeGuard([&] { drainChain(controller); });
        if (autoSync) {
            // The check ends in one of two ways: the version is unchanged, or a download has been
            // written and its saving flag cleared. Either line will do here, as the request list
            // below tells the rows apart.
            QTRY_VERIFY(log.contains(QStringLiteral("版本未发生变化"))
                || log.contains(QStringLiteral("清除 isSavingPlist 标志")));
            if (codes.contains(QStringLiteral("1003")))
                QTRY_VERIFY(log.contains(QStringLiteral("✅ Verdane 上传成功，已记录 payload 基线")));
        }
        // Run before the requests are read, so that work still queued is counted. With automatic
        // sync off this is what would bring an unexpected request to light.
        drainChain(controller);
        QStringList sent;
        for (const FakeServer::Request &request : m_server->requests())
            sent << QString::fromLatin1(request.code());
        QCOMPARE(sent, codes);
        QCOMPARE(log.contains(QStringLiteral("📤 发现上次退出或登出前未上传的书签变更，服务器没有更新的版本，现在上传")),
            codes.contains(QStringLiteral("1003")));
        if (codes.contains(QStringLiteral("1003")))
            QCOMPARE(m_server->requests("1003").first().body, before.toUtf8());
        // Holds for the rows at 8 and 3: both replace the local edit and must report the backup.
        // The row at 0 is left out because the server has no tree to replace it with.
        if (serverVersion > 0 && serverVersion != 7)
            QVERIFY(log.contains(QStringLiteral("服务器的新版本替换了本地尚未上传的变更，原书签已备份到 ")));
    }

    void start_makesOneCheck_data()
    {
        QTest::addColumn<bool>("registers");
        QTest::addColumn<QString>("line"); // what queues the check
        QTest::newRow("the channel registers")
            << true
            << QStringLiteral("🛡️ 推送通道已就绪：补一次版本核对（覆盖断线期间的变更）");
        QTest::newRow("the channel does not connect")
            << false << QStringLiteral("⏱️ 推送通道未在时限内就绪：先行核对版本");
    }

    // A start with a saved login checks the version once: after the push channel has registered,
    // so that the check covers everything the channel would have missed, or without it once the
    // wait for it is over.
    void start_makesOneCheck()
    {
        QFETCH(bool, registers);
        QFETCH(QString, line);
        // Full length gives the channel time to register before the wait for it ends. The other
        // row is about that wait running out, so a tenth is enough.
        Timing::setScale(registers ? 1.0 : 0.1);
        const auto scale = qScopeGuard([] { Timing::setScale(0.01); });
        saveLogin(true);
        // Only the WebSocket upgrade is refused. Plain HTTP requests are still answered, so the
        // version check can succeed without the channel.
        if (!registers)
            m_server->refuseUpgrades(503);
        LogCapture log;
        ViewController controller;
        controller.viewDidLoad();
        QTRY_VERIFY(log.contains(line));
        // Either outcome is accepted, because this test is about how many checks are made and
        // when, not about what they find.
        QTRY_VERIFY(log.contains(QStringLiteral("版本发生变化")) || log.contains(QStringLiteral("版本未发生变化")));
        drainChain(controller);
        // Counted after the drain, so a second check queued by the other route would show up here.
        QCOMPARE(m_server->requests("1006").size(), 1);
        const QString text = log.text();
        // The first HTTP request has to be logged after the line that queued the check. If no
        // request was logged, indexOf gives -1 and the comparison fails too.
        QVERIFY(text.indexOf(line) < text.indexOf(QStringLiteral("正在发送 HTTP 请求到: ")));
    }

    // The browser's rebuild of the bookmark file is no edit of the user's: the stored fingerprint
    // goes with the reset, and the first download after the rebuild sends nothing the server has.
    void rebuiltFile_isNotUploadedAsAnEdit()
    {
        MachineSetup::saveLogin(defaults(), kToken, m_path, true, true);
        // The same single bookmark that the rebuilt file will hold, so an upload after the
        // download would carry nothing new.
        m_server->setAccountTree(QStringLiteral("account"), TreeLiteral::serverTree(QStringLiteral("a")).toUtf8(), 5);
        // Matches no real payload. If it outlived the reset, the rebuilt file would look like an
        // edit left unsent and would be uploaded.
        defaults().setString(VerdanePayload::kLastPayloadMD5Key, QStringLiteral("sent-before-the-reset"));
        {
            // The first controller ends with this block, so the start below sees only what was
            // left in the defaults, the file and the shared state, as after a relaunch.
            ViewController before;
            QVERIFY(before.handleSelectedFile(
                QUrl::fromLocalFile(m_path), false, ViewController::bookmarkGrantKey(kToken)));
            QVERIFY(!before.resetBookmarksForICloudRestore());
        }
        QVERIFY(!defaults().contains(VerdanePayload::kLastPayloadMD5Key));

        // The browser writes the file anew; the next start adopts it once confirmed.
        ControllerTestKit::writeBookmarkFile(m_path, QStringLiteral("BookmarksBar[a]"));
        // Answers with button 0, which confirms. It has to be in place before viewDidAppear(),
        // where the question is put.
        ControllerTestKit::RecordingAlertPresenter confirm(0);
        LogCapture log;
        ViewController controller;
        controller.viewDidLoad();
        controller.viewDidAppear();
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("清除 isSavingPlist 标志")), 10000);
        drainChain(controller);
        QVERIFY(m_server->requests("1003").isEmpty());
        // The baseline now matches the file on disk, so a later start finds no edit left to send.
        QCOMPARE(defaults().string(VerdanePayload::kLastPayloadMD5Key),
            VerdanePayload::md5(VerdanePayload::buildPayload(QUrl::fromLocalFile(m_path))));
    }

    // A saved token that would carry a header of its own into every request is no login.
    void savedTokenWithLineBreak_startsLoggedOut()
    {
        saveLogin(true);
        // Replaces the token alone. The rest of the saved login stays as it was, so the line break
        // is what decides the outcome.
        defaults().setString(QStringLiteral("global_identify"), kToken + QStringLiteral("\r\nX-Injected: yes"));
        defaults().synchronize();
        const LogCapture log;

        QWidget window;
        ViewController controller;
        controller.setView(&window);
        controller.viewDidLoad();
        controller.viewDidAppear();

        QVERIFY(log.contains(QStringLiteral("用户未登录，需要先登录")));
        QCOMPARE(global_identify, QString());
        QVERIFY(!SyncState::watch_url().has_value());
        QVERIFY(m_server->requests().isEmpty());
        drainChain(controller);
    }

    void pendingConfirmation_holdsStartUpUntilAnswered_data()
    {
        // The index of the button pressed in the alert: 0 says the restore has finished, 1 says it
        // has not.
        QTest::addColumn<int>("answer");
        QTest::newRow("confirmed") << 0;
        QTest::newRow("declined") << 1;
    }

    void pendingConfirmation_holdsStartUpUntilAnswered()
    {
        QFETCH(int, answer);
        saveLogin(true);
        defaults().setBool(ViewController::kPendingICloudRestoreConfirmKey, true);
        ControllerTestKit::RecordingAlertPresenter alerts(answer);
        LogCapture log;
        ViewController controller;
        controller.viewDidLoad();
        // After viewDidLoad() alone the start is held: a login is saved, yet no token is loaded
        // and no file is watched.
        QVERIFY(controller.pendingICloudGate);
        QVERIFY(global_identify.isEmpty());
        QVERIFY(!SyncState::watch_url());
        controller.viewDidAppear();
        // The question is put once, with its two choices, and answered within viewDidAppear(), so
        // the results below can be checked without waiting.
        QCOMPARE(alerts.alerts().size(), 1);
        QCOMPARE(alerts.alerts().constFirst().buttons.size(), 2);
        QCOMPARE(SyncState::watch_url().has_value(), answer == 0);
        // Declining keeps the flag, so the confirmation is still pending for a later start;
        // confirming clears it.
        QCOMPARE(defaults().boolean(ViewController::kPendingICloudRestoreConfirmKey), answer != 0);
        QVERIFY(log.contains(answer == 0 ? QStringLiteral("强制 iCloud 同步：用户确认已同步，清除标记并继续")
                                         : QStringLiteral("强制 iCloud 同步：用户选择尚未同步，退出等待")));
        drainChain(controller);
    }

    // The agent writes the file back; two polls that see the same size adopt it.
    void pendingRebuild_rebuiltFileIsAdopted_andSyncStarts()
    {
        saveLogin(true);
        const QString source = QFileInfo(m_path).absolutePath() + QStringLiteral("/from-icloud.plist");
        // QFile::rename() does not overwrite, so a copy left by an earlier run would make the move
        // fail. The move leaves the watched path empty and keeps the content for the agent to
        // write back.
        QFile::remove(source);
        QVERIFY(QFile::rename(m_path, source));
        defaults().setString(ViewController::kPendingICloudRestorePathKey, m_path);
        ViewController controller;
        controller.viewDidLoad();
        QVERIFY(controller.isAwaitingBookmarkRestore);
        // Past a poll that found no file: still waiting.
        QVERIFY(TimerMarker::waitPast(Timing::scaled(Timing::kBookmarkRestorePollInterval)));
        QVERIFY(controller.isAwaitingBookmarkRestore);
        FakeSafariAgent::Options agent;
        agent.rebuildFrom = source;
        QVERIFY(FakeSafariAgent::consume(m_path, agent));
        QTRY_VERIFY(SyncState::watch_url() == QUrl::fromLocalFile(m_path));
        QVERIFY(!controller.isAwaitingBookmarkRestore);
        QVERIFY(!defaults().contains(ViewController::kPendingICloudRestorePathKey));
        // The version kept before the rebuild, 7, is dropped along with the pending path, so the
        // adopted file starts again from 0.
        QCOMPARE(defaults().integer(kLastVersionKey), 0);
        QVERIFY(m_server->waitForWsConnections(1));
        drainChain(controller);
    }

    // Only a regular file is taken: a folder of that name is never adopted, and the wait gives up.
    void pendingRebuild_neverARegularFile_givesUpAfterItsPolls()
    {
        saveLogin(true);
        QFile::remove(m_path);
        // Something does exist at the path, so a poll that only tested for existence would adopt
        // it. The guard removes the folder again, which frees the path for the file the next case
        // writes.
        QVERIFY(QDir().mkdir(m_path));
        const auto removeFolder = qScopeGuard([&] { QDir().rmdir(m_path); });
        defaults().setString(ViewController::kPendingICloudRestorePathKey, m_path);
        LogCapture log;
        ViewController controller;
        controller.viewDidLoad();
        // The full wait is about 3 minutes according to the log message. At a scale of 0.01 that
        // is roughly 180 s x 0.01 = 1.8 s, well inside this limit.
        QTRY_VERIFY_WITH_TIMEOUT(!controller.isAwaitingBookmarkRestore, 10000);
        QVERIFY(
            log.contains(QStringLiteral("强制 iCloud 同步：等待书签文件重建超时（约 3 分钟），请手动选择书签文件")));
        // One more than the maximum: the attempt that goes over the limit is counted as well, and
        // it is the one that ends the wait.
        QCOMPARE(controller.bookmarkRestoreAttempts, Timing::kBookmarkRestoreMaxAttempts + 1);
        QVERIFY(!SyncState::watch_url());
        drainChain(controller);
    }

    void adoptSessionAfterLogin_fromAnotherThread_runsOnTheMainThread()
    {
        defaults().setBool(ViewController::kAutoSyncKey, true);
        ControllerTestKit::writeBookmarkFile(m_path, QStringLiteral("BookmarksBar[a]"));
        // Stores the grant and its file name under the token's key but no token, so the machine
        // knows the bookmark file while nobody is logged in yet.
        const QString key = ViewController::bookmarkGrantKey(kToken);
        defaults().set(key, PlistValue(*ViewController::makeBookmarkData(QUrl::fromLocalFile(m_path))));
        defaults().setString(key + QStringLiteral("_filename"), QStringLiteral("Bookmarks.plist"));
        ViewController controller;
        // Joined at once, so the captured references stay valid. The main event loop does not run
        // in between, which means work handed over to it cannot have started when the next check
        // looks.
        std::thread login([&] { controller.adoptSessionAfterLogin(kToken, QStringLiteral("someone@example.com")); });
        login.join();
        // Nothing happened on the caller's thread.
        QVERIFY(global_identify.isEmpty());
        QTRY_COMPARE(global_identify, kToken);
        QCOMPARE(controller.identify, kToken);
        QCOMPARE(defaults().string(QStringLiteral("saved_username")), QStringLiteral("someone@example.com"));
        // A newly adopted login does not inherit the stored version 7; it starts from 0.
        QCOMPARE(defaults().integer(kLastVersionKey), 0);
        QTRY_VERIFY(SyncState::watch_url() == QUrl::fromLocalFile(m_path));
        QVERIFY(m_server->waitForWsConnections(1));
        drainChain(controller);
    }

    void wake_reconnectsOnlyWhenDown()
    {
        saveLogin(true);
        ViewController controller;
        controller.viewDidLoad();
        QVERIFY(m_server->waitForWsConnections(1));
        // Waits for the client's side too. A wake that came before the connection was established
        // would find the channel down and test the wrong branch.
        QTRY_VERIFY(WebSocketManager::shared().isConnected());

        LogCapture log;
        NotificationCenter::defaultCenter().post(ViewController::kSystemDidWake);
        QTRY_VERIFY(log.contains(QStringLiteral("WebSocket 连接正常，无需重连")));
        // Still the connection from the start: a wake with a working channel opens no second one.
        QCOMPARE(m_server->wsConnectionCount(), 1);

        WebSocketManager::shared().suspend();
        QTRY_VERIFY(!WebSocketManager::shared().isConnected());
        NotificationCenter::defaultCenter().post(ViewController::kSystemDidWake);
        // The server counts connections over the whole case, so 2 means the first one plus exactly
        // one reconnection.
        QVERIFY(m_server->waitForWsConnections(2));
        QVERIFY(log.contains(QStringLiteral("WebSocket 连接已断开，按自动同步开关决定是否重连")));
        drainChain(controller);
    }
};

// The test class is defined in this source file, so the moc output has to be included here, after
// the class.
VERDANE_WIDGET_TEST_MAIN(tst_SyncStartup)
#include "tst_syncstartup.moc"
