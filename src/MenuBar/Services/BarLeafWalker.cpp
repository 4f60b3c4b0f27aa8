/*
 * Counts the bookmarks in a binary property list's bookmarks bar straight from the file, decoding
 * the objects it meets instead of the whole tree. start() checks the header and trailer and stores
 * the layout that later lookups need, so it must come first. countBar() then finds the bar and
 * countNodes() descends through its folders. Objects are located and range-checked by object() and
 * reference(), while read() serves their bytes from a small block cache; a pointer it returns
 * holds only until the next read. A file of another kind gives nullopt, a broken one throws.
 */
#include "BarLeafWalker.h"

#include "BookmarkNodeKeys.h"
#include "BookmarkText.h"
#include "platform/DomainError.h"
#include "platform/PlistCodec.h"
#include "platform/PlistCodec/BinaryTrailer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// These are the high four bits of an object's marker byte, which give its kind.
constexpr std::uint8_t kAscii = 0x5;
constexpr std::uint8_t kUtf16 = 0x6;
constexpr std::uint8_t kArray = 0xA;
constexpr std::uint8_t kDict = 0xD;
constexpr std::uint64_t kHeader = PlistCodec::BinaryTrailer::kHeaderSize;
// The file is read in blocks of this size, a few at a time: the bar's nodes lie in the order of the
// tree, and so do their entries in the offset table.
constexpr std::uint64_t kBlockSize = 64 * 1024;
// Eight blocks of 64 KiB cap the cache at 512 KiB, apart from m_wide.
constexpr std::size_t kBlocks = 8;

const QString kBarTitle = QStringLiteral("BookmarksBar");

bool isString(std::uint8_t kind)
{
    return kind == kAscii || kind == kUtf16;
}

} // namespace

std::optional<int> BarLeafWalker::count(int fd, std::uint64_t size)
{
    BarLeafWalker walker(fd, size);
    if (!walker.start())
        return std::nullopt;
    return walker.countBar();
}

BarLeafWalker::BarLeafWalker(int fd, std::uint64_t size)
    : m_fd(fd)
    , m_size(size)
    , m_blocks(kBlocks)
{
}

bool BarLeafWalker::start()
{
    using PlistCodec::BinaryTrailer;
    // The size is tested first: a shorter file has no full header to read, and the trailer's
    // position would wrap below zero.
    if (m_size < kHeader + BinaryTrailer::kSize + 1 || std::memcmp(read(0, kHeader), "bplist00", kHeader) != 0)
        return false;
    const BinaryTrailer trailer(read(m_size - BinaryTrailer::kSize, BinaryTrailer::kSize));
    // With the header matched, a trailer that does not fit means a broken file, so this throws
    // instead of returning false.
    if (!trailer.fits(m_size))
        fail();
    m_offsetSize = trailer.offsetSize;
    m_refSize = trailer.refSize;
    m_objectCount = trailer.objectCount;
    m_top = trailer.topObject;
    m_tableOffset = trailer.tableOffset;
    // visit() takes one unit per step, so the walk is limited by the file's size. Objects may be
    // shared: 20 levels of folders that each list the next one twice would mean over a million
    // visits from a tiny file.
    m_budget = m_size;
    return object(m_top).kind == kDict;
}

int BarLeafWalker::countBar()
{
    visit(0);
    const std::optional<Span> containers = value(object(m_top), Key::children);
    // A missing list is not an error: the bar simply counts as empty.
    if (!containers || containers->kind != kArray)
        return 0;
    visit(1);
    for (std::uint64_t i = 0; i < containers->length; ++i) {
        const Span container = object(reference(*containers, i));
        if (container.kind != kDict)
            continue;
        visit(2);
        const std::optional<Span> title = value(container, Key::title);
        // The kind is tested before text(), which can decode just the two string kinds.
        if (!title || !isString(title->kind) || !BookmarkText::same(text(*title), kBarTitle))
            continue;
        const std::optional<std::uint64_t> bar = valueIndex(container, Key::children);
        // The first container with the bar's title decides, and later ones are not looked at. A
        // bar whose children are no array, or hold no dictionary, gives 0.
        return bar ? countNodes(*bar, 3).value_or(0) : 0;
    }
    return 0;
}

