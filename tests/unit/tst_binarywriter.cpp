/*
 * Tests the binary property list codec in both directions. Values built by the helpers are written
 * and then read back by the codec itself, by libplist and, where it is installed, by Python's
 * plistlib, so an error shared by the codec's writer and reader still shows. Other tests look at
 * the bytes and the trailer directly, or assemble files from hex to feed the reader input that the
 * writer would not produce. Malformed or oversized input must end in a DomainError with the
 * expected code. As usual in Qt Test, each _data function supplies the rows for the function of
 * the same name.
 */
#include "ErrorCapture.h"
#include "OtherWriters.h"
#include "PlistBytes.h"
#include "TestEnvironment.h"
#include "platform/PlistCodec.h"

#include "platform/DomainError.h"

#include <plist/plist.h>

#include <cmath>
#include <limits>

namespace {

// The numbers from the last 32 bytes of a binary property list, from which a reader finds
// everything else. The object table starts at tableOffset and holds objectCount offsets of
// offsetSize bytes each; containers name their items by object number in refSize bytes.
struct Trailer
{
    int offsetSize = 0;
    int refSize = 0;
    quint64 objectCount = 0;
    quint64 topObject = 0;
    quint64 tableOffset = 0;
};

// Takes the bytes from the most significant on: 01 00 gives 256. The caller must keep size within
// 8 and the range within the array. The cast to quint8 matters, as a signed char above 7f would
// spread its sign over the higher bits.
quint64 bigEndian(const QByteArray &bytes, qsizetype at, int size)
{
    quint64 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | quint8(bytes[at + i]);
    return value;
}

// The first six bytes of the trailer are skipped, then come two sizes of one byte and three
// numbers of eight bytes. The input must have at least 32 bytes.
Trailer trailerOf(const QByteArray &bytes)
{
    const qsizetype at = bytes.size() - 32;
    return Trailer{quint8(bytes[at + 6]), quint8(bytes[at + 7]), bigEndian(bytes, at + 8, 8),
                   bigEndian(bytes, at + 16, 8), bigEndian(bytes, at + 24, 8)};
}

PlistDict dict(std::initializer_list<std::pair<QString, PlistValue>> entries)
{
    PlistDict result;
    for (const auto &[key, value] : entries)
        result.insert(key, value);
    return result;
}

PlistValue str(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// The numbers make the strings distinct even with an empty prefix, so each one takes an object of
// its own and the number of objects can be predicted.
PlistArray strings(int count, const QString &prefix)
{
    PlistArray array;
    for (int i = 0; i < count; ++i)
        array.emplace_back(prefix + QString::number(i));
    return array;
}

PlistDict numberedDict(int count)
{
    PlistDict result;
    for (int i = 0; i < count; ++i)
        result.insert(QStringLiteral("k%1").arg(i), PlistValue::fromInt(i * 1000));
    return result;
}

// A bookmark-like tree with `count` leaves, every one with distinct strings and data.
PlistValue bookmarkTree(int count)
{
    PlistArray leaves;
    for (int i = 0; i < count; ++i) {
        const QString n = QString::number(i);
        // Type and keys repeat from leaf to leaf while the other texts do not, and the title needs
        // UTF-16, so the tree mixes shared strings with both string forms.
        leaves.emplace_back(dict({{"WebBookmarkType", str("WebBookmarkTypeLeaf")},
                                  {"WebBookmarkUUID", QStringLiteral("UUID-") + n},
                                  {"URLString", QStringLiteral("https://example.com/") + n},
                                  {"URIDictionary", dict({{"title", QStringLiteral("标题 ") + n}})},
                                  {"Sync", dict({{"ServerID", QStringLiteral("S") + n}, {"Data", n.toUtf8()}})}}));
    }
    return dict({{"Children", std::move(leaves)}});
}

// `count` bookmarks that all lead to one address of `length` characters, which a writer stores once.
PlistValue sharedAddressTree(int count, int length)
{
    // The fixed part has 23 characters, so length must be at least 23. For 2029 the filler is 2006
    // characters long.
    const QString address = QStringLiteral("https://example.com/?q=") + QString(length - 23, u'a');
    PlistArray leaves;
    for (int i = 0; i < count; ++i) {
        // The number is padded with zeros to 12 digits, which gives each bookmark an identifier of
        // its own with the usual 36 characters.
        leaves.emplace_back(dict({{"WebBookmarkType", str("WebBookmarkTypeLeaf")},
                                  {"WebBookmarkUUID", QStringLiteral("0E4A12C5-9D3B-4F1A-8C2E-%1").arg(i, 12, 10, QChar(u'0'))},
                                  {"URLString", address},
                                  {"URIDictionary", dict({{"title", QStringLiteral("书签 %1").arg(i)}})}}));
    }
    return dict({{"Children", std::move(leaves)}});
}

// Whether libplist reads `node` as `value`. Its date accessor gives whole seconds and truncated
// microseconds, so dates are compared in that form.
bool libplistReadsAs(plist_t node, const PlistValue &value)
{
    switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
        // With equal sizes the walk below runs out on both sides together, so no surplus item of
        // libplist's goes unseen.
        if (!value.dict() || plist_dict_get_size(node) != value.dict()->size())
            return false;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        bool same = true;
        // Both sides are walked in step, so the keys must come in the same order as well as be
        // equal.
        for (const auto &[key, item] : value.dict()->entries()) {
            char *name = nullptr;
            plist_t child = nullptr;
            plist_dict_next_item(node, it, &name, &child);
            // A mismatch is remembered instead of returned at once, because the name and the
            // iterator were allocated by libplist and still have to be freed. The child belongs to
            // the tree and is not freed.
            same = same && child && QString::fromUtf8(name) == key && libplistReadsAs(child, item);
            free(name);
        }
        free(it);
        return same;
    }
    case PLIST_ARRAY: {
        if (!value.array() || plist_array_get_size(node) != value.array()->size())
            return false;
        // Walked with an iterator: looking an item up by its index takes as long as the walk to it.
        plist_array_iter it = nullptr;
        plist_array_new_iter(node, &it);
        bool same = true;
        for (const PlistValue &item : *value.array()) {
            plist_t child = nullptr;
            plist_array_next_item(node, it, &child);
            same = same && child && libplistReadsAs(child, item);
        }
        free(it);
        return same;
    }
    case PLIST_STRING: {
        char *text = nullptr;
        plist_get_string_val(node, &text);
        const bool same = value.string() == QString::fromUtf8(text);
        free(text);
        return same;
    }
    case PLIST_UINT: {
        uint64_t bits = 0;
        plist_get_uint_val(node, &bits);
        // Only the 64 bits are compared, and -1 and 2^64 - 1 have the same ones. Telling them
        // apart is left to the comparison with the codec's own reader.
        return value.rawInteger() && value.rawInteger()->bits == bits;
    }
    case PLIST_REAL: {
        double real = 0;
        plist_get_real_val(node, &real);
        return value.real() == real;
    }
    case PLIST_BOOLEAN: {
        uint8_t boolean = 0;
        plist_get_bool_val(node, &boolean);
        return value.boolean() == (boolean != 0);
    }
    case PLIST_DATA: {
        char *bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        // The length is passed on explicitly, since data may contain zero bytes.
        const bool same = value.data() == QByteArray(bytes, qsizetype(length));
        free(bytes);
        return same;
    }
    case PLIST_DATE: {
        int32_t seconds = 0;
        int32_t micros = 0;
        plist_get_date_val(node, &seconds, &micros);
        const double expected = value.date() ? value.date()->secondsSinceReference : NAN;
        // The fraction loses its sign: -0.5 becomes 0 seconds and 500000 microseconds, just as 0.5
        // would. The sign of such a date is covered by the codec's own comparison in roundTrip.
        return seconds == int32_t(expected) && micros == int32_t(std::fabs((expected - qint64(expected)) * 1000000));
    }
    // Node types without a counterpart among the values count as a mismatch.
    default:
        return false;
    }
}

