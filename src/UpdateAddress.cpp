#include "UpdateAddress.h"

#include "NetworkUtils.h"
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

// An answer with a 4xx or 5xx status is still a body to take; only a failed exchange is an error.
bool isHttpStatusError(const QNetworkReply &reply)
{
    const int error = int(reply.error());
    const bool statusGroup = (error >= 201 && error <= 299) || (error >= 401 && error <= 499);
    return statusGroup && reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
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
    const NetworkUtils::Reply reply(NetworkUtils::session().get(request));
    // The transfer is ended from the event loop, not from inside the reply's own signal.
    auto stop = [&](const QString &why) {
        failure = why;
        QMetaObject::invokeMethod(reply.get(), &QNetworkReply::abort, Qt::QueuedConnection);
    };
    const QString tooLarge = QStringLiteral("更新包超过大小上限（%1 字节）").arg(maxBytes);
    // Every block goes to the file as it arrives, so the archive is never held in memory.
    auto take = [&] {
        const QByteArray block = reply->readAll();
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
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &context, [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (!failure && length.isValid() && length.toLongLong() > maxBytes)
            stop(tooLarge);
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &context, take);
    co_await reply.get();
    take();
    if (failure)
        throw downloadError(*failure);
    if (reply->error() != QNetworkReply::NoError && !isHttpStatusError(*reply))
        throw DomainError(NetworkUtils::kTransportErrorDomain, int(reply->error()), reply->errorString());
    if (!file.flush())
        throw downloadError(path + QStringLiteral(": ") + file.errorString());
    file.close();
    if (file.error() != QFileDevice::NoError)
        throw downloadError(path + QStringLiteral(": ") + file.errorString());
    co_return QString::fromLatin1(hash.result().toHex());
}

} // namespace UpdateAddress
