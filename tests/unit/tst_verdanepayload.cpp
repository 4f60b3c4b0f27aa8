/*
 * Checks how a bookmark property list becomes the JSON payload text, and the digests and bookmark
 * counts taken from it. The helpers build a property list in memory, write it to a numbered file
 * under HOME, and pass its URL to VerdanePayload, whose result is parsed back as JSON or compared
 * as text. Two counters are shared by the whole run, one for node ids and one for file names, so
 * nodes and files made for different rows do not collide. Digests are checked against a second
 * calculation that goes through Qt's own JSON writer.
 */
#include "BookmarkCollection.h"
#include "PlistBytes.h"
#include "TestEnvironment.h"
#include "TreeDigest.h"
#include "VerdanePayload.h"
#include "platform/DomainError.h"
#include "platform/PlistCodec.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Fixed ids for the tests whose expected text or length depends on them. The builders below draw a
// fresh id when none is passed.
const QString kA = QStringLiteral("5D0C4B8E-2A61-4F37-9C1E-7B3A9D2E6F10");
const QString kF = QStringLiteral("A17F3E92-6C4D-4B08-8E5A-2D9C1B7F4E33");
const QString kB = QStringLiteral("0E8B6D2C-9F14-4A7E-B3C5-6A1D8F2E9B47");
const QString kC = QStringLiteral("C3D9A1F7-4E2B-4C86-A0D5-9B7E3F1C2A58");

int g_uuidCounter = 0;

QString nextUuid()
{
    return QStringLiteral("UUID-%1").arg(++g_uuidCounter);
}

PlistDict node(std::initializer_list<std::pair<const char *, PlistValue>> entries)
{
    PlistDict result;
    for (const auto &[key, value] : entries)
        result.insert(QString::fromUtf8(key), value);
    return result;
}

// The default argument is evaluated anew at each call, so leaves made without an id still get
// distinct ones. A leaf keeps its title inside URIDictionary, whereas a folder has it directly
// under Title.
PlistValue leaf(const QString &title, const QString &url, const QString &uuid = nextUuid())
{
    return node({{"WebBookmarkType", QStringLiteral("WebBookmarkTypeLeaf")},
                 {"WebBookmarkUUID", uuid},
                 {"URLString", url},
                 {"URIDictionary", node({{"title", title}})}});
}

PlistValue folder(const QString &title, PlistArray children, const QString &uuid = nextUuid())
{
    PlistDict result = node({{"WebBookmarkType", QStringLiteral("WebBookmarkTypeList")},
                             {"WebBookmarkUUID", uuid},
                             {"Title", title}});
    // An empty folder gets no Children key at all, so rows that expect "G[]" also check that a
    // missing key is read as an empty list.
    if (!children.empty())
        result.insert(QStringLiteral("Children"), std::move(children));
    return result;
}

// A bookmark file: the reading list, the bar and, when given, the container with its subfolders.
PlistDict bookmarkFile(PlistArray bar, std::optional<PlistArray> mirrorBar = {}, std::optional<PlistArray> mirrorOther = {})
{
    // The bar comes second on purpose of the data: with "History" in front of it, it can only be
    // found by its title, not by being first.
    PlistArray top{folder(QStringLiteral("History"), {}), folder(QStringLiteral("BookmarksBar"), std::move(bar)),
                   folder(QStringLiteral("com.apple.ReadingList"), {leaf(QStringLiteral("r"), QStringLiteral("https://r/"))})};
    // std::nullopt leaves a subfolder out, while an empty array adds one without children. The
    // container itself appears as soon as either argument is given.
    if (mirrorBar || mirrorOther) {
        PlistArray sections;
        if (mirrorBar)
            sections.push_back(folder(QStringLiteral("书签栏"), std::move(*mirrorBar)));
        if (mirrorOther)
            sections.push_back(folder(QStringLiteral("其他书签"), std::move(*mirrorOther)));
        top.push_back(folder(QStringLiteral("Verdane"), std::move(sections)));
    }
    return node({{"Children", std::move(top)}, {"WebBookmarkFileVersion", PlistValue::fromInt(1)}});
}

QUrl writeFile(const QByteArray &bytes)
{
    // Data functions write the files of all their rows before the first row runs, so a reused name
    // would replace the content an earlier row still points to.
    static int fileNumber = 0;
    const QString path = QDir(qEnvironmentVariable("HOME")).filePath(QStringLiteral("Bookmarks%1.plist").arg(++fileNumber));
    QFile file(path);
    // The write is part of the condition, so a short write counts as a failure too. qFatal ends
    // the run, since QVERIFY cannot be used in a function that returns a value. The QFile is
    // closed, and so flushed, on return, before the caller can open the path.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return QUrl::fromLocalFile(path);
}

