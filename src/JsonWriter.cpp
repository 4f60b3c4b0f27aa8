#include "JsonWriter.h"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace {

bool isPlain(char16_t c)
{
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '/';
}

bool isAscii(char16_t c)
{
    return c < 0x80;
}

} // namespace

void JsonWriter::beginArray()
{
    beginValue();
    put('[');
    m_levels.push_back(Level{});
}

void JsonWriter::endArray()
{
    m_levels.pop_back();
    put(']');
}

void JsonWriter::beginObject()
{
    beginValue();
    put('{');
    m_levels.push_back(Level{});
}

void JsonWriter::endObject()
{
    Q_ASSERT(!m_afterKey);
    m_levels.pop_back();
    put('}');
}

void JsonWriter::key(QLatin1String name)
{
    Level &level = m_levels.back();
    Q_ASSERT_X(level.first || level.lastKey < name, "JsonWriter::key", "keys out of order");
    if (!level.first)
        put(',');
    level.first = false;
    level.lastKey = name;
    const bool plain = std::all_of(name.data(), name.data() + name.size(), [](char c) { return isPlain(quint8(c)); });
    if (plain) {
        put('"');
        put(name.data(), name.size());
        put('"');
    } else {
        appendString(QString(name));
    }
    put(':');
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
    put(digits, written.ptr - digits);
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
        put(',');
    level.first = false;
}

// ASCII passes through a byte a unit; runs of other characters go through Qt's UTF-8 encoder
// (a surrogate pair always lies within one run, and a lone surrogate becomes "?" as it does there).
void JsonWriter::appendString(QStringView text)
{
    put('"');
    const char16_t *at = text.utf16();
    const char16_t *const end = at + text.size();
    while (at != end) {
        const char16_t *const run = at;
        at = std::find_if_not(at, end, isPlain);
        appendAscii(run, at);
        if (at == end)
            break;
        if (isAscii(*at)) {
            appendEscaped(*at++);
        } else {
            const char16_t *const wide = at;
            at = std::find_if(at, end, isAscii);
            const QByteArray utf8 = QStringView(wide, at).toUtf8();
            put(utf8.constData(), utf8.size());
        }
    }
    put('"');
}

void JsonWriter::appendAscii(const char16_t *begin, const char16_t *end)
{
    std::transform(begin, end, room(end - begin), [](char16_t c) { return char(c); });
}

void JsonWriter::appendEscaped(char16_t c)
{
    static const char kHex[] = "0123456789abcdef";
    switch (c) {
    case '"': put("\\\"", 2); break;
    case '\\': put("\\\\", 2); break;
    case '/': put("\\/", 2); break;
    case '\b': put("\\b", 2); break;
    case '\f': put("\\f", 2); break;
    case '\n': put("\\n", 2); break;
    case '\r': put("\\r", 2); break;
    case '\t': put("\\t", 2); break;
    default: {
        const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        put(escaped, sizeof escaped);
    }
    }
}
