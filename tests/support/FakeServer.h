#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QWebSocketProtocol>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

// An in-process stand-in for the account's server, for tests. It listens on one loopback port and
// runs on the thread that creates it (the test's main thread); tests spin the event loop (QTRY_*,
// waitFor*, a blocking task wait) while the code under test talks to it.
//
// HTTP: every request is recorded (method, path, headers, body). A request is answered by its
// "code" header: first by the oldest reply queued for that code (enqueueReply), then by the
// standing reply for that code (setReply), else by the default reply
// (404 with {"success":false} unless setDefaultReply changed it). A reply can carry any status,
// headers and body, wait before it is sent, never be sent (hang: the client times out) or drop the
// connection without an answer; a queued reply may first apply the request as the stateful mode
// does. Keep-alive connections are served one request at a time.
//
// WebSocket: a GET "/ws" with an upgrade is handed to a QWebSocketServer that speaks the
// subprotocol "chat" (refuseUpgrades() answers the handshake with an HTTP status instead,
// stallUpgrades() never answers it). Every upgrade request is recorded, accepted or not. Every
// connection gets an index from 0 in order of arrival; its handshake headers, the frames in both
// directions and the close code the client sent are recorded. Frames are answered only by the
// frame responder, so without one the server stays silent; tests push frames, close with a code
// or abort a connection at any time.
class FakeServer : public QObject
{
    Q_OBJECT

public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    struct Request
    {
        QByteArray method;
        QByteArray path;
        Headers headers; // as sent, names in their original case
        QByteArray body;

        // The value of a header, names compared without regard to case; null when absent.
        QByteArray header(const QByteArray &name) const;
        bool hasHeader(const QByteArray &name) const;
        QByteArray code() const { return header("code"); }
        // The body read as a JSON object (empty when it is not one).
        QJsonObject jsonBody() const;
    };

    struct Reply
    {
        int status = 200;
        // The status line's reason phrase; empty: the usual one for the status.
        QByteArray reason;
        Headers headers;
        QByteArray body;
        // Wait this long (unscaled) before answering or dropping.
        std::chrono::milliseconds delay{0};
        // Close the connection instead of answering.
        bool drop = false;
        // Never answer; the connection stays open until the client gives up.
        bool hang = false;
        // Answer only when the test calls releaseHeld().
        bool held = false;
        // In stateful mode, first apply the request to its account as the stateful answer would:
        // an upload the server took whose answer is late or lost.
        bool applied = false;
        // Send the whole answer one byte at a time, this far apart (unscaled); 0 sends it at once.
        std::chrono::milliseconds trickle{0};
        // When not negative, the body is this many filler bytes (kFiller) instead of `body`, sent
        // chunked as fast as the connection takes them and never held whole.
        qint64 streamed = -1;

        static Reply json(const QJsonObject &object, int status = 200);
        // A 200 JSON reply of `object` with "success" true.
        static Reply ok(QJsonObject object = {});
        static Reply raw(const QByteArray &body, const QByteArray &contentType, int status = 200);
        static Reply dropped();
        static Reply hanging();
        // A 200 JSON reply of `body` that trickles in a byte every `interval`.
        static Reply trickling(const QByteArray &body, std::chrono::milliseconds interval);
        // A 200 reply of `bytes` filler bytes, streamed.
        static Reply streaming(qint64 bytes);
        // A 200 reply streamed without end; the server drops the connection after kEndlessCut
        // bytes, far past every cap, so that a client that never stops cannot exhaust the machine.
        static Reply endless();
        static constexpr char kFiller = 'v';
        static constexpr qint64 kEndlessCut = qint64(1) << 30;
        Reply &after(std::chrono::milliseconds wait);
        Reply &untilReleased();
        Reply &afterApplying();
    };

    enum class Direction { Received, Sent };

    struct Frame
    {
        int connection;
        Direction direction;
        QString text;
    };

