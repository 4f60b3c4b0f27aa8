/*
 * Reports changes to one file by watching its folder through inotify on a separate thread. start()
 * opens the watch and creates a Worker on that thread; the Worker filters events by file name,
 * collects their flags and calls back after the latency. Watching the folder keeps the watch
 * working when the file is deleted or replaced, because a watch on the file itself would follow
 * the old inode. The callback runs on the watcher thread, so it must guard data it shares with
 * others.
 */
#include "FileWatcher.h"

#include <QFileInfo>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <sys/inotify.h>
#include <unistd.h>

class FileWatcher::Worker : public QObject
{
public:
    Worker(int fd, QString path, int latencyMs, Callback callback, QObject *parent)
        : QObject(parent)
        , m_fd(fd)
        , m_path(std::move(path))
        , m_name(QFile::encodeName(QFileInfo(m_path).fileName()))
        , m_callback(std::move(callback))
        , m_notifier(fd, QSocketNotifier::Read, this)
    {
        m_latency.setSingleShot(true);
        m_latency.setInterval(latencyMs);
        connect(&m_notifier, &QSocketNotifier::activated, this, &Worker::readEvents);
        connect(&m_latency, &QTimer::timeout, this, &Worker::deliver);
    }

    ~Worker() override { ::close(m_fd); }

private:
    void readEvents()
    {
        // One read can return several events of varying length, each a header followed by len
        // bytes of name. The buffer must be aligned for the header.
        alignas(inotify_event) char buffer[16 * 1024];
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        for (ssize_t offset = 0; length > 0 && offset < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
            // Advanced before the filter, so skipping an event still moves on to the next.
            offset += ssize_t(sizeof(inotify_event) + event->len);
            if (event->len == 0 || m_name != event->name)
                continue;
            m_pending |= flagsOf(event->mask);
            // Later events do not restart the timer. With a latency of 100 ms, events at 0, 30 and
            // 90 ms give one call at about 100 ms, and constant writing cannot postpone it.
            if (!m_latency.isActive())
                m_latency.start();
        }
    }

    static unsigned flagsOf(uint32_t mask)
    {
        unsigned flags = 0;
        if (mask & IN_CREATE)
            flags |= Created;
        if (mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB))
            flags |= Modified;
        if (mask & IN_DELETE)
            flags |= Removed;
        if (mask & (IN_MOVED_FROM | IN_MOVED_TO))
            flags |= Renamed;
        return flags;
    }

    void deliver()
    {
        const unsigned flags = m_pending;
        // Cleared before the callback, so events that are read later start a new batch.
        m_pending = 0;
        if (flags && m_callback)
            m_callback(m_path, flags);
    }

    int m_fd;
    QString m_path;
    QByteArray m_name;
    Callback m_callback;
    QSocketNotifier m_notifier;
    QTimer m_latency;
    unsigned m_pending = 0;
};

FileWatcher::FileWatcher(QString filePath, int latencyMs, Callback callback)
    : m_path(std::move(filePath))
    , m_latencyMs(latencyMs)
    , m_callback(std::move(callback))
{
}

FileWatcher::~FileWatcher()
{
    stop();
}

bool FileWatcher::start()
{
    if (m_thread)
        return true;
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return false;
    const QByteArray folder = QFile::encodeName(QFileInfo(m_path).absolutePath());
    const uint32_t mask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
    // Done before the thread starts: events from here on wait in the descriptor until the Worker
    // reads them. If it fails, nothing is kept and start() can be tried again.
    if (inotify_add_watch(fd, folder.constData(), mask) < 0) {
        ::close(fd);
        return false;
    }
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("FileWatcher"));
    // The worker and its notifier are made on the watcher thread and die with it.
    auto *anchor = new QObject;
    anchor->moveToThread(m_thread.get());
    QObject::connect(m_thread.get(), &QThread::finished, anchor, &QObject::deleteLater);
    m_thread->start();
    // The Worker takes over the descriptor and closes it. Blocking until it exists keeps the
    // members unchanged while the other thread copies them.
    QMetaObject::invokeMethod(
        anchor, [=, this] { new Worker(fd, m_path, m_latencyMs, m_callback, anchor); }, Qt::BlockingQueuedConnection);
    return true;
}

void FileWatcher::stop()
{
    if (!m_thread)
        return;
    m_thread->quit();
    // Waits for a running callback to finish, so none runs after stop() returns; flags still
    // waiting for the timer are dropped. Called from the callback, the thread would be waiting for
    // itself.
    m_thread->wait();
    m_thread.reset();
}

bool FileWatcher::isRunning() const
{
    return m_thread != nullptr;
}
