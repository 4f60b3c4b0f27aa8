/*
 * Passes named notifications to observers in the same process, and notices for the user to a sink
 * or the desktop. One mutex guards the observers, the token counter and the sink, but it is
 * released before an observer or sink is called. Those may therefore call back into the center
 * without a deadlock.
 */
#include "NotificationCenter.h"

#include "Logger.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <algorithm>

NotificationCenter &NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

NotificationCenter::Token NotificationCenter::addObserver(const QString &name, Observer observer)
{
    std::lock_guard lock(m_mutex);
    const Token token = m_nextToken++;
    // Shared ownership lets post() copy pointers instead of functions, and keeps an observer alive
    // if it is removed while being called.
    m_entries.push_back({token, name, std::make_shared<Observer>(std::move(observer))});
    return token;
}

void NotificationCenter::removeObserver(Token token)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_entries, [token](const Entry &entry) { return entry.token == token; });
}

void NotificationCenter::post(const QString &name, const QVariantMap &userInfo)
{
    // The receivers are settled here, in the order they were added. One added during the calls
    // waits for the next post, and one removed during them is still called this time.
    std::vector<std::shared_ptr<Observer>> observers;
    {
        std::lock_guard lock(m_mutex);
        for (const Entry &entry : m_entries) {
            if (entry.name == name)
                observers.push_back(entry.observer);
        }
    }
    const Notification notification{name, userInfo};
    for (const auto &observer : observers)
        (*observer)(notification);
}

void NotificationCenter::deliverUserNotification(const QString &title, const QString &body)
{
    // A copy, so that setUserNotificationSink() can replace the sink while this one runs.
    UserNotificationSink sink;
    {
        std::lock_guard lock(m_mutex);
        sink = m_userNotificationSink;
    }
    if (sink) {
        sink(title, body);
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        VLOG(QStringLiteral("通知服务不可用，未显示通知: ") + Logger::outside(title));
        return;
    }
    QDBusMessage notify = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"), QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("Notify"));
    // The argument types below must match Notify's D-Bus signature, which is why the zero is
    // written unsigned.
    const QVariantMap hints { { QStringLiteral("sound-name"), QStringLiteral("message-new-instant") } };
    // The body is markup to the notification service (the summary is plain text): escaped, a
    // server's text stays text instead of becoming links or images.
    notify << QStringLiteral("Verdane") << 0u << QString() << title << body.toHtmlEscaped() << QStringList() << hints
           << -1;
    // The reply isn't waited for, so a slow notification service can't stall the caller, and a
    // refused notice goes unnoticed here.
    bus.call(notify, QDBus::NoBlock);
}

void NotificationCenter::setUserNotificationSink(UserNotificationSink sink)
{
    std::lock_guard lock(m_mutex);
    m_userNotificationSink = std::move(sink);
}
