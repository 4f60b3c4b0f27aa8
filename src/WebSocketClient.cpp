#include "WebSocketClient.h"

#include "Logger.h"
#include "ReplyCaps.h"
#include "Timing.h"

#include <QAbstractSocket>
#include <QCoreApplication>
#include <QTimer>
#include <QTranslator>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>

#include <cerrno>
#include <utility>

namespace {

WebSocketError urlError(int code, const QString &description, const QUrl &url)
{
    return WebSocketError{QStringLiteral("URLError"), code, description, url};
}

// The failure of a socket that refused a frame or message past ReplyCaps::kPushMessage.
WebSocketError tooLargeError(const QUrl &url)
{
    return WebSocketError{QStringLiteral("NSPOSIXErrorDomain"), EMSGSIZE, QStringLiteral("Message too long"), url};
}

// The failure of a socket dropped for what waited to be sent past ReplyCaps::kPushSendBacklog.
WebSocketError sendBacklogError(const QUrl &url)
{
    return WebSocketError{QStringLiteral("NSPOSIXErrorDomain"), ENOBUFS, QStringLiteral("No buffer space available"),
                          url};
}

QString shownUrl(const QUrl &url)
{
    return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
}

// Qt closes a socket itself with 1009 for a frame or message past the caps, and a server may close
// with 1009 and the very reason Qt gives. What tells them apart is who began the close: Qt words its
// refusal through the translators, on the socket's thread, right before it closes the socket.
class OwnRefusalProbe : public QTranslator
{
public:
    // Installed once for the whole run. Having no translations, it sends no language change, and
    // so may be installed from any thread.
    static void install()
    {
        [[maybe_unused]] static OwnRefusalProbe *const probe = [] {
            auto *kept = new OwnRefusalProbe;
            QCoreApplication::installTranslator(kept);
            return kept;
        }();
    }

    // Whether Qt refused a frame or message on this thread since the last call.
    static bool takeRefusal() { return std::exchange(t_refused, false); }

    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        if ((qstrcmp(context, "QWebSocketFrame") == 0 && qstrcmp(sourceText, "Maximum framesize exceeded.") == 0)
            || (qstrcmp(context, "QWebSocketDataProcessor") == 0
                && qstrcmp(sourceText, "Received message is too big.") == 0))
            t_refused = true;
        return QString();
    }

private:
    static inline thread_local bool t_refused = false;
};

} // namespace

