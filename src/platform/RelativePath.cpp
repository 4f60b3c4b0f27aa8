#include "platform/RelativePath.h"

#include <QDir>
#include <QStringList>

namespace {

bool climbsOut(const QString &cleanPath)
{
    return cleanPath == QLatin1String("..") || cleanPath.startsWith(QLatin1String("../"));
}

} // namespace

namespace RelativePath {

bool staysInside(const QString &name)
{
    return !name.isEmpty() && !name.startsWith(QLatin1Char('/'))
        && !name.split(QLatin1Char('/')).contains(QLatin1String(".."));
}

bool linkStaysInside(const QString &name, const QString &target)
{
    if (target.isEmpty() || target.startsWith(QLatin1Char('/')))
        return false;
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QString() : name.left(slash + 1);
    return !climbsOut(QDir::cleanPath(folder + target));
}

} // namespace RelativePath
