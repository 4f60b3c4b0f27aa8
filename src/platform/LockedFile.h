#pragma once

#include "DomainError.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// A file opened for reading and writing under an exclusive advisory lock (flock), for writers that
// must keep the file's inode: other programs holding the file open see the new contents. The lock
// is released when the object goes away.
class LockedFile
{
public:
    // Opens the file and waits for the lock. A missing file is created (mode 0600) when `create` is
    // set. Throws DomainError with the errno on failure.
    LockedFile(const QString &path, bool create);
    ~LockedFile();
    LockedFile(const LockedFile &) = delete;
    LockedFile &operator=(const LockedFile &) = delete;

    int fd() const { return m_fd; }
    const QString &path() const { return m_path; }
    // Whether the file did not exist before this object created it.
    bool created() const { return m_created; }

    // The whole contents from the start. Throws DomainError.
    QByteArray readAll() const;
    // Whether the file holds exactly `expected`; false also when it cannot be read.
    bool contentsEqual(const QByteArray &expected) const;

    // Cuts the file to nothing, writes `bytes` from the start and syncs it to disk. Returns 0 or errno.
    static int replaceContents(int fd, const QByteArray &bytes);
    // Writes all of `bytes` at the current position, retrying short writes. Returns 0 or errno.
    static int writeAll(int fd, const QByteArray &bytes);
    // The error of a failed file operation on `path`, in the domain of system errors.
    static DomainError error(const QString &path, int sysErrno);

private:
    // False when the locked file is no longer the one at the path.
    bool openAndLock(const QByteArray &name, bool create);
    // pread, retried when interrupted.
    ssize_t readAt(char *buffer, qsizetype length, qsizetype offset) const;

    QString m_path;
    int m_fd = -1;
    bool m_created = false;
};
