#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Named application notifications. Observers are called synchronously on the posting thread.
// It also delivers notices to the user through the desktop's notification service.
class NotificationCenter
{
public:
    struct Notification
    {
        QString name;
        QVariantMap userInfo;
    };
    using Observer = std::function<void(const Notification &)>;
    using Token = quint64;

    static NotificationCenter &defaultCenter();

    Token addObserver(const QString &name, Observer observer);
    void removeObserver(Token token);
    void post(const QString &name, const QVariantMap &userInfo = {});

    // Shows a notice with the desktop's default sound (org.freedesktop.Notifications on the
    // session bus); without a bus it writes one log line and goes on. Returns at once.
    void deliverUserNotification(const QString &title, const QString &body);
    // Tests take the notices instead of the desktop; an empty sink restores the desktop.
    using UserNotificationSink = std::function<void(const QString &title, const QString &body)>;
    void setUserNotificationSink(UserNotificationSink sink);

private:
    struct Entry
    {
        Token token;
        QString name;
        std::shared_ptr<Observer> observer;
    };

    std::mutex m_mutex;
    std::vector<Entry> m_entries;
    Token m_nextToken = 1;
    UserNotificationSink m_userNotificationSink;
};
