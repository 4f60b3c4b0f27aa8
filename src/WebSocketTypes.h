#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <variant>

// One received WebSocket message: a text frame or binary data.
using WebSocketMessage = std::variant<QString, QByteArray>;

// Why a push connection ended. Client errors carry the domain "URLError", a numeric code and the
// address that failed; the manager's own teardowns use the domain "WebSocketManager" and code -1; a
// close frame from the server gives the domain "WebSocketClose" and its close code.
struct WebSocketError
{
    static constexpr int kCancelled = -999;
    static constexpr int kTimedOut = -1001;

    QString domain;
    int code = 0;
    QString localizedDescription;
    QUrl failingURL;

    bool isURLError() const { return domain == QLatin1String("URLError"); }
};
