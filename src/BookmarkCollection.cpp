/*
 * Turns the server's tree from JSON into nodes and nodes back into JSON. Text is first encoded as
 * UTF-8 and packed bytes are unpacked, so that the decoding itself works on bytes. The size limit
 * is checked first, then ServerTreeParser gets its try, and only a text it declines goes through
 * QJsonDocument and the recursive decodeNodes() and decodeNode(), which throw a DomainError naming
 * the place of the fault. An empty optional from the text decoders means that the text could not
 * be encoded, not that the JSON was bad.
 */
#include "BookmarkCollection.h"

#include "ReplyCaps.h"
#include "ServerJson.h"
#include "ServerTreeFileSize.h"
#include "ServerTreeParser.h"
#include "platform/DomainError.h"
#include "platform/LargePages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringEncoder>

namespace {

const QString kDecodingErrorDomain = QStringLiteral("BookmarkCollection");

// KeyNotFound also covers a required key whose value is null, and DataCorrupted is for text that
// does not parse as JSON at all.
enum DecodingErrorCode { DataCorrupted = 1, KeyNotFound = 2, TypeMismatch = 3, TooLargeForFile = 4 };

// An empty path stands for the top and is shown as "$". A node without a title gives, for example:
// [0].children[3]: missing "title".
[[noreturn]] void fail(DecodingErrorCode code, const QString &path, const QString &what)
{
    throw DomainError(kDecodingErrorDomain, code, QStringLiteral("%1: %2").arg(path.isEmpty() ? QStringLiteral("$") : path, what));
}

// Where a node sits ("[0].children[3]"), put into words only when decoding fails.
struct NodePath
{
    // Points into the stack frame of the caller that is decoding the parent, so a path must not be
    // kept after that call returns.
    const NodePath *parent; // the node whose "children" hold this one; none at the top
    qsizetype index;        // -1 for a single node decoded on its own

    // Climbs to the top by recursion: index 3 below a parent of index 0 gives "[0]", then
    // "[0].children", then "[0].children[3]".
    QString text() const
    {
        if (index < 0)
            return QString();
        const QString owner = parent ? parent->text() + QStringLiteral(".children") : QString();
        return QStringLiteral("%1[%2]").arg(owner).arg(index);
    }
};

// A missing key and a null both read as none, but an empty string is kept: an empty "url" still
// makes the node a bookmark.
std::optional<QString> optionalString(const QJsonObject &object, BookmarkCollection::CodingKeys key,
                                      const NodePath &path)
{
    const QString name = BookmarkCollection::stringValue(key);
    const QJsonValue value = object.value(name);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        fail(TypeMismatch, path.text(), QStringLiteral("\"%1\" is not a string").arg(name));
    return value.toString();
}

// Asks only that the string is there; an empty one passes.
QString requiredString(const QJsonObject &object, BookmarkCollection::CodingKeys key, const NodePath &path)
{
    std::optional<QString> value = optionalString(object, key, path);
    if (!value)
        fail(KeyNotFound, path.text(), QStringLiteral("missing \"%1\"").arg(BookmarkCollection::stringValue(key)));
    return *std::move(value);
}

// Declared ahead because decodeNode() and decodeNodes() call each other, one round for each level
// of the tree.
BookmarkCollections decodeNodes(const QJsonValue &json, const NodePath *owner);

BookmarkCollection decodeNode(const QJsonValue &json, const NodePath &path)
{
    using Key = BookmarkCollection::CodingKeys;
    if (!json.isObject())
        fail(TypeMismatch, path.text(), QStringLiteral("node is not an object"));
    const QJsonObject object = json.toObject();
    BookmarkCollection node;
    node.id = requiredString(object, Key::id, path);
    node.title = requiredString(object, Key::title, path);
    node.parentId = optionalString(object, Key::parentId, path);
    node.url = optionalString(object, Key::url, path);
    const QJsonValue children = object.value(BookmarkCollection::stringValue(Key::children));
    // No children and an empty array stay different: the first leaves the optional unset, the
    // second sets it to an empty list, and encode() writes them back the same way.
    if (!children.isUndefined() && !children.isNull())
        node.children = decodeNodes(children, &path);
    return node;
}

// The nodes of an array: the top one, or the "children" of `owner`.
BookmarkCollections decodeNodes(const QJsonValue &json, const NodePath *owner)
{
    if (!json.isArray())
        fail(TypeMismatch, owner ? owner->text() + QStringLiteral(".children") : QString(), QStringLiteral("not an array"));
    const QJsonArray array = json.toArray();
    BookmarkCollections nodes;
    // The length is known, so the list is allocated once instead of growing and moving its nodes.
    nodes.reserve(std::size_t(array.size()));
    for (qsizetype i = 0; i < array.size(); ++i)
        nodes.push_back(decodeNode(array.at(i), NodePath{owner, i}));
    return nodes;
}

} // namespace

QString BookmarkCollection::stringValue(CodingKeys key)
{
    switch (key) {
    case CodingKeys::id: return QStringLiteral("id");
    case CodingKeys::title: return QStringLiteral("title");
    case CodingKeys::parentId: return QStringLiteral("parentId");
    case CodingKeys::url: return QStringLiteral("url");
    case CodingKeys::children: return QStringLiteral("children");
    }
    Q_UNREACHABLE();
    return QString();
}

