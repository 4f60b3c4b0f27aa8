/*
 * Plays the HTTP and web-socket server for tests on one loopback port. Bytes arriving on a
 * connection go to serve(), which cuts out one request at a time, records it, picks a scripted
 * reply with replyFor() and has respond() send it at once, later or in pieces. Upgrades under
 * "/ws" move to the web-socket server, whose connections are addressed by number from then on.
 * m_busy ties this together: a connection listed there is served as HTTP, and a true value means
 * that a reply is still due. Everything runs on the event loop, so the waiting functions keep that
 * loop turning.
 */
#include "FakeServer.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

namespace {

constexpr QByteArrayView kHeadEnd = "\r\n\r\n";
// The size of each chunk of a streamed body.
constexpr qint64 kChunk = 256 * 1024;

struct Parsed
{
    FakeServer::Request request;
    qsizetype length = 0; // head and body
    bool upgrade = false;
};

// One complete request at the start of the buffer, or nothing while more bytes are needed.
std::optional<Parsed> parseRequest(const QByteArray &buffer)
{
    const qsizetype headEnd = buffer.indexOf(kHeadEnd);
    if (headEnd < 0)
        return std::nullopt;
    Parsed parsed;
    // Splitting at the line feed leaves the carriage return on each line; the trimming below takes
    // it off.
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    parsed.request.method = requestLine.value(0);
    parsed.request.path = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            parsed.request.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
    }
    parsed.upgrade = parsed.request.header("upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
    // A missing Content-Length converts to 0, which means a request without a body.
    const qsizetype bodyLength = parsed.upgrade ? 0 : parsed.request.header("content-length").toLongLong();
    // With 60 bytes before the blank line and a Content-Length of 10 the request takes 60 + 4 + 10
    // = 74 bytes; while 73 are buffered, the caller has to wait for more.
    parsed.length = headEnd + kHeadEnd.size() + bodyLength;
    if (buffer.size() < parsed.length)
        return std::nullopt;
    parsed.request.body = buffer.mid(headEnd + kHeadEnd.size(), bodyLength);
    return parsed;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// What a request gets when the script has no answer for its code.
FakeServer::Reply notFoundReply()
{
    return FakeServer::Reply::json({{QStringLiteral("success"), false}}, 404);
}

} // namespace

QByteArray FakeServer::Request::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        // A header that is present but empty comes back as an empty, non-null array, because
        // hasHeader() reads null as absent. The first of several headers with the same name wins.
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value.isNull() ? QByteArray("") : value;
    }
    return {};
}

bool FakeServer::Request::hasHeader(const QByteArray &name) const
{
    return !header(name).isNull();
}

QJsonObject FakeServer::Request::jsonBody() const
{
    // A body that is not a JSON object yields an empty object, not an error.
    return QJsonDocument::fromJson(body).object();
}

FakeServer::Reply FakeServer::Reply::json(const QJsonObject &object, int status)
{
    return raw(QJsonDocument(object).toJson(QJsonDocument::Compact), "application/json", status);
}

FakeServer::Reply FakeServer::Reply::ok(QJsonObject object)
{
    object.insert(QStringLiteral("success"), true);
    return json(object);
}

FakeServer::Reply FakeServer::Reply::raw(const QByteArray &body, const QByteArray &contentType, int status)
{
    Reply reply;
    reply.status = status;
    reply.body = body;
    if (!contentType.isEmpty())
        reply.headers.append({QByteArray("Content-Type"), contentType});
    return reply;
}

FakeServer::Reply FakeServer::Reply::dropped()
{
    Reply reply;
    reply.drop = true;
    return reply;
}

FakeServer::Reply FakeServer::Reply::hanging()
{
    Reply reply;
    reply.hang = true;
    return reply;
}

FakeServer::Reply FakeServer::Reply::trickling(const QByteArray &body, std::chrono::milliseconds interval)
{
    Reply reply = raw(body, "application/json");
    reply.trickle = interval;
    return reply;
}

FakeServer::Reply FakeServer::Reply::streaming(qint64 bytes)
{
    Reply reply;
    reply.streamed = bytes;
    return reply;
}

