/*
 * Checks how queued bookmark records travel from the outbox into the Sync.Changes list of a
 * bookmark file, and how they leave the queue once a fake agent has consumed them there. A typical
 * test chooses the agent, enqueues records for a file, lets the controller make a pass, and
 * compares the tokens pending in the file with what the outbox still counts and holds in flight.
 * Further tests follow the same records through the phase, the badge and the reset that gives the
 * file up. The outbox, SyncState, the defaults and the environment belong to the whole process, so
 * state left by one test reaches the next unless it is put back. The bookmark file has to exist
 * before a controller adopts it.
 */
#include "ControllerTestKit.h"
#include "FakeSafariAgent.h"
#include "FakeServer.h"
#include "FileOpeners.h"
#include "LogCapture.h"
#include "MachineSetup.h"
#include "SyncOutbox.h"
#include "TestEnvironment.h"
#include "Timing.h"
#include "ViewController/ViewController.h"
#include "platform/AppPaths.h"
#include "platform/SafariLauncher.h"
#include "SyncStrategy/LastSyncedBar.h"
#include "platform/UserDefaults.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using ControllerTestKit::NotificationRecorder;

namespace {

// Serves as the global session token, the controller's identity and the source of the grant key.
// The three have to agree for the controller to adopt the file as this account's.
const QString kToken = QStringLiteral("handoff-token");
const QString kBadgeDidChange = QStringLiteral("com.tarvo.Verdane.syncBadgeDidChange");

// Builds `count` Add records numbered from `first`: addRecords(61, 1) gives token T61 and
// identifier U-61. An empty prefix leaves the token empty instead of making it a bare number,
// which is how the tokenless records are made.
std::vector<SafariSyncChange> addRecords(int first, int count, const QString &tokenPrefix = QStringLiteral("T"))
{
    std::vector<SafariSyncChange> records;
    for (int i = first; i < first + count; ++i)
        records.emplace_back(QStringLiteral("Add"),
            tokenPrefix.isEmpty() ? QString() : tokenPrefix + QString::number(i), QStringLiteral("Leaf"),
            QStringLiteral("U-%1").arg(i));
    return records;
}

// Whatever stands at `path`, removed: a folder with what it holds, anything else as itself.
void removeEntry(const QString &path)
{
    // The empty braces zero the structure before lstat fills it.
    struct stat info
    {
    };
    // lstat looks at the link itself, so a link to a folder falls through to unlink and the folder
    // it leads to keeps its contents. A path where nothing stands is left alone without an error.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return;
    if (S_ISDIR(info.st_mode))
        QDir(path).removeRecursively();
    else
        ::unlink(QFile::encodeName(path).constData());
}

// File type bits of the entry itself, links not followed. A missing entry gives 0, which equals
// none of the S_IF constants the tests compare with.
mode_t typeOf(const QString &path)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & S_IFMT : 0;
}

// The tokens addRecords gives with its default prefix, in the same order: tokenRange(51, 10) is
// T51 to T60.
QStringList tokenRange(int first, int count)
{
    QStringList tokens;
    for (int i = first; i < first + count; ++i)
        tokens << QStringLiteral("T%1").arg(i);
    return tokens;
}


} // namespace

// The hand-off to the bookmark agent: the outbox drain in batches, the iCloud phase, the manual
// run and the rebuild reset.
class tst_SyncHandoff : public QObject
{
    Q_OBJECT

    ViewController *m_controller = nullptr;
    QString m_path;

    // With `consumes` false the command is /bin/true, which exits at once and leaves the file
    // untouched, so records stay pending until a test calls FakeSafariAgent::consume itself. The
    // setting outlives the test, as neither init() nor cleanup() resets it.
    void setAgent(bool consumes)
    {
        qputenv(
            "VERDANE_SAFARI_COMMAND", consumes ? FakeSafariAgent::command(m_path).toUtf8() : QByteArray("/bin/true"));
    }

