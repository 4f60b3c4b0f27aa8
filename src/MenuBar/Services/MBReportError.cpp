/*
 * Gives a failed issue report its user text: an oversized report has its own localized sentence,
 * other failures use the login service's message lookup.
 */
#include "MBReportError.h"

#include "MBAuthService.h"
#include "MenuBar/DesignSystem/MBLocalization.h"

// m_what is declared last, so errorDescription() can already read the kind and key here.
MBReportError::MBReportError(Kind kind, std::optional<QString> messageKey)
    : m_kind(kind)
    , m_messageKey(std::move(messageKey))
    , m_what(errorDescription().toUtf8())
{ }

MBReportError MBReportError::server(std::optional<QString> messageKey)
{
    return MBReportError(Kind::server, std::move(messageKey));
}

MBReportError MBReportError::tooLarge()
{
    return MBReportError(Kind::tooLarge, std::nullopt);
}

QString MBReportError::errorDescription() const
{
    if (m_kind == Kind::tooLarge)
        return MBS(
            QStringLiteral("menubar.report.error.too_large"), QStringLiteral("日志体积过大，上报失败，请稍后再试"));
    return MBAuthService::localizedMessage(m_messageKey, std::nullopt);
}