bool libplistReadsAs(const QByteArray &bytes, const PlistValue &value)
{
    // The root stays null when libplist cannot parse the bytes, and that counts as a mismatch too.
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
    const bool same = root && libplistReadsAs(root, value);
    plist_free(root);
    return same;
}

// A binary property list of the given objects (hex), with one-byte references and offsets.
QByteArray bplist(const QList<QByteArray> &objectsHex, quint64 top = 0)
{
    QByteArray bytes("bplist00");
    QByteArray table;
    for (const QByteArray &hex : objectsHex) {
        // An offset is noted before its object is appended; the first is 8, right after the
        // header. With one byte for each offset, every object has to start below 256, which limits
        // how much a test can put in.
        table.append(char(bytes.size()));
        bytes.append(QByteArray::fromHex(hex));
    }
    const quint64 tableOffset = quint64(bytes.size());
    bytes.append(table);
    return PlistBytes::withTrailer(bytes, 1, 1, quint64(objectsHex.size()), top, tableOffset);
}

// Overwrites bytes in place, counted from the end, so the length stays the same. The trailer's
// fields start at 26 (offset size), 25 (reference size), 24 (object count), 16 (top object) and 8
// (table offset) from the end; 33 is the last byte of the offset table. The array is taken by
// value, so the caller's stays intact.
QByteArray patched(QByteArray bytes, qsizetype fromEnd, const QByteArray &hex)
{
    const QByteArray replacement = QByteArray::fromHex(hex);
    bytes.replace(bytes.size() - fromEnd, replacement.size(), replacement);
    return bytes;
}

} // namespace

class TestBinaryWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void writeBinary_exactBytes();
    void roundTrip_data();
    void roundTrip();
    void writeBinary_throughSink_data();
    void writeBinary_throughSink();
    void writeBinary_sizesRefsAndOffsets_data();
    void writeBinary_sizesRefsAndOffsets();
    void writeBinary_storesEqualStringsOnce();
    void writeBinary_storesEqualStringsOnceInSmallTables();
    void writeBinary_absentValueAsEmptyString();
    void read_stringWithNulCharacter_data();
    void read_stringWithNulCharacter();
    void read_valuesOutliveTheTree();
    void read_sharedContainer_isReadAsACopy_data();
    void read_sharedContainer_isReadAsACopy();
    void read_rejectsMalformed_data();
    void read_rejectsMalformed();
    void write_refusesWhatTheReaderRefuses_data();
    void write_refusesWhatTheReaderRefuses();
};

void TestBinaryWriter::writeBinary_exactBytes()
{
    // {"a": ["é", 1, "a"]}: the key and the equal string share one object; "é" is UTF-16BE.
    const PlistValue root = dict({{"a", PlistArray{str("é"), PlistValue::fromInt(1), str("a")}}});
    // The objects start at 08 (dictionary), 0b ("a"), 0d (array), 11 ("é") and 14 (the integer 1),
    // and the table follows at 16, all in hex. The array's last reference is 01, the object of the
    // key. The trailer then gives five objects, with number 0 on top.
    const QByteArray expected = QByteArray("bplist00", 8)
        + QByteArray::fromHex("d10102" "5161" "a3030401" "6100e9" "1001" // objects
                              "080b0d1114"                                  // offset table
                              "000000000000" "01" "01"                      // trailer
                              "0000000000000005" "0000000000000000" "0000000000000016");
    // Hex on both sides makes a mismatch readable in the test's output.
    QCOMPARE(PlistCodec::writeBinary(root).toHex(), expected.toHex());
}

