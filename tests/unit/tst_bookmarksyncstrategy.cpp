/*
 * Runs the two download strategies on a bookmark file in a temporary folder and compares the
 * returned outcome, the file, the outbox and the log with what a case expects. init() puts back
 * the starting file, empties the outbox and the backup folder, and points the launch command at a
 * fake agent, so a case does not see what an earlier one left. Server trees come in as JSON text,
 * built by the helpers below or by TreeLiteral, and a strategy's task is waited for before its
 * results are read. The last tests need no file: they put a strategy's server bar index to the
 * question whether it lacks part of a local tree.
 */
#include "ErrorCapture.h"
#include "FakeSafariAgent.h"
#include "LogCapture.h"
#include "TaskWait.h"
#include "TestEnvironment.h"
#include "TestFiles.h"
#include "TreeLiteral.h"

#include "SyncOutbox.h"
#include "SyncStrategy/AddOnly/KeepICloudAddOnlyStrategy.h"
#include "SyncStrategy/BookmarkSyncStrategy.h"
#include "SyncStrategy/Overwrite/IgnoreICloudOverwriteStrategy.h"
#include "platform/AppPaths.h"
#include "platform/DomainError.h"
#include "platform/PlistCodec.h"
#include "platform/SafariLauncher.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>

using TestFiles::readRaw;
using TestFiles::writeRaw;

namespace {

// Holds the two keys that bookmarks and folders share; leaf() and folder() add their own to the
// copy they get back.
PlistDict node(const QString &type, const QString &uuid)
{
    PlistDict result;
    result.insert(QStringLiteral("WebBookmarkType"), type);
    result.insert(QStringLiteral("WebBookmarkUUID"), uuid);
    return result;
}

PlistDict leaf(const QString &uuid, const QString &url, const QString &title)
{
    PlistDict result = node(QStringLiteral("WebBookmarkTypeLeaf"), uuid);
    result.insert(QStringLiteral("URLString"), url);
    PlistDict uri;
    uri.insert(QStringLiteral("title"), title);
    result.insert(QStringLiteral("URIDictionary"), uri);
    return result;
}

// With no children the "Children" key is left out altogether, so the History folder of
// bookmarkFile() has no such key rather than an empty list.
PlistDict folder(const QString &uuid, const QString &title, PlistArray children)
{
    PlistDict result = node(QStringLiteral("WebBookmarkTypeList"), uuid);
    result.insert(QStringLiteral("Title"), title);
    if (!children.empty())
        result.insert(QStringLiteral("Children"), std::move(children));
    return result;
}

// A bookmark file: the bar holds two bookmarks, the reading list one; the change list is empty.
PlistValue bookmarkFile(const QString &barTitle = QStringLiteral("BookmarksBar"))
{
    // The change list is present but empty, so a test can read it after a merge and see that no
    // record was put there.
    PlistDict sync;
    sync.insert(QStringLiteral("Changes"), PlistArray());
    PlistDict root;
    // The order matters: barChildren() takes the bar from index 1, and the add-only test compares
    // the reading list at index 2.
    root.insert(QStringLiteral("Children"),
                PlistArray{folder(QStringLiteral("HISTORY"), QStringLiteral("History"), {}),
                           folder(QStringLiteral("BAR"), barTitle,
                                  {leaf(QStringLiteral("A"), QStringLiteral("https://a.example/"), QStringLiteral("a")),
                                   leaf(QStringLiteral("B"), QStringLiteral("https://b.example/"), QStringLiteral("b"))}),
                           folder(QStringLiteral("READING"), QStringLiteral("com.apple.ReadingList"),
                                  {leaf(QStringLiteral("R"), QStringLiteral("https://r.example/"), QStringLiteral("r"))})});
    root.insert(QStringLiteral("Sync"), sync);
    return root;
}

// The id is made from the title, "a" giving "n-a", so two bookmarks of one title in a tree would
// share an id. The parent id stays "1" even when serverTree() is given another section id.
QJsonObject netBookmark(const QString &title, const QString &url)
{
    return {{"id", "n-" + title}, {"title", title}, {"url", url}, {"parentId", "1"}};
}

// Puts the nodes into one section below a root with id "0". A caller that passes "2" as the
// section id gets a tree without section 1, though the title is still that of the bar.
QString serverTree(const QJsonArray &bar, const QString &sectionId = QStringLiteral("1"))
{
    const QJsonObject section{{"id", sectionId}, {"title", "书签栏"}, {"children", bar}};
    const QJsonArray tree{QJsonObject{{"id", "0"}, {"title", ""}, {"children", QJsonArray{section}}}};
    return QString::fromUtf8(QJsonDocument(tree).toJson(QJsonDocument::Compact));
}

// The server's bar equals the file's.
QString sameBar()
{
    return serverTree({netBookmark("a", "https://a.example/"), netBookmark("b", "https://b.example/")});
}

// Two new bookmarks and a new empty folder, after one that is already there.
QString twoBookmarksAndAFolder()
{
    // Bookmark b is left out although the file holds it, so a merge that only adds has to keep it.
    // The folder comes between c and d to show that bookmarks and folders are taken in one common
    // order.
    return serverTree({netBookmark("a", "https://a.example/"), netBookmark("c", "https://c.example/"),
                       QJsonObject{{"id", "f"}, {"title", "Empty"}}, netBookmark("d", "https://d.example/x")});
}

// Gives an empty list when the folder does not exist, which is how init() leaves it, so the count
// is that of the current case.
QStringList backups()
{
    return QDir(AppPaths::appSupportDir() + QStringLiteral("/safari_backups")).entryList(QDir::Files);
}

// The result refers into `root` and may be used only as long as that lives. There is no check: a
// root without a "Children" list, or a second child without one, must not be passed.
const PlistArray &barChildren(const PlistValue &root)
{
    return *root["Children"].array()->at(1)["Children"].array();
}

// Log lines for a start that worked and one that failed. A test that wants no start at all has to
// look for both, since a failed start was still asked for.
const QString kLaunched = QStringLiteral("iCloudSyncTrigger: 已后台启动 Safari");
const QString kLaunchFailed = QStringLiteral("iCloudSyncTrigger: 启动 Safari 失败");

// Files may not grow beyond `bytes` while it lives: a write past the limit fails with EFBIG.
class FileSizeLimit
{
public:
    // The limit holds for the whole process, not just for one file, so an object of this class
    // should live no longer than the write under test.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        // The default action of SIGXFSZ ends the process. With the signal ignored, the write
        // returns an error instead, and this has to be in place before the limit is lowered.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        // Only the soft limit is lowered. The hard limit stays as saved, so the destructor may
        // raise the soft one again without special rights.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the steps in reverse: the limit goes up first, so at no moment is the low limit in
    // force together with the signal's default action.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_saved{};
    void (*m_handler)(int) = nullptr;
};

} // namespace

