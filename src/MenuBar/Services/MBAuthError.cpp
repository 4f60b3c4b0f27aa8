/*
 * Builds the three kinds of account error and gives each its user text. The text is stored as
 * UTF-8 on construction, so what() can return a pointer that lives as long as the error.
 */
#include "MBAuthError.h"

#include "MBAuthService.h"
#include "MenuBar/DesignSystem/MBLocalization.h"

// m_what must stay the last member declared: errorDescription reads the kind, key and parameters,
// which have to be initialized by then.
MBAuthError::MBAuthError(Kind kind, std::optional<QString> messageKey, std::optional<QJsonValue> params)
    : m_kind(kind)
    , m_messageKey(std::move(messageKey))
    , m_params(std::move(params))
    , m_what(errorDescription().toUtf8())
{
}

MBAuthError MBAuthError::server(std::optional<QString> messageKey, std::optional<QJsonValue> params)
{
    return MBAuthError(Kind::server, std::move(messageKey), std::move(params));
}

MBAuthError MBAuthError::network()
{
    return MBAuthError(Kind::network, std::nullopt, std::nullopt);
}

MBAuthError MBAuthError::malformedResponse()
{
    return MBAuthError(Kind::malformedResponse, std::nullopt, std::nullopt);
}

QString MBAuthError::errorDescription() const
{
    switch (m_kind) {
    case Kind::server:
        return MBAuthService::localizedMessage(m_messageKey, m_params);
    case Kind::network:
        return MBS(QStringLiteral("menubar.auth.error.network"), QStringLiteral("网络连接失败，请检查网络后重试"));
    case Kind::malformedResponse:
        break;
    }
    return MBS(QStringLiteral("menubar.auth.error.server"), QStringLiteral("服务器返回异常，请稍后重试"));
}
