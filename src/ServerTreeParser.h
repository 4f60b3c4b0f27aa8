#pragma once

#include "BookmarkCollection.h"

#include <QByteArrayView>
#include <QString>

#include <optional>
#include <vector>

// Reads the server's bookmark tree straight from its UTF-8 text, without building a JSON document
// first, when the text has the plain shape the server sends: an array of node objects whose named
// fields hold strings, nulls or arrays of nodes, other fields holding any JSON value. It gives
// nothing for every other text (an error of any kind, a repeated or escaped field name, a number
// where a node's field goes, a surrogate escape, deep nesting), and the caller then reads the text
// the general way, which says exactly what is wrong. Whatever it reads, the general way reads alike.
class ServerTreeParser
{
public:
    static std::optional<std::vector<BookmarkCollection>> parse(QByteArrayView json);

private:
    struct Declined
    {
    };

    explicit ServerTreeParser(QByteArrayView json);

    [[noreturn]] static void decline();
    char peek();
    void expect(char c);
    std::vector<BookmarkCollection> nodes();
    BookmarkCollection node();
    QByteArrayView fieldName();
    QString string();
    static QString decodedUtf8(QByteArrayView utf8);
    std::optional<QString> stringOrNull();
    void appendEscape(QByteArray &utf8);
    int hexUnit();
    void skipValue();
    void skipNumber();
    void skipLiteral(QByteArrayView literal);
    template <typename Item> void items(char close, Item item);

    const char *m_at;
    const char *m_end;
    int m_depth = 0;
    // One list being read per nesting level, reused by the next list as deep.
    std::vector<std::vector<BookmarkCollection>> m_reading;
    std::size_t m_listLevel = 0;
};
