#include "TestEnvironment.h"
#include "platform/PlistCodec.h"

#include <QProcess>
#include <QStandardPaths>

#include <cmath>
#include <limits>

namespace {

struct Trailer
{
    int offsetSize = 0;
    int refSize = 0;
    quint64 objectCount = 0;
    quint64 topObject = 0;
    quint64 tableOffset = 0;
};

quint64 bigEndian(const QByteArray &bytes, qsizetype at, int size)
{
    quint64 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | quint8(bytes[at + i]);
    return value;
}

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
        leaves.emplace_back(dict({{"WebBookmarkType", str("WebBookmarkTypeLeaf")},
                                  {"WebBookmarkUUID", QStringLiteral("UUID-") + n},
                                  {"URLString", QStringLiteral("https://example.com/") + n},
                                  {"URIDictionary", dict({{"title", QStringLiteral("标题 ") + n}})},
                                  {"Sync", dict({{"ServerID", QStringLiteral("S") + n}, {"Data", n.toUtf8()}})}}));
    }
    return dict({{"Children", std::move(leaves)}});
}

QString python()
{
    return QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
}

// Python's plistlib reads the file and writes it again as a binary plist, keeping key order.
QByteArray throughPython(const QByteArray &bytes)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.plist"));
    const QString out = dir.filePath(QStringLiteral("out.plist"));
    QFile file(in);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    file.close();
    QProcess process;
    process.start(python(), {QStringLiteral("-c"),
                             QStringLiteral("import plistlib, sys\n"
                                            "value = plistlib.load(open(sys.argv[1], 'rb'))\n"
                                            "plistlib.dump(value, open(sys.argv[2], 'wb'), fmt=plistlib.FMT_BINARY, "
                                            "sort_keys=False)\n"),
                             in, out});
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        qWarning() << process.readAllStandardError();
        return {};
    }
    QFile result(out);
    return result.open(QIODevice::ReadOnly) ? result.readAll() : QByteArray();
}

} // namespace

class TestBinaryWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void writeBinary_exactBytes();
    void roundTrip_data();
    void roundTrip();
    void writeBinary_sizesRefsAndOffsets_data();
    void writeBinary_sizesRefsAndOffsets();
    void writeBinary_storesEqualStringsOnce();
    void writeBinary_absentValueAsEmptyString();
};

void TestBinaryWriter::writeBinary_exactBytes()
{
    // {"a": ["é", 1, "a"]}: the key and the equal string share one object; "é" is UTF-16BE.
    const PlistValue root = dict({{"a", PlistArray{str("é"), PlistValue::fromInt(1), str("a")}}});
    const QByteArray expected = QByteArray("bplist00", 8)
        + QByteArray::fromHex("d10102" "5161" "a3030401" "6100e9" "1001" // objects
                              "080b0d1114"                                  // offset table
                              "000000000000" "01" "01"                      // trailer
                              "0000000000000005" "0000000000000000" "0000000000000016");
    QCOMPARE(PlistCodec::writeBinary(root).toHex(), expected.toHex());
}

