/*
 * Gates update requests by address, then fetches either into memory or into a file. Both
 * coroutines run the address check before touching network or disk, so a refused address surfaces
 * as a DomainError once the task is awaited. The file path feeds each received block to the disk
 * and to a running SHA-256.
 */
#include "UpdateAddress.h"

#include "NetworkUtils.h"
#include "Timing.h"
#include "platform/DomainError.h"

#include <QCoroNetworkReply>
#include <QCryptographicHash>
#include <QFile>
#include <QHostAddress>
#include <QNetworkReply>

#include <optional>

namespace {

void checkAllowed(const QUrl &address)
{
    if (!UpdateAddress::isAllowed(address))
        throw DomainError(NetworkUtils::kTransportErrorDomain, int(QNetworkReply::ProtocolUnknownError),
            QStringLiteral("不允许的更新地址（仅限 HTTPS）: ") + address.toString());
}

DomainError downloadError(const QString &message)
{
    return DomainError(QString::fromLatin1(UpdateAddress::kDomain), -1, message);
}

} // namespace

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

QCoro::Task<QByteArray> get(QNetworkRequest request, qint64 maxBytes)
{
    checkAllowed(request.url());
    const NetworkUtils::Response response
        = co_await NetworkUtils::exchange(std::move(request), "GET", std::nullopt, maxBytes);
    co_return response.body;
}

QCoro::Task<QString> download(QNetworkRequest request, QString path, qint64 maxBytes)
{
    // Checked before the open, because Truncate would already have emptied an existing file.
    checkAllowed(request.url());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw downloadError(path + QStringLiteral(": ") + file.errorString());

    // Every block goes to the file as it arrives, so the archive is never held in memory.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // A short write counts as failure, and a block is hashed only after it was written whole.
    auto write = [&](const QByteArray &block) -> std::optional<DomainError> {
        if (file.write(block) != block.size())
            return downloadError(path + QStringLiteral(": ") + file.errorString());
        hash.addData(block);
        return std::nullopt;
    };
    co_await NetworkUtils::receive(
        NetworkUtils::send(std::move(request), "GET", std::nullopt, Timing::kUpdateDownloadDeadline), maxBytes, write);
    // QFile buffers writes, so a full disk may show up only here, after every write() succeeded.
    if (!file.flush())
        throw downloadError(path + QStringLiteral(": ") + file.errorString());
    file.close();
    if (file.error() != QFileDevice::NoError)
        throw downloadError(path + QStringLiteral(": ") + file.errorString());
    co_return QString::fromLatin1(hash.result().toHex());
}

} // namespace UpdateAddress
