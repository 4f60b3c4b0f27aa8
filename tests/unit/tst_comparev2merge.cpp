/*
 * Exercises the three-way step in which a server bookmark tree is merged into a local Safari-style
 * plist. It checks the resulting bar, the change records to be sent, the flag that says the tree
 * itself was modified, and the log lines naming unsynced nodes. Trees are written in a compact
 * text notation, turned into plist and server data, passed through computePlan by a shared helper,
 * then rendered back to text for comparison. The move-detection algorithm is also compared
 * directly with a slow reference procedure. Log capture has to start before the plan runs, and
 * each plan keeps a copy of the tree from before the merge so that records of removed nodes can
 * still be rendered.
 */
#include "CompareV2.h"
#include "CompareV2TestAccess.h"
#include "ErrorCapture.h"
#include "LogCapture.h"
#include "SyncStrategy/Overwrite/IgnoreICloudOverwriteStrategy.h"
#include "TestEnvironment.h"
#include "TreeLiteral.h"
#include "platform/DomainError.h"
#include "platform/PlistCodec.h"

#include <QRandomGenerator>

using TreeLiteral::render;
using TreeLiteral::renderRecords;

namespace {

// These prefixes are compared with the log text character by character, trailing space included,
// and the node names follow them directly. Changing the wording in the engine means changing it
// here too.
const QString kDropLine = QStringLiteral("CompareV2: 丢弃未同步本地节点 ");
const QString kKeepLine = QStringLiteral("CompareV2: 保留本机新增未上传节点 ");
// Differs from kDropLine right after "CompareV2", so counting one kind of drop line never counts
// the other.
const QString kPruneDropLine = QStringLiteral("CompareV2.pruneRootChildren: 丢弃未同步的 Root 层级冗余节点 ");

// The reading list is the last top-level node, so pruning finds nothing after it. Records and the
// flag in tests built on this root therefore come from merging the bar alone.
PlistDict rootWithBar(const QString &bar)
{
    return TreeLiteral::fileRoot(QStringLiteral("BookmarksBar[%1] com.apple.ReadingList[]").arg(bar));
}

// Dereferences without a check, so the root must hold an array under "Children". The error rows
// with a missing or wrong "Children" do not go through here.
const PlistArray &topLevelOf(const PlistDict &root)
{
    return *root.value(QStringLiteral("Children")).array();
}

// Takes the first top-level node by position, not by title, so a fixture has to put BookmarksBar
// first.
const PlistDict &barOf(const PlistDict &root)
{
    return *topLevelOf(root).front().dict();
}

// What went into one computePlan call and what came out of it. Both trees are kept because a
// deleted node can be found only in the old one and an added node only in the new one.
struct Plan
{
    PlistDict before;
    PlistDict root;
    std::vector<SafariSyncChange> changes;
    bool treeModified = false;

    // Renders the records as short text such as "+d >b", giving the renderer both trees to look
    // nodes up in. The order of the text is the order of the records, so comparing it also checks
    // their sequence.
    QString records() const { return renderRecords(changes, { &topLevelOf(before), &topLevelOf(root) }); }
};

// Runs one plan with the third argument true, which returns the records without writing them into
// the tree's "Sync" entry. The flag goes in with the caller's value and comes back in the Plan.
// Without lastSyncedBar the engine cannot tell a node removed elsewhere from one added here.
Plan runPlan(PlistDict root, const ServerTreeText &networkData, bool treeModified = false,
    std::optional<ServerBarIndex> lastSyncedBar = std::nullopt)
{
    // Braced initializers are evaluated left to right, so the copy into before is made while root
    // is still intact, and only then is root moved from.
    Plan plan { root, std::move(root), {}, treeModified };
    CompareV2 engine(std::move(lastSyncedBar));
    plan.changes = engine.computePlan(plan.root, networkData, true, plan.treeModified);
    return plan;
}

// The procedure the merge's fast version must agree with: quadratic, earliest predecessor and
// earliest end among equally long chains.
std::vector<std::size_t> referenceLis(const std::vector<int> &values)
{
    // Returns positions, not values, in ascending order. Both tie rules matter, because the kept
    // positions decide which nodes get a move record.
    const std::size_t n = values.size();
    // The empty case must leave here: bestEnd starts at 0, so the walk back below would read an
    // element of an empty vector.
    if (n <= 1)
        return n == 0 ? std::vector<std::size_t>() : std::vector<std::size_t> { 0 };
    std::vector<std::size_t> length(n, 1);
    // The largest size_t marks a value that starts its chain and ends the walk back.
    std::vector<std::size_t> predecessor(n, std::size_t(-1));
    std::size_t bestLength = 1;
    std::size_t bestEnd = 0;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            // The strict comparison of values keeps equal values out of one chain, and the strict
            // comparison of lengths lets the earliest predecessor win. For {3, 1, 4}, the 4 takes
            // position 0 first with length 2; position 1 also offers 2, which is not greater, so
            // {0, 2} is kept.
            if (values[j] < values[i] && length[j] + 1 > length[i]) {
                length[i] = length[j] + 1;
                predecessor[i] = j;
            }
        }
        // Strict again, so the first chain to reach a length stays the best. For {0, 2, 1} the
        // chain ending at position 1 is kept over the equally long one ending at position 2.
        if (length[i] > bestLength) {
            bestLength = length[i];
            bestEnd = i;
        }
    }
    std::vector<std::size_t> kept;
    // Follows the chain from its end to its start and inserts at the front, which puts the
    // positions in ascending order.
    for (std::size_t i = bestEnd; i != std::size_t(-1); i = predecessor[i])
        kept.insert(kept.begin(), i);
    return kept;
}

int countOf(const QString &text, const QString &fragment)
{
    return int(text.count(fragment));
}

