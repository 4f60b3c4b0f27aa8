#include "FakeServer.h"
#include "LoggedInApp.h"
#include "TestEnvironment.h"
#include "TestFiles.h"

#include "Logger.h"
#include "MenuBar/Services/MBReportService.h"
#include "ReplyCaps.h"
#include "TokenMasks.h"

#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QUrl>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Ends the test program when the work it watches has not returned within its limit: a caller stuck
// on a log output could not be released otherwise.
class Watchdog
{
public:
    explicit Watchdog(const char *what)
        : m_thread([this, what] {
            std::unique_lock lock(m_mutex);
            if (!m_idle.wait_for(lock, std::chrono::minutes(2), [this] { return m_done; }))
                qFatal("%s did not return", what);
        })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_idle.notify_one();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_idle;
    bool m_done = false;
    std::thread m_thread;
};

// Reads what the pipe holds without waiting.
void drain(int readEnd, QByteArray &into)
{
    char buffer[65536];
    ssize_t size = 0;
    while ((size = ::read(readEnd, buffer, sizeof buffer)) > 0)
        into.append(buffer, size);
}

// The lines of `burst` found whole in `text`, in order, plus what the drop notices of `output`
// in it report: every line of the burst is accounted for exactly once.
qint64 accountedFor(const QString &text, const QString &burst, const QString &payload, const QString &output)
{
    static const QRegularExpression notice(QStringLiteral("\\] ⚠️ (.+)有 (\\d+) 行未能写入，已丢弃$"));
    qint64 count = 0;
    qint64 next = 0;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = notice.match(line);
        if (match.hasMatch() && match.captured(1) == output)
            count += match.captured(2).toLongLong();
        const qsizetype at = line.indexOf(burst);
        if (at < 0 || !line.endsWith(payload.isEmpty() ? QString() : QLatin1Char(' ') + payload)
            || line.endsWith(QStringLiteral("end")))
            continue;
        const qint64 number = line.mid(at + burst.size()).section(QLatin1Char(' '), 0, 0).toLongLong();
        if (number < next)
            return -1; // out of order, or written twice
        next = number + 1;
        ++count;
    }
    return count;
}

qint64 folderSize(const QString &path)
{
    qint64 size = 0;
    for (QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories); it.hasNext();)
        size += it.nextFileInfo().size();
    return size;
}

} // namespace

class TestLogger : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void formatEntry_data();
    void formatEntry();
    void log_appendsToExistingLog_inPrivateFolder();
    void log_fromManyThreads_keepsEntriesWhole();
    void log_manyLines_keepCallOrder_data();
    void log_manyLines_keepCallOrder();
    void log_unopenableLog_isNeverReplaced_data();
    void log_unopenableLog_isNeverReplaced();
    void maskToken_hidesToken();
    void outside_escapesControlsAndCaps_data();
    void outside_escapesControlsAndCaps();
    void stuckOutput_dropsCountsAndTells_data();
    void stuckOutput_dropsCountsAndTells();
    void quitSignal_stuckOutput_endsTheApp_data();
    void quitSignal_stuckOutput_endsTheApp();
    void repeatedLines_writtenOnceShortened_restCounted();
    void runLog_pastItsSize_rotatesKeepingOneOlder();
    void pushFlood_leavesLogFolderAndStdoutBounded();
    void echoedToken_maskedInLogAndStdout();

private:
    QString logText();
    QString m_path;
};