QUrl writeFile(const PlistValue &root)
{
    return writeFile(PlistCodec::writeBinary(root));
}

// Section 0 is the bar and section 1 the other bookmarks. An index or key that is absent yields an
// empty array instead of an error, so a missing section looks the same here as an empty one.
QJsonArray sectionChildren(const QString &payload, int section)
{
    const QJsonObject root = QJsonDocument::fromJson(payload.toUtf8()).array().at(0).toObject();
    return root.value("children").toArray().at(section).toObject().value("children").toArray();
}

// "title<url>[children]" for each node, so a whole section reads in one line.
QString outline(const QJsonArray &nodes)
{
    // The tests are for the presence of a key, not for content. An empty folder reads "F[]", a
    // bookmark with no "url" key reads "Y", and one with an empty address would read "Y<>".
    QStringList parts;
    for (const QJsonValue &value : nodes) {
        const QJsonObject object = value.toObject();
        QString part = object.value("title").toString();
        if (object.contains("url"))
            part += QLatin1Char('<') + object.value("url").toString() + QLatin1Char('>');
        if (object.contains("children"))
            part += QLatin1Char('[') + outline(object.value("children").toArray()) + QLatin1Char(']');
        parts << part;
    }
    return parts.join(QStringLiteral(", "));
}

// Every "parentId" names the node that holds it, and every list is numbered 0, 1, 2, ...
// A bookmark `levels` folders down.
QString nestedChildren(int levels)
{
    // One level gives [{"children":[{"url":"a"}]}]. Each level adds an array and an object, so the
    // JSON nests two deeper per level, plus two for the innermost list and its bookmark.
    return QStringLiteral(R"([{"children":)").repeated(levels) + QStringLiteral(R"([{"url":"a"}])")
        + QStringLiteral("}]").repeated(levels);
}

// The digest of the tree a JSON text holds, as Qt writes the tree's nodes back as compact JSON.
QString treeWrittenByQt(const QByteArray &json)
{
    // Decoding and encoding again removes the spacing and key order of the input, because
    // QJsonObject keeps its keys sorted. What is hashed is therefore the tree and not the text
    // that was passed in.
    QJsonArray nodes;
    for (const BookmarkCollection &node : BookmarkCollection::decodeArray(json))
        nodes.append(node.encode());
    return QString::fromLatin1(
        QCryptographicHash::hash(QJsonDocument(nodes).toJson(QJsonDocument::Compact), QCryptographicHash::Md5).toHex());
}

void verifyNumbering(const QJsonArray &nodes, const QString &parentId)
{
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        const QJsonObject object = nodes.at(i).toObject();
        QCOMPARE(object.value("parentId").toString(), parentId);
        // The default of -1 matters: with 0, a first child that lacks its "index" would pass as
        // correctly numbered.
        QCOMPARE(object.value("index").toInteger(-1), i);
        if (object.contains("children"))
            verifyNumbering(object.value("children").toArray(), object.value("id").toString());
    }
}

} // namespace

// Qt Test calls a slot once for each row that the slot of the same name ending in _data has added.
// As the Q_OBJECT class is defined in a .cpp file, the moc output has to be included at the end
// for the build to link.
class TestVerdanePayload : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void buildPayload_workedExample();
    void buildPayload_sections_data();
    void buildPayload_sections();
    void buildPayload_textEscapes_data();
    void buildPayload_textEscapes();
    void buildPayload_loneSurrogates();
    void buildPayload_textLimit_data();
    void buildPayload_textLimit();
    void buildPayload_nodeWithoutUuidGetsFreshId();
    void buildPayload_shortBookmarks_readInEitherFormat_data();
    void buildPayload_shortBookmarks_readInEitherFormat();
    void treeDigest_asQtWritesTheTree_data();
    void treeDigest_asQtWritesTheTree();
    void buildPayload_failures_data();
    void buildPayload_failures();
    void md5_data();
    void md5();
    void leafCount_data();
    void leafCount();
    void realBarLeafCount_data();
    void realBarLeafCount();
    void realBarLeafCount_missingFileThrows();
};