// The bar a plan left, its records and its flag.
void verifyBar(const Plan &plan, const QString &expected, const QString &records, bool treeModified)
{
    // A failing QCOMPARE returns from this helper only, so the calling test goes on to its log
    // checks after a failure here.
    QCOMPARE(render(barOf(plan.root).value(QStringLiteral("Children"))), expected);
    QCOMPARE(plan.records(), records);
    QCOMPARE(plan.treeModified, treeModified);
}

// The one line that names the unsynced nodes a plan kept or dropped (`line`), or no such line when
// `named` is empty.
void verifyNodeLine(const QString &logText, const QString &line, const QString &named)
{
    // The prefix must occur exactly once however many nodes it names, so one line per node would
    // fail. The newline required after the names below also rules out further names on that line.
    QCOMPARE(countOf(logText, line), named.isEmpty() ? 0 : 1);
    if (!named.isEmpty())
        QVERIFY2(logText.contains(line + named + QLatin1Char('\n')), qPrintable(logText));
}

} // namespace

// Groups the tests by engine step: merging the bar, choosing which nodes stay in place, planning
// as a whole, and pruning the top level. Qt Test calls the private slots by itself and feeds each
// test from the slot of the same name ending in _data, so those names have to stay paired.
class TestCompareV2Merge : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reconcile_data();
    void reconcile();
    void reconcile_retitleKeepsOtherKeys();
    void reconcile_lastSyncedBar_tellsRemovedElsewhereFromAddedHere_data();
    void reconcile_lastSyncedBar_tellsRemovedElsewhereFromAddedHere();
    void lisKeepPositions_data();
    void lisKeepPositions();
    void lisKeepPositions_agreesWithQuadraticProcedure();

    void computePlan_errors_data();
    void computePlan_errors();
    void computePlan_missingServerBar_localNotEmpty_logsAndSkips();
    void computePlan_missingServerBar_localEmpty_changesNothing_data();
    void computePlan_missingServerBar_localEmpty_changesNothing();
    void computePlan_takesFirstSectionOneBelowTopLevel();
    void computePlan_serverBarWithoutChildren_emptiesSyncedBar();
    void computePlan_barKeepsItsOtherKeys();
    void computePlan_joinsRecordsIntoChangesWhenAsked();
    void computePlan_barRecordsBeforePruningRecords();
    void computePlan_readsTheServerTreeAsUtf8();
    void computePlan_recordsShareNoTextWithTheTree();

    void pruneRootChildren_data();
    void pruneRootChildren();
};

