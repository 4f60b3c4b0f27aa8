#pragma once

#include <QString>

#include <exception>

// An error with a domain naming the component, a small code and a user-readable message. File
// errors also carry the errno they came from, so callers can tell a denied access apart.
class DomainError : public std::exception
{
public:
    DomainError(QString domain, int code, QString message, int sysErrno = 0);

    const QString &domain() const { return m_domain; }
    int code() const { return m_code; }
    const QString &message() const { return m_message; }
    int sysErrno() const { return m_errno; }
    bool isAccessDenied() const;

    const char *what() const noexcept override { return m_what.constData(); }

    // A system error: the message is `what` followed by the text of `sysErrno`.
    static DomainError fromErrno(const QString &domain, int code, const QString &what, int sysErrno);

private:
    QString m_domain;
    int m_code;
    QString m_message;
    int m_errno;
    QByteArray m_what;
};
