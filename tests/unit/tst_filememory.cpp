#include "ControllerTestKit.h"
#include "FakeServer.h"
#include "HeapPeak.h"
#include "OtherWriters.h"
#include "PlistBytes.h"
#include "TaskWait.h"
#include "TestEnvironment.h"
#include "TestFiles.h"

#include "SyncStrategy/LastSyncedBar.h"
#include "SyncStrategy/ServerBarIndex.h"
#include "VerdanePayload.h"
#include "platform/AppPaths.h"
#include "platform/DomainError.h"
#include "platform/LockedFile.h"
#include "platform/FileWatcher.h"
#include "platform/PlistCodec.h"

#include <QScopeGuard>
#include <QUuid>

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
using namespace std::chrono_literals;

namespace {

// What a file may make us hold at most, as a multiple of its size, in bytes allocated and not yet
// freed.
constexpr qint64 kBound = 10;
// What reading any file costs whatever its size.
constexpr qint64 kFixed = 64 * 1024;
// What a file whose payload outgrows it may make us hold, as a multiple of the payload's text.
constexpr qint64 kPayloadBound = 4;

PlistDict dict(std::initializer_list<std::pair<const char *, PlistValue>> entries)
{
    PlistDict result;
    for (const auto &[key, value] : entries)
        result.insert(QString::fromLatin1(key), value);
    return result;
}

QByteArray bookmarkFile(PlistArray bar)
{
    const PlistDict barFolder = dict({ { "Title", QStringLiteral("BookmarksBar") },
        { "WebBookmarkType", QStringLiteral("WebBookmarkTypeList") }, { "Children", std::move(bar) } });
    return PlistCodec::writeBinary(dict({ { "Children", PlistArray { barFolder } } }));
}

// An ASCII string object: from 15 characters on, its length follows the marker.
QByteArray ascii(const QByteArray &text)
{
    if (text.size() < 15)
        return char(0x50 + text.size()) + text;
    return QByteArray("\x5F\x10") + char(text.size()) + text;
}

// A bookmark file whose bar holds `count` one-byte references to one `shared` object.
QByteArray barOfReferences(quint32 count, const QByteArray &shared)
{
    return PlistBytes::fromObjects(
        { QByteArray("\xD1\x01\x02"), ascii("Children"), QByteArray("\xA1\x03"), QByteArray("\xD2\x04\x01\x05\x06"),
            ascii("Title"), ascii("BookmarksBar"),
            QByteArray("\xAF\x12", 2) + PlistBytes::bigEndian(count, 4) + QByteArray(qsizetype(count), '\x07'),
            shared },
        0, 4, 1);
}

// A bookmark file whose bar, or the one folder in it, holds `count` bookmarks without a UUID, each a
// dictionary of one entry whose key and value are strings they all share: as small as a binary
// list can make a bookmark. `padding` bytes of data that nothing references follow them.
QByteArray sharedAddressBookmarks(quint32 count, bool inFolder, quint32 padding = 0)
{
    const auto ref = [](quint64 index) { return PlistBytes::bigEndian(index, 3); };
    constexpr quint64 kFirstBookmark = 12;
    QByteArray bookmarks = QByteArray("\xAF\x12", 2) + PlistBytes::bigEndian(count, 4);
    for (quint32 i = 0; i < count; ++i)
        bookmarks += ref(kFirstBookmark + i);
    // The root, "Children", its list, the bar, "Title", "BookmarksBar", the bar's list, "URLString",
    // the address, "WebBookmarkType", "WebBookmarkTypeList", a folder titled "BookmarksBar", then
    // the bookmarks.
    QList<QByteArray> objects { "\xD1" + ref(1) + ref(2), ascii("Children"), "\xA1" + ref(3),
        "\xD2" + ref(4) + ref(1) + ref(5) + ref(6), ascii("Title"), ascii("BookmarksBar"),
        inFolder ? "\xA1" + ref(11) : bookmarks, ascii("URLString"),
        "\x5F\x10\x24" + QByteArray("https://example.com/a/b/c/d/e/f/g/h/"), ascii("WebBookmarkType"),
        "\x5F\x10\x13" + QByteArray("WebBookmarkTypeList"),
        "\xD3" + ref(4) + ref(9) + ref(1) + ref(5) + ref(10) + ref(inFolder ? kFirstBookmark + count : 6) };
    for (quint32 i = 0; i < count; ++i)
        objects.append("\xD1" + ref(7) + ref(8));
    if (inFolder)
        objects.append(bookmarks);
    if (padding)
        objects.append("\x4F\x12" + PlistBytes::bigEndian(padding, 4) + QByteArray(qsizetype(padding), 'p'));
    return PlistBytes::fromObjects(objects, 0, 4, 3);
}

// A bookmark file Python's plistlib writes of a bar holding one folder twice beside bookmarks of its
// own: the folder is written once. Empty without python3.
QByteArray plistlibSharedFolder()
{
    return OtherWriters::plistlibWrites(QStringLiteral(
        "import uuid\n"
        "def leaf(n):\n"
        "    return {'WebBookmarkType': 'WebBookmarkTypeLeaf', 'WebBookmarkUUID': str(uuid.uuid4()).upper(),\n"
        "            'URLString': 'https://site%d.example.com/page/%d' % (n % 300, n),\n"
        "            'URIDictionary': {'title': 'Bookmark %d' % n}}\n"
        "folder = {'Title': 'Imported', 'WebBookmarkType': 'WebBookmarkTypeList',\n"
        "          'WebBookmarkUUID': str(uuid.uuid4()).upper(), 'Children': [leaf(n) for n in range(100)]}\n"
        "bar = {'Title': 'BookmarksBar', 'WebBookmarkType': 'WebBookmarkTypeList',\n"
        "       'Children': [folder, folder] + [leaf(n) for n in range(100, 3000)]}\n"
        "value = {'Children': [bar]}"));
}

// A bookmark file Python's plistlib writes of a bar of 1,000 bookmarks, each with a UUID and an
// address of its own, all titled with one long text: the text is written once. Empty without python3.
QByteArray plistlibSharedTitle()
{
    return OtherWriters::plistlibWrites(QStringLiteral(
        "import uuid\n"
        "title = 'A title worth keeping. ' * 5000\n"
        "def leaf(n):\n"
        "    return {'WebBookmarkType': 'WebBookmarkTypeLeaf', 'WebBookmarkUUID': str(uuid.uuid4()).upper(),\n"
        "            'URLString': 'https://site%d.example.com/page' % n, 'URIDictionary': {'title': title}}\n"
        "bar = {'Title': 'BookmarksBar', 'WebBookmarkType': 'WebBookmarkTypeList',\n"
        "       'Children': [leaf(n) for n in range(1000)]}\n"
        "value = {'Children': [bar]}"));
}

PlistValue leaf(int n)
{
    return dict({ { "WebBookmarkType", QStringLiteral("WebBookmarkTypeLeaf") },
        { "WebBookmarkUUID", QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() },
        { "URLString", QStringLiteral("https://site%1.example.com/page/%2").arg(n % 300).arg(n) },
        { "URIDictionary", dict({ { "title", QStringLiteral("Bookmark %1").arg(n) } }) } });
}

// A bar of folders of 100 bookmarks each, as browsers write it.
PlistValue plainBookmarks(int count)
{
    PlistArray folders;
    for (int first = 0; first < count; first += 100) {
        PlistArray leaves;
        for (int n = first; n < first + 100; ++n)
            leaves.push_back(leaf(n));
        folders.push_back(dict({ { "Title", QStringLiteral("Folder %1").arg(first) },
            { "WebBookmarkType", QStringLiteral("WebBookmarkTypeList") },
            { "WebBookmarkUUID", QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() },
            { "Children", std::move(leaves) } }));
    }
    const PlistDict barFolder = dict({ { "Title", QStringLiteral("BookmarksBar") },
        { "WebBookmarkType", QStringLiteral("WebBookmarkTypeList") }, { "Children", std::move(folders) } });
    return dict({ { "Children", PlistArray { barFolder } } });
}

// A bar of `folders` folders each holding the same `count` bookmarks, every copy with a UUID of its
// own: what importing the same bookmarks again leaves. Their addresses carry a long query, as links
// from newsletters do.
QByteArray repeatedFolders(int folders, int count)
{
    const QString query = QStringLiteral("?utm_source=newsletter&utm_medium=email&utm_campaign=weekly").repeated(4);
    PlistArray bar;
    for (int f = 0; f < folders; ++f) {
        PlistArray leaves;
        for (int n = 0; n < count; ++n) {
            const QString address = QStringLiteral("https://news%1.example.com/articles/%2").arg(n % 300).arg(n);
            leaves.push_back(dict({ { "WebBookmarkType", QStringLiteral("WebBookmarkTypeLeaf") },
                { "WebBookmarkUUID", QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() },
                { "URLString", address + query },
                { "URIDictionary", dict({ { "title", QStringLiteral("A page worth keeping, number %1").arg(n) } }) } }));
        }
        bar.push_back(dict({ { "Title", QStringLiteral("Imported %1").arg(f + 1) },
            { "WebBookmarkType", QStringLiteral("WebBookmarkTypeList") },
            { "WebBookmarkUUID", QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() },
            { "Children", std::move(leaves) } }));
    }
    return bookmarkFile(std::move(bar));
}

// An XML bookmark file whose bar holds `count` times `child`.
QByteArray xmlBar(const QByteArray &child, int count)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>Children</key><array><dict><key>Title</key><string>BookmarksBar</string>)"
           "<key>Children</key><array>"
        + child.repeated(count) + "</array></dict></array></dict></plist>\n";
}

