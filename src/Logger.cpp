#include "Logger.h"

#include "Timing.h"
#include "platform/AppPaths.h"

#include <QFile>
#include <QStringEncoder>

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

namespace {

// One call of Logger::log, as it was made: queued in front of its message's UTF-16 units, and
// formatted later, on the logger's thread.
struct Entry
{
    timespec time;
    const char *file;
    int line;
    qsizetype units;
};

// "[yyyy-MM-dd HH:mm:ss.SSS] [File.cpp:42] message\n" appended to `out`. The date and time part is
// formatted once a second for each thread that formats.
void appendEntry(QByteArray &out, const Entry &entry, QStringView message)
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
    // Encoded straight into `out`; a message with a lone surrogate is encoded again by toUtf8(),
    // which writes it as "?" where the encoder writes U+FFFD.
    const qsizetype used = out.size();
    out.resize(used + 3 * message.size());
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    const char *const written = encoder.appendToBuffer(out.data() + used, message);
    out.truncate(written - out.constData());
    if (encoder.hasError()) {
        out.truncate(used);
        out.append(message.toUtf8());
    }
    out.append('\n');
}

// Formats and writes the entries on its own thread ("com.quelna.Verdane.logger"), in submission
// order: whatever was queued meanwhile goes out as one block to standard output and one append to
// the run log, so a line costs its caller little more than taking the time and copying its message
// into one shared block. When the logger falls behind (a busy machine), the caller that fills the
// block past Logger::kMaxBacklogBytes writes it out itself, so the queue never holds much more.
class LogQueue
{
public:
    static LogQueue &shared()
    {
        static LogQueue *queue = new LogQueue; // lives until exit; the thread is detached
        return *queue;
    }

    void submit(const Entry &entry, QStringView message)
    {
        bool wake = false;
        bool full = false;
        {
            std::lock_guard lock(m_mutex);
            m_queued.append(reinterpret_cast<const char *>(&entry), qsizetype(sizeof entry));
            m_queued.append(reinterpret_cast<const char *>(message.utf16()), message.size() * 2);
            full = m_queued.size() >= Logger::kMaxBacklogBytes;
            wake = m_waiting && !full;
            if (wake)
                m_waiting = false;
        }
        if (full)
            writeQueued();
        else if (wake)
            m_wake.notify_one();
    }

    void flush()
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return m_queued.isEmpty() && m_writers == 0; });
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
        for (;;) {
            std::unique_lock lock(m_mutex);
            if (m_queued.isEmpty()) {
                while (m_queued.isEmpty()) {
                    m_waiting = true;
                    m_wake.wait(lock);
                }
                // Woken by a first line: let the lines that follow it gather, so that a run of
                // them costs one write instead of one each.
                m_waiting = false;
                lock.unlock();
                std::this_thread::sleep_for(Timing::scaled(Timing::kLogBatchGathering));
            } else {
                lock.unlock();
            }
            writeQueued();
        }
    }

    // Takes everything queued and writes it. One taker at a time, so blocks go out in the order
    // they were taken; both blocks keep their room for the next turn.
    void writeQueued()
    {
        std::lock_guard writing(m_writing);
        {
            std::lock_guard lock(m_mutex);
            m_taken.swap(m_queued);
            ++m_writers;
        }
        m_text.truncate(0);
        for (qsizetype at = 0; at < m_taken.size();) {
            Entry entry;
            std::memcpy(&entry, m_taken.constData() + at, sizeof entry);
            at += qsizetype(sizeof entry);
            const auto *units = reinterpret_cast<const char16_t *>(m_taken.constData() + at);
            appendEntry(m_text, entry, QStringView(units, entry.units));
            at += entry.units * 2;
        }
        m_taken.truncate(0);
        if (!m_text.isEmpty()) {
            std::fwrite(m_text.constData(), 1, size_t(m_text.size()), stdout);
            std::fflush(stdout);
            if (const auto path = Logger::logFileURL())
                append(*path, m_text);
        }
        std::lock_guard lock(m_mutex);
        --m_writers;
        if (m_queued.isEmpty() && m_writers == 0)
            m_idle.notify_all();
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

    std::mutex m_mutex; // guards m_queued, m_waiting and m_writers
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    QByteArray m_queued;
    bool m_waiting = false; // the thread sleeps and must be woken
    int m_writers = 0; // blocks taken and not yet written
    std::mutex m_writing; // guards m_taken and m_text
    QByteArray m_taken;
    QByteArray m_text;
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
    appendEntry(text, Entry { now(), file, line, message.size() }, message);
    text.chop(1);
    return QString::fromUtf8(text);
}

void Logger::log(const QString &message, const char *file, const char *, int line)
{
    logFileURL(); // the folder is settled on first use, from the caller's environment
    LogQueue::shared().submit(Entry { now(), file, line, message.size() }, message);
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
