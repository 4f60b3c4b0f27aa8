#include "Logger.h"

#include "Timing.h"
#include "TokenMasks.h"
#include "platform/AppPaths.h"

#include <QFile>
#include <QStringEncoder>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

std::atomic<qint64> g_maxRunLogBytes { Logger::kMaxRunLogBytes };

timespec now()
{
    timespec time{};
    clock_gettime(CLOCK_REALTIME, &time);
    return time;
}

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
// order: whatever was queued meanwhile goes out as one block, first appended to the run log, then
// copied to standard output. A line costs its caller little more than taking the time and copying
// its message into one shared block, and the caller never waits for an output: the thread holds the
// queue's lock only to take a block, never while it writes. Lines an output cannot take (the queue
// is full, the run log cannot be opened or grow, standard output is a pipe nobody reads) are
// counted, and that output says how many once it takes lines again.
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
        const qsizetype size = qsizetype(sizeof entry) + message.size() * 2;
        bool wake = false;
        {
            std::lock_guard lock(m_mutex);
            if (!m_queued.isEmpty() && m_queued.size() + size > Logger::kMaxBacklogBytes) {
                ++m_droppedQueued;
                return;
            }
            appendQueued(entry, message);
            wake = std::exchange(m_waiting, false);
        }
        if (wake)
            ::eventfd_write(m_wakeFd, 1);
    }

    // The first line of its call site in a window is submitted; the rest of the window only counts.
    void submitRepeated(const Entry &entry, QStringView message)
    {
        const auto at = Clock::now();
        {
            std::lock_guard lock(m_mutex);
            const std::pair site { entry.file, entry.line };
            if (const auto found = m_repeats.find(site); found != m_repeats.end() && at < found->second.windowEnd) {
                // The first one counted: the thread learns when to report the count.
                if (found->second.counted++ == 0 && std::exchange(m_waiting, false))
                    ::eventfd_write(m_wakeFd, 1);
                return;
            }
            queueRepeatCounts(at, false); // the count of this site's last window goes first
            m_repeats[site] = Repeats { at + Timing::scaled(Timing::kLogRepeatWindow), 0 };
        }
        submit(entry, message);
    }

    bool flush()
    {
        std::unique_lock lock(m_mutex);
        queueRepeatCounts(Clock::now(), true);
        if (!m_queued.isEmpty() && std::exchange(m_waiting, false))
            ::eventfd_write(m_wakeFd, 1);
        return m_idle.wait_for(lock, Timing::kLogFlushWait, [this] { return m_queued.isEmpty() && !m_busy; });
    }

