/*
 * Writes a log when the process dies of a fatal signal and, on a later run, offers the newest such
 * log for sending. installHandler fills fixed global buffers in advance, and handleFatalSignal
 * uses only those and its own stack. checkForCrashReport then finds the log by name, marks it as
 * seen, reads it within a size limit, asks through CrashReportPresenter unless consent is stored,
 * and posts it with send. The stored choices and the last seen name live in UserDefaults, while
 * the file name pattern ties the handler to the later search.
 */
#include "platform/CrashReporter.h"

#include "Logger.h"
#include "ReplyBodyReader.h"
#include "ReplyCaps.h"
#include "Timing.h"
#include "platform/AppPaths.h"
#include "platform/CrashReportPresenter.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Everything the handler needs is prepared here, so that it neither allocates nor locks.
constexpr int kFatalSignals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT };
// On a 64-bit system the frame array takes 64 * 8 = 512 bytes, which leaves the handler's 64 KiB
// alternate stack ample room beside the path buffer.
constexpr int kMaxFrames = 64;
char g_pathPrefix[PATH_MAX];
char g_versionLine[128];
char g_alternateStack[64 * 1024];

// Appends `value` in decimal, left-padded with zeros to `width` digits.
char *appendDecimal(char *out, unsigned long long value, int width)
{
    // The digits come out lowest first and are copied back in reverse. 24 places hold the 20
    // digits of the largest 64-bit value, and the do loop yields one digit for zero. With width
    // 12, 1700000000 becomes "001700000000". No terminating zero is written.
    char digits[24];
    int count = 0;
    do {
        digits[count++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0 && count < int(sizeof digits));
    while (count < width && count < int(sizeof digits))
        digits[count++] = '0';
    while (count > 0)
        *out++ = digits[--count];
    return out;
}

char *appendText(char *out, const char *text)
{
    // Copies without the terminating zero and without a bounds check; the caller's buffer must
    // have room.
    const size_t length = std::strlen(text);
    std::memcpy(out, text, length);
    return out + length;
}

// Continues after a short write, since write may take only part of the data. On an error it gives
// up, leaving a shorter log.
void writeAll(int fd, const char *data, size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written <= 0)
            return;
        data += written;
        length -= size_t(written);
    }
}

const char *signalName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    }
    return "?";
}

// Builds a name such as crash-001700000000-4242.log from the time and process id, writes the log
// and raises the signal again. The signal is blocked while its handler runs, so the second one
// arrives on return and ends the process. If the log cannot be opened, the process still ends this
// way.
void handleFatalSignal(int signal)
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    // The prefix is shorter than PATH_MAX; the extra 64 bytes hold the time, the dash, the process
    // id, ".log" and the terminating zero.
    char path[PATH_MAX + 64];
    char *end = appendText(path, g_pathPrefix);
    end = appendDecimal(end, (unsigned long long)now.tv_sec, 12);
    *end++ = '-';
    end = appendDecimal(end, (unsigned long long)::getpid(), 1);
    end = appendText(end, ".log");
    *end = '\0';

    // O_EXCL refuses an existing name, so an earlier log is not overwritten and a link placed
    // there is not followed.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        char line[96];
        char *cursor = appendText(line, "signal: ");
        cursor = appendDecimal(cursor, (unsigned long long)signal, 1);
        cursor = appendText(cursor, " (");
        cursor = appendText(cursor, signalName(signal));
        cursor = appendText(cursor, ")\n");
        writeAll(fd, line, size_t(cursor - line));
        writeAll(fd, g_versionLine, std::strlen(g_versionLine));
        writeAll(fd, "backtrace:\n", 11);
        void *frames[kMaxFrames];
        // Writes straight to the descriptor; backtrace_symbols would allocate, which can deadlock
        // if the crash happened inside malloc.
        backtrace_symbols_fd(frames, backtrace(frames, kMaxFrames), fd);
        ::close(fd);
    }
    // The handler was reset on entry: the signal now takes its default course.
    ::raise(signal);
}

const QString kSendAutomaticallyKey = QStringLiteral("CrashReporterSendAutomatically");
const QString kEmailKey = QStringLiteral("CrashReporterEmail");
const QString kLastSeenLogKey = QStringLiteral("CrashReporterLastSeenLog");

// Must match the "/crash-" prefix from installHandler and the ".log" ending from the handler, or
// written logs are not found.
QString logPattern()
{
    return QStringLiteral("crash-*.log");
}

} // namespace

CrashReporter::CrashReporter(
    QUrl reportURL, QUrl privacyPolicyURL, UserDefaults &defaults, QString folder, QObject *parent)
    : QObject(parent)
    , m_reportURL(std::move(reportURL))
    , m_privacyPolicyURL(std::move(privacyPolicyURL))
    , m_defaults(defaults)
    , m_folder(std::move(folder))
{
    // The version is copied now, so the application version must be set before the reporter is
    // constructed.
    installHandler(m_folder, QCoreApplication::applicationVersion());
}

QString CrashReporter::defaultFolder()
{
    return AppPaths::appSupportDir();
}

