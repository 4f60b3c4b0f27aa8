/*
 * Runs CompareV2 on real bookmark files in a temporary folder and checks what it leaves behind:
 * the file, the sync outbox, the backup folder and the log. Trees, server data and change records
 * are written as short text literals and rendered back to the same notation for comparison. A test
 * writes the file, usually points VERDANE_SAFARI_COMMAND at a fake agent or a harmless command,
 * calls v2() or pruneOrphanedSyncAdds(), then compares. The outbox, the backups and the
 * environment variable outlive a single test, so they are reset before each one.
 */
#include "CompareV2.h"
#include "ErrorCapture.h"
#include "FakeSafariAgent.h"
#include "LogCapture.h"
#include "OutboxSegments.h"
#include "SyncOutbox.h"
#include "TaskWait.h"
#include "TestEnvironment.h"
#include "TestFiles.h"
#include "TreeLiteral.h"
#include "platform/AppPaths.h"
#include "platform/DomainError.h"
#include "platform/LockedFile.h"
#include "platform/PlistCodec.h"
#include "platform/SafariLauncher.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

namespace {

// Files are read up to this size in the error cases, so a server tree can outgrow them cheaply.
constexpr qint64 kSmallFileLimit = 64 * 1024;

const QString kLaunched = QStringLiteral("iCloudSyncTrigger: 已后台启动 Safari");
// Also a part of kLaunched, so a log without this text shows neither a successful start nor a
// failed attempt.
const QString kLaunchLine = QStringLiteral("启动 Safari");

// Records written as "Type:Name" (BookmarkUUID "U-Name"); "Add" alone has no BookmarkUUID, "Add#5" a
// number in it, and "$" is an element that is not a dictionary.
PlistArray recordsOf(const QString &text)
{
    PlistArray records;
    // Counts dictionaries only: "Delete:x $ Add:a" gives the tokens T1 and T2, and the junk
    // element uses up none.
    int token = 0;
    for (const QString &item : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (item == QLatin1String("$")) {
            records.emplace_back(QStringLiteral("junk"));
            continue;
        }
        PlistDict record;
        // Both cuts are needed: "Add:deep" loses its name at the colon, "Add#5" its number at the
        // hash, and a bare "Add" passes through unchanged.
        record.insert(QStringLiteral("Type"), item.section(QLatin1Char(':'), 0, 0).section(QLatin1Char('#'), 0, 0));
        record.insert(QStringLiteral("Token"), QStringLiteral("T%1").arg(++token));
        if (item.contains(QLatin1Char(':')))
            record.insert(QStringLiteral("BookmarkUUID"), QStringLiteral("U-") + item.section(QLatin1Char(':'), 1));
        else if (item.contains(QLatin1Char('#')))
            record.insert(
                QStringLiteral("BookmarkUUID"), PlistValue::fromInt(item.section(QLatin1Char('#'), 1).toInt()));
        records.emplace_back(std::move(record));
    }
    return records;
}

// Inverse of recordsOf(), so expected lists can be written in the same notation. mid(2) drops the
// "U-" prefix, an integer BookmarkUUID comes back as "#5", and a value that is not an array gives
// an empty string.
QString labelsOf(const PlistValue &records)
{
    QStringList labels;
    for (const PlistValue &record : records.array() ? *records.array() : PlistArray()) {
        if (!record.dict()) {
            labels << QStringLiteral("$");
            continue;
        }
        const PlistValue &uuid = record[QStringLiteral("BookmarkUUID")];
        QString label = record.string(QStringLiteral("Type")).value_or(QString());
        if (uuid.string())
            label += QLatin1Char(':') + uuid.string()->mid(2);
        else if (uuid.integer())
            label += QLatin1Char('#') + QString::number(*uuid.integer());
        labels << label;
    }
    return labels.join(QLatin1Char(' '));
}

// Marks records whose IsMove is true with "/move", so that a reordering can be told from a plain
// edit, both being of type Modify.
QStringList typesOf(const PlistArray &records)
{
    QStringList types;
    for (const PlistValue &record : records)
        types << record.string(QStringLiteral("Type")).value_or(QString())
                + (record.boolean(QStringLiteral("IsMove")).value_or(false) ? QStringLiteral("/move") : QString());
    return types;
}

// A record without a token yields an empty string instead of being skipped, so positions still
// line up with the list v2() returns and the comparison fails.
QStringList tokensOf(const PlistArray &records)
{
    QStringList tokens;
    for (const PlistValue &record : records)
        tokens << record.string(QStringLiteral("Token")).value_or(QString());
    return tokens;
}

// A folder that does not exist lists no files, so the count is 0 after init() has removed it.
int backupCount()
{
    return int(QDir(AppPaths::appSupportDir() + QStringLiteral("/safari_backups")).entryList(QDir::Files).size());
}

// True only when every node at every depth has a non-empty ServerID, the top-level folders
// included. A missing or empty child list counts as synced, which ends the recursion at the
// leaves.
bool allNodesSynced(const PlistValue &children)
{
    for (const PlistValue &node : children.array() ? *children.array() : PlistArray()) {
        if (node[QStringLiteral("Sync")].string(QStringLiteral("ServerID")).value_or(QString()).isEmpty()
            || !allNodesSynced(node[QStringLiteral("Children")]))
            return false;
    }
    return true;
}

} // namespace

