#include "XmlReader.h"

#include "Common.h"
#include "XmlLeafText.h"

#include "platform/LockedFile.h"

#include <QIODevice>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstring>
#include <optional>

namespace PlistCodec {

namespace {

    // From this size on a file's containers fill at least one of the arena's large blocks.
    constexpr qsizetype kArenaFileSize = 1024 * 1024;
    // Texts up to this length are looked up among those met before.
    constexpr qsizetype kSharedTextLength = 64;
    constexpr std::size_t kRecentTexts = 256;
    // A leaf's text longer than this is kept in the buffer it was read into.
    constexpr qsizetype kLargeText = 64 * 1024;

    // The bytes of the text, handed to the XML reader as it asks for them, watched on the way for the
    // markup the reader's time would grow with the square of: an element with many attributes. The
    // watch follows comments, CDATA sections, processing instructions and the document type, in
    // characters of one byte or, after a UTF-16 byte-order mark, two.
    class WatchedBytes : public QIODevice
    {
    public:
        WatchedBytes(const QByteArray &bytes, int unitSize, bool bigEndian)
            : m_bytes(bytes)
            , m_unitSize(unitSize)
            , m_bigEndian(bigEndian)
        {
            open(QIODevice::ReadOnly);
        }

        bool tooManyAttributes() const { return m_tooManyAttributes; }
        bool isSequential() const override { return true; }

    protected:
        qint64 readData(char *data, qint64 maxSize) override
        {
            maxSize -= maxSize % m_unitSize;
            const qint64 length = std::min<qint64>(maxSize, m_bytes.size() - m_at);
            if (length <= 0 || m_tooManyAttributes)
                return length < 0 || m_tooManyAttributes ? -1 : 0;
            const char *from = m_bytes.constData() + m_at;
            for (qint64 i = 0; i + m_unitSize <= length; i += m_unitSize) {
                if (m_unitSize == 1 && m_state == State::Text) {
                    // Most of a file is text and tags' names, passed over at once.
                    const void *open = std::memchr(from + i, '<', std::size_t(length - i));
                    if (!open)
                        break;
                    i = static_cast<const char *>(open) - from;
                }
                const quint8 first = quint8(from[i]);
                const char16_t unit = m_unitSize == 1 ? first
                    : m_bigEndian                     ? char16_t((first << 8) | quint8(from[i + 1]))
                                                      : char16_t(first | (quint8(from[i + 1]) << 8));
                watch(unit);
            }
            if (m_tooManyAttributes)
                return -1;
            std::memcpy(data, from, std::size_t(length));
            m_at += length;
            return length;
        }
        qint64 writeData(const char *, qint64) override { return -1; }

    private:
        enum class State {
            Text,
            Open,
            StartTag,
            TagQuote,
            EndTag,
            Bang,
            BangDash,
            Comment,
            CData,
            Instruction,
            Declaration,
            DeclarationQuote,
            Subset,
            SubsetQuote,
            SubsetOpen,
            SubsetBang,
            SubsetBangDash
        };

        void watch(char16_t c)
        {
            switch (m_state) {
            case State::Text:
                if (c == '<')
                    m_state = State::Open;
                break;
            case State::Open:
                if (c == '!') {
                    m_state = State::Bang;
                } else if (c == '?') {
                    enter(State::Instruction, State::Text);
                } else if (c == '/') {
                    m_state = State::EndTag;
                } else {
                    m_state = State::StartTag;
                    m_attributes = 0;
                }
                break;
            case State::StartTag:
                if (c == '"' || c == '\'') {
                    m_quote = c;
                    m_state = State::TagQuote;
                } else if (c == '=' && ++m_attributes > XmlReader::kMostAttributes) {
                    m_tooManyAttributes = true;
                } else if (c == '>') {
                    m_state = State::Text;
                }
                break;
            case State::TagQuote:
                if (c == m_quote)
                    m_state = State::StartTag;
                break;
            case State::EndTag:
                if (c == '>')
                    m_state = State::Text;
                break;
            case State::Bang:
                m_state = c == '-' ? State::BangDash : c == '[' ? State::CData : State::Declaration;
                m_run = 0;
                break;
            case State::BangDash:
                if (c == '-')
                    enter(State::Comment, State::Text);
                else
                    m_state = State::Declaration;
                break;
            case State::Comment:
                endsAfter(c, '-', 2);
                break;
            case State::CData:
                endsAfter(c, ']', 2);
                break;
            case State::Instruction:
                endsAfter(c, '?', 1);
                break;
            case State::Declaration:
                if (c == '"' || c == '\'') {
                    m_quote = c;
                    m_state = State::DeclarationQuote;
                } else if (c == '[') {
                    m_state = State::Subset;
                } else if (c == '>') {
                    m_state = State::Text;
                }
                break;
            case State::DeclarationQuote:
                if (c == m_quote)
                    m_state = State::Declaration;
                break;
            case State::Subset:
                if (c == '"' || c == '\'') {
                    m_quote = c;
                    m_state = State::SubsetQuote;
                } else if (c == '<') {
                    m_state = State::SubsetOpen;
                } else if (c == ']') {
                    m_state = State::Declaration;
                }
                break;
            case State::SubsetQuote:
                if (c == m_quote)
                    m_state = State::Subset;
                break;
            case State::SubsetOpen:
                if (c == '?')
                    enter(State::Instruction, State::Subset);
                else
                    m_state = c == '!' ? State::SubsetBang : State::Subset;
                break;
            case State::SubsetBang:
                m_state = c == '-' ? State::SubsetBangDash : State::Subset;
                break;
            case State::SubsetBangDash:
                if (c == '-')
                    enter(State::Comment, State::Subset);
                else
                    m_state = State::Subset;
                break;
            }
        }

