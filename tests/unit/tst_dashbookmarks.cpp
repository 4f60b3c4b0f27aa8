/*
 * Builds small property-list bookmark trees in memory and checks how DashBookmarks titles, counts,
 * selects and converts them to the dashboard's JSON form, and how it loads such a tree from disk.
 * The helpers node, leaf, folder and threeContainers make the input, while ids and stripIds split
 * the JSON result into its changing and its stable part. DashboardClient::countChromeLeaves is
 * checked against JSON written by hand. Two pieces of shared state matter: the language default,
 * set once before the tests, and the watch URL in SyncState, which the loading test sets and
 * clears again.
 */
#include "TestEnvironment.h"

#include "DashBookmarks.h"
#include "DashboardClient.h"
#include "ViewController/SyncState.h"
#include "platform/PlistCodec.h"
#include "platform/UserDefaults.h"

#include <QJsonDocument>
#include <QRegularExpression>

namespace {

PlistDict node(std::initializer_list<std::pair<QString, PlistValue>> entries)
{
    PlistDict dict;
    for (const auto &[key, value] : entries)
        dict.insert(key, value);
    return dict;
}

// The title sits inside the nested URIDictionary, not under a top-level "Title" as in a folder, so
// title() has two places to look.
PlistDict leaf(const QString &title, const QString &url)
{
    return node({ { QStringLiteral("WebBookmarkType"), QStringLiteral("WebBookmarkTypeLeaf") },
        { QStringLiteral("URLString"), url },
        { QStringLiteral("URIDictionary"), node({ { QStringLiteral("title"), title } }) } });
}

// An empty list still stores a "Children" key, so an empty folder is not the same input as a node
// without the key.
PlistDict folder(const QString &title, PlistArray children)
{
    return node({ { QStringLiteral("WebBookmarkType"), QStringLiteral("WebBookmarkTypeList") },
        { QStringLiteral("Title"), title }, { QStringLiteral("Children"), std::move(children) } });
}

// A bar with a folder of two bookmarks, a reading list with one, and an empty menu.
PlistDict threeContainers()
{
    PlistArray bar { folder(QStringLiteral("工具"),
        { leaf(QStringLiteral("A"), QStringLiteral("https://a")),
            leaf(QStringLiteral("B"), QStringLiteral("https://b")) }) };
    // The order is relied on by index in chromeTreeAndSummary: 0 is the bar, 1 the reading list, 2
    // the menu.
    return folder(QString(),
        { folder(QStringLiteral("BookmarksBar"), bar),
            folder(QStringLiteral("com.apple.ReadingList"), { leaf(QStringLiteral("R"), QStringLiteral("https://r")) }),
            folder(QStringLiteral("BookmarksMenu"), {}) });
}

// Collects ids in pre-order, a node before its children. A node without an id adds an empty
// string, which then fails the pattern check instead of going unnoticed.
QStringList ids(const QJsonValue &value)
{
    QStringList found;
    if (value.isArray()) {
        for (const QJsonValue &element : value.toArray())
            found += ids(element);
    } else if (value.isObject()) {
        found.append(value[QStringLiteral("id")].toString());
        // A leaf has no "children", so this passes an undefined value, which is neither array nor
        // object and ends the recursion.
        found += ids(value[QStringLiteral("children")]);
    }
    return found;
}

QJsonObject stripIds(QJsonObject object)
{
    object.remove(QStringLiteral("id"));
    // Without this test the assignment below would give each leaf an empty "children" array, and
    // the comparison with the expected tree would fail.
    if (object.contains(QStringLiteral("children"))) {
        QJsonArray children;
        for (const QJsonValue &child : object[QStringLiteral("children")].toArray())
            children.append(stripIds(child.toObject()));
        object[QStringLiteral("children")] = children;
    }
    return object;
}

} // namespace

class DashBookmarksTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The fallback title is translated text, so the language is pinned before the rows compare
        // it with a fixed Chinese string.
        UserDefaults::standard().setString(QStringLiteral("selectedLanguage"), QStringLiteral("zh-Hans"));
    }

    void title_data()
    {
        QTest::addColumn<PlistDict>("node");
        QTest::addColumn<QString>("title");

        QTest::newRow("Title") << folder(QStringLiteral("工具"), {}) << QStringLiteral("工具");
        // leaf() sets no "Title", so an empty one is added here: empty has to count as absent and
        // let the address title through.
        QTest::newRow("empty Title, address title") << [] {
            PlistDict bookmark = leaf(QStringLiteral("页面"), QStringLiteral("https://a"));
            bookmark.insert(QStringLiteral("Title"), QString());
            return bookmark;
        }() << QStringLiteral("页面");
        QTest::newRow("neither") << leaf(QString(), QStringLiteral("https://a")) << QStringLiteral("未命名书签");
        // The number 5 is not turned into the text "5"; a value of the wrong type is treated like
        // a missing one.
        QTest::newRow("Title not text") << node({ { QStringLiteral("Title"), PlistValue::fromInt(5) } })
                                        << QStringLiteral("未命名书签");
    }

    void title()
    {
        QFETCH(PlistDict, node);
        QFETCH(QString, title);
        QCOMPARE(DashBookmarks::title(node), title);
    }

    void count_barWithFolder()
    {
        const PlistDict root = folder(QString(),
            { folder(QStringLiteral("BookmarksBar"),
                { folder(QStringLiteral("F"),
                    { leaf(QStringLiteral("A"), QStringLiteral("https://a")),
                        leaf(QStringLiteral("B"), QStringLiteral("https://b")) }) }) });
        const DashBookmarks::Counts counts = DashBookmarks::count(root);
        // The root itself is not counted: BookmarksBar and F are the two folders, A and B the two
        // leaves.
        QCOMPARE(counts.leaves, 2);
        QCOMPARE(counts.folders, 2);

        // A URLString alone makes a leaf; a "Children" list with a non-dictionary is not walked.
        PlistArray mixed { node({ { QStringLiteral("URLString"), QStringLiteral("x") } }),
            PlistValue(QStringLiteral("junk")) };
        // The junk string makes the whole list unusable, so even the valid first element adds no
        // leaf. The folder "bar" holding the list still counts, which gives 0 leaves and 1 folder.
        const DashBookmarks::Counts partial
            = DashBookmarks::count(folder(QString(), { folder(QStringLiteral("bar"), mixed) }));
        QCOMPARE(partial.leaves, 0);
        QCOMPARE(partial.folders, 1);
    }

    void topContainers_needDictionariesOnly()
    {
        QCOMPARE(DashBookmarks::topContainers(threeContainers()).size(), 3);
        // One entry of the wrong type empties the whole result; the valid folder "a" beside it is
        // not kept.
        QVERIFY(DashBookmarks::topContainers(folder(QString(), { folder(QStringLiteral("a"), {}), PlistValue(true) }))
                    .isEmpty());
        QVERIFY(DashBookmarks::topContainers(PlistDict()).isEmpty());
    }

    void chromeNode_buildsTreeWithFreshIds()
    {
        // The container is copied into bar within this one statement, while the temporary tree it
        // came from still exists.
        const PlistDict bar = *DashBookmarks::topContainers(threeContainers()).first();
        const QJsonObject first = DashBookmarks::chromeNode(bar);
        const QJsonObject second = DashBookmarks::chromeNode(bar);

        // Comparing parsed objects ignores the order of keys but not the order of children, so A
        // has to stay before B.
        const QJsonObject expected = QJsonDocument::fromJson(
            "{\"title\":\"BookmarksBar\",\"children\":[{\"title\":\"工具\",\"children\":[ "
            "{\"title\":\"A\",\"url\":\"https://a\"},{\"title\":\"B\",\"url\":\"https://b\"}]}]}")
                                         .object();
        QCOMPARE(stripIds(first), expected);
        QCOMPARE(stripIds(second), expected);
        const QStringList firstIds = ids(first);
        // One id for each node: BookmarksBar, its folder, A and B.
        QCOMPARE(firstIds.size(), 4);
        for (const QString &id : firstIds)
            QVERIFY2(
                QRegularExpression(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$")).match(id).hasMatch(),
                qPrintable(id));
        // Converting the same node twice gives new ids, so an id cannot be used to find a node
        // again in a later tree.
        for (const QString &id : ids(second))
            QVERIFY(!firstIds.contains(id));

        // An empty list or one with a non-dictionary gives no "children".
        QVERIFY(!DashBookmarks::chromeNode(folder(QStringLiteral("x"), {})).contains(QStringLiteral("children")));
        QVERIFY(!DashBookmarks::chromeNode(folder(QStringLiteral("x"), { PlistValue(1.0) }))
                     .contains(QStringLiteral("children")));
    }

    void chromeTreeAndSummary_data()
    {
        QTest::addColumn<std::optional<int>>("index");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<int>("summary");

        const QStringList all { QStringLiteral("BookmarksBar"), QStringLiteral("com.apple.ReadingList"),
            QStringLiteral("BookmarksMenu") };
        // With no index the expected 3 equals both the number of containers and the number of
        // leaves (A, B, R). The next two rows match leaves: A and B give 2, the empty menu gives
        // 0.
        QTest::newRow("all") << std::optional<int>() << all << 3;
        QTest::newRow("first") << std::optional<int>(0) << QStringList { all[0] } << 2;
        QTest::newRow("last") << std::optional<int>(2) << QStringList { all[2] } << 0;
        // An index out of range is handled in two ways: chromeTree falls back to all containers,
        // while containerSummary gives 0.
        QTest::newRow("beyond the end") << std::optional<int>(7) << all << 0;
        QTest::newRow("negative") << std::optional<int>(-1) << all << 0;
    }

    void chromeTreeAndSummary()
    {
        QFETCH(std::optional<int>, index);
        QFETCH(QStringList, titles);
        QFETCH(int, summary);
        const PlistDict root = threeContainers();
        QStringList actual;
        for (const QJsonValue &container : DashBookmarks::chromeTree(root, index))
            actual.append(container[QStringLiteral("title")].toString());
        QCOMPARE(actual, titles);
        QCOMPARE(DashBookmarks::containerSummary(root, index), summary);
    }

    void countChromeLeaves_data()
    {
        QTest::addColumn<QByteArray>("tree");
        QTest::addColumn<int>("leaves");

        QTest::newRow("empty url not counted")
            << QByteArray("[{\"title\":\"f\",\"children\":[{\"url\":\"a\"},{\"url\":\"b\"},{\"url\":\"\"}]}]") << 2;
        QTest::newRow("node with url and children counts both")
            << QByteArray("[{\"url\":\"a\",\"children\":[{\"url\":\"b\"}]}]") << 2;
        // A number is no address, an object is no child list, and an array directly inside an
        // array is not entered, so the addresses hidden there add nothing.
        QTest::newRow("non-objects and odd types skipped")
            << QByteArray("[1,\"x\",{\"url\":5},{\"children\":{\"url\":\"a\"}},{\"children\":[[{\"url\":\"a\"}]]}]")
            << 0;
    }

    void countChromeLeaves()
    {
        QFETCH(QByteArray, tree);
        QFETCH(int, leaves);
        // Text that does not parse becomes an empty array and counts 0, so a row that expects 0
        // has to stay valid JSON to prove something.
        QCOMPARE(DashboardClient::countChromeLeaves(QJsonDocument::fromJson(tree).array()), leaves);
    }

    // The granted file, as the watcher knows it.
    void loadLocalRoot()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("Bookmarks.plist"));
        // Truncating keeps the tail of a longer earlier version out of the file, and the QFile
        // closes at the end of the lambda, so the bytes are on disk before the next load.
        auto write = [&](const QByteArray &bytes) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(bytes);
        };
        // The watch URL outlives this method. The guard clears it even when a failed check returns
        // early, so no later test sees a path in a deleted folder.
        const auto unwatch = qScopeGuard([] { SyncState::setWatch_url(std::nullopt); });

        // The valid file is written first, so the first refusal can come only from the missing
        // watch URL and the second only from the wrong path.
        write(PlistCodec::writeBinary(threeContainers()));
        SyncState::setWatch_url(std::nullopt);
        QVERIFY(!DashBookmarks::loadLocalRoot());
        SyncState::setWatch_url(QUrl::fromLocalFile(path + QStringLiteral(".gone")));
        QVERIFY(!DashBookmarks::loadLocalRoot());
        SyncState::setWatch_url(QUrl::fromLocalFile(path));
        const std::optional<PlistDict> root = DashBookmarks::loadLocalRoot();
        QVERIFY(root);
        QCOMPARE(*root, threeContainers());
        // This is well-formed, but its root is an array; the load needs a dictionary at the root,
        // not just a file that parses.
        write(PlistCodec::writeXml(PlistArray { PlistValue(threeContainers()) }));
        QVERIFY(!DashBookmarks::loadLocalRoot());
        write("not a property list");
        QVERIFY(!DashBookmarks::loadLocalRoot());
    }
};

VERDANE_TEST_MAIN(DashBookmarksTest)
#include "tst_dashbookmarks.moc"
