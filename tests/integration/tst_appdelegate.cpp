/*
 * Runs the application delegate against a private D-Bus on which the test itself plays the login
 * manager. init() opens the bus with two peers, "owner", which holds the login1 name, and
 * "impostor", which does not; launch() adds the delegate's own connection, "app". Tests send
 * login1 signals from either peer and read the effects from the log, from the count of wake
 * notices and from pipes that stand for inhibitors. launch() has to come before send(), since a
 * signal sent before the delegate's match rules are in place is lost to it. The WebSocket channel
 * and the notification center are shared by the whole process, so cleanup() puts them back for the
 * next test.
 */
#include "FakeServer.h"
#include "FaultInjection.h"
#include "LogCapture.h"
#include "MachineSetup.h"
#include "PrivateBus.h"
#include "TestEnvironment.h"
#include "TimerMarker.h"

#include "AppDelegate.h"
#include "SyncOutbox.h"
#include "Timing.h"
#include "WebSocketManager.h"
#include "platform/AppPaths.h"
#include "platform/NotificationCenter.h"

#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QElapsedTimer>
#include <QSemaphore>

#include <poll.h>
#include <unistd.h>

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/_31");
const QString kSessionInterface = QStringLiteral("org.freedesktop.login1.Session");

// These are compared as text with what the application logs, so a message reworded there has to be
// reworded here too, or the waits below time out.
const QString kSleepLine = QStringLiteral("🌙 系统即将睡眠，准备断开 WebSocket 连接");
const QString kWakeLine = QStringLiteral("☀️ 系统已唤醒，准备重新连接 WebSocket");
const QString kLockLine = QStringLiteral("🔒 屏幕已锁定");
const QString kUnlockLine = QStringLiteral("🔓 屏幕已解锁");
const QString kReconnectLine = QStringLiteral("屏幕解锁后检测到连接已断开，准备重连");
const QString kNoBusLine = QStringLiteral("系统总线不可用");

// True when the other end of the pipe has been closed everywhere.
bool peerClosed(int readEnd)
{
    // The zero time-out makes this a look, not a wait. While a write end is open and nothing was
    // written, poll returns 0 and the answer is false. Once the last write end is closed, poll
    // reports the hang-up even though only POLLIN was asked for, and read returns 0 for end of
    // file.
    pollfd descriptor { readEnd, POLLIN, 0 };
    if (::poll(&descriptor, 1, 0) <= 0)
        return false;
    char byte;
    return ::read(readEnd, &byte, 1) == 0;
}

} // namespace

// The login manager as the test plays it: it hands out inhibitors (one end of a pipe, whose
// other end the test keeps) and names one session.
class FakeLoginManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    // The test owns just the read ends; each write end belongs to whoever received it over the
    // bus.
    ~FakeLoginManager() override
    {
        for (const QList<int> &ends : std::as_const(readEnds)) {
            for (const int end : ends)
                ::close(end);
        }
    }

    // By what is inhibited ("idle", "sleep"): the arguments of the latest call, and the read end
    // of every inhibitor handed out, oldest first.
    QHash<QString, QStringList> inhibitArguments;
    QHash<QString, QList<int>> readEnds;

    // With nothing handed out yet the list is empty, the index is -1 and value() falls back to -1.
    // A result of 0 or more therefore means that an inhibitor was given out.
    int readEnd(const QString &what) const { return readEnds.value(what).value(readEnds.value(what).size() - 1, -1); }

public Q_SLOTS:
    // Reached over the bus, as init() exports the slots of this object. Each call makes a pipe of
    // its own, so an inhibitor taken again can be told from the first one.
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why, const QString &mode)
    {
        inhibitArguments.insert(what, { what, who, why, mode });
        int ends[2];
        if (::pipe(ends) != 0)
            return {};
        readEnds[what].append(ends[0]);
        // The local write end is closed after the copy is made. Left open, it would keep a writer
        // in this process, and peerClosed() could never report that the delegate let go.
        QDBusUnixFileDescriptor writeEnd(ends[1]); // keeps a copy
        ::close(ends[1]);
        return writeEnd;
    }

    // Whatever process asks, the answer is the one session whose path send() uses for Lock and
    // Unlock.
    QDBusObjectPath GetSessionByPID(uint) { return QDBusObjectPath(kSessionPath); }
};

