/*
 * Changes or adds one entry of a binary property list's root dictionary while keeping the objects
 * already there. open() finds the root and the key's place in it, set() prepares the new objects
 * and the end of the file in memory, and write() sends the result to a sink. New objects go where
 * the old offset table began, so old ones keep their numbers and offsets. write() relies on what a
 * set() that returned true has left.
 */
#include "RootEntryEdit.h"

#include "BinaryTrailer.h"
#include "Common.h"

#include "platform/LockedFile.h"

#include <algorithm>
#include <vector>

namespace PlistCodec {

namespace {

    bool fits(quint64 value, int width)
    {
        // A shift by 64 bits would be undefined, so width 8 is answered first; width 1 holds up to
        // 255.
        return width >= 8 || value < (quint64(1) << (8 * width));
    }

    // The width of the new offset table: the old one's while it holds every new offset, so that the old
    // table can be kept as it is.
    int offsetWidth(quint64 largest, int old)
    {
        // A width below the old one is never taken: with old 3, an offset of 70000 gives 3 and one
        // of 16777216 gives 4.
        for (const int width : { old, 1, 2, 4 }) {
            if (width >= old && fits(largest, width))
                return width;
        }
        return 8;
    }

} // namespace

std::unique_ptr<RootEntryEdit> RootEntryEdit::open(const LockedFile &file, const QString &key, Check check)
{
    if (file.size() > qint64(UINT32_MAX))
        return nullptr;
    std::unique_ptr<RootEntryEdit> edit(new RootEntryEdit(file, key));
    if (!edit->m_root)
        return nullptr;
    if (check == Check::needed) {
        // write() keeps the bytes before the table and puts new objects at its start, so an object
        // further on would no longer be at its offset.
        if (!edit->objectsBeforeTable())
            return nullptr;
        edit->checkReadable();
    }
    return edit;
}

RootEntryEdit::RootEntryEdit(const LockedFile &file, const QString &key)
    : m_blocks(file, qsizetype(file.size()))
    , m_file(m_blocks.bytes(), nullptr, 0)
    , m_key(key)
{
    m_blocks.load(0, std::min<quint64>(8, quint64(m_blocks.bytes().size())));
    if (!m_blocks.bytes().startsWith("bplist00"))
        return;
    // The loader holds `this`, so the edit must stay at one address.
    m_file.setLoader([this](quint64 at, quint64 length) { m_blocks.load(at, length); });
    m_root = m_file.rootDict();
    if (!m_root)
        return;
    QStringList keys;
    for (const quint64 index : m_root->keys)
        keys.append(m_file.rootKey(index));
    checkKeysUnique(keys);
    // A missing key gets the index just past the last entry, which current() and set() take as
    // absent.
    const qsizetype entry = keys.indexOf(key);
    m_entry = std::size_t(entry < 0 ? keys.size() : entry);
}

bool RootEntryEdit::objectsBeforeTable() const
{
    const quint64 tableOffset = m_file.tableOffset();
    for (quint64 i = 0; i < m_file.objectCount(); ++i) {
        const quint64 offset = m_file.objectOffset(i);
        if (offset < BinaryTrailer::kHeaderSize || offset >= tableOffset)
            return false;
    }
    return true;
}

void RootEntryEdit::checkReadable()
{
    const QStringList none;
    BinaryReader whole(m_blocks.bytes(), &none, 0);
    whole.setLoader([this](quint64 at, quint64 length) { m_blocks.load(at, length); });
    whole.read();
}

PlistValue RootEntryEdit::current()
{
    return m_entry < m_root->keys.size() ? m_file.rootValue(m_root->values[m_entry]) : PlistValue();
}

bool RootEntryEdit::set(const PlistValue &value)
{
    // The new entry is written as a list of its own, whose objects then follow the file's.
    PlistDict holder;
    holder.insert(m_key, value);
    const QByteArray added = writeBinary(holder);
    BinaryReader part(added, nullptr, 0);
    const std::optional<BinaryReader::RootDict> entry = part.rootDict();
    const quint64 base = m_file.objectCount();
    const quint64 count = base + part.objectCount() + 1; // and the new root
    const int refSize = int(m_file.refSize());
    // Old containers keep their references as written, so the highest new number must fit that
    // width: with one-byte references, 252 objects and a list of 3 make 256, numbered up to 255;
    // 253 objects would be refused.
    if (!fits(count - 1, refSize))
        return false;

    // The new root: the old one's entries, with this key's value replaced or the entry added.
    BinaryReader::RootDict root = *m_root;
    if (m_entry == root.keys.size()) {
        root.keys.push_back(base + entry->keys.front());
        root.values.push_back(base + entry->values.front());
    } else {
        root.values[m_entry] = base + entry->values.front();
    }
    const quint64 tableOffset = m_file.tableOffset();
    std::vector<quint64> offsets;
    m_objects.clear();
    // Object i of the list becomes object base + i, its offset counted from where the old table
    // began.
    for (quint64 i = 0; i < part.objectCount(); ++i) {
        offsets.push_back(tableOffset + quint64(m_objects.size()));
        part.appendRaised(i, base, refSize, m_objects);
    }
    offsets.push_back(tableOffset + quint64(m_objects.size()));
    const quint64 entries = root.keys.size();
    if (entries < 15) {
        m_objects.append(char(0xD0 | entries));
    } else {
        m_objects.append(char(0xDF));
        m_objects.append(char(0x13));
        BinaryReader::appendBigEndian(m_objects, entries, 8);
    }
    for (const std::vector<quint64> *refs : { &root.keys, &root.values }) {
        for (const quint64 ref : *refs)
            BinaryReader::appendBigEndian(m_objects, ref, refSize);
    }

    const quint64 newTableOffset = tableOffset + quint64(m_objects.size());
    // Offsets are added in rising order, so the last is the largest.
    m_offsetSize = offsetWidth(offsets.back(), int(m_file.offsetSize()));
    if (newTableOffset + count * quint64(m_offsetSize) + 32 > quint64(LockedFile::maxSize()))
        failTooLarge();
    m_tail.clear();
    for (const quint64 offset : offsets)
        BinaryReader::appendBigEndian(m_tail, offset, m_offsetSize);
    m_tail.append(QByteArray(6, '\0'));
    m_tail.append(char(m_offsetSize));
    m_tail.append(char(refSize));
    BinaryReader::appendBigEndian(m_tail, count, 8);
    // The new root was numbered last and becomes the top object.
    BinaryReader::appendBigEndian(m_tail, count - 1, 8);
    BinaryReader::appendBigEndian(m_tail, newTableOffset, 8);
    return true;
}

void RootEntryEdit::write(const EditSink &sink) const
{
    const quint64 tableOffset = m_file.tableOffset();
    sink.keep(0, tableOffset);
    sink.write(m_objects);
    // The old offsets still hold, as their objects have not moved; m_tail then carries the table
    // on with the new ones.
    if (m_offsetSize == int(m_file.offsetSize()))
        sink.keep(tableOffset, m_file.objectCount() * m_file.offsetSize());
    else
        writeTableWidened(sink);
    sink.write(m_tail);
}

void RootEntryEdit::writeTableWidened(const EditSink &sink) const
{
    QByteArray piece;
    for (quint64 i = 0; i < m_file.objectCount(); ++i) {
        BinaryReader::appendBigEndian(piece, m_file.objectOffset(i), m_offsetSize);
        // The piece goes out when 8 more bytes might pass kWriteBuffer, or when no offset is left.
        if (piece.size() + 8 > kWriteBuffer || i + 1 == m_file.objectCount()) {
            sink.write(piece);
            piece.clear();
        }
    }
}

} // namespace PlistCodec