// Qt Test runs init() and cleanup() around each row of a slot, not just once per slot. A slot
// ending in _data supplies the rows for the slot named without that ending.
class TestBookmarkSyncStrategy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void preference_data();
    void preference();
    void preference_fromRawValue_data();
    void preference_fromRawValue();
    void resolver_givesStrategyOfThePreference();
    void outcome_noneAndSummaryText();

    void keepICloud_nothingToAdd_writesNothing_data();
    void keepICloud_nothingToAdd_writesNothing();
    void keepICloud_adds_writesOnceQueuesInOrderWithoutLaunch();
    void keepICloud_skipSyncQueue_writesButQueuesNothing();
    void keepICloud_failures_data();
    void keepICloud_failures();
    void keepICloud_failedWrite_keepsFileAndQueuesNothing();

    void ignoreICloud_data();
    void ignoreICloud();
    void ignoreICloud_passesErrorsOn();

    void holdsWhatServerLacks_data();
    void holdsWhatServerLacks();
    void serverBar_keptLevels_eachTakenInOnce_data();
    void serverBar_keptLevels_eachTakenInOnce();

private:
    QUrl plistUrl() const { return QUrl::fromLocalFile(m_plist); }

    // One folder serves the whole run, so the file has the same path in each case and init() has
    // to write it anew.
    QTemporaryDir m_dir;
    QString m_plist;
};

void TestBookmarkSyncStrategy::init()
{
    QVERIFY(m_dir.isValid());
    // While the agent started for the previous case runs, no write starts another.
    QTRY_VERIFY_WITH_TIMEOUT(!SafariLauncher::isRunning(), 20000);
    // Comes after the wait above, because an agent still running from the previous case works on
    // this same path and could change the fresh file.
    m_plist = m_dir.filePath(QStringLiteral("Bookmarks.plist"));
    writeRaw(m_plist, PlistCodec::writeBinary(bookmarkFile()));
    QDir(AppPaths::appSupportDir() + QStringLiteral("/safari_backups")).removeRecursively();
    // The outbox is one shared object that outlives a case; records left in it would show up in
    // the next comparison of allTokens().
    SyncOutbox::shared().clear();
    FakeSafariAgent::Options agent;
    // ignoreICloud() knows that the agent has finished by the server id it gives the first
    // bookmark, so the agent must be told to assign them.
    agent.assignServerIDs = true;
    qputenv("VERDANE_SAFARI_COMMAND", FakeSafariAgent::command(m_plist, 0, agent).toUtf8());
}

