/*
 * Keeps one push connection to the server for the whole run of the application and reconnects it
 * after a loss. A connect() that passes its checks cancels the socket in place, takes a new
 * generation number and opens the next socket through WebSocketClient. The client reports back on
 * its delegate thread with that number, so reports of a replaced socket can be told apart and
 * dropped. A lost connection, closed by the server or failed, goes through handleDisconnection(),
 * which resets the state, tells the application and starts the reconnect. Configuration,
 * connection state and current task each have their own mutex, while the timers belong to the main
 * thread and are reached through onMain().
 */
#include "WebSocketManager.h"

#include "Logger.h"
#include "TimeStyle.h"
#include "Timing.h"
#include "WebSocketClient.h"

#include <QCoreApplication>
#include <QLocale>
#include <QNetworkRequest>
#include <QTime>
#include <QTimer>

namespace {

// Null until the constructor has returned. The path handler and shutdown() use it instead of
// shared(), whose static is still being initialised while the constructor runs.
WebSocketManager *g_instance = nullptr;

const QByteArray kUserAgent = QByteArrayLiteral("Verdane-macOS-WebSocket/1.0");

} // namespace

WebSocketManager &WebSocketManager::shared()
{
    // C++ runs this initialiser once even when several threads make the first call together, so
    // there is one manager and one registered post routine.
    static WebSocketManager *instance = [] {
        g_instance = new WebSocketManager; // kept for the whole run
        qAddPostRoutine(&WebSocketManager::shutdown);
        return g_instance;
    }();
    return *instance;
}

WebSocketManager::WebSocketManager()
    : m_mainContext(new QObject)
{
    // The timers are children of m_mainContext, so the single moveToThread() below takes them
    // along to the main thread, whichever thread makes the first call to shared(). The application
    // object must already exist by then.
    m_heartbeatTimer = new QTimer(m_mainContext);
    m_reconnectTimer = new QTimer(m_mainContext);
    m_connectionHealthCheckTimer = new QTimer(m_mainContext);
    for (QTimer *timer : {m_heartbeatTimer, m_reconnectTimer, m_connectionHealthCheckTimer})
        timer->setTimerType(Qt::PreciseTimer);
    // Only the reconnect timer fires once per start; the heartbeat and health check timers repeat
    // until they are stopped.
    m_reconnectTimer->setSingleShot(true);
    QObject::connect(m_heartbeatTimer, &QTimer::timeout, m_mainContext, [this] { sendHeartbeat(); });
    QObject::connect(m_connectionHealthCheckTimer, &QTimer::timeout, m_mainContext, [this] { checkConnectionHealth(); });
    QObject::connect(m_reconnectTimer, &QTimer::timeout, m_mainContext, [this] { reconnectTimerFired(); });
    m_mainContext->moveToThread(QCoreApplication::instance()->thread());

    m_client = std::make_unique<WebSocketClient>(WebSocketClient::Delegate{
        [this](qint64 generation, const QString &protocol, const QUrl &url) { didOpen(generation, protocol, url); },
        [this](qint64 generation, int closeCode, const QString &reason) { didClose(generation, closeCode, reason); },
        [this](qint64 generation, const std::optional<WebSocketError> &error) { didComplete(generation, error); },
        [this](qint64 generation, const WebSocketMessage &message) { didReceive(generation, message); },
    });

    m_monitorQueue.setObjectName(QStringLiteral("com.verdane.network.monitor"));
    m_monitorQueue.start();
    m_monitor = NetworkPathMonitor::create();
    // Comes last because a path update may call connect() straight away, and that needs m_client.
    startNetworkMonitoring();
}

// Defined here, where WebSocketClient is a complete type, which the owning pointer needs in order
// to delete it.
WebSocketManager::~WebSocketManager() = default;

