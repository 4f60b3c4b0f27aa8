/*
 * Decodes a binary property list by following object numbers from the trailer's top object through
 * the offset table. start() comes before any object is looked at, since it sets the table's place,
 * the reference width and the budgets that the other methods rely on. object() then recurses
 * through containers, while string() and data() share what is referenced repeatedly. Values that
 * are not kept take the same path with `keep` false, so they are checked and counted but not
 * built. Each byte range goes through need() before it is read, which lets a loader fetch it
 * first.
 */
#include "BinaryReader.h"

#include "BinaryTrailer.h"
#include "Common.h"

#include "platform/LockedFile.h"
#include "platform/PlistArena.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace PlistCodec {

// Keeps pointers to the bytes and to `keys`, not copies, so both must outlive the reader.
BinaryReader::BinaryReader(const QByteArray &bytes, const QStringList *keys, qsizetype expected)
    : m_data(reinterpret_cast<const quint8 *>(bytes.constData()))
    , m_size(quint64(bytes.size()))
    , m_textBlocks(expected)
    , m_byteBlocks(expected)
    , m_keys(keys)
{
}

PlistValue BinaryReader::read(PlistArena::FreedBlocks freed)
{
    const quint64 top = start();
    PlistArena arena(freed);
    // Declared after the arena so that it is destroyed first, which ends the arena's turn as the
    // current one before the arena itself goes. The returned tree may outlive both.
    std::optional<PlistArena::Scope> containersInArena;
    if (m_size >= kArenaFileSize)
        containersInArena.emplace(arena);
    return object(top, 0, true);
}

PlistValue BinaryReader::readPath(const QStringList &path)
{
    quint64 index = start();
    int depth = 0;
    for (const QString &key : path) {
        quint64 at = objectOffset(index);
        const quint8 marker = *span(at, 1);
        if ((marker >> 4) != 0xD)
            return {};
        const quint64 length = count(marker, at);
        // Bounding the count by the file size first keeps the multiplication below from wrapping
        // round to a small length that span() would accept.
        if (length > m_size)
            fail();
        span(at, 2 * length * m_refSize);
        quint64 i = 0;
        // Keys are compared in file order, so the first of two equal keys wins. Each key looked at
        // is charged to the budgets like any other value.
        while (i < length && keyString(reference(at, i), depth + 1, true) != key)
            ++i;
        if (i == length)
            return {};
        // The key references come first, then the value references in the same order. With three
        // entries, the key at 1 has its value at 3 + 1 = 4.
        index = reference(at, length + i);
        ++depth;
    }
    return object(index, depth, true);
}

std::optional<BinaryReader::RootDict> BinaryReader::rootDict()
{
    quint64 at = objectOffset(start());
    const quint8 marker = *span(at, 1);
    if ((marker >> 4) != 0xD)
        return std::nullopt;
    const quint64 length = count(marker, at);
    if (length > m_size)
        fail();
    // Only the references are checked here; whether a key is a string is found out when rootKey()
    // reads it.
    span(at, 2 * length * m_refSize);
    RootDict root;
    for (quint64 i = 0; i < length; ++i) {
        root.keys.push_back(reference(at, i));
        root.values.push_back(reference(at, length + i));
    }
    return root;
}

void BinaryReader::appendRaised(quint64 index, quint64 base, int refSize, QByteArray &out) const
{
    const quint64 begin = objectOffset(index);
    // The last object has no successor, so it ends where the offset table begins.
    const quint64 end = index + 1 < m_objectCount ? objectOffset(index + 1) : m_tableOffset;
    if (end < begin)
        fail();
    quint64 at = begin;
    const quint8 marker = *span(at, 1);
    const int kind = marker >> 4;
    if (kind != 0xA && kind != 0xD) {
        out.append(reinterpret_cast<const char *>(span(begin, end - begin)), qsizetype(end - begin));
        return;
    }
    const quint64 refs = count(marker, at) * (kind == 0xD ? 2 : 1);
    span(at, refs * m_refSize);
    // The marker and count bytes stay as they are, because raising references changes their values
    // and width but not their number. With base 100 and a `refSize` of 2, reference 5 becomes 105
    // and is written as 00 69.
    out.append(reinterpret_cast<const char *>(m_data + begin), qsizetype(at - begin));
    for (quint64 i = 0; i < refs; ++i)
        appendBigEndian(out, reference(at, i) + base, refSize);
}

void BinaryReader::appendBigEndian(QByteArray &out, quint64 value, int size)
{
    for (int shift = 8 * (size - 1); shift >= 0; shift -= 8)
        out.append(char((value >> shift) & 0xFF));
}

