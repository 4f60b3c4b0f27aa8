#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// Replaces a file in one step. The new contents go into a temporary file in the same folder; every
// write is checked and the file synced before it is renamed over the old one, and the folder is
// synced after, unless the file is left to writeback. Until then the old file stays as it was, and
// any failure leaves it so and is reported. The temporary file is removed unless the replacement
// took place. The file replaced is the one that stands for the path (FollowedLink): a link of the
// user's own to a regular file of the user's stays, and its target is replaced.
class AtomicFile
{
public:
    // Whether the file and its folder are synced to disk before a commit returns. A copy that only
    // keeps a step back, of a file that stays whole on disk until its own replacement is synced,
    // loses nothing in a crash that a sync would keep, and is left to the system's writeback.
    enum class Durability { synced, writeback };

    // Creates the temporary file beside `path` with `mode`. Throws DomainError.
    explicit AtomicFile(const QString &path, mode_t mode = 0600, Durability durability = Durability::synced);
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    // The temporary file, for writers that fill it themselves.
    int fd() const { return m_fd; }
    // Writes all of `bytes` to the temporary file. Throws DomainError.
    void write(QByteArrayView bytes);
    // Writes all of `bytes` at the current position of `fd` as write() does. Returns 0 or errno.
    static int writeAll(int fd, QByteArrayView bytes);
    // Copies `length` bytes of the open file `from`, from `at` on, to the temporary file.
    // Throws DomainError, with ENODATA when `from` ends first.
    void copy(int from, qint64 at, qint64 length);
    // Copies as copy() does to the current position of `fd`, within the kernel where the file system
    // can. Returns 0, an errno value, or ENODATA when `from` ends first.
    static int copyAll(int from, qint64 at, int fd, qint64 length);
    // Syncs the temporary file to disk (unless left to writeback) and closes it, the slow part of a
    // commit, so that a caller can look at the path once more just before commit() puts the file
    // there. Throws DomainError.
    void flush();
    // Flushes the temporary file unless that was done, puts it at the path and syncs the folder.
    // Throws DomainError.
    void commit();
    // As commit(), but only where no file is at the path; EEXIST when one appeared meanwhile.
    void commitNew();

    // The whole replacement: `bytes` at `path`, mode `mode`. Throws DomainError.
    static void save(const QString &path, const QByteArray &bytes, mode_t mode = 0600);
    // Syncs `folder` after files were moved into it by rename(2), through the sync function.
    // Throws DomainError.
    static void syncMovedInto(const QString &folder);
    // Moves a file that cannot be used out of the way, keeping every such file: the first becomes
    // "<path>.corrupt", later ones ".corrupt.2", ".corrupt.3" ... Returns the new path. Throws DomainError.
    static QString setAside(const QString &path);
    // Sets aside what stands at `path` unless it is of `type` (S_IFDIR, S_IFREG), itself or through a
    // link that leads to one (a dangling link goes too): anything else there fails every use. Logs
    // "<place>位置被占用 (<why>)，已移至 <new path>". When that fails, so does the use that follows.
    static void setAsideUnless(const QString &path, mode_t type, const QString &place);

    // Takes the place of write(2) for every temporary file; null restores it. Lets tests make the
    // disk fill up where they cannot mount a small file system.
    using WriteFunction = ssize_t (*)(int fd, const void *data, size_t length);
    static void setWriteFunction(WriteFunction write);
    // Takes the place of fsync(2) for every temporary file and for syncMovedInto(); null restores it. Lets tests act while
    // a flush is under way.
    using SyncFunction = int (*)(int fd);
    static void setSyncFunction(SyncFunction sync);

private:
    // copyAll() through a small buffer, where the file system cannot copy.
    static int copyThroughBuffer(int from, qint64 at, int fd, qint64 length);
    void syncFolder() const;
    [[noreturn]] void fail(int sysErrno) const;

    QString m_path;
    Durability m_durability;
    QByteArray m_tempName;
    int m_fd = -1;
    bool m_flushed = false;
    bool m_done = false;
};