class TestCompareV2Download : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void v2_writesQueuesAndStartsTheAgent_thenMergesSyncedNodes();
    void v2_nothingToChange_writesNothing_data();
    void v2_nothingToChange_writesNothing();
    void v2_titleEditWithoutServerID_writesWithoutRecords();
    void v2_skipSyncQueue_writesButQueuesNothing();
    void v2_recordsOfSeveralSegments_queuedInOrder();
    void v2_errors_leaveFileAndOutboxAlone_data();
    void v2_errors_leaveFileAndOutboxAlone();

    void pruneOrphanedSyncAdds_data();
    void pruneOrphanedSyncAdds();
    void pruneOrphanedSyncAdds_withoutChangeList_data();
    void pruneOrphanedSyncAdds_withoutChangeList();
    void pruneOrphanedSyncAdds_unreadableFile_throws();

private:
    // Writes straight to the path, past CompareV2, so setting up a file creates no backup and no
    // records.
    void writeFile(const PlistValue &root) { TestFiles::writeRaw(m_path, PlistCodec::writeBinary(root)); }
    // Needs a dictionary at the root, since the result is dereferenced unchecked. Tests with an
    // array root compare raw bytes instead.
    PlistDict readFile() const { return *PlistCodec::readFile(m_path).dict(); }
    QUrl url() const { return QUrl::fromLocalFile(m_path); }
    // Blocks until the task ends. A timeout becomes the list "timed out", which equals no expected
    // token list, so the calling comparison fails instead of hanging.
    QStringList runV2(const QString &networkData, bool skipSyncQueue = false)
    {
        CompareV2 engine;
        return TaskWait::wait(engine.v2(networkData, url(), skipSyncQueue)).value_or(QStringList { "timed out" });
    }

    // One folder serves all tests, and init() gives m_path the same name each time, so cleanup()
    // has to remove the file between them.
    QTemporaryDir m_folder;
    QString m_path;
};

// The wait comes first because a late agent could still write to the path that the next test uses.
// Clearing the outbox and the backups afterwards gives every test a zero baseline for its counts.
void TestCompareV2Download::init()
{
    // A browser started by the previous test is not this test's.
    QTRY_VERIFY_WITH_TIMEOUT(!SafariLauncher::isRunning(), 20000);
    m_path = m_folder.filePath(QStringLiteral("Bookmarks.plist"));
    SyncOutbox::shared().clear();
    QDir(AppPaths::appSupportDir() + QStringLiteral("/safari_backups")).removeRecursively();
    qunsetenv("VERDANE_SAFARI_COMMAND");
}

void TestCompareV2Download::cleanup()
{
    qunsetenv("VERDANE_SAFARI_COMMAND");
    // Does nothing when the test left no file, as in the "no file" row.
    QFile::remove(m_path);
}

