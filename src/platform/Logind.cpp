/*
 * Talks to the login manager over D-Bus without blocking: calls go out asynchronously and
 * onReply() hands each answer to a lambda. Idle and sleep locks are file descriptors, so storing
 * one holds the lock and overwriting it lets go. watch() takes the sleep delay and subscribes to
 * sleep signals, then to the session's lock signals once its path is known. Before a sleep,
 * willSleep() handlers may call postponeSleep() to keep the delay until they are done or a timer
 * runs out. Signals are acted on only when they come from the owner recorded in m_owner.
 */
#include "Logind.h"

#include "Logger.h"
#include "Timing.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QPointer>
#include <QTimer>

#include <unistd.h>

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// Runs `handle` with the reply of an asynchronous call once it arrives.
template <typename Reply, typename Handler> void onReply(QObject *context, const QDBusPendingCall &call, Handler handle)
{
    auto *watcher = new QDBusPendingCallWatcher(call, context);
    // With `context` as parent and receiver, its destruction drops the pending handler, so
    // handlers may capture `this`. The watcher is deleted later because its own signal is running
    // and the reply is still to be read from it.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, handle] {
        watcher->deleteLater();
        handle(Reply(*watcher));
    });
}

} // namespace

Logind::Logind(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    if (!m_bus.isConnected()) {
        VLOG(QStringLiteral("系统总线不可用：不阻止空闲睡眠，也收不到睡眠、唤醒与锁屏通知"));
        return;
    }
    auto *ownerWatcher = new QDBusServiceWatcher(kService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    // The new owner is empty when the service goes away, and signals are then ignored until
    // another takes the name.
    connect(ownerWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
        [this](const QString &, const QString &, const QString &newOwner) { m_owner = newOwner; });
    // The watcher reports changes only, so the present owner has to be asked for once.
    onReply<QDBusPendingReply<QString>>(this, m_bus.interface()->asyncCall(QStringLiteral("GetNameOwner"), kService),
        [this](const QDBusPendingReply<QString> &reply) {
            if (reply.isValid())
                m_owner = reply.value();
        });
}

QDBusMessage Logind::managerCall(const QString &method) const
{
    return QDBusMessage::createMethodCall(kService, kManagerPath, kManagerInterface, method);
}

void Logind::beginIdleInhibit(const QString &reason)
{
    if (!isAvailable())
        return;
    m_wantsInhibit = true;
    QDBusMessage call = managerCall(QStringLiteral("Inhibit"));
    call << QStringLiteral("idle") << QCoreApplication::applicationName() << reason << QStringLiteral("block");
    onReply<QDBusPendingReply<QDBusUnixFileDescriptor>>(
        this, m_bus.asyncCall(call), [this](const QDBusPendingReply<QDBusUnixFileDescriptor> &reply) {
            if (!reply.isValid()) {
                VLOG(QStringLiteral("无法阻止空闲睡眠: ") + reply.error().message());
                return;
            }
            // A release that came first wins: the descriptor closes with the reply.
            if (m_wantsInhibit)
                m_inhibitor = reply.value();
        });
}

void Logind::endIdleInhibit()
{
    m_wantsInhibit = false;
    // Closes the descriptor held here; the login manager ends the inhibition once no copy is open.
    m_inhibitor = QDBusUnixFileDescriptor();
}

// Delay locks end with each sleep, so one is taken at the start and again after every wake.
void Logind::takeSleepDelay()
{
    QDBusMessage call = managerCall(QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QCoreApplication::applicationName() << m_sleepDelayReason
         << QStringLiteral("delay");
    onReply<QDBusPendingReply<QDBusUnixFileDescriptor>>(
        this, m_bus.asyncCall(call), [this](const QDBusPendingReply<QDBusUnixFileDescriptor> &reply) {
            if (reply.isValid())
                m_sleepDelay = reply.value();
            else
                VLOG(QStringLiteral("无法推迟系统睡眠，睡眠前可能来不及断开连接: ") + reply.error().message());
        });
}

void Logind::watch(const QString &sleepDelayReason)
{
    if (!isAvailable())
        return;
    // Kept because takeSleepDelay() needs it again after each wake.
    m_sleepDelayReason = sleepDelayReason;
    // The empty service name accepts any sender, so each slot checks the origin itself. Qt fills
    // the trailing QDBusMessage parameter with the signal for that purpose.
    m_bus.connect(QString(), kManagerPath, kManagerInterface, QStringLiteral("PrepareForSleep"), this,
        SLOT(onPrepareForSleep(bool, QDBusMessage)));
    takeSleepDelay();
    QDBusMessage call = managerCall(QStringLiteral("GetSessionByPID"));
    call << quint32(::getpid());
    onReply<QDBusPendingReply<QDBusObjectPath>>(
        this, m_bus.asyncCall(call), [this](const QDBusPendingReply<QDBusObjectPath> &reply) {
            if (reply.isValid())
                watchSession(reply.value().path());
            else
                VLOG(QStringLiteral("找不到本进程的登录会话，锁屏通知不可用: ") + reply.error().message());
        });
}

void Logind::watchSession(const QString &path)
{
    m_sessionPath = path;
    m_bus.connect(QString(), path, kSessionInterface, QStringLiteral("Lock"), this, SLOT(onLock(QDBusMessage)));
    m_bus.connect(QString(), path, kSessionInterface, QStringLiteral("Unlock"), this, SLOT(onUnlock(QDBusMessage)));
    m_bus.connect(QString(), path, kPropertiesInterface, QStringLiteral("PropertiesChanged"), this,
        SLOT(onSessionPropertiesChanged(QString, QVariantMap, QStringList, QDBusMessage)));
}

// Any client of the bus may send a signal with these names; only the login manager's count.
bool Logind::fromLoginManager(const QDBusMessage &message) const
{
    // A signal carries its sender's unique name, such as :1.7, and not kService. While no owner is
    // known, every signal is rejected.
    return !m_owner.isEmpty() && message.service() == m_owner;
}

void Logind::onPrepareForSleep(bool starting, const QDBusMessage &message)
{
    if (!fromLoginManager(message))
        return;
    if (starting) {
        // Numbers this sleep, so that a release or timer left over from an earlier one can be told
        // apart.
        ++m_sleepRound;
        m_sleepPostponed = false;
        m_announcingSleep = true;
        // Directly connected handlers run inside this emit, the only time postponeSleep() has an
        // effect; a queued one comes too late.
        Q_EMIT willSleep();
        m_announcingSleep = false;
        if (!m_sleepPostponed) {
            // Its handlers have run: the system may sleep now.
            m_sleepDelay = QDBusUnixFileDescriptor();
            return;
        }
        // Bounds the postponement. The timer and the function from postponeSleep() both end in
        // letSleep(), and whichever comes second finds m_sleepPostponed false.
        QTimer::singleShot(Timing::scaled(Timing::kSleepDelayHold), this, [this, round = m_sleepRound] { letSleep(round); });
    } else {
        m_sleepPostponed = false; // a late release leaves the delay taken now alone
        takeSleepDelay();
        Q_EMIT didWake();
    }
}

std::function<void()> Logind::postponeSleep()
{
    if (!m_announcingSleep)
        return [] { };
    m_sleepPostponed = true;
    // The function may outlive this object, hence the QPointer. Handlers that postpone the same
    // sleep share its round, so the first release ends the delay for all of them.
    return [self = QPointer<Logind>(this), round = m_sleepRound] {
        if (self)
            self->letSleep(round);
    };
}

void Logind::letSleep(quint64 round)
{
    // If sleep 1 was postponed and sleep 2 has begun, a late release with round 1 does not match 2
    // and leaves the current delay held.
    if (round != m_sleepRound || !m_sleepPostponed)
        return;
    m_sleepPostponed = false;
    m_sleepDelay = QDBusUnixFileDescriptor();
}

void Logind::onLock(const QDBusMessage &message)
{
    if (fromLoginManager(message))
        reportLocked(true, true);
}

void Logind::onUnlock(const QDBusMessage &message)
{
    if (fromLoginManager(message))
        reportLocked(false, true);
}

void Logind::onSessionPropertiesChanged(
    const QString &interface, const QVariantMap &changed, const QStringList &, const QDBusMessage &message)
{
    if (!fromLoginManager(message) || interface != kSessionInterface)
        return;
    // The map lists changed properties only, so a missing LockedHint says nothing about the lock
    // state.
    const auto hint = changed.constFind(QStringLiteral("LockedHint"));
    if (hint != changed.constEnd() && hint->typeId() == QMetaType::Bool)
        reportLocked(hint->toBool(), false);
}

// A lock request is followed by the hint its locker sets: that second report is dropped.
void Logind::reportLocked(bool locked, bool always)
{
    // A Lock signal sets m_locked and is reported; the hint `true` that follows equals it and is
    // dropped. A hint without a preceding signal still differs from m_locked and gets through.
    // Signals themselves are reported even when the state is unchanged.
    if (!always && m_locked == locked)
        return;
    m_locked = locked;
    if (locked)
        Q_EMIT sessionLocked();
    else
        Q_EMIT sessionUnlocked();
}
