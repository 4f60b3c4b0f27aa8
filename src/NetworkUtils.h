#pragma once

#include "ReplyBodyReader.h"
#include "ServerJson.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QMap>
#include <QNetworkRequest>
#include <QString>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// The generic JSON request to the server. Callers set the request code and the session token in
// the header fields themselves and judge the returned object.
class NetworkUtils
{
public:
    NetworkUtils() = delete;

    // Thrown for an address that does not parse and for a reply whose top level is not an object.
    class APIError : public std::exception
    {
    public:
        explicit APIError(QString message);
        const QString &message() const { return m_message; }
        const char *what() const noexcept override { return m_what.constData(); }

    private:
        QString m_message;
        QByteArray m_what;
    };

    // Sends one request and gives back the reply's top-level JSON object, whatever the HTTP status.
    // Throws APIError (see above), or DomainError with the domain kTransportErrorDomain (code: the
    // QNetworkReply::NetworkError, or ReplyBodyReader::kTooLarge for a reply of more than `maxBytes`)
    // when no usable reply arrives, or kJsonErrorDomain (code: the QJsonParseError::ParseError) when
    // the reply is not JSON.
    static QCoro::Task<QJsonObject> fetchServerData(QString httpMethod, QString url, QMap<QString, QString> headers,
        std::optional<QJsonObject> body, qint64 maxBytes);
    // As fetchServerData(), for a reply whose object carries a whole bookmark tree as the string under
    // `treeKey`: the tree comes as UTF-8 (none when the key holds no string) and reads as "" in the
    // object.
    struct TreeReply
    {
        QJsonObject object;
        std::optional<QByteArray> tree;
    };
    static QCoro::Task<TreeReply> fetchServerTree(QString httpMethod, QString url, QMap<QString, QString> headers,
        QLatin1StringView treeKey, qint64 maxBytes);

    static const QString kTransportErrorDomain; // "QNetworkReply"
    // Codes of that domain for an exchange ended here: a redirect (which is never followed) and a
    // body Qt refused to decompress. Each is logged on its own line.
    static constexpr int kRedirectRefused = -2;
    static constexpr int kDecompressionRefused = -3;
    static const QString kJsonErrorDomain; // "QJsonParseError"
    // From this size on a reply is parsed on a worker thread, off the caller's.
    static constexpr qsizetype kLargeReplyBytes = 1024 * 1024;

    // The HTTP client of the calling thread, made on first use and kept while the thread runs.
    static QNetworkAccessManager &session();
    // Aborts the requests still open on this thread's session, so that their awaiting tasks end
    // (with a transport error) before the application does.
    static void abortPendingRequests();

    struct ReplyDeleter
    {
        void operator()(QNetworkReply *reply) const;
    };
    using Reply = std::unique_ptr<QNetworkReply, ReplyDeleter>;

    // A finished exchange: the reply (status and headers) and its body.
    struct Response
    {
        Reply reply;
        QByteArray body;
    };

    // Sends the request on session() and gives back the finished reply, whatever its HTTP status,
    // with its body of at most `maxBytes` bytes. Throws DomainError (kTransportErrorDomain) when the
    // exchange itself failed; a connection closed before the reply counts as RemoteHostClosedError,
    // an exchange that its idle time-out or its deadline ended as TimeoutError, and a longer body as
    // ReplyBodyReader::kTooLarge. The whole exchange is abandoned after the resource time-out
    // (scaled), or kServerRequestDeadline without one, however busy it is.
    static QCoro::Task<Response> exchange(QNetworkRequest request, QByteArray method,
        std::optional<QByteArray> payload, qint64 maxBytes,
        std::optional<std::chrono::milliseconds> resourceTimeout = std::nullopt);
    // exchange() in two steps, for a caller that takes the body as it arrives: send() starts the
    // request with its deadline armed, receive() hands the body to `sink` block by block and gives
    // back the finished reply; it throws as exchange() does, and rethrows what the sink refused with.
    static Reply send(QNetworkRequest request, QByteArray method, std::optional<QByteArray> payload,
        std::optional<std::chrono::milliseconds> resourceTimeout = std::nullopt);
    static QCoro::Task<Reply> receive(Reply reply, qint64 maxBytes, ReplyBodyReader::Sink sink);

private:
    static QCoro::Task<Reply> finish(Reply reply);
    // The exchange of fetchServerData() and fetchServerTree(), the string under `key` taken out of
    // the reply when there is a key.
    static QCoro::Task<ServerJson::Split> fetchSplit(QString httpMethod, QString url, QMap<QString, QString> headers,
        std::optional<QJsonObject> body, std::optional<QLatin1StringView> key, qint64 maxBytes);
};
