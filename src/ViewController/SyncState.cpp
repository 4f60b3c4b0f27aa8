/*
 * Sync flags live here as file-local variables, and the accessors copy them in or out under one
 * shared mutex. Saving is a count rather than a flag: holds raise and lower it, and a file event
 * arriving while it is above zero is parked. The release that brings the count to zero hands that
 * event to the registered handler.
 */
#include "ViewController/SyncState.h"

#include <QString>

#include <utility>

extern QString global_identify;

namespace SyncState {

namespace {

    std::optional<QUrl> _watch_url;
    int _isSavingPlist = 0; // holds outstanding
    std::optional<QString> _fileEventWhileSaving;
    std::function<void(const QString &)> _onSkippedFileEvent;
    bool _isUpdatingFromWebSocket = false;
    std::optional<QDateTime> _lastSkippedFileEventAt;
    bool _isDrainingOutbox = false;

    template <typename T> T read(const T &field)
    {
        // The lambda returns by value, so the copy is made before the lock is dropped.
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
    // May run the handler, which must not throw: an exception leaving a destructor ends the
    // program.
    release();
}

void SavingPlistHold::release()
{
    if (!m_held)
        return;
    m_held = false;
    using Skipped = std::pair<QString, std::function<void(const QString &)>>;
    const std::optional<Skipped> skipped = withLock(flagLock(), []() -> std::optional<Skipped> {
        // The decrement comes first: with two holds, the first release goes 2 to 1 and leaves the
        // path parked, the second reaches 0 and takes it.
        if (--_isSavingPlist > 0 || !_fileEventWhileSaving)
            return std::nullopt;
        return Skipped { *std::exchange(_fileEventWhileSaving, std::nullopt), _onSkippedFileEvent };
    });
    // The mutex is not recursive, so a handler calling these accessors under it would deadlock.
    // Without a handler the path is dropped.
    if (skipped && skipped->second)
        skipped->second(skipped->first);
}

std::shared_ptr<SavingPlistHold> holdSavingPlist()
{
    return std::make_shared<SavingPlistHold>();
}

bool skipFileEventWhileSaving(const QString &path)
{
    return withLock(flagLock(), [&path] {
        if (_isSavingPlist == 0)
            return false;
        // A later event overwrites an earlier one.
        _fileEventWhileSaving = path;
        return true;
    });
}

void setOnSkippedFileEvent(std::function<void(const QString &path)> handler)
{
    write(_onSkippedFileEvent, std::move(handler));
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
