/*
 * Tests the reading of bookmark nodes held as plist dictionaries, and the building of new ones
 * from a BookmarkCollection tree, through CompareV2TestAccess. The reader tests feed in small
 * hand-made dictionaries. The builder tests pass a tree and a change list, then look at both
 * results: the returned node and the records appended to the list. These two are tied by UUID,
 * since the record for a node carries the UUID written in that node. The builder tests read nodes
 * back with the same readers, so a broken reader makes them fail as well.
 */
#include "CompareV2TestAccess.h"
#include "ServerTreeParser.h"
#include "TestEnvironment.h"

#include <QRegularExpression>

using Access = CompareV2TestAccess;

namespace {

// Values of different kinds can stand in one braced list because each converts to PlistValue,
// nested dictionaries included.
PlistDict dict(std::initializer_list<std::pair<const char *, PlistValue>> entries)
{
    PlistDict result;
    for (const auto &[key, value] : entries)
        result.insert(QString::fromUtf8(key), value);
    return result;
}

PlistValue str(const char *text)
{
    return QString::fromUtf8(text);
}

// An address and no children give the shape of a bookmark. The id is the same on every call, so
// the tests tell nodes apart by title, address or UUID.
BookmarkCollection bookmark(const QString &title, const QString &url)
{
    return BookmarkCollection{QStringLiteral("n"), title, std::nullopt, url, std::nullopt};
}

// A folder has no address. Its children stay optional, so that a test can pass an absent list as
// well as an empty one.
BookmarkCollection folder(const QString &title, std::optional<BookmarkCollections> children)
{
    return BookmarkCollection{QStringLiteral("f"), title, QStringLiteral("p"), std::nullopt, std::move(children)};
}

// The allocation a text's units live in (the copy shares it).
const void *allocationOf(QString text)
{
    // data_ptr() does not detach, so the copy still points at the caller's block. The address
    // serves only for comparison; a text that owns no allocation, such as a QStringLiteral, gives
    // null.
    return text.data_ptr().d_ptr();
}

} // namespace

// Qt Test runs a slot once for each row of the slot with the same name plus _data, so the two
// names must stay in step.
class TestCompareV2Nodes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void isLeaf_data();
    void isLeaf();
    void readers_data();
    void readers();
    void newToken_isFreshUpperCaseUuid();
    void buildNewNode_bookmark();
    void buildNewNode_folderWithoutChildren_data();
    void buildNewNode_folderWithoutChildren();
    void buildNewNode_nestedTreeInPreOrder();
    void buildNewNode_sharesNoMemoryWithServerTree();
};

// The type text alone decides. The rows fix that "Leaf" may stand anywhere in it, that case
// matters, and that an address does not make up for a missing type.
void TestCompareV2Nodes::isLeaf_data()
{
    QTest::addColumn<PlistDict>("node");
    QTest::addColumn<bool>("leaf");

    QTest::newRow("leaf type") << dict({{"WebBookmarkType", str("WebBookmarkTypeLeaf")}}) << true;
    QTest::newRow("any type holding Leaf") << dict({{"WebBookmarkType", str("xLeafy")}}) << true;
    QTest::newRow("lower-case leaf") << dict({{"WebBookmarkType", str("WebBookmarkTypeleaf")}}) << false;
    QTest::newRow("list type") << dict({{"WebBookmarkType", str("WebBookmarkTypeList")}}) << false;
    QTest::newRow("type missing, has address") << dict({{"URLString", str("https://a.example/")}}) << false;
    QTest::newRow("type not a string") << dict({{"WebBookmarkType", PlistValue::fromInt(1)}}) << false;
}

void TestCompareV2Nodes::isLeaf()
{
    QFETCH(PlistDict, node);
    QFETCH(bool, leaf);
    QCOMPARE(Access::isLeaf(node), leaf);
}