void TestCompareV2Merge::reconcile_data()
{
    // Each row must stream its values in the order and types of these columns, since the test
    // fetches them by name and type.
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("records");
    QTest::addColumn<bool>("treeModified");
    QTest::addColumn<QString>("dropped"); // the drop line's nodes, none for no line

    // In these rows a local node marked * gets records when it is moved, retitled or removed,
    // while an unmarked node, or one marked ^ or %, gets none. A ! in the expected tree marks a
    // node the merge built from server data. In the records, + adds, - deletes, ~ retitles and >
    // moves.
    QTest::newRow("empty") << ""
                           << ""
                           << ""
                           << "" << false << QString();
    QTest::newRow("equal") << "a* F*[b*]"
                           << "a F[b]"
                           << "a* F*[b*]"
                           << "" << false << QString();
    // The server order maps to local positions {2, 0, 1}. The longest rising chain is 0, 1, so a
    // and b stay and c alone is moved, instead of two moves for a and b.
    QTest::newRow("reorder: the node put first is moved") << "a* b* c*"
                                                          << "c a b"
                                                          << "c* a* b*"
                                                          << ">c" << false << QString();
    // Positions are {1, 0}, where both chains have length 1. The earliest end wins, so b stays and
    // a gets the move record.
    QTest::newRow("swap: the later in server order is moved") << "a* b*"
                                                              << "b a"
                                                              << "b* a*"
                                                              << ">a" << false << QString();
    QTest::newRow("folder moved") << "F*[x*] a*"
                                  << "a F[x]"
                                  << "a* F*[x*]"
                                  << ">F" << false << QString();
    // The move of c would need no record because c is not synced. With no record, no retitle and
    // no last synced bar, the whole bar keeps its old order and the flag stays false.
    QTest::newRow("unsynced reorder alone: bar left as it was") << "a b c"
                                                                << "c a b"
                                                                << "a b c"
                                                                << "" << false << QString();
    // The new node d brings a record, so the server's order is taken over in full. Positions {2,
    // 1, 0} keep c and move b and a, but a is unsynced and gets no record.
    QTest::newRow("unsynced moves ride along a record") << "a b* c"
                                                        << "c b a d"
                                                        << "c b* a d!"
                                                        << "+d >b" << false << QString();
    // Within one level additions come first, then moves, then deletions. The records of a matched
    // folder's contents precede the removals of the level around it, so -c comes before -x.
    QTest::newRow("moves inside a folder before its removals") << "F*[a* b* c*] x*"
                                                               << "F[b a n]"
                                                               << "F*[b* a* n!]"
                                                               << "+n >a -c -x" << false << QString();

    QTest::newRow("retitle with server id") << "a*"
                                            << "a=New"
                                            << "a=New*"
                                            << "~a" << false << QString();
    // An unsynced node has nothing to send, yet its new title has to reach the file. That is why
    // the flag turns true without any record.
    QTest::newRow("retitle without server id") << "a"
                                               << "a=New"
                                               << "a=New"
                                               << "" << true << QString();
    // An empty server id counts as none: the retitle is written locally and flagged but not
    // recorded.
    QTest::newRow("retitle with empty server id") << "a%"
                                                  << "a=New"
                                                  << "a=New%"
                                                  << "" << true << QString();
    // A missing title and an empty one are different values, so writing the empty title counts as
    // a retitle.
    QTest::newRow("missing title to empty, synced") << "a?*"
                                                    << "a="
                                                    << "a=*"
                                                    << "~a" << false << QString();
    QTest::newRow("missing title to empty, unsynced") << "a?"
                                                      << "a="
                                                      << "a="
                                                      << "" << true << QString();
    // The local text uses the single character U+00E9 and the server text uses e followed by
    // U+0301. They have to count as equal, or the node would be deleted and added again. The local
    // spelling stays in the tree.
    QTest::newRow("canonically equal address and title")
        << QString::fromUtf8("caf\u00e9=\u00e9*") << QString::fromUtf8("cafe\u0301=e\u0301")
        << QString::fromUtf8("caf\u00e9=\u00e9*") << "" << false << QString();

    // A local node can be matched once. The first server copy takes it, and the second finds none
    // left and becomes an addition.
    QTest::newRow("second server copy is built new") << "a*"
                                                     << "a a"
                                                     << "a* a!"
                                                     << "+a" << false << QString();
    // Both local nodes have the same address, so order decides: the first server entry takes a#1
    // and retitles it, and the second takes a#2 unchanged.
    QTest::newRow("duplicates pair in order") << "a#1* a#2*"
                                              << "a=X a"
                                              << "a#1=X* a#2*"
                                              << "~a#1" << false << QString();
    // Folders are matched by exact title, so a change of case gives a new folder with new
    // contents. The old folder is deleted by one record that covers what was inside.
    QTest::newRow("folder title in other case, synced") << "F*[x*]"
                                                        << "f[x]"
                                                        << "f![x!]"
                                                        << "+f +x -F" << false << QString();
    // The old folder has no server id, so no deletion is recorded for it, nor for the synced x*
    // inside. It is named in the drop line instead.
    QTest::newRow("folder title in other case, unsynced") << "F[x*]"
                                                          << "f[x]"
                                                          << "f![x!]"
                                                          << "+f +x" << false << QStringLiteral("U-F");
    // A folder and a bookmark with the same text are different nodes, so the bookmark is deleted
    // and the folder added.
    QTest::newRow("bookmark never matches a folder") << "a*"
                                                     << "a[]"
                                                     << "a![]"
                                                     << "+a -a" << false << QString();
    // The folder itself matches and stays. Its synced child gives a deletion, while its unsynced
    // child is only logged.
    QTest::newRow("matched folder emptied by the server") << "F*[a* b]"
                                                          << "F[]"
                                                          << "F*[]"
                                                          << "-a" << false << QStringLiteral("U-b");
    // A parent's addition comes before those of its children, so no record refers to a folder that
    // has not been announced yet.
    QTest::newRow("new nested folder in pre-order") << ""
                                                    << "G[H[p] q]"
                                                    << "G![H![p!] q!]"
                                                    << "+G +H +p +q" << false << QString();
    // The matched folder F is finished, with +n and -c, before the outer level adds Y and deletes
    // X.
    QTest::newRow("nested adds and deletes order") << "X* F*[a* c*]"
                                                   << "F[a n] Y"
                                                   << "F*[a* n!] Y!"
                                                   << "+n -c +Y -X" << false << QString();

    QTest::newRow("synced removal") << "a* b*"
                                    << "b"
                                    << "b*"
                                    << "-a" << false << QString();
    // A deletion needs the node's sync data as well as its server id. Without the data the node
    // disappears with a drop line and no record. The record for c is what lets the new bar be
    // applied at all.
    QTest::newRow("server id without data is dropped unannounced") << "a^ b*"
                                                                   << "b c"
                                                                   << "b* c!"
                                                                   << "+c" << false << QStringLiteral("U-a");
    QTest::newRow("empty server id with data is dropped unannounced") << "a% b*"
                                                                      << "b c"
                                                                      << "b* c!"
                                                                      << "+c" << false << QStringLiteral("U-a");
    // Nothing here needs a record, so the bar keeps a. The drop line is expected all the same,
    // although the node is still in the rendered bar.
    QTest::newRow("unsynced removal alone: bar left as it was") << "a b*"
                                                                << "b"
                                                                << "a b*"
                                                                << "" << false << QStringLiteral("U-a");
    // Seven nodes are dropped; the line names five, then an ellipsis and the total.
    QTest::newRow("many unsynced removals: one line names the first few")
        << "a b c d e f g h*"
        << "h"
        << "a b c d e f g h*"
        << "" << false << QStringLiteral("U-a, U-b, U-c, U-d, U-e …（共 7 项）");
    // Deleting a folder covers its contents, so no records are expected for x and y.
    QTest::newRow("removed folder: one record, none for its contents") << "F*[x* y*] a*"
                                                                       << "a"
                                                                       << "a*"
                                                                       << "-F" << false << QString();
    // The rule holds for the bar as a whole, not per folder: a change two levels down that yields
    // no record leaves the entire bar untouched.
    QTest::newRow("unsynced removal deep down: bar left as it was") << "F*[G*[a b*]]"
                                                                    << "F[G[b]]"
                                                                    << "F*[G*[a b*]]"
                                                                    << "" << false << QStringLiteral("U-a");
    // The swap keeps b and moves a. As a is unsynced no record arises, so the order inside the
    // folder stays too.
    QTest::newRow("unsynced move in a folder: bar left as it was") << "F*[a b*]"
                                                                   << "F[b a]"
                                                                   << "F*[a b*]"
                                                                   << "" << false << QString();
}

void TestCompareV2Merge::reconcile()
{
    QFETCH(QString, local);
    QFETCH(QString, server);
    QFETCH(QString, expected);
    QFETCH(QString, records);
    QFETCH(bool, treeModified);
    QFETCH(QString, dropped);

    // Has to exist before the plan runs, or the lines checked below would not be captured.
    LogCapture log;
    const Plan plan = runPlan(rootWithBar(local), TreeLiteral::serverTree(server));

    verifyBar(plan, expected, records, treeModified);
    verifyNodeLine(log.text(), kDropLine, dropped);
}

