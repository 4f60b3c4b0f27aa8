#include "FakeServer.h"
#include "LogCapture.h"
#include "LoggedInApp.h"
#include "Logger.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "ReplyCaps.h"
#include "TestEnvironment.h"
#include "TimerMarker.h"
#include "Timing.h"
#include "WebSocketManager.h"
#include "platform/NetworkPathMonitor.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QWebSocket>

#include <cerrno>

#include <mutex>

using namespace std::chrono_literals;

namespace {

const QString kToken = QStringLiteral("tok_7f3a9c2e5b1d_SECRET_4e8f");

// Path reports on demand, delivered on the monitor's queue like the system's.
class FakePathMonitor final : public NetworkPathMonitor
{
public:
    void start(QThread *queue, Handler handler) override
    {
        m_context = new QObject;
        m_context->moveToThread(queue);
        m_handler = std::move(handler);
    }
    void cancel() override { }
    void report(Status status)
    {
        QMetaObject::invokeMethod(m_context, [this, status] { m_handler(status); }, Qt::QueuedConnection);
    }

private:
    QObject *m_context = nullptr;
    Handler m_handler;
};

FakePathMonitor *g_monitor = nullptr;

WebSocketManager &ws()
{
    return WebSocketManager::shared();
}

QJsonObject parse(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

qsizetype headerCount(const FakeServer::WsConnection &connection, const QByteArray &name)
{
    return std::count_if(connection.headers.cbegin(), connection.headers.cend(),
                         [&name](const auto &header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; });
}

QByteArray headerValue(const FakeServer::WsConnection &connection, const QByteArray &name)
{
    for (const auto &[key, value] : connection.headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

} // namespace

// The push channel against the fake server, with every interval scaled down.
namespace {

// JSON as PHP's json_encode writes it by default: "/" escaped, and every character outside ASCII as a
// \u escape.
QString phpJson(const QJsonObject &object)
{
    QString text;
    for (const QChar c : QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact))) {
        if (c == QLatin1Char('/'))
            text += QStringLiteral("\\/");
        else if (c.unicode() > 0x7f)
            text += QStringLiteral("\\u") + QString::number(c.unicode(), 16).rightJustified(4, QLatin1Char('0'));
        else
            text += c;
    }
    return text;
}

} // namespace

class WebSocketManagerTest : public QObject
{
    Q_OBJECT

    // What the server does with the frames of a connection.
    enum class Script {
        Accept,          // accepts the registration and answers heartbeats
        Ignore,          // answers nothing
        Silent,          // accepts the registration, then never answers again
        OtherFrames,     // accepts the registration, then answers heartbeats with other frames
        Refuse4404,      // refuses the registration and closes with 4404 at once
        RefuseLate4404,  // refuses, and closes with 4404 only after the de-duplication window
        CloseUnregistered, // closes (1000) as soon as the registration arrives
        AcceptThenClose, // accepts, then closes with 1011
        AcceptThenAbort, // accepts, then drops the TCP connection without a close frame
    };

    // Recorded on whatever thread the manager calls back on.
    struct Calls
    {
        std::mutex mutex;
        int connected = 0;
        QStringList connectedThreads;
        QList<std::optional<WebSocketError>> disconnects;
        QList<WebSocketMessage> messages;
        int registered = 0;
        bool registeredOffMain = false;
    };

    FakeServer *m_server = nullptr;
    std::function<Script(int connection)> m_script;
    QElapsedTimer m_clock;
    QHash<int, qint64> m_openedAt;
    // The refusal count as each connection opened: the next refusal may already have counted by
    // the time a test looks.
    QHash<int, qint64> m_refusalsAtOpen;
    QHash<int, qint64> m_endedAt;
    // Ends marked before the client could learn of them: the server closed or dropped the
    // connection, or the test disconnected it.
    QSet<int> m_endMarkedFirst;
    // The reconnection delay the client had scheduled when each connection opened.
    QHash<int, qint64> m_delayBefore;
    QHash<int, QList<qint64>> m_heartbeatsAt;
    Calls m_calls;

    void setScript(Script script)
    {
        m_script = [script](int) { return script; };
    }

    void markEnded(int connection)
    {
        if (!m_endedAt.contains(connection))
            m_endedAt.insert(connection, m_clock.elapsed());
    }

    void close(int connection, QWebSocketProtocol::CloseCode code)
    {
        markEnded(connection);
        m_endMarkedFirst.insert(connection);
        m_server->closeConnection(connection, code);
    }

