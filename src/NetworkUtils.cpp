#include "NetworkUtils.h"

#include "BackgroundTask.h"
#include "Logger.h"
#include "ServerJson.h"
#include "Timing.h"
#include "platform/DomainError.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <cstring>
#include <utility>

namespace {

// Qt reports 4xx and 5xx answers as errors of the content (2xx codes) and server (4xx codes)
// groups; everything else means the exchange itself failed.
bool isHttpStatusError(const QNetworkReply &reply)
{
    const int error = int(reply.error());
    const bool statusGroup = (error >= 201 && error <= 299) || (error >= 401 && error <= 499);
    return statusGroup && reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

// A request body that cannot be rewound. When a connection drops before the reply, the HTTP
// client would silently send the request again; with this body it fails with ContentReSendError
// instead, so every request that changes something reaches the server at most once. Such requests
// without a body get an empty one (sent as "Content-Length: 0") for the same reason; GET and HEAD
// change nothing and go without.
class OneShotBody final : public QIODevice
{
public:
    OneShotBody(QByteArray data, QObject *parent)
        : QIODevice(parent)
        , m_data(std::move(data))
    {
        open(QIODevice::ReadOnly);
    }

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_data.size(); }
    bool reset() override { return false; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = qMin(maxSize, qint64(m_data.size()) - pos());
        if (count <= 0)
            return count == 0 ? 0 : -1;
        std::memcpy(data, m_data.constData() + pos(), size_t(count));
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
};

// Set on the replies that abortPendingRequests() ends: cancelled at quit, not timed out.
const char *const kAbortedAtQuit = "verdaneAbortedAtQuit";

// What went wrong with an exchange, told so that a reader of the log understands it. Qt reports a
// connection dropped before a reply that it could not send again as a resend failure, without a
// text of its own.
QString transportErrorText(QNetworkReply::NetworkError error, const QNetworkReply &reply)
{
    switch (error) {
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ContentReSendError:
        return QStringLiteral("连接已被服务器关闭");
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("服务器拒绝连接");
    case QNetworkReply::TimeoutError:
        return QStringLiteral("请求超时");
    default:
        return reply.errorString();
    }
}

// The error of a failed exchange: one that our deadline or the idle time-out ended is a time-out.
QNetworkReply::NetworkError exchangeError(const QNetworkReply &reply)
{
    if (reply.error() == QNetworkReply::OperationCanceledError && !reply.property(kAbortedAtQuit).toBool())
        return QNetworkReply::TimeoutError;
    if (reply.error() == QNetworkReply::ContentReSendError)
        return QNetworkReply::RemoteHostClosedError;
    return reply.error();
}

// The address of a reply as the log shows it.
QString shownUrl(const QUrl &url)
{
    return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
}

// A redirect is not followed: a request goes only to the address it was made for, with its session
// token. Ends the exchange with its own log line.
void refuseRedirect(const QNetworkReply &reply)
{
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 300 || status > 399)
        return;
    const QUrl target = reply.header(QNetworkRequest::LocationHeader).toUrl();
    VLOG(QStringLiteral("⚠️ 服务器要求重定向（HTTP %1 -> %2），未跟随，已放弃请求: %3")
             .arg(status)
             .arg(Logger::excerpt(shownUrl(target)), shownUrl(reply.url())));
    throw DomainError(NetworkUtils::kTransportErrorDomain, NetworkUtils::kRedirectRefused,
        QStringLiteral("服务器要求重定向（HTTP %1），未跟随").arg(status));
}

// Qt refuses to decompress a body that is broken or expands too far, and reports it as a content
// error beside a successful status. Ends the exchange with its own log line.
void refuseUndecodedBody(const QNetworkReply &reply)
{
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply.error() != QNetworkReply::UnknownContentError || status < 200 || status > 299)
        return;
    VLOG(QStringLiteral("⚠️ 服务器回复解压被拒绝（%1），已放弃请求: %2")
             .arg(Logger::excerpt(reply.errorString()), shownUrl(reply.url())));
    throw DomainError(NetworkUtils::kTransportErrorDomain, NetworkUtils::kDecompressionRefused,
        QStringLiteral("服务器回复解压被拒绝"));
}

} // namespace

const QString NetworkUtils::kTransportErrorDomain = QStringLiteral("QNetworkReply");
const QString NetworkUtils::kJsonErrorDomain = QStringLiteral("QJsonParseError");

NetworkUtils::APIError::APIError(QString message)
    : m_message(std::move(message))
    , m_what(m_message.toUtf8())
{ }

QNetworkAccessManager &NetworkUtils::session()
{
    static thread_local QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        manager = new QNetworkAccessManager;
        QThread *thread = QThread::currentThread();
        if (QCoreApplication::instance() && thread == QCoreApplication::instance()->thread())
            manager->setParent(QCoreApplication::instance());
        else
            QObject::connect(thread, &QThread::finished, manager.data(), &QObject::deleteLater);
    }
    return *manager;
}

void NetworkUtils::abortPendingRequests()
{
    for (QNetworkReply *reply : session().findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly)) {
        if (reply->isRunning()) {
            reply->setProperty(kAbortedAtQuit, true);
            reply->abort();
        }
    }
}

