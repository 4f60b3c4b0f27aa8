#include "Logger.h"

#include "platform/AppPaths.h"

#include <QFile>

#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

// Appends entries to the run log one at a time, in submission order, on its own thread
// ("com.quelna.Verdane.logger"). The file is opened for appending for each entry.
class LogFileQueue
{
public:
    static LogFileQueue &shared()
    {
        static LogFileQueue *queue = new LogFileQueue; // lives until exit; the thread is detached
        return *queue;
    }

    void submit(QString path, QByteArray bytes)
    {
        {
            std::lock_guard lock(m_mutex);
            m_items.push_back({std::move(path), std::move(bytes)});
        }
        m_wake.notify_one();
    }

    void flush()
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return m_items.empty() && !m_busy; });
    }

private:
    struct Item
    {
        QString path;
        QByteArray bytes;
    };

    LogFileQueue()
    {
        std::thread worker([this] { run(); });
        pthread_setname_np(worker.native_handle(), "Verdane.logger");
        worker.detach();
    }

    void run()
    {
        for (;;) {
            std::deque<Item> batch;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_items.empty(); });
                batch.swap(m_items);
                m_busy = true;
            }
            appendBatch(batch);
            {
                std::lock_guard lock(m_mutex);
                m_busy = false;
                if (m_items.empty())
                    m_idle.notify_all();
            }
        }
    }

    // Entries queued meanwhile go out together, one open of the file for each run of one path.
    static void appendBatch(const std::deque<Item> &batch)
    {
        for (auto it = batch.begin(); it != batch.end();) {
            Item run{it->path, {}};
            for (; it != batch.end() && it->path == run.path; ++it)
                run.bytes += it->bytes;
            append(run);
        }
    }

    // A log that cannot be opened is never replaced: the entry is reported on standard error.
    static void append(const Item &item)
    {
        const QByteArray path = QFile::encodeName(item.path);
        const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            std::fprintf(stderr, "Verdane: cannot open the run log %s\n", path.constData());
            return;
        }
        const char *data = item.bytes.constData();
        qsizetype left = item.bytes.size();
        while (left > 0) {
            const ssize_t written = ::write(fd, data, size_t(left));
            if (written <= 0) {
                std::fprintf(stderr, "Verdane: cannot write the run log %s\n", path.constData());
                break;
            }
            data += written;
            left -= written;
        }
        ::close(fd);
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Item> m_items;
    bool m_busy = false;
};

// "yyyy-MM-dd HH:mm:ss.SSS" in the local time zone; the date and time part is formatted once a second.
QString localTimestamp()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    thread_local time_t cachedSecond = -1;
    thread_local char cachedText[24] = {};
    if (now.tv_sec != cachedSecond) {
        tm local{};
        localtime_r(&now.tv_sec, &local);
        std::strftime(cachedText, sizeof cachedText, "%Y-%m-%d %H:%M:%S", &local);
        cachedSecond = now.tv_sec;
    }
    char text[48];
    std::snprintf(text, sizeof text, "%s.%03d", cachedText, int(now.tv_nsec / 1000000) % 1000);
    return QString::fromLatin1(text);
}

QString lastPathComponent(const char *file)
{
    QString path = QString::fromUtf8(file ? file : "");
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 || path.size() == 1 ? path : path.mid(slash + 1);
}

} // namespace

std::optional<QString> Logger::logFileURL()
{
    static const std::optional<QString> url = AppPaths::appSupportFile(QStringLiteral("verdane_run.log"));
    return url;
}

QString Logger::formatEntry(const QString &message, const char *file, int line)
{
    const QString timestamp = localTimestamp();
    return QLatin1Char('[') + timestamp + QStringLiteral("] [") + lastPathComponent(file) + QLatin1Char(':')
        + QString::number(line) + QStringLiteral("] ") + message;
}

void Logger::log(const QString &message, const char *file, const char *, int line)
{
    const QByteArray entry = formatEntry(message, file, line).toUtf8() + '\n';
    std::fwrite(entry.constData(), 1, size_t(entry.size()), stdout);
    if (const auto url = logFileURL())
        LogFileQueue::shared().submit(*url, entry);
}

QString Logger::maskToken(const QString &token)
{
    if (token.size() <= 8)
        return QStringLiteral("***");
    return token.left(3) + QStringLiteral("***") + token.right(2);
}

void Logger::flush()
{
    LogFileQueue::shared().flush();
}
