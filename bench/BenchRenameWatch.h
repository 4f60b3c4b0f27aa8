#pragma once

// Notes, on a thread of its own, each time a file of a given name is renamed into a folder: the
// moment a write that replaces the file is done, on the caller's clock.

#include <QElapsedTimer>
#include <QFile>

#include <atomic>
#include <thread>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

class BenchRenameWatch
{
public:
    BenchRenameWatch(const QString &folder, const QString &name, const QElapsedTimer &clock)
        : m_fd(inotify_init1(IN_CLOEXEC))
    {
        if (m_fd < 0 || inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_MOVED_TO) < 0)
            qFatal("cannot watch %s", qPrintable(folder));
        m_thread = std::thread([this, name = QFile::encodeName(name), &clock] { watch(name, clock); });
    }
    ~BenchRenameWatch()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    BenchRenameWatch(const BenchRenameWatch &) = delete;
    BenchRenameWatch &operator=(const BenchRenameWatch &) = delete;

    int count() const { return m_count; }
    // The last rename's time, in nanoseconds on the clock.
    qint64 last() const { return m_last; }

private:
    void watch(const QByteArray &name, const QElapsedTimer &clock)
    {
        alignas(inotify_event) char buffer[4096];
        while (!m_stop) {
            pollfd ready { m_fd, POLLIN, 0 };
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
            const qint64 at = clock.nsecsElapsed();
            for (ssize_t offset = 0; offset < length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
                if (event->len > 0 && name == event->name) {
                    m_last = at;
                    ++m_count;
                }
                offset += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

    int m_fd;
    std::atomic<bool> m_stop { false };
    std::atomic<int> m_count { 0 };
    std::atomic<qint64> m_last { -1 };
    std::thread m_thread;
};