// The UUID column is a plain string because a missing UUID reads as empty text. The other columns
// are optional, so a value that is absent differs from one that is present but empty.
void TestCompareV2Nodes::readers_data()
{
    QTest::addColumn<PlistDict>("node");
    QTest::addColumn<QString>("uuid");
    QTest::addColumn<std::optional<QString>>("leafTitle");
    QTest::addColumn<std::optional<QString>>("leafURL");
    QTest::addColumn<std::optional<QString>>("folderTitle");
    QTest::addColumn<std::optional<QString>>("serverID");
    QTest::addColumn<std::optional<QByteArray>>("syncData");

    // The rows need a typed empty optional: a bare std::nullopt would not have the type declared
    // for the column.
    const std::optional<QString> none;
    QTest::newRow("synced bookmark")
        << dict({{"WebBookmarkUUID", str("U1")},
                 {"URLString", str("https://a.example/")},
                 {"URIDictionary", dict({{"title", str("A")}})},
                 {"Sync", dict({{"ServerID", str("S1")}, {"Data", QByteArray("\x01\x02", 2)}})}})
        << "U1" << std::optional<QString>("A") << std::optional<QString>("https://a.example/") << none
        << std::optional<QString>("S1") << std::optional<QByteArray>(QByteArray("\x01\x02", 2));
    // Leaf and folder titles live in different places: "T" under Title is a folder title and never
    // a leaf title. The empty URLString comes back as an empty text, not as absent.
    QTest::newRow("no uuid, title only under Title")
        << dict({{"Title", str("T")}, {"URLString", str("")}}) << "" << none << std::optional<QString>("") << std::optional<QString>("T")
        << none << std::optional<QByteArray>();
    QTest::newRow("URIDictionary not a dictionary")
        << dict({{"URIDictionary", str("title")}, {"Title", PlistValue::fromInt(3)}}) << "" << none << none << none
        << none << std::optional<QByteArray>();
    QTest::newRow("URIDictionary without title")
        << dict({{"URIDictionary", dict({{"name", str("x")}})}}) << "" << none << none << none << none
        << std::optional<QByteArray>();
    // A UUID of the wrong type reads like a missing one, as empty text, and a Sync that is no
    // dictionary yields neither of its two values.
    QTest::newRow("Sync not a dictionary")
        << dict({{"WebBookmarkUUID", PlistValue::fromInt(5)}, {"Sync", str("S")}}) << "" << none << none << none
        << none << std::optional<QByteArray>();
    // Empty sync values still count as present, which sets this row apart from the one above.
    QTest::newRow("empty sync values")
        << dict({{"Sync", dict({{"ServerID", str("")}, {"Data", QByteArray()}})}}) << "" << none << none << none
        << std::optional<QString>("") << std::optional<QByteArray>(QByteArray());
    // The two types are swapped here, bytes for the ID and text for the data, and neither is
    // converted.
    QTest::newRow("sync values of other types")
        << dict({{"Sync", dict({{"ServerID", QByteArray("S")}, {"Data", str("D")}})}}) << "" << none << none
        << none << none << std::optional<QByteArray>();
}

// All six readers run on each row whatever the node's type, so a bookmark row also proves that
// folderTitle finds nothing there.
void TestCompareV2Nodes::readers()
{
    QFETCH(PlistDict, node);
    QFETCH(QString, uuid);
    QFETCH(std::optional<QString>, leafTitle);
    QFETCH(std::optional<QString>, leafURL);
    QFETCH(std::optional<QString>, folderTitle);
    QFETCH(std::optional<QString>, serverID);
    QFETCH(std::optional<QByteArray>, syncData);

    QCOMPARE(Access::uuid(node), uuid);
    QCOMPARE(Access::leafTitle(node), leafTitle);
    QCOMPARE(Access::leafURL(node), leafURL);
    QCOMPARE(Access::folderTitle(node), folderTitle);
    QCOMPARE(Access::serverID(node), serverID);
    QCOMPARE(Access::syncData(node), syncData);
}

