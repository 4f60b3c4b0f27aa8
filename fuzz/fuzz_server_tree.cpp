// Any server text must decode into a tree or fail with a DomainError, a decoded tree must survive
// encoding and decoding unchanged, and whatever the direct reader takes must read the same through
// a JSON document. A reply carrying the text, as it is and as a string, must read the same whether
// the string is taken out of it or the reply is parsed whole.

#include "BookmarkCollection.h"
#include "ServerJson.h"
#include "ServerTreeParser.h"
#include "platform/DomainError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdlib>

namespace {

void checkDirectReader(const QByteArray &json)
{
    const std::optional<BookmarkCollections> direct = ServerTreeParser::parse(json);
    if (!direct)
        return;
    QJsonParseError error{};
    const QJsonDocument document = ServerJson::parse(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        std::abort();
    BookmarkCollections general;
    try {
        for (const QJsonValue &node : document.array())
            general.push_back(BookmarkCollection::decode(node));
    } catch (const DomainError &) {
        std::abort();
    }
    if (general != *direct)
        std::abort();
}

void checkReplySplit(const QByteArray &reply)
{
    const QLatin1StringView key("data");
    QJsonParseError wholeError {};
    QJsonDocument whole = ServerJson::parse(reply, &wholeError);
    std::optional<QByteArray> expected;
    if (QJsonObject object = whole.object(); object.value(key).isString()) {
        expected = object.value(key).toString().toUtf8();
        object.insert(key, QStringLiteral(""));
        whole.setObject(object);
    }
    QJsonParseError error {};
    const ServerJson::Split split = ServerJson::parseTaking(reply, key, &error);
    if (error.error != wholeError.error || split.taken != expected || split.document != whole)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray json(reinterpret_cast<const char *>(data), qsizetype(size));
    checkDirectReader(json);
    checkReplySplit(json);
    checkReplySplit("{\"version\":\"2\",\"data\":\"" + json + "\"}");
    BookmarkCollections nodes;
    try {
        nodes = BookmarkCollection::decodeArray(json);
    } catch (const DomainError &) {
        return 0;
    }
    QJsonArray encoded;
    for (const BookmarkCollection &node : nodes)
        encoded.append(node.encode());
    if (BookmarkCollection::decodeArray(QJsonDocument(encoded).toJson(QJsonDocument::Compact)) != nodes)
        std::abort();
    return 0;
}