void TestBinaryWriter::roundTrip_data()
{
    QTest::addColumn<PlistValue>("root");

    // Lengths up to 14 fit into the marker byte, and from 15 on a separate count follows, hence
    // the strings of 14 and 15 characters. U+007F is the last character that fits the ASCII form
    // and U+0080 the first that does not.
    QTest::newRow("strings") << PlistValue(PlistArray{
        str(""), str("plain ascii"), str("14 characters!"), str("fifteen chars.."), str("Ünïcödé é"),
        str("中文书签栏"), str("emoji 😀🏳️‍🌈"), str("\x7f"), str("line\nbreak\ttab"),
        PlistValue(QString(QChar(0x80))), PlistValue(QString(300, QChar(0x4E2D)))});
    // The pairs lie on either side of the limits of one, two and four bytes. The last two values
    // exceed the largest signed number and must not come back negative.
    QTest::newRow("integers") << PlistValue(PlistArray{
        PlistValue::fromInt(0), PlistValue::fromInt(255), PlistValue::fromInt(256), PlistValue::fromInt(65535),
        PlistValue::fromInt(65536), PlistValue::fromInt(0xFFFFFFFFll), PlistValue::fromInt(0x100000000ll),
        PlistValue::fromInt(std::numeric_limits<qint64>::max()), PlistValue::fromInt(-1),
        PlistValue::fromInt(-256), PlistValue::fromInt(std::numeric_limits<qint64>::min()),
        PlistValue::fromUnsigned(quint64(1) << 63), PlistValue::fromUnsigned(std::numeric_limits<quint64>::max())});
    QTest::newRow("reals and booleans") << PlistValue(PlistArray{
        PlistValue(0.0), PlistValue(-2.5), PlistValue(1e-300), PlistValue(3.141592653589793),
        PlistValue(std::numeric_limits<double>::infinity()), PlistValue(true), PlistValue(false)});
    // Besides the edge between 14 and 15 bytes, 70000 is a length that no longer fits into two
    // bytes.
    QTest::newRow("data") << PlistValue(PlistArray{PlistValue(QByteArray()), PlistValue(QByteArray(14, '\x01')),
                                                   PlistValue(QByteArray(15, '\0')),
                                                   PlistValue(QByteArray(70000, '\xff'))});
    // Dates count seconds from the start of 2001, so -978307200 is the start of 1970. The others
    // have fractions on both sides of zero.
    QTest::newRow("dates") << PlistValue(PlistArray{
        PlistDate{0}, PlistDate{12345.678901}, PlistDate{-0.5}, PlistDate{-12345.678901}, PlistDate{-978307200.0},
        PlistDate{2102444800.123456}, PlistDate{776000000.000001}});
    // The limit of 14 applies to containers as well, and a dictionary of 15 entries has 15 keys
    // and 15 values behind one count.
    QTest::newRow("containers") << PlistValue(dict({
        {"empty dict", PlistDict()}, {"empty array", PlistArray()}, {"14 entries", numberedDict(14)},
        {"15 entries", numberedDict(15)}, {"16 entries", numberedDict(16)}, {"15 items", strings(15, "i")},
        {"键 non-ascii key", dict({{"😀", str("x")}})},
        {"nested", PlistArray{PlistArray{PlistArray{dict({{"deep", PlistValue(true)}})}}}}}));
    QTest::newRow("300 objects") << PlistValue(strings(300, "s"));
    // More than 65536 objects need references wider than two bytes.
    QTest::newRow("70000 objects") << PlistValue(strings(70000, "string number "));
    // The writer hands back its table of objects a large page at a time as it writes them.
    QTest::newRow("300000 objects") << PlistValue(strings(300000, "s"));
    QTest::newRow("bookmarks") << bookmarkTree(3000);
    // A file of about 11 KB that expands to 200,000 characters.
    QTest::newRow("100 bookmarks sharing one long address") << sharedAddressTree(100, 2029);
    QTest::newRow("bare string root") << str("just a string");
}

void TestBinaryWriter::roundTrip()
{
    QFETCH(PlistValue, root);

    const QByteArray bytes = PlistCodec::writeBinary(root);
    QVERIFY(bytes.startsWith("bplist00"));
    // Equality with the original is checked with the codec's reader first and then with libplist,
    // which shares no assumption with this writer beyond the format.
    QVERIFY(PlistCodec::read(bytes) == root);
    QVERIFY(libplistReadsAs(bytes, root));

    // QSKIP ends the row here, so the checks that need no Python have to come before it.
    if (OtherWriters::python().isEmpty())
        QSKIP("python3 not found");
    // plistlib reads the bytes and writes them anew, so the comparison below covers its reading of
    // this writer's output as well as this reader's handling of foreign output. An empty result
    // means that it failed.
    const QByteArray fromPython = OtherWriters::plistlib(bytes);
    QVERIFY(!fromPython.isEmpty());
    QVERIFY(PlistCodec::read(fromPython) == root);
}

// The output goes out through a buffer of fixed size. Each row makes one kind of content cross its
// end; a size of -1 means that the total length is not checked.
void TestBinaryWriter::writeBinary_throughSink_data()
{
    QTest::addColumn<PlistValue>("root");
    QTest::addColumn<qsizetype>("size"); // of the output, when it matters

    const qsizetype buffer = PlistCodec::kWriteBuffer;
    QTest::newRow("ASCII string larger than the buffer")
        << PlistValue(PlistArray { PlistValue(QString(buffer + 5, u'a')), str("after") }) << qsizetype(-1);
    // An odd number of bytes before it, so that the buffer ends inside a character.
    QTest::newRow("UTF-16 string larger than the buffer")
        << PlistValue(PlistArray { str("odd"), PlistValue(QString(buffer / 2 + 3, QChar(0x4E2D))) }) << qsizetype(-1);
    QTest::newRow("data larger than two buffers")
        << PlistValue(PlistArray { PlistValue(QByteArray(2 * buffer + 1, '\x7f')), str("after") }) << qsizetype(-1);
    // 300,000 four-byte references in one array, and as many offsets in the table.
    QTest::newRow("references and offsets larger than the buffer") << PlistValue(strings(300000, "s")) << qsizetype(-1);

    // Data sized so that the whole output fills exactly two buffers.
    const auto withData = [](qsizetype size) { return PlistValue(dict({ { "data", QByteArray(size, 'd') } })); };
    const qsizetype guess = 2 * buffer - 100;
    // A trial run measures what the file needs besides the data. Taking that from two buffers
    // gives the data length for the next row, provided that the length fields and offsets have the
    // same width in both runs.
    const qsizetype overhead = PlistCodec::writeBinary(withData(guess)).size() - guess;
    // When the last buffer is exactly full, nothing is left for a final piece, and an empty one
    // must not be sent.
    QTest::newRow("output of exactly two buffers") << withData(2 * buffer - overhead) << 2 * buffer;
}

