/*
 * Turns the bytes of an XML property list into a PlistValue tree, pulling tokens one at a time
 * from a QXmlStreamReader. The opening bytes settle the encoding. After that a known start tag
 * opens a container or begins a leaf, text gathers in m_text, and the end tag checks the leaf and
 * hands its value to the innermost open container. Children wait on two stacks shared by the open
 * containers and move into their own container when it closes. Two budgets, one for values and one
 * for characters and bytes, run down on the way, and input that breaks a rule ends the read with
 * an exception.
 */
#include "XmlReader.h"

#include "Common.h"
#include "WatchedBytes.h"
#include "XmlLeafText.h"

#include "platform/LockedFile.h"

#include <QXmlStreamReader>

#include <algorithm>
#include <optional>

namespace PlistCodec {

namespace {

    // From this size on a file's containers fill at least one of the arena's large blocks.
    constexpr qsizetype kArenaFileSize = 1024 * 1024;
    // Texts up to this length are looked up among those met before.
    constexpr qsizetype kSharedTextLength = 64;
    // The number of slots in m_recent; a text's hash picks its slot, and a newer text takes the
    // slot over from an older one.
    constexpr std::size_t kRecentTexts = 256;
    // A leaf's text longer than this is kept in the buffer it was read into.
    constexpr qsizetype kLargeText = 64 * 1024;

    // Where the text starts after its byte-order mark, and its characters' size, as Python's plistlib
    // knows XML: "<?xml" or "<plist" first, in UTF-8 or, after a byte-order mark, in UTF-16.
    struct Encoding
    {
        int unitSize = 1;
        bool bigEndian = false;
    };

