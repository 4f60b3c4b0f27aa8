#pragma once

#include <QLockFile>
#include <QString>

// One running instance per user: a lock file held for the whole run. The lock of a holder that
// has died is taken over.
class SingleInstance
{
public:
    explicit SingleInstance(const QString &lockPath = defaultLockPath());

    // True when this process holds the lock now; false when another live process does.
    bool tryAcquire();

    // In $XDG_RUNTIME_DIR, else in the config folder.
    static QString defaultLockPath();

private:
    QLockFile m_lock;
};