// Covers two downloads in a row: the first meets nodes without iCloud identities, the second meets
// the same nodes after the agent has assigned them. Only in the second can the removal of a node
// produce a Delete record.
void TestCompareV2Download::v2_writesQueuesAndStartsTheAgent_thenMergesSyncedNodes()
{
    writeFile(TreeLiteral::fileRoot(QStringLiteral("BookmarksBar[a b] com.apple.ReadingList[] Stray[]")));
    FakeSafariAgent::Options options;
    // The second half depends on this: without identities, the wait for allNodesSynced() would run
    // out.
    options.assignServerIDs = true;
    // Must be set before v2() runs, because the agent is started as part of that call.
    qputenv("VERDANE_SAFARI_COMMAND", FakeSafariAgent::command(m_path, 0, options).toUtf8());
    LogCapture log;

    const QStringList tokens = runV2(TreeLiteral::serverTree(QStringLiteral("a c F[d]")));

    // The agent starts at once and may already have given the nodes their identities ("*").
    QCOMPARE(TreeLiteral::render(readFile().value(QStringLiteral("Children"))).remove(QLatin1Char('*')),
        QStringLiteral("BookmarksBar[a c! F![d!]] com.apple.ReadingList[]"));
    // The limit of 100 is far above the three records expected, so a surplus record would show up
    // in the comparison.
    const PlistArray queued = SyncOutbox::shared().peek(100, m_path);
    QCOMPARE(typesOf(queued), QStringList({ "Add", "Add", "Add" }));
    QCOMPARE(tokensOf(queued), tokens);
    QCOMPARE(backupCount(), 1);
    const QString logText = log.text();
    // The three Adds are for c, F and the nested d. The bookmark a was already in the file, and b
    // has no ServerID, so it is dropped without a Delete.
    QVERIFY(logText.contains(QStringLiteral("CompareV2: 生成 3 条 Sync.Changes [\"Add\": 3]\n")));
    QVERIFY(logText.contains(QStringLiteral("CompareV2: 丢弃未同步本地节点 U-b\n")));
    // Stray is the one node pruned; BookmarksBar and com.apple.ReadingList are the two kept.
    QVERIFY(logText.contains(QStringLiteral("CompareV2.pruneRootChildren: 已修剪 1 项冗余节点（保留 2 项）\n")));
    // Polled, since the start may be logged after v2() has returned.
    QTRY_VERIFY(log.contains(kLaunched));
    // The records reach the file only through the outbox.
    QVERIFY(!readFile().contains(QStringLiteral("Sync")));

    // The agent gives every node its iCloud identity; the next download announces what it changes.
    QTRY_VERIFY_WITH_TIMEOUT(allNodesSynced(readFile().value(QStringLiteral("Children"))), 15000);
    // Forgets the first run's lines, so the check for three generated records below can only match
    // the second run.
    log.reset();
    // From here a start runs a command that exits at once, so no agent edits the file while it is
    // compared.
    qputenv("VERDANE_SAFARI_COMMAND", "/bin/true");
    // Against the local "a c F[d]", the bookmark c is gone, a has a new title, and a and F have
    // changed order. That accounts for one Delete, one Modify and one Modify marked as a move.
    const QStringList second = runV2(TreeLiteral::serverTree(QStringLiteral("F[d] a=A2")));

    QCOMPARE(TreeLiteral::render(readFile().value(QStringLiteral("Children"))).remove(QLatin1Char('*')),
        QStringLiteral("BookmarksBar[F![d!] a=A2] com.apple.ReadingList[]"));
    const PlistArray all = SyncOutbox::shared().peek(100, m_path);
    // The first three records are still queued, so the new ones must follow them, and the tokens
    // are those of both runs joined.
    QCOMPARE(typesOf(all), QStringList({ "Add", "Add", "Add", "Modify", "Modify/move", "Delete" }));
    QCOMPARE(tokensOf(all), tokens + second);
    QVERIFY(log.contains(QStringLiteral("CompareV2: 生成 3 条 Sync.Changes [\"Modify\": 2, \"Delete\": 1]\n")));
    QCOMPARE(backupCount(), 2);
}

