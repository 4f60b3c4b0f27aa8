#include "Common.h"
#include "StringNumbers.h"

#include "platform/LargePages.h"
#include "platform/LockedFile.h"
#include "platform/PlistCodec.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace PlistCodec {

namespace {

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
        m_refSize = binaryWidth(m_objects.size());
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
        const int offsetSize = binaryWidth(tableOffset);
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
        const int size = binaryWidth(value);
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

} // namespace

void writeBinary(const PlistValue &root, const Sink &sink)
{
    BinaryWriter(&sink).write(root);
}

QByteArray writeBinary(const PlistValue &root)
{
    return BinaryWriter(nullptr).write(root);
}

} // namespace PlistCodec
