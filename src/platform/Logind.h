#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

// The login manager on the system bus: an idle-sleep inhibitor held until released, and the
// system's sleep and wake and this session's lock and unlock as signals. Only signals sent by
// the current owner of "org.freedesktop.login1" count. Every call is asynchronous. Without a
// bus nothing happens and one log line says so.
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

    // Starts delivering the four signals.
    void watch();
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

private:
    bool fromLoginManager(const QDBusMessage &message) const;
    QDBusMessage managerCall(const QString &method) const;
    void watchSession(const QString &path);

    QDBusConnection m_bus;
    QString m_owner;
    QString m_sessionPath;
    QDBusUnixFileDescriptor m_inhibitor;
    bool m_wantsInhibit = false;
};
