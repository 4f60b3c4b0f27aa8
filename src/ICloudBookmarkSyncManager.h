#pragma once

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>

// One status of an observed iCloud run.
struct BookmarkSyncStatus
{
    enum class Kind { pending, syncing, success, failure };

    Kind kind = Kind::pending;
    QString message; // failure only

    static BookmarkSyncStatus failure(const QString &message) { return { Kind::failure, message }; }
    QString description() const;
    bool operator==(const BookmarkSyncStatus &other) const = default;
};

// Starts the browser so that its bookmark agent takes in the pending change records, then watches
// for a limited time how many of the records pending at the start are still in the file. One run
// at a time per manager; the bookmark file is read on worker threads, never on the main thread.
// Lives on the main thread.
class ICloudBookmarkSyncManager
{
public:
    struct Parameters
    {
        double timeout = 30;
        bool launchIfSafariNotRunning = true;
        double pollInterval = 2;
        double stallThreshold = 90;
    };
    // The stream of one run: every status in order, then the end.
    struct Stream
    {
        std::function<void(const BookmarkSyncStatus &)> yield;
        std::function<void()> finish;
    };

    // Starts a run at once and returns; the run reports through `stream`. A consumer that stops
    // listening does not stop the run.
    void startSyncAndObserve(const QUrl &plistUrl, Stream stream, Parameters parameters);
    void startSyncAndObserve(const QUrl &plistUrl, Stream stream)
    {
        startSyncAndObserve(plistUrl, std::move(stream), {});
    }
    void cancel() { m_cancelRequested = true; }
    bool isSyncing() const { return m_isActive; }

private:
    QCoro::Task<void> _runSync(QUrl plistUrl, Stream stream, Parameters parameters);
    QCoro::Task<bool> observe(QUrl plistUrl, const Stream &stream, Parameters parameters);

    bool m_isActive = false;
    bool m_cancelRequested = false;
};
