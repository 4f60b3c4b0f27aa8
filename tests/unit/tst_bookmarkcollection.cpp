/*
 * Checks that a bookmark tree read from JSON comes out the same whichever reader handles it, and
 * that bad input is refused with an error naming the place. Three ways in are compared: a direct
 * parser that returns nothing for text it declines, a node-by-node decode over a JSON document,
 * and the public decoding calls that must succeed either way. Slots ending in _data fill a table,
 * and the slot of the same name runs once per row. The maximum file size is state outside the test
 * object, so the test that changes it has to put it back.
 */
#include "BookmarkCollection.h"
#include "ServerJson.h"
#include "ServerTreeFileSize.h"
#include "ServerTreeParser.h"
#include "TestEnvironment.h"
#include "platform/DomainError.h"
#include "platform/LockedFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>

namespace {

// The tree as read through a JSON document, node by node.
BookmarkCollections throughJsonDocument(const QByteArray &json)
{
    BookmarkCollections nodes;
    // Top-level nodes alone are walked here, since decode brings each node's children along with
    // it. An empty array gives an empty result.
    for (const QJsonValue &node : ServerJson::parse(json).array())
        nodes.push_back(BookmarkCollection::decode(node));
    return nodes;
}

// A tree of several megabytes, read into blocks of its own: folders of bookmarks whose texts are
// ASCII, other scripts or escaped, and one title longer than a block takes.
QByteArray largeTree()
{
    // The doubled backslashes leave real JSON escapes in the text, so the second title exercises
    // unescaping while the first is plain UTF-8 and the third plain ASCII.
    static const char *const kTitles[] = { "书签 ", "\\u00e9t\\u00e9 ", "page " };
    QByteArray json = "[{\"id\":\"0\",\"title\":\"" + QByteArray("x").repeated(100'000) + "\",\"children\":[";
    for (int folder = 0; folder < 40; ++folder) {
        const QByteArray id = QByteArray::number(folder);
        // The separator is wrapped in QByteArray because adding two plain C strings would not
        // compile. It is empty for the first folder, which keeps a comma from following the
        // opening bracket.
        json += QByteArray(folder ? "," : "") + "{\"id\":\"f" + id + "\",\"parentId\":\"0\",\"title\":\"文件夹 " + id
            + "\",\"children\":[";
        for (int n = 0; n < 300; ++n) {
            const QByteArray number = QByteArray::number(n);
            // For folder 2 and n = 4 this gives id "2-4", parent "f2" and, as 4 % 3 is 1, the
            // escaped title followed by 4. All 300 bookmarks of a folder repeat one parent id,
            // which the sharing test relies on.
            json += QByteArray(n ? "," : "") + "{\"id\":\"" + id + "-" + number + "\",\"parentId\":\"f" + id
                + "\",\"title\":\"" + kTitles[n % 3] + number + "\",\"url\":\"https://site" + number
                + ".example.com/articles/" + id + "?ref=x\"}";
        }
        json += "]}";
    }
    // Closes the root's children, the root and the outer array. The last byte must stay the
    // array's bracket, because another test inserts a further node just before it.
    return json + "]}]";
}

} // namespace

class TestBookmarkCollection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decodeArray_rootSectionBookmark();
    void decodeArray_optionalFields_data();
    void decodeArray_optionalFields();
    void decodeArray_rejectsWholeArray_data();
    void decodeArray_rejectsWholeArray();
    void decodeArray_fileLimit_data();
    void decodeArray_fileLimit();
    void directReader_agreesWithJsonDocument_data();
    void directReader_agreesWithJsonDocument();
    void directReader_siblingsShareTheirParentId();
    void decodeServerText_everyForm_data();
    void decodeServerText_everyForm();
    void encode_leavesOutAbsentFields();
    void codingKeys_onlyTheFiveNames();
};