// Returns nullopt unless the array holds at least one dictionary, so the caller can tell a folder
// with content from a node that may itself be a leaf. Two leaves beside a folder of three give 2 +
// 3 = 5; the folder adds nothing for itself.
std::optional<int> BarLeafWalker::countNodes(std::uint64_t index, int depth)
{
    const Span array = object(index);
    if (array.kind != kArray)
        return std::nullopt;
    visit(depth);
    // A folder inside itself is no tree: the codec refuses it as well.
    if (std::find(m_path.begin(), m_path.end(), index) != m_path.end())
        fail();
    // The path lists the arrays open at this moment, not those seen earlier, so an array shared by
    // two separate folders is counted in both.
    m_path.push_back(index);
    std::optional<int> count;
    for (std::uint64_t i = 0; i < array.length; ++i) {
        const Span node = object(reference(array, i));
        if (node.kind != kDict)
            continue;
        visit(depth + 1);
        count = count.value_or(0);
        const std::optional<std::uint64_t> children = valueIndex(node, Key::children);
        // A folder adds two levels, one for its dictionary and one for its array: the bar's array
        // is at depth 3, its nodes at 4, an array inside them at 5.
        const std::optional<int> inside = children ? countNodes(*children, depth + 2) : std::nullopt;
        if (inside)
            *count += *inside;
        else if (isLeaf(node))
            ++*count;
    }
    m_path.pop_back();
    return count;
}

bool BarLeafWalker::isLeaf(const Span &dict)
{
    // An address settles the question, so the type is looked up just for nodes without one.
    if (const std::optional<Span> address = value(dict, Key::url); address && isString(address->kind))
        return true;
    const std::optional<std::uint64_t> type = valueIndex(dict, Key::type);
    if (!type)
        return false;
    // Nodes can share one type string, so the verdict is kept by object index. Indexes that fall
    // on the same slot replace each other and are simply decided again.
    Decided &leaf = m_leafTypes[*type % kDecided];
    if (leaf.index != *type) {
        const Span string = object(*type);
        // A part of the text is enough: "WebBookmarkTypeLeaf" matches.
        leaf = { *type, std::uint8_t(isString(string.kind) && text(string).contains(QLatin1String("Leaf"))) };
    }
    return leaf.value != 0;
}

std::optional<BarLeafWalker::Span> BarLeafWalker::value(const Span &dict, Key key)
{
    const std::optional<std::uint64_t> index = valueIndex(dict, key);
    return index ? std::optional<Span>(object(*index)) : std::nullopt;
}

std::optional<std::uint64_t> BarLeafWalker::valueIndex(const Span &dict, Key key)
{
    // A dictionary stores all its keys first, then the values in the same order: with 3 pairs, the
    // value of key 1 is reference 3 + 1 = 4. If a key occurs twice, the first one wins.
    for (std::uint64_t i = 0; i < dict.length; ++i) {
        if (keyOf(reference(dict, i)) == key)
            return reference(dict, dict.length + i);
    }
    return std::nullopt;
}

BarLeafWalker::Key BarLeafWalker::keyOf(std::uint64_t index)
{
    // Dictionaries can refer to the same key string, so each slot remembers the verdict for one
    // object index and spares decoding the text again.
    Decided &decided = m_keys[index % kDecided];
    if (decided.index == index)
        return Key(decided.value);
    const Span string = object(index);
    if (!isString(string.kind))
        fail();
    const QString name = text(string);
    Key key = Key::other;
    if (name == BookmarkNodeKeys::kChildren)
        key = Key::children;
    else if (name == BookmarkNodeKeys::kTitle)
        key = Key::title;
    else if (name == BookmarkNodeKeys::kType)
        key = Key::type;
    else if (name == BookmarkNodeKeys::kURLString)
        key = Key::url;
    decided = { index, std::uint8_t(key) };
    return key;
}

BarLeafWalker::Span BarLeafWalker::object(std::uint64_t index)
{
    // The table has one entry of m_offsetSize bytes per object: with 2-byte entries, object 5 is
    // found 10 bytes in. The index comes from the trailer or from reference(), which refuses one
    // at or past m_objectCount.
    const std::uint64_t offset = bigEndian(m_tableOffset + index * m_offsetSize, m_offsetSize);
    const std::uint8_t marker = *bytesAt(offset, 1);
    // A marker of 0xD3 splits into kind 0xD and length 3, a dictionary of three pairs.
    Span span { offset + 1, std::uint64_t(marker & 0x0F), std::uint8_t(marker >> 4) };
    if (span.length == 0x0F && (span.kind == kAscii || span.kind == kUtf16 || span.kind == kArray || span.kind == kDict)) {
        // A long count follows the marker as an integer object.
        const std::uint8_t intMarker = *bytesAt(span.at, 1);
        if ((intMarker & 0xF0) != 0x10 || (intMarker & 0x0F) > 3)
            fail();
        // For the bytes 5F 10 14, the 10 gives a size of 1 << 0 = 1, so the count is the single
        // byte 14, which is 20 characters. They start three bytes after the object's offset.
        const std::uint64_t size = std::uint64_t(1) << (intMarker & 0x0F);
        span.length = bigEndian(span.at + 1, size);
        span.at += 1 + size;
    }
    // Limits the length before it is multiplied below. A count of 2^63 doubled would wrap to 0 and
    // pass checkArea().
    if (span.length > m_size)
        fail();
    // What the object holds must lie in the object area: references or characters.
    if (span.kind == kArray || span.kind == kDict)
        checkArea(span.at, span.length * (span.kind == kDict ? 2 : 1) * m_refSize);
    else if (isString(span.kind))
        checkArea(span.at, span.length * (span.kind == kUtf16 ? 2 : 1));
    return span;
}