void TestBookmarkSyncStrategy::cleanup()
{
    qunsetenv("VERDANE_SAFARI_COMMAND");
}

void TestBookmarkSyncStrategy::preference_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("rawValue");
    QTest::addColumn<QString>("displayName");
    QTest::newRow("keep iCloud") << int(BookmarkSyncPreference::keepICloud) << "keepICloud" << "保留 iCloud(只增)";
    QTest::newRow("ignore iCloud") << int(BookmarkSyncPreference::ignoreICloud) << "ignoreICloud" << "忽略 iCloud(完全覆盖)";
}

void TestBookmarkSyncStrategy::preference()
{
    QFETCH(int, value);
    QFETCH(QString, rawValue);
    QFETCH(QString, displayName);

    const BookmarkSyncPreference preference(static_cast<BookmarkSyncPreference::Case>(value));
    QCOMPARE(preference.rawValue(), rawValue);
    QCOMPARE(preference.displayName(), displayName);
    // The number of a case is also its index in allCases(), so a change in the order of either one
    // fails here.
    QCOMPARE(BookmarkSyncPreference::allCases().at(value), preference);
}

// A raw value has to match exactly: a changed letter case, a leading space or the display name
// gives no preference.
void TestBookmarkSyncStrategy::preference_fromRawValue_data()
{
    QTest::addColumn<QString>("rawValue");
    QTest::addColumn<int>("expected"); // -1: no preference
    QTest::newRow("keepICloud") << "keepICloud" << int(BookmarkSyncPreference::keepICloud);
    QTest::newRow("ignoreICloud") << "ignoreICloud" << int(BookmarkSyncPreference::ignoreICloud);
    QTest::newRow("other letter case") << "keepicloud" << -1;
    QTest::newRow("padded") << " ignoreICloud" << -1;
    QTest::newRow("display name") << "保留 iCloud(只增)" << -1;
    QTest::newRow("empty") << "" << -1;
}

void TestBookmarkSyncStrategy::preference_fromRawValue()
{
    QFETCH(QString, rawValue);
    QFETCH(int, expected);

    const std::optional<BookmarkSyncPreference> preference = BookmarkSyncPreference::fromRawValue(rawValue);
    // The column holds two facts: -1 asks for no value, while 0 or more asks for that case.
    QCOMPARE(preference.has_value(), expected >= 0);
    if (preference)
        QCOMPARE(int(preference->value()), expected);
}

void TestBookmarkSyncStrategy::resolver_givesStrategyOfThePreference()
{
    // A preference added later fails here first, as the loop below knows just two strategy
    // classes.
    QCOMPARE(BookmarkSyncPreference::allCases().size(), 2);
    for (const BookmarkSyncPreference &preference : BookmarkSyncPreference::allCases()) {
        const std::unique_ptr<BookmarkDownloadStrategy> strategy = BookmarkSyncStrategyResolver::make(preference);
        QCOMPARE(strategy->preference(), preference);
        // Both casts are compared with a value that is true for one class and false for the other,
        // so a strategy that reports the right preference but has the wrong class still fails.
        const bool keep = preference == BookmarkSyncPreference::keepICloud;
        QCOMPARE(dynamic_cast<KeepICloudAddOnlyStrategy *>(strategy.get()) != nullptr, keep);
        QCOMPARE(dynamic_cast<IgnoreICloudOverwriteStrategy *>(strategy.get()) != nullptr, !keep);
    }
}

void TestBookmarkSyncStrategy::outcome_noneAndSummaryText()
{
    QVERIFY(BookmarkSyncOutcome::none.tokens.isEmpty());
    QVERIFY(!BookmarkSyncOutcome::none.didWrite);
    QVERIFY(BookmarkSyncOutcome::none.summary.isEmpty());
    // An empty summary is written as "[:]". Entries come out sorted by key, not in the order
    // given: Modify 1 and Add 2 read as "Add" first.
    QCOMPARE(describeSummary({}), QStringLiteral("[:]"));
    QCOMPARE(describeSummary({{"Add", 3}}), QStringLiteral("[\"Add\": 3]"));
    QCOMPARE(describeSummary({{"Modify", 1}, {"Add", 2}}), QStringLiteral("[\"Add\": 2, \"Modify\": 1]"));
}

