#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>

// The failure of an issue report; its description is the finished user text.
class MBReportError : public std::exception
{
public:
    enum class Kind {
        server, // refused, or an answer that is no accepted report
        tooLarge, // HTTP 413
    };

    static MBReportError server(std::optional<QString> messageKey);
    static MBReportError tooLarge();

    Kind kind() const { return m_kind; }
    const std::optional<QString> &messageKey() const { return m_messageKey; }

    QString errorDescription() const;
    const char *what() const noexcept override { return m_what.constData(); }

private:
    MBReportError(Kind kind, std::optional<QString> messageKey);

    Kind m_kind;
    std::optional<QString> m_messageKey;
    QByteArray m_what;
};