std::uint64_t BarLeafWalker::reference(const Span &container, std::uint64_t i)
{
    const std::uint64_t ref = bigEndian(container.at + i * m_refSize, m_refSize);
    if (ref >= m_objectCount)
        fail();
    return ref;
}

QString BarLeafWalker::text(const Span &string)
{
    const std::uint64_t units = string.kind == kUtf16 ? 2 * string.length : string.length;
    const std::uint8_t *bytes = read(string.at, units);
    if (string.kind == kAscii)
        return QString::fromUtf8(reinterpret_cast<const char *>(bytes), qsizetype(string.length));
    QString text(qsizetype(string.length), Qt::Uninitialized);
    // Units are stored high byte first, so 4F 60 becomes U+4F60 whatever the machine's own byte
    // order. Surrogate pairs stay two units, as QString keeps them.
    for (std::uint64_t i = 0; i < string.length; ++i)
        text[qsizetype(i)] = QChar(char16_t((bytes[2 * i] << 8) | bytes[2 * i + 1]));
    return text;
}

const std::uint8_t *BarLeafWalker::bytesAt(std::uint64_t at, std::uint64_t length)
{
    checkArea(at, length);
    return read(at, length);
}

void BarLeafWalker::checkArea(std::uint64_t at, std::uint64_t length) const
{
    // The start is compared before the subtraction, so that cannot wrap, whereas a sum of start
    // and length could. read() tests its range in the same way.
    if (at < kHeader || at > m_tableOffset || length > m_tableOffset - at)
        fail();
}

const std::uint8_t *BarLeafWalker::read(std::uint64_t at, std::uint64_t length)
{
    // Wider than checkArea(): the header, the offset table and the trailer are read through here
    // too.
    if (at > m_size || length > m_size - at)
        fail();
    const auto holds = [at, length](const Block &block) {
        return at >= block.start && at + length <= block.start + block.filled;
    };
    if (holds(m_blocks[m_lastBlock]))
        return m_blocks[m_lastBlock].bytes.data() + (at - m_blocks[m_lastBlock].start);
    for (std::size_t i = 0; i < m_blocks.size(); ++i) {
        if (holds(m_blocks[i])) {
            m_lastBlock = i;
            return m_blocks[i].bytes.data() + (at - m_blocks[i].start);
        }
    }
    const std::uint64_t start = at - at % kBlockSize;
    // Ten bytes at 65530 end at 65540, past the first block's end at 65536. Such a range is loaded
    // whole into m_wide, so the caller still gets one unbroken run of bytes.
    if (at + length > start + kBlockSize) {
        load(m_wide, at, length);
        return m_wide.bytes.data();
    }
    m_lastBlock = m_nextBlock;
    // Blocks are replaced in turn, which makes pointers into the overwritten one invalid.
    m_nextBlock = (m_nextBlock + 1) % m_blocks.size();
    Block &block = m_blocks[m_lastBlock];
    load(block, start, std::min(kBlockSize, m_size - start));
    return block.bytes.data() + (at - start);
}

void BarLeafWalker::load(Block &block, std::uint64_t start, std::uint64_t length)
{
    // The buffer grows but does not shrink, so it can be longer than the data in it; `filled`
    // tells how much is valid.
    block.bytes.resize(std::max<std::size_t>(block.bytes.size(), length));
    block.start = start;
    block.filled = 0;
    while (block.filled < length) {
        // pread() may return fewer bytes than asked for, hence the loop. It leaves the
        // descriptor's file position untouched.
        const ssize_t got = ::pread(m_fd, block.bytes.data() + block.filled, length - block.filled,
            off_t(start + block.filled));
        // A read interrupted by a signal delivered nothing and is tried again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw DomainError::fromErrno(
                PlistCodec::kErrorDomain, PlistCodec::ReadFailed, QStringLiteral("cannot read the file"), errno);
        if (got == 0)
            fail(); // shorter than it was
        block.filled += std::uint64_t(got);
    }
}

std::uint64_t BarLeafWalker::bigEndian(std::uint64_t at, std::uint64_t size)
{
    return PlistCodec::bigEndian(read(at, size), size);
}

void BarLeafWalker::visit(int depth)
{
    if (depth > PlistCodec::kMaxDepth)
        throw DomainError(PlistCodec::kErrorDomain, PlistCodec::TooDeep, QStringLiteral("nested too deeply"));
    if (m_budget == 0)
        throw DomainError(PlistCodec::kErrorDomain, PlistCodec::TooLarge, QStringLiteral("expands too far"));
    --m_budget;
}

void BarLeafWalker::fail()
{
    throw DomainError(PlistCodec::kErrorDomain, PlistCodec::NotAPropertyList, QStringLiteral("not a property list"));
}