void TestVerdanePayload::buildPayload_workedExample()
{
    // The first and last bookmarks share this address, so the last one is dropped from the payload
    // and kC does not occur in the expected text. The quotes, slashes, backslash, tab and Chinese
    // characters exercise the escaping.
    const QString u1 = QStringLiteral("https://example.com/a/b?q=1&x=\"y\"");
    const QString u2 = QStringLiteral("https://例子.example/路径");
    const PlistDict file = bookmarkFile({leaf(QStringLiteral("T1 \\ tab\t"), u1, kA),
                                         folder(QString(), {leaf(QString(), u2, kB)}, kF),
                                         leaf(QStringLiteral("T2"), u1, kC)});
    // Keys stand in alphabetical order and "/" is written as "\/". The root has no index or
    // parentId. An untitled folder becomes "未命名" while an untitled bookmark keeps its empty title,
    // and the second section is present although the file has no container.
    const QString expected = QStringLiteral(
        R"([{"children":[{"children":[{"id":"5D0C4B8E-2A61-4F37-9C1E-7B3A9D2E6F10","index":0,"parentId":"1",)"
        R"("title":"T1 \\ tab\t","url":"https:\/\/example.com\/a\/b?q=1&x=\"y\""},{"children":[)"
        R"({"id":"0E8B6D2C-9F14-4A7E-B3C5-6A1D8F2E9B47","index":0,"parentId":"A17F3E92-6C4D-4B08-8E5A-2D9C1B7F4E33",)"
        R"("title":"","url":"https:\/\/例子.example\/路径"}],"id":"A17F3E92-6C4D-4B08-8E5A-2D9C1B7F4E33","index":1,)"
        R"("parentId":"1","title":"未命名"}],"id":"1","index":0,"parentId":"0","title":"书签栏"},)"
        R"({"children":[],"id":"2","index":1,"parentId":"0","title":"其他书签"}],"id":"0","title":""}])");

    const QString binaryPayload = VerdanePayload::buildPayload(writeFile(file));
    QCOMPARE(binaryPayload, expected);
    // The same file as an XML property list gives the same text.
    QCOMPARE(VerdanePayload::buildPayload(writeFile(PlistCodec::writeXml(file))), expected);
    // A fixed digest ties the text down to the byte, so a change in key order, spacing or escaping
    // shows up here as well.
    QCOMPARE(VerdanePayload::md5(binaryPayload), QStringLiteral("262edaf2529b55b6d95cd16b9afd2080"));
    QCOMPARE(VerdanePayload::leafCount(binaryPayload), 2);
    // This count is taken from the file before repeats are removed: T1, the bookmark inside the
    // folder and T2 make 3, against 2 in the payload.
    QCOMPARE(VerdanePayload::realBarLeafCount(file), 3);
}

void TestVerdanePayload::buildPayload_sections_data()
{
    QTest::addColumn<PlistDict>("file");
    QTest::addColumn<QString>("bar");
    QTest::addColumn<QString>("other");

    const auto l = [](const char *title, const char *url) { return leaf(QString::fromUtf8(title), QString::fromUtf8(url)); };
    const auto f = [](const char *title, PlistArray children) { return folder(QString::fromUtf8(title), std::move(children)); };

    QTest::newRow("empty bar, no container") << bookmarkFile({}) << "" << "";
    // The first bookmark with an address wins and keeps its title and place, so "a again"
    // disappears.
    QTest::newRow("repeated address at one level")
        << bookmarkFile({l("a", "u1"), l("b", "u2"), l("a again", "u1"), l("c", "u3")}) << "a<u1>, b<u2>, c<u3>" << "";
    // The merged folder stays where the first F stood, ahead of x. Once there is a second F,
    // repeats are removed across both: "a twice" goes because of u1 and "b2" because of u2, then c
    // and G are appended.
    QTest::newRow("folders with the same title merge")
        << bookmarkFile({f("F", {l("a", "u1"), l("a twice", "u1"), l("b", "u2")}), l("x", "ux"),
                         f("F", {l("b2", "u2"), l("c", "u3"), f("G", {})})})
        << "F[a<u1>, b<u2>, c<u3>, G[]], x<ux>" << "";
    QTest::newRow("untitled folders merge")
        << bookmarkFile({f("", {l("a", "u1")}), f("", {l("b", "u2")})}) << "未命名[a<u1>, b<u2>]" << "";
    // The counterpart of the merging rows: with only one F, its list is taken over as it is,
    // including both u1 entries.
    QTest::newRow("repeats inside a folder without twin stay")
        << bookmarkFile({f("F", {l("a", "u1"), l("a", "u1")})}) << "F[a<u1>, a<u1>]" << "";
    // An empty Title falls back to the title in URIDictionary, and only when that yields nothing
    // does a folder become "未命名". Bookmarks get no such substitute.
    QTest::newRow("titles") << bookmarkFile({l("", "u1"), f("", {}),
                                             node({{"WebBookmarkType", QStringLiteral("WebBookmarkTypeList")},
                                                   {"WebBookmarkUUID", nextUuid()},
                                                   {"Title", QString()},
                                                   {"URIDictionary", node({{"title", QStringLiteral("from dict")}})}})})
                            << "<u1>, 未命名[], from dict[]" << "";
    // Without an address, a bookmark is matched by its title like a folder. The X found first
    // takes in the children of the later folder X and ends up as a folder.
    QTest::newRow("bookmark without address gains a later folder's contents")
        << bookmarkFile({l("X", ""), f("X", {l("c", "u3")})}) << "X[c<u3>]" << "";
    // Here the folder comes first, so the bookmark X has nothing to add and vanishes. Y has no
    // twin and stays, written without a "url" key.
    QTest::newRow("later bookmark without address is dropped")
        << bookmarkFile({f("X", {l("c", "u3")}), l("X", ""), l("Y", "")}) << "X[c<u3>], Y" << "";
    // The address decides the kind of node, not WebBookmarkType: the node is written without
    // children and "hidden" is lost.
    QTest::newRow("list type with an address is a bookmark")
        << bookmarkFile({node({{"WebBookmarkType", QStringLiteral("WebBookmarkTypeList")},
                               {"WebBookmarkUUID", nextUuid()},
                               {"Title", QStringLiteral("T")},
                               {"URLString", QStringLiteral("u1")},
                               {"Children", PlistArray{l("hidden", "u2")}}})})
        << "T<u1>" << "";
    QTest::newRow("elements that are not dictionaries are skipped")
        << bookmarkFile({PlistValue(QStringLiteral("junk")), l("a", "u1"), PlistValue::fromInt(3)}) << "a<u1>" << "";
    // In the bar, u1 is known already, n is new and goes to the end, and F takes in only y because
    // u4 is there. The other section is not searched for repeats, so both u7 entries remain; only
    // the missing folder title is filled in.
    QTest::newRow("container adds new keys, merges folders, keeps other section as is")
        << bookmarkFile({l("a", "u1"), f("F", {l("x", "u4")})},
                        PlistArray{l("a mirror", "u1"), l("n", "u5"), f("F", {l("x mirror", "u4"), l("y", "u6")})},
                        PlistArray{l("o", "u7"), l("o", "u7"), f("", {})})
        << "a<u1>, F[x<u4>, y<u6>], n<u5>" << "o<u7>, o<u7>, 未命名[]";
    // "é" is given once as U+00E9 and once as "e" followed by U+0301. They count as the same key,
    // and the spelling that came first is the one written.
    QTest::newRow("canonically equivalent titles and addresses are equal")
        << bookmarkFile({f("Caf\u00e9", {l("a", "u1")}), f("Cafe\u0301", {l("b", "u2")}), l("p", "https://x/\u00e9"),
                         l("q", "https://x/e\u0301")})
        << "Caf\u00e9[a<u1>, b<u2>], p<https://x/\u00e9>" << "";
}

