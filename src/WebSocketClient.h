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
// one final report: didClose when the server closed it with a close frame, otherwise didComplete
// (with the error, if any; a frame or message past ReplyCaps::kPushMessage closes the socket with
// 1009, one log line and an EMSGSIZE error). Reports are always posted, never made from inside a
// call to the client.
class WebSocketClient
{
public:
    struct Delegate
    {
        std::function<void(qint64 generation, const QString &protocol, const QUrl &url)> didOpen;
        std::function<void(qint64 generation, int closeCode)> didClose;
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
    struct Task
    {
        QWebSocket *socket = nullptr;
        QTimer *handshakeTimer = nullptr;
        QUrl url;
        std::optional<WebSocketError> error;
        bool peerClosed = false;
        // Closed by the socket itself for a frame or message past the size cap.
        bool refusedTooLarge = false;
    };

    void run(std::function<void()> work);
    void post(std::function<void()> work);
    void openOnThread(qint64 generation, const QNetworkRequest &request, const QStringList &subprotocols);
    void watch(qint64 generation, QWebSocket *socket);
    void onError(qint64 generation, QWebSocket *socket);
    void onHandshakeTimeout(qint64 generation);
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
