/*
 * Reads the property-list bookmark tree from the watched local file and rebuilds it as JSON nodes
 * for the server. loadLocalRoot() supplies the root dictionary and the other functions borrow it,
 * so the root has to outlive the pointers that topContainers() returns. Each walk over the
 * property list finds children through childDicts(), which rejects a mixed array as a whole.
 * count() tallies the property list directly, while containerSummary() counts on the JSON that
 * chromeTree() builds.
 */
#include "DashBookmarks.h"

#include "BookmarkNodeKeys.h"
#include "DashboardClient.h"
#include "DashboardTheme.h"
#include "ViewController/ViewController.h"
#include "platform/DomainError.h"
#include "platform/PlistCodec.h"

#include <QUuid>

namespace {

// The dictionaries of a "Children" value; none unless it is an array of dictionaries only.
std::optional<QList<const PlistDict *>> childDicts(const PlistValue &children)
{
    const PlistArray *array = children.array();
    if (!array)
        return std::nullopt;
    QList<const PlistDict *> dicts;
    dicts.reserve(qsizetype(array->size()));
    for (const PlistValue &child : *array) {
        if (!child.isDict())
            return std::nullopt;
        dicts.append(child.dict());
    }
    return dicts;
}

// Either sign makes a leaf: the type entry or a URL string. Children are walked for leaves too, so
// a folder holding two bookmarks adds one folder and two leaves.
void countNode(const PlistDict &node, DashBookmarks::Counts &counts)
{
    const bool isLeaf = node.value(BookmarkNodeKeys::kType).string() == QLatin1String("WebBookmarkTypeLeaf")
        || node.value(BookmarkNodeKeys::kURLString).stringRef();
    ++(isLeaf ? counts.leaves : counts.folders);
    for (const PlistDict *child :
        childDicts(node.value(BookmarkNodeKeys::kChildren)).value_or(QList<const PlistDict *>()))
        countNode(*child, counts);
}

// A missing index fails just like one out of range; with three containers only 0, 1 and 2 pass.
bool isContainerIndex(const QList<const PlistDict *> &containers, std::optional<int> index)
{
    return index && *index >= 0 && *index < containers.size();
}

} // namespace

namespace DashBookmarks {

std::optional<PlistDict> loadLocalRoot()
{
    const std::optional<QUrl> file = SyncState::watch_url();
    // Access has to be started before the read below; a refusal gives the same empty result as no
    // watched file.
    if (!file || !ViewController::startScopedAccess(*file))
        return std::nullopt;
    try {
        PlistValue root = PlistCodec::readFile(file->toLocalFile());
        // The local root is about to go, so its dictionary is moved out instead of copying the
        // tree.
        if (PlistDict *dict = root.dict())
            return std::move(*dict);
    } catch (const DomainError &) { }
    return std::nullopt;
}

QList<const PlistDict *> topContainers(const PlistDict &root)
{
    return childDicts(root.value(BookmarkNodeKeys::kChildren)).value_or(QList<const PlistDict *>());
}

QString title(const PlistDict &node)
{
    const QString nodeTitle = node.value(BookmarkNodeKeys::kTitle).string().value_or(QString());
    if (!nodeTitle.isEmpty())
        return nodeTitle;
    const QString uriTitle
        = node.value(BookmarkNodeKeys::kURIDictionary).string(BookmarkNodeKeys::kURITitle).value_or(QString());
    if (!uriTitle.isEmpty())
        return uriTitle;
    return dashL(QStringLiteral("dash.bkmk.untitled"), QStringLiteral("未命名书签"));
}

QString url(const PlistDict &node)
{
    return node.value(BookmarkNodeKeys::kURLString).string().value_or(QString());
}

Counts count(const PlistDict &root)
{
    Counts counts;
    for (const PlistDict *container : topContainers(root))
        countNode(*container, counts);
    return counts;
}

QJsonObject chromeNode(const PlistDict &node)
{
    QJsonObject result { { QStringLiteral("title"), title(node) },
        { QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() } };
    const QString address = url(node);
    if (!address.isEmpty())
        result.insert(QStringLiteral("url"), address);
    const std::optional<QList<const PlistDict *>> children = childDicts(node.value(BookmarkNodeKeys::kChildren));
    // The key is left out for an empty folder, and also when one child is not a dictionary.
    if (children && !children->isEmpty()) {
        QJsonArray childNodes;
        for (const PlistDict *child : *children)
            childNodes.append(chromeNode(*child));
        result.insert(QStringLiteral("children"), childNodes);
    }
    return result;
}

QJsonArray chromeTree(const PlistDict &root, std::optional<int> containerIndex)
{
    const QList<const PlistDict *> containers = topContainers(root);
    if (isContainerIndex(containers, containerIndex))
        return QJsonArray { chromeNode(*containers[*containerIndex]) };
    QJsonArray nodes;
    for (const PlistDict *container : containers)
        nodes.append(chromeNode(*container));
    return nodes;
}

int containerSummary(const PlistDict &root, std::optional<int> containerIndex)
{
    // Tested here because chromeTree() answers a bad index with all containers: with three of
    // them, index 5 would give the total of all three instead of 0. No index at all does mean the
    // total.
    if (containerIndex && !isContainerIndex(topContainers(root), containerIndex))
        return 0;
    return DashboardClient::countChromeLeaves(chromeTree(root, containerIndex));
}

} // namespace DashBookmarks