// Runs when the application object goes away: no thread of ours may outlive it.
void WebSocketManager::shutdown()
{
    // The path monitor goes first and its thread is waited for, so that no late path update can
    // call connect() on a client that has already shut down.
    g_instance->m_monitor->cancel();
    g_instance->m_monitorQueue.quit();
    g_instance->m_monitorQueue.wait();
    g_instance->m_client->shutdown();
}

// MARK: - State

bool WebSocketManager::isConnectAllowed() const
{
    return !isSuspendedByApp();
}

// Does not touch a socket that is already open: connect() reads the address afresh each time, so a
// new one counts from the next connection on.
void WebSocketManager::configure(const QString &serverURL, const QString &identify)
{
    std::lock_guard lock(m_configMutex);
    m_config.serverURL = serverURL;
    m_config.identify = identify;
}

void WebSocketManager::setOnConnected(std::function<void()> callback)
{
    std::lock_guard lock(m_configMutex);
    m_config.onConnected = std::move(callback);
}

void WebSocketManager::setOnDisconnected(DisconnectedCallback callback)
{
    std::lock_guard lock(m_configMutex);
    m_config.onDisconnected = std::move(callback);
}

void WebSocketManager::setOnMessageReceived(MessageCallback callback)
{
    std::lock_guard lock(m_configMutex);
    m_config.onMessageReceived = std::move(callback);
}

void WebSocketManager::setOnPushRegistered(std::function<void()> callback)
{
    std::lock_guard lock(m_configMutex);
    m_config.onPushRegistered = std::move(callback);
}

// Hands out a copy, so callers invoke the callbacks without holding m_configMutex, and a callback
// may itself call configure() or one of the setters without a deadlock.
WebSocketManager::Config WebSocketManager::config() const
{
    std::lock_guard lock(m_configMutex);
    return m_config;
}

QString WebSocketManager::identify() const
{
    std::lock_guard lock(m_configMutex);
    return m_config.identify;
}

// MARK: - Address

QString WebSocketManager::convertToWebSocketURL(const QString &serverURL)
{
    const auto convert = [&serverURL](const QString &from, const QString &to) {
        QString address = serverURL;
        address.replace(from, to);
        if (!address.endsWith(QLatin1String("/ws")))
            address += QLatin1String("/ws");
        return address;
    };
    if (serverURL.startsWith(QLatin1String("https://")))
        return convert(QStringLiteral("https://"), QStringLiteral("wss://"));
    if (serverURL.startsWith(QLatin1String("http://")))
        return convert(QStringLiteral("http://"), QStringLiteral("ws://"));
    return serverURL;
}

// MARK: - Opening and closing

void WebSocketManager::connect()
{
    if (!isConnectAllowed()) {
        VLOG(QStringLiteral("[WS] 已主动挂起（自动同步关闭 / 已登出），忽略本次连接请求"));
        return;
    }
    bool alreadyConnected = false;
    {
        std::lock_guard lock(m_stateMutex);
        alreadyConnected = m_isConnected;
        if (!alreadyConnected)
            m_isPushRegistered = false;
    }
    if (alreadyConnected) {
        VLOG(QStringLiteral("WebSocket 已连接，无需重复连接"));
        return;
    }

    const QString address = convertToWebSocketURL(config().serverURL);
    // Strict mode leaves a malformed address invalid, where Qt's default tolerant mode would try
    // to mend it and connect to something that was not configured.
    const QUrl url(address, QUrl::StrictMode);
    if (address.isEmpty() || !url.isValid()) {
        VLOG(QStringLiteral("无效的 WebSocket URL: ") + address);
        return;
    }
    logConnectionSummary(address);

    // Held across clean-up, numbering and opening, so that two simultaneous calls cannot mix these
    // steps. If both got past the check above, the first might open generation 1; the second then
    // cancels 1 and opens 2, leaving one socket.
    std::lock_guard lock(m_taskMutex);
    cleanupConnection();
    const qint64 generation = ++m_currentGeneration;
    VLOG(QStringLiteral("已清理旧 WebSocket 连接（generation %1）").arg(generation));

    // Qt writes "Connection", "Upgrade" and "Sec-WebSocket-Version" itself, and the sub-protocol
    // comes from the handshake options: only the user agent is ours to add.
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", kUserAgent);
    logRequestDetails(url.toString());

    // Set before open(), because didOpen() may run on the delegate thread right afterwards and a
    // sendMessage() made from there needs the number. The value 0 stands for no task.
    m_webSocketTask = generation;
    m_client->open(generation, request, {QStringLiteral("chat")});
    VLOG(QStringLiteral("WebSocket 任务已启动，等待连接建立..."));
}

