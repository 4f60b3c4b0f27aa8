/*
 * Builds small zip archives in memory through MBZipArchive::make and holds them against exact
 * bytes, against header fields read at fixed offsets, and against what the ZipCheck helpers read
 * back. The archives carry local time, so initTestCase sets the time zone first; Qt Test runs it
 * ahead of the tests, and a slot ending in _data before the test it feeds. The last table covers
 * packing a local time into two 16-bit DOS fields.
 */
#include "TestEnvironment.h"
#include "ZipCheck.h"

#include "MenuBar/Services/MBZipArchive.h"

#include <QRandomGenerator>

#include <ctime>

namespace {

// quint8 keeps a byte of 0x80 or more from being sign-extended where char is signed: 82 9a reads
// as 0x9A82. The caller keeps at + 1 inside the array.
quint16 le16At(const QByteArray &bytes, qsizetype at)
{
    return quint16(quint8(bytes[at]) | quint8(bytes[at + 1]) << 8);
}

// Low half first: 50 4b 03 04 gives 0x4B50 | 0x0403 << 16 = 0x04034B50.
quint32 le32At(const QByteArray &bytes, qsizetype at)
{
    return quint32(le16At(bytes, at)) | quint32(le16At(bytes, at + 2)) << 16;
}

// 2026-03-04 19:20:05 at UTC+8.
QDateTime fixedTime()
{
    return QDateTime(QDate(2026, 3, 4), QTime(11, 20, 5), Qt::UTC);
}

} // namespace

