#pragma once

#include <QByteArray>
#include <QList>

// Binary property lists built byte by byte, for shapes our own writer never produces.
namespace PlistBytes {

// `value` in `size` bytes, most significant first.
inline QByteArray bigEndian(quint64 value, int size)
{
    QByteArray bytes;
    for (int shift = 8 * (size - 1); shift >= 0; shift -= 8)
        bytes.append(char((value >> shift) & 0xFF));
    return bytes;
}

// The 32-byte trailer after the offset table.
inline QByteArray withTrailer(QByteArray bytes, int offsetSize, int refSize, quint64 objects, quint64 top, quint64 tableOffset)
{
    bytes.append(QByteArray(6, '\0')).append(char(offsetSize)).append(char(refSize));
    for (quint64 value : {objects, top, tableOffset})
        bytes.append(bigEndian(value, 8));
    return bytes;
}

// Arrays nested `depth` deep around one string, with two-byte offsets and references.
inline QByteArray nestedArrays(int depth)
{
    QByteArray bytes("bplist00");
    QByteArray table;
    const auto append16 = [](QByteArray &to, quint64 value) { to.append(char(value >> 8)).append(char(value & 0xFF)); };
    for (int i = 0; i < depth; ++i) {
        append16(table, quint64(bytes.size()));
        bytes.append(char(0xA1));
        append16(bytes, quint64(i + 1));
    }
    append16(table, quint64(bytes.size()));
    bytes.append("\x51x", 2);
    const quint64 tableOffset = quint64(bytes.size());
    bytes.append(table);
    return withTrailer(bytes, 2, 2, quint64(depth + 1), 0, tableOffset);
}

// An array referencing one data object of `size` bytes `count` times.
inline QByteArray sharedData(int count, int size)
{
    QByteArray bytes("bplist00");
    bytes.append("\xAF\x11", 2).append(char(count >> 8)).append(char(count & 0xFF));
    bytes.append(QByteArray(count, '\x01'));
    const int dataOffset = int(bytes.size());
    bytes.append("\x4F\x12", 2);
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.append(char((size >> shift) & 0xFF));
    bytes.append(QByteArray(size, 'd'));
    const quint64 tableOffset = quint64(bytes.size());
    bytes.append("\x00\x08", 2).append(char(dataOffset >> 8)).append(char(dataOffset & 0xFF));
    return withTrailer(bytes, 2, 1, 2, 0, tableOffset);
}

// The given objects, numbered from 0, with offsets and references of the given sizes (the objects
// hold their references already). The last `afterTable` objects lie between the offset table and the
// trailer, where the format allows them and few writers put them.
inline QByteArray fromObjects(
    const QList<QByteArray> &objects, quint64 top = 0, int offsetSize = 4, int refSize = 2, qsizetype afterTable = 0)
{
    const qsizetype before = objects.size() - afterTable;
    QByteArray bytes("bplist00");
    QByteArray table;
    QByteArray after;
    for (qsizetype i = 0; i < before; ++i) {
        table.append(bigEndian(quint64(bytes.size()), offsetSize));
        bytes.append(objects[i]);
    }
    const quint64 tableOffset = quint64(bytes.size());
    const quint64 tableEnd = tableOffset + quint64(objects.size()) * quint64(offsetSize);
    for (qsizetype i = before; i < objects.size(); ++i) {
        table.append(bigEndian(tableEnd + quint64(after.size()), offsetSize));
        after.append(objects[i]);
    }
    return withTrailer(bytes + table + after, offsetSize, refSize, quint64(objects.size()), top, tableOffset);
}

} // namespace PlistBytes