void TestVerdanePayload::buildPayload_sections()
{
    QFETCH(PlistDict, file);
    QFETCH(QString, bar);
    QFETCH(QString, other);

    // The nodes that reach the payload in these rows all carry a UUID. The last check relies on
    // that, since a node without one gets a new id at each build.
    const QString payload = VerdanePayload::buildPayload(writeFile(file));

    const QJsonArray top = QJsonDocument::fromJson(payload.toUtf8()).array();
    QCOMPARE(top.size(), 1);
    const QJsonObject root = top.at(0).toObject();
    // QJsonObject returns its keys sorted, so this list must be alphabetical. It also proves that
    // the root has no "index" or "parentId", which is why the numbering check starts at its
    // children.
    QCOMPARE(root.keys(), (QStringList{"children", "id", "title"}));
    verifyNumbering(root.value("children").toArray(), QStringLiteral("0"));
    QCOMPARE(outline(root.value("children").toArray().at(0).toObject().value("children").toArray()), bar);
    QCOMPARE(outline(sectionChildren(payload, 1)), other);
    // Unchanged file, unchanged text.
    QCOMPARE(VerdanePayload::buildPayload(writeFile(file)), payload);
}

void TestVerdanePayload::buildPayload_textEscapes_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QByteArray>("json");
    // The second column holds the raw UTF-8 bytes expected in the payload, with the surrounding
    // quotes.
    QTest::newRow("plain") << QStringLiteral("abc") << QByteArray(R"("abc")");
    QTest::newRow("control characters") << QStringLiteral("a\u0001\u001fb\r\n\b\f")
                                        << QByteArray(R"("a\u0001\u001fb\r\n\b\f")");
    QTest::newRow("escapes between other scripts")
        << QStringLiteral("书/签\"栏\\") << QByteArray(R"("书\/签\"栏\\")");
    // Each of these characters is a surrogate pair in the QString and must come out as one
    // four-byte UTF-8 sequence, not as two escapes.
    QTest::newRow("characters beyond the basic plane") << QStringLiteral("x\U0001F600\U0001F4DA/")
                                                       << QByteArray("\"x\xF0\x9F\x98\x80\xF0\x9F\x93\x9A\\/\"");
    // Only the control characters below U+0020 are escaped. DEL and U+0080 pass through as plain
    // UTF-8.
    QTest::newRow("DEL and Latin-1") << QStringLiteral("\u007f\u00e9\u0080") << QByteArray("\"\x7F\xC3\xA9\xC2\x80\"");
}