        void enter(State state, State after)
        {
            m_state = state;
            m_after = after;
            m_run = 0;
        }

        // Leaves the state at '>' after at least `count` of `mark`.
        void endsAfter(char16_t c, char16_t mark, int count)
        {
            if (c == mark) {
                ++m_run;
                return;
            }
            if (c == '>' && m_run >= count)
                m_state = m_after;
            m_run = 0;
        }

        const QByteArray &m_bytes;
        const int m_unitSize;
        const bool m_bigEndian;
        qint64 m_at = 0;
        State m_state = State::Text;
        State m_after = State::Text;
        char16_t m_quote = 0;
        int m_run = 0;
        int m_attributes = 0;
        bool m_tooManyAttributes = false;
    };

    // Where the text starts after its byte-order mark, and its characters' size, as Python's plistlib
    // knows XML: "<?xml" or "<plist" first, in UTF-8 or, after a byte-order mark, in UTF-16.
    struct Encoding
    {
        int unitSize = 1;
        bool bigEndian = false;
    };

    std::optional<Encoding> encodingOf(const QByteArray &bytes)
    {
        const auto startsWithEither = [&bytes](qsizetype at, int unitSize, bool bigEndian) {
            for (const char *prefix : { "<?xml", "<plist" }) {
                QByteArray encoded;
                for (const char *c = prefix; *c; ++c) {
                    if (unitSize == 2 && bigEndian)
                        encoded += '\0';
                    encoded += *c;
                    if (unitSize == 2 && !bigEndian)
                        encoded += '\0';
                }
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

PlistValue XmlReader::read(PlistArena::FreedBlocks freed)
{
    const std::optional<Encoding> encoding = encodingOf(m_bytes);
    if (!encoding)
        fail();
    PlistArena arena(freed);
    std::optional<PlistArena::Scope> containersInArena;
    if (m_bytes.size() >= kArenaFileSize)
        containersInArena.emplace(arena);
    WatchedBytes device(m_bytes, encoding->unitSize, encoding->bigEndian);
    QXmlStreamReader xml(&device);
    xml.setNamespaceProcessing(false);
    for (;;) {
        switch (xml.readNext()) {
        case QXmlStreamReader::Invalid:
            fail();
        case QXmlStreamReader::DTD:
            // Python's plistlib refuses every entity declaration; attributes a DTD gives each element
            // cost the reader their number at each.
            if (!xml.entityDeclarations().isEmpty() || xml.text().contains(u"<!ATTLIST"))
                fail();
            break;
        case QXmlStreamReader::StartElement:
            startElement(xml.name());
            break;
        case QXmlStreamReader::EndElement:
            endElement(xml.name());
            break;
        case QXmlStreamReader::Characters:
            if (m_leaf != Leaf::None && m_leaf != Leaf::True && m_leaf != Leaf::False) {
                if (m_leaf == Leaf::String && !keepsNext())
                    charge(quint64(xml.text().size()));
                else
                    m_text.append(xml.text());
            }
            break;
        case QXmlStreamReader::EntityReference:
            fail();
        case QXmlStreamReader::EndDocument:
            if (device.tooManyAttributes() || !m_hasRoot)
                fail();
            return std::move(m_root);
        default:
            break;
        }
    }
}

void XmlReader::charge(quint64 units)
{
    if (units > m_byteBudget)
        failTooLarge();
    m_byteBudget -= units;
}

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
        if (m_open.empty() || !m_open.back().isDict || m_open.back().keyNonEmpty)
            fail();
        spendValue();
        charge(quint64(m_text.size()));
        Open &dict = m_open.back();
        dict.hasKey = true;
        dict.keyNonEmpty = !m_text.isEmpty();
        dict.keyIsUid = m_text == u"CF$UID";
        dict.keepEntry = dict.keep && keepsKey(m_keys, m_text);
        dict.key = dict.keepEntry ? keptText(m_text) : QString();
    } else if (leaf != Leaf::None) {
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
    top.uidLike = ++top.entries == 1 && top.keyIsUid && isInteger;
    if (top.keepEntry)
        m_entries.emplace_back(std::move(top.key), std::move(value));
    top.key = QString();
    top.hasKey = top.keyNonEmpty = top.keyIsUid = top.keepEntry = false;
}

void XmlReader::openContainer(bool isDict)
{
    beginValue();
    checkDepth(int(m_open.size()));
    Open open;
    open.isDict = isDict;
    open.keep = keepsNext();
    open.first = isDict ? m_entries.size() : m_values.size();
    m_open.push_back(std::move(open));
}

// The children of the container move from the stack into room made for just them, the last first,
// so that the stack gives back its memory as the container takes it.
template <typename Children, typename Stack> Children takeChildren(Stack &stack, std::size_t first)
{
    Children children(stack.size() - first);
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
        *child = std::move(stack.back());
        stack.pop_back();
    }
    return children;
}

void XmlReader::closeContainer()
{
    Open open = std::move(m_open.back());
    m_open.pop_back();
    if (open.isDict && open.keyNonEmpty)
        fail(); // a key without its value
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
    addValue(std::move(value), false);
}

QString XmlReader::keptText(QStringView text)
{
    QString *recent = nullptr;
    if (text.size() <= kSharedTextLength) {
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