class TestAppDelegate : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<FakeLoginManager> m_manager;
    std::unique_ptr<AppDelegate> m_delegate;
    QTemporaryDir m_lockDir;
    // Counted by the observer that init() registers for "SystemDidWake".
    int m_wakePosts = 0;
    NotificationCenter::Token m_observer = 0;

    // The member name picks the source: PrepareForSleep comes from the manager object, everything
    // else from the session object. A failed QVERIFY in here marks the test as failed but returns
    // only from this helper.
    static void send(const QDBusConnection &from, const QString &member, const QVariantList &arguments = {})
    {
        const bool manager = member == QLatin1String("PrepareForSleep");
        QDBusMessage signal = QDBusMessage::createSignal(
            manager ? kManagerPath : kSessionPath, manager ? kManagerInterface : kSessionInterface, member);
        signal.setArguments(arguments);
        QVERIFY(from.send(signal));
    }

    // Looks up the connection init() opened under this name; it does not open one.
    QDBusConnection owner() const { return QDBusConnection(QStringLiteral("owner")); }

    // A delegate on the private bus, launched, its watch in place.
    void launch()
    {
        // Opens the "app" connection that cleanup() later closes by name. The lock file lies in a
        // folder that outlives the delegate, so a test may launch another delegate over it.
        m_delegate = std::make_unique<AppDelegate>(
            m_bus->connect(QStringLiteral("app")), m_lockDir.filePath(QStringLiteral("verdane.lock")));
        m_delegate->applicationDidFinishLaunching();
        QTRY_VERIFY(m_delegate->logind().isWatching());
        // A round trip on the delegate's connection: its match rules are in place after it.
        QVERIFY(QDBusConnection(QStringLiteral("app")).interface()->isServiceRegistered(kService).value());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Launches here run the update check: it must find nothing listening.
        const QByteArray nothingListens = FakeServer::unreachableUrlString().toUtf8();
        for (const char *name :
            { "VERDANE_UPDATE_URL_CHINA_MAINLAND", "VERDANE_UPDATE_URL_INTERNATIONAL", "VERDANE_UPDATE_URL_LOCAL" })
            qputenv(name, nothingListens);
    }

    void init()
    {
        // Set again for each test, because sleepDelay_heldUntilTheChannelIsDown() changes the
        // scale for the whole process.
        Timing::setScale(0.05);
        m_bus = std::make_unique<PrivateBus>();
        QVERIFY(m_bus->isRunning());
        m_manager = std::make_unique<FakeLoginManager>();
        QDBusConnection ownerBus = m_bus->connect(QStringLiteral("owner"));
        // The bus now ties the login1 name to this connection, which is what sets the owner's
        // signals apart from those of any other peer.
        QVERIFY(ownerBus.registerService(kService));
        QVERIFY(ownerBus.registerObject(kManagerPath, m_manager.get(), QDBusConnection::ExportAllSlots));
        // A peer without the name. It can send signals with the same path, interface and member,
        // and the delegate has to ignore them.
        m_bus->connect(QStringLiteral("impostor"));
        m_wakePosts = 0;
        // The token is kept for cleanup(): an observer left behind would count each post of the
        // next test a second time.
        m_observer = NotificationCenter::defaultCenter().addObserver(
            QStringLiteral("SystemDidWake"), [this](const NotificationCenter::Notification &) { ++m_wakePosts; });
    }

    void cleanup()
    {
        // Every update check a launch started has ended (nothing listens there).
        QTRY_COMPARE(LogCapture::wholeLog().count(QStringLiteral("更新检查失败")),
            LogCapture::wholeLog().count(QStringLiteral("检查更新: 清单=")));
        NotificationCenter::defaultCenter().removeObserver(m_observer);
        // The delegate goes first, while its connection and the fake login manager still exist.
        m_delegate.reset();
        // Frees the names so that the next init() can open them on its own new bus.
        for (const char *name : { "app", "owner", "impostor" })
            QDBusConnection::disconnectFromBus(QString::fromLatin1(name));
        m_manager.reset();
        m_bus.reset();
        WebSocketManager::shared().disconnect();
        // A termination suspends the channel for good.
        WebSocketManager::shared().resume();
    }

    void loginManagerSignals_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QVariantList>("arguments");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("posts");

        // Four signals from two senders make eight rows. For the impostor each row expects no line
        // and no post.
        for (const bool fromOwner : { true, false }) {
            // The tag ends in the sender's name, and the test reads it back from there to choose
            // the connection.
            const auto row = [fromOwner](const char *name) -> QTestData & {
                return QTest::addRow("%s, %s", name, fromOwner ? "owner" : "impostor");
            };
            const auto expected = [fromOwner](QStringList lines) { return fromOwner ? lines : QStringList(); };
            row("sleep") << QStringLiteral("PrepareForSleep") << QVariantList { true } << expected({ kSleepLine }) << 0;
            row("wake") << QStringLiteral("PrepareForSleep") << QVariantList { false } << expected({ kWakeLine })
                        << (fromOwner ? 1 : 0);
            row("lock") << QStringLiteral("Lock") << QVariantList() << expected({ kLockLine }) << 0;
            // No test server is connected in this test, so an unlock finds the channel down: it
            // logs a second line and posts the wake notice as well.
            row("unlock, channel down") << QStringLiteral("Unlock") << QVariantList()
                                        << expected({ kUnlockLine, kReconnectLine }) << (fromOwner ? 1 : 0);
        }
    }

    void loginManagerSignals()
    {
        QFETCH(QString, member);
        QFETCH(QVariantList, arguments);
        QFETCH(QStringList, lines);
        QFETCH(int, posts);

        launch();
        LogCapture log;
        const bool fromOwner = QByteArray(QTest::currentDataTag()).endsWith("owner");
        const Timing::Ms delay = Timing::scaled(Timing::kWakeNotificationDelay);
        QElapsedTimer sinceSent;
        // Started before the signal is sent, so the time measured can only be longer than the
        // delegate's own wait, and the lower bound below cannot fail by chance.
        sinceSent.start();
        const QDBusConnection sender = fromOwner ? owner() : QDBusConnection(QStringLiteral("impostor"));
        send(sender, member, arguments);
        if (lines.isEmpty()) {
            // Once a round trip on the impostor's connection has passed the bus, the owner's signal
            // reaches the delegate after the impostor's: nothing was logged before its line.
            QVERIFY(sender.interface()->isServiceRegistered(kService).value());
            send(owner(), QStringLiteral("Lock"));
            QTRY_VERIFY(log.contains(kLockLine));
            // In the "lock, impostor" row an accepted signal would give this line twice, once from
            // each sender. That is why the loop below leaves the lock line out.
            QCOMPARE(log.text().count(kLockLine), 1);
            for (const QString &line : { kSleepLine, kWakeLine, kUnlockLine })
                QVERIFY(!log.contains(line));
            // A wake taken from the impostor would post only after the delay, so a count of 0
            // means something only once the delay has passed.
            QVERIFY(TimerMarker::waitPast(delay));
            QCOMPARE(m_wakePosts, 0);
            return;
        }
        QTRY_VERIFY(log.contains(lines.constLast()));
        for (const QString &line : lines)
            QCOMPARE(log.text().count(line), 1);
        // The wake row alone is held to a minimum time. The unlock row expects a post too, but
        // sets no lower bound for it.
        if (member == QLatin1String("PrepareForSleep") && posts == 1) {
            // The wake notice follows the line after the delay, however late the test looks.
            QTRY_COMPARE(m_wakePosts, 1);
            QVERIFY(sinceSent.elapsed() >= delay.count());
        }
        // One more full delay gives a surplus post time to show up: the count has to stay at 1, or
        // at 0 for sleep and lock.
        QVERIFY(TimerMarker::waitPast(delay));
        QCOMPARE(m_wakePosts, posts);
    }

    void ownerChange_onlyTheNewOwnerCounts()
    {
        launch();
        LogCapture log;
        const QDBusConnection newOwner(QStringLiteral("impostor"));
        QVERIFY(owner().unregisterService(kService));
        // registerService() is not const, so it is called on a copy; copies of a QDBusConnection
        // share the same connection.
        QVERIFY(QDBusConnection(newOwner).registerService(kService));
        send(owner(), QStringLiteral("Lock"));
        // After a round trip on the old owner's connection its signal is ahead of the new owner's.
        QVERIFY(owner().interface()->isServiceRegistered(kService).value());
        send(newOwner, QStringLiteral("PrepareForSleep"), { true });
        // The sleep line shows that the watch moved with the name. As the old owner's Lock was
        // ahead of it on the bus, a missing lock line means ignored, not late.
        QTRY_VERIFY(log.contains(kSleepLine));
        QVERIFY(!log.contains(kLockLine));
    }

    void twoWakes_postTwice()
    {
        launch();
        // Two wakes back to back: the second must neither replace nor restart the pending notice
        // of the first, so both posts arrive.
        send(owner(), QStringLiteral("PrepareForSleep"), { false });
        send(owner(), QStringLiteral("PrepareForSleep"), { false });
        QTRY_COMPARE(m_wakePosts, 2);
    }

    void wake_delegateGoneBeforeTheDelay_postsNothing()
    {
        launch();
        LogCapture log;
        send(owner(), QStringLiteral("PrepareForSleep"), { false });
        QTRY_VERIFY(log.contains(kWakeLine));
        // The wake line is logged at once and the notice comes after the delay, so the delegate is
        // destroyed between the two. The pending notice has to go with it.
        m_delegate.reset();
        QVERIFY(TimerMarker::waitPast(Timing::scaled(Timing::kWakeNotificationDelay)));
        QCOMPARE(m_wakePosts, 0);
    }

    void unlock_channelUp_postsNothing()
    {
        // The channel is connected before the delegate is launched, because the unlock handler
        // looks at the connection at the moment the signal arrives.
        FakeServer server;
        WebSocketManager::shared().configure(server.urlString(), QStringLiteral("token-for-unlock"));
        WebSocketManager::shared().connect();
        QTRY_VERIFY(WebSocketManager::shared().isConnected());
        launch();
        LogCapture log;
        send(owner(), QStringLiteral("Unlock"));
        QTRY_VERIFY(log.contains(kUnlockLine)); // logged in the same step as its decision
        QVERIFY(!log.contains(kReconnectLine));
        QCOMPARE(m_wakePosts, 0);
    }

    void inhibitor_heldUntilTermination()
    {
        launch();
        QTRY_VERIFY(m_delegate->holdsBackgroundActivity());
        // The arguments are what, who, why and mode. Mode "block" holds idling off for as long as
        // the descriptor is open.
        QCOMPARE(m_manager->inhibitArguments.value(QStringLiteral("idle")),
            (QStringList { QStringLiteral("idle"), QCoreApplication::applicationName(),
                QStringLiteral("保持 WebSocket 连接活跃"), QStringLiteral("block") }));
        QVERIFY(!peerClosed(m_manager->readEnd(QStringLiteral("idle"))));
        m_delegate->applicationWillTerminate();
        QVERIFY(!m_delegate->holdsBackgroundActivity());
        // End of file on the pipe shows that the descriptor itself was closed, not merely that the
        // delegate stopped reporting it.
        QTRY_VERIFY(peerClosed(m_manager->readEnd(QStringLiteral("idle"))));
    }

    // Change records whose save failed (a full disk) are kept in memory; the quit writes them once
    // the disk takes them, so that the next run hands them to the browser's agent.
    void termination_writesTheRecordsAFailedSaveKept()
    {
        launch();
        SyncOutbox &outbox = SyncOutbox::shared();
        // The outbox is shared by the process; records from elsewhere would spoil the exact counts
        // below.
        outbox.clear();
        const QString file = QStringLiteral("/home/user/Library/Safari/Bookmarks.plist");
        {
            // The disk is full only inside these braces. The save fails there, and by the time of
            // the termination writing works again.
            const FaultInjection::FullDisk full;
            outbox.enqueue({ SafariSyncChange(QStringLiteral("Add"), QStringLiteral("kept-at-quit"),
                               QStringLiteral("Leaf"), QStringLiteral("UUID-kept")) },
                file);
        }
        // No record on disk shows that the save really failed, so the one found after the
        // termination was written by the quit.
        QCOMPARE(MachineSetup::outboxRecords(AppPaths::appSupportDir()), 0);
        m_delegate->applicationWillTerminate();
        QCOMPARE(MachineSetup::outboxRecords(AppPaths::appSupportDir()), 1);
        outbox.clear();
    }

    // The channel closed at quit reports its end, and nothing announces or schedules a reconnection.
    void termination_schedulesNoReconnection()
    {
        FakeServer server;
        WebSocketManager &channel = WebSocketManager::shared();
        channel.configure(server.urlString(), QStringLiteral("token-at-quit"));
        channel.connect();
        QTRY_VERIFY(channel.isConnected());
        launch();
        LogCapture log;
        m_delegate->applicationWillTerminate();
        // Waits for either outcome, cancelled or retried, so that a wrong retry fails on the next
        // line with the log printed instead of running into the time-out.
        QTRY_VERIFY(log.contains(QStringLiteral("取消重连")) || log.contains(QStringLiteral("尝试重连")));
        QVERIFY2(!log.contains(QStringLiteral("尝试重连")), qPrintable(log.text()));
        QVERIFY(!log.contains(QStringLiteral("重连定时器已启动")));
    }

    void inhibitor_releasedBeforeItsReply_isNotKept()
    {
        // Does not use launch(), which waits and would let the reply to Inhibit arrive. Here the
        // termination follows the launch directly, so the reply comes to a delegate that has
        // already ended.
        m_delegate = std::make_unique<AppDelegate>(
            m_bus->connect(QStringLiteral("app")), m_lockDir.filePath(QStringLiteral("verdane.lock")));
        m_delegate->applicationDidFinishLaunching();
        m_delegate->applicationWillTerminate();
        // First the fake manager must have handed an inhibitor out; only then does a closed pipe
        // show that the late descriptor was let go again.
        QTRY_VERIFY(m_manager->readEnd(QStringLiteral("idle")) >= 0);
        QTRY_VERIFY(peerClosed(m_manager->readEnd(QStringLiteral("idle"))));
        QVERIFY(!m_delegate->holdsBackgroundActivity());
    }

    // The system waits for the disconnect before it sleeps; after the wake the delay is taken again.
    void sleepDelay_releasedOnceDisconnected_takenAgainAfterWake()
    {
        launch();
        QTRY_VERIFY(m_delegate->logind().holdsSleepDelay());
        QCOMPARE(m_manager->inhibitArguments.value(QStringLiteral("sleep")),
            (QStringList { QStringLiteral("sleep"), QCoreApplication::applicationName(),
                QStringLiteral("睡眠前断开 WebSocket 连接"), QStringLiteral("delay") }));
        // Kept in a variable because readEnd() returns the newest inhibitor, and after the wake
        // that is a different one.
        const int first = m_manager->readEnd(QStringLiteral("sleep"));
        LogCapture log;
        // A sleep announced by a peer without the login1 name must leave the delay held.
        send(QDBusConnection(QStringLiteral("impostor")), QStringLiteral("PrepareForSleep"), { true });
        send(owner(), QStringLiteral("Lock"));
        QTRY_VERIFY(log.contains(kLockLine));
        QVERIFY(!peerClosed(first));

        send(owner(), QStringLiteral("PrepareForSleep"), { true });
        QTRY_VERIFY(peerClosed(first));
        // Checked without waiting: by the time the delay is released, the disconnect has already
        // been logged.
        QVERIFY(log.contains(QStringLiteral("WebSocket 已断开连接")));
        QVERIFY(!m_delegate->logind().holdsSleepDelay());

        send(owner(), QStringLiteral("PrepareForSleep"), { false });
        // A second entry means a second call to Inhibit, not the old descriptor in use again.
        QTRY_COMPARE(m_manager->readEnds.value(QStringLiteral("sleep")).size(), 2);
        QTRY_VERIFY(m_delegate->logind().holdsSleepDelay());
        QVERIFY(!peerClosed(m_manager->readEnd(QStringLiteral("sleep"))));
    }

    // The channel's close is only queued to its socket's thread: the system sleeps once the channel
    // is down, or after a bounded wait when that thread is held up.
    void sleepDelay_heldUntilTheChannelIsDown_data()
    {
        QTest::addColumn<bool>("socketThreadStuck");
        QTest::newRow("channel goes down") << false;
        QTest::newRow("socket thread held up: bounded wait") << true;
    }

    void sleepDelay_heldUntilTheChannelIsDown()
    {
        QFETCH(bool, socketThreadStuck);
        Timing::setScale(socketThreadStuck ? 0.05 : 1.0); // the wait runs out only where it must
        FakeServer server;
        WebSocketManager &channel = WebSocketManager::shared();
        channel.configure(server.urlString(), QStringLiteral("token-at-sleep"));
        // A frame's handler runs on the socket's thread: this one keeps it there until released.
        const auto inHandler = std::make_shared<std::atomic<bool>>(false);
        // Starts at 0, so acquire() blocks until someone releases it. The handler shares
        // ownership, since it may still be on the socket's thread while this function is
        // returning.
        const auto leave = std::make_shared<QSemaphore>();
        channel.setOnMessageReceived([inHandler, leave](const WebSocketMessage &) {
            *inHandler = true;
            leave->acquire();
        });
        // Runs on every way out, also when a QVERIFY returns early; otherwise the socket's thread
        // would stay in acquire(). In the row that releases by hand, this second release only
        // raises the count.
        const auto restore = qScopeGuard([&channel, leave] {
            leave->release();
            channel.setOnMessageReceived(nullptr);
        });
        channel.connect();
        QTRY_VERIFY(channel.isConnected());
        launch();
        QTRY_VERIFY(m_delegate->logind().holdsSleepDelay());
        const int delay = m_manager->readEnd(QStringLiteral("sleep"));
        // Connection 0 can be addressed only after the server has accepted it, which may be later
        // than the client's own isConnected().
        QVERIFY(server.waitForWsConnections(1));
        server.sendText(0, QStringLiteral("hold the socket thread"));
        // The sleep signal may be sent only once the handler occupies the thread. Sent earlier,
        // the close could slip through and nothing would be held up.
        QTRY_VERIFY(inHandler->load());

        LogCapture log;
        send(owner(), QStringLiteral("PrepareForSleep"), { true });
        // This line is logged when the disconnect is asked for, while the channel is still open,
        // so the state of the delay has to be checked separately.
        QTRY_VERIFY(log.contains(QStringLiteral("WebSocket 已断开连接")));
        if (socketThreadStuck) {
            // The handler is still blocked here, so only the end of the bounded wait can have
            // closed the pipe.
            QTRY_VERIFY(peerClosed(delay));
            QVERIFY(!m_delegate->logind().holdsSleepDelay());
            return;
        }
        QVERIFY2(!peerClosed(delay), "the system may sleep while the channel is still up");
        // Frees the socket's thread, which can now carry out the queued close; the delay is
        // released after that.
        leave->release();
        QTRY_VERIFY(peerClosed(delay));
        // The server saw a proper closing handshake, not a connection that was just dropped.
        QCOMPARE(server.wsConnection(0).closeCode, int(QWebSocketProtocol::CloseCodeNormal));
        QVERIFY(!m_delegate->logind().holdsSleepDelay());
    }

    void lockedHint_followsTheSession_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("locks");
        QTest::addColumn<int>("unlocks"); // the channel is down: each also posts the wake notice

        QTest::newRow("desktop locker: hint on, then off") << QStringList { "hint on", "hint off" } << 1 << 1;
        // The request and the hint report the same change, so together they count as one lock.
        QTest::newRow("lock request, then its hint") << QStringList { "Lock", "hint on" } << 1 << 0;
        QTest::newRow("unlock request, then its hint") << QStringList { "hint on", "Unlock", "hint off" } << 1 << 1;
        QTest::newRow("hint repeated") << QStringList { "hint on", "hint on" } << 1 << 0;
        // The first hint counts even without a lock before it: "off" as the first news is taken as
        // an unlock.
        QTest::newRow("first hint off") << QStringList { "hint off" } << 0 << 1;
        // Each step is wrong in one respect, the property name, the interface or the sender, and
        // none of them may count.
        QTest::newRow("other property, other interface, impostor")
            << QStringList { "idle hint", "user hint on", "impostor hint on" } << 0 << 0;
    }

    void lockedHint_followsTheSession()
    {
        QFETCH(QStringList, steps);
        QFETCH(int, locks);
        QFETCH(int, unlocks);

        launch();
        LogCapture log;
        for (const QString &step : steps) {
            if (step == QLatin1String("Lock") || step == QLatin1String("Unlock")) {
                send(owner(), step);
                continue;
            }
            // True for "hint on", "user hint on" and "impostor hint on". "idle hint" does not end
            // that way and gets its true value below, so only "hint off" sends false.
            const bool hintOn = step.endsWith(QLatin1String("hint on"));
            QDBusMessage signal = QDBusMessage::createSignal(
                kSessionPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
            // PropertiesChanged carries the interface, the changed properties with their values,
            // and the names of invalidated ones, here none.
            signal << (step.startsWith(QLatin1String("user")) ? QStringLiteral("org.freedesktop.login1.User")
                                                              : kSessionInterface)
                   << QVariantMap { { step == QLatin1String("idle hint") ? QStringLiteral("IdleHint")
                                                                         : QStringLiteral("LockedHint"),
                          hintOn || step == QLatin1String("idle hint") } }
                   << QStringList();
            QVERIFY((step.startsWith(QLatin1String("impostor")) ? QDBusConnection(QStringLiteral("impostor")) : owner())
                        .send(signal));
        }
        // Signals of one sender arrive in order: once this one is handled, so are the steps.
        send(owner(), QStringLiteral("PrepareForSleep"), { true });
        QTRY_VERIFY(log.contains(kSleepLine));
        QCOMPARE(log.text().count(kLockLine), locks);
        QCOMPARE(log.text().count(kUnlockLine), unlocks);
        QCOMPARE(m_wakePosts, unlocks);
    }

    void noBus_oneLineAndLaunchGoesOn()
    {
        LogCapture log;
        // No socket exists at this path, so the delegate gets a connection that is not connected.
        const QDBusConnection none
            = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("none"));
        AppDelegate delegate(none, m_lockDir.filePath(QStringLiteral("nobus.lock")));
        delegate.applicationDidFinishLaunching();
        // Checked without waiting, so both lines have to be logged within the launch call itself.
        QVERIFY(log.contains(QStringLiteral("系统睡眠/唤醒通知监听已启动")));
        QVERIFY(log.contains(QStringLiteral("检查更新: 清单=http://127.0.0.1:")));
        // One line for the whole launch, not one for each use of the bus.
        QCOMPARE(log.text().count(kNoBusLine), 1);
        QVERIFY(!delegate.holdsBackgroundActivity());
        QDBusConnection::disconnectFromBus(QStringLiteral("none"));
    }
};

VERDANE_WIDGET_TEST_MAIN(TestAppDelegate)
#include "tst_appdelegate.moc"