// The tree's digest, taken as the text is written, is that of the tree the text holds.
void TestVerdanePayload::buildPayload_textEscapes()
{
    QFETCH(QString, title);
    QFETCH(QByteArray, json);
    QString digest;
    const QByteArray payload
        = VerdanePayload::buildPayload(writeFile(bookmarkFile({leaf(title, QStringLiteral("u")),
                                           folder(title, {leaf(QStringLiteral("b"), title)})})),
            &digest)
              .toUtf8();
    // The title followed directly by the address "u" occurs only in the first bookmark. The same
    // text as a folder title and as an address is covered by the digest below.
    QVERIFY2(payload.contains(R"("title":)" + json + R"(,"url":"u")"), payload.constData());
    QCOMPARE(digest, treeWrittenByQt(payload));
}

// A text holding lone surrogates, which only a file written by hand has, is written with "?" in
// their place, and the tree's digest is that of the text written.
void TestVerdanePayload::buildPayload_loneSurrogates()
{
    // In a binary property list an ASCII string starts with a byte whose high half is 5 and whose
    // low half is the length, so "Children" gets 0x58. This short form holds up to 14 characters;
    // the longest used here has 12.
    const auto ascii = [](const char *text) { return char(0x50 | qstrlen(text)) + QByteArray(text); };
    // 0x64 announces four UTF-16 units, big-endian. D800 DC01 is a valid pair, U+10001, and DFFF
    // stands alone. The size is passed explicitly because the bytes include zeros.
    const QByteArray address("\x64\x00\x61\xD8\x00\xDC\x01\xDF\xFF", 9); // "a", a pair, a lone low half
    // Objects refer to each other by position, counted from 0. Object 0 is a dictionary (0xD1, one
    // pair) with key 1 and value 2; object 2 is an array (0xA1) holding object 3, the bar. Object
    // 1, "Children", serves as key in both. Adding or moving an object means renumbering these
    // references.
    const QByteArray file = PlistBytes::fromObjects({"\xD1\x01\x02", ascii("Children"), "\xA1\x03",
                                                        "\xD2\x04\x01\x05\x06", ascii("Title"), ascii("BookmarksBar"),
                                                        "\xA1\x07", "\xD1\x08\x09", ascii("URLString"), address},
        0, 1, 1);
    QString digest;
    const QString payload = VerdanePayload::buildPayload(writeFile(file), &digest);
    QVERIFY2(payload.contains(QStringLiteral("\"url\":\"a\U00010001?\"")), qPrintable(payload));
    QCOMPARE(digest, treeWrittenByQt(payload.toUtf8()));
}

// One bookmark, in the last section so that it is the last node written, whose title is characters
// that the text writes as six each.
void TestVerdanePayload::buildPayload_textLimit_data()
{
    QTest::addColumn<int>("past"); // characters past the most the limit allows
    QTest::newRow("just under the limit") << 0;
    QTest::newRow("past the limit") << 1;
}

void TestVerdanePayload::buildPayload_textLimit()
{
    QFETCH(int, past);
    const auto file = [](qsizetype length) {
        return writeFile(bookmarkFile({}, std::nullopt, PlistArray{leaf(QString(length, QChar(1)), QStringLiteral("u"), kA)}));
    };
    // Each node allows for itself and for each character of its id, title and address: the root
    // ("0", ""), the sections ("1", "书签栏"; "2", "其他书签") and the bookmark; and the brackets.
    const qsizetype heldWithoutTitle = 1 + (1 + 3) + (2 + 4) + (kA.size() + 1);
    // The held characters come to 1 + 4 + 6 + 37 = 48, the id being 36 long and the address 1. The
    // 2 is for the outer brackets and the 4 for the nodes: root, two sections and bookmark.
    const qsizetype limitWithoutTitle
        = 2 + 4 * VerdanePayload::kTextPerNode + VerdanePayload::kTextPerCharacter * heldWithoutTitle;
    const qsizetype withoutTitle = VerdanePayload::buildPayload(file(0)).size();
    // Each character of the title takes six and allows for kTextPerCharacter.
    const qsizetype most = (limitWithoutTitle - withoutTitle) / (6 - VerdanePayload::kTextPerCharacter);
    // If nothing were left over, the row under the limit would build an empty title and prove
    // nothing.
    QVERIFY(most > 0);
    const QUrl url = file(most + past);
    if (past) {
        try {
            VerdanePayload::buildPayload(url);
            QFAIL("no error");
        } catch (const DomainError &error) {
            QCOMPARE(error.code(), int(PlistCodec::TooLarge));
        }
    } else {
        // The exact size confirms that each title character really took six, on which the
        // calculation of the limit depends.
        QCOMPARE(VerdanePayload::buildPayload(url).size(), withoutTitle + 6 * most);
    }
}