void TestCompareV2Download::v2_nothingToChange_writesNothing_data()
{
    QTest::addColumn<QString>("bar");
    QTest::addColumn<QString>("server");
    // Text added after the reading list at the top level of the file; the file must still hold it
    // unchanged afterwards.
    QTest::addColumn<QString>("topLevelAfter");

    QTest::newRow("equal bars") << "a* F*[b]"
                                << "a F[b]"
                                << "";
    // An unsynced local bookmark is no reason to write by itself. In the first test such a
    // bookmark is dropped, but there the server tree brings other changes.
    QTest::newRow("an extra unsynced bookmark stays") << "a* b"
                                                      << "a"
                                                      << "";
    QTest::newRow("unsynced nodes in another order stay") << "a b"
                                                          << "b a"
                                                          << "";
    // An absent server bar is accepted here because the local bar has nothing to lose; with
    // bookmarks in it the same input is error -5. Stray stays too, since pruning alone does not
    // cause a write.
    QTest::newRow("server without bar, local bar empty, stray folder stays") << ""
                                                                             << "<no bar>"
                                                                             << "Stray*[]";
}

void TestCompareV2Download::v2_nothingToChange_writesNothing()
{
    QFETCH(QString, bar);
    QFETCH(QString, server);
    QFETCH(QString, topLevelAfter);

    writeFile(
        TreeLiteral::fileRoot(QStringLiteral("BookmarksBar[%1] com.apple.ReadingList[] %2").arg(bar, topLevelAfter)));
    const QByteArray bytes = TestFiles::readRaw(m_path);
    // Equal bytes alone would not reveal a rewrite with identical content, so the modification
    // time is compared as well.
    const QDateTime modified = QFileInfo(m_path).lastModified();
    // A start would succeed harmlessly with this command and be logged, which the last check would
    // catch.
    qputenv("VERDANE_SAFARI_COMMAND", "/bin/true");
    LogCapture log;

    // The marker is needed because an empty text already stands for a bar that exists but has no
    // bookmarks.
    const QString networkData = server == QLatin1String("<no bar>")
        ? TreeLiteral::serverTree(std::nullopt, QStringLiteral("x"))
        : TreeLiteral::serverTree(server);
    QCOMPARE(runV2(networkData), QStringList());

    QCOMPARE(TestFiles::readRaw(m_path), bytes);
    QCOMPARE(QFileInfo(m_path).lastModified(), modified);
    QCOMPARE(backupCount(), 0);
    QVERIFY(SyncOutbox::shared().isEmpty());
    const QString logText = log.text();
    QVERIFY(logText.contains(QStringLiteral("CompareV2: 无 iCloud 同步变更，跳过写盘\n")));
    QVERIFY(!logText.contains(kLaunchLine));
}

// The bookmark a has no ServerID, so its new title has no iCloud record to modify: the file
// changes, but no token is returned and nothing is queued.
void TestCompareV2Download::v2_titleEditWithoutServerID_writesWithoutRecords()
{
    writeFile(TreeLiteral::fileRoot(QStringLiteral("BookmarksBar[a b*] com.apple.ReadingList[]")));
    LogCapture log;

    QCOMPARE(runV2(TreeLiteral::serverTree(QStringLiteral("a=New b"))), QStringList());

    QCOMPARE(TreeLiteral::render(readFile().value(QStringLiteral("Children"))),
        QStringLiteral("BookmarksBar[a=New b*] com.apple.ReadingList[]"));
    QVERIFY(SyncOutbox::shared().isEmpty());
    const QString logText = log.text();
    QVERIFY(logText.contains(
        QStringLiteral("CompareV2: 无 Sync.Changes，但书签树有编辑（如未上云书签标题更新），落盘显示\n")));
    // Safari is started for tree edits too (here without a command: the failure is only logged).
    QTRY_VERIFY(log.contains(kLaunchLine));
}

