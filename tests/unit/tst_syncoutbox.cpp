/*
 * Runs the outbox against real files in a temporary folder and treats a second outbox on the same
 * path as a restart. Records go in with enqueue, or through holdForWrite and queueHeldAfter, are
 * read with peek for one bookmark file, and leave with removeTokens or clear. Most tests compare
 * what the live outbox says with what a newly opened one loads. File stamps show which segments a
 * change wrote, and captured log lines show which path a load or save took. The later tests
 * damage, block or fill the places the queue writes to.
 */
#include "FaultInjection.h"
#include "LogCapture.h"
#include "TestEnvironment.h"
#include "TestFiles.h"

#include "SafariSyncChange.h"
#include "SyncOutbox.h"
#include "platform/AppPaths.h"
#include "platform/PlistCodec.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <thread>

using TestFiles::readRaw;
using TestFiles::writeRaw;

namespace {

// The bookmark file the records are made for.
const QString kFile = QStringLiteral("/home/user/Library/Safari/Bookmarks.plist");

SafariSyncChange change(const QString &token, const QString &type = QStringLiteral("Add"))
{
    // The identifier is derived from the token, so records with different tokens differ in more
    // than the token and two calls with the same arguments give equal records.
    return SafariSyncChange(type, token, QStringLiteral("Leaf"), QStringLiteral("UUID-") + token);
}

std::vector<SafariSyncChange> changes(const QStringList &tokens)
{
    std::vector<SafariSyncChange> result;
    for (const QString &token : tokens)
        result.push_back(change(token));
    return result;
}

QStringList tokensOf(const PlistArray &records)
{
    QStringList tokens;
    // A record without a text token still yields an entry, so the list keeps the length and order
    // of the records.
    for (const PlistValue &record : records)
        tokens << record.string(QStringLiteral("Token")).value_or(QStringLiteral("<none>"));
    return tokens;
}

// Identifies one version of a file: the outbox replaces the file on every write.
struct FileStamp
{
    // A replacement is written while the old file still exists, so it has another inode number. A
    // file rewritten in place would keep its number and look unchanged.
    ino_t inode = 0;
    bool exists = false;
    bool operator==(const FileStamp &) const = default;
};

FileStamp stampOf(const QString &path)
{
    struct stat info
    {
    };
    // Any failure counts as a missing file and gives the default stamp, so two missing files
    // compare equal.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return { info.st_ino, true };
}

// The queue's segment files in `folder`, each with the version it is at.
std::map<QString, FileStamp> segmentsIn(const QString &folder)
{
    std::map<QString, FileStamp> stamps;
    // A folder that does not exist lists nothing, so the map is empty and not an error. The map is
    // sorted by name, and two of them can be compared whole.
    for (const QString &name : QDir(folder).entryList({ QStringLiteral("*.plist") }, QDir::Files))
        stamps[name] = stampOf(folder + QLatin1Char('/') + name);
    return stamps;
}

// The names in `after` that are new or at another version than in `before`.
QStringList changedSegments(const std::map<QString, FileStamp> &before, const std::map<QString, FileStamp> &after)
{
    QStringList changed;
    // Only names in the later map are visited, so a segment that was deleted is not reported.
    // Tests that care about that compare the maps or their sizes.
    for (const auto &[name, stamp] : after) {
        const auto old = before.find(name);
        if (old == before.end() || old->second != stamp)
            changed << name;
    }
    return changed;
}

// Records of the tokens `first` … `first + count - 1`.
std::vector<SafariSyncChange> numbered(int first, int count)
{
    // A count of 0 gives no records, which the tests of odd entries use to start from an empty
    // queue.
    std::vector<SafariSyncChange> result;
    for (int i = first; i < first + count; ++i)
        result.push_back(change(QString::number(i)));
    return result;
}

} // namespace

