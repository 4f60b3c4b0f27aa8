/*
 * Fills a temporary file beside the target and then moves it to the target's name, so readers meet
 * either the old contents or the new. The constructor settles the real path and opens the
 * temporary file, write() and copy() append to it, and commit() or commitNew() publishes it after
 * flush() has closed it. The static helpers report an errno value, which the members turn into a
 * DomainError naming the target. The remaining functions move unusable files aside and sync
 * folders.
 */
#include "AtomicFile.h"

#include "DomainError.h"
#include "FollowedLink.h"
#include "LockedFile.h"
#include "Logger.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Null means the system call itself. writeAll() loads its pointer once per call, so a replacement
// installed midway applies from the next call on.
std::atomic<AtomicFile::WriteFunction> g_write{nullptr};
std::atomic<AtomicFile::SyncFunction> g_sync { nullptr };

} // namespace

AtomicFile::AtomicFile(const QString &path, mode_t mode, Durability durability)
    : m_path(FollowedLink::target(path))
    , m_durability(durability)
{
    const QFileInfo info(m_path);
    // The same folder keeps the later rename or link within one file system. For /d/a.json the
    // pattern is /d/.a.json.tmp-XXXXXX, and mkostemp() writes the name it chose over the X's in
    // place.
    m_tempName = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName()
                                   + QStringLiteral(".tmp-XXXXXX"));
    m_fd = ::mkostemp(m_tempName.data(), O_CLOEXEC);
    if (m_fd < 0)
        throw LockedFile::error(m_path, errno);
    // mkostemp() creates the file as 0600, and fchmod() then sets the exact mode, which the umask
    // does not reduce.
    if (::fchmod(m_fd, mode) != 0)
        fail(errno);
}

AtomicFile::~AtomicFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_done)
        ::unlink(m_tempName.constData());
}

void AtomicFile::write(QByteArrayView bytes)
{
    if (const int error = writeAll(m_fd, bytes))
        fail(error);
}

int AtomicFile::writeAll(int fd, QByteArrayView bytes)
{
    const WriteFunction write = g_write.load();
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = write ? write(fd, data, size_t(left)) : ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        // A write of zero bytes sets no errno and would repeat forever, so it counts as EIO. A
        // short write just goes round again with the rest.
        if (written <= 0)
            return written < 0 ? errno : EIO;
        data += written;
        left -= written;
    }
    return 0;
}

void AtomicFile::copy(int from, qint64 at, qint64 length)
{
    if (const int error = copyAll(from, at, m_fd, length))
        fail(error);
}

int AtomicFile::copyAll(int from, qint64 at, int fd, qint64 length)
{
    off_t offset = off_t(at);
    qint64 left = length;
    while (left > 0) {
        // The kernel advances `offset` and leaves the position of `from` alone, while `fd` moves
        // along its own position.
        const ssize_t copied = ::copy_file_range(from, &offset, fd, nullptr, size_t(left), 0);
        if (copied < 0 && errno == EINTR)
            continue;
        // The fallback resumes where the kernel stopped: with at 10, length 100 and 60 bytes
        // copied, it gets offset 70 and 40 bytes left.
        if (copied < 0 && (errno == EXDEV || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL))
            return copyThroughBuffer(from, offset, fd, left);
        if (copied < 0)
            return errno;
        if (copied == 0)
            return ENODATA;
        left -= copied;
    }
    return 0;
}

