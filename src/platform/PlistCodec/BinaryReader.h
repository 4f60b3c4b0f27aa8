#pragma once

#include "BinaryTrailer.h"
#include "Common.h"

#include "platform/PlistArena.h"
#include "platform/PlistValue.h"
#include "platform/TextBlocks.h"

#include <QByteArray>
#include <QHash>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace PlistCodec {

// Reads "bplist00" bytes straight into the value tree. Every offset, count and reference is checked
// against the bytes; a reference back into the containers being read is a cycle and fails. A
// container referenced again is read again as a copy, its values counted each time. The tree holds
// no more values than one for every kBytesPerValue bytes read, and a container that would take more
// fails before it is read; shared strings and data may not expand it beyond what the largest file
// read could hold.
// Given keys, only dictionary entries with those keys are built; the others are checked all the same.
class BinaryReader
{
public:
    // The texts and data read share blocks sized for `expected` bytes of them.
    BinaryReader(const QByteArray &bytes, const QStringList *keys, qsizetype expected);

    // Fills `length` bytes at `at` of the bytes given, before they are looked at: a reader of part
    // of a file is given room for all of it and the file's bytes as it comes to them.
    using Loader = std::function<void(quint64 at, quint64 length)>;
    void setLoader(Loader load) { m_load = std::move(load); }

    // The containers of a large list are carved from an arena whose blocks, once let go, are
    // handled as `freed` says.
    PlistValue read(PlistArena::FreedBlocks freed = PlistArena::FreedBlocks::Kept);

    // The value at `path`, dictionary keys from the root down; absent when a step is missing or is
    // not a dictionary. Only the dictionaries on the way and the value itself are read.
    PlistValue readPath(const QStringList &path);

    // The root when it is a dictionary: the object numbers of its keys and of its values.
    struct RootDict
    {
        std::vector<quint64> keys;
        std::vector<quint64> values;
    };
    std::optional<RootDict> rootDict();
    // A key of the root, a value of the root; after rootDict().
    QString rootKey(quint64 index) { return keyString(index, 1, true); }
    PlistValue rootValue(quint64 index) { return object(index, 1, true); }

    quint64 objectCount() const { return m_objectCount; }
    quint64 refSize() const { return m_refSize; }
    quint64 offsetSize() const { return m_offsetSize; }
    quint64 tableOffset() const { return m_tableOffset; }
    // Where object `index` starts; the offset table itself was checked against the file size.
    quint64 objectOffset(quint64 index) const
    {
        need(m_tableOffset + index * m_offsetSize, m_offsetSize);
        return bigEndian(m_data + m_tableOffset + index * m_offsetSize, m_offsetSize);
    }

    // Appends object `index` to `out` with every reference it holds raised by `base` and written in
    // `refSize` bytes. The object runs up to the next one, as this file's own writer lays them out.
    void appendRaised(quint64 index, quint64 base, int refSize, QByteArray &out) const;

    static void appendBigEndian(QByteArray &out, quint64 value, int size);

private:
    // Checks the trailer and readies the tables; the index of the top object.
    quint64 start();

    [[noreturn]] static void fail();

    // From this size on a file's containers fill at least one of the arena's large blocks; a
    // smaller file's are left to the heap.
    static constexpr quint64 kArenaFileSize = 1024 * 1024;

    // span(), need(), charge(), reference(), enter() and objectOffset() run for every object read
    // and are defined in the class so that they are inline: the compiler inlines a function not
    // declared inline only when it is tiny, and out of line they cost the reader a fifth more
    // instructions on a large file.

    // `length` bytes at `at`, all inside the object area.
    const quint8 *span(quint64 at, quint64 length) const
    {
        if (at > m_tableOffset || length > m_tableOffset - at)
            fail();
        need(at, length);
        return m_data + at;
    }
    void need(quint64 at, quint64 length) const
    {
        if (m_load)
            m_load(at, length);
    }

    // The element count of a marker; long counts follow the marker as an integer object.
    quint64 count(quint8 marker, quint64 &at) const;

    // Every string and data value counts its bytes each time it is referenced.
    void charge(quint64 bytes)
    {
        if (bytes > m_byteBudget)
            failTooLarge();
        m_byteBudget -= bytes;
    }

    quint64 reference(quint64 at, quint64 index) const
    {
        const quint64 ref = bigEndian(span(at + index * m_refSize, m_refSize), m_refSize);
        if (ref >= m_objectCount)
            fail();
        return ref;
    }

    // The value of object `index`, or an absent value once it is checked when `keep` is false.
    PlistValue object(quint64 index, int depth, bool keep);

    // Checks object `index` and counts it against the budget, on the way down to it.
    void enter(quint64 index, int depth)
    {
        checkDepth(depth);
        if (m_onPath[index])
            fail();
        if (m_budget == 0)
            failTooLarge();
        --m_budget;
    }

    // Checks a container of `values` values before any is read, and marks it on the path.
    void enterContainer(quint64 index, quint64 values);

    // A dictionary key, which must be a string; checked as object() checks any value, and left
    // empty when not kept.
    QString keyString(quint64 index, int depth, bool keep);

    // A string referenced more than once (dictionary keys, bookmark types) is converted once more on
    // its second reference and then shared by every later one. Most strings are referenced once, and
    // keeping every one until the end would cost more memory than the tree.
    QString string(quint64 index, quint8 marker, quint64 at);

    // Data referenced more than once is shared by every later reference, as strings are: what it
    // expands to is counted, but not held more than twice.
    QByteArray data(quint64 index, const quint8 *bytes, quint64 length);

    // Checks a string that is not kept and counts its length as a kept one's.
    void skipString(quint8 marker, quint64 at);
    // The `length` bytes of an ASCII string at `at`, checked to be ASCII.
    const quint8 *asciiBytes(quint64 at, quint64 length) const;

    // Decided once for each key object: keys are shared by every dictionary that has them.
    bool keepsEntry(quint64 keyIndex, const QString &key);

    QString decodeString(quint8 marker, quint64 at);

    const quint8 *m_data;
    quint64 m_size;
    quint64 m_offsetSize = 0;
    quint64 m_refSize = 0;
    quint64 m_tableOffset = 0;
    quint64 m_objectCount = 0;
    quint64 m_budget = 0;
    quint64 m_byteBudget = 0;
    // One bit for each object: the tables of a large file must stay small beside the file itself.
    std::vector<bool> m_onPath;
    std::vector<bool> m_seen; // strings and data met at least once
    QHash<quint64, QString> m_sharedStrings; // strings met more than once, by object
    QHash<quint64, QByteArray> m_sharedData; // data met more than once, by object
    std::vector<PlistDict::Entry> m_keptEntries;
    // Most strings and data values are short; they share a few large allocations.
    TextBlocks<QString> m_textBlocks;
    TextBlocks<QByteArray> m_byteBlocks;
    const QStringList *m_keys;
    std::vector<bool> m_keyDecided;
    std::vector<bool> m_keyKept;
    Loader m_load;
};

} // namespace PlistCodec
