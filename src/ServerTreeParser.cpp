#include "ServerTreeParser.h"

#include "JsonEscapes.h"
#include "platform/LargePages.h"
#include "platform/PlistArena.h"

#include <QStringDecoder>

#include <algorithm>
#include <iterator>

namespace {

// Well below the nesting the general reader refuses.
constexpr int kMaxDepth = 200;
// From this size on a tree's lists are carved from an arena of its own.
constexpr qsizetype kArenaTextSize = 1024 * 1024;
// A text being consumed is handed back this many bytes at a time.
constexpr qsizetype kHandBackStep = 256 * 1024;

enum Field : unsigned { Id = 1, Title = 2, ParentId = 4, Url = 8, Children = 16 };

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

std::optional<BookmarkCollections> ServerTreeParser::parse(QByteArrayView json)
{
    return parse(json, nullptr);
}

std::optional<BookmarkCollections> ServerTreeParser::parseConsuming(QByteArray json)
{
    char *text = json.data();
    return parse(json, text);
}

std::optional<BookmarkCollections> ServerTreeParser::parse(QByteArrayView json, char *handBack)
{
    PlistArena arena(PlistArena::FreedBlocks::Returned);
    std::optional<PlistArena::Scope> listsInArena;
    if (json.size() >= kArenaTextSize)
        listsInArena.emplace(arena);
    try {
        ServerTreeParser parser(json);
        parser.m_handBack = handBack;
        BookmarkCollections tree = parser.nodes();
        while (parser.m_at < parser.m_end && isSpace(*parser.m_at))
            ++parser.m_at;
        if (parser.m_at != parser.m_end)
            decline();
        return tree;
    } catch (const Declined &) {
        return std::nullopt;
    }
}

ServerTreeParser::ServerTreeParser(QByteArrayView json)
    : m_at(json.data())
    , m_end(json.data() + json.size())
    , m_texts(json.size()) // no more UTF-16 units than the text has bytes
{
}

// Nothing reads the text behind a node once it is read.
void ServerTreeParser::handBackRead()
{
    if (!m_handBack || m_at - m_handBack < kHandBackStep)
        return;
    const qsizetype read = m_at - m_handBack;
    LargePages::release(m_handBack, read);
    m_handBack += read;
}

void ServerTreeParser::decline()
{
    throw Declined();
}

// The next character after white space; there must be one.
char ServerTreeParser::peek()
{
    while (m_at < m_end && isSpace(*m_at))
        ++m_at;
    if (m_at == m_end)
        decline();
    return *m_at;
}

void ServerTreeParser::expect(char c)
{
    if (peek() != c)
        decline();
    ++m_at;
}

// The items of an array or an object, just past its opening bracket, up to `close`: each read by
// `item`, separated by commas.
template <typename Item> void ServerTreeParser::items(char close, Item item)
{
    if (++m_depth > kMaxDepth)
        decline();
    if (peek() == close) {
        ++m_at;
    } else {
        for (char next = ','; next != close; ++m_at) {
            item();
            next = peek();
            if (next != ',' && next != close)
                decline();
        }
    }
    --m_depth;
}

BookmarkCollections ServerTreeParser::nodes()
{
    expect('[');
    // Read into the list of this level, then moved into one of the exact size: a list grown in
    // place holds up to twice its nodes, and every growth leaves a freed block behind.
    const std::size_t level = m_listLevel++;
    if (m_reading.size() == level)
        m_reading.emplace_back();
    items(']', [&] {
        // Siblings name the same parent: its id is kept once for all of them.
        const std::optional<QString> parentId
            = m_reading[level].empty() ? std::nullopt : m_reading[level].back().parentId;
        BookmarkCollection item = node(parentId ? &*parentId : nullptr);
        m_reading[level].push_back(std::move(item));
        handBackRead();
    });
    --m_listLevel;
    BookmarkCollections &reading = m_reading[level];
    BookmarkCollections list(std::make_move_iterator(reading.begin()), std::make_move_iterator(reading.end()));
    reading.clear();
    return list;
}

BookmarkCollection ServerTreeParser::node(const QString *siblingParentId)
{
    expect('{');
    BookmarkCollection node;
    unsigned seen = 0;
    const auto once = [&seen](Field field) {
        if (seen & field)
            decline();
        seen |= field;
    };
    items('}', [&] {
        const QByteArrayView name = fieldName();
        expect(':');
        if (name == "id") {
            once(Id);
            node.id = string();
        } else if (name == "title") {
            once(Title);
            node.title = string();
        } else if (name == "parentId") {
            once(ParentId);
            node.parentId = stringOrNull(siblingParentId);
        } else if (name == "url") {
            once(Url);
            node.url = stringOrNull();
        } else if (name == "children") {
            once(Children);
            if (peek() == 'n')
                skipLiteral("null");
            else
                node.children = nodes();
        } else {
            skipValue();
        }
    });
    if (!(seen & Id) || !(seen & Title))
        decline();
    return node;
}

// A field name of plain ASCII without escapes, as the bytes between its quotes.
QByteArrayView ServerTreeParser::fieldName()
{
    expect('"');
    const char *start = m_at;
    while (m_at < m_end && *m_at != '"') {
        const auto c = quint8(*m_at);
        if (c < 0x20 || c >= 0x80 || c == '\\')
            decline();
        ++m_at;
    }
    if (m_at == m_end)
        decline();
    return QByteArrayView(start, m_at++ - start);
}

QString ServerTreeParser::string(const QString *same)
{
    expect('"');
    const char *start = m_at;
    while (m_at < m_end) {
        const auto c = quint8(*m_at);
        if (c == '"') {
            const QLatin1StringView ascii(start, m_at - start);
            ++m_at;
            return same && *same == ascii ? *same : asciiText(QByteArrayView(start, ascii.size()));
        }
        if (c == '\\' || c >= 0x80)
            break;
        if (c < 0x20)
            decline();
        ++m_at;
    }
    // Other scripts without escapes: decoded where they stand.
    const char *end = m_at;
    while (end < m_end && *end != '"' && *end != '\\' && quint8(*end) >= 0x20)
        ++end;
    if (end < m_end && *end == '"') {
        m_at = end + 1;
        return decodedUtf8(QByteArrayView(start, end - start));
    }
    // Escapes: gathered as UTF-8, then checked as the general reader checks it.
    QByteArray utf8(start, m_at - start);
    for (;;) {
        if (m_at == m_end)
            decline();
        const auto c = quint8(*m_at++);
        if (c == '"')
            break;
        if (c < 0x20)
            decline();
        if (c != '\\')
            utf8.append(char(c));
        else if (!JsonEscapes::appendUtf8(m_at, m_end, utf8))
            decline();
    }
    return decodedUtf8(utf8);
}

QString ServerTreeParser::asciiText(QByteArrayView ascii)
{
    char16_t *units = nullptr;
    QString text = m_texts.take(ascii.size(), units);
    for (qsizetype i = 0; i < ascii.size(); ++i)
        units[i] = char16_t(quint8(ascii[i]));
    return text;
}

QString ServerTreeParser::decodedUtf8(QByteArrayView utf8)
{
    // A byte-order mark at the start of a string is text like any other.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    m_decoded.resize(std::max(m_decoded.size(), std::size_t(decoder.requiredSpace(utf8.size()))));
    const QChar *end = decoder.appendToBuffer(m_decoded.data(), utf8);
    if (decoder.hasError())
        decline();
    char16_t *units = nullptr;
    QString text = m_texts.take(end - m_decoded.data(), units);
    std::copy<const QChar *>(m_decoded.data(), end, reinterpret_cast<QChar *>(units));
    return text;
}

std::optional<QString> ServerTreeParser::stringOrNull(const QString *same)
{
    if (peek() == 'n') {
        skipLiteral("null");
        return std::nullopt;
    }
    return string(same);
}

// A value under a field the tree does not read, checked as JSON and dropped.
void ServerTreeParser::skipValue()
{
    switch (peek()) {
    case '"':
        string();
        return;
    case '{':
        ++m_at;
        items('}', [this] {
            string();
            expect(':');
            skipValue();
        });
        return;
    case '[':
        ++m_at;
        items(']', [this] { skipValue(); });
        return;
    case 't':
        skipLiteral("true");
        return;
    case 'f':
        skipLiteral("false");
        return;
    case 'n':
        skipLiteral("null");
        return;
    default:
        skipNumber();
    }
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
void ServerTreeParser::skipNumber()
{
    const auto digits = [this] {
        const char *start = m_at;
        while (m_at < m_end && isDigit(*m_at))
            ++m_at;
        if (m_at == start)
            decline();
    };
    if (*m_at == '-')
        ++m_at;
    if (m_at < m_end && *m_at == '0')
        ++m_at;
    else
        digits();
    if (m_at < m_end && *m_at == '.') {
        ++m_at;
        digits();
    }
    if (m_at < m_end && (*m_at == 'e' || *m_at == 'E')) {
        ++m_at;
        if (m_at < m_end && (*m_at == '+' || *m_at == '-'))
            ++m_at;
        digits();
    }
}

void ServerTreeParser::skipLiteral(QByteArrayView literal)
{
    if (QByteArrayView(m_at, m_end - m_at).startsWith(literal))
        m_at += literal.size();
    else
        decline();
}