FakeServer::Reply FakeServer::Reply::endless()
{
    // The largest qint64 is the mark by which stream() recognizes an endless body; it is not used
    // as a length.
    return streaming(std::numeric_limits<qint64>::max());
}

FakeServer::Reply &FakeServer::Reply::after(std::chrono::milliseconds wait)
{
    delay = wait;
    return *this;
}

FakeServer::Reply &FakeServer::Reply::untilReleased()
{
    held = true;
    return *this;
}

FakeServer::Reply &FakeServer::Reply::afterApplying()
{
    applied = true;
    return *this;
}

FakeServer::FakeServer(QObject *parent)
    : QObject(parent)
    , m_tcpServer(new QTcpServer(this))
    , m_wsServer(new QWebSocketServer(QStringLiteral("FakeServer"), QWebSocketServer::NonSecureMode, this))
    , m_defaultReply(notFoundReply())
{
    m_wsServer->setSupportedSubprotocols({QStringLiteral("chat")});
    connect(m_tcpServer, &QTcpServer::newConnection, this, &FakeServer::onNewTcpConnection);
    // This server is not told to listen: its connections come from handOverUpgrade(), so both
    // protocols share the port of the TCP server.
    connect(m_wsServer, &QWebSocketServer::newConnection, this, &FakeServer::onNewWebSocket);
    // Without a port argument the system picks a free one, so several servers can run side by
    // side.
    if (!m_tcpServer->listen(QHostAddress::LocalHost))
        qFatal("FakeServer: cannot listen on the loopback interface");
}

FakeServer::~FakeServer()
{
    // The web sockets refer to TCP sockets that the TCP server owns: end them first.
    for (WsEntry &ws : m_wsConnections) {
        if (ws.socket) {
            // Disconnecting first keeps abort() from running the disconnected handler, which would
            // emit wsDisconnected and schedule a second deletion.
            ws.socket->disconnect(this);
            ws.socket->abort();
            delete ws.socket.data();
        }
    }
}

QUrl FakeServer::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port()));
}

QUrl FakeServer::wsUrl() const
{
    return QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port()));
}

quint16 FakeServer::port() const
{
    return m_tcpServer->serverPort();
}

QString FakeServer::unreachableUrlString()
{
    // Listening briefly obtains a port number that was free; the local server closes on return, so
    // a connection to that port should be refused.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost);
    return QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
}

void FakeServer::setReply(const QByteArray &code, const Reply &reply)
{
    m_replies.insert(code, reply);
}

void FakeServer::enqueueReply(const QByteArray &code, const Reply &reply)
{
    m_queued[code].push_back(reply);
}

void FakeServer::setDefaultReply(const Reply &reply)
{
    m_defaultReply = reply;
}

QList<FakeServer::Request> FakeServer::requests(const QByteArray &code) const
{
    QList<Request> matching;
    for (const Request &request : m_requests) {
        if (request.code() == code)
            matching.append(request);
    }
    return matching;
}

bool FakeServer::waitForRequests(qsizetype count, std::chrono::milliseconds timeout)
{
    return spinUntil([&] { return m_requests.size() >= count; }, timeout);
}

void FakeServer::onNewTcpConnection()
{
    while (QTcpSocket *socket = m_tcpServer->nextPendingConnection()) {
        m_busy.insert(socket, false);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_busy.remove(socket);
            socket->deleteLater();
        });
        // Data may have arrived before readyRead was connected, so the buffer is checked once
        // right away.
        serve(socket);
    }
}