void WebSocketManager::logConnectionSummary(const QString &address) const
{
    const QString rule(42, QLatin1Char('='));
    VLOG(rule);
    VLOG(QStringLiteral("WebSocket 连接信息:"));
    VLOG(QStringLiteral("  - 目标服务器: ") + address);
    VLOG(QStringLiteral("  - 用户标识: ") + maskedToken());
    VLOG(QStringLiteral("  - 连接超时: %1秒").arg(Timing::scaled(Timing::kWebSocketRequestTimeout).count() / 1000.0));
    VLOG(QStringLiteral("  - 心跳间隔: ") + intervalText(double(Timing::scaled(Timing::kHeartbeatInterval).count()) / 1000.0) + QStringLiteral("秒"));
    VLOG(QStringLiteral("  - 保活设置: 已启用"));
    VLOG(rule);
    VLOG(QStringLiteral("正在连接 WebSocket: ") + address);
}

// The header lines are written out by hand, not read from the request, as Qt adds its own headers
// only during the handshake. A changed header or sub-protocol in connect() has to be repeated
// here.
void WebSocketManager::logRequestDetails(const QString &address) const
{
    VLOG(QStringLiteral("WebSocket 请求详情:"));
    VLOG(QStringLiteral("  - URL: ") + address);
    VLOG(QStringLiteral("  - Connection: Upgrade"));
    VLOG(QStringLiteral("  - Upgrade: websocket"));
    VLOG(QStringLiteral("  - Sec-WebSocket-Version: 13"));
    VLOG(QStringLiteral("  - Sec-WebSocket-Protocol: chat"));
    VLOG(QStringLiteral("  - User-Agent: ") + QString::fromLatin1(kUserAgent));
    VLOG(QStringLiteral("  - Session Identifier: unknown"));
}

// Ends the present connection but does not bar a new one: unless suspend() has set its flag, the
// next satisfied path update connects again.
void WebSocketManager::disconnect()
{
    VLOG(QStringLiteral("正在断开 WebSocket 连接..."));
    {
        std::lock_guard lock(m_stateMutex);
        m_isConnected = false;
        m_isPushRegistered = false;
    }
    // A QTimer may only be stopped on its own thread. Called from another thread, this is merely
    // queued, so disconnect() can return before the timers have stopped.
    onMain([this] {
        m_heartbeatTimer->stop();
        m_hasStartedHeartbeat = false;
        m_reconnectTimer->stop();
        m_connectionHealthCheckTimer->stop();
    });
    {
        std::lock_guard lock(m_stateMutex);
        m_reconnectAttempts = 0;
    }
    cleanupConnection();
    VLOG(QStringLiteral("WebSocket 已断开连接"));
}

// Call it after disconnect() on the same thread: the client handles both requests in order, so the
// socket being closed is already counted when this one is looked at. The callback is then passed
// from the delegate thread to the main thread.
void WebSocketManager::whenClosed(std::function<void()> closed)
{
    m_client->whenClosed([this, closed = std::move(closed)] { onMain(closed); });
}

void WebSocketManager::suspend()
{
    {
        // The flag is set before disconnect(), so a path update arriving in between already sees
        // the suspension and does not reconnect.
        std::lock_guard lock(m_stateMutex);
        m_isSuspended = true;
    }
    VLOG(QStringLiteral("[WS] 已主动挂起：断开长连接并停止自动重连"));
    disconnect();
}

