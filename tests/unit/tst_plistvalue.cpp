/*
 * Checks the property list codec and its value tree against trees built here, hand-assembled
 * binary objects, hostile files and Python's plistlib. One small tree covers the value kinds and
 * the integer limits, and one large tree covers size; tests write them, read them back and
 * compare. Failures are caught as error objects and compared by code, and in the tables of
 * expected results a code of 0 stands for success. The test class has no fields and the file tests
 * work in temporary places of their own, so no test depends on another. Two tests need python3 on
 * the path.
 */
#include "ErrorCapture.h"
#include "PlistBytes.h"
#include "TestEnvironment.h"
#include "TestFiles.h"

#include "platform/DomainError.h"
#include "platform/LockedFile.h"
#include "platform/PlistCodec.h"
#include "platform/PlistCodec/RootEntryEdit.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtEndian>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <thread>

namespace {

// Other tests rely on this content: the Python script expects "child" as the first key, and the
// filtering test names "zeta", "min", "date" and "list". A change here has to be carried over to
// them.
PlistValue sampleTree()
{
    PlistDict child;
    child.insert(QStringLiteral("zeta"), PlistValue(QStringLiteral("书签栏 ✓ emoji 🌍")));
    child.insert(QStringLiteral("alpha"), PlistValue::fromInt(-42));
    // This is 2^64 - 1, which has no signed form. "edge" below is 2^63, the first value past
    // INT64_MAX; read as signed it would turn into INT64_MIN, the value that "min" holds in its
    // own right.
    child.insert(QStringLiteral("big"), PlistValue::fromUnsigned(18446744073709551615ull));
    child.insert(QStringLiteral("edge"), PlistValue::fromUnsigned(9223372036854775808ull));
    child.insert(QStringLiteral("min"), PlistValue::fromInt(INT64_MIN));
    child.insert(QStringLiteral("max"), PlistValue::fromInt(INT64_MAX));
    PlistDict root;
    root.insert(QStringLiteral("child"), child);
    root.insert(QStringLiteral("emptyDict"), PlistDict());
    root.insert(QStringLiteral("emptyArray"), PlistArray());
    root.insert(QStringLiteral("emptyString"), PlistValue(QString()));
    root.insert(QStringLiteral("real"), PlistValue(3.25));
    root.insert(QStringLiteral("yes"), PlistValue(true));
    root.insert(QStringLiteral("no"), PlistValue(false));
    // The length is given because the bytes begin with a NUL, where a plain C string would end.
    // The markup characters would break an XML file if the data were written as raw text.
    root.insert(QStringLiteral("data"), PlistValue(QByteArray("\x00\x01\xff<&>", 6)));
    // Seconds count from the start of 2001, so this falls in July 2023. The fraction shows whether
    // microseconds survive.
    root.insert(QStringLiteral("date"), PlistValue(PlistDate{712345678.123456}));
    // The text needs escaping in XML, and the empty dictionary is a container nested in an array.
    root.insert(QStringLiteral("list"),
                PlistArray{PlistValue(QStringLiteral("a&b<c>")), PlistValue::fromInt(0), PlistValue(PlistDict())});
    return root;
}

// A tree whose binary file is large enough for the reader to carve its containers from large blocks.
PlistValue largeTree()
{
    PlistArray items;
    for (int i = 0; i < 30000; ++i) {
        PlistDict item;
        // URLs and titles differ from item to item, so the file stays large even if a writer
        // stores equal strings once.
        item.insert(QStringLiteral("URLString"), QStringLiteral("https://example.com/%1").arg(i));
        item.insert(QStringLiteral("Title"), QStringLiteral("Title %1").arg(i));
        item.insert(QStringLiteral("Tags"), PlistArray { PlistValue::fromInt(i), PlistValue(i % 2 == 0) });
        items.push_back(std::move(item));
    }
    PlistDict root;
    root.insert(QStringLiteral("Items"), std::move(items));
    return root;
}

// The date loses its sub-second part in XML.
PlistValue withWholeSecondDate(PlistValue tree)
{
    // Inserting under a key that is there replaces the value in its old place, so the order of the
    // entries stays the same. The tree came by value, so the caller's own is untouched.
    tree.dict()->insert(QStringLiteral("date"), PlistValue(PlistDate{712345678}));
    return tree;
}

// The bytes can be read by others once this returns, because the destructor of QFile closes the
// file and flushes it.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Takes a number from a line such as "VmHWM:   20480 kB": for the field "VmHWM" the part after the
// colon is trimmed and cut at the first space, which gives 20480. The result is 0 when the file
// cannot be opened or has no such field.
qint64 statusKiB(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The colon is part of the match, so a field whose name merely begins the same way is not
        // taken.
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

// The peak resident memory since the last reset, in bytes.
qint64 peakMemory()
{
    return statusKiB("VmHWM") * 1024;
}

// Starts a new peak at the current resident memory and returns that.
qint64 resetPeakMemory()
{
    // On Linux, writing 5 to this file sets VmHWM back to the current resident size. If it cannot
    // be opened the older peak stays, which can only make the growth measured later look larger.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
    return statusKiB("VmRSS") * 1024;
}

// The read of `bytes` fails with `code`, or gives `expected` when `code` is 0.
void compareRead(const QByteArray &bytes, int code, const PlistValue &expected)
{
    // This first read only looks for an error and drops its value. If it fails where 0 was
    // expected, the comparison below returns before the second read, which would otherwise throw
    // out of the test.
    const auto error = errorOf([&] { PlistCodec::read(bytes); });
    QCOMPARE(error ? error->code() : 0, code);
    if (code == 0)
        QCOMPARE(PlistCodec::read(bytes), expected);
}

} // namespace

// A slot whose name ends in _data fills the table for the slot of the same name without that
// ending, which then runs once per row. The column names and types must agree with the QFETCH
// lines there.
class TestPlistValue : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void typedAccessors_otherTypeOrMissing_readAbsent();
    void dict_keepsInsertionOrder();
    void roundTrip_data();
    void roundTrip();
    void writeXml_readsBackOrRefuses_data();
    void writeXml_readsBackOrRefuses();
    void read_badInput_throws_data();
    void read_badInput_throws();
    void read_binaryShapes_data();
    void read_binaryShapes();
    void read_xmlAsPythonReadsIt_data();
    void read_xmlAsPythonReadsIt();
    void read_xmlDeclaredEncoding_asPythonReadsIt_data();
    void read_xmlDeclaredEncoding_asPythonReadsIt();
    void read_largeFile_treeOutlivesReadAndThread();
    void readFile_errors_keepErrno();
    void readFile_hostileFile_failsAndLeavesItAlone_data();
    void readFile_hostileFile_failsAndLeavesItAlone();
    void readFileKeeping_keepsOnlyListedKeys_data();
    void readFileKeeping_keepsOnlyListedKeys();
    void readFileKeeping_largeFile();
    void readFileKeeping_checksWhatItLeavesOut_data();
    void readFileKeeping_checksWhatItLeavesOut();
    void rootEntryEdit_keepsTheRestAndOthersReadIt_data();
    void rootEntryEdit_keepsTheRestAndOthersReadIt();
    void pythonPlistlib_readsWhatWeWrite_data();
    void pythonPlistlib_readsWhatWeWrite();
};

