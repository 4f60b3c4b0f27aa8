#pragma once

#include <QLatin1String>
#include <QString>
#include <QStringView>

#include <algorithm>
#include <exception>
#include <vector>

// Writes compact JSON text whose bytes are fixed: no white space, the keys of every object in
// ascending code-point order, integers as plain decimals, "/" written as "\/", every other
// character that JSON does not require to be escaped kept as it is, and a lone surrogate as "?",
// as Qt's UTF-8 encoder writes it.
class JsonWriter
{
public:
    // Thrown by a write that would make the text longer than its limit.
    class TooLong : public std::exception
    {
    public:
        const char *what() const noexcept override { return "JSON text too long"; }
    };

    // The text has room for `room` characters at once and may grow to `limit` characters. Past
    // that room, more is taken as it grows, a quarter more at a time.
    JsonWriter(qsizetype room, qsizetype limit);

    void beginArray();
    void endArray();
    void beginObject();
    void endObject();
    // Keys are ASCII literals that need no escaping and come in ascending order within an object.
    void key(QLatin1String name);
    void value(QStringView text);
    void value(qint64 number);

    // The characters value(text) writes, quotes included.
    static qsizetype escapedSize(QStringView text);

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
    // Makes room for `size` characters more, and for a quarter more than the room held at least.
    void grow(qsizetype size);
    void setRoom(qsizetype room);
    qsizetype room() const { return m_out.size() - m_used; }

    // Room for `size` characters more at the end of the text, not yet part of it: the caller
    // writes there and hands the end of what it wrote to commit().
    char16_t *reserve(qsizetype size)
    {
        if (room() < size)
            grow(size);
        return reinterpret_cast<char16_t *>(m_out.data()) + m_used;
    }
    void commit(const char16_t *end)
    {
        m_used = end - reinterpret_cast<const char16_t *>(m_out.constData());
        if (m_used > m_limit)
            throw TooLong();
    }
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

    const qsizetype m_limit;
    // The text is the first m_used characters of m_out.
    QString m_out;
    qsizetype m_used = 0;
    std::vector<Level> m_levels;
    bool m_afterKey = false;
};