class tst_SyncOutbox : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void enqueueAndPeek_firstInFirstOut();
    void removeTokens_persistsOnlyWhenSomethingGoes();
    void tokenlessRecord_matchesOnlyEmptyToken();
    void clear_removesTheQueueFromDisk();
    void largeQueue_eachChangeWritesOnlyTheSegmentsItTouches();
    void restart_reloadsInOrderAndLogs();
    void inflightTokens_surviveRestart_andClearForgetsThem();
    void records_keepTheirFile_acrossRestart();
    void queueOfNoKnownFile_isClaimedByOneFile_data();
    void queueOfNoKnownFile_isClaimedByOneFile();
    void heldRecords_resolvedAtRestartByTheBookmarkFile_data();
    void heldRecords_resolvedAtRestartByTheBookmarkFile();
    void concurrentEnqueue_keepsEveryRecordInThreadOrder();
    void unusableFile_isSetAsideAndQueueStartsEmpty_data();
    void unusableFile_isSetAsideAndQueueStartsEmpty();
    void persistFailure_logsAndKeepsChangeInMemory_data();
    void persistFailure_logsAndKeepsChangeInMemory();
    void oddEntry_whereTheQueueWrites_isSetAsideAndRecordsKept_data();
    void oddEntry_whereTheQueueWrites_isSetAsideAndRecordsKept();
    void shared_persistsPrivateFileInAppSupport();

private:
    // Each call loads from disk again. Tests call it while an earlier outbox is still alive, so
    // what it returns shows what that one has already written.
    std::unique_ptr<SyncOutbox> open() { return std::unique_ptr<SyncOutbox>(new SyncOutbox(m_file)); }
    // The segment folder is named after the queue file without its extension and lies beside it.
    QString segments() const { return m_dir->filePath(QStringLiteral("sync_outbox")); }

    // Destroying the directory object deletes the folder with all it holds, so it must outlive
    // every outbox a test opens on it.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_file;
};

void tst_SyncOutbox::init()
{
    // Qt Test calls init before every test function and every data row, so no row sees files from
    // another. Only the path is set here; the queue file itself does not exist yet.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_file = m_dir->filePath(QStringLiteral("sync_outbox.plist"));
}