void TestPlistValue::typedAccessors_otherTypeOrMissing_readAbsent()
{
    const PlistValue tree = sampleTree();
    // A value of another type and a missing key both read as nothing, so a caller needs no
    // separate check for either.
    QCOMPARE(tree.string(QStringLiteral("real")), std::nullopt);
    QCOMPARE(tree.integer(QStringLiteral("missing")), std::nullopt);
    QCOMPARE(tree.boolean(QStringLiteral("data")), std::nullopt);
    QVERIFY(tree.dict(QStringLiteral("list")) == nullptr);
    // Indexing a missing key gives an absent value that can be indexed again, so a path of any
    // length can be followed without checking each step.
    QVERIFY(tree[QStringLiteral("child")][QStringLiteral("nothing")][QStringLiteral("deeper")].isAbsent());
    QCOMPARE(tree[QStringLiteral("child")].integer(QStringLiteral("alpha")), -42);
    // An unsigned value past the signed range is not an integer to signed readers.
    QCOMPARE(tree[QStringLiteral("child")].integer(QStringLiteral("big")), std::nullopt);
    // The raw form still gives the full 64 bits that the signed accessor declines to return.
    QCOMPARE(tree[QStringLiteral("child")][QStringLiteral("big")].rawInteger()->bits, 18446744073709551615ull);
    // A stored false is a value, distinct from the empty result for a missing key.
    QCOMPARE(tree.boolean(QStringLiteral("no")), false);
}

void TestPlistValue::dict_keepsInsertionOrder()
{
    PlistDict dict;
    dict.insert(QStringLiteral("b"), PlistValue::fromInt(1));
    dict.insert(QStringLiteral("a"), PlistValue::fromInt(2));
    // The second insert of "b" changes its value from 1 to 3 and leaves it first, so two entries
    // remain, in the order b, a.
    dict.insert(QStringLiteral("b"), PlistValue::fromInt(3));
    QCOMPARE(dict.size(), 2u);
    QCOMPARE(dict.entries()[0].first, QStringLiteral("b"));
    QCOMPARE(dict.entries()[0].second.integer(), 3);
    // The order also has to survive a binary file; entries sorted by key on the way would put "a"
    // first.
    const PlistValue read = PlistCodec::read(PlistCodec::writeBinary(PlistValue(dict)));
    QCOMPARE(read.dict()->entries()[0].first, QStringLiteral("b"));
    QVERIFY(dict.remove(QStringLiteral("b")));
    // The result tells whether there was something to remove, so the second attempt gives false.
    QVERIFY(!dict.remove(QStringLiteral("b")));
}

// Two other tests fill their tables by calling this function, so a row added here runs there as
// well.
void TestPlistValue::roundTrip_data()
{
    QTest::addColumn<bool>("binary");
    QTest::newRow("binary") << true;
    QTest::newRow("xml") << false;
}

void TestPlistValue::roundTrip()
{
    QFETCH(bool, binary);
    const PlistValue tree = sampleTree();
    const QByteArray bytes = binary ? PlistCodec::writeBinary(tree) : PlistCodec::writeXml(tree);
    // The signature is present exactly when the binary writer was used, so one comparison covers
    // both rows.
    QCOMPARE(bytes.startsWith("bplist00"), binary);
    const PlistValue read = PlistCodec::read(bytes);
    const PlistValue expected = binary ? tree : withWholeSecondDate(tree);
    // Comparing the trees as XML text first makes a failure print the differing text. The
    // comparison of the values below is the stricter one, since XML drops the fraction of the
    // date.
    QCOMPARE(QString::fromUtf8(PlistCodec::writeXml(read)), QString::fromUtf8(PlistCodec::writeXml(expected)));
    QCOMPARE(read, expected);
    // For the binary row the date is compared in whole microseconds: 712345678.123456 times 1e6
    // rounds to 712345678123456. A double of this size has steps of about 0.12 microseconds, so
    // that rounding is exact enough.
    const PlistDate date = *read[QStringLiteral("date")].date();
    if (binary)
        QCOMPARE(qRound64(date.secondsSinceReference * 1e6), 712345678123456LL);
}

// What is written as XML reads back as it was, or is refused when XML cannot hold it.
void TestPlistValue::writeXml_readsBackOrRefuses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("written");
    // An XML parser turns a literal "\r\n" or "\r" into "\n". The text comes back unchanged only
    // if the writer puts carriage returns out as character references.
    QTest::newRow("a carriage return") << QStringLiteral("a\r\nb\rc") << true;
    // XML 1.0 has no way to hold U+0001, not even as a character reference.
    QTest::newRow("a control character") << QStringLiteral("a\x01b") << false;
    // Half a surrogate pair is no character and has no valid UTF-8 form.
    QTest::newRow("an unpaired surrogate") << QString(QChar(0xD800)) << false;
}

void TestPlistValue::writeXml_readsBackOrRefuses()
{
    QFETCH(QString, text);
    QFETCH(bool, written);
    PlistDict dict;
    // The text serves as key and as value, so the writer's handling of both is tested.
    dict.insert(text, PlistValue(text));
    const auto error = errorOf([&] { QCOMPARE(PlistCodec::read(PlistCodec::writeXml(dict)), PlistValue(dict)); });
    QCOMPARE(!error, written);
}

