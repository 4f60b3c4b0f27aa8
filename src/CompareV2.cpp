#include "CompareV2.h"

#include <QUuid>

namespace {

const QString kTypeKey = QStringLiteral("WebBookmarkType");
const QString kUUIDKey = QStringLiteral("WebBookmarkUUID");
const QString kURLStringKey = QStringLiteral("URLString");
const QString kURIDictionaryKey = QStringLiteral("URIDictionary");
const QString kTitleKey = QStringLiteral("Title");
const QString kChildrenKey = QStringLiteral("Children");
const QString kSyncKey = QStringLiteral("Sync");

} // namespace

bool CompareV2::isLeaf(const PlistDict &node)
{
    return node.value(kTypeKey).string().value_or(QString()).contains(QLatin1String("Leaf"));
}

QString CompareV2::uuid(const PlistDict &node)
{
    return node.value(kUUIDKey).string().value_or(QString());
}

std::optional<QString> CompareV2::leafTitle(const PlistDict &node)
{
    return node.value(kURIDictionaryKey).string(QStringLiteral("title"));
}

std::optional<QString> CompareV2::leafURL(const PlistDict &node)
{
    return node.value(kURLStringKey).string();
}

std::optional<QString> CompareV2::folderTitle(const PlistDict &node)
{
    return node.value(kTitleKey).string();
}

std::optional<QString> CompareV2::serverID(const PlistDict &node)
{
    return node.value(kSyncKey).string(QStringLiteral("ServerID"));
}

std::optional<QByteArray> CompareV2::syncData(const PlistDict &node)
{
    return node.value(kSyncKey).data(QStringLiteral("Data"));
}

QString CompareV2::newToken()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

PlistDict CompareV2::buildNewNode(const BookmarkCollection &net, std::vector<SafariSyncChange> &changes)
{
    const QString nodeUUID = newToken();
    PlistDict node;
    if (net.url) {
        node.insert(kTypeKey, QStringLiteral("WebBookmarkTypeLeaf"));
        node.insert(kUUIDKey, nodeUUID);
        node.insert(kURLStringKey, *net.url);
        PlistDict uriDictionary;
        uriDictionary.insert(QStringLiteral("title"), net.title);
        node.insert(kURIDictionaryKey, std::move(uriDictionary));
        changes.emplace_back(QStringLiteral("Add"), newToken(), QStringLiteral("Leaf"), nodeUUID);
        return node;
    }
    node.insert(kTypeKey, QStringLiteral("WebBookmarkTypeList"));
    node.insert(kUUIDKey, nodeUUID);
    node.insert(kTitleKey, net.title);
    changes.emplace_back(QStringLiteral("Add"), newToken(), QStringLiteral("Folder"), nodeUUID);
    PlistArray children;
    if (net.children) {
        for (const BookmarkCollection &child : *net.children)
            children.emplace_back(buildNewNode(child, changes));
    }
    if (!children.empty())
        node.insert(kChildrenKey, std::move(children));
    return node;
}
