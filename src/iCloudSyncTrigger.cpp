#include "iCloudSyncTrigger.h"

#include "BackgroundTask.h"
#include "BookmarkNodeKeys.h"
#include "Logger.h"
#include "platform/AppPaths.h"
#include "platform/LockedFile.h"
#include "platform/PlistCodec.h"
#include "platform/SafariLauncher.h"

#include <QCoroTimer>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace {

// Writes a new backup file, never replacing one: when the second's name is taken, "_2", "_3" ...
// go before ".plist".
QString createBackupFile(const QString &folder, const QByteArray &bytes)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    for (int n = 1;; ++n) {
        const QString suffix = n == 1 ? QString() : QStringLiteral("_%1").arg(n);
        const QString path = folder + QStringLiteral("/Bookmarks_") + stamp + QStringLiteral("_pre_sync") + suffix
            + QStringLiteral(".plist");
        const QByteArray name = QFile::encodeName(path);
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            throw LockedFile::error(path, errno);
        int error = LockedFile::writeAll(fd, bytes);
        if (!error && ::fsync(fd) != 0)
            error = errno;
        ::close(fd);
        if (error) {
            ::unlink(name.constData());
            throw LockedFile::error(path, error);
        }
        return path;
    }
}

// Birth time where the file system keeps one, else the modification time; unreadable sorts first.
qint64 creationTime(const QFileInfo &info)
{
    const QDateTime born = info.birthTime();
    if (born.isValid())
        return born.toMSecsSinceEpoch();
    const QDateTime modified = info.lastModified();
    return modified.isValid() ? modified.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

} // namespace

iCloudSyncTrigger &iCloudSyncTrigger::shared()
{
    static iCloudSyncTrigger instance;
    return instance;
}

void iCloudSyncTrigger::savePlistFileWithSync(const PlistValue &plistData, const QUrl &plistUrl, bool launchSafari)
{
    const std::optional<QByteArray> backedUp = backup(plistUrl);
    const QByteArray bytes = PlistCodec::writeBinary(plistData);
    writeInPlace(plistUrl.toLocalFile(), bytes, backedUp);
    VLOG(QStringLiteral("iCloudSyncTrigger: plist 就地写回成功 (%1 字节)").arg(bytes.size()));
    if (launchSafari)
        launchSafariInBackground();
}

void iCloudSyncTrigger::writeInPlace(
    const QString &path, const QByteArray &bytes, const std::optional<QByteArray> &backedUp)
{
    LockedFile file(path, true);
    // What a failure puts back: the backed-up bytes, unless the file changed since the backup.
    const QByteArray original = backedUp && file.contentsEqual(*backedUp) ? *backedUp : file.readAll();
    int error = writeContents(file.fd(), bytes);
    if (!error && !file.contentsEqual(bytes))
        error = EIO;
    if (!error)
        return;
    // Never leave a damaged bookmark file behind: put back what was there.
    if (file.created())
        ::unlink(QFile::encodeName(path).constData());
    else
        LockedFile::replaceContents(file.fd(), original);
    throw LockedFile::error(path, error);
}

int iCloudSyncTrigger::writeContents(int fd, const QByteArray &bytes)
{
    return LockedFile::replaceContents(fd, bytes);
}

void iCloudSyncTrigger::launchSafariInBackground()
{
    const SafariLauncher::Result result = SafariLauncher::launchInBackground();
    if (result.launched)
        VLOG(QStringLiteral("iCloudSyncTrigger: 已后台启动 Safari，等待代理消费 Sync.Changes"));
    else
        VLOG(QStringLiteral("iCloudSyncTrigger: 启动 Safari 失败: ") + result.error);
}

QSet<QString> iCloudSyncTrigger::pendingTokens(const QUrl &plistUrl)
{
    return readPendingTokens(plistUrl).value_or(QSet<QString>());
}

std::optional<QSet<QString>> iCloudSyncTrigger::readPendingTokens(const QUrl &plistUrl)
{
    PlistValue root;
    try {
        root = PlistCodec::read(LockedFile::readShared(plistUrl.toLocalFile()));
    } catch (const DomainError &) {
        return std::nullopt;
    }
    const PlistArray *changes = root[BookmarkNodeKeys::kSync][BookmarkNodeKeys::kChanges].array();
    if (!changes)
        return QSet<QString>();
    QSet<QString> tokens;
    for (const PlistValue &record : *changes) {
        if (!record.isDict())
            return QSet<QString>();
        if (const QString *token = record[BookmarkNodeKeys::kRecordToken].stringRef())
            tokens.insert(*token);
    }
    return tokens;
}

QCoro::Task<bool> iCloudSyncTrigger::waitForChangesCleared(QSet<QString> tokens, QUrl plistUrl, Timing::Ms timeout)
{
    if (tokens.isEmpty())
        co_return true;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto readPending = [this, plistUrl] { return pendingTokens(plistUrl); };
        const QSet<QString> pending = co_await runInBackground(std::move(readPending));
        if (!pending.intersects(tokens))
            co_return true;
        co_await QCoro::sleepFor(Timing::scaled(Timing::kChangesClearedPollInterval));
    }
    co_return false;
}

void iCloudSyncTrigger::backupBookmarksFile(const QUrl &plistUrl)
{
    backup(plistUrl);
}

std::optional<QByteArray> iCloudSyncTrigger::backup(const QUrl &plistUrl)
{
    const QString supportDir = AppPaths::appSupportDir();
    if (supportDir.isEmpty())
        return std::nullopt;
    const QString folder = supportDir + QStringLiteral("/safari_backups");
    try {
        if (!AppPaths::ensurePrivateDir(folder))
            throw LockedFile::error(folder, errno ? errno : EACCES);
        const QByteArray original = LockedFile::readShared(plistUrl.toLocalFile());
        const QString target = createBackupFile(folder, original);
        VLOG(QStringLiteral("iCloudSyncTrigger: 已备份 -> ") + target);
        pruneBackups(folder, kBackupKeep);
        return original;
    } catch (const DomainError &error) {
        VLOG(QStringLiteral("iCloudSyncTrigger: 备份失败: ") + error.message());
        return std::nullopt;
    }
}

void iCloudSyncTrigger::pruneBackups(const QString &folder, int keep)
{
    const QFileInfoList entries
        = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    std::vector<std::pair<qint64, QString>> backups;
    for (const QFileInfo &info : entries) {
        if (info.suffix() == QLatin1String("plist"))
            backups.emplace_back(creationTime(info), info.absoluteFilePath());
    }
    if (backups.size() <= std::size_t(keep))
        return;
    std::sort(backups.begin(), backups.end());
    for (std::size_t i = 0; i < backups.size() - std::size_t(keep); ++i)
        QFile::remove(backups[i].second);
}
