/*
 * Builds a ZIP archive as one byte array. make() walks the entries once and grows two buffers side
 * by side: the archive with headers and file data, and the central directory that points back into
 * it. The directory and the end record are appended after the last entry, when their offset and
 * size are known. Size checks come before the narrowing casts, so an oversized archive gives
 * nothing instead of wrapped fields.
 */
#include "MBZipArchive.h"

#include <zlib.h>

namespace {

constexpr quint16 kVersion = 20;
constexpr quint16 kStored = 0;
constexpr quint16 kDeflated = 8;
constexpr qint64 kLocalHeaderSize = 30;
constexpr qint64 kEndRecordSize = 22;
// 0xFFFF and 0xFFFFFFFF announce ZIP64 fields, so the largest plain values are one less.
constexpr qint64 kMax16 = 0xFFFE;
constexpr qint64 kMax32 = 0xFFFFFFFE;

} // namespace

// ZIP numbers are stored low byte first whatever the machine's byte order: 0x04034B50 is written
// as 50 4B 03 04.
void MBZipArchive::le32(QByteArray &out, quint32 value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.append(char((value >> shift) & 0xFF));
}

void MBZipArchive::le16(QByteArray &out, quint16 value)
{
    out.append(char(value & 0xFF));
    out.append(char(value >> 8));
}

// Seconds are halved to fit their five bits, so odd seconds round down. For 2024-03-05 14:30:45
// the time is 28672 + 960 + 22 = 29654 and the date is 22528 + 96 + 5 = 22629. An invalid date is
// treated like one before 1980.
std::pair<quint16, quint16> MBZipArchive::dosTimestamp(const QDateTime &modified)
{
    const QDateTime local = modified.toLocalTime();
    const QDate date = local.date();
    const QTime time = local.time();
    if (!date.isValid() || date.year() < 1980)
        return { 0, quint16(1 * 32 + 1) };
    if (date.year() > 2107)
        return { quint16(23 * 2048 + 59 * 32 + 29), quint16(127 * 512 + 12 * 32 + 31) };
    const auto dosTime = quint16(time.hour() * 2048 + time.minute() * 32 + time.second() / 2);
    const auto dosDate = quint16((date.year() - 1980) * 512 + date.month() * 32 + date.day());
    return { dosTime, dosDate };
}

quint32 MBZipArchive::crc32(const QByteArray &data)
{
    return quint32(::crc32_z(0, reinterpret_cast<const Bytef *>(data.constData()), size_t(data.size())));
}

std::optional<QByteArray> MBZipArchive::rawDeflate(const QByteArray &data)
{
    if (data.isEmpty() || data.size() > kMax32)
        return std::nullopt;
    z_stream stream {};
    // The negative window size makes zlib leave out its own header and checksum, as ZIP entries
    // require.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    QByteArray out(data.size() + data.size() / 8 + 1024, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int status = deflate(&stream, Z_FINISH);
    const auto written = qsizetype(stream.total_out);
    deflateEnd(&stream);
    // The input is compressed in a single call, so any status but Z_STREAM_END means the stream is
    // incomplete and must not be used. make() then stores the entry as it is.
    if (status != Z_STREAM_END || written == 0)
        return std::nullopt;
    out.truncate(written);
    return out;
}

std::optional<QByteArray> MBZipArchive::make(const QList<Entry> &entries, const QDateTime &modified)
{
    if (entries.size() > kMax16)
        return std::nullopt;
    const auto [dosTime, dosDate] = dosTimestamp(modified);
    QByteArray archive;
    QByteArray directory;
    for (const Entry &entry : entries) {
        const QByteArray name = entry.name.toUtf8();
        if (name.size() > kMax16 || entry.data.size() > kMax32)
            return std::nullopt;
        const quint32 crc = crc32(entry.data);
        const std::optional<QByteArray> deflated = rawDeflate(entry.data);
        // Equal length counts as no gain, so the entry is stored.
        const bool compress = deflated && deflated->size() < entry.data.size();
        const QByteArray &fileData = compress ? *deflated : entry.data;
        // The offset is taken before the local header is appended, since the directory must point
        // at that header's first byte.
        const qint64 offset = archive.size();
        if (offset + kLocalHeaderSize + name.size() + fileData.size() > kMax32)
            return std::nullopt;

        // The fields from the version needed to the name length, shared by both headers.
        QByteArray common;
        // These fields take 26 bytes; with the 4-byte signature they make up kLocalHeaderSize. The
        // checksum covers the uncompressed data, and the stored size comes before the original
        // one.
        le16(common, kVersion);
        le16(common, 0);
        le16(common, compress ? kDeflated : kStored);
        le16(common, dosTime);
        le16(common, dosDate);
        le32(common, crc);
        le32(common, quint32(fileData.size()));
        le32(common, quint32(entry.data.size()));
        le16(common, quint16(name.size()));
        le16(common, 0);

        le32(archive, 0x04034B50);
        archive += common;
        archive += name;
        archive += fileData;

        le32(directory, 0x02014B50);
        le16(directory, kVersion);
        directory += common;
        le16(directory, 0); // comment length
        le16(directory, 0); // disk number start
        le16(directory, 0); // internal attributes
        le32(directory, 0); // external attributes
        le32(directory, quint32(offset));
        directory += name;
    }
    const qint64 directoryOffset = archive.size();
    if (directoryOffset + directory.size() + kEndRecordSize > kMax32)
        return std::nullopt;
    archive += directory;
    le32(archive, 0x06054B50);
    le16(archive, 0);
    le16(archive, 0);
    le16(archive, quint16(entries.size()));
    le16(archive, quint16(entries.size()));
    le32(archive, quint32(directory.size()));
    le32(archive, quint32(directoryOffset));
    le16(archive, 0);
    return archive;
}
