#include "ServerTreeParser.h"

#include "HexDigits.h"

#include <QStringDecoder>

#include <iterator>

namespace {

// Well below the nesting the general reader refuses.
constexpr int kMaxDepth = 200;

enum Field : unsigned { Id = 1, Title = 2, ParentId = 4, Url = 8, Children = 16 };

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

void appendUtf8(QByteArray &out, char32_t c)
{
    if (c < 0x80) {
        out.append(char(c));
    } else if (c < 0x800) {
        out.append(char(0xC0 | (c >> 6))).append(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.append(char(0xE0 | (c >> 12))).append(char(0x80 | ((c >> 6) & 0x3F))).append(char(0x80 | (c & 0x3F)));
    } else {
        out.append(char(0xF0 | (c >> 18)))
            .append(char(0x80 | ((c >> 12) & 0x3F)))
            .append(char(0x80 | ((c >> 6) & 0x3F)))
            .append(char(0x80 | (c & 0x3F)));
    }
}

} // namespace

std::optional<std::vector<BookmarkCollection>> ServerTreeParser::parse(QByteArrayView json)
{
    try {
        ServerTreeParser parser(json);
        std::vector<BookmarkCollection> tree = parser.nodes();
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
{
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

std::vector<BookmarkCollection> ServerTreeParser::nodes()
{
    expect('[');
    // Read into the list of this level, then moved into one of the exact size: a list grown in
    // place holds up to twice its nodes, and every growth leaves a freed block behind.
    const std::size_t level = m_listLevel++;
    if (m_reading.size() == level)
        m_reading.emplace_back();
    items(']', [&] {
        BookmarkCollection item = node();
        m_reading[level].push_back(std::move(item));
    });
    --m_listLevel;
    std::vector<BookmarkCollection> &reading = m_reading[level];
    std::vector<BookmarkCollection> list(std::make_move_iterator(reading.begin()), std::make_move_iterator(reading.end()));
    reading.clear();
    return list;
}

BookmarkCollection ServerTreeParser::node()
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
            node.parentId = stringOrNull();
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

QString ServerTreeParser::string()
{
    expect('"');
    const char *start = m_at;
    while (m_at < m_end) {
        const auto c = quint8(*m_at);
        if (c == '"') {
            QString text = QString::fromLatin1(start, m_at - start);
            ++m_at;
            return text;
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
        if (c == '\\')
            appendEscape(utf8);
        else
            utf8.append(char(c));
    }
    return decodedUtf8(utf8);
}

QString ServerTreeParser::decodedUtf8(QByteArrayView utf8)
{
    // A byte-order mark at the start of a string is text like any other.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(utf8);
    if (decoder.hasError())
        decline();
    return text;
}

std::optional<QString> ServerTreeParser::stringOrNull()
{
    if (peek() == 'n') {
        skipLiteral("null");
        return std::nullopt;
    }
    return string();
}

// After a backslash. Only a surrogate pair is taken as a pair; half of one is left to the general
// reader, which refuses it.
void ServerTreeParser::appendEscape(QByteArray &utf8)
{
    if (m_at == m_end)
        decline();
    switch (*m_at++) {
    case '"': utf8.append('"'); return;
    case '\\': utf8.append('\\'); return;
    case '/': utf8.append('/'); return;
    case 'b': utf8.append('\b'); return;
    case 'f': utf8.append('\f'); return;
    case 'n': utf8.append('\n'); return;
    case 'r': utf8.append('\r'); return;
    case 't': utf8.append('\t'); return;
    case 'u': break;
    default: decline();
    }
    char32_t unit = char32_t(hexUnit());
    if (unit >= 0xDC00 && unit <= 0xDFFF)
        decline();
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (m_end - m_at < 2 || m_at[0] != '\\' || m_at[1] != 'u')
            decline();
        m_at += 2;
        const char32_t low = char32_t(hexUnit());
        if (low < 0xDC00 || low > 0xDFFF)
            decline();
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    appendUtf8(utf8, unit);
}

int ServerTreeParser::hexUnit()
{
    const int unit = m_end - m_at < 4 ? -1 : HexDigits::unit(m_at);
    if (unit < 0)
        decline();
    m_at += 4;
    return unit;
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