void TestCompareV2Merge::reconcile_lastSyncedBar_tellsRemovedElsewhereFromAddedHere_data()
{
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("lastSynced");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("records");
    QTest::addColumn<bool>("treeModified");
    QTest::addColumn<QString>("kept"); // the keep line's nodes, none for no line
    QTest::addColumn<QString>("dropped"); // the drop line's nodes, none for no line

    // The last synced bar holds b and the server no longer does, so b was removed elsewhere. It
    // goes without a record, and the flag makes the change count.
    QTest::newRow("removed elsewhere") << "a b c"
                                       << "a c"
                                       << "a b c"
                                       << "a c"
                                       << "" << true << QString() << QStringLiteral("U-b");
    // The same order change leaves the bar alone when no last synced bar is given. With one, the
    // server's order is applied and the flag is set.
    QTest::newRow("reordered elsewhere") << "a b c"
                                         << "c a b"
                                         << "a b c"
                                         << "c a b"
                                         << "" << true << QString() << QString();
    // Both d and n are missing on the server. The last synced bar holds d, so d goes; it lacks n,
    // so n stays and is named in the keep line.
    QTest::newRow("removed elsewhere, added here") << "a d n c"
                                                   << "a c"
                                                   << "a d c"
                                                   << "a n c"
                                                   << "" << true << QStringLiteral("U-n") << QStringLiteral("U-d");
    // A kept node goes back behind its former neighbour. n had none before it and stays first; m
    // followed a and still does after a has moved behind c. With more than one name the line ends
    // with the total.
    QTest::newRow("added here stays after the node it follows")
        << "n a m c"
        << "c a"
        << "a c"
        << "n c a m"
        << "" << true << QStringLiteral("U-n, U-m（共 2 项）") << QString();
    // One name stands for the whole folder; its contents are not listed.
    QTest::newRow("folder removed elsewhere, contents and all") << "F[a] b"
                                                                << "b"
                                                                << "F[a] b"
                                                                << "b"
                                                                << "" << true << QString() << QStringLiteral("U-F");
    QTest::newRow("folder added here stays whole") << "N[x y] b c"
                                                   << "c b"
                                                   << "b c"
                                                   << "N[x y] c b"
                                                   << "" << true << QStringLiteral("U-N") << QString();
    // The last synced bar is consulted inside folders as well, here for a within F.
    QTest::newRow("removed elsewhere inside a folder") << "F*[a b]"
                                                       << "F[b]"
                                                       << "F[a b]"
                                                       << "F*[b]"
                                                       << "" << true << QString() << QStringLiteral("U-a");
    // Nodes dropped at different levels are gathered into one line, those inside the folder before
    // those of the level around it.
    QTest::newRow("removed elsewhere at two levels: one line")
        << "F*[a b] c d"
        << "F[b]"
        << "F[a b] c d"
        << "F*[b]"
        << "" << true << QString() << QStringLiteral("U-a, U-c, U-d（共 3 项）");
    QTest::newRow("seven added here: one line")
        << "a n o p q r s t b"
        << "b a"
        << "a b"
        << "b a n o p q r s t"
        << "" << true << QStringLiteral("U-n, U-o, U-p, U-q, U-r …（共 7 项）") << QString();
    // The last synced bar has no G, so nothing within G can have been removed elsewhere, and n is
    // kept.
    QTest::newRow("inside a folder the bar lacks, all added here") << "G*[a n] b c"
                                                                   << "G[a] c b"
                                                                   << "b c"
                                                                   << "G*[a n] c b"
                                                                   << "" << true << QStringLiteral("U-n") << QString();
    // Once the server's version brings records, here +x and >a, it replaces the bar as it stands.
    // n is dropped although the last synced bar lacks it.
    QTest::newRow("a version with records replaces what was added here")
        << "a* n b*"
        << "b a x"
        << "a b"
        << "b* a* x!"
        << "+x >a" << false << QString() << QStringLiteral("U-n");
}

// Under overwrite a node without a record is told by the bar last synced: one that bar holds was
// removed elsewhere and goes, and the bar is written for it as for a reorder; one it lacks was
// added here and stays where it was, to be sent, unless the server's version brings records.
void TestCompareV2Merge::reconcile_lastSyncedBar_tellsRemovedElsewhereFromAddedHere()
{
    QFETCH(QString, local);
    QFETCH(QString, server);
    QFETCH(QString, lastSynced);
    QFETCH(QString, expected);
    QFETCH(QString, records);
    QFETCH(bool, treeModified);
    QFETCH(QString, kept);
    QFETCH(QString, dropped);

    LogCapture log;
    // The last synced bar is written in the same notation as the server tree, decoded, and turned
    // into the index by the overwrite strategy, so the test covers that conversion too.
    const Plan plan = runPlan(rootWithBar(local), TreeLiteral::serverTree(server), false,
        IgnoreICloudOverwriteStrategy().serverBar(
            BookmarkCollection::decodeArray(TreeLiteral::serverTree(lastSynced).toUtf8())));

    verifyBar(plan, expected, records, treeModified);
    verifyNodeLine(log.text(), kKeepLine, kept);
    verifyNodeLine(log.text(), kDropLine, dropped);
}

void TestCompareV2Merge::reconcile_retitleKeepsOtherKeys()
{
    // Extra keys are added at two depths, on the node itself and in the dictionary that holds its
    // title, because a retitle changes that inner dictionary.
    PlistDict bookmark = TreeLiteral::fileNode(QStringLiteral("a*"));
    bookmark.insert(QStringLiteral("ReadingListNonSync"), QStringLiteral("kept"));
    bookmark.find(QStringLiteral("URIDictionary"))->dict()->insert(QStringLiteral("other"), QStringLiteral("kept too"));
    PlistDict root = rootWithBar(QString());
    (*root.find(QStringLiteral("Children"))->array())[0].dict()->insert(
        QStringLiteral("Children"), PlistArray { bookmark });

    const Plan plan = runPlan(root, TreeLiteral::serverTree(QStringLiteral("a=New")));

    QCOMPARE(plan.records(), QStringLiteral("~a"));
    // The expected node is the local one with just its title replaced. Whole values are compared
    // below, so a key lost or added anywhere in the node fails the test.
    PlistDict expected = bookmark;
    expected.find(QStringLiteral("URIDictionary"))->dict()->insert(QStringLiteral("title"), QStringLiteral("New"));
    QCOMPARE(barOf(plan.root).value(QStringLiteral("Children")), PlistValue(PlistArray { expected }));
}