    // One pass, and the injection it may have queued. The agent started for the last batch has
    // gone by then, as a browser closed between two hand-offs: while it runs none is started.
    void pass()
    {
        // Waiting comes first because a drain asked for while the last agent still runs would
        // start no new one, and a consuming test would then wait for nothing.
        QTRY_VERIFY_WITH_TIMEOUT(!SafariLauncher::isRunning(), 20000);
        m_controller->drainSyncOutboxIfIdle();
        bool done = false;
        // The empty task is a marker queued behind whatever the drain queued. Once it has run, the
        // injection before it is over and the file and outbox can be compared.
        m_controller->enqueueSync([&done]() -> QCoro::Task<void> {
            done = true;
            co_return;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
    }

    // Tokens of the records still waiting in the bookmark file. When no list can be had the result
    // is a lone "?", which matches no expected list, so a failed read cannot pass for "nothing
    // pending".
    QStringList pending() const
    {
        return MachineSetup::pendingTokens(m_path).value_or(QStringList { QStringLiteral("?") });
    }

    // Replaces the controller with a fresh one that has adopted the bookmark file under this
    // account's grant. The old one goes first, so two controllers do not watch the file together;
    // deleting null, as on the first call, does nothing.
    void newController()
    {
        delete m_controller;
        m_controller = new ViewController;
        m_controller->identify = kToken;
        QVERIFY(m_controller->handleSelectedFile(
            QUrl::fromLocalFile(m_path), true, ViewController::bookmarkGrantKey(kToken)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A factor of 1.0 is the full length, so waits that go through Timing shrink to a
        // hundredth.
        Timing::setScale(0.01);
        global_identify = kToken;
        m_path = ControllerTestKit::safariBookmarksPath();
    }

    // The order counts: the file is written and the shared outbox and draining flag are reset
    // before the controller exists, so it finds neither records nor a half-finished drain of the
    // previous test.
    void init()
    {
        ControllerTestKit::writeBookmarkFile(m_path, QStringLiteral("BookmarksBar[a] com.apple.ReadingList[]"));
        SyncOutbox::shared().clear();
        SyncState::setIsDrainingOutbox(false);
        newController();
    }

    // The pointer is nulled because newController() deletes whatever it holds. The scale is set
    // again for the test that raises it to 1.0, including when that test stops at a failed check.
    void cleanup()
    {
        delete m_controller;
        m_controller = nullptr;
        SyncState::setWatch_url(std::nullopt);
        Timing::setScale(0.01);
    }

    // 120 records make three batches, 50 + 50 + 20, so the lines for 50 are expected twice and
    // those for 20 once. The counts also show that no batch was injected or removed twice.
    void drain_batchesOfFifty_consumedByTheAgent()
    {
        setAgent(true);
        SyncOutbox::shared().enqueue(addRecords(1, 120), m_path);
        LogCapture log;
        // The macro evaluates its expression again on each retry, and the comma operator makes a
        // pass before looking at the outbox. The drain thus advances pass by pass until the queue
        // is empty.
        QTRY_VERIFY_WITH_TIMEOUT((pass(), SyncOutbox::shared().isEmpty()), 20000);
        const QString text = log.text();
        QCOMPARE(text.count(QStringLiteral("SyncOutbox: 注入 50 条 Sync.Changes，等待代理消费")), 2);
        QCOMPARE(text.count(QStringLiteral("SyncOutbox: 注入 20 条 Sync.Changes，等待代理消费")), 1);
        QCOMPARE(text.count(QStringLiteral("SyncOutbox: 代理已消费 50 条，从队列移除")), 2);
        QCOMPARE(text.count(QStringLiteral("SyncOutbox: 代理已消费 20 条，从队列移除")), 1);
        QCOMPARE(pending(), QStringList());
        QVERIFY(SyncOutbox::shared().inflightTokens(m_path).isEmpty());
    }

    // Of 60 records the first 50 go into the file and T51 to T60 wait. Further passes neither
    // repeat the batch nor add the next one, and the count stays 60 because records leave the
    // outbox on consumption, not on injection.
    void drain_agentNeverConsumes_holdsTheBatch()
    {
        setAgent(false);
        SyncOutbox::shared().enqueue(addRecords(1, 60), m_path);
        pass();
        QCOMPARE(pending(), tokenRange(1, 50));
        for (int i = 0; i < 3; ++i)
            pass();
        QCOMPARE(pending(), tokenRange(1, 50));
        QCOMPARE(SyncOutbox::shared().count(), 60);
        QCOMPARE(SyncOutbox::shared().inflightTokens(m_path).size(), 50);
    }

    // A file that cannot be read says nothing about consumption: the batch stays in flight and
    // nothing is injected, with one log line however many ticks pass.
    void drain_fileUnreadable_skipsTheTick_data()
    {
        QTest::addColumn<bool>("deleted");
        QTest::newRow("not a property list") << false;
        QTest::newRow("deleted") << true;
    }

    void drain_fileUnreadable_skipsTheTick()
    {
        QFETCH(bool, deleted);
        setAgent(false);
        SyncOutbox::shared().enqueue(addRecords(1, 60), m_path);
        pass();
        // The exact bytes with the batch in them are kept, so that the file can come back later as
        // if it had been out of reach only for a while.
        const QByteArray injected = TestFiles::readRaw(m_path);
        if (deleted)
            QVERIFY(QFile::remove(m_path));
        else
            TestFiles::writeRaw(m_path, "not a plist");
        // Capturing starts after the first pass, so the single expected line comes from the two
        // passes made over the unreadable file.
        LogCapture log;
        pass();
        pass();
        QCOMPARE(log.text().count(QStringLiteral("SyncOutbox: 无法读取书签文件")), 1);
        QCOMPARE(SyncOutbox::shared().count(), 60);
        QCOMPARE(SyncOutbox::shared().inflightTokens(m_path).size(), 50);

        // Readable again and consumed: only now the batch leaves the outbox.
        TestFiles::writeRaw(m_path, injected);
        QVERIFY(FakeSafariAgent::consume(m_path));
        pass();
        // One pass does both steps: it finds the 50 tokens gone and removes them, 60 - 50 = 10,
        // then injects the remaining T51 to T60.
        QCOMPARE(SyncOutbox::shared().count(), 10);
        QCOMPARE(pending(), tokenRange(51, 10));
    }

    // The controller is destroyed and rebuilt while SyncOutbox::shared() lives on in the same
    // process. The new controller has to recognise the 50 records in flight as consumed and go on
    // with T51 to T70, rather than inject T1 to T50 again.
    void restart_withBatchInFlight_doesNotInjectItAgain()
    {
        setAgent(false);
        SyncOutbox::shared().enqueue(addRecords(1, 70), m_path);
        pass();
        QCOMPARE(pending(), tokenRange(1, 50));
        delete m_controller;
        m_controller = nullptr;
        // The agent consumes while the application is not running.
        QVERIFY(FakeSafariAgent::consume(m_path));
        newController();
        LogCapture log;
        pass();
        QVERIFY(log.contains(QStringLiteral("SyncOutbox: 代理已消费 50 条，从队列移除")));
        QCOMPARE(pending(), tokenRange(51, 20));
        QCOMPARE(SyncOutbox::shared().count(), 20);
    }

    // Account 1's batch is in flight in its file and more of its records wait when account 2 logs
    // in, whose grant names another file. Each file gets its own records, and a batch is judged by
    // the file it went into: account 1's wait for its file, whichever account is logged in.
    void accountSwitch_recordsStayWithTheirFile()
    {
        const QString second = QStringLiteral("second-account-token");
        const QString otherPath = QDir::homePath() + QStringLiteral("/profile-2/Bookmarks.plist");
        QVERIFY(QDir().mkpath(QFileInfo(otherPath).absolutePath()));
        ControllerTestKit::writeBookmarkFile(otherPath, QStringLiteral("BookmarksBar[b] com.apple.ReadingList[]"));
        ControllerTestKit::grantFileTo(second, otherPath);
        // A failed check returns from the test early, so the guard puts the global token back on
        // that path too; the following tests rely on it.
        const auto restore = qScopeGuard([] { global_identify = kToken; });
        // Logs out, adopts the other session and waits until the watched address is that account's
        // file. Without the wait a pass could still work on the previous account's file.
        const auto switchTo = [this](const QString &token, const QString &path) {
            QVERIFY(m_controller->performLogout());
            m_controller->adoptSessionAfterLogin(token, QStringLiteral("user@example.com"));
            QTRY_COMPARE(SyncState::watch_url(), std::optional<QUrl>(QUrl::fromLocalFile(path)));
        };
        setAgent(false);
        SyncOutbox::shared().enqueue(addRecords(1, 60), m_path);
        pass();
        QCOMPARE(pending(), tokenRange(1, 50));

        switchTo(second, otherPath);
        SyncOutbox::shared().enqueue(addRecords(61, 1), otherPath);
        LogCapture log;
        pass();
        // The 61st record reaches the second file although 50 records of the first are still in
        // flight: a batch waiting in one file does not hold up another.
        QCOMPARE(MachineSetup::pendingTokens(otherPath), std::optional<QStringList>(tokenRange(61, 1)));
        QCOMPARE(pending(), tokenRange(1, 50));
        QVERIFY(!log.contains(QStringLiteral("SyncOutbox: 代理已消费")));
        // 60 records of the first account and 1 of the second. None has left, as neither file has
        // been consumed yet.
        QCOMPARE(SyncOutbox::shared().count(), 61);

        // Both agents consume; back on account 1 its batch leaves and its last records follow.
        QVERIFY(FakeSafariAgent::consume(m_path));
        QVERIFY(FakeSafariAgent::consume(otherPath));
        switchTo(kToken, m_path);
        pass();
        QVERIFY(log.contains(QStringLiteral("SyncOutbox: 代理已消费 50 条，从队列移除")));
        QCOMPARE(pending(), tokenRange(51, 10));
        QCOMPARE(MachineSetup::pendingTokens(otherPath), std::optional<QStringList>(QStringList()));
        // T51 to T60 are now in flight in the first file. T61 is still queued although its file
        // has been consumed, because the pass was made with the first account's file watched and
        // so did not judge the other one.
        QCOMPARE(SyncOutbox::shared().allTokens(), tokenRange(51, 11));
    }

    // Consumption is told by tokens, so a record without one could not be seen to leave the file.
    // The pass drops the two tokenless records from the outbox and injects T3 and T4.
    void tokenlessRecords_areDroppedWithALogLine()
    {
        setAgent(false);
        SyncOutbox::shared().enqueue(addRecords(1, 2, QString()), m_path);
        SyncOutbox::shared().enqueue(addRecords(3, 2), m_path);
        LogCapture log;
        pass();
        QVERIFY(log.contains(QStringLiteral("SyncOutbox: 丢弃 2 条缺少 Token 的变更")));
        QCOMPARE(pending(), tokenRange(3, 2));
        QCOMPARE(SyncOutbox::shared().count(), 2);
    }

    void injection_joinsRecordsAfterTheFilesOwn()
    {
        PlistDict root = TreeLiteral::fileRoot(QStringLiteral("BookmarksBar[a]"));
        // The file already holds a Delete record with token R, which the injection must keep while
        // adding its own.
        PlistDict del;
        del.insert(QStringLiteral("Type"), QStringLiteral("Delete"));
        del.insert(QStringLiteral("Token"), QStringLiteral("R"));
        PlistDict sync;
        sync.insert(QStringLiteral("Changes"), PlistArray { PlistValue(del) });
        root.insert(QStringLiteral("Sync"), sync);
        TestFiles::writeRaw(m_path, PlistCodec::writeBinary(PlistValue(root)));
        setAgent(false);
        PlistArray batch { PlistValue(addRecords(1, 1).front().toDictionary()) };
        m_controller->injectBatchIntoPlist(batch, QUrl::fromLocalFile(m_path));
        // Both records are there, the injected T1 ahead of the file's own R in the list read back.
        QCOMPARE(pending(), (QStringList { QStringLiteral("T1"), QStringLiteral("R") }));

        // A valid property list whose root is an array has no place for a Sync entry. The
        // injection throws instead of replacing the root, and the domain and code tell this case
        // from a failed read or write.
        TestFiles::writeRaw(m_path, PlistCodec::writeBinary(PlistValue(PlistArray())));
        try {
            m_controller->injectBatchIntoPlist(batch, QUrl::fromLocalFile(m_path));
            QFAIL("a root that is not a dictionary was accepted");
        } catch (const DomainError &error) {
            QCOMPARE(error.domain(), QStringLiteral("SyncOutbox"));
            QCOMPARE(error.code(), -1);
        }
    }

    // The browser writes the file while the injection waits for the file: the injection reads the
    // browser's version and keeps its edit.
    void injection_keepsABrowserWriteMadeWhileItWaits()
    {
        setAgent(false);
        const QByteArray name = QFile::encodeName(m_path);
        const int browserFd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(browserFd >= 0);
        // An flock lock belongs to the open file description, so this one conflicts with an
        // exclusive lock taken through another descriptor even within the same process. That is
        // what lets the test play the browser.
        QCOMPARE(::flock(browserFd, LOCK_SH), 0);
        struct stat info
        {
        };
        QCOMPARE(::fstat(browserFd, &info), 0);
        PlistDict edited = TreeLiteral::fileRoot(QStringLiteral("BookmarksBar[a b] com.apple.ReadingList[]"));
        const QByteArray editedBytes = PlistCodec::writeBinary(PlistValue(edited));
        bool written = false;
        // The injection blocks the main thread while it waits, so the browser acts on a thread of
        // its own. It closes its locked descriptor last: the lock is released after the edit is
        // complete, and the injection cannot read half of it.
        std::thread browser([&] {
            // The deadline bounds the wait for the injection to open the file. Should that not
            // happen, the thread still writes, releases the lock and lets join() return.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!anotherDescriptorOpen(browserFd) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // In place, as a browser may write it.
            const int fd = ::open(name.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            // Opening with O_TRUNC keeps the same inode, so a descriptor opened before the write
            // sees the new content. A short write counts as a failure.
            written = fd >= 0 && ::write(fd, editedBytes.constData(), size_t(editedBytes.size())) == editedBytes.size();
            if (fd >= 0)
                ::close(fd);
            ::close(browserFd);
        });
        m_controller->injectBatchIntoPlist(
            PlistArray { PlistValue(addRecords(1, 1).front().toDictionary()) }, QUrl::fromLocalFile(m_path));
        // Joining comes before `written` is read, as the other thread sets it without any lock.
        browser.join();
        QVERIFY(written);
        // Two addresses, a and b, show that the browser's edit survived; the pending T1 shows that
        // the injection was made on top of it.
        QCOMPARE(MachineSetup::barAddresses(m_path).size(), 2);
        QCOMPARE(pending(), QStringList { QStringLiteral("T1") });
    }

    // After a pushed download, the hand-off writes the download's records into the file: a write of
    // our own, which the watcher sees and finds in step, so that no upload is prepared for it.
    void injection_afterAPushedDownload_isNoEdit()
    {
        FakeServer server;
        server.addSession(QStringLiteral("account"), kToken);
        server.setAccountTree(QStringLiteral("account"), TreeLiteral::serverTree(QStringLiteral("a b")).toUtf8(), 3);
        qputenv("VERDANE_API_URL_CHINA_MAINLAND", server.urlString().toUtf8());
        UserDefaults &defaults = UserDefaults::standard();
        defaults.setString(QStringLiteral("selectedRegion"), QStringLiteral("china_mainland"));
        defaults.setBool(ViewController::kAutoSyncKey, true);
        // The server offers version 3 with the tree "a b" while the file holds just a. Starting
        // from version 0 makes the push a newer one, so there is something to download and records
        // to hand over.
        defaults.setInteger(QStringLiteral("lastVersion"), 0);
        const auto autoSyncOff = qScopeGuard([&defaults] { defaults.setBool(ViewController::kAutoSyncKey, false); });
        // Called once the region and the address variable are set, so that the controller picks up
        // the fake server.
        m_controller->updateSelectedServerURL();
        setAgent(false);

        LogCapture download;
        const QString frame = QStringLiteral(R"({"action":"bookmark_update","identify":"%1","version":3})").arg(kToken);
        std::thread channel([&] { m_controller->handleWebSocketMessage(frame, kToken); });
        channel.join();
        // The download's own write is looked at once it is over.
        QTRY_VERIFY_WITH_TIMEOUT(download.contains(QStringLiteral("MD5是否相同: true")), 20000);
        QCOMPARE(MachineSetup::barAddresses(m_path).size(), 2);
        // The download has written b into the file and left its records in the outbox; the pass
        // below is what puts them into the file.
        QVERIFY(!SyncOutbox::shared().isEmpty());

        LogCapture handOff;
        pass();
        QVERIFY(!pending().isEmpty());
        // The hash of the file as the hand-off left it marks the log line where the watcher looked
        // at that very content. Text before the line may concern the download's write, so
        // verdict() returns what follows it, or nothing while the line is absent.
        const QString looked = QStringLiteral("当前MD5: ") + ViewController::md5(TestFiles::readRaw(m_path));
        const auto verdict = [&] { return handOff.text().section(looked, 1); };
        // Either verdict ends the wait, so a wrong one fails at once with its text in the message
        // instead of running into the timeout.
        QTRY_VERIFY_WITH_TIMEOUT(verdict().contains(QStringLiteral("书签无实质性变化"))
                || verdict().contains(QStringLiteral("检测到书签变化")),
            20000);
        QVERIFY2(verdict().contains(QStringLiteral("书签无实质性变化")), qPrintable(verdict()));
        QVERIFY(!handOff.contains(QStringLiteral("准备上传")));
    }

    void phase_followsThePendingCount()
    {
        setAgent(false);
        SyncOutbox::shared().enqueue(addRecords(1, 3), m_path);
        pass();
        // The pending count is taken away from the caller and the phase is set later, hence the
        // retrying comparison.
        const auto refreshTo = [&](SyncPhase expected) {
            m_controller->refreshICloudSyncStatus(true);
            QTRY_COMPARE(m_controller->currentSyncPhase, expected);
        };
        refreshTo({ SyncPhase::Kind::syncing, 3 });
        QVERIFY(m_controller->syncStatusLine().content.startsWith(QStringLiteral("☁ ")));
        // One of the three records is consumed, so the next refresh shows 2.
        QVERIFY(FakeSafariAgent::consume(m_path, { 1, false, {} }));
        refreshTo({ SyncPhase::Kind::syncing, 2 });
        // Refreshed until the unchanged count has been pending past the threshold, one count at a
        // time: a pile of counts reading the file would keep the agent's write lock waiting.
        LogCapture log;
        QSignalSpy lines(m_controller, &ViewController::syncStatusLineChanged);
        // Bounds the loop for the case that the phase never becomes stalled; the comparison after
        // it then reports the phase actually reached.
        const QDeadlineTimer limit(60000);
        while (m_controller->currentSyncPhase != SyncPhase { SyncPhase::Kind::stalled, 2 } && !limit.hasExpired()) {
            lines.clear();
            m_controller->refreshICloudSyncStatus(true);
            QVERIFY(lines.wait(20000));
        }
        QCOMPARE(m_controller->currentSyncPhase, (SyncPhase { SyncPhase::Kind::stalled, 2 }));
        QVERIFY(log.contains(QStringLiteral("条变更长时间未被 Safari 消费")));
        QCOMPARE(m_controller->syncStatusLine().colorName, QStringLiteral("red"));
        // Neither syncing nor stalled counts as a sync, so there is no date until the pending
        // count has reached 0.
        QVERIFY(!m_controller->lastSyncDate);
        QVERIFY(FakeSafariAgent::consume(m_path));
        refreshTo({ SyncPhase::Kind::synced, 0 });
        QVERIFY(m_controller->lastSyncDate);
        QVERIFY(m_controller->syncStatusLine().content.contains(
            m_controller->lastSyncDate->toString(QStringLiteral("HH:mm"))));

        // An unreadable file is not "synced": the phase stays as it was.
        m_controller->setSyncPhase({ SyncPhase::Kind::syncing, 9 });
        QTRY_COMPARE(m_controller->currentSyncPhase, (SyncPhase { SyncPhase::Kind::syncing, 9 }));
        TestFiles::writeRaw(m_path, "garbage");
        // The log is emptied so that the line waited for comes from this refresh.
        log.reset();
        m_controller->refreshICloudSyncStatus(true);
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("iCloud 状态: 无法读取书签文件")), 20000);
        QCOMPARE(m_controller->currentSyncPhase, (SyncPhase { SyncPhase::Kind::syncing, 9 }));
    }

    void manualICloudSync_withoutAFile_showsTheErrorBadge()
    {
        NotificationRecorder<SyncBadgeStatus> badges(kBadgeDidChange, QStringLiteral("badge"));
        SyncState::setWatch_url(std::nullopt);
        m_controller->manualICloudSyncClicked();
        // The whole list is compared, so the error badge has to come first, without a downloading
        // badge ahead of it.
        QTRY_COMPARE(badges.values(), QList<SyncBadgeStatus> { SyncBadgeStatus::error });
    }

    void manualICloudSync_reportsTheRunOnTheBadge()
    {
        setAgent(false);
        SyncOutbox::shared().enqueue(addRecords(1, 2), m_path);
        pass();
        // The run's full length, so the records are consumed within it however busy the machine is.
        Timing::setScale(1.0);
        NotificationRecorder<SyncBadgeStatus> badges(kBadgeDidChange, QStringLiteral("badge"));
        m_controller->manualICloudSyncClicked();
        // The agent consumes once the run has seen the records pending.
        QTRY_VERIFY_WITH_TIMEOUT(badges.values().contains(SyncBadgeStatus::uploading), 20000);
        QVERIFY(FakeSafariAgent::consume(m_path));
        QTRY_VERIFY_WITH_TIMEOUT(badges.values().contains(SyncBadgeStatus::success), 20000);
        // Consuming after the uploading badge fixes the order of the run: it starts, sees pending
        // records, then sees them gone. Just the first four values are compared, so badges posted
        // after success do not matter.
        QCOMPARE(badges.values().mid(0, 4),
            (QList<SyncBadgeStatus> { SyncBadgeStatus::downloading, SyncBadgeStatus::downloading,
                SyncBadgeStatus::uploading, SyncBadgeStatus::success }));
    }

    // With no file watched the reset stops before its first change: it returns an error, and both
    // the file on disk and the queued record remain.
    void reset_withoutAWatchedFile_changesNothing()
    {
        SyncState::setWatch_url(std::nullopt);
        SyncOutbox::shared().enqueue(addRecords(1, 1), m_path);
        const std::optional<DomainError> error = m_controller->resetBookmarksForICloudRestore();
        QVERIFY(error);
        QCOMPARE(error->domain(), QStringLiteral("Verdane.Operation"));
        QCOMPARE(error->code(), 1);
        QVERIFY(QFile::exists(m_path));
        QCOMPARE(SyncOutbox::shared().count(), 1);
    }

    void reset_handsTheFileBack_keepsItsBackup_andReleasesTheSaveFlag()
    {
        UserDefaults &defaults = UserDefaults::standard();
        // The same grant key with its last character replaced, standing for a second grant whose
        // stored name is Other.plist. It gives the reset something to remove beside the grant it
        // has to keep.
        const QString otherKey = ViewController::bookmarkGrantKey(kToken).chopped(1) + QLatin1Char('1');
        defaults.set(otherKey, PlistValue(QByteArray("{}")));
        defaults.setString(otherKey + QStringLiteral("_filename"), QStringLiteral("Other.plist"));
        SyncOutbox::shared().enqueue(addRecords(1, 3), m_path);
        setAgent(false);
        const QString backups = *AppPaths::appSupportFile(QStringLiteral("safari_backups"));
        // The backups folder is shared with other tests, so the test measures the increase and not
        // a fixed number.
        const qsizetype backupsBefore = QDir(backups).entryList(QDir::Files).size();

        // An edit waiting for its upload when the file is handed back.
        m_controller->armUploadDebounce(60.0, QUrl::fromLocalFile(m_path));
        QTRY_VERIFY(m_controller->debounceTimer);
        QVERIFY(m_controller->fileWatcher);

        // The result is an optional error, so the negation means success.
        QVERIFY(!m_controller->resetBookmarksForICloudRestore());
        QVERIFY(!QFile::exists(m_path));
        QVERIFY(!SyncState::isSavingPlist());
        QVERIFY(!SyncState::watch_url());
        // Until a file is adopted again, the rebuilt one is neither watched nor uploaded.
        QVERIFY(!m_controller->fileWatcher);
        QVERIFY(!m_controller->debounceTimer);
        QVERIFY(SyncOutbox::shared().isEmpty());
        QCOMPARE(defaults.string(ViewController::kPendingICloudRestorePathKey), m_path);
        QVERIFY(defaults.boolean(ViewController::kPendingICloudRestoreConfirmKey));
        QVERIFY(defaults.data(ViewController::bookmarkGrantKey(kToken))); // names Bookmarks.plist: kept
        // The second grant goes together with its name key; leaving one of the pair would keep a
        // name without a grant or the reverse.
        QVERIFY(!defaults.contains(otherKey));
        QVERIFY(!defaults.contains(otherKey + QStringLiteral("_filename")));
        QCOMPARE(QDir(backups).entryList(QDir::Files).size(), backupsBefore + 1);
        QVERIFY(m_controller->resetBookmarksForICloudRestore()); // nothing watched any more
        // The defaults outlive the test, and reset_deletionFails_writesNoKeys expects both keys to
        // be absent.
        defaults.remove(ViewController::kPendingICloudRestorePathKey);
        defaults.remove(ViewController::kPendingICloudRestoreConfirmKey);
    }

    // Rows of what may stand in the data folder under a name the application uses. An empty
    // `place` marks the one entry that is used as it stands; the other rows give the beginning of
    // the expected log line.
    void oddEntryInTheDataFolder_isSetAside_data()
    {
        QTest::addColumn<QString>("name"); // in the data folder
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("place"); // as the set-aside line names it; "" when it is used
        const QString backups = QStringLiteral("safari_backups");
        const QString backupsPlace = QStringLiteral("iCloudSyncTrigger: 备份");
        QTest::newRow("backups: a file") << backups << QStringLiteral("file") << backupsPlace;
        QTest::newRow("backups: a FIFO") << backups << QStringLiteral("fifo") << backupsPlace;
        QTest::newRow("backups: a dangling link") << backups << QStringLiteral("dangling") << backupsPlace;
        QTest::newRow("backups: a link to /dev/zero") << backups << QStringLiteral("device") << backupsPlace;
        QTest::newRow("backups: a link to a folder of the user's") << backups << QStringLiteral("user folder") << QString();
        QTest::newRow("in-flight file: a folder")
            << QStringLiteral("sync_outbox_inflight.plist") << QStringLiteral("folder")
            << QStringLiteral("SyncOutbox: 在途批次记录");
        QTest::newRow("bar last synced: a folder")
            << QStringLiteral("last_synced_bar.plist") << QStringLiteral("folder") << QStringLiteral("同步基线书签栏");
    }

    // What stands where a file or folder of the application's belongs and cannot serve is set aside
    // with one line, and the hand-off goes on. A backups folder that a link leads to is the user's
    // choice: the backup goes into it, and nothing of the user's there is deleted or changed.
    void oddEntryInTheDataFolder_isSetAside()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, place);
        const QString data = AppPaths::appSupportDir();
        const QString path = data + QLatin1Char('/') + name;
        const QString aside = path + QStringLiteral(".corrupt");
        const QByteArray entry = QFile::encodeName(path);
        QTemporaryDir user;
        // Run at the start against leftovers and again at the end. The guard is declared after
        // `user`, so it goes first and removes the link before the temporary folder disappears.
        // removeEntry unlinks it without touching the folder's files.
        const auto clear = [&] {
            removeEntry(path);
            removeEntry(aside);
        };
        clear();
        const auto clearAtEnd = qScopeGuard(clear);
        QStringList userFiles;
        // The link type is the default because the dangling, device and user folder kinds are all
        // links; the other branches overwrite it.
        mode_t made = S_IFLNK;
        if (kind == QLatin1String("file")) {
            TestFiles::writeRaw(path, "a file of the user's");
            made = S_IFREG;
        } else if (kind == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(entry.constData(), 0600), 0);
            made = S_IFIFO;
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkdir(path));
            made = S_IFDIR;
        } else if (kind == QLatin1String("dangling")) {
            QCOMPARE(::symlink("/nonexistent/backup-drive/safari_backups", entry.constData()), 0);
        } else if (kind == QLatin1String("device")) {
            QCOMPARE(::symlink("/dev/zero", entry.constData()), 0);
        } else {
            QVERIFY(user.isValid());
            // QTemporaryDir creates its folder for the owner alone. Opening it up to 0755 makes it
            // visible if the application tightened the permissions of a folder it does not own.
            QCOMPARE(::chmod(QFile::encodeName(user.path()).constData(), 0755), 0);
            const QDateTime past = QDateTime::currentDateTime().addDays(-100);
            // 31 files about 100 days old, one second apart, would be early victims of a cleanup
            // that went by age or number without looking at the names.
            for (int i = 0; i < 31; ++i) {
                // Padding to two digits gives user-00 to user-30, so the order of creation is also
                // the order by name in which entryList returns them.
                userFiles << QStringLiteral("user-%1.plist").arg(i, 2, 10, QLatin1Char('0'));
                TestFiles::writeRaw(user.filePath(userFiles.constLast()), userFiles.constLast().toUtf8());
                QFile file(user.filePath(userFiles.constLast()));
                QVERIFY(file.open(QIODevice::ReadWrite));
                QVERIFY(file.setFileTime(past.addSecs(i), QFileDevice::FileModificationTime));
            }
            QVERIFY(QFile::link(user.path(), path));
        }
        setAgent(false);
        SyncOutbox::shared().enqueue(addRecords(1, 3), m_path);
        LogCapture log;