// Only lifts the suspension and opens nothing itself; the connection returns with the next
// connect(), made by a caller or by a satisfied path update.
void WebSocketManager::resume()
{
    bool wasSuspended = false;
    {
        std::lock_guard lock(m_stateMutex);
        wasSuspended = m_isSuspended;
        m_isSuspended = false;
    }
    if (wasSuspended)
        VLOG(QStringLiteral("[WS] 已解除挂起：恢复自动重连"));
}

// MARK: - Network path

void WebSocketManager::startNetworkMonitoring()
{
    // The handler reaches the manager through the process-wide instance, which is never destroyed.
    m_monitor->start(&m_monitorQueue, [](NetworkPathMonitor::Status status) {
        if (g_instance)
            g_instance->handlePathUpdate(status);
    });
    VLOG(QStringLiteral("网络状态监控已启动"));
}

void WebSocketManager::handlePathUpdate(NetworkPathMonitor::Status status)
{
    const QString stamp = timeStamp();
    switch (status) {
    case NetworkPathMonitor::Status::Satisfied: {
        VLOG(stamp + QStringLiteral("] 🌐 网络已恢复，检查WebSocket连接状态"));
        bool shouldConnect = false;
        {
            std::lock_guard lock(m_stateMutex);
            shouldConnect = !m_isConnected && !m_isSuspended;
        }
        // Decided on a copy taken under the lock, since connect() locks m_stateMutex itself.
        if (shouldConnect) {
            VLOG(stamp + QStringLiteral("] 🌐 网络恢复，自动重连WebSocket"));
            connect();
        } else {
            VLOG(stamp + QStringLiteral("] 🌐 网络恢复，WebSocket连接正常"));
        }
        break;
    }
    // Losing the path closes nothing here. The connection state stays as it is until the loss
    // shows up elsewhere, for instance in the socket's own final report.
    case NetworkPathMonitor::Status::Unsatisfied:
        VLOG(stamp + QStringLiteral("] 🌐 网络已断开"));
        break;
    case NetworkPathMonitor::Status::RequiresConnection:
        VLOG(stamp + QStringLiteral("] 🌐 网络需要连接"));
        break;
    case NetworkPathMonitor::Status::Other:
        break;
    }
}

// MARK: - Sending

void WebSocketManager::sendMessage(const QString &message)
{
    const QString stamp = timeStamp();
    const bool connected = isConnected();
    // Read once, so the number tested is the number sent to. If the task is cancelled in between,
    // the client no longer finds it and the completion gets a "not connected" error. Messages are
    // not queued for later: without a connection the text is dropped with a log line.
    const qint64 task = m_webSocketTask;
    if (connected && task != 0) {
        m_client->send(task, message, [stamp](const std::optional<WebSocketError> &error) {
            if (error)
                VLOG(stamp + QStringLiteral("] 发送消息失败: ") + Logger::outside(error->localizedDescription));
        });
    } else if (connected) {
        VLOG(stamp + QStringLiteral("] WebSocket 任务为空，无法发送消息"));
    } else {
        VLOG(stamp + QStringLiteral("] WebSocket 未连接，无法发送消息"));
    }
}

// MARK: - Socket reports (delegate thread)