void TestCompareV2Merge::lisKeepPositions_data()
{
    QTest::addColumn<std::vector<int>>("values");
    QTest::addColumn<std::vector<std::size_t>>("kept");

    QTest::newRow("empty") << std::vector<int> {} << std::vector<std::size_t> {};
    QTest::newRow("one") << std::vector<int> { 7 } << std::vector<std::size_t> { 0 };
    // Both chains have length 1, and the one that ends first is kept.
    QTest::newRow("swap keeps the first") << std::vector<int> { 1, 0 } << std::vector<std::size_t> { 0 };
    QTest::newRow("rotation") << std::vector<int> { 2, 0, 1 } << std::vector<std::size_t> { 1, 2 };
    // The chains 0, 2 and 0, 1 are equally long; the first ends earlier, at position 1.
    QTest::newRow("earliest end wins") << std::vector<int> { 0, 2, 1 } << std::vector<std::size_t> { 0, 1 };
    // Either 3 or 1 can come before 4; the one at the earlier position is kept.
    QTest::newRow("earliest predecessor wins") << std::vector<int> { 3, 1, 4 } << std::vector<std::size_t> { 0, 2 };
    QTest::newRow("reversed") << std::vector<int> { 4, 3, 2, 1, 0 } << std::vector<std::size_t> { 0 };
    QTest::newRow("equal values are not increasing") << std::vector<int> { 1, 1, 1 } << std::vector<std::size_t> { 0 };
}

void TestCompareV2Merge::lisKeepPositions()
{
    QFETCH(std::vector<int>, values);
    QFETCH(std::vector<std::size_t>, kept);
    // The same rows are checked against the reference procedure as well, so that the random
    // comparison rests on a reference with known results.
    QCOMPARE(CompareV2TestAccess::lisKeepPositions(values), kept);
    QCOMPARE(referenceLis(values), kept);
}

void TestCompareV2Merge::lisKeepPositions_agreesWithQuadraticProcedure()
{
    // The fixed seed gives the same lists on each run, so a failure can be reproduced.
    QRandomGenerator random(20240611);
    for (int run = 0; run < 30000; ++run) {
        // Lengths run from 0 to 59, which includes the empty and single-element lists.
        const int n = int(random.bounded(60));
        std::vector<int> values(std::size_t(n), 0);
        if (run % 2 == 0) {
            // Distinct values, as the merge's matched positions are.
            std::iota(values.begin(), values.end(), 0);
            std::shuffle(values.begin(), values.end(), random);
            // Nearly sorted lists too: a few nodes moved.
            if (run % 4 == 0 && n > 1) {
                // In every fourth run the shuffled list is sorted again and then disturbed by one
                // to three swaps; the loop runs once even when the random number is 0. A swap may
                // pick the same position twice and change nothing. The n > 1 condition keeps the
                // indexing off an empty list.
                std::sort(values.begin(), values.end());
                for (int swaps = int(random.bounded(3)); swaps >= 0; --swaps)
                    std::swap(values[random.bounded(n)], values[random.bounded(n)]);
            }
        } else {
            // Odd runs allow repeated and negative values. The range is 1 to 4 when run % 3 is 1,
            // which forces many ties, and 1 to 100 otherwise. A range of 4 gives values from -2 to
            // 1.
            const int range = 1 + int(random.bounded(run % 3 == 1 ? 4 : 100));
            for (int &value : values)
                value = int(random.bounded(range)) - range / 2;
        }
        const std::vector<std::size_t> fast = CompareV2TestAccess::lisKeepPositions(values);
        // Compared by hand so that the failure message can list the input values. QFAIL returns,
        // so the test stops at the first list that differs.
        if (fast != referenceLis(values)) {
            QStringList text;
            for (int value : values)
                text << QString::number(value);
            QFAIL(qPrintable(QStringLiteral("differs for [%1]").arg(text.join(QStringLiteral(", ")))));
        }
    }
}

void TestCompareV2Merge::computePlan_errors_data()
{
    QTest::addColumn<PlistDict>("root");
    QTest::addColumn<QString>("networkData");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    // The two server texts differ in one point: tree contains a bar, noBar has none and places its
    // node elsewhere.
    const QString tree = TreeLiteral::serverTree(QStringLiteral("a"));
    const QString noBar = TreeLiteral::serverTree(std::nullopt, QStringLiteral("a"));
    PlistDict childrenNotArray;
    childrenNotArray.insert(QStringLiteral("Children"), QStringLiteral("x"));

    QTest::newRow("no top-level Children") << PlistDict() << tree << "CompareV2" << -3 << "缺少顶层 Children";
    QTest::newRow("Children not an array") << childrenNotArray << tree << "CompareV2" << -3 << "缺少顶层 Children";
    QTest::newRow("no BookmarksBar") << TreeLiteral::fileRoot("Other[a*] com.apple.ReadingList[]") << tree
                                     << "CompareV2" << -4 << "找不到 BookmarksBar";
    // The bar is found by its exact title, so other case counts as absent.
    QTest::newRow("BookmarksBar in other case")
        << TreeLiteral::fileRoot("bookmarksbar[a*]") << tree << "CompareV2" << -4 << "找不到 BookmarksBar";
    // Both bars are missing here. Code -4 instead of -5 fixes the order: the local bar is looked
    // up before the server's.
    QTest::newRow("no BookmarksBar comes before no server bar")
        << TreeLiteral::fileRoot("Other[a*]") << noBar << "CompareV2" << -4 << "找不到 BookmarksBar";
    // An absent server bar is not read as an empty one, since that would delete all of the local
    // bar.
    QTest::newRow("no server bar, local bar not empty")
        << rootWithBar("a*") << noBar << "CompareV2" << -5 << "网络数据缺少书签栏节点，已跳过以防误删";
    // The bar is the node with id 1 one level below the top. Here that id sits on the top level
    // itself, so the bar counts as missing.
    QTest::newRow("a top-level node with id 1 is not the bar")
        << rootWithBar("a*") << QStringLiteral(R"([{"id":"1","title":"","children":[{"id":"x","title":"a"}]}])")
        << "CompareV2" << -5 << "网络数据缺少书签栏节点，已跳过以防误删";
    // The local tree is faulty as well and would give -3. Getting the parser's error shows that
    // the server text is decoded first.
    QTest::newRow("server text is not JSON, checked before the local tree")
        << PlistDict() << QStringLiteral("not json") << "BookmarkCollection" << 1 << "";
    QTest::newRow("number as id") << rootWithBar("a*") << QStringLiteral(R"([{"id":1,"title":""}])")
                                  << "BookmarkCollection" << 3 << "";
    // A lone surrogate cannot be encoded as UTF-8, so the text fails before it is parsed, with an
    // error code of its own.
    QTest::newRow("text without a UTF-8 form")
        << rootWithBar("a*") << tree + QChar(0xD800) << "CompareV2" << -2 << "网络数据编码失败";
}

