#include "PlistCodec.h"

#include "DomainError.h"
#include "LargePages.h"
#include "LockedFile.h"
#include "PlistArena.h"
#include "TextBlocks.h"

#include <QHash>

#include <plist/plist.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace {

void checkDepth(int depth)
{
    if (depth > PlistCodec::kMaxDepth)
        throw DomainError(PlistCodec::kErrorDomain, PlistCodec::TooDeep, QStringLiteral("property list nested too deeply"));
}

[[noreturn]] void failTooLarge()
{
    throw DomainError(PlistCodec::kErrorDomain, PlistCodec::TooLarge,
                      QStringLiteral("property list too large to read"));
}

// libplist builds and frees its trees recursively, so text nested deeper than we read must never
// reach it. This follows libplist's own reading of the text far enough to know how many
// dictionaries and arrays are open at each point (comments, processing instructions, the document
// type and the text of leaf values hold no structure), and never counts fewer than it builds.
class XmlDepthCheck
{
public:
    explicit XmlDepthCheck(const QByteArray &text)
        : m_at(text.constData())
        , m_end(text.constData() + text.size())
    {
    }

    void run()
    {
        int open = 0;
        while (skipTo('<')) {
            ++m_at;
            if (startsWith("?")) {
                skipPast("?>", true);
            } else if (startsWith("!--")) {
                skipPast("-->", false);
            } else if (startsWith("!DOCTYPE")) {
                skipDoctype();
            } else if (startsWith("!")) {
                return; // libplist stops here
            } else if (startsWith("/")) {
                open = std::max(open - 1, 0);
                skipPast(">", true);
            } else {
                const char *name = m_at;
                while (m_at < m_end && !std::strchr(" \r\n\t<>", *m_at))
                    ++m_at;
                const std::string_view tag(name, std::size_t(m_at - name));
                skipPast(">", true);
                const bool empty = m_at - 2 >= name && m_at[-2] == '/';
                if (empty || tag == "plist")
                    continue;
                if (tag == "dict" || tag == "array")
                    checkDepth(open++); // the first open container is the root, at depth 0
                else
                    skipLeafText();
            }
        }
    }

private:
    bool startsWith(std::string_view prefix) const
    {
        return std::size_t(m_end - m_at) >= prefix.size() && std::string_view(m_at, prefix.size()) == prefix;
    }

    bool skipTo(char c)
    {
        m_at = std::find(m_at, m_end, c);
        return m_at < m_end;
    }

    // Moves just past `marker`, or to the end; text in double quotes is passed over when asked.
    void skipPast(std::string_view marker, bool quoted)
    {
        while (m_at < m_end && !startsWith(marker)) {
            if (quoted && *m_at == '"') {
                ++m_at;
                skipTo('"');
            }
            if (m_at < m_end)
                ++m_at;
        }
        m_at = std::min(m_at + marker.size(), m_end);
    }

    void skipDoctype()
    {
        while (m_at < m_end && *m_at != '[' && *m_at != '>') {
            if (*m_at == '"') {
                ++m_at;
                skipTo('"');
            }
            if (m_at < m_end)
                ++m_at;
        }
        if (m_at < m_end && *m_at == '[')
            skipPast("]>", true);
        else if (m_at < m_end)
            ++m_at;
    }

    // The text of a leaf value up to its closing tag, with comments and CDATA sections in it.
    void skipLeafText()
    {
        while (skipTo('<')) {
            if (startsWith("<!--")) {
                skipPast("-->", false);
            } else if (startsWith("<![CDATA[")) {
                skipPast("]]>", false);
            } else if (startsWith("</")) {
                skipPast(">", false);
                return;
            } else {
                m_at = m_end; // libplist stops at any other tag inside a value
            }
        }
    }

    const char *m_at;
    const char *m_end;
};

double doubleFromBits(quint64 bits)
{
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

struct PlistFree
{
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// libplist keeps integers as 64 unsigned bits and only remembers internally whether a value
// with the top bit set was negative or a large unsigned one. Its XML form tells them apart.
bool isLargeUnsigned(plist_t node)
{
    PlistPtr copy(plist_copy(node));
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(copy.get(), &xml, &length);
    const bool negative = xml && std::string_view(xml, length).find("<integer>-") != std::string_view::npos;
    free(xml);
    return !negative;
}

// libplist 2.2 hands a date out as 32-bit seconds and a microsecond part, which truncates, loses the
// sign of dates just before 2001 and overflows after 2069. Its binary form keeps the exact value.
double dateSeconds(plist_t node)
{
    PlistPtr copy(plist_copy(node));
    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(copy.get(), &bytes, &length);
    constexpr uint32_t kObjectOffset = 8; // just after "bplist00"
    quint64 bits = 0;
    const bool ok = bytes && length >= kObjectOffset + 9 && quint8(bytes[kObjectOffset]) == 0x33;
    for (uint32_t i = 1; ok && i <= 8; ++i)
        bits = (bits << 8) | quint8(bytes[kObjectOffset + i]);
    free(bytes);
    if (!ok) {
        int32_t seconds = 0;
        int32_t micros = 0;
        plist_get_date_val(node, &seconds, &micros);
        return double(seconds) + double(micros) / 1e6;
    }
    return doubleFromBits(bits);
}

// Whether a dictionary entry is kept; every entry when no keys are given.
bool keepsKey(const QStringList *keys, const QString &key)
{
    return !keys || keys->contains(key);
}

PlistValue convert(plist_t node, int depth, const QStringList *keys)
{
    checkDepth(depth);
    switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
        PlistDict dict;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char *key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            if (!item) {
                free(key);
                break;
            }
            QString name = QString::fromUtf8(key);
            free(key);
            PlistValue value = convert(item, depth + 1, keys);
            if (keepsKey(keys, name))
                dict.entries().emplace_back(std::move(name), std::move(value));
        }
        free(it);
        return dict;
    }
    case PLIST_ARRAY: {
        PlistArray array;
        const uint32_t count = plist_array_get_size(node);
        array.reserve(count);
        for (uint32_t i = 0; i < count; ++i)
            array.push_back(convert(plist_array_get_item(node, i), depth + 1, keys));
        return array;
    }
    case PLIST_STRING: {
        // plist_get_string_val() aborts on a string holding a NUL character; libplist's XML reader
        // keeps nothing readable after one, so the text ends there.
        uint64_t length = 0;
        const char *text = plist_get_string_ptr(node, &length);
        return QString::fromUtf8(text, text ? qsizetype(strnlen(text, length)) : 0);
    }
    case PLIST_KEY: {
        char *text = nullptr;
        plist_get_key_val(node, &text);
        QString value = QString::fromUtf8(text ? text : "");
        free(text);
        return value;
    }
    case PLIST_UINT: {
        uint64_t bits = 0;
        plist_get_uint_val(node, &bits);
        const bool isUnsigned = (bits >> 63) != 0 && isLargeUnsigned(node);
        return PlistInteger{bits, isUnsigned};
    }
    case PLIST_UID: {
        uint64_t bits = 0;
        plist_get_uid_val(node, &bits);
        return PlistValue::fromUnsigned(bits);
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return value;
    }
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return value != 0;
    }
    case PLIST_DATA: {
        char *bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        QByteArray value(bytes, qsizetype(length));
        free(bytes);
        return value;
    }
    case PLIST_DATE:
        return PlistDate{dateSeconds(node)};
    default:
        throw DomainError(PlistCodec::kErrorDomain, PlistCodec::NotAPropertyList,
                          QStringLiteral("unsupported property-list value"));
    }
}

