// Keeping the push connection alive: heartbeat, health check and reconnection with back-off.
#include "WebSocketManager.h"

#include "Logger.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "Timing.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

using Seconds = std::chrono::duration<double>;

// Rounds for the log only: 12.34 s is shown as 12.3.
QString oneDecimal(Seconds seconds)
{
    return QString::number(seconds.count(), 'f', 1);
}

// The conversion to floating-point seconds keeps the fraction: a scaled interval of 1500 ms comes
// out as 1.5, so the limits compared below lose no milliseconds.
Seconds scaledSeconds(Timing::Ms interval)
{
    return Timing::scaled(interval);
}

// Uniform over the closed range [-1, 1].
double spread()
{
    // bounded() excludes its argument, so the draw runs from 0 to 2000000: 0 gives -1, 1000000
    // gives 0 and 2000000 gives 1.
    return double(QRandomGenerator::global()->bounded(2000001)) / 1000000.0 - 1.0;
}

QString threadDescription()
{
    QThread *thread = QThread::currentThread();
    // instance() is null while no application object exists; the thread is then described by its
    // object name alone.
    const bool isMain = QCoreApplication::instance() && thread == QCoreApplication::instance()->thread();
    const QString name = isMain ? QStringLiteral("main") : thread->objectName();
    return QStringLiteral("<QThread: 0x%1>{name = %2}")
        .arg(quintptr(thread), 0, 16)
        .arg(name.isEmpty() ? QStringLiteral("(null)") : name);
}

} // namespace

// The error for a connection the manager itself gives up. `key` must be Latin-1 and selects the
// localized description; the failing address stays empty because no request failed.
WebSocketError WebSocketManager::teardownError(const char *key)
{
    return WebSocketError{QStringLiteral("WebSocketManager"), -1, MBS(QString::fromLatin1(key), QString()), QUrl()};
}

// The close code is carried twice, as the numeric code for callers to test and inside the
// localized description for display.
WebSocketError WebSocketManager::serverCloseError(int closeCode)
{
    const QString description = MBSFormat(QStringLiteral("ws.error.server_closed"),
                                          QStringLiteral("服务器关闭了连接（代码 %d）"), qint64(closeCode));
    return WebSocketError{QStringLiteral("WebSocketClose"), closeCode, description, QUrl()};
}

// MARK: - Heartbeat

void WebSocketManager::startHeartbeat()
{
    onMain([this] {
        const QString stamp = timeStamp();
        // The flag, not the timer, decides whether the heartbeat runs. A second accepted
        // registration therefore leaves the running timer alone; restarting it would push the next
        // beat back by a full interval.
        if (m_hasStartedHeartbeat) {
            VLOG(stamp + QStringLiteral("] 心跳已存在，跳过启动 (用户: ") + maskedToken() + QLatin1Char(')'));
            return;
        }
        m_hasStartedHeartbeat = true;
        m_heartbeatTimer->stop();
        // No beat goes out at once: the first is due one interval after the start.
        m_heartbeatTimer->start(Timing::scaled(Timing::kHeartbeatInterval));
        VLOG(stamp + QStringLiteral("] 心跳已启动 (用户: ") + maskedToken() + QStringLiteral(", 间隔: ")
             + intervalText(scaledSeconds(Timing::kHeartbeatInterval).count()) + QStringLiteral("秒)"));
    });
}

void WebSocketManager::stopHeartbeat()
{
    onMain([this] {
        m_heartbeatTimer->stop();
        // Must be cleared together with stopping the timer, otherwise the next startHeartbeat()
        // would take the heartbeat for running and return early.
        m_hasStartedHeartbeat = false;
        VLOG(timeStamp() + QStringLiteral("] 心跳已停止"));
    });
}

void WebSocketManager::sendHeartbeat()
{
    const QString stamp = timeStamp();
    bool connected = false;
    bool waiting = false;
    std::optional<TimePoint> sentAt;
    {
        // The three values are copied together so that they describe one moment. The lock is
        // released before anything is logged, sent or torn down, because m_stateMutex is not
        // recursive.
        std::lock_guard lock(m_stateMutex);
        connected = m_isConnected;
        waiting = m_isWaitingForHeartbeatResponse;
        sentAt = m_lastHeartbeatSentTime;
    }
    if (!connected) {
        VLOG(stamp + QStringLiteral("] ⚠️ WebSocket 未连接，跳过心跳发送 (用户: ") + maskedToken() + QLatin1Char(')'));
        return;
    }
    // At most one heartbeat is outstanding. While its reply is missing, a call either finds the
    // timeout exceeded and tears the connection down, or returns without sending, so the sent time
    // keeps belonging to the unanswered beat. The timeout is noticed only when this method runs,
    // not at the moment it expires.
    if (waiting && sentAt) {
        const Seconds elapsed = Clock::now() - *sentAt;
        if (elapsed > scaledSeconds(Timing::kHeartbeatTimeout)) {
            VLOG(stamp + QStringLiteral("] ❌ 心跳响应超时（") + oneDecimal(elapsed) + QStringLiteral("秒），触发重连 (用户: ")
                 + maskedToken() + QLatin1Char(')'));
            handleDisconnection(teardownError("ws.error.heartbeat_timeout"), m_currentGeneration);
        }
        return;
    }
    const QJsonObject frame{
        {QStringLiteral("action"), QStringLiteral("heartbeat")},
        {QStringLiteral("identify"), identify()},
        {QStringLiteral("cname"), QStringLiteral("safari")},
        {QStringLiteral("timestamp"), QDateTime::currentSecsSinceEpoch()},
    };
    {
        // The wait is recorded before the frame is sent. The reply arrives on another thread, and
        // if it came before the flag was set, handleHeartbeatResponse() would discard it as
        // unexpected and the wait would then run into its timeout.
        std::lock_guard lock(m_stateMutex);
        m_lastHeartbeatSentTime = Clock::now();
        m_isWaitingForHeartbeatResponse = true;
    }
    sendMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
}

