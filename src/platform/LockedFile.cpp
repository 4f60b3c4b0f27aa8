#include "LockedFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

LockedFile::LockedFile(const QString &path, bool create)
    : m_path(path)
{
    const QByteArray name = QFile::encodeName(path);
    m_fd = ::open(name.constData(), O_RDWR | O_CLOEXEC);
    if (m_fd < 0 && errno == ENOENT && create) {
        m_fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        m_created = m_fd >= 0;
    }
    if (m_fd < 0)
        throw error(path, errno);
    int locked;
    do {
        locked = ::flock(m_fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int lockError = errno;
        ::close(m_fd);
        throw error(path, lockError);
    }
}

LockedFile::~LockedFile()
{
    ::close(m_fd); // also drops the lock
}

QByteArray LockedFile::readAll() const
{
    QByteArray bytes;
    qsizetype used = 0;
    for (;;) {
        if (used == bytes.size())
            bytes.resize(qMax<qsizetype>(64 * 1024, bytes.size() * 2));
        const ssize_t got = ::pread(m_fd, bytes.data() + used, size_t(bytes.size() - used), off_t(used));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw error(m_path, errno);
        if (got == 0)
            break;
        used += got;
    }
    bytes.truncate(used);
    return bytes;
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