private:
    using Clock = std::chrono::steady_clock;

    // Where an output stands: what it could not take since it last said so.
    struct Output
    {
        const char *name;
        qint64 dropped = 0;
    };

    // The window of a call site of repeatable lines, and how many of its lines it counted.
    struct Repeats
    {
        Clock::time_point windowEnd;
        qint64 counted = 0;
    };

    // m_mutex held.
    void appendQueued(const Entry &entry, QStringView message)
    {
        m_queued.append(reinterpret_cast<const char *>(&entry), qsizetype(sizeof entry));
        m_queued.append(reinterpret_cast<const char *>(message.utf16()), message.size() * 2);
    }

    // Queues the count of every window that has ended (or of every window, which then ends: `all`),
    // under the call site of its lines, and forgets the windows that are over. Gives the time until
    // the next count is due, or -1 when none is. m_mutex held.
    int queueRepeatCounts(Clock::time_point at, bool all)
    {
        std::optional<Clock::time_point> next;
        for (auto it = m_repeats.begin(); it != m_repeats.end();) {
            Repeats &repeats = it->second;
            const bool ended = all || at >= repeats.windowEnd;
            if (repeats.counted > 0 && ended) {
                const QString message = QStringLiteral("… 另有 %1 条类似消息").arg(repeats.counted);
                appendQueued(Entry { now(), it->first.first, it->first.second, message.size() }, message);
                repeats.counted = 0;
            }
            if (ended) {
                it = m_repeats.erase(it);
                continue;
            }
            if (repeats.counted > 0 && (!next || repeats.windowEnd < *next))
                next = repeats.windowEnd;
            ++it;
        }
        if (!next)
            return -1;
        return int(std::chrono::ceil<std::chrono::milliseconds>(*next - at).count());
    }

    LogQueue()
        : m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        std::thread worker([this] { run(); });
        pthread_setname_np(worker.native_handle(), "Verdane.logger");
        worker.detach();
        std::atexit([] { shared().flush(); }); // nothing logged is lost at a normal exit
    }

    void run()
    {
        // A reader that went away, or a run log that may not grow, fails the write instead of
        // ending the process.
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGPIPE);
        sigaddset(&blocked, SIGXFSZ);
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        for (;;) {
            bool idle = false;
            int countDue = -1;
            {
                std::lock_guard lock(m_mutex);
                countDue = queueRepeatCounts(Clock::now(), false);
                idle = m_queued.isEmpty();
                m_waiting = idle;
            }
            if (idle) {
                waitForWork(countDue);
                {
                    std::lock_guard lock(m_mutex);
                    m_waiting = false;
                    queueRepeatCounts(Clock::now(), false);
                    idle = m_queued.isEmpty();
                }
                if (idle) { // standard output can take more
                    writeStdoutPending();
                    continue;
                }
                // Woken by a first line: let the lines that follow it gather, so that a run of
                // them costs one write instead of one each.
                std::this_thread::sleep_for(Timing::scaled(Timing::kLogBatchGathering));
            }
            writeQueued();
        }
    }

    // Sleeps until a line is queued, until standard output can take lines it holds back, or for
    // `timeoutMs` at most (-1: no limit).
    void waitForWork(int timeoutMs)
    {
        pollfd waits[2] = { { m_wakeFd, POLLIN, 0 }, { m_stdoutFd, POLLOUT, 0 } };
        const nfds_t count = m_stdoutFd >= 0 && m_stdoutSent < m_stdoutPending.size() ? 2 : 1;
        while (::poll(waits, count, timeoutMs) < 0 && errno == EINTR) { }
        eventfd_t wakes = 0;
        ::eventfd_read(m_wakeFd, &wakes);
    }

    // Takes everything queued and writes it.
    void writeQueued()
    {
        qint64 droppedQueued = 0;
        {
            std::lock_guard lock(m_mutex);
            m_taken.swap(m_queued);
            droppedQueued = std::exchange(m_droppedQueued, 0);
            m_busy = true;
        }
        m_text.truncate(0);
        m_ends.clear();
        for (qsizetype at = 0; at < m_taken.size();) {
            Entry entry;
            std::memcpy(&entry, m_taken.constData() + at, sizeof entry);
            at += qsizetype(sizeof entry);
            const auto *units = reinterpret_cast<const char16_t *>(m_taken.constData() + at);
            appendEntry(m_text, entry, QStringView(units, entry.units));
            m_ends.push_back(m_text.size());
            at += entry.units * 2;
        }
        m_taken.truncate(0);
        if (const auto path = Logger::logFileURL())
            writeRunLog(*path, droppedQueued);
        writeStdout(droppedQueued);
        std::lock_guard lock(m_mutex);
        m_busy = false;
        if (m_queued.isEmpty())
            m_idle.notify_all();
    }

    // The line that says how many lines `output` could not take.
    static void appendDropNotice(QByteArray &out, Output &output)
    {
        const QString message = QStringLiteral("⚠️ %1有 %2 行未能写入，已丢弃")
                                    .arg(QString::fromUtf8(output.name))
                                    .arg(output.dropped);
        appendEntry(out, Entry { now(), __FILE__, __LINE__, message.size() }, message);
        output.dropped = 0;
    }

    // How many of the block's entries end after `written` bytes of it.
    qint64 entriesAfter(qsizetype written) const
    {
        return m_ends.cend() - std::upper_bound(m_ends.cbegin(), m_ends.cend(), written);
    }

    // The run log open for appending, or -1 when it is not a regular file: a link, a FIFO or a device
    // at its path is never written (nor waited for), and never replaced. `size` gets its size.
    static int openRunLog(const QString &path, qint64 &size)
    {
        const int fd = ::open(QFile::encodeName(path).constData(),
            O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
        struct stat status { };
        if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            if (fd >= 0)
                ::close(fd);
            return -1;
        }
        size = qint64(status.st_size);
        return fd;
    }

    // The full run log goes aside as the older file, and a new one is begun; where it cannot go
    // aside, it is begun anew in place.
    int rotateRunLog(const QString &path, int fd)
    {
        m_runLogMidLine = false;
        const QString older = Logger::olderLogPath(path);
        if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(older).constData()) == 0) {
            ::close(fd);
            qint64 size = 0;
            return openRunLog(path, size);
        }
        if (::ftruncate(fd, 0) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // The run log is opened for each block.
    void writeRunLog(const QString &path, qint64 droppedQueued)
    {
        m_runLog.dropped += droppedQueued;
        qint64 size = 0;
        int fd = openRunLog(path, size);
        if (fd >= 0 && size > 0 && size + m_text.size() + kRunLogHeadRoom > Logger::maxRunLogBytes())
            fd = rotateRunLog(path, fd);
        if (fd < 0) {
            m_runLog.dropped += qint64(m_ends.size());
            tellRunLogRefused(path, errno);
            return;
        }
        m_runLogRefusalTold = false;
        // A line cut by a full disk is ended before the notice. Lines the queue had no room for
        // are reported in this write, not at the next one, which may never come.
        QByteArray head;
        if (m_runLogMidLine)
            head.append('\n');
        const qint64 owed = m_runLog.dropped;
        if (owed > 0)
            appendDropNotice(head, m_runLog);
        const qsizetype headWritten = writeAll(fd, head);
        const qsizetype written = headWritten == head.size() ? writeAll(fd, m_text) : 0;
        ::close(fd);
        if (headWritten < head.size()) {
            if (headWritten > 0)
                m_runLogMidLine = head.at(headWritten - 1) != '\n';
            m_runLog.dropped = owed + qint64(m_ends.size());
        } else {
            if (written > 0)
                m_runLogMidLine = m_text.at(written - 1) != '\n';
            else if (!head.isEmpty())
                m_runLogMidLine = false;
            // A line that lacks only its line feed gets it before the next one: it counts as written.
            m_runLog.dropped = entriesAfter(written + 1);
        }
    }

    // Says once on standard error, without waiting for it, that the run log cannot be written; once
    // more only after it could be written again.
    void tellRunLogRefused(const QString &path, int error)
    {
        if (std::exchange(m_runLogRefusalTold, true))
            return;
        struct stat status { };
        const bool other = ::lstat(QFile::encodeName(path).constData(), &status) == 0 && !S_ISREG(status.st_mode);
        const QString message = QStringLiteral("⚠️ 运行日志无法写入 (%1): %2")
                                    .arg(other ? QStringLiteral("not a regular file")
                                               : QString::fromLocal8Bit(std::strerror(error)),
                                        path);
        QByteArray line;
        appendEntry(line, Entry { now(), __FILE__, __LINE__, message.size() }, message);
        if (::fstat(STDERR_FILENO, &status) != 0)
            return;
        if (S_ISSOCK(status.st_mode)) {
            ::send(STDERR_FILENO, line.constData(), size_t(line.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
        } else if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)) {
            const int fd = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
            if (fd >= 0) {
                writeAll(fd, line);
                ::close(fd);
            }
        } else {
            writeAll(STDERR_FILENO, line);
        }
    }

    static qsizetype writeAll(int fd, const QByteArray &bytes)
    {
        qsizetype written = 0;
        while (written < bytes.size()) {
            const ssize_t result = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
            if (result < 0 && errno == EINTR)
                continue;
            if (result <= 0)
                break;
            written += result;
        }
        return written;
    }

    // Standard output is written without waiting: a pipe, FIFO or terminal through a descriptor of
    // its own opened non-blocking (fd 1's flags are shared with whoever else holds it), a socket
    // with non-blocking sends. What it cannot take at once waits, up to kMaxStdoutBacklogBytes,
    // until it can.
    void openStdout()
    {
        struct stat status { };
        const bool open = ::fstat(STDOUT_FILENO, &status) == 0;
        if (open && m_stdoutIdentity == std::pair { status.st_dev, status.st_ino })
            return;
        if (m_stdoutFd > STDOUT_FILENO)
            ::close(m_stdoutFd);
        m_stdoutFd = -1;
        m_stdoutIdentity = open ? std::pair { status.st_dev, status.st_ino } : std::pair<dev_t, ino_t> {};
        m_stdoutIsSocket = open && S_ISSOCK(status.st_mode);
        if (!open)
            return;
        if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode))
            m_stdoutFd = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        else
            m_stdoutFd = STDOUT_FILENO;
    }

    void writeStdout(qint64 droppedQueued)
    {
        openStdout();
        if (m_stdoutFd < 0)
            return;
        // What was sent goes; what is still pending moves to the front.
        m_stdoutPending.remove(0, m_stdoutSent);
        for (auto &[end, reported] : m_stdoutEnds)
            end -= m_stdoutSent;
        m_stdoutSent = 0;
        qsizetype start = 0;
        for (const qsizetype end : std::as_const(m_ends)) {
            const qsizetype size = end - start;
            if (!m_stdoutPending.isEmpty() && m_stdoutPending.size() + size > Logger::kMaxStdoutBacklogBytes) {
                ++m_stdout.dropped;
            } else {
                queueStdoutNotice();
                m_stdoutPending.append(m_text.constData() + start, size);
                m_stdoutEnds.push_back({ m_stdoutPending.size(), 0 });
            }
            start = end;
        }
        m_stdout.dropped += droppedQueued;
        writeStdoutPending();
    }

    void queueStdoutNotice()
    {
        if (m_stdout.dropped == 0)
            return;
        const qint64 reported = m_stdout.dropped;
        appendDropNotice(m_stdoutPending, m_stdout);
        m_stdoutEnds.push_back({ m_stdoutPending.size(), reported });
    }

    void writeStdoutPending()
    {
        if (m_stdoutFd < 0)
            return;
        for (;;) {
            if (m_stdoutSent == m_stdoutPending.size()) {
                m_stdoutPending.truncate(0);
                m_stdoutEnds.clear();
                m_stdoutSent = 0;
                if (m_stdout.dropped == 0)
                    return;
                queueStdoutNotice(); // it takes lines again: say what it missed
            }
            const char *data = m_stdoutPending.constData() + m_stdoutSent;
            const size_t size = size_t(m_stdoutPending.size() - m_stdoutSent);
            const ssize_t sent = m_stdoutIsSocket ? ::send(m_stdoutFd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL)
                                                  : ::write(m_stdoutFd, data, size);
            if (sent > 0) {
                m_stdoutSent += sent;
                while (!m_stdoutEnds.empty() && m_stdoutEnds.front().first <= m_stdoutSent)
                    m_stdoutEnds.pop_front();
                continue;
            }
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return; // the thread waits until it can take more
            // It takes nothing (its reader went away, its disk is full): what waits is lost.
            for (const auto &[end, reported] : m_stdoutEnds)
                m_stdout.dropped += reported > 0 ? reported : 1;
            m_stdoutEnds.clear();
            m_stdoutPending.truncate(0);
            m_stdoutSent = 0;
            return;
        }
    }

    // Room for what goes before a block (the end of a cut line, a drop notice).
    static constexpr qint64 kRunLogHeadRoom = 256;

    std::mutex m_mutex; // guards m_queued, m_droppedQueued, m_waiting, m_busy and m_repeats
    std::condition_variable m_idle;
    QByteArray m_queued;
    qint64 m_droppedQueued = 0; // lines that found the queue full
    bool m_waiting = false; // the thread sleeps and must be woken
    bool m_busy = false; // a block is taken and not yet written
    std::map<std::pair<const char *, int>, Repeats> m_repeats; // by call site (file, line)
    const int m_wakeFd;

    // The logger's thread only.
    QByteArray m_taken;
    QByteArray m_text; // the taken block, formatted
    QList<qsizetype> m_ends; // where each of its entries ends in m_text
    Output m_runLog { "运行日志" };
    bool m_runLogMidLine = false; // the run log's last write ended inside a line
    bool m_runLogRefusalTold = false; // standard error was told that the run log cannot be written
    Output m_stdout { "标准输出" };
    int m_stdoutFd = -1;
    std::pair<dev_t, ino_t> m_stdoutIdentity {};
    bool m_stdoutIsSocket = false;
    QByteArray m_stdoutPending; // lines standard output has not taken yet, from m_stdoutSent on
    qsizetype m_stdoutSent = 0;
    // Where each pending line ends, and for a drop notice the count it reports.
    std::deque<std::pair<qsizetype, qint64>> m_stdoutEnds;
};

