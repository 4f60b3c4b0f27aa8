#include "WebSocketClient.h"

#include "Logger.h"
#include "ReplyCaps.h"
#include "Timing.h"

#include <QAbstractSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>

#include <cerrno>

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

} // namespace

WebSocketClient::WebSocketClient(Delegate delegate)
    : m_delegate(std::move(delegate))
    , m_context(new QObject)
{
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
    // Qt also closes by itself, with 1009, when a frame or message passes the caps; the server is
    // never sent anything it could find too big, so a 1009 is taken as that refusal.
    QObject::connect(socket, &QWebSocket::aboutToClose, socket, [this, generation, socket] {
        const auto it = m_tasks.find(generation);
        if (it == m_tasks.end())
            return;
        if (socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
            it->second.refusedTooLarge = true;
        else
            it->second.peerClosed = true;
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

void WebSocketClient::finish(qint64 generation)
{
    const auto it = m_tasks.find(generation);
    if (it == m_tasks.end())
        return;
    const Task task = it->second;
    m_tasks.erase(it);
    const int closeCode = int(task.socket->closeCode());
    task.handshakeTimer->stop();
    release(task.socket);
    if (task.refusedTooLarge) {
        VLOG(QStringLiteral("⚠️ 推送消息超过大小上限（%1 字节），已以代码 1009 关闭连接: %2")
                 .arg(ReplyCaps::kPushMessage)
                 .arg(task.url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
        m_delegate.didComplete(generation, tooLargeError(task.url));
    } else if (task.peerClosed) {
        m_delegate.didClose(generation, closeCode);
    } else {
        m_delegate.didComplete(generation, task.error);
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
    });
}
