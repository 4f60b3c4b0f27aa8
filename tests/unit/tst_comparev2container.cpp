/*
 * Checks how the engine brings the "Verdane" folder of a bookmark file in line with the server's
 * two sections, once as a rebuild that only reports a change and once as a mirror that also
 * returns change records. A row writes the file tree in the short notation of TreeLiteral;
 * fileRoot() turns it into a root, the engine edits that root in place, and renderRoot() turns it
 * back into text for the comparison. A "!" in an expected tree marks a node built by the run, and
 * the other marks stand for the sync state a node had before. Runs that find no section, or that
 * fail, must leave the root as it was.
 */
#include "CompareV2.h"
#include "ErrorCapture.h"
#include "LogCapture.h"
#include "TaskWait.h"
#include "TestEnvironment.h"
#include "TestFiles.h"
#include "TreeLiteral.h"
#include "platform/DomainError.h"

#include <QTemporaryDir>

using TreeLiteral::render;

namespace {

// The start of the line that lists dropped nodes. It is kept apart from the list so that mirror()
// can count how often it was logged.
const QString kMirrorDropLine = QStringLiteral("CompareV2.reconcileICloudMirror: 丢弃未上云本地节点 ");

QString renderRoot(const PlistDict &root)
{
    return render(root.value(QStringLiteral("Children")));
}

// Every "WebBookmarkUUID" below the first node titled "Verdane", in order.
QStringList uuidsIn(const PlistValue &node)
{
    // The UUID of `node` itself is not included. A child comes before its own descendants, and one
    // without a UUID adds an empty string, so the length is the number of nodes below.
    QStringList uuids;
    if (const PlistArray *children = node[QStringLiteral("Children")].array()) {
        for (const PlistValue &child : *children) {
            uuids << child.string(QStringLiteral("WebBookmarkUUID")).value_or(QString());
            uuids << uuidsIn(child);
        }
    }
    return uuids;
}

// The first match wins, as it does in the engine. The result refers into `root`, which has to
// outlive it and must have a "Children" list.
const PlistValue &containerOf(const PlistDict &root)
{
    for (const PlistValue &node : *root.value(QStringLiteral("Children")).array()) {
        if (node.string(QStringLiteral("Title")) == QStringLiteral("Verdane"))
            return node;
    }
    return PlistValue::absent();
}

// For rows that need exact JSON in a section, such as one without "children" or with a title of
// the server's own.
QString serverSections(const QString &sectionsJson)
{
    return QStringLiteral(R"([{"id":"0","title":"","children":[%1]}])").arg(sectionsJson);
}

// Nodes beside the container. Rows that use them repeat them in the expected text, so a run that
// touches them fails.
const QString kTopLevel = QStringLiteral("BookmarksBar[a*] com.apple.ReadingList[]");

} // namespace

class TestCompareV2Container : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rebuild_data();
    void rebuild();
    void rebuild_withoutSections_logsAndLeavesRootAlone();
    void rebuild_twice_changesOnce_thenServerRetitleRenewsInnerUUIDs();
    void syncVerdaneContainer_writesNothing();

    void mirror_data();
    void mirror();
    void mirror_withoutSections_logsAndLeavesRootAlone();
    void errors_leaveRootAlone_data();
    void errors_leaveRootAlone();
};