// An XML bookmark file whose root holds `count` keys besides its bar.
QByteArray xmlKeys(int count)
{
    QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
    for (int i = 0; i < count; ++i)
        text += "<key>k" + QByteArray::number(i) + "</key><true/>";
    return text
        + "<key>Children</key><array><dict><key>Title</key><string>BookmarksBar</string><key>Children</key>"
          "<array/></dict></array></dict></plist>\n";
}

// An XML bookmark file of one bookmark whose address holds `count` entities.
QByteArray xmlEntities(int count)
{
    return xmlBar("<dict><key>URLString</key><string>https://example.com/?" + QByteArray("a=1&amp;").repeated(count)
            + "</string></dict>",
        1);
}

// An XML bookmark file of one bookmark whose document type declares `declaration`, numbered with
// "%1", until the file is `size` bytes.
QByteArray xmlDeclarations(const char *declaration, qsizetype size)
{
    QByteArray subset;
    for (int i = 0; subset.size() < size; ++i)
        subset += QByteArray(declaration).replace("%1", QByteArray::number(i));
    return xmlBar("<dict><key>URLString</key><string>https://example.com/</string></dict>", 1)
        .replace("<plist", "<!DOCTYPE plist [" + subset + "]>\n<plist");
}

// The processor time of this thread, in seconds.
double threadSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Reads `bytes`; whether they were read rather than refused.
bool readXml(const QByteArray &bytes)
{
    try {
        PlistCodec::read(bytes);
        return true;
    } catch (const DomainError &) {
        return false;
    }
}