void TestPlistValue::read_badInput_throws_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("code");
    const int bad = PlistCodec::NotAPropertyList;
    const QByteArray good = PlistCodec::writeBinary(sampleTree());
    QTest::newRow("empty") << QByteArray() << bad;
    QTest::newRow("text") << QByteArray("hello, world") << bad;
    // Eight bytes of signature and nothing else: there is no room for the 32-byte trailer that a
    // binary list ends with.
    QTest::newRow("magic only") << QByteArray("bplist00") << bad;
    QTest::newRow("truncated binary") << good.left(good.size() / 2) << bad;
    // The trailer is the last 32 bytes, so cutting 20 leaves only 12 of them and moves the place
    // where a reader looks for it.
    QTest::newRow("binary without trailer") << good.left(good.size() - 20) << bad;
    QTest::newRow("broken xml") << QByteArray("<?xml version=\"1.0\"?><plist><dict><key>a</key>") << bad;
    QTest::newRow("json") << QByteArray("{\"a\": 1}") << bad;
    // A keyed archive's reference, as XML writes it: refused as the binary one is.
    QTest::newRow("xml UID") << QByteArray("<plist version=\"1.0\"><array><dict><key>CF$UID</key>"
                                           "<integer>5</integer></dict></array></plist>")
                             << int(PlistCodec::HoldsUid);
    QByteArray garbled = good;
    // Bytes 8, 15, 22 and so on are overwritten. The signature in bytes 0 to 7 stays whole, so the
    // file still goes to the binary reader.
    for (qsizetype i = 8; i < garbled.size(); i += 7)
        garbled[i] = char(0xFF);
    QTest::newRow("garbled binary") << garbled << bad;
    // The root is at depth 0, so kMaxDepth + 2 arrays put the innermost one a level too deep.
    const QByteArray deep = QByteArray("<plist>") + QByteArray("<array>").repeated(PlistCodec::kMaxDepth + 2)
        + QByteArray("</array>").repeated(PlistCodec::kMaxDepth + 2) + QByteArray("</plist>");
    QTest::newRow("xml nested too deeply") << deep << int(PlistCodec::TooDeep);
    // Fails late, after much of a large tree is built.
    QByteArray largeGarbled = PlistCodec::writeBinary(largeTree());
    // The last 8 bytes of a binary list hold the position of its offset table, the highest byte
    // first. Going through hexadecimal text reads them in that order on any machine.
    const qsizetype tableOffset = qsizetype(largeGarbled.right(8).toHex().toULongLong(nullptr, 16));
    // These are the last 200 bytes of objects, just ahead of the table. The length stays the same,
    // so the table and the trailer still point to the right places.
    largeGarbled.replace(tableOffset - 200, 200, QByteArray(200, char(0xFF)));
    QTest::newRow("large binary garbled at its end") << largeGarbled << bad;
    // The list is malformed as well as too deep, so the expected code shows that the depth limit
    // acts before the missing end tags are noticed.
    QTest::newRow("xml nested 200,000 deep, never closed")
        << QByteArray("<plist>") + QByteArray("<dict><key>k</key>").repeated(200000) << int(PlistCodec::TooDeep);
    // The XML reader's time grows with the square of an element's attributes.
    QByteArray attributes;
    // The loop includes 64, so the names run from a0 to a64, 65 in all. They differ because a
    // repeated attribute would make the XML malformed for another reason.
    for (int i = 0; i <= 64; ++i)
        attributes += " a" + QByteArray::number(i) + "=\"\"";
    QTest::newRow("xml element of 65 attributes") << "<plist><dict" + attributes + "/></plist>" << bad;
    // And with the size of a document type's attribute lists.
    const QByteArray attributeList
        = "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ATTLIST string a CDATA \"x\">]><plist><string/></plist>";
    QTest::newRow("xml attribute list declared") << attributeList << bad;
    // The "</array>" in the CDATA section and the one in the comment close nothing. With the first
    // array, kMaxDepth + 2 are open, one level too deep. A count that took either text for an end
    // tag would find kMaxDepth + 1 and let the file through.
    QTest::newRow("xml depth hidden from a naive count")
        << QByteArray("<plist><array><string><![CDATA[</array>]]></string><!-- </array> -->")
            + QByteArray("<array>").repeated(PlistCodec::kMaxDepth + 1) + QByteArray("</plist>")
        << int(PlistCodec::TooDeep);
}

void TestPlistValue::read_badInput_throws()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, code);
    const auto error = errorOf([&] { PlistCodec::read(bytes); });
    // This has to come first, as the checks below go through the error and there is none when the
    // read succeeds.
    QVERIFY2(error, "bad input was accepted");
    QCOMPARE(error->domain(), PlistCodec::kErrorDomain);
    QCOMPARE(error->code(), code);
}

// Shapes our writer never makes: other writers use any width from 1 to 8 bytes for offsets and
// references. A UID, which no file we read holds, is refused with an error of its own; an ASCII
// string holding a byte over 0x7F is refused.
void TestPlistValue::read_binaryShapes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("code"); // 0: read as `expected`
    QTest::addColumn<PlistValue>("expected");
    // {"k": ["v", 300]}, with references of `width` bytes.
    const auto tree = [](int width) {
        const auto ref = [width](quint64 index) { return PlistBytes::bigEndian(index, width); };
        // Object 0 is a dictionary of one entry, key object 1 and value object 2. Object 1 is "k",
        // and object 2 an array of objects 3 and 4. Object 3 is "v", and object 4 a two-byte
        // integer, 0x012C, which is 300.
        return QList<QByteArray> { "\xD1" + ref(1) + ref(2), "\x51k", "\xA2" + ref(3) + ref(4), "\x51v",
            QByteArray("\x11\x01\x2C", 3) };
    };
    PlistDict expected;
    expected.insert(QStringLiteral("k"), PlistArray { PlistValue(QStringLiteral("v")), PlistValue::fromInt(300) });
    // These are the widths that no built-in integer type has, so a reader has to put the number
    // together byte by byte.
    for (const int width : { 3, 5, 6, 7 }) {
        QTest::addRow("offsets and references of %d bytes", width)
            << PlistBytes::fromObjects(tree(width), 0, width, width) << 0 << PlistValue(expected);
    }
    // The two widths are separate fields of the trailer, and a reader that used one for both would
    // fail here.
    QTest::newRow("offsets of 7 bytes, references of 3")
        << PlistBytes::fromObjects(tree(3), 0, 7, 3) << 0 << PlistValue(expected);
    // Object 0 is an array holding object 1, and 0x80 0x05 is the UID 5. References are two bytes
    // wide here.
    QTest::newRow("a UID") << PlistBytes::fromObjects({ QByteArray("\xA1\x00\x01", 3), QByteArray("\x80\x05", 2) })
                           << int(PlistCodec::HoldsUid) << PlistValue();
    // 0x53 marks an ASCII string of three bytes. The literal is split because a hexadecimal escape
    // takes in the hex digits that follow it, and "a" and "b" are such digits.
    QTest::newRow("an ASCII string with a byte over 0x7F")
        << PlistBytes::fromObjects({ QByteArray("\x53" "ab\xE9") }) << int(PlistCodec::NotAPropertyList) << PlistValue();
}

