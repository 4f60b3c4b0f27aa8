#include "AppPaths.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace {
// Empty when the system names no such location for the user.
QString privateDir(QStandardPaths::StandardLocation base, const QString &name)
{
    const QString location = QStandardPaths::writableLocation(base);
    if (location.isEmpty())
        return {};
    const QString path = location + QLatin1Char('/') + name;
    AppPaths::ensurePrivateDir(path);
    return path;
}
} // namespace

namespace AppPaths {

QString appSupportDir()
{
    return privateDir(QStandardPaths::GenericDataLocation, QStringLiteral("Verdane"));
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
    return privateDir(QStandardPaths::GenericCacheLocation, QStringLiteral("com.quelna.Verdane"));
}

QString configDir()
{
    return privateDir(QStandardPaths::GenericConfigLocation, QStringLiteral("Verdane"));
}

QString tempDir()
{
    return QDir::tempPath();
}

bool ensurePrivateDir(const QString &path)
{
    QDir dir(path);
    if (!dir.exists() && !QDir().mkpath(path))
        return false;
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace AppPaths