// ---- binary reader -------------------------------------------------------------------------

// Reads "bplist00" bytes straight into the value tree. Every offset, count and reference is checked
// against the bytes; a reference back into the containers being read is a cycle and fails, a
// container shared by several parents may not expand the tree beyond one value per input byte, and
// shared strings and data may not expand it beyond what the largest file read could hold.
// Given keys, only dictionary entries with those keys are built; the others are checked all the same.
class BinaryReader
{
public:
    // The texts and data read share blocks sized for `expected` bytes of them.
    BinaryReader(const QByteArray &bytes, const QStringList *keys, qsizetype expected)
        : m_data(reinterpret_cast<const quint8 *>(bytes.constData()))
        , m_size(quint64(bytes.size()))
        , m_textBlocks(expected)
        , m_byteBlocks(expected)
        , m_keys(keys)
    {
    }

    // Fills `length` bytes at `at` of the bytes given, before they are looked at: a reader of part
    // of a file is given room for all of it and the file's bytes as it comes to them.
    using Loader = std::function<void(quint64 at, quint64 length)>;
    void setLoader(Loader load) { m_load = std::move(load); }

    PlistValue read()
    {
        const quint64 top = start();
        PlistArena arena;
        std::optional<PlistArena::Scope> containersInArena;
        if (m_size >= kArenaFileSize)
            containersInArena.emplace(arena);
        return object(top, 0, true);
    }

    // The value at `path`, dictionary keys from the root down; absent when a step is missing or is
    // not a dictionary. Only the dictionaries on the way and the value itself are read.
    PlistValue readPath(const QStringList &path)
    {
        quint64 index = start();
        int depth = 0;
        for (const QString &key : path) {
            quint64 at = objectOffset(index);
            const quint8 marker = *span(at, 1);
            if ((marker >> 4) != 0xD)
                return {};
            const quint64 length = count(marker, at);
            if (length > m_size)
                fail();
            span(at, 2 * length * m_refSize);
            quint64 i = 0;
            while (i < length && keyString(reference(at, i), depth + 1, true) != key)
                ++i;
            if (i == length)
                return {};
            index = reference(at, length + i);
            ++depth;
        }
        return object(index, depth, true);
    }

    // The root when it is a dictionary: the object numbers of its keys and of its values.
    struct RootDict
    {
        std::vector<quint64> keys;
        std::vector<quint64> values;
    };
    std::optional<RootDict> rootDict()
    {
        quint64 at = objectOffset(start());
        const quint8 marker = *span(at, 1);
        if ((marker >> 4) != 0xD)
            return std::nullopt;
        const quint64 length = count(marker, at);
        if (length > m_size)
            fail();
        span(at, 2 * length * m_refSize);
        RootDict root;
        for (quint64 i = 0; i < length; ++i) {
            root.keys.push_back(reference(at, i));
            root.values.push_back(reference(at, length + i));
        }
        return root;
    }
    // A key of the root, a value of the root; after rootDict().
    QString rootKey(quint64 index) { return keyString(index, 1, true); }
    PlistValue rootValue(quint64 index) { return object(index, 1, true); }

    quint64 objectCount() const { return m_objectCount; }
    quint64 refSize() const { return m_refSize; }
    quint64 tableOffset() const { return m_tableOffset; }
    // Where object `index` starts; the offset table itself was checked against the file size.
    quint64 objectOffset(quint64 index) const
    {
        need(m_tableOffset + index * m_offsetSize, m_offsetSize);
        return bigEndian(m_data + m_tableOffset + index * m_offsetSize, m_offsetSize);
    }

    // Appends object `index` to `out` with every reference it holds raised by `base` and written in
    // `refSize` bytes. The object runs up to the next one, as this file's own writer lays them out.
    void appendRaised(quint64 index, quint64 base, int refSize, QByteArray &out) const
    {
        const quint64 begin = objectOffset(index);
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
        out.append(reinterpret_cast<const char *>(m_data + begin), qsizetype(at - begin));
        for (quint64 i = 0; i < refs; ++i)
            appendBigEndian(out, reference(at, i) + base, refSize);
    }

    static void appendBigEndian(QByteArray &out, quint64 value, int size)
    {
        for (int shift = 8 * (size - 1); shift >= 0; shift -= 8)
            out.append(char((value >> shift) & 0xFF));
    }

private:
    // Checks the trailer and readies the tables; the index of the top object.
    quint64 start()
    {
        constexpr quint64 kHeader = 8;
        constexpr quint64 kTrailer = 32;
        if (m_size < kHeader + kTrailer + 1)
            fail();
        need(m_size - kTrailer, kTrailer);
        const quint8 *trailer = m_data + m_size - kTrailer;
        m_offsetSize = trailer[6];
        m_refSize = trailer[7];
        const quint64 objectCount = bigEndian(trailer + 8, 8);
        const quint64 topObject = bigEndian(trailer + 16, 8);
        m_tableOffset = bigEndian(trailer + 24, 8);
        if (!validIntSize(m_offsetSize) || !validIntSize(m_refSize) || objectCount == 0
            || topObject >= objectCount || m_tableOffset < kHeader || m_tableOffset > m_size - kTrailer
            || objectCount > (m_size - kTrailer - m_tableOffset) / m_offsetSize)
            fail();
        m_objectCount = objectCount;
        m_budget = m_size;
        m_byteBudget = quint64(LockedFile::maxSize());
        m_onPath.assign(objectCount, false);
        m_seen.assign(objectCount, false);
        if (m_keys) {
            m_keyDecided.assign(objectCount, false);
            m_keyKept.assign(objectCount, false);
        }
        return topObject;
    }

