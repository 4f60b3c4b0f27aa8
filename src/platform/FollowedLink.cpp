/*
 * Looks at a link and its target with lstat, realpath and stat, then opens the outcome with
 * O_NOFOLLOW. Any failed check in target() gives the path back unchanged, so open() meets a
 * refused link itself and fails with ELOOP.
 */
#include "FollowedLink.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FollowedLink {

QString target(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat link
    {
    };
    if (::lstat(name.constData(), &link) != 0 || !S_ISLNK(link.st_mode) || link.st_uid != ::getuid())
        return path;
    char *resolved = ::realpath(name.constData(), nullptr);
    if (!resolved)
        return path;
    const QByteArray targetName(resolved);
    std::free(resolved);
    struct stat file
    {
    };
    if (::stat(targetName.constData(), &file) != 0 || !S_ISREG(file.st_mode) || file.st_uid != ::getuid())
        return path;
    return QFile::decodeName(targetName);
}

int open(const QString &path, int flags)
{
    const QString file = target(path);
    const int fd = ::open(QFile::encodeName(file).constData(), flags | O_NOFOLLOW);
    // A path that stands for itself skips the owner check: only a followed link requires the
    // opened file to be the user's.
    if (fd < 0 || file == path)
        return fd;
    // The target may have been replaced since it was looked at.
    struct stat info
    {
    };
    if (::fstat(fd, &info) == 0 && info.st_uid == ::getuid())
        return fd;
    ::close(fd);
    errno = ELOOP;
    return -1;
}

} // namespace FollowedLink
