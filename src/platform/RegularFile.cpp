/*
 * Opens a path and judges the resulting descriptor, not the path again, so the file checked is the
 * file read. The size taken at opening bounds later reads, and failures leave as DomainError.
 */
#include "RegularFile.h"

#include "FollowedLink.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

DomainError fileError(const QString &path, int sysErrno)
{
    return DomainError::fromErrno(QStringLiteral("POSIX"), sysErrno, path, sysErrno);
}

} // namespace

RegularFile::RegularFile(const QString &path)
    : m_path(path)
    , m_fd(FollowedLink::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY))
{
    if (m_fd < 0)
        throw fileError(path, errno);
    struct stat info
    {
    };
    const int problem = ::fstat(m_fd, &info) != 0 ? errno : S_ISREG(info.st_mode) ? 0 : EINVAL;
    // A constructor that throws gets no destructor call, so the descriptor is closed here; the
    // errno was already copied into problem.
    if (problem != 0) {
        ::close(m_fd);
        throw fileError(path, problem);
    }
    m_size = qint64(info.st_size);
}

RegularFile::~RegularFile()
{
    ::close(m_fd);
}

QByteArray RegularFile::readFrom(qint64 offset) const
{
    // With size 10 and offset 4 this holds 6 bytes; an offset at or past the end gives an empty
    // array.
    QByteArray bytes(qsizetype(std::max<qint64>(m_size - offset, 0)), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        // pread leaves the descriptor's position alone, so repeated reads do not affect each
        // other.
        const ssize_t got = ::pread(m_fd, bytes.data() + done, size_t(bytes.size() - done), off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw fileError(m_path, errno);
        if (got == 0)
            break; // cut short meanwhile
        done += got;
    }
    bytes.truncate(done);
    return bytes;
}

QByteArray RegularFile::readAll(const QString &path, qint64 maxBytes)
{
    const RegularFile file(path);
    if (file.size() > maxBytes)
        throw fileError(path, EFBIG);
    return file.readFrom(0);
}
