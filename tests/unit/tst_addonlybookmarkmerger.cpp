/*
 * Checks how a server bookmark tree in JSON is merged into a local property-list tree, and how an
 * address is reduced to the host key that decides whether a bookmark is already present. Small
 * builders make both inputs, with local nodes marked by their UUID prefix. plan() edits the local
 * root in place and returns change records, so the tests compare the edited tree, rendered as one
 * line of text, as well as the records. Table functions feed most of the tests, and the column
 * names they declare must match the QFETCH names in the test that reads them.
 */
#include "ErrorCapture.h"
#include "LogCapture.h"
#include "SyncStrategy/AddOnly/AddOnlyBookmarkMerger.h"
#include "SyncStrategy/AddOnly/BookmarkHostKey.h"
#include "TestEnvironment.h"
#include "platform/DomainError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Local nodes carry UUIDs beginning with "local-"; every other node was made by the merge.
int g_localCount = 0;

// The title sits in a nested URIDictionary instead of a "Title" key, so nodeLabel() falls to the
// address for these nodes.
PlistDict leaf(const QString &url)
{
    PlistDict title;
    title.insert(QStringLiteral("title"), QStringLiteral("local"));
    PlistDict node;
    node.insert(QStringLiteral("WebBookmarkType"), QStringLiteral("WebBookmarkTypeLeaf"));
    // The counter is shared with folder() and is not reset between rows, so two local nodes cannot
    // get the same UUID and overwrite each other in the label map of describe().
    node.insert(QStringLiteral("WebBookmarkUUID"), QStringLiteral("local-%1").arg(++g_localCount));
    node.insert(QStringLiteral("URLString"), url);
    node.insert(QStringLiteral("URIDictionary"), std::move(title));
    return node;
}

// Passing nullopt leaves the "Children" key out, which is a different case from an empty list:
// describe() shows the first as "A" and the second as "A[]".
PlistDict folder(const QString &title, std::optional<PlistArray> children = std::nullopt)
{
    PlistDict node;
    node.insert(QStringLiteral("WebBookmarkType"), QStringLiteral("WebBookmarkTypeList"));
    node.insert(QStringLiteral("WebBookmarkUUID"), QStringLiteral("local-%1").arg(++g_localCount));
    node.insert(QStringLiteral("Title"), title);
    if (children)
        node.insert(QStringLiteral("Children"), std::move(*children));
    return node;
}

PlistDict bar(std::optional<PlistArray> children)
{
    return folder(QStringLiteral("BookmarksBar"), std::move(children));
}

PlistDict rootWith(PlistArray topLevel)
{
    PlistDict root;
    root.insert(QStringLiteral("Children"), std::move(topLevel));
    return root;
}

// The id is the same for all bookmarks built here, so rows that expect two of them to be added
// also show that a repeated id does not make them duplicates.
QJsonObject netBookmark(const QString &title, const QString &url)
{
    return {{"id", "n"}, {"title", title}, {"url", url}};
}

QJsonObject netFolder(const QString &title, std::optional<QJsonArray> children = std::nullopt)
{
    QJsonObject node{{"id", "f"}, {"title", title}, {"parentId", "1"}};
    if (children)
        node.insert(QStringLiteral("children"), *children);
    return node;
}

QString json(const QJsonArray &tree)
{
    return QString::fromUtf8(QJsonDocument(tree).toJson(QJsonDocument::Compact));
}

// The server tree as it comes: root "0" holding the bar section "1" and the other bookmarks "2".
QString serverTree(const QJsonArray &barChildren)
{
    const QJsonObject other{{"id", "2"}, {"title", "其他书签"}, {"children", QJsonArray{netBookmark("o", "https://other.example/")}}};
    const QJsonObject section{{"id", "1"}, {"title", "书签栏"}, {"children", barChildren}};
    return json({QJsonObject{{"id", "0"}, {"title", ""}, {"children", QJsonArray{section, other}}}});
}

// The address wins over the title, so a bookmark that also has a "Title" is still shown by its
// address. A node with neither becomes "?".
QString nodeLabel(const PlistDict &node)
{
    if (const auto url = node.value(QStringLiteral("URLString")).string())
        return *url;
    return node.value(QStringLiteral("Title")).string().value_or(QStringLiteral("?"));
}

