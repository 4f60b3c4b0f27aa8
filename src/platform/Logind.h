#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

// The login manager on the system bus: an idle-sleep inhibitor held until released, and the
// system's sleep and wake and this session's lock and unlock as signals. Only signals sent by
// the current owner of "org.freedesktop.login1" count. Every call is asynchronous. Without a
// bus nothing happens and one log line says so.
//
// While watching it holds a sleep delay: the system waits with sleeping until willSleep() has been
// handled (the handlers run before the delay is let go, and a handler may keep it a while longer
// with postponeSleep()), and it is taken again after the wake. The
// session counts as locked or unlocked by its Lock and Unlock requests and by its "LockedHint"
// property, which desktops set when their own locker locks or unlocks the screen.
class Logind : public QObject
{
    Q_OBJECT

public:
    explicit Logind(QDBusConnection bus = QDBusConnection::systemBus(), QObject *parent = nullptr);

    bool isAvailable() const { return m_bus.isConnected(); }

    // Keeps the system from idle sleep until endIdleInhibit().
    void beginIdleInhibit(const QString &reason);
    void endIdleInhibit();
    bool holdsIdleInhibit() const { return m_inhibitor.isValid(); }

    // Starts delivering the four signals; the sleep delay names `sleepDelayReason`.
    void watch(const QString &sleepDelayReason);
    bool holdsSleepDelay() const { return m_sleepDelay.isValid(); }
    // Called by a willSleep() handler: the system goes on waiting after the handlers have returned,
    // until the returned function is called (on the main thread) or Timing::kSleepDelayHold has
    // passed. Outside a willSleep() handler it keeps nothing.
    std::function<void()> postponeSleep();
    // The login manager's owner and this process's session are known: all four signals can come.
    bool isWatching() const { return !m_owner.isEmpty() && !m_sessionPath.isEmpty(); }

Q_SIGNALS:
    void willSleep();
    void didWake();
    void sessionLocked();
    void sessionUnlocked();

private Q_SLOTS:
    void onPrepareForSleep(bool starting, const QDBusMessage &message);
    void onLock(const QDBusMessage &message);
    void onUnlock(const QDBusMessage &message);
    void onSessionPropertiesChanged(const QString &interface, const QVariantMap &changed,
        const QStringList &invalidated, const QDBusMessage &message);

private:
    bool fromLoginManager(const QDBusMessage &message) const;
    QDBusMessage managerCall(const QString &method) const;
    void watchSession(const QString &path);
    void takeSleepDelay();
    // Lets the system sleep, unless `round` is not the sleep the delay is kept for.
    void letSleep(quint64 round);
    // Emits the lock state unless it is the one last reported; Lock and Unlock always report.
    void reportLocked(bool locked, bool always);

    QDBusConnection m_bus;
    QString m_owner;
    QString m_sessionPath;
    QDBusUnixFileDescriptor m_inhibitor;
    bool m_wantsInhibit = false;
    QString m_sleepDelayReason;
    QDBusUnixFileDescriptor m_sleepDelay;
    quint64 m_sleepRound = 0; // sleeps announced so far
    bool m_announcingSleep = false; // willSleep() is being emitted
    bool m_sleepPostponed = false; // the delay is kept after the handlers of this sleep returned
    std::optional<bool> m_locked;
};
