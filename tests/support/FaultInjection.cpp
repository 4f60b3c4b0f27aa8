/*
 * Makes writes fail by three routes: a tmpfs of limited size, a write function given to AtomicFile
 * that uses up a byte budget, and the kernel's limit on file size. Constructors set a fault up and
 * destructors take it back. The budget and the write function are shared by the whole process, so
 * an unmounted SmallDisk and a FullDisk must not overlap: the first to end removes the fault for
 * both.
 */
#include "FaultInjection.h"

#include "platform/AtomicFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

namespace FaultInjection {

namespace {

std::atomic<qint64> g_room{0};

ssize_t writeUntilFull(int fd, const void *data, size_t length)
{
    const qint64 room = g_room.load();
    // With room for 10 bytes, a write of 8 leaves 2, the next write of 8 is cut to 2, and the one
    // after fails with ENOSPC.
    if (room <= 0) {
        errno = ENOSPC;
        return -1;
    }
    const ssize_t written = ::write(fd, data, std::min(length, size_t(room)));
    if (written > 0)
        g_room -= written;
    return written;
}

} // namespace

SmallDisk::SmallDisk(const QString &folder, qint64 capacity)
    : m_folder(folder)
{
    const QByteArray options = "size=" + QByteArray::number(capacity) + ",mode=0700";
    m_mounted = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                        options.constData())
        == 0;
    if (!m_mounted) {
        g_room = capacity;
        AtomicFile::setWriteFunction(writeUntilFull);
    }
}

SmallDisk::~SmallDisk()
{
    // A detached unmount works even while a file in the folder is still open.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    else
        AtomicFile::setWriteFunction(nullptr);
}

FullDisk::FullDisk()
{
    g_room = 0;
    AtomicFile::setWriteFunction(writeUntilFull);
}

FullDisk::~FullDisk()
{
    AtomicFile::setWriteFunction(nullptr);
}

FileSizeLimit::FileSizeLimit(qint64 bytes)
{
    m_previousHandler = std::signal(SIGXFSZ, SIG_IGN); // a write past the limit then fails with EFBIG
    rlimit bounds {};
    ::getrlimit(RLIMIT_FSIZE, &bounds);
    // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the soft
    // one again without privileges.
    m_previousLimit = bounds.rlim_cur;
    bounds.rlim_cur = rlim_t(bytes);
    ::setrlimit(RLIMIT_FSIZE, &bounds);
}

FileSizeLimit::~FileSizeLimit()
{
    rlimit bounds {};
    ::getrlimit(RLIMIT_FSIZE, &bounds);
    bounds.rlim_cur = rlim_t(m_previousLimit);
    ::setrlimit(RLIMIT_FSIZE, &bounds);
    // Comes after the limit is back; in the other order, a large write in between could end the
    // process by signal.
    std::signal(SIGXFSZ, m_previousHandler);
}

ChildOutcome runFaultyWriter(const QStringList &arguments)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/FaultyWriter"), arguments);
    // A child that did not start or ran past 60 seconds gives the default outcome, not killed and
    // exit code -1. One still running is killed as `child` is destroyed.
    if (!child.waitForFinished(60000))
        return {};
    ChildOutcome outcome;
    outcome.killed = child.exitStatus() == QProcess::CrashExit;
    outcome.exitCode = child.exitCode();
    return outcome;
}

} // namespace FaultInjection