// Answers the complete requests waiting on a connection, one at a time. The head is peeked, not
// read, so that an upgrade reaches the web-socket server untouched.
void FakeServer::serve(QTcpSocket *socket)
{
    // The loop takes up requests sent back to back, and stops while a reply is due so that answers
    // leave in request order. The entry is checked on each turn because answering can drop the
    // connection and remove it.
    while (m_busy.contains(socket) && !m_busy.value(socket)) {
        const std::optional<Parsed> parsed = parseRequest(socket->peek(socket->bytesAvailable()));
        if (!parsed)
            return;
        if (parsed->upgrade && parsed->request.path.startsWith("/ws")) {
            handOverUpgrade(socket, parsed->request);
            return;
        }
        // Takes exactly one request off the socket and leaves the start of the next in the buffer.
        socket->read(parsed->length);
        m_requests.append(parsed->request);
        // The request is recorded by now, so waitForRequests() counts it, but its reply is chosen
        // only in releaseSession(), from the script as it stands then.
        if (m_heldSessions.contains(QString::fromUtf8(parsed->request.header("identify")))) {
            m_busy[socket] = true;
            m_heldRequests.append({ QPointer<QTcpSocket>(socket), parsed->request });
            return;
        }
        if (!respond(socket, replyFor(parsed->request)))
            return;
    }
}

// Returns true when the reply went out at once and the caller may go on with the next request.
// False means the connection was marked busy and whoever finishes the reply has to resume serving.
bool FakeServer::respond(QTcpSocket *socket, const Reply &reply)
{
    if (reply.delay.count() == 0 && !reply.held && !reply.hang && reply.trickle.count() == 0 && reply.streamed < 0) {
        answer(socket, reply);
        return true;
    }
    m_busy[socket] = true;
    // Nothing clears the busy mark of a hanging reply, so later requests on this connection stay
    // unanswered too.
    if (reply.hang)
        return false;
    // The first kind that applies wins: a reply that is both held and delayed waits for
    // releaseHeld(), and its delay is not used.
    if (reply.trickle.count() > 0)
        trickle(socket, serialize(reply), reply.trickle);
    else if (reply.streamed >= 0)
        stream(socket, reply);
    else if (reply.held)
        m_held.append({ QPointer<QTcpSocket>(socket), reply });
    else
        QTimer::singleShot(reply.delay, socket, [this, socket, reply] { answerAndServeNext(socket, reply); });
    return false;
}

void FakeServer::answerAndServeNext(QTcpSocket *socket, const Reply &reply)
{
    answer(socket, reply);
    // A dropped connection has lost its entry by now; writing to m_busy without this check would
    // add it again.
    if (m_busy.contains(socket)) {
        m_busy[socket] = false;
        serve(socket);
    }
}

void FakeServer::releaseHeld()
{
    // The list is emptied before answering, because serving the next request may hold another
    // reply. That one waits for the next release.
    const auto held = std::exchange(m_held, {});
    for (const auto &[socket, reply] : held) {
        if (socket)
            answerAndServeNext(socket, reply);
    }
}

void FakeServer::holdSession(const QString &token)
{
    m_heldSessions.insert(token);
}

void FakeServer::releaseSession(const QString &token)
{
    m_heldSessions.remove(token);
    // Collects the parked requests of other sessions, which stay parked in their order.
    QList<std::pair<QPointer<QTcpSocket>, Request>> still;
    for (auto &[socket, request] : std::exchange(m_heldRequests, {})) {
        if (QString::fromUtf8(request.header("identify")) != token) {
            still.append({ socket, request });
        } else if (socket && m_busy.contains(socket) && respond(socket, replyFor(request))) {
            // The mark was set when the request was parked. It is cleared here only after an
            // immediate answer; for a deferred reply respond() returns false and the mark must
            // stay.
            m_busy[socket] = false;
            serve(socket);
        }
    }
    // Added to the list, not assigned, since serving above may have parked new requests in the
    // meantime.
    m_heldRequests += still;
}

void FakeServer::handOverUpgrade(QTcpSocket *socket, const Request &request)
{
    m_upgradeRequests.append(request);
    if (m_upgradeRefusal != 0) {
        ++m_refusedUpgrades;
        // Discards the peeked handshake so that it is not parsed again as a request.
        socket->read(socket->bytesAvailable());
        Reply refusal = Reply::raw(QByteArray(), QByteArray(), m_upgradeRefusal);
        refusal.headers.append({QByteArray("Connection"), QByteArray("close")});
        answer(socket, refusal);
        socket->disconnectFromHost();
        return;
    }
    if (m_stallUpgrades) {
        ++m_stalledUpgrades;
        socket->read(socket->bytesAvailable());
        // The client keeps an open connection without a handshake answer, and the busy mark makes
        // serve() ignore whatever else it sends.
        m_busy[socket] = true;
        return;
    }
    m_busy.remove(socket);
    // The HTTP handlers must be gone before the handover, or serve() would go on parsing
    // web-socket frames as requests. The handshake is still in the buffer for the web-socket
    // server to read.
    socket->disconnect(this);
    m_wsServer->handleConnection(socket);
}