void TestPlistValue::read_binaryShapes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, code);
    QFETCH(PlistValue, expected);
    compareRead(bytes, code, expected);
}

// XML as Python's plistlib reads it, with its values, and refusing what it refuses.
void TestPlistValue::read_xmlAsPythonReadsIt_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("code"); // 0: read as `expected`
    QTest::addColumn<PlistValue>("expected");
    const auto xml = [](const char *value) {
        return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">") + value + "</plist>\n";
    };
    const QString accented = QStringLiteral("é");
    const QString utf16 = QStringLiteral("\uFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?><plist><string>é</string></plist>");
    // The leading U+FEFF becomes the byte-order mark. The units are in the machine's own order, FF
    // FE first on a little-endian one, and the loop below swaps each pair to give FE FF.
    QByteArray littleEndian(reinterpret_cast<const char *>(utf16.utf16()), utf16.size() * 2);
    QByteArray bigEndian = littleEndian;
    for (qsizetype i = 0; i < bigEndian.size(); i += 2)
        std::swap(bigEndian[i], bigEndian[i + 1]);
    const int bad = PlistCodec::NotAPropertyList;
    // Taken as octal, 0123 would be 83.
    QTest::newRow("an integer with a leading zero is decimal")
        << xml("<integer>0123</integer>") << 0 << PlistValue::fromInt(123);
    // Python allows an underscore after the 0x prefix, and 0x1F is 31.
    QTest::newRow("a hexadecimal integer") << xml("<integer>0x_1F</integer>") << 0 << PlistValue::fromInt(31);
    QTest::newRow("UTF-16, little-endian") << littleEndian << 0 << PlistValue(accented);
    QTest::newRow("UTF-16, big-endian") << bigEndian << 0 << PlistValue(accented);
    QTest::newRow("UTF-8 with a byte-order mark")
        << "\xEF\xBB\xBF" + xml("<string>\xC3\xA9</string>") << 0 << PlistValue(accented);
    QTest::newRow("a key inside an array") << xml("<array><key>a</key><string>b</string></array>") << bad
                                           << PlistValue();
    QTest::newRow("a key with no value") << xml("<dict><key>a</key></dict>") << bad << PlistValue();
    QTest::newRow("not an integer") << xml("<integer>not integer</integer>") << bad << PlistValue();
    QTest::newRow("not a real") << xml("<real>not real</real>") << bad << PlistValue();
    // The NUL replaces a "#" afterwards, because the helper takes a C string and would stop at a
    // NUL in the literal.
    QTest::newRow("a NUL character") << xml("<string>a#b</string>").replace('#', '\0') << bad << PlistValue();
    // An element is known by its whole name: one with a prefix is passed over, as any unknown one.
    QTest::newRow("a prefixed value in a dictionary")
        << xml("<dict><key>URLString</key><p:string>x</p:string></dict>") << bad << PlistValue();
    // In the dictionary above, passing over the prefixed element leaves a key without a value,
    // which is an error. In an array nothing is missing, so the read succeeds with "y" alone.
    QTest::newRow("a prefixed value in an array") << xml("<array><p:string>x</p:string><string>y</string></array>") << 0
                                                  << PlistValue(PlistArray { PlistValue(QStringLiteral("y")) });
    // Declarations in the document type: entities are refused, others read.
    const auto withSubset = [&xml](const char *subset) {
        // The declaration goes in between the XML declaration and the root element. The end tag
        // "</plist>" does not contain "<plist", so only one place is changed.
        return xml("<string>v</string>").replace("<plist", QByteArray("<!DOCTYPE plist [") + subset + "]>\n<plist");
    };
    QTest::newRow("an entity declared") << withSubset("<!ENTITY e \"x\">") << bad << PlistValue();
    QTest::newRow("a parameter entity declared") << withSubset("<!ENTITY % e \"x\">") << bad << PlistValue();
    // The word ENTITY in a comment declares nothing, so a plain search for it would refuse this
    // file wrongly.
    QTest::newRow("an element declared, and an entity only in a comment")
        << withSubset("<!ELEMENT string (#PCDATA)><!-- <!ENTITY e \"x\"> -->") << 0 << PlistValue(QStringLiteral("v"));
}

void TestPlistValue::read_xmlAsPythonReadsIt()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, code);
    QFETCH(PlistValue, expected);
    compareRead(bytes, code, expected);
}

