#include "iCloudSyncTrigger.h"

#include "BackgroundTask.h"
#include "BookmarkNodeKeys.h"
#include "Logger.h"
#include "SameBookmarks.h"
#include "WrittenBackups.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/LockedFile.h"
#include "platform/PlistCodec.h"
#include "platform/PlistCodec/RootEntryEdit.h"
#include "platform/SafariLauncher.h"
#include "platform/WrittenContents.h"
#include "platform/WrittenFile.h"

#include <QCoroTimer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Writes a new backup file, never replacing one: when the second's name is taken, "_2", "_3" ...
// go before ".plist". The copy is complete before it appears under its name.
QString createBackupFile(
    const QString &folder, const std::function<void(AtomicFile &copy)> &fill, AtomicFile::Durability durability)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    for (int n = 1;; ++n) {
        const QString suffix = n == 1 ? QString() : QStringLiteral("_%1").arg(n);
        const QString path = folder + QStringLiteral("/Bookmarks_") + stamp + QStringLiteral("_pre_sync") + suffix
            + QStringLiteral(".plist");
        if (QFileInfo::exists(path))
            continue;
        AtomicFile file(path, 0600, durability);
        fill(file);
        try {
            file.commitNew();
            return path;
        } catch (const DomainError &error) {
            if (error.sysErrno() != EEXIST)
                throw;
        }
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

// Reads the locked file for a plan: a failed read is a read error of the property-list domain.
template <typename Read> auto readForPlan(const Read &read)
{
    try {
        return read();
    } catch (const DomainError &error) {
        throw error.domain() == PlistCodec::kErrorDomain ? error : PlistCodec::readFailed(error);
    }
}

} // namespace

iCloudSyncTrigger &iCloudSyncTrigger::shared()
{
    static iCloudSyncTrigger instance;
    return instance;
}

void iCloudSyncTrigger::savePlistFileWithSync(const PlistValue &plistData, const QUrl &plistUrl, bool launchSafari)
{
    replaceLockedFile(
        plistUrl.toLocalFile(), [](const LockedFile *) { return true; },
        [&plistData](const PlistCodec::EditSink &out) { PlistCodec::writeBinary(plistData, out.write); }, false);
    if (launchSafari)
        launchSafariInBackground();
}

bool iCloudSyncTrigger::updatePlistFileWithSync(const QUrl &plistUrl, const std::function<bool(PlistValue &root)> &plan,
    bool launchSafari, std::shared_ptr<const WrittenFile> *written)
{
    PlistValue root;
    const auto planner = [&plan, &root](QByteArray *current) {
        root = PlistCodec::read(*current);
        // The plan needs the tree alone: the bytes go before it runs.
        *current = QByteArray();
        // Written whole, a root whose keys repeat would keep what one reader sees and another does not.
        if (const PlistDict *dict = root.dict())
            PlistCodec::checkKeysUnique(*dict);
        return plan(root);
    };
    // The tree goes as soon as it is written.
    const auto encoder = [&root](const PlistCodec::Sink &sink) {
        PlistCodec::writeBinary(root, sink);
        root = PlistValue();
    };
    if (!replaceFile(plistUrl.toLocalFile(), planner, encoder, true, written))
        return false;
    if (launchSafari)
        launchSafariInBackground();
    return true;
}

