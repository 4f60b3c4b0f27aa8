#include "Logger.h"

#include "Timing.h"
#include "platform/AppPaths.h"

#include <QFile>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// One call of Logger::log, as it was made; it is formatted later, on the logger's thread.
struct Entry
{
    timespec time;
    const char *file;
    int line;
    QString message;
};

// "[yyyy-MM-dd HH:mm:ss.SSS] [File.cpp:42] message\n" appended to `out`. The date and time part is
// formatted once a second for each thread that formats.
void appendEntry(QByteArray &out, const Entry &entry)
{
    thread_local time_t cachedSecond = -1;
    thread_local char cachedText[24] = {};
    if (entry.time.tv_sec != cachedSecond) {
        tm local{};
        localtime_r(&entry.time.tv_sec, &local);
        std::strftime(cachedText, sizeof cachedText, "%Y-%m-%d %H:%M:%S", &local);
        cachedSecond = entry.time.tv_sec;
    }
    char stamp[48];
    const int stampLength = std::snprintf(stamp, sizeof stamp, "[%s.%03d] [", cachedText,
                                          int(entry.time.tv_nsec / 1000000) % 1000);
    out.append(stamp, stampLength);

    // The last component of the path, without trailing separators (a lone "/" stays).
    const char *file = entry.file ? entry.file : "";
    std::size_t end = std::strlen(file);
    while (end > 1 && file[end - 1] == '/')
        --end;
    std::size_t start = end;
    while (start > 0 && file[start - 1] != '/')
        --start;
    if (end == 1 || start == end)
        start = 0;
    out.append(file + start, qsizetype(end - start));

    char line[16];
    out.append(line, std::snprintf(line, sizeof line, ":%d] ", entry.line));
    out.append(entry.message.toUtf8());
    out.append('\n');
}

// Formats and writes the entries on its own thread ("com.quelna.Verdane.logger"), in submission
// order: whatever was queued meanwhile goes out as one block to standard output and one append to
// the run log, so a line costs its caller little more than taking the time and a queue slot.
class LogQueue
{
public:
    static LogQueue &shared()
    {
        static LogQueue *queue = new LogQueue; // lives until exit; the thread is detached
        return *queue;
    }

    void submit(Entry entry)
    {
        bool wake = false;
        {
            std::lock_guard lock(m_mutex);
            m_entries.push_back(std::move(entry));
            wake = m_waiting;
            m_waiting = false;
        }
        if (wake)
            m_wake.notify_one();
    }

    void flush()
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return m_entries.empty() && !m_busy; });
    }

