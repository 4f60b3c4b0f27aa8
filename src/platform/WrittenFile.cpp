/*
 * Takes a shared lock on the new file, then measures later changes against the version noted by
 * placed, which must therefore run before either check means anything.
 */
#include "WrittenFile.h"

WrittenFile::WrittenFile(int fd, const QString &path)
    : m_file(LockedFile::shareOpen(fd, path))
{ }

void WrittenFile::placed(const std::optional<LockedFile::Version> &replaced)
{
    m_version = m_file.version();
    m_replaced = replaced;
}

bool WrittenFile::holdsWhatWasWritten() const
{
    return m_file.version() == m_version;
}

bool WrittenFile::isAtPath() const
{
    return m_file.isUnchanged(m_version);
}