// Text is read in the encoding the XML declaration names, as Python's plistlib reads it: bytes that
// are no character of it are refused, never read as U+FFFD. Encodings of more than a byte a
// character other than UTF-8 and UTF-16 are refused whatever the text.
void TestPlistValue::read_xmlDeclaredEncoding_asPythonReadsIt_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("code"); // 0: read as `expected`
    QTest::addColumn<PlistValue>("expected");
    // The text goes in as raw bytes without conversion, so a row can hold bytes that the named
    // encoding does not define.
    const auto declared = [](const char *encoding, const QByteArray &text) {
        return QByteArray("<?xml version=\"1.0\" encoding=\"") + encoding + "\"?>\n<plist version=\"1.0\"><string>"
            + text + "</string></plist>\n";
    };
    // UTF-16 with a byte-order mark, `units` standing for "#" in the string's text.
    const auto utf16 = [](bool bigEndian, std::initializer_list<char16_t> units) {
        QString text
            = QStringLiteral("\uFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?><plist><string>a#</string></plist>");
        // The units are copied as they are, so a lone surrogate reaches the bytes without being
        // replaced.
        text.replace(
            QLatin1Char('#'), QString(reinterpret_cast<const QChar *>(std::data(units)), qsizetype(units.size())));
        QByteArray bytes;
        for (const QChar c : std::as_const(text)) {
            // Splitting each unit by shift and mask gives the requested byte order on any machine.
            const char high = char(c.unicode() >> 8);
            const char low = char(c.unicode() & 0xFF);
            bytes.append(bigEndian ? high : low).append(bigEndian ? low : high);
        }
        return bytes;
    };
    const int bad = PlistCodec::NotAPropertyList;
    QTest::newRow("US-ASCII holding UTF-8") << declared("US-ASCII", "Caf\xC3\xA9 menu") << bad << PlistValue();
    QTest::newRow("US-ASCII holding 0xE9") << declared("us-ascii", "Caf\xE9") << bad << PlistValue();
    // The text closes the string, adds one of 64 KiB and opens a third that holds the bad byte. A
    // check that looked only at the start of the file would miss it.
    QTest::newRow("US-ASCII holding 0xE9 far into the text")
        << declared("US-ASCII", "</string><string>" + QByteArray("x").repeated(64 * 1024) + "</string><string>\xE9")
        << bad << PlistValue();
    QTest::newRow("US-ASCII") << declared("US-ASCII", "Cafe menu") << 0 << PlistValue(QStringLiteral("Cafe menu"));
    QTest::newRow("ISO-8859-8 holding its unassigned 0xA1") << declared("ISO-8859-8", "\xA1") << bad << PlistValue();
    QTest::newRow("ISO-8859-8") << declared("ISO-8859-8", "\xE0") << 0 << PlistValue(QStringLiteral("\u05D0"));
    QTest::newRow("windows-1252 holding its unassigned 0x81")
        << declared("windows-1252", "\x81") << bad << PlistValue();
    QTest::newRow("windows-1252 holding its unassigned 0x90") << declared("cp1252", "\x90") << bad << PlistValue();
    QTest::newRow("windows-1252") << declared("windows-1252", "\x80") << 0 << PlistValue(QStringLiteral("\u20AC"));
    // ISO-8859-1 maps each byte to the code point of the same number, so 0x81 is a valid control
    // character here, though windows-1252 leaves it undefined.
    QTest::newRow("ISO-8859-1") << declared("ISO-8859-1", "\x81\xE9") << 0
                                << PlistValue(QStringLiteral("\u0081\u00E9"));
    QTest::newRow("KOI8-R") << declared("KOI8-R", "\xC1") << 0 << PlistValue(QStringLiteral("\u0430"));
    // The text is plain ASCII, so it is the encoding itself that is refused and not a byte in it.
    QTest::newRow("Shift_JIS") << declared("Shift_JIS", "abc") << bad << PlistValue();
    // The pair gives 0x10000 + (0x3D << 10) + 0x200, which is 0x1F600.
    QTest::newRow("UTF-16 holding a pair")
        << utf16(false, { 0xD83D, 0xDE00 }) << 0 << PlistValue(QStringLiteral("a\U0001F600"));
    QTest::newRow("UTF-16 holding a lone low surrogate") << utf16(false, { 0xDC00, 'b' }) << bad << PlistValue();
    QTest::newRow("UTF-16 holding a lone high surrogate at the end") << utf16(true, { 0xD800 }) << bad << PlistValue();
    // Python's plistlib takes the unit after it for its low half and reads another character.
    QTest::newRow("UTF-16 holding a lone high surrogate") << utf16(false, { 0xD800, 'b' }) << bad << PlistValue();
}

void TestPlistValue::read_xmlDeclaredEncoding_asPythonReadsIt()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, code);
    QFETCH(PlistValue, expected);
    compareRead(bytes, code, expected);
    // The refusals must come from the decoding. Another error with the same code, such as one
    // about the structure, would show up here by its message.
    if (const auto error = errorOf([&] { PlistCodec::read(bytes); }))
        QCOMPARE(error->message(), PlistCodec::undecodableText().message());
}

// A large file's tree read on one thread is changed, partly kept and destroyed on others; with
// LeakSanitizer this also shows that all of it is freed.
void TestPlistValue::read_largeFile_treeOutlivesReadAndThread()
{
    const PlistValue tree = largeTree();
    const QByteArray bytes = PlistCodec::writeBinary(tree);
    // Makes sure that the tree is still large enough for this test to mean something, should
    // largeTree be cut down.
    QVERIFY(bytes.size() > 1024 * 1024);
    // The async policy forces a thread of its own; a deferred call would run in get() on this one.
    // The bytes are captured by reference and read by both threads at once, so they must stay
    // alive and unchanged until both results are in.
    const auto readInThread
        = [&bytes] { return std::async(std::launch::async, [&bytes] { return PlistCodec::read(bytes); }); };
    std::future<PlistValue> first = readInThread();
    std::future<PlistValue> second = readInThread();
    PlistValue read = first.get();
    QCOMPARE(read, tree);

    const PlistArray &items = *tree.array(QStringLiteral("Items"));
    PlistArray &readItems = *read.dict()->find(QStringLiteral("Items"))->array();
    // Item 10 is moved out and item 20 copied before the tree is changed, so each can later be
    // compared with the original after the tree they came from is gone.
    const PlistValue kept = std::move(readItems[10]);
    PlistDict copied = *readItems[20].dict();
    for (PlistValue &item : readItems) {
        // Item 10 has been moved from and may no longer hold a dictionary, so the pointer is
        // checked.
        if (PlistDict *dict = item.dict())
            dict->insert(QStringLiteral("Added"), PlistValue(true));
    }
    // 15000 of the 30000 items go, items 10 and 20 among them. Memory that one thread handed out
    // is thus partly given back on another.
    readItems.erase(readItems.begin(), readItems.begin() + qsizetype(readItems.size() / 2));
    readItems.shrink_to_fit();
    QCOMPARE(*readItems.back().dict()->find(QStringLiteral("Added")), PlistValue(true));
    // The closure owns the tree and is destroyed when the thread ends, so the tree is freed there.
    // The references into it are dangling from here on.
    std::thread([dying = std::move(read)] {}).join();
    QCOMPARE(second.get(), tree);
    // Carved from the blocks the first tree left.
    QCOMPARE(PlistCodec::read(bytes), tree);

    QCOMPARE(kept, items[10]);
    // Changing the copy of a dictionary whose tree is gone shows that it owns its entries; the URL
    // must still equal the original one.
    copied.insert(QStringLiteral("Title"), PlistValue(QStringLiteral("Changed")));
    QCOMPARE(copied.value(QStringLiteral("URLString")), items[20][QStringLiteral("URLString")]);
}

