#include "AppPaths.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace {
QString privateDir(QStandardPaths::StandardLocation base, const QString &name)
{
    const QString path = QStandardPaths::writableLocation(base) + QLatin1Char('/') + name;
    AppPaths::ensurePrivateDir(path);
    return path;
}
} // namespace

namespace AppPaths {

QString appSupportDir()
{
    return privateDir(QStandardPaths::GenericDataLocation, QStringLiteral("Verdane"));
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
