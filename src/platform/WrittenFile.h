#pragma once

#include "LockedFile.h"

#include <QString>

#include <optional>

// A file a write put at its path, held open under a shared lock taken before it was put there.
// Writers that wait for the lock leave it alone until this goes, so it holds what was written
// even when another program puts a file of its own at the path meanwhile.
class WrittenFile
{
public:
    // `fd` holds the new contents of `path`, complete and not yet in place. Throws DomainError.
    WrittenFile(int fd, const QString &path);

    // Notes the version the file has once it is at the path, and the version of the file it took
    // the place of (none when there was none).
    void placed(const std::optional<LockedFile::Version> &replaced);
    const LockedFile &file() const { return m_file; }
    // The version it had once at the path.
    const LockedFile::Version &version() const { return m_version; }
    // The version of the file it took the place of; none when there was none.
    const std::optional<LockedFile::Version> &replaced() const { return m_replaced; }
    // Whether it holds what was written: nobody wrote to it past the lock.
    bool holdsWhatWasWritten() const;
    // Whether it is still the file at the path, as written.
    bool isAtPath() const;

private:
    LockedFile m_file;
    LockedFile::Version m_version;
    std::optional<LockedFile::Version> m_replaced;
};