FakeServer::Reply FakeServer::replyFor(const Request &request)
{
    // Sources are asked in a fixed order: an outage beats everything, then come GET replies by
    // path, queued replies for the code, the account, the lasting reply for the code and the
    // default.
    if (m_outage)
        return Reply::json({ { QStringLiteral("success"), false } }, 503);
    if (const std::optional<Reply> reply = getReplyFor(request))
        return *reply;
    auto queued = m_queued.find(request.code());
    if (queued != m_queued.end() && !queued->empty()) {
        Reply reply = queued->front();
        queued->pop_front();
        // The account still handles the request, but its own reply is thrown away and the queued
        // one is sent. A queued 500 marked this way shows the client a failure after the request
        // was processed.
        if (reply.applied)
            accountReply(request);
        return reply;
    }
    if (std::optional<Reply> reply = accountReply(request))
        return *reply;
    return m_replies.value(request.code(), m_defaultReply);
}

void FakeServer::setGetReply(const QByteArray &path, const Reply &reply)
{
    m_getReplies.insert(path, reply);
}

QList<FakeServer::Request> FakeServer::getRequests(const QByteArray &path) const
{
    QList<Request> matching;
    for (const Request &request : m_requests) {
        if (request.method == "GET" && request.path == path)
            matching.append(request);
    }
    return matching;
}

std::optional<FakeServer::Reply> FakeServer::getReplyFor(const Request &request) const
{
    // The path is compared as a whole, including a query string.
    const auto reply = m_getReplies.constFind(request.path);
    if (request.method != "GET" || reply == m_getReplies.constEnd())
        return std::nullopt;
    return *reply;
}

void FakeServer::answer(QTcpSocket *socket, const Reply &reply)
{
    if (reply.drop) {
        socket->abort();
        return;
    }
    socket->write(serialize(reply));
    socket->flush();
}

void FakeServer::trickle(QTcpSocket *socket, const QByteArray &bytes, std::chrono::milliseconds interval)
{
    // As a child of the socket, the timer ends with the connection.
    auto *timer = new QTimer(socket);
    auto sent = std::make_shared<qsizetype>(0);
    connect(timer, &QTimer::timeout, socket, [socket, timer, bytes, sent] {
        socket->write(bytes.mid(*sent, 1));
        // Reached after one tick per byte: 200 bytes at 10 ms take about two seconds. The total is
        // at least a status line, so the count cannot start beyond the end.
        if (++*sent == bytes.size())
            timer->stop();
    });
    timer->start(interval);
}