// The match is exact and case-sensitive. A key added to the enum has to be added to this list as
// well as to stringValue(), or it is not found here.
std::optional<BookmarkCollection::CodingKeys> BookmarkCollection::codingKey(const QString &stringValue)
{
    for (CodingKeys key : {CodingKeys::id, CodingKeys::title, CodingKeys::parentId, CodingKeys::url,
                           CodingKeys::children}) {
        if (BookmarkCollection::stringValue(key) == stringValue)
            return key;
    }
    return std::nullopt;
}

BookmarkCollection BookmarkCollection::decode(const QJsonValue &json)
{
    // Index -1 leaves the node's own path empty, so a missing id is reported at "$" and not at a
    // position in an array.
    return decodeNode(json, NodePath{nullptr, -1});
}

BookmarkCollections BookmarkCollection::decodeArray(const QByteArray &json)
{
    if (exceedsFileLimit(json))
        fail(TooLargeForFile, QString(),
            QStringLiteral("more than %1 bytes in the bookmark file").arg(ReplyCaps::bookmarkTree()));
    // An empty result is no error yet: the general reader below either decodes the text or throws
    // with the reason.
    if (std::optional<BookmarkCollections> tree = ServerTreeParser::parse(json))
        return std::move(*tree);
    QJsonParseError error{};
    const QJsonDocument document = ServerJson::parse(json, &error);
    if (error.error != QJsonParseError::NoError)
        fail(DataCorrupted, QString(), QStringLiteral("not valid JSON (%1)").arg(error.errorString()));
    if (!document.isArray())
        fail(TypeMismatch, QString(), QStringLiteral("not an array"));
    return decodeNodes(document.array(), nullptr);
}

bool BookmarkCollection::exceedsFileLimit(QByteArrayView json)
{
    // A tree estimated at exactly the limit still passes.
    return ServerTreeFileSize::estimate(json) > ReplyCaps::bookmarkTree();
}

std::optional<BookmarkCollections> BookmarkCollection::decodeText(QStringView json)
{
    const std::optional<QByteArray> bytes = utf8(json);
    if (!bytes)
        return std::nullopt;
    return decodeArray(*bytes);
}

std::optional<BookmarkCollections> BookmarkCollection::decodeText(QString &&json)
{
    const std::optional<QByteArray> bytes = utf8(json);
    // Drops this reference to the text before the decoding starts; the memory is freed now only if
    // no other QString shares it.
    json = QString();
    if (!bytes)
        return std::nullopt;
    return decodeArray(*bytes);
}

PackedTreeText PackedTreeText::pack(const QByteArray &utf8)
{
    // The fastest level: a tree's text packs well even so, and a large one is packed on every download.
    QByteArray packed = qCompress(utf8, 1);
    // Gives back capacity beyond the packed bytes, as they are held for as long as the tree is.
    packed.squeeze();
    return { packed };
}

QByteArray PackedTreeText::unpack() const
{
    // qUncompress() returns empty bytes for damaged input instead of throwing, so a fault shows
    // only when the result is decoded.
    return qUncompress(packed);
}

// Only the QString form can give none. The other two return a tree or throw.
std::optional<BookmarkCollections> BookmarkCollection::decodeServerText(const ServerTreeText &json)
{
    if (const QByteArray *bytes = std::get_if<QByteArray>(&json))
        return decodeArray(*bytes);
    if (const PackedTreeText *packed = std::get_if<PackedTreeText>(&json))
        return decodePacked(*packed);
    // The variant is const, so this picks the overload that leaves the text with its owner.
    return decodeText(std::get<QString>(json));
}

BookmarkCollections BookmarkCollection::decodePacked(const PackedTreeText &packed)
{
    QByteArray json = packed.unpack();
    // The limit applies to the unpacked size, and decodeArray() repeats the check and throws.
    if (exceedsFileLimit(json))
        return decodeArray(json); // refused before any of it is read
    if (std::optional<BookmarkCollections> tree = ServerTreeParser::parseConsuming(std::move(json)))
        return std::move(*tree);
    // A text the direct reader declines, spent by it, is unpacked again for the general reader,
    // which says what is wrong with it.
    return decodeArray(packed.unpack());
}

std::optional<QByteArray> BookmarkCollection::utf8(QStringView json)
{
    // A large tree's bytes are written once from front to back: room for the longest UTF-8 form
    // on large pages, of which only what the bytes fill is ever touched.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    QByteArray bytes(encoder.requiredSpace(json.size()), Qt::Uninitialized);
    // Has to come before the first write, while the pages of the new buffer are still untouched.
    LargePages::advise(bytes.data(), bytes.size());
    const char *end = encoder.appendToBuffer(bytes.data(), json);
    // The encoder puts a substitute for an unpaired surrogate and carries on, so the bytes look
    // complete and only this flag tells.
    if (encoder.hasError())
        return std::nullopt;
    // Cuts the worst-case size to what was written: 1000 ASCII characters end as 1000 bytes.
    bytes.truncate(end - bytes.constData());
    return bytes;
}

// The counterpart of decodeNode(), calling itself for each child. Fields that are set but empty
// are written, so decoding the result gives an equal node.
QJsonObject BookmarkCollection::encode() const
{
    QJsonObject object;
    object.insert(stringValue(CodingKeys::id), id);
    object.insert(stringValue(CodingKeys::title), title);
    if (parentId)
        object.insert(stringValue(CodingKeys::parentId), *parentId);
    if (url)
        object.insert(stringValue(CodingKeys::url), *url);
    if (children) {
        QJsonArray array;
        for (const BookmarkCollection &child : *children)
            array.append(child.encode());
        object.insert(stringValue(CodingKeys::children), array);
    }
    return object;
}