    void respond(int connection, const QString &text)
    {
        const QString action = parse(text).value(QLatin1String("action")).toString();
        const Script script = m_script(connection);
        if (action == QLatin1String("heartbeat")) {
            m_heartbeatsAt[connection].append(m_clock.elapsed());
            if (script == Script::Accept)
                m_server->sendJson(connection, {{"type", "heartbeat_response"}});
            else if (script == Script::OtherFrames)
                m_server->sendJson(connection, {{"type", "notification"}, {"title", "busy"}});
            return;
        }
        if (action != QLatin1String("register"))
            return;
        switch (script) {
        case Script::Accept:
        case Script::Silent:
        case Script::OtherFrames:
            m_server->sendJson(connection, {{"action", "register"}, {"success", true}});
            break;
        case Script::Ignore:
            break;
        case Script::Refuse4404:
            m_server->sendJson(connection, {{"action", "register"}, {"success", false}});
            close(connection, QWebSocketProtocol::CloseCode(4404));
            break;
        case Script::RefuseLate4404: {
            m_server->sendJson(connection, {{"action", "register"}, {"success", false}});
            const auto late = Timing::scaled(Timing::kAuthRejectionDedupWindow) * 3 / 2;
            QTimer::singleShot(late, m_server, [this, connection] { close(connection, QWebSocketProtocol::CloseCode(4404)); });
            break;
        }
        case Script::CloseUnregistered:
            close(connection, QWebSocketProtocol::CloseCodeNormal);
            break;
        case Script::AcceptThenClose:
            m_server->sendJson(connection, {{"action", "register"}, {"success", true}});
            close(connection, QWebSocketProtocol::CloseCodeAbnormalDisconnection);
            break;
        case Script::AcceptThenAbort:
            m_server->sendJson(connection, {{"action", "register"}, {"success", true}});
            markEnded(connection);
            m_endMarkedFirst.insert(connection);
            m_server->abortConnection(connection);
            break;
        }
    }

    // The reconnection before a connection: the delay the client scheduled lies in the window of
    // its base delay (+-20 %). Where the previous end was marked before the client could learn of
    // it, the connection also came no sooner than that delay. How much later it came depends on
    // how busy the machine is, and is not checked.
    void verifyWindow(int connection, Timing::Ms base) const
    {
        const double window = double(Timing::scaled(base).count());
        const qint64 delay = m_delayBefore.value(connection, -1);
        const QString delayText = QStringLiteral("connection %1: delay %2 ms").arg(connection).arg(delay);
        QVERIFY2(delay >= qint64(0.8 * window) - 1 && delay <= qint64(1.2 * window) + 1, qPrintable(delayText));
        if (!m_endMarkedFirst.contains(connection - 1))
            return;
        const qint64 gap = m_openedAt.value(connection) - m_endedAt.value(connection - 1);
        QVERIFY2(gap >= delay - 2, qPrintable(delayText + QStringLiteral(", came after %1 ms").arg(gap)));
    }

    bool waitForConnection(int connection, std::chrono::milliseconds timeout = 30s)
    {
        return m_server->waitForWsConnections(connection + 1, timeout);
    }

    int registered()
    {
        std::lock_guard lock(m_calls.mutex);
        return m_calls.registered;
    }

    QList<std::optional<WebSocketError>> disconnects()
    {
        std::lock_guard lock(m_calls.mutex);
        return m_calls.disconnects;
    }

    QList<WebSocketMessage> messages()
    {
        std::lock_guard lock(m_calls.mutex);
        return m_calls.messages;
    }

    void connectAndRegister()
    {
        const int before = registered();
        ws().connect();
        QTRY_VERIFY(registered() > before && ws().isPushChannelReady());
    }

private Q_SLOTS:
    void initTestCase()
    {
        NetworkPathMonitor::setFactory([] {
            auto monitor = std::make_unique<FakePathMonitor>();
            g_monitor = monitor.get();
            return monitor;
        });
        ws().setOnConnected([this] {
            std::lock_guard lock(m_calls.mutex);
            ++m_calls.connected;
            m_calls.connectedThreads << QThread::currentThread()->objectName();
        });
        ws().setOnDisconnected([this](const std::optional<WebSocketError> &error) {
            std::lock_guard lock(m_calls.mutex);
            m_calls.disconnects << error;
        });
        ws().setOnMessageReceived([this](const WebSocketMessage &message) {
            std::lock_guard lock(m_calls.mutex);
            m_calls.messages << message;
        });
        ws().setOnPushRegistered([this] {
            std::lock_guard lock(m_calls.mutex);
            ++m_calls.registered;
            m_calls.registeredOffMain |= QThread::currentThread() != QCoreApplication::instance()->thread();
        });
        QVERIFY(g_monitor);
    }

    void init()
    {
        Timing::setScale(0.01);
        m_clock.start();
        m_openedAt.clear();
        m_refusalsAtOpen.clear();
        m_endedAt.clear();
        m_endMarkedFirst.clear();
        m_delayBefore.clear();
        m_heartbeatsAt.clear();
        {
            std::lock_guard lock(m_calls.mutex);
            m_calls.connected = 0;
            m_calls.connectedThreads.clear();
            m_calls.disconnects.clear();
            m_calls.messages.clear();
            m_calls.registered = 0;
        }
        m_server = new FakeServer;
        setScript(Script::Accept);
        m_server->setFrameResponder([this](int connection, const QString &text) { respond(connection, text); });
        QObject::connect(m_server, &FakeServer::wsConnected, this,
                         [this](int connection) {
                             m_openedAt.insert(connection, m_clock.elapsed());
                             m_delayBefore.insert(connection, ws().scheduledReconnectDelay().count());
                             m_refusalsAtOpen.insert(connection, ws().consecutiveAuthRejections());
                         });
        QObject::connect(m_server, &FakeServer::wsDisconnected, this, [this](int connection) { markEnded(connection); });
        ws().resume();
        ws().configure(m_server->urlString(), kToken);
    }

