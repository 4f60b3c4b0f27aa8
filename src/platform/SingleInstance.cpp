#include "SingleInstance.h"

#include "AppPaths.h"

#include <QStandardPaths>

SingleInstance::SingleInstance(const QString &lockPath)
    : m_lock(lockPath)
{
    // Held for the whole run: only a dead holder makes a lock stale, never its age.
    m_lock.setStaleLockTime(0);
}

bool SingleInstance::tryAcquire()
{
    return m_lock.isLocked() || m_lock.tryLock(0);
}

QString SingleInstance::defaultLockPath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = AppPaths::configDir();
    return folder + QStringLiteral("/com.quelna.Verdane.lock");
}
