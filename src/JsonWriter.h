#pragma once

#include <QByteArray>
#include <QLatin1String>
#include <QStringView>

#include <algorithm>
#include <cstring>
#include <vector>

// Writes compact JSON text whose bytes are fixed: no white space, the keys of every object in
// ascending code-point order, integers as plain decimals, "/" written as "\/", every other
// character that JSON does not require to be escaped kept as UTF-8.
class JsonWriter
{
public:
    void beginArray();
    void endArray();
    void beginObject();
    void endObject();
    // Keys are Latin-1 literals and must come in ascending order within an object.
    void key(QLatin1String name);
    void value(QStringView text);
    void value(qint64 number);

    QByteArray take()
    {
        m_out.resize(m_used);
        m_used = 0;
        return std::move(m_out);
    }

private:
    struct Level
    {
        bool first = true;
        QLatin1String lastKey;
    };

    void beginValue();
    void appendString(QStringView text);
    void appendAscii(const char16_t *begin, const char16_t *end);
    void appendEscaped(char16_t c);

    // `size` bytes more at the end of the text, to be filled by the caller. The buffer grows
    // by doubling and is cut to the text by take(): a large payload makes millions of appends.
    char *room(qsizetype size)
    {
        if (m_out.size() - m_used < size)
            m_out.resize(std::max(2 * m_out.size(), m_used + size + 1024));
        char *at = m_out.data() + m_used;
        m_used += size;
        return at;
    }
    void put(char c) { *room(1) = c; }
    void put(const char *text, qsizetype size) { std::memcpy(room(size), text, std::size_t(size)); }

    QByteArray m_out;
    qsizetype m_used = 0;
    std::vector<Level> m_levels;
    bool m_afterKey = false;
};