void TestPlistValue::readFile_errors_keepErrno()
{
    const QString dir = QDir::tempPath();
    try {
        PlistCodec::readFile(dir + QStringLiteral("/does-not-exist.plist"));
        QFAIL("no error for a missing file");
    } catch (const DomainError &error) {
        // The system's error number is kept alongside the codec's own code, so a caller can tell a
        // missing file from one it may not open.
        QCOMPARE(error.sysErrno(), ENOENT);
        QVERIFY(!error.isAccessDenied());
    }
    QCOMPARE(DomainError(QStringLiteral("x"), -1, QString(), EACCES).isAccessDenied(), true);
    QCOMPARE(DomainError(QStringLiteral("x"), -1, QString(), EPERM).isAccessDenied(), true);
}

void TestPlistValue::readFile_hostileFile_failsAndLeavesItAlone_data()
{
    // The names "fifo", "directory", "sparse", "file" and "foreign" are handled one by one;
    // another text is taken as the target of a symbolic link, as "/dev/zero" is.
    QTest::addColumn<QString>("kind"); // "file" holds `bytes`
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("expectedErrno");
    const int unreadable = PlistCodec::ReadFailed;
    // Opening a FIFO for reading normally blocks until a writer comes. None does here, so
    // returning at all is part of what is tested.
    QTest::newRow("FIFO") << QStringLiteral("fifo") << QByteArray() << unreadable << EINVAL;
    // A link is followed only to a regular file of the user's own.
    QTest::newRow("symbolic link to /dev/zero") << QStringLiteral("/dev/zero") << QByteArray() << unreadable << ELOOP;
    QTest::newRow("symbolic link to another user's list")
        << QStringLiteral("foreign") << PlistCodec::writeBinary(sampleTree()) << unreadable << ELOOP;
    QTest::newRow("directory") << QStringLiteral("directory") << QByteArray() << unreadable << EINVAL;
    QTest::newRow("sparse 5 GiB") << QStringLiteral("sparse") << QByteArray() << unreadable << EFBIG;
    QTest::newRow("XML nested 200,000 deep")
        << QStringLiteral("file")
        << QByteArray("<?xml version=\"1.0\"?><plist>") + QByteArray("<array>").repeated(200000)
            + QByteArray("</array>").repeated(200000) + QByteArray("</plist>")
        << int(PlistCodec::TooDeep) << 0;
    QTest::newRow("binary nested too deeply")
        << QStringLiteral("file") << PlistBytes::nestedArrays(PlistCodec::kMaxDepth + 1) << int(PlistCodec::TooDeep)
        << 0;
    // If each reference got its own copy, this would be 30,000 times 65,536 bytes, about 1.8 GiB,
    // from a file that needs the data only once.
    QTest::newRow("64 KiB of data referenced 30,000 times") << QStringLiteral("file")
                                                            << PlistBytes::sharedData(30000, 64 * 1024)
                                                            << int(PlistCodec::TooLarge) << 0;
}

void TestPlistValue::readFile_hostileFile_failsAndLeavesItAlone()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(int, code);
    QFETCH(int, expectedErrno);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Bookmarks.plist"));
    const QByteArray name = QFile::encodeName(path);
    constexpr qint64 kSparseSize = qint64(5) << 30;
    // The kind "foreign" makes nothing in this chain; the last branch leaves it out so that it is
    // not linked as a path. It is set up below, where the test may have to be skipped.
    if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    else if (kind == QLatin1String("directory"))
        QVERIFY(QDir().mkpath(path));
    else if (kind == QLatin1String("sparse"))
        writeFile(path, "bplist00");
    else if (kind == QLatin1String("file"))
        writeFile(path, bytes);
    else if (kind != QLatin1String("foreign"))
        QVERIFY(QFile::link(kind, path));
    if (kind == QLatin1String("foreign")) {
        const QString theirs = dir.filePath(QStringLiteral("theirs.plist"));
        writeFile(theirs, bytes);
        if (!TestFiles::giveToOtherUser(theirs))
            QSKIP("only the superuser can give a file to another user");
        QVERIFY(QFile::link(theirs, path));
    }
    // Growing the file leaves a hole after the signature, so 5 GiB take hardly any disk space, and
    // the file still begins like a binary list.
    if (kind == QLatin1String("sparse"))
        QCOMPARE(::truncate(name.constData(), kSparseSize), 0);
    // The baseline is taken after the file has been prepared, so the memory used for that is not
    // counted against the read.
    const qint64 peakBefore = resetPeakMemory();

    const auto error = errorOf([&] { PlistCodec::readFile(path); });

    QVERIFY(error);
    QCOMPARE(error->domain(), PlistCodec::kErrorDomain);
    QCOMPARE(error->code(), code);
    // It is 0 where the system calls worked and only the content was refused.
    QCOMPARE(error->sysErrno(), expectedErrno);
    // The limit is 128 MiB, far below the 5 GiB of the sparse file and the 1.8 GiB of the expanded
    // references. Where the system gives no memory figures both numbers are 0 and the check
    // passes.
    QVERIFY2(peakMemory() - peakBefore < (qint64(128) << 20), "reading took far more memory than the file");
    if (kind == QLatin1String("file")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), bytes);
    } else if (kind == QLatin1String("sparse")) {
        // Only the size is compared, since reading the content back would take 5 GiB of memory.
        QCOMPARE(QFileInfo(path).size(), kSparseSize);
    }
}

void TestPlistValue::readFileKeeping_keepsOnlyListedKeys_data()
{
    roundTrip_data();
}

void TestPlistValue::readFileKeeping_keepsOnlyListedKeys()
{
    QFETCH(bool, binary);
    // The date has whole seconds for both formats, so one expected tree serves both rows.
    const PlistValue tree = withWholeSecondDate(sampleTree());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Bookmarks.plist"));
    writeFile(path, binary ? PlistCodec::writeBinary(tree) : PlistCodec::writeXml(tree));

    // Keys are matched at each level: "zeta" and "min" are found inside "child", which has to be
    // listed itself for them to be reached. The order of this list does not matter, as the result
    // follows the file.
    const PlistValue read = PlistCodec::readFileKeeping(path, {"list", "zeta", "child", "min", "date"});

    PlistDict child;
    child.insert(QStringLiteral("zeta"), tree[QStringLiteral("child")][QStringLiteral("zeta")]);
    child.insert(QStringLiteral("min"), PlistValue::fromInt(INT64_MIN));
    PlistDict expected;
    expected.insert(QStringLiteral("child"), child);
    expected.insert(QStringLiteral("date"), tree[QStringLiteral("date")]);
    // An array under a listed key is kept with its plain values, here a text, a zero and an empty
    // dictionary.
    expected.insert(QStringLiteral("list"), tree[QStringLiteral("list")]);
    QCOMPARE(read, PlistValue(expected));
}

