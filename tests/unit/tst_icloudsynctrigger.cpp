/*
 * Exercises iCloudSyncTrigger, which hands bookmark changes to the browser's agent through a file:
 * whole-tree saves, planned updates, and edits of one root entry that keep the file's other bytes.
 * Small builders make the trees, ScriptedTrigger puts faults into the write and copy steps, and
 * AtomicFile's sync function offers a hook at the flush. The tests expect a backup, then a new
 * file that takes the old one's place. After a failure they look for the old bytes, no temporary
 * file and no launch. The remaining tests follow the browser start and the wait until the agent
 * has consumed the records.
 */
#include "ErrorCapture.h"
#include "FakeSafariAgent.h"
#include "FaultInjection.h"
#include "FileOpeners.h"
#include "LogCapture.h"
#include "OtherWriters.h"
#include "PlistBytes.h"
#include "TaskWait.h"
#include "TestEnvironment.h"
#include "TestFiles.h"

#include "SafariSyncChange.h"
#include "Timing.h"
#include "iCloudSyncTrigger.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/DomainError.h"
#include "platform/LockedFile.h"
#include "platform/PlistCodec.h"
#include "platform/SafariLauncher.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

using namespace std::chrono_literals;

using TestFiles::readRaw;
using TestFiles::writeRaw;

namespace {

// The writer with its browser start counted instead of run, and its write replaceable.
class ScriptedTrigger : public iCloudSyncTrigger
{
public:
    // Returns 0 or an errno value. While it is empty the real write runs, so a test sets it only
    // when it wants to count, disturb or fail a piece of the new file.
    std::function<int(int fd, QByteArrayView piece)> write;
    // Copies `length` bytes found at offset `at` of `from` to `fd`, returning 0 or an errno value.
    // It stands in for the step that carries kept bytes over when a single root entry is changed.
    std::function<int(int fd, int from, qint64 at, qint64 length)> copy;
    int launches = 0;

    // No process is started here, so a test can tell from the counter alone whether a write asked
    // for the browser.
    void launchSafariInBackground() override { ++launches; }

protected:
    int writeContents(int fd, QByteArrayView piece) override
    {
        return write ? write(fd, piece) : iCloudSyncTrigger::writeContents(fd, piece);
    }
    int copyContents(int fd, int from, qint64 at, qint64 length) override
    {
        return copy ? copy(fd, from, at, length) : iCloudSyncTrigger::copyContents(fd, from, at, length);
    }
};

// Runs inside every flush of a temporary file, before its data goes to disk, while a test sets it.
std::function<void()> g_duringFlush;

// Installed through AtomicFile::setSyncFunction. The hook runs before fsync, while the file is
// written but not yet in place, which is the moment a competing writer is hardest to notice.
int syncWithHook(int fd)
{
    if (g_duringFlush)
        g_duringFlush();
    return ::fsync(fd);
}

// The folders of the files synced through AtomicFile, in order.
QStringList g_syncedFolders;

// The link under /proc/self/fd names the file behind the descriptor: for /a/b/file the folder /a/b
// is recorded. The kernel gives that path with symbolic links resolved, which is why the tests
// compare it with canonical paths.
int recordingSync(int fd)
{
    g_syncedFolders << QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd))).absolutePath();
    return ::fsync(fd);
}

// The UUID, the address and the title all derive from `title`, so a test can tell from a single
// field which writer a bookmark came from.
PlistDict leaf(const QString &title)
{
    PlistDict node;
    node.insert(QStringLiteral("WebBookmarkType"), QStringLiteral("WebBookmarkTypeLeaf"));
    node.insert(QStringLiteral("WebBookmarkUUID"), QStringLiteral("UUID-") + title);
    node.insert(QStringLiteral("URLString"), QStringLiteral("https://example.com/") + title);
    PlistDict uri;
    uri.insert(QStringLiteral("title"), title);
    node.insert(QStringLiteral("URIDictionary"), uri);
    return node;
}

// A bookmark file with one bookmark in the bar and an "Add" record for each token.
PlistValue bookmarkFile(const QStringList &tokens, const QString &title = QStringLiteral("first"))
{
    // The bookmarks lie at Children, first entry, Children. The tests walk the same path to reach
    // the bar, so a change of this shape has to be made in them as well.
    PlistDict bar;
    bar.insert(QStringLiteral("WebBookmarkType"), QStringLiteral("WebBookmarkTypeList"));
    bar.insert(QStringLiteral("Title"), QStringLiteral("BookmarksBar"));
    bar.insert(QStringLiteral("Children"), PlistArray { leaf(title) });
    PlistArray changes;
    // The records differ in their token alone and name the same bookmark by UUID. Without tokens
    // "Changes" is an empty array, not a missing key.
    for (const QString &token : tokens)
        changes.push_back(
            SafariSyncChange(QStringLiteral("Add"), token, QStringLiteral("Leaf"), QStringLiteral("UUID-") + title)
                .toDictionary());
    PlistDict sync;
    sync.insert(QStringLiteral("Changes"), changes);
    PlistDict root;
    root.insert(QStringLiteral("Children"), PlistArray { bar });
    root.insert(QStringLiteral("Sync"), sync);
    return root;
}

// Tells a file replaced by a rename from one rewritten in place: the first has another inode, the
// second keeps it. A path that cannot be examined gives 0.
ino_t inodeOf(const QString &path)
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// Keeps the permission bits and drops the file type, so a regular file with mode 0640 compares
// equal to 0640. A path that cannot be examined gives 0.
mode_t modeOf(const QString &path)
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 0777 : 0;
}

QString backupFolder()
{
    return AppPaths::appSupportDir() + QStringLiteral("/safari_backups");
}

// Hidden files are listed too, so a temporary file left in the folder would be counted. Sorted by
// name, "..._pre_sync.plist" comes before "..._pre_sync_2.plist", because a dot sorts before an
// underscore, and the last entry is the newest. This holds up to _9: a name with _10 would sort
// before _2.
QStringList backups(const QStringList &filters = { QStringLiteral("*") })
{
    return QDir(backupFolder()).entryList(filters, QDir::Files | QDir::Hidden, QDir::Name);
}

// The folder of ours that takes the backups where the backups folder the user chose takes none.
QString standInFolder()
{
    return AppPaths::appSupportDir() + QStringLiteral("/safari_backups_private");
}

// Whatever stands at `path`, gone: a link as itself (never what it leads to), a folder with what it holds.
void removeEntry(const QString &path)
{
    if (QFileInfo(path).isSymLink())
        QFile::remove(path);
    else
        QDir(path).removeRecursively();
}

// Permission bits do not stop the superuser, so a test that closes a folder with chmod proves
// nothing for that user and has to be skipped.
bool isRoot()
{
    return ::geteuid() == 0;
}

// A bookmark file with `count` bookmarks in the bar.
PlistValue manyBookmarks(int count)
{
    // The starting tree already holds one bookmark, so a count of 200 gives 201 in the bar. `bar`
    // refers into `root`, and the appended leaves are therefore part of what is returned.
    PlistValue root = bookmarkFile({});
    PlistArray &bar = *(*root.dict()->find(QStringLiteral("Children"))->array())[0].dict()->find(
        QStringLiteral("Children"))->array();
    for (int i = 0; i < count; ++i)
        bar.push_back(leaf(QStringLiteral("bookmark-%1").arg(i)));
    return root;
}

// `root` with an entry of `size` bytes of data beside the bookmarks.
PlistValue withBlob(PlistValue root, qsizetype size)
{
    // One large value is enough to make the encoded file longer than a write buffer. `root` was
    // taken by value, so the caller's tree stays without the entry.
    root.dict()->insert(QStringLiteral("Blob"), QByteArray(size, 'b'));
    return root;
}

// A root with "Sync" twice, as {"Children": [], "Sync": {}, "Sync": {}}: readers differ on which of
// a repeated key's entries a dictionary holds (ours takes the first, plistlib the last).
QByteArray syncTwiceInTheRoot()
{
    return PlistBytes::fromObjects({ QByteArray("\xD3\x00\x01\x00\x02\x00\x03\x00\x04\x00\x05\x00\x06", 13),
        QByteArray("\x58") + "Children", QByteArray("\x54") + "Sync", QByteArray("\x54") + "Sync",
        QByteArray("\xA0", 1), QByteArray("\xD0", 1), QByteArray("\xD0", 1) });
}

// Follows the time format used in the backup names, in local time and to the second, so a test can
// work out the name a backup will get.
QString stampNow()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
}

} // namespace

// The test functions share one temporary folder, and each gets its own file name in it from
// init(). The backup folders and the setting for the browser command are shared by the whole
// process, so init() and cleanup() put them back between tests and between data rows.
class tst_iCloudSyncTrigger : public QObject
{
    Q_OBJECT

private slots:
    // The application's scaled waits run at a hundredth of their length. A test that changes the
    // scale has to set it back to 0.01 for those after it.
    void initTestCase() { Timing::setScale(0.01); }
    void init();
    // Without this a later test could start the program or agent that an earlier one had set up.
    void cleanup() { qunsetenv("VERDANE_SAFARI_COMMAND"); }