void TestCompareV2Container::rebuild_data()
{
    QTest::addColumn<QString>("topLevel");
    QTest::addColumn<QString>("networkData");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<QString>("expected");

    // The server calls the section "Bar", but the folder gets the engine's fixed title; sections
    // are known by their id, not by their title.
    QTest::newRow("new container goes last, section titled by us")
        << kTopLevel
        << serverSections(QStringLiteral(R"({"id":"1","title":"Bar","children":%1})")
                              .arg(TreeLiteral::serverNodes(QStringLiteral("a F[b]"))))
        << true << kTopLevel + QStringLiteral(" Verdane![书签栏![a! F![b!]]]");
    QTest::newRow("both sections, one without children, an empty address")
        << kTopLevel
        << serverSections(QStringLiteral(R"({"id":"1","title":""},{"id":"2","title":"","children":[)"
                                         R"({"id":"e","title":"e","url":""}]})"))
        << true << kTopLevel + QStringLiteral(" Verdane![书签栏![] 其他书签![=e!]]");
    // The section stands in the outermost list here instead of below a root node. As only section
    // 2 is sent, only that folder is built.
    QTest::newRow("sections found at the top level too")
        << kTopLevel << QStringLiteral(R"([{"id":"2","title":"x"}])") << true
        << kTopLevel + QStringLiteral(" Verdane![其他书签![]]");
    // The server sends neither UUIDs nor sync data, so differences in these must not count, or the
    // container would be rebuilt on each run.
    QTest::newRow("equal apart from UUIDs and Sync")
        << kTopLevel + QStringLiteral(" Verdane*[书签栏*[a* F[b^]] 其他书签[]]")
        << TreeLiteral::serverTree(QStringLiteral("a F[b]"), TreeLiteral::noChildren) << false
        << kTopLevel + QStringLiteral(" Verdane*[书签栏*[a* F[b^]] 其他书签[]]");
    // A difference inside a section renews that section's folder and what it holds, while the
    // container keeps its identity: it still has "*" and not "!".
    QTest::newRow("same nodes in another order differ")
        << kTopLevel + QStringLiteral(" Verdane*[书签栏[a b]]") << TreeLiteral::serverTree(QStringLiteral("b a"))
        << true << kTopLevel + QStringLiteral(" Verdane*[书签栏![b! a!]]");
    QTest::newRow("absent title differs from an empty one")
        << kTopLevel + QStringLiteral(" Verdane[书签栏[a?]]") << TreeLiteral::serverTree(QStringLiteral("a=")) << true
        << kTopLevel + QStringLiteral(" Verdane[书签栏![a=!]]");
    QTest::newRow("only the first container")
        << kTopLevel + QStringLiteral(" Verdane[] Verdane#2[x]") << TreeLiteral::serverTree(QStringLiteral("a")) << true
        << kTopLevel + QStringLiteral(" Verdane[书签栏![a!]] Verdane#2[x]");
}

void TestCompareV2Container::rebuild()
{
    QFETCH(QString, topLevel);
    QFETCH(QString, networkData);
    QFETCH(bool, changed);
    QFETCH(QString, expected);

    PlistDict root = TreeLiteral::fileRoot(topLevel);
    CompareV2 engine;
    // The return value and the tree are checked separately, so a rebuild that changes the root but
    // reports false would be noticed.
    QCOMPARE(engine.rebuildVerdaneContainer(root, networkData), changed);
    QCOMPARE(renderRoot(root), expected);
}

void TestCompareV2Container::rebuild_withoutSections_logsAndLeavesRootAlone()
{
    LogCapture log;
    PlistDict root; // not even "Children": the sections are looked for first
    // Section 1 lies one level too deep: below "0" and then "x". Sections are looked for in the
    // outermost list and directly below it, so this one is not found.
    const QString twoLevelsDown = QStringLiteral(
        R"([{"id":"0","title":"","children":[{"id":"x","title":"","children":[{"id":"1","title":""}]}]}])");
    CompareV2 engine;
    QVERIFY(!engine.rebuildVerdaneContainer(root, twoLevelsDown));
    QCOMPARE(root, PlistDict());
    QVERIFY(log.contains(
        QStringLiteral("CompareV2: ⚠️ 服务器数据缺书签栏(id=1)/其他书签(id=2)，跳过 Verdane "
                       "容器重建以防误清空\n")));
}