WebSocketClient::WebSocketClient(Delegate delegate)
    : m_delegate(std::move(delegate))
    , m_context(new QObject)
{
    OwnRefusalProbe::install();
    m_thread.setObjectName(QStringLiteral("com.verdane.websocket.delegate.queue"));
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

WebSocketClient::~WebSocketClient()
{
    shutdown();
}

void WebSocketClient::shutdown()
{
    if (!m_thread.isRunning())
        return;
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            for (auto &[generation, task] : m_tasks)
                delete task.socket;
            m_tasks.clear();
            delete m_context;
            m_context = nullptr;
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void WebSocketClient::run(std::function<void()> work)
{
    if (QThread::currentThread() == &m_thread)
        work();
    else
        post(std::move(work));
}

void WebSocketClient::post(std::function<void()> work)
{
    QMetaObject::invokeMethod(m_context, std::move(work), Qt::QueuedConnection);
}

void WebSocketClient::open(qint64 generation, const QNetworkRequest &request, const QStringList &subprotocols)
{
    run([this, generation, request, subprotocols] { openOnThread(generation, request, subprotocols); });
}

void WebSocketClient::openOnThread(qint64 generation, const QNetworkRequest &request, const QStringList &subprotocols)
{
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, m_context);
    // Qt refuses a frame or message past these itself, as it arrives, and closes with 1009.
    socket->setMaxAllowedIncomingFrameSize(quint64(ReplyCaps::kPushMessage));
    socket->setMaxAllowedIncomingMessageSize(quint64(ReplyCaps::kPushMessage));
    // What one read takes in is handled before the next: the pongs it makes Qt write stay few.
    socket->setReadBufferSize(ReplyCaps::kReadBuffer);
    Task &task = m_tasks[generation];
    task.socket = socket;
    task.url = request.url();
    task.handshakeTimer = new QTimer(socket);
    task.handshakeTimer->setSingleShot(true);
    QObject::connect(task.handshakeTimer, &QTimer::timeout, socket, [this, generation] { onHandshakeTimeout(generation); });
    watch(generation, socket);

    QWebSocketHandshakeOptions options;
    options.setSubprotocols(subprotocols);
    task.handshakeTimer->start(Timing::scaled(Timing::kWebSocketRequestTimeout));
    socket->open(request, options);
    // Qt answers each ping with a pong written to the TCP socket it reads from, once it has handled
    // what that socket read: look at what waits to be sent after each read.
    if (auto *tcp = socket->findChild<QAbstractSocket *>(QString(), Qt::FindDirectChildrenOnly))
        QObject::connect(
            tcp, &QAbstractSocket::readyRead, socket, [this, generation] { checkSendBacklog(generation); },
            Qt::QueuedConnection);
}

void WebSocketClient::watch(qint64 generation, QWebSocket *socket)
{
    QObject::connect(socket, &QWebSocket::connected, socket, [this, generation, socket] {
        const auto it = m_tasks.find(generation);
        if (it == m_tasks.end())
            return;
        it->second.handshakeTimer->stop();
        m_delegate.didOpen(generation, socket->subprotocol(), socket->request().url());
    });
    QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [this, generation](const QString &text) {
        if (m_tasks.count(generation))
            m_delegate.didReceive(generation, WebSocketMessage(text));
    });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket, [this, generation](const QByteArray &data) {
        if (m_tasks.count(generation))
            m_delegate.didReceive(generation, WebSocketMessage(data));
    });
    // A close frame from the server: Qt answers it and emits aboutToClose before the socket goes down.
    // Qt also closes by itself, with 1009, when a frame or message passes the caps.
    QObject::connect(socket, &QWebSocket::aboutToClose, socket, [this, generation, socket] {
        const bool refused = OwnRefusalProbe::takeRefusal();
        const auto it = m_tasks.find(generation);
        if (it == m_tasks.end() || it->second.ending != Ending::none)
            return;
        it->second.ending = refused && socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData
            ? Ending::refusedTooLarge
            : Ending::peerClosed;
    });
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), socket,
                     [this, generation, socket] { onError(generation, socket); });
    QObject::connect(socket, &QWebSocket::stateChanged, socket, [this, generation](QAbstractSocket::SocketState state) {
        if (state == QAbstractSocket::UnconnectedState)
            post([this, generation] { finish(generation); });
    });
}

void WebSocketClient::onError(qint64 generation, QWebSocket *socket)
{
    const auto it = m_tasks.find(generation);
    if (it == m_tasks.end())
        return;
    Task &task = it->second;
    if (!task.error)
        task.error = urlError(int(socket->error()), socket->errorString(), task.url);
    // Some failures (an unsupported scheme, a refused handshake) leave the socket without a state
    // change: look again once the signal chain has run.
    post([this, generation] {
        const auto found = m_tasks.find(generation);
        if (found != m_tasks.end() && found->second.socket->state() != QAbstractSocket::ConnectedState)
            finish(generation);
    });
}

void WebSocketClient::onHandshakeTimeout(qint64 generation)
{
    const auto it = m_tasks.find(generation);
    if (it == m_tasks.end())
        return;
    it->second.error = urlError(WebSocketError::kTimedOut, QStringLiteral("The request timed out."), it->second.url);
    finish(generation);
}