    void write_replacesFileWithBinaryAndKeepsPrivateBackup();
    void write_launchesOnlyWhenAsked_data();
    void write_launchesOnlyWhenAsked();
    void write_failure_keepsOriginalAndDoesNotLaunch_data();
    void write_failure_keepsOriginalAndDoesNotLaunch();
    void write_encoderFailsPartWay_fileUntouched_data();
    void write_encoderFailsPartWay_fileUntouched();
    void write_backupFails_fileUntouched();
    void write_injectedFault_leavesOldFileWithBackup_data();
    void write_injectedFault_leavesOldFileWithBackup();
    void update_rootKeysRepeat_fileUntouched();
    void update_fileChangedMeanwhile_isReadAndPlannedAgain_data();
    void update_fileChangedMeanwhile_isReadAndPlannedAgain();
    void rootEntry_keptBytesGoWrong_fileUntouched_data();
    void rootEntry_keptBytesGoWrong_fileUntouched();
    void rootEntry_writesOnlyWhatTheReaderTakes_data();
    void rootEntry_writesOnlyWhatTheReaderTakes();
    void rootEntry_fileChangedDuringTheCopy_isReadAgain_data();
    void rootEntry_fileChangedDuringTheCopy_isReadAgain();
    void rootEntry_bytesReadBefore_areNotReadAgain_data();
    void rootEntry_bytesReadBefore_areNotReadAgain();
    void write_missingFile_backupFailsThenFileIsCreated();
    void write_fileChangedWhileWaitingForLock_data();
    void write_fileChangedWhileWaitingForLock();
    void backup_sameSecond_keepsEveryBackup();
    void backup_unchangedFile_isNotCopiedAgain_data();
    void backup_unchangedFile_isNotCopiedAgain();
    void backup_prunesToNewestThirtyPlistFiles_data();
    void backup_prunesToNewestThirtyPlistFiles();
    void backup_linkedFolder_prunesOnlyTheBackupsItWrote();
    void backup_linkedFolderTakesNoFile_privateFolderStandsIn_data();
    void backup_linkedFolderTakesNoFile_privateFolderStandsIn();
    void launch_withoutCommand_logsFailure();
    void launch_whileTheLastStillRuns_startsItOnceMoreAfter();
    void pendingTokens_data();
    void pendingTokens();
    void waitForChangesCleared_data();
    void waitForChangesCleared();
    void agent_consumesAfterLaunch_andAssignsServerIDs();

private:
    // Files in the bookmark file's folder other than the bookmark files themselves.
    QStringList leftovers() const
    {
        // Recognises the writer's temporary files by "tmp" anywhere in the name, hidden ones
        // included. A test that puts a file of its own into this folder must keep those letters
        // out of its name, or it will be taken for a leftover.
        return QDir(QFileInfo(m_plist).absolutePath())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
            .filter(QRegularExpression(QStringLiteral("tmp")));
    }

    // Set by init() for each run. The injected-fault test points it to a file in a folder of its
    // own.
    QString m_plist;
    QTemporaryDir m_dir;
};

void tst_iCloudSyncTrigger::init()
{
    // A browser started by the previous test is not this test's.
    QTRY_VERIFY_WITH_TIMEOUT(!SafariLauncher::isRunning(), 20000);
    // A test may have left the backups folder as a link to a user's folder. removeEntry() then
    // takes away the link and leaves the files behind it alone.
    removeEntry(backupFolder());
    removeEntry(standInFolder());
    // Goes together with the folders: a record of backups written by an earlier test must not
    // decide what this one prunes.
    QFile::remove(AppPaths::appSupportDir() + QStringLiteral("/safari_backups_written.plist"));
    QVERIFY(m_dir.isValid());
    // The rows of a data-driven test share this name, so the file of the row before is removed and
    // each row starts without one.
    m_plist = m_dir.filePath(QStringLiteral("Bookmarks-%1.plist").arg(QTest::currentTestFunction()));
    QFile::remove(m_plist);
}