void TestLogger::initTestCase()
{
    // A log left by an earlier run.
    const QString folder = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Verdane");
    m_path = folder + QStringLiteral("/verdane_run.log");
    QDir().mkpath(folder);
    QFile file(m_path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("earlier run\n");
}

QString TestLogger::logText()
{
    Logger::flush();
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

void TestLogger::formatEntry_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("tail");
    QTest::newRow("path") << QStringLiteral("你好") << QByteArray("/src/a/ViewController.cpp") << 42
                          << QStringLiteral(" [ViewController.cpp:42] 你好");
    QTest::newRow("trailing separator") << QStringLiteral("m") << QByteArray("/src/folder/") << 1
                                        << QStringLiteral(" [folder:1] m");
    QTest::newRow("bare name") << QStringLiteral("m") << QByteArray("Logger.cpp") << 0
                               << QStringLiteral(" [Logger.cpp:0] m");
    QTest::newRow("negative line, empty message") << QString() << QByteArray("x.cpp") << -7
                                                  << QStringLiteral(" [x.cpp:-7] ");
    QTest::newRow("line breaks kept") << QStringLiteral("a\nb") << QByteArray("x.cpp") << 3
                                      << QStringLiteral(" [x.cpp:3] a\nb");
    QTest::newRow("lone surrogate") << QStringView(u"a\xD800" u"b\xDC00").toString() << QByteArray("x.cpp") << 4
                                    << QStringLiteral(" [x.cpp:4] a?b?");
}

void TestLogger::formatEntry()
{
    QFETCH(QString, message);
    QFETCH(QByteArray, file);
    QFETCH(int, line);
    QFETCH(QString, tail);
    const QString entry = Logger::formatEntry(message, file.constData(), line);
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}\\]"));
    QVERIFY2(stamp.match(entry).hasMatch(), qPrintable(entry));
    QCOMPARE(entry.mid(25), tail);
}

void TestLogger::log_appendsToExistingLog_inPrivateFolder()
{
    const int line = __LINE__ + 1;
    VLOG(QStringLiteral("第一行"));
    VLOG(QStringLiteral("second"));
    const QStringList lines = logText().split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), QStringLiteral("earlier run"));
    QVERIFY(lines.value(1).endsWith(QStringLiteral("[tst_logger.cpp:%1] 第一行").arg(line)));
    QVERIFY(lines.value(2).endsWith(QStringLiteral("] second")));
    QCOMPARE(*Logger::logFileURL(), m_path);
    const auto others = QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    QVERIFY(!(QFile::permissions(QFileInfo(m_path).absolutePath()) & others));
}

void TestLogger::log_fromManyThreads_keepsEntriesWhole()
{
    const QString payload(300, QLatin1Char('x'));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &payload] {
            for (int i = 0; i < 50; ++i)
                VLOG(QStringLiteral("thread %1 entry %2 %3").arg(t).arg(i).arg(payload));
        });
    }
    for (auto &thread : threads)
        thread.join();
    int count = 0;
    for (const QString &line : logText().split(QLatin1Char('\n'))) {
        if (!line.contains(QStringLiteral("thread ")))
            continue;
        ++count;
        QVERIFY2(line.startsWith(QLatin1Char('[')) && line.endsWith(payload), qPrintable(line.left(80)));
    }
    QCOMPARE(count, 400);
}

void TestLogger::log_manyLines_keepCallOrder_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("padding");
    QTest::addColumn<bool>("mayDrop");
    QTest::newRow("short lines, within the backlog") << 5000 << 0 << false;
    // Far more than the logger's backlog: the lines that find it full are dropped and counted.
    QTest::newRow("past the backlog") << 400 << int(Logger::kMaxBacklogBytes / 50) << true;
}

void TestLogger::log_manyLines_keepCallOrder()
{
    // Written in batches on the logger's thread, the lines still come out in the order of the calls,
    // each with the time of its call; a line the backlog had no room for is reported, never lost
    // without a word.
    QFETCH(int, count);
    QFETCH(int, padding);
    QFETCH(bool, mayDrop);
    const QString tail = QString(padding, QLatin1Char('p'));
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    const QString marker = QStringLiteral("] ordered%1 ").arg(count);
    const qint64 logStart = QFileInfo(m_path).size();
    for (int i = 0; i < count; ++i)
        VLOG(marker.mid(2) + QString::number(i) + QLatin1Char(' ') + tail);
    const qint64 end = QDateTime::currentMSecsSinceEpoch();
    VLOG(marker.mid(2) + QStringLiteral("end")); // after every drop notice the lines bring
    QVERIFY(Logger::flush());
    const QString text = QString::fromUtf8(TestFiles::readRaw(m_path).mid(logStart));
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (!line.contains(marker) || line.endsWith(QStringLiteral("end")))
            continue;
        QVERIFY(line.endsWith(QLatin1Char(' ') + tail));
        const QDateTime stamp = QDateTime::fromString(line.mid(1, 23), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        QVERIFY2(stamp.toMSecsSinceEpoch() >= start && stamp.toMSecsSinceEpoch() <= end, qPrintable(line.left(40)));
    }
    QCOMPARE(accountedFor(text, marker.mid(2), tail, QStringLiteral("运行日志")), count);
    if (!mayDrop)
        QVERIFY(!text.contains(QStringLiteral("⚠️")));
}