quint64 BinaryReader::start()
{
    // Without this minimum, subtracting the trailer size below would wrap on a short input.
    if (m_size < BinaryTrailer::kHeaderSize + BinaryTrailer::kSize + 1)
        fail();
    need(m_size - BinaryTrailer::kSize, BinaryTrailer::kSize);
    const BinaryTrailer trailer(m_data + m_size - BinaryTrailer::kSize);
    if (!trailer.fits(m_size))
        fail();
    m_offsetSize = trailer.offsetSize;
    m_refSize = trailer.refSize;
    m_tableOffset = trailer.tableOffset;
    m_objectCount = trailer.objectCount;
    // A 1 MiB file may hold 262144 values; below 256 KiB the floor of 65536 applies.
    m_budget = std::max(m_size / kBytesPerValue, kLeastValues);
    m_byteBudget = quint64(LockedFile::maxSize());
    m_onPath.assign(m_objectCount, false);
    m_seen.assign(m_objectCount, false);
    if (m_keys) {
        m_keyDecided.assign(m_objectCount, false);
        m_keyKept.assign(m_objectCount, false);
    }
    return trailer.topObject;
}

void BinaryReader::fail()
{
    throw DomainError(PlistCodec::kErrorDomain, PlistCodec::NotAPropertyList,
                      QStringLiteral("not a property list"));
}

// Leaves `at` on the first byte after the marker and count. For 53 it returns 3 and advances by
// one; for 5F 10 14 it returns 20 and advances by three.
quint64 BinaryReader::count(quint8 marker, quint64 &at) const
{
    ++at;
    if ((marker & 0x0F) != 0x0F)
        return marker & 0x0F;
    const quint8 intMarker = *span(at, 1);
    if ((intMarker & 0xF0) != 0x10 || (intMarker & 0x0F) > 3)
        fail();
    const quint64 size = quint64(1) << (intMarker & 0x0F);
    const quint64 value = bigEndian(span(at + 1, size), size);
    at += 1 + size;
    return value;
}

PlistValue BinaryReader::object(quint64 index, int depth, bool keep)
{
    enter(index, depth);
    const quint64 start = objectOffset(index);
    const quint8 marker = *span(start, 1);
    quint64 at = start;
    switch (marker >> 4) {
    case 0x0:
        if (marker == 0x08 || marker == 0x09)
            return marker == 0x09;
        fail();
    case 0x1: {
        const quint64 size = quint64(1) << (marker & 0x0F);
        if (size > 16)
            fail();
        const quint8 *bytes = span(start + 1, size);
        if (size < 16)
            return PlistInteger{bigEndian(bytes, size), false};
        // A 16-byte integer is taken only if 64 bits can hold it: a zero high half gives an
        // unsigned value, and a high half of all ones with the low half's top bit set gives a
        // negative one, such as -1.
        const quint64 high = bigEndian(bytes, 8);
        const quint64 low = bigEndian(bytes + 8, 8);
        if (high == 0)
            return PlistValue::fromUnsigned(low);
        if (high == ~quint64(0) && (low >> 63) != 0)
            return PlistInteger{low, false};
        fail();
    }
    case 0x2:
        if (marker == 0x22) {
            const quint32 bits = quint32(bigEndian(span(start + 1, 4), 4));
            float value = 0;
            std::memcpy(&value, &bits, sizeof value);
            return double(value);
        }
        if (marker == 0x23)
            return doubleFromBits(bigEndian(span(start + 1, 8), 8));
        fail();
    case 0x3:
        if (marker != 0x33)
            fail();
        return PlistDate{doubleFromBits(bigEndian(span(start + 1, 8), 8))};
    case 0x4: {
        const quint64 length = count(marker, at);
        const quint8 *bytes = span(at, length);
        // Charged before `keep` is looked at, so data left out counts as much as data kept.
        charge(length);
        if (!keep)
            return {};
        return data(index, bytes, length);
    }
    case 0x5:
    case 0x6:
        if (!keep) {
            skipString(marker, at);
            return {};
        }
        return string(index, marker, at);
    case 0x8:
        failHoldsUid();
    case 0xA: {
        const quint64 length = count(marker, at);
        if (length > m_size)
            fail();
        span(at, length * m_refSize);
        // Comes before the reserve, so a count beyond the remaining budget fails before memory is
        // taken for it.
        enterContainer(index, length);
        PlistArray array;
        if (keep)
            array.reserve(std::size_t(length));
        for (quint64 i = 0; i < length; ++i) {
            PlistValue element = object(reference(at, i), depth + 1, keep);
            if (keep)
                array.push_back(std::move(element));
        }
        // Cleared once the elements are done: two siblings may share this array, and only a
        // reference from inside it is a cycle.
        m_onPath[index] = false;
        if (!keep)
            return {};
        return array;
    }
    case 0xD: {
        const quint64 length = count(marker, at);
        if (length > m_size)
            fail();
        span(at, 2 * length * m_refSize);
        // Keys count as values too, hence twice the number of entries.
        enterContainer(index, 2 * length);
        // Without keys every entry is kept and the dictionary has room for them at once; with
        // keys, the kept ones wait on a stack until the dictionary is given room for just them.
        PlistDict dict;
        if (keep && !m_keys)
            dict.entries().reserve(std::size_t(length));
        // Nested dictionaries use the same stack above this mark and remove their entries before
        // returning. If this one has kept two entries when a nested one starts at 0 + 2, the
        // nested one moves out just those from 2 on. An index is held, not an iterator, because
        // nested pushes may reallocate the vector.
        const std::size_t firstKept = m_keptEntries.size();
        for (quint64 i = 0; i < length; ++i) {
            const quint64 keyIndex = reference(at, i);
            QString key = keyString(keyIndex, depth + 1, keep);
            // `keep` is tested first because an unkept key comes back empty, and keepsEntry()
            // would remember a decision made on that empty text for later uses of the key object.
            const bool keepEntry = keep && keepsEntry(keyIndex, key);
            PlistValue value = object(reference(at, length + i), depth + 1, keepEntry);
            if (keepEntry && m_keys)
                m_keptEntries.emplace_back(std::move(key), std::move(value));
            else if (keepEntry)
                dict.entries().emplace_back(std::move(key), std::move(value));
        }
        m_onPath[index] = false;
        if (!keep)
            return {};
        if (m_keys) {
            const auto kept = m_keptEntries.begin() + std::ptrdiff_t(firstKept);
            dict.entries().reserve(std::size_t(m_keptEntries.end() - kept));
            std::move(kept, m_keptEntries.end(), std::back_inserter(dict.entries()));
            m_keptEntries.erase(kept, m_keptEntries.end());
        }
        return dict;
    }
    default:
        fail();
    }
}

