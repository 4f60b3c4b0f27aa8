#pragma once

#include "WebSocketTypes.h"

#include <QNetworkRequest>
#include <QObject>
#include <QStringList>
#include <QThread>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QTimer;
class QWebSocket;

// The WebSocket client of the push channel. Every socket lives on one delegate thread
// ("com.verdane.websocket.delegate.queue"), and every report about a socket is delivered there, one
// at a time, tagged with the generation the socket was opened for. Each socket ends with exactly
// one final report: didClose when the server closed it with a close frame (its code and reason),
// otherwise didComplete with the error, if any. The client ends a socket itself, with one log line,
// for a frame or message past ReplyCaps::kPushMessage (closed with 1009, an EMSGSIZE error) and for
// more than ReplyCaps::kPushSendBacklog bytes waiting to be sent (dropped, an ENOBUFS error).
// Reports are always posted, never made from inside a call to the client.
class WebSocketClient
{
public:
    struct Delegate
    {
        std::function<void(qint64 generation, const QString &protocol, const QUrl &url)> didOpen;
        std::function<void(qint64 generation, int closeCode, const QString &reason)> didClose;
        std::function<void(qint64 generation, const std::optional<WebSocketError> &error)> didComplete;
        std::function<void(qint64 generation, const WebSocketMessage &message)> didReceive;
    };
    using SendCompletion = std::function<void(const std::optional<WebSocketError> &error)>;

    explicit WebSocketClient(Delegate delegate);
    ~WebSocketClient();
    WebSocketClient(const WebSocketClient &) = delete;
    WebSocketClient &operator=(const WebSocketClient &) = delete;

    // All three may be called from any thread.
    void open(qint64 generation, const QNetworkRequest &request, const QStringList &subprotocols);
    // Closes the socket with code 1000 and no reason; its final report is a cancellation.
    void cancel(qint64 generation);
    // The completion runs on the delegate thread.
    void send(qint64 generation, const QString &text, SendCompletion completion);

    // Runs `closed` on the delegate thread once no socket closed so far is still closing: its close
    // handshake is done, or it was dropped after the grace period.
    void whenClosed(std::function<void()> closed);

    // Drops every socket and stops the delegate thread; nothing is reported afterwards.
    void shutdown();

private:
    // How a socket came to its end, when it did not simply fail.
    enum class Ending {
        none,
        // The server sent a close frame.
        peerClosed,
        // Closed by Qt itself for a frame or message past the size cap.
        refusedTooLarge,
        // Dropped here: the server took too little of what the socket had to send.
        sendBacklogFull,
    };

    struct Task
    {
        QWebSocket *socket = nullptr;
        QTimer *handshakeTimer = nullptr;
        QUrl url;
        std::optional<WebSocketError> error;
        Ending ending = Ending::none;
    };

    void run(std::function<void()> work);
    void post(std::function<void()> work);
    void openOnThread(qint64 generation, const QNetworkRequest &request, const QStringList &subprotocols);
    void watch(qint64 generation, QWebSocket *socket);
    void onError(qint64 generation, QWebSocket *socket);
    void onHandshakeTimeout(qint64 generation);
    void checkSendBacklog(qint64 generation);
    void finish(qint64 generation);
    void release(QWebSocket *socket);

    Delegate m_delegate;
    QThread m_thread;
    QObject *m_context = nullptr; // lives on m_thread
    std::map<qint64, Task> m_tasks; // touched on m_thread only
    // Sockets closed and not yet down, and who waits for them; m_thread only.
    int m_closing = 0;
    std::vector<std::function<void()>> m_closedWaiters;
};