void NetworkUtils::ReplyDeleter::operator()(QNetworkReply *reply) const
{
    reply->deleteLater();
}

NetworkUtils::Reply NetworkUtils::send(QNetworkRequest request, QByteArray method, std::optional<QByteArray> payload,
    std::optional<std::chrono::milliseconds> resourceTimeout)
{
    const bool safe = method == "GET" || method == "HEAD";
    if (!safe)
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    auto *body = safe && !payload ? nullptr : new OneShotBody(payload.value_or(QByteArray()), nullptr);
    Reply reply(
        body ? session().sendCustomRequest(request, method, body) : session().sendCustomRequest(request, method));
    if (body)
        body->setParent(reply.get());
    // However slowly the reply trickles in, the exchange ends by its deadline.
    auto *deadline = new QTimer(reply.get());
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply.get(), &QNetworkReply::abort);
    deadline->start(Timing::scaled(resourceTimeout.value_or(Timing::kServerRequestDeadline)));
    return reply;
}

QCoro::Task<NetworkUtils::Reply> NetworkUtils::finish(Reply reply)
{
    co_await reply.get();
    refuseRedirect(*reply);
    refuseUndecodedBody(*reply);
    // An HTTP error status still carries a body to read; only a failed exchange is an error here.
    if (reply->error() != QNetworkReply::NoError && !isHttpStatusError(*reply)) {
        const QNetworkReply::NetworkError error = exchangeError(*reply);
        throw DomainError(kTransportErrorDomain, int(error), transportErrorText(error, *reply));
    }
    co_return std::move(reply);
}

QCoro::Task<NetworkUtils::Reply> NetworkUtils::receive(Reply reply, qint64 maxBytes, ReplyBodyReader::Sink sink)
{
    const ReplyBodyReader reader(*reply, maxBytes, std::move(sink));
    co_await reply.get();
    if (reader.refusal())
        throw *reader.refusal();
    co_return co_await finish(std::move(reply));
}

QCoro::Task<NetworkUtils::Response> NetworkUtils::exchange(QNetworkRequest request, QByteArray method,
    std::optional<QByteArray> payload, qint64 maxBytes, std::optional<std::chrono::milliseconds> resourceTimeout)
{
    Response response;
    auto collect = [&body = response.body](const QByteArray &block) -> std::optional<DomainError> {
        body.append(block);
        return std::nullopt;
    };
    response.reply = co_await receive(
        send(std::move(request), std::move(method), std::move(payload), resourceTimeout), maxBytes, collect);
    co_return response;
}

QCoro::Task<QJsonObject> NetworkUtils::fetchServerData(QString httpMethod, QString url,
    QMap<QString, QString> headers, std::optional<QJsonObject> body, qint64 maxBytes)
{
    const ServerJson::Split reply = co_await fetchSplit(
        std::move(httpMethod), std::move(url), std::move(headers), std::move(body), std::nullopt, maxBytes);
    co_return reply.document.object();
}

QCoro::Task<NetworkUtils::TreeReply> NetworkUtils::fetchServerTree(QString httpMethod, QString url,
    QMap<QString, QString> headers, QLatin1StringView treeKey, qint64 maxBytes)
{
    ServerJson::Split reply = co_await fetchSplit(
        std::move(httpMethod), std::move(url), std::move(headers), std::nullopt, treeKey, maxBytes);
    co_return TreeReply { reply.document.object(), std::move(reply.taken) };
}

QCoro::Task<ServerJson::Split> NetworkUtils::fetchSplit(QString httpMethod, QString url,
    QMap<QString, QString> headers, std::optional<QJsonObject> body, std::optional<QLatin1StringView> key,
    qint64 maxBytes)
{
    const QUrl address(url, QUrl::StrictMode);
    if (url.isEmpty() || !address.isValid())
        throw APIError(QStringLiteral("地址非法: ") + url);

    QNetworkRequest request(address);
    request.setTransferTimeout(Timing::scaledMs(Timing::kServerRequestTimeout));
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    std::optional<QByteArray> payload;
    if (body) {
        request.setRawHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json"));
        payload = QJsonDocument(*body).toJson(QJsonDocument::Compact);
    }

    Response response
        = co_await exchange(std::move(request), httpMethod.toLatin1(), std::move(payload), maxBytes);
    const bool large = response.body.size() >= kLargeReplyBytes;
    auto parse = [bytes = std::move(response.body), key] {
        QJsonParseError error;
        ServerJson::Split split
            = key ? ServerJson::parseTaking(bytes, *key, &error) : ServerJson::Split { ServerJson::parse(bytes, &error), {} };
        return std::pair(std::move(split), error);
    };
    // A whole bookmark tree is parsed on a worker; a small reply right here.
    std::pair<ServerJson::Split, QJsonParseError> parsed;
    if (large)
        parsed = co_await runInBackground(std::move(parse));
    else
        parsed = parse();
    auto &[split, parseError] = parsed;
    if (parseError.error != QJsonParseError::NoError)
        throw DomainError(kJsonErrorDomain, int(parseError.error), parseError.errorString());
    if (!split.document.isObject())
        throw APIError(QStringLiteral("数据转换异常"));
    co_return std::move(split);
}