// One line for a subtree: a bookmark as its address, a folder as its title followed by its
// children in brackets when it has a "Children" key; nodes made by the merge start with "+".
QString describe(const PlistDict &node, QHash<QString, QString> *labels = nullptr)
{
    // A node without a UUID reads as an empty string here, fails the prefix test below and is
    // therefore shown with "+".
    const QString uuid = node.value(QStringLiteral("WebBookmarkUUID")).string().value_or(QString());
    const QString label = nodeLabel(node);
    // Filled during the same walk that renders the text, and passed down the recursion, so the
    // caller can afterwards turn the UUID in a change record back into a readable label.
    if (labels)
        labels->insert(uuid, label);
    QString text = (uuid.startsWith(QLatin1String("local-")) ? QString() : QStringLiteral("+")) + label;
    // A missing key gives a null pointer and no brackets, while an empty list gives "[]". The
    // expected strings in merge_data() rely on that difference.
    if (const PlistArray *children = node.value(QStringLiteral("Children")).array()) {
        QStringList parts;
        for (const PlistValue &child : *children)
            parts << (child.dict() ? describe(*child.dict(), labels) : QStringLiteral("<not a node>"));
        text += QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
    }
    return text;
}

} // namespace

// Qt Test runs the private slots as tests. For a slot with a matching _data slot it first builds
// the table, then calls the test once per row; the others run once.
class TestAddOnlyBookmarkMerger : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hostKey_data();
    void hostKey();
    void hostKey_canonicallyEquivalentTextsAreEqual();
    void merge_data();
    void merge();
    void merge_sectionAsTopLevelNode();
    void merge_logsEverySkippedBookmark();
    void guards_data();
    void guards();
    void errors_data();
    void errors();
};

void TestAddOnlyBookmarkMerger::hostKey_data()
{
    // Both columns are optional so that a row can tell a missing text from an empty one, and
    // expect that no key is made.
    QTest::addColumn<std::optional<QString>>("url");
    QTest::addColumn<std::optional<QString>>("key");

    const std::optional<QString> none;
    // The typed parameters turn plain strings into optionals before they are streamed. Streaming a
    // QString directly would not match the column type.
    auto row = [](const char *name, std::optional<QString> url, std::optional<QString> key) {
        QTest::newRow(name) << url << key;
    };
    row("no text", none, none);
    row("empty", QString(), none);
    // U+3000 is the ideographic space, so trimming has to cover Unicode white space and not just
    // ASCII.
    row("blank", QStringLiteral(" \t\n\u3000 "), none);
    row("host in lower case, rest dropped", QStringLiteral("https://Example.COM/Path?q=1#Frag"), QStringLiteral("example.com"));
    row("trimmed", QStringLiteral("\n  http://example.com/  "), QStringLiteral("example.com"));
    row("https default port", QStringLiteral("https://example.com:443/"), QStringLiteral("example.com"));
    row("https other port", QStringLiteral("https://example.com:8443/"), QStringLiteral("example.com:8443"));
    row("http default port", QStringLiteral("http://example.com:80"), QStringLiteral("example.com"));
    // The default port depends on the scheme: 443 is dropped for https but kept for http. The ftp
    // row below keeps 21 for the same reason, as only http and https defaults are dropped in these
    // rows.
    row("http with 443 keeps it", QStringLiteral("http://example.com:443"), QStringLiteral("example.com:443"));
    row("scheme case ignored for the lookup", QStringLiteral("HTTPS://example.com:443"), QStringLiteral("example.com"));
    row("no default for ftp", QStringLiteral("ftp://example.com:21/f"), QStringLiteral("example.com:21"));
    row("port without scheme", QStringLiteral("//example.com:80/x"), QStringLiteral("example.com:80"));
    // The port is compared as a number: 0443 reads as 443, the https default, and so disappears
    // from the key.
    row("user part dropped, port in decimal", QStringLiteral("https://me:pw@Example.com:0443/"), QStringLiteral("example.com"));
    row("empty port", QStringLiteral("https://example.com:/"), QStringLiteral("example.com"));
    // The escape %41 is "A", so decoding has to come before lower-casing to reach "example.com".
    row("percent-encoded host", QStringLiteral("https://ex%41mple.com/"), QStringLiteral("example.com"));
    // The brackets stay in the key, which keeps the colons of the address apart from the one
    // before the port.
    row("IPv6 literal", QStringLiteral("http://[::1]:8080/"), QStringLiteral("[::1]:8080"));
    row("IPv4 with default port", QStringLiteral("http://192.168.0.1:80/"), QStringLiteral("192.168.0.1"));
    // From here on no host can be taken from the text, and the key is the whole trimmed text in
    // lower case. Path and query then count too, so two pages of one such site get different keys.
    row("file URL, empty host", QStringLiteral("file:///Users/Me/a.html"), QStringLiteral("file:///users/me/a.html"));
    row("bare word", QStringLiteral(" Example.com/Path "), QStringLiteral("example.com/path"));
    row("no authority", QStringLiteral("mailto:Someone@Example.com"), QStringLiteral("mailto:someone@example.com"));
    row("space inside", QStringLiteral("https://exa mple.com/"), QStringLiteral("https://exa mple.com/"));
    // A host outside ASCII takes the whole-text route as well; only "COM" changes, since the other
    // characters have no case.
    row("non-ASCII text", QStringLiteral("https://例子.COM/路径"), QStringLiteral("https://例子.com/路径"));
    // 65535 is the highest port, so this is the first value past the range.
    row("port out of range", QStringLiteral("https://example.com:65536/"), QStringLiteral("https://example.com:65536/"));
    row("port not a number", QStringLiteral("https://example.com:8o/"), QStringLiteral("https://example.com:8o/"));
    row("bad escape", QStringLiteral("https://Example.com/%zz"), QStringLiteral("https://example.com/%zz"));
    row("unclosed IPv6 literal", QStringLiteral("http://[::1/"), QStringLiteral("http://[::1/"));
    // An IPv6 address has at most eight groups; this one has nine.
    row("IPv6 with too many groups", QStringLiteral("http://[1:2:3:4:5:6:7:8:9]/"), QStringLiteral("http://[1:2:3:4:5:6:7:8:9]/"));
    // A scheme must begin with a letter, so this text does not parse although the part after it
    // looks like a normal host.
    row("bad scheme", QStringLiteral("1http://A.com"), QStringLiteral("1http://a.com"));
}

