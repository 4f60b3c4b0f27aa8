#pragma once

#include "DomainError.h"

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <sys/types.h>

// A regular file opened for reading and writing under an exclusive advisory lock (flock), the lock
// being on the file that is at the path once it is held. The lock is released when the object goes
// away. Anything but a regular file of at most maxSize() bytes is refused: a FIFO or a device in the
// file's place is never read, and opening it never blocks. A symbolic link at the path is followed
// only where it stands for its target (FollowedLink).
class LockedFile
{
public:
    static constexpr qint64 kMaxSize = qint64(256) << 20;
    // The largest file read, kMaxSize unless a test set a smaller one (here, or for the whole run
    // in VERDANE_MAX_FILE_SIZE); 0 restores kMaxSize. Writers of files that are read back here refuse
    // anything larger.
    static qint64 maxSize();
    static void setMaxSize(qint64 bytes);
    // The piece a file is read, copied or checked in where no whole copy of it is made.
    static constexpr qsizetype kReadChunk = 64 * 1024;
    // What a file read whole may grow by while it is read: a file that grows further is another
    // version, read again once its writer is done.
    static constexpr qsizetype kGrowthMargin = 4 * 1024;
    // The error of a file that grew past kGrowthMargin while it was read whole.
    static constexpr int kChangedWhileRead = EAGAIN;

    // Takes the place of pread(2) for every read of a file here; null restores it. Lets tests act
    // while a file is read.
    using ReadFunction = ssize_t (*)(int fd, void *buffer, size_t length, off_t offset);
    static void setReadFunction(ReadFunction read);

    // What tells one version of a file from another: replaced, written or truncated since.
    struct Version
    {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
        bool operator==(const Version &) const = default;
    };

    // From `deadline` on, a wait for a lock gives up (ECANCELED): set at quit, so that no program
    // holding a file can keep the application from exiting.
    static void giveUpWaitsAt(std::chrono::steady_clock::time_point deadline);

    // Opens the file and waits for the lock. Throws DomainError with the errno on failure.
    explicit LockedFile(const QString &path);
    ~LockedFile();
    LockedFile(const LockedFile &) = delete;
    LockedFile &operator=(const LockedFile &) = delete;

    int fd() const { return m_fd; }
    const QString &path() const { return m_path; }

    // The whole contents from the start, as large as the file was when this began and at most
    // kGrowthMargin more. Throws DomainError, with kChangedWhileRead for a file that grew further.
    QByteArray readAll() const;
    // The same contents handed to `take` piece by piece, in order. Throws DomainError.
    void readPieces(const std::function<void(QByteArrayView piece)> &take) const;
    // The file opened for reading under a shared lock, for a reader of some of its bytes.
    static LockedFile openShared(const QString &path);
    // A shared lock on the open, readable file `fd` through a descriptor of its own, for a reader of
    // what was written to it; `path` names it. Throws DomainError with the errno.
    static LockedFile shareOpen(int fd, const QString &path);
    // The whole contents of `path`, read under a shared lock so that an in-place write by a
    // cooperating writer is never seen half done. Throws DomainError with the errno.
    static QByteArray readShared(const QString &path);
    // The same contents handed to `take` piece by piece, in order, for a reader that needs no copy
    // of the whole file: it is never held at once. Gives the version of the file read, taken under
    // the lock. Throws as readShared() does.
    static Version readShared(const QString &path, const std::function<void(QByteArrayView piece)> &take);
    // The locked file's version now, and whether it is still the file at the path with that version.
    Version version() const;
    // The version of the file at `path`; none when nothing is there.
    static std::optional<Version> versionAt(const QString &path);
    bool isUnchanged(const Version &since) const;
    // The locked file's permission bits.
    mode_t mode() const;
    // The locked file's size in bytes. Throws DomainError with the errno.
    qint64 size() const;

    // Cuts the file to nothing, writes `bytes` from the start and syncs it to disk. Returns 0 or errno.
    static int replaceContents(int fd, const QByteArray &bytes);
    // The error of a failed file operation on `path`, in the domain of system errors.
    static DomainError error(const QString &path, int sysErrno);

private:
    enum class Access { Exclusive, Shared };
    LockedFile(const QString &path, Access access);
    LockedFile(int fd, const QString &path);

    // False when the locked file is no longer the one at the path.
    bool openAndLock(const QByteArray &name);
    // 0 once the open file is locked, else the errno; tries again while another holder has it.
    int waitForLock() const;
    // Throws unless the open file is a regular file of an acceptable size.
    void checkRegular() const;
    // pread, retried when interrupted.
    static ssize_t readAt(int fd, char *buffer, qsizetype length, qsizetype offset);

    QString m_path;
    int m_fd = -1;
    Access m_access = Access::Exclusive;
};