void TestBinaryWriter::writeBinary_throughSink()
{
    QFETCH(PlistValue, root);
    QFETCH(qsizetype, size);

    QList<qsizetype> pieces;
    QByteArray bytes;
    // The piece is copied at once and only its size is noted, so nothing here depends on the view
    // after the call.
    PlistCodec::writeBinary(root, [&](QByteArrayView piece) {
        pieces << piece.size();
        bytes.append(piece);
    });
    for (const qsizetype piece : pieces)
        QVERIFY2(piece > 0 && piece <= PlistCodec::kWriteBuffer, qPrintable(QString::number(piece)));
    // A single piece would mean that the row is too small to reach the end of the buffer and tests
    // nothing.
    QVERIFY(pieces.size() > 1);
    if (size >= 0)
        QCOMPARE(bytes.size(), size);
    // The way of delivery must not change the output: joined together, the pieces equal the array
    // returned by the other overload.
    QCOMPARE(bytes, PlistCodec::writeBinary(root));
    QVERIFY(PlistCodec::read(bytes) == root);
    QVERIFY(libplistReadsAs(bytes, root));
}

void TestBinaryWriter::writeBinary_sizesRefsAndOffsets_data()
{
    QTest::addColumn<PlistValue>("root");
    QTest::addColumn<int>("refSize");
    QTest::addColumn<int>("offsetSize");

    // 1 array + n strings
    QTest::newRow("255 objects") << PlistValue(strings(254, "")) << 1 << 2;
    // The highest object number here is 255, which would fit into one byte, but references already
    // take two: the width follows the number of objects. The same holds for 65536 objects in the
    // next row, where it jumps from two bytes to four.
    QTest::newRow("256 objects") << PlistValue(strings(255, "")) << 2 << 2;
    QTest::newRow("65536 objects") << PlistValue(strings(65535, "")) << 4 << 4;
    QTest::newRow("tiny file") << PlistValue(PlistArray{str("a")}) << 1 << 1;
}

void TestBinaryWriter::writeBinary_sizesRefsAndOffsets()
{
    QFETCH(PlistValue, root);
    QFETCH(int, refSize);
    QFETCH(int, offsetSize);

    const QByteArray bytes = PlistCodec::writeBinary(root);
    const Trailer trailer = trailerOf(bytes);
    QCOMPARE(trailer.refSize, refSize);
    QCOMPARE(trailer.offsetSize, offsetSize);
    // The strings are distinct, so there is one object for each and one for the array.
    QCOMPARE(trailer.objectCount, quint64(root.array()->size() + 1));
    QCOMPARE(trailer.topObject, quint64(0));
    // The table and the trailer close the file with nothing in between. For the tiny file the
    // objects end at 12, and two offsets of one byte and the 32 bytes of the trailer make 46.
    QCOMPARE(trailer.tableOffset + trailer.objectCount * quint64(offsetSize) + 32, quint64(bytes.size()));
}

void TestBinaryWriter::writeBinary_storesEqualStringsOnce()
{
    // 1000 dictionaries with the same keys and values: 1 array + 1 shared dict layout of
    // objects would need a dictionary each, but every string exists once.
    PlistArray array;
    // "Title" and "中" serve as key and as value, so sharing has to work across both roles. The
    // integers are just 0 and 1 in turn, yet each is stored again, which makes 2004 objects in
    // total.
    for (int i = 0; i < 1000; ++i)
        array.emplace_back(dict({{"Title", str("Title")}, {"中", str("中")}, {"n", PlistValue::fromInt(i % 2)}}));
    const PlistValue root(array);

    const QByteArray bytes = PlistCodec::writeBinary(root);
    // the array, 1000 dictionaries, "Title", "中", "n" and one integer object per dictionary
    QCOMPARE(trailerOf(bytes).objectCount, quint64(1 + 1000 + 3 + 1000));
    QCOMPARE(bytes.count("Title"), 1);
    QVERIFY(PlistCodec::read(bytes) == root);
}

