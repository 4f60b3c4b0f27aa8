#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkRequest>
#include <QUrl>

#include <chrono>
#include <optional>

// The addresses updates may come from and the one way they are fetched.
namespace UpdateAddress {

// HTTPS, or plain HTTP to a loopback address (tests, local development).
bool isAllowed(const QUrl &address);

// The reply body of a GET, whatever its HTTP status. Throws DomainError in the transport domain
// (NetworkUtils::kTransportErrorDomain) when the address is not allowed or the exchange failed,
// also when it has not ended after `deadline` (NetworkUtils::exchange's own without one).
QCoro::Task<QByteArray> get(QNetworkRequest request, std::optional<std::chrono::milliseconds> deadline = std::nullopt);

} // namespace UpdateAddress