void TestBinaryWriter::roundTrip_data()
{
    QTest::addColumn<PlistValue>("root");

    QTest::newRow("strings") << PlistValue(PlistArray{
        str(""), str("plain ascii"), str("14 characters!"), str("fifteen chars.."), str("Ünïcödé é"),
        str("中文书签栏"), str("emoji 😀🏳️‍🌈"), str("\x7f"), str("line\nbreak\ttab"),
        PlistValue(QString(QChar(0x80))), PlistValue(QString(300, QChar(0x4E2D)))});
    QTest::newRow("integers") << PlistValue(PlistArray{
        PlistValue::fromInt(0), PlistValue::fromInt(255), PlistValue::fromInt(256), PlistValue::fromInt(65535),
        PlistValue::fromInt(65536), PlistValue::fromInt(0xFFFFFFFFll), PlistValue::fromInt(0x100000000ll),
        PlistValue::fromInt(std::numeric_limits<qint64>::max()), PlistValue::fromInt(-1),
        PlistValue::fromInt(-256), PlistValue::fromInt(std::numeric_limits<qint64>::min()),
        PlistValue::fromUnsigned(quint64(1) << 63), PlistValue::fromUnsigned(std::numeric_limits<quint64>::max())});
    QTest::newRow("reals and booleans") << PlistValue(PlistArray{
        PlistValue(0.0), PlistValue(-2.5), PlistValue(1e-300), PlistValue(3.141592653589793),
        PlistValue(std::numeric_limits<double>::infinity()), PlistValue(true), PlistValue(false)});
    QTest::newRow("data") << PlistValue(PlistArray{PlistValue(QByteArray()), PlistValue(QByteArray(14, '\x01')),
                                                   PlistValue(QByteArray(15, '\0')),
                                                   PlistValue(QByteArray(70000, '\xff'))});
    QTest::newRow("dates") << PlistValue(PlistArray{
        PlistDate{0}, PlistDate{12345.678901}, PlistDate{-0.5}, PlistDate{-12345.678901}, PlistDate{-978307200.0},
        PlistDate{4102444800.123456}, PlistDate{776000000.000001}});
    QTest::newRow("containers") << PlistValue(dict({
        {"empty dict", PlistDict()}, {"empty array", PlistArray()}, {"14 entries", numberedDict(14)},
        {"15 entries", numberedDict(15)}, {"16 entries", numberedDict(16)}, {"15 items", strings(15, "i")},
        {"键 non-ascii key", dict({{"😀", str("x")}})},
        {"nested", PlistArray{PlistArray{PlistArray{dict({{"deep", PlistValue(true)}})}}}}}));
    QTest::newRow("300 objects") << PlistValue(strings(300, "s"));
    QTest::newRow("70000 objects") << PlistValue(strings(70000, "string number "));
    QTest::newRow("bookmarks") << bookmarkTree(3000);
    QTest::newRow("bare string root") << str("just a string");
}

void TestBinaryWriter::roundTrip()
{
    QFETCH(PlistValue, root);

    const QByteArray bytes = PlistCodec::writeBinary(root);
    QVERIFY(bytes.startsWith("bplist00"));
    QVERIFY(PlistCodec::read(bytes) == root);

    if (python().isEmpty())
        QSKIP("python3 not found");
    const QByteArray fromPython = throughPython(bytes);
    QVERIFY(!fromPython.isEmpty());
    QVERIFY(PlistCodec::read(fromPython) == root);
}

void TestBinaryWriter::writeBinary_sizesRefsAndOffsets_data()
{
    QTest::addColumn<PlistValue>("root");
    QTest::addColumn<int>("refSize");
    QTest::addColumn<int>("offsetSize");

    // 1 array + n strings
    QTest::newRow("255 objects") << PlistValue(strings(254, "")) << 1 << 2;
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
    QCOMPARE(trailer.objectCount, quint64(root.array()->size() + 1));
    QCOMPARE(trailer.topObject, quint64(0));
    QCOMPARE(trailer.tableOffset + trailer.objectCount * quint64(offsetSize) + 32, quint64(bytes.size()));
}

void TestBinaryWriter::writeBinary_storesEqualStringsOnce()
{
    // 1000 dictionaries with the same keys and values: 1 array + 1 shared dict layout of
    // objects would need a dictionary each, but every string exists once.
    PlistArray array;
    for (int i = 0; i < 1000; ++i)
        array.emplace_back(dict({{"Title", str("Title")}, {"中", str("中")}, {"n", PlistValue::fromInt(i % 2)}}));
    const PlistValue root(array);

    const QByteArray bytes = PlistCodec::writeBinary(root);
    // the array, 1000 dictionaries, "Title", "中", "n" and one integer object per dictionary
    QCOMPARE(trailerOf(bytes).objectCount, quint64(1 + 1000 + 3 + 1000));
    QCOMPARE(bytes.count("Title"), 1);
    QVERIFY(PlistCodec::read(bytes) == root);
}

void TestBinaryWriter::writeBinary_absentValueAsEmptyString()
{
    const PlistValue root = dict({{"gone", PlistValue()}, {"kept", str("x")}});
    const PlistValue expected = dict({{"gone", str("")}, {"kept", str("x")}});
    QVERIFY(PlistCodec::read(PlistCodec::writeBinary(root)) == expected);
    QVERIFY(PlistCodec::read(PlistCodec::writeXml(root)) == expected);
}

VERDANE_TEST_MAIN(TestBinaryWriter)
#include "tst_binarywriter.moc"
