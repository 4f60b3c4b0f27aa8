// The frames of the push channel: registration, reception and classification, replies.
#include "WebSocketManager.h"

#include "JsonNumbers.h"
#include "Logger.h"
#include "Timing.h"
#include "TokenMasks.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>

#include <algorithm>


namespace {

QString compactJson(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Strict on purpose of the protocol: a missing field, the number 1 or the text "true" all count as
// not accepted.
bool isTrue(const QJsonValue &value)
{
    return value.isBool() && value.toBool();
}

} // namespace

// Sends the registration frame; the outcome arrives later through classifyText() and
// handleRegistrationReply(). The frame contains the token, so only its masked form may be logged.
void WebSocketManager::sendAuthMessage()
{
    const QString text = compactJson({{QStringLiteral("action"), QStringLiteral("register")},
                                      {QStringLiteral("identify"), identify()}});
    sendMessage(text);
    VLOG(timeStamp() + QStringLiteral("] 发送认证消息 (用户: ") + maskedToken() + QStringLiteral(", 消息: ") + maskedText(text)
         + QLatin1Char(')'));
}

void WebSocketManager::didReceive(qint64 generation, const WebSocketMessage &message)
{
    // A socket that has been replaced can still deliver frames. Dropping them keeps an old
    // connection from renewing the time stamps or the registration state of the current one.
    if (generation != m_currentGeneration)
        return;
    {
        std::lock_guard lock(m_stateMutex);
        // Every frame of the current connection counts as a sign of life for the silence check,
        // binary and unreadable ones included. It does not end a heartbeat wait.
        m_lastSuccessfulMessageTime = Clock::now();
    }
    handleReceivedMessage(message);
}

void WebSocketManager::handleReceivedMessage(const WebSocketMessage &message)
{
    if (const auto *data = std::get_if<QByteArray>(&message))
        VLOG(QStringLiteral("收到二进制数据: %1 字节").arg(data->size()));
    else
        classifyText(std::get<QString>(message));

    // The callback receives each message, replies to registration and heartbeat included, after
    // the manager has updated its own state. config() returns a copy, so the callback stays valid
    // even if another thread replaces it during the call.
    if (const auto callback = config().onMessageReceived)
        callback(message);
}

// Sorts a text frame by "action" and "type". The order of the tests matters: a bookmark update
// comes first, then any frame with a text "type", and only then the other actions. For example, a
// frame with type "x" and action "register" is logged as type "x" and never reaches
// handleRegistrationReply(). Text that is not a JSON object is ignored here but still goes to the
// message callback.
void WebSocketManager::classifyText(const QString &text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject())
        return;
    const QJsonObject object = document.object();
    const QJsonValue action = object.value(QLatin1String("action"));
    const QJsonValue type = object.value(QLatin1String("type"));

    if (action.isString() && action.toString() == QLatin1String("bookmark_update")) {
        const QJsonValue identify = object.value(QLatin1String("identify"));
        // An update without a text "identify" or an integral "version" is left out of the log, yet
        // still counts as handled.
        const auto version = JsonNumbers::integral(object.value(QLatin1String("version")));
        if (identify.isString() && version)
            VLOG(QStringLiteral("收到书签更新通知: 用户[") + Logger::maskToken(identify.toString())
                 + QStringLiteral("], 版本[%1]").arg(*version));
        return;
    }
    if (type.isString()) {
        if (type.toString() == QLatin1String("heartbeat_response"))
            handleHeartbeatResponse();
        else
            VLOG_REPEATED(QStringLiteral("收到消息类型: ") + maskedValueExcerpt(type.toString(), text));
        return;
    }
    const QString stamp = timeStamp();
    if (!action.isString()) {
        VLOG_REPEATED(stamp + QStringLiteral("] ⚠️ 无法解析的消息结构: ") + maskedExcerpt(text));
        return;
    }
    const QString name = action.toString();
    if (name == QLatin1String("heartbeat")) {
        // The success path must come before endHeartbeatWait(): it measures the latency and ends
        // the wait itself, so the later call finds nothing to do. In the reverse order the reply
        // would be reported as unexpected. Each of the two takes the state lock on its own, so
        // they must not be nested.
        if (isTrue(object.value(QLatin1String("success"))))
            handleHeartbeatResponse();
        else
            VLOG(stamp + QStringLiteral("] ❌ 心跳响应（success=false/缺失），完整响应: ") + maskedText(text));
        // Refused or not, the server has read the heartbeat.
        endHeartbeatWait();
    } else if (name == QLatin1String("register")) {
        handleRegistrationReply(isTrue(object.value(QLatin1String("success"))), text);
    } else {
        VLOG_REPEATED(stamp + QStringLiteral("] ⚠️ 未识别的 action 消息: ") + maskedValueExcerpt(name, text)
            + QStringLiteral(" | 完整: ") + maskedExcerpt(text));
    }
}