void tst_iCloudSyncTrigger::write_replacesFileWithBinaryAndKeepsPrivateBackup()
{
    // The original is XML on purpose. The written file must turn out binary, while the backup must
    // still hold these exact bytes and not a re-encoded copy.
    const QByteArray original = PlistCodec::writeXml(bookmarkFile({ QStringLiteral("A") }));
    writeRaw(m_plist, original);
    QVERIFY(QFile::setPermissions(m_plist, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    const ino_t inode = inodeOf(m_plist);
    const PlistValue tree = bookmarkFile({ QStringLiteral("B") }, QStringLiteral("second"));
    LogCapture log;
    g_syncedFolders.clear();
    AtomicFile::setSyncFunction(recordingSync);
    // The sync function is static state. The guard puts the default back even when a failed check
    // leaves the test early.
    const auto restoreSync = qScopeGuard([] { AtomicFile::setSyncFunction(nullptr); });

    ScriptedTrigger trigger;
    trigger.savePlistFileWithSync(tree, QUrl::fromLocalFile(m_plist), false);
    // Only the new file is synced before it takes the old one's place: the backup is a step back
    // from a file that stays whole on disk until then.
    QCOMPARE(g_syncedFolders, QStringList { QFileInfo(m_plist).canonicalPath() });

    // A new file took the old one's place, with its permissions, and nothing else was left behind.
    const QByteArray written = readRaw(m_plist);
    // The new file is created while the old one still exists, so the two cannot share an inode
    // number. Equal numbers would mean the old file had been written in place.
    QVERIFY(inodeOf(m_plist) != inode);
    QCOMPARE(modeOf(m_plist), mode_t(0640));
    QCOMPARE(leftovers(), QStringList());
    QVERIFY(written.startsWith("bplist00"));
    QCOMPARE(PlistCodec::read(written), tree);
    const QStringList files = backups();
    QCOMPARE(files.size(), 1);
    const QString backup = backupFolder() + QLatin1Char('/') + files.first();
    QCOMPARE(readRaw(backup), original);
    // The bookmark file is readable by its group at 0640, yet the backup and its folder are open
    // to the owner alone.
    QCOMPARE(modeOf(backup), mode_t(0600));
    QCOMPARE(modeOf(backupFolder()), mode_t(0700));
    QVERIFY(log.contains(QStringLiteral("iCloudSyncTrigger: 已备份 -> ") + backup));
    QVERIFY(log.contains(QStringLiteral("iCloudSyncTrigger: plist 就地写回成功 (%1 字节)").arg(written.size())));

    // The copy kept before an overwrite replaces unsent edits may be their only copy: it is synced.
    g_syncedFolders.clear();
    QVERIFY(trigger.backupBookmarksFile(QUrl::fromLocalFile(m_plist)));
    QCOMPARE(g_syncedFolders, QStringList { QFileInfo(backupFolder()).canonicalFilePath() });
}

void tst_iCloudSyncTrigger::write_launchesOnlyWhenAsked_data()
{
    QTest::addColumn<bool>("launchSafari");
    QTest::newRow("asked") << true;
    QTest::newRow("not asked") << false;
}

void tst_iCloudSyncTrigger::write_launchesOnlyWhenAsked()
{
    QFETCH(bool, launchSafari);
    writeRaw(m_plist, PlistCodec::writeBinary(bookmarkFile({})));
    ScriptedTrigger trigger;
    trigger.savePlistFileWithSync(bookmarkFile({ QStringLiteral("A") }), QUrl::fromLocalFile(m_plist), launchSafari);
    // Both rows write the same tree, so the flag passed in is the one thing that can make the
    // counter differ.
    QCOMPARE(trigger.launches, launchSafari ? 1 : 0);
}

void tst_iCloudSyncTrigger::write_failure_keepsOriginalAndDoesNotLaunch_data()
{
    using Write = std::function<int(int, QByteArrayView)>;
    QTest::addColumn<Write>("write");
    QTest::addColumn<int>("expectedErrno");
    // The new file is written a buffer at a time: each fault strikes its second piece.
    const auto onSecondPiece = [](const std::function<int(int, QByteArrayView)> &fault) {
        // The counter belongs to the stored function and starts at 0. The first piece is written
        // normally, the second meets the fault, and later pieces would be written normally again.
        return Write([fault, pieces = 0](int fd, QByteArrayView piece) mutable {
            return ++pieces == 2 ? fault(fd, piece) : AtomicFile::writeAll(fd, piece);
        });
    };
    QTest::newRow("disk full part-way") << onSecondPiece([](int fd, QByteArrayView piece) {
        // Half of the piece reaches the file before the error is reported, as on a disk that fills
        // up. A real error from that half is passed on instead.
        const int error = AtomicFile::writeAll(fd, piece.first(piece.size() / 2));
        return error ? error : ENOSPC;
    }) << ENOSPC;
    QTest::newRow("bytes lost, reported as written") << onSecondPiece([](int fd, QByteArrayView piece) {
        // The last byte is dropped but success is returned, so the writer has to find the loss by
        // itself. The EIO expected here is its own verdict, not something the fault reported.
        return AtomicFile::writeAll(fd, piece.chopped(1));
    }) << EIO;
    QTest::newRow("a byte changed, reported as written") << onSecondPiece([](int fd, QByteArrayView piece) {
        QByteArray changed = piece.toByteArray();
        // The length stays right, so a check of the size would miss this one and the content has
        // to be compared. Flipping this bit turns a "b" of the filler, 0x62, into "B", 0x42.
        changed[changed.size() / 2] = char(changed[changed.size() / 2] ^ 0x20);
        return AtomicFile::writeAll(fd, changed);
    }) << EIO;
}

void tst_iCloudSyncTrigger::write_failure_keepsOriginalAndDoesNotLaunch()
{
    using Write = std::function<int(int, QByteArrayView)>;
    QFETCH(Write, write);
    QFETCH(int, expectedErrno);
    const QByteArray original = PlistCodec::writeBinary(bookmarkFile({ QStringLiteral("A") }));
    writeRaw(m_plist, original);
    ScriptedTrigger trigger;
    trigger.write = write;

    // The launch argument is left at its default, which asks for the browser. The launch count of
    // 0 below therefore shows that the failure held the start back.
    const auto error = errorOf([&] {
        // Filler of two buffers ensures that there is a second piece, without which the fault
        // would not strike.
        trigger.savePlistFileWithSync(withBlob(bookmarkFile({ QStringLiteral("B") }), 2 * PlistCodec::kWriteBuffer),
            QUrl::fromLocalFile(m_plist));
    });
    QVERIFY(error);
    QCOMPARE(error->sysErrno(), expectedErrno);
    QCOMPARE(readRaw(m_plist), original);
    QCOMPARE(leftovers(), QStringList());
    QCOMPARE(trigger.launches, 0);
    // The backup is made before the new file is written, so it is there although the write failed.
    QCOMPARE(backups().size(), 1);
}

void tst_iCloudSyncTrigger::write_encoderFailsPartWay_fileUntouched_data()
{
    QTest::addColumn<bool>("update");
    QTest::newRow("save") << false;
    QTest::newRow("update") << true;
}

void tst_iCloudSyncTrigger::write_encoderFailsPartWay_fileUntouched()
{
    QFETCH(bool, update);
    const QByteArray original = PlistCodec::writeBinary(bookmarkFile({ QStringLiteral("A") }));
    writeRaw(m_plist, original);
    // The new tree is found too large only once a piece of it is in the new file.
    LockedFile::setMaxSize(2 * PlistCodec::kWriteBuffer);
    // The limit is static state as well and would otherwise make later tests refuse their files.
    const auto restoreLimit = qScopeGuard([] { LockedFile::setMaxSize(0); });
    // With a limit of two buffers and filler of three, the encoder can hand over a first piece
    // before it meets the limit. A tree refused at the outset would not test the clean-up of a
    // half-written file.
    const PlistValue tooLarge = withBlob(bookmarkFile({ QStringLiteral("B") }), 3 * PlistCodec::kWriteBuffer);
    ScriptedTrigger trigger;
    qint64 written = 0;
    // Counts the bytes and then really writes them, so the temporary file exists and has content
    // when the encoder gives up.
    trigger.write = [&written](int fd, QByteArrayView piece) {
        written += piece.size();
        return AtomicFile::writeAll(fd, piece);
    };
    LogCapture log;

    const auto error = errorOf([&] {
        const QUrl url = QUrl::fromLocalFile(m_plist);
        // Both ways of writing a whole tree end in the same encoder. The update path gets the
        // oversized tree by having its plan replace the root.
        if (update)
            trigger.updatePlistFileWithSync(url, [&tooLarge](PlistValue &root) {
                root = tooLarge;
                return true;
            });
        else
            trigger.savePlistFileWithSync(tooLarge, url);
    });
    QVERIFY(error);
    QCOMPARE(error->domain(), PlistCodec::kErrorDomain);
    QCOMPARE(error->code(), int(PlistCodec::TooLarge));
    // Proves that the failure came part-way, with at least one full buffer already handed over.
    QVERIFY(written >= PlistCodec::kWriteBuffer);
    QCOMPARE(readRaw(m_plist), original);
    QCOMPARE(leftovers(), QStringList());
    QCOMPARE(trigger.launches, 0);
    QVERIFY(!log.contains(QStringLiteral("plist 就地写回成功")));
}

void tst_iCloudSyncTrigger::write_backupFails_fileUntouched()
{
    const QByteArray original = PlistCodec::writeBinary(bookmarkFile({ QStringLiteral("A") }));
    writeRaw(m_plist, original);
    LogCapture log; // the run log stays where it was
    // The data folder lies below a file: no backup folder can be made there.
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    const QString blocking = m_dir.filePath(QStringLiteral("a-file"));
    writeRaw(blocking, "a file where a folder belongs");
    qputenv("XDG_DATA_HOME", QFile::encodeName(blocking));
    ScriptedTrigger trigger;

    const auto error = errorOf([&] {
        trigger.savePlistFileWithSync(bookmarkFile({ QStringLiteral("B") }), QUrl::fromLocalFile(m_plist));
    });
    // Restored before the first check: a failed QVERIFY returns at once and would leave the
    // following tests with a data folder that cannot exist.
    qputenv("XDG_DATA_HOME", dataHome);
    QFile::remove(blocking);
    QVERIFY(error);
    QVERIFY(log.contains(QStringLiteral("iCloudSyncTrigger: 备份失败: ")));
    // With an existing file, no backup means no write. A file that is missing altogether is
    // treated differently, as write_missingFile_backupFailsThenFileIsCreated shows.
    QCOMPARE(readRaw(m_plist), original);
    QCOMPARE(trigger.launches, 0);
}

void tst_iCloudSyncTrigger::write_injectedFault_leavesOldFileWithBackup_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("disk full") << QStringLiteral("disk full");
    QTest::newRow("file-size limit") << QStringLiteral("--size-limit");
    QTest::newRow("killed mid-write") << QStringLiteral("--kill-mid-write");
}

void tst_iCloudSyncTrigger::write_injectedFault_leavesOldFileWithBackup()
{
    QFETCH(QString, fault);
    // Room for 64 * 1024 = 65536 bytes. The small original fits, while the new content must exceed
    // twice that, 131072 bytes, and so cannot be finished within the limit.
    constexpr qint64 kRoom = 64 * 1024;
    const QString disk = m_dir.filePath(QStringLiteral("disk"));
    QVERIFY(QDir().mkpath(disk));
    // Set for the "disk full" row alone. The two other rows use the same path as an ordinary
    // folder.
    std::optional<FaultInjection::SmallDisk> smallDisk;
    if (fault == QLatin1String("disk full"))
        smallDisk.emplace(disk, kRoom);
    m_plist = disk + QStringLiteral("/Bookmarks.plist");
    const QByteArray original = PlistCodec::writeBinary(bookmarkFile({ QStringLiteral("A") }));
    writeRaw(m_plist, original);
    const PlistValue large = manyBookmarks(3000);
    QVERIFY(PlistCodec::writeBinary(large).size() > 2 * kRoom);

    if (smallDisk) {
        const auto error = errorOf([&] {
            ScriptedTrigger().savePlistFileWithSync(large, QUrl::fromLocalFile(m_plist), false);
        });
        QVERIFY(error);
        QCOMPARE(error->sysErrno(), ENOSPC);
    } else {
        // A size limit or a kill would strike the test itself, so those two faults are met by a
        // child process. The new content is passed to it as a file.
        const QString content = m_dir.filePath(QStringLiteral("new-content.plist"));
        writeRaw(content, PlistCodec::writeBinary(large));
        QStringList arguments{fault};
        if (fault == QLatin1String("--size-limit"))
            arguments << QString::number(kRoom);
        // For the size limit the arguments become: --size-limit 65536 bookmarks, then the path of
        // the bookmark file, then the path of the new content.
        arguments << QStringLiteral("bookmarks") << m_plist << content;
        const FaultInjection::ChildOutcome outcome = FaultInjection::runFaultyWriter(arguments);
        // The child reports the errno value as its exit code, here EFBIG. In the other row it does
        // not get to exit by itself, so what counts is that it was killed.
        if (fault == QLatin1String("--size-limit"))
            QCOMPARE(outcome.exitCode, EFBIG);
        else
            QVERIFY(outcome.killed);
    }

    // The old content, complete and readable, and its backup.
    QCOMPARE(readRaw(m_plist), original);
    QCOMPARE(PlistCodec::readFile(m_plist), bookmarkFile({ QStringLiteral("A") }));
    // The child uses the same data folder as this process, which is why its backup shows up in
    // this listing.
    const QStringList files = backups();
    QCOMPARE(files.size(), 1);
    QCOMPARE(readRaw(backupFolder() + QLatin1Char('/') + files.first()), original);
    // The small disk has to be released before the folder it was set up on can be removed.
    smallDisk.reset();
    QDir(disk).removeRecursively();
}

void tst_iCloudSyncTrigger::update_fileChangedMeanwhile_isReadAndPlannedAgain_data()
{
    QTest::addColumn<QString>("when");
    QTest::addColumn<int>("interferences"); // how many attempts another writer spoils
    QTest::newRow("replaced before our write") << QStringLiteral("plan") << 1;
    QTest::newRow("replaced during our write") << QStringLiteral("write") << 1;
    QTest::newRow("replaced while our file is flushed") << QStringLiteral("flush") << 1;
    QTest::newRow("written in place during our write") << QStringLiteral("in place") << 2;
    // Spoiling as many attempts as the trigger is willing to make leaves it none to succeed with,
    // so this row must end in an error.
    QTest::newRow("replaced every time: a clear error") << QStringLiteral("write") << iCloudSyncTrigger::kUpdateAttempts;
}

void tst_iCloudSyncTrigger::update_fileChangedMeanwhile_isReadAndPlannedAgain()
{
    QFETCH(QString, when);
    QFETCH(int, interferences);
    writeRaw(m_plist, PlistCodec::writeBinary(bookmarkFile({}, QStringLiteral("first"))));
    int spoiled = 0;
    QByteArray theirs;
    // Each hook calls this with its own moment, and it acts only at the moment the row asks for.
    // "in place" names a way of writing rather than a moment, so it acts at "write". Once
    // `spoiled` reaches `interferences` it does nothing more: with 1, the first attempt is spoiled
    // and the second goes through.
    const auto interfere = [&](const QString &now) {
        if (now != (when == QLatin1String("in place") ? QStringLiteral("write") : when) || spoiled == interferences)
            return;
        ++spoiled;
        // The title carries the number of the interference, so the checks can tell which version a
        // plan was made from.
        theirs = PlistCodec::writeBinary(bookmarkFile({}, QStringLiteral("theirs-%1").arg(spoiled)));
        if (when == QLatin1String("in place")) {
            // Truncating and rewriting keeps the inode. A trigger that looked for a changed inode
            // alone would miss this writer.
            QFile file(m_plist);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(theirs);
            return;
        }
        // The rename puts a different file under the path, while a descriptor that is already open
        // still leads to the old one.
        const QString replacement = m_plist + QStringLiteral(".theirs");
        writeRaw(replacement, theirs);
        QVERIFY(std::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(m_plist).constData()) == 0);
    };
    ScriptedTrigger trigger;
    bool ourFileWritten = false; // only the flush of our file interferes
    trigger.write = [&](int fd, QByteArrayView piece) {
        interfere(QStringLiteral("write"));
        ourFileWritten = true;
        return AtomicFile::writeAll(fd, piece);
    };
    g_duringFlush = [&] {
        // Backups may be flushed as well. The flag is set once a piece of our file has been
        // written and is cleared here, so a flush with no write before it is passed over.
        if (std::exchange(ourFileWritten, false))
            interfere(QStringLiteral("flush"));
    };
    AtomicFile::setSyncFunction(syncWithHook);
    // The hook refers to locals of this test and must be gone before they are.
    const auto restoreSync = qScopeGuard([] {
        AtomicFile::setSyncFunction(nullptr);
        g_duringFlush = nullptr;
    });
    int plans = 0;
    QStringList plannedFrom;
    // Notes which file it was given by the address of the first bookmark, adds ours and only then
    // lets the other writer in. The interference thus comes after the read and before the write.
    // Returning true asks for the tree to be written.
    const auto plan = [&](PlistValue &root) {
        ++plans;
        PlistArray &bar = *(*root.dict()->find(QStringLiteral("Children"))->array())[0].dict()->find(
            QStringLiteral("Children"))->array();
        plannedFrom << *bar.front().string(QStringLiteral("URLString"));
        bar.push_back(leaf(QStringLiteral("ours")));
        interfere(QStringLiteral("plan"));
        return true;
    };

    const auto error = errorOf([&] { trigger.updatePlistFileWithSync(QUrl::fromLocalFile(m_plist), plan, false); });

    const PlistValue onDisk = PlistCodec::readFile(m_plist);
    const PlistArray &bar = *onDisk["Children"].array()->front()["Children"].array();
    // Each attempt planned once and was spoiled once. `theirs` holds the bytes of the last
    // interference, and they must still be on disk untouched.
    if (interferences == iCloudSyncTrigger::kUpdateAttempts) {
        QVERIFY(error);
        QCOMPARE(error->domain(), iCloudSyncTrigger::kErrorDomain);
        QCOMPARE(error->code(), int(iCloudSyncTrigger::FileKeptChanging));
        QCOMPARE(readRaw(m_plist), theirs); // the other writer's file stays as it left it
        QCOMPARE(plans, iCloudSyncTrigger::kUpdateAttempts);
    } else {
        QVERIFY(!error);
        // Planned again from the other writer's file, whose bookmark is kept beside ours.
        QCOMPARE(plans, interferences + 1);
        QCOMPARE(plannedFrom.last(), QStringLiteral("https://example.com/theirs-%1").arg(interferences));
        // Their bookmark and ours, in that order. A count of 1 or a wrong first plan would mean
        // that one writer's change had been lost.
        QCOMPARE(bar.size(), std::size_t(2));
        QCOMPARE(bar.back(), PlistValue(leaf(QStringLiteral("ours"))));
        // The file we replaced was backed up first.
        bool backedUp = false;
        // Spoiled attempts may have left backups too, so the test looks for one with the right
        // bytes instead of relying on a name or a number.
        for (const QString &name : backups())
            backedUp |= readRaw(backupFolder() + QLatin1Char('/') + name) == theirs;
        QVERIFY(backedUp);
    }
    QCOMPARE(leftovers(), QStringList());
}

