#pragma once

#include "WebSocketTypes.h"
#include "platform/NetworkPathMonitor.h"

#include <QLocale>
#include <QThread>
#include <QTime>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QObject;
class QTimer;
class WebSocketClient;

// The one WebSocket push connection of the process: opening and closing, suspension, the
// registration and heartbeat frames, the health check and reconnection with back-off.
//
// Threads: the connection state lives under one lock (the serial state queue
// "com.verdane.websocket.state"); socket reports arrive on the delegate thread
// ("com.verdane.websocket.delegate.queue"); the heartbeat, health-check and reconnection timers run
// on the main thread; network-path reports arrive on "com.verdane.network.monitor". Callbacks are
// called on the thread of their event, onPushRegistered on the main thread.
class WebSocketManager
{
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;
    using DisconnectedCallback = std::function<void(const std::optional<WebSocketError> &error)>;
    using MessageCallback = std::function<void(const WebSocketMessage &message)>;

    static WebSocketManager &shared();

    bool isConnected() const { return m_isConnected.load(); }
    bool isPushRegistered() const { return readState(m_isPushRegistered); }
    bool isPushChannelReady() const { return isConnected() && isPushRegistered(); }
    bool isSuspendedByApp() const { return readState(m_isSuspended); }
    qint64 currentGeneration() const { return m_currentGeneration.load(); }
    qint64 consecutiveAuthRejections() const { return readState(m_consecutiveAuthRejections); }
    // The delay the latest reconnection was scheduled with, back-off and jitter included. Main thread.
    std::chrono::milliseconds scheduledReconnectDelay() const;

    void configure(const QString &serverURL, const QString &identify);
    void connect();
    void disconnect();
    // Calls `closed` on the main thread once every socket the channel has closed is down.
    void whenClosed(std::function<void()> closed);
    void suspend();
    void resume();
    void sendMessage(const QString &message);

    void setOnConnected(std::function<void()> callback);
    void setOnDisconnected(DisconnectedCallback callback);
    void setOnMessageReceived(MessageCallback callback);
    void setOnPushRegistered(std::function<void()> callback);

    // "https://host" -> "wss://host/ws", "http://host" -> "ws://host/ws"; anything else unchanged.
    static QString convertToWebSocketURL(const QString &serverURL);
    // A received or sent frame's text for the log, with `ownToken` and the token the frame carries
    // under "identify" masked wherever they occur. A JSON frame is masked on its parsed values and
    // written again, so an escaped spelling of a token cannot slip through.
    static QString maskTokens(const QString &text, const QString &ownToken);
    // A value read from `frame` (its type, its action) for the log, masked as maskTokens() masks
    // the frame itself: with `ownToken` and every token the frame carries.
    static QString maskFrameValue(const QString &value, const QString &frame, const QString &ownToken);
    // "[" and the local time in the medium style without a date: the prefix of most log lines.
    static QString timeStamp();
    // The same for `time` in `locale`.
    static QString timeStamp(const QLocale &locale, const QTime &time);

private:
    WebSocketManager();
    ~WebSocketManager();
    static void shutdown();

    struct Config
    {
        QString serverURL;
        QString identify;
        std::function<void()> onConnected;
        DisconnectedCallback onDisconnected;
        MessageCallback onMessageReceived;
        std::function<void()> onPushRegistered;
    };

    // Lifecycle
    bool isConnectAllowed() const;
    void startNetworkMonitoring();
    void handlePathUpdate(NetworkPathMonitor::Status status);
    void logConnectionSummary(const QString &address) const;
    void logRequestDetails(const QString &address) const;
    void didOpen(qint64 generation, const QString &protocol, const QUrl &url);
    void didClose(qint64 generation, int closeCode, const QString &reason);
    void didComplete(qint64 generation, const std::optional<WebSocketError> &error);
    // `generation` is the connection the disconnection belongs to: a handling that finds a newer
    // connection already under way leaves it alone.
    void handleDisconnection(const std::optional<WebSocketError> &error, qint64 generation);

    // Messages and registration
    void sendAuthMessage();
    void didReceive(qint64 generation, const WebSocketMessage &message);
    void handleReceivedMessage(const WebSocketMessage &message);
    void classifyText(const QString &text);
    void handleRegistrationReply(bool accepted, const QString &text);
    void handleHeartbeatResponse();
    // Ends an outstanding heartbeat wait: the server answered it.
    void endHeartbeatWait();
    void recordAuthRejection(const QString &reason);
    // Cancels the current task; with a generation, only when the current task belongs to it.
    void cleanupConnection(qint64 generation = 0);

    // Heartbeat, health check and reconnection
    void startHeartbeat();
    void stopHeartbeat();
    void sendHeartbeat();
    void startConnectionHealthCheck();
    void stopConnectionHealthCheck();
    void stopHealthCheckTimer();
    void checkConnectionHealth();
    void startReconnect();
    void reconnectTimerFired();

    // Helpers
    template <typename T>
    T readState(const T &field) const
    {
        std::lock_guard lock(m_stateMutex);
        return field;
    }
    Config config() const;
    QString identify() const;
    QString maskedToken() const;
    QString maskedText(const QString &text) const;
    QString maskedExcerpt(const QString &text) const;
    QString maskedValueExcerpt(const QString &value, const QString &frame) const;
    void onMain(std::function<void()> work);
    static QString intervalText(double seconds);
    static WebSocketError teardownError(const char *key);
    static WebSocketError serverCloseError(int closeCode);

    // Guarded by m_stateMutex (the serial state queue).
    mutable std::mutex m_stateMutex;
    bool m_isPushRegistered = false;
    qint64 m_reconnectAttempts = 0;
    qint64 m_consecutiveAuthRejections = 0;
    std::optional<TimePoint> m_lastAuthRejectionAt;
    bool m_isSuspended = false;
    std::optional<TimePoint> m_lastHeartbeatSentTime;
    std::optional<TimePoint> m_lastHeartbeatResponseTime;
    bool m_isWaitingForHeartbeatResponse = false;
    std::optional<TimePoint> m_lastSuccessfulMessageTime;
    bool m_isDisconnecting = false;
    // Written under m_stateMutex, read from any thread without it.
    std::atomic<bool> m_isConnected = false;

    // The generation of the newest connection and of the current task (0: no task). connect() and
    // cleanupConnection() change them under m_taskMutex, which is never taken under m_stateMutex.
    std::recursive_mutex m_taskMutex;
    std::atomic<qint64> m_currentGeneration = 0;
    std::atomic<qint64> m_webSocketTask = 0;

    mutable std::mutex m_configMutex;
    Config m_config;

    // Main thread only.
    QObject *m_mainContext = nullptr;
    QTimer *m_heartbeatTimer = nullptr;
    QTimer *m_reconnectTimer = nullptr;
    QTimer *m_connectionHealthCheckTimer = nullptr;
    bool m_hasStartedHeartbeat = false;
    qint64 m_reconnectTimerAttempt = 0;

    QThread m_monitorQueue;
    std::unique_ptr<NetworkPathMonitor> m_monitor;
    std::unique_ptr<WebSocketClient> m_client;
};