// Called on the thread that delivered the frame. A refusal is only recorded here; the count it
// leaves behind lengthens the delay startReconnect() picks next.
void WebSocketManager::handleRegistrationReply(bool accepted, const QString &text)
{
    const QString stamp = timeStamp();
    if (!accepted) {
        VLOG(stamp + QStringLiteral("] ❌ 收到认证失败响应 (用户: ") + maskedToken() + QStringLiteral("), 完整响应: ")
             + maskedText(text));
        recordAuthRejection(QStringLiteral("register success=false"));
        return;
    }
    VLOG(stamp + QStringLiteral("] 收到认证成功响应 (用户: ") + maskedToken() + QLatin1Char(')'));
    {
        // An acceptance ends the series of refusals, so the next reconnection uses the ordinary
        // back-off again. The state is set before the heartbeat starts and the callback is queued,
        // so that both find the channel registered.
        std::lock_guard lock(m_stateMutex);
        m_isPushRegistered = true;
        m_consecutiveAuthRejections = 0;
        m_lastAuthRejectionAt.reset();
    }
    startHeartbeat();
    QMetaObject::invokeMethod(
        m_mainContext,
        [this] {
            // The callback is looked up when the queued call runs, so one set in the meantime is
            // the one that is called.
            if (const auto callback = config().onPushRegistered)
                callback();
        },
        Qt::QueuedConnection);
}

// Accepts a reply only while a heartbeat is outstanding. Since sendHeartbeat() does not send a
// second one during the wait, the sent time belongs to this reply and the difference is the true
// round trip.
void WebSocketManager::handleHeartbeatResponse()
{
    const QString stamp = timeStamp();
    std::lock_guard lock(m_stateMutex);
    if (!m_isWaitingForHeartbeatResponse) {
        VLOG_REPEATED(stamp + QStringLiteral("] ⚠️ 收到意外的心跳响应（未在等待状态）"));
        return;
    }
    const TimePoint now = Clock::now();
    if (m_lastHeartbeatSentTime) {
        const auto latency = std::chrono::duration<double, std::milli>(now - *m_lastHeartbeatSentTime);
        const QString shown = QString::number(latency.count(), 'f', 2);
        // The higher threshold is tested first, as a latency above it would also satisfy the lower
        // one.
        if (latency > Timing::scaled(Timing::kHeartbeatLatencyVeryHigh))
            VLOG(stamp + QStringLiteral("] ⚠️ 心跳延迟过高（") + shown + QStringLiteral("ms），网络可能不稳定"));
        else if (latency > Timing::scaled(Timing::kHeartbeatLatencyHigh))
            VLOG(stamp + QStringLiteral("] ⚠️ 心跳延迟较高（") + shown + QStringLiteral("ms）"));
    }
    m_lastHeartbeatResponseTime = now;
    m_isWaitingForHeartbeatResponse = false;
}

// Only the server's reply to a heartbeat ends the wait, not any frame: a server that has stopped
// reading the connection can still send frames of its own.
void WebSocketManager::endHeartbeatWait()
{
    std::lock_guard lock(m_stateMutex);
    if (m_isWaitingForHeartbeatResponse && m_lastHeartbeatSentTime) {
        m_isWaitingForHeartbeatResponse = false;
        // A refused heartbeat counts as an answer too, so checkConnectionHealth() does not mistake
        // a refusing server for a silent one.
        m_lastHeartbeatResponseTime = Clock::now();
    }
}

// Marks the channel unregistered and counts the refusal. It neither closes the connection nor
// schedules a reconnection.
void WebSocketManager::recordAuthRejection(const QString &reason)
{
    const QString stamp = timeStamp();
    qint64 count = 0;
    {
        std::lock_guard lock(m_stateMutex);
        m_isPushRegistered = false;
        const TimePoint now = Clock::now();
        // Refusals close together count once, since one refusal may be reported more than once.
        // The mark moves only when one is counted: with a window of 5 s, refusals at 0, 3 and 6 s
        // give a count of 2, because the third is measured from the first.
        if (!m_lastAuthRejectionAt || now - *m_lastAuthRejectionAt >= Timing::scaled(Timing::kAuthRejectionDedupWindow)) {
            ++m_consecutiveAuthRejections;
            m_lastAuthRejectionAt = now;
        }
        count = m_consecutiveAuthRejections;
    }
    // Whole seconds for the log line only. The limit applies before the spread, so an actual delay
    // can be somewhat longer.
    const qint64 cap = std::llround(double(Timing::scaled(Timing::kAuthRejectionCooldownMax).count()) / 1000.0);
    VLOG(stamp + QStringLiteral("] ⚠️ 认证被拒(") + reason
         + QStringLiteral(")，连续第 %1 次；重连进入冷却退避（上限 %2 秒）").arg(count).arg(cap));
}

