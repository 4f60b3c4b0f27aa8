#pragma once

#include <QDir>
#include <QFile>

#include <sys/stat.h>

// Whether this process has the file `holder` refers to open on another descriptor too: a reader or
// writer that has opened it and now tries for the lock that the test holds through `holder`.
// (Lock waits poll with a non-blocking flock, so they never show as waiters in /proc/locks.)
inline bool anotherDescriptorOpen(int holder)
{
    struct stat held
    {
    };
    if (::fstat(holder, &held) != 0)
        return false;
    const QString folder = QStringLiteral("/proc/self/fd");
    const QStringList descriptors = QDir(folder).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : descriptors) {
        struct stat other
        {
        };
        if (name.toInt() == holder
            || ::stat(QFile::encodeName(folder + QLatin1Char('/') + name).constData(), &other) != 0)
            continue;
        if (other.st_dev == held.st_dev && other.st_ino == held.st_ino)
            return true;
    }
    return false;
}