void TestCompareV2Container::rebuild_twice_changesOnce_thenServerRetitleRenewsInnerUUIDs()
{
    PlistDict root = TreeLiteral::fileRoot(kTopLevel);
    CompareV2 engine;
    const QString tree = TreeLiteral::serverTree(QStringLiteral("a F[b]"), QStringLiteral("c"));
    QVERIFY(engine.rebuildVerdaneContainer(root, tree));
    const PlistDict first = root;
    // A second run on the same data has to report no change and leave even the UUIDs alone, which
    // the full comparison of the roots shows.
    QVERIFY(!engine.rebuildVerdaneContainer(root, tree));
    QCOMPARE(root, first);

    QVERIFY(engine.rebuildVerdaneContainer(
        root, TreeLiteral::serverTree(QStringLiteral("a F[b=New]"), QStringLiteral("c"))));
    // The container keeps its UUID through a rebuild; only the nodes inside it get new ones.
    QCOMPARE(containerOf(root).string(QStringLiteral("WebBookmarkUUID")),
        containerOf(first).string(QStringLiteral("WebBookmarkUUID")));
    const QStringList before = uuidsIn(containerOf(first));
    const QStringList after = uuidsIn(containerOf(root));
    // Six on both sides: two section folders, then a, F and b in the first and c in the second.
    // All six are renewed for the one retitled bookmark, even those in the section that did not
    // change.
    QCOMPARE(after.size(), before.size());
    for (const QString &uuid : after)
        QVERIFY(!before.contains(uuid));
}

void TestCompareV2Container::syncVerdaneContainer_writesNothing()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Bookmarks.plist"));
    // These bytes cannot be decoded as a property list, so a run that tried to load the file would
    // fail instead of returning an empty list of tokens.
    TestFiles::writeRaw(path, "not even a property list");

    LogCapture log;
    CompareV2 engine;
    const auto tokens = TaskWait::wait(
        engine.syncVerdaneContainer(TreeLiteral::serverTree(QStringLiteral("a")), QUrl::fromLocalFile(path)));
    QCOMPARE(tokens, QStringList());
    QCOMPARE(TestFiles::readRaw(path), QByteArray("not even a property list"));
    QVERIFY(log.contains(QStringLiteral("CompareV2: 阶段1下载写盘关闭（[1] 安全引擎待启用），跳过镜像写盘\n")));
    // Ties the test to the switch: once it is turned on, this test fails and has to be rewritten
    // along with it.
    QVERIFY(!CompareV2::kVerdaneWriteToSafariEnabled);
}