void TestCompareV2Merge::computePlan_errors()
{
    QFETCH(PlistDict, root);
    QFETCH(QString, networkData);
    QFETCH(QString, domain);
    QFETCH(int, code);
    QFETCH(QString, message);

    const PlistDict before = root;
    CompareV2 engine;
    // This form of the call also writes records into the tree, so the final comparison with before
    // covers that too: a failed plan must leave the root as it was.
    const auto error = errorOf([&] { engine.computePlan(root, networkData); });
    QVERIFY(error);
    QCOMPARE(error->domain(), domain);
    QCOMPARE(error->code(), code);
    // Rows with an empty message leave the wording unchecked and rely on domain and code.
    if (!message.isEmpty())
        QCOMPARE(error->message(), message);
    QCOMPARE(root, before);
}

void TestCompareV2Merge::computePlan_missingServerBar_localNotEmpty_logsAndSkips()
{
    LogCapture log;
    PlistDict root = rootWithBar(QStringLiteral("a* b c*"));
    CompareV2 engine;
    QVERIFY_THROWS_EXCEPTION(
        DomainError, engine.computePlan(root, TreeLiteral::serverTree(std::nullopt, QStringLiteral("a"))));
    // The count covers the bar's direct children whether synced or not: a*, b and c* make 3.
    QVERIFY(log.contains(QStringLiteral("CompareV2: ⚠️ 网络数据中未找到书签栏(id=1)，但本地非空(3 "
                                        "项)，跳过本次同步以防误删\n")));
}

void TestCompareV2Merge::computePlan_missingServerBar_localEmpty_changesNothing_data()
{
    QTest::addColumn<bool>("treeModified");
    QTest::newRow("flag false") << false;
    QTest::newRow("flag true stays") << true;
}

void TestCompareV2Merge::computePlan_missingServerBar_localEmpty_changesNothing()
{
    QFETCH(bool, treeModified);
    // The stray folder after the reading list would be pruned by any plan that got that far.
    const Plan plan = runPlan(TreeLiteral::fileRoot(QStringLiteral("BookmarksBar[] com.apple.ReadingList[] X*[]")),
        TreeLiteral::serverTree(std::nullopt, QStringLiteral("a")), treeModified);
    // With nothing in the local bar there is nothing to lose, so the plan ends without an error.
    // It ends before pruning, and the flag keeps the value it came in with.
    QVERIFY(plan.changes.empty());
    QCOMPARE(plan.root, plan.before);
    QCOMPARE(plan.treeModified, treeModified);
}

void TestCompareV2Merge::computePlan_takesFirstSectionOneBelowTopLevel()
{
    // Three candidates are laid out: a top-level node with id 1, then two nodes with id 1 one
    // level down, holding a and b. The first is at the wrong depth, and of the other two the
    // earlier one counts, so the bar ends up with a.
    const QString tree
        = QStringLiteral(R"([{"id":"1","title":"top","children":[{"id":"x","title":"t","url":"https://t.example/"}]},)"
                         R"({"id":"0","title":"","children":[{"id":"1","title":"","children":)")
        + TreeLiteral::serverNodes(QStringLiteral("a"))
        + QStringLiteral(R"(}]},{"id":"9","title":"","children":[{"id":"1","title":"","children":)")
        + TreeLiteral::serverNodes(QStringLiteral("b")) + QStringLiteral("}]}]");
    const Plan plan = runPlan(rootWithBar(QString()), tree);
    QCOMPARE(render(barOf(plan.root).value(QStringLiteral("Children"))), QStringLiteral("a!"));
}

void TestCompareV2Merge::computePlan_serverBarWithoutChildren_emptiesSyncedBar()
{
    LogCapture log;
    // The server bar exists here but has no children entry. That counts as an empty bar, not as a
    // missing one, so the synced node is deleted and the unsynced one dropped.
    const Plan plan = runPlan(rootWithBar(QStringLiteral("a* b")), TreeLiteral::serverTree(TreeLiteral::noChildren));
    QCOMPARE(plan.records(), QStringLiteral("-a"));
    const PlistArray *children = barOf(plan.root).value(QStringLiteral("Children")).array();
    // "Children" has to remain an array, though an empty one.
    QVERIFY(children && children->empty());
    QVERIFY(log.contains(kDropLine + QStringLiteral("U-b")));
}