// Three ways to end up with nothing to add. Two of them are refusals: the server tree or the file
// has no bar to compare, and the merger warns and adds nothing, although the server lists
// bookmarks the file lacks. The warning column is left blank where none is expected.
void TestBookmarkSyncStrategy::keepICloud_nothingToAdd_writesNothing_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<PlistValue>("file");
    QTest::addColumn<QString>("warning");

    QTest::newRow("every host present") << sameBar() << bookmarkFile() << QString();
    QTest::newRow("server without the bar section")
        << serverTree({netBookmark("c", "https://c.example/")}, QStringLiteral("2")) << bookmarkFile()
        << "AddOnlyBookmarkMerger: ⚠️ 服务器缺书签栏(id=1)，跳过只增同步以防误判";
    // One space in the folder's title is enough for the merge not to take it for the bar.
    QTest::newRow("file without the bar") << twoBookmarksAndAFolder() << bookmarkFile(QStringLiteral("Bookmarks Bar"))
                                          << "AddOnlyBookmarkMerger: ⚠️ 本地缺 BookmarksBar，跳过只增同步";
}

void TestBookmarkSyncStrategy::keepICloud_nothingToAdd_writesNothing()
{
    QFETCH(QString, server);
    QFETCH(PlistValue, file);
    QFETCH(QString, warning);
    writeRaw(m_plist, PlistCodec::writeBinary(file));
    const QByteArray before = readRaw(m_plist);
    // A record is queued beforehand so that the test can tell an outbox left alone from one that
    // was emptied or added to.
    SyncOutbox::shared().enqueue(
        { SafariSyncChange(QStringLiteral("Add"), QStringLiteral("OLD"), QStringLiteral("Leaf"), QStringLiteral("A")) },
        m_plist);
    LogCapture log;

    const auto outcome = TaskWait::wait(KeepICloudAddOnlyStrategy().apply(server, plistUrl(), false));

    // Compared as an optional, so a task that ended without a value fails as well.
    QCOMPARE(outcome, std::optional<BookmarkSyncOutcome>(BookmarkSyncOutcome::none));
    QCOMPARE(readRaw(m_plist), before);
    QVERIFY(backups().isEmpty());
    QCOMPARE(SyncOutbox::shared().allTokens(), QStringList{QStringLiteral("OLD")});
    const QString text = log.text();
    QVERIFY(text.contains(QStringLiteral("KeepICloudAddOnly: 无需新增（服务器书签主机均已在同级存在）")));
    // The merger's warning has to come before the strategy's closing line, so the log gives the
    // reason first and then the result.
    if (!warning.isEmpty())
        QVERIFY(text.indexOf(warning) >= 0 && text.indexOf(warning) < text.indexOf(QStringLiteral("KeepICloudAddOnly:")));
}