void TestBinaryWriter::writeBinary_storesEqualStringsOnceInSmallTables()
{
    // The writer's table of strings is sized to the strings it expects. Across a hundred small
    // tables, each with texts of its own, some searches run past a table's end and go on at its
    // start, both to add a text and to find it again.
    for (int count = 1; count <= 100; ++count) {
        // A prefix of its own gives each round other texts and so other places in the table.
        const QString prefix = QStringLiteral("table %1 text ").arg(count);
        PlistArray array = strings(count, prefix);
        const PlistArray again = strings(count, prefix); // equal texts in buffers of their own
        array.insert(array.end(), again.begin(), again.end());
        const PlistValue root(array);

        const QByteArray bytes = PlistCodec::writeBinary(root);
        // The second half of the array must add no objects: for a count of 3, six items refer to
        // three strings, and with the array that makes four.
        QCOMPARE(trailerOf(bytes).objectCount, quint64(1 + count));
        QVERIFY(PlistCodec::read(bytes) == root);
    }
}

// An absent value has no form in a property list. Both writers keep its key and store an empty
// string, so the entry survives but comes back as a string.
void TestBinaryWriter::writeBinary_absentValueAsEmptyString()
{
    const PlistValue root = dict({{"gone", PlistValue()}, {"kept", str("x")}});
    const PlistValue expected = dict({{"gone", str("")}, {"kept", str("x")}});
    QVERIFY(PlistCodec::read(PlistCodec::writeBinary(root)) == expected);
    QVERIFY(PlistCodec::read(PlistCodec::writeXml(root)) == expected);
}

void TestBinaryWriter::read_stringWithNulCharacter_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    const QString withNul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    // The first object is an array whose single item is object 1; the second is an ASCII string of
    // three bytes, 61 00 62. A reader that stops at the zero byte would return "a".
    QTest::newRow("binary") << bplist({"a101", "53610062"}) << withNul;
}

void TestBinaryWriter::read_stringWithNulCharacter()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    const PlistValue expected(PlistArray{PlistValue(text)});
    const PlistValue value = PlistCodec::read(bytes);
    QVERIFY(value == expected);
    // Writing must keep the character as well, so the value goes through the writer and the reader
    // once more.
    QVERIFY(PlistCodec::read(PlistCodec::writeBinary(value)) == expected);
}

void TestBinaryWriter::read_valuesOutliveTheTree()
{
    // Strings and data read from a file share large blocks of memory; each still lives and changes
    // as a value of its own.
    PlistArray items = strings(3000, "text ");
    items.emplace_back(QByteArray("data"));
    QString first;
    QString second;
    QString last;
    QByteArray data;
    {
        // The tree exists only within this block, so the copies have to keep their memory alive by
        // themselves afterwards.
        const PlistValue tree = PlistCodec::read(PlistCodec::writeBinary(PlistValue(items)));
        first = *(*tree.array())[0].stringRef();
        second = *(*tree.array())[1].stringRef();
        last = *(*tree.array())[2999].stringRef();
        data = *tree.array()->back().dataRef();
    }
    // If the appended text were written into the shared block, it would run over the string stored
    // next, which is why the second one is checked unchanged below.
    first.append(QStringLiteral(" and more"));
    last.append(QStringLiteral(" and more"));
    data.append('!');
    QCOMPARE(first, QStringLiteral("text 0 and more"));
    QCOMPARE(second, QStringLiteral("text 1"));
    // Code that uses constData relies on a null character after the text, so this must hold for
    // strings cut from a larger block too.
    QCOMPARE(second.constData()[second.size()], QChar());
    QCOMPARE(last, QStringLiteral("text 2999 and more"));
    QCOMPARE(data, QByteArray("data!"));
}

