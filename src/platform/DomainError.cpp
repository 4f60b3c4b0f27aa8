/*
 * Builds errors whose full text is ready in advance, so what() can return it without allocating.
 */
#include "DomainError.h"

#include <cerrno>
#include <cstring>

DomainError::DomainError(QString domain, int code, QString message, int sysErrno)
    : m_domain(std::move(domain))
    , m_code(code)
    , m_message(std::move(message))
    , m_errno(sysErrno)
    , m_what(QStringLiteral("%1 %2: %3").arg(m_domain).arg(m_code).arg(m_message).toUtf8())
{
}

bool DomainError::isAccessDenied() const
{
    return m_errno == EACCES || m_errno == EPERM;
}

DomainError DomainError::fromErrno(const QString &domain, int code, const QString &what, int sysErrno)
{
    return DomainError(domain, code, QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(sysErrno))),
                       sysErrno);
}
