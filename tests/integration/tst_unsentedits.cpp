#include "ControllerTestKit.h"
#include "FakeSafariAgent.h"
#include "FakeServer.h"
#include "LogCapture.h"
#include "MachineSetup.h"
#include "RequestMarker.h"
#include "TestEnvironment.h"
#include "TimerMarker.h"
#include "Timing.h"
#include "TreeLiteral.h"
#include "UnsentEdits.h"
#include "VerdanePayload.h"
#include "ViewController/ViewController.h"
#include "WebSocketManager.h"
#include "platform/FileWatcher.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

using Reply = FakeServer::Reply;

namespace {

const QString kToken = QStringLiteral("edits-token");
const QString kOtherToken = QStringLiteral("other-token");
const QString kAccount = QStringLiteral("account");
const QString kOtherAccount = QStringLiteral("other-account");
const QString kUploadNotProcessed = QStringLiteral("⚠️ 登出前未能上传书签变更");
const QString kRetry = QStringLiteral("🔁 上传失败");

UserDefaults &defaults()
{
    return UserDefaults::standard();
}

// The bookmark file's top level with this bar, in tree-literal notation.
QString fileWith(const QString &bar)
{
    return QStringLiteral("BookmarksBar[%1] com.apple.ReadingList[]").arg(bar);
}

// "<title> <address>" of the bookmarks in a server tree, in order.
QStringList bookmarksOf(const QByteArray &tree)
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
    collect(QJsonDocument::fromJson(tree).array());
    return bookmarks;
}

// What follows the first `line` of the text up to the line's end; empty when it is not there.
QString after(const QString &text, const QString &line)
{
    const qsizetype at = text.indexOf(line);
    if (at < 0)
        return QString();
    const qsizetype from = at + line.size();
    return text.mid(from, text.indexOf(QLatin1Char('\n'), from) - from).trimmed();
}

// One machine as the application runs it: a saved login with automatic sync on, its bookmark file
// granted and first synced with the account's version 1 (bar a b c), the browser's agent taking the
// change records, every address on the fake server.
struct Machine
{
    FakeServer server;
    QString path = ControllerTestKit::safariBookmarksPath();
    std::unique_ptr<ViewController> controller;

    explicit Machine(bool keepICloud)
    {
        for (const char *name :
            { "VERDANE_API_URL_CHINA_MAINLAND", "VERDANE_API_URL_INTERNATIONAL", "VERDANE_API_URL_LOCAL" })
            qputenv(name, server.urlString().toUtf8());
        qputenv("VERDANE_SAFARI_COMMAND", FakeSafariAgent::command(path).toUtf8());
        server.addSession(kAccount, kToken);
        server.addSession(kOtherAccount, kOtherToken);
        server.setAccountTree(kAccount, TreeLiteral::serverTree(QStringLiteral("a b c")).toUtf8(), 1);
        for (const QString &key : { QStringLiteral("lastVersion"), VerdanePayload::kLastPayloadMD5Key,
                 ViewController::bookmarkGrantKey(kOtherToken) })
            defaults().remove(key);
        OwnUploads::forget();
        for (const QString &token : { kToken, kOtherToken })
            UnsentEdits::dropFor(ViewController::accountKeyPrefix(token));
        MachineSetup::writeBookmarkFile(path, fileWith(QStringLiteral("a b c")));
        MachineSetup::saveLogin(defaults(), kToken, path, true, keepICloud);
        start();
        // The file as it is went up in an earlier run: the start's merge, which opens the file for
        // writing to lock it (a write to the watcher), leaves nothing to upload.
        controller->commitMD5Baseline(ViewController::md5(TestFiles::readRaw(path)));
        QTRY_COMPARE(defaults().integer(QStringLiteral("lastVersion")), 1);
        QTRY_VERIFY(WebSocketManager::shared().isPushChannelReady());
        QVERIFY(quiet());
    }

