#include "FakeServer.h"
#include "MachineSetup.h"
#include "TestEnvironment.h"
#include "TestFiles.h"

#include "LanguageManager.h"
#include "Timing.h"
#include "VerdanePayload.h"
#include "platform/SingleInstance.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

const QString kStartedLine = QStringLiteral("系统睡眠/唤醒通知监听已启动");

// The application itself, started with its own data folder (and so its own run log); the lock
// lives in the shared runtime folder. An empty value in `extraEnvironment` unsets the variable.
class App
{
public:
    App(const QString &dataHome, const QStringList &arguments, const QMap<QString, QString> &extraEnvironment = {})
        : m_logPath(dataHome + QStringLiteral("/Verdane/verdane_run.log"))
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        for (auto it = extraEnvironment.cbegin(); it != extraEnvironment.cend(); ++it) {
            if (it.value().isEmpty())
                environment.remove(it.key());
            else
                environment.insert(it.key(), it.value());
        }
        environment.insert(QStringLiteral("VERDANE_AUTO_ANSWER_ALERTS"), QStringLiteral("1"));
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(
            QStringLiteral(VERDANE_APP_BINARY), QStringList { QStringLiteral("--no-update-check") } + arguments);
    }

    ~App()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    QString log() const { return QString::fromUtf8(TestFiles::readRaw(m_logPath)); }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    QProcess &process() { return m_process; }

private:
    QString m_logPath;
    QProcess m_process;
};

// A connection to a local socket made outside Qt, so the test controls each byte and each close.
int connectTo(const QString &path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), std::min(size_t(name.size()), sizeof address.sun_path - 1));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the other side has closed the connection (whatever it sent before is read and dropped).
bool closedByPeer(int fd)
{
    char buffer[256];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
            return true;
        if (got < 0)
            return false;
    }
}

qsizetype openDescriptors(qint64 pid)
{
    return QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size();
}

