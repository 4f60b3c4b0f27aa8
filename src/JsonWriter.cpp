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
    m_out.append('[');
    m_levels.push_back(Level{});
}

void JsonWriter::endArray()
{
    m_levels.pop_back();
    m_out.append(']');
}

void JsonWriter::beginObject()
{
    beginValue();
    m_out.append('{');
    m_levels.push_back(Level{});
}

void JsonWriter::endObject()
{
    Q_ASSERT(!m_afterKey);
    m_levels.pop_back();
    m_out.append('}');
}

void JsonWriter::key(QLatin1String name)
{
    Level &level = m_levels.back();
    Q_ASSERT_X(level.first || level.lastKey < name, "JsonWriter::key", "keys out of order");
    if (!level.first)
        m_out.append(',');
    level.first = false;
    level.lastKey = name;
    const bool plain = std::all_of(name.data(), name.data() + name.size(), [](char c) { return isPlain(quint8(c)); });
    if (plain)
        m_out.append('"').append(name.data(), name.size()).append('"');
    else
        appendString(QString(name));
    m_out.append(':');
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
    m_out.append(digits, written.ptr - digits);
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
        m_out.append(',');
    level.first = false;
}

// ASCII passes through a byte a unit; runs of other characters go through Qt's UTF-8 encoder
// (a surrogate pair always lies within one run, and a lone surrogate becomes "?" as it does there).
void JsonWriter::appendString(QStringView text)
{
    m_out.append('"');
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
            m_out.append(QStringView(wide, at).toUtf8());
        }
    }
    m_out.append('"');
}

void JsonWriter::appendAscii(const char16_t *begin, const char16_t *end)
{
    const qsizetype used = m_out.size();
    m_out.resize(used + (end - begin));
    std::transform(begin, end, m_out.data() + used, [](char16_t c) { return char(c); });
}

void JsonWriter::appendEscaped(char16_t c)
{
    static const char kHex[] = "0123456789abcdef";
    switch (c) {
    case '"': m_out.append("\\\"", 2); break;
    case '\\': m_out.append("\\\\", 2); break;
    case '/': m_out.append("\\/", 2); break;
    case '\b': m_out.append("\\b", 2); break;
    case '\f': m_out.append("\\f", 2); break;
    case '\n': m_out.append("\\n", 2); break;
    case '\r': m_out.append("\\r", 2); break;
    case '\t': m_out.append("\\t", 2); break;
    default: {
        const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        m_out.append(escaped, sizeof escaped);
    }
    }
}
