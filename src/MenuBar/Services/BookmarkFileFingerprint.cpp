/*
 * Takes path, size, modification time and inode from one stat call; a URL without a local path or
 * a failed stat gives nothing.
 */
#include "BookmarkFileFingerprint.h"

#include <QFile>

#include <sys/stat.h>

std::optional<BookmarkFileFingerprint> BookmarkFileFingerprint::of(const QUrl &url)
{
    const QString path = url.toLocalFile();
    struct stat info
    {
    };
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return BookmarkFileFingerprint { path, qint64(info.st_size),
        double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9, quint64(info.st_ino) };
}
