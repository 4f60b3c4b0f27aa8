#pragma once

#include <QString>

#include <optional>

// The run log: every line is appended to "verdane_run.log" in the app-support folder and copied to
// standard output. Logging never waits for either. The run log is bounded: before a write would take
// it past maxRunLogBytes() it is renamed "verdane_run.log.1" (the one before that goes) and begun
// anew.
class Logger
{
public:
    Logger() = delete;

    static void log(const QString &message, const char *file, const char *function, int line);
    // For a line a server can cause as often as it likes: the first from its call site is written,
    // and those that follow within Timing::kLogRepeatWindow are only counted. Their count is written
    // as one line ("… 另有 N 条类似消息") when the window has ended; a flush ends every window.
    static void logRepeated(const QString &message, const char *file, const char *function, int line);
    static std::optional<QString> logFileURL();
    // Where the older part of the run log at `logPath` is kept at rotation: the path with ".1".
    static QString olderLogPath(const QString &logPath);
    static constexpr qint64 kMaxRunLogBytes = qint64(10) << 20;
    // kMaxRunLogBytes unless a test set another size; 0 restores it.
    static qint64 maxRunLogBytes();
    static void setMaxRunLogBytes(qint64 bytes);

    // "[yyyy-MM-dd HH:mm:ss.SSS] [File.cpp:42] message"
    static QString formatEntry(const QString &message, const char *file, int line);
    // A form of a session token from which the token cannot be read back.
    static QString maskToken(const QString &token);
    // Text from outside (a server's reply, a pushed frame, a file) as one value of a log line: its
    // control characters are written as escapes (a line feed as a backslash and "n", ESC as "\x1B",
    // U+2028 as "\u2028", U+202E as "\u202E"), so it cannot start lines of its own nor turn the
    // order in which the rest of its line is shown, and it is cut to at most kMaxValueBytes bytes of
    // UTF-8, marked as cut.
    static QString outside(const QString &text);
    static constexpr qsizetype kMaxValueBytes = 64 * 1024;
    // Server text the application does not understand, as outside() gives it but cut to at most
    // kMaxExcerptBytes: enough to recognise it by.
    static QString excerpt(const QString &text);
    static constexpr qsizetype kMaxExcerptBytes = 400;
    // Lines waiting for the logger's thread take at most about this much memory: a line that finds
    // the queue full is dropped and counted, and the outputs say how many they missed.
    static constexpr qsizetype kMaxBacklogBytes = 1024 * 1024;
    // Lines standard output has not taken yet (a pipe nobody reads) are kept up to this size.
    static constexpr qsizetype kMaxStdoutBacklogBytes = 256 * 1024;
    // Waits until every submitted entry has been written (or dropped), Timing::kLogFlushWait at
    // most; false when that time ran out.
    static bool flush();
};

#define VLOG(message) Logger::log((message), __FILE__, static_cast<const char *>(__func__), __LINE__)
#define VLOG_REPEATED(message) \
    Logger::logRepeated((message), __FILE__, static_cast<const char *>(__func__), __LINE__)
