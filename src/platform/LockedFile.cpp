/*
 * Opens a file, refuses it unless it is regular and within the size limit, locks it, and then
 * confirms that the path still leads to it; if not, the constructor starts again. Reads go through
 * readAt() at explicit offsets and are held to the limit once more, since a file can grow after
 * the first check. The limit, the lock deadline and the read replacement are atomics shared by all
 * instances. Versions built from fstat() or stat() let a reader find out later whether what it
 * read is still current.
 */
#include "LockedFile.h"

#include "AtomicFile.h"
#include "FollowedLink.h"
#include "LargePages.h"
#include "Timing.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A test shrinks the limit of a whole run, the application's own included, through the environment.
qint64 maxSizeFromEnvironment()
{
    // Unset or unreadable text converts to 0 and leaves kMaxSize in force. The environment can
    // only lower the limit: 1048576 gives 1 MiB, while anything above 256 MiB gives 256 MiB.
    const qint64 bytes = qEnvironmentVariable("VERDANE_MAX_FILE_SIZE").toLongLong();
    return bytes > 0 ? std::min(bytes, LockedFile::kMaxSize) : LockedFile::kMaxSize;
}

std::atomic<qint64> g_maxSize { maxSizeFromEnvironment() };
std::atomic<std::chrono::steady_clock::time_point> g_giveUpAt { std::chrono::steady_clock::time_point::max() };
std::atomic<LockedFile::ReadFunction> g_read { nullptr };

} // namespace

qint64 LockedFile::maxSize()
{
    return g_maxSize.load();
}

void LockedFile::setMaxSize(qint64 bytes)
{
    g_maxSize.store(bytes > 0 ? bytes : kMaxSize);
}

void LockedFile::setReadFunction(ReadFunction read)
{
    g_read.store(read);
}

void LockedFile::giveUpWaitsAt(std::chrono::steady_clock::time_point deadline)
{
    g_giveUpAt.store(deadline);
}

LockedFile::LockedFile(const QString &path)
    : LockedFile(path, Access::Exclusive)
{
}

LockedFile::LockedFile(const QString &path, Access access)
    : m_path(path)
    , m_access(access)
{
    const QByteArray name = QFile::encodeName(path);
    // Another writer may replace the file by a rename while we wait for the lock; then the
    // locked inode is no longer the file, so start again on the one now at the path.
    while (!openAndLock(name))
        ::close(m_fd);
}