    // Empty when neither prefix stands at the very start or right after the mark, so leading white
    // space, or UTF-16 without its mark, is refused.
    std::optional<Encoding> encodingOf(const QByteArray &bytes)
    {
        const auto startsWithEither = [&bytes](qsizetype at, int unitSize, bool bigEndian) {
            for (const char *prefix : { "<?xml", "<plist" }) {
                QByteArray encoded;
                for (const char *c = prefix; *c; ++c) {
                    // The zero byte goes before an ASCII character in big-endian UTF-16 and after
                    // it in little-endian: "<" is 00 3C or 3C 00.
                    if (unitSize == 2 && bigEndian)
                        encoded += '\0';
                    encoded += *c;
                    if (unitSize == 2 && !bigEndian)
                        encoded += '\0';
                }
                // The slice needs `at` to lie within the bytes; the callers make sure of it by
                // matching the mark of that length first.
                if (QByteArrayView(bytes).sliced(at).startsWith(encoded))
                    return true;
            }
            return false;
        };
        if (startsWithEither(0, 1, false))
            return Encoding {};
        if (bytes.startsWith("\xEF\xBB\xBF") && startsWithEither(3, 1, false))
            return Encoding {};
        if (bytes.startsWith("\xFE\xFF") && startsWithEither(2, 2, true))
            return Encoding { 2, true };
        if (bytes.startsWith("\xFF\xFE") && startsWithEither(2, 2, false))
            return Encoding { 2, false };
        return std::nullopt;
    }

} // namespace

// Only a reference to `bytes` is kept, so they must outlive the reader. The value budget grows
// with the input but never starts below kLeastValues, which leaves small files room.
XmlReader::XmlReader(const QByteArray &bytes, const QStringList *keys)
    : m_bytes(bytes)
    , m_keys(keys)
    , m_budget(std::max(quint64(bytes.size()) / kXmlBytesPerValue, kLeastValues))
    , m_byteBudget(quint64(LockedFile::maxSize()))
    , m_recent(kRecentTexts)
    , m_textBlocks(bytes.size())
    , m_byteBlocks(bytes.size())
{ }

XmlReader::~XmlReader() = default;

void XmlReader::fail()
{
    throw DomainError(kErrorDomain, NotAPropertyList, QStringLiteral("not a property list"));
}

void XmlReader::refuse(WatchedBytes::Refusal refusal)
{
    if (refusal == WatchedBytes::Refusal::undecodableText)
        throw undecodableText();
    fail();
}

// Budgets, stacks and the root are set up by the constructor and not reset here, so one reader
// serves one call.
PlistValue XmlReader::read(PlistArena::FreedBlocks freed)
{
    const std::optional<Encoding> encoding = encodingOf(m_bytes);
    if (!encoding)
        fail();
    PlistArena arena(freed);
    // Optional, so that the scope can be entered under a condition and still last for the whole
    // loop; declared after the arena, it ends before the arena does.
    std::optional<PlistArena::Scope> containersInArena;
    if (m_bytes.size() >= kArenaFileSize)
        containersInArena.emplace(arena);
    WatchedBytes device(m_bytes, encoding->unitSize, encoding->bigEndian);
    QXmlStreamReader xml(&device);
    // Names then keep their prefix as plain text, so "x:dict" does not match "dict" and its prefix
    // needs no declaration.
    xml.setNamespaceProcessing(false);
    for (;;) {
        // What the bytes' watch refuses is refused before the token read after it is looked at.
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (device.refusal() != WatchedBytes::Refusal::none)
            refuse(device.refusal());
        switch (token) {
        case QXmlStreamReader::Invalid:
        case QXmlStreamReader::EntityReference:
            fail();
        case QXmlStreamReader::StartDocument:
            device.setEncoding(xml.documentEncoding());
            break;
        case QXmlStreamReader::StartElement:
            startElement(xml.qualifiedName());
            break;
        case QXmlStreamReader::EndElement:
            endElement(xml.qualifiedName());
            break;
        case QXmlStreamReader::Characters:
            if (m_leaf != Leaf::None && m_leaf != Leaf::True && m_leaf != Leaf::False) {
                // A string that will be dropped is only counted, piece by piece, while a kept one
                // is charged once in leafValue. Other leaves are gathered even when dropped,
                // because their text must still be checked.
                if (m_leaf == Leaf::String && !keepsNext())
                    charge(quint64(xml.text().size()));
                else
                    m_text.append(xml.text());
            }
            break;
        case QXmlStreamReader::EndDocument:
            if (!m_hasRoot)
                fail();
            return std::move(m_root);
        default:
            break;
        }
    }
}

// Compares before subtracting, since the unsigned budget would wrap round: with 10 left, a charge
// of 11 is refused rather than leaving a huge number.
void XmlReader::charge(quint64 units)
{
    if (units > m_byteBudget)
        failTooLarge();
    m_byteBudget -= units;
}

// The root is always kept, an array passes on its own state, and in a dictionary the last key read
// decides.
bool XmlReader::keepsNext() const
{
    if (m_open.empty())
        return true;
    const Open &top = m_open.back();
    return top.isDict ? top.keepEntry : top.keep;
}

void XmlReader::startElement(QStringView name)
{
    // Every element open counts, whatever its name: the XML reader holds each.
    if (++m_openElements > kMaxDepth + 3)
        throw DomainError(kErrorDomain, TooDeep, QStringLiteral("property list nested too deeply"));
    // With no element allowed inside a leaf, one m_leaf and one m_text are enough, and the next
    // end tag is sure to be the leaf's own.
    if (m_leaf != Leaf::None)
        fail();
    if (name == u"dict" || name == u"array") {
        openContainer(name == u"dict");
        return;
    }
    static const std::pair<QStringView, Leaf> kLeaves[]
        = { { u"key", Leaf::Key }, { u"string", Leaf::String }, { u"integer", Leaf::Integer }, { u"real", Leaf::Real },
              { u"date", Leaf::Date }, { u"data", Leaf::Data }, { u"true", Leaf::True }, { u"false", Leaf::False } };
    for (const auto &[leafName, leaf] : kLeaves) {
        if (name == leafName) {
            m_leaf = leaf;
            // Unlike clear(), this keeps the buffer's memory for the next leaf.
            m_text.resize(0);
            return;
        }
    }
    // Python's plistlib passes over elements it does not know, and so does this.
}

void XmlReader::endElement(QStringView name)
{
    --m_openElements;
    const Leaf leaf = m_leaf;
    m_leaf = Leaf::None;
    if (leaf == Leaf::Key) {
        // Only a waiting key with text blocks another key: after an empty key, a second key simply
        // takes its place.
        if (m_open.empty() || !m_open.back().isDict || m_open.back().keyNonEmpty)
            fail();
        spendValue();
        charge(quint64(m_text.size()));
        Open &dict = m_open.back();
        dict.hasKey = true;
        dict.keyNonEmpty = !m_text.isEmpty();
        dict.keyIsUid = m_text == u"CF$UID";
        // Nothing inside a dropped dictionary is kept, even under a key that was asked for.
        dict.keepEntry = dict.keep && keepsKey(m_keys, m_text);
        dict.key = dict.keepEntry ? keptText(m_text) : QString();
    } else if (leaf != Leaf::None) {
        // Budget and position are checked before the value is built, and keepsNext() is asked
        // before addValue clears the key it depends on.
        beginValue();
        addValue(leafValue(leaf, keepsNext()), leaf == Leaf::Integer);
    } else if (name == u"dict" || name == u"array") {
        closeContainer();
    }
    // Any other element ending outside a leaf is one passed over.
}

void XmlReader::spendValue()
{
    if (m_budget == 0)
        failTooLarge();
    --m_budget;
}

void XmlReader::beginValue()
{
    spendValue();
    if (!m_open.empty() && m_open.back().isDict && !m_open.back().hasKey)
        fail();
}

// Numbers, dates and data are parsed even when `keep` is false, so a malformed one is refused
// wherever it stands; the absent value returned then is dropped by addValue.
PlistValue XmlReader::leafValue(Leaf leaf, bool keep)
{
    switch (leaf) {
    case Leaf::String:
        if (!keep)
            return {};
        charge(quint64(m_text.size()));
        if (m_text.size() > kLargeText) {
            // Taken as it is rather than copied: a large text would otherwise be held twice.
            QString text = std::move(m_text);
            // The buffer grew by appending and may have spare room, which would otherwise stay
            // held as long as the tree does.
            text.squeeze();
            return text;
        }
        return keptText(m_text);
    case Leaf::Integer:
        if (const std::optional<PlistInteger> value = XmlLeafText::integer(m_text))
            return keep ? PlistValue(*value) : PlistValue();
        fail();
    case Leaf::Real:
        if (const std::optional<double> value = XmlLeafText::real(m_text))
            return keep ? PlistValue(*value) : PlistValue();
        fail();
    case Leaf::Date:
        if (const std::optional<PlistDate> value = XmlLeafText::date(m_text))
            return keep ? PlistValue(*value) : PlistValue();
        fail();
    case Leaf::Data: {
        // The length comes first so that the budget is charged before any room is taken and the
        // room fits exactly: "QUJD" needs 3 bytes.
        const std::optional<qsizetype> length = XmlLeafText::dataLength(m_text);
        if (!length)
            fail();
        charge(quint64(*length));
        if (!keep)
            return {};
        char *bytes = nullptr;
        QByteArray value = m_byteBlocks.take(*length, bytes);
        XmlLeafText::data(m_text, bytes);
        return value;
    }
    case Leaf::True:
    case Leaf::False:
        return leaf == Leaf::True;
    case Leaf::Key:
    case Leaf::None:
        break;
    }
    fail();
}

void XmlReader::addValue(PlistValue value, bool isInteger)
{
    if (m_open.empty()) {
        // Python's plistlib takes the last of several values outside any container.
        m_root = std::move(value);
        m_hasRoot = true;
        return;
    }
    Open &top = m_open.back();
    if (!top.isDict) {
        if (top.keep)
            m_values.push_back(std::move(value));
        return;
    }
    // The count goes up first, so it also covers entries that are dropped. One integer under
    // "CF$UID" gives true; a second entry makes the count 2 and turns it false again.
    top.uidLike = ++top.entries == 1 && top.keyIsUid && isInteger;
    if (top.keepEntry)
        m_entries.emplace_back(std::move(top.key), std::move(value));
    // Clearing the key state makes the next value in this dictionary fail in beginValue unless a
    // new key comes first.
    top.key = QString();
    top.hasKey = top.keyNonEmpty = top.keyIsUid = top.keepEntry = false;
}

void XmlReader::openContainer(bool isDict)
{
    beginValue();
    // The depth is the number of containers already open, so a root container is at depth 0, as in
    // writeXmlValue.
    checkDepth(int(m_open.size()));
    Open open;
    open.isDict = isDict;
    // Must be asked before the push below, while the parent is still the innermost container.
    open.keep = keepsNext();
    open.first = isDict ? m_entries.size() : m_values.size();
    m_open.push_back(std::move(open));
}

// The children of the container move from the stack into room made for just them, the last first,
// so that the stack gives back its memory as the container takes it.
template <typename Children, typename Stack> Children takeChildren(Stack &stack, std::size_t first)
{
    // Inner containers have closed by now, so everything from `first` on belongs to this one:
    // opened with 3 on the stack and closed with 5, it takes 2 and leaves the parent's 3.
    Children children(stack.size() - first);
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
        *child = std::move(stack.back());
        stack.pop_back();
    }
    return children;
}