void TestBookmarkCollection::decodeArray_rootSectionBookmark()
{
    // In a raw string the backslash reaches the decoder, so the title below also proves that an
    // escaped slash becomes a plain one.
    const QByteArray json = R"([{"id":"0","title":"","children":[
        {"id":"1","title":"书签栏","parentId":"0","children":[
            {"id":"B","title":"A \/ B","url":"https://a.example/","index":0}]}]}])";

    const BookmarkCollections roots = BookmarkCollection::decodeArray(json);

    QCOMPARE(roots.size(), std::size_t(1));
    // Qt treats a null and an empty QString as equal, so this passes for either.
    QCOMPARE(roots[0].title, QString());
    QVERIFY(!roots[0].url && !roots[0].parentId);
    const BookmarkCollection &section = roots[0].children->at(0);
    QCOMPARE(section.id, QStringLiteral("1"));
    QCOMPARE(section.parentId, QStringLiteral("0"));
    QCOMPARE(section.children->size(), std::size_t(1));
    const BookmarkCollection &bookmark = section.children->at(0);
    QCOMPARE(bookmark.title, QStringLiteral("A / B"));
    QCOMPARE(bookmark.url, QStringLiteral("https://a.example/"));
    // A missing children field stays absent and does not turn into an empty list; the two are
    // different values.
    QVERIFY(!bookmark.children);
}

void TestBookmarkCollection::decodeArray_optionalFields_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<BookmarkCollection>("node");

    // The expected nodes are filled by position: id, title, parentId, url, children. A null field
    // must decode exactly like one left out.
    QTest::newRow("url null is a folder")
        << QByteArray(R"([{"id":"x","title":"t","url":null,"parentId":null}])")
        << BookmarkCollection{"x", "t", std::nullopt, std::nullopt, std::nullopt};
    // An empty string is still a value: url is present and holds "", unlike the null in the row
    // above.
    QTest::newRow("empty url is a bookmark")
        << QByteArray(R"([{"id":"x","title":"t","url":""}])") << BookmarkCollection{"x", "t", std::nullopt, QString(""), std::nullopt};
    QTest::newRow("children null") << QByteArray(R"([{"id":"x","title":"","children":null}])")
                                   << BookmarkCollection{"x", "", std::nullopt, std::nullopt, std::nullopt};
    // An empty array gives a list that is present with no entries, where null gives no list at
    // all.
    QTest::newRow("children empty") << QByteArray(R"([{"id":"x","title":"","children":[]}])")
                                    << BookmarkCollection { "x", "", std::nullopt, std::nullopt,
                                           BookmarkCollections() };
    QTest::newRow("unknown keys ignored")
        << QByteArray(R"([{"id":"x","title":"t","index":3,"dateAdded":null,"extra":{"a":[1]}}])")
        << BookmarkCollection{"x", "t", std::nullopt, std::nullopt, std::nullopt};
}

void TestBookmarkCollection::decodeArray_optionalFields()
{
    QFETCH(QByteArray, json);
    QFETCH(BookmarkCollection, node);
    const BookmarkCollections nodes = BookmarkCollection::decodeArray(json);
    QCOMPARE(nodes.size(), std::size_t(1));
    QVERIFY(nodes[0] == node);
}

void TestBookmarkCollection::decodeArray_rejectsWholeArray_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("message"); // how it begins: where, then what

    // The expected text stops at the opening parenthesis, so the test doesn't depend on the
    // wording of the detail after it.
    QTest::newRow("not JSON") << QByteArray("[{\"id\":\"x\",") << "$: not valid JSON (";
    QTest::newRow("empty") << QByteArray() << "$: not valid JSON (";
    QTest::newRow("object at top") << QByteArray(R"({"id":"x","title":"t"})") << "$: not an array";
    // Indexes in the path count from zero. The valid first node doesn't save the array: one bad
    // element refuses all of it.
    QTest::newRow("element not an object") << QByteArray(R"([{"id":"x","title":"t"}, "y"])")
                                           << "[1]: node is not an object";
    QTest::newRow("title missing") << QByteArray(R"([{"id":"x"}])") << "[0]: missing \"title\"";
    // Null counts as missing for a required field, while a value of another type gets the "is not
    // a string" message.
    QTest::newRow("title null") << QByteArray(R"([{"id":"x","title":null}])") << "[0]: missing \"title\"";
    QTest::newRow("id a number") << QByteArray(R"([{"id":1,"title":"t"}])") << "[0]: \"id\" is not a string";
    QTest::newRow("url a number") << QByteArray(R"([{"id":"x","title":"t","url":5}])") << "[0]: \"url\" is not a string";
    QTest::newRow("parentId a bool") << QByteArray(R"([{"id":"x","title":"t","parentId":false}])")
                                     << "[0]: \"parentId\" is not a string";
    QTest::newRow("children an object") << QByteArray(R"([{"id":"x","title":"t","children":{}}])")
                                        << "[0].children: not an array";
    // The path follows the nesting: root 0, its child 0, then that one's child 0, whose title is
    // 7. The good second root must not be returned either.
    QTest::newRow("bad node deep down")
        << QByteArray(R"([{"id":"0","title":"","children":[{"id":"1","title":"","children":[{"id":"a","title":7}]}]},
                          {"id":"9","title":"fine"}])")
        << "[0].children[0].children[0]: \"title\" is not a string";
}