// The least processor time of a few reads of `bytes`, read or refused, a second per byte.
double readCostPerByte(const QByteArray &bytes)
{
    double least = 0;
    for (int run = 0; run < 3; ++run) {
        const double start = threadSeconds();
        readXml(bytes);
        const double seconds = threadSeconds() - start;
        least = run == 0 ? seconds : std::min(least, seconds);
    }
    return least / double(bytes.size());
}

QByteArray baselineFile(PlistArray levels)
{
    return PlistCodec::writeBinary(
        dict({ { "Strategy", BookmarkSyncPreference(BookmarkSyncPreference::ignoreICloud).rawValue() },
            { "Bar", std::move(levels) } }));
}

PlistValue level(PlistArray leaves, PlistDict folders)
{
    return dict({ { "Leaves", std::move(leaves) }, { "Folders", std::move(folders) } });
}

// Levels each holding one folder, whose level is the next: a chain as deep as the file is long.
QByteArray baselineChain(int depth)
{
    PlistArray levels;
    for (int i = 0; i < depth; ++i)
        levels.push_back(level({}, i + 1 < depth ? dict({ { "f", PlistValue::fromInt(i + 1) } }) : PlistDict()));
    return baselineFile(std::move(levels));
}

// The bar of a plain bookmark file as it is kept: a level of folders, each with a level of 100 bookmarks.
QByteArray plainBaseline(int folders)
{
    PlistDict bar;
    PlistArray levels { PlistValue() };
    for (int f = 1; f <= folders; ++f) {
        bar.insert(QStringLiteral("folder %1").arg(f), PlistValue::fromInt(f));
        PlistArray leaves;
        for (int n = 0; n < 100; ++n)
            leaves.emplace_back(QStringLiteral("https://site%1.example.com/page/%2").arg(n).arg(f));
        levels.push_back(level(std::move(leaves), {}));
    }
    levels[0] = level({}, std::move(bar));
    return baselineFile(std::move(levels));
}