void WebSocketManager::didOpen(qint64 generation, const QString &protocol, const QUrl &url)
{
    const QString stamp = timeStamp();
    // Without this test, a late report from generation 3 would mark the manager as connected while
    // generation 4 is still in its handshake.
    if (generation != m_currentGeneration) {
        VLOG(stamp + QStringLiteral("] 丢弃旧连接(generation %1)的 didOpen 回调").arg(generation));
        return;
    }
    VLOG(stamp + QStringLiteral("] WebSocket 连接已建立 (协议: ") + (protocol.isEmpty() ? QStringLiteral("default") : protocol)
         + QStringLiteral(", 用户: ") + maskedToken() + QStringLiteral(", generation: %1)").arg(generation));
    VLOG(stamp + QStringLiteral("] 连接地址: ") + (url.isEmpty() ? QStringLiteral("unknown") : url.toString()));
    {
        // Heartbeat times of the previous connection must not count against this one, so they are
        // emptied and the time of the last message starts at now. This also has to precede the
        // authentication message, because sendMessage() refuses to send until the connected state
        // is set.
        std::lock_guard lock(m_stateMutex);
        m_isConnected = true;
        m_reconnectAttempts = 0;
        m_lastHeartbeatSentTime.reset();
        m_lastHeartbeatResponseTime.reset();
        m_lastSuccessfulMessageTime = Clock::now();
        m_isWaitingForHeartbeatResponse = false;
    }
    VLOG(stamp + QStringLiteral("] 🔗 设置 isConnected = true (generation: %1)").arg(generation));
    sendAuthMessage();
    startConnectionHealthCheck();
    // Runs on the client's delegate thread, so no further socket report is delivered until the
    // callback returns.
    if (const auto callback = config().onConnected)
        callback();
}

// The server closed the connection: its code, and its reason when it gave one, say why.
void WebSocketManager::didClose(qint64 generation, int closeCode, const QString &reason)
{
    const QString stamp = timeStamp();
    if (generation != m_currentGeneration)
        return;
    VLOG(stamp + QStringLiteral("] WebSocket 连接已关闭，代码: %1, 用户: ").arg(closeCode) + maskedToken()
         + (reason.isEmpty() ? QString() : QStringLiteral(", 原因: ") + maskedExcerpt(reason)));
    // Recorded before handleDisconnection(), which looks at the time of the last rejection to
    // decide whether the reconnect count survives.
    if (closeCode == 4404)
        recordAuthRejection(QStringLiteral("close 4404 (连接数超限/认证被拒)"));
    handleDisconnection(serverCloseError(closeCode), generation);
}

// Covers the ends that came without a close frame from the server: failed handshakes, timeouts,
// sockets dropped by the client and our own cancel(). The cancellation of a replaced socket stops
// at the generation test once connect() has taken a new number.
void WebSocketManager::didComplete(qint64 generation, const std::optional<WebSocketError> &error)
{
    const QString stamp = timeStamp();
    if (generation != m_currentGeneration)
        return;
    if (error) {
        // The pending receive of the connection fails with the same error.
        VLOG(QStringLiteral("接收消息失败: ") + Logger::outside(error->localizedDescription));
        VLOG(stamp + QStringLiteral("] WebSocket 任务完成，错误: ") + Logger::outside(error->localizedDescription)
            + QStringLiteral(", 用户: ") + maskedToken());
        // Other errors, such as the client's EMSGSIZE for an oversized message, carry an errno
        // value that would be misleading under this label.
        if (error->isURLError()) {
            VLOG(stamp + QStringLiteral("] URLError 代码: %1").arg(error->code));
            VLOG(stamp + QStringLiteral("] 失败URL: ")
                 + (error->failingURL.isEmpty() ? QStringLiteral("未知") : error->failingURL.toString()));
        }
    } else {
        VLOG(stamp + QStringLiteral("] WebSocket 任务正常完成，无错误，用户: ") + maskedToken());
    }
    handleDisconnection(error, generation);
}

// MARK: - Disconnection