    void cleanup()
    {
        ws().suspend();
        QTest::qWait(50); // the report of the cancelled socket passes while suspended
        if (ws().consecutiveAuthRejections() > 0) {
            // Only an accepted registration clears the refusal count.
            setScript(Script::Accept);
            ws().resume();
            connectAndRegister();
            ws().suspend();
            QTest::qWait(50);
        }
        delete m_server;
        m_server = nullptr;
    }

    void cleanupTestCase()
    {
        Logger::flush();
        QFile log(*Logger::logFileURL());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray text = log.readAll();
        QVERIFY(text.contains(Logger::maskToken(kToken).toUtf8()));
        QVERIFY2(!text.contains(kToken.toUtf8()), "the session token reached the run log");
    }

    void convertToWebSocketURL_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("expected");
        QTest::newRow("https") << "https://api.example.com" << "wss://api.example.com/ws";
        QTest::newRow("http with port") << "http://10.0.0.2:8080" << "ws://10.0.0.2:8080/ws";
        QTest::newRow("already /ws") << "https://api.example.com/ws" << "wss://api.example.com/ws";
        QTest::newRow("trailing slash") << "https://api.example.com/" << "wss://api.example.com//ws";
        QTest::newRow("second https inside") << "https://a.com/?next=https://b.com"
                                             << "wss://a.com/?next=wss://b.com/ws";
        QTest::newRow("wss unchanged") << "wss://api.example.com" << "wss://api.example.com";
        QTest::newRow("ws unchanged") << "ws://api.example.com" << "ws://api.example.com";
        QTest::newRow("capital scheme") << "HTTPS://api.example.com" << "HTTPS://api.example.com";
        QTest::newRow("no scheme") << "api.example.com" << "api.example.com";
        QTest::newRow("empty") << "" << "";
    }

    void convertToWebSocketURL()
    {
        QFETCH(QString, address);
        QFETCH(QString, expected);
        QCOMPARE(WebSocketManager::convertToWebSocketURL(address), expected);
    }