void TestAddOnlyBookmarkMerger::hostKey()
{
    QFETCH(std::optional<QString>, url);
    QFETCH(std::optional<QString>, key);

    const std::optional<BookmarkHostKey> made = BookmarkHostKey::fromUrlString(url);
    // Compared first because a failed QCOMPARE leaves the function, so the key is dereferenced
    // below only when both sides hold a value.
    QCOMPARE(made.has_value(), key.has_value());
    if (made)
        QCOMPARE(made->rawValue, *key);
}

void TestAddOnlyBookmarkMerger::hostKey_canonicallyEquivalentTextsAreEqual()
{
    // The same word in two spellings: U+00E9 as one character, and "e" followed by the combining
    // accent U+0301.
    const auto composed = BookmarkHostKey::fromUrlString(QStringLiteral("caf\u00e9"));
    const auto decomposed = BookmarkHostKey::fromUrlString(QStringLiteral("cafe\u0301"));
    QVERIFY(composed && decomposed);
    // The raw value keeps the spelling it was given; equivalence is a matter of comparison, not of
    // rewriting the text.
    QCOMPARE(decomposed->rawValue, QStringLiteral("cafe\u0301"));
    QVERIFY(*composed == *decomposed);
    // A set of size one needs the hash to agree with equality. If equal keys hashed differently,
    // the set could keep both and host lookups would miss.
    QCOMPARE(QSet<BookmarkHostKey>({*composed, *decomposed}).size(), 1);
}

