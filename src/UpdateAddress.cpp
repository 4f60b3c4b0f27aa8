#include "UpdateAddress.h"

#include "NetworkUtils.h"
#include "Timing.h"
#include "platform/DomainError.h"

#include <QCoroNetworkReply>
#include <QCryptographicHash>
#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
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

QCoro::Task<QByteArray> get(QNetworkRequest request)
{
    checkAllowed(request.url());
    const NetworkUtils::Reply reply = co_await NetworkUtils::exchange(std::move(request), "GET", std::nullopt);
    co_return reply->readAll();
}

QCoro::Task<QString> download(QNetworkRequest request, QString path, qint64 maxBytes)
{
    checkAllowed(request.url());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw downloadError(path + QStringLiteral(": ") + file.errorString());

    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 received = 0;
    std::optional<QString> failure;
    NetworkUtils::Reply reply
        = NetworkUtils::send(std::move(request), "GET", std::nullopt, Timing::kUpdateDownloadDeadline);
    QNetworkReply *const transfer = reply.get();
    // The transfer is ended from the event loop, not from inside the reply's own signal.
    auto stop = [&](const QString &why) {
        failure = why;
        QMetaObject::invokeMethod(transfer, &QNetworkReply::abort, Qt::QueuedConnection);
    };
    const QString tooLarge = QStringLiteral("更新包超过大小上限（%1 字节）").arg(maxBytes);
    // Every block goes to the file as it arrives, so the archive is never held in memory.
    auto take = [&] {
        const QByteArray block = transfer->readAll();
        if (failure)
            return;
        received += block.size();
        if (received > maxBytes)
            stop(tooLarge);
        else if (file.write(block) != block.size())
            stop(path + QStringLiteral(": ") + file.errorString());
        else
            hash.addData(block);
    };
    const QObject context; // ends the connections with this call
    QObject::connect(transfer, &QNetworkReply::metaDataChanged, &context, [&] {
        const QVariant length = transfer->header(QNetworkRequest::ContentLengthHeader);
        if (!failure && length.isValid() && length.toLongLong() > maxBytes)
            stop(tooLarge);
    });
    QObject::connect(transfer, &QNetworkReply::readyRead, &context, take);
    try {
        reply = co_await NetworkUtils::finish(std::move(reply));
    } catch (const DomainError &) {
        if (failure)
            throw downloadError(*failure);
        throw;
    }
    take();
    if (failure)
        throw downloadError(*failure);
    if (!file.flush())
        throw downloadError(path + QStringLiteral(": ") + file.errorString());
    file.close();
    if (file.error() != QFileDevice::NoError)
        throw downloadError(path + QStringLiteral(": ") + file.errorString());
    co_return QString::fromLatin1(hash.result().toHex());
}

} // namespace UpdateAddress
