#include "FakeSafariAgent.h"
#include "FakeServer.h"
#include "MachineSetup.h"
#include "TestEnvironment.h"
#include "TreeLiteral.h"
#include "platform/PlistCodec.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSet>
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
    QString scale;
    // More arguments of the program after the scale.
    QStringList peerArguments;
    QProcess process;

    QString home() const { return root.filePath(QStringLiteral("home")); }
    QString dataHome() const { return root.filePath(QStringLiteral("data")); }
    QString bookmarkFile() const { return MachineSetup::bookmarkFilePath(home()); }
    QString runLog() const
    {
        QFile log(dataHome() + QStringLiteral("/Verdane/verdane_run.log"));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }
    int outboxCount() const { return MachineSetup::outboxRecords(dataHome() + QStringLiteral("/Verdane")); }
    // The addresses of the bookmarks bar, in any order.
    QSet<QString> bar() const
    {
        const QStringList addresses = MachineSetup::barAddresses(bookmarkFile());
        return QSet<QString>(addresses.begin(), addresses.end());
    }
    // The backup the log names as holding edits a newer server version replaced; empty for none.
    QString replacedEditsBackup() const
    {
        return loggedPath(QStringLiteral("服务器的新版本替换了本地尚未上传的变更，原书签已备份到 "));
    }
    // What follows the first `line` of the run log to the line's end; empty when it is not there.
    QString loggedPath(const QString &line) const
    {
        const QString log = runLog();
        const qsizetype at = log.indexOf(line);
        if (at < 0)
            return QString();
        const qsizetype from = at + line.size();
        return log.mid(from, log.indexOf(QLatin1Char('\n'), from) - from).trimmed();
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

    void start(Machine &machine, const QString &token, bool keepICloud, const QString &scale = kScale)
    {
        setUp(machine, token, keepICloud, scale);
        restart(machine);
    }

    // A machine ready to start, whose browser's agent consumes its change records.
    void setUp(Machine &machine, const QString &token, bool keepICloud, const QString &scale = kScale)
    {
        machine.token = token;
        machine.scale = scale;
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
    }

    // Starts the application again on a machine set up by start().
    static void restart(Machine &machine)
    {
        machine.process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/SyncPeer"),
            QStringList { machine.scale } + machine.peerArguments);
        QVERIFY(machine.process.waitForStarted());
    }

    static void setAgentCommand(Machine &machine, const QString &command)
    {
        QProcessEnvironment env = machine.process.processEnvironment();
        env.insert(QStringLiteral("VERDANE_SAFARI_COMMAND"), command);
        machine.process.setProcessEnvironment(env);
    }

    static void stop(Machine &machine)
    {
        machine.process.kill();
        machine.process.waitForFinished();
    }

    // The requests of one machine from the `from`-th request of the server on, by code.
    QStringList codesFrom(const Machine &machine, qsizetype from) const
    {
        QStringList codes;
        for (const FakeServer::Request &request : m_server->requests().mid(from)) {
            if (request.header("identify") == machine.token.toUtf8())
                codes << QString::fromLatin1(request.code());
        }
        return codes;
    }

    // Stops both machines when the test ends, showing their logs when it failed.
    static auto stopAtEnd(Machine &first, Machine &second)
    {
        return qScopeGuard([&first, &second] {
            if (QTest::currentTestFailed()) {
                qWarning().noquote() << "first machine:\n" << first.runLog().right(200000);
                qWarning().noquote() << "second machine:\n" << second.runLog().right(200000);
            }
            stop(first);
            stop(second);
        });
    }

    // The bookmarks in the account's tree on the server as "<title> <address>", in order.
    QStringList serverBookmarks() const
    {
        QStringList bookmarks;
        const std::function<void(const QJsonArray &)> collect = [&](const QJsonArray &nodes) {
            for (const QJsonValue &node : nodes) {
                if (node[QStringLiteral("url")].isString())
                    bookmarks << node[QStringLiteral("title")].toString() + QLatin1Char(' ')
                            + node[QStringLiteral("url")].toString();
                collect(node[QStringLiteral("children")].toArray());
            }
        };
        collect(QJsonDocument::fromJson(m_server->accountTree(kAccount)).array());
        return bookmarks;
    }

    // The addresses of the bookmarks in the account's tree on the server, in any order.
    QSet<QString> serverAddresses() const
    {
        QSet<QString> addresses;
        for (const QString &bookmark : serverBookmarks())
            addresses.insert(bookmark.section(QLatin1Char(' '), -1));
        return addresses;
    }

    // Each "1003" of the machine from the `from`-th request on comes right after its "1006".
    bool eachUploadAfterAVersionCheck(const Machine &machine, qsizetype from) const
    {
        const QStringList codes = codesFrom(machine, from);
        for (qsizetype i = 0; i < codes.size(); ++i) {
            if (codes[i] == QLatin1String("1003") && (i == 0 || codes[i - 1] != QLatin1String("1006")))
                return false;
        }
        return true;
    }

    // The push connection on which the session last registered; -1 for none.
    int registeredConnection(const QString &token) const
    {
        int connection = -1;
        for (const FakeServer::Frame &frame : m_server->frames()) {
            if (frame.direction == FakeServer::Direction::Received && frame.text.contains(QStringLiteral("register"))
                && frame.text.contains(token))
                connection = frame.connection;
        }
        return connection;
    }

    bool registered(const QString &token) const { return registeredConnection(token) >= 0; }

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
        const auto stopBoth = stopAtEnd(first, second);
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
        // downloaded, nothing: its merged bar holds nothing the server's tree lacks.
        const auto uploadsBy = [this](const QString &token) {
            int count = 0;
            for (const FakeServer::Request &request : m_server->requests("1003"))
                count += request.header("identify") == token.toUtf8() ? 1 : 0;
            return count;
        };
        QCOMPARE(uploadsBy(first.token), 1);
        QCOMPARE(uploadsBy(second.token), 0);
    }

    void editOnEachSide_oneMachineOff_data()
    {
        QTest::addColumn<bool>("keepICloud");
        // Which machine is off: the first, quit with its edit not yet sent, or the second, whose
        // edit left at its quit reaches the first while the first's own edit waits for its upload.
        QTest::addColumn<bool>("firstOff");
        QTest::newRow("edit left at quit, add only") << true << true;
        QTest::newRow("edit left at quit, overwrite") << false << true;
        QTest::newRow("edit waiting for its upload, add only") << true << false;
        QTest::newRow("edit waiting for its upload, overwrite") << false << false;
    }

    // One bookmark added on each machine while one of them is off. Under add-only both end on both
    // machines; under overwrite the server's later version wins, and the losing machine's edit is
    // in the backup its log names.
    void editOnEachSide_oneMachineOff()
    {
        QFETCH(bool, keepICloud);
        QFETCH(bool, firstOff);
        const QString a = QStringLiteral("https://a.example/");
        const QString b = QStringLiteral("https://b.example/");
        const QString c = QStringLiteral("https://c.example/");
        m_server->setAccountTree(kAccount, TreeLiteral::serverTree(QStringLiteral("a")).toUtf8(), 1);
        Machine first, second;
        // The first machine's own upload waits out a long debounce while the second's edit arrives.
        start(first, QStringLiteral("tok-first"), keepICloud, firstOff ? kScale : QStringLiteral("1"));
        start(second, QStringLiteral("tok-second"), keepICloud);
        const auto stopBoth = stopAtEnd(first, second);
        // Both are in step with the server's version.
        const QString baseline = QStringLiteral("已按盘面校准 payload 基线");
        QTRY_VERIFY_WITH_TIMEOUT(first.runLog().contains(baseline) && second.runLog().contains(baseline), 20000);

        Machine &off = firstOff ? first : second;
        stop(off);
        qsizetype restartedAt = 0;
        if (firstOff) {
            MachineSetup::writeBookmarkFile(
                first.bookmarkFile(), QStringLiteral("BookmarksBar[a b] com.apple.ReadingList[]"));
            MachineSetup::writeBookmarkFile(
                second.bookmarkFile(), QStringLiteral("BookmarksBar[a c] com.apple.ReadingList[]"));
            QTRY_VERIFY_WITH_TIMEOUT(m_server->accountVersion(kAccount) == 2, 20000);
        } else {
            MachineSetup::writeBookmarkFile(
                second.bookmarkFile(), QStringLiteral("BookmarksBar[a c] com.apple.ReadingList[]"));
            MachineSetup::writeBookmarkFile(
                first.bookmarkFile(), QStringLiteral("BookmarksBar[a b] com.apple.ReadingList[]"));
            QTRY_VERIFY_WITH_TIMEOUT(first.runLog().contains(QStringLiteral("✅ 检测到书签变化，准备上传")), 20000);
        }
        restartedAt = m_server->requests().size();
        // Should the first machine's wait run out while the second starts (a busy machine), its
        // version check waits until the second's upload is taken: two uploads within one round trip
        // are what no client can keep apart.
        if (!firstOff)
            m_server->holdSession(first.token);
        restart(off);
        if (!firstOff) {
            QTRY_VERIFY_WITH_TIMEOUT(m_server->accountVersion(kAccount) == 2, 20000);
            m_server->releaseSession(first.token);
        }

        if (keepICloud) {
            const QSet<QString> all { a, b, c };
            QTRY_VERIFY_WITH_TIMEOUT(first.bar() == all && second.bar() == all, 20000);
            QVERIFY(first.replacedEditsBackup().isEmpty() && second.replacedEditsBackup().isEmpty());
        } else {
            // Whichever version reached the server later is on both machines.
            QTRY_VERIFY_WITH_TIMEOUT(first.bar() == second.bar() && first.bar().size() == 2
                    && (!first.replacedEditsBackup().isEmpty() || !second.replacedEditsBackup().isEmpty()),
                20000);
            const bool firstLost = !first.bar().contains(b);
            const Machine &loser = firstLost ? first : second;
            QCOMPARE(first.bar(), (QSet<QString> { a, firstLost ? c : b }));
            QVERIFY(MachineSetup::barAddresses(loser.replacedEditsBackup()).contains(firstLost ? b : c));
            if (firstOff)
                QVERIFY(firstLost);
        }
        // The machine that was off asks for the version before it sends anything.
        const QStringList codes = codesFrom(off, restartedAt);
        QVERIFY2(!codes.isEmpty() && codes.first() == QLatin1String("1006"), qPrintable(codes.join(' ')));
        // The first machine sends its edit once under add-only (with what it merged), never under
        // overwrite, where the server's version replaced it.
        if (firstOff)
            QCOMPARE(codes.count(QStringLiteral("1003")), keepICloud ? 1 : 0);
    }

    void twoUploadsMeet_noAcceptedEditIsUndone_data()
    {
        QTest::addColumn<bool>("keepICloud");
        QTest::addColumn<bool>("bothEdit"); // else only the first machine edits
        // Every pending upload failed while the server was out, and is retried once it is back.
        QTest::addColumn<bool>("afterOutage");
        for (const bool keepICloud : { true, false }) {
            for (const bool bothEdit : { true, false }) {
                for (const bool afterOutage : { false, true }) {
                    QTest::addRow("%s, %s%s", keepICloud ? "add only" : "overwrite",
                        bothEdit ? "both edit" : "one edits", afterOutage ? ", retry after an outage" : "")
                        << keepICloud << bothEdit << afterOutage;
                }
            }
        }
    }

    // Both machines' uploads are under way at once. The server holds every "1003" it takes until
    // all have arrived, and the second machine's requests until the first machine's "1003" is in:
    // the second asks for the version after the first's upload was taken, which is the meeting an
    // upload can be kept from undoing. Its version check finds the first machine's version and
    // merges it before its payload is built. Nothing either machine had accepted is undone: under
    // add-only both edits end everywhere; under overwrite the first version stays and the second
    // machine's edit is in its backup.
    void twoUploadsMeet_noAcceptedEditIsUndone()
    {
        QFETCH(bool, keepICloud);
        QFETCH(bool, bothEdit);
        QFETCH(bool, afterOutage);
        const QString a = QStringLiteral("https://a.example/");
        const QString b = QStringLiteral("https://b.example/");
        const QString c = QStringLiteral("https://c.example/");
        m_server->setAccountTree(kAccount, TreeLiteral::serverTree(QStringLiteral("a")).toUtf8(), 1);
        Machine first, second;
        start(first, QStringLiteral("tok-first"), keepICloud);
        start(second, QStringLiteral("tok-second"), keepICloud);
        const auto stopBoth = stopAtEnd(first, second);
        const QString baseline = QStringLiteral("已按盘面校准 payload 基线");
        QTRY_VERIFY_WITH_TIMEOUT(first.runLog().contains(baseline) && second.runLog().contains(baseline), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(registered(first.token) && registered(second.token), 20000);

        const int uploads = keepICloud && bothEdit ? 2 : 1;
        const qsizetype uploadsBefore = m_server->requests("1003").size();
        for (int i = 0; i < uploads; ++i)
            m_server->enqueueReply("1003", FakeServer::Reply::ok().untilReleased().afterApplying());
        m_server->setOutage(afterOutage);
        if (!afterOutage)
            m_server->holdSession(second.token);
        qsizetype from = m_server->requests().size();
        MachineSetup::writeBookmarkFile(first.bookmarkFile(), QStringLiteral("BookmarksBar[a b] com.apple.ReadingList[]"));
        if (bothEdit)
            MachineSetup::writeBookmarkFile(
                second.bookmarkFile(), QStringLiteral("BookmarksBar[a c] com.apple.ReadingList[]"));
        if (afterOutage) {
            const QString failed = QStringLiteral("🔁 上传失败");
            QTRY_VERIFY_WITH_TIMEOUT(
                first.runLog().contains(failed) && (!bothEdit || second.runLog().contains(failed)), 20000);
            from = m_server->requests().size();
            m_server->holdSession(second.token);
            m_server->setOutage(false);
        }

        QTRY_VERIFY_WITH_TIMEOUT(
            codesFrom(first, from).contains(QStringLiteral("1003")) && !codesFrom(second, from).isEmpty(), 20000);
        QCOMPARE(codesFrom(second, from).first(), QStringLiteral("1006"));
        m_server->releaseSession(second.token);
        QTRY_VERIFY_WITH_TIMEOUT(m_server->requests("1003").size() >= uploadsBefore + uploads, 20000);
        m_server->releaseHeld();

        const QSet<QString> expected = keepICloud && bothEdit ? QSet<QString> { a, b, c } : QSet<QString> { a, b };
        QTRY_VERIFY_WITH_TIMEOUT(first.bar() == expected && second.bar() == expected, 20000);
        QCOMPARE(serverAddresses(), expected);
        QCOMPARE(m_server->accountVersion(kAccount), 1 + uploads);
        QVERIFY(eachUploadAfterAVersionCheck(first, from) && eachUploadAfterAVersionCheck(second, from));
        if (bothEdit && !keepICloud)
            QTRY_VERIFY_WITH_TIMEOUT(MachineSetup::barAddresses(second.replacedEditsBackup()).contains(c), 20000);
        else
            QVERIFY(second.replacedEditsBackup().isEmpty());
        QVERIFY(first.replacedEditsBackup().isEmpty());
    }

    // A folder renamed on the overwrite machine reaches the add-only machine, which adds the new
    // folder and keeps the old one: that one was removed elsewhere, no edit of its own, and is not
    // sent back.
    void renameElsewhere_underAddOnly_isNotSentBack()
    {
        m_server->setAccountTree(kAccount, TreeLiteral::serverTree(QStringLiteral("Work[a]")).toUtf8(), 1);
        Machine addOnly, overwrite;
        setUp(addOnly, QStringLiteral("tok-first"), true);
        setUp(overwrite, QStringLiteral("tok-second"), false);
        const auto stopBoth = stopAtEnd(addOnly, overwrite);
        for (Machine *machine : { &addOnly, &overwrite }) {
            MachineSetup::writeBookmarkFile(
                machine->bookmarkFile(), QStringLiteral("BookmarksBar[Work[a]] com.apple.ReadingList[]"));
            restart(*machine);
        }
        const QString baseline = QStringLiteral("已按盘面校准 payload 基线");
        QTRY_VERIFY_WITH_TIMEOUT(addOnly.runLog().contains(baseline) && overwrite.runLog().contains(baseline), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(registered(addOnly.token), 20000);

        MachineSetup::writeBookmarkFile(
            overwrite.bookmarkFile(), QStringLiteral("BookmarksBar[Job[a]] com.apple.ReadingList[]"));
        // The add-only machine's merge of the renamed folder ends either way.
        QTRY_VERIFY_WITH_TIMEOUT(
            addOnly.runLog().count(baseline) == 2 || codesFrom(addOnly, 0).contains(QStringLiteral("1003")), 20000);
        QCOMPARE(codesFrom(addOnly, 0).count(QStringLiteral("1003")), 0);
        QCOMPARE(MachineSetup::barAddresses(addOnly.bookmarkFile()).count(QStringLiteral("https://a.example/")), 2);
        QCOMPARE(m_server->accountVersion(kAccount), 2);
    }

    // Under overwrite a bookmark deleted and the bar reordered on the second machine reach the first,
    // whose nodes have no server id (its agent gives none), and its next upload does not bring the
    // bookmark back.
    void deletionAndReorderElsewhere_reachNodesWithoutServerID_andStayDone()
    {
        const QString a = QStringLiteral("https://a.example/");
        const QString c = QStringLiteral("https://c.example/");
        const QString e = QStringLiteral("https://e.example/");
        m_server->setAccountTree(kAccount, TreeLiteral::serverTree(QStringLiteral("a d c")).toUtf8(), 1);
        Machine first, second;
        setUp(first, QStringLiteral("tok-first"), false);
        setUp(second, QStringLiteral("tok-second"), false);
        setAgentCommand(first, FakeSafariAgent::command(first.bookmarkFile()));
        const auto stopBoth = stopAtEnd(first, second);
        for (Machine *machine : { &first, &second }) {
            MachineSetup::writeBookmarkFile(
                machine->bookmarkFile(), QStringLiteral("BookmarksBar[a d c] com.apple.ReadingList[]"));
            restart(*machine);
        }
        const QString baseline = QStringLiteral("已按盘面校准 payload 基线");
        QTRY_VERIFY_WITH_TIMEOUT(first.runLog().contains(baseline) && second.runLog().contains(baseline), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(registered(first.token), 20000);

        MachineSetup::writeBookmarkFile(
            second.bookmarkFile(), QStringLiteral("BookmarksBar[c a] com.apple.ReadingList[]"));
        // The first machine has merged the second's version, taken its file as synced and let go of it.
        const auto merged = [&first, &baseline] {
            const QString log = first.runLog();
            const qsizetype at = log.indexOf(QStringLiteral("-> 新版本[2]"));
            return at >= 0 && log.indexOf(baseline, at) >= 0
                && log.indexOf(QStringLiteral("清除 isSavingPlist 标志"), at) >= 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(merged(), 20000);

        // Its user then adds a bookmark to the bar as the file holds it.
        QStringList names;
        for (const QString &address : MachineSetup::barAddresses(first.bookmarkFile()))
            names << QUrl(address).host().section(QLatin1Char('.'), 0, 0);
        names << QStringLiteral("e");
        MachineSetup::writeBookmarkFile(first.bookmarkFile(),
            QStringLiteral("BookmarksBar[%1] com.apple.ReadingList[]").arg(names.join(QLatin1Char(' '))));

        QTRY_VERIFY_WITH_TIMEOUT(MachineSetup::barAddresses(second.bookmarkFile()).contains(e), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(first.settled() && second.settled(), 20000);
        QCOMPARE(MachineSetup::barAddresses(second.bookmarkFile()), QStringList({ c, a, e }));
        QCOMPARE(MachineSetup::barAddresses(first.bookmarkFile()), QStringList({ c, a, e }));
    }

    void crashRightAfterAWrite_theRecordReachesTheAgent_data()
    {
        QTest::addColumn<bool>("keepICloud");
        // Which write of the bookmark file the application dies right after: the first is the
        // download's merge, the second the hand-off of its record to the agent.
        QTest::addColumn<int>("write");
        QTest::newRow("download, add only") << true << 1;
        QTest::newRow("download, overwrite") << false << 1;
        QTest::newRow("hand-off") << true << 2;
    }

    // The application dies by SIGKILL right after a write of the bookmark file landed. The record
    // of the merged bookmark reaches the agent after the restart all the same.
    void crashRightAfterAWrite_theRecordReachesTheAgent()
    {
        QFETCH(bool, keepICloud);
        QFETCH(int, write);
        m_server->setAccountTree(kAccount, TreeLiteral::serverTree(QStringLiteral("a b")).toUtf8(), 1);
        Machine machine;
        setUp(machine, QStringLiteral("tok-first"), keepICloud);
        const auto stopAtEnd = qScopeGuard([&machine] {
            if (QTest::currentTestFailed())
                qWarning().noquote() << machine.runLog().right(200000);
            stop(machine);
        });
        // Until the crash no agent consumes anything.
        const QString agent = machine.process.processEnvironment().value(QStringLiteral("VERDANE_SAFARI_COMMAND"));
        setAgentCommand(machine, QStringLiteral("/bin/true"));
        machine.peerArguments = QStringList { machine.bookmarkFile(), QString::number(write) };
        restart(machine);
        // The server answers from this test's event loop, which runs while the crash is awaited.
        QTRY_VERIFY_WITH_TIMEOUT(machine.process.state() == QProcess::NotRunning, 20000);
        QCOMPARE(machine.process.exitStatus(), QProcess::CrashExit);
        QVERIFY(machine.bar().contains(kNewAddress));

        setAgentCommand(machine, agent);
        machine.peerArguments.clear();
        restart(machine);
        QTRY_VERIFY_WITH_TIMEOUT(
            machine.runLog().contains(QStringLiteral("SyncOutbox: 代理已消费 1 条，从队列移除")), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(machine.settled(), 20000);
    }

    // Under overwrite a download replaces edits not yet sent, after keeping them in a backup. The
    // application dies right after the download's write: the log names the backup all the same.
    void crashAtAnOverwrite_theLogNamesTheBackupOfTheEdits()
    {
        m_server->setAccountTree(kAccount, TreeLiteral::serverTree(QStringLiteral("a b")).toUtf8(), 2);
        Machine machine;
        setUp(machine, QStringLiteral("tok-first"), false);
        // The file's bar [a] holds an edit: it is not what this machine last synced, version 1, in
        // the region it synced with.
        UserDefaults defaults(machine.root.filePath(QStringLiteral("config/Verdane/com.quelna.Verdane.plist")));
        defaults.setString(QStringLiteral("selectedRegion"), QStringLiteral("china_mainland"));
        defaults.setString(QStringLiteral("lastVerdanePayloadMD5"), QString(32, QLatin1Char('0')));
        defaults.setInteger(QStringLiteral("lastVersion"), 1);
        defaults.synchronize();
        const auto stopAtEnd = qScopeGuard([&machine] {
            if (QTest::currentTestFailed())
                qWarning().noquote() << machine.runLog().right(200000);
            stop(machine);
        });
        setAgentCommand(machine, QStringLiteral("/bin/true"));
        machine.peerArguments = QStringList { machine.bookmarkFile(), QStringLiteral("1") };
        restart(machine);
        QTRY_VERIFY_WITH_TIMEOUT(machine.process.state() == QProcess::NotRunning, 20000);
        QCOMPARE(machine.process.exitStatus(), QProcess::CrashExit);
        QVERIFY(machine.bar().contains(kNewAddress));
        QCOMPARE(MachineSetup::barAddresses(machine.loggedPath(QStringLiteral("本地尚未上传的变更已先备份到 "))),
            QStringList { QStringLiteral("https://a.example/") });
    }

    void ownUpload_neverUndoesALaterEdit_data()
    {
        // How this machine's own upload comes back to it as a server version: at the start after a
        // quit that sent it, in a push that arrives after the next edit, in the check of a push
        // channel back within that edit's wait, at the start after a kill while its answer was out.
        QTest::addColumn<QString>("form");
        QTest::addColumn<bool>("keepICloud");
        // The bar after the edit made since the upload, which held a b c d.
        QTest::addColumn<QString>("edit");
        const std::pair<const char *, QString> edits[] { { "deletion", QStringLiteral("b c d") },
            { "rename", QStringLiteral("a=Renamed b c d") }, { "move", QStringLiteral("b c a d") },
            { "deletion with an addition", QStringLiteral("b c d e") } };
        for (const bool keepICloud : { false, true }) {
            const char *strategy = keepICloud ? "add only" : "overwrite";
            for (const auto &[kind, bar] : edits)
                QTest::addRow("quit, %s, %s", strategy, kind) << QStringLiteral("quit") << keepICloud << bar;
            QTest::addRow("late push, %s, deletion", strategy) << QStringLiteral("late push") << keepICloud << edits[0].second;
            QTest::addRow("reconnect, %s, rename", strategy) << QStringLiteral("reconnect") << keepICloud << edits[1].second;
            QTest::addRow("kill, %s, deletion", strategy) << QStringLiteral("kill") << keepICloud << edits[0].second;
            QTest::addRow("kill, %s, no edit", strategy) << QStringLiteral("kill") << keepICloud << QStringLiteral("a b c d");
        }
    }

    // The version holding this machine's own upload is taken as merged wherever it comes back: the
    // edit made since stays in the file and reaches the server, and the upload is never sent again.
    void ownUpload_neverUndoesALaterEdit()
    {
        QFETCH(QString, form);
        QFETCH(bool, keepICloud);
        QFETCH(QString, edit);
        const QString uploaded = QStringLiteral("a b c d");
        const bool restarts = form == QLatin1String("quit") || form == QLatin1String("kill");
        m_server->setAccountTree(kAccount, TreeLiteral::serverTree(QStringLiteral("a b c")).toUtf8(), 1);
        Machine machine;
        // The quit, the push and the reconnect come within the wait of an edit's upload: a wait
        // long enough to be sure of.
        setUp(machine, QStringLiteral("tok-first"), keepICloud,
            form == QLatin1String("quit") ? QStringLiteral("1") : form == QLatin1String("kill") ? kScale : QStringLiteral("0.25"));
        const auto stopAtEnd = qScopeGuard([&machine] {
            if (QTest::currentTestFailed())
                qWarning().noquote() << machine.runLog().right(200000);
            stop(machine);
        });
        const auto writeBar = [&machine](const QString &bar) {
            MachineSetup::writeBookmarkFile(
                machine.bookmarkFile(), QStringLiteral("BookmarksBar[%1] com.apple.ReadingList[]").arg(bar));
        };
        writeBar(QStringLiteral("a b c"));
        restart(machine);
        QTRY_VERIFY_WITH_TIMEOUT(machine.runLog().contains(QStringLiteral("已按盘面校准 payload 基线"))
                && registered(machine.token),
            20000);

        const QString detected = QStringLiteral("✅ 检测到书签变化，准备上传");
        if (form == QLatin1String("kill"))
            m_server->enqueueReply("1003", FakeServer::Reply::hanging().afterApplying());
        writeBar(uploaded);
        if (form == QLatin1String("quit")) {
            QTRY_VERIFY_WITH_TIMEOUT(machine.runLog().contains(detected), 20000);
            machine.process.terminate();
            // The server answers from this test's event loop, which runs while the exit is awaited.
            QTRY_VERIFY_WITH_TIMEOUT(machine.process.state() == QProcess::NotRunning, 20000);
            QCOMPARE(machine.process.exitStatus(), QProcess::NormalExit);
            QVERIFY(machine.runLog().contains(QStringLiteral("✅ 退出前的书签变更已处理")));
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_server->accountVersion(kAccount), qint64(2), 20000);
        if (restarts) {
            stop(machine);
            writeBar(edit);
            machine.scale = kScale;
            restart(machine);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(
                machine.runLog().contains(QStringLiteral("✅ Verdane 上传成功，已记录 payload 基线")), 20000);
            writeBar(edit);
            QTRY_COMPARE_WITH_TIMEOUT(machine.runLog().count(detected), 2, 20000);
            const int connection = registeredConnection(machine.token);
            if (form == QLatin1String("late push"))
                m_server->sendJson(connection,
                    { { QStringLiteral("action"), QStringLiteral("bookmark_update") },
                        { QStringLiteral("identify"), machine.token }, { QStringLiteral("version"), 2 } });
            else
                m_server->abortConnection(connection);
        }
        const QStringList expected = MachineSetup::barBookmarks(machine.bookmarkFile());

        QTRY_VERIFY_WITH_TIMEOUT(
            machine.runLog().contains(QStringLiteral("✅ 服务器版本[2]即本机上次上传的书签，记为已合并")), 20000);
        const qint64 versions = edit == uploaded ? 2 : 3;
        QTRY_VERIFY_WITH_TIMEOUT(m_server->accountVersion(kAccount) == versions && machine.settled(), 20000);
        QCOMPARE(serverBookmarks(), expected);
        QCOMPARE(MachineSetup::barBookmarks(machine.bookmarkFile()), expected);
        QCOMPARE(m_server->requests("1003").size(), versions - 1);
        QVERIFY(machine.replacedEditsBackup().isEmpty());
        QVERIFY(!machine.runLog().contains(QStringLiteral("丢弃未同步本地节点")));
    }
};

VERDANE_TEST_MAIN(tst_TwoMachines)
#include "tst_twomachines.moc"