// A row holds the local bar, the server's bar children, the bar expected afterwards in the
// notation of describe(), and the expected records as "type label" in the order they are returned.
void TestAddOnlyBookmarkMerger::merge_data()
{
    QTest::addColumn<PlistDict>("localBar");
    QTest::addColumn<QJsonArray>("server");
    QTest::addColumn<QString>("expectedBar");
    QTest::addColumn<QStringList>("expectedRecords");

    // Scheme, path, query and title all differ, yet both addresses reduce to example.com, so
    // nothing is added.
    QTest::newRow("same host on the level is present")
        << bar(PlistArray{leaf("https://Example.com/a")})
        << QJsonArray{netBookmark("other title", "http://example.COM/b?q#f")}
        << "BookmarksBar[https://Example.com/a]" << QStringList();
    QTest::newRow("same host on another level is not")
        << bar(PlistArray{folder("News", PlistArray{leaf("https://a.example/")})})
        << QJsonArray{netBookmark("a", "https://a.example/x")}
        << "BookmarksBar[News[https://a.example/],+https://a.example/x]" << QStringList{"Leaf https://a.example/x"};
    QTest::newRow("explicit default port equals none")
        << bar(PlistArray{leaf("https://a.example/")})
        << QJsonArray{netBookmark("a", "https://a.example:443/"), netBookmark("b", "https://a.example:8443/")}
        << "BookmarksBar[https://a.example/,+https://a.example:8443/]" << QStringList{"Leaf https://a.example:8443/"};
    // The hosts of a level are those present before the merge adds to it, so n.example/1 does not
    // block n.example/2.
    QTest::newRow("two new bookmarks of one host are both added")
        << bar(PlistArray{}) << QJsonArray{netBookmark("1", "https://n.example/1"), netBookmark("2", "https://n.example/2")}
        << "BookmarksBar[+https://n.example/1,+https://n.example/2]"
        << QStringList{"Leaf https://n.example/1", "Leaf https://n.example/2"};
    QTest::newRow("blank addresses skipped, folder without children created")
        << bar(PlistArray{leaf("https://a.example/")})
        << QJsonArray{netBookmark("empty", ""), netBookmark("blank", " \n"), netFolder("Empty")}
        << "BookmarksBar[https://a.example/,+Empty]" << QStringList{"Folder Empty"};
    // Trimming serves only the key; the stored address keeps its spaces. The record therefore
    // shows two blanks after "Leaf", one as separator and one from the address.
    QTest::newRow("address kept as received")
        << bar(PlistArray{}) << QJsonArray{netBookmark("x", " https://x.example/ ")}
        << "BookmarksBar[+ https://x.example/ ]" << QStringList{"Leaf  https://x.example/ "};
    QTest::newRow("bar without Children gets one")
        << bar(std::nullopt) << QJsonArray{netBookmark("x", "https://x.example/")}
        << "BookmarksBar[+https://x.example/]" << QStringList{"Leaf https://x.example/"};
    QTest::newRow("bar without Children stays so when nothing is added")
        << bar(std::nullopt) << QJsonArray{netBookmark("blank", "  ")} << "BookmarksBar" << QStringList();
    // New nodes go to the end of their level: c.example comes first on the server but lands after
    // b.example. Inside News, A.example/2 is dropped because a.example is there already.
    QTest::newRow("matched folder keeps its place, gains what it lacks")
        << bar(PlistArray{folder("News", PlistArray{leaf("https://a.example/")}), leaf("https://b.example/")})
        << QJsonArray{netBookmark("c", "https://c.example/"),
                      netFolder("News", QJsonArray{netBookmark("a2", "https://A.example/2"), netBookmark("d", "https://d.example/")})}
        << "BookmarksBar[News[https://a.example/,+https://d.example/],https://b.example/,+https://c.example/]"
        << QStringList{"Leaf https://c.example/", "Leaf https://d.example/"};
    QTest::newRow("matched folder without Children gets one")
        << bar(PlistArray{folder("News")}) << QJsonArray{netFolder("News", QJsonArray{netBookmark("d", "https://d.example/")})}
        << "BookmarksBar[News[+https://d.example/]]" << QStringList{"Leaf https://d.example/"};
    // The leaf is given a "Title" of its own, so only the node type can keep it from being taken
    // for the folder News.
    QTest::newRow("a bookmark titled like the folder is no match")
        << bar(PlistArray{[] {
               PlistDict node = leaf("https://news.example/");
               node.insert(QStringLiteral("Title"), QStringLiteral("News"));
               return node;
           }()})
        << QJsonArray{netFolder("News")} << "BookmarksBar[https://news.example/,+News]" << QStringList{"Folder News"};
    QTest::newRow("folder titles match as canonically equivalent text")
        << bar(PlistArray{folder(QStringLiteral("Caf\u00e9"), PlistArray{})})
        << QJsonArray{netFolder(QStringLiteral("Cafe\u0301"), QJsonArray{netBookmark("x", "https://x.example/")})}
        << QStringLiteral("BookmarksBar[Caf\u00e9[+https://x.example/]]") << QStringList{"Leaf https://x.example/"};
    QTest::newRow("folder titles differing in case do not match")
        << bar(PlistArray{folder("news", PlistArray{})}) << QJsonArray{netFolder("News")}
        << "BookmarksBar[news[],+News]" << QStringList{"Folder News"};
    // The first server folder puts x.example/1 into the first A. The second is merged into that
    // same A, finds the host x.example there, and so adds only y.example. The second local A stays
    // empty.
    QTest::newRow("two server folders merge into the first local one; the second sees the first's additions")
        << bar(PlistArray{folder("A", PlistArray{}), folder("A", PlistArray{})})
        << QJsonArray{netFolder("A", QJsonArray{netBookmark("1", "https://x.example/1")}),
                      netFolder("A", QJsonArray{netBookmark("2", "https://x.example/2"), netBookmark("y", "https://y.example/")})}
        << "BookmarksBar[A[+https://x.example/1,+https://y.example/],A[]]"
        << QStringList{"Leaf https://x.example/1", "Leaf https://y.example/"};
    // A folder made during this merge is not a match for a later server folder on the same level.
    // The missing brackets also show that a new folder with an empty list gets no "Children" key.
    QTest::newRow("two new server folders of one title stay two")
        << bar(PlistArray{}) << QJsonArray{netFolder("N", QJsonArray{}), netFolder("N", QJsonArray{})}
        << "BookmarksBar[+N,+N]" << QStringList{"Folder N", "Folder N"};
    // A new folder is copied whole, without host checks: w.example is on the bar and still arrives
    // twice inside Outer. Records run depth first, so Inner and its bookmark come before v.
    QTest::newRow("new nested folders: each folder before its contents, nothing de-duplicated inside")
        << bar(PlistArray{leaf("https://w.example/")})
        << QJsonArray{netFolder("Outer", QJsonArray{netFolder("Inner", QJsonArray{netBookmark("u", "https://w.example/u")}),
                                                    netBookmark("v", "https://w.example/v")}),
                      netBookmark("z", "https://z.example/")}
        << "BookmarksBar[https://w.example/,+Outer[+Inner[+https://w.example/u],+https://w.example/v],+https://z.example/]"
        << QStringList{"Folder Outer", "Folder Inner", "Leaf https://w.example/u", "Leaf https://w.example/v",
                       "Leaf https://z.example/"};
    // The local order is A, B and the server order B, A. The tree keeps the local order while the
    // records list x.example from B first.
    QTest::newRow("records follow server order across matched folders")
        << bar(PlistArray{folder("A", PlistArray{}), folder("B", PlistArray{})})
        << QJsonArray{netFolder("B", QJsonArray{netBookmark("x", "https://x.example/")}),
                      netFolder("A", QJsonArray{netBookmark("y", "https://y.example/")}), netBookmark("z", "https://z.example/")}
        << "BookmarksBar[A[+https://y.example/],B[+https://x.example/],+https://z.example/]"
        << QStringList{"Leaf https://x.example/", "Leaf https://y.example/", "Leaf https://z.example/"};
}