void TestLogger::log_unopenableLog_isNeverReplaced_data()
{
    QTest::addColumn<bool>("fifo"); // at the log's path: a FIFO nobody reads, or a folder
    QTest::newRow("a folder") << false;
    QTest::newRow("a FIFO") << true;
}

// The lines are lost for the run log, and standard error says so once.
void TestLogger::log_unopenableLog_isNeverReplaced()
{
    QFETCH(bool, fifo);
    Logger::flush();
    QVERIFY(QFile::rename(m_path, m_path + QStringLiteral(".saved")));
    if (fifo)
        QCOMPARE(::mkfifo(QFile::encodeName(m_path).constData(), 0600), 0);
    else
        QVERIFY(QDir().mkdir(m_path));
    int pipeEnds[2] = { -1, -1 };
    QVERIFY(::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) == 0);
    std::fflush(stderr);
    const int savedStderr = ::dup(STDERR_FILENO);
    ::dup2(pipeEnds[1], STDERR_FILENO);
    ::close(pipeEnds[1]);
    const auto restoreStderr = qScopeGuard([&] {
        ::dup2(savedStderr, STDERR_FILENO);
        ::close(savedStderr);
        ::close(pipeEnds[0]);
    });
    VLOG(QStringLiteral("lost for the file"));
    Logger::flush();
    VLOG(QStringLiteral("lost again"));
    Logger::flush();
    QByteArray told;
    drain(pipeEnds[0], told);
    QVERIFY(fifo ? QFileInfo(m_path).exists() && !QFileInfo(m_path).isFile() : QFileInfo(m_path).isDir());
    QVERIFY(fifo ? QFile::remove(m_path) : QDir().rmdir(m_path));
    QVERIFY(QFile::rename(m_path + QStringLiteral(".saved"), m_path));
    VLOG(QStringLiteral("back again"));
    const QString text = logText();
    drain(pipeEnds[0], told);
    QVERIFY(text.startsWith(QStringLiteral("earlier run\n")));
    QVERIFY(!text.contains(QStringLiteral("lost for the file")));
    QVERIFY(text.contains(QStringLiteral("back again")));
    const QString said = QString::fromUtf8(told);
    QCOMPARE(said.count(QStringLiteral("⚠️ 运行日志无法写入 (not a regular file): ") + m_path), 1);
}

void TestLogger::maskToken_hidesToken()
{
    const QString token = QStringLiteral("8f14e45fceea167a5a36dedd4bea2543");
    const QString masked = Logger::maskToken(token);
    QVERIFY(!masked.contains(token.mid(3, 20)));
    QCOMPARE(Logger::maskToken(QStringLiteral("short")), QStringLiteral("***"));
}