void TestCompareV2Download::v2_skipSyncQueue_writesButQueuesNothing()
{
    PlistDict root = TreeLiteral::fileRoot(QStringLiteral("BookmarksBar[a*] com.apple.ReadingList[]"));
    PlistDict sync;
    // Records already in the file, there to show that v2() leaves them as they are.
    sync.insert(QStringLiteral("Changes"), recordsOf(QStringLiteral("Delete:x Add:a")));
    root.insert(QStringLiteral("Sync"), sync);
    writeFile(root);

    const QStringList tokens = runV2(TreeLiteral::serverTree(QStringLiteral("n")), true);

    // The tokens still describe the plan, a Delete for the synced a and an Add for n, although
    // neither record is queued.
    QCOMPARE(tokens.size(), 2);
    QVERIFY(SyncOutbox::shared().isEmpty());
    const PlistDict written = readFile();
    QCOMPARE(TreeLiteral::render(written.value(QStringLiteral("Children"))),
        QStringLiteral("BookmarksBar[n!] com.apple.ReadingList[]"));
    // The whole Sync dictionary must be unchanged: the new records are not written there either
    // when the queue is skipped.
    QCOMPARE(written.value(QStringLiteral("Sync")), PlistValue(sync));
}

// The records of a large plan are held a segment at a time as they are made; all of them join the
// queue, in the order the returned tokens give.
void TestCompareV2Download::v2_recordsOfSeveralSegments_queuedInOrder()
{
    writeFile(TreeLiteral::fileRoot(QStringLiteral("BookmarksBar[] com.apple.ReadingList[]")));
    qputenv("VERDANE_SAFARI_COMMAND", "/bin/true");
    QStringList bar;
    // Goes ten past OutboxSegments::kRecords so that one segment cannot hold the whole plan.
    for (int i = 0; i < OutboxSegments::kRecords + 10; ++i)
        bar << QStringLiteral("b%1").arg(i);
    LogCapture log;

    const QStringList tokens = runV2(TreeLiteral::serverTree(bar.join(QLatin1Char(' '))));

    QCOMPARE(tokens.size(), bar.size());
    QCOMPARE(SyncOutbox::shared().allTokens(), tokens);
    // A single arg() fills both places marked %1, the total and the Add count, which are equal as
    // the local bar starts empty.
    QVERIFY(log.contains(QStringLiteral("CompareV2: 生成 %1 条 Sync.Changes [\"Add\": %1]\n").arg(bar.size())));
    const PlistDict written = readFile();
    // BookmarksBar is the first top-level node, so front() reaches its children.
    QCOMPARE(written.value(QStringLiteral("Children")).array()->front()[QStringLiteral("Children")].array()->size(),
        std::size_t(bar.size()));
}

// Each row names the error domain and code expected from v2(). An empty file column means that no
// file is written at all.
void TestCompareV2Download::v2_errors_leaveFileAndOutboxAlone_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("server"); // the server's bookmarks bar; none when empty

    const QString bar = QStringLiteral("BookmarksBar[a* b c*] com.apple.ReadingList[]");
    QTest::newRow("no file") << QByteArray() << PlistCodec::kErrorDomain << int(PlistCodec::ReadFailed) << QString();
    QTest::newRow("not a property list") << QByteArray("bplist00 garbage") << PlistCodec::kErrorDomain
                                         << int(PlistCodec::NotAPropertyList) << QString();
    // A readable property list of the wrong shape: the codec accepts it, and CompareV2 itself
    // raises the error.
    QTest::newRow("root is an array") << PlistCodec::writeBinary(PlistArray { PlistValue(TreeLiteral::fileRoot(bar)) })
                                      << "CompareV2" << -1 << QString();
    // Fails instead of treating the missing bar as an empty one, which would remove a, b and c.
    QTest::newRow("server without bar, local bar not empty")
        << PlistCodec::writeBinary(TreeLiteral::fileRoot(bar)) << "CompareV2" << -5 << QString();
    // 300 folders inside each other: more levels in the file than it may hold.
    QTest::newRow("server tree deeper than the file may be")
        << PlistCodec::writeBinary(TreeLiteral::fileRoot(bar)) << PlistCodec::kErrorDomain
        << int(PlistCodec::TooDeep) << QStringLiteral("F[").repeated(300) + QStringLiteral("x") + QStringLiteral("]").repeated(300);
    // A title longer than the file may be (kSmallFileLimit below): refused before the tree is built.
    QTest::newRow("server tree larger than the file may be")
        << PlistCodec::writeBinary(TreeLiteral::fileRoot(bar)) << "BookmarkCollection" << 4
        << QStringLiteral("a=") + QString(kSmallFileLimit + 1, u't');
    // A tree that fits, beside the file's own nodes that leave it no room: a file nobody could read again.
    const QString fullFile
        = QStringLiteral("BookmarksBar[a] com.apple.ReadingList[r=%1]").arg(QString(kSmallFileLimit - 2048, u't'));
    // The title of r takes 65536 - 2048 = 63488 characters and that of n another 4096, together
    // 67584, which is over the limit of 65536. Neither title exceeds it alone.
    QTest::newRow("server tree larger than the room the file has")
        << PlistCodec::writeBinary(TreeLiteral::fileRoot(fullFile)) << PlistCodec::kErrorDomain
        << int(PlistCodec::TooLarge) << QStringLiteral("a n=") + QString(4096, u't');
}

