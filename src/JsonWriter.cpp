#include "JsonWriter.h"

#include <algorithm>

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
    const bool plain = std::all_of(name.data(), name.data() + name.size(), [](char c) {
        return quint8(c) >= 0x20 && quint8(c) < 0x80 && c != '"' && c != '\\' && c != '/';
    });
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
    m_out.append(QByteArray::number(number));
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

void JsonWriter::appendString(QStringView text)
{
    static const char kHex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    const char *run = utf8.constData();
    const char *const end = run + utf8.size();
    m_out.append('"');
    for (const char *p = run; p != end; ++p) {
        const auto c = quint8(*p);
        if (c >= 0x20 && c != '"' && c != '\\' && c != '/')
            continue; // UTF-8 sequences pass unchanged: all their bytes are 0x80 or above
        m_out.append(run, p - run);
        run = p + 1;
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
    m_out.append(run, end - run);
    m_out.append('"');
}