void TestBookmarkSyncStrategy::keepICloud_adds_writesOnceQueuesInOrderWithoutLaunch()
{
    LogCapture log;

    const auto outcome = TaskWait::wait(
        BookmarkSyncStrategyResolver::make(BookmarkSyncPreference::keepICloud)->apply(twoBookmarksAndAFolder(), plistUrl(), false));

    QVERIFY(outcome);
    QVERIFY(outcome->didWrite);
    // The three are c, the folder and d. Bookmark a is not counted, since its host a.example is
    // already on the same level of the file.
    QCOMPARE(outcome->summary, (QMap<QString, int>{{"Add", 3}}));
    QCOMPARE(outcome->tokens.size(), 3);
    QCOMPARE(SyncOutbox::shared().allTokens(), outcome->tokens);
    // One backup for three new nodes shows that they went into the file together, not one write
    // each.
    QCOMPARE(backups().size(), 1);

    // The file: the old nodes as they were, the new ones after them in server order, no records
    // in the file's own change list.
    const PlistValue root = PlistCodec::readFile(m_plist);
    // Built afresh rather than read before the run, so the old nodes are compared with known
    // values.
    PlistValue expectedStart = bookmarkFile();
    const PlistArray &children = barChildren(root);
    // Two old nodes and three new ones. The missing b of the server tree has not been removed.
    QCOMPARE(children.size(), std::size_t(5));
    QCOMPARE(children[0], barChildren(expectedStart)[0]);
    QCOMPARE(children[1], barChildren(expectedStart)[1]);
    QCOMPARE(children[2].string(QStringLiteral("URLString")), QStringLiteral("https://c.example/"));
    QCOMPARE(children[3].string(QStringLiteral("Title")), QStringLiteral("Empty"));
    QCOMPARE(children[4].string(QStringLiteral("URLString")), QStringLiteral("https://d.example/x"));
    QCOMPARE(root["Children"].array()->at(2), expectedStart["Children"].array()->at(2));
    QVERIFY(root["Sync"].array(QStringLiteral("Changes"))->empty());

    // The queued records name the new nodes in order.
    const PlistArray queued = SyncOutbox::shared().peek(10, m_plist);
    QCOMPARE(queued.size(), std::size_t(3));
    const QStringList kinds{QStringLiteral("Leaf"), QStringLiteral("Folder"), QStringLiteral("Leaf")};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(queued[i].string(QStringLiteral("Type")), QStringLiteral("Add"));
        QCOMPARE(queued[i].string(QStringLiteral("BookmarkType")), kinds[i]);
        // Record i belongs to node i + 2, because the two old nodes come first: record 0 names
        // children[2], which is c.
        QCOMPARE(queued[i].string(QStringLiteral("BookmarkUUID")), children[i + 2].string(QStringLiteral("WebBookmarkUUID")));
    }

    const QString text = log.text();
    QVERIFY(text.contains(QStringLiteral("AddOnlyBookmarkMerger: 同层已有主机 a.example，跳过新增「a」")));
    QVERIFY(text.contains(QStringLiteral("KeepICloudAddOnly: 只增同步完成 变更=[\"Add\": 3]，已入 SyncOutbox 待推 iCloud")));
    // This strategy leaves the start of Safari to others: it neither starts it nor tries to.
    QVERIFY(!text.contains(kLaunched) && !text.contains(kLaunchFailed));
}

void TestBookmarkSyncStrategy::keepICloud_skipSyncQueue_writesButQueuesNothing()
{
    LogCapture log;

    const auto outcome = TaskWait::wait(KeepICloudAddOnlyStrategy().apply(twoBookmarksAndAFolder(), plistUrl(), true));

    QVERIFY(outcome && outcome->didWrite);
    // The tokens are returned even though nothing is queued, so a caller cannot take them as proof
    // that records are waiting in the outbox.
    QCOMPARE(outcome->tokens.size(), 3);
    QVERIFY(SyncOutbox::shared().isEmpty());
    QCOMPARE(barChildren(PlistCodec::readFile(m_plist)).size(), std::size_t(5));
    const QString text = log.text();
    // The line break right after the bracket is part of the check: it shows that the words about
    // the outbox, which end this line in the test before, are left out.
    QVERIFY(text.contains(QStringLiteral("KeepICloudAddOnly: 只增同步完成 变更=[\"Add\": 3]\n")));
}

// The rows fail at successive points: reading the file, decoding it, checking its root, merging
// into it, and parsing the server's text. The domain tells which part raised the error, so the
// strategy must not wrap errors from below in its own.
void TestBookmarkSyncStrategy::keepICloud_failures_data()
{
    QTest::addColumn<QByteArray>("fileBytes"); // empty: no file
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<int>("code");

    // A dictionary at the root passes the strategy's own check, so this one gets as far as the
    // merger, which misses "Children".
    PlistDict noChildren;
    noChildren.insert(QStringLiteral("Sync"), PlistDict());
    QTest::newRow("no file") << QByteArray() << sameBar() << PlistCodec::kErrorDomain << int(PlistCodec::ReadFailed);
    QTest::newRow("not a property list") << QByteArray("{ not a plist") << sameBar() << PlistCodec::kErrorDomain
                                         << int(PlistCodec::NotAPropertyList);
    QTest::newRow("root is a list") << PlistCodec::writeBinary(PlistArray{bookmarkFile()}) << sameBar()
                                    << "KeepICloudAddOnlyStrategy" << -1;
    QTest::newRow("root without Children") << PlistCodec::writeBinary(noChildren) << sameBar()
                                           << "AddOnlyBookmarkMerger" << -1;
    QTest::newRow("server tree not JSON") << PlistCodec::writeBinary(bookmarkFile()) << "[{" << "BookmarkCollection" << 1;
}