void CrashReporter::installHandler(const QString &folder, const QString &version)
{
    const QByteArray prefix = QFile::encodeName(folder) + "/crash-";
    const QByteArray versionLine = "version: " + version.toUtf8() + '\n';
    // The lengths exclude the terminating zero, so an equal length is already too long: a version
    // line may have at most 127 bytes. On a return here no handler is installed.
    if (folder.isEmpty() || size_t(prefix.size()) >= sizeof g_pathPrefix
        || size_t(versionLine.size()) >= sizeof g_versionLine)
        return;
    // The extra byte copies the terminating zero that strlen in the handler looks for. Both
    // buffers are filled before sigaction, so a signal cannot find them half prepared.
    std::memcpy(g_pathPrefix, prefix.constData(), size_t(prefix.size()) + 1);
    std::memcpy(g_versionLine, versionLine.constData(), size_t(versionLine.size()) + 1);
    // The first backtrace loads the unwinder; done now, the handler does not have to.
    void *frame[1];
    backtrace(frame, 1);

    stack_t stack {};
    stack.ss_sp = g_alternateStack;
    stack.ss_size = sizeof g_alternateStack;
    // After a stack overflow the normal stack has no room for a handler. The alternate stack
    // applies to the calling thread; other threads run the handler on their own stack.
    sigaltstack(&stack, nullptr);
    struct sigaction action = {};
    action.sa_handler = handleFatalSignal;
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signal : kFatalSignals)
        sigaction(signal, &action, nullptr);
}

bool CrashReporter::sendsAutomatically() const
{
    return m_defaults.boolean(kSendAutomaticallyKey);
}

void CrashReporter::setSendsAutomatically(bool send)
{
    m_defaults.setBool(kSendAutomaticallyKey, send);
}

// Log names carry the time in fixed width, so name order is time order.
std::optional<QString> CrashReporter::newestUnseenLog() const
{
    const QStringList names = QDir(m_folder).entryList({ logPattern() }, QDir::Files | QDir::NoSymLinks, QDir::Name);
    if (names.isEmpty())
        return std::nullopt;
    const QString lastSeen = m_defaults.string(kLastSeenLogKey).value_or(QString());
    // With no name stored, the empty text sorts before any log name. Only the last name counts, so
    // once the newest of several logs is marked, the older ones are passed over.
    if (names.constLast() <= lastSeen)
        return std::nullopt;
    return names.constLast();
}

// The log as the handler wrote it: a regular file of this user, opened at its own path (never through
// a link), of which only the first kMaxLogBytes are read.
std::optional<QString> CrashReporter::readLog(const QString &path)
{
    // O_NONBLOCK keeps the open from waiting for a writer if the name belongs to a pipe; the file
    // type is checked just below.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    const auto closeLog = qScopeGuard([fd] { ::close(fd); });
    struct stat info
    {
    };
    // Asks about the descriptor rather than the path, so the file checked is the file read even if
    // the name changes meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        return std::nullopt;
    // A 1000-byte log gets 1000 bytes, a 300000-byte one is cut to 262144.
    QByteArray bytes(qsizetype(std::min<qint64>(qint64(info.st_size), kMaxLogBytes)), Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        filled += got;
    }
    // The file may have shrunk since fstat; this drops the uninitialized rest of the buffer.
    bytes.truncate(filled);
    return QString::fromUtf8(bytes);
}

void CrashReporter::checkForCrashReport(bool collectEmail)
{
    const std::optional<QString> name = newestUnseenLog();
    if (!name)
        return;
    // Marked before reading and asking, so a log that cannot be read, or a run that ends during
    // the dialog, does not bring the same offer back at each start.
    m_defaults.setString(kLastSeenLogKey, *name);
    const std::optional<QString> read = readLog(m_folder + QLatin1Char('/') + *name);
    if (!read)
        return;
    const QString &logText = *read;
    if (sendsAutomatically()) {
        send(*name, logText, m_defaults.string(kEmailKey).value_or(QString()));
        return;
    }
    const CrashReportAnswer answer
        = CrashReportPresenter::current().present({ logText, collectEmail, m_privacyPolicyURL });
    if (!answer.send)
        return;
    // Kept for later automatic reports, which ask nothing. Without collectEmail the stored address
    // stays as it was.
    if (collectEmail)
        m_defaults.setString(kEmailKey, answer.email);
    if (answer.alwaysSend)
        setSendsAutomatically(true);
    send(*name, logText, answer.email);
}

void CrashReporter::send(const QString &name, const QString &logText, const QString &email)
{
    const QString scheme = m_reportURL.scheme();
    // Nothing is posted on this path, and reportFinished is not emitted.
    if (!m_reportURL.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        VLOG(QStringLiteral("[CrashReporter] 崩溃报告地址无效: ") + m_reportURL.toString());
        return;
    }
    QNetworkRequest request(m_reportURL);
    request.setTransferTimeout(Timing::scaledMs(Timing::kCrashReportTimeout));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const QJsonObject body { { QStringLiteral("name"), name },
        { QStringLiteral("version"), QCoreApplication::applicationVersion() }, { QStringLiteral("email"), email },
        { QStringLiteral("log"), logText } };
    QNetworkReply *reply = m_network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    // Only the status counts; a body past its cap fails the report.
    new ReplyBodyReader(*reply, ReplyCaps::kAcknowledgement, {}, reply);
    // With this as context, the lambda does not run once the reporter is gone. The reply is still
    // emitting here, so it is released with deleteLater instead of delete.
    connect(reply, &QNetworkReply::finished, this, [this, reply, name] {
        reply->deleteLater();
        // Without an HTTP answer the attribute is missing and toInt gives 0, which falls outside
        // the 2xx range; 204 would pass.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool accepted = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
        VLOG(QStringLiteral("[CrashReporter] %1 %2")
                 .arg(name, accepted ? QStringLiteral("已发送") : Logger::outside(reply->errorString())));
        Q_EMIT reportFinished(accepted);
    });
}