bool LockedFile::openAndLock(const QByteArray &name)
{
    // Non-blocking, so that opening a FIFO in the file's place returns at once and is then refused.
    const int mode = (m_access == Access::Shared ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NONBLOCK;
    m_fd = FollowedLink::open(m_path, mode);
    if (m_fd < 0)
        throw error(m_path, errno);
    // Comes before the lock, so that no time is spent waiting on a file that will be refused. The
    // file may still grow during the wait, which is why the reading methods check the limit again.
    checkRegular();
    int lockError = waitForLock();
    struct stat opened
    {
    };
    if (lockError == 0 && ::fstat(m_fd, &opened) != 0)
        lockError = errno;
    // The destructor does not run for a constructor that throws, so each failure after the open
    // has to close the descriptor itself.
    if (lockError != 0) {
        ::close(m_fd);
        throw error(m_path, lockError);
    }
    struct stat current
    {
    };
    // Device and inode together identify a file. A failing stat(), as when the path was just
    // removed, also counts as replaced: the next round's open then reports the error.
    return ::stat(name.constData(), &current) == 0 && current.st_ino == opened.st_ino
        && current.st_dev == opened.st_dev;
}

int LockedFile::waitForLock() const
{
    // A blocking flock could not be given up at quit: the lock is tried, and again a little later.
    const int operation = (m_access == Access::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    for (;;) {
        if (::flock(m_fd, operation) == 0)
            return 0;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return errno;
        const auto now = std::chrono::steady_clock::now();
        // Loaded in every round, so a deadline set while a wait is under way is noticed after the
        // current pause.
        const auto giveUpAt = g_giveUpAt.load();
        if (now >= giveUpAt)
            return ECANCELED;
        const std::chrono::steady_clock::duration pause = Timing::kFileLockRetryInterval;
        // Cuts the last pause short at the deadline. With the initial time_point::max() the retry
        // interval is always the smaller one.
        std::this_thread::sleep_for(std::min(pause, giveUpAt - now));
    }
}

void LockedFile::checkRegular() const
{
    struct stat info
    {
    };
    int problem = 0;
    if (::fstat(m_fd, &info) != 0)
        problem = errno;
    else if (!S_ISREG(info.st_mode))
        problem = EINVAL;
    else if (info.st_size > maxSize())
        problem = EFBIG;
    if (problem == 0)
        return;
    ::close(m_fd);
    if (problem == EINVAL)
        throw DomainError(QStringLiteral("POSIX"), EINVAL, m_path + QStringLiteral(": not a regular file"), EINVAL);
    throw error(m_path, problem);
}

LockedFile::~LockedFile()
{
    ::close(m_fd); // also drops the lock
}

LockedFile::LockedFile(int fd, const QString &path)
    : m_path(path)
    , m_access(Access::Shared)
{
    // The duplicate shares the open file description of `fd`, and flock() locks belong to that
    // description. A lock already held through `fd` is therefore converted to a shared one, and it
    // lasts until both descriptors are closed or it is released explicitly.
    m_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (m_fd < 0)
        throw error(m_path, errno);
    if (const int lockError = waitForLock()) {
        ::close(m_fd);
        throw error(m_path, lockError);
    }
}

LockedFile LockedFile::openShared(const QString &path)
{
    // The class can be neither copied nor moved; this return relies on the guaranteed elision of
    // the temporary.
    return LockedFile(path, Access::Shared);
}

LockedFile LockedFile::shareOpen(int fd, const QString &path)
{
    return LockedFile(fd, path);
}

QByteArray LockedFile::readShared(const QString &path)
{
    return openShared(path).readAll();
}

LockedFile::Version LockedFile::readShared(const QString &path, const std::function<void(QByteArrayView piece)> &take)
{
    const LockedFile file = openShared(path);
    // Taken before the first read: if a writer that ignores the lock changes the file meanwhile,
    // the version is already outdated and a later comparison shows it.
    const Version version = file.version();
    file.readPieces(take);
    return version;
}

void LockedFile::readPieces(const std::function<void(QByteArrayView piece)> &take) const
{
    // Each piece is a view into this one buffer, which the next read overwrites, so `take` must
    // copy what it wants to keep.
    QByteArray chunk(kReadChunk, Qt::Uninitialized);
    const qint64 limit = maxSize();
    for (qsizetype used = 0;;) {
        const ssize_t got = readAt(m_fd, chunk.data(), chunk.size(), used);
        if (got < 0)
            throw error(m_path, errno);
        if (got == 0)
            return;
        used += got;
        // Earlier pieces have been handed over by now; a caller that gets this error has seen only
        // part of the file.
        if (used > limit)
            throw error(m_path, EFBIG);
        take(QByteArrayView(chunk.constData(), got));
    }
}

QByteArray LockedFile::readAll() const
{
    // Room for the margin and one byte more, so that a file that grows past it is noticed without
    // being read on: what a writer appending all the while makes us hold stays bounded.
    const qint64 limit = maxSize();
    // A file of 10000 bytes gets 10000 + 4096 + 1 = 14097. If it ends at 14096 or before, a read
    // returns 0 with room left and the contents are complete; a byte more fills the buffer.
    QByteArray bytes(qsizetype(std::min(size() + kGrowthMargin, limit) + 1), Qt::Uninitialized);
    LargePages::advise(bytes.data(), bytes.size());
    qsizetype used = 0;
    while (used < bytes.size()) {
        const ssize_t got = readAt(m_fd, bytes.data() + used, bytes.size() - used, used);
        if (got < 0)
            throw error(m_path, errno);
        if (got == 0) {
            bytes.truncate(used);
            return bytes;
        }
        used += got;
    }
    // The buffer filled up before the end of the file was seen. Either the file passed the limit,
    // or it outgrew the margin and may be read again later.
    if (used > limit)
        throw error(m_path, EFBIG);
    throw DomainError(
        QStringLiteral("POSIX"), kChangedWhileRead, m_path + QStringLiteral(": changed while read"), kChangedWhileRead);
}

namespace {

qint64 nanoseconds(const timespec &time)
{
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

LockedFile::Version versionOf(const struct stat &info)
{
    return { info.st_dev, info.st_ino, info.st_size, nanoseconds(info.st_mtim), nanoseconds(info.st_ctim) };
}

} // namespace

LockedFile::Version LockedFile::version() const
{
    struct stat info
    {
    };
    // A failure gives the default Version instead of an exception.
    if (::fstat(m_fd, &info) != 0)
        return {};
    return versionOf(info);
}

std::optional<LockedFile::Version> LockedFile::versionAt(const QString &path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return versionOf(info);
}

bool LockedFile::isUnchanged(const Version &since) const
{
    struct stat atPath
    {
    };
    // The stat() notices a file renamed into the path's place, and version() notices a write to
    // the locked file itself.
    return ::stat(QFile::encodeName(m_path).constData(), &atPath) == 0 && atPath.st_dev == since.device
        && atPath.st_ino == since.inode && version() == since;
}

mode_t LockedFile::mode() const
{
    struct stat info
    {
    };
    // Falls back to access for the owner alone when the mode cannot be read.
    return ::fstat(m_fd, &info) == 0 ? info.st_mode & 07777 : 0600;
}

qint64 LockedFile::size() const
{
    struct stat info
    {
    };
    if (::fstat(m_fd, &info) != 0)
        throw error(m_path, errno);
    return qint64(info.st_size);
}

ssize_t LockedFile::readAt(int fd, char *buffer, qsizetype length, qsizetype offset)
{
    const ReadFunction read = g_read.load();
    ssize_t got;
    do {
        got = read ? read(fd, buffer, size_t(length), off_t(offset))
                   : ::pread(fd, buffer, size_t(length), off_t(offset));
    } while (got < 0 && errno == EINTR);
    return got;
}

int LockedFile::replaceContents(int fd, const QByteArray &bytes)
{
    // ftruncate() does not move the file position, so without the seek a write at an old offset of
    // 100 would leave 100 zero bytes in front. A failure after the cut leaves the file empty or
    // partly written.
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
        return errno;
    if (const int writeError = AtomicFile::writeAll(fd, bytes))
        return writeError;
    return ::fsync(fd) == 0 ? 0 : errno;
}

DomainError LockedFile::error(const QString &path, int sysErrno)
{
    return DomainError::fromErrno(QStringLiteral("POSIX"), sysErrno, path, sysErrno);
}