void TestBookmarkCollection::decodeArray_rejectsWholeArray()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, message);
    try {
        BookmarkCollection::decodeArray(json);
        // Reached if decodeArray returns normally, which means the input was wrongly accepted.
        QFAIL("decoded");
    } catch (const DomainError &error) {
        QVERIFY2(error.message().startsWith(message), qPrintable(error.message()));
    }
}

void TestBookmarkCollection::decodeArray_fileLimit_data()
{
    QTest::addColumn<QByteArray>("json");
    const QByteArray tree = R"([{"id":"0","title":"","children":[{"id":"1","title":"b","url":"https://b.example/"}]}])";
    QTest::newRow("read directly") << tree;
    // Spelling the i of "id" as an escape keeps the meaning but makes the direct reader decline.
    // Only the child matches the pattern, as the root's id is "0". The copy is needed because
    // replace changes the array in place.
    QTest::newRow("read the general way") << QByteArray(tree).replace(R"("id":"1")", R"("\u0069d":"1")");
}

// Past the limit a tree is refused before it is read, whichever reader would read it.
void TestBookmarkCollection::decodeArray_fileLimit()
{
    QFETCH(QByteArray, json);
    const qint64 fileBytes = ServerTreeFileSize::estimate(json);
    // QCOMPARE and QFAIL leave the function early on failure, so the reset hangs on scope exit.
    // Without it, later rows and tests would run under this row's tiny limit.
    const auto restoreLimit = qScopeGuard([] { LockedFile::setMaxSize(0); });
    // A limit equal to the estimate must still be accepted; one byte less must be refused. With an
    // estimate of 200, 200 passes and 199 fails with "more than 199 bytes".
    LockedFile::setMaxSize(fileBytes);
    QCOMPARE(BookmarkCollection::decodeArray(json).size(), 1);
    LockedFile::setMaxSize(fileBytes - 1);
    try {
        BookmarkCollection::decodeArray(json);
        QFAIL("decoded");
    } catch (const DomainError &error) {
        QCOMPARE(error.message(), QStringLiteral("$: more than %1 bytes in the bookmark file").arg(fileBytes - 1));
    }
}