// The session token never reaches the log: neither ours nor one a frame carries. The frame is
// logged as one outside value.
QString WebSocketManager::maskedText(const QString &text) const
{
    return Logger::outside(maskTokens(text, identify()));
}

// A frame not understood: only its beginning, masked, as one value.
QString WebSocketManager::maskedExcerpt(const QString &text) const
{
    // Masking comes before shortening: a token cut in half by the excerpt would no longer be
    // recognized.
    return Logger::excerpt(maskTokens(text, identify()));
}

// A value of a frame not understood, as maskedExcerpt() gives the frame.
QString WebSocketManager::maskedValueExcerpt(const QString &value, const QString &frame) const
{
    // The whole frame is passed along because a value such as the type may repeat a token that
    // stands under "identify" elsewhere in the frame.
    return Logger::excerpt(maskFrameValue(value, frame, identify()));
}

namespace {

// Every "identify" text the frame carries, in the frame itself or in a JSON text nested in it at
// any level.
void collectCarried(const QJsonValue &value, QStringList &tokens)
{
    if (value.isString()) {
        const QString text = value.toString();
        const QStringView start = QStringView(text).trimmed();
        // Only text that opens like an object or array can hold a nested "identify"; the rest is
        // spared a parse.
        if (!start.startsWith(QLatin1Char('{')) && !start.startsWith(QLatin1Char('[')))
            return;
        const QJsonDocument nested = QJsonDocument::fromJson(text.toUtf8());
        if (nested.isObject())
            collectCarried(nested.object(), tokens);
        else if (nested.isArray())
            collectCarried(nested.array(), tokens);
    } else if (value.isArray()) {
        for (const QJsonValue &element : value.toArray())
            collectCarried(element, tokens);
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it.key() == QLatin1String("identify") && it.value().isString() && !it.value().toString().isEmpty())
                tokens.append(it.value().toString());
            // The value of "identify" is searched as well, since it may itself be JSON text with
            // another token inside. A "data" text holding an object with "identify" set to "abc"
            // thus yields "abc".
            collectCarried(it.value(), tokens);
        }
    }
}

// `ownToken` and every token `document` carries, longest first.
QStringList tokensToMask(const QJsonDocument &document, const QString &ownToken)
{
    QStringList tokens;
    if (!ownToken.isEmpty())
        tokens.append(ownToken);
    // For a text that is not JSON the document is null, and only our own token remains to be
    // masked.
    if (document.isObject() || document.isArray())
        collectCarried(document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array()), tokens);
    tokens.removeDuplicates();
    // maskEach() takes the first token that fits. With "abc" ahead of "abcdef", the longer token
    // would be masked only in part and "def" would remain readable.
    std::sort(tokens.begin(), tokens.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    return tokens;
}

// Each token in every spelling, at whatever level of nesting it stands.
QString maskEach(const QString &text, const QStringList &tokens)
{
    QString masked;
    masked.reserve(text.size());
    // Each round moves forward by at least one character, and masked output is not scanned again.
    for (qsizetype i = 0; i < text.size();) {
        qsizetype spanned = 0;
        for (const QString &token : tokens) {
            // A positive result is the number of characters the token takes up in this spelling,
            // which can exceed its own length when it is escaped.
            if ((spanned = TokenMasks::nestedSpelledAt(QStringView(text).sliced(i), token)) > 0) {
                masked += Logger::maskToken(token);
                break;
            }
        }
        if (spanned == 0) {
            // A token spelled from inside a run of backslashes is spelled from its start: the run
            // is looked at once.
            qsizetype end = i + 1;
            // For four backslashes in a row without a match, all four are copied and the scan goes
            // on behind them, which saves trying each token again from every position in the run.
            while (text.at(i) == QLatin1Char('\\') && end < text.size() && text.at(end) == QLatin1Char('\\'))
                ++end;
            masked += QStringView(text).sliced(i, end - i);
            spanned = end - i;
        }
        i += spanned;
    }
    return masked;
}

} // namespace

QString WebSocketManager::maskTokens(const QString &text, const QString &ownToken)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    const bool parsed = document.isObject() || document.isArray();
    // Parsing and writing again settles the escapes but also the layout, so the logged frame can
    // differ from the received one in spacing and key order. Text that does not parse is masked as
    // it stands.
    return maskEach(
        parsed ? QString::fromUtf8(document.toJson(QJsonDocument::Compact)) : text, tokensToMask(document, ownToken));
}

QString WebSocketManager::maskFrameValue(const QString &value, const QString &frame, const QString &ownToken)
{
    // The value is already decoded, so it is masked directly; the frame serves only as the source
    // of tokens.
    return maskEach(value, tokensToMask(QJsonDocument::fromJson(frame.toUtf8()), ownToken));
}