void TestCompareV2Download::v2_errors_leaveFileAndOutboxAlone()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, domain);
    QFETCH(int, code);
    QFETCH(QString, server);

    LockedFile::setMaxSize(kSmallFileLimit);
    // A failing check returns from the test early; the guard resets the limit even then, so that
    // later tests do not run with the small one.
    const auto restoreLimit = qScopeGuard([] { LockedFile::setMaxSize(0); });
    if (!file.isEmpty())
        TestFiles::writeRaw(m_path, file);
    CompareV2 engine;
    const QString networkData = server.isEmpty() ? TreeLiteral::serverTree(std::nullopt, QStringLiteral("a"))
                                                 : TreeLiteral::serverTree(server);
    const auto error = errorOf([&] { TaskWait::wait(engine.v2(networkData, url())); });
    QVERIFY(error);
    QCOMPARE(error->domain(), domain);
    QCOMPARE(error->code(), code);
    // In the "no file" row this compares with empty bytes, so a failed run must not leave content
    // behind either.
    QCOMPARE(TestFiles::readRaw(m_path), file);
    QCOMPARE(backupCount(), 0);
    QVERIFY(SyncOutbox::shared().isEmpty());
}

void TestCompareV2Download::pruneOrphanedSyncAdds_data()
{
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QString>("records");
    QTest::addColumn<QString>("kept");

    // Puts deep four folders down, r in the reading list and f directly in the bar, so the search
    // for a node has to cover every level and every top-level folder.
    const QString tree = QStringLiteral("BookmarksBar[F[G[H[deep]]] f] com.apple.ReadingList[r]");
    QTest::newRow("empty list") << tree << ""
                                << "";
    QTest::newRow("every Add names a node") << tree << "Add:deep Add:G Add:r Add:BookmarksBar"
                                            << "Add:deep Add:G Add:r Add:BookmarksBar";
    // Add:gone and Add:gone2 name no node and are removed; the other two keep their order.
    QTest::newRow("orphans go, order kept") << tree << "Add:gone Modify:f Add:deep Add:gone2"
                                            << "Modify:f Add:deep";
    // Just the last Add:gone goes. The rest stay because of another type, a lower-case type, a
    // BookmarkUUID that is missing or a number, or an element that is not a dictionary.
    QTest::newRow("only string-named Add records can go")
        << tree << "Modify:gone Delete:gone add:gone Add Add#5 $ Add:gone"
        << "Modify:gone Delete:gone add:gone Add Add#5 $";
    QTest::newRow("no tree: every named Add goes") << ""
                                                   << "Add:a Delete:a Add Add:b"
                                                   << "Delete:a Add";
}