void TestCompareV2Merge::computePlan_barKeepsItsOtherKeys()
{
    PlistDict root = rootWithBar(QStringLiteral("a*"));
    // A reference into root, so the inserts below change the tree that is handed to the plan.
    PlistDict &bar = *(*root.find(QStringLiteral("Children"))->array())[0].dict();
    bar.insert(QStringLiteral("Extra"), true);
    bar.insert(QStringLiteral("WebBookmarkType"), QStringLiteral("Anything"));

    const Plan plan = runPlan(root, TreeLiteral::serverTree(QStringLiteral("b")));

    // The bar's contents are replaced entirely, which shows that the merge exchanges its
    // "Children" and leaves the other keys alone.
    QCOMPARE(plan.records(), QStringLiteral("+b -a"));
    QCOMPARE(barOf(plan.root).value(QStringLiteral("Extra")).boolean(), true);
    QCOMPARE(barOf(plan.root).value(QStringLiteral("WebBookmarkType")).string(), QStringLiteral("Anything"));
    QCOMPARE(render(barOf(plan.root).value(QStringLiteral("Children"))), QStringLiteral("b!"));
}

void TestCompareV2Merge::computePlan_joinsRecordsIntoChangesWhenAsked()
{
    PlistDict old;
    old.insert(QStringLiteral("Type"), QStringLiteral("Delete"));
    old.insert(QStringLiteral("Token"), QStringLiteral("OLD"));
    PlistDict sync;
    // Queues an older record together with an entry that is not a dictionary, to see what happens
    // to each.
    sync.insert(QStringLiteral("Changes"), PlistArray { old, QStringLiteral("not a record") });
    sync.insert(QStringLiteral("Other"), QStringLiteral("kept"));
    PlistDict root = rootWithBar(QString());
    root.insert(QStringLiteral("Sync"), sync);

    CompareV2 engine;
    const std::vector<SafariSyncChange> changes
        = engine.computePlan(root, TreeLiteral::serverTree(QStringLiteral("a b")));

    QCOMPARE(changes.size(), std::size_t(2));
    const PlistDict &written = *root.value(QStringLiteral("Sync")).dict();
    QCOMPARE(written.value(QStringLiteral("Other")).string(), QStringLiteral("kept"));
    // New records go in front of the ones already queued, in planning order, and the entry that is
    // not a dictionary is gone.
    const PlistArray expected { changes[0].toDictionary(), changes[1].toDictionary(), old };
    QCOMPARE(*written.value(QStringLiteral("Changes")).array(), expected);

    // Asked to leave it, the plan does not touch "Sync".
    PlistDict untouched = rootWithBar(QString());
    untouched.insert(QStringLiteral("Sync"), sync);
    bool treeModified = false;
    // The same engine is used for a second plan. One record is returned, while the "Sync" entry
    // keeps even the entry that is not a dictionary.
    QCOMPARE(engine.computePlan(untouched, TreeLiteral::serverTree(QStringLiteral("a")), true, treeModified).size(),
        std::size_t(1));
    QCOMPARE(untouched.value(QStringLiteral("Sync")), PlistValue(sync));
}

void TestCompareV2Merge::computePlan_barRecordsBeforePruningRecords()
{
    // The stray folder X stands after the reading list, so this plan has work in both steps: the
    // bar first, then the pruning.
    const Plan plan = runPlan(TreeLiteral::fileRoot(QStringLiteral("BookmarksBar[a* b*] com.apple.ReadingList[] X*[]")),
        TreeLiteral::serverTree(QStringLiteral("b n")));
    QCOMPARE(plan.records(), QStringLiteral("+n -a -X"));
    QCOMPARE(render(topLevelOf(plan.root)), QStringLiteral("BookmarksBar[b* n!] com.apple.ReadingList[]"));
    // Bar changes that come with records leave the flag false elsewhere; here the pruned top-level
    // node sets it.
    QVERIFY(plan.treeModified);
}

void TestCompareV2Merge::computePlan_readsTheServerTreeAsUtf8()
{
    const QString server = TreeLiteral::serverTree(QStringLiteral("c a=书签 d"));
    const Plan fromText = runPlan(rootWithBar(QStringLiteral("a* b* c*")), server);
    // The same tree is passed once as text and once as UTF-8 bytes, with non-ASCII characters in a
    // title to show a wrong decoding.
    const Plan fromBytes = runPlan(rootWithBar(QStringLiteral("a* b* c*")), server.toUtf8());
    // Positions {2, 0} keep c and move a, which is retitled too and so has two records. The order
    // is retitle, addition, move, deletion.
    QCOMPARE(fromBytes.records(), QStringLiteral("~a +d >a -b"));
    QCOMPARE(fromBytes.records(), fromText.records());
    QCOMPARE(render(topLevelOf(fromBytes.root)), render(topLevelOf(fromText.root)));
}

// Records are queued long after the tree they were planned on is gone, and a text of a tree read
// from a large file keeps the whole block it shares with other texts: a record's texts are its own.
void TestCompareV2Merge::computePlan_recordsShareNoTextWithTheTree()
{
    // Writing and reading the plist back yields texts that come from a decoded file, as in real
    // use, and not from literals.
    PlistValue file = PlistCodec::read(PlistCodec::writeBinary(PlistValue(rootWithBar(QStringLiteral("a* b* c*")))));
    // The plan changes the tree in place, so this copy keeps the original nodes, including the
    // deleted b, for comparison.
    const PlistDict before = *file.dict();
    const std::vector<SafariSyncChange> changes
        = CompareV2().computePlan(*file.dict(), TreeLiteral::serverTree(QStringLiteral("c a=A")), true);
    QCOMPARE(changes.size(), std::size_t(3)); // a retitled and moved, b deleted
    for (const SafariSyncChange &change : changes) {
        // Each record is checked against all the original nodes, not just its own, since a text
        // could share storage with any of them.
        for (const PlistValue &node : *barOf(before).value(QStringLiteral("Children")).array()) {
            const PlistValue &sync = node[QStringLiteral("Sync")];
            QVERIFY(!change.bookmarkUUID().isSharedWith(*node[QStringLiteral("WebBookmarkUUID")].stringRef()));
            // No record here is an addition and each local node has a server id, so a server id is
            // expected in each record and read without a check.
            QVERIFY(!change.serverID()->isSharedWith(*sync[QStringLiteral("ServerID")].stringRef()));
            // Records without deletion data skip this comparison.
            if (change.deletedSyncData())
                QVERIFY(!change.deletedSyncData()->isSharedWith(*sync[QStringLiteral("Data")].dataRef()));
        }
    }
}

