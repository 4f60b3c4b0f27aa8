/*
 * Drives a bookmark counter that parses on its own thread and announces each count through a
 * notification. A test writes the file at `m_path`, calls `refresh()`, and waits until the
 * observer set up in `initTestCase()` has appended the count to `m_published`; comparing the whole
 * list also shows that nothing extra was announced. The caching and failure tests use a scripted
 * parser, so the number of parses can be checked apart from the number of announcements. The later
 * tests run the real parser and hold its result against the count taken from the decoded tree, on
 * encoded trees as well as on binary files assembled object by object.
 */
#include "LogCapture.h"
#include "MenuBar/Services/LocalBookmarkCounter.h"
#include "MenuBar/State/AppNotifications.h"
#include "PlistBytes.h"
#include "SafariSyncChange.h"
#include "TestEnvironment.h"
#include "TestFiles.h"
#include "Timing.h"
#include "TreeLiteral.h"
#include "VerdanePayload.h"
#include "ViewController/ViewController.h"
#include "iCloudSyncTrigger.h"
#include "platform/DomainError.h"
#include "platform/NotificationCenter.h"
#include "platform/PlistCodec.h"

#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

// What a scripted parse ends in: a returned number, a plain runtime error, or an access error with
// EACCES.
enum class Outcome { count, fail, deny };

// A count parser whose answer the test sets; it records on which thread it ran.
struct ScriptedParser
{
    // The members are atomic because the parser runs on the counter's thread while the test
    // changes the answer and reads the tally from its own. A call is tallied before its outcome is
    // looked at, so failed parses count too.
    std::atomic<int> calls = 0;
    std::atomic<int> answer = 7;
    std::atomic<Outcome> outcome = Outcome::count;
    // Starts true and can only turn false, so one call on a wrong thread sticks. It says nothing
    // if the parser never ran, hence the check of `calls` beside it.
    std::atomic<bool> onCounterThread = true;

    // The returned function keeps a pointer to this object, so the script must outlive the counter
    // that holds it. The tests declare the script first, which destroys it last.
    LocalBookmarkCounter::CountParser parser()
    {
        return [this](const QUrl &) {
            ++calls;
            // The thread is recognised by its object name, so renaming the counter's thread has to
            // be matched here.
            if (QThread::currentThread()->objectName() != QLatin1String("com.verdane.local-bookmark-counter"))
                onCounterThread = false;
            if (outcome == Outcome::deny)
                throw DomainError::fromErrno(QStringLiteral("test"), 1, QStringLiteral("open"), EACCES);
            if (outcome == Outcome::fail)
                throw std::runtime_error("not a property list");
            return answer.load();
        };
    }
};

// Object `index` as a reference of `width` bytes.
QByteArray ref(int index, int width = 2)
{
    // Binary property lists store numbers with the high byte first: `ref(8)` gives the bytes 00
    // 08, and `ref(8, 3)` gives 00 00 08.
    return PlistBytes::bigEndian(quint64(index), width);
}

// Encodes a short ASCII text object: the high half of the first byte is the kind, the low half the
// length. "Children" has 8 characters and starts with 0x58. This holds up to 14 characters, since
// a low half of 15 announces a separate length.
QByteArray ascii(const char *text)
{
    return char(0x50 | qstrlen(text)) + QByteArray(text);
}

// A bookmark file built object by object: object 0 is the root, 1 the key "Children", 3 the key
// "Title", 6 the key "URLString"; the bar (4) has the array of its children as object 7, the first
// of `rest`. Offsets and references take the widths given; `rest` holds references of `refSize` bytes.
QByteArray fileWithBar(const QList<QByteArray> &rest, int offsetSize = 4, int refSize = 2)
{
    const auto r = [refSize](int index) { return ref(index, refSize); };
    // 0xD1 and 0xD2 open dictionaries of one and two entries, with all key references before the
    // value references; 0xA1 opens an array of one element. So object 4 reads as keys 3 and 1,
    // values 5 and 7: its title is "BookmarksBar" and its children are object 7.
    QList<QByteArray> objects { "\xD1" + r(1) + r(2), ascii("Children"), "\xA1" + r(4), ascii("Title"),
        "\xD2" + r(3) + r(1) + r(5) + r(7), ascii("BookmarksBar"), ascii("URLString") };
    return PlistBytes::fromObjects(objects + rest, 0, offsetSize, refSize);
}

} // namespace

