/*
 * Reads single nodes of the bookmark file and builds new ones from the server's tree. The readers
 * give an absent value instead of failing, and those whose results go into change records return
 * detached copies. buildNewNode() makes a whole subtree by recursion and adds the matching records
 * to the list its caller passes in.
 */
#include "CompareV2.h"

#include "BookmarkNodeKeys.h"
#include "platform/PackedTexts.h"

#include <QUuid>

using namespace BookmarkNodeKeys;

CompareV2::CompareV2(std::optional<ServerBarIndex> lastSyncedBar)
    : m_lastSyncedBar(std::move(lastSyncedBar))
{ }

bool CompareV2::isLeaf(const PlistDict &node)
{
    // A node without a type reads as an empty text and so counts as a folder.
    return node.value(kType).string().value_or(QString()).contains(QLatin1String("Leaf"));
}

QString CompareV2::uuid(const PlistDict &node)
{
    return owned(node.value(kUUID).string().value_or(QString()));
}

std::optional<QString> CompareV2::leafTitle(const PlistDict &node)
{
    return node.value(kURIDictionary).string(kURITitle);
}

std::optional<QString> CompareV2::leafURL(const PlistDict &node)
{
    return node.value(kURLString).string();
}

std::optional<QString> CompareV2::folderTitle(const PlistDict &node)
{
    return node.value(kTitle).string();
}

std::optional<QString> CompareV2::serverID(const PlistDict &node)
{
    const std::optional<QString> id = node.value(kSync).string(QStringLiteral("ServerID"));
    return id ? std::optional<QString>(owned(*id)) : std::nullopt;
}

std::optional<QByteArray> CompareV2::syncData(const PlistDict &node)
{
    const std::optional<QByteArray> data = node.value(kSync).data(QStringLiteral("Data"));
    return data ? std::optional<QByteArray>(owned(*data)) : std::nullopt;
}

QString CompareV2::newToken()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

PlistDict CompareV2::buildNewNode(const BookmarkCollection &net, SyncChangeList &changes)
{
    // A new node's texts are copied, as they go into the file written once the server's tree is gone.
    const QString nodeUUID = newToken();
    PlistDict node;
    // Having a url decides the kind, even an empty one; children of such a node are not built.
    if (net.url) {
        const auto [uuidText, url, title] = packedTexts(nodeUUID, *net.url, net.title);
        node.insert(kType, QStringLiteral("WebBookmarkTypeLeaf"));
        node.insert(kUUID, uuidText);
        node.insert(kURLString, url);
        PlistDict uriDictionary;
        uriDictionary.insert(kURITitle, title);
        node.insert(kURIDictionary, std::move(uriDictionary));
        // The record's own token is separate from the node's UUID, which ties the record to the
        // node.
        changes.emplace_back(kAdd, newToken(), kLeaf, nodeUUID);
        return node;
    }
    const auto [uuidText, title] = packedTexts(nodeUUID, net.title);
    node.insert(kType, kTypeList);
    node.insert(kUUID, uuidText);
    node.insert(kTitle, title);
    // Added before the recursion, so a folder's record precedes those of its contents: a folder
    // with two bookmarks gives three records, its own first.
    changes.emplace_back(kAdd, newToken(), kFolder, nodeUUID);
    PlistArray children;
    if (net.children) {
        children.reserve(net.children->size());
        for (const BookmarkCollection &child : *net.children)
            children.emplace_back(buildNewNode(child, changes));
    }
    // An empty folder gets no "Children" key at all, whether the server sent an empty list or
    // none.
    if (!children.empty())
        node.insert(kChildren, std::move(children));
    return node;
}