// In the records "+" is an addition, "~" a change and "-" a deletion, in the order they are
// produced. `treeEdited` is true just in the rows where the container or a section folder had to
// be created; changes to the bookmarks alone leave it false. `dropped` is the list expected in the
// log.
void TestCompareV2Container::mirror_data()
{
    QTest::addColumn<QString>("topLevel");
    QTest::addColumn<QString>("networkData");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("records");
    QTest::addColumn<bool>("treeEdited");
    QTest::addColumn<QString>("dropped");

    QTest::newRow("no container") << kTopLevel << TreeLiteral::serverTree(QStringLiteral("a F[b]"), QStringLiteral("c"))
                                  << kTopLevel + QStringLiteral(" Verdane![书签栏![a! F![b!]] 其他书签![c!]]")
                                  << "+Verdane +书签栏 +其他书签 +a +F +b +c" << true << QString();
    // A section the server does not send counts as empty. Of the three nodes removed, x* gives a
    // deletion record, y is named in the log, and z^ gives neither.
    QTest::newRow("section 2 absent: its folder is emptied")
        << QStringLiteral("Verdane*[书签栏*[a*] 其他书签*[x* y z^]]") << TreeLiteral::serverTree(QStringLiteral("a"))
        << "Verdane*[书签栏*[a*] 其他书签*[]]"
        << "-x" << false << QStringLiteral("U-y");
    // The tree already equals the server's, so nothing in it changes, yet the nodes without a
    // server id get addition records again.
    QTest::newRow("unsynced nodes are announced on every run")
        << QStringLiteral("Verdane[书签栏[a F[b]] 其他书签[]]")
        << TreeLiteral::serverTree(QStringLiteral("a F[b]"), TreeLiteral::noChildren)
        << "Verdane[书签栏[a F[b]] 其他书签[]]"
        << "+Verdane +书签栏 +其他书签 +a +F +b" << false << QString();
    // Both are retitled in place. As a has a server id it is recorded as a change, while b has
    // none and is recorded as an addition.
    QTest::newRow("retitles with and without server id")
        << QStringLiteral("Verdane*[书签栏*[a* b] 其他书签*[]]") << TreeLiteral::serverTree(QStringLiteral("a=X b=Y"))
        << "Verdane*[书签栏*[a=X* b=Y] 其他书签*[]]"
        << "~a +b" << false << QString();
    QTest::newRow("server order taken without move records")
        << QStringLiteral("Verdane*[书签栏*[a* b* F*[]] 其他书签*[]]")
        << TreeLiteral::serverTree(QStringLiteral("F[] b a")) << "Verdane*[书签栏*[F*[] b* a*] 其他书签*[]]"
        << "" << false << QString();
    // A local node can be matched once only. The first server copy takes a*, and nothing is left
    // for the second.
    QTest::newRow("second server copy is built new")
        << QStringLiteral("Verdane*[书签栏*[a*] 其他书签*[]]") << TreeLiteral::serverTree(QStringLiteral("a a"))
        << "Verdane*[书签栏*[a* a!] 其他书签*[]]"
        << "+a" << false << QString();
    // Titles are compared with regard to case. The bookmark x is not carried over from F to f but
    // built again, and the one deletion record for F covers what it held.
    QTest::newRow("folder in other case: built new, old one deleted")
        << QStringLiteral("Verdane*[书签栏*[F*[x*]] 其他书签*[]]") << TreeLiteral::serverTree(QStringLiteral("f[x]"))
        << "Verdane*[书签栏*[f![x!]] 其他书签*[]]"
        << "+f +x -F" << false << QString();
    QTest::newRow("server id without data: dropped without a word")
        << QStringLiteral("Verdane*[书签栏*[a^ b%] 其他书签*[]]") << TreeLiteral::serverTree(QString())
        << "Verdane*[书签栏*[] 其他书签*[]]"
        << "" << false << QStringLiteral("U-b");
    // Nodes dropped in a subfolder are listed before those of the level above it: p and q of F
    // come before n and o. The line names the first five and then gives the total: p, q, n, o, r,
    // s and t make 7.
    QTest::newRow("drops in both sections and a folder: one line")
        << QStringLiteral("Verdane*[书签栏*[a* n o F*[p q]] 其他书签*[r s t]]")
        << TreeLiteral::serverTree(QStringLiteral("a F[]"), QString()) << "Verdane*[书签栏*[a* F*[]] 其他书签*[]]"
        << "" << false << QStringLiteral("U-p, U-q, U-n, U-o, U-r …（共 7 项）");
    QTest::newRow("container without Children gets both sections")
        << QStringLiteral("Verdane*[]") << TreeLiteral::serverTree(QStringLiteral("a"))
        << "Verdane*[书签栏![a!] 其他书签![]]"
        << "+书签栏 +其他书签 +a" << true << QString();
    // The missing folder is added at the end, so the folder that was there keeps its place even
    // though the server lists its section second.
    QTest::newRow("one section folder missing")
        << QStringLiteral("Verdane*[其他书签*[c*]]") << TreeLiteral::serverTree(QString(), QStringLiteral("c"))
        << "Verdane*[其他书签*[c*] 书签栏![]]"
        << "+书签栏" << true << QString();
    QTest::newRow("only the first container")
        << QStringLiteral("Verdane*[书签栏*[] 其他书签*[]] Verdane#2[x]")
        << TreeLiteral::serverTree(QStringLiteral("a")) << "Verdane*[书签栏*[a!] 其他书签*[]] Verdane#2[x]"
        << "+a" << false << QString();
    // The "$" entry is not a dictionary. A section's list is built from the server's nodes, so it
    // disappears there, while the container's own list is only searched and keeps it.
    QTest::newRow("non-dictionaries vanish from sections, stay in the container")
        << QStringLiteral("Verdane*[$ 书签栏*[$ a*] 其他书签*[]]") << TreeLiteral::serverTree(QStringLiteral("a"))
        << "Verdane*[$ 书签栏*[a*] 其他书签*[]]"
        << "" << false << QString();
}

