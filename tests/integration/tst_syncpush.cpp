#include "ControllerTestKit.h"
#include "FakeServer.h"
#include "LogCapture.h"
#include "Logger.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "TestEnvironment.h"
#include "Timing.h"
#include "ViewController/ViewController.h"
#include "WebSocketManager.h"
#include "platform/LockedFile.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

const QString kToken = QStringLiteral("push-token-1");
// A token this process never held: only the frame carrying it can say what to mask.
const QString kOtherToken = QStringLiteral("other-account-token-77");
// The push channel's tests: a heartbeat answered late on a busy machine still ends no connection.
constexpr double kChannelScale = 0.1;

UserDefaults &defaults()
{
    return UserDefaults::standard();
}

QString json(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

// The controller's side of the push channel: the dispatch of pushed frames, the guards of a
// bookmark update, server notices, and the connection line.
class tst_SyncPush : public QObject
{
    Q_OBJECT

    FakeServer *m_server = nullptr;
    ViewController *m_controller = nullptr;
    QStringList m_notices;

    // Every check queued so far has run.
    void drainChain()
    {
        bool done = false;
        m_controller->enqueueSync([&done]() -> QCoro::Task<void> {
            done = true;
            co_return;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
    }

    // Hands frames to the controller on another thread, one after the other, as the channel does.
    void push(const QList<WebSocketMessage> &frames)
    {
        std::thread channel([&] {
            for (const WebSocketMessage &frame : frames)
                m_controller->handleWebSocketMessage(frame, kToken);
        });
        channel.join();
        // What the frames handed to the main thread (checks, notices) is queued before the marker.
        QCoreApplication::sendPostedEvents(m_controller);
        drainChain();
    }

private Q_SLOTS:
    void initTestCase()
    {
        NotificationCenter::defaultCenter().setUserNotificationSink(
            [this](const QString &title, const QString &body) { m_notices << title + QLatin1Char('|') + body; });
    }

    void init()
    {
        Timing::setScale(0.01);
        m_server = new FakeServer;
        m_server->addSession(QStringLiteral("account"), kToken);
        m_server->setAccountTree(QStringLiteral("account"), TreeLiteral::serverTree(QStringLiteral("a b")).toUtf8(), 3);
        qputenv("VERDANE_API_URL_CHINA_MAINLAND", m_server->urlString().toUtf8());
        defaults().setString(QStringLiteral("selectedRegion"), QStringLiteral("china_mainland"));
        defaults().setBool(ViewController::kAutoSyncKey, true);
        defaults().setInteger(QStringLiteral("lastVersion"), 0);
        global_identify = kToken;
        m_controller = new ViewController;
        m_controller->identify = kToken;
        const QString path = ControllerTestKit::safariBookmarksPath();
        ControllerTestKit::writeBookmarkFile(path, QStringLiteral("BookmarksBar[a] com.apple.ReadingList[]"));
        QVERIFY(m_controller->handleSelectedFile(
            QUrl::fromLocalFile(path), true, ViewController::bookmarkGrantKey(kToken)));
        m_controller->updateSelectedServerURL();
        SyncState::setIsUpdatingFromWebSocket(false);
        m_notices.clear();
    }

    void cleanup()
    {
        WebSocketManager::shared().suspend();
        QTest::qWait(20);
        drainChain();
        delete m_controller;
        delete m_server;
        SyncState::setIsUpdatingFromWebSocket(false);
    }

    void dispatch_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<bool>("autoSync");
        QTest::addColumn<int>("checks");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("logLine");
        const QString title = MBS(QStringLiteral("notify.bookmark_update.title"), QString());
        const QString body7 = MBSFormat(QStringLiteral("notify.bookmark_update.body"), QString(), QStringLiteral("7"));
        const auto update = [](const QJsonObject &extra) {
            QJsonObject frame { { "action", "bookmark_update" }, { "identify", kToken } };
            for (auto it = extra.begin(); it != extra.end(); ++it)
                frame.insert(it.key(), it.value());
            return json(frame);
        };
        QTest::newRow("for us") << update({ { "version", 7 } }) << true << 1 << title + "|" + body7
                                << QStringLiteral("设置 isUpdatingFromWebSocket = true");
        QTest::newRow("heartbeatVersion in place of version") << update({ { "heartbeatVersion", 7 } }) << true << 1
                                                              << title + "|" + body7 << QStringLiteral("版本[7]");
        QTest::newRow("version as text") << update({ { "version", "12" } }) << true << 0 << QString()
                                         << QStringLiteral("书签更新消息格式错误: 缺少必要字段");
        QTest::newRow("another account") << update({ { "version", 7 }, { "identify", "someone-else-token" } }) << true
                                         << 0 << QString() << QStringLiteral("书签更新消息不是针对当前用户");
        QTest::newRow("letter case differs")
            << update({ { "version", 7 }, { "identify", kToken.toUpper() } }) << true << 0 << QString()
            << QStringLiteral("书签更新消息不是针对当前用户");
        QTest::newRow("auto-sync off, even malformed")
            << update({}) << false << 0 << QString()
            << QStringLiteral("⏭️ 跳过推送下载: 自动同步已关闭");
        QTest::newRow("server notice") << json({ { "type", "notification" }, { "title", "T" }, { "content", "C" } })
                                       << true << 0 << QStringLiteral("T|C")
                                       << QStringLiteral("处理通知消息: ");
        QTest::newRow("notice without content") << json({ { "type", "notification" }, { "title", "T" } }) << true
                                                << 0 << QString() << QStringLiteral("处理通知消息: ");
        QTest::newRow("action decides over type")
            << json({ { "action", "heartbeat" }, { "type", "notification" }, { "title", "T" }, { "content", "C" } })
            << true << 0 << QString() << QString();
        QTest::newRow("heartbeat reply type") << json({ { "type", "heartbeat_response" } }) << true << 0
                                              << QString() << QStringLiteral("未知消息类型: heartbeat_response");
        QTest::newRow("another account's token as the type")
            << json({ { "type", kOtherToken }, { "identify", kOtherToken } }) << true << 0 << QString()
            << QStringLiteral("未知消息类型: ") + Logger::maskToken(kOtherToken);
        QTest::newRow("sync request") << json({ { "type", "sync_request" } }) << true << 0 << QString()
                                      << QStringLiteral("处理同步请求: ");
        QTest::newRow("not an object") << QStringLiteral("[1,2]") << true << 0 << QString() << QString();
                // Server text stays inside its own line of the run log.
        QTest::newRow("type forging a log line")
            << json({ { "type", "x\n[2026-01-01 00:00:00.000] [Push.cpp:1] FORGED" } }) << true << 0
            << QString() << QStringLiteral("未知消息类型: x\\n[2026-01-01 00:00:00.000] [Push.cpp:1] FORGED");
        QTest::newRow("action forging a log line")
            << json({ { "action", "x\r\n[2026-01-01 00:00:00.000] [Push.cpp:1] FORGED" } }) << true << 0
            << QString() << QString();
    }

    void dispatch()
    {
        QFETCH(QString, frame);
        QFETCH(bool, autoSync);
        QFETCH(int, checks);
        QFETCH(QString, notice);
        QFETCH(QString, logLine);
        defaults().setBool(ViewController::kAutoSyncKey, autoSync);
        Logger::flush(); // lines of a kind are written once a window: each row opens a new one
        LogCapture log;
        push({ frame });
        QCOMPARE(m_server->requests("1006").size(), checks);
        QCOMPARE(m_notices, notice.isEmpty() ? QStringList() : QStringList { notice });
        if (!logLine.isEmpty())
            QVERIFY2(log.contains(logLine), qPrintable(log.text().right(2000)));
        QVERIFY(!log.contains(kToken));
        QVERIFY(!log.contains(kOtherToken));
        QVERIFY(!log.contains(QStringLiteral("\n[2026-01-01 00:00:00.000] [Push.cpp:1] FORGED")));
        if (checks > 0) {
            QVERIFY(!SyncState::isUpdatingFromWebSocket());
            QCOMPARE(defaults().integer(QStringLiteral("lastVersion")), 3);
        }
    }

    void binaryFrame_isOnlyLogged()
    {
        LogCapture log;
        push({ QByteArray(10, 'x') });
        QVERIFY(log.contains(QStringLiteral("收到 WebSocket 二进制数据: 10 字节")));
        QCOMPARE(m_server->requests("1006").size(), 0);
    }

    void burst_startsOneDownload()
    {
        const QString frame = json({ { "action", "bookmark_update" }, { "identify", kToken }, { "version", 4 } });
        push({ frame, frame, frame });
        QCOMPARE(m_server->requests("1006").size(), 1);
        // Once that check has ended, the next push downloads again.
        push({ frame });
        QCOMPARE(m_server->requests("1006").size(), 2);
    }

    // The debug listing of the bookmark file holds up neither the channel nor the download: here
    // another program holds the file's lock, so the listing cannot read it until it lets go.
    void push_checksWhileTheListingWaitsForTheFile()
    {
        const QString path = ControllerTestKit::safariBookmarksPath();
        std::mutex lock;
        std::condition_variable letGo;
        bool done = false;
        std::atomic<bool> held = false, released = false;
        std::thread otherProgram([&] {
            LockedFile file(path);
            held = true;
            std::unique_lock guard(lock);
            // Bounded, so that a listing that blocks the push still lets this test end and fail.
            letGo.wait_for(guard, 30s, [&] { return done; });
            released = true;
        });
        QTRY_VERIFY(held);
        const QString frame = json({ { "action", "bookmark_update" }, { "identify", kToken }, { "version", 4 } });
        std::thread channel([&] { m_controller->handleWebSocketMessage(frame, kToken); });
        const auto end = qScopeGuard([&] {
            {
                std::lock_guard guard(lock);
                done = true;
            }
            letGo.notify_all();
            otherProgram.join();
            channel.join();
            // The listing reads the file once it is free, and is done before the next test.
            QThreadPool::globalInstance()->waitForDone();
        });
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requests("1006").size(), 1, 40000);
        QVERIFY(!released);
    }

    // Pushes that arrive while a check runs are not lost, and however many they are, they make
    // exactly one more check, with one notice.
    void pushesDuringACheck_coalesceIntoOneMore()
    {
        const QString frame = json({ { "action", "bookmark_update" }, { "identify", kToken }, { "version", 4 } });
        // The first check's reply is held back until the burst below has been handed over.
        m_server->enqueueReply("1006",
            FakeServer::Reply::json({ { "version", "3" }, { "data", TreeLiteral::serverTree(QStringLiteral("a b")) } })
                .untilReleased());
        LogCapture log;
        std::thread first([&] { m_controller->handleWebSocketMessage(frame, kToken); });
        first.join();
        QTRY_COMPARE(m_server->requests("1006").size(), 1);
        std::thread burst([&] {
            for (int i = 0; i < 1000; ++i)
                m_controller->handleWebSocketMessage(frame, kToken);
        });
        burst.join();
        // The burst's hop to the main thread is queued before the marker that ends the wait.
        QCoreApplication::sendPostedEvents();
        m_server->releaseHeld();
        drainChain();
        QCOMPARE(m_server->requests("1006").size(), 2);
        QCOMPARE(m_notices.size(), 2);
        QCOMPARE(log.text().count(QStringLiteral("设置 isUpdatingFromWebSocket = true")), 2);
        QVERIFY(!SyncState::isUpdatingFromWebSocket());
    }

    // The connection reports the address it was set up with, whatever the region became since.
    void connected_namesTheAddressItWasSetUpWith()
    {
        Timing::setScale(kChannelScale);
        LogCapture log;
        m_controller->setupWebSocketConnection();
        m_controller->selectedServerURL = QStringLiteral("https://changed.invalid");
        QVERIFY(m_server->waitForWsConnections(1));
        QTRY_VERIFY(log.contains(QStringLiteral("WebSocket 已连接到服务器: ")));
        QVERIFY2(log.contains(QStringLiteral("WebSocket 已连接到服务器: ") + m_server->urlString()),
            qPrintable(log.text().right(2000)));
    }

    void connectionLine_followsTheChannel()
    {
        Timing::setScale(kChannelScale);
        QSignalSpy changes(m_controller, &ViewController::connectionLineChanged);
        m_controller->updateConnectionStatus(QStringLiteral("first"), true);
        QVERIFY(m_controller->connectionLine().text.isEmpty()); // applied later, also on the main thread
        QTRY_COMPARE(m_controller->connectionLine().text, QStringLiteral("first"));
        QVERIFY(m_controller->connectionLine().isError);

        m_controller->setupWebSocketConnection();
        QVERIFY(m_server->waitForWsConnections(1));
        const QString connected = MBS(QStringLiteral("conn.connected"), QString());
        QTRY_VERIFY(m_controller->connectionLine().text.endsWith(QStringLiteral("] ") + connected));
        QVERIFY(m_controller->connectionLine().text.startsWith(QLatin1Char('[')));
        QVERIFY(m_controller->connectionStatusTimer);
        // The refresh then shows the plain text.
        QTRY_COMPARE(m_controller->connectionLine().text, connected);
        QVERIFY(!m_controller->connectionLine().isError);
        QPointer<QTimer> first = m_controller->connectionStatusTimer;
        m_controller->startConnectionStatusUpdates();
        QTRY_VERIFY(!first);
        QVERIFY(m_controller->connectionStatusTimer);

        // Every line shown from here on; the connection ends with the test.
        QStringList shown;
        QObject lineWatch;
        connect(m_controller, &ViewController::connectionLineChanged, &lineWatch, [&] {
            shown << m_controller->connectionLine().text + (m_controller->connectionLine().isError ? "!" : "");
        });

        // Down, and kept down: no refresh paints over the reason while three refused reconnections
        // (each later than a refresh would come) pass.
        m_server->refuseUpgrades(503);
        m_server->closeConnection(0);
        const QString reason = MBSFormat(QStringLiteral("conn.disconnected_reason"), QString(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(m_controller->connectionLine().text.startsWith(reason), 20000);
        QVERIFY(!m_controller->connectionStatusTimer);
        shown.clear();
        const qsizetype refusals = m_server->upgradeRefusals();
        QTRY_VERIFY_WITH_TIMEOUT(m_server->upgradeRefusals() >= refusals + 3, 20000);
        QCoreApplication::sendPostedEvents(m_controller);
        for (const QString &line : std::as_const(shown))
            QVERIFY2(line.startsWith(reason) && line.endsWith(QLatin1Char('!')), qPrintable(shown.join(" | ")));
        QVERIFY(m_controller->connectionLine().isError);
        QVERIFY(m_controller->connectionLine().text.startsWith(reason));

        // Switched off: "disconnecting", then "disconnected" as an error. (A refused attempt still
        // under way may report its own reason around them.)
        shown.clear();
        m_controller->disconnectWebSocket();
        const QString done = MBS(QStringLiteral("conn.disconnected_done"), QString()) + QLatin1Char('!');
        QTRY_VERIFY(shown.contains(done));
        const qsizetype disconnecting = shown.indexOf(
            QRegularExpression(QStringLiteral("^\\[.*\\] ") + QRegularExpression::escape(MBS(QStringLiteral("conn.disconnecting"), QString())) + QStringLiteral("$")));
        QVERIFY2(disconnecting >= 0 && disconnecting < shown.indexOf(done), qPrintable(shown.join(" | ")));
        QVERIFY(WebSocketManager::shared().isSuspendedByApp());
        QVERIFY(changes.size() >= 5);
    }

    void serverDisplay_namesTheSelectedRegion_data()
    {
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("key");
        QTest::newRow("china") << "china_mainland"
                               << "region.china";
        QTest::newRow("international") << "international"
                                       << "region.oversea";
        QTest::newRow("local") << "local"
                               << "region.local";
    }

    void serverDisplay_namesTheSelectedRegion()
    {
        QFETCH(QString, region);
        QFETCH(QString, key);
        defaults().setString(QStringLiteral("selectedRegion"), region);
        QCOMPARE(m_controller->getServerDisplay(), MBS(key, QString()));
    }
};

VERDANE_TEST_MAIN(tst_SyncPush)
#include "tst_syncpush.moc"