    struct WsConnection
    {
        QByteArray path;
        Headers headers;              // of the upgrade request
        QString subprotocol;          // the one agreed in the handshake
        bool open = true;
        int closeCode = -1;           // what the client's close frame carried, -1 while open
        QString closeReason;
    };

    // Called for every text frame the server receives; answer with sendText / closeConnection.
    using FrameResponder = std::function<void(int connection, const QString &text)>;

    explicit FakeServer(QObject *parent = nullptr);
    ~FakeServer() override;

    // http://127.0.0.1:<port> (no trailing slash), the address clients post to.
    QUrl url() const;
    QString urlString() const { return url().toString(); }
    // ws://127.0.0.1:<port>/ws
    QUrl wsUrl() const;
    quint16 port() const;
    // An http address on the loopback where nothing listens: connecting to it is refused.
    static QString unreachableUrlString();

    // --- HTTP script
    void setReply(const QByteArray &code, const Reply &reply);
    void enqueueReply(const QByteArray &code, const Reply &reply);
    // Answers every request whose reply was held back (Reply::untilReleased()).
    void releaseHeld();
    // The HTTP requests of a session (by its "identify") are recorded as they arrive and answered,
    // as if they arrived then, only once the session is released, in order of arrival.
    void holdSession(const QString &token);
    void releaseSession(const QString &token);
    // While the server is out, every HTTP request is answered 503.
    void setOutage(bool out) { m_outage = out; }
    void setDefaultReply(const Reply &reply);

