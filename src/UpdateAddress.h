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
// (NetworkUtils::kTransportErrorDomain) when the address is not allowed, the exchange failed or the
// body would exceed `maxBytes` (the transfer stops there).
QCoro::Task<QByteArray> get(QNetworkRequest request, qint64 maxBytes);

// Downloads the reply body of a GET, whatever its HTTP status, into the file at `path` (created or
// emptied) as it arrives, hashing it on the way; gives back the lower-case hexadecimal SHA-256 of
// the body. Throws DomainError: in the transport domain as get() does; in kDomain when the file
// cannot be written.
QCoro::Task<QString> download(QNetworkRequest request, QString path, qint64 maxBytes);

inline constexpr auto kDomain = "UpdateDownload";

} // namespace UpdateAddress