// A whole file written from a root whose keys repeat would hold what one reader sees and another
// does not: nothing is planned or written.
void tst_iCloudSyncTrigger::update_rootKeysRepeat_fileUntouched()
{
    const QByteArray file = syncTwiceInTheRoot();
    writeRaw(m_plist, file);
    ScriptedTrigger trigger;
    int plans = 0;
    const auto error = errorOf([&] {
        // The plan would replace the repeated key with a single entry. It must not be reached,
        // because the file is refused while it is being read.
        trigger.updatePlistFileWithSync(QUrl::fromLocalFile(m_plist), [&plans](PlistValue &root) {
            ++plans;
            root.dict()->insert(QStringLiteral("Sync"), PlistDict());
            return true;
        }, false);
    });
    QVERIFY(error);
    QCOMPARE(error->code(), int(PlistCodec::RepeatedKey));
    QCOMPARE(plans, 0);
    QCOMPARE(readRaw(m_plist), file);
    // The refusal comes before the backup step, so even the backup folder stays empty.
    QCOMPARE(backups(), QStringList());
    QCOMPARE(leftovers(), QStringList());
}

void tst_iCloudSyncTrigger::rootEntry_keptBytesGoWrong_fileUntouched_data()
{
    using Copy = std::function<int(int, int, qint64, qint64)>;
    QTest::addColumn<Copy>("copy");
    QTest::addColumn<int>("expectedErrno");
    QTest::newRow("disk full part-way") << Copy([](int fd, int from, qint64 at, qint64 length) {
        // The argument order differs: this function receives the target descriptor first, while
        // AtomicFile::copyAll takes the source and its offset before the target. Half of the run
        // is copied, then the disk counts as full.
        const int error = AtomicFile::copyAll(from, at, fd, length / 2);
        return error ? error : ENOSPC;
    }) << ENOSPC;
    QTest::newRow("a byte lost, reported as copied") << Copy([](int fd, int from, qint64 at, qint64 length) {
        // One byte is missing although success is returned, so the trigger has to notice the short
        // copy by itself and answer with EIO.
        return AtomicFile::copyAll(from, at, fd, length - 1);
    }) << EIO;
    QTest::newRow("a byte changed, reported as copied") << Copy([](int fd, int from, qint64 at, qint64 length) {
        if (const int error = AtomicFile::copyAll(from, at, fd, length))
            return error;
        // After the copy the target stands at the end of the run. With a run of 100 bytes that
        // ends at 500, the byte at 450 is changed.
        const off_t middle = ::lseek(fd, 0, SEEK_CUR) - off_t(length / 2);
        char byte = 0;
        if (::pread(fd, &byte, 1, middle) != 1)
            return errno;
        byte = char(byte ^ 0x20);
        // pread and pwrite leave the file position alone, so the trigger goes on writing where the
        // copy ended. The changed byte is then the only difference, and the length gives no hint
        // of it.
        return ::pwrite(fd, &byte, 1, middle) == 1 ? 0 : errno;
    }) << EIO;
}

void tst_iCloudSyncTrigger::rootEntry_keptBytesGoWrong_fileUntouched()
{
    using Copy = std::function<int(int, int, qint64, qint64)>;
    QFETCH(Copy, copy);
    QFETCH(int, expectedErrno);
    // Many bookmarks make a long run of kept bytes, which gives the faults something to halve,
    // shorten or change.
    const QByteArray original = PlistCodec::writeBinary(manyBookmarks(200));
    writeRaw(m_plist, original);
    ScriptedTrigger trigger;
    trigger.copy = copy;
    // Borrows the "Sync" entry of a complete tree, so the new value has the same form as in a real
    // file.
    const PlistValue sync = bookmarkFile({ QStringLiteral("B") })["Sync"];

    const auto error = errorOf([&] {
        // The function is given the old entry and returns the new one. Here the old one is ignored
        // and the result is fixed, so a failure can come from the copying alone. The final
        // argument asks for the browser, which must not start after a failure.
        trigger.updateRootEntryWithSync(
            QUrl::fromLocalFile(m_plist), QStringLiteral("Sync"), [&sync](const PlistValue &) { return sync; },
            DomainError(QStringLiteral("test"), 1, QString()), true);
    });
    QVERIFY(error);
    QCOMPARE(error->sysErrno(), expectedErrno);
    QCOMPARE(readRaw(m_plist), original);
    QCOMPARE(leftovers(), QStringList());
    QCOMPARE(trigger.launches, 0);
}

// Files of other writers keep their bytes and gain the entry. A file whose objects do not all lie
// before its offset table, that the reader refuses, or whose root or entry repeats a key, is left as
// it is: the edit would lose objects, leave a file no reader takes, or records one reader sees and
// another does not.
void tst_iCloudSyncTrigger::rootEntry_writesOnlyWhatTheReaderTakes_data()
{
    QTest::addColumn<QByteArray>("file");
    // Holds the code the reader is expected to refuse the file with. The codes differ by cause, so
    // a file turned away for the wrong reason fails the row.
    QTest::addColumn<int>("refusedWith"); // 0: written
    const QByteArray ours = PlistCodec::writeBinary(manyBookmarks(3));
    QTest::newRow("our writer") << ours << 0;
    // The content is that of the row before, laid out by another library. The kept bytes then come
    // in an arrangement that our own writer does not have to share.
    QTest::newRow("libplist") << OtherWriters::libplist(ours) << 0;
    QTest::newRow("plistlib") << OtherWriters::plistlib(ours) << 0;
    // The root {"Children": <object 2>}.
    const QByteArray root("\xD1\x00\x01\x00\x02", 5);
    const QByteArray children = QByteArray("\x58") + "Children";
    QTest::newRow("a title after the offset table")
        << PlistBytes::fromObjects({ root, children, QByteArray("\xA1\x00\x03", 3), QByteArray("\x51x") }, 0, 4, 2, 1)
        << int(PlistCodec::NotAPropertyList);
    QTest::newRow("a UID") << PlistBytes::fromObjects({ root, children, QByteArray("\x80\x05", 2) })
                           << int(PlistCodec::HoldsUid);
    QTest::newRow("a byte over 0x7F in an ASCII string") << PlistBytes::fromObjects(
        { root, children, QByteArray("\x52") + "a\xE9" }) << int(PlistCodec::NotAPropertyList);
    QTest::newRow("Sync twice in the root") << syncTwiceInTheRoot() << int(PlistCodec::RepeatedKey);
    const QByteArray sync = QByteArray("\x54") + "Sync";
    const QByteArray emptyArray("\xA0", 1);
    QTest::newRow("Changes twice in Sync")
        << PlistBytes::fromObjects({ QByteArray("\xD2\x00\x01\x00\x02\x00\x03\x00\x04", 9), children, sync, emptyArray,
               QByteArray("\xD2\x00\x05\x00\x06\x00\x07\x00\x08", 9), QByteArray("\x57") + "Changes",
               QByteArray("\x57") + "Changes", emptyArray, emptyArray })
        << int(PlistCodec::RepeatedKey);
}

void tst_iCloudSyncTrigger::rootEntry_writesOnlyWhatTheReaderTakes()
{
    QFETCH(QByteArray, file);
    QFETCH(int, refusedWith);
    // Stops here if another writer produced nothing, since an empty file would test something
    // else.
    QVERIFY(!file.isEmpty());
    writeRaw(m_plist, file);
    const PlistValue sync = bookmarkFile({ QStringLiteral("B") })["Sync"];
    ScriptedTrigger trigger;
    const auto error = errorOf([&] {
        trigger.updateRootEntryWithSync(
            QUrl::fromLocalFile(m_plist), QStringLiteral("Sync"), [&sync](const PlistValue &) { return sync; },
            DomainError(QStringLiteral("test"), 1, QString()), false);
    });
    // A refused file is left without a trace: the same bytes, no backup and no temporary file.
    if (refusedWith != 0) {
        QVERIFY(error);
        QCOMPARE(error->code(), refusedWith);
        QCOMPARE(readRaw(m_plist), file);
        QCOMPARE(backups(), QStringList());
        QCOMPARE(leftovers(), QStringList());
        return;
    }
    QVERIFY2(!error, qPrintable(error ? error->message() : QString()));
    // What is expected comes from reading the old file and setting the one entry in memory.
    // Anything else that changed on disk shows up as a difference.
    PlistValue expected = PlistCodec::read(file);
    expected.dict()->insert(QStringLiteral("Sync"), sync);
    // The last eight bytes of a binary property list give, in big-endian order, the offset of its
    // offset table. If they say 300, the first 300 bytes of the old file must open the new one
    // unchanged.
    const QByteArray written = readRaw(m_plist);
    QCOMPARE(PlistCodec::read(written), expected);
    // The bytes before the old offset table are kept.
    QVERIFY(written.startsWith(file.left(qsizetype(qFromBigEndian<quint64>(file.constData() + file.size() - 8)))));
    // Another reader takes it too.
    const QByteArray again = OtherWriters::plistlib(written);
    // An empty result means the other reader did not take the file, although ours did.
    QVERIFY(!again.isEmpty());
    QCOMPARE(PlistCodec::read(again), expected);
}