private:
    LogQueue()
    {
        std::thread worker([this] { run(); });
        pthread_setname_np(worker.native_handle(), "Verdane.logger");
        worker.detach();
        std::atexit([] { shared().flush(); }); // nothing logged is lost at a normal exit
    }

    void run()
    {
        std::vector<Entry> batch;
        QByteArray text;
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                m_busy = false;
                if (m_entries.empty())
                    m_idle.notify_all();
                if (m_entries.empty()) {
                    while (m_entries.empty()) {
                        m_waiting = true;
                        m_wake.wait(lock);
                    }
                    // Woken by a first line: let the lines that follow it gather, so that a run of
                    // them costs one write instead of one each.
                    m_waiting = false;
                    lock.unlock();
                    std::this_thread::sleep_for(Timing::scaled(Timing::kLogBatchGathering));
                    lock.lock();
                }
                m_waiting = false;
                batch.swap(m_entries);
                m_busy = true;
            }
            text.truncate(0); // keeps its room for the next batch
            for (const Entry &entry : batch)
                appendEntry(text, entry);
            batch.clear();
            std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
            std::fflush(stdout);
            if (const auto path = Logger::logFileURL())
                append(*path, text);
        }
    }

    // A log that cannot be opened is never replaced: the entries are reported on standard error.
    static void append(const QString &path, const QByteArray &bytes)
    {
        const QByteArray name = QFile::encodeName(path);
        const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            std::fprintf(stderr, "Verdane: cannot open the run log %s\n", name.constData());
            return;
        }
        const char *data = bytes.constData();
        qsizetype left = bytes.size();
        while (left > 0) {
            const ssize_t written = ::write(fd, data, size_t(left));
            if (written <= 0) {
                std::fprintf(stderr, "Verdane: cannot write the run log %s\n", name.constData());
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
    std::vector<Entry> m_entries;
    bool m_waiting = false; // the thread sleeps and must be woken
    bool m_busy = false;    // a batch is being written
};

// The escape a character is logged as, or null for one that is logged as it is: C0 and C1
// controls, DEL and the Unicode line and paragraph separators are escaped.
QString escapeOf(char16_t c)
{
    switch (c) {
    case u'\n':
        return QStringLiteral("\\n");
    case u'\r':
        return QStringLiteral("\\r");
    case u'\t':
        return QStringLiteral("\\t");
    case u'\u2028':
        return QStringLiteral("\\u2028");
    case u'\u2029':
        return QStringLiteral("\\u2029");
    default:
        if (c < 0x20 || (c >= 0x7f && c < 0xa0))
            return QStringLiteral("\\x") + QString::number(c, 16).toUpper().rightJustified(2, QLatin1Char('0'));
        return QString();
    }
}

// The UTF-8 length of the character that starts at `text[i]`, and how many 16-bit units it takes.
std::pair<qsizetype, qsizetype> utf8Length(const QString &text, qsizetype i)
{
    const char16_t c = text.at(i).unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text.at(i + 1).unicode()))
        return { 4, 2 };
    return { c < 0x80 ? 1 : c < 0x800 ? 2 : 3, 1 };
}

timespec now()
{
    timespec time{};
    clock_gettime(CLOCK_REALTIME, &time);
    return time;
}

} // namespace

std::optional<QString> Logger::logFileURL()
{
    static const std::optional<QString> url = AppPaths::appSupportFile(QStringLiteral("verdane_run.log"));
    return url;
}

QString Logger::formatEntry(const QString &message, const char *file, int line)
{
    QByteArray text;
    appendEntry(text, Entry{now(), file, line, message});
    text.chop(1);
    return QString::fromUtf8(text);
}

void Logger::log(const QString &message, const char *file, const char *, int line)
{
    logFileURL(); // the folder is settled on first use, from the caller's environment
    LogQueue::shared().submit(Entry{now(), file, line, message});
}

QString Logger::maskToken(const QString &token)
{
    if (token.size() <= 8)
        return QStringLiteral("***");
    return token.left(3) + QStringLiteral("***") + token.right(2);
}

QString Logger::outside(const QString &text)
{
    // A text that cannot reach the limit, even with every character escaped, and has nothing to
    // escape is logged as it is.
    constexpr qsizetype kLongestEscape = 6;
    if (text.size() <= kMaxValueBytes / kLongestEscape
        && std::none_of(text.cbegin(), text.cend(), [](QChar c) { return !escapeOf(c.unicode()).isNull(); }))
        return text;
    const QString cutMark = QStringLiteral("…（已截断，共 %1 个字符）").arg(text.size());
    const qsizetype roomBeforeMark = kMaxValueBytes - cutMark.toUtf8().size();
    QString value;
    qsizetype bytes = 0;
    qsizetype lengthBeforeMark = -1; // the part of `value` kept when the text has to be cut
    for (qsizetype i = 0; i < text.size();) {
        const QString escape = escapeOf(text.at(i).unicode());
        const auto [size, units] = escape.isNull() ? utf8Length(text, i) : std::pair { escape.size(), qsizetype(1) };
        if (lengthBeforeMark < 0 && bytes + size > roomBeforeMark)
            lengthBeforeMark = value.size();
        if (bytes + size > kMaxValueBytes) {
            value.truncate(lengthBeforeMark);
            return value + cutMark;
        }
        if (escape.isNull())
            value.append(text.constData() + i, units);
        else
            value.append(escape);
        bytes += size;
        i += units;
    }
    return value;
}

void Logger::flush()
{
    LogQueue::shared().flush();
}
