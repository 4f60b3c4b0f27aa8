// Any server text must decode into a tree or fail with a DomainError, and a decoded tree must
// survive encoding and decoding unchanged.

#include "BookmarkCollection.h"
#include "platform/DomainError.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<BookmarkCollection> nodes;
    try {
        nodes = BookmarkCollection::decodeArray(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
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