void tst_iCloudSyncTrigger::rootEntry_fileChangedDuringTheCopy_isReadAgain_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("title"); // of the other writer's bookmark
    // The three rows differ in how the open source file behaves. After a rename its descriptor
    // still reads the old bytes, while a rewrite in place changes them during the copy, to a
    // shorter or a longer file.
    QTest::newRow("replaced") << QStringLiteral("rename") << QStringLiteral("theirs");
    QTest::newRow("shortened in place") << QStringLiteral("in place") << QStringLiteral("t");
    QTest::newRow("lengthened in place") << QStringLiteral("in place")
                                         << QStringLiteral("a title longer than the first one by far");
}

void tst_iCloudSyncTrigger::rootEntry_fileChangedDuringTheCopy_isReadAgain()
{
    QFETCH(QString, how);
    QFETCH(QString, title);
    // Theirs ends before the kept runs of ours: those cannot be copied whole.
    writeRaw(m_plist, PlistCodec::writeBinary(bookmarkFile({}, QStringLiteral("the first title"))));
    const QByteArray theirs = PlistCodec::writeBinary(bookmarkFile({}, title));
    ScriptedTrigger trigger;
    bool interfered = false;
    trigger.copy = [&](int fd, int from, qint64 at, qint64 length) {
        // Strikes before the first copy and at no later one, so the second attempt finds a file
        // that stays still.
        if (!std::exchange(interfered, true)) {
            if (how == QLatin1String("rename")) {
                writeRaw(m_plist + QStringLiteral(".theirs"), theirs);
                std::rename(QFile::encodeName(m_plist + QStringLiteral(".theirs")).constData(),
                    QFile::encodeName(m_plist).constData());
            } else {
                QFile file(m_plist);
                // Checked with a plain condition because QVERIFY returns without a value and
                // cannot be used in a function that returns an int.
                if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                    file.write(theirs);
            }
        }
        // The copy itself is genuine: whatever goes wrong comes from the changed source, and the
        // trigger has to notice it.
        return AtomicFile::copyAll(from, at, fd, length);
    };
    int changes = 0;
    const PlistValue sync = bookmarkFile({ QStringLiteral("ours") })["Sync"];
    trigger.updateRootEntryWithSync(
        QUrl::fromLocalFile(m_plist), QStringLiteral("Sync"),
        [&](const PlistValue &) {
            ++changes;
            return sync;
        },
        DomainError(QStringLiteral("test"), 1, QString()), false);

    // Read again and written from the other writer's file, whose bookmark is kept beside our entry.
    QCOMPARE(changes, 2);
    PlistValue expected = bookmarkFile({}, title);
    expected.dict()->insert(QStringLiteral("Sync"), sync);
    QCOMPARE(PlistCodec::readFile(m_plist), expected);
    QCOMPARE(leftovers(), QStringList());
}

void tst_iCloudSyncTrigger::rootEntry_bytesReadBefore_areNotReadAgain_data()
{
    QTest::addColumn<QByteArray>("before"); // the file before the first write
    QTest::addColumn<bool>("handOff"); // whether the first write is a batch, which reads the file whole
    QTest::addColumn<QByteArray>("then"); // what another program leaves for the second batch
    QTest::addColumn<int>("refusedWith"); // 0: written
    QTest::addColumn<int>("expectedBackups");
    const QByteArray taken = PlistCodec::writeBinary(bookmarkFile({}));
    // As long as the file the reader takes, and refused by it alone: the title's ASCII holds a byte over 0x7F.
    QByteArray refused = taken;
    // One letter of the title is exchanged for one byte, so the length is unchanged and the size
    // gives nothing away. The literal is split because the hexadecimal escape would otherwise take
    // in the "f" that follows it.
    refused.replace(QByteArray("\x55" "first"), QByteArray("\x55\xE9irst"));
    // The first batch backs up the bytes it read. The second finds the same ones, needs neither a
    // full read nor a new backup, and the count stays at 1.
    QTest::newRow("the agent left the bytes the batch backed up") << taken << true << taken << 0 << 1;
    QTest::newRow("another program left bytes the reader refuses")
        << taken << true << refused << int(PlistCodec::NotAPropertyList) << 1;
    // A backup is a copy of bytes and says nothing about whether the reader takes them. The first
    // write here replaced the file without reading it, so the second must still refuse the same
    // bytes even though a backup of them exists.
    QTest::newRow("a write that never read them backed them up")
        << refused << false << refused << int(PlistCodec::NotAPropertyList) << 1;
}

// A batch reads the file whole only when its bytes are not those the reader took before; whatever
// another program leaves is still read.
void tst_iCloudSyncTrigger::rootEntry_bytesReadBefore_areNotReadAgain()
{
    QFETCH(QByteArray, before);
    QFETCH(bool, handOff);
    QFETCH(QByteArray, then);
    QFETCH(int, refusedWith);
    QFETCH(int, expectedBackups);
    const QUrl url = QUrl::fromLocalFile(m_plist);
    const PlistValue sync = bookmarkFile({ QStringLiteral("B") })["Sync"];
    const auto batch = [&](ScriptedTrigger &trigger) {
        trigger.updateRootEntryWithSync(url, QStringLiteral("Sync"), [&sync](const PlistValue &) { return sync; },
            DomainError(QStringLiteral("test"), 1, QString()), false);
    };
    writeRaw(m_plist, before);
    ScriptedTrigger trigger;
    // A batch reads the old file and changes one entry. The plain save replaces the tree and
    // merely backs the old bytes up.
    if (handOff)
        batch(trigger);
    else
        trigger.savePlistFileWithSync(bookmarkFile({ QStringLiteral("A") }), url, false);
    // Overwrites the result of the first write, as an agent or another program would between two
    // batches.
    writeRaw(m_plist, then);

    const auto error = errorOf([&] { batch(trigger); });

    // Checked before the branch, since it applies to refused and written files alike: no row may
    // add a second backup.
    QCOMPARE(backups().size(), expectedBackups);
    if (refusedWith != 0) {
        QVERIFY(error);
        QCOMPARE(error->code(), refusedWith);
        QCOMPARE(readRaw(m_plist), then);
        return;
    }
    QVERIFY2(!error, qPrintable(error ? error->message() : QString()));
    PlistValue expected = PlistCodec::read(then);
    expected.dict()->insert(QStringLiteral("Sync"), sync);
    QCOMPARE(PlistCodec::readFile(m_plist), expected);
}

void tst_iCloudSyncTrigger::write_missingFile_backupFailsThenFileIsCreated()
{
    LogCapture log;
    ScriptedTrigger trigger;
    const PlistValue tree = bookmarkFile({ QStringLiteral("A") });
    // There is nothing to copy, so the backup fails and is logged, but the write goes on. No
    // existing content can be lost this way.
    trigger.savePlistFileWithSync(tree, QUrl::fromLocalFile(m_plist), false);

    QVERIFY(log.contains(QStringLiteral("iCloudSyncTrigger: 备份失败: ")));
    QVERIFY(backups().isEmpty());
    QCOMPARE(PlistCodec::readFile(m_plist), tree);

    // A failing write of a file that did not exist leaves no file behind.
    const QString other = m_dir.filePath(QStringLiteral("never-written.plist"));
    // Fails on the first piece, so the new file has been started but holds nothing of use.
    trigger.write = [](int, QByteArrayView) { return EIO; };
    QVERIFY_THROWS_EXCEPTION(DomainError, trigger.savePlistFileWithSync(tree, QUrl::fromLocalFile(other), false));
    QVERIFY(!QFile::exists(other));
}

void tst_iCloudSyncTrigger::write_fileChangedWhileWaitingForLock_data()
{
    QTest::addColumn<bool>("byRename");
    QTest::addColumn<bool>("writeFails");
    QTest::newRow("replaced by a rename: the file at the path is written") << true << false;
    QTest::newRow("changed in place, write fails: the other writer's content stays") << false << true;
}

void tst_iCloudSyncTrigger::write_fileChangedWhileWaitingForLock()
{
    QFETCH(bool, byRename);
    QFETCH(bool, writeFails);
    // The content is not a property list, and a whole-tree save does not mind: it replaces the old
    // bytes without parsing them.
    writeRaw(m_plist, "before the other writer");
    // flock belongs to the open file and not to the process. A lock held through this descriptor
    // therefore blocks the writer thread, which opens the file for itself.
    const int holder = ::open(QFile::encodeName(m_plist).constData(), O_RDWR | O_CLOEXEC);
    QVERIFY(holder >= 0);
    QCOMPARE(::flock(holder, LOCK_EX), 0);
    const PlistValue tree = bookmarkFile({ QStringLiteral("A") });
    ScriptedTrigger trigger;
    if (writeFails)
        trigger.write = [](int, QByteArrayView) { return EIO; };
    bool written = false;
    std::thread writer([&] {
        // The error is caught inside the thread, because an exception that leaves a thread
        // function ends the process.
        try {
            trigger.savePlistFileWithSync(tree, QUrl::fromLocalFile(m_plist), false);
            written = true;
        } catch (const DomainError &) { }
    });

    // Waits until the writer has opened the file too. From then on it has hold of the old file and
    // is waiting for the lock, so the change below happens behind its back.
    QTRY_VERIFY(anotherDescriptorOpen(holder));
    const QByteArray changed("written by the other writer");
    // After a rename the lock the writer is waiting for belongs to a file that no longer has the
    // name, and it has to turn to the one now at the path. A change in place keeps the file and
    // alters what counts as its old content.
    if (byRename) {
        const QString replacement = m_plist + QStringLiteral(".new");
        writeRaw(replacement, changed);
        QCOMPARE(std::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(m_plist).constData()), 0);
    } else {
        QCOMPARE(LockedFile::replaceContents(holder, changed), 0);
    }
    ::close(holder);
    // Closing the holder released its lock and lets the writer go on. `written` may be read
    // without a lock because the thread has ended by then.
    writer.join();

    QCOMPARE(written, !writeFails);
    // A failed write must leave the bytes put there during the wait, not those from before it.
    QCOMPARE(readRaw(m_plist), writeFails ? changed : PlistCodec::writeBinary(tree));
}