void TestAddOnlyBookmarkMerger::merge()
{
    QFETCH(PlistDict, localBar);
    QFETCH(QJsonArray, server);
    QFETCH(QString, expectedBar);
    QFETCH(QStringList, expectedRecords);

    // The bar is placed between two unrelated folders, so the checks below can show that its
    // neighbours are left as they were.
    const PlistDict readingList = folder(QStringLiteral("com.apple.ReadingList"), PlistArray{leaf("https://r.example/")});
    PlistDict root = rootWith(PlistArray{folder(QStringLiteral("History")), localBar, readingList});
    // A separate copy, needed because plan() changes the root it is given.
    const PlistDict before = root;

    const AddOnlyBookmarkMerger::Plan plan = AddOnlyBookmarkMerger().plan(root, serverTree(server));

    const PlistArray &topLevel = *root.value(QStringLiteral("Children")).array();
    QCOMPARE(topLevel.size(), std::size_t(3));
    QCOMPARE(topLevel[0], before.value(QStringLiteral("Children")).array()->at(0));
    QCOMPARE(*topLevel[2].dict(), readingList);
    QHash<QString, QString> labels;
    // This call also fills the labels that the loop below depends on, so it has to come before the
    // records are checked.
    QCOMPARE(describe(*topLevel[1].dict(), &labels), expectedBar);

    QStringList records;
    QSet<QString> tokens;
    for (const SafariSyncChange &change : plan.changes) {
        QCOMPARE(change.type(), QStringLiteral("Add"));
        // An addition carries none of the optional parts of a change: no server ID, changed
        // attributes or deleted data, and it is not a move.
        QVERIFY(!change.serverID() && !change.changedAttributes() && !change.deletedSyncData() && !change.isMove());
        // The labels are keyed by the UUID of the bar and the nodes below it, so this rules out a
        // token that reuses one of them.
        QVERIFY(!labels.contains(change.token()));
        tokens << change.token();
        // A record whose UUID belongs to no node in the edited bar becomes "?" and fails the
        // comparison, which ties the records to the tree.
        records << change.bookmarkType() + QLatin1Char(' ') + labels.value(change.bookmarkUUID(), QStringLiteral("?"));
    }
    QCOMPARE(records, expectedRecords);
    // Repeated tokens would collapse in the set and make it smaller than the list of changes.
    QCOMPARE(tokens.size(), int(plan.changes.size()));
    // The flag has to be true exactly when something was added; with nothing added, the root must
    // also equal its copy.
    QCOMPARE(plan.treeEdited, !expectedRecords.isEmpty());
    if (!plan.treeEdited)
        QCOMPARE(root, before);
}

