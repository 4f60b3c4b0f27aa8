#pragma once

#include <QByteArray>
#include <QLatin1String>
#include <QStringView>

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

    QByteArray take() { return std::move(m_out); }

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

    QByteArray m_out;
    std::vector<Level> m_levels;
    bool m_afterKey = false;
};
