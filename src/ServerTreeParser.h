#pragma once

#include "BookmarkCollection.h"
#include "platform/TextBlocks.h"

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
//
// A large tree lives only as long as one download's plan, which large work follows: its lists and
// texts are carved from blocks that go back to the system as the tree goes, rather than staying in
// the heap beside the work. A text kept beyond the tree is copied out of its block first.
class ServerTreeParser
{
public:
    static std::optional<BookmarkCollections> parse(QByteArrayView json);
    // The same, handing the pages of `json` back to the system as the tree is read from them: a
    // large text and its tree are never held whole at once. The text is then spent, whatever the
    // outcome.
    static std::optional<BookmarkCollections> parseConsuming(QByteArray json);

private:
    struct Declined
    {
    };

    explicit ServerTreeParser(QByteArrayView json);

    // Reads the tree; `handBack`, when not null, is the writable start of `json`.
    static std::optional<BookmarkCollections> parse(QByteArrayView json, char *handBack);
    // Hands back the pages of the text read since the last time, once there are enough of them.
    void handBackRead();

    [[noreturn]] static void decline();
    char peek();
    void expect(char c);
    BookmarkCollections nodes();
    // A node; a parent id equal to `siblingParentId` shares its text.
    BookmarkCollection node(const QString *siblingParentId);
    QByteArrayView fieldName();
    // A string; `same` itself when it holds the same plain ASCII text.
    QString string(const QString *same = nullptr);
    QString asciiText(QByteArrayView ascii);
    QString decodedUtf8(QByteArrayView utf8);
    std::optional<QString> stringOrNull(const QString *same = nullptr);
    void skipValue();
    void skipNumber();
    void skipLiteral(QByteArrayView literal);
    template <typename Item> void items(char close, Item item);

    const char *m_at;
    const char *m_end;
    // Where the text not yet handed back begins, when the text is being consumed.
    char *m_handBack = nullptr;
    TextBlocks<QString> m_texts;
    std::vector<QChar> m_decoded; // a text decoded from UTF-8, before it is kept
    int m_depth = 0;
    // One list being read per nesting level, reused by the next list as deep.
    std::vector<BookmarkCollections> m_reading;
    std::size_t m_listLevel = 0;
};