// Here the section with id "1" is at the top of the server tree instead of under root "0", and it
// has to be found there too.
void TestAddOnlyBookmarkMerger::merge_sectionAsTopLevelNode()
{
    PlistDict root = rootWith(PlistArray{bar(PlistArray{})});
    const QJsonArray tree{QJsonObject{{"id", "1"}, {"title", "书签栏"}, {"children", QJsonArray{netBookmark("x", "https://x.example/")}}}};

    const AddOnlyBookmarkMerger::Plan plan = AddOnlyBookmarkMerger().plan(root, json(tree));

    QCOMPARE(plan.changes.size(), std::size_t(1));
    QCOMPARE(describe(*root.value(QStringLiteral("Children")).array()->at(0).dict()), QStringLiteral("BookmarksBar[+https://x.example/]"));
}

void TestAddOnlyBookmarkMerger::merge_logsEverySkippedBookmark()
{
    PlistDict root = rootWith(PlistArray{bar(PlistArray{leaf("https://Example.com:443/a"), folder("F", PlistArray{})})});
    const QString server = serverTree({netBookmark("blank", " "), netBookmark("same host", "https://example.com/b"),
                                       netFolder("F", QJsonArray{netBookmark("port", "http://example.com:8080/")})});
    // Has to exist before plan() is called for the messages of that call to be captured.
    LogCapture log;

    AddOnlyBookmarkMerger().plan(root, server);

    const QStringList lines = log.text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    // Only the end of a line is compared, from the closing bracket of its prefix onwards.
    QVERIFY(lines[0].endsWith(QStringLiteral("] AddOnlyBookmarkMerger: 跳过空 URL 的服务器书签 blank")));
    QVERIFY(lines[1].endsWith(QStringLiteral("] AddOnlyBookmarkMerger: 同层已有主机 example.com，跳过新增「same host」")));
}

