#pragma once

#include <QString>

#include <functional>
#include <memory>

class QThread;

// Watches one file through inotify on its parent folder, so it keeps working when the file is
// replaced by a rename. Events are coalesced over a latency and delivered on the watcher's own
// background thread.
class FileWatcher
{
public:
    enum Flag : unsigned {
        Created = 1u << 0,
        Modified = 1u << 1,
        Removed = 1u << 2,
        Renamed = 1u << 3,
    };
    using Callback = std::function<void(const QString &path, unsigned flags)>;

    FileWatcher(QString filePath, int latencyMs, Callback callback);
    ~FileWatcher();

    // false when the parent folder cannot be watched.
    bool start();
    void stop();
    bool isRunning() const;

private:
    class Worker;

    QString m_path;
    int m_latencyMs;
    Callback m_callback;
    std::unique_ptr<QThread> m_thread;
};