void XmlReader::closeContainer()
{
    // Taken off before addValue runs, so that the finished container goes to its parent and not to
    // itself.
    Open open = std::move(m_open.back());
    m_open.pop_back();
    if (open.isDict && open.keyNonEmpty)
        fail(); // a key without its value
    // Checked whether or not the dictionary is kept, so asking for a few keys does not let a
    // reference through elsewhere.
    if (open.isDict && open.entries == 1 && open.uidLike)
        failHoldsUid();
    PlistValue value;
    if (open.keep && open.isDict) {
        PlistDict dict;
        dict.entries() = takeChildren<PlistDict::Entries>(m_entries, open.first);
        value = std::move(dict);
    } else if (open.keep) {
        value = takeChildren<PlistArray>(m_values, open.first);
    }
    // Passed on even when absent, because the parent must still count the entry and clear its key.
    addValue(std::move(value), false);
}

QString XmlReader::keptText(QStringView text)
{
    QString *recent = nullptr;
    if (text.size() <= kSharedTextLength) {
        // The hash only picks the slot; the comparison decides, so two texts sharing a slot are
        // never confused.
        recent = &m_recent[qHash(text) % m_recent.size()];
        if (*recent == text)
            return *recent;
    }
    char16_t *units = nullptr;
    QString kept = m_textBlocks.take(text.size(), units);
    std::copy(text.utf16(), text.utf16() + text.size(), units);
    if (recent)
        *recent = kept;
    return kept;
}

} // namespace PlistCodec