void TestVerdanePayload::buildPayload_nodeWithoutUuidGetsFreshId()
{
    const QUrl url = writeFile(bookmarkFile({node({{"URLString", QStringLiteral("u1")}})}));
    const QString first = sectionChildren(VerdanePayload::buildPayload(url), 0).at(0).toObject().value("id").toString();
    const QString second = sectionChildren(VerdanePayload::buildPayload(url), 0).at(0).toObject().value("id").toString();
    // 36 characters are a UUID with its hyphens but without braces. Since the id is drawn at each
    // build, two payloads of the same file differ when a node has no UUID of its own.
    QCOMPARE(first.size(), 36);
    QCOMPARE(first, first.toUpper());
    QVERIFY(first != second);
}

// Bookmarks of an address and nothing else, as short as a binary file holds them (under 40 bytes
// each), are read as the same bookmarks written as XML are.
void TestVerdanePayload::buildPayload_shortBookmarks_readInEitherFormat_data()
{
    QTest::addColumn<bool>("binary");
    QTest::newRow("binary") << true;
    QTest::newRow("XML") << false;
}

void TestVerdanePayload::buildPayload_shortBookmarks_readInEitherFormat()
{
    QFETCH(bool, binary);
    constexpr int kCount = 20000;
    PlistArray bar;
    // The addresses all differ, so none is dropped as a repeat and the count at the end must equal
    // kCount.
    for (int n = 0; n < kCount; ++n)
        bar.push_back(node({ { "URLString", QStringLiteral("https://ex.com/%1").arg(n) } }));
    const PlistDict file
        = node({ { "Children", PlistArray { folder(QStringLiteral("BookmarksBar"), std::move(bar)) } } });
    const QByteArray bytes = binary ? PlistCodec::writeBinary(file) : PlistCodec::writeXml(file);
    // Makes sure the input is as dense as intended: 20000 bookmarks in less than 800000 bytes.
    if (binary)
        QVERIFY(bytes.size() < 40 * kCount);

    QCOMPARE(VerdanePayload::leafCount(VerdanePayload::buildPayload(writeFile(bytes))), kCount);
}

void TestVerdanePayload::buildPayload_failures_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<int>("buildError"); // -1: a DomainError of the reader

    // A valid file, cut short in the "truncated" row. A binary property list ends in a 32-byte
    // trailer, so losing 10 bytes damages the part from which reading starts.
    const QByteArray valid = PlistCodec::writeBinary(bookmarkFile({leaf("a", "u1")}));
    QTest::newRow("no bookmarks bar")
        << writeFile(node({{"Children", PlistArray{folder(QStringLiteral("Other"), {})}}}))
        << int(VerdanePayload::BuildError::missingBookmarksBar);
    // The bar's title is compared with regard to case.
    QTest::newRow("bar title of another case")
        << writeFile(node({{"Children", PlistArray{folder(QStringLiteral("bookmarksbar"), {})}}}))
        << int(VerdanePayload::BuildError::missingBookmarksBar);
    // The root's own title does not make it the bar; the bar is looked for among the root's
    // children.
    QTest::newRow("no top children") << writeFile(node({{"Title", QStringLiteral("BookmarksBar")}}))
                                     << int(VerdanePayload::BuildError::missingTopChildren);
    QTest::newRow("top children not an array")
        << writeFile(node({{"Children", node({{"BookmarksBar", PlistArray{}}})}}))
        << int(VerdanePayload::BuildError::missingTopChildren);
    QTest::newRow("top level is an array") << writeFile(PlistArray{bookmarkFile({})})
                                           << int(VerdanePayload::BuildError::notADictionary);
    QTest::newRow("missing file") << QUrl::fromLocalFile(QStringLiteral("/nonexistent/Bookmarks.plist")) << -1;
    QTest::newRow("a folder") << QUrl::fromLocalFile(QDir::tempPath()) << -1;
    QTest::newRow("empty file") << writeFile(QByteArray()) << -1;
    QTest::newRow("not a plist") << writeFile(QByteArray("{\"Children\": []}")) << -1;
    QTest::newRow("truncated") << writeFile(valid.left(valid.size() - 10)) << -1;
    QTest::newRow("header only") << writeFile(QByteArray("bplist00")) << -1;
}