// Chunks of filler go out whenever little is left to write, until the body is complete; an endless
// body is cut off by dropping the connection.
void FakeServer::stream(QTcpSocket *socket, const Reply &reply)
{
    const auto chunkOf = [](qint64 size) {
        // A chunk is its size in hexadecimal, the data and a line end; 262144 bytes are announced
        // as "40000".
        return QByteArray::number(size, 16) + "\r\n" + QByteArray(size, Reply::kFiller) + "\r\n";
    };
    static const QByteArray chunk = chunkOf(kChunk);
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    for (const auto &[name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    socket->write(head + "Transfer-Encoding: chunked\r\n\r\n");
    const bool endless = reply.streamed == std::numeric_limits<qint64>::max();
    // Shared, because connect() keeps its own copy of the lambda and both copies must count down
    // the same number.
    auto remaining = std::make_shared<qint64>(endless ? Reply::kEndlessCut : reply.streamed);
    auto pump = [this, socket, remaining, endless, chunkOf] {
        // Writing the final chunk raises bytesWritten again; the negative value keeps that call
        // from ending the body twice.
        if (*remaining < 0)
            return;
        // At most about four chunks wait in the socket, so a huge body does not pile up in memory;
        // bytesWritten calls back for more.
        while (*remaining > 0 && socket->bytesToWrite() < 4 * kChunk) {
            // A body of 600 KiB goes out as 256, 256 and 88 KiB.
            const qint64 size = std::min(*remaining, kChunk);
            socket->write(size == kChunk ? chunk : chunkOf(size));
            *remaining -= size;
        }
        if (*remaining > 0)
            return;
        *remaining = -1; // the body is complete
        if (endless) {
            // The closing chunk is left out, so the client sees a body that was cut off.
            socket->abort();
            return;
        }
        socket->write("0\r\n\r\n");
        if (m_busy.contains(socket)) {
            m_busy[socket] = false;
            // Queued, because the body may be completed while serve() is still on the stack or in
            // the middle of a bytesWritten signal.
            QMetaObject::invokeMethod(socket, [this, socket] { serve(socket); }, Qt::QueuedConnection);
        }
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, pump);
    pump();
}

QByteArray FakeServer::serialize(const Reply &reply)
{
    // A reason set in the reply takes precedence over the standard phrase.
    const QByteArray reason = reply.reason.isEmpty() ? reasonPhrase(reply.status) : reply.reason;
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason + "\r\n";
    for (const auto &[name, value] : reply.headers)
        bytes += name + ": " + value + "\r\n";
    bytes += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n";
    return bytes + reply.body;
}

void FakeServer::onNewWebSocket()
{
    while (QWebSocket *socket = m_wsServer->nextPendingConnection()) {
        // The position in m_wsConnections serves as the connection number. Entries remain after
        // closing, so numbers stay valid and the closing details can still be read.
        const int index = int(m_wsConnections.size());
        WsEntry ws;
        ws.socket = socket;
        const QNetworkRequest handshake = socket->request();
        ws.info.path = handshake.url().path(QUrl::FullyEncoded).toUtf8();
        for (const QByteArray &name : handshake.rawHeaderList())
            ws.info.headers.append({name, handshake.rawHeader(name)});
        ws.info.subprotocol = socket->subprotocol();
        m_wsConnections.push_back(ws);
        connect(socket, &QWebSocket::textMessageReceived, this, [this, index](const QString &text) {
            // Logged before anything answers, so the log shows a frame ahead of its reply. The
            // custom responder gets only the frames that the account does not answer.
            m_frames.append({index, Direction::Received, text});
            if (answerAccountFrame(index, text))
                return;
            if (m_frameResponder)
                m_frameResponder(index, text);
        });
        connect(socket, &QWebSocket::disconnected, this, [this, index] {
            WsEntry &closed = m_wsConnections.at(size_t(index));
            closed.info.open = false;
            if (closed.socket) {
                // Code and reason are copied now because the socket is about to be deleted.
                closed.info.closeCode = closed.socket->closeCode();
                closed.info.closeReason = closed.socket->closeReason();
                closed.socket->deleteLater();
            }
            Q_EMIT wsDisconnected(index);
        });
        Q_EMIT wsConnected(index);
    }
}

FakeServer::WsEntry *FakeServer::entry(int connection)
{
    if (connection < 0 || size_t(connection) >= m_wsConnections.size())
        return nullptr;
    WsEntry &ws = m_wsConnections[size_t(connection)];
    // Closed connections and unknown numbers give null, which turns the sending and closing calls
    // below into no-ops.
    return ws.socket && ws.info.open ? &ws : nullptr;
}

void FakeServer::sendText(int connection, const QString &text, quint64 frameSize)
{
    if (WsEntry *ws = entry(connection)) {
        m_frames.append({connection, Direction::Sent, text});
        const quint64 usual = ws->socket->outgoingFrameSize();
        // A small size splits the message: 25 bytes with a frame size of 10 go out as frames of
        // 10, 10 and 5. Zero keeps the usual size, which is restored afterwards for later
        // messages.
        if (frameSize > 0)
            ws->socket->setOutgoingFrameSize(std::min(frameSize, QWebSocket::maxOutgoingFrameSize()));
        ws->socket->sendTextMessage(text);
        ws->socket->setOutgoingFrameSize(usual);
    }
}

void FakeServer::sendJson(int connection, const QJsonObject &object)
{
    sendText(connection, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

void FakeServer::sendBinary(int connection, const QByteArray &data)
{
    // Unlike text, binary messages are not entered in the frame log.
    if (WsEntry *ws = entry(connection))
        ws->socket->sendBinaryMessage(data);
}

void FakeServer::closeConnection(int connection, QWebSocketProtocol::CloseCode code, const QString &reason)
{
    if (WsEntry *ws = entry(connection))
        ws->socket->close(code, reason);
}

void FakeServer::abortConnection(int connection)
{
    if (WsEntry *ws = entry(connection))
        ws->socket->abort();
}

void FakeServer::stopReadingAndFlood(int connection, std::chrono::milliseconds replyInterval)
{
    WsEntry *ws = entry(connection);
    if (!ws)
        return;
    QWebSocket *socket = ws->socket;
    // The TCP socket under the WebSocket: nothing handles what it reads any more, and it reads no
    // further than one byte, so the client's data waits in the network.
    for (QTcpSocket *tcp : findChildren<QTcpSocket *>()) {
        // The TCP socket is found by the peer's address and port, which it shares with the web
        // socket.
        if (tcp->peerPort() == socket->peerPort() && tcp->peerAddress() == socket->peerAddress()) {
            QObject::disconnect(tcp, &QIODevice::readyRead, nullptr, nullptr);
            tcp->readAll();
            tcp->setReadBufferSize(1);
        }
    }
    auto *pings = new QTimer(socket);
    connect(pings, &QTimer::timeout, socket, [socket] {
        static const QByteArray payload(125, 'p');
        // A ping carries at most 125 bytes of payload. The limit on waiting bytes ends the loop
        // when the client reads slowly, and the zero timer refills on later turns of the event
        // loop.
        while (socket->bytesToWrite() < 64 * 1024 && socket->state() == QAbstractSocket::ConnectedState)
            socket->ping(payload);
    });
    pings->start(0);
    auto *replies = new QTimer(socket);
    connect(replies, &QTimer::timeout, socket,
        [socket] { socket->sendTextMessage(QStringLiteral(R"({"type":"heartbeat_response"})")); });
    replies->start(replyInterval);
}

QStringList FakeServer::receivedFrames(int connection) const
{
    QStringList texts;
    for (const Frame &frame : m_frames) {
        if (frame.connection == connection && frame.direction == Direction::Received)
            texts.append(frame.text);
    }
    return texts;
}

bool FakeServer::waitForWsConnections(qsizetype count, std::chrono::milliseconds timeout)
{
    // The count covers all connections since the start, closed ones included, not just new ones.
    return spinUntil([&] { return wsConnectionCount() >= count; }, timeout);
}

bool FakeServer::waitForReceivedFrames(int connection, qsizetype count, std::chrono::milliseconds timeout)
{
    return spinUntil([&] { return receivedFrames(connection).size() >= count; }, timeout);
}

bool FakeServer::waitForWsClosed(int connection, std::chrono::milliseconds timeout)
{
    return spinUntil(
        [&] { return connection < wsConnectionCount() && !wsConnection(connection).open; }, timeout);
}

bool FakeServer::waitForWsSent(int connection, std::chrono::milliseconds timeout)
{
    return spinUntil(
        [&] {
            // Looked up on each check because the connection may close during the wait; a closed
            // one has nothing left to send and ends it with true.
            const WsEntry *ws = entry(connection);
            return !ws || ws->socket->bytesToWrite() == 0;
        },
        timeout);
}

bool FakeServer::spinUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // timeout of zero.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // Waiting has to process events, since the server's own sockets and timers depend on this
        // loop; a plain sleep would stall them.
        QTest::qWait(5);
    }
    return true;
}