// Outside text is one value of one line: it cannot forge lines of its own, and a huge one costs
// the log at most kMaxValueBytes.
void TestLogger::outside_escapesControlsAndCaps_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("logged"); // null: cut, checked by size and mark
    const QString forged = QStringLiteral("ok\n[2026-01-01 00:00:00.000] [Push.cpp:1] 伪造");
    QTest::newRow("plain, non-ASCII kept") << QStringLiteral("书签 <b> \\ é 😀") << QStringLiteral("书签 <b> \\ é 😀");
    QTest::newRow("forged line") << forged << QStringLiteral("ok\\n[2026-01-01 00:00:00.000] [Push.cpp:1] 伪造");
    QTest::newRow("CR, tab, NUL, ESC, DEL") << QStringLiteral("a\rb\tc") + QChar(0) + QStringLiteral("\x1b[2J\x7f")
                                            << QStringLiteral("a\\rb\\tc\\x00\\x1B[2J\\x7F");
    QTest::newRow("C1 next line, line and paragraph separators")
        << QStringLiteral("a\u0085b\u2028c\u2029") << QStringLiteral("a\\x85b\\u2028c\\u2029");
    QTest::newRow("bidirectional marks, embeddings, overrides and isolates")
        << QStringLiteral("a\u200Eb\u200F\u202A\u202B\u202C\u202D\u202Ec\u2066\u2067\u2068\u2069")
        << QStringLiteral("a\\u200Eb\\u200F\\u202A\\u202B\\u202C\\u202D\\u202Ec\\u2066\\u2067\\u2068\\u2069");
    QTest::newRow("exactly the limit") << QString(Logger::kMaxValueBytes, QLatin1Char('x'))
                                       << QString(Logger::kMaxValueBytes, QLatin1Char('x'));
    QTest::newRow("50 MB frame") << QString(50 << 20, QLatin1Char('y')) << QString();
    QTest::newRow("line feeds over the limit") << QString(Logger::kMaxValueBytes, QLatin1Char('\n')) << QString();
    QTest::newRow("emoji across the limit")
        << QStringLiteral("x") + QString::fromUcs4(U"\U0001F600").repeated(Logger::kMaxValueBytes / 4) << QString();
    // The session token, wherever outside text carries it, as it is or as JSON escapes it.
    TokenMasks::add(QStringLiteral("tok/en-4c1d9e"));
    QTest::newRow("session token") << QStringLiteral("tok/en-4c1d9e") << QStringLiteral("tok***9e");
    QTest::newRow("session token, escaped, beside a line feed")
        << QStringLiteral("id tok/en-4c1d9e\n{\"identify\":\"tok\\/en-4c1d9e\"}")
        << QStringLiteral("id tok***9e\\n{\"identify\":\"tok***9e\"}");
    QTest::newRow("session token, percent-encoded")
        << QStringLiteral("https://x.example/?id=tok%2Fen-4c1d9e&b=%74ok%2f%65n%2D4c1d9e&c=tok%2")
        << QStringLiteral("https://x.example/?id=tok***9e&b=tok***9e&c=tok%2");
}

void TestLogger::outside_escapesControlsAndCaps()
{
    QFETCH(QString, text);
    QFETCH(QString, logged);
    const QString value = Logger::outside(text);
    if (!logged.isNull()) {
        QCOMPARE(value, logged);
    } else {
        QVERIFY(value.toUtf8().size() <= Logger::kMaxValueBytes);
        QVERIFY(value.toUtf8().size() > Logger::kMaxValueBytes - 100);
        QVERIFY(value.endsWith(QStringLiteral("…（已截断，共 %1 个字符）").arg(text.size())));
        QCOMPARE(QString::fromUtf8(value.toUtf8()), value); // no character cut in half
    }

    Logger::log(QStringLiteral("收到: ") + value, "Push.cpp", "f", 9);
    Logger::log(QStringLiteral("marker"), "Push.cpp", "f", 10);
    const QStringList lines = logText().split(QLatin1Char('\n'));
    const qsizetype at = lines.indexOf(QRegularExpression(QStringLiteral(".* \\[Push.cpp:10\\] marker")));
    QVERIFY(at > 0);
    QVERIFY(lines.at(at - 1).contains(QStringLiteral(" [Push.cpp:9] 收到: ")));
}

enum class Stuck { FifoAtLog, ReadFifoAtLog, LinkAtLog, LogMayNotGrow, StdoutUnread, StdoutReaderGone };