class TestMBZipArchive : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // POSIX form: needs no time-zone database.
        qputenv("TZ", "CST-8");
        // A POSIX zone counts hours west of UTC, so CST-8 lies 8 hours east. tzset has the C
        // library take up the new value before a time is converted.
        tzset();
    }

    void make_oneEntry_exactBytes()
    {
        // Traced: the time is 19 * 2048 + 20 * 32 + 2 = 39554 = 0x9A82, stored as 82 9a; the date
        // is 46 * 512 + 3 * 32 + 4 = 23652 = 0x5C64. The directory starts at 30 + 5 + 5 = 40 and
        // takes 46 + 5 = 51 bytes.
        const std::optional<QByteArray> archive
            = MBZipArchive::make({ { QStringLiteral("a.txt"), "hello" } }, fixedTime());
        QVERIFY(archive);
        // clang-format off
        const QByteArray expected = QByteArray::fromHex(
            // local header: signature, version 20, flags 0, stored, time 19:20:05, date 2026-03-04,
            // CRC-32, both sizes, name length, extra length; the name and the data
            "504b0304" "1400" "0000" "0000" "829a" "645c" "86a61036" "05000000" "05000000" "0500" "0000"
            "612e747874" "68656c6c6f"
            // central directory record, local header at 0
            "504b0102" "1400" "1400" "0000" "0000" "829a" "645c" "86a61036" "05000000" "05000000" "0500" "0000"
            "0000" "0000" "0000" "00000000" "00000000" "612e747874"
            // end record: one entry, directory of 51 bytes at 40
            "504b0506" "0000" "0000" "0100" "0100" "33000000" "28000000" "0000");
        // clang-format on
        QCOMPARE(archive->toHex(), expected.toHex());
        QVERIFY(ZipCheck::unzipAccepts(*archive));
    }

    void make_noEntries_isTheEndRecordAlone()
    {
        const std::optional<QByteArray> archive = MBZipArchive::make({}, fixedTime());
        QVERIFY(archive);
        QCOMPARE(archive->toHex(),
            QByteArray("504b0506"
                       "0000"
                       "0000"
                       "0000"
                       "0000"
                       "00000000"
                       "00000000"
                       "0000"));
        QVERIFY(ZipCheck::unzipAccepts(*archive));
        QCOMPARE(ZipCheck::pythonEntries(*archive), ZipCheck::Entries {});
    }

    void make_storesOrDeflates_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("method");

        // A fixed seed gives the same bytes on each run. Deflate cannot shrink such noise, so the
        // entry is expected stored, unlike the 10000 repetitive bytes.
        QByteArray random(4096, Qt::Uninitialized);
        QRandomGenerator generator(17);
        for (char &byte : random)
            byte = char(generator.bounded(256));

        QTest::newRow("empty") << QByteArray() << 0;
        QTest::newRow("short") << QByteArray("abc") << 0;
        QTest::newRow("repetitive") << QByteArray("a line that repeats\n").repeated(500) << 8;
        QTest::newRow("random") << random << 0;
    }

    void make_storesOrDeflates()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, method);

        const std::optional<QByteArray> archive = MBZipArchive::make({ { QStringLiteral("f"), data } }, fixedTime());
        QVERIFY(archive);
        // The first local header is at 0, so its fields sit at 8 (method, 0 stored or 8 deflated),
        // 14 (CRC-32), 18 (size in the archive) and 22 (size of the data).
        QCOMPARE(int(le16At(*archive, 8)), method);
        QCOMPARE(le32At(*archive, 14), MBZipArchive::crc32(data));
        QCOMPARE(le32At(*archive, 22), quint32(data.size()));
        if (method == 0)
            QCOMPARE(le32At(*archive, 18), quint32(data.size()));
        else
            QVERIFY(le32At(*archive, 18) < quint32(data.size()));
        QVERIFY(ZipCheck::unzipAccepts(*archive));
        QCOMPARE(ZipCheck::pythonEntries(*archive), (ZipCheck::Entries { { QStringLiteral("f"), data } }));
    }

    void make_twoEntries_offsetsFollowTheData()
    {
        const QByteArray second = QByteArray("compress me ").repeated(100);
        const std::optional<QByteArray> archive = MBZipArchive::make(
            { { QStringLiteral("first.txt"), "one" }, { QStringLiteral("second.txt"), second } }, fixedTime());
        QVERIFY(archive);
        // Local header, the 9 bytes of first.txt and the 3 of its data: 42. This holds because so
        // short a text is stored, not deflated.
        const qsizetype secondOffset = 30 + 9 + 3;
        QCOMPARE(le32At(*archive, secondOffset), quint32(0x04034B50));
        const qsizetype directoryOffset = secondOffset + 30 + 10 + qsizetype(le32At(*archive, secondOffset + 18));
        const qsizetype end = archive->size() - 22;
        QCOMPARE(le32At(*archive, end + 16), quint32(directoryOffset));
        QCOMPARE(le32At(*archive, end + 12), quint32(end - directoryOffset));
        QCOMPARE(le32At(*archive, directoryOffset + 42), quint32(0));
        // A central record is 46 bytes plus the name, and keeps the offset of its local header at
        // 42.
        const qsizetype secondRecord = directoryOffset + 46 + 9;
        QCOMPARE(le32At(*archive, secondRecord), quint32(0x02014B50));
        QCOMPARE(le32At(*archive, secondRecord + 42), quint32(secondOffset));
        QVERIFY(ZipCheck::unzipAccepts(*archive));
        QCOMPARE(ZipCheck::pythonEntries(*archive),
            (ZipCheck::Entries { { QStringLiteral("first.txt"), "one" }, { QStringLiteral("second.txt"), second } }));
    }

    void make_nonAsciiName_utf8WithoutTheFlag()
    {
        const QString name = QStringLiteral("问题-ü.txt");
        const std::optional<QByteArray> archive = MBZipArchive::make({ { name, "x" } }, fixedTime());
        QVERIFY(archive);
        QCOMPARE(le16At(*archive, 6), quint16(0));
        // The length field counts bytes, not characters: 3 + 3 + 1 + 2 + 4 = 13 for these 8
        // characters.
        QCOMPARE(archive->mid(30, le16At(*archive, 26)), name.toUtf8());
        QVERIFY(ZipCheck::unzipAccepts(*archive));
        QCOMPARE(ZipCheck::pythonEntries(*archive), (ZipCheck::Entries { { name, "x" } }));
    }

    // Past the 16-bit fields there is no archive rather than a corrupt one.
    void make_beyondTheFields_noArchive()
    {
        QVERIFY(!MBZipArchive::make({ { QString(0x10000, u'n'), "x" } }, fixedTime()));
        // 65535 entries are refused although the number fits, as the format uses 0xFFFF for a
        // count held in zip64 records; one fewer is accepted.
        QList<MBZipArchive::Entry> many(0xFFFF, MBZipArchive::Entry { QStringLiteral("e"), {} });
        QVERIFY(!MBZipArchive::make(many, fixedTime()));
        many.removeLast();
        QVERIFY(MBZipArchive::make(many, fixedTime()));
    }

    void dosTimestamp_data()
    {
        QTest::addColumn<QDateTime>("local");
        QTest::addColumn<int>("time");
        QTest::addColumn<int>("date");

        const auto at = [](int year, int month, int day, int hour, int minute, int second) {
            return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::LocalTime);
        };
        // The time packs as hour * 2048 + minute * 32 + second / 2, so seconds 5 and 4 both end in
        // 2.
        QTest::newRow("odd second rounds down") << at(2026, 3, 4, 19, 20, 5) << 19 * 2048 + 20 * 32 + 2 << 23652;
        QTest::newRow("even second") << at(2026, 3, 4, 19, 20, 4) << 19 * 2048 + 20 * 32 + 2 << 23652;
        QTest::newRow("first day of 1980") << at(1980, 1, 1, 0, 0, 0) << 0 << 33;
        // Clamping replaces the time as well: noon in 1970 becomes midnight of 1980-01-01, whose
        // date is 0 * 512 + 1 * 32 + 1 = 33.
        QTest::newRow("before 1980 clamps") << at(1970, 6, 1, 12, 0, 0) << 0 << 33;
        // The upper end is 2107-12-31 23:59:58; the year offset has 7 bits, at most 127.
        QTest::newRow("after 2107 clamps")
            << at(2200, 1, 1, 0, 0, 0) << 23 * 2048 + 59 * 32 + 29 << 127 * 512 + 12 * 32 + 31;
    }

    void dosTimestamp()
    {
        QFETCH(QDateTime, local);
        QFETCH(int, time);
        QFETCH(int, date);

        const auto [dosTime, dosDate] = MBZipArchive::dosTimestamp(local);
        QCOMPARE(int(dosTime), time);
        QCOMPARE(int(dosDate), date);
    }
};

VERDANE_TEST_MAIN(TestMBZipArchive)
#include "tst_mbziparchive.moc"