std::optional<QString> wholeAddress(const QString &url)
{
    return url;
}

} // namespace

class tst_FileMemory : public QObject
{
    Q_OBJECT

private slots:
    void craftedFile_holdsNoMoreThanItsBound_data();
    void craftedFile_holdsNoMoreThanItsBound();
    void xmlShape_costsNoMoreThanPlainFile_data();
    void xmlShape_costsNoMoreThanPlainFile();
    void growingFile_isChangedWhileRead_andReadOnceQuiet();
    void repeatedBookmarks_holdAMultipleOfTheirPayload();
    void upload_holdsNoMoreThanItsBound();
};

void tst_FileMemory::craftedFile_holdsNoMoreThanItsBound_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("baseline"); // the bar last synced, else the bookmark file's payload
    QTest::addColumn<bool>("refused");

    QTest::newRow("plain bookmarks") << PlistCodec::writeBinary(plainBookmarks(40000)) << false << false;
    QTest::newRow("a bar of references to one empty dictionary")
        << barOfReferences(1000000, QByteArray("\xD0")) << false << true;
    QTest::newRow("a bar of references to one string")
        << barOfReferences(1000000, QByteArray("\x51x")) << false << true;
    QTest::newRow("a bar sharing its one child") << barOfReferences(2, QByteArray("\xD1\x04\x05")) << false << false;
    QTest::newRow("ten million references to one dictionary")
        << barOfReferences(10000000, QByteArray("\xD1\x04\x05")) << false << true;
    QTest::newRow("a folder written once by plistlib, held twice by the bar")
        << plistlibSharedFolder() << false << false;
    QTest::newRow("a bar of bookmarks sharing one address") << sharedAddressBookmarks(400000, false) << false << true;
    const qint64 unpadded = sharedAddressBookmarks(100000, false).size();
    QTest::newRow("as many as its size allows")
        << sharedAddressBookmarks(100000, false, quint32(100000 * VerdanePayload::kFileBytesPerNode - unpadded))
        << false << false;
    QTest::newRow("a folder of bookmarks sharing one address") << sharedAddressBookmarks(400000, true) << false << true;
    QTest::newRow("bookmarks sharing one long title, as plistlib writes them")
        << plistlibSharedTitle() << false << true;
    QTest::newRow("a bar of distinct empty dictionaries")
        << bookmarkFile(PlistArray(300000, PlistValue(PlistDict()))) << false << false;
    QTest::newRow("plain XML bookmarks") << PlistCodec::writeXml(plainBookmarks(20000)) << false << false;
    QTest::newRow("an XML bar of empty dictionaries") << xmlBar("<dict/>", 300000) << false << true;
    QTest::newRow("an XML bar of as many empty dictionaries as its size allows")
        << xmlBar("<dict/>\n\t\t\t\t\t\t", 300000) << false << false;
    QTest::newRow("an XML bar of empty strings") << xmlBar("<string/>", 300000) << false << true;
    QTest::newRow("an XML bar of bookmarks sharing one address")
        << xmlBar("<dict><key>URLString</key><string>https://example.com/a/b/c/d/e/f/g/h/</string></dict>", 50000)
        << false << false;
    QTest::newRow("an XML bar of numeric references") << xmlBar("<string>" + QByteArray("&#128512;").repeated(100) + "</string>", 10000) << false << false;
    QTest::newRow("an XML dictionary of many keys") << xmlKeys(200000) << false << false;
    QTest::newRow("plain bar last synced") << plainBaseline(600) << true << false;
    QTest::newRow("bar last synced, a chain of levels") << baselineChain(50000) << true << false;
}