void TestCompareV2Merge::pruneRootChildren_data()
{
    QTest::addColumn<QString>("topLevel");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("records");
    QTest::addColumn<QStringList>("dropped");
    QTest::addColumn<QString>("summary");

    // Nodes before the reading list stay, whatever they are. After it Verdane alone stays; the
    // synced X gives a deletion and the unsynced y a log line. The summary counts 2 removed and 4
    // kept.
    QTest::newRow("after the reading list only the container stays")
        << "BookmarksBar[] B[] com.apple.ReadingList[] X*[a*] Verdane[] y"
        << "BookmarksBar[] B[] com.apple.ReadingList[] Verdane[]"
        << "-X" << QStringList { "y" } << "已修剪 2 项冗余节点（保留 4 项）";
    QTest::newRow("synced bookmark") << "BookmarksBar[] com.apple.ReadingList[] y*"
                                     << "BookmarksBar[] com.apple.ReadingList[]"
                                     << "-y" << QStringList() << "已修剪 1 项冗余节点（保留 2 项）";
    // The reading list marks where pruning begins, so without it nothing is removed.
    QTest::newRow("no reading list") << "BookmarksBar[] X*[] Y[]"
                                     << "BookmarksBar[] X*[] Y[]"
                                     << "" << QStringList() << "";
    QTest::newRow("reading list last") << "BookmarksBar[] X*[] com.apple.ReadingList[]"
                                       << "BookmarksBar[] X*[] com.apple.ReadingList[]"
                                       << "" << QStringList() << "";
    // More than one container may stay, synced or not. With nothing to remove, neither the flag
    // nor a log line is expected.
    QTest::newRow("only containers after it") << "BookmarksBar[] com.apple.ReadingList[] Verdane[] Verdane#2*[]"
                                              << "BookmarksBar[] com.apple.ReadingList[] Verdane[] Verdane#2*[]"
                                              << "" << QStringList() << "";
    // The first reading list is the boundary. A second one counts as just another node after it.
    QTest::newRow("a second reading list is removed")
        << "BookmarksBar[] com.apple.ReadingList[] com.apple.ReadingList#2*[]"
        << "BookmarksBar[] com.apple.ReadingList[]"
        << "-com.apple.ReadingList#2" << QStringList() << "已修剪 1 项冗余节点（保留 2 项）";
    // The container is recognised by its exact title.
    QTest::newRow("container title in other case is removed")
        << "BookmarksBar[] com.apple.ReadingList[] verdane[]"
        << "BookmarksBar[] com.apple.ReadingList[]"
        << "" << QStringList { "verdane" } << "已修剪 1 项冗余节点（保留 2 项）";
    // As in the bar, a server id without data or an empty one yields no deletion record, just a
    // log line.
    QTest::newRow("server id without data, empty server id")
        << "BookmarksBar[] com.apple.ReadingList[] X^[] y%"
        << "BookmarksBar[] com.apple.ReadingList[]"
        << "" << QStringList { "X", "y" } << "已修剪 2 项冗余节点（保留 2 项）";
    // The entry that is not a dictionary is removed along with X but counted nowhere: the summary
    // says 1 removed and 3 kept.
    QTest::newRow("non-dictionary goes with a removal")
        << "BookmarksBar[] com.apple.ReadingList[] $ X[] Verdane[]"
        << "BookmarksBar[] com.apple.ReadingList[] Verdane[]"
        << "" << QStringList { "X" } << "已修剪 1 项冗余节点（保留 3 项）";
    // On its own such an entry does not trigger a rewrite, so the top level stays as it was and
    // the flag stays false.
    QTest::newRow("non-dictionary stays without one") << "BookmarksBar[] com.apple.ReadingList[] $ Verdane[]"
                                                      << "BookmarksBar[] com.apple.ReadingList[] $ Verdane[]"
                                                      << "" << QStringList() << "";
}

void TestCompareV2Merge::pruneRootChildren()
{
    QFETCH(QString, topLevel);
    QFETCH(QString, expected);
    QFETCH(QString, records);
    QFETCH(QStringList, dropped);
    QFETCH(QString, summary);

    LogCapture log;
    // The bar is empty in each row and on the server, so records and the flag come from pruning
    // alone.
    const Plan plan = runPlan(TreeLiteral::fileRoot(topLevel), TreeLiteral::serverTree(QString()));

    QCOMPARE(render(topLevelOf(plan.root)), expected);
    QCOMPARE(plan.records(), records);
    // The flag and the summary line go together: both are expected exactly when something was
    // removed.
    QCOMPARE(plan.treeModified, !summary.isEmpty());
    const QString logText = log.text();
    for (const QString &name : dropped)
        QVERIFY2(logText.contains(kPruneDropLine + QStringLiteral("U-") + name + QLatin1Char('\n')), qPrintable(name));
    // The total catches drop lines for nodes that the row does not list.
    QCOMPARE(countOf(logText, kPruneDropLine), dropped.size());
    if (summary.isEmpty())
        QVERIFY(!logText.contains(QStringLiteral("CompareV2.pruneRootChildren")));
    else
        QVERIFY(logText.contains(QStringLiteral("CompareV2.pruneRootChildren: ") + summary + QLatin1Char('\n')));
}

// The class with Q_OBJECT is defined in this .cpp, so its moc output has to be included below,
// after the class definition.
VERDANE_TEST_MAIN(TestCompareV2Merge)
#include "tst_comparev2merge.moc"