void TestBookmarkSyncStrategy::keepICloud_failures()
{
    QFETCH(QByteArray, fileBytes);
    QFETCH(QString, server);
    QFETCH(QString, domain);
    QFETCH(int, code);
    // init() has already written a good file; it has to go so that the row without bytes really
    // runs without a file.
    QFile::remove(m_plist);
    if (!fileBytes.isEmpty())
        writeRaw(m_plist, fileBytes);

    // Creating the task and waiting for it both happen inside the function, so the error is caught
    // whichever of the two raises it.
    const auto error = errorOf([&] { TaskWait::wait(KeepICloudAddOnlyStrategy().apply(server, plistUrl(), false)); });
    QVERIFY(error);
    QCOMPARE(error->domain(), domain);
    QCOMPARE(error->code(), code);
    // Two rows share the code -1 under different domains. Only the strategy's own message is
    // compared; the others belong to the parts below it.
    if (domain == QLatin1String("KeepICloudAddOnlyStrategy"))
        QCOMPARE(error->message(), QStringLiteral("plist 根不是字典"));
    // A failure must leave the bytes as they were, even those of a file that could not be decoded.
    QCOMPARE(readRaw(m_plist), fileBytes);
    QVERIFY(backups().isEmpty());
    QVERIFY(SyncOutbox::shared().isEmpty());
}

void TestBookmarkSyncStrategy::keepICloud_failedWrite_keepsFileAndQueuesNothing()
{
    const QByteArray before = readRaw(m_plist);
    // Declared outside the try block so that it can be checked afterwards. If nothing is thrown it
    // gets a value, and the check that it is empty fails the test.
    std::optional<BookmarkSyncOutcome> outcome;
    try {
        // The merged file is larger than the original, so only its write goes past the limit.
        const FileSizeLimit limit(rlim_t(before.size()) + 16);
        // When this throws, `limit` is destroyed before the handler runs, so the handler and the
        // checks after it work under the normal limit again.
        outcome = TaskWait::wait(KeepICloudAddOnlyStrategy().apply(twoBookmarksAndAFolder(), plistUrl(), false));
    } catch (const DomainError &error) {
        // The error number of the failed write has to survive in the DomainError, so that a full
        // limit can be told from other causes.
        QCOMPARE(error.sysErrno(), EFBIG);
    }
    QVERIFY(!outcome);
    QCOMPARE(readRaw(m_plist), before);
    QVERIFY(SyncOutbox::shared().isEmpty());
}

// `records` counts the tokens returned, whether or not they are queued: both rows with two new
// bookmarks expect 2, and the outbox differs. `written` is a column of its own because the retitle
// row changes the file without any record.
void TestBookmarkSyncStrategy::ignoreICloud_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("skipSyncQueue");
    QTest::addColumn<int>("records");
    QTest::addColumn<bool>("written"); // the file was written, and the browser started

    const QString retitled = serverTree({netBookmark("a2", "https://a.example/"), netBookmark("b", "https://b.example/")});
    const QString added = serverTree({netBookmark("a", "https://a.example/"), netBookmark("b", "https://b.example/"),
                                      netBookmark("c", "https://c.example/"), netBookmark("d", "https://d.example/")});
    QTest::newRow("bar already equal") << sameBar() << false << 0 << false;
    QTest::newRow("only a retitle that needs no record") << retitled << false << 0 << true;
    QTest::newRow("two new bookmarks") << added << false << 2 << true;
    QTest::newRow("two new bookmarks, records not queued") << added << true << 2 << true;
}

void TestBookmarkSyncStrategy::ignoreICloud()
{
    QFETCH(QString, server);
    QFETCH(bool, skipSyncQueue);
    QFETCH(int, records);
    QFETCH(bool, written);
    const QByteArray before = readRaw(m_plist);
    LogCapture log;

    const auto outcome = TaskWait::wait(
        BookmarkSyncStrategyResolver::make(BookmarkSyncPreference::ignoreICloud)->apply(server, plistUrl(), skipSyncQueue));

    QVERIFY(outcome);
    QCOMPARE(outcome->tokens.size(), records);
    // The flag follows the records, not the file: the retitle row writes the file, yet has no
    // token and gives false.
    QCOMPARE(outcome->didWrite, records > 0);
    // Unlike the add-only strategy, this one gives no counts by kind, even when it returns tokens.
    QVERIFY(outcome->summary.isEmpty());
    QCOMPARE(SyncOutbox::shared().allTokens(), skipSyncQueue ? QStringList() : outcome->tokens);
    // The retitle row makes a backup too, so the backup goes with the write and not with the
    // records.
    QCOMPARE(backups().size(), written ? 1 : 0);
    // The start is asked for by a write alone, and reported once under way.
    if (written)
        QTRY_VERIFY(log.contains(kLaunched));
    else
        QVERIFY(!log.contains(kLaunched));
    if (!written) {
        // Nothing was written and no agent was started, so there is nothing to wait for below.
        QCOMPARE(readRaw(m_plist), before);
        return;
    }
    // The browser's agent was started on the written file: it gives the bar's bookmarks their
    // iCloud identity. It rewrites the file in place, so a read may meet it half written.
    const auto agentDone = [this] {
        try {
            return barChildren(PlistCodec::readFile(m_plist)).front()["Sync"].string(QStringLiteral("ServerID")).has_value();
        } catch (const DomainError &) {
            return false;
        }
    };
    QTRY_VERIFY_WITH_TIMEOUT(agentDone(), 15000);
    // The bar starts with two bookmarks, and each record here stands for a new one: 2 + 2 = 4 for
    // the added rows, 2 + 0 = 2 for the retitle.
    QCOMPARE(barChildren(PlistCodec::readFile(m_plist)).size(), std::size_t(2 + records));
}