void iCloudSyncTrigger::updateRootEntryWithSync(const QUrl &plistUrl, const QString &key,
    const std::function<PlistValue(const PlistValue &current)> &change, const DomainError &notADictionary,
    bool launchSafari, std::shared_ptr<const WrittenFile> *written)
{
    // A binary file whose objects all lie before its offset table keeps its bytes and gains the new
    // entry; any other is read and written whole. Neither the root nor the entry is written into
    // when its keys repeat.
    const auto changed = [&change](const PlistValue &current) {
        if (const PlistDict *dict = current.dict())
            PlistCodec::checkKeysUnique(*dict);
        return change(current);
    };
    std::unique_ptr<PlistCodec::RootEntryEdit> edit;
    PlistValue root;
    const auto planner = [&](const LockedFile *file) {
        const auto check = isKnownReadable(*file) ? PlistCodec::RootEntryEdit::Check::done
                                                  : PlistCodec::RootEntryEdit::Check::needed;
        edit = readForPlan([&] { return PlistCodec::RootEntryEdit::open(*file, key, check); });
        std::optional<PlistValue> value;
        if (edit) {
            noteReadable(*file);
            value = changed(edit->current());
            if (edit->set(*value))
                return true;
            edit.reset(); // its objects do not fit the file's references
        }
        root = PlistCodec::read(readForPlan([file] { return file->readAll(); }));
        PlistDict *dict = root.dict();
        if (!dict)
            throw notADictionary;
        PlistCodec::checkKeysUnique(*dict);
        dict->insert(key, value ? std::move(*value) : changed(root[key]));
        return true;
    };
    const auto encoder = [&](const PlistCodec::EditSink &out) {
        if (edit) {
            edit->write(out);
            return;
        }
        PlistCodec::writeBinary(root, out.write);
        root = PlistValue();
    };
    std::shared_ptr<const WrittenFile> held;
    replaceLockedFile(plistUrl.toLocalFile(), planner, encoder, true, written ? written : &held);
    const std::shared_ptr<const WrittenFile> &file = written ? *written : held;
    // Another entry than the bookmarks changed: whoever counted the file replaced need not read this one.
    if (key != BookmarkNodeKeys::kChildren && file && file->replaced() && file->holdsWhatWasWritten())
        SameBookmarks::note(*file->replaced(), file->version());
    held.reset();
    if (launchSafari)
        launchSafariInBackground();
}

bool iCloudSyncTrigger::replaceFile(const QString &path, const Planner &plan, const Encoder &encode, bool mustExist,
    std::shared_ptr<const WrittenFile> *written)
{
    const auto planOnBytes = [&plan](const LockedFile *file) {
        if (!file)
            return plan(nullptr);
        QByteArray current = readForPlan([file] { return file->readAll(); });
        return plan(&current);
    };
    return replaceLockedFile(
        path, planOnBytes, [&encode](const PlistCodec::EditSink &out) { encode(out.write); }, mustExist, written);
}

bool iCloudSyncTrigger::replaceLockedFile(const QString &path, const FilePlanner &plan, const FileEncoder &encode,
    bool mustExist, std::shared_ptr<const WrittenFile> *written)
{
    for (int attempt = 1;; ++attempt) {
        std::optional<LockedFile> file;
        try {
            file.emplace(path);
        } catch (const DomainError &error) {
            if (mustExist)
                throw PlistCodec::readFailed(error);
            if (error.sysErrno() != ENOENT)
                throw;
            file.reset();
        }
        const LockedFile::Version version = file ? file->version() : LockedFile::Version();
        if (!plan(file ? &*file : nullptr))
            return false;
        // Nothing can be undone without the backup, so a failed one stops the write; a file that
        // does not exist yet has nothing to lose.
        const auto backUp = [&] {
            if (file)
                backup(*file);
            else
                VLOG(QStringLiteral("iCloudSyncTrigger: 备份失败: ") + LockedFile::error(path, ENOENT).message());
        };
        // Whatever fails from here on leaves the replacement uncommitted, and it goes with it.
        AtomicFile replacement(path, file ? file->mode() : 0600);
        qint64 size = 0;
        // Locked before it is put in place, so that no writer that waits for the lock changes it first.
        std::shared_ptr<WrittenFile> held;
        try {
            size = writeReplacement(replacement.fd(), path, file ? &*file : nullptr, backUp, encode);
            if (written)
                held = std::make_shared<WrittenFile>(replacement.fd(), path);
            // The flush takes the longest, so the look at the file comes after it, right before the rename.
            replacement.flush();
        } catch (const DomainError &) {
            // A file that another program changed meanwhile may have failed the copy or the check of
            // what was kept of it: it is read and planned again.
            if (!file || file->isUnchanged(version))
                throw;
        }
        bool changed = file && !file->isUnchanged(version);
        if (!changed) {
            try {
                file ? replacement.commit() : replacement.commitNew();
            } catch (const DomainError &commitError) {
                if (file || commitError.sysErrno() != EEXIST)
                    throw;
                changed = true; // another program created the file meanwhile
            }
        }
        if (!changed) {
            if (held) {
                held->placed(file ? std::optional(version) : std::nullopt);
                *written = std::move(held);
            }
            VLOG(QStringLiteral("iCloudSyncTrigger: plist 就地写回成功 (%1 字节)").arg(size));
            return true;
        }
        if (attempt == kUpdateAttempts)
            throw DomainError(kErrorDomain, FileKeptChanging,
                path + QStringLiteral(": the file kept changing while it was being written"), EAGAIN);
    }
}

