#pragma once

#include <QLatin1String>
#include <QString>
#include <QStringView>

#include <algorithm>
#include <vector>

// Writes compact JSON text whose bytes are fixed: no white space, the keys of every object in
// ascending code-point order, integers as plain decimals, "/" written as "\/", every other
// character that JSON does not require to be escaped kept as it is, and a lone surrogate as "?",
// as Qt's UTF-8 encoder writes it.
class JsonWriter
{
public:
    // `expectedSize` characters are set aside at once; a text that outgrows them still fits.
    explicit JsonWriter(qsizetype expectedSize);

    void beginArray();
    void endArray();
    void beginObject();
    void endObject();
    // Keys are ASCII literals that need no escaping and come in ascending order within an object.
    void key(QLatin1String name);
    void value(QStringView text);
    void value(qint64 number);

    QString take()
    {
        m_out.truncate(m_used);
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
    // Writes the escape of `c` at `out`; the end of what it wrote.
    static char16_t *escaped(char16_t *out, char16_t c);

    // Room for `size` characters more at the end of the text, not yet part of it: the caller
    // writes there and hands the end of what it wrote to commit(). Past what was set aside the
    // buffer doubles; take() cuts it to the text.
    char16_t *reserve(qsizetype size)
    {
        if (m_out.size() - m_used < size)
            m_out.resize(std::max(2 * m_out.size(), m_used + size + 1024));
        return reinterpret_cast<char16_t *>(m_out.data()) + m_used;
    }
    void commit(const char16_t *end) { m_used = end - reinterpret_cast<const char16_t *>(m_out.constData()); }
    void put(char16_t c)
    {
        char16_t *at = reserve(1);
        *at = c;
        commit(at + 1);
    }
    void putAscii(const char *text, qsizetype size)
    {
        commit(std::transform(text, text + size, reserve(size), [](char c) { return char16_t(quint8(c)); }));
    }

    QString m_out;
    qsizetype m_used = 0;
    std::vector<Level> m_levels;
    bool m_afterKey = false;
};
