#include "SingleInstance.h"

#include "AppPaths.h"
#include "Logger.h"
#include "Timing.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

SingleInstance::SingleInstance(const QString &lockPath)
    : m_path(lockPath)
{ }

namespace {

const QByteArray kHandoverRequest = QByteArrayLiteral("handover\n");

// Whether the peer of a local socket runs as this user.
bool isSameUser(const QLocalSocket &socket)
{
    struct ucred peer
    {
    };
    socklen_t size = sizeof(peer);
    return ::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0
        && peer.uid == ::getuid();
}

// Closes a connection at once; it is deleted once the event loop is back.
void drop(QLocalSocket *socket)
{
    socket->abort();
    socket->deleteLater();
}

} // namespace

SingleInstance::~SingleInstance()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QString SingleInstance::handoverPath() const
{
    return m_path + QStringLiteral(".handover");
}

void SingleInstance::acceptHandover(std::function<void()> onRequest)
{
    if (m_fd < 0 || m_handover)
        return;
    m_handover = std::make_unique<QLocalServer>();
    m_handover->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket left by an earlier holder that died: this process holds the lock now.
    QLocalServer::removeServer(handoverPath());
    if (!m_handover->listen(handoverPath())) {
        VLOG(QStringLiteral("无法监听实例交接请求 %1: %2").arg(handoverPath(), m_handover->errorString()));
        m_handover.reset();
        return;
    }
    QLocalServer *server = m_handover.get();
    QObject::connect(server, &QLocalServer::newConnection, server, [this, server, onRequest = std::move(onRequest)] {
        while (QLocalSocket *socket = server->nextPendingConnection())
            admit(socket, onRequest);
    });
}

// A connection waits at most kHandoverRequestWait for its request, and no more than
// kMaxWaitingConnections wait at once: a new one closes the one waiting longest, so that idle
// connections renewed again and again cannot keep a real request out. Each is deleted as soon as it
// is closed, by either side. Only the one that asked stays open until this process ends: its close
// tells the asker the lock is free.
void SingleInstance::admit(QLocalSocket *socket, const std::function<void()> &onRequest)
{
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!isSameUser(*socket)) {
        drop(socket);
        return;
    }
    if (m_waiting.size() >= std::size_t(kMaxWaitingConnections)) {
        QLocalSocket *oldest = m_waiting.front();
        stopWaiting(oldest);
        drop(oldest);
    }
    m_waiting.push_back(socket);
    QObject::connect(socket, &QObject::destroyed, m_handover.get(), [this, socket] { stopWaiting(socket); });
    socket->setReadBufferSize(kHandoverRequest.size());
    auto *deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, socket, [socket] { drop(socket); });
    deadline->start(Timing::scaled(Timing::kHandoverRequestWait));
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, deadline, onRequest] {
        if (socket->bytesAvailable() < kHandoverRequest.size())
            return;
        if (socket->read(kHandoverRequest.size()) != kHandoverRequest) {
            drop(socket);
            return;
        }
        deadline->stop();
        QObject::disconnect(socket, &QLocalSocket::readyRead, socket, nullptr);
        stopWaiting(socket);
        VLOG(QStringLiteral("图形桌面会话中启动了 Verdane：本实例交接后退出"));
        onRequest();
    });
}

void SingleInstance::stopWaiting(QLocalSocket *socket)
{
    const auto waiting = std::find(m_waiting.begin(), m_waiting.end(), socket);
    if (waiting != m_waiting.end())
        m_waiting.erase(waiting);
}

bool SingleInstance::requestHandover(std::chrono::milliseconds bound)
{
    QLocalSocket socket;
    socket.connectToServer(handoverPath());
    if (!socket.waitForConnected(int(bound.count())))
        return false;
    VLOG(QStringLiteral("以无界面方式运行的实例正在交接：等待其退出后在图形桌面会话中运行"));
    socket.write(kHandoverRequest);
    if (!socket.waitForBytesWritten(int(bound.count())))
        return false;
    // The holder keeps the connection until it has ended, after it released the lock.
    if (socket.state() != QLocalSocket::UnconnectedState && !socket.waitForDisconnected(int(bound.count()))) {
        VLOG(QStringLiteral("无界面实例未在限定时间内交接"));
        return false;
    }
    return tryAcquire() && m_fd >= 0;
}

bool SingleInstance::tryAcquire()
{
    if (m_fd >= 0)
        return true;
    int error = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        switch (lockRegularFile(error)) {
        case Outcome::Held:
            writeHolderInfo();
            return true;
        case Outcome::HeldElsewhere:
            return false;
        case Outcome::Unusable:
            break;
        }
        if (error != 0 || !removeIrregularEntry())
            break;
        VLOG(QStringLiteral("单实例锁 %1 不是普通文件，已移除并重建").arg(m_path));
    }
    if (error == 0)
        error = errno;
    VLOG(QStringLiteral("无法获取单实例锁 %1: %2，继续启动").arg(m_path, QString::fromLocal8Bit(std::strerror(error))));
    return true;
}

SingleInstance::Outcome SingleInstance::lockRegularFile(int &error)
{
    error = 0;
    const QByteArray name = QFile::encodeName(m_path);
    struct stat info
    {
    };
    // Never opened unless it is a regular file: opening a FIFO or a device could block or act.
    if (::lstat(name.constData(), &info) == 0 && !S_ISREG(info.st_mode))
        return Outcome::Unusable;
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A link or a folder that appeared meanwhile is replaced on the next attempt.
        if (errno != ELOOP && errno != EISDIR)
            error = errno;
        return Outcome::Unusable;
    }
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return Outcome::Unusable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int lockError = errno;
        ::close(fd);
        if (lockError == EWOULDBLOCK)
            return Outcome::HeldElsewhere;
        error = lockError;
        return Outcome::Unusable;
    }
    m_fd = fd;
    return Outcome::Held;
}

bool SingleInstance::removeIrregularEntry()
{
    const QByteArray name = QFile::encodeName(m_path);
    struct stat info
    {
    };
    if (::lstat(name.constData(), &info) != 0)
        return errno == ENOENT;
    if (S_ISREG(info.st_mode))
        return true;
    return (S_ISDIR(info.st_mode) ? ::rmdir(name.constData()) : ::unlink(name.constData())) == 0;
}

// The holder's process id, program and host, one a line, for whoever looks at the file.
void SingleInstance::writeHolderInfo() const
{
    const QByteArray text = QByteArray::number(qint64(::getpid())) + '\n' + QCoreApplication::applicationName().toUtf8()
        + '\n' + QSysInfo::machineHostName().toUtf8() + '\n';
    // Only the lock counts, so a failed write changes nothing.
    if (::ftruncate(m_fd, 0) == 0) {
        const ssize_t written = ::pwrite(m_fd, text.constData(), size_t(text.size()), 0);
        Q_UNUSED(written);
    }
}

QString SingleInstance::defaultLockPath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = AppPaths::configDir();
    return folder + QStringLiteral("/com.quelna.Verdane.lock");
}
