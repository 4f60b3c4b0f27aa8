#pragma once

#include "BookmarkFileFingerprint.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

// Counts the bookmarks of the bookmarks bar in the granted bookmark file on its own thread,
// reuses the last count while the file is unchanged, collapses bursts of requests and posts each
// result as "com.tarvo.Verdane.localBookmarkCountDidChange" on the main thread. A failed count
// keeps the last result and publishes nothing.
class LocalBookmarkCounter
{
public:
    // Reads the number of bookmarks in the bookmarks bar; throws when the file cannot be read.
    using CountParser = std::function<int(const QUrl &url)>;

    static const QString countKey; // "count"

    explicit LocalBookmarkCounter(CountParser parser = defaultParser());
    ~LocalBookmarkCounter();

    LocalBookmarkCounter(const LocalBookmarkCounter &) = delete;
    LocalBookmarkCounter &operator=(const LocalBookmarkCounter &) = delete;

    // Callable from any thread; returns at once.
    void refresh(std::optional<QUrl> url, bool force = false, std::chrono::milliseconds debounce = {});
    // Drops the cached fingerprint (the count stays), so the next refresh counts again.
    void invalidate();

    // Called on the counter's thread when a count was refused by the system's access control;
    // the one-time Full Disk Access prompt unless set.
    void setAccessDeniedHandler(std::function<void()> handler);

    static CountParser defaultParser();

private:
    class Worker;

    QThread m_thread;
    Worker *m_worker;
};