void TestVerdanePayload::buildPayload_failures()
{
    QFETCH(QUrl, url);
    QFETCH(int, buildError);

    // A file that can be read but has the wrong shape raises a BuildError, whose case is compared.
    // Files that cannot be read or parsed raise a DomainError, where only the type is checked.
    if (buildError >= 0) {
        try {
            VerdanePayload::buildPayload(url);
            QFAIL("no error");
        } catch (const VerdanePayload::BuildError &error) {
            QCOMPARE(int(error.errorCase()), buildError);
        }
    } else {
        QVERIFY_THROWS_EXCEPTION(DomainError, VerdanePayload::buildPayload(url));
    }
}

void TestVerdanePayload::treeDigest_asQtWritesTheTree_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("empty") << QByteArray("[]");
    // Neither the key order nor the spacing matches what Qt would write, so hashing the input text
    // itself could not give the expected digest.
    QTest::newRow("nested, keys in any order, spacing, other keys")
        << QByteArray(R"( [ {"title":"r","children":[{"url":"https:\/\/a\/","parentId":"0","index":0,"id":"b","title":"t"},)"
                      R"({"id":"f","title":"F","children":[]}],"id":"0"} ] )");
    QTest::newRow("escapes") << QByteArray(R"([{"id":"\ud800\udfff","title":"\u0001\b\t\n\f\r\"\\\u007f",)"
                                           R"("url":"\u00e9\u4e66\ud83d\ude00\u2028\uffff"}])");
}

// Stored digests were taken of the tree written back by Qt's JSON writer.
void TestVerdanePayload::treeDigest_asQtWritesTheTree()
{
    QFETCH(QByteArray, json);
    QCOMPARE(TreeDigest::of(BookmarkCollection::decodeArray(json)), treeWrittenByQt(json));
}

void TestVerdanePayload::md5_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("digest");
    QTest::newRow("empty") << QString() << "d41d8cd98f00b204e9800998ecf8427e";
    QTest::newRow("ascii") << "abc" << "900150983cd24fb0d6963f7d28e17f72";
    QTest::newRow("chinese as UTF-8") << "书签栏" << "33340633670e3f8521b355a6cc0a8039";
    // Long texts are hashed in slices; the digest is still that of the whole text's UTF-8, also
    // where a character outside the basic plane or a lone surrogate meets a slice's end.
    const auto wholeText = [](const QString &text) {
        return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
    };
    // With 16383 letters in front, the two halves are units 16383 and 16384 counted from zero, one
    // on each side of a border at 16384. With 16382 the pair ends just before it, with 16384 it
    // starts just after.
    for (qsizetype before : {16382, 16383, 16384, 40000}) {
        const QString pair = QString(before, QLatin1Char('a')) + QStringLiteral("\U0001F600") + QString(100, QLatin1Char('b'));
        QTest::addRow("pair after %lld units", qlonglong(before)) << pair << wholeText(pair);
        // The high half is followed by an ordinary character, so waiting for its partner across a
        // border must still give the bytes of a conversion in one piece.
        const QString lone = QString(before, QLatin1Char('a')) + QChar(0xD83D) + QStringLiteral("书");
        QTest::addRow("lone surrogate after %lld units", qlonglong(before)) << lone << wholeText(lone);
    }
}

void TestVerdanePayload::md5()
{
    QFETCH(QString, text);
    QFETCH(QString, digest);
    QCOMPARE(VerdanePayload::md5(text), digest);
}