int AtomicFile::copyThroughBuffer(int from, qint64 at, int fd, qint64 length)
{
    QByteArray chunk(LockedFile::kReadChunk, Qt::Uninitialized);
    for (qint64 done = 0; done < length;) {
        const ssize_t got
            = ::pread(from, chunk.data(), size_t(std::min<qint64>(chunk.size(), length - done)), off_t(at + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got < 0 ? errno : ENODATA;
        if (const int error = writeAll(fd, QByteArrayView(chunk.constData(), got)))
            return error;
        done += got;
    }
    return 0;
}

void AtomicFile::flush()
{
    if (m_flushed)
        return;
    const SyncFunction sync = g_sync.load();
    if (m_durability == Durability::synced && (sync ? sync(m_fd) : ::fsync(m_fd)) != 0)
        fail(errno);
    const int closed = ::close(m_fd);
    // Cleared before the result is checked, so that the destructor does not close the same number
    // again, which may by then belong to another file.
    m_fd = -1;
    if (closed != 0 && errno != EINTR)
        fail(errno);
    m_flushed = true;
}

void AtomicFile::commit()
{
    flush();
    if (std::rename(m_tempName.constData(), QFile::encodeName(m_path).constData()) != 0)
        fail(errno);
    // Set before the folder sync, which can still throw: the temporary name is already gone and
    // the new file stands at the path.
    m_done = true;
    syncFolder();
}

void AtomicFile::commitNew()
{
    flush();
    // A hard link fails where a name exists; the temporary name goes afterwards.
    if (::link(m_tempName.constData(), QFile::encodeName(m_path).constData()) != 0)
        fail(errno);
    ::unlink(m_tempName.constData());
    m_done = true;
    syncFolder();
}

void AtomicFile::syncFolder() const
{
    if (m_durability == Durability::writeback)
        return;
    const QByteArray folder = QFile::encodeName(QFileInfo(m_path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        fail(errno);
    // The errno is kept before close() can overwrite it.
    const int synced = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (synced != 0)
        fail(synced);
}

void AtomicFile::syncMovedInto(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw LockedFile::error(folder, errno);
    const SyncFunction sync = g_sync.load();
    const int synced = (sync ? sync(fd) : ::fsync(fd)) == 0 ? 0 : errno;
    ::close(fd);
    if (synced != 0)
        throw LockedFile::error(folder, synced);
}

void AtomicFile::fail(int sysErrno) const
{
    throw LockedFile::error(m_path, sysErrno);
}

void AtomicFile::save(const QString &path, const QByteArray &bytes, mode_t mode)
{
    AtomicFile file(path, mode);
    file.write(bytes);
    file.commit();
}

QString AtomicFile::setAside(const QString &path)
{
    const QByteArray from = QFile::encodeName(path);
    for (int n = 1;; ++n) {
        const QString aside = path + QStringLiteral(".corrupt") + (n == 1 ? QString() : QStringLiteral(".%1").arg(n));
        // RENAME_NOREPLACE checks and moves in one step, so an earlier set-aside file is never
        // overwritten; EEXIST leads to the next number. A link at `path` is moved itself, not its
        // target.
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, QFile::encodeName(aside).constData(), RENAME_NOREPLACE)
            == 0)
            return aside;
        if (errno != EEXIST)
            throw LockedFile::error(path, errno);
    }
}

void AtomicFile::setAsideUnless(const QString &path, mode_t type, const QString &place)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info
    {
    };
    if (::lstat(name.constData(), &info) != 0)
        return;
    // A dangling or looping link passes on with the link's own mode still in `info`, matches
    // neither type and is set aside.
    if (S_ISLNK(info.st_mode) && ::stat(name.constData(), &info) != 0 && errno != ENOENT && errno != ELOOP)
        return; // what the link leads to cannot be looked at now: it may be fine
    if ((info.st_mode & S_IFMT) == type)
        return;
    try {
        const QString aside = setAside(path);
        VLOG(QStringLiteral("%1位置被占用 (%2)，已移至 %3")
                 .arg(place, type == S_IFDIR ? QStringLiteral("not a directory") : QStringLiteral("not a regular file"),
                     aside));
    } catch (const DomainError &) { }
}

void AtomicFile::setWriteFunction(WriteFunction write)
{
    g_write.store(write);
}

void AtomicFile::setSyncFunction(SyncFunction sync)
{
    g_sync.store(sync);
}