qint64 iCloudSyncTrigger::writeReplacement(int fd, const QString &path, const LockedFile *source,
    const std::function<void()> &backUp, const FileEncoder &encode)
{
    // The new contents go straight into the file, so they are checked against what was written
    // rather than a copy: new bytes by a running checksum, kept ones against the file they come from.
    WrittenContents contents;
    bool backedUp = false;
    // A tree the encoder refuses before it hands anything on (nested too deeply, a string it cannot
    // write, a small output past the size limit) leaves no backup behind.
    const auto begin = [&] {
        if (!std::exchange(backedUp, true))
            backUp();
    };
    PlistCodec::EditSink out;
    out.write = [&](QByteArrayView piece) {
        begin();
        if (const int error = writeContents(fd, piece))
            throw LockedFile::error(path, error);
        contents.wrote(piece);
    };
    out.keep = [&](quint64 at, quint64 length) {
        begin();
        if (const int error = copyContents(fd, source->fd(), qint64(at), qint64(length)))
            throw LockedFile::error(path, error);
        contents.copied(source->fd(), qint64(at), qint64(length));
    };
    encode(out);
    // A write reported as done may still have put other bytes in the file.
    if (!contents.matchedBy(fd))
        throw LockedFile::error(path, EIO);
    return contents.size();
}

int iCloudSyncTrigger::writeContents(int fd, QByteArrayView piece)
{
    return AtomicFile::writeAll(fd, piece);
}

int iCloudSyncTrigger::copyContents(int fd, int from, qint64 at, qint64 length)
{
    return AtomicFile::copyAll(from, at, fd, length);
}

void iCloudSyncTrigger::launchSafariInBackground()
{
    SafariLauncher::launchInBackground([](const SafariLauncher::Result &result) {
        if (result.launched)
            VLOG(QStringLiteral("iCloudSyncTrigger: 已后台启动 Safari，等待代理消费 Sync.Changes"));
        else if (result.stillRunning)
            VLOG(QStringLiteral("iCloudSyncTrigger: Safari 仍在运行，结束后再启动一次，等待代理消费 Sync.Changes"));
        else
            VLOG(QStringLiteral("iCloudSyncTrigger: 启动 Safari 失败: ") + result.error);
    });
}

QSet<QString> iCloudSyncTrigger::pendingTokens(const QUrl &plistUrl)
{
    return readPendingTokens(plistUrl).value_or(QSet<QString>());
}