    ~Machine()
    {
        if (QTest::currentTestFailed())
            qWarning().noquote() << LogCapture::wholeLog().right(60000);
        stop();
        global_identify = kToken;
    }

    // The application's start.
    void start()
    {
        controller = std::make_unique<ViewController>();
        controller->viewDidLoad();
    }

    // The push channel goes down, and the controller once its work has ended.
    void stop()
    {
        WebSocketManager::shared().suspend();
        quiet();
        controller.reset();
    }

    QUrl url() const { return QUrl::fromLocalFile(path); }

    void edit(const QString &bar) { MachineSetup::writeBookmarkFile(path, fileWith(bar)); }

    // An edit the watcher does not see: nothing waits to upload it.
    void editUnseen(const QString &bar)
    {
        controller->fileWatcher.reset();
        edit(bar);
    }

    // An edit whose upload waits for its timer.
    void editWaiting(const QString &bar)
    {
        editUnseen(bar);
        controller->armUploadDebounce(60.0, url());
        QTRY_VERIFY(controller->debounceTimer);
    }

    // Every operation queued on the sync chain before now has ended.
    bool chainDrained()
    {
        const auto reached = std::make_shared<bool>(false);
        controller->enqueueSync([reached]() -> QCoro::Task<void> {
            *reached = true;
            co_return;
        });
        return QTest::qWaitFor([&reached] { return *reached; }, kVerdaneTryTimeoutMs);
    }

    // The chain has run dry, and so has what its operations queued or armed at once.
    bool quiet()
    {
        for (int round = 0; round < 3; ++round) {
            if (!chainDrained() || !TimerMarker::waitPast(std::chrono::milliseconds(1)))
                return false;
        }
        return true;
    }

    void login(const QString &token) { controller->adoptSessionAfterLogin(token, QStringLiteral("user@example.com")); }

    QStringList bar() const { return MachineSetup::barBookmarks(path); }
    QStringList serverBar() const { return bookmarksOf(server.accountTree(kAccount)); }
    qsizetype uploads(const QString &token = kToken) const
    {
        qsizetype count = 0;
        for (const FakeServer::Request &request : server.requests("1003"))
            count += request.header("identify") == token.toUtf8() ? 1 : 0;
        return count;
    }
};

QString addressesOf(const QStringList &bookmarks)
{
    QStringList names;
    for (const QString &bookmark : bookmarks)
        names << QUrl(bookmark.section(QLatin1Char(' '), -1)).host().section(QLatin1Char('.'), 0, 0);
    return names.join(QLatin1Char(' '));
}

} // namespace