void TestBinaryWriter::read_sharedContainer_isReadAsACopy_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<PlistValue>("root");

    const PlistValue inner = PlistArray { str("x") };
    // Object 0 refers to object 1 twice, and object 1 holds "x". The file stores the inner array
    // once, while the value read has two of them.
    QTest::newRow("an array shared by two parents")
        << bplist({ "a20101", "a102", "5178" }) << PlistValue(PlistArray { inner, inner });
    // The same dictionary at two depths, and in the second copy's parent beside itself.
    const PlistValue folder = dict({ { "Title", str("f") }, { "Children", PlistArray { str("a"), str("b") } } });
    QTest::newRow("a dictionary written once by plistlib")
        << OtherWriters::plistlibWrites(QStringLiteral("folder = {'Title': 'f', 'Children': ['a', 'b']}\n"
                                                       "value = [folder, {'in': folder, 'again': folder}]"))
        << PlistValue(PlistArray { folder, dict({ { "in", folder }, { "again", folder } }) });
}

void TestBinaryWriter::read_sharedContainer_isReadAsACopy()
{
    QFETCH(QByteArray, bytes);
    QFETCH(PlistValue, root);
    // Only the row made with plistlib can be empty. Without Python it is skipped, and with Python
    // an empty result is a failure.
    if (bytes.isEmpty() && OtherWriters::python().isEmpty())
        QSKIP("python3 not found");
    QVERIFY(!bytes.isEmpty());
    QCOMPARE(PlistCodec::read(bytes), root);
}

void TestBinaryWriter::read_rejectsMalformed_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("code");

    const int bad = PlistCodec::NotAPropertyList;
    // The objects are an array of two, the string "a" and the integer 1; with three offsets and
    // the trailer the file has 50 bytes. The line below proves that it can be read, so a failure
    // in the rows built on it comes from the damage done there.
    const QByteArray valid = bplist({"a20102", "5161", "1001"});
    QVERIFY(PlistCodec::read(valid) == PlistValue(PlistArray{str("a"), PlistValue::fromInt(1)}));

    QTest::newRow("header only") << QByteArray("bplist00") << bad;
    QTest::newRow("truncated") << valid.left(valid.size() - 1) << bad;
    // Joining the first 20 and the last 20 bytes drops ten from the middle, so header and ending
    // look right but the numbers no longer fit.
    QTest::newRow("cut in the middle") << valid.left(20) + valid.right(20) << bad;
    QTest::newRow("offset size 9") << patched(valid, 26, "09") << bad;
    QTest::newRow("reference size 0") << patched(valid, 25, "00") << bad;
    QTest::newRow("no objects") << patched(valid, 24, "0000000000000000") << bad;
    // A count of 2^62 would need a table of at least as many bytes. It has to be checked against
    // the file's size before anything is reserved for it.
    QTest::newRow("huge object count") << patched(valid, 24, "4000000000000000") << bad;
    // The objects are numbered 0 to 2, so 3 is the first number out of range.
    QTest::newRow("top object out of range") << patched(valid, 16, "0000000000000003") << bad;
    QTest::newRow("table inside header") << patched(valid, 8, "0000000000000002") << bad;
    QTest::newRow("table past trailer") << patched(valid, 8, "00000000ffffffff") << bad;
    // The last entry of the table is the offset of object 2; 255 lies beyond the whole file.
    QTest::newRow("object offset past objects") << patched(valid, 33, "ff") << bad;
    QTest::newRow("reference out of range") << bplist({"a10105"}) << bad;
    // The root is object 1, which holds object 0, which holds object 1 again. Such a loop is
    // reported as malformed and not as nested too deeply.
    QTest::newRow("array holding itself") << bplist({"a10100", "a100"}, 1) << bad;
    // The key is the integer 5 and the value is true; both are valid objects, and only the key's
    // type is wrong.
    QTest::newRow("dictionary key not a string") << bplist({"d10102", "1005", "09"}) << bad;
    QTest::newRow("null") << bplist({"00"}) << bad;
    QTest::newRow("set") << bplist({"c0"}) << bad;
    // The count announces 255 characters, but a single one follows.
    QTest::newRow("string past the objects") << bplist({"5f10ff41"}) << bad;
    QTest::newRow("UTF-16 string past the objects") << bplist({"6f1fffffffffffffffff0041"}) << bad;
    // The count after the marker must be an integer object, and 20 marks a real.
    QTest::newRow("count of a bad integer") << bplist({"5f2041"}) << bad;
    // The count is 2^64 - 1, or -1 when taken as signed. Added to a position it would wrap and
    // seem to fit.
    QTest::newRow("data count overflowing") << bplist({"4f13ffffffffffffffff"}) << bad;
    // This is the largest signed 64-bit number, so it passes a test for negative counts and
    // overflows as soon as a position is added.
    QTest::newRow("array count overflowing") << bplist({"af137fffffffffffffff"}) << bad;
    // The 32 bytes are all there and are all zero, so it is the width that must be refused and not
    // the value.
    QTest::newRow("integer of 32 bytes") << bplist({"15" + QByteArray(64, '0')}) << bad;
    // The upper half is 1 and the lower half 0, which makes 2^64, one more than the largest
    // unsigned value.
    QTest::newRow("16-byte integer out of range") << bplist({"14" "0000000000000001" "0000000000000000"}) << bad;

    // Forty arrays each holding the next one twice would expand to 2^40 values.
    QList<QByteArray> bomb;
    // Object i is an array with two references to object i + 1, so the first is a20101. The last
    // array refers to object 40, the string "x".
    for (int i = 0; i < 40; ++i)
        bomb << "a2" + QByteArray::number(i + 1, 16).rightJustified(2, '0').repeated(2);
    bomb << "5178";
    QTest::newRow("shared containers expanding without end") << bplist(bomb) << int(PlistCodec::TooLarge);
    // A string stored once and referenced 100,000 times: a value for each byte of the file.
    QTest::newRow("more values than the file's size allows") << PlistBytes::fromObjects(
        { QByteArray("\xAF\x12\x00\x01\x86\xA0", 6) + QByteArray(100000, '\x01'), QByteArray("\x51x", 2) }, 0, 4, 1)
                                                             << int(PlistCodec::TooLarge);

    // One level more than allowed. The deepest nesting that is still accepted is read in
    // write_refusesWhatTheReaderRefuses.
    QTest::newRow("nested too deeply") << PlistBytes::nestedArrays(PlistCodec::kMaxDepth + 1) << int(PlistCodec::TooDeep);

    // One 64 KiB object referenced 5,000 times: 327 MB from a file of 70 KB, past the largest file read.
    QTest::newRow("shared data expanding beyond the read limit")
        << PlistBytes::sharedData(5000, 64 * 1024) << int(PlistCodec::TooLarge);
    // The array's count is 1388 in hex, 5000, with references of two bytes to a string of 65536
    // characters. Strings must count towards the limit as data does.
    QTest::newRow("shared string expanding beyond the read limit")
        << PlistBytes::fromObjects({QByteArray("\xAF\x11\x13\x88", 4) + QByteArray("\x00\x01", 2).repeated(5000),
                                    QByteArray("\x5F\x12\x00\x01\x00\x00", 6) + QByteArray(64 * 1024, 's')})
        << int(PlistCodec::TooLarge);
}