std::optional<QSet<QString>> iCloudSyncTrigger::readPendingTokens(const QUrl &plistUrl)
{
    // Only the list itself is read: this runs on every tick of the hand-off.
    PlistValue list;
    try {
        list = PlistCodec::readFileAt(plistUrl.toLocalFile(), { BookmarkNodeKeys::kSync, BookmarkNodeKeys::kChanges });
    } catch (const DomainError &) {
        return std::nullopt;
    }
    const PlistArray *changes = list.array();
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

std::optional<QString> iCloudSyncTrigger::backupBookmarksFile(const QUrl &plistUrl)
{
    QByteArray original;
    try {
        original = LockedFile::readShared(plistUrl.toLocalFile());
    } catch (const DomainError &error) {
        VLOG(QStringLiteral("iCloudSyncTrigger: 备份失败: ") + error.message());
        return std::nullopt;
    }
    try {
        return backup(original);
    } catch (const DomainError &) {
        return std::nullopt; // logged by backup()
    }
}

QString iCloudSyncTrigger::backup(const QByteArray &original)
{
    // What this keeps may be kept nowhere else (edits an overwrite replaces): it is on disk first.
    return backup([&original](AtomicFile &copy) { copy.write(original); }, AtomicFile::Durability::synced);
}

void iCloudSyncTrigger::backup(const LockedFile &file)
{
    std::optional<QString> kept = backupHolding(file);
    if (kept) {
        VLOG(QStringLiteral("iCloudSyncTrigger: 内容未变，沿用备份 -> ") + *kept);
    } else {
        // A step back from a file that stays whole on disk until the synced write that follows
        // replaces it: a crash loses nothing a sync of the copy would keep.
        kept = backup(
            [&file](AtomicFile &copy) {
                struct stat info
                {
                };
                if (::fstat(file.fd(), &info) != 0)
                    throw LockedFile::error(file.path(), errno);
                copy.copy(file.fd(), 0, qint64(info.st_size));
            },
            AtomicFile::Durability::writeback);
    }
    const LockedFile::Version version = file.version();
    std::lock_guard guard(m_lastBackupLock);
    if (m_readable.version == version)
        m_readable.backup = *kept;
}

QString iCloudSyncTrigger::backup(const std::function<void(AtomicFile &copy)> &fill, AtomicFile::Durability durability)
{
    try {
        const QString supportDir = AppPaths::appSupportDir();
        if (supportDir.isEmpty())
            throw DomainError(QStringLiteral("POSIX"), ENOENT, QStringLiteral("no application-support folder"), ENOENT);
        const QString folder = supportDir + QStringLiteral("/safari_backups");
        QString target;
        try {
            target = backupInto(folder, fill, durability);
            std::lock_guard guard(m_lastBackupLock);
            m_standInReason.reset();
        } catch (const DomainError &error) {
            // A folder the user chose that takes no backup (read-only, gone, out of reach) is left
            // as it is: a private folder of ours stands in, and the write goes on.
            if (!QFileInfo(folder).isSymLink())
                throw;
            const QString standIn = supportDir + QStringLiteral("/safari_backups_private");
            bool told = false;
            {
                std::lock_guard guard(m_lastBackupLock);
                told = std::exchange(m_standInReason, error.sysErrno()) == error.sysErrno();
            }
            if (!told)
                VLOG(QStringLiteral("iCloudSyncTrigger: 备份文件夹 %1 无法写入 (%2)，备份改存私有文件夹 %3")
                         .arg(folder, error.message(), standIn));
            target = backupInto(standIn, fill, durability);
        }
        {
            std::lock_guard guard(m_lastBackupLock);
            m_lastBackup = target;
        }
        VLOG(QStringLiteral("iCloudSyncTrigger: 已备份 -> ") + target);
        return target;
    } catch (const DomainError &error) {
        VLOG(QStringLiteral("iCloudSyncTrigger: 备份失败: ") + error.message());
        throw;
    }
}

QString iCloudSyncTrigger::backupInto(
    const QString &folder, const std::function<void(AtomicFile &copy)> &fill, AtomicFile::Durability durability)
{
    AtomicFile::setAsideUnless(folder, S_IFDIR, QStringLiteral("iCloudSyncTrigger: 备份"));
    const bool chosen = QFileInfo(folder).isSymLink();
    if (!AppPaths::ensurePrivateDir(folder))
        throw LockedFile::error(folder, errno ? errno : EACCES);
    const QString target = createBackupFile(folder, fill, durability);
    if (chosen)
        WrittenBackups::recordAndPrune(target, kBackupKeep);
    else
        pruneBackups(folder, kBackupKeep);
    return target;
}

std::optional<QString> iCloudSyncTrigger::backupHolding(const LockedFile &file)
{
    QString last;
    Readable readable;
    {
        std::lock_guard guard(m_lastBackupLock);
        last = m_lastBackup;
        readable = m_readable;
    }
    if (last.isEmpty())
        return std::nullopt;
    const int backupFd = ::open(QFile::encodeName(last).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (backupFd < 0)
        return std::nullopt;
    const auto closeBackup = qScopeGuard([backupFd] { ::close(backupFd); });
    struct stat copy
    {
    };
    const LockedFile::Version version = file.version();
    if (::fstat(backupFd, &copy) != 0 || !S_ISREG(copy.st_mode) || version.size != copy.st_size)
        return std::nullopt;
    if (readable.backup == last && readable.version == version)
        return last; // compared already
    // Compared piece by piece through two small buffers, as the copy itself goes.
    QByteArray ours(LockedFile::kReadChunk, Qt::Uninitialized);
    QByteArray theirs(LockedFile::kReadChunk, Qt::Uninitialized);
    const auto readAt = [](int from, QByteArray &into, off_t offset) {
        ssize_t got;
        do
            got = ::pread(from, into.data(), size_t(into.size()), offset);
        while (got < 0 && errno == EINTR);
        return got;
    };
    for (off_t offset = 0; offset < version.size;) {
        const ssize_t got = readAt(file.fd(), ours, offset);
        if (got <= 0 || readAt(backupFd, theirs, offset) != got
            || std::memcmp(ours.constData(), theirs.constData(), size_t(got)) != 0)
            return std::nullopt;
        offset += got;
    }
    return last;
}

bool iCloudSyncTrigger::isKnownReadable(const LockedFile &file)
{
    const LockedFile::Version version = file.version();
    Readable readable;
    {
        std::lock_guard guard(m_lastBackupLock);
        readable = m_readable;
    }
    if (readable.version == version)
        return true;
    if (readable.backup.isEmpty() || backupHolding(file) != readable.backup)
        return false;
    std::lock_guard guard(m_lastBackupLock);
    if (m_readable.backup == readable.backup)
        m_readable.version = version;
    return true;
}

void iCloudSyncTrigger::noteReadable(const LockedFile &file)
{
    const LockedFile::Version version = file.version();
    std::lock_guard guard(m_lastBackupLock);
    if (m_readable.version != version)
        m_readable = { version, QString() };
}

// In a folder of our own, only the backups this class wrote go: regular files of this user under the
// names it gives them. Whatever else the folder holds neither counts nor goes.
void iCloudSyncTrigger::pruneBackups(const QString &folder, int keep)
{
    static const QRegularExpression backupName(
        QStringLiteral("^Bookmarks_[0-9]{8}_[0-9]{6}_pre_sync(_[0-9]+)?\\.plist$"));
    const QFileInfoList entries
        = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    std::vector<std::pair<qint64, QString>> backups;
    for (const QFileInfo &info : entries) {
        if (backupName.match(info.fileName()).hasMatch() && !info.isSymLink() && info.isFile()
            && info.ownerId() == ::geteuid())
            backups.emplace_back(creationTime(info), info.absoluteFilePath());
    }
    if (backups.size() <= std::size_t(keep))
        return;
    std::sort(backups.begin(), backups.end());
    for (std::size_t i = 0; i < backups.size() - std::size_t(keep); ++i)
        QFile::remove(backups[i].second);
}