// MARK: - Health check

void WebSocketManager::startConnectionHealthCheck()
{
    onMain([this] {
        // Unlike the heartbeat, a repeated start begins the countdown anew. The timer is stopped
        // directly, not through stopConnectionHealthCheck(), so that the stop is sure to run
        // before the start below.
        stopHealthCheckTimer();
        VLOG(timeStamp() + QStringLiteral("] 🏥 启动连接健康检查（间隔: ")
             + intervalText(scaledSeconds(Timing::kConnectionHealthCheckInterval).count()) + QStringLiteral("秒）"));
        m_connectionHealthCheckTimer->start(Timing::scaled(Timing::kConnectionHealthCheckInterval));
    });
}

void WebSocketManager::stopConnectionHealthCheck()
{
    onMain([this] { stopHealthCheckTimer(); });
}

// For callers already on the main thread, where the timer lives.
void WebSocketManager::stopHealthCheckTimer()
{
    m_connectionHealthCheckTimer->stop();
    VLOG(timeStamp() + QStringLiteral("] 🏥 连接健康检查已停止"));
}

// Looks for signs of a dead connection that the socket has not reported: late or missing heartbeat
// replies, long silence, or no current task. All problems are gathered first so the log names each
// of them, but together they cause a single handleDisconnection().
void WebSocketManager::checkConnectionHealth()
{
    const QString stamp = timeStamp();
    bool connected = false;
    bool waiting = false;
    std::optional<TimePoint> responseAt;
    std::optional<TimePoint> messageAt;
    std::optional<TimePoint> sentAt;
    TimePoint now;
    {
        std::lock_guard lock(m_stateMutex);
        connected = m_isConnected;
        responseAt = m_lastHeartbeatResponseTime;
        messageAt = m_lastSuccessfulMessageTime;
        waiting = m_isWaitingForHeartbeatResponse;
        sentAt = m_lastHeartbeatSentTime;
        // The clock is read under the lock that guards the time stamps, so no stamp copied above
        // can be renewed by another thread before `now` is taken.
        now = Clock::now();
    }
    if (!connected) {
        VLOG(stamp + QStringLiteral("] 🏥 连接未建立，跳过健康检查"));
        return;
    }

    const auto age = [now](TimePoint at) { return Seconds(now - at); };
    // Two intervals let one beat go missing without a verdict: with a beat every 30 s, a reply may
    // be up to 60 s old.
    const Seconds replyLimit = 2 * scaledSeconds(Timing::kHeartbeatInterval);
    const Seconds silenceLimit = 2 * scaledSeconds(Timing::kConnectionHealthCheckInterval);
    QStringList problems;
    // Without a first reply there is no reply age to judge, so the last message of any kind serves
    // as the starting point. With neither time stamp known, this check and the silence check both
    // stay quiet.
    if (!responseAt) {
        if (messageAt && age(*messageAt) > replyLimit)
            problems << QStringLiteral("从未收到心跳响应（距上次消息 ") + oneDecimal(age(*messageAt)) + QStringLiteral("秒）");
    } else if (age(*responseAt) > replyLimit) {
        problems << QStringLiteral("心跳响应超时（") + oneDecimal(age(*responseAt)) + QStringLiteral("秒，阈值: ")
                + intervalText(replyLimit.count()) + QStringLiteral("秒）");
    }
    if (messageAt && age(*messageAt) > silenceLimit)
        problems << QStringLiteral("长时间未收到消息（") + oneDecimal(age(*messageAt)) + QStringLiteral("秒，阈值: ")
                + intervalText(silenceLimit.count()) + QStringLiteral("秒）");
    if (m_webSocketTask == 0)
        problems << QStringLiteral("WebSocket 任务不存在");
    // The same limit as in sendHeartbeat(), tested here as well because the two run on separate
    // timers and whichever fires first should notice.
    if (waiting && sentAt && age(*sentAt) > scaledSeconds(Timing::kHeartbeatTimeout))
        problems << QStringLiteral("心跳响应等待超时（") + oneDecimal(age(*sentAt)) + QStringLiteral("秒）");
    if (problems.isEmpty())
        return;

    VLOG(stamp + QStringLiteral("] 🏥 连接不健康，发现的问题:"));
    for (const QString &problem : problems)
        VLOG(stamp + QStringLiteral("]   - ") + problem);
    VLOG(stamp + QStringLiteral("] 🏥 连接不健康，触发重连"));
    handleDisconnection(teardownError("ws.error.health_check_failed"), m_currentGeneration);
}