// Whatever its shape, a file makes the reader and what is built from it hold no more than kBound
// times its size, or it is refused.
void tst_FileMemory::craftedFile_holdsNoMoreThanItsBound()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, baseline);
    QFETCH(bool, refused);
    if (!HeapPeak::isCounted())
        QSKIP("the heap is counted under AddressSanitizer only");
    if (bytes.isEmpty())
        QSKIP("python3 not found");
    QTemporaryDir dir;
    const QString path = baseline ? *AppPaths::appSupportFile(QStringLiteral("last_synced_bar.plist"))
                                  : dir.filePath(QStringLiteral("Bookmarks.plist"));
    TestFiles::writeRaw(path, bytes);

    bool read = false;
    const qint64 peak = HeapPeak::of([&] {
        if (baseline) {
            const std::optional<PlistValue> kept = LastSyncedBar::load(BookmarkSyncPreference::ignoreICloud);
            ServerBarIndex bar(BookmarkCollections(), wholeAddress);
            if (kept)
                bar.include(*kept);
            read = kept.has_value();
            return;
        }
        try {
            VerdanePayload::md5(VerdanePayload::buildPayload(QUrl::fromLocalFile(path)));
            read = true;
        } catch (const DomainError &) { }
    });

    qInfo("%lld bytes held at the peak for a file of %lld bytes: %.1f times", peak, qint64(bytes.size()),
        double(peak) / double(bytes.size()));
    QCOMPARE(read, !refused);
    QVERIFY(peak <= kBound * bytes.size() + kFixed);
}

void tst_FileMemory::xmlShape_costsNoMoreThanPlainFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("refused");
    QTest::newRow("a dictionary of many keys") << xmlKeys(400000) << false;
    QTest::newRow("a text of many entities") << xmlEntities(400000) << false;
    for (const int mebibytes : { 1, 4 }) {
        const qsizetype size = qsizetype(mebibytes) << 20;
        QTest::addRow("entity declarations, %d MiB", mebibytes) << xmlDeclarations("<!ENTITY e%1 \"x\">", size) << true;
        QTest::addRow("parameter entity declarations, %d MiB", mebibytes)
            << xmlDeclarations("<!ENTITY % e%1 \"x\">", size) << true;
        QTest::addRow("attribute-list declarations, %d MiB", mebibytes)
            << xmlDeclarations("<!ATTLIST e%1 a CDATA \"x\">", size) << true;
    }
}

// An XML file of any shape is read, or refused, in time linear in its size: no slower a byte than a
// plain XML bookmark file of the same size, give or take what its shape costs; and the reader holds
// no more than kBound times its size.
void tst_FileMemory::xmlShape_costsNoMoreThanPlainFile()
{
    constexpr double kSlower = 3;
    QFETCH(QByteArray, bytes);
    QFETCH(bool, refused);
    const qsizetype bookmarkBytes = PlistCodec::writeXml(plainBookmarks(100)).size() / 100;
    const QByteArray plain = PlistCodec::writeXml(plainBookmarks(int(bytes.size() / bookmarkBytes / 100 + 1) * 100));

    const double plainCost = readCostPerByte(plain);
    const double shapeCost = readCostPerByte(bytes);
    bool read = false;
    const qint64 peak = HeapPeak::of([&] { read = readXml(bytes); });

    qInfo("%.2f times the time a byte of a plain file of %lld bytes; %.1f times the file held", shapeCost / plainCost,
        qint64(plain.size()), double(peak) / double(bytes.size()));
    QCOMPARE(read, !refused);
    QVERIFY(shapeCost <= kSlower * plainCost);
    QVERIFY(peak <= kBound * bytes.size() + kFixed);
}