// A server that stops reading while it sends pings would have the pongs pile up here without end.
void WebSocketClient::checkSendBacklog(qint64 generation)
{
    const auto it = m_tasks.find(generation);
    if (it == m_tasks.end() || it->second.ending != Ending::none
        || it->second.socket->bytesToWrite() <= ReplyCaps::kPushSendBacklog)
        return;
    it->second.ending = Ending::sendBacklogFull;
    // A close frame would wait behind what the server does not take.
    it->second.socket->abort();
}

void WebSocketClient::finish(qint64 generation)
{
    const auto it = m_tasks.find(generation);
    if (it == m_tasks.end())
        return;
    const Task task = it->second;
    m_tasks.erase(it);
    const int closeCode = int(task.socket->closeCode());
    const QString closeReason = task.socket->closeReason();
    task.handshakeTimer->stop();
    release(task.socket);
    switch (task.ending) {
    case Ending::refusedTooLarge:
        VLOG(QStringLiteral("⚠️ 推送消息超过大小上限（%1 字节），已以代码 1009 关闭连接: %2")
                 .arg(ReplyCaps::kPushMessage)
                 .arg(shownUrl(task.url)));
        m_delegate.didComplete(generation, tooLargeError(task.url));
        break;
    case Ending::sendBacklogFull:
        VLOG(QStringLiteral("⚠️ 推送连接待发送数据超过上限（%1 字节），服务器未读取，已断开连接: %2")
                 .arg(ReplyCaps::kPushSendBacklog)
                 .arg(shownUrl(task.url)));
        m_delegate.didComplete(generation, sendBacklogError(task.url));
        break;
    case Ending::peerClosed:
        m_delegate.didClose(generation, closeCode, closeReason);
        break;
    case Ending::none:
        m_delegate.didComplete(generation, task.error);
        break;
    }
}

void WebSocketClient::cancel(qint64 generation)
{
    run([this, generation] {
        const auto it = m_tasks.find(generation);
        if (it == m_tasks.end())
            return;
        const QUrl url = it->second.url;
        QWebSocket *socket = it->second.socket;
        m_tasks.erase(it);
        release(socket);
        post([this, generation, url] {
            m_delegate.didComplete(generation, urlError(WebSocketError::kCancelled, QStringLiteral("cancelled"), url));
        });
    });
}

// Closes the socket with code 1000 (an open one gets its close frame out first) and deletes it once
// it is down, or after a grace period.
void WebSocketClient::release(QWebSocket *socket)
{
    QObject::disconnect(socket, nullptr, socket, nullptr);
    const bool open = socket->state() == QAbstractSocket::ConnectedState;
    if (!open) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    ++m_closing;
    QObject::connect(socket, &QObject::destroyed, m_context, [this] {
        if (--m_closing > 0)
            return;
        for (const auto &closed : std::exchange(m_closedWaiters, {}))
            closed();
    });
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(Timing::scaled(Timing::kWebSocketCloseGrace), socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    socket->close(QWebSocketProtocol::CloseCodeNormal);
}

void WebSocketClient::whenClosed(std::function<void()> closed)
{
    run([this, closed = std::move(closed)] {
        if (m_closing == 0)
            closed();
        else
            m_closedWaiters.push_back(closed);
    });
}

void WebSocketClient::send(qint64 generation, const QString &text, SendCompletion completion)
{
    run([this, generation, text, completion = std::move(completion)] {
        const auto it = m_tasks.find(generation);
        if (it == m_tasks.end() || it->second.socket->state() != QAbstractSocket::ConnectedState) {
            completion(urlError(ENOTCONN, QStringLiteral("Socket is not connected"),
                                it == m_tasks.end() ? QUrl() : it->second.url));
            return;
        }
        QWebSocket *socket = it->second.socket;
        if (socket->sendTextMessage(text) < text.toUtf8().size()) {
            completion(urlError(int(socket->error()), socket->errorString(), it->second.url));
            return;
        }
        completion(std::nullopt);
        checkSendBacklog(generation);
    });
}