void TestBookmarkSyncStrategy::ignoreICloud_passesErrorsOn()
{
    writeRaw(m_plist, PlistCodec::writeBinary(PlistArray{bookmarkFile()}));
    const auto error = errorOf([&] { TaskWait::wait(IgnoreICloudOverwriteStrategy().apply(sameBar(), plistUrl(), false)); });
    QVERIFY(error);
    // The message is the same as that of the add-only strategy, but the domain is the engine's:
    // the error arrives as the engine raised it.
    QCOMPARE(error->domain(), QStringLiteral("CompareV2"));
    QCOMPARE(error->message(), QStringLiteral("plist 根不是字典"));
}

// Gives the expected answer for each of the two strategies. They agree except in the last two
// rows, where the add-only merge goes by the host of a bookmark and the overwrite by its address.
void TestBookmarkSyncStrategy::holdsWhatServerLacks_data()
{
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("addOnly");
    QTest::addColumn<bool>("overwrite");
    // In the short notation "a F[b]" is a bookmark a and then a folder F that holds b; "F#2" is a
    // second folder titled F, and "F=x" gives the folder the title x.
    const auto bar = [](const char *text) { return TreeLiteral::serverTree(QString::fromUtf8(text)); };
    QTest::newRow("the same") << bar("a F[b]") << bar("a F[b]") << false << false;
    QTest::newRow("the server holds more") << bar("a") << bar("a b F[c]") << false << false;
    QTest::newRow("a bookmark the server lacks") << bar("a b") << bar("a") << true << true;
    QTest::newRow("a folder the server lacks") << bar("a F[]") << bar("a") << true << true;
    QTest::newRow("a bookmark inside a folder") << bar("F[a b]") << bar("F[a]") << true << true;
    // Nodes are looked up level by level along the folder titles, so the same bookmark under G
    // does not make up for the one missing under F.
    QTest::newRow("the bookmark in another folder") << bar("F[a]") << bar("G[a]") << true << true;
    QTest::newRow("a bookmark two folders down") << bar("F[G[a b]]") << bar("F[G[a] b]") << true << true;
    // Both titles show the same accented letter, once as one character and once as a letter with a
    // combining mark. They have to count as equal.
    QTest::newRow("a folder in another normal form")
        << bar("F=\u00e9[a]") << bar("F=e\u0301[a]") << false << false;
    // Of the server's folders of one title only the first is matched, with every local one.
    QTest::newRow("what a later folder of the title holds") << bar("F[b]") << bar("F[a] F#2[b]") << true << true;
    // Both local folders are looked up in the server's first F, which holds a and b, so nothing is
    // lacking although the second server folder is empty.
    QTest::newRow("two local folders of a title") << bar("F[a] F#2[b]") << bar("F[a b] F#2[]") << false << false;
    QTest::newRow("no bar on the server")
        << bar("a") << TreeLiteral::serverTree(std::nullopt, QStringLiteral("a")) << true << true;
    QTest::newRow("a server bar without children")
        << bar("a") << TreeLiteral::serverTree(TreeLiteral::noChildren) << true << true;
    QTest::newRow("an empty bar") << bar("") << bar("a") << false << false;
    QTest::newRow("no bar in the file")
        << TreeLiteral::serverTree(std::nullopt, QStringLiteral("a")) << bar("") << false << false;
    QTest::newRow("a local folder without children") << bar("F[]") << bar("F[a]") << false << false;
    QTest::newRow("a server folder without children") << bar("F[a]") << bar("F[]") << true << true;
    // A bookmark without a host is never matched by the add-only merge: it counts as held.
    QTest::newRow("a bookmark without a host")
        << bar("a b").replace(QStringLiteral("\"https://b.example/\""), QStringLiteral("\" \""))
        << bar("a") << false << true;
    // The add-only merge takes a bookmark whose host the level has for one it holds.
    QTest::newRow("the same host, another address")
        << bar("a")
        << bar("a").replace(QStringLiteral("\"https://a.example/\""), QStringLiteral("\"https://a.example/other\""))
        << false << true;
}