void tst_iCloudSyncTrigger::backup_sameSecond_keepsEveryBackup()
{
    const QByteArray first = PlistCodec::writeBinary(bookmarkFile({}, QStringLiteral("first")));
    const QByteArray second = PlistCodec::writeBinary(bookmarkFile({}, QStringLiteral("second")));
    const QByteArray third = PlistCodec::writeBinary(bookmarkFile({}, QStringLiteral("third")));
    ScriptedTrigger trigger;
    QString stamp;
    // The three backups must fall into one second to compete for a name. If the clock moves on in
    // between, the folder is emptied and the attempt repeated, up to five times.
    for (int attempt = 0; attempt < 5; ++attempt) {
        QDir(backupFolder()).removeRecursively();
        writeRaw(m_plist, first);
        stamp = stampNow();
        // The first save backs up "first" and the next one "second", while the explicit backup
        // takes "third". The names end in _pre_sync, _pre_sync_2 and _pre_sync_3 in that order.
        trigger.savePlistFileWithSync(PlistCodec::read(second), QUrl::fromLocalFile(m_plist), false);
        trigger.savePlistFileWithSync(PlistCodec::read(third), QUrl::fromLocalFile(m_plist), false);
        trigger.backupBookmarksFile(QUrl::fromLocalFile(m_plist));
        if (stampNow() == stamp)
            break;
    }
    const QString base = backupFolder() + QStringLiteral("/Bookmarks_") + stamp + QStringLiteral("_pre_sync");
    QCOMPARE(backups().size(), 3);
    QCOMPARE(readRaw(base + QStringLiteral(".plist")), first);
    // Holds because saving a tree gives the same bytes as encoding it directly: what the first
    // save wrote is exactly `second`.
    QCOMPARE(readRaw(base + QStringLiteral("_2.plist")), second);
    QCOMPARE(readRaw(base + QStringLiteral("_3.plist")), third);
}

void tst_iCloudSyncTrigger::backup_unchangedFile_isNotCopiedAgain_data()
{
    QTest::addColumn<QString>("title"); // of the one bookmark the file holds before the second write
    QTest::addColumn<bool>("backupRemoved");
    QTest::addColumn<int>("expectedBackups");
    QTest::newRow("the same bytes again") << QStringLiteral("first") << false << 1;
    QTest::newRow("another bookmark") << QStringLiteral("another") << false << 2;
    // The size is the same as before, so the backup can be reused only after a look at the
    // content.
    QTest::newRow("same size, one letter differs") << QStringLiteral("firsT") << false << 2;
    // A single backup is expected here as well, but a newly made one: the earlier copy is gone and
    // cannot be relied on.
    QTest::newRow("the backup was removed") << QStringLiteral("first") << true << 1;
}

// A hand-off batch backs the file up before each write; when the agent has consumed the batch
// before and left the file as it was, the backup made last already holds it.
void tst_iCloudSyncTrigger::backup_unchangedFile_isNotCopiedAgain()
{
    QFETCH(QString, title);
    QFETCH(bool, backupRemoved);
    QFETCH(int, expectedBackups);
    const QUrl url = QUrl::fromLocalFile(m_plist);
    const QByteArray before = PlistCodec::writeBinary(bookmarkFile({}, title));
    ScriptedTrigger trigger;
    // Starts with the default title "first". The row's title decides whether the file looks the
    // same again before the second write.
    writeRaw(m_plist, PlistCodec::writeBinary(bookmarkFile({})));
    trigger.savePlistFileWithSync(bookmarkFile({ QStringLiteral("A") }), url, false);
    QCOMPARE(backups().size(), 1);
    const QString first = backupFolder() + QLatin1Char('/') + backups().constFirst();
    if (backupRemoved)
        QVERIFY(QFile::remove(first));
    // Puts the file into the state the agent leaves once it has consumed the records, or into a
    // changed one.
    writeRaw(m_plist, before);
    LogCapture log;

    trigger.savePlistFileWithSync(bookmarkFile({ QStringLiteral("B") }), url, false);

    const QStringList files = backups();
    QCOMPARE(files.size(), expectedBackups);
    // The newest backup holds the file as it was right before the second write.
    QCOMPARE(readRaw(backupFolder() + QLatin1Char('/') + files.constLast()), before);
    // The reuse is logged for the first row alone. With the backup removed there is one file as
    // well, but it was written anew, so the message must be absent.
    QCOMPARE(log.contains(QStringLiteral("iCloudSyncTrigger: 内容未变，沿用备份 -> ") + first),
        expectedBackups == 1 && !backupRemoved);
    QCOMPARE(PlistCodec::read(readRaw(m_plist)), PlistValue(bookmarkFile({ QStringLiteral("B") })));
}

void tst_iCloudSyncTrigger::backup_prunesToNewestThirtyPlistFiles_data()
{
    QTest::addColumn<int>("existing");
    QTest::addColumn<QStringList>("others");
    QTest::addColumn<QString>("foreign"); // the oldest entry named as a backup: "", "link", "other user's"
    QTest::newRow("31st write drops the oldest") << 30 << QStringList() << QString();
    QTest::newRow("other names neither count nor go")
        << 30
        << QStringList { QStringLiteral("Bookmarks_old.PLIST"), QStringLiteral("notes.txt"),
               QStringLiteral(".plist.bak"), QStringLiteral(".hidden.plist"), QStringLiteral("user-01.plist"),
               QStringLiteral("Bookmarks_20000101_000000_pre_sync.plist.bak") }
        << QString();
    QTest::newRow("under the limit nothing goes") << 5 << QStringList() << QString();
    // The foreign entry bears the oldest date of all. If it counted as a backup of ours, it would
    // be the first to go.
    QTest::newRow("a link named as a backup neither counts nor goes") << 30 << QStringList() << QStringLiteral("link");
    QTest::newRow("another user's file named as a backup neither counts nor goes")
        << 30 << QStringList() << QStringLiteral("other user's");
}

// Only the backups this application wrote go, by the names it gives them: whatever else the folder
// holds may be the user's, or another user's.
void tst_iCloudSyncTrigger::backup_prunesToNewestThirtyPlistFiles()
{
    QFETCH(int, existing);
    QFETCH(QStringList, others);
    QFETCH(QString, foreign);
    // The folder has to exist before the test can fill it, and it is made private in the way the
    // application expects.
    QVERIFY(AppPaths::ensurePrivateDir(backupFolder()));
    // Oldest first, so birth times and modification times agree on the order.
    QStringList made;
    const QDateTime past = QDateTime::currentDateTime().addDays(-100);
    // `age` counts seconds after a moment 100 days ago, so a larger value means a newer file.
    const auto make = [&](const QString &path, int age) {
        writeRaw(path, "old");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(past.addSecs(age), QFileDevice::FileModificationTime));
    };
    // Dated 1999, before the names from 2000 that are made below, so it comes first by name as
    // well as by time.
    const QString foreignPath = backupFolder() + QStringLiteral("/Bookmarks_19990101_000000_pre_sync.plist");
    if (foreign == QLatin1String("link")) {
        make(m_dir.filePath(QStringLiteral("theirs.plist")), 0);
        QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("theirs.plist")), foreignPath));
    } else if (!foreign.isEmpty()) {
        make(foreignPath, 0);
        // The owner is checked again, because the test means something only if the file really
        // belongs to somebody else.
        if (!TestFiles::giveToOtherUser(foreignPath) || QFileInfo(foreignPath).ownerId() == ::geteuid())
            QSKIP("only the superuser can give a file to another user");
    }
    for (const QString &name : others)
        make(backupFolder() + QLatin1Char('/') + name, 0);
    for (int i = 0; i < existing; ++i) {
        // The number is padded to two digits: 7 gives Bookmarks_20000107_000000_pre_sync.plist.
        // Names and times therefore sort the same way.
        made << QStringLiteral("Bookmarks_200001%1_000000_pre_sync.plist").arg(i, 2, 10, QLatin1Char('0'));
        make(backupFolder() + QLatin1Char('/') + made.constLast(), i + 1);
    }
    writeRaw(m_plist, PlistCodec::writeBinary(bookmarkFile({})));

    ScriptedTrigger trigger;
    trigger.savePlistFileWithSync(bookmarkFile({ QStringLiteral("A") }), QUrl::fromLocalFile(m_plist), false);

    // With 30 existing files the write makes 31 and one goes, which leaves 30. With 5 there are 6.
    // A foreign entry matches the pattern too and adds one that must not be pruned.
    QCOMPARE(backups({ QStringLiteral("Bookmarks_*_pre_sync.plist") }).size(),
        std::min(existing + 1, 30) + (foreign.isEmpty() ? 0 : 1));
    // 30 + 1 - 30 = 1, so the file at index 0 goes. For 5 the result is negative and becomes 0:
    // nothing goes.
    const int removed = std::max(0, existing + 1 - 30);
    for (int i = 0; i < existing; ++i)
        QVERIFY2(QFile::exists(backupFolder() + QLatin1Char('/') + made[i]) == (i >= removed), qPrintable(made[i]));
    for (const QString &name : others)
        QVERIFY2(QFile::exists(backupFolder() + QLatin1Char('/') + name), qPrintable(name));
    if (!foreign.isEmpty()) {
        QVERIFY(QFile::exists(foreignPath));
        // The link must still be a link, not a copy or a new file under its name.
        QCOMPARE(QFileInfo(foreignPath).isSymLink(), foreign == QLatin1String("link"));
    }
}