void TestCompareV2Container::mirror()
{
    QFETCH(QString, topLevel);
    QFETCH(QString, networkData);
    QFETCH(QString, expected);
    QFETCH(QString, records);
    QFETCH(bool, treeEdited);
    QFETCH(QString, dropped);

    LogCapture log;
    // The old tree is kept because the records are rendered with both: a deleted node is found
    // only in the old one, a new node only in the new one.
    const PlistDict before = TreeLiteral::fileRoot(topLevel);
    PlistDict root = before;
    CompareV2 engine;
    const CompareV2::MirrorPlan plan = engine.mirrorVerdaneContainerPlan(root, networkData);

    QCOMPARE(renderRoot(root), expected);
    QCOMPARE(TreeLiteral::renderRecords(plan.changes,
                 { before.value(QStringLiteral("Children")).array(), root.value(QStringLiteral("Children")).array() }),
        records);
    QCOMPARE(plan.treeEdited, treeEdited);
    const QString logText = log.text();
    if (!dropped.isEmpty())
        QVERIFY2(logText.contains(kMirrorDropLine + dropped + QLatin1Char('\n')), qPrintable(logText));
    // At most one line per run, however many sections and folders lost nodes, and none when
    // nothing was dropped.
    QCOMPARE(int(logText.count(kMirrorDropLine)), dropped.isEmpty() ? 0 : 1);
}

void TestCompareV2Container::mirror_withoutSections_logsAndLeavesRootAlone()
{
    LogCapture log;
    PlistDict root;
    CompareV2 engine;
    const CompareV2::MirrorPlan plan
        = engine.mirrorVerdaneContainerPlan(root, QStringLiteral(R"([{"id":"0","title":""}])"));
    // A missing pair of sections gives an empty plan and not an error. Were it taken for two empty
    // sections, the mirror would remove the user's bookmarks.
    QVERIFY(plan.changes.empty());
    QVERIFY(!plan.treeEdited);
    QCOMPARE(root, PlistDict());
    QVERIFY(log.contains(
        QStringLiteral("CompareV2: ⚠️ 服务器缺书签栏(id1)/其他书签(id2)，跳过 Verdane 镜像\n")));
}

void TestCompareV2Container::errors_leaveRootAlone_data()
{
    QTest::addColumn<bool>("mirror");
    QTest::addColumn<QString>("networkData");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    for (const bool mirror : { false, true }) {
        const char *operation = mirror ? "mirror" : "rebuild";
        // This error needs a section in the data: without one the run ends before "Children" is
        // looked for, as the tests without sections show.
        QTest::addRow("%s: a section and no Children", operation)
            << mirror << TreeLiteral::serverTree(QStringLiteral("a")) << -12 << "缺少顶层 Children";
        // A low surrogate on its own cannot be written as UTF-8, so the text fails at the encoding
        // step, before any JSON is read.
        QTest::addRow("%s: text without a UTF-8 form", operation)
            << mirror << QStringLiteral("[]") + QChar(0xDC00) << -11 << "网络数据编码失败";
    }
}

void TestCompareV2Container::errors_leaveRootAlone()
{
    QFETCH(bool, mirror);
    QFETCH(QString, networkData);
    QFETCH(int, code);
    QFETCH(QString, message);

    PlistDict root;
    CompareV2 engine;
    const auto error = errorOf([&] {
        if (mirror)
            engine.mirrorVerdaneContainerPlan(root, networkData);
        else
            engine.rebuildVerdaneContainer(root, networkData);
    });
    QVERIFY(error);
    QCOMPARE(error->domain(), QStringLiteral("CompareV2"));
    QCOMPARE(error->code(), code);
    QCOMPARE(error->message(), message);
    // The root was empty before the call, so a failed run must not leave a half-made "Children"
    // list in it.
    QCOMPARE(root, PlistDict());
}

VERDANE_TEST_MAIN(TestCompareV2Container)
#include "tst_comparev2container.moc"