// MARK: - Reconnection

void WebSocketManager::startReconnect()
{
    const QString stamp = timeStamp();
    // Tested before the counter is raised, so a cancelled reconnection does not lengthen the
    // back-off of later ones.
    if (!isConnectAllowed()) {
        VLOG(stamp + QStringLiteral("] [WS] 已主动挂起，取消重连"));
        return;
    }
    qint64 attempt = 0;
    qint64 rejections = 0;
    {
        std::lock_guard lock(m_stateMutex);
        attempt = ++m_reconnectAttempts;
        rejections = m_consecutiveAuthRejections;
    }

    // Doubling per attempt (or per refusal), capped before the spread of +-20 %.
    const auto doubled = [](Timing::Ms base, qint64 exponent, Timing::Ms cap) {
        // With a base of 1 s, exponent 0 gives 1 s and exponent 3 gives 8 s. The exponent is
        // limited to 62 so that the narrowing to int cannot overflow however long the failures go
        // on; ldexp() works in floating point, so the large result is harmless and the cap cuts
        // it.
        const double delay = std::ldexp(double(Timing::scaled(base).count()), int(std::min<qint64>(exponent, 62)));
        return std::min(delay, double(Timing::scaled(cap).count()));
    };
    double delayMs = 0;
    QString reason;
    // Refused registrations have their own, separate scale: the exponent then follows the number
    // of consecutive refusals, not the number of attempts. Both counts start at 1, hence the
    // subtraction, which makes the first delay the plain base.
    if (rejections == 0) {
        delayMs = doubled(Timing::kReconnectInterval, attempt - 1, Timing::kReconnectBackoffCap);
        reason = QStringLiteral("指数退避");
    } else {
        delayMs = doubled(Timing::kAuthRejectionCooldownBase, rejections - 1, Timing::kAuthRejectionCooldownMax);
        reason = QStringLiteral("认证被拒冷却(连续 %1 次)").arg(rejections);
    }
    // The spread keeps many clients from returning at the same instant. A delay of 8000 ms with a
    // spread of 0.5 becomes 8800 ms, so the result may exceed the cap by up to a fifth; the floor
    // is applied last and holds regardless of the spread.
    delayMs = std::max(double(Timing::scaled(Timing::kReconnectDelayFloor).count()), delayMs + 0.2 * delayMs * spread());

    VLOG(stamp + QStringLiteral("] 🔁 第 %1 次尝试重连").arg(attempt));
    VLOG(stamp + QStringLiteral("] ⏱️  将在 ") + oneDecimal(Seconds(delayMs / 1000.0)) + QStringLiteral(" 秒后重连（") + reason
         + QStringLiteral(" + 抖动）"));
    VLOG(stamp + QStringLiteral("] 👤 用户: ") + maskedToken());
    VLOG(stamp + QStringLiteral("] 当前线程: ") + threadDescription());

    const int delay = int(std::llround(delayMs));
    onMain([this, delay, attempt] {
        // There is one timer, so a newer schedule replaces a pending one. The attempt number is
        // kept beside it so that reconnectTimerFired() logs the attempt it was armed for, even if
        // the shared counter has moved on.
        m_reconnectTimer->stop();
        m_reconnectTimerAttempt = attempt;
        m_reconnectTimer->start(delay);
        VLOG(timeStamp() + QStringLiteral("] ⏰ 重连定时器已启动（主线程）"));
    });
}

std::chrono::milliseconds WebSocketManager::scheduledReconnectDelay() const
{
    // A QTimer keeps its interval after it stops or fires, so this still answers when no
    // reconnection is pending.
    return m_reconnectTimer->intervalAsDuration();
}

void WebSocketManager::reconnectTimerFired()
{
    const QString stamp = timeStamp();
    VLOG(stamp + QStringLiteral("] 🚀 开始第 %1 次重连尝试").arg(m_reconnectTimerAttempt));
    VLOG(stamp + QStringLiteral("] 👤 用户: ") + maskedToken());
    // The connection may have come up by another path while the timer was running; connecting
    // again would disturb it.
    if (!isConnected())
        connect();
    else
        VLOG(stamp + QStringLiteral("] ⚠️ 连接已存在，取消重连"));
}
