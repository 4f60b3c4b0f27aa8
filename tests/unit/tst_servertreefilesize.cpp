/*
 * Checks that the size estimated from the raw reply is at least what the bookmark file really
 * grows by, and at most half as much again. The helpers join the tree's JSON by hand, as bytes, so
 * that escapes and field names reach the estimator exactly as a row spells them. mergedGrowth()
 * finds the true figure by merging that JSON into a nearly empty file and comparing its binary
 * size before and after. Each shape runs twice, once for each merge, because one estimate has to
 * bound both.
 */
#include "TestEnvironment.h"
#include "TreeLiteral.h"

#include "CompareV2.h"
#include "ServerTreeFileSize.h"
#include "SyncStrategy/AddOnly/AddOnlyBookmarkMerger.h"
#include "platform/PlistCodec.h"

namespace {

// The arguments go into the JSON as they are, so the caller must pass text already escaped for a
// JSON string. The field names can be replaced to spell the same key with escapes.
QByteArray bookmark(const QByteArray &id, const QByteArray &title, const QByteArray &url,
    const QByteArray &titleKey = "title", const QByteArray &urlKey = "url")
{
    return "{\"id\":\"" + id + "\",\"parentId\":\"p\",\"" + titleKey + "\":\"" + title + "\",\"" + urlKey + "\":\""
        + url + "\"}";
}

QByteArray folder(const QByteArray &id, const QByteArray &title, const QByteArrayList &children)
{
    return "{\"id\":\"" + id + "\",\"title\":\"" + title + "\",\"children\":[" + children.join(',') + "]}";
}

// The server's tree with these nodes in its bookmarks bar, as the reply spells them.
QByteArray barTree(const QByteArrayList &nodes)
{
    // The bar is folder "1" inside root folder "0", so the nodes lie two levels down.
    return "[" + folder("0", "", { folder("1", "书签栏", nodes) }) + "]";
}

// Calls node with "0", "1" and so on up to count - 1, and expects the JSON text of one node back;
// the index keeps ids and addresses apart.
template <typename Node> QByteArray barOf(int count, Node node)
{
    QByteArrayList nodes;
    for (int i = 0; i < count; ++i)
        nodes << node(QByteArray::number(i));
    return barTree(nodes);
}

// The bytes the bookmark file grows by when the tree is merged into a file whose bar is empty.
qint64 mergedGrowth(const QByteArray &json, bool addOnly)
{
    PlistValue file(TreeLiteral::fileRoot(QStringLiteral("BookmarksBar[] com.apple.ReadingList[]")));
    // Taken before the merge, which works on this same dictionary. What the file holds already is
    // counted in both sizes and drops out of the difference.
    const qint64 before = PlistCodec::writeBinary(file).size();
    if (addOnly)
        AddOnlyBookmarkMerger().plan(*file.dict(), json);
    else
        CompareV2().computePlan(*file.dict(), json, true);
    return PlistCodec::writeBinary(file).size() - before;
}

} // namespace

class TestServerTreeFileSize : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void estimate_boundsWhatEitherMergeWrites_data();
    void estimate_boundsWhatEitherMergeWrites();
};

void TestServerTreeFileSize::estimate_boundsWhatEitherMergeWrites_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("addOnly");

    // 18 bytes twelve times over, so 216 bytes of path.
    const QByteArray longText = QByteArray("long-path-segment/").repeated(12);
    const QList<std::pair<const char *, QByteArray>> shapes {
        { "flat bookmarks, short ids and addresses",
            barOf(400, [](const QByteArray &i) { return bookmark("n" + i, "t" + i, "https://x.example/" + i); }) },
        { "flat bookmarks, long ids and addresses",
            barOf(300,
                [&](const QByteArray &i) {
                    return bookmark(QByteArray("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08") + i,
                        "An article about a topic, number " + i,
                        "https://www.site.example.com/" + longText + i + "?ref=share");
                }) },
        { "nested folders",
            barOf(12,
                [](const QByteArray &i) {
                    // 12 top folders with 3 groups each, every group a folder of 8 bookmarks and
                    // an empty one: 288 bookmarks and 84 folders, so the cost of folders weighs
                    // far more than in the flat shapes.
                    QByteArrayList subfolders;
                    for (int s = 0; s < 3; ++s) {
                        const QByteArray sub = i + "-" + QByteArray::number(s);
                        QByteArrayList leaves;
                        for (int n = 0; n < 8; ++n)
                            leaves << bookmark(sub + "-" + QByteArray::number(n), "page " + QByteArray::number(n),
                                "https://s" + sub + ".example/" + QByteArray::number(n));
                        subfolders << folder("f" + sub, "folder " + sub, leaves)
                                   << folder("e" + sub, "empty " + sub, {});
                    }
                    return folder("f" + i, "top " + i, subfolders);
                }) },
        { "other scripts, unescaped",
            barOf(300,
                [](const QByteArray &i) {
                    return bookmark("n" + i, "书签 " + i + " 🔖", "https://例子.example/路径/" + i);
                }) },
        { "escapes",
            barOf(300,
                [&](const QByteArray &i) {
                    const QByteArray title = i.toInt() % 3 == 0 ? "\\u4e66\\u7b7e " + i
                        : i.toInt() % 3 == 1                    ? "say \\\"hi\\\" \\\\ \\/ \\n " + i
                                                                : longText + "caf\\u00e9 " + i;
                    // The escaped pair takes 12 bytes of JSON for one character, and every slash
                    // takes two, so here the raw text is longer than what it stands for.
                    return bookmark("n" + i, title, "https:\\/\\/x.example\\/\\ud83d\\ude00" + i);
                }) },
        { "escaped field names",
            barOf(300,
                [](const QByteArray &i) {
                    // The names unescape to "title" and "url". An estimate that matched the raw
                    // bytes of the names would miss both fields and come out too low.
                    return bookmark("n" + i, "\\u4e66 " + i, "https://x.example/" + i, "ti\\u0074le", "\\u0075rl");
                }) },
    };
    for (const auto &[name, json] : shapes) {
        QTest::addRow("%s, add-only", name) << json << true;
        QTest::addRow("%s, overwrite", name) << json << false;
    }
}

// Whatever the tree's shape and spelling, the estimate is never below what the merge makes the file
// grow by, and not far above it.
void TestServerTreeFileSize::estimate_boundsWhatEitherMergeWrites()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, addOnly);
    const qint64 growth = mergedGrowth(json, addOnly);
    const qint64 estimate = ServerTreeFileSize::estimate(json);
    // Logged on success as well, so a run shows how much room is left on either side of the two
    // limits.
    qInfo(
        "growth %lld, estimate %lld (%.2f)", qlonglong(growth), qlonglong(estimate), double(estimate) / double(growth));
    QVERIFY2(estimate >= growth, qPrintable(QString::number(estimate)));
    // Multiplied before dividing, as these are whole numbers: a growth of 1001 allows 1501, where
    // 3 / 2 on its own would be 1 and leave no margin.
    QVERIFY2(estimate <= growth * 3 / 2, qPrintable(QString::number(estimate)));
}

VERDANE_TEST_MAIN(TestServerTreeFileSize)
#include "tst_servertreefilesize.moc"