    // --- HTTP record
    const QList<Request> &requests() const { return m_requests; }
    QList<Request> requests(const QByteArray &code) const;
    bool waitForRequests(qsizetype count, std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // --- HTTP GET by path: a GET whose path (as the request line gives it, query included) has a
    // reply set here gets that reply, before any reply by code.
    void setGetReply(const QByteArray &path, const Reply &reply);
    QList<Request> getRequests(const QByteArray &path) const;

    // --- WebSocket script
    void setFrameResponder(FrameResponder responder) { m_frameResponder = std::move(responder); }
    // Answer upgrade requests with this HTTP status instead of accepting them; 0 accepts again.
    void refuseUpgrades(int status) { m_upgradeRefusal = status; }
    // Read upgrade requests and never answer them: the client's handshake has to time out.
    void stallUpgrades(bool stall) { m_stallUpgrades = stall; }
    // `frameSize` > 0 sends the text in frames of at most that many bytes (one frame when it is at
    // least the text's size); 0 leaves Qt's usual size of 512 KiB.
    void sendText(int connection, const QString &text, quint64 frameSize = 0);
    void sendJson(int connection, const QJsonObject &object);
    void sendBinary(int connection, const QByteArray &data);
    void closeConnection(int connection, QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeNormal,
                         const QString &reason = QString());
    // Tears the TCP connection down without a close frame.
    void abortConnection(int connection);
    // From now on reads nothing more of the connection, as a server that has stopped reading it,
    // while it sends pings of 125 bytes as fast as the connection takes them and an unasked
    // {"type":"heartbeat_response"} every `replyInterval`, until the connection ends.
    void stopReadingAndFlood(int connection, std::chrono::milliseconds replyInterval);

    // --- WebSocket record
    qsizetype wsConnectionCount() const { return qsizetype(m_wsConnections.size()); }
    const WsConnection &wsConnection(int connection) const { return m_wsConnections.at(size_t(connection)).info; }
    const QList<Frame> &frames() const { return m_frames; }
    // Texts received on one connection, in order.
    QStringList receivedFrames(int connection) const;
    qsizetype upgradeRefusals() const { return m_refusedUpgrades; }
    qsizetype stalledUpgrades() const { return m_stalledUpgrades; }
    // Every upgrade request at "/ws", in order of arrival, whatever its answer.
    const QList<Request> &upgradeRequests() const { return m_upgradeRequests; }
    bool waitForWsConnections(qsizetype count, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    bool waitForReceivedFrames(int connection, qsizetype count,
                               std::chrono::milliseconds timeout = std::chrono::seconds(30));
    bool waitForWsClosed(int connection, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Until all that was sent on the connection has left the server, or the connection is closed.
    bool waitForWsSent(int connection, std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // --- Stateful mode (off until the first call below): the server keeps each account's
    // bookmark tree and version. "1003" (the payload) and "1044" (the bookmark file itself) store a
    // new version, "1006" answers with the latest, and every new version is pushed as
    // "bookmark_update" to the account's other registered connections, each with its own token.
    // It answers "register" and "heartbeat" frames itself. Queued replies still come first.
    // A session token belongs to the account it is added to; an unknown token is its own account.
    void addSession(const QString &account, const QString &token);
    void setAccountTree(const QString &account, const QByteArray &tree, qint64 version);
    QByteArray accountTree(const QString &account) const;
    qint64 accountVersion(const QString &account) const;
    // bookmark_update frames sent so far.
    qsizetype bookmarkUpdatesPushed() const { return m_pushedUpdates; }

Q_SIGNALS:
    void wsConnected(int connection);
    void wsDisconnected(int connection);

private:
    struct WsEntry
    {
        QPointer<QWebSocket> socket;
        WsConnection info;
    };

    void onNewTcpConnection();
    void onNewWebSocket();
    void serve(QTcpSocket *socket);
    void handOverUpgrade(QTcpSocket *socket, const Request &request);
    Reply replyFor(const Request &request);
    std::optional<Reply> getReplyFor(const Request &request) const;
    // True when the reply went at once and the connection may serve its next request.
    bool respond(QTcpSocket *socket, const Reply &reply);
    void answer(QTcpSocket *socket, const Reply &reply);
    void answerAndServeNext(QTcpSocket *socket, const Reply &reply);
    void trickle(QTcpSocket *socket, const QByteArray &bytes, std::chrono::milliseconds interval);
    void stream(QTcpSocket *socket, const Reply &reply);
    WsEntry *entry(int connection);
    static QByteArray serialize(const Reply &reply);
    bool spinUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout);

    // Stateful mode.
    struct Account
    {
        QByteArray tree = "[]";
        qint64 version = 0;
    };
    QString accountOf(const QString &token) const;
    std::optional<Reply> accountReply(const Request &request);
    Reply storeVersion(const QString &token, const QByteArray &tree);
    bool answerAccountFrame(int connection, const QString &text);
    void pushBookmarkUpdate(const QString &account, const QString &fromToken);

    QTcpServer *m_tcpServer = nullptr;
    QWebSocketServer *m_wsServer = nullptr;
    QHash<QTcpSocket *, bool> m_busy; // open HTTP connections, true while a request is being answered
    QList<std::pair<QPointer<QTcpSocket>, Reply>> m_held;
    QSet<QString> m_heldSessions;
    QList<std::pair<QPointer<QTcpSocket>, Request>> m_heldRequests;
    bool m_outage = false;
    std::vector<WsEntry> m_wsConnections;

    QHash<QByteArray, Reply> m_replies;
    QHash<QByteArray, std::deque<Reply>> m_queued;
    Reply m_defaultReply;
    QList<Request> m_requests;
    QHash<QByteArray, Reply> m_getReplies;

    FrameResponder m_frameResponder;
    int m_upgradeRefusal = 0;
    qsizetype m_refusedUpgrades = 0;
    bool m_stallUpgrades = false;
    qsizetype m_stalledUpgrades = 0;
    QList<Request> m_upgradeRequests;
    QList<Frame> m_frames;

    bool m_stateful = false;
    QHash<QString, QString> m_sessionAccounts; // token -> account
    QHash<QString, Account> m_accounts;
    QHash<int, QString> m_registeredTokens; // connection -> token of its accepted "register"
    qsizetype m_pushedUpdates = 0;
};

Q_DECLARE_METATYPE(FakeServer::Reply)