// Whether a download leaves something of this machine's unsent is judged as the strategy's merge
// matches nodes: a judgement of its own would send the same bar back and forth between machines.
void TestBookmarkSyncStrategy::holdsWhatServerLacks()
{
    QFETCH(QString, local);
    QFETCH(QString, server);
    QFETCH(bool, addOnly);
    QFETCH(bool, overwrite);
    // The decoded result is used without a check, so a row must supply text that is a valid tree.
    const BookmarkCollections localTree = *BookmarkCollection::decodeText(local);
    const BookmarkCollections serverTree = *BookmarkCollection::decodeText(server);
    // The question goes one way: what the server holds beyond the local tree does not count, as
    // the row where the server holds more shows.
    QCOMPARE(KeepICloudAddOnlyStrategy().serverBar(serverTree).lacksPartOf(localTree), addOnly);
    QCOMPARE(IgnoreICloudOverwriteStrategy().serverBar(serverTree).lacksPartOf(localTree), overwrite);
}

void TestBookmarkSyncStrategy::serverBar_keptLevels_eachTakenInOnce_data()
{
    QTest::addColumn<int>("levels");
    QTest::addColumn<QStringList>("titles"); // of the folders on each level, all leading to the next
    // A file of about 1 KB that, taken in once for every path to a level, would take 2^40 levels.
    QTest::newRow("41 levels, two folders to each") << 41 << QStringList { QStringLiteral("A"), QStringLiteral("B") };
    // Code that called itself once per level would need 50,000 nested calls for this row.
    QTest::newRow("50,000 levels in a chain") << 50000 << QStringList { QStringLiteral("A") };
}

// A kept bar is the server bar's own form, where one folder leads to each level. A crafted one costs
// no more than its size: each level is taken in once, under the first folder that leads to it.
void TestBookmarkSyncStrategy::serverBar_keptLevels_eachTakenInOnce()
{
    QFETCH(int, levels);
    QFETCH(QStringList, titles);
    // In the kept form a bar is a list of levels. A level holds its leaves and a map from folder
    // title to the index of the level below, so two titles may point to the same one.
    PlistArray kept;
    for (int i = 0; i < levels; ++i) {
        PlistDict folders;
        for (const QString &title : titles) {
            // The last level gets no folders, because the next index would lie past the end: with
            // 41 levels, 0 to 39 point to 1 to 40.
            if (i + 1 < levels)
                folders.insert(title, PlistValue::fromInt(i + 1));
        }
        PlistDict level;
        level.insert(QStringLiteral("Leaves"), PlistArray());
        level.insert(QStringLiteral("Folders"), std::move(folders));
        kept.push_back(std::move(level));
    }
    LogCapture log;
    ServerBarIndex bar
        = KeepICloudAddOnlyStrategy().serverBar(*BookmarkCollection::decodeText(TreeLiteral::serverTree(QString())));
    bar.include(PlistValue(std::move(kept)));

    // The number of levels is that of the input, not of the paths through it. The count is taken
    // from `levels` because `kept` has been moved from.
    QCOMPARE(bar.toPlist().array()->size(), std::size_t(levels));
    // Forty folders A inside one another lead from level 0 to level 40, which is the last one of
    // the first row. It shows that a level taken in once can still be reached by its first folder.
    const QString path = QStringLiteral("A[").repeated(40) + QStringLiteral("]").repeated(40);
    QVERIFY(!bar.lacksPartOf(*BookmarkCollection::decodeText(TreeLiteral::serverTree(path))));
    // With two titles, the second folder of a level points to one already taken in, which is
    // logged. A plain chain must not give the warning.
    QCOMPARE(log.contains(QStringLiteral("同步基线书签栏有层级被多个文件夹指向，每层只计入一次")), titles.size() > 1);
}

// The .moc include that follows is needed because a class with Q_OBJECT is defined in this source
// file and not in a header.
VERDANE_TEST_MAIN(TestBookmarkSyncStrategy)
#include "tst_bookmarksyncstrategy.moc"
