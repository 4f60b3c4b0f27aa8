#pragma once

#include <QString>

#include <optional>

// The run log: every line is appended to "verdane_run.log" in the app-support folder and copied to
// standard output. Logging never waits for either.
class Logger
{
public:
    Logger() = delete;

    static void log(const QString &message, const char *file, const char *function, int line);
    static std::optional<QString> logFileURL();

    // "[yyyy-MM-dd HH:mm:ss.SSS] [File.cpp:42] message"
    static QString formatEntry(const QString &message, const char *file, int line);
    // A form of a session token from which the token cannot be read back.
    static QString maskToken(const QString &token);
    // Text from outside (a server's reply, a pushed frame, a file) as one value of a log line: its
    // control characters are written as escapes (a line feed as a backslash and "n", ESC as "\x1B",
    // U+2028 as "\u2028"), so it cannot start lines of its own, and it is cut to at most
    // kMaxValueBytes bytes of UTF-8, marked as cut.
    static QString outside(const QString &text);
    static constexpr qsizetype kMaxValueBytes = 64 * 1024;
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
