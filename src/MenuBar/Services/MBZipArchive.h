#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

// Writes a ZIP archive in memory: one volume, no directories, no encryption, no data descriptors,
// no extra fields, no comments, no ZIP64. Each entry is stored or deflated, whichever is shorter.
class MBZipArchive
{
public:
    MBZipArchive() = delete;

    struct Entry
    {
        QString name;
        QByteArray data;
    };

    // The whole archive. Nothing when an entry, a name, the entry count or the archive would not
    // fit the format's 16- and 32-bit fields.
    static std::optional<QByteArray> make(
        const QList<Entry> &entries, const QDateTime &modified = QDateTime::currentDateTime());

    // The DOS time and date of a point in local time; clamped to the years 1980 to 2107.
    static std::pair<quint16, quint16> dosTimestamp(const QDateTime &modified);
    static quint32 crc32(const QByteArray &data);
    // A raw DEFLATE stream (no header, no checksum); nothing for empty input or when it does not fit.
    static std::optional<QByteArray> rawDeflate(const QByteArray &data);

private:
    static void le32(QByteArray &out, quint32 value);
    static void le16(QByteArray &out, quint16 value);
};