        pass();
        // Saved here explicitly so that the row with a folder in place of last_synced_bar.plist
        // meets a write. The load below shows that the saved bar can be read back.
        LastSyncedBar::save(BookmarkSyncPreference::ignoreICloud, ServerBarIndex(BookmarkCollections(), nullptr));

        QCOMPARE(pending(), tokenRange(1, 3));
        QCOMPARE(SyncOutbox::shared().inflightTokens(m_path).size(), 3);
        QVERIFY(LastSyncedBar::load(BookmarkSyncPreference::ignoreICloud));
        const QString text = log.text();
        if (place.isEmpty()) {
            QVERIFY2(!text.contains(QStringLiteral("位置被占用")), qPrintable(text));
            QCOMPARE(typeOf(path), mode_t(S_IFLNK));
            QCOMPARE(QDir(user.path()).entryList({ QStringLiteral("user-*") }, QDir::Files), userFiles);
            for (const QString &file : std::as_const(userFiles))
                QCOMPARE(TestFiles::readRaw(user.filePath(file)), file.toUtf8());
            // stat on the folder's own path checks the permissions set above, all twelve mode bits
            // of them.
            struct stat folder
            {
            };
            QCOMPARE(::stat(QFile::encodeName(user.path()).constData(), &folder), 0);
            QCOMPARE(folder.st_mode & 07777, mode_t(0755));
            // The backup went through the link. Its name does not match user-*, so the comparison
            // of the user's files above stays exact.
            QCOMPARE(QDir(user.path()).entryList({ QStringLiteral("Bookmarks_*_pre_sync*.plist") }, QDir::Files).size(), 1);
            return;
        }
        // The reason depends on what belongs there. For the FIFO row the line is
        // "iCloudSyncTrigger: 备份位置被占用 (not a directory)，已移至" and the .corrupt path; for the two
        // .plist rows it says "not a regular file".
        const QString line = QStringLiteral("%1位置被占用 (%2)，已移至 %3")
                                 .arg(place, name == QLatin1String("safari_backups") ? QStringLiteral("not a directory")
                                                                                      : QStringLiteral("not a regular file"),
                                     aside);
        QCOMPARE(text.count(line), 1);
        // Counted without the place as well, so that a second line about some other location would
        // fail the test.
        QCOMPARE(text.count(QStringLiteral("位置被占用")), 1);
        // The entry was moved as it was, a FIFO still a FIFO and a link still a link, and a folder
        // or regular file of the right type now stands at the original path.
        QCOMPARE(typeOf(aside), made);
        QCOMPARE(typeOf(path), mode_t(name == QLatin1String("safari_backups") ? S_IFDIR : S_IFREG));
    }

    // The file is removed behind the controller's back while still watched, so the deletion inside
    // the reset fails with ENOENT. The saving flag must be released on this path too, and the
    // restore keys must stay unwritten, since no file was given up.
    void reset_deletionFails_writesNoKeys()
    {
        QVERIFY(QFile::remove(m_path));
        const std::optional<DomainError> error = m_controller->resetBookmarksForICloudRestore();
        QVERIFY(error);
        QCOMPARE(error->sysErrno(), ENOENT);
        QVERIFY(!SyncState::isSavingPlist());
        QVERIFY(!UserDefaults::standard().contains(ViewController::kPendingICloudRestorePathKey));
        QVERIFY(!UserDefaults::standard().contains(ViewController::kPendingICloudRestoreConfirmKey));
    }
};

// The Q_OBJECT class is defined in a .cpp file, so its .moc has to be included here, after the
// class.
VERDANE_TEST_MAIN(tst_SyncHandoff)
#include "tst_synchandoff.moc"