// An output that cannot take more never holds up the caller or the flush at quit: its lines are
// dropped and counted, and it says how many once it takes lines again.
void TestLogger::stuckOutput_dropsCountsAndTells_data()
{
    QTest::addColumn<Stuck>("stuck");
    QTest::newRow("run log: FIFO nobody reads") << Stuck::FifoAtLog;
    QTest::newRow("run log: FIFO with a reader") << Stuck::ReadFifoAtLog;
    QTest::newRow("run log: symbolic link") << Stuck::LinkAtLog;
    QTest::newRow("run log: file that may not grow (full disk)") << Stuck::LogMayNotGrow;
    QTest::newRow("stdout: pipe nobody reads") << Stuck::StdoutUnread;
    QTest::newRow("stdout: pipe whose reader left") << Stuck::StdoutReaderGone;
}

void TestLogger::stuckOutput_dropsCountsAndTells()
{
    QFETCH(Stuck, stuck);
    const bool stdoutStuck = stuck == Stuck::StdoutUnread || stuck == Stuck::StdoutReaderGone;
    const QString burst = QStringLiteral("burst%1 ").arg(int(stuck));
    const QString payload(1000, QLatin1Char('z'));
    const int count = 10 * 1024 * 1024 / payload.size(); // 10 MiB of lines
    const QByteArray path = QFile::encodeName(m_path);
    const QString saved = m_path + QStringLiteral(".saved");
    QTemporaryDir outside;
    const QString victim = outside.filePath(QStringLiteral("victim"));
    QVERIFY(Logger::flush());
    const qint64 logStart = QFileInfo(m_path).size();
    // Every line counted stays in the one file read here.
    Logger::setMaxRunLogBytes(qint64(1) << 30);
    const auto restoreLogSize = qScopeGuard([] { Logger::setMaxRunLogBytes(0); });

    // Standard output goes into a pipe the test holds, or (10 MiB) nowhere. The test's own output
    // is back before anything is checked.
    std::fflush(stdout);
    int savedStdout = ::dup(STDOUT_FILENO);
    const auto restoreStdout = [&savedStdout] {
        if (savedStdout < 0)
            return;
        std::fflush(stdout);
        ::dup2(savedStdout, STDOUT_FILENO);
        ::close(std::exchange(savedStdout, -1));
    };
    const auto restoreStdoutAtReturn = qScopeGuard(restoreStdout);
    int pipeEnds[2] = { -1, -1 };
    QVERIFY(::pipe2(pipeEnds, O_CLOEXEC) == 0);
    const auto closePipe = qScopeGuard([&pipeEnds] { ::close(pipeEnds[0]); });
    QVERIFY(::fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK) == 0);
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(stdoutStuck ? pipeEnds[1] : devNull, STDOUT_FILENO);
    ::close(devNull);
    ::close(pipeEnds[1]);
    rlimit fileSize {};
    ::getrlimit(RLIMIT_FSIZE, &fileSize);
    const auto restoreLimit = qScopeGuard([&fileSize] { ::setrlimit(RLIMIT_FSIZE, &fileSize); });
    int fifoReader = -1;
    switch (stuck) {
    case Stuck::FifoAtLog:
    case Stuck::ReadFifoAtLog:
        QVERIFY(QFile::rename(m_path, saved));
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        if (stuck == Stuck::ReadFifoAtLog)
            fifoReader = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        break;
    case Stuck::LinkAtLog:
        QVERIFY(QFile::rename(m_path, saved));
        TestFiles::writeRaw(victim, "mine\n");
        QVERIFY(QFile::link(victim, m_path));
        break;
    case Stuck::LogMayNotGrow: {
        const rlimit small { rlim_t(logStart + 100 * 1024), fileSize.rlim_max };
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        break;
    }
    case Stuck::StdoutReaderGone:
        VLOG(QStringLiteral("stdout still read"));
        QVERIFY(Logger::flush()); // the logger writes to the pipe ...
        ::close(pipeEnds[0]); // ... until its reader leaves
        pipeEnds[0] = -1;
        break;
    case Stuck::StdoutUnread:
        break;
    }

    bool flushed = false;
    {
        Watchdog watchdog("logging to a stuck output");
        for (int i = 0; i < count; ++i)
            VLOG(burst + QString::number(i) + QLatin1Char(' ') + payload);
        flushed = Logger::flush();
    }

    // The output takes lines again.
    QByteArray fifoRead;
    if (fifoReader >= 0) {
        drain(fifoReader, fifoRead);
        ::close(fifoReader);
    }
    struct stat status {};
    ::lstat(path.constData(), &status);
    const mode_t leftAtPath = status.st_mode & S_IFMT;
    if (QFile::exists(saved) || QFileInfo(m_path).isSymLink()) {
        QVERIFY(QFile::remove(m_path));
        QVERIFY(QFile::rename(saved, m_path));
    }
    ::setrlimit(RLIMIT_FSIZE, &fileSize);
    QByteArray piped;
    bool stdoutTold = true;
    if (stuck == Stuck::StdoutUnread) {
        // Read, it takes what it held back, then says what it missed without waiting for a line.
        stdoutTold = QTest::qWaitFor([&] {
            drain(pipeEnds[0], piped);
            return piped.contains("⚠️ 标准输出有");
        }, kVerdaneTryTimeoutMs);
    }
    VLOG(burst + QStringLiteral("end"));
    const bool endFlushed = Logger::flush();
    if (stuck == Stuck::StdoutUnread)
        stdoutTold = stdoutTold && QTest::qWaitFor([&] {
            drain(pipeEnds[0], piped);
            return piped.contains((burst + QStringLiteral("end")).toUtf8());
        }, kVerdaneTryTimeoutMs);
    restoreStdout();

    QVERIFY(flushed);
    QVERIFY(endFlushed);
    QVERIFY2(fifoRead.isEmpty(), "a FIFO at the run log's path was written to");
    if (stuck == Stuck::FifoAtLog || stuck == Stuck::ReadFifoAtLog)
        QCOMPARE(leftAtPath, mode_t(S_IFIFO));
    if (stuck == Stuck::LinkAtLog) {
        QCOMPARE(leftAtPath, mode_t(S_IFLNK));
        QCOMPARE(TestFiles::readRaw(victim), QByteArray("mine\n"));
    }
    const QString log = QString::fromUtf8(TestFiles::readRaw(m_path).mid(logStart));
    QVERIFY(log.contains(burst + QStringLiteral("end")));
    QCOMPARE(accountedFor(log, burst, payload, QStringLiteral("运行日志")), count);
    if (!stdoutStuck)
        QVERIFY2(log.contains(QStringLiteral("⚠️ 运行日志有 ")), qPrintable(log.right(300)));
    if (stuck == Stuck::StdoutUnread) {
        QVERIFY(stdoutTold);
        QCOMPARE(accountedFor(QString::fromUtf8(piped), burst, payload, QStringLiteral("标准输出")), count);
    }
}