void TestVerdanePayload::leafCount_data()
{
    QTest::addColumn<QString>("payload");
    QTest::addColumn<int>("count");
    // Text that is not valid JSON counts as 0 as a whole. Bookmarks found before the error do not
    // count, as the rows with garbage, a bad number or a missing comma show.
    QTest::newRow("not JSON") << "[{" << 0;
    QTest::newRow("object") << R"({"url":"u"})" << 0;
    QTest::newRow("empty array") << "[]" << 0;
    // The five are a, the empty address, b, c and d. An empty string is still an address, and an
    // object with both "url" and "children" counts itself as well as what it holds.
    QTest::newRow("nested, both sections")
        << R"([{"children":[{"children":[{"url":"a"},{"url":""},{"children":[{"url":"b"}]}]},)"
           R"({"children":[{"url":"c","children":[{"url":"d"}]}]}]}])"
        << 5;
    QTest::newRow("url not a string, elements not objects")
        << R"([{"url":5},"x",3,{"children":[{"url":null},{"url":"a"}]}])" << 1;
    // A search for the text "url" would find two here; only real keys count.
    QTest::newRow("url text inside a title") << R"([{"title":"{\"url\":\"x\"}","url":"a"}])" << 1;
    // The key is spelled with an escape and still means "url". The second address ends in an
    // escaped backslash, which must not be taken as escaping the closing quote.
    QTest::newRow("escaped key, white space")
        << "[ {\"u\\u0072l\" : \"a\" ,\t\"children\":\r\n[ {\"url\":\"b\\\\\"} ] } ]" << 2;
    // When a key is repeated, the last value holds: the address becomes a number and the children
    // become 5, so nothing is left to count.
    QTest::newRow("a later key holds") << R"([{"url":"a","url":1},{"children":[{"url":"b"}],"children":5}])" << 0;
    // Only lists under "children" are followed. An object under another key, or an array placed
    // directly inside an array, is not entered.
    QTest::newRow("children of a non-counted object") << R"([{"x":{"children":[{"url":"a"}]}},[{"url":"b"}]])" << 0;
    QTest::newRow("every kind of value")
        << R"([{"n":[-0.5e+3,0,12.25E2,true,false,null],"url":"a","o":{}},{"url":"b","children":[]}])" << 2;
    QTest::newRow("garbage after") << R"([{"url":"a"}] x)" << 0;
    QTest::newRow("unterminated string") << R"([{"url":"a}])" << 0;
    QTest::newRow("bad escape") << R"([{"url":"\u12g4"}])" << 0;
    // Forms such as ".5" and "1." are outside the JSON standard but accepted here, whereas the
    // leading zero in the next row is not.
    QTest::newRow("numbers as Qt reads them") << R"([{"url":"a","n":[.5,1.,1.e5,-0.25]}])" << 1;
    QTest::newRow("bad number") << R"([{"url":"a","n":01}])" << 0;
    QTest::newRow("exponent without digits") << R"([{"url":"a","n":1e}])" << 0;
    QTest::newRow("missing comma") << R"([{"url":"a"} {"url":"b"}])" << 0;
    // 500 levels make 1002 nested arrays and objects, and 520 make 1042. These lie on either side
    // of the 1024 that Qt's parser accepts; beyond it the count is 0, not a partial one.
    QTest::newRow("children nested deep") << nestedChildren(500) << 1;
    QTest::newRow("children nested deeper than JSON is read") << nestedChildren(520) << 0;
}

void TestVerdanePayload::leafCount()
{
    QFETCH(QString, payload);
    QFETCH(int, count);
    QCOMPARE(VerdanePayload::leafCount(payload), count);
}

void TestVerdanePayload::realBarLeafCount_data()
{
    QTest::addColumn<PlistDict>("file");
    QTest::addColumn<int>("count");

    const auto l = [](const char *url) { return leaf(QStringLiteral("t"), QString::fromUtf8(url)); };
    // A file without a bar counts as 0 here, where buildPayload throws missingBookmarksBar.
    QTest::newRow("no bar") << node({{"Children", PlistArray{folder(QStringLiteral("Other"), {l("u")})}}}) << 0;
    // Both u1 entries and u2 make 3. The empty folder G adds nothing, and neither do u3 and u4 in
    // the container.
    QTest::newRow("repeats count, container does not")
        << bookmarkFile({l("u1"), l("u1"), folder(QStringLiteral("F"), {l("u2"), folder(QStringLiteral("G"), {})})},
                        PlistArray{l("u3")}, PlistArray{l("u4")})
        << 3;
    // The first node gives 2, for a and b, and nothing for its own address. The two nodes after it
    // add 1 between them.
    QTest::newRow("a node with children counts only them")
        << bookmarkFile({node({{"WebBookmarkType", QStringLiteral("WebBookmarkTypeLeaf")},
                               {"URLString", QStringLiteral("u")},
                               {"Children", PlistArray{l("a"), l("b")}}}),
                         node({{"URLString", QString()}}), node({{"WebBookmarkType", QStringLiteral("Other")}})})
        << 3;
}

void TestVerdanePayload::realBarLeafCount()
{
    QFETCH(PlistDict, file);
    QFETCH(int, count);
    // The overload for a dictionary and the one for a file must agree, so each row is counted both
    // ways.
    QCOMPARE(VerdanePayload::realBarLeafCount(file), count);
    QCOMPARE(VerdanePayload::realBarLeafCount(writeFile(file)), count);
}

void TestVerdanePayload::realBarLeafCount_missingFileThrows()
{
    try {
        VerdanePayload::realBarLeafCount(QUrl::fromLocalFile(QStringLiteral("/nonexistent/Bookmarks.plist")));
        QFAIL("no error");
    } catch (const DomainError &error) {
        // The system's error number has to survive in the exception, so that a missing file can be
        // told from one that may not be read.
        QCOMPARE(error.sysErrno(), ENOENT);
        QVERIFY(!error.isAccessDenied());
    }
}

VERDANE_TEST_MAIN(TestVerdanePayload)
#include "tst_verdanepayload.moc"