void TestBinaryWriter::write_refusesWhatTheReaderRefuses_data()
{
    QTest::addColumn<bool>("binary");
    QTest::newRow("binary") << true;
    QTest::newRow("xml") << false;
}

// Both writers apply the reader's limit on depth, so they cannot produce a file that the codec
// would then refuse to read for its nesting.
void TestBinaryWriter::write_refusesWhatTheReaderRefuses()
{
    QFETCH(bool, binary);
    // Wraps a string in the given number of arrays. The string inside does not count as a level,
    // as a depth of exactly kMaxDepth is accepted.
    const auto nested = [](int depth) {
        PlistValue value = str("x");
        for (int i = 0; i < depth; ++i)
            value = PlistArray{value};
        return value;
    };
    const auto write = [binary](const PlistValue &root) {
        return binary ? PlistCodec::writeBinary(root) : PlistCodec::writeXml(root);
    };
    const PlistValue deepest = nested(PlistCodec::kMaxDepth);
    QCOMPARE(PlistCodec::read(write(deepest)), deepest);
    // The same depth is read from bytes that did not come from the writer, so the limit of the
    // reader is confirmed independently of it.
    QCOMPARE(PlistCodec::read(PlistBytes::nestedArrays(PlistCodec::kMaxDepth)), deepest);
    const auto error = errorOf([&] { write(nested(PlistCodec::kMaxDepth + 1)); });
    QVERIFY(error);
    QCOMPARE(error->code(), int(PlistCodec::TooDeep));
}

void TestBinaryWriter::read_rejectsMalformed()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, code);
    try {
        PlistCodec::read(bytes);
        QFAIL("read without error");
    } catch (const DomainError &error) {
        // A code has a meaning only within its domain, so the domain is compared first.
        QCOMPARE(error.domain(), PlistCodec::kErrorDomain);
        QCOMPARE(error.code(), code);
    }
}

VERDANE_TEST_MAIN(TestBinaryWriter)
#include "tst_binarywriter.moc"
