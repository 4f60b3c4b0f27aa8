#include "UpdateAddress.h"

#include "NetworkUtils.h"
#include "platform/DomainError.h"

#include <QHostAddress>
#include <QNetworkReply>

namespace UpdateAddress {

bool isAllowed(const QUrl &address)
{
    const QString scheme = address.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return !address.host().isEmpty();
    if (scheme != QLatin1String("http"))
        return false;
    const QString host = address.host();
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback();
}

QCoro::Task<QByteArray> get(QNetworkRequest request, std::optional<std::chrono::milliseconds> deadline)
{
    if (!isAllowed(request.url()))
        throw DomainError(NetworkUtils::kTransportErrorDomain, int(QNetworkReply::ProtocolUnknownError),
            QStringLiteral("不允许的更新地址（仅限 HTTPS）: ") + request.url().toString());
    const NetworkUtils::Reply reply
        = co_await NetworkUtils::exchange(std::move(request), "GET", std::nullopt, deadline);
    co_return reply->readAll();
}

} // namespace UpdateAddress