void BinaryReader::enterContainer(quint64 index, quint64 values)
{
    // Only compares; enter() takes one from the budget as each value is reached.
    if (values > m_budget)
        failTooLarge();
    m_onPath[index] = true;
}

QString BinaryReader::keyString(quint64 index, int depth, bool keep)
{
    const quint64 start = objectOffset(index);
    const quint8 marker = *span(start, 1);
    if ((marker >> 4) != 0x5 && (marker >> 4) != 0x6)
        fail();
    enter(index, depth);
    if (!keep) {
        skipString(marker, start);
        return {};
    }
    return string(index, marker, start);
}

QString BinaryReader::string(quint64 index, quint8 marker, quint64 at)
{
    QString text;
    if (!m_seen[index]) {
        m_seen[index] = true;
        text = decodeString(marker, at);
    } else if (const auto shared = m_sharedStrings.constFind(index); shared != m_sharedStrings.cend()) {
        text = *shared;
    } else {
        text = decodeString(marker, at);
        m_sharedStrings.insert(index, text);
    }
    // Charged on shared copies as well: ten references to a string of 100 characters cost 1000.
    charge(quint64(text.size()));
    return text;
}

QByteArray BinaryReader::data(quint64 index, const quint8 *bytes, quint64 length)
{
    if (const auto shared = m_sharedData.constFind(index); shared != m_sharedData.cend())
        return *shared;
    char *units = nullptr;
    QByteArray value = m_byteBlocks.take(qsizetype(length), units);
    std::memcpy(units, bytes, std::size_t(length));
    // Tested before the mark is set, so the first reference stores nothing, the second stores its
    // copy and later ones return that copy above.
    if (m_seen[index])
        m_sharedData.insert(index, value);
    m_seen[index] = true;
    return value;
}

void BinaryReader::skipString(quint8 marker, quint64 at)
{
    const quint64 length = count(marker, at);
    if ((marker >> 4) == 0x5) {
        asciiBytes(at, length);
    } else {
        if (length > m_size)
            fail();
        span(at, 2 * length);
    }
    charge(length);
}

const quint8 *BinaryReader::asciiBytes(quint64 at, quint64 length) const
{
    const quint8 *bytes = span(at, length);
    // The bytes are merged so that one test covers them: a high bit set in any byte survives, as
    // in 41 | C3 = C3.
    quint8 all = 0;
    for (quint64 i = 0; i < length; ++i)
        all |= bytes[i];
    if (all >= 0x80)
        fail();
    return bytes;
}

bool BinaryReader::keepsEntry(quint64 keyIndex, const QString &key)
{
    if (!m_keys)
        return true;
    // The list of keys is searched once per key object; later dictionaries using that object get
    // the stored answer.
    if (!m_keyDecided[keyIndex]) {
        m_keyDecided[keyIndex] = true;
        m_keyKept[keyIndex] = keepsKey(m_keys, key);
    }
    return m_keyKept[keyIndex];
}

QString BinaryReader::decodeString(quint8 marker, quint64 at)
{
    const quint64 length = count(marker, at);
    char16_t *units = nullptr;
    if ((marker >> 4) == 0x5) {
        const quint8 *bytes = asciiBytes(at, length);
        QString text = m_textBlocks.take(qsizetype(length), units);
        for (quint64 i = 0; i < length; ++i)
            units[i] = bytes[i];
        return text;
    }
    if (length > m_size)
        fail();
    const quint8 *bytes = span(at, 2 * length);
    QString text = m_textBlocks.take(qsizetype(length), units);
    // Units are stored high byte first: 20 AC becomes U+20AC whatever the machine's byte order.
    for (quint64 i = 0; i < length; ++i)
        units[i] = char16_t((bytes[2 * i] << 8) | bytes[2 * i + 1]);
    return text;
}

} // namespace PlistCodec