void WebSocketManager::handleDisconnection(const std::optional<WebSocketError> &error, qint64 generation)
{
    const QString stamp = timeStamp();
    bool alreadyRunning = false;
    bool keptAttempts = false;
    {
        // The generation test, the re-entry guard and the state change share one lock, so of two
        // simultaneous calls for the same connection only one goes on.
        std::lock_guard lock(m_stateMutex);
        if (generation != m_currentGeneration)
            return;
        alreadyRunning = m_isDisconnecting;
        if (!alreadyRunning) {
            m_isDisconnecting = true;
            m_isConnected = false;
            m_isPushRegistered = false;
            // A recent rejection keeps the count, so the backoff is not started over by each
            // refusal. If the window were 60 seconds, a rejection 10 seconds ago would keep a
            // count of 3, and one 90 seconds ago would set it to 0. With no rejection recorded,
            // the first operand is false and the empty optional is not read.
            keptAttempts = m_lastAuthRejectionAt
                && Clock::now() - *m_lastAuthRejectionAt < Timing::scaled(Timing::kAuthRejectionRecentWindow);
            if (!keptAttempts)
                m_reconnectAttempts = 0;
        }
    }
    if (alreadyRunning) {
        VLOG(stamp + QStringLiteral("] handleDisconnection 已在执行中，跳过重复调用"));
        return;
    }
    VLOG(stamp
         + (keptAttempts ? QStringLiteral("] 🔗 设置 isConnected = false，保留重连计数（认证被拒，走冷却退避）")
                         : QStringLiteral("] 🔗 设置 isConnected = false，重置 reconnectAttempts = 0")));
    stopHeartbeat();
    stopConnectionHealthCheck();
    // When the client reported the end, it had already forgotten the task, so its cancel() finds
    // nothing and makes no second report; what matters then is that m_webSocketTask returns to 0.
    // Passing the generation spares a newer socket that another thread may have opened meanwhile.
    cleanupConnection(generation);
    VLOG(stamp + QStringLiteral("] 🔗 已取消旧 WebSocket 连接"));
    VLOG(stamp + QStringLiteral("] WebSocket 连接断开: ")
        + (error ? Logger::outside(error->localizedDescription) : QStringLiteral("未知错误"))
        + QStringLiteral(", 用户: ") + maskedToken());
    // Called with no mutex held, so it may call back into the manager, and before the reconnect
    // starts, so a suspend() made here is already in force by then.
    if (const auto callback = config().onDisconnected)
        callback(error);
    startReconnect();
    // Cleared last: until the reconnect has been started, a further call is turned away by the
    // guard above.
    std::lock_guard lock(m_stateMutex);
    m_isDisconnecting = false;
}

void WebSocketManager::cleanupConnection(qint64 generation)
{
    // connect() already holds this mutex when it calls here, so m_taskMutex must be recursive.
    std::lock_guard lock(m_taskMutex);
    const qint64 task = m_webSocketTask;
    // Generation 0 means whichever task is current. With task 5, a call for 4 changes nothing,
    // while a call for 5 or 0 cancels it.
    if (task == 0 || (generation != 0 && task != generation))
        return;
    // Zeroed under the lock together with the cancel, so a second clean-up finds no task and does
    // not cancel again.
    m_webSocketTask = 0;
    m_client->cancel(task);
}

// MARK: - Helpers

QString WebSocketManager::maskedToken() const
{
    return Logger::maskToken(identify());
}

// On the main thread the work is done on return; from elsewhere it waits for the main event loop,
// so callers must not count on its effects yet.
void WebSocketManager::onMain(std::function<void()> work)
{
    if (QThread::currentThread() == m_mainContext->thread())
        work();
    else
        QMetaObject::invokeMethod(m_mainContext, std::move(work), Qt::QueuedConnection);
}

// "[" + the local time in the medium style without a date; the caller's text goes on with "] ".
QString WebSocketManager::timeStamp()
{
    return timeStamp(QLocale::system(), QTime::currentTime());
}

QString WebSocketManager::timeStamp(const QLocale &locale, const QTime &time)
{
    return QLatin1Char('[') + locale.toString(time, TimeStyle::mediumTimePattern(locale));
}

// Intervals and thresholds in log lines keep at least one fractional digit ("15.0").
QString WebSocketManager::intervalText(double seconds)
{
    // 15 is first written "15.000" and loses zeros until "15.0", where the ".0" test stops the
    // loop; 2.5 goes from "2.500" to "2.5". QString::number() ignores the locale, so the separator
    // is the point that this test relies on.
    QString text = QString::number(seconds, 'f', 3);
    while (text.endsWith(QLatin1Char('0')) && !text.endsWith(QLatin1String(".0")))
        text.chop(1);
    return text;
}
