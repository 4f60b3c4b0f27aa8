#include "ViewController/SyncState.h"

#include <QString>

extern QString global_identify;

namespace SyncState {

namespace {

    std::optional<QUrl> _watch_url;
    int _isSavingPlist = 0; // holds outstanding
    bool _isUpdatingFromWebSocket = false;
    std::optional<QDateTime> _lastSkippedFileEventAt;
    bool _isDrainingOutbox = false;

    template <typename T> T read(const T &field)
    {
        return withLock(flagLock(), [&] { return field; });
    }

    template <typename T> void write(T &field, T value)
    {
        withLock(flagLock(), [&] { field = std::move(value); });
    }

} // namespace

std::mutex &flagLock()
{
    static std::mutex lock;
    return lock;
}

std::optional<QUrl> watch_url()
{
    return read(_watch_url);
}

void setWatch_url(std::optional<QUrl> url)
{
    write(_watch_url, std::move(url));
}

bool isSavingPlist()
{
    return read(_isSavingPlist) > 0;
}

SavingPlistHold::SavingPlistHold()
{
    withLock(flagLock(), [] { ++_isSavingPlist; });
}

SavingPlistHold::~SavingPlistHold()
{
    release();
}

void SavingPlistHold::release()
{
    if (!m_held)
        return;
    m_held = false;
    withLock(flagLock(), [] { --_isSavingPlist; });
}

std::shared_ptr<SavingPlistHold> holdSavingPlist()
{
    return std::make_shared<SavingPlistHold>();
}

bool isUpdatingFromWebSocket()
{
    return read(_isUpdatingFromWebSocket);
}

void setIsUpdatingFromWebSocket(bool value)
{
    write(_isUpdatingFromWebSocket, value);
}

std::optional<QDateTime> lastSkippedFileEventAt()
{
    return read(_lastSkippedFileEventAt);
}

void setLastSkippedFileEventAt(std::optional<QDateTime> value)
{
    write(_lastSkippedFileEventAt, std::move(value));
}

bool isDrainingOutbox()
{
    return read(_isDrainingOutbox);
}

void setIsDrainingOutbox(bool value)
{
    write(_isDrainingOutbox, value);
}

QList<QUrl> &FILE_WATCHER()
{
    static QList<QUrl> urls { QUrl(QStringLiteral("file:///placeholder/0")),
        QUrl(QStringLiteral("file:///placeholder/1")), QUrl(QStringLiteral("file:///placeholder/2")) };
    return urls;
}

} // namespace SyncState