void TestCompareV2Nodes::newToken_isFreshUpperCaseUuid()
{
    // The anchors rule out surrounding braces and the classes rule out lower case. A match has 32
    // digits and 4 hyphens, thus 36 characters.
    static const QRegularExpression form(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    const QString first = Access::newToken();
    const QString second = Access::newToken();
    QVERIFY(first != second);
    QVERIFY2(form.match(first).hasMatch(), qPrintable(first));
    QVERIFY2(form.match(second).hasMatch(), qPrintable(second));
}

// The input has both an address and a child. The address wins: the node becomes a leaf, and the
// child leaves no trace in the node or in the change list.
void TestCompareV2Nodes::buildNewNode_bookmark()
{
    BookmarkCollection net = bookmark(QString(), QStringLiteral("https://a.example/x"));
    net.parentId = QStringLiteral("1");
    net.children = BookmarkCollections { bookmark(QStringLiteral("ignored"), QStringLiteral("https://b/")) };
    std::vector<SafariSyncChange> changes;

    const PlistDict node = Access::buildNewNode(net, changes);

    const QString uuid = Access::uuid(node);
    // The four entries are the type, the UUID, URLString and URIDictionary.
    QCOMPARE(node.entries().size(), std::size_t(4)); // no "Title", "Children" or "Sync"
    QCOMPARE(node.value(QStringLiteral("WebBookmarkType")).string(), QStringLiteral("WebBookmarkTypeLeaf"));
    QCOMPARE(Access::leafURL(node), QStringLiteral("https://a.example/x"));
    // An absent title would fail here, because an empty optional never equals a QString, not even
    // an empty one.
    QCOMPARE(Access::leafTitle(node), QString()); // the empty title is copied as it is
    QCOMPARE(node.value(QStringLiteral("URIDictionary")).dict()->size(), std::size_t(1));

    QCOMPARE(changes.size(), std::size_t(1));
    const SafariSyncChange &add = changes.front();
    QCOMPARE(add.type(), QStringLiteral("Add"));
    QCOMPARE(add.bookmarkType(), QStringLiteral("Leaf"));
    QCOMPARE(add.bookmarkUUID(), uuid);
    // The token names the change and the UUID names the node, so one must not be reused for the
    // other.
    QVERIFY(add.token() != uuid);
    QCOMPARE(add.token().size(), 36);
    // A record for a new node has no server ID, changed attributes or deleted sync data to report,
    // and it is not a move.
    QVERIFY(!add.serverID() && !add.changedAttributes() && !add.deletedSyncData() && !add.isMove());
}

void TestCompareV2Nodes::buildNewNode_folderWithoutChildren_data()
{
    QTest::addColumn<std::optional<BookmarkCollections>>("children");
    QTest::newRow("children absent") << std::optional<BookmarkCollections>();
    QTest::newRow("children empty") << std::optional<BookmarkCollections>(BookmarkCollections());
}

// Absent and empty children must give the same node: a list type without a "Children" key. The
// title keeps its outer spaces, as " Work " shows.
void TestCompareV2Nodes::buildNewNode_folderWithoutChildren()
{
    QFETCH(std::optional<BookmarkCollections>, children);
    std::vector<SafariSyncChange> changes;

    const PlistDict node = Access::buildNewNode(folder(QStringLiteral(" Work "), children), changes);

    QCOMPARE(node.value(QStringLiteral("WebBookmarkType")).string(), QStringLiteral("WebBookmarkTypeList"));
    QCOMPARE(Access::folderTitle(node), QStringLiteral(" Work "));
    QVERIFY(!node.contains(QStringLiteral("Children")));
    QVERIFY(!node.contains(QStringLiteral("URLString")) && !node.contains(QStringLiteral("URIDictionary")));
    QCOMPARE(changes.size(), std::size_t(1));
    QCOMPARE(changes.front().bookmarkType(), QStringLiteral("Folder"));
    QCOMPARE(changes.front().bookmarkUUID(), Access::uuid(node));
}

// Records must name a parent before its children, and a whole subtree before the next sibling.
// Here that gives outer, inner, a, b, although b lies nearer the root than a.
void TestCompareV2Nodes::buildNewNode_nestedTreeInPreOrder()
{
    // outer { inner { a }, b }, appended after a record already in the list
    const BookmarkCollection net = folder(QStringLiteral("outer"),
        BookmarkCollections { folder(QStringLiteral("inner"), BookmarkCollections { bookmark("a", "https://a/") }),
            bookmark("b", "https://b/") });
    // The record already present proves that the builder appends: U0 must still be first
    // afterwards.
    std::vector<SafariSyncChange> changes{
        SafariSyncChange(QStringLiteral("Delete"), QStringLiteral("T0"), QStringLiteral("Leaf"), QStringLiteral("U0"))};

    const PlistDict outer = Access::buildNewNode(net, changes);

    const PlistArray &outerChildren = *outer.value(QStringLiteral("Children")).array();
    QCOMPARE(outerChildren.size(), std::size_t(2));
    const PlistDict &inner = *outerChildren[0].dict();
    const PlistDict &a = *inner.value(QStringLiteral("Children")).array()->at(0).dict();
    const PlistDict &b = *outerChildren[1].dict();
    QCOMPARE(Access::folderTitle(inner), QStringLiteral("inner"));
    QCOMPARE(Access::leafTitle(a), QStringLiteral("a"));
    QCOMPARE(Access::leafURL(b), QStringLiteral("https://b/"));

    QStringList order;
    QSet<QString> tokens;
    // Type and UUID are joined into one text per record, so a single comparison checks the order,
    // the types and the link to the nodes.
    for (const SafariSyncChange &change : changes) {
        order << change.bookmarkType() + QLatin1Char(':') + change.bookmarkUUID();
        tokens << change.token();
    }
    QCOMPARE(order, (QStringList{"Leaf:U0", "Folder:" + Access::uuid(outer), "Folder:" + Access::uuid(inner),
                                 "Leaf:" + Access::uuid(a), "Leaf:" + Access::uuid(b)}));
    // A set drops duplicates, so five entries mean that T0 and the four new tokens all differ. The
    // UUID count below works the same way.
    QCOMPARE(tokens.size(), 5);
    QSet<QString> uuids{Access::uuid(outer), Access::uuid(inner), Access::uuid(a), Access::uuid(b)};
    QCOMPARE(uuids.size(), 4);
    QVERIFY(!uuids.intersects(tokens));
}

// The server's texts are read into shared blocks: a new node's text taken from one would keep the
// whole block alive long after the server's tree. A node's own texts may share one allocation, each
// ending with a zero as any text does.
void TestCompareV2Nodes::buildNewNode_sharesNoMemoryWithServerTree()
{
    // The tree comes from the real parser, not from the helpers above, because only parsed texts
    // live in the shared blocks this test is about.
    const std::optional<BookmarkCollections> tree = ServerTreeParser::parse(
        R"([{"id":"f","title":"Folder","children":[{"id":"b","title":"Bookmark","url":"https://a.example/"}]}])");
    // QVERIFY leaves the function on failure, so the optional is not dereferenced when parsing
    // fails.
    QVERIFY(tree);
    const BookmarkCollection &serverLeaf = tree->front().children->front();
    const QSet<const void *> serverAllocations { allocationOf(tree->front().title), allocationOf(serverLeaf.title),
        allocationOf(*serverLeaf.url) };
    std::vector<SafariSyncChange> changes;

    const PlistDict folderNode = Access::buildNewNode(tree->front(), changes);

    const PlistValue &leaf = folderNode.value(QStringLiteral("Children")).array()->front();
    // Pointers to the texts inside the node are kept, so folderNode must outlive this list. Record
    // 0 belongs to the folder and record 1 to its child, as parents are recorded first.
    const QList<std::pair<const QString *, QString>> texts {
        { folderNode.value(QStringLiteral("Title")).stringRef(), "Folder" },
        { folderNode.value(QStringLiteral("WebBookmarkUUID")).stringRef(), changes.at(0).bookmarkUUID() },
        { leaf[QStringLiteral("URLString")].stringRef(), "https://a.example/" },
        { leaf[QStringLiteral("URIDictionary")][QStringLiteral("title")].stringRef(), "Bookmark" },
        { leaf[QStringLiteral("WebBookmarkUUID")].stringRef(), changes.at(1).bookmarkUUID() } };
    for (const auto &[text, expected] : texts) {
        // The pointer is checked before use, since a missing text would give null.
        QVERIFY(text);
        QCOMPARE(*text, expected);
        // The index is one past the last character: for "Folder", with six units, unit 6 must be
        // zero.
        QCOMPARE(text->utf16()[text->size()], u'\0');
        QVERIFY(!serverAllocations.contains(allocationOf(*text)));
    }
}

// The Q_OBJECT class is declared in a source file, so its moc output has to be included after it,
// or the meta-object would be missing at link time.
VERDANE_TEST_MAIN(TestCompareV2Nodes)
#include "tst_comparev2nodes.moc"