// In a folder the user chose, files named as backups may be the user's own (kept by hand, copied
// from another machine): only those this installation recorded writing there are pruned.
void tst_iCloudSyncTrigger::backup_linkedFolder_prunesOnlyTheBackupsItWrote()
{
    QTemporaryDir user;
    QVERIFY(user.isValid());
    const QDateTime past = QDateTime::currentDateTime().addDays(-100);
    QStringList theirs;
    for (int i = 0; i < 31; ++i) {
        theirs << QStringLiteral("Bookmarks_200001%1_000000_pre_sync.plist").arg(i, 2, 10, QLatin1Char('0'));
        // Each file holds its own name as content, so the check at the end notices a file that was
        // overwritten as well as one that was removed.
        writeRaw(user.filePath(theirs.constLast()), theirs.constLast().toUtf8());
        QFile file(user.filePath(theirs.constLast()));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(past.addSecs(i), QFileDevice::FileModificationTime));
    }
    QVERIFY(QFile::link(user.path(), backupFolder()));
    // Takes away the link and nothing behind it. It is declared after `user` and so runs before
    // that folder is deleted, leaving no link to a folder that is gone.
    const auto unlink = qScopeGuard([] { QFile::remove(backupFolder()); });
    const QUrl url = QUrl::fromLocalFile(m_plist);
    writeRaw(m_plist, PlistCodec::writeBinary(bookmarkFile({}, QStringLiteral("version-0"))));
    ScriptedTrigger trigger;

    QStringList ours;
    for (int i = 1; i <= 31; ++i) {
        // The title changes with each round, since an unchanged file would reuse its backup. Round
        // 1 backs up version-0 and round 31 version-30.
        trigger.savePlistFileWithSync(bookmarkFile({}, QStringLiteral("version-%1").arg(i)), url, false);
        // The folder is read anew, and the known names are taken out to find the new one. In round
        // 31 the oldest of ours has just been pruned: 31 of theirs and 30 of ours are there, 29 of
        // them known, and one remains.
        QStringList now = QDir(user.path()).entryList({ QStringLiteral("Bookmarks_*") }, QDir::Files, QDir::Name);
        for (const QString &name : std::as_const(theirs))
            now.removeOne(name);
        for (const QString &name : std::as_const(ours))
            now.removeOne(name);
        QCOMPARE(now.size(), 1); // the backup just written
        ours << now.constFirst();
    }

    for (const QString &name : std::as_const(theirs))
        QCOMPARE(TestFiles::readRaw(user.filePath(name)), name.toUtf8());
    // The oldest of the 31 written went; the other 30 stay.
    QVERIFY(!QFile::exists(user.filePath(ours.constFirst())));
    // Skips the pruned first entry and expects the 30 others. Together with the 31 of the user's
    // the folder holds 61 matching names, so theirs do not count towards the limit.
    for (const QString &name : ours.mid(1))
        QVERIFY2(QFile::exists(user.filePath(name)), qPrintable(name));
    QVERIFY(QFileInfo(backupFolder()).isSymLink());
}

void tst_iCloudSyncTrigger::backup_linkedFolderTakesNoFile_privateFolderStandsIn_data()
{
    // What the link leads to, and whether the superuser, whom no mode stops, is refused there too.
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("refusesRoot");
    QTest::newRow("a path below a regular file") << QStringLiteral("below a file") << true;
    QTest::newRow("a folder where no file can be made (/proc)") << QStringLiteral("proc") << true;
    QTest::newRow("a read-only folder") << QStringLiteral("read-only") << false;
    QTest::newRow("a folder inside one without permission") << QStringLiteral("no permission") << false;
}

// A backups folder the user chose that takes no file stops no write: the backup goes to a private
// folder of ours in the data folder, said in one line, and the user's folder stays as it is.
void tst_iCloudSyncTrigger::backup_linkedFolderTakesNoFile_privateFolderStandsIn()
{
    QFETCH(QString, target);
    QFETCH(bool, refusesRoot);
    // Only the two rows that depend on permission bits are skipped. A path below a regular file
    // and /proc refuse the superuser as well.
    if (isRoot() && !refusesRoot)
        QSKIP("the superuser writes there whatever the modes");
    QTemporaryDir user;
    QVERIFY(user.isValid());
    QString linked = user.filePath(QStringLiteral("backups"));
    QString closed; // a folder of the test's that is given back its mode at the end
    if (target == QLatin1String("below a file")) {
        writeRaw(user.filePath(QStringLiteral("a-file")), "a file of the user's");
        linked = user.filePath(QStringLiteral("a-file/backups"));
    } else if (target == QLatin1String("proc")) {
        linked = QStringLiteral("/proc");
        if (!QFileInfo(linked).isDir())
            QSKIP("no /proc here");
    } else if (target == QLatin1String("read-only")) {
        QVERIFY(QDir().mkdir(linked));
        // Mode 0500 lets the folder be entered and listed but takes no new file. It is remembered
        // so that the guard can open it again.
        closed = linked;
        QCOMPARE(::chmod(QFile::encodeName(linked).constData(), 0500), 0);
    } else {
        closed = user.filePath(QStringLiteral("closed"));
        linked = closed + QStringLiteral("/backups");
        // The inner folder is made before the outer one is closed. Afterwards nothing could be
        // created in there.
        QVERIFY(QDir().mkpath(linked));
        QCOMPARE(::chmod(QFile::encodeName(closed).constData(), 0), 0);
    }
    // Without its permissions back, the temporary folder could not be cleared away. The guard is
    // declared after `user` and therefore runs first.
    const auto reopen = qScopeGuard([&closed] {
        if (!closed.isEmpty())
            ::chmod(QFile::encodeName(closed).constData(), 0700);
    });
    // Taken after the folder was closed, 0500 or 0, so the check at the end shows whether the
    // trigger changed the mode to get in.
    const mode_t closedMode = closed.isEmpty() ? 0 : modeOf(closed);
    QVERIFY(QFile::link(linked, backupFolder()));
    const auto unlink = qScopeGuard([] { QFile::remove(backupFolder()); });
    const QUrl url = QUrl::fromLocalFile(m_plist);
    const QByteArray original = PlistCodec::writeBinary(bookmarkFile({}, QStringLiteral("first")));
    writeRaw(m_plist, original);
    ScriptedTrigger trigger;
    LogCapture log;

    trigger.savePlistFileWithSync(bookmarkFile({}, QStringLiteral("second")), url, false);
    trigger.savePlistFileWithSync(bookmarkFile({}, QStringLiteral("third")), url, false);

    QCOMPARE(PlistCodec::read(readRaw(m_plist)), PlistValue(bookmarkFile({}, QStringLiteral("third"))));
    const QStringList kept
        = QDir(standInFolder()).entryList({ QStringLiteral("Bookmarks_*_pre_sync*.plist") }, QDir::Files, QDir::Name);
    QCOMPARE(kept.size(), 2);
    // Sorted by name, the earlier backup comes first, and it holds the file as it was before the
    // first save.
    QCOMPARE(readRaw(standInFolder() + QLatin1Char('/') + kept.constFirst()), original);
    QCOMPARE(modeOf(standInFolder()), mode_t(0700));
    const QString text = log.text();
    QCOMPARE(
        text.count(QStringLiteral("iCloudSyncTrigger: 备份文件夹 ") + backupFolder() + QStringLiteral(" 无法写入 (")),
        1);
    QCOMPARE(text.count(QStringLiteral("，备份改存私有文件夹 ") + standInFolder()), 1);
    // A backup that found another place is not a failed one, so the message for a failure must not
    // appear.
    QVERIFY(!text.contains(QStringLiteral("备份失败")));
    // The link and what it leads to are as they were.
    QCOMPARE(QFileInfo(backupFolder()).symLinkTarget(), QFileInfo(linked).absoluteFilePath());
    if (!closed.isEmpty())
        QCOMPARE(modeOf(closed), closedMode);
    if (target == QLatin1String("below a file"))
        QCOMPARE(readRaw(user.filePath(QStringLiteral("a-file"))), QByteArray("a file of the user's"));
    if (target == QLatin1String("read-only"))
        QCOMPARE(QDir(linked).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

void tst_iCloudSyncTrigger::launch_withoutCommand_logsFailure()
{
    LogCapture log;
    // cleanup() unsets the command after each test, so none is configured here and the start has
    // to fail.
    iCloudSyncTrigger::shared().launchSafariInBackground();
    QTRY_VERIFY(log.contains(QStringLiteral("iCloudSyncTrigger: 启动 Safari 失败: ")));
    QVERIFY(!log.contains(QStringLiteral("已后台启动 Safari")));
}

void tst_iCloudSyncTrigger::pendingTokens_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("expected");
    const auto withSync = [](const PlistValue &sync) {
        PlistDict root;
        root.insert(QStringLiteral("Sync"), sync);
        return PlistCodec::writeBinary(root);
    };
    const auto withChanges = [&](const PlistValue &changes) {
        PlistDict sync;
        sync.insert(QStringLiteral("Changes"), changes);
        return withSync(sync);
    };
    const auto record = [](const PlistValue &token) {
        PlistDict dict;
        dict.insert(QStringLiteral("Type"), QStringLiteral("Add"));
        // An absent value leaves the key out, which gives a record without a token instead of one
        // with an empty token.
        if (!token.isAbsent())
            dict.insert(QStringLiteral("Token"), token);
        return PlistValue(dict);
    };
    const QString a = QStringLiteral("A"), b = QStringLiteral("B");

    QTest::newRow("two records") << PlistCodec::writeBinary(bookmarkFile({ a, b })) << QStringList { a, b };
    QTest::newRow("xml file") << PlistCodec::writeXml(bookmarkFile({ a })) << QStringList { a };
    // Empty bytes tell the test function to write no file at all.
    QTest::newRow("missing file") << QByteArray() << QStringList();
    QTest::newRow("not a property list") << QByteArray("garbage") << QStringList();
    QTest::newRow("root is an array") << PlistCodec::writeBinary(PlistArray { record(a) }) << QStringList();
    QTest::newRow("no Sync") << PlistCodec::writeBinary(PlistDict()) << QStringList();
    QTest::newRow("Sync not a dictionary") << withSync(PlistArray { record(a) }) << QStringList();
    QTest::newRow("Changes not an array") << withChanges(PlistValue(record(a))) << QStringList();
    // A list with an entry that is no record counts as unreadable and gives nothing, not even the
    // valid A before it. A record that merely lacks a text token is skipped by itself, as in the
    // last row.
    QTest::newRow("a string among the records")
        << withChanges(PlistArray { record(a), PlistValue(b) }) << QStringList();
    // The check reads only the way to the list: a bookmark it cannot read elsewhere does not hide it.
    QByteArray damaged = PlistCodec::writeBinary(bookmarkFile({ a }, QStringLiteral("CORRUPT-ME")));
    // Spoils the marker byte before the title. The literal is split because the hexadecimal escape
    // would otherwise take in the "C" that follows.
    damaged[damaged.indexOf("\x5A" "CORRUPT-ME")] = char(0xFF);
    // Makes sure that the damage is real: a full read refuses this file, so the row shows that the
    // check for tokens looks at less.
    QVERIFY_THROWS_EXCEPTION(DomainError, PlistCodec::read(damaged));
    QTest::newRow("a damaged bookmark beside the list") << damaged << QStringList { a };
    // Read a block at a time: the records lie far apart, each value across several blocks.
    PlistArray spread;
    for (const QString &token : { a, b }) {
        PlistDict dict = *record(token).dict();
        // Each record carries 200 * 1024 = 204800 bytes filled with its own token letter, which
        // pushes the second record far behind the first.
        dict.insert(QStringLiteral("Data"), QByteArray(200 * 1024, token.at(0).toLatin1()));
        spread.push_back(PlistValue(dict));
    }
    QTest::newRow("a file of many blocks") << withChanges(spread) << QStringList { a, b };
    QTest::newRow("records without a text token skipped")
        << withChanges(PlistArray { record(a), record({}), record(PlistValue::fromInt(7)) }) << QStringList { a };
}

void tst_iCloudSyncTrigger::pendingTokens()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, expected);
    if (!file.isEmpty())
        writeRaw(m_plist, file);
    // The result is a set: neither the order nor a repeated token would show in the comparison.
    const QSet<QString> tokens = iCloudSyncTrigger::shared().pendingTokens(QUrl::fromLocalFile(m_plist));
    QCOMPARE(tokens, QSet<QString>(expected.begin(), expected.end()));
}