void TestLogger::quitSignal_stuckOutput_endsTheApp_data()
{
    QTest::addColumn<bool>("fifoAtLog");
    QTest::newRow("FIFO at the run log") << true;
    QTest::newRow("stdout a pipe nobody reads") << false;
}

// The real application, with an output that takes nothing, still ends on SIGTERM within 10 s.
void TestLogger::quitSignal_stuckOutput_endsTheApp()
{
    QFETCH(bool, fifoAtLog);
    const QString startedLine = QStringLiteral("系统睡眠/唤醒通知监听已启动");
    QTemporaryDir dataHome;
    QVERIFY(QDir().mkpath(dataHome.filePath(QStringLiteral("Verdane"))));
    const QString logPath = dataHome.filePath(QStringLiteral("Verdane/verdane_run.log"));
    if (fifoAtLog)
        QCOMPARE(::mkfifo(QFile::encodeName(logPath).constData(), 0600), 0);
    // A pipe that is full before the application starts, and that nobody reads.
    int pipeEnds[2] = { -1, -1 };
    QVERIFY(::pipe2(pipeEnds, O_CLOEXEC) == 0);
    const auto closePipe = qScopeGuard([&pipeEnds] {
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
    });
    if (!fifoAtLog) {
        QVERIFY(::fcntl(pipeEnds[1], F_SETFL, O_NONBLOCK) == 0);
        const QByteArray filler(4096, 'f');
        while (::write(pipeEnds[1], filler.constData(), size_t(filler.size())) > 0) { }
        QVERIFY(::fcntl(pipeEnds[1], F_SETFL, 0) == 0);
    }

    QProcess app;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome.path());
    environment.insert(QStringLiteral("VERDANE_AUTO_ANSWER_ALERTS"), QStringLiteral("1"));
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    app.setProcessEnvironment(environment);
    if (fifoAtLog) {
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    } else {
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        const int writeEnd = pipeEnds[1];
        app.setChildProcessModifier([writeEnd] { ::dup2(writeEnd, STDOUT_FILENO); });
    }
    app.start(QStringLiteral(VERDANE_APP_BINARY), { QStringLiteral("--no-update-check") });
    const auto stop = qScopeGuard([&app] {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(10000);
        }
    });
    QByteArray printed;
    QTRY_VERIFY((printed += app.readAllStandardOutput(),
        QString::fromUtf8(fifoAtLog ? printed : TestFiles::readRaw(logPath)).contains(startedLine)));

    app.terminate();
    QVERIFY(app.waitForFinished(10000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    if (fifoAtLog) {
        struct stat status {};
        QCOMPARE(::lstat(QFile::encodeName(logPath).constData(), &status), 0);
        QVERIFY(S_ISFIFO(status.st_mode));
    } else {
        QCOMPARE(QString::fromUtf8(TestFiles::readRaw(logPath)).count(QStringLiteral("正在断开 WebSocket 连接...")), 1);
    }
}

VERDANE_TEST_MAIN(TestLogger)
// A server's text the application does not understand, sent again and again: one line holds an
// excerpt of the first, and one line the count of the rest.
void TestLogger::repeatedLines_writtenOnceShortened_restCounted()
{
    VLOG(QStringLiteral("before the repeats")); // a rotation due after the lines before comes now
    const qsizetype before = logText().size();
    for (int i = 0; i < 1000; ++i)
        VLOG_REPEATED(QStringLiteral("未识别 %1: ").arg(i) + Logger::excerpt(QString(60000, QLatin1Char('p'))));
    const QStringList lines = logText().mid(before).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.at(0).contains(QStringLiteral("未识别 0: ppp")));
    QVERIFY2(lines.at(0).toUtf8().size() < 600, qPrintable(QString::number(lines.at(0).size())));
    QVERIFY(lines.at(1).endsWith(QStringLiteral("] … 另有 999 条类似消息")));
    // The flush that wrote the count ended the window: the next one is written again.
    VLOG_REPEATED(QStringLiteral("未识别 again"));
    QVERIFY(logText().endsWith(QStringLiteral("] 未识别 again\n")));
}