void TestCompareV2Download::pruneOrphanedSyncAdds()
{
    QFETCH(QString, tree);
    QFETCH(QString, records);
    QFETCH(QString, kept);

    PlistDict root = TreeLiteral::fileRoot(tree);
    // Removes the key itself, so the row tests a root without Children and not one with an empty
    // list.
    if (tree.isEmpty())
        root.remove(QStringLiteral("Children"));
    PlistDict sync;
    sync.insert(QStringLiteral("Changes"), recordsOf(records));
    // An unrelated key beside Changes, to show that pruning rewrites the list and nothing else in
    // Sync.
    sync.insert(QStringLiteral("Other"), true);
    root.insert(QStringLiteral("Sync"), sync);
    writeFile(root);
    const QByteArray bytes = TestFiles::readRaw(m_path);
    qputenv("VERDANE_SAFARI_COMMAND", "/bin/true");
    LogCapture log;

    CompareV2 engine;
    const int removed = engine.pruneOrphanedSyncAdds(url());

    const PlistDict after = readFile();
    QCOMPARE(labelsOf(after.value(QStringLiteral("Sync"))[QStringLiteral("Changes")]), kept);
    // The return value is the number of records removed: in the "orphans go" row four records less
    // two kept make 2.
    QCOMPARE(removed, int(recordsOf(records).size() - recordsOf(kept).size()));
    QCOMPARE(after.value(QStringLiteral("Sync")).boolean(QStringLiteral("Other")), true);
    QCOMPARE(after.value(QStringLiteral("Children")), root.value(QStringLiteral("Children")));
    // A backup is made only when something is removed; otherwise the file must stay byte for byte
    // the same.
    QCOMPARE(backupCount(), removed > 0 ? 1 : 0);
    if (removed == 0)
        QCOMPARE(TestFiles::readRaw(m_path), bytes);
    QVERIFY(!log.contains(kLaunchLine));
    // A second call finds nothing left to remove, so pruning can be repeated without further
    // effect.
    QCOMPARE(engine.pruneOrphanedSyncAdds(url()), 0);
}

void TestCompareV2Download::pruneOrphanedSyncAdds_withoutChangeList_data()
{
    // Holds a PlistValue and not a PlistDict because one row has an array as its root.
    QTest::addColumn<PlistValue>("root");

    PlistDict syncNotDictionary = TreeLiteral::fileRoot(QStringLiteral("a"));
    syncNotDictionary.insert(QStringLiteral("Sync"), QStringLiteral("x"));
    PlistDict changesNotArray = TreeLiteral::fileRoot(QStringLiteral("a"));
    PlistDict sync;
    // The bare record is an orphaned Add, which would be removed if it stood inside an array. As
    // Changes itself it must be left alone.
    sync.insert(QStringLiteral("Changes"), *recordsOf(QStringLiteral("Add:gone")).front().dict());
    changesNotArray.insert(QStringLiteral("Sync"), sync);

    QTest::newRow("root is an array") << PlistValue(PlistArray { PlistValue(sync) });
    QTest::newRow("no Sync") << PlistValue(TreeLiteral::fileRoot(QStringLiteral("a")));
    QTest::newRow("Sync not a dictionary") << PlistValue(syncNotDictionary);
    QTest::newRow("Changes not an array") << PlistValue(changesNotArray);
}

// A readable file without a usable change list is no error: the result is 0 and nothing is
// written, unlike a file that cannot be read.
void TestCompareV2Download::pruneOrphanedSyncAdds_withoutChangeList()
{
    QFETCH(PlistValue, root);
    writeFile(root);
    const QByteArray bytes = TestFiles::readRaw(m_path);

    CompareV2 engine;
    QCOMPARE(engine.pruneOrphanedSyncAdds(url()), 0);
    QCOMPARE(TestFiles::readRaw(m_path), bytes);
    QCOMPARE(backupCount(), 0);
}

// Covers both ways of failing to read, first content that is no property list and then a missing
// file. Each must throw, so that the caller cannot mistake it for 0 removed records.
void TestCompareV2Download::pruneOrphanedSyncAdds_unreadableFile_throws()
{
    TestFiles::writeRaw(m_path, "no plist");
    CompareV2 engine;
    QVERIFY_THROWS_EXCEPTION(DomainError, engine.pruneOrphanedSyncAdds(url()));
    QFile::remove(m_path);
    QVERIFY_THROWS_EXCEPTION(DomainError, engine.pruneOrphanedSyncAdds(url()));
    QCOMPARE(backupCount(), 0);
}

// The class uses Q_OBJECT inside a source file, so its moc output has to be included after the
// definition.
VERDANE_TEST_MAIN(TestCompareV2Download)
#include "tst_comparev2download.moc"