namespace {

// The file a writer appends to, once, as its reader starts reading it.
QByteArray g_growing;

ssize_t readWhileGrowing(int fd, void *buffer, size_t length, off_t offset)
{
    if (!g_growing.isEmpty()) {
        const int writer = ::open(g_growing.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
        const QByteArray more(LockedFile::kGrowthMargin + 1, 'g');
        if (writer >= 0) {
            if (::write(writer, more.constData(), size_t(more.size())) != more.size())
                qWarning("the file did not grow");
            ::close(writer);
        }
        g_growing.clear();
    }
    return ::pread(fd, buffer, length, offset);
}

} // namespace

// A file that grows past the margin while it is read whole is not read on: it is another version,
// read whole once nothing writes to it.
void tst_FileMemory::growingFile_isChangedWhileRead_andReadOnceQuiet()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Bookmarks.plist"));
    const QByteArray bytes = PlistCodec::writeBinary(plainBookmarks(100));
    TestFiles::writeRaw(path, bytes);
    g_growing = QFile::encodeName(path);
    LockedFile::setReadFunction(readWhileGrowing);
    const auto restore = qScopeGuard([] { LockedFile::setReadFunction(nullptr); });
    try {
        LockedFile::readShared(path);
        QFAIL("a file that grew while it was read was read on");
    } catch (const DomainError &error) {
        QCOMPARE(error.sysErrno(), LockedFile::kChangedWhileRead);
        QVERIFY(error.message().endsWith(QStringLiteral("changed while read")));
    }
    QVERIFY(g_growing.isEmpty());
    QCOMPARE(LockedFile::readShared(path).size(), bytes.size() + LockedFile::kGrowthMargin + 1);
}

// A file stores each text once however often its bookmarks repeat, and the payload writes each
// repeat again: such a file is read, holding a small multiple of its payload's text.
void tst_FileMemory::repeatedBookmarks_holdAMultipleOfTheirPayload()
{
    if (!HeapPeak::isCounted())
        QSKIP("the heap is counted under AddressSanitizer only");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Bookmarks.plist"));
    const QByteArray bytes = repeatedFolders(4, 3000);
    TestFiles::writeRaw(path, bytes);

    QString payload;
    const qint64 peak = HeapPeak::of([&] { payload = VerdanePayload::buildPayload(QUrl::fromLocalFile(path)); });

    const qint64 text = payload.size() * qint64(sizeof(QChar));
    qInfo("%lld bytes held at the peak for a payload of %lld bytes from a file of %lld bytes: %.1f times the payload",
        peak, text, qint64(bytes.size()), double(peak) / double(text));
    QCOMPARE(VerdanePayload::leafCount(payload), 4 * 3000);
    QVERIFY(payload.size() > 5 * bytes.size() / 2);
    QVERIFY(peak <= kPayloadBound * text + kFixed);
}

// From the file's read to the server's answer, an upload holds the payload's text and the body sent.
void tst_FileMemory::upload_holdsNoMoreThanItsBound()
{
    if (!HeapPeak::isCounted())
        QSKIP("the heap is counted under AddressSanitizer only");
    FakeServer server;
    server.setReply("1003", FakeServer::Reply::json({ { "success", true } }));
    qputenv("VERDANE_API_URL_CHINA_MAINLAND", server.urlString().toUtf8());
    const QString token = QStringLiteral("token");
    global_identify = token;
    const QString path = ControllerTestKit::safariBookmarksPath();
    const QByteArray bytes = PlistCodec::writeBinary(plainBookmarks(40000));
    TestFiles::writeRaw(path, bytes);
    ViewController controller;
    controller.identify = token;
    QVERIFY(controller.handleSelectedFile(QUrl::fromLocalFile(path), true, ViewController::bookmarkGrantKey(token)));
    controller.fileWatcher.reset();

    bool uploaded = false;
    const qint64 peak = HeapPeak::of([&] {
        uploaded = TaskWait::blockingWait(controller.submitVerdanePayloadUpload(QUrl::fromLocalFile(path)), 120s);
    });

    qInfo("%lld bytes held at the peak for a file of %lld bytes: %.1f times", peak, qint64(bytes.size()),
        double(peak) / double(bytes.size()));
    QVERIFY(uploaded);
    QCOMPARE(server.requests("1003").size(), 1);
    QVERIFY(peak <= kBound * bytes.size() + kFixed);
}

VERDANE_TEST_MAIN(tst_FileMemory)
#include "tst_filememory.moc"