// Past its size the run log goes aside as ".1", replacing the older one, and a new one begins: the
// two hold the latest lines without a gap, and the issue report's log tail takes both.
void TestLogger::runLog_pastItsSize_rotatesKeepingOneOlder()
{
    constexpr qint64 kLimit = 64 * 1024;
    Logger::setMaxRunLogBytes(kLimit);
    const auto restore = qScopeGuard([] { Logger::setMaxRunLogBytes(0); });
    const QString filler(200, QLatin1Char('r'));
    for (int i = 0; i < 1000; ++i) {
        VLOG(QStringLiteral("rotation %1 %2").arg(i, 4, 10, QLatin1Char('0')).arg(filler));
        if (i % 50 == 0)
            Logger::flush();
    }
    logText();
    const QString older = Logger::olderLogPath(m_path);
    QVERIFY(QFileInfo(m_path).size() <= kLimit);
    QVERIFY(QFileInfo(older).size() <= kLimit);
    QVERIFY(!QFileInfo::exists(older + QStringLiteral(".1")));

    static const QRegularExpression number(QStringLiteral("rotation (\\d{4}) "));
    QList<int> numbers;
    const QString both = QString::fromUtf8(TestFiles::readRaw(older) + TestFiles::readRaw(m_path));
    for (auto it = number.globalMatch(both); it.hasNext();)
        numbers << it.next().captured(1).toInt();
    QVERIFY(numbers.size() > 200);
    QCOMPARE(numbers.last(), 999);
    for (qsizetype i = 1; i < numbers.size(); ++i)
        QCOMPARE(numbers.at(i), numbers.at(i - 1) + 1);

    const std::optional<MBReportService::LogTail> tail = MBReportService::readLogTail();
    QVERIFY(tail);
    QCOMPARE(tail->data, both.toUtf8());
    QVERIFY(!tail->truncated);
}

