#include "AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct OwnFolder
{
    QStandardPaths::StandardLocation base;
    const char *name;
};

// The folders the application names for itself; each is made on demand.
constexpr OwnFolder kOwnFolders[] { { QStandardPaths::GenericDataLocation, "Verdane" },
    { QStandardPaths::GenericCacheLocation, "com.quelna.Verdane" },
    { QStandardPaths::GenericConfigLocation, "Verdane" } };

// Empty when the system names no such location for the user.
QString ownFolderPath(const OwnFolder &folder)
{
    const QString location = QStandardPaths::writableLocation(folder.base);
    if (location.isEmpty())
        return {};
    return QDir::cleanPath(location + QLatin1Char('/') + QLatin1String(folder.name));
}

QString privateDir(const OwnFolder &folder)
{
    const QString path = ownFolderPath(folder);
    if (!path.isEmpty())
        AppPaths::ensurePrivateDir(path);
    return path;
}

bool isLink(const QString &path)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Whether `path` is one of the application's own folders or lies inside one, with no link from that
// folder down to it.
bool isOwnFolder(const QString &path)
{
    for (const OwnFolder &folder : kOwnFolders) {
        const QString own = ownFolderPath(folder);
        if (own.isEmpty() || (path != own && !path.startsWith(own + QLatin1Char('/'))))
            continue;
        for (QString step = path; step.size() >= own.size(); step = QFileInfo(step).path()) {
            if (isLink(step))
                return false;
        }
        return true;
    }
    return false;
}

// Mode 0700 for the folder at `path` itself, never through a link, and only when this user owns it.
void makePrivate(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info
    {
    };
    if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 07777) != 0700)
        ::fchmod(fd, 0700);
    ::close(fd);
}

} // namespace

namespace AppPaths {

QString appSupportDir()
{
    return privateDir(kOwnFolders[0]);
}

std::optional<QString> appSupportFile(const QString &name)
{
    const QString folder = appSupportDir();
    if (folder.isEmpty())
        return std::nullopt;
    return folder + QLatin1Char('/') + name;
}

QString cachesDir()
{
    return privateDir(kOwnFolders[1]);
}

QString configDir()
{
    return privateDir(kOwnFolders[2]);
}

QString tempDir()
{
    return QDir::tempPath();
}

bool ensurePrivateDir(const QString &path)
{
    const QString folder = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QByteArray name = QFile::encodeName(folder);
    bool made = false;
    struct stat info
    {
    };
    if (::lstat(name.constData(), &info) != 0) {
        if (errno != ENOENT || !QDir().mkpath(QFileInfo(folder).path()))
            return false;
        made = ::mkdir(name.constData(), 0700) == 0;
        if (!made && errno != EEXIST)
            return false;
        if (::lstat(name.constData(), &info) != 0)
            return false;
    }
    if (S_ISLNK(info.st_mode)) {
        // A folder a link stands for is used as it is.
        if (::stat(name.constData(), &info) != 0)
            return false;
        if (!S_ISDIR(info.st_mode)) {
            errno = ENOTDIR;
            return false;
        }
        return true;
    }
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    if (made || isOwnFolder(folder))
        makePrivate(folder);
    return true;
}

} // namespace AppPaths