void TestBookmarkCollection::directReader_agreesWithJsonDocument_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("direct"); // read without a JSON document; otherwise left to one

    QTest::newRow("fields of every kind besides the node's")
        << QByteArray(R"([{"id":"0","title":"","index":-1.5e+3,"n":0,"ok":true,"no":false,"x":null,"o":{"a":[1,{"b":"c"}],"":{}},)"
                      R"("e":[],"children":[{"id":"1","parentId":"0","title":"t","url":"u","children":null}]}])")
        << true;
    // Covers the short escapes, a surrogate pair that makes one character, and an escaped NUL with
    // text after it, which must not cut the title short.
    QTest::newRow("escapes") << QByteArray(R"([{"id":"a\"\\\/\b\f\n\r\t","title":"\u00e9\u4e66\ud83d\ude00\u0000x"}])") << true;
    QTest::newRow("other scripts as they are") << QByteArray("[{\"id\":\"1\",\"title\":\"书签 😀 é\"}]") << true;
    QTest::newRow("white space everywhere")
        << QByteArray(" \r\n[ { \"id\" : \"1\" ,\t\"title\":\"t\" , \"url\" : null , \"parentId\" : null } ] \n") << true;
    QTest::newRow("empty array") << QByteArray("[]") << true;
    // The literal is split before the 1 because a hex escape takes in every hex digit that
    // follows, so the 1 would become part of it. The x in the title is no hex digit and needs no
    // split.
    QTest::newRow("byte-order mark starting a text") << QByteArray("[{\"id\":\"\xEF\xBB\xBF" "1\",\"title\":\"\xEF\xBB\xBFx\"}]") << true;
    QTest::newRow("escaped byte-order mark") << QByteArray(R"([{"id":"1","title":"\ufeffx"}])") << true;
    QTest::newRow("large tree") << largeTree() << true;
    // Ids that repeat, change, vanish and return catch a reader that wrongly carries over a
    // sibling's parent. "pp" after "p" would expose a comparison of the beginning alone.
    QTest::newRow("siblings' parent ids: the same, another, null, longer, other scripts")
        << QByteArray(R"([{"id":"1","title":"a","parentId":"p"},{"id":"2","title":"b","parentId":"p"},)"
                      R"({"id":"3","title":"c","parentId":"q"},{"id":"4","title":"d","parentId":null},)"
                      R"({"id":"5","title":"e","parentId":"p"},{"id":"6","title":"f","parentId":"pp"},)"
                      R"({"id":"7","title":"g","parentId":"p"},{"id":"8","title":"h","parentId":"p"},)"
                      "{\"id\":\"9\",\"title\":\"i\",\"parentId\":\"书\"},{\"id\":\"10\",\"title\":\"j\",\"parentId\":\"书\"}]")
        << true;
    // 1e400 is beyond the range of a double, but it sits under a key the node doesn't use, so it
    // must not make the reader decline.
    QTest::newRow("oversized number where nothing reads it") << QByteArray(R"([{"id":"1","title":"t","v":1e400}])") << true;

    // From here on the direct reader must decline. That says nothing about whether the general way
    // accepts the text, only that the decision is left to it.
    QTest::newRow("repeated field") << QByteArray(R"([{"id":"1","title":"a","title":"b"}])") << false;
    QTest::newRow("escaped field name") << QByteArray(R"([{"\u0069d":"1","title":"t"}])") << false;
    QTest::newRow("number as id") << QByteArray(R"([{"id":1,"title":"t"}])") << false;
    QTest::newRow("half a surrogate pair") << QByteArray(R"([{"id":"1","title":"\ud83d"}])") << false;
    // These two bytes are an overlong encoding of a slash, which UTF-8 forbids.
    QTest::newRow("invalid UTF-8") << QByteArray("[{\"id\":\"1\",\"title\":\"\xC0\xAF\"}]") << false;
    // Not a raw string, so a real tab byte lands inside the title, where JSON requires an escape.
    QTest::newRow("raw control character") << QByteArray("[{\"id\":\"1\",\"title\":\"a\tb\"}]") << false;
    QTest::newRow("number with a leading zero") << QByteArray(R"([{"id":"1","title":"t","v":01}])") << false;
    QTest::newRow("text after the tree") << QByteArray(R"([{"id":"1","title":"t"}] x)") << false;
    QTest::newRow("byte-order mark before the tree") << QByteArray("\xEF\xBB\xBF[]") << false;
    // 300 nested arrays make the reader decline even though they sit under an ignored key.
    QTest::newRow("nested deeply") << QByteArray(R"([{"id":"1","title":"t","v":)") + QByteArray("[").repeated(300)
            + QByteArray("]").repeated(300) + "}]"
                                   << false;
}

void TestBookmarkCollection::directReader_agreesWithJsonDocument()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, direct);
    const std::optional<BookmarkCollections> read = ServerTreeParser::parse(json);
    // Checked first, so a row expected to be direct can't pass by being declined and skipping the
    // comparison below.
    QCOMPARE(read.has_value(), direct);
    if (read)
        QVERIFY(*read == throughJsonDocument(json));
}