// Characters that turn the order in which a viewer shows the rest of the line: the directional
// marks, embeddings, overrides and isolates.
bool isBidiControl(char16_t c)
{
    return c == u'\u200E' || c == u'\u200F' || (c >= u'\u202A' && c <= u'\u202E') || (c >= u'\u2066' && c <= u'\u2069');
}

// The escape a character is logged as, or null for one that is logged as it is: C0 and C1
// controls, DEL, the Unicode line and paragraph separators and the bidirectional controls are
// escaped.
QString escapeOf(char16_t c)
{
    switch (c) {
    case u'\n':
        return QStringLiteral("\\n");
    case u'\r':
        return QStringLiteral("\\r");
    case u'\t':
        return QStringLiteral("\\t");
    default:
        if (c < 0x20 || (c >= 0x7f && c < 0xa0))
            return QStringLiteral("\\x") + QString::number(c, 16).toUpper().rightJustified(2, QLatin1Char('0'));
        if (c == u'\u2028' || c == u'\u2029' || isBidiControl(c))
            return QStringLiteral("\\u") + QString::number(c, 16).toUpper();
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

// The mask whose spelling starts at `text[i]`, if any, and how many characters of the text it spans.
std::pair<const TokenMasks::Mask *, qsizetype> maskAt(
    const QString &text, qsizetype i, const std::vector<TokenMasks::Mask> &masks)
{
    for (const TokenMasks::Mask &mask : masks) {
        if (const qsizetype length = TokenMasks::spelledAt(QStringView(text).sliced(i), mask.spelling))
            return { &mask, length };
    }
    return { nullptr, 0 };
}

// `text` with its session tokens masked and its control characters escaped, cut to at most `limit`
// bytes of UTF-8 and marked as cut.
QString cutValue(const QString &text, qsizetype limit)
{
    const std::vector<TokenMasks::Mask> masks = TokenMasks::all();
    // A text that cannot reach the limit, even with every character escaped, and has nothing to
    // escape or mask is logged as it is.
    constexpr qsizetype kLongestEscape = 6;
    const bool mayHoldToken = !masks.empty()
        && (text.contains(QLatin1Char('%'))
            || std::any_of(masks.cbegin(), masks.cend(),
                [&text](const TokenMasks::Mask &mask) { return text.contains(mask.spelling); }));
    if (text.size() <= limit / kLongestEscape && !mayHoldToken
        && std::none_of(text.cbegin(), text.cend(), [](QChar c) { return !escapeOf(c.unicode()).isNull(); }))
        return text;
    const QString cutMark = QStringLiteral("…（已截断，共 %1 个字符）").arg(text.size());
    const qsizetype roomBeforeMark = limit - cutMark.toUtf8().size();
    QString value;
    qsizetype bytes = 0;
    qsizetype lengthBeforeMark = -1; // the part of `value` kept when the text has to be cut
    for (qsizetype i = 0; i < text.size();) {
        // A mask and an escape are ASCII: their length is their size in bytes.
        const auto [mask, spanned] = maskAt(text, i, masks);
        const QString replacement = mask ? mask->masked : escapeOf(text.at(i).unicode());
        const auto [size, units] = mask ? std::pair { mask->masked.size(), spanned }
            : replacement.isNull()      ? utf8Length(text, i)
                                        : std::pair { replacement.size(), qsizetype(1) };
        if (lengthBeforeMark < 0 && bytes + size > roomBeforeMark)
            lengthBeforeMark = value.size();
        if (bytes + size > limit) {
            value.truncate(lengthBeforeMark);
            return value + cutMark;
        }
        if (replacement.isNull())
            value.append(text.constData() + i, units);
        else
            value.append(replacement);
        bytes += size;
        i += units;
    }
    return value;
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

void Logger::logRepeated(const QString &message, const char *file, const char *, int line)
{
    logFileURL();
    LogQueue::shared().submitRepeated(Entry { now(), file, line, message.size() }, message);
}

QString Logger::olderLogPath(const QString &logPath)
{
    return logPath + QStringLiteral(".1");
}

qint64 Logger::maxRunLogBytes()
{
    return g_maxRunLogBytes.load();
}

void Logger::setMaxRunLogBytes(qint64 bytes)
{
    g_maxRunLogBytes.store(bytes > 0 ? bytes : kMaxRunLogBytes);
}

QString Logger::maskToken(const QString &token)
{
    if (token.size() <= 8)
        return QStringLiteral("***");
    return token.left(3) + QStringLiteral("***") + token.right(2);
}

QString Logger::outside(const QString &text)
{
    return cutValue(text, kMaxValueBytes);
}

QString Logger::excerpt(const QString &text)
{
    return cutValue(text, kMaxExcerptBytes);
}

bool Logger::flush()
{
    return LogQueue::shared().flush();
}