void TestPlistValue::readFileKeeping_largeFile()
{
    const PlistValue tree = largeTree();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Bookmarks.plist"));
    writeFile(path, PlistCodec::writeBinary(tree));

    // The filter also reaches into the dictionaries of an array: each item loses its URL and tags
    // and keeps its title.
    PlistValue read = PlistCodec::readFileKeeping(path, { "Items", "Title" });

    PlistArray titles;
    for (const PlistValue &item : *tree.array(QStringLiteral("Items"))) {
        PlistDict kept;
        kept.insert(QStringLiteral("Title"), item[QStringLiteral("Title")]);
        titles.push_back(std::move(kept));
    }
    PlistDict expected;
    expected.insert(QStringLiteral("Items"), std::move(titles));
    QCOMPARE(read, PlistValue(expected));
    std::thread([dying = std::move(read)] {}).join();
}

// A dictionary {"dropped": object 2} whose entry is left out, followed by `rest` (objects 2, 3, ...).
void TestPlistValue::readFileKeeping_checksWhatItLeavesOut_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("code");
    // Object 0 has one entry, with key object 1 and value object 2, in two-byte references. 0x57
    // marks an ASCII string of seven bytes, "dropped". What a row adds therefore starts at index
    // 2.
    const QList<QByteArray> head{QByteArray("\xD1\x00\x01\x00\x02", 5), QByteArray("\x57" "dropped")};
    QList<QByteArray> deep = head;
    // Array i is object i + 2 and holds object i + 3. The root is at depth 0, so the kMaxDepth + 1
    // arrays lie at depths 1 to kMaxDepth + 1, the last one level too deep. Its reference is to
    // the string added below.
    for (int i = 0; i <= PlistCodec::kMaxDepth; ++i)
        deep << QByteArray("\xA1", 1) + char((i + 3) >> 8) + char((i + 3) & 0xFF);
    deep << QByteArray("\x51x", 2);
    // Object 2 is an array that holds object 2, so following it would never end.
    QTest::newRow("a cycle") << PlistBytes::fromObjects(head + QList{QByteArray("\xA1\x00\x02", 3)})
                             << int(PlistCodec::NotAPropertyList);
    // The marker 0x5F says that the length follows, and 0x10 0xFF gives 255, while a single
    // character is there.
    QTest::newRow("a string running past the objects")
        << PlistBytes::fromObjects(head + QList{QByteArray("\x5F\x10\xFFx", 4)}) << int(PlistCodec::NotAPropertyList);
    // The array refers to object 9, but the list has only objects 0 to 2.
    QTest::newRow("a reference to no object")
        << PlistBytes::fromObjects(head + QList{QByteArray("\xA1\x00\x09", 3)}) << int(PlistCodec::NotAPropertyList);
    QTest::newRow("nested too deeply") << PlistBytes::fromObjects(deep) << int(PlistCodec::TooDeep);
    QTest::newRow("an ASCII string with a byte over 0x7F")
        << PlistBytes::fromObjects(head + QList{QByteArray("\x52" "a\xE9")}) << int(PlistCodec::NotAPropertyList);
    // The count 0x7530 is 30,000, each reference names object 3, and that holds 0x00010000 bytes
    // of data, 64 KiB. The file is some 126 KB, yet its expansion would be about 1.8 GiB.
    QTest::newRow("64 KiB of data referenced 30,000 times")
        << PlistBytes::fromObjects(head
                                   + QList{QByteArray("\xAF\x11\x75\x30", 4) + QByteArray("\x00\x03", 2).repeated(30000),
                                           QByteArray("\x4F\x12\x00\x01\x00\x00", 6) + QByteArray(64 * 1024, 'd')})
        << int(PlistCodec::TooLarge);
}

void TestPlistValue::readFileKeeping_checksWhatItLeavesOut()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, code);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Bookmarks.plist"));
    writeFile(path, bytes);
    // Both readers must give the same error. The key "kept" is not in the file, so the second one
    // leaves the whole entry out and still has to check it.
    for (const auto &read : std::initializer_list<std::function<void()>>{
             [&] { PlistCodec::readFile(path); }, [&] { PlistCodec::readFileKeeping(path, {"kept"}); }}) {
        const auto error = errorOf(read);
        QVERIFY2(error, "bad input was accepted");
        QCOMPARE(error->code(), code);
    }
}

void TestPlistValue::rootEntryEdit_keepsTheRestAndOthersReadIt_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("texts"); // the new value: an array of this many different texts
    QTest::addColumn<bool>("edited"); // false: not a binary list with a dictionary root
    QTest::addColumn<bool>("fits"); // false: its objects do not fit the file's references
    PlistDict twenty;
    // A count above 14 does not fit the low half of a marker byte and follows as an integer, so
    // the references of this root start further in than those of a small one.
    for (int i = 0; i < 20; ++i)
        twenty.insert(QStringLiteral("k%1").arg(i), PlistArray { PlistValue::fromInt(i) });
    PlistDict small;
    small.insert(QStringLiteral("a"), QStringLiteral("b"));
    const QByteArray ref3a = PlistBytes::bigEndian(1, 3);
    const QByteArray ref3b = PlistBytes::bigEndian(2, 3);
    // The same content as the small dictionary, {"a": "b"}, but with offsets and references of
    // three bytes, which an edit has to go on using.
    const QByteArray threeByteWidths = PlistBytes::fromObjects({ QByteArray("\xD1", 1) + ref3a + ref3b,
                                                                   QByteArray("\x51"
                                                                              "a"),
                                                                   QByteArray("\x51"
                                                                              "b") },
        0, 3, 3);
    QTest::newRow("an entry replaced") << PlistCodec::writeBinary(sampleTree()) << QStringLiteral("list") << 3 << true
                                       << true;
    QTest::newRow("an entry added") << PlistCodec::writeBinary(sampleTree()) << QStringLiteral("Sync") << 3 << true
                                    << true;
    QTest::newRow("a root of twenty entries")
        << PlistCodec::writeBinary(twenty) << QStringLiteral("k7") << 1 << true << true;
    // 30 texts of 6 or 7 characters take the file past 255 bytes, more than a one-byte offset can
    // address.
    QTest::newRow("offsets outgrow one byte")
        << PlistCodec::writeBinary(small) << QStringLiteral("a") << 30 << true << true;
    QTest::newRow("three-byte offsets and references") << threeByteWidths << QStringLiteral("a") << 3 << true << true;
    // One-byte references can name 256 objects, 0 to 255. With 249 texts the edit still fits; the
    // next row has one more and does not.
    QTest::newRow("up to 256 objects in one-byte references")
        << PlistCodec::writeBinary(small) << QStringLiteral("a") << 249 << true << true;
    QTest::newRow("more than one-byte references reach")
        << PlistCodec::writeBinary(small) << QStringLiteral("a") << 250 << true << false;
    // For this row and the next no edit is opened, so the test ends before the last column is
    // looked at.
    QTest::newRow("XML") << PlistCodec::writeXml(sampleTree()) << QStringLiteral("list") << 3 << false << false;
    QTest::newRow("root is an array") << PlistCodec::writeBinary(PlistArray { PlistValue(small) })
                                      << QStringLiteral("a") << 3 << false << false;
}

