#pragma once

#include "platform/PlistAllocator.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <variant>
#include <vector>

// The UTF-8 bytes of the server's tree, compressed: a small part of the text's memory, for a
// download that holds the tree while it reads and writes the bookmark file.
struct PackedTreeText
{
    QByteArray packed;

    static PackedTreeText pack(const QByteArray &utf8);
    QByteArray unpack() const;
};

// The server's bookmark tree as JSON: its text, the UTF-8 bytes of that text, which take half the
// memory of a large tree's text, or those bytes packed.
using ServerTreeText = std::variant<QString, QByteArray, PackedTreeText>;

struct BookmarkCollection;
// One level of the server's bookmark tree. The lists of a large tree are carved from an arena of
// their own, which the tree hands back whole when it goes.
using BookmarkCollections = std::vector<BookmarkCollection, PlistAllocator<BookmarkCollection>>;

// One node of the server's bookmark tree. A node with a `url` is a bookmark (also with an empty
// one), a node without is a folder.
struct BookmarkCollection
{
    enum class CodingKeys { id, title, parentId, url, children };
    static QString stringValue(CodingKeys key);
    static std::optional<CodingKeys> codingKey(const QString &stringValue);

    QString id;
    QString title;
    std::optional<QString> parentId;
    std::optional<QString> url;
    std::optional<BookmarkCollections> children;

    // Decodes one node; throws DomainError when a required key is missing or null, when a value
    // has another type, or when any node below it fails. Keys not named above are ignored.
    static BookmarkCollection decode(const QJsonValue &json);
    // Decodes the server's tree: a JSON array of nodes. One bad node fails the whole array, and a
    // tree past the file limit fails before any of it is built.
    static BookmarkCollections decodeArray(const QByteArray &json);
    // Whether the tree would take more than a bookmark file may hold (ReplyCaps::bookmarkTree()),
    // told from the text alone (ServerTreeFileSize).
    static bool exceedsFileLimit(QByteArrayView json);
    // As decodeArray(), from the text of the JSON; none when the text has no UTF-8 form (it holds
    // an unpaired surrogate).
    static std::optional<BookmarkCollections> decodeText(QStringView json);
    // As above, letting go of the text once it is encoded: a large text is not held beside its tree.
    static std::optional<BookmarkCollections> decodeText(QString &&json);
    // As decodeText() or decodeArray(), whichever form the tree came in; packed bytes are unpacked
    // for the decoding alone.
    static std::optional<BookmarkCollections> decodeServerText(const ServerTreeText &json);
    // As decodeArray() of the unpacked bytes, which go as the tree is read from them.
    static BookmarkCollections decodePacked(const PackedTreeText &packed);

    // Absent fields are left out, never written as null.
    QJsonObject encode() const;

    bool operator==(const BookmarkCollection &) const = default;

private:
    // The UTF-8 form of the text; none when it holds an unpaired surrogate.
    static std::optional<QByteArray> utf8(QStringView json);
};
