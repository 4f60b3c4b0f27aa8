#include "ReplyBodyReader.h"

#include "Logger.h"
#include "NetworkUtils.h"
#include "ReplyCaps.h"

#include <QNetworkReply>

ReplyBodyReader::ReplyBodyReader(QNetworkReply &reply, qint64 maxBytes, Sink sink, QObject *parent)
    : QObject(parent)
    , m_reply(reply)
    , m_maxBytes(maxBytes)
    , m_sink(std::move(sink))
{
    limitReadBuffer(reply);
    connect(&reply, &QNetworkReply::metaDataChanged, this, [this] {
        const QVariant length = m_reply.header(QNetworkRequest::ContentLengthHeader);
        if (!m_refusal && length.isValid() && length.toLongLong() > m_maxBytes)
            refuseTooLarge();
    });
    connect(&reply, &QNetworkReply::readyRead, this, &ReplyBodyReader::take);
    // Made before anyone awaits the reply, so the last blocks are taken before its end is reported.
    connect(&reply, &QNetworkReply::finished, this, &ReplyBodyReader::take);
}

void ReplyBodyReader::limitReadBuffer(QNetworkReply &reply)
{
    reply.setReadBufferSize(ReplyCaps::kReadBuffer);
    // Qt hands the size on to its network thread only once the request has started, and a request
    // with a body starts on the next pass of the event loop: a size set before then would be lost,
    // and the whole body read ahead of the reader. Posted now, this runs right after that start.
    QMetaObject::invokeMethod(
        &reply, [&reply] { reply.setReadBufferSize(ReplyCaps::kReadBuffer); }, Qt::QueuedConnection);
}

void ReplyBodyReader::take()
{
    while (!m_refusal && m_reply.bytesAvailable() > 0) {
        const QByteArray block = m_reply.read(ReplyCaps::kReadBuffer);
        m_received += block.size();
        if (m_received > m_maxBytes) {
            refuseTooLarge();
        } else if (m_sink) {
            if (std::optional<DomainError> refused = m_sink(block))
                stop(std::move(*refused));
        }
    }
}

void ReplyBodyReader::refuseTooLarge()
{
    VLOG(QStringLiteral("⚠️ 服务器回复超过大小上限（%1 字节），已放弃请求: %2")
             .arg(m_maxBytes)
             .arg(m_reply.url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
    stop(DomainError(NetworkUtils::kTransportErrorDomain, kTooLarge,
        QStringLiteral("服务器回复超过大小上限（%1 字节）").arg(m_maxBytes)));
}

// The reply is ended from the event loop, not from inside its own signal.
void ReplyBodyReader::stop(DomainError error)
{
    m_refusal = std::move(error);
    QMetaObject::invokeMethod(&m_reply, &QNetworkReply::abort, Qt::QueuedConnection);
}
