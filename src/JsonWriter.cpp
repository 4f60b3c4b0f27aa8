#include "JsonWriter.h"

#include "platform/LargePages.h"

#include <charconv>
#include <initializer_list>
#include <iterator>

namespace {

// A text's least room, within its limit. A large text's room grows in place: the system moves its
// pages rather than copying them.
constexpr qsizetype kLeastRoom = 4096;

bool isPlain(char16_t c)
{
    return c >= 0x20 && c != '"' && c != '\\' && c != '/' && !QChar::isSurrogate(c);
}

// Whether escaped() writes `c`, which is not plain, in two characters rather than six.
bool hasShortEscape(char16_t c)
{
    return c >= 0x20 || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t';
}

} // namespace

JsonWriter::JsonWriter(qsizetype room, qsizetype limit)
    : m_limit(limit)
{
    setRoom(std::min(std::max(room, kLeastRoom), limit));
}

void JsonWriter::grow(qsizetype size)
{
    setRoom(std::max(m_used + size, std::min(m_limit, m_out.size() + m_out.size() / 4)));
}

void JsonWriter::setRoom(qsizetype room)
{
    m_out.reserve(room);
    m_out.resize(room);
    if (room * qsizetype(sizeof(char16_t)) >= LargePages::kSize)
        LargePages::adviseGrowing(m_out.data(), room * qsizetype(sizeof(char16_t)));
}

void JsonWriter::beginArray()
{
    beginValue();
    put(u'[');
    m_levels.push_back(Level {});
}

void JsonWriter::endArray()
{
    m_levels.pop_back();
    put(u']');
}

void JsonWriter::beginObject()
{
    beginValue();
    put(u'{');
    m_levels.push_back(Level {});
}

void JsonWriter::endObject()
{
    Q_ASSERT(!m_afterKey);
    m_levels.pop_back();
    put(u'}');
}

void JsonWriter::key(QLatin1String name)
{
    Level &level = m_levels.back();
    Q_ASSERT_X(level.first || level.lastKey < name, "JsonWriter::key", "keys out of order");
    Q_ASSERT(std::all_of(name.begin(), name.end(), [](char c) { return isPlain(quint8(c)) && quint8(c) < 0x80; }));
    char16_t *out = reserve(name.size() + 4);
    if (!level.first)
        *out++ = u',';
    level.first = false;
    level.lastKey = name;
    *out++ = u'"';
    out = std::transform(name.begin(), name.end(), out, [](char c) { return char16_t(c); });
    *out++ = u'"';
    *out++ = u':';
    commit(out);
    m_afterKey = true;
}

void JsonWriter::value(QStringView text)
{
    beginValue();
    appendString(text);
}

void JsonWriter::value(qint64 number)
{
    beginValue();
    char digits[24];
    const auto written = std::to_chars(std::begin(digits), std::end(digits), number);
    putAscii(digits, written.ptr - digits);
}

void JsonWriter::beginValue()
{
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (m_levels.empty())
        return;
    Level &level = m_levels.back();
    if (!level.first)
        put(u',');
    level.first = false;
}

// Room is taken for the longest form the text can have, six characters for each of its own, when
// the text has it; else for just what the text takes, which is refused past the limit.
void JsonWriter::appendString(QStringView text)
{
    const char16_t *at = text.utf16();
    const char16_t *const end = at + text.size();
    const qsizetype longest = 6 * text.size() + 2;
    qsizetype size = longest;
    if (room() < longest) {
        size = escapedSize(text);
        if (m_used + size > m_limit)
            throw TooLong();
    }
    char16_t *out = reserve(size);
    *out++ = u'"';
    for (; at != end; ++at) {
        if (isPlain(*at)) {
            *out++ = *at;
        } else if (!QChar::isSurrogate(*at)) {
            out = escaped(out, *at);
        } else if (QChar::isHighSurrogate(*at) && at + 1 != end && QChar::isLowSurrogate(at[1])) {
            *out++ = *at++;
            *out++ = *at;
        } else {
            *out++ = u'?'; // as a lone surrogate becomes in UTF-8
        }
    }
    *out++ = u'"';
    commit(out);
}

qsizetype JsonWriter::escapedSize(QStringView text)
{
    qsizetype size = 2;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (isPlain(c) || QChar::isSurrogate(c))
            ++size; // a pair stays two characters, a lone surrogate becomes one
        else
            size += hasShortEscape(c) ? 2 : 6;
    }
    return size;
}

char16_t *JsonWriter::escaped(char16_t *out, char16_t c)
{
    static const char16_t kHex[] = u"0123456789abcdef";
    const auto write = [out](std::initializer_list<char16_t> text) { return std::copy(text.begin(), text.end(), out); };
    switch (c) {
    case '"':
        return write({ u'\\', u'"' });
    case '\\':
        return write({ u'\\', u'\\' });
    case '/':
        return write({ u'\\', u'/' });
    case '\b':
        return write({ u'\\', u'b' });
    case '\f':
        return write({ u'\\', u'f' });
    case '\n':
        return write({ u'\\', u'n' });
    case '\r':
        return write({ u'\\', u'r' });
    case '\t':
        return write({ u'\\', u't' });
    default:
        return write({ u'\\', u'u', u'0', u'0', kHex[c >> 4], kHex[c & 0xF] });
    }
}