void TestBookmarkCollection::directReader_siblingsShareTheirParentId()
{
    // Dereferenced without a check, so the large tree must stay one the direct reader accepts; the
    // "large tree" row tests that.
    const BookmarkCollections tree = *ServerTreeParser::parse(largeTree());
    const BookmarkCollections &folders = *tree[0].children;
    const BookmarkCollections &first = *folders[0].children;
    // Compares addresses, not text: equal pointers show that the siblings share one string buffer.
    // constData is used because it never detaches a shared QString.
    QCOMPARE(first[1].parentId->constData(), first[0].parentId->constData());
    QCOMPARE(first.back().parentId->constData(), first[0].parentId->constData());
}

void TestBookmarkCollection::decodeServerText_everyForm_data()
{
    // An index into the forms array of the test: 0 for a QString, 1 for UTF-8 bytes, 2 for the
    // packed text.
    QTest::addColumn<int>("form");
    QTest::addColumn<QByteArray>("json");
    // Declined by the direct reader at its very end, once the packed form's text is spent.
    QByteArray late = largeTree();
    // Inserting before the closing bracket adds a second root whose escaped field name is
    // declined. By then the whole large tree has been read, so the general way has to get the text
    // again from its start.
    late.insert(late.size() - 1, R"(,{"\u0069d":"z","title":"late"})");
    QTest::newRow("text") << 0 << largeTree();
    QTest::newRow("UTF-8") << 1 << largeTree();
    QTest::newRow("packed") << 2 << largeTree();
    QTest::newRow("packed, declined at its end") << 2 << late;
}

void TestBookmarkCollection::decodeServerText_everyForm()
{
    QFETCH(int, form);
    QFETCH(QByteArray, json);
    // All three forms are built for each row and the index picks one, so they come from the same
    // JSON.
    const ServerTreeText forms[] = { QString::fromUtf8(json), json, PackedTreeText::pack(json) };
    const std::optional<BookmarkCollections> tree = BookmarkCollection::decodeServerText(forms[form]);
    QVERIFY(tree);
    QVERIFY(*tree == BookmarkCollection::decodeArray(json));
}

void TestBookmarkCollection::encode_leavesOutAbsentFields()
{
    const BookmarkCollections nodes = BookmarkCollection::decodeArray(
        R"([{"id":"f","title":"F","children":[{"id":"b","title":"B","url":"u","parentId":"f"}]}])");

    const QJsonObject folder = nodes[0].encode();
    // QJsonObject returns its keys sorted, so the expected lists are alphabetical. The folder has
    // neither url nor parentId, and neither may appear, not even as null.
    QCOMPARE(folder.keys(), (QStringList{"children", "id", "title"}));
    const QJsonObject bookmark = folder.value("children").toArray().at(0).toObject();
    QCOMPARE(bookmark.keys(), (QStringList{"id", "parentId", "title", "url"}));
    // Encoding and decoding again gives the same tree.
    const QByteArray again = QJsonDocument(QJsonArray{folder}).toJson();
    QVERIFY(BookmarkCollection::decodeArray(again) == nodes);
}

void TestBookmarkCollection::codingKeys_onlyTheFiveNames()
{
    using Key = BookmarkCollection::CodingKeys;
    // Turns each key into its name and back, so a name that differs between the two directions
    // fails.
    for (Key key : {Key::id, Key::title, Key::parentId, Key::url, Key::children})
        QCOMPARE(BookmarkCollection::codingKey(BookmarkCollection::stringValue(key)), key);
    // Other names give no key, including one that appears in bookmark data and one that differs
    // from a known name in case alone.
    QCOMPARE(BookmarkCollection::codingKey(QStringLiteral("index")), std::nullopt);
    QCOMPARE(BookmarkCollection::codingKey(QStringLiteral("ID")), std::nullopt);
}

// The class with Q_OBJECT is declared in a source file, so its generated moc code has to be
// included after it, as the last line does.
VERDANE_TEST_MAIN(TestBookmarkCollection)
#include "tst_bookmarkcollection.moc"