    [[noreturn]] static void fail()
    {
        throw DomainError(PlistCodec::kErrorDomain, PlistCodec::NotAPropertyList,
                          QStringLiteral("not a property list"));
    }

    // From this size on a file's containers fill at least one of the arena's large blocks; a
    // smaller file's are left to the heap.
    static constexpr quint64 kArenaFileSize = 1024 * 1024;

    static bool validIntSize(quint64 size) { return size == 1 || size == 2 || size == 4 || size == 8; }

    static quint64 bigEndian(const quint8 *at, quint64 size)
    {
        quint64 value = 0;
        for (quint64 i = 0; i < size; ++i)
            value = (value << 8) | at[i];
        return value;
    }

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
    quint64 count(quint8 marker, quint64 &at) const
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
    PlistValue object(quint64 index, int depth, bool keep)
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
        case 0x8: {
            const quint64 size = quint64(marker & 0x0F) + 1;
            if (size > 8)
                fail();
            return PlistValue::fromUnsigned(bigEndian(span(start + 1, size), size));
        }
        case 0xA: {
            const quint64 length = count(marker, at);
            if (length > m_size)
                fail();
            span(at, length * m_refSize);
            m_onPath[index] = true;
            PlistArray array;
            if (keep)
                array.reserve(std::size_t(length));
            for (quint64 i = 0; i < length; ++i) {
                PlistValue element = object(reference(at, i), depth + 1, keep);
                if (keep)
                    array.push_back(std::move(element));
            }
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
            m_onPath[index] = true;
            // Without keys every entry is kept and the dictionary has room for them at once; with
            // keys, the kept ones wait on a stack until the dictionary is given room for just them.
            PlistDict dict;
            if (keep && !m_keys)
                dict.entries().reserve(std::size_t(length));
            const std::size_t firstKept = m_keptEntries.size();
            for (quint64 i = 0; i < length; ++i) {
                const quint64 keyIndex = reference(at, i);
                QString key = keyString(keyIndex, depth + 1, keep);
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

    // Checks object `index` and counts it against the budget, on the way down to it.
    void enter(quint64 index, int depth)
    {
        checkDepth(depth);
        if (m_onPath[index] || m_budget == 0)
            fail();
        --m_budget;
    }

    // A dictionary key, which must be a string; checked as object() checks any value, and left
    // empty when not kept.
    QString keyString(quint64 index, int depth, bool keep)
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

    // A string referenced more than once (dictionary keys, bookmark types) is converted once more on
    // its second reference and then shared by every later one. Most strings are referenced once, and
    // keeping every one until the end would cost more memory than the tree.
    QString string(quint64 index, quint8 marker, quint64 at)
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
        charge(quint64(text.size()));
        return text;
    }

    // Data referenced more than once is shared by every later reference, as strings are: what it
    // expands to is counted, but not held more than twice.
    QByteArray data(quint64 index, const quint8 *bytes, quint64 length)
    {
        if (const auto shared = m_sharedData.constFind(index); shared != m_sharedData.cend())
            return *shared;
        char *units = nullptr;
        QByteArray value = m_byteBlocks.take(qsizetype(length), units);
        std::memcpy(units, bytes, std::size_t(length));
        if (m_seen[index])
            m_sharedData.insert(index, value);
        m_seen[index] = true;
        return value;
    }

    // Checks a string that is not kept and counts its length as a kept one's.
    void skipString(quint8 marker, quint64 at)
    {
        const quint64 length = count(marker, at);
        if ((marker >> 4) == 0x6 && length > m_size)
            fail();
        span(at, (marker >> 4) == 0x6 ? 2 * length : length);
        charge(length);
    }

    // Decided once for each key object: keys are shared by every dictionary that has them.
    bool keepsEntry(quint64 keyIndex, const QString &key)
    {
        if (!m_keys)
            return true;
        if (!m_keyDecided[keyIndex]) {
            m_keyDecided[keyIndex] = true;
            m_keyKept[keyIndex] = keepsKey(m_keys, key);
        }
        return m_keyKept[keyIndex];
    }

    QString decodeString(quint8 marker, quint64 at)
    {
        const quint64 length = count(marker, at);
        char16_t *units = nullptr;
        if ((marker >> 4) == 0x5) {
            const quint8 *bytes = span(at, length);
            quint8 all = 0;
            for (quint64 i = 0; i < length; ++i)
                all |= bytes[i];
            if (all >= 0x80) // not ASCII after all: taken as UTF-8
                return QString::fromUtf8(reinterpret_cast<const char *>(bytes), qsizetype(length));
            QString text = m_textBlocks.take(qsizetype(length), units);
            for (quint64 i = 0; i < length; ++i)
                units[i] = bytes[i];
            return text;
        }
        if (length > m_size)
            fail();
        const quint8 *bytes = span(at, 2 * length);
        QString text = m_textBlocks.take(qsizetype(length), units);
        for (quint64 i = 0; i < length; ++i)
            units[i] = char16_t((bytes[2 * i] << 8) | bytes[2 * i + 1]);
        return text;
    }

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

// The bytes of an open file, read a block at a time as a reader comes to them. The room for the
// whole file is taken but only the blocks read are touched, so what is never looked at costs
// neither reading nor memory.
class FileBlocks
{
public:
    FileBlocks(const LockedFile &file, qsizetype size)
        : m_file(file)
        , m_bytes(size, Qt::Uninitialized)
        , m_loaded(std::size_t((quint64(size) + kBlock - 1) / kBlock), false)
    {
    }

    const QByteArray &bytes() const { return m_bytes; }

    void load(quint64 at, quint64 length)
    {
        if (length == 0)
            return;
        for (quint64 block = at / kBlock; block <= (at + length - 1) / kBlock; ++block) {
            if (!m_loaded[block])
                read(block);
        }
    }

private:
    static constexpr quint64 kBlock = 64 * 1024;

    // A file that ends before its size at the open is being changed by a writer that does not lock.
    void read(quint64 block)
    {
        const quint64 begin = block * kBlock;
        const quint64 end = std::min(begin + kBlock, quint64(m_bytes.size()));
        for (quint64 at = begin; at < end;) {
            const ssize_t got = ::pread(m_file.fd(), m_bytes.data() + at, std::size_t(end - at), off_t(at));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                throw PlistCodec::readFailed(LockedFile::error(m_file.path(), got < 0 ? errno : EIO));
            at += quint64(got);
        }
        m_loaded[block] = true;
    }

    const LockedFile &m_file;
    QByteArray m_bytes;
    std::vector<bool> m_loaded;
};

// ---- binary writer -------------------------------------------------------------------------

// The last text met at each of a few places picked by the address of its characters. Most repeated
// texts (keys, bookmark types) share one buffer, so they are known again here by that address
// without hashing their text; a text known here is always one met before.
class RecentTexts
{
public:
    // The number remembered with the same buffer, if any.
    std::optional<quint64> find(QStringView text) const
    {
        const Recent &recent = at(text);
        if (recent.data == text.data() && recent.size == text.size())
            return recent.id;
        return std::nullopt;
    }

    void remember(QStringView text, quint64 id) { at(text) = Recent { text.data(), text.size(), id }; }

private:
    struct Recent
    {
        const QChar *data = nullptr;
        qsizetype size = -1;
        quint64 id = 0;
    };

    Recent &at(QStringView text) { return m_recent[(quintptr(text.data()) >> 4) % m_recent.size()]; }
    const Recent &at(QStringView text) const { return m_recent[(quintptr(text.data()) >> 4) % m_recent.size()]; }

    std::array<Recent, 64> m_recent;
};

// The object number of each distinct string text, in one flat table with open addressing that is
// allocated once for the texts to come: a large tree holds hundreds of thousands of strings, and one
// allocation each would cost more than the rest of the write. A slot holds the high half of the
// text's hash and the text's number, eight bytes, so that far more of the table stays in the cache;
// the text itself is the writer's object of that number.
//
// A walk ahead of the numbering tells the table every text it will be asked for, in the same order,
// and the table hashes them then. Each find() then knows the slot of a text a few places ahead and
// has it fetched: once the table outgrows the cache, waiting for slots costs more than the rest of
// the numbering.
class StringNumbers
{
public:
    // The next text find() will be asked for.
    void expect(QStringView text)
    {
        if (m_expectedRecent.find(text))
            return;
        m_expectedRecent.remember(text, 0);
        m_hashes.push_back(hashOf(text));
    }

    // Texts expect() was told of that find() will look up; every other one was just met before.
    std::size_t expected() const { return m_hashes.size(); }

    // Makes the table for the texts expected, at most 0.7 full: linear probing then still looks at
    // about two slots a text, and at 200,000 bookmarks this is the largest table the writer holds.
    void reserve()
    {
        const auto size = std::size_t(std::min<quint64>(m_hashes.size() * 10 / 7 + 1, kMaxSlots));
        m_slots.reserve(size);
        LargePages::advise(m_slots.data(), qsizetype(size * sizeof(Slot)));
        m_slots.assign(size, Slot {});
    }

    // The number of `text`, given `next` when the text is new; `added` tells which. `textOf` gives
    // the text of a number handed out before. Texts come in the order expect() was told of them.
    template <typename TextOf> quint64 find(QStringView text, quint64 next, bool &added, const TextOf &textOf)
    {
        if (const std::optional<quint64> known = m_recent.find(text)) {
            added = false;
            return *known;
        }
        Q_ASSERT(m_nextHash < m_hashes.size() && m_hashes[m_nextHash] == hashOf(text));
        const quint64 hash = m_nextHash < m_hashes.size() ? m_hashes[m_nextHash] : hashOf(text);
        ++m_nextHash;
        if (m_nextHash + kLookAhead < m_hashes.size())
            __builtin_prefetch(&m_slots[slotOf(m_hashes[m_nextHash + kLookAhead])]);
        releaseUsedHashes();
        const quint64 id = findText(text, hash, next, added, textOf);
        m_recent.remember(text, id);
        return id;
    }

private:
    static constexpr quint32 kEmpty = ~quint32(0);
    // A slot is picked by 32 bits of the hash. Numbers have 32 bits too, so no more texts than that
    // are ever numbered and a table of this size always keeps a slot empty.
    static constexpr quint64 kMaxSlots = quint64(1) << 32;
    // How many texts ahead a slot is fetched: enough to cover a fetch from memory.
    static constexpr std::size_t kLookAhead = 16;

    struct Slot
    {
        quint32 tag = 0;
        quint32 id = kEmpty;
    };

    template <typename TextOf>
    quint64 findText(QStringView text, quint64 hash, quint64 next, bool &added, const TextOf &textOf)
    {
        const quint32 tag = quint32(hash >> 32);
        const std::size_t size = m_slots.size();
        for (std::size_t at = slotOf(hash);; at = at + 1 == size ? 0 : at + 1) {
            Slot &slot = m_slots[at];
            if (slot.id == kEmpty) {
                slot = Slot { tag, quint32(next) };
                added = true;
                return next;
            }
            if (slot.tag == tag && textOf(slot.id) == text) {
                added = false;
                return slot.id;
            }
        }
    }

    // Where the search for a hash starts: its low half scaled to the table, so that the slot says
    // nothing of the tag, the high half.
    std::size_t slotOf(quint64 hash) const { return std::size_t((quint64(quint32(hash)) * m_slots.size()) >> 32); }

    // Hands back the pages of the hashes already looked up, a large page at a time: the writer's
    // memory peaks as the numbering ends, when none of them is needed any more.
    void releaseUsedHashes()
    {
        const std::size_t bytes = m_nextHash * sizeof(quint64);
        if (bytes - m_releasedHashBytes < std::size_t(LargePages::kSize))
            return;
        LargePages::release(m_hashes.data(), qsizetype(bytes));
        m_releasedHashBytes = bytes;
    }

    // A quick hash of the UTF-16 units, eight bytes at a time, mixed at the end so that the low bits
    // that pick a slot depend on every byte.
    static quint64 hashOf(QStringView text)
    {
        const char *bytes = reinterpret_cast<const char *>(text.utf16());
        std::size_t left = std::size_t(text.size()) * 2;
        quint64 hash = quint64(left);
        for (; left >= 8; left -= 8, bytes += 8) {
            quint64 word = 0;
            std::memcpy(&word, bytes, 8);
            hash = (((hash << 5) | (hash >> 59)) ^ word) * 0x517cc1b727220a95ull;
        }
        if (left > 0) {
            quint64 word = 0;
            std::memcpy(&word, bytes, left);
            hash = (((hash << 5) | (hash >> 59)) ^ word) * 0x517cc1b727220a95ull;
        }
        hash ^= hash >> 33;
        hash *= 0xff51afd7ed558ccdull;
        hash ^= hash >> 33;
        return hash;
    }

    std::vector<Slot> m_slots;
    RecentTexts m_recent;
    std::vector<quint64> m_hashes; // of the texts expected, in order
    std::size_t m_nextHash = 0;
    std::size_t m_releasedHashBytes = 0;
    RecentTexts m_expectedRecent;
};

// Writes the tree in two walks: the first counts what the second numbers, so that every list is
// allocated once, at its full size. With a sink, the output goes to it through a buffer of at most
// PlistCodec::kWriteBuffer bytes and is never held whole; without one, it is written straight into
// the array that write() returns, sized once to a bound of the whole output.
class BinaryWriter
{
public:
    explicit BinaryWriter(const PlistCodec::Sink *sink)
        : m_sink(sink)
    {
    }

    // The output when there is no sink, nothing otherwise.
    QByteArray write(const PlistValue &root)
    {
        reserveFor(root);
        collect(root, 0);
        m_strings = StringNumbers(); // every string is numbered: its table goes before the output comes
        m_refSize = bytesFor(m_objects.size());
        // No object is larger than the estimate allows for, every container writes its references,
        // no offset takes more than 8 bytes, and the header and trailer take 40.
        const quint64 bound = m_sizeEstimate + m_refs.size() * quint64(m_refSize) + m_objects.size() * 8 + 64;
        m_buffer = QByteArray(qsizetype(m_sink ? std::min<quint64>(bound, PlistCodec::kWriteBuffer) : bound),
                              Qt::Uninitialized);
        LargePages::advise(m_buffer.data(), m_buffer.size());
        m_at = m_buffer.data();
        m_end = m_at + m_buffer.size();
        append("bplist00", 8);
        // Nothing larger can be read back: the reader takes no larger file.
        const qint64 limit = LockedFile::maxSize();
        // Where each object starts is kept in a reference slot already written: every object after
        // the first is first referred to by a container numbered before it, so once objects 0 to i
        // are written, so are at least i + 1 references. The objects written are handed back as
        // the output grows.
        m_refs.resize(std::max(m_refs.size(), m_objects.size()));
        for (std::size_t i = 0; i < m_objects.size(); ++i) {
            if (written() > limit)
                failTooLarge();
            const quint64 offset = quint64(written());
            writeObject(m_objects[i]);
            Q_ASSERT(i < m_nextRef || i + 1 == m_objects.size());
            m_refs[i] = quint32(offset);
            releaseWrittenObjects(i + 1);
        }
        const quint64 tableOffset = quint64(written());
        const int offsetSize = bytesFor(tableOffset);
        appendUnits(m_objects.size(), offsetSize,
            [this, offsetSize](std::size_t i, char *at) { storeBigEndian(at, m_refs[i], offsetSize); });
        room(kTrailerSize);
        char trailer[6] = {};
        append(trailer, 6);
        put(char(offsetSize));
        put(char(m_refSize));
        appendBigEndian(m_objects.size(), 8);
        appendBigEndian(0, 8);
        appendBigEndian(tableOffset, 8);
        if (written() > limit)
            failTooLarge();
        if (m_sink) {
            flush();
            return {};
        }
        // The array shrinks where it lies: a large one is mapped memory, whose unused pages go back.
        m_buffer.truncate(m_at - m_buffer.constData());
        m_buffer.squeeze();
        return std::move(m_buffer);
    }

private:
    // Object numbers, references and offsets are kept in 32 bits, as the reader takes no larger file.
    static constexpr quint64 kMaxNumber = UINT32_MAX;
    // The sizes, counts and table offset that end the output.
    static constexpr qsizetype kTrailerSize = 32;
    // The most any object but the bytes of a string or data and the references of a container
    // takes: a marker with its count, or an integer, real or date.
    static constexpr qsizetype kLargestFixed = 17;

    // A string object (a dictionary key or a string value) points to its text, any other to its
    // value; the lowest bit of the address tells which. Containers take their references from
    // m_refs in the order they are numbered, so where a container's references begin follows from
    // those before it.
    class Object
    {
    public:
        explicit Object(const PlistValue &value)
            : m_address(quintptr(&value))
        { }
        explicit Object(const QString &text)
            : m_address(quintptr(&text) | kString)
        { }

        const QString *string() const
        {
            return (m_address & kString) ? reinterpret_cast<const QString *>(m_address & ~kString) : nullptr;
        }
        const PlistValue &value() const { return *reinterpret_cast<const PlistValue *>(m_address); }

    private:
        static constexpr quintptr kString = 1;
        quintptr m_address;
    };
    static_assert(alignof(QString) > 1 && alignof(PlistValue) > 1);

    // What collect() adds: references exactly, objects at most (strings are counted by m_strings).
    struct Counts
    {
        std::size_t objects = 0;
        std::size_t refs = 0;
    };

    void reserveFor(const PlistValue &root)
    {
        Counts counts;
        countTree(root, 0, counts);
        m_objects.reserve(counts.objects + m_strings.expected());
        LargePages::advise(m_objects.data(), qsizetype(m_objects.capacity() * sizeof(Object)));
        m_refs.reserve(std::max(counts.refs, counts.objects + m_strings.expected()));
        LargePages::advise(m_refs.data(), qsizetype(m_refs.capacity() * sizeof(quint32)));
        m_strings.reserve();
    }

    // Walks the tree as collect() does, and in the same order tells m_strings of every string
    // collect() will number.
    void countTree(const PlistValue &value, int depth, Counts &counts)
    {
        if (depth > PlistCodec::kMaxDepth)
            return; // collect() refuses it
        if (const QString *text = value.stringRef()) {
            m_strings.expect(*text);
            return;
        }
        if (value.isAbsent()) {
            m_strings.expect(m_emptyString);
            return;
        }
        ++counts.objects;
        if (const PlistDict *dict = value.dict()) {
            counts.refs += 2 * dict->size();
            for (const auto &entry : dict->entries())
                m_strings.expect(entry.first);
            for (const auto &entry : dict->entries())
                countTree(entry.second, depth + 1, counts);
        } else if (const PlistArray *array = value.array()) {
            counts.refs += array->size();
            for (const PlistValue &element : *array)
                countTree(element, depth + 1, counts);
        }
    }

    quint64 addObject(Object object)
    {
        if (m_objects.size() >= kMaxNumber)
            failTooLarge();
        m_objects.push_back(object);
        return m_objects.size() - 1;
    }

    static int bytesFor(quint64 value)
    {
        if (value <= 0xFF)
            return 1;
        if (value <= 0xFFFF)
            return 2;
        if (value <= 0xFFFFFFFFull)
            return 4;
        return 8;
    }

    quint64 stringObject(const QString &text)
    {
        // The views point into the tree being written, which outlives the writer.
        bool added = false;
        const auto textOf = [this](quint64 id) { return QStringView(*m_objects[id].string()); };
        const quint64 id = m_strings.find(QStringView(text), m_objects.size(), added, textOf);
        if (added) {
            // A string without a valid encoding (a lone surrogate) is refused, never written.
            if (!text.isValidUtf16())
                throw DomainError(PlistCodec::kErrorDomain, PlistCodec::NotAPropertyList,
                                  QStringLiteral("string without a valid encoding"));
            addObject(Object(text));
            m_sizeEstimate += 10 + 2 * quint64(text.size());
        }
        return id;
    }

    // Objects are numbered depth-first; a container's references are reserved before its
    // children are numbered and filled in afterwards. Strings come in the order countTree() met them.
    quint64 collect(const PlistValue &value, int depth)
    {
        checkDepth(depth);
        if (const QString *text = value.stringRef())
            return stringObject(*text);
        // As in the XML form: an absent value is written as an empty string.
        if (value.isAbsent())
            return stringObject(m_emptyString);
        const quint64 id = addObject(Object(value));
        m_sizeEstimate += 17;
        if (const QByteArray *bytes = value.dataRef())
            m_sizeEstimate += quint64(bytes->size());
        if (const PlistDict *dict = value.dict()) {
            const std::size_t first = m_refs.size();
            m_refs.resize(first + 2 * dict->size());
            std::size_t i = 0;
            for (const auto &entry : dict->entries())
                m_refs[first + i++] = quint32(stringObject(entry.first));
            for (const auto &entry : dict->entries())
                m_refs[first + i++] = quint32(collect(entry.second, depth + 1));
        } else if (const PlistArray *array = value.array()) {
            const std::size_t first = m_refs.size();
            m_refs.resize(first + array->size());
            for (std::size_t i = 0; i < array->size(); ++i)
                m_refs[first + i] = quint32(collect((*array)[i], depth + 1));
        }
        return id;
    }

    qint64 written() const { return m_handedOn + (m_at - m_buffer.constData()); }

    // Hands the buffered bytes to the sink and empties the buffer.
    void flush()
    {
        const qsizetype size = m_at - m_buffer.constData();
        if (size == 0)
            return;
        (*m_sink)(QByteArrayView(m_buffer.constData(), size));
        m_handedOn += size;
        m_at = m_buffer.data();
    }

    // For when the buffer is full: a sink takes what it holds. An output kept whole has room for all
    // of it from the start; should the bound ever fall short, the array grows rather than overflows.
    void makeRoom()
    {
        if (m_sink) {
            flush();
            return;
        }
        const qsizetype used = m_at - m_buffer.constData();
        m_buffer.resize(2 * m_buffer.size());
        m_at = m_buffer.data() + used;
        m_end = m_buffer.data() + m_buffer.size();
    }

    // Makes room for `size` bytes written at once, at most the buffer's size.
    void room(qsizetype size)
    {
        Q_ASSERT(size <= m_buffer.size());
        if (m_end - m_at < size)
            makeRoom();
    }

    // Hands back the pages of the first `count` objects, a large page at a time.
    void releaseWrittenObjects(std::size_t count)
    {
        const std::size_t bytes = count * sizeof(Object);
        if (bytes - m_releasedObjectBytes < std::size_t(LargePages::kSize) && count < m_objects.size())
            return;
        LargePages::release(m_objects.data(), qsizetype(bytes));
        m_releasedObjectBytes = bytes;
    }

    // The writes below have their room made beforehand, except those that go through appendUnits()
    // and appendBytes(), which make it as they go.
    void put(char byte) { *m_at++ = byte; }

    void append(const char *bytes, qsizetype size)
    {
        std::memcpy(m_at, bytes, std::size_t(size));
        m_at += size;
    }

    static void storeBigEndian(char *at, quint64 value, int size)
    {
        for (int i = size - 1; i >= 0; --i, value >>= 8)
            at[i] = char(value & 0xFF);
    }

    void appendBigEndian(quint64 value, int size)
    {
        storeBigEndian(m_at, value, size);
        m_at += size;
    }

    // `count` units of `unitSize` bytes, `store(i, at)` writing the unit i at `at`, a buffer at a time.
    template <typename Store> void appendUnits(std::size_t count, qsizetype unitSize, const Store &store)
    {
        for (std::size_t i = 0; i < count;) {
            const std::size_t fit = std::size_t((m_end - m_at) / unitSize);
            if (fit == 0) {
                makeRoom();
                continue;
            }
            for (const std::size_t stop = std::min(count, i + fit); i < stop; ++i, m_at += unitSize)
                store(i, m_at);
        }
    }

    // Bytes of any number, a buffer at a time.
    void appendBytes(const char *bytes, qsizetype size)
    {
        while (size > 0) {
            if (m_at == m_end)
                makeRoom();
            const qsizetype part = std::min(size, qsizetype(m_end - m_at));
            append(bytes, part);
            bytes += part;
            size -= part;
        }
    }

    void appendMarker(quint8 kind, quint64 count)
    {
        if (count < 15) {
            put(char(kind | count));
            return;
        }
        put(char(kind | 0x0F));
        appendInteger(count);
    }

    void appendInteger(quint64 value)
    {
        const int size = bytesFor(value);
        put(char(0x10 | (size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3)));
        appendBigEndian(value, size);
    }

    // The next `count` references, those of the container being written.
    void appendRefs(std::size_t count)
    {
        const quint32 *refs = m_refs.data() + m_nextRef;
        appendUnits(count, m_refSize, [this, refs](std::size_t i, char *at) { storeBigEndian(at, refs[i], m_refSize); });
        m_nextRef += count;
    }

    // ASCII text takes a byte a character, any other text UTF-16 in big-endian order.
    void writeString(const QString &text)
    {
        const auto *units = reinterpret_cast<const char16_t *>(text.constData());
        const qsizetype length = text.size();
        char16_t all = 0;
        for (qsizetype i = 0; i < length; ++i)
            all |= units[i];
        const bool ascii = all < 0x80;
        appendMarker(ascii ? 0x50 : 0x60, quint64(length));
        if (ascii) {
            appendUnits(std::size_t(length), 1, [units](std::size_t i, char *at) { *at = char(units[i]); });
            return;
        }
        appendUnits(std::size_t(length), 2, [units](std::size_t i, char *at) {
            at[0] = char(units[i] >> 8);
            at[1] = char(units[i] & 0xFF);
        });
    }

    void writeDouble(quint8 marker, double value)
    {
        quint64 bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        put(char(marker));
        appendBigEndian(bits, 8);
    }

    void writeObject(const Object &object)
    {
        room(kLargestFixed);
        if (const QString *text = object.string()) {
            writeString(*text);
            return;
        }
        const PlistValue &value = object.value();
        switch (value.type()) {
        case PlistValue::Type::Dict:
            appendMarker(0xD0, value.dict()->size());
            appendRefs(2 * value.dict()->size());
            break;
        case PlistValue::Type::Array:
            appendMarker(0xA0, value.array()->size());
            appendRefs(value.array()->size());
            break;
        case PlistValue::Type::Integer: {
            const PlistInteger integer = *value.rawInteger();
            if (integer.isUnsigned) {
                put(char(0x14));
                appendBigEndian(0, 8);
                appendBigEndian(integer.bits, 8);
            } else if (qint64(integer.bits) < 0) {
                put(char(0x13));
                appendBigEndian(integer.bits, 8);
            } else {
                appendInteger(integer.bits);
            }
            break;
        }
        case PlistValue::Type::Real:
            writeDouble(0x23, *value.real());
            break;
        case PlistValue::Type::Date:
            writeDouble(0x33, value.date()->secondsSinceReference);
            break;
        case PlistValue::Type::Bool:
            put(char(*value.boolean() ? 0x09 : 0x08));
            break;
        case PlistValue::Type::Data: {
            const QByteArray &bytes = *value.dataRef();
            appendMarker(0x40, quint64(bytes.size()));
            appendBytes(bytes.constData(), bytes.size());
            break;
        }
        case PlistValue::Type::String:
        case PlistValue::Type::Absent:
            break; // strings, and absent values written as empty strings, are string objects
        }
    }

    const PlistCodec::Sink *m_sink; // none: the output is kept whole
    std::vector<Object> m_objects;
    std::vector<quint32> m_refs;
    std::size_t m_nextRef = 0;
    std::size_t m_releasedObjectBytes = 0;
    StringNumbers m_strings;
    const QString m_emptyString;
    quint64 m_sizeEstimate = 0;
    int m_refSize = 1;
    QByteArray m_buffer;
    char *m_at = nullptr;
    char *m_end = nullptr;
    qint64 m_handedOn = 0; // the bytes the sink has taken
};

// ---- XML writer ----------------------------------------------------------------------------

void appendEscaped(QByteArray &out, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    for (char c : utf8) {
        switch (c) {
        case '&': out.append("&amp;"); break;
        case '<': out.append("&lt;"); break;
        case '>': out.append("&gt;"); break;
        default: out.append(c);
        }
    }
}

void writeXmlValue(QByteArray &out, const PlistValue &value, int depth)
{
    checkDepth(depth);
    const QByteArray indent(depth, '\t');
    out.append(indent);
    switch (value.type()) {
    case PlistValue::Type::Dict: {
        const PlistDict &dict = *value.dict();
        if (dict.empty()) {
            out.append("<dict/>\n");
            return;
        }
        out.append("<dict>\n");
        for (const auto &[key, item] : dict.entries()) {
            out.append(indent).append("\t<key>");
            appendEscaped(out, key);
            out.append("</key>\n");
            writeXmlValue(out, item, depth + 1);
        }
        out.append(indent).append("</dict>\n");
        return;
    }
    case PlistValue::Type::Array: {
        const PlistArray &array = *value.array();
        if (array.empty()) {
            out.append("<array/>\n");
            return;
        }
        out.append("<array>\n");
        for (const PlistValue &item : array)
            writeXmlValue(out, item, depth + 1);
        out.append(indent).append("</array>\n");
        return;
    }
    case PlistValue::Type::String:
        out.append("<string>");
        appendEscaped(out, *value.string());
        out.append("</string>\n");
        return;
    case PlistValue::Type::Integer: {
        const PlistInteger integer = *value.rawInteger();
        out.append("<integer>")
            .append(integer.isUnsigned ? QByteArray::number(integer.bits) : QByteArray::number(qint64(integer.bits)))
            .append("</integer>\n");
        return;
    }
    case PlistValue::Type::Real:
        out.append("<real>").append(QByteArray::number(*value.real(), 'g', 17)).append("</real>\n");
        return;
    case PlistValue::Type::Bool:
        out.append(*value.boolean() ? "<true/>\n" : "<false/>\n");
        return;
    case PlistValue::Type::Data:
        out.append("<data>").append(value.data()->toBase64()).append("</data>\n");
        return;
    case PlistValue::Type::Date:
        out.append("<date>")
            .append(value.date()->toDateTime().toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")).toLatin1())
            .append("</date>\n");
        return;
    case PlistValue::Type::Absent:
        out.append("<string></string>\n");
        return;
    }
}

} // namespace

namespace PlistCodec {

namespace {

PlistValue read(const QByteArray &bytes, const QStringList *keys)
{
    if (bytes.isEmpty() || bytes.size() > qsizetype(UINT32_MAX))
        throw DomainError(kErrorDomain, NotAPropertyList, QStringLiteral("not a property list"));
    try {
        if (bytes.startsWith("bplist00"))
            return BinaryReader(bytes, keys, bytes.size()).read();
        XmlDepthCheck(bytes).run();
        plist_t root = nullptr;
        plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
        if (!root)
            throw DomainError(kErrorDomain, NotAPropertyList, QStringLiteral("not a property list"));
        PlistPtr owner(root);
        return convert(root, 0, keys);
    } catch (const std::bad_alloc &) {
        failTooLarge();
    }
}

PlistValue readFile(const QString &path, const QStringList *keys)
{
    QByteArray bytes;
    try {
        bytes = LockedFile::readShared(path);
    } catch (const DomainError &error) {
        throw readFailed(error);
    } catch (const std::bad_alloc &) {
        failTooLarge();
    }
    return read(bytes, keys);
}

} // namespace

PlistValue read(const QByteArray &bytes)
{
    return read(bytes, nullptr);
}

DomainError readFailed(const DomainError &fileError)
{
    return DomainError(kErrorDomain, ReadFailed, fileError.message(), fileError.sysErrno());
}

PlistValue readFile(const QString &path)
{
    return readFile(path, nullptr);
}

PlistValue readFileKeeping(const QString &path, const QStringList &keys)
{
    return readFile(path, &keys);
}

PlistValue readFileAt(const QString &path, const QStringList &keyPath)
{
    QByteArray bytes;
    try {
        const LockedFile file = LockedFile::openShared(path);
        const qsizetype size = qsizetype(file.version().size);
        if (size <= qsizetype(UINT32_MAX)) {
            FileBlocks blocks(file, size);
            blocks.load(0, std::min<quint64>(8, quint64(size)));
            if (blocks.bytes().startsWith("bplist00")) {
                BinaryReader reader(blocks.bytes(), nullptr, 0);
                reader.setLoader([&blocks](quint64 at, quint64 length) { blocks.load(at, length); });
                return reader.readPath(keyPath);
            }
        }
        bytes = file.readAll();
    } catch (const DomainError &error) {
        throw error.domain() == kErrorDomain ? error : readFailed(error);
    } catch (const std::bad_alloc &) {
        failTooLarge();
    }
    PlistValue value = read(bytes);
    for (const QString &key : keyPath) {
        PlistValue next = value[key];
        value = std::move(next);
    }
    return value;
}

void writeBinary(const PlistValue &root, const Sink &sink)
{
    BinaryWriter(&sink).write(root);
}

QByteArray writeBinary(const PlistValue &root)
{
    return BinaryWriter(nullptr).write(root);
}

std::optional<PlistValue> rootEntry(const QByteArray &bytes, const QString &key)
{
    if (!bytes.startsWith("bplist00") || bytes.size() > qsizetype(UINT32_MAX))
        return std::nullopt;
    BinaryReader file(bytes, nullptr, 0);
    const std::optional<BinaryReader::RootDict> root = file.rootDict();
    if (!root)
        return std::nullopt;
    for (std::size_t i = 0; i < root->keys.size(); ++i) {
        if (file.rootKey(root->keys[i]) == key)
            return file.rootValue(root->values[i]);
    }
    return PlistValue();
}

bool setRootEntry(QByteArray &bytes, const QString &key, const PlistValue &value)
{
    if (!bytes.startsWith("bplist00") || bytes.size() > qsizetype(UINT32_MAX))
        return false;
    BinaryReader file(bytes, nullptr, 0);
    std::optional<BinaryReader::RootDict> root = file.rootDict();
    if (!root)
        return false;
    // The new entry is written as a list of its own, whose objects then follow the file's.
    PlistDict holder;
    holder.insert(key, value);
    const QByteArray added = writeBinary(holder);
    BinaryReader part(added, nullptr, 0);
    const std::optional<BinaryReader::RootDict> entry = part.rootDict();
    const quint64 base = file.objectCount();
    const quint64 count = base + part.objectCount() + 1; // and the new root
    const int refSize = int(file.refSize());
    if (refSize < 8 && count > (quint64(1) << (8 * refSize)))
        return false;

    // All that is needed of the old table and root is taken before the bytes from the table on
    // are overwritten: the reader of the old bytes is not used after that.
    std::vector<quint64> offsets;
    offsets.reserve(count);
    for (quint64 i = 0; i < base; ++i)
        offsets.push_back(file.objectOffset(i));
    // The new root: the old one's entries, with this key's value replaced or the entry added.
    std::size_t at = 0;
    while (at < root->keys.size() && file.rootKey(root->keys[at]) != key)
        ++at;
    if (at == root->keys.size()) {
        root->keys.push_back(base + entry->keys.front());
        root->values.push_back(base + entry->values.front());
    } else {
        root->values[at] = base + entry->values.front();
    }

    bytes.truncate(qsizetype(file.tableOffset()));
    for (quint64 i = 0; i < part.objectCount(); ++i) {
        offsets.push_back(quint64(bytes.size()));
        part.appendRaised(i, base, refSize, bytes);
    }
    offsets.push_back(quint64(bytes.size()));
    const quint64 entries = root->keys.size();
    if (entries < 15) {
        bytes.append(char(0xD0 | entries));
    } else {
        bytes.append(char(0xDF));
        bytes.append(char(0x13));
        BinaryReader::appendBigEndian(bytes, entries, 8);
    }
    for (const std::vector<quint64> *refs : { &root->keys, &root->values }) {
        for (const quint64 ref : *refs)
            BinaryReader::appendBigEndian(bytes, ref, refSize);
    }
    const quint64 tableOffset = quint64(bytes.size());
    const int offsetSize = tableOffset <= 0xFF ? 1 : tableOffset <= 0xFFFF ? 2 : 4;
    bytes.reserve(qsizetype(tableOffset + offsets.size() * quint64(offsetSize) + 32));
    for (const quint64 offset : offsets)
        BinaryReader::appendBigEndian(bytes, offset, offsetSize);
    bytes.append(QByteArray(6, '\0'));
    bytes.append(char(offsetSize));
    bytes.append(char(refSize));
    BinaryReader::appendBigEndian(bytes, count, 8);
    BinaryReader::appendBigEndian(bytes, count - 1, 8);
    BinaryReader::appendBigEndian(bytes, tableOffset, 8);
    if (qint64(bytes.size()) > LockedFile::maxSize())
        failTooLarge();
    return true;
}

QByteArray writeXml(const PlistValue &root)
{
    QByteArray out("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                   "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                   "<plist version=\"1.0\">\n");
    writeXmlValue(out, root, 0);
    out.append("</plist>\n");
    return out;
}

} // namespace PlistCodec
