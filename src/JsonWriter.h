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

    // The text may grow to `limit` characters. It is written in pieces that are joined once it is
    // done, so its room is taken as it grows, never ahead of it.
    explicit JsonWriter(qsizetype limit);

    void beginArray();
    void endArray();
    void beginObject();
    void endObject();
    // Keys are ASCII literals that need no escaping and come in ascending order within an object.
    void key(QLatin1String name);
    void value(QStringView text);
    void value(qint64 number);

    // The whole text; each piece goes once copied into it.
    QString take();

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
    // The characters `text` takes once escaped, quotes included.
    static qsizetype escapedSize(QStringView text);
    // Ends the last piece, if any, at what was written into it.
    void closePiece();
    // Begins a piece with room for `size` characters at least.
    void beginPiece(qsizetype size);

    // Room for `size` characters more at the end of the text, not yet part of it: the caller
    // writes there and hands the end of what it wrote to commit(). A piece without that room is
    // closed and a new one begun.
    char16_t *reserve(qsizetype size)
    {
        if (m_pieces.empty() || m_pieces.back().size() - m_used < size)
            beginPiece(size);
        return reinterpret_cast<char16_t *>(m_pieces.back().data()) + m_used;
    }
    void commit(const char16_t *end)
    {
        m_used = end - reinterpret_cast<const char16_t *>(m_pieces.back().constData());
        if (m_used > m_limit - m_closed)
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
    // The text written so far: the last piece holds m_used characters, every other one its
    // m_lengths entry, which m_closed adds up.
    std::vector<QString> m_pieces;
    std::vector<qsizetype> m_lengths;
    qsizetype m_closed = 0;
    qsizetype m_used = 0;
    std::vector<Level> m_levels;
    bool m_afterKey = false;
};
