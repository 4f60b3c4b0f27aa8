#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Named application notifications. Observers are called synchronously on the posting thread.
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
};
