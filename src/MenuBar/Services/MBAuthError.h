#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <exception>
#include <optional>

// The failure of an account request; its description is the finished user text.
class MBAuthError : public std::exception
{
public:
    enum class Kind {
        server,            // the server refused; messageKey and params come from the reply
        network,           // no usable reply: bad address, transport failure, not a JSON object
        malformedResponse, // a login or registration reply without a usable session token
    };

    static MBAuthError server(std::optional<QString> messageKey, std::optional<QJsonValue> params);
    static MBAuthError network();
    static MBAuthError malformedResponse();

    Kind kind() const { return m_kind; }
    // The server's message key; none for the other kinds.
    const std::optional<QString> &messageKey() const { return m_messageKey; }
    // The reply's "params" as it came; none when the reply had none.
    const std::optional<QJsonValue> &params() const { return m_params; }

    QString errorDescription() const;
    const char *what() const noexcept override { return m_what.constData(); }

private:
    MBAuthError(Kind kind, std::optional<QString> messageKey, std::optional<QJsonValue> params);

    Kind m_kind;
    std::optional<QString> m_messageKey;
    std::optional<QJsonValue> m_params;
    QByteArray m_what;
};
