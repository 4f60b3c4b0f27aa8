#include "FakeSafariAgent.h"
#include "FakeServer.h"
#include "MachineSetup.h"
#include "TestEnvironment.h"
#include "platform/PlistCodec.h"
#include "platform/UserDefaults.h"

#include <QProcess>
#include <QTemporaryDir>

using namespace std::chrono_literals;

namespace {

// Every interval of the two applications runs at this fraction of its length.
const QString kScale = QStringLiteral("0.05");
const QString kAccount = QStringLiteral("account-1");
const QString kNewAddress = QStringLiteral("https://b.example/");

// One machine: its own HOME and XDG folders, its bookmark file, and the application running on it.
struct Machine
{
    QTemporaryDir root;
    QString token;
    QProcess process;

    QString home() const { return root.filePath(QStringLiteral("home")); }
    QString dataHome() const { return root.filePath(QStringLiteral("data")); }
    QString bookmarkFile() const { return MachineSetup::bookmarkFilePath(home()); }
    QString outboxFile() const { return dataHome() + QStringLiteral("/Verdane/sync_outbox.plist"); }
    QString runLog() const
    {
        QFile log(dataHome() + QStringLiteral("/Verdane/verdane_run.log"));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }
    int outboxCount() const
    {
        try {
            const PlistValue records = PlistCodec::readFile(outboxFile());
            return records.array() ? int(records.array()->size()) : -1;
        } catch (const std::exception &) {
            return QFile::exists(outboxFile()) ? -1 : 0;
        }
    }
    bool settled() const
    {
        const std::optional<QStringList> pending = MachineSetup::pendingTokens(bookmarkFile());
        return pending && pending->isEmpty() && outboxCount() == 0;
    }
};

} // namespace

// Two copies of the application against one server keep their bookmark files in step: a bookmark
// added on one machine is uploaded, pushed to the other, downloaded and merged there, and its
// change records are consumed by that machine's bookmark agent.
class tst_TwoMachines : public QObject
{
    Q_OBJECT

    FakeServer *m_server = nullptr;

    void start(Machine &machine, const QString &token, bool keepICloud)
    {
        machine.token = token;
        const QString config = machine.root.filePath(QStringLiteral("config"));
        MachineSetup::writeBookmarkFile(
            machine.bookmarkFile(), QStringLiteral("BookmarksBar[a] com.apple.ReadingList[]"));
        UserDefaults defaults(config + QStringLiteral("/Verdane/com.quelna.Verdane.plist"));
        MachineSetup::saveLogin(defaults, token, machine.bookmarkFile(), true, keepICloud);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.insert(QStringLiteral("HOME"), machine.home());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        env.insert(QStringLiteral("XDG_DATA_HOME"), machine.dataHome());
        env.insert(QStringLiteral("XDG_CACHE_HOME"), machine.root.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        for (const char *name :
            { "VERDANE_API_URL_CHINA_MAINLAND", "VERDANE_API_URL_INTERNATIONAL", "VERDANE_API_URL_LOCAL" })
            env.insert(QString::fromLatin1(name), m_server->urlString());
        FakeSafariAgent::Options agent;
        agent.assignServerIDs = true;
        env.insert(
            QStringLiteral("VERDANE_SAFARI_COMMAND"), FakeSafariAgent::command(machine.bookmarkFile(), 0, agent));
        machine.process.setProcessEnvironment(env);
        machine.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        machine.process.setStandardOutputFile(QProcess::nullDevice());
        machine.process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/SyncPeer"), { kScale });
        QVERIFY(machine.process.waitForStarted());
    }

    static void stop(Machine &machine)
    {
        machine.process.kill();
        machine.process.waitForFinished();
    }

    bool registered(const QString &token) const
    {
        for (const FakeServer::Frame &frame : m_server->frames()) {
            if (frame.direction == FakeServer::Direction::Received && frame.text.contains(QStringLiteral("register"))
                && frame.text.contains(token))
                return true;
        }
        return false;
    }

private Q_SLOTS:
    void init()
    {
        m_server = new FakeServer;
        m_server->addSession(kAccount, QStringLiteral("tok-first"));
        m_server->addSession(kAccount, QStringLiteral("tok-second"));
    }

    void cleanup()
    {
        delete m_server;
        m_server = nullptr;
    }

    void bookmarkAdded_reachesTheOtherMachine_andBothSettle_data()
    {
        QTest::addColumn<bool>("keepICloud");
        QTest::newRow("overwrite") << false;
        QTest::newRow("add only") << true;
    }

    void bookmarkAdded_reachesTheOtherMachine_andBothSettle()
    {
        QFETCH(bool, keepICloud);
        Machine first, second;
        start(first, QStringLiteral("tok-first"), keepICloud);
        start(second, QStringLiteral("tok-second"), keepICloud);
        const auto dumpOnFailure = qScopeGuard([&] {
            if (QTest::currentTestFailed()) {
                qWarning().noquote() << "first machine:\n" << first.runLog().right(200000);
                qWarning().noquote() << "second machine:\n" << second.runLog().right(200000);
            }
            stop(first);
            stop(second);
        });
        QTRY_VERIFY_WITH_TIMEOUT(registered(first.token) && registered(second.token), 20000);
        // Both start-up checks are done before the edit.
        QTRY_VERIFY_WITH_TIMEOUT(m_server->requests("1006").size() >= 2, 20000);

        MachineSetup::writeBookmarkFile(
            first.bookmarkFile(), QStringLiteral("BookmarksBar[a b] com.apple.ReadingList[]"));

        QTRY_VERIFY_WITH_TIMEOUT(MachineSetup::barAddresses(second.bookmarkFile()).contains(kNewAddress), 20000);
        QVERIFY(m_server->bookmarkUpdatesPushed() >= 1);
        QTRY_VERIFY_WITH_TIMEOUT(second.runLog().contains(QStringLiteral("SyncOutbox: 代理已消费")), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(first.settled() && second.settled(), 20000);
        QCOMPARE(MachineSetup::barAddresses(first.bookmarkFile()),
            QStringList({ QStringLiteral("https://a.example/"), kNewAddress }));
        QCOMPARE(MachineSetup::barAddresses(second.bookmarkFile()),
            QStringList({ QStringLiteral("https://a.example/"), kNewAddress }));
        QVERIFY(!second.runLog().contains(QStringLiteral("tok-second")));
        // Nothing goes out that nobody asked for: the edit once; from the machine that only
        // downloaded, nothing under overwrite and, never having synced, the union once under add-only.
        const auto uploadsBy = [this](const QString &token) {
            int count = 0;
            for (const FakeServer::Request &request : m_server->requests("1003"))
                count += request.header("identify") == token.toUtf8() ? 1 : 0;
            return count;
        };
        QCOMPARE(uploadsBy(first.token), 1);
        QCOMPARE(uploadsBy(second.token), keepICloud ? 1 : 0);
    }
};

VERDANE_TEST_MAIN(tst_TwoMachines)
#include "tst_twomachines.moc"
