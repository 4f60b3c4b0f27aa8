#include "LockedFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

LockedFile::LockedFile(const QString &path, bool create)
    : m_path(path)
{
    const QByteArray name = QFile::encodeName(path);
    // Another writer may replace the file by a rename while we wait for the lock; then the
    // locked inode is no longer the file, so start again on the one now at the path.
    while (!openAndLock(name, create))
        ::close(m_fd);
}

bool LockedFile::openAndLock(const QByteArray &name, bool create)
{
    m_fd = ::open(name.constData(), O_RDWR | O_CLOEXEC);
    m_created = false;
    if (m_fd < 0 && errno == ENOENT && create) {
        m_fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        m_created = m_fd >= 0;
        if (m_fd < 0 && errno == EEXIST)
            return openAndLock(name, create);
    }
    if (m_fd < 0)
        throw error(m_path, errno);
    int locked;
    do {
        locked = ::flock(m_fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    struct stat opened
    {
    };
    if (locked != 0 || ::fstat(m_fd, &opened) != 0) {
        const int lockError = errno;
        ::close(m_fd);
        throw error(m_path, lockError);
    }
    struct stat current
    {
    };
    return ::stat(name.constData(), &current) == 0 && current.st_ino == opened.st_ino
        && current.st_dev == opened.st_dev;
}

LockedFile::~LockedFile()
{
    ::close(m_fd); // also drops the lock
}

QByteArray LockedFile::readAll() const
{
    struct stat info
    {
    };
    if (::fstat(m_fd, &info) != 0)
        throw error(m_path, errno);
    // One byte more than the size, so a file that grows meanwhile is noticed and read on.
    QByteArray bytes(qsizetype(info.st_size) + 1, Qt::Uninitialized);
    qsizetype used = 0;
    for (;;) {
        const ssize_t got = readAt(bytes.data() + used, bytes.size() - used, used);
        if (got < 0)
            throw error(m_path, errno);
        if (got == 0)
            break;
        used += got;
        if (used == bytes.size())
            bytes.resize(bytes.size() * 2);
    }
    bytes.truncate(used);
    return bytes;
}

bool LockedFile::contentsEqual(const QByteArray &expected) const
{
    struct stat info
    {
    };
    if (::fstat(m_fd, &info) != 0 || qsizetype(info.st_size) != expected.size())
        return false;
    // Compared piecewise through one small buffer: a second copy of a large file costs far more.
    QByteArray chunk(256 * 1024, Qt::Uninitialized);
    qsizetype used = 0;
    while (used < expected.size()) {
        const ssize_t got = readAt(chunk.data(), qMin(chunk.size(), expected.size() - used), used);
        if (got <= 0 || std::memcmp(chunk.constData(), expected.constData() + used, size_t(got)) != 0)
            return false;
        used += got;
    }
    return readAt(chunk.data(), 1, used) == 0;
}

ssize_t LockedFile::readAt(char *buffer, qsizetype length, qsizetype offset) const
{
    ssize_t got;
    do {
        got = ::pread(m_fd, buffer, size_t(length), off_t(offset));
    } while (got < 0 && errno == EINTR);
    return got;
}

int LockedFile::replaceContents(int fd, const QByteArray &bytes)
{
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
        return errno;
    if (const int writeError = writeAll(fd, bytes))
        return writeError;
    return ::fsync(fd) == 0 ? 0 : errno;
}

int LockedFile::writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written < 0 ? errno : EIO;
        data += written;
        left -= written;
    }
    return 0;
}

DomainError LockedFile::error(const QString &path, int sysErrno)
{
    return DomainError::fromErrno(QStringLiteral("POSIX"), sysErrno, path, sysErrno);
}
