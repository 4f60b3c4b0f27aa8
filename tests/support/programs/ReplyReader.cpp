// Takes one server reply through the application's own request, and reports what came of it and how
// much the process's peak memory grew meanwhile:
// ReplyReader <archive|manifest|tree|account> <address> <cap> <work folder>
// "archive" downloads the update archive at <address> into the work folder with <cap> as its size
// limit; "manifest" fetches the update manifest from <address>; "tree" asks <address> for the
// server's bookmark tree ("1006") with <cap> as the bookmark file's read limit; "account" asks
// <address> for the account figures ("1009"). Prints "outcome: ok[ <detail>]" or "outcome: failed",
// "growth-kib: <VmHWM growth>", then the lines the run log gained.

#include "AppUpdater.h"
#include "LogCapture.h"
#include "MenuBar/Services/MBAuthService.h"
#include "NetworkUtils.h"
#include "ReplyCaps.h"
#include "TaskWait.h"
#include "UpdateAddress.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <chrono>
#include <cstdio>
#include <exception>

namespace {

// The process's peak resident size so far, in KiB.
qint64 peakKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Initializer lists live outside the coroutine: GCC 12 cannot compile them inside one.
QMap<QString, QString> treeHeaders()
{
    return { { QStringLiteral("code"), QStringLiteral("1006") } };
}

QStringList manifestArguments(const QUrl &address)
{
    return { QStringLiteral("verdane"), QStringLiteral("--update-url"), address.toString() };
}

QCoro::Task<QString> take(QString kind, QUrl address, qint64 cap, QString folder)
{
    if (kind == QLatin1String("archive")) {
        const QString path = QDir(folder).filePath(QStringLiteral("update.zip"));
        co_return co_await UpdateAddress::download(QNetworkRequest(address), path, cap);
    }
    if (kind == QLatin1String("manifest")) {
        AppUpdater::shared().environment().arguments = [address] { return manifestArguments(address); };
        const std::optional<UpdateManifest> manifest = co_await AppUpdater::shared().fetchManifest();
        if (!manifest)
            throw std::runtime_error("no manifest");
        co_return manifest->version;
    }
    if (kind == QLatin1String("tree")) {
        LockedFile::setMaxSize(cap);
        const QJsonObject reply = co_await NetworkUtils::fetchServerData(
            QStringLiteral("POST"), address.toString(), treeHeaders(), std::nullopt, ReplyCaps::bookmarkTree());
        co_return reply.value(QStringLiteral("version")).toString();
    }
    const MBAccountSnapshot snapshot
        = co_await MBAuthService(address.toString(), QStringLiteral("token-1234")).fetchAccountSnapshot();
    co_return QString::number(snapshot.profile.cloudBookmarkCount);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Verdane"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("quelna.com"));
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 5) {
        std::fputs("usage: ReplyReader <archive|manifest|tree|account> <address> <cap> <work folder>\n", stderr);
        return 2;
    }
    const LogCapture log;
    const qint64 before = peakKiB();
    QString outcome;
    try {
        const QString detail = TaskWait::blockingWait(
            take(arguments[1], QUrl(arguments[2]), arguments[3].toLongLong(), arguments[4]), std::chrono::minutes(10));
        outcome = QStringLiteral("ok ") + detail;
    } catch (const std::exception &) {
        outcome = QStringLiteral("failed");
    }
    const qint64 growth = peakKiB() - before;
    std::printf("outcome: %s\ngrowth-kib: %lld\n%s\n", qPrintable(outcome), growth, qPrintable(log.text()));
    return 0;
}