void tst_SyncOutbox::enqueueAndPeek_firstInFirstOut()
{
    auto outbox = open();
    outbox->enqueue({}, kFile);
    QVERIFY(!stampOf(m_file).exists);

    outbox->enqueue(changes({ QStringLiteral("A"), QStringLiteral("B") }), kFile);
    outbox->enqueue(changes({ QStringLiteral("C") }), kFile);
    // A peek returns at most the number asked for and removes nothing, so the second call sees A
    // and B again and C after them.
    QCOMPARE(tokensOf(outbox->peek(2, kFile)), (QStringList { QStringLiteral("A"), QStringLiteral("B") }));
    QCOMPARE(tokensOf(outbox->peek(10, kFile)),
        (QStringList { QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C") }));
    // A limit of zero or below means no records, not all of them.
    QVERIFY(outbox->peek(0, kFile).empty());
    QVERIFY(outbox->peek(-1, kFile).empty());
    QCOMPARE(outbox->count(), 3);
    QVERIFY(!outbox->isEmpty());
    QCOMPARE(outbox->peek(1, kFile).front(), PlistValue(change(QStringLiteral("A")).toDictionary()));

    const auto before = segmentsIn(segments());
    outbox->enqueue({}, kFile);
    // Equal stamps show that adding nothing did not rewrite a segment with the same contents.
    QCOMPARE(segmentsIn(segments()), before);
}

void tst_SyncOutbox::removeTokens_persistsOnlyWhenSomethingGoes()
{
    auto outbox = open();
    outbox->enqueue(changes({ QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C") }), kFile);
    const auto before = segmentsIn(segments());
    // Neither an unknown token nor an empty set removes a record, so the segments must keep their
    // versions.
    outbox->removeTokens({ QStringLiteral("X") });
    outbox->removeTokens({});
    QCOMPARE(segmentsIn(segments()), before);

    outbox->removeTokens({ QStringLiteral("A"), QStringLiteral("C") });
    QCOMPARE(outbox->allTokens(), QStringList { QStringLiteral("B") });
    // The second outbox reads only the disk, so this shows that the removal was saved as well as
    // made in memory.
    QCOMPARE(open()->allTokens(), QStringList { QStringLiteral("B") });
}

void tst_SyncOutbox::tokenlessRecord_matchesOnlyEmptyToken()
{
    // One record has no token and the other has the number 5 for it. Both are dictionaries, so
    // they load and are counted, but allTokens leaves them out: the count is 3 and the list holds
    // only A.
    PlistDict tokenless;
    tokenless.insert(QStringLiteral("Type"), QStringLiteral("Add"));
    PlistDict numeric = tokenless;
    numeric.insert(QStringLiteral("Token"), PlistValue::fromInt(5));
    // The records are written as one array at the queue file's own path, which a start must also
    // be able to load.
    writeRaw(
        m_file, PlistCodec::writeBinary(PlistArray { change(QStringLiteral("A")).toDictionary(), tokenless, numeric }));
    auto outbox = open();
    QCOMPARE(outbox->count(), 3);
    QCOMPARE(outbox->allTokens(), QStringList { QStringLiteral("A") });

    // The text 5 does not match the number 5. Both odd records count as having an empty token, so
    // removing the empty token takes the two together and the count drops from 3 to 1. Without
    // that they could never leave the queue.
    outbox->removeTokens({ QStringLiteral("5") });
    QCOMPARE(outbox->count(), 3);
    outbox->removeTokens({ QString() });
    QCOMPARE(outbox->count(), 1);
    QCOMPARE(outbox->allTokens(), QStringList { QStringLiteral("A") });
}

void tst_SyncOutbox::clear_removesTheQueueFromDisk()
{
    auto outbox = open();
    // Clearing a queue that has nothing on disk must do no harm.
    outbox->clear();
    outbox->enqueue(numbered(1, 5000), kFile);
    // The records fill more than one segment, so the clear below has several files to delete.
    QCOMPARE(segmentsIn(segments()).size(), std::size_t(2));
    outbox->clear();
    QVERIFY(outbox->isEmpty());
    QVERIFY(segmentsIn(segments()).empty());
    QVERIFY(open()->isEmpty());
}

// A queue of many records: taking a batch from its head, adding a record and joining records held
// for a write each write a segment or two, never the whole queue, and a restart finds it all.
void tst_SyncOutbox::largeQueue_eachChangeWritesOnlyTheSegmentsItTouches()
{
    // Holding records needs a real bookmark file, because a later start decides by whether that
    // file was replaced.
    const QString bookmarks = m_dir->filePath(QStringLiteral("Bookmarks.plist"));
    writeRaw(bookmarks, "before");
    auto outbox = open();
    outbox->enqueue(numbered(1, 10000), kFile);
    auto before = segmentsIn(segments());
    QCOMPARE(before.size(), std::size_t(3));

    QSet<QString> head;
    // The batch is tokens 1 to 50, all in the first segment, so removing them may rewrite that one
    // only.
    for (const QString &token : tokensOf(outbox->peek(50, kFile)))
        head.insert(token);
    QCOMPARE(head.size(), 50);
    outbox->removeTokens(head);
    QCOMPARE(changedSegments(before, segmentsIn(segments())).size(), 1);

    before = segmentsIn(segments());
    // The last of the three segments still has room, so one record is added there and no new file
    // is made.
    outbox->enqueue(numbered(10001, 1), kFile);
    QCOMPARE(changedSegments(before, segmentsIn(segments())).size(), 1);

    before = segmentsIn(segments());
    outbox->holdForWrite(numbered(20001, 5000), bookmarks);
    // Held records are kept outside the queue's folder, so the queue's segments stay as they were
    // until the write has succeeded.
    QCOMPARE(segmentsIn(segments()), before);
    // The callback stands for the bookmark write, and its true result lets the held records join
    // the queue.
    QVERIFY(outbox->queueHeldAfter([] { return true; }));
    QCOMPARE(changedSegments(before, segmentsIn(segments())).size(), 2);
    // Both changed segments are new ones, so the records that were already queued were not written
    // again.
    QCOMPARE(before.size() + 2, segmentsIn(segments()).size());

    const QStringList tokens = open()->allTokens();
    // 10000 records less 50, plus 1, are 9951, and the 5000 held ones follow. The first is now 51,
    // index 9949 is 51 + 9949 = 10000, and the last is 20001 + 4999 = 25000.
    QCOMPARE(tokens.size(), 9951 + 5000);
    QCOMPARE(tokens.first(), QStringLiteral("51"));
    QCOMPARE(tokens.at(9949), QStringLiteral("10000"));
    QCOMPARE(tokens.at(9950), QStringLiteral("10001"));
    QCOMPARE(tokens.last(), QStringLiteral("25000"));
}

void tst_SyncOutbox::restart_reloadsInOrderAndLogs()
{
    auto outbox = open();
    outbox->clear();
    LogCapture log;
    QVERIFY(open()->isEmpty());
    // An empty queue still logs its load with a count of 0, which tells it apart from a queue that
    // could not be loaded.
    QVERIFY(log.contains(QStringLiteral("SyncOutbox: 载入 0 条待注入变更")));

    std::vector<SafariSyncChange> records = changes({ QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C") });
    // This record also fills later arguments, so the comparison of whole records below covers
    // them. The length 2 is given because the bytes begin with a zero, where a plain C string
    // would end.
    records.push_back(SafariSyncChange(QStringLiteral("Delete"), QStringLiteral("D"), QStringLiteral("Folder"),
        QStringLiteral("UUID-D"), QStringLiteral("SID"), std::nullopt, QByteArray("\x00\x01", 2)));
    outbox->enqueue(records, kFile);
    outbox->removeTokens({ QStringLiteral("B") });
    log.reset();

    auto restarted = open();
    QVERIFY(log.contains(QStringLiteral("SyncOutbox: 载入 3 条待注入变更")));
    // Whole records are compared here, not only their tokens, so a field lost on the way to disk
    // would show.
    QCOMPARE(restarted->peek(10, kFile), outbox->peek(10, kFile));
    QCOMPARE(restarted->allTokens(), (QStringList { QStringLiteral("A"), QStringLiteral("C"), QStringLiteral("D") }));
}

void tst_SyncOutbox::inflightTokens_surviveRestart_andClearForgetsThem()
{
    auto outbox = open();
    outbox->enqueue(changes({ QStringLiteral("A"), QStringLiteral("B") }), kFile);
    outbox->setInflightTokens(kFile, { QStringLiteral("A"), QStringLiteral("B") });
    QCOMPARE(open()->inflightTokens(kFile), (QSet<QString> { QStringLiteral("A"), QStringLiteral("B") }));

    // Setting an empty set ends the batch on disk as well, or a restart would take it for one
    // still under way.
    outbox->setInflightTokens(kFile, {});
    QVERIFY(open()->inflightTokens(kFile).isEmpty());
    // A token is set again so that clear has a batch to forget.
    outbox->setInflightTokens(kFile, { QStringLiteral("A") });
    outbox->clear();
    QVERIFY(open()->inflightTokens(kFile).isEmpty());
}

// Each record is handed only to the file it was made for, and so is each file's batch in flight.
void tst_SyncOutbox::records_keepTheirFile_acrossRestart()
{
    const QString other = QStringLiteral("/home/other/Library/Safari/Bookmarks.plist");
    auto outbox = open();
    outbox->enqueue(changes({ QStringLiteral("A"), QStringLiteral("B") }), kFile);
    outbox->enqueue(changes({ QStringLiteral("X") }), other);
    outbox->enqueue(changes({ QStringLiteral("C") }), kFile);
    outbox->setInflightTokens(kFile, { QStringLiteral("A") });
    // The last argument says whether the batch was written to the bookmark file. It is true when
    // left out, as the check for the first file shows.
    outbox->setInflightTokens(other, { QStringLiteral("X") }, false);
    auto restarted = open();
    // The live and the restarted outbox must give the same answers. X was queued between B and C
    // but neither shows up in the first file's list nor uses up its limit.
    for (const SyncOutbox *box : { outbox.get(), restarted.get() }) {
        QCOMPARE(tokensOf(box->peek(10, kFile)),
            (QStringList { QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C") }));
        QCOMPARE(tokensOf(box->peek(1, kFile)), QStringList { QStringLiteral("A") });
        QCOMPARE(box->peek(10, other), PlistArray { change(QStringLiteral("X")).toDictionary() });
        QCOMPARE(box->inflightTokens(kFile), QSet<QString> { QStringLiteral("A") });
        QVERIFY(box->inflightWritten(kFile));
        QCOMPARE(box->inflightTokens(other), QSet<QString> { QStringLiteral("X") });
        QVERIFY(!box->inflightWritten(other));
    }
}

void tst_SyncOutbox::queueOfNoKnownFile_isClaimedByOneFile_data()
{
    QTest::addColumn<PlistValue>("inflight");
    QTest::addColumn<bool>("written");
    // A bare list has no mark and is read as written. The dictionary in the next row carries its
    // own mark, which must be kept.
    QTest::newRow("batch in flight as a list") << PlistValue(PlistArray { QStringLiteral("A") }) << true;
    PlistDict unmarked;
    unmarked.insert(QStringLiteral("Tokens"), PlistArray { QStringLiteral("A") });
    unmarked.insert(QStringLiteral("Written"), false);
    QTest::newRow("batch noted, not marked written") << PlistValue(unmarked) << false;
}

// A queue whose records did not keep their file: they, and their batch in flight, become the
// records of the first file that claims them, for good.
void tst_SyncOutbox::queueOfNoKnownFile_isClaimedByOneFile()
{
    QFETCH(PlistValue, inflight);
    QFETCH(bool, written);
    const QString other = QStringLiteral("/home/other/Library/Safari/Bookmarks.plist");
    writeRaw(m_file,
        PlistCodec::writeBinary(
            PlistArray { change(QStringLiteral("A")).toDictionary(), change(QStringLiteral("B")).toDictionary() }));
    writeRaw(m_dir->filePath(QStringLiteral("sync_outbox_inflight.plist")), PlistCodec::writeBinary(inflight));
    auto outbox = open();
    QCOMPARE(outbox->count(), 2);
    // Until a file claims them, the records are counted but handed to no file, and their batch is
    // in flight for none.
    QVERIFY(outbox->peek(10, kFile).empty());
    QVERIFY(outbox->inflightTokens(kFile).isEmpty());

    LogCapture log;
    outbox->claimUnowned(kFile);
    QVERIFY(log.contains(QStringLiteral("SyncOutbox: 2 条未记书签文件的变更归入 ") + kFile));
    // The first claim took everything, so a second file gets nothing by claiming and sees only the
    // record queued for it afterwards.
    outbox->claimUnowned(other);
    outbox->enqueue(changes({ QStringLiteral("X") }), other);
    auto restarted = open();
    QCOMPARE(tokensOf(restarted->peek(10, kFile)), (QStringList { QStringLiteral("A"), QStringLiteral("B") }));
    QCOMPARE(tokensOf(restarted->peek(10, other)), QStringList { QStringLiteral("X") });
    QCOMPARE(restarted->inflightTokens(kFile), QSet<QString> { QStringLiteral("A") });
    // The claim moves the batch in flight to the new owner together with its written mark,
    // whichever form it was read from.
    QCOMPARE(restarted->inflightWritten(kFile), written);
    QVERIFY(restarted->inflightTokens(other).isEmpty());
}

void tst_SyncOutbox::heldRecords_resolvedAtRestartByTheBookmarkFile_data()
{
    QTest::addColumn<bool>("landed");
    QTest::addColumn<bool>("alreadyQueued");
    // Beside the held records: a dictionary without a token and one with a number for it.
    QTest::addColumn<bool>("unusable");
    // The records held inside the note, as a version before segments kept them, with a text besides.
    QTest::addColumn<bool>("insideTheNote");
    QTest::newRow("the write never landed") << false << false << false << false;
    QTest::newRow("the write landed") << true << false << false << false;
    QTest::newRow("the write landed, the records joined") << true << true << false << false;
    QTest::newRow("the write landed, beside records the agent cannot take") << true << false << true << false;
    QTest::newRow("held inside the note, the write never landed") << false << false << false << true;
    QTest::newRow("held inside the note, the write landed") << true << false << true << true;
}

// The process dies while records are held for a write of the bookmark file: the next start keeps
// them exactly when the file is no longer the one the write would have replaced.
void tst_SyncOutbox::heldRecords_resolvedAtRestartByTheBookmarkFile()
{
    QFETCH(bool, landed);
    QFETCH(bool, alreadyQueued);
    QFETCH(bool, unusable);
    QFETCH(bool, insideTheNote);
    const QString bookmarks = m_dir->filePath(QStringLiteral("Bookmarks.plist"));
    writeRaw(bookmarks, "before");
    auto outbox = open();
    outbox->enqueue(changes({ QStringLiteral("A") }), kFile);
    // The hold notes which file stands at the path now. A is already queued, while B and C wait
    // for the outcome of the write.
    outbox->holdForWrite(changes({ QStringLiteral("B"), QStringLiteral("C") }), bookmarks);
    const QString note = m_dir->filePath(QStringLiteral("sync_outbox_held.plist"));
    const QString segment = m_dir->filePath(QStringLiteral("sync_outbox_held/0000000001.plist"));
    PlistValue held = PlistCodec::readFile(segment);
    // This is a reference into the held value, so the inserts below change what is written back to
    // the segment further down.
    PlistArray &records = *held.array();
    if (unusable) {
        PlistDict tokenless = change(QStringLiteral("D")).toDictionary();
        tokenless.remove(QStringLiteral("Token"));
        PlistDict numeric = tokenless;
        numeric.insert(QStringLiteral("Token"), PlistValue::fromInt(5));
        // The two unusable records go between B and C, so a start that stopped at the first bad
        // one would lose C.
        records.insert(records.begin() + 1, { tokenless, numeric });
    }
    if (insideTheNote) {
        // A plain text is not a record at all, so together with the two dictionaries three entries
        // are dropped instead of two.
        records.insert(records.begin() + 1, PlistValue(QStringLiteral("E")));
        PlistValue root = PlistCodec::readFile(note);
        root.dict()->insert(QStringLiteral("Records"), records);
        writeRaw(note, PlistCodec::writeBinary(root));
        // With the segment gone, the note is the only place where the held records can be found.
        QVERIFY(QFile::remove(segment));
    } else {
        writeRaw(segment, PlistCodec::writeBinary(held));
    }
    // This is the state after a stop between joining the queue and dropping the held copy. B and C
    // are then in both places and must end up in the queue once.
    if (alreadyQueued)
        outbox->enqueue(changes({ QStringLiteral("B"), QStringLiteral("C") }), kFile);
    if (landed) {
        const QString replacement = m_dir->filePath(QStringLiteral("replacement"));
        writeRaw(replacement, "after");
        // The rename puts another file at the path, as a finished write would. Writing the new
        // text into the old file would leave the same file in place.
        QVERIFY(std::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(bookmarks).constData()) == 0);
    }
    outbox.reset();

    LogCapture log;
    const QStringList expected = landed ? QStringList { QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C") }
                                        : QStringList { QStringLiteral("A") };
    QCOMPARE(open()->allTokens(), expected);
    QVERIFY(log.contains(landed ? QStringLiteral("SyncOutbox: 上次书签写盘已落盘，补入为其保留的 2 条变更")
                                : QStringLiteral("SyncOutbox: 上次书签写盘未落盘，丢弃为其保留的 2 条变更")));
    QCOMPARE(log.contains(QStringLiteral("SyncOutbox: 丢弃 %1 条无法注入的保留变更").arg(insideTheNote ? 3 : 2)), unusable);
    // Resolved once for all, into a queue the next start loads whole.
    log.reset();
    // A second start finds no held records left: the list is the same, and no log line mentions
    // them. If the note had stayed, B and C could join again after they were removed.
    QCOMPARE(open()->allTokens(), expected);
    QVERIFY(log.contains(QStringLiteral("SyncOutbox: 载入 %1 条待注入变更").arg(expected.size())));
    QVERIFY(!log.contains(QStringLiteral("为其保留")));
}

void tst_SyncOutbox::concurrentEnqueue_keepsEveryRecordInThreadOrder()
{
    constexpr int kThreads = 6;
    constexpr int kPerThread = 40;
    auto outbox = open();
    {
        // The threads join at the end of this block, so the tokens are read only after every
        // enqueue has returned.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&outbox, t] {
                // Each record has its own call, so 240 calls compete. The number is padded to
                // three digits, as in 2-007, so that sorting as text gives the order of the loop.
                for (int i = 0; i < kPerThread; ++i)
                    outbox->enqueue({ change(QStringLiteral("%1-%2").arg(t).arg(i, 3, 10, QLatin1Char('0'))) }, kFile);
            });
        }
    }
    const QStringList tokens = outbox->allTokens();
    QCOMPARE(tokens.size(), kThreads * kPerThread);
    for (int t = 0; t < kThreads; ++t) {
        // The order between threads is free, so each thread's tokens are picked out and checked by
        // themselves.
        const QStringList own = tokens.filter(QRegularExpression(QStringLiteral("^%1-").arg(t)));
        QStringList sorted = own;
        sorted.sort();
        QCOMPARE(own, sorted);
    }
    // The order on disk must match the order in memory, which would fail if changes were saved in
    // another order than they were made.
    QCOMPARE(open()->allTokens(), tokens);
}

void tst_SyncOutbox::unusableFile_isSetAsideAndQueueStartsEmpty_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("fifo");
    PlistDict record = change(QStringLiteral("A")).toDictionary();
    QTest::newRow("root is a dictionary") << PlistCodec::writeBinary(record) << false;
    // One entry that is not a dictionary makes the whole file unusable. The good record beside it
    // is not loaded but stays in the copy set aside.
    QTest::newRow("a string among the records")
        << PlistCodec::writeBinary(PlistArray { record, QStringLiteral("B") }) << false;
    QTest::newRow("not a property list") << QByteArray("not a plist") << false;
    QTest::newRow("empty file") << QByteArray() << false;
    QTest::newRow("a FIFO in its place") << QByteArray() << true;
}

void tst_SyncOutbox::unusableFile_isSetAsideAndQueueStartsEmpty()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, fifo);
    // Earlier unusable files stay as they were; this one is kept beside them.
    const QString first = m_file + QStringLiteral(".corrupt");
    const QString third = m_file + QStringLiteral(".corrupt.3");
    writeRaw(first, "an older unusable file");
    writeRaw(m_file + QStringLiteral(".corrupt.2"), "another older one");
    if (fifo)
        QCOMPARE(::mkfifo(QFile::encodeName(m_file).constData(), 0600), 0);
    else
        writeRaw(m_file, contents);
    LogCapture log;

    auto outbox = open();
    QVERIFY(outbox->isEmpty());
    QVERIFY(!QFile::exists(m_file));
    // A FIFO is never opened for reading: it would block.
    const auto keptCopy = [&] {
        struct stat info
        {
        };
        // Only the type of the entry is checked for a FIFO, and a question mark makes the
        // comparison fail if it is missing or something else.
        if (fifo)
            return QByteArray(::stat(QFile::encodeName(third).constData(), &info) == 0 && S_ISFIFO(info.st_mode) ? "FIFO" : "?");
        return readRaw(third);
    };
    const QByteArray expected = fifo ? QByteArray("FIFO") : contents;
    QCOMPARE(keptCopy(), expected);
    QVERIFY(log.contains(QStringLiteral("SyncOutbox: 队列文件无法载入")));
    // A failed load must not also report a count, or it would look like a normal empty start.
    QVERIFY(!log.contains(QStringLiteral("SyncOutbox: 载入 ")));

    // The queue has to work again at once, and saving to it must leave the copies set aside
    // untouched.
    outbox->enqueue(changes({ QStringLiteral("A") }), kFile);
    QCOMPARE(open()->allTokens(), QStringList { QStringLiteral("A") });
    QCOMPARE(readRaw(first), QByteArray("an older unusable file"));
    QCOMPARE(keptCopy(), expected);
}

void tst_SyncOutbox::persistFailure_logsAndKeepsChangeInMemory_data()
{
    QTest::addColumn<bool>("diskFull"); // else the folder cannot be made
    QTest::newRow("folder is a file") << false;
    QTest::newRow("disk full") << true;
}

void tst_SyncOutbox::persistFailure_logsAndKeepsChangeInMemory()
{
    QFETCH(bool, diskFull);
    // In one row the folder is a plain file, so nothing can be created below it. In the other it
    // is a real folder with room for 64 KiB, which is enough for the first record but not for the
    // 2000 that follow.
    const QString folder = m_dir->filePath(diskFull ? QStringLiteral("disk") : QStringLiteral("not-a-folder"));
    std::optional<FaultInjection::SmallDisk> smallDisk;
    if (diskFull) {
        QVERIFY(QDir().mkpath(folder));
        smallDisk.emplace(folder, 64 * 1024);
    } else {
        writeRaw(folder, "x");
    }
    SyncOutbox outbox(folder + QStringLiteral("/sync_outbox.plist"));
    outbox.enqueue(changes({ QStringLiteral("A") }), kFile);
    const QString segment = folder + QStringLiteral("/sync_outbox/0000000001.plist");
    // With the small disk this holds the segment with A. In the other row there is no such file,
    // and the comparison below shows that this has not changed.
    const QByteArray before = readRaw(segment);
    QStringList many;
    for (int i = 0; i < 2000; ++i)
        many << QStringLiteral("token-%1").arg(i);
    LogCapture log;

    outbox.enqueue(changes(many), kFile);

    QVERIFY(log.contains(QStringLiteral("SyncOutbox: 持久化失败: ")));
    // The first record and the 2000 new ones are all still there, though the last save failed.
    // Dropping them would lose changes that nothing else holds.
    QCOMPARE(outbox.count(), 2001);
    // What was on disk stays whole.
    QCOMPARE(readRaw(segment), before);

    // Once the disk takes them, the records are written at quit.
    if (diskFull) {
        smallDisk.reset();
    } else {
        QVERIFY(QFile::remove(folder));
        QVERIFY(QDir().mkpath(folder));
    }
    // No new change is needed to try again: the outbox remembers that its records are unsaved and
    // writes them now.
    outbox.saveUnsaved();
    QCOMPARE(SyncOutbox(folder + QStringLiteral("/sync_outbox.plist")).count(), 2001);
}

void tst_SyncOutbox::oddEntry_whereTheQueueWrites_isSetAsideAndRecordsKept_data()
{
    QTest::addColumn<QString>("odd"); // under the data folder
    QTest::addColumn<QString>("kind"); // "directory", "fifo" or "file"
    QTest::addColumn<bool>("whileRunning"); // made after the start, else before it
    QTest::addColumn<int>("queued"); // records queued before
    const QString nextSegment = QStringLiteral("sync_outbox/0000000002.plist");
    // A full first segment forces the next record into segment 2, where the odd entry stands. The
    // rows about the folder queue nothing first, because the folder must not exist when the entry
    // is made.
    const int full = int(OutboxSegments::kRecords);
    QTest::newRow("a directory under the next segment's name")
        << nextSegment << QStringLiteral("directory") << false << full;
    QTest::newRow("the same, made while running") << nextSegment << QStringLiteral("directory") << true << full;
    QTest::newRow("a FIFO where the folder should be")
        << QStringLiteral("sync_outbox") << QStringLiteral("fifo") << false << 0;
    QTest::newRow("a file where the folder should be")
        << QStringLiteral("sync_outbox") << QStringLiteral("file") << true << 0;
}

// What stands where a segment or the folder should be cannot take a write: it is set aside, what it
// holds kept, and the records of the next change are there after a restart.
void tst_SyncOutbox::oddEntry_whereTheQueueWrites_isSetAsideAndRecordsKept()
{
    QFETCH(QString, odd);
    QFETCH(QString, kind);
    QFETCH(bool, whileRunning);
    QFETCH(int, queued);
    const QString path = m_dir->filePath(odd);
    // QVERIFY and QCOMPARE return only from this lambda when they fail, so the test goes on to its
    // later checks.
    const auto make = [&] {
        if (kind == QLatin1String("directory")) {
            QVERIFY(QDir().mkpath(path));
            writeRaw(path + QStringLiteral("/kept"), "kept");
        } else if (kind == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else {
            writeRaw(path, "kept");
        }
    };
    // This outbox is gone at the end of the statement, so the one opened below starts from the
    // disk alone.
    open()->enqueue(numbered(1, queued), kFile);
    if (!whileRunning)
        make();
    // An entry made before this line can be seen while loading. One made after it is met only when
    // the queue writes.
    auto outbox = open();
    if (whileRunning)
        make();
    LogCapture log;

    outbox->enqueue(changes({ QStringLiteral("A"), QStringLiteral("B") }), kFile);

    QVERIFY2(!log.contains(QStringLiteral("持久化失败")), qPrintable(log.text()));
    const QStringList tokens = open()->allTokens();
    // The two new records must come on top of all that were queued before, so setting the entry
    // aside costs none of them.
    QCOMPARE(tokens.size(), queued + 2);
    QCOMPARE(tokens.last(), QStringLiteral("B"));
    const QString aside = path + QStringLiteral(".corrupt");
    struct stat info
    {
    };
    // lstat looks at the entry itself and opens nothing, so it does not block on a FIFO.
    QCOMPARE(::lstat(QFile::encodeName(aside).constData(), &info), 0);
    if (kind == QLatin1String("directory"))
        QCOMPARE(readRaw(aside + QStringLiteral("/kept")), QByteArray("kept"));
    else if (kind == QLatin1String("fifo"))
        QVERIFY(S_ISFIFO(info.st_mode));
    else
        QCOMPARE(readRaw(aside), QByteArray("kept"));
}

void tst_SyncOutbox::shared_persistsPrivateFileInAppSupport()
{
    const QString folder = AppPaths::appSupportDir() + QStringLiteral("/sync_outbox");
    const QString path = folder + QStringLiteral("/0000000001.plist");
    SyncOutbox::shared().enqueue(changes({ QStringLiteral("A") }), kFile);
    // The array belongs to a temporary value that lives until the end of this statement, which is
    // long enough because tokensOf copies the tokens out.
    QCOMPARE(tokensOf(*PlistCodec::readFile(path).array()), QStringList { QStringLiteral("A") });
    // Qt reports the owner's rights a second time as those of the current user, so both pairs
    // together mean mode 0600.
    QCOMPARE(QFile::permissions(path), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    // The folders are checked for three bits only: no reading by the group, and no reading or
    // entering by others.
    for (const QString &dir : { AppPaths::appSupportDir(), folder })
        QCOMPARE(QFile::permissions(dir) & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther), QFile::Permissions());
}

VERDANE_TEST_MAIN(tst_SyncOutbox)
#include "tst_syncoutbox.moc"