void tst_iCloudSyncTrigger::waitForChangesCleared_data()
{
    QTest::addColumn<QStringList>("waitFor");
    QTest::addColumn<int>("agentConsumes"); // records the agent removes; no agent when 0
    QTest::addColumn<bool>("expected");
    QTest::addColumn<QStringList>("leftPending");
    const QString a = QStringLiteral("A"), b = QStringLiteral("B");
    // With nothing to wait for the answer is true at once, although A and B are still pending in
    // the file.
    QTest::newRow("nothing to wait for") << QStringList() << 0 << true << QStringList { a, b };
    QTest::newRow("never consumed: times out") << QStringList { a } << 0 << false << QStringList { a, b };
    // The wait is for the given tokens and not for an empty list: with A consumed it ends while B
    // is still there.
    QTest::newRow("own records gone, others pending") << QStringList { a } << 1 << true << QStringList { b };
    // A count of -1 makes the agent remove all records, and nothing is left pending.
    QTest::newRow("all consumed") << QStringList { a, b } << -1 << true << QStringList();
}

void tst_iCloudSyncTrigger::waitForChangesCleared()
{
    QFETCH(QStringList, waitFor);
    QFETCH(int, agentConsumes);
    QFETCH(bool, expected);
    QFETCH(QStringList, leftPending);
    const QUrl url = QUrl::fromLocalFile(m_plist);
    writeRaw(m_plist, PlistCodec::writeBinary(bookmarkFile({ QStringLiteral("A"), QStringLiteral("B") })));
    if (agentConsumes != 0) {
        FakeSafariAgent::Options options;
        options.consume = agentConsumes;
        qputenv("VERDANE_SAFARI_COMMAND", FakeSafariAgent::command(m_plist, 300, options).toUtf8());
        iCloudSyncTrigger::shared().launchSafariInBackground();
    }

    // Without an agent, a poll longer than the time-out: only a first look can find them cleared.
    const auto restoreScale = qScopeGuard([] { Timing::setScale(0.01); });
    if (agentConsumes == 0)
        Timing::setScale(0.5);
    // The outer limit of 20 s is longer than either time-out passed in, so what is checked is the
    // answer of the wait itself.
    const bool cleared = TaskWait::blockingWait(iCloudSyncTrigger::shared().waitForChangesCleared(
        QSet<QString>(waitFor.begin(), waitFor.end()), url, agentConsumes == 0 ? 400ms : 15s), 20s);

    QCOMPARE(cleared, expected);
    // Waiting must not change the file: what is pending afterwards depends on the agent alone.
    QCOMPARE(iCloudSyncTrigger::shared().pendingTokens(url), QSet<QString>(leftPending.begin(), leftPending.end()));
}

// The browser started last is still running: a hand-off starts no second one, and once it has
// ended the next hand-off starts it again. A start once more that fails is logged.
void tst_iCloudSyncTrigger::launch_whileTheLastStillRuns_startsItOnceMoreAfter()
{
    const QString starts = m_dir.filePath(QStringLiteral("starts"));
    const QString release = m_dir.filePath(QStringLiteral("release"));
    QFile::remove(starts);
    QFile::remove(release);
    // The FIFO gives the test control over how long a browser runs: the script blocks on it until
    // a line is written.
    QCOMPARE(::mkfifo(QFile::encodeName(release).constData(), 0600), 0);
    // Notes its start, then runs until the test writes a line into the FIFO.
    const QString program = m_dir.filePath(QStringLiteral("browser.sh"));
    // Each start appends one line before it blocks, so the number of lines is the number of
    // starts.
    writeRaw(
        program, QStringLiteral("#!/bin/sh\necho started >> '%1'\nread line < '%2'\n").arg(starts, release).toUtf8());
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("VERDANE_SAFARI_COMMAND", QFile::encodeName(program));
    const auto startCount = [&starts] { return readRaw(starts).count('\n'); };
    // Ends one running program. Opening a FIFO for writing blocks until a reader has it open, so
    // the line cannot be sent too early and get lost.
    const auto letOneEnd = [&release] {
        QFile fifo(release);
        QVERIFY(fifo.open(QIODevice::WriteOnly)); // waits for the program to read
        fifo.write("\n");
    };
    LogCapture log;

    iCloudSyncTrigger::shared().launchSafariInBackground();
    QTRY_COMPARE_WITH_TIMEOUT(startCount(), 1, 20000);
    for (int i = 0; i < 3; ++i)
        iCloudSyncTrigger::shared().launchSafariInBackground();
    // The requests are logged one by one but not started: three messages, and still a single
    // start.
    QTRY_COMPARE(log.text().count(
                     QStringLiteral("iCloudSyncTrigger: Safari 仍在运行，结束后再启动一次，等待代理消费 Sync.Changes")),
        3);
    QCOMPARE(log.text().count(QStringLiteral("iCloudSyncTrigger: 已后台启动 Safari")), 1);

    // The three requests made while it ran start it once more, after it ended.
    letOneEnd();
    QTRY_COMPARE_WITH_TIMEOUT(startCount(), 2, 20000);
    letOneEnd();
    QTRY_VERIFY_WITH_TIMEOUT(!SafariLauncher::isRunning(), 20000);
    // Checked once nothing is running any more. Three requests made one further start, and a queue
    // of them would have led to more.
    QCOMPARE(startCount(), 2);

    // Asked when nothing runs, it starts at once.
    iCloudSyncTrigger::shared().launchSafariInBackground();
    QTRY_COMPARE_WITH_TIMEOUT(startCount(), 3, 20000);
    QTRY_COMPARE(log.text().count(QStringLiteral("iCloudSyncTrigger: 已后台启动 Safari")), 2);

    // The start once more fails: it says so, and the next hand-off tries again.
    iCloudSyncTrigger::shared().launchSafariInBackground();
    const QString missing = m_dir.filePath(QStringLiteral("no-such-browser"));
    // The command is changed before the running program is let go, so the start that was put off
    // meets the missing program.
    qputenv("VERDANE_SAFARI_COMMAND", QFile::encodeName(missing));
    letOneEnd();
    QTRY_VERIFY_WITH_TIMEOUT(
        log.contains(QStringLiteral("iCloudSyncTrigger: 启动 Safari 失败: cannot start ") + missing), 20000);
    QVERIFY(!SafariLauncher::isRunning());
    // The failed start left no line, so the count is still 3.
    QCOMPARE(startCount(), 3);
    qputenv("VERDANE_SAFARI_COMMAND", QFile::encodeName(program));
    // The failure must not leave a request or a running state behind that would hold this start
    // back.
    iCloudSyncTrigger::shared().launchSafariInBackground();
    QTRY_COMPARE_WITH_TIMEOUT(startCount(), 4, 20000);
    // The last program is ended as well, because init() of the next test waits for the browser to
    // be gone.
    letOneEnd();
    QTRY_VERIFY_WITH_TIMEOUT(!SafariLauncher::isRunning(), 20000);
}

void tst_iCloudSyncTrigger::agent_consumesAfterLaunch_andAssignsServerIDs()
{
    writeRaw(m_plist, PlistCodec::writeBinary(bookmarkFile({})));
    FakeSafariAgent::Options options;
    options.assignServerIDs = true;
    // Uses a real child process as the agent. The earlier write tests count launches with
    // ScriptedTrigger instead.
    qputenv("VERDANE_SAFARI_COMMAND", FakeSafariAgent::command(m_plist, 100, options).toUtf8());
    const QUrl url = QUrl::fromLocalFile(m_plist);
    LogCapture log;

    // Leaves the launch argument at its default, so the save itself starts the agent.
    iCloudSyncTrigger::shared().savePlistFileWithSync(bookmarkFile({ QStringLiteral("A"), QStringLiteral("B") }), url);
    // Read before the agent has had time to consume the records: both tokens are in the file the
    // save has just written.
    QCOMPARE(iCloudSyncTrigger::shared().pendingTokens(url).size(), 2);
    QTRY_VERIFY(log.contains(QStringLiteral("iCloudSyncTrigger: 已后台启动 Safari，等待代理消费 Sync.Changes")));

    QVERIFY(TaskWait::blockingWait(iCloudSyncTrigger::shared().waitForChangesCleared(
                 { QStringLiteral("A"), QStringLiteral("B") }, url, 15s), 20s));
    QVERIFY(iCloudSyncTrigger::shared().pendingTokens(url).isEmpty());
    const PlistValue root = PlistCodec::readFile(m_plist);
    // The first bookmark in the bar, the one the records belong to. The agent must have given it a
    // server ID and data besides emptying the list.
    const PlistValue &bookmark = root["Children"].array()->front()["Children"].array()->front();
    QVERIFY(!bookmark["Sync"].string(QStringLiteral("ServerID")).value_or(QString()).isEmpty());
    QVERIFY(!bookmark["Sync"].data(QStringLiteral("Data")).value_or(QByteArray()).isEmpty());
}

VERDANE_TEST_MAIN(tst_iCloudSyncTrigger)
#include "tst_icloudsynctrigger.moc"