// A server floods the push channel with frames the application does not understand, each just under
// the channel's cap. The real application leaves its data folder within what the run log and its
// older file may hold, and standard output gets no more than that either.
void TestLogger::pushFlood_leavesLogFolderAndStdoutBounded()
{
    constexpr int kFrames = 3000;
    const QString token = QStringLiteral("flood-token-5f0c2a");
    FakeServer server;
    server.addSession(QStringLiteral("account"), token);
    LoggedInApp app(server, token);
    app.start();
    QTRY_VERIFY_WITH_TIMEOUT(app.logTail().contains(QStringLiteral("收到认证成功响应")), 30000);
    const int connection = int(server.wsConnectionCount()) - 1;

    const QString frame = QStringLiteral("{\"action\":\"flood\",\"data\":\"%1\"}")
                              .arg(QString(qsizetype(ReplyCaps::kPushMessage) - 4096, QLatin1Char('p')));
    for (int sent = 1; sent <= kFrames; ++sent) {
        server.sendText(connection, frame);
        if (sent % 50 == 0) // the server holds a few megabytes at a time, not the whole flood
            QVERIFY(server.waitForWsSent(connection));
    }
    // Frames are handled in order: once this one is logged, so is every frame before it.
    server.sendText(connection, QStringLiteral("{\"type\":\"flood-end\"}"));
    QTRY_VERIFY_WITH_TIMEOUT(app.logTail().contains(QStringLiteral("收到消息类型: flood-end")), 120000);
    QVERIFY(app.quit());

    const qint64 printed = app.printed().size();
    qInfo("data folder %lld bytes, standard output %lld bytes", qlonglong(folderSize(app.dataFolder())),
        qlonglong(printed));
    constexpr qint64 kBound = 2 * Logger::kMaxRunLogBytes + 1024 * 1024;
    QVERIFY2(folderSize(app.dataFolder()) <= kBound, qPrintable(QString::number(folderSize(app.dataFolder()))));
    QVERIFY2(printed <= kBound, qPrintable(QString::number(printed)));
}

// A server reply that echoes the session token, as it is, as JSON escapes it or as a URL carries
// it, reaches neither the real application's run log nor its standard output.
void TestLogger::echoedToken_maskedInLogAndStdout()
{
    const QString token = QStringLiteral("echo/token-7d3e9b1c");
    FakeServer server;
    server.addSession(QStringLiteral("account"), token);
    const QString message = QStringLiteral("会话 %1 已过期 {\"identify\":\"%2\"} https://x.example/?identify=%3")
                                .arg(token, QString(token).replace(QLatin1Char('/'), QStringLiteral("\\/")),
                                    QString::fromLatin1(QUrl::toPercentEncoding(token)));
    server.enqueueReply("1006", FakeServer::Reply::json({ { "success", false }, { "message", message } }));
    LoggedInApp app(server, token);
    app.start();
    QTRY_VERIFY_WITH_TIMEOUT(app.logTail().contains(QStringLiteral("版本检查被服务器拒绝")), 30000);
    QVERIFY(app.quit());

    const QString masked = Logger::maskToken(token);
    const QString log = app.logTail();
    const QString printed = QString::fromUtf8(app.printed());
    for (const QString &output : { log, printed }) {
        QVERIFY(output.contains(
            QStringLiteral("版本检查被服务器拒绝: 会话 %1 已过期 {\"identify\":\"%1\"} https://x.example/?identify=%1")
                .arg(masked)));
        QVERIFY2(!output.contains(QStringLiteral("token-7d3e9b1c")), "the session token reached an output");
    }
}

#include "tst_logger.moc"
