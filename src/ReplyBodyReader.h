#pragma once

#include "platform/DomainError.h"

#include <QByteArray>
#include <QObject>

#include <functional>
#include <optional>

class QNetworkReply;

// Reads the body of a running reply as it arrives, through a read buffer of ReplyCaps::kReadBuffer
// bytes, and hands it on block by block. A body past its cap (by its Content-Length, or as it comes)
// is logged and ends the reply, as does a block the sink refuses; nothing more is read then.
// Reading stops when the reader goes away.
class ReplyBodyReader : public QObject
{
public:
    // Takes a block of the body; an error refuses it and ends the reply.
    using Sink = std::function<std::optional<DomainError>(const QByteArray &block)>;

    // The code, in NetworkUtils::kTransportErrorDomain, of a reply refused for its size.
    static constexpr int kTooLarge = -1;

    // Starts reading; make it before the event loop runs again after the request was sent. Without
    // a sink the body is counted against the cap and dropped.
    ReplyBodyReader(QNetworkReply &reply, qint64 maxBytes, Sink sink = {}, QObject *parent = nullptr);

    // Keeps what the network layer reads ahead of the reply's reader to ReplyCaps::kReadBuffer bytes,
    // also for a request that sends a body. Call it before the event loop runs again after the
    // request was sent.
    static void limitReadBuffer(QNetworkReply &reply);

    // Why the reader ended the reply, if it did.
    const std::optional<DomainError> &refusal() const { return m_refusal; }

private:
    void take();
    void refuseTooLarge();
    void stop(DomainError error);

    QNetworkReply &m_reply;
    const qint64 m_maxBytes;
    const Sink m_sink;
    qint64 m_received = 0;
    std::optional<DomainError> m_refusal;
};
