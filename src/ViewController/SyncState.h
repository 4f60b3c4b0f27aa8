#pragma once

#include <QDateTime>
#include <QList>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// The sync state shared by every thread that takes part in a sync: the watched bookmark file and
// the flags by which the file watcher, the upload road, the download chain and the hand-off to the
// browser's agent see what the others are doing. Every accessor takes flagLock for one read or one
// write and nothing else; a test followed by a change is two separate sections, except where an
// accessor says otherwise.
namespace SyncState {

std::mutex &flagLock();

template <typename Function> auto withLock(std::mutex &lock, Function function)
{
    std::lock_guard guard(lock);
    return function();
}

// The bookmark file that is granted and watched.
std::optional<QUrl> watch_url();
void setWatch_url(std::optional<QUrl> url);

// An upload of the bookmark payload or a write of the bookmark file is in progress. Several
// holders may overlap; the flag stays set until the last of them has let go, and each holder
// clears only its own hold.
bool isSavingPlist();
class SavingPlistHold
{
public:
    SavingPlistHold();
    ~SavingPlistHold();
    SavingPlistHold(const SavingPlistHold &) = delete;
    SavingPlistHold &operator=(const SavingPlistHold &) = delete;
    // Lets go before destruction; a second call does nothing.
    void release();

private:
    bool m_held = true;
};
// A hold that completions on other threads can share.
std::shared_ptr<SavingPlistHold> holdSavingPlist();
// While isSavingPlist is set, remembers a change event of the file at `path` and answers true, in
// one section with the test; the release that clears the flag hands the path to the handler below.
bool skipFileEventWhileSaving(const QString &path);
// Called, outside the lock and on the releasing thread, with the path of the last event skipped
// while the flag was set, by the release that clears it.
void setOnSkippedFileEvent(std::function<void(const QString &path)> handler);

// A download started by a push is running; the watcher skips file events meanwhile.
bool isUpdatingFromWebSocket();
void setIsUpdatingFromWebSocket(bool value);

// Time of the last file event skipped while isUpdatingFromWebSocket was set.
std::optional<QDateTime> lastSkippedFileEventAt();
void setLastSkippedFileEventAt(std::optional<QDateTime> value);

// A batch of the outbox is being injected into the bookmark file.
bool isDrainingOutbox();
void setIsDrainingOutbox(bool value);

// Bookmark-file URLs resolved from saved grants at start-up; main thread only.
QList<QUrl> &FILE_WATCHER();
// Settings keys of saved file grants, built on first use from the session token then in force;
// main thread only.
QStringList &FILE_WATCHER_KEY_SET();

} // namespace SyncState