void TestPlistValue::rootEntryEdit_keepsTheRestAndOthersReadIt()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, key);
    QFETCH(int, texts);
    QFETCH(bool, edited);
    QFETCH(bool, fits);
    PlistArray value;
    for (int i = 0; i < texts; ++i)
        value.push_back(QStringLiteral("text %1").arg(i));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Bookmarks.plist"));
    writeFile(path, file);
    const LockedFile locked(path);
    const std::unique_ptr<PlistCodec::RootEntryEdit> edit
        = PlistCodec::RootEntryEdit::open(locked, key, PlistCodec::RootEntryEdit::Check::needed);
    // A file that cannot be edited in this way gives a null pointer, not an error.
    QCOMPARE(bool(edit), edited);
    if (!edit)
        return;
    // For a key that the file lacks, such as "Sync", both sides are absent.
    QCOMPARE(edit->current(), PlistCodec::read(file)[key]);
    // When the new objects do not fit, set() returns false and the test stops without calling
    // write().
    QCOMPARE(edit->set(value), fits);
    if (!fits)
        return;
    // Kept runs are taken from the file as it is on disk.
    QByteArray result;
    // The first callback gets new bytes; the second gets a position and a length in the old file,
    // for a run to be copied from there. Both append to one result, so the pieces must come in the
    // order of the new file.
    edit->write({ [&result](QByteArrayView piece) { result.append(piece); },
        [&result, &file](quint64 at, quint64 length) { result.append(file.mid(qsizetype(at), qsizetype(length))); } });

    // The insert replaces an existing entry in its place and adds a new one at the end, and the
    // edited file is expected to match that.
    PlistValue expected = PlistCodec::read(file);
    expected.dict()->insert(key, value);
    QCOMPARE(PlistCodec::read(result), expected);
    // The old objects are kept as they were, ahead of the new ones.
    const qsizetype tableOffset = qsizetype(qFromBigEndian<quint64>(file.constData() + file.size() - 8));
    // The position of the old offset table is in the last 8 bytes of the old file. Everything
    // before it must be the same byte for byte, while the table and the trailer after it may give
    // way.
    QVERIFY(result.startsWith(file.left(tableOffset)));
    // Another reader takes the result.
    QTemporaryFile out;
    QVERIFY(out.open());
    out.write(result);
    // Closing flushes the bytes for the other process. The file itself stays until the object is
    // destroyed, after Python has finished.
    out.close();
    QProcess python;
    python.start(QStringLiteral("python3"),
        { QStringLiteral("-c"),
            QStringLiteral("import plistlib, sys; print(len(plistlib.load(open(sys.argv[1], 'rb'))[sys.argv[2]]))"),
            out.fileName(), key });
    // This also fails when python3 cannot be started.
    QVERIFY(python.waitForFinished(30000));
    // Standard error is compared before the output, so a traceback from Python appears in the
    // failure message.
    QCOMPARE(QString::fromUtf8(python.readAllStandardError()), QString());
    QCOMPARE(python.readAllStandardOutput().trimmed(), QByteArray::number(texts));
}

void TestPlistValue::pythonPlistlib_readsWhatWeWrite_data()
{
    roundTrip_data();
}

void TestPlistValue::pythonPlistlib_readsWhatWeWrite()
{
    QFETCH(bool, binary);
    // plistlib cannot hold integers of 2^63 and above in binary files; leave them out here.
    PlistValue tree = sampleTree();
    // The pointer leads into the tree itself, so the removals below change what is written.
    PlistDict *child = (*tree.dict()).find(QStringLiteral("child"))->dict();
    child->remove(QStringLiteral("big"));
    child->remove(QStringLiteral("edge"));
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write(binary ? PlistCodec::writeBinary(tree) : PlistCodec::writeXml(tree));
    file.close();
    // The raw literal leaves the backslashes for Python to interpret, as in the bytes of "data".
    // The script prints "ok" only after its assertions have passed. It compares just the year of
    // the date, which holds for both formats although XML drops the fraction.
    const char *script = R"(
import plistlib, sys, datetime
with open(sys.argv[1], 'rb') as f:
    p = plistlib.load(f)
c = p['child']
assert list(p.keys())[0] == 'child', list(p.keys())
assert c['zeta'] == '书签栏 ✓ emoji 🌍', c['zeta']
assert c['alpha'] == -42 and c['min'] == -2**63 and c['max'] == 2**63 - 1
assert p['emptyDict'] == {} and p['emptyArray'] == [] and p['emptyString'] == ''
assert p['real'] == 3.25 and p['yes'] is True and p['no'] is False
assert p['data'] == b'\x00\x01\xff<&>'
assert p['list'] == ['a&b<c>', 0, {}]
assert p['date'].year == 2023, p['date']
print('ok')
)";
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(script), file.fileName()});
    QVERIFY(python.waitForFinished(30000));
    QCOMPARE(QString::fromUtf8(python.readAllStandardError()), QString());
    QCOMPARE(python.readAllStandardOutput().trimmed(), QByteArray("ok"));
}

VERDANE_TEST_MAIN(TestPlistValue)
#include "tst_plistvalue.moc"