// Edits the server lacks are known by one comparison, the file's payload against the one last
// synced for the account: wherever the sync settles they are sent, a give-up only pauses them, no
// step of a login that has ended writes the file or the settings, and a logout keeps them for the
// account's next login.
class tst_UnsentEdits : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { global_identify = kToken; }
    void init() { Timing::setScale(0.05); }

    void settlePoint_sendsWhatTheFileHoldsBeyondTheSyncedOne_data()
    {
        QTest::addColumn<QString>("point");
        QTest::addColumn<bool>("edited"); // a bookmark deleted that nothing waits to upload
        for (const char *point : { "answered check", "reconnect", "start", "login to the same account" }) {
            QTest::addRow("%s, edit waiting", point) << QString::fromLatin1(point) << true;
            QTest::addRow("%s, none", point) << QString::fromLatin1(point) << false;
        }
    }

    void settlePoint_sendsWhatTheFileHoldsBeyondTheSyncedOne()
    {
        QFETCH(QString, point);
        QFETCH(bool, edited);
        Machine machine(false);
        const QString bar = edited ? QStringLiteral("a c") : QStringLiteral("a b c");
        machine.editUnseen(bar);
        const qsizetype checks = machine.server.requests("1006").size();
        if (point == QLatin1String("answered check")) {
            machine.controller->checkVersion();
        } else if (point == QLatin1String("reconnect")) {
            machine.server.abortConnection(int(machine.server.wsConnectionCount()) - 1);
        } else if (point == QLatin1String("start")) {
            machine.stop();
            machine.start();
        } else {
            QVERIFY(machine.controller->performLogout());
            machine.login(kToken);
        }
        QTRY_VERIFY(machine.server.requests("1006").size() > checks);
        if (edited)
            QTRY_VERIFY(machine.uploads() == 1 && machine.serverBar() == machine.bar());
        QVERIFY(machine.quiet());
        QCOMPARE(machine.uploads(), edited ? 1 : 0);
        QCOMPARE(addressesOf(machine.bar()), bar);
        QCOMPARE(machine.serverBar(), machine.bar());
        QCOMPARE(machine.server.accountVersion(kAccount), edited ? 2 : 1);
    }

    void logoutWaitRunsOut_theEndedLoginWritesNothing_data()
    {
        QTest::addColumn<bool>("keepICloud");
        QTest::addColumn<bool>("switched"); // another account logs in before the late answer
        for (const bool keepICloud : { false, true }) {
            const char *strategy = keepICloud ? "add only" : "overwrite";
            QTest::addRow("%s, same account", strategy) << keepICloud << false;
            QTest::addRow("%s, another account between", strategy) << keepICloud << true;
        }
    }

    // A bookmark added and accepted (version 2), one deleted, then a logout whose wait for the
    // deletion's upload runs out before the server answers its check. The late answer writes
    // nothing; the named backup holds the deletion, another account leaves it alone, and the next
    // login to the account sends it.
    void logoutWaitRunsOut_theEndedLoginWritesNothing()
    {
        QFETCH(bool, keepICloud);
        QFETCH(bool, switched);
        Machine machine(keepICloud);
        machine.edit(QStringLiteral("a b c d"));
        QTRY_VERIFY(machine.server.accountVersion(kAccount) == 2);
        QVERIFY(machine.quiet());
        machine.editWaiting(QStringLiteral("a c d"));
        machine.server.holdSession(kToken);
        LogCapture log;
        QVERIFY(machine.controller->performLogout());
        if (switched)
            machine.login(kOtherToken);
        machine.server.releaseSession(kToken);
        QVERIFY(machine.quiet());
        QTRY_VERIFY(log.contains(kUploadNotProcessed));

        QCOMPARE(addressesOf(machine.bar()), QStringLiteral("a c d"));
        QVERIFY2(!log.contains(QStringLiteral("版本发生变化")), qPrintable(log.text()));
        QCOMPARE(machine.server.accountVersion(kAccount), 2);
        const QString backup = after(log.text(), QStringLiteral("本地尚未上传的变更已先备份到 "));
        QCOMPARE(addressesOf(MachineSetup::barBookmarks(backup)), QStringLiteral("a c d"));
        if (switched) {
            QCOMPARE(machine.server.accountVersion(kOtherAccount), 0);
            QVERIFY(machine.controller->performLogout());
        }
        machine.login(kToken);
        QTRY_VERIFY(machine.server.accountVersion(kAccount) == 3 && machine.serverBar() == machine.bar());
        QCOMPARE(addressesOf(machine.bar()), QStringLiteral("a c d"));
        QCOMPARE(machine.uploads(kOtherToken), 0);
    }

    void failedManualDownload_thenAnEdit_isSent_data()
    {
        QTest::addColumn<bool>("keepICloud");
        QTest::addColumn<bool>("restart"); // the edit made while the application is not running
        for (const bool keepICloud : { false, true }) {
            const char *strategy = keepICloud ? "add only" : "overwrite";
            QTest::addRow("%s, edit", strategy) << keepICloud << false;
            QTest::addRow("%s, edit and restart", strategy) << keepICloud << true;
        }
    }

    // "Download bookmarks" whose check gets no answer changes nothing: a bookmark deleted after it
    // is sent, not undone by the version the file already holds.
    void failedManualDownload_thenAnEdit_isSent()
    {
        QFETCH(bool, keepICloud);
        QFETCH(bool, restart);
        Machine machine(keepICloud);
        machine.server.enqueueReply("1006", Reply::dropped());
        machine.controller->performManualDownload();
        QVERIFY(machine.quiet());
        QCOMPARE(defaults().integer(QStringLiteral("lastVersion")), 1);
        if (restart) {
            machine.stop();
            machine.edit(QStringLiteral("a c"));
            machine.start();
        } else {
            machine.edit(QStringLiteral("a c"));
        }
        QTRY_VERIFY(machine.server.accountVersion(kAccount) == 2);
        QVERIFY(machine.quiet());
        QCOMPARE(addressesOf(machine.bar()), QStringLiteral("a c"));
        QCOMPARE(machine.serverBar(), machine.bar());
    }

    void uploadOutAtLogout_answeredAfterIt_data()
    {
        QTest::addColumn<bool>("keepICloud");
        QTest::addColumn<bool>("taken"); // else the answer is a lost connection
        QTest::newRow("fails, overwrite") << false << false;
        QTest::newRow("fails, add only") << true << false;
        QTest::newRow("taken, overwrite") << false << true;
    }

    // The deletion's "1003" is out at the logout and is answered after the logout's wait ran out.
    // The logout says it waits for the answer; the answer arms no retry for the login that ended;
    // the next login to the account sends the deletion, or finds the server took it.
    void uploadOutAtLogout_answeredAfterIt()
    {
        QFETCH(bool, keepICloud);
        QFETCH(bool, taken);
        Machine machine(keepICloud);
        machine.server.enqueueReply(
            "1003", taken ? Reply::ok().untilReleased().afterApplying() : Reply::dropped().untilReleased());
        machine.editUnseen(QStringLiteral("a c"));
        machine.controller->armUploadDebounce(0.0, machine.url());
        QTRY_COMPARE(machine.server.requests("1003").size(), 1);
        LogCapture log;
        QVERIFY(machine.controller->performLogout());
        QVERIFY(log.contains(QStringLiteral("⏳ 登出前执行待上传的书签变更")));
        machine.server.releaseHeld();
        QVERIFY(machine.quiet());
        QTRY_VERIFY(log.contains(QStringLiteral("⏳ 登出时书签变更的上传尚未收到答复，本地尚未确认的变更已先备份到 ")));
        QVERIFY2(!log.contains(kUploadNotProcessed), qPrintable(log.text()));
        // Neither counted nor tried again.
        QVERIFY(!log.contains(kRetry));
        QCOMPARE(machine.controller->uploadRetryCount(), 0);
        QVERIFY(!machine.controller->debounceTimer);
        QCOMPARE(log.contains(QStringLiteral("⏭️ 会话已结束：上传已完成，不记录同步基线")), taken);

        machine.login(kToken);
        QTRY_VERIFY(machine.server.accountVersion(kAccount) == 2 && machine.serverBar() == machine.bar());
        QVERIFY(machine.quiet());
        QCOMPARE(addressesOf(machine.bar()), QStringLiteral("a c"));
        QCOMPARE(machine.uploads(), taken ? 1 : 2);
    }

    void outagePastTheRetries_networkBack_sendsTheEdit_data()
    {
        QTest::addColumn<bool>("lostReply"); // an added bookmark taken by the server, its answer lost
        QTest::newRow("plain") << false;
        QTest::newRow("after a lost reply") << true;
    }

    // The push channel is refused and every request fails past the last retry; the bookmark
    // deleted meanwhile is sent once the network is back.
    void outagePastTheRetries_networkBack_sendsTheEdit()
    {
        QFETCH(bool, lostReply);
        Timing::setScale(0.01);
        Machine machine(false);
        QString bar = QStringLiteral("a b c");
        if (lostReply) {
            machine.server.enqueueReply("1003", Reply::dropped().afterApplying());
            LogCapture lost;
            bar += QStringLiteral(" d");
            machine.edit(bar);
            QTRY_VERIFY(lost.contains(QStringLiteral("❌ Verdane 上传失败: ")));
        }
        machine.server.setOutage(true);
        machine.server.refuseUpgrades(503);
        machine.server.abortConnection(int(machine.server.wsConnectionCount()) - 1);
        LogCapture log;
        bar.remove(QStringLiteral("b "));
        machine.edit(bar);
        QTRY_VERIFY(log.contains(QStringLiteral("❌ 上传重试 5 次仍失败，放弃本轮")));

        machine.server.setOutage(false);
        machine.server.refuseUpgrades(0);
        const qsizetype versions = lostReply ? 3 : 2;
        QTRY_VERIFY(machine.server.accountVersion(kAccount) == versions && machine.serverBar() == machine.bar());
        QVERIFY(machine.quiet());
        QCOMPARE(machine.server.accountVersion(kAccount), versions);
        QCOMPARE(addressesOf(machine.bar()), bar);
    }

    void editInsideTheLogoutWait_isSent_data()
    {
        QTest::addColumn<bool>("keepICloud");
        QTest::newRow("overwrite") << false;
        QTest::newRow("add only") << true;
    }

    // A bookmark deleted waits at the logout; while its "1003" is out the user renames another.
    // The rename is sent within the logout's wait, or stays with the account and is sent at its
    // next login.
    void editInsideTheLogoutWait_isSent()
    {
        QFETCH(bool, keepICloud);
        // A real bound for the logout's wait.
        Timing::setScale(1.0);
        Machine machine(keepICloud);
        machine.server.enqueueReply("1003", Reply::ok().untilReleased().afterApplying());
        machine.editWaiting(QStringLiteral("a c"));
        // The rename comes once the deletion's "1003" is out, then the server answers it.
        QTimer renameWhileOut;
        QObject::connect(&renameWhileOut, &QTimer::timeout, &renameWhileOut, [&machine, &renameWhileOut] {
            if (machine.server.requests("1003").isEmpty())
                return;
            renameWhileOut.stop();
            machine.edit(QStringLiteral("a=Renamed c"));
            machine.server.releaseHeld();
        });
        renameWhileOut.start(1);
        LogCapture log;
        QVERIFY(machine.controller->performLogout());
        QVERIFY(!renameWhileOut.isActive());
        // The logout says its edits went only when the rename went too.
        const bool renameSent = machine.serverBar().join(QLatin1Char(' ')).contains(QStringLiteral("Renamed"));
        QCOMPARE(log.contains(QStringLiteral("✅ 登出前的书签变更已处理")), renameSent);
        machine.login(kToken);
        QTRY_VERIFY(machine.serverBar() == machine.bar()
            && machine.serverBar().join(QLatin1Char(' ')).contains(QStringLiteral("Renamed")));
        QVERIFY(machine.quiet());
        QCOMPARE(addressesOf(machine.bar()), QStringLiteral("a c"));
        QVERIFY(machine.bar().constFirst().startsWith(QStringLiteral("Renamed ")));
        QCOMPARE(machine.serverBar(), machine.bar());
    }

    void logoutWithTheNetworkDown_nextLoginSendsTheEdit_data()
    {
        QTest::addColumn<bool>("keepICloud");
        QTest::newRow("overwrite") << false;
        QTest::newRow("add only") << true;
    }

    // The deletion's upload fails at the logout (no network): no retry is promised for it, the
    // copy the log names holds it, and the next login to the account sends it.
    void logoutWithTheNetworkDown_nextLoginSendsTheEdit()
    {
        QFETCH(bool, keepICloud);
        Machine machine(keepICloud);
        machine.editWaiting(QStringLiteral("a c"));
        machine.server.setOutage(true);
        LogCapture log;
        QVERIFY(machine.controller->performLogout());
        QVERIFY(machine.quiet());
        QVERIFY(log.contains(QStringLiteral("⚠️ 登出前未能上传书签变更，本地尚未上传的变更已先备份到 ")));
        QVERIFY(log.contains(QStringLiteral("📝 本地尚未上传的变更随账号保留，下次登录该账号时上传")));
        QVERIFY2(!log.contains(kRetry), qPrintable(log.text()));
        const QString backup = after(log.text(), QStringLiteral("本地尚未上传的变更已先备份到 "));
        QCOMPARE(addressesOf(MachineSetup::barBookmarks(backup)), QStringLiteral("a c"));

        machine.server.setOutage(false);
        machine.login(kToken);
        QTRY_VERIFY(machine.server.accountVersion(kAccount) == 2 && machine.serverBar() == machine.bar());
        QVERIFY(machine.quiet());
        QCOMPARE(addressesOf(machine.bar()), QStringLiteral("a c"));
    }

    // What an account kept at its logout is its own: once another account has synced the file, the
    // next login to the first takes the server's version and sends nothing of the other's.
    void fileSyncedByAnotherAccount_keptStateIsDropped()
    {
        Machine machine(false);
        machine.editUnseen(QStringLiteral("a c"));
        QVERIFY(machine.controller->performLogout());
        machine.server.setAccountTree(kOtherAccount, TreeLiteral::serverTree(QStringLiteral("x y")).toUtf8(), 1);
        ControllerTestKit::grantFileTo(kOtherToken, machine.path);
        LogCapture log;
        machine.login(kOtherToken);
        QTRY_VERIFY(addressesOf(machine.bar()) == QStringLiteral("x y"));
        QVERIFY(machine.quiet());
        QVERIFY(machine.controller->performLogout());
        machine.login(kToken);
        QTRY_VERIFY(addressesOf(machine.bar()) == QStringLiteral("a b c"));
        QVERIFY(machine.quiet());
        QVERIFY(log.contains(QStringLiteral("⏭️ 书签文件或服务器在登出后已有变化，不再沿用登出时随账号保留的同步状态")));
        QCOMPARE(machine.uploads(), 0);
        QCOMPARE(machine.server.accountVersion(kAccount), 1);
    }

    // An account deleted on the server has nothing to send to: its logout asks nothing, waits for
    // nothing and keeps nothing for a next login.
    void deletedAccount_sendsAndKeepsNothing()
    {
        Machine machine(false);
        machine.editWaiting(QStringLiteral("a c"));
        const qsizetype requests = machine.server.requests().size();
        LogCapture log;
        QVERIFY(machine.controller->performLogout(true));
        QVERIFY(RequestMarker::send(machine.server.url()));
        QVERIFY(machine.quiet());
        QCOMPARE(machine.server.requests().size(), requests + 1);
        QVERIFY(!log.contains(QStringLiteral("登出前执行待上传")));
        QVERIFY(!UnsentEdits::keptFor(ViewController::accountKeyPrefix(kToken)));
    }

    // A manual upload answered after a logout and a login to the same account stores nothing for
    // the new login: the tree it sent is not taken as this machine's own.
    void manualUploadAnsweredAfterARelogin_storesNothing()
    {
        Machine machine(false);
        // No check of the new login looks at the tree meanwhile.
        defaults().setBool(ViewController::kAutoSyncKey, false);
        machine.server.enqueueReply("1044", Reply::ok().untilReleased().afterApplying());
        LogCapture log;
        machine.controller->performManualUpload();
        QTRY_COMPARE(machine.server.requests("1044").size(), 1);
        QVERIFY(machine.controller->performLogout());
        machine.login(kToken);
        // The new login has taken back what the account kept.
        QVERIFY(machine.quiet());
        machine.server.releaseHeld();
        QTRY_VERIFY(log.contains(QStringLiteral("结束手动上传书签")));
        QVERIFY(machine.quiet());
        QVERIFY(!OwnUploads::accepted());
    }
};

VERDANE_WIDGET_TEST_MAIN(tst_UnsentEdits)
#include "tst_unsentedits.moc"