// Lets a test data row carry a function, since Qt Test stores column values by their metatype.
Q_DECLARE_METATYPE(std::function<void(LocalBookmarkCounter &, const QString &)>)

// The local bookmark counter: its cache, its debounce and what it publishes.
class LocalBookmarkCounterTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_path;
    // Counts in the order they were announced, repeats included. The observer serves the whole
    // run, so `init()` empties the list to keep one test's counts out of the next.
    QList<qint64> m_published;
    // Not cleared between tests: one announcement on a wrong thread leaves it set for the rest of
    // the run.
    bool m_publishedOffMainThread = false;
    NotificationCenter::Token m_token = 0;

    QUrl fileUrl() const { return QUrl::fromLocalFile(m_path); }

private Q_SLOTS:
    void initTestCase()
    {
        // A small scale keeps the debounces short. The burst test raises it for its own run and
        // then puts this value back.
        Timing::setScale(0.05);
        m_token = NotificationCenter::defaultCenter().addObserver(
            AppNotifications::verdaneLocalBookmarkCountDidChange, [this](const NotificationCenter::Notification &n) {
                if (QThread::currentThread() != QCoreApplication::instance()->thread())
                    m_publishedOffMainThread = true;
                m_published.append(n.userInfo.value(LocalBookmarkCounter::countKey).toLongLong());
            });
    }

    // The observer captures `this`, and the notification centre outlives the test object, so it
    // has to be removed here.
    void cleanupTestCase() { NotificationCenter::defaultCenter().removeObserver(m_token); }

    // Runs before each test function and each data row. The text written is no property list,
    // which is fine for the scripted parser because it ignores the file; tests of the real parser
    // overwrite it.
    void init()
    {
        m_path = m_dir.filePath(QStringLiteral("Bookmarks.plist"));
        TestFiles::writeRaw(m_path, "first version");
        m_published.clear();
    }

    void burst_isCountedOnce()
    {
        // Each request restarts the debounce (500 ms, far longer than the burst takes); the last
        // one's timer fires after every earlier one, so once its count is published no other
        // count can follow.
        Timing::setScale(0.5);
        ScriptedParser script;
        LocalBookmarkCounter counter(script.parser());
        for (int i = 0; i < 5; ++i) {
            // Dropping the cache each time makes the tally meaningful: without the debounce, five
            // requests would mean five parses, and no cached count could hide them.
            counter.invalidate();
            counter.refresh(fileUrl(), false, Timing::kLocalCountFileChangeDebounce);
        }
        QTRY_COMPARE(m_published, QList<qint64> { 7 });
        // Put back before the remaining checks, because a failing check leaves the function at
        // once.
        Timing::setScale(0.05);
        QCOMPARE(script.calls.load(), 1);
        QVERIFY(script.onCounterThread);
        QVERIFY(!m_publishedOffMainThread);
    }

    void unchangedFile_isNotParsedAgain()
    {
        ScriptedParser script;
        LocalBookmarkCounter counter(script.parser());
        counter.refresh(fileUrl());
        QTRY_COMPARE(m_published.size(), 1);
        LogCapture log;
        // A second parse would now announce 9, so the expected second 7 can only come from the
        // cache.
        script.answer = 9;
        counter.refresh(fileUrl());
        QTRY_COMPARE(m_published, (QList<qint64> { 7, 7 }));
        QCOMPARE(script.calls.load(), 1);
        QVERIFY(log.contains(QStringLiteral("[LocalBookmark] 文件未变化，复用缓存：7")));
    }

    void countsAgain_data()
    {
        using Step = std::function<void(LocalBookmarkCounter &, const QString &)>;
        QTest::addColumn<Step>("step");
        QTest::addColumn<bool>("force");

        QTest::newRow("invalidated") << Step([](LocalBookmarkCounter &c, const QString &) { c.invalidate(); }) << false;
        QTest::newRow("forced") << Step([](LocalBookmarkCounter &, const QString &) {}) << true;
        // Both texts are 13 bytes long and the modification time is copied over, so size and time
        // match the old file. The counter has to notice the replacement by something else, such as
        // the file's identity.
        QTest::newRow("replaced by a file of equal size and time") << Step(
            [](LocalBookmarkCounter &, const QString &path) {
                const QDateTime modified = QFileInfo(path).lastModified();
                const QString other = path + QStringLiteral(".new");
                TestFiles::writeRaw(other, "other version");
                QFile file(other);
                // Opened for reading and writing so that the content stays: `setFileTime()` needs
                // an open file, and opening with truncation would empty it.
                QVERIFY(file.open(QIODevice::ReadWrite));
                QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
                file.close();
                // POSIX `rename()` replaces an existing target, whereas `QFile::rename()` refuses
                // to when the name is taken.
                QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) == 0);
            }) << false;
        QTest::newRow("content changed") << Step([](LocalBookmarkCounter &, const QString &path) {
            TestFiles::writeRaw(path, "a longer second version");
        }) << false;
    }

    void countsAgain()
    {
        QFETCH(std::function<void(LocalBookmarkCounter &, const QString &)>, step);
        QFETCH(bool, force);
        TestFiles::writeRaw(m_path, "first version");
        ScriptedParser script;
        LocalBookmarkCounter counter(script.parser());
        counter.refresh(fileUrl());
        QTRY_COMPARE(m_published.size(), 1);
        step(counter, m_path);
        script.answer = 8;
        // The first count left 7 in the cache for this file. The row's step or its `force` flag
        // must get past that, giving 8 and a second parse.
        counter.refresh(fileUrl(), force, Timing::kLocalCountFileChosenDebounce);
        QTRY_COMPARE(m_published, (QList<qint64> { 7, 8 }));
        QCOMPARE(script.calls.load(), 2);
    }

    void noFile_publishesNothingAndKeepsTheCache()
    {
        ScriptedParser script;
        LocalBookmarkCounter counter(script.parser());
        counter.refresh(fileUrl());
        QTRY_COMPARE(m_published.size(), 1);
        LogCapture log;
        counter.refresh(std::nullopt);
        // Waiting for the log line lets the request without a file run to its end. Asked for too
        // early, the next refresh could replace it and the test would prove nothing.
        QTRY_VERIFY(log.contains(QStringLiteral("[LocalBookmark] 跳过统计：尚无有效书签授权")));
        counter.refresh(fileUrl());
        QTRY_COMPARE(m_published, (QList<qint64> { 7, 7 }));
        // One parse for two announcements: the request without a file neither announced a number
        // nor dropped the cached 7.
        QCOMPARE(script.calls.load(), 1);
    }

    void failedCount_keepsLastResult_data()
    {
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("prompts");
        QTest::newRow("unreadable") << Outcome::fail << "[LocalBookmark] 统计失败（保留上次结果）：not a property list"
                                    << 0;
        // `prompts` is 2 because each of the two denied parses calls the access handler; the
        // unreadable file in the other row calls it not once.
        QTest::newRow("denied") << Outcome::deny << "[LocalBookmark] 统计失败：无权限读取书签文件" << 2;
    }

    void failedCount_keepsLastResult()
    {
        QFETCH(Outcome, outcome);
        QFETCH(QString, line);
        QFETCH(int, prompts);
        ScriptedParser script;
        // Declared before the counter, whose handler refers to it, so that it is destroyed after
        // the counter.
        std::atomic<int> prompted = 0;
        LocalBookmarkCounter counter(script.parser());
        counter.setAccessDeniedHandler([&prompted] { ++prompted; });
        counter.refresh(fileUrl());
        QTRY_COMPARE(m_published.size(), 1);

        LogCapture log;
        script.outcome = outcome;
        // Forced, because the unchanged file would otherwise be answered from the cache and the
        // parser would never fail. Both requests are expected to run, which gives two log lines.
        counter.refresh(fileUrl(), true);
        counter.refresh(fileUrl(), true);
        QTRY_COMPARE(log.text().count(line), 2);
        QCOMPARE(prompted.load(), prompts);

        // The cache still holds the last good count for the unchanged file. Its count is published
        // after anything the failed counts could have published: nothing came in between.
        script.outcome = Outcome::count;
        counter.refresh(fileUrl());
        QTRY_COMPARE(m_published, (QList<qint64> { 7, 7 }));
        // The first parse and the two failed ones make 3; the last refresh is served from the
        // cache.
        QCOMPARE(script.calls.load(), 3);
    }

    void afterTheHandoffsWrite_countKeptUnlessTheBookmarksChanged_data()
    {
        QTest::addColumn<QString>("then"); // what changes the file after the hand-off's write
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("reads");
        // The expected second announcement is still 2, with one read in total. The other rows end
        // with three bookmarks in the bar and need a second read.
        QTest::newRow("nothing: the file is not read again") << QString() << 2 << 1;
        QTest::newRow("another program's write") << QStringLiteral("other program") << 3 << 2;
        QTest::newRow("our write of the bookmarks") << QStringLiteral("our bookmarks") << 3 << 2;
    }

    // The hand-off's write changes only "Sync": the bookmarks, and so their count, stay. Any other
    // write after it is counted again.
    void afterTheHandoffsWrite_countKeptUnlessTheBookmarksChanged()
    {
        QFETCH(QString, then);
        QFETCH(int, count);
        QFETCH(int, reads);
        TestFiles::writeRaw(
            m_path, PlistCodec::writeBinary(TreeLiteral::fileRoot(QStringLiteral("BookmarksBar[a b]"))));
        std::atomic<int> read = 0;
        // Wraps the real parser so that its reads can be tallied while the counts stay real.
        LocalBookmarkCounter counter([&read](const QUrl &url) {
            ++read;
            return LocalBookmarkCounter::defaultParser()(url);
        });
        counter.refresh(fileUrl());
        QTRY_COMPARE(m_published, QList<qint64> { 2 });

        const PlistArray batch { SafariSyncChange(
            QStringLiteral("Add"), QStringLiteral("T1"), QStringLiteral("Leaf"), QStringLiteral("U-1"))
                                     .toDictionary() };
        ViewController::injectBatchIntoPlist(batch, fileUrl(), QString());
        const PlistDict three = TreeLiteral::fileRoot(QStringLiteral("BookmarksBar[a b c]"));
        if (then == QLatin1String("other program"))
            TestFiles::writeRaw(m_path, PlistCodec::writeBinary(three));
        else if (then == QLatin1String("our bookmarks"))
            iCloudSyncTrigger::shared().savePlistFileWithSync(three, fileUrl(), false);
        // As a change of the file asks for it.
        counter.invalidate();
        // An invalidated cache normally means a new parse, as `countsAgain()` shows. In the first
        // row the file must still not be read again, so the count has to be carried across the
        // hand-off's write in spite of the call above.
        counter.refresh(fileUrl(), false, Timing::kLocalCountFileChangeDebounce);

        QTRY_COMPARE(m_published, (QList<qint64> { 2, count }));
        QCOMPARE(read.load(), reads);
    }

    // The count read from a file's bytes is the tree's: binary files are counted without one.
    void defaultParser_countsAsTheTree_data()
    {
        QTest::addColumn<PlistDict>("root");
        QTest::addColumn<int>("count");
        const auto file = [](const char *topLevel) { return TreeLiteral::fileRoot(QString::fromUtf8(topLevel)); };
        QTest::newRow("folders count their bookmarks, not themselves")
            << file("History[h] BookmarksBar[a b F[c G[d] H[]] I[$]] Other[x]") << 4;
        QTest::newRow("no bar") << file("Other[a b]") << 0;
        QTest::newRow("the first bar counts") << file("BookmarksBar[a] BookmarksBar[b c]") << 1;
        QTest::newRow("what is not a dictionary is passed over") << file("$ BookmarksBar[$ a F[b $]]") << 2;
        // Binary property lists store text beyond ASCII as UTF-16 under a different object kind,
        // so the byte reader has to step over such titles and still recognise the bar.
        QTest::newRow("texts beyond ASCII") << file("其他[x] BookmarksBar[a=标题 F=文件夹[b=名]]") << 2;

        PlistDict kinds = file("BookmarksBar[a]");
        // A reference into `kinds`: the first top-level child is the bar, and the appends below
        // change its list of children in place.
        PlistArray &bar = *(*kinds.find(QStringLiteral("Children"))->array())[0].dict()->find(QStringLiteral("Children"))->array();
        const auto entry = [](const char *key, PlistValue value) {
            PlistDict node;
            node.insert(QString::fromLatin1(key), std::move(value));
            return node;
        };
        // The tick makes this a different text from the plain type name, and one that is stored as
        // UTF-16.
        bar.push_back(entry("WebBookmarkType", QStringLiteral("WebBookmarkTypeLeaf✓")));
        bar.push_back(entry("URLString", QString()));
        bar.push_back(entry("URLString", true));
        bar.push_back(entry("WebBookmarkType", QStringLiteral("WebBookmarkTypeList")));
        PlistDict withChildren = entry("URLString", QStringLiteral("u"));
        withChildren.insert(QStringLiteral("Children"), PlistArray { entry("URLString", QStringLiteral("v")), bar[0] });
        bar.push_back(withChildren);
        QTest::newRow("a bookmark is told by its address or its type") << kinds << 5;

        // Far larger than the blocks the file is read in, with a folder whose list of children
        // alone spans more than one.
        PlistDict large = file("BookmarksBar[a]");
        PlistArray &largeBar
            = *(*large.find(QStringLiteral("Children"))->array())[0].dict()->find(QStringLiteral("Children"))->array();
        PlistArray flat;
        // Each address has at least 66 characters, so the 30000 of them alone exceed two
        // megabytes.
        for (int i = 0; i < 30000; ++i)
            flat.push_back(entry("URLString", QStringLiteral("https://example.com/%1/").arg(i).repeated(3)));
        PlistDict flatFolder = entry("Title", QStringLiteral("flat"));
        flatFolder.insert(QStringLiteral("Children"), std::move(flat));
        largeBar.push_back(std::move(flatFolder));
        // One more bookmark after the big folder, so the walk has to come back to the bar
        // correctly: 1 + 30000 + 1 = 30002.
        largeBar.push_back(bar[0]);
        QTest::newRow("larger than the blocks it is read in") << large << 30002;
    }

    void defaultParser_countsAsTheTree()
    {
        QFETCH(PlistDict, root);
        QFETCH(int, count);
        // Checks the reference count against the row first, so that a wrong expectation shows up
        // before the parser is blamed. The same tree is then counted from its binary and its XML
        // form.
        QCOMPARE(VerdanePayload::realBarLeafCount(root), count);
        TestFiles::writeRaw(m_path, PlistCodec::writeBinary(root));
        QCOMPARE(LocalBookmarkCounter::defaultParser()(fileUrl()), count);
        TestFiles::writeRaw(m_path, PlistCodec::writeXml(root));
        QCOMPARE(LocalBookmarkCounter::defaultParser()(fileUrl()), count);
    }

    // Objects may be referenced more than once in a binary property list. Here the array at 7
    // names folder 8 twice and the array at 9 names bookmark 10 three times, so one stored
    // bookmark counts 2 × 3 = 6 times.
    void defaultParser_countsSharedNodesAsTheTree()
    {
        // The bar holds one folder twice, which holds one bookmark three times.
        TestFiles::writeRaw(m_path,
            fileWithBar({ "\xA2" + ref(8) + ref(8), "\xD1" + ref(1) + ref(9), "\xA3" + ref(10) + ref(10) + ref(10),
                "\xD1" + ref(6) + ref(11), ascii("u") }));
        // The reader reads each reference as a copy, and the counter's walk counts each one.
        QCOMPARE(VerdanePayload::realBarLeafCount(fileUrl()), 6);
        QCOMPARE(LocalBookmarkCounter::defaultParser()(fileUrl()), 6);
    }

    // Other writers store offsets and references in any width from 1 to 8 bytes.
    void defaultParser_takesAnyWidth_data()
    {
        QTest::addColumn<int>("offsetSize");
        QTest::addColumn<int>("refSize");
        // None of these widths matches a machine integer, so the values have to be put together
        // byte by byte.
        for (const int width : { 3, 5, 6, 7 })
            QTest::addRow("offsets and references of %d bytes", width) << width << width;
        // Different widths for the two would expose a reader that mixes them up.
        QTest::newRow("offsets of 6 bytes, references of 3") << 6 << 3;
    }

    void defaultParser_takesAnyWidth()
    {
        QFETCH(int, offsetSize);
        QFETCH(int, refSize);
        // Object 7 lists bookmark 8 and folder 9; the folder's array 11 lists bookmarks 12 and 13.
        // All three bookmarks share the address text at 10, and the count is 1 + 2 = 3.
        const auto r = [refSize](int index) { return ref(index, refSize); };
        // The bar holds a bookmark and a folder that holds two more.
        TestFiles::writeRaw(m_path,
            fileWithBar({ "\xA2" + r(8) + r(9), "\xD1" + r(6) + r(10), "\xD1" + r(1) + r(11), ascii("u"),
                            "\xA2" + r(12) + r(13), "\xD1" + r(6) + r(10), "\xD1" + r(6) + r(10) },
                offsetSize, refSize));
        QCOMPARE(VerdanePayload::realBarLeafCount(fileUrl()), 3);
        QCOMPARE(LocalBookmarkCounter::defaultParser()(fileUrl()), 3);
    }

    void defaultParser_refusesBrokenLists_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("code");
        // The bar's array 7 holds folder 8, whose children are array 7 again. A walk without a
        // check for this would not end.
        QTest::newRow("a folder inside itself")
            << fileWithBar({ "\xA1" + ref(8), "\xD1" + ref(1) + ref(7) }) << int(PlistCodec::NotAPropertyList);
        // Each level holds the next fifteen times: far more nodes than the file has bytes.
        QList<QByteArray> levels;
        // 0xAF means that the length follows as an integer object, here the byte 15. Array 7 names
        // folder 8 fifteen times, folder 8 has array 9 as its children, and so on: the fifth level
        // alone stands for 15^5 = 759375 folders in a file of a few hundred bytes.
        for (int level = 0; level < 5; ++level) {
            const int array = 7 + 2 * level;
            levels << "\xAF\x10\x0F" + ref(array + 1).repeated(15) << "\xD1" + ref(1) + ref(array + 2);
        }
        levels << "\xA0";
        QTest::newRow("references expanding beyond the file") << fileWithBar(levels) << int(PlistCodec::TooLarge);
        QList<QByteArray> nested;
        // Each round adds an array and a dictionary, so the 260 rounds nest 520 containers. Object
        // 7 holds 8, and 8 has 9 as its children.
        for (int level = 0; level < 260; ++level)
            nested << "\xA1" + ref(8 + 2 * level) << "\xD1" + ref(1) + ref(9 + 2 * level);
        nested << "\xA0";
        QTest::newRow("folders nested deeper than the codec reads") << fileWithBar(nested) << int(PlistCodec::TooDeep);
        // The bar's bookmark has a title of arrays nested deeper than the codec reads, which the
        // walk through the bar never looks at.
        QList<QByteArray> deepTitle { "\xA1" + ref(8), "\xD2" + ref(6) + ref(3) + ref(9) + ref(10), ascii("u") };
        for (int level = 0; level < 520; ++level)
            deepTitle << "\xA1" + ref(11 + level);
        deepTitle << "\xA0";
        QTest::newRow("nested too deeply off the bar's walk") << fileWithBar(deepTitle) << int(PlistCodec::TooDeep);
        // The file has objects 0 to 7, so 99 points at nothing.
        QTest::newRow("a reference beyond the objects")
            << fileWithBar({ "\xA1" + ref(99) }) << int(PlistCodec::NotAPropertyList);
        // Object 9 is the integer 1 and stands where dictionary 8 expects its key.
        QTest::newRow("a key that is not a text")
            << fileWithBar({ "\xA1" + ref(8), "\xD1" + ref(9) + ref(6), QByteArray("\x10\x01", 2) })
            << int(PlistCodec::NotAPropertyList);
    }

    void defaultParser_refusesBrokenLists()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, code);
        TestFiles::writeRaw(m_path, bytes);
        try {
            LocalBookmarkCounter::defaultParser()(fileUrl());
            QFAIL("counted");
        } catch (const DomainError &error) {
            // The domain is compared first because an error code has a meaning only within its
            // domain.
            QCOMPARE(error.domain(), PlistCodec::kErrorDomain);
            QCOMPARE(error.code(), code);
        }
    }
};

// The generated moc source is included below because the `Q_OBJECT` class is defined in this
// source file and not in a header.
VERDANE_TEST_MAIN(LocalBookmarkCounterTest)
#include "tst_localbookmarkcounter.moc"