    // Some locales' own long time patterns hold fields that Qt prints as they stand ("B", "[t]", "(t)").
    void timeStamp_everyLocale_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("stamp");
        QTest::newRow("zh_TW") << "zh_TW"
                               << "[17:30:12";
        QTest::newRow("es_ES") << "es_ES"
                               << "[17:30:12";
        QTest::newRow("de_DE") << "de_DE"
                               << "[17:30:12";
        QTest::newRow("en_US") << "en_US"
                               << "[5:30:12 PM";
        QTest::newRow("ko_KR") << "ko_KR"
                               << "[오후 5:30:12";
    }

    void timeStamp_everyLocale()
    {
        QFETCH(QString, locale);
        QFETCH(QString, stamp);
        QCOMPARE(WebSocketManager::timeStamp(QLocale(locale), QTime(17, 30, 12)), stamp);
    }

    // A token with "/" and characters outside ASCII, which a server may write JSON-escaped.
    void maskTokens_everySpelling_data()
    {
        QTest::addColumn<QString>("ownToken");
        QTest::addColumn<QString>("frame");
        const QString token = QStringLiteral("ab/cd\u4e2d\u6587ef_9z");
        QTest::newRow("own token, slash escaped")
            << token << QStringLiteral(R"({"action":"register","success":false,"identify":"ab\/cd中文ef_9z"})");
        QTest::newRow("own token, unicode escaped")
            << token << QStringLiteral(R"({"action":"x","note":"token ab/cd\u4e2d\u6587ef_9z refused"})");
        QTest::newRow("carried token, both escapes")
            << QString() << QStringLiteral(R"({"action":"x","identify":"ab\/cd\u4E2D\u6587ef_9z"})");
        QTest::newRow("not JSON, escaped")
            << token << QStringLiteral(R"(broken {"identify":"ab\/cd\u4e2d\u6587ef_9z")");
        QTest::newRow("not JSON, plain") << token << QStringLiteral("broken ab/cd中文ef_9z");
        QTest::newRow("carried token, percent-encoded beside")
            << QString()
            << phpJson({ { QStringLiteral("identify"), token },
                   { QStringLiteral("url"),
                       QStringLiteral("https://s.example/?t=ab%2fcd%E4%B8%AD%E6%96%87ef_9z") } });
        const auto carrying = [](const QString &key, const QString &value) {
            return phpJson({ { key, value } });
        };
        QTest::newRow("carried token in a nested text")
            << QString() << carrying(QStringLiteral("data"), carrying(QStringLiteral("identify"), token));
        QTest::newRow("carried token two texts deep")
            << QString()
            << carrying(QStringLiteral("data"),
                   carrying(QStringLiteral("inner"), carrying(QStringLiteral("identify"), token)));
        QTest::newRow("own token in a nested text")
            << token << carrying(QStringLiteral("data"), carrying(QStringLiteral("note"), token));
    }

    void maskTokens_everySpelling()
    {
        QFETCH(QString, ownToken);
        QFETCH(QString, frame);
        const QString token = QStringLiteral("ab/cd\u4e2d\u6587ef_9z");
        const QString masked = WebSocketManager::maskTokens(frame, ownToken);
        QVERIFY2(masked.contains(Logger::maskToken(token)), qPrintable(masked));
        // Whatever the escapes of each level, no part of the token is left.
        const QString unescaped = QString(masked).remove(QLatin1Char('\\'));
        for (const QString &leak : { QStringLiteral("cd中文ef"), QStringLiteral("cdu4e2d"), QStringLiteral("ab/cd"),
                 QStringLiteral("ab%2fcd"), QStringLiteral("%E4%B8%AD") })
            QVERIFY2(!unescaped.contains(leak, Qt::CaseInsensitive), qPrintable(masked));
    }

    void connect_invalidAddress_makesNoTask()
    {
        ws().configure(QString(), kToken);
        const qint64 generation = ws().currentGeneration();
        ws().connect(); // decides at once: a task would have taken a new generation
        QCOMPARE(ws().currentGeneration(), generation);
        QCOMPARE(m_server->wsConnectionCount(), 0);
    }

    void connect_handshakeAndRegisterFrame_data()
    {
        QTest::addColumn<QString>("token");
        QTest::newRow("token") << kToken;
        QTest::newRow("empty token") << QString();
    }

    void connect_handshakeAndRegisterFrame()
    {
        QFETCH(QString, token);
        ws().configure(m_server->urlString(), token);
        const qint64 generation = ws().currentGeneration();
        connectAndRegister();
        QCOMPARE(ws().currentGeneration(), generation + 1);

        const FakeServer::WsConnection &connection = m_server->wsConnection(0);
        QCOMPARE(connection.path, QByteArray("/ws"));
        QCOMPARE(connection.subprotocol, QStringLiteral("chat"));
        QCOMPARE(headerValue(connection, "User-Agent"), QByteArray("Verdane-macOS-WebSocket/1.0"));
        QCOMPARE(headerValue(connection, "Sec-WebSocket-Version"), QByteArray("13"));
        QCOMPARE(headerValue(connection, "Upgrade").toLower(), QByteArray("websocket"));
        QCOMPARE(headerValue(connection, "Sec-WebSocket-Protocol"), QByteArray("chat"));
        for (const QByteArray name : {"Connection", "Upgrade", "Sec-WebSocket-Version", "Sec-WebSocket-Protocol"})
            QCOMPARE(headerCount(connection, name), 1);

        const QStringList frames = m_server->receivedFrames(0);
        const QJsonObject registration = parse(frames.first());
        QCOMPARE(registration, QJsonObject({{"action", "register"}, {"identify", token}}));

        std::lock_guard lock(m_calls.mutex);
        QCOMPARE(m_calls.connectedThreads, QStringList{QStringLiteral("com.verdane.websocket.delegate.queue")});
        QVERIFY(!m_calls.registeredOffMain);
    }

    void heartbeat_onlyAfterAcceptedRegistration_thenEveryInterval()
    {
        Timing::setScale(0.02); // heartbeat every 300 ms, health check every 600 ms
        setScript(Script::Ignore);
        ws().connect();
        QVERIFY(m_server->waitForReceivedFrames(0, 1));
        // Past a heartbeat interval; a frame the client sends then follows any heartbeat it sent.
        QVERIFY(TimerMarker::waitPast(Timing::scaled(Timing::kHeartbeatInterval)));
        ws().sendMessage(QStringLiteral("marker"));
        QVERIFY(m_server->waitForReceivedFrames(0, 2));
        QCOMPARE(m_server->receivedFrames(0).at(1), QStringLiteral("marker"));
        QCOMPARE(registered(), 0);

        setScript(Script::Accept);
        const qint64 acceptedAt = m_clock.elapsed();
        m_server->sendJson(0, {{"action", "register"}, {"success", true}});
        QTRY_VERIFY(m_heartbeatsAt.value(0).size() >= 3);

        // A timer never fires early: the n-th heartbeat goes out no sooner than n intervals after
        // the acceptance. How much later depends on how busy the machine is, and is not checked.
        const QList<qint64> ticks = m_heartbeatsAt.value(0);
        const qint64 interval = Timing::scaled(Timing::kHeartbeatInterval).count();
        for (int i = 0; i < 3; ++i)
            QVERIFY2(ticks[i] - acceptedAt >= (i + 1) * interval - 5, "a heartbeat went out before its interval");

        const QString text = m_server->receivedFrames(0).at(2);
        QVERIFY(QRegularExpression(QStringLiteral("\"timestamp\":\\d+[,}]")).match(text).hasMatch());
        QJsonObject heartbeat = parse(text);
        const qint64 timestamp = qint64(heartbeat.take(QLatin1String("timestamp")).toDouble());
        QVERIFY(qAbs(timestamp - QDateTime::currentSecsSinceEpoch()) <= 5);
        QCOMPARE(heartbeat, QJsonObject({{"action", "heartbeat"}, {"identify", kToken}, {"cname", "safari"}}));
        QVERIFY(disconnects().isEmpty());
    }

    // Only a reply to the heartbeat answers it: a peer that sends anything else is as silent.
    void silentPeer_isTornDown_andReconnectedWithinWindow_data()
    {
        QTest::addColumn<Script>("script");
        QTest::newRow("says nothing") << Script::Silent;
        QTest::newRow("answers heartbeats with other frames") << Script::OtherFrames;
    }

    void silentPeer_isTornDown_andReconnectedWithinWindow()
    {
        QFETCH(Script, script);
        Timing::setScale(0.03);
        m_script = [script](int connection) { return connection == 0 ? script : Script::Accept; };
        connectAndRegister();
        QVERIFY(waitForConnection(1));

        const auto errors = disconnects();
        QVERIFY(!errors.isEmpty() && errors.first());
        QCOMPARE(errors.first()->domain, QStringLiteral("WebSocketManager"));
        QCOMPARE(errors.first()->code, -1);
        QVERIFY(QStringList({MBS(QStringLiteral("ws.error.heartbeat_timeout"), QString()),
                             MBS(QStringLiteral("ws.error.health_check_failed"), QString())})
                    .contains(errors.first()->localizedDescription));
        QCOMPARE(m_server->wsConnection(0).closeCode, 1000);
        verifyWindow(1, Timing::kReconnectInterval);
    }

    void ordinaryDrops_reconnectWithinWindowEveryTime_data()
    {
        QTest::addColumn<Script>("script");
        QTest::newRow("closed before registration") << Script::CloseUnregistered;
        QTest::newRow("closed after registration") << Script::AcceptThenClose;
        QTest::newRow("dropped without close frame") << Script::AcceptThenAbort;
    }

    void ordinaryDrops_reconnectWithinWindowEveryTime()
    {
        QFETCH(Script, script);
        Timing::setScale(0.03); // 4-6 s become 120-180 ms; a second attempt would wait 240-360 ms
        setScript(script);
        ws().connect();
        QVERIFY(waitForConnection(3));
        for (int connection = 1; connection <= 3; ++connection)
            verifyWindow(connection, Timing::kReconnectInterval);
        QCOMPARE(ws().consecutiveAuthRejections(), 0);
    }

    void refusals_coolDownDoubles_andCountOncePerWindow()
    {
        Timing::setScale(0.02); // cool-downs 600, 1200, 2400, 4800, 6000 ms
        setScript(Script::Refuse4404);
        ws().connect();
        const Timing::Ms coolDowns[] = {30s, 60s, 120s, 240s, 300s};
        for (int refusal = 1; refusal <= 5; ++refusal) {
            QVERIFY(waitForConnection(refusal));
            QCOMPARE(m_refusalsAtOpen.value(refusal), qint64(refusal)); // reply and close 4404 count once
            verifyWindow(refusal, coolDowns[refusal - 1]);
        }
        // A reply and a close further apart than the window count twice.
        setScript(Script::RefuseLate4404);
        QTRY_COMPARE(ws().consecutiveAuthRejections(), 7);
    }

    void registrationRefused_connectionLeftOpen_healthCheckTearsDown()
    {
        m_script = [](int connection) { return connection == 0 ? Script::Ignore : Script::Accept; };
        ws().connect();
        QVERIFY(m_server->waitForReceivedFrames(0, 1));
        m_server->sendJson(0, {{"action", "register"}, {"success", false}});
        QTRY_COMPARE(ws().consecutiveAuthRejections(), 1);
        QVERIFY(ws().isConnected());
        QVERIFY(waitForConnection(1));
        QCOMPARE(m_server->receivedFrames(0).size(), 1); // no heartbeat on a refused connection
        QCOMPARE(disconnects().first()->localizedDescription,
                 MBS(QStringLiteral("ws.error.health_check_failed"), QString()));
        verifyWindow(1, Timing::kAuthRejectionCooldownBase);
    }

    void handshakeNeverCompletes_timesOut_andRetries()
    {
        m_server->stallUpgrades(true);
        ws().connect();
        QTRY_COMPARE(disconnects().size(), 1);
        const std::optional<WebSocketError> error = disconnects().first();
        QVERIFY(error && error->isURLError());
        QCOMPARE(error->code, WebSocketError::kTimedOut);
        QCOMPARE(error->failingURL, m_server->wsUrl());
        QTRY_COMPARE(m_server->stalledUpgrades(), 2);

        m_server->stallUpgrades(false);
        QVERIFY(waitForConnection(0));
        QTRY_VERIFY(ws().isPushChannelReady());
        QCOMPARE(m_server->stalledUpgrades(), 2);
    }

    void badFrames_arePassedOn_andKeepTheConnection()
    {
        // No heartbeat, and so no time-out of an unanswered one, however slowly the frames pass.
        Timing::setScale(1.0);
        setScript(Script::Silent);
        connectAndRegister();
        // The registration's reply has been passed on before the frames below are counted.
        QTRY_COMPARE(messages().size(), 1);
        QCOMPARE(std::get<QString>(messages().first()), QStringLiteral(R"({"action":"register","success":true})"));
        const qsizetype before = 1;
        const LogCapture log;
        // A frame's text is one value of one log line, and a long one costs the log a short excerpt.
        const QByteArray huge = "{\"action\":\"mystery\",\"pad\":\"" + QByteArray(60000, 'p') + "\"}";
        // Lines about frames not understood are written once for each kind, the rest counted: the
        // forged ones come first of their kind.
        const QList<QByteArray> texts = {
            "{\"action\":\"x\\r\\n[FORGED]\"}",
            huge,
            "{\"type\":\"x\\n[FORGED]\"}",
            "not json",
            "[1,2,3]",
            "{\"foo\":1}",
            "{\"type\":\"mystery\"}",
            "{\"action\":\"mystery\",\"identify\":\"" + kToken.toUtf8() + "\"}",
            "{\"action\":\"bookmark_update\",\"identify\":\"x\",\"version\":\"12\"}",
            "{\"action\":\"heartbeat\",\"success\":false}",
            "{\"type\":\"heartbeat_response\"}",
            "{\"type\":\"heartbeat_response\"}",
            "{\"action\":\"register\",\"success\":\"true\"}",
        };
        m_server->sendBinary(0, QByteArray(10, 'b'));
        for (const QByteArray &text : texts)
            m_server->sendText(0, QString::fromUtf8(text));

        QTRY_COMPARE(messages().size(), before + texts.size() + 1);
        QCOMPARE(std::get<QByteArray>(messages().at(before)).size(), 10);
        QCOMPARE(std::get<QString>(messages().last()), QString::fromUtf8(texts.last()));
        QCOMPARE(ws().consecutiveAuthRejections(), 1); // "true" as a string refuses
        QVERIFY(!ws().isPushRegistered());
        const QString logged = log.text();
        QVERIFY(logged.contains(QStringLiteral("未识别的 action 消息: x\\r\\n[FORGED] | 完整: ")));
        QVERIFY(logged.contains(QStringLiteral("收到消息类型: x\\n[FORGED]")));
        QVERIFY(!logged.contains(QStringLiteral("\n[FORGED]")));
        QVERIFY(logged.contains(QStringLiteral("… 另有 2 条类似消息")));
        QCOMPARE(logged.count(QStringLiteral("收到意外的心跳响应（未在等待状态）")), 1);
        QVERIFY2(logged.size() < 16 * 1024, qPrintable(QString::number(logged.size())));
        // Frames are handled in order: once a later one has arrived, none of them ended the connection.
        m_server->sendText(0, QStringLiteral("marker"));
        QTRY_COMPARE(messages().size(), before + texts.size() + 2);
        QVERIFY(ws().isConnected());
        QVERIFY(disconnects().isEmpty());
    }

    void frameValues_loggedMasked_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("line");
        // Another account's token: the process never held it, so only the frame's masks know it.
        const QString other = QStringLiteral("other/account_tok_91c4e");
        const QString masked = Logger::maskToken(other);
        const auto frame = [](const QJsonObject &object) { return phpJson(object); };
        QTest::newRow("type") << frame({ { "type", other }, { "identify", other } })
                              << QStringLiteral("收到消息类型: ") + masked;
        QTest::newRow("action") << frame({ { "action", other }, { "identify", other } })
                                << QStringLiteral("未识别的 action 消息: ") + masked + QStringLiteral(" | 完整: ");
        QTest::newRow("type holding it among other text")
            << frame({ { "type", QStringLiteral("sync:") + other + QStringLiteral(":now") }, { "identify", other } })
            << QStringLiteral("收到消息类型: sync:") + masked + QStringLiteral(":now");
        QTest::newRow("action, the token carried in a nested text")
            << frame({ { "action", other }, { "data", phpJson({ { "identify", other } }) } })
            << QStringLiteral("未识别的 action 消息: ") + masked + QStringLiteral(" | 完整: ");
    }

    // Every value the log takes from a frame is masked as the frame is: a token the frame carries
    // under "identify" shows nowhere in clear, whichever value holds it.
    void frameValues_loggedMasked()
    {
        QFETCH(QString, frame);
        QFETCH(QString, line);
        Timing::setScale(1.0); // no heartbeat goes unanswered meanwhile
        setScript(Script::Silent);
        connectAndRegister();
        QTRY_COMPARE(messages().size(), 1);
        Logger::flush(); // lines of a kind are written once a window: this one opens a new window
        const LogCapture log;
        m_server->sendText(0, frame);
        QTRY_COMPARE(messages().size(), 2);
        const QString logged = log.text();
        QVERIFY2(logged.contains(line), qPrintable(logged));
        QVERIFY2(!logged.contains(QStringLiteral("account_tok")), qPrintable(logged));
    }

    // A message or a frame past the cap closes the connection with 1009 as it arrives, with one log
    // line, and the usual reconnection follows; one at the cap is taken.
    void pushMessage_pastTheCap_closes1009_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<quint64>("frameSize");
        QTest::addColumn<bool>("refused");
        const quint64 whole = QWebSocket::maxOutgoingFrameSize();
        const quint64 fragment = 4096;
        const qint64 cap = ReplyCaps::kPushMessage;
        QTest::newRow("whole, at the cap") << cap << whole << false;
        QTest::newRow("whole, a byte past") << cap + 1 << whole << true;
        QTest::newRow("whole, 1 MiB") << (qint64(1) << 20) << whole << true;
        QTest::newRow("fragmented, at the cap") << cap << fragment << false;
        QTest::newRow("fragmented, a byte past") << cap + 1 << fragment << true;
        QTest::newRow("fragmented, 1 MiB") << (qint64(1) << 20) << fragment << true;
    }

    void pushMessage_pastTheCap_closes1009()
    {
        QFETCH(qint64, size);
        QFETCH(quint64, frameSize);
        QFETCH(bool, refused);
        // No heartbeat goes unanswered while a slow machine passes the fragments, which would end
        // the connection for another reason first.
        Timing::setScale(1.0);
        connectAndRegister();
        const qsizetype before = messages().size();
        const LogCapture log;
        m_server->sendText(0, QString(size, QLatin1Char('p')), frameSize);
        if (!refused) {
            QTRY_COMPARE(messages().size(), before + 1);
            QCOMPARE(std::get<QString>(messages().last()).size(), size);
            QVERIFY(ws().isConnected());
            QVERIFY(disconnects().isEmpty());
            return;
        }
        QVERIFY(m_server->waitForWsClosed(0));
        // With most of a large message still on its way, the client's system resets the connection
        // as it closes, and the close frame can be lost with it: the refusal is then seen only on
        // the client's side, below.
        if (size < 2 * ReplyCaps::kPushMessage)
            QCOMPARE(m_server->wsConnection(0).closeCode, int(QWebSocketProtocol::CloseCodeTooMuchData));
        QVERIFY(waitForConnection(1));
        QTRY_VERIFY(ws().isPushChannelReady());
        for (const WebSocketMessage &message : messages())
            QVERIFY(std::get<QString>(message).size() < ReplyCaps::kPushMessage);
        QCOMPARE(disconnects().size(), 1);
        QCOMPARE(disconnects().first()->code, EMSGSIZE);
        QCOMPARE(log.text().count(QStringLiteral("推送消息超过大小上限（65536 字节），已以代码 1009 关闭连接")), 1);
    }

    // A close the server sends is the server's, whatever its code: the log names its code and its
    // reason, and the disconnection carries them. Only the client's own refusal is its cap.
    void serverClose_saysTheServerClosedAndWhy_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("reason");
        QTest::newRow("normal, no reason") << 1000 << QString();
        QTest::newRow("too much data, by the server") << 1009 << QStringLiteral("quota");
        QTest::newRow("too much data, by the server, in Qt's words for a frame")
            << 1009 << QStringLiteral("Maximum framesize exceeded.");
        QTest::newRow("too much data, by the server, in Qt's words for a message")
            << 1009 << QStringLiteral("Received message is too big.");
        QTest::newRow("own code, reason with a line feed") << 4000 << QStringLiteral("maintenance\n[FORGED]");
        QTest::newRow("own code, reason with a right-to-left override")
            << 4000 << QStringLiteral("maintenance \u202E[FORGED]");
    }

    void serverClose_saysTheServerClosedAndWhy()
    {
        QFETCH(int, code);
        QFETCH(QString, reason);
        Timing::setScale(1.0); // no heartbeat goes unanswered meanwhile
        connectAndRegister();
        const LogCapture log;
        m_server->closeConnection(0, QWebSocketProtocol::CloseCode(code), reason);
        QTRY_COMPARE(disconnects().size(), 1);
        const std::optional<WebSocketError> error = disconnects().first();
        QVERIFY(error);
        QCOMPARE(error->domain, QStringLiteral("WebSocketClose"));
        QCOMPARE(error->code, code);
        QCOMPARE(error->localizedDescription, MBSFormat(QStringLiteral("ws.error.server_closed"), QString(), qint64(code)));
        const QString text = log.text();
        const QString closedLine
            = QStringLiteral("] WebSocket 连接已关闭，代码: %1, 用户: %2").arg(code).arg(Logger::maskToken(kToken))
            + (reason.isEmpty() ? QString() : QStringLiteral(", 原因: ") + Logger::excerpt(reason));
        QVERIFY2(text.contains(closedLine + QLatin1Char('\n')), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("] WebSocket 连接断开: ") + error->localizedDescription));
        QVERIFY(!text.contains(QStringLiteral("推送消息超过大小上限")));
        QVERIFY(!text.contains(QStringLiteral("未知错误")));
        QVERIFY(!text.contains(QChar(0x202E)));
    }

    // A server that stops reading while it pings and sends unasked heartbeat replies: the real
    // application's pongs would pile up without end. Past the send bound the connection is dropped
    // with one log line, and the application connects and registers again as usual.
    void peerStopsReading_sendBacklogDropsTheConnection_andReconnects()
    {
        const QString token = QStringLiteral("backlog-token-9a41");
        FakeServer server;
        server.addSession(QStringLiteral("account"), token);
        LoggedInApp app(server, token);
        app.start();
        const QString registered = QStringLiteral("收到认证成功响应");
        QTRY_VERIFY_WITH_TIMEOUT(app.logTail().contains(registered), 30000);
        const int connection = int(server.wsConnectionCount()) - 1;
        server.stopReadingAndFlood(connection, 100ms);

        const QString dropped = QStringLiteral("推送连接待发送数据超过上限（%1 字节）").arg(ReplyCaps::kPushSendBacklog);
        QTRY_VERIFY_WITH_TIMEOUT(app.logTail().contains(dropped), 60000);
        QVERIFY(server.waitForWsConnections(connection + 2, 60s));
        QTRY_VERIFY_WITH_TIMEOUT(app.logTail().count(registered) >= 2, 30000);
        const QString log = app.logTail(std::numeric_limits<qint64>::max());
        QCOMPARE(log.count(dropped), 1);
        QVERIFY(log.contains(QStringLiteral("WebSocket 任务完成，错误: No buffer space available")));
    }

    void suspend_stopsEverything_andResumeWaitsForACaller()
    {
        connectAndRegister();
        ws().suspend();
        QVERIFY(m_server->waitForWsClosed(0));
        QCOMPARE(m_server->wsConnection(0).closeCode, 1000);
        const qsizetype frames = m_server->frames().size();
        const qint64 generation = ws().currentGeneration();

        ws().connect();
        g_monitor->report(NetworkPathMonitor::Status::Satisfied);
        // Past a reconnection, a heartbeat and a health check.
        QVERIFY(TimerMarker::waitPast(Timing::scaled(Timing::kConnectionHealthCheckInterval)));
        QCOMPARE(m_server->wsConnectionCount(), 1);
        QCOMPARE(m_server->frames().size(), frames);
        QCOMPARE(ws().currentGeneration(), generation);

        ws().resume();
        QVERIFY(TimerMarker::waitPast(Timing::scaled(Timing::kConnectionHealthCheckInterval)));
        QCOMPARE(m_server->wsConnectionCount(), 1);
        g_monitor->report(NetworkPathMonitor::Status::Satisfied);
        QVERIFY(waitForConnection(1));
        QTRY_VERIFY(ws().isPushChannelReady());
    }

    void disconnect_reportsCancellation_andReconnects()
    {
        Timing::setScale(0.03);
        connectAndRegister();
        m_endedAt.insert(0, m_clock.elapsed());
        m_endMarkedFirst.insert(0);
        ws().disconnect();
        QVERIFY(waitForConnection(1));
        const auto errors = disconnects();
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first()->code, WebSocketError::kCancelled);
        verifyWindow(1, Timing::kReconnectInterval);
    }

    void supersededConnection_framesDropped()
    {
        // A connection replaced while its handshake is still pending. No handshake times out here,
        // however busy the machine.
        Timing::setScale(1.0);
        m_server->stallUpgrades(true);
        ws().connect();
        QTRY_COMPARE(m_server->stalledUpgrades(), 1);
        m_server->stallUpgrades(false);
        const qint64 generation = ws().currentGeneration();
        ws().connect();
        QTRY_VERIFY(ws().isPushChannelReady());
        QCOMPARE(ws().currentGeneration(), generation + 1);

        // A frame the server sends after the client moved on to the next connection. (The report of
        // the cancelled socket may still count when it beats the new generation: not asserted.)
        ws().disconnect();
        ws().connect();
        m_server->sendJson(0, {{"type", "notification"}, {"title", "stale"}});
        QVERIFY(waitForConnection(1));
        QTRY_VERIFY(ws().isPushChannelReady());
        m_server->sendJson(1, {{"type", "notification"}, {"title", "fresh"}});
        QTRY_VERIFY(!messages().isEmpty() && std::get<QString>(messages().last()).contains(QLatin1String("fresh")));
        for (const WebSocketMessage &message : messages())
            QVERIFY(!std::get<QString>(message).contains(QLatin1String("stale")));
    }

    // Minutes of scaled time: drops, refusals, a silent peer and suspension in a loop; every
    // reconnection inside its window.
    void soak_everyReconnectInsideItsWindow()
    {
        Timing::setScale(0.02);
        const Script cycle[] = {Script::AcceptThenClose, Script::Refuse4404, Script::Silent, Script::Accept};
        m_script = [&cycle](int connection) { return cycle[connection % 4]; };
        const Timing::Ms windows[] = {Timing::kReconnectInterval, Timing::kAuthRejectionCooldownBase,
                                      Timing::kReconnectInterval};
        ws().connect();
        for (int round = 0; round < 3; ++round) {
            const int first = round * 4;
            QVERIFY(waitForConnection(first + 3));
            for (int step = 1; step <= 3; ++step)
                verifyWindow(first + step, windows[step - 1]);
            QTRY_VERIFY(ws().isPushChannelReady());

            ws().suspend();
            // Past the longest reconnection the cycle schedules.
            QVERIFY(TimerMarker::waitPast(Timing::scaled(Timing::kAuthRejectionCooldownBase) * 6 / 5));
            QCOMPARE(m_server->wsConnectionCount(), first + 4);
            ws().resume();
            ws().connect();
        }
        QVERIFY(waitForConnection(12));
    }
};

VERDANE_TEST_MAIN(WebSocketManagerTest)
#include "tst_websocketmanager.moc"