// These rows describe input for which plan() gives up with a warning and an empty plan, in
// contrast to errors_data(), where it fails with an error.
void TestAddOnlyBookmarkMerger::guards_data()
{
    QTest::addColumn<PlistDict>("root");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("warning");

    const QString noSection = QStringLiteral("AddOnlyBookmarkMerger: ⚠️ 服务器缺书签栏(id=1)，跳过只增同步以防误判");
    const QString noBar = QStringLiteral("AddOnlyBookmarkMerger: ⚠️ 本地缺 BookmarksBar，跳过只增同步");
    const QJsonObject deepSection{{"id", "1"}, {"title", "书签栏"}, {"children", QJsonArray{netBookmark("x", "https://x.example/")}}};
    // The section is two levels below the top here, under "9" inside "0". Only the top level and
    // the one beneath it are searched, so it counts as absent.
    const QString sectionTooDeep = json({QJsonObject{
        {"id", "0"}, {"title", ""}, {"children", QJsonArray{QJsonObject{{"id", "9"}, {"title", "x"}, {"children", QJsonArray{deepSection}}}}}}});
    const QString fine = serverTree(QJsonArray{netBookmark("x", "https://x.example/")});

    QTest::newRow("server bar section deeper than one level")
        << rootWith(PlistArray{bar(PlistArray{})}) << sectionTooDeep << noSection;
    // An empty root is an error when the server tree is good, as errors_data() shows. Getting the
    // warning instead fixes the order: the server section is checked before the local root.
    QTest::newRow("no server section wins over a root without Children") << PlistDict() << sectionTooDeep << noSection;
    QTest::newRow("local bar title differs in case")
        << rootWith(PlistArray{folder("bookmarksBar", PlistArray{})}) << fine << noBar;
    // The root's only child is a string with the very text of the bar title, not a node, so it
    // must not be taken for the bar.
    QTest::newRow("local root has no folders") << rootWith(PlistArray{QStringLiteral("BookmarksBar")}) << fine << noBar;
}

void TestAddOnlyBookmarkMerger::guards()
{
    QFETCH(PlistDict, root);
    QFETCH(QString, server);
    QFETCH(QString, warning);
    const PlistDict before = root;
    LogCapture log;

    const AddOnlyBookmarkMerger::Plan plan = AddOnlyBookmarkMerger().plan(root, server);

    // Trimming removes the line ending, so the log has to finish with this warning.
    QVERIFY(log.text().trimmed().endsWith(QStringLiteral("] ") + warning));
    QVERIFY(plan.changes.empty());
    QVERIFY(!plan.treeEdited);
    // Giving up must leave the caller's tree exactly as it was passed in.
    QCOMPARE(root, before);
}

void TestAddOnlyBookmarkMerger::errors_data()
{
    QTest::addColumn<PlistDict>("root");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    const QString fine = serverTree(QJsonArray{netBookmark("x", "https://x.example/")});
    PlistDict childrenNotAList;
    // A dictionary is stored where a list is expected; it has to give the same error as a missing
    // key.
    childrenNotAList.insert(QStringLiteral("Children"), bar(PlistArray{}));
    QTest::newRow("root without Children") << PlistDict() << fine << "AddOnlyBookmarkMerger" << -1 << "缺少顶层 Children";
    QTest::newRow("Children not a list") << childrenNotAList << fine << "AddOnlyBookmarkMerger" << -1 << "缺少顶层 Children";
    QString unpaired = fine;
    // Puts a lone high surrogate inside the bookmark's address. It has no valid UTF-8 form, so
    // turning the text into bytes has to fail instead of quietly replacing the character.
    unpaired.insert(unpaired.indexOf(QLatin1String("x.example")), QChar(0xD800));
    QTest::newRow("text with an unpaired surrogate")
        << rootWith(PlistArray{bar(PlistArray{})}) << unpaired << "AddOnlyBookmarkMerger" << -2 << "网络数据编码失败";
    // The id is a number instead of a string. The error comes from reading the tree, hence the
    // other domain, and is raised before the missing bar section could lead to a mere warning. The
    // empty message means that the text is not compared.
    QTest::newRow("server tree breaks the types")
        << rootWith(PlistArray{bar(PlistArray{})}) << QStringLiteral(R"([{"id":1,"title":""}])") << "BookmarkCollection"
        << 3 << QString();
}

void TestAddOnlyBookmarkMerger::errors()
{
    QFETCH(PlistDict, root);
    QFETCH(QString, server);
    QFETCH(QString, domain);
    QFETCH(int, code);
    QFETCH(QString, message);
    const PlistDict before = root;

    const auto error = errorOf([&] { AddOnlyBookmarkMerger().plan(root, server); });
    // Stops the test when no error was raised, before the result is dereferenced below.
    QVERIFY(error);
    QCOMPARE(error->domain(), domain);
    QCOMPARE(error->code(), code);
    if (!message.isEmpty())
        QCOMPARE(error->message(), message);
    // A failed call must not leave a half-merged tree behind.
    QCOMPARE(root, before);
}

// The moc include that follows is needed because a class with Q_OBJECT is defined in this source
// file and not in a header.
VERDANE_TEST_MAIN(TestAddOnlyBookmarkMerger)
#include "tst_addonlybookmarkmerger.moc"