qint64 residentKiB(qint64 pid)
{
    const QByteArray status = TestFiles::readRaw(QStringLiteral("/proc/%1/status").arg(pid));
    const qsizetype at = status.indexOf("VmRSS:");
    return at < 0 ? -1 : status.mid(at + 6, status.indexOf('\n', at) - at - 6).trimmed().split(' ').first().toLongLong();
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_root;
    int m_count = 0;

    std::unique_ptr<App> start(const QStringList &arguments = {}, const QMap<QString, QString> &environment = {})
    {
        return std::make_unique<App>(m_root.filePath(QString::number(++m_count)), arguments, environment);
    }

    static QString alertLine()
    {
        return QStringLiteral("[Alert] %1 | %2 -> %3")
            .arg(LanguageManager::verdane_localizedString(QStringLiteral("alert.already_running.title"), {}),
                LanguageManager::verdane_localizedString(QStringLiteral("alert.already_running.info"), {}),
                LanguageManager::verdane_localizedString(QStringLiteral("common.ok"), {}));
    }

private Q_SLOTS:
    void second_alertsAndQuits_firstRunsOn()
    {
        const auto first = start();
        QTRY_VERIFY_WITH_TIMEOUT(first->log().contains(kStartedLine), 20000);

        const auto second = start();
        QVERIFY(second->process().waitForFinished(20000));
        QCOMPARE(second->process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->process().exitCode(), 0);
        QVERIFY2(second->log().contains(alertLine()), qPrintable(second->log()));
        QVERIFY(!second->log().contains(kStartedLine));
        QVERIFY(first->isRunning());
        QVERIFY(!first->log().contains(QStringLiteral("检查更新")));
    }

    // Only a start with a display takes over, and only from one without: the first hands over and
    // quits in order, the second runs. Every other second start alerts and quits.
    void second_takesOverOnlyFromAHeadlessFirst_data()
    {
        QTest::addColumn<bool>("firstHeadless");
        QTest::addColumn<bool>("secondHeadless");
        QTest::addColumn<bool>("takesOver");
        QTest::newRow("headless, then a display") << true << false << true;
        QTest::newRow("headless, then headless") << true << true << false;
        QTest::newRow("a display, then headless") << false << true << false;
    }

    void second_takesOverOnlyFromAHeadlessFirst()
    {
        QFETCH(bool, firstHeadless);
        QFETCH(bool, secondHeadless);
        QFETCH(bool, takesOver);
        // No display at all: the application picks the offscreen platform itself.
        const QMap<QString, QString> headless { { QStringLiteral("QT_QPA_PLATFORM"), QString() },
            { QStringLiteral("DISPLAY"), QString() }, { QStringLiteral("WAYLAND_DISPLAY"), QString() } };
        const auto first = start({}, firstHeadless ? headless : QMap<QString, QString>());
        QTRY_VERIFY_WITH_TIMEOUT(first->log().contains(kStartedLine), 20000);

        const auto second = start({}, secondHeadless ? headless : QMap<QString, QString>());
        if (takesOver) {
            QVERIFY(first->process().waitForFinished(20000));
            QCOMPARE(first->process().exitStatus(), QProcess::NormalExit);
            QCOMPARE(first->process().exitCode(), 0);
            QCOMPARE(first->log().count(QStringLiteral("正在断开 WebSocket 连接...")), 1);
            QTRY_VERIFY_WITH_TIMEOUT(second->log().contains(kStartedLine), 20000);
            QVERIFY(second->process().waitForStarted(20000));
            QVERIFY(second->isRunning());
            QVERIFY(!second->log().contains(QStringLiteral("[Alert]")));
        } else {
            QVERIFY(second->process().waitForFinished(20000));
            QVERIFY2(second->log().contains(alertLine()), qPrintable(second->log()));
            QVERIFY(first->isRunning());
        }
    }

    // Whatever a same-user program does with the hand-over socket of a headless instance (connect
    // and leave again and again, connect and stay silent, send junk), the instance holds no more
    // than a few of its connections at a time, keeps no memory for those that went, and still hands
    // over to the one that asks.
    void handoverSocket_boundedAgainstAnyPeer_data()
    {
        QTest::addColumn<int>("connections");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<bool>("stays"); // each connection stays open until the instance closes it
        QTest::newRow("connect and leave") << 3000 << QByteArray() << false;
        QTest::newRow("silent") << 100 << QByteArray() << true;
        QTest::newRow("junk") << 100 << QByteArray("GET / HTTP/1.1\r\n\r\n") << true;
    }

    void handoverSocket_boundedAgainstAnyPeer()
    {
        QFETCH(int, connections);
        QFETCH(QByteArray, sent);
        QFETCH(bool, stays);
        const QMap<QString, QString> headless { { QStringLiteral("QT_QPA_PLATFORM"), QString() },
            { QStringLiteral("DISPLAY"), QString() }, { QStringLiteral("WAYLAND_DISPLAY"), QString() },
            // Freed memory is reused at once, so that what the instance keeps shows in its size.
            { QStringLiteral("ASAN_OPTIONS"),
                QStringList { qEnvironmentVariable("ASAN_OPTIONS"), QStringLiteral("quarantine_size_mb=0") }
                    .filter(QRegularExpression(QStringLiteral("."))).join(QLatin1Char(':')) } };
        const auto app = start({}, headless);
        QTRY_VERIFY_WITH_TIMEOUT(app->log().contains(kStartedLine), 20000);
        const qint64 pid = app->process().processId();
        const QString path = SingleInstance().handoverPath();

        // One round warms the instance up; the second must leave it as the first did.
        qsizetype descriptors = 0;
        qint64 resident = 0;
        for (int round = 0; round < 2; ++round) {
            std::vector<int> open;
            for (int i = 0; i < connections; ++i) {
                const int fd = connectTo(path);
                QVERIFY(fd >= 0);
                if (!sent.isEmpty())
                    QCOMPARE(::send(fd, sent.constData(), size_t(sent.size()), MSG_NOSIGNAL), ssize_t(sent.size()));
                if (stays)
                    open.push_back(fd);
                else
                    ::close(fd);
            }
            const auto closeAll = qScopeGuard([&open] {
                for (const int fd : open)
                    ::close(fd);
            });
            if (stays) {
                // All but a few are closed at once, so no more than a few are held at a time.
                QTRY_VERIFY_WITH_TIMEOUT(std::count_if(open.cbegin(), open.cend(), closedByPeer)
                        >= qsizetype(open.size()) - SingleInstance::kMaxWaitingConnections, 20000);
                if (round == 1)
                    QVERIFY2(openDescriptors(pid) <= descriptors + SingleInstance::kMaxWaitingConnections,
                        qPrintable(QString::number(openDescriptors(pid) - descriptors)));
                QTRY_VERIFY_WITH_TIMEOUT(std::all_of(open.cbegin(), open.cend(), closedByPeer), 20000);
            }
            // A connection that sends junk is closed: by then the instance has taken every earlier one.
            const int marker = connectTo(path);
            QVERIFY(marker >= 0);
            QCOMPARE(::send(marker, "junk junk", 9, MSG_NOSIGNAL), ssize_t(9));
            QTRY_VERIFY_WITH_TIMEOUT(closedByPeer(marker), 20000);
            ::close(marker);
            if (round == 0) {
                descriptors = openDescriptors(pid);
                resident = residentKiB(pid);
            }
        }
        QTRY_VERIFY_WITH_TIMEOUT(openDescriptors(pid) <= descriptors, 20000);
        const qint64 grown = residentKiB(pid) - resident;
        QVERIFY2(grown < 8 * 1024, qPrintable(QStringLiteral("grew by %1 KiB").arg(grown)));

        const int asker = connectTo(path);
        QVERIFY(asker >= 0);
        QCOMPARE(::send(asker, "handover\n", 9, MSG_NOSIGNAL), ssize_t(9));
        QVERIFY(app->process().waitForFinished(20000));
        QCOMPARE(app->process().exitCode(), 0);
        QVERIFY(closedByPeer(asker));
        ::close(asker);
    }

    // Idle connections renewed again and again to keep every place of the hand-over socket taken
    // cannot keep a real request out: a newcomer takes the place of the one waiting longest.
    void handoverSocket_full_newcomerTakesTheLongestWaitersPlace()
    {
        // No waiting connection runs out of time meanwhile, however slowly the test runs.
        Timing::setScale(1000);
        const auto restoreScale = qScopeGuard([] { Timing::setScale(1); });
        QTemporaryDir folder;
        SingleInstance holder(folder.filePath(QStringLiteral("lock")));
        QVERIFY(holder.tryAcquire());
        int requests = 0;
        holder.acceptHandover([&requests] { ++requests; });
        // Connections are taken in the order they came.
        std::vector<int> idle;
        const auto closeAll = qScopeGuard([&idle] {
            for (const int fd : idle)
                ::close(fd);
        });
        for (int i = 0; i < SingleInstance::kMaxWaitingConnections; ++i) {
            idle.push_back(connectTo(holder.handoverPath()));
            QVERIFY(idle.back() >= 0);
        }
        const int asker = connectTo(holder.handoverPath());
        QVERIFY(asker >= 0);
        const auto closeAsker = qScopeGuard([asker] { ::close(asker); });
        QCOMPARE(::send(asker, "handover\n", 9, MSG_NOSIGNAL), ssize_t(9));

        QTRY_COMPARE_WITH_TIMEOUT(requests, 1, 20000);
        QVERIFY(closedByPeer(idle.front()));
        for (std::size_t i = 1; i < idle.size(); ++i)
            QVERIFY2(!closedByPeer(idle[i]), qPrintable(QString::number(i)));
    }

    void preview_coexists()
    {
        const auto first = start();
        QTRY_VERIFY_WITH_TIMEOUT(first->log().contains(kStartedLine), 20000);
        const auto preview = start({ QStringLiteral("--menubar-preview") });
        QTRY_VERIFY_WITH_TIMEOUT(preview->log().contains(kStartedLine), 20000);
        QVERIFY(!preview->log().contains(QStringLiteral("[Alert]")));
        QVERIFY(first->isRunning());
        QVERIFY(preview->isRunning());
    }

    void terminationSignal_quitsInOrder()
    {
        const auto app = start();
        QTRY_VERIFY_WITH_TIMEOUT(app->log().contains(kStartedLine), 20000);
        app->process().terminate();
        QVERIFY(app->process().waitForFinished(20000));
        QCOMPARE(app->process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(app->process().exitCode(), 0);
        QCOMPARE(app->log().count(QStringLiteral("正在断开 WebSocket 连接...")), 1);
    }

    // Another program holds the bookmark file's lock while an upload waits at quit: the exit does
    // not wait for the lock past the quit wait, and the edit goes out at the next start.
    void terminationSignal_bookmarkFileLockedElsewhere_exitsAnyway()
    {
        FakeServer server;
        server.addSession(QStringLiteral("account"), QStringLiteral("quit-token"));
        // A home of its own, so that nothing another function left there takes part; the lock's
        // runtime folder stays the shared one.
        const QString home = m_root.filePath(QStringLiteral("own-home"));
        const QString config = home + QStringLiteral("/.config");
        QVERIFY(QDir().mkpath(config));
        const QString bookmarks = MachineSetup::bookmarkFilePath(home);
        MachineSetup::writeBookmarkFile(bookmarks, QStringLiteral("BookmarksBar[a] com.apple.ReadingList[]"));
        {
            UserDefaults defaults(config + QStringLiteral("/Verdane/com.quelna.Verdane.plist"));
            MachineSetup::saveLogin(defaults, QStringLiteral("quit-token"), bookmarks, true, true);
            // In step with the server of its region, which holds nothing yet.
            defaults.setString(QStringLiteral("selectedRegion"), QStringLiteral("china_mainland"));
            defaults.setString(VerdanePayload::kLastPayloadMD5Key,
                VerdanePayload::md5(VerdanePayload::buildPayload(QUrl::fromLocalFile(bookmarks))));
            defaults.synchronize();
        }
        const QMap<QString, QString> environment { { QStringLiteral("VERDANE_API_URL_CHINA_MAINLAND"),
                                                       server.urlString() },
            { QStringLiteral("HOME"), home }, { QStringLiteral("XDG_CONFIG_HOME"), config },
            { QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache") } };
        const auto app = start({}, environment);
        std::unique_ptr<App> next;
        const auto dumpOnFailure = qScopeGuard([&app, &next] {
            if (QTest::currentTestFailed())
                qWarning().noquote() << app->log().right(20000) << (next ? next->log().right(20000) : QString());
        });
        QTRY_VERIFY_WITH_TIMEOUT(app->log().contains(QStringLiteral("版本未发生变化")), 30000);
        MachineSetup::writeBookmarkFile(bookmarks, QStringLiteral("BookmarksBar[a b] com.apple.ReadingList[]"));
        QTRY_VERIFY_WITH_TIMEOUT(app->log().contains(QStringLiteral("✅ 检测到书签变化，准备上传")), 30000);
        const qsizetype uploads = server.requests("1003").size();

        const int holder = ::open(QFile::encodeName(bookmarks).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(holder >= 0);
        const auto release = qScopeGuard([holder] { ::close(holder); });
        QCOMPARE(::flock(holder, LOCK_EX), 0);
        QElapsedTimer clock;
        clock.start();
        app->process().terminate();
        QTRY_COMPARE_WITH_TIMEOUT(app->process().state(), QProcess::NotRunning, 30000);
        qInfo("exit %lld ms after the termination signal, the file still locked", qlonglong(clock.elapsed()));
        QCOMPARE(app->process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(app->process().exitCode(), 0);
        QVERIFY2(app->log().contains(QStringLiteral("⚠️ 退出前未能上传书签变更，下次启动时补传")), qPrintable(app->log()));
        QCOMPARE(server.requests("1003").size(), uploads);
        ::flock(holder, LOCK_UN);

        next = start({}, environment);
        QTRY_VERIFY_WITH_TIMEOUT(server.accountTree(QStringLiteral("account")).contains("b.example"), 30000);
    }

    void deadHoldersLock_blocksNothing()
    {
        {
            const auto killed = start();
            QTRY_VERIFY_WITH_TIMEOUT(killed->log().contains(kStartedLine), 20000);
            ::kill(pid_t(killed->process().processId()), SIGKILL);
            QVERIFY(killed->process().waitForFinished(10000));
        }
        const auto next = start();
        QTRY_VERIFY_WITH_TIMEOUT(next->log().contains(kStartedLine), 20000);
        QVERIFY(!next->log().contains(QStringLiteral("[Alert]")));
    }

    // A second start against a logged-in machine with automatic sync on quits before it reads the
    // session: no request, no push connection, the settings, the bookmark file and the outbox as
    // they were.
    void second_touchesNothing()
    {
        FakeServer server;
        const QString bookmarks = MachineSetup::bookmarkFilePath(QDir::homePath());
        MachineSetup::writeBookmarkFile(bookmarks, QStringLiteral("BookmarksBar[a]"));
        {
            UserDefaults defaults(UserDefaults::standardPath());
            MachineSetup::saveLogin(defaults, QStringLiteral("second-token"), bookmarks, true);
            defaults.setString(QStringLiteral("lastVersion"), QStringLiteral("5"));
            defaults.synchronize();
        }
        const QByteArray settingsBefore = TestFiles::readRaw(UserDefaults::standardPath());
        const QByteArray bookmarksBefore = TestFiles::readRaw(bookmarks);

        SingleInstance running;
        QVERIFY(running.tryAcquire());
        const auto second = start({}, { { QStringLiteral("VERDANE_API_URL_CHINA_MAINLAND"), server.urlString() } });
        QTRY_COMPARE_WITH_TIMEOUT(second->process().state(), QProcess::NotRunning, 20000);
        QCOMPARE(second->process().exitCode(), 0);
        QVERIFY2(second->log().contains(alertLine()), qPrintable(second->log()));

        QVERIFY(server.requests().isEmpty());
        QVERIFY(server.upgradeRequests().isEmpty());
        QCOMPARE(TestFiles::readRaw(UserDefaults::standardPath()), settingsBefore);
        QCOMPARE(TestFiles::readRaw(bookmarks), bookmarksBefore);
        for (const char *outbox : { "/Verdane/sync_outbox.plist", "/Verdane/sync_outbox" })
            QVERIFY(!QFileInfo::exists(m_root.filePath(QString::number(m_count)) + QLatin1String(outbox)));
    }

    // Only a live holder of the lock is a running instance: whatever else is at the lock path is
    // replaced, and the start goes on.
    void lockPathWithoutHolder_startRuns_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("contents");
        const QByteArray host = QSysInfo::machineHostName().toUtf8();
        QTest::newRow("fifo") << "fifo" << QByteArray();
        QTest::newRow("folder") << "folder" << QByteArray();
        QTest::newRow("dangling link") << "link" << QByteArray();
        QTest::newRow("empty file") << "file" << QByteArray();
        QTest::newRow("garbage") << "file" << QByteArray("\x01\xffnot a lock\n");
        QTest::newRow("other host") << "file" << QByteArray("1\nVerdane\nsomewhere-else\n");
        QTest::newRow("live process, no lock")
            << "file" << QByteArray::number(qint64(::getpid())) + "\nVerdane\n" + host + "\n";
    }

    void lockPathWithoutHolder_startRuns()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, contents);
        const QString lockPath = SingleInstance::defaultLockPath();
        const QByteArray name = QFile::encodeName(lockPath);
        QFile::remove(lockPath);
        if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        else if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(lockPath));
        else if (kind == QLatin1String("link"))
            QCOMPARE(
                ::symlink(QFile::encodeName(m_root.filePath(QStringLiteral("gone"))).constData(), name.constData()), 0);
        else
            TestFiles::writeRaw(lockPath, contents);

        const auto app = start();
        QTRY_VERIFY_WITH_TIMEOUT(app->log().contains(kStartedLine), 20000);
        QVERIFY2(!app->log().contains(QStringLiteral("[Alert]")), qPrintable(app->log()));
        QVERIFY(QFileInfo(lockPath).isFile() && !QFileInfo(lockPath).isSymLink());
        const QString replaced = QStringLiteral("单实例锁 %1 不是普通文件，已移除并重建").arg(lockPath);
        QCOMPARE(app->log().contains(replaced), kind != QLatin1String("file"));
        const auto second = start();
        QVERIFY(second->process().waitForFinished(20000));
        QVERIFY(second->log().contains(alertLine()));
    }
};

VERDANE_TEST_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
