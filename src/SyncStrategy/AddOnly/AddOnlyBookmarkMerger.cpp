/*
 * Adds to the local bookmarks bar what the server's bar has and the local one lacks. plan finds
 * the two bars and hands them to mergeChildren, which picks the list to edit and calls mergeLevel;
 * that appends new nodes and calls mergeChildren again for folders present on both sides. The
 * caller's tree is edited in place, while one change list is passed down the recursion to gather
 * the records. Whatever can stop the merge in plan is checked before the first edit.
 */
#include "AddOnlyBookmarkMerger.h"

#include "BookmarkHostKey.h"
#include "BookmarkNodeKeys.h"
#include "BookmarkText.h"
#include "CompareV2.h"
#include "Logger.h"
#include "platform/DomainError.h"

#include <QHash>
#include <QSet>
#include <QStringBuilder>

namespace {

using BookmarkNodeKeys::kChildren;

const QString kErrorDomain = QStringLiteral("AddOnlyBookmarkMerger");

} // namespace

const AddOnlyBookmarkMerger::Plan AddOnlyBookmarkMerger::Plan::empty{};

AddOnlyBookmarkMerger::Plan AddOnlyBookmarkMerger::plan(PlistDict &root, const ServerTreeText &networkData) const
{
    const BookmarkCollections network = decodeNetwork(networkData);
    const BookmarkCollection *section = CompareV2::findSection(kNetworkBarId, network);
    if (!section) {
        VLOG(QStringLiteral("AddOnlyBookmarkMerger: ⚠️ 服务器缺书签栏(id=") + kNetworkBarId
             + QStringLiteral(")，跳过只增同步以防误判"));
        return Plan::empty;
    }
    PlistValue *topLevel = root.find(kChildren);
    if (!topLevel || !topLevel->isArray())
        throw DomainError(kErrorDomain, -1, QStringLiteral("缺少顶层 Children"));
    PlistDict *bar = nullptr;
    // The first entry with the bar's title is taken; entries that are no dictionary or have no
    // text title are passed over. `bar` points into `root`, so the merge edits the caller's tree
    // directly.
    for (PlistValue &entry : *topLevel->array()) {
        PlistDict *node = entry.dict();
        const QString *title = node ? node->value(BookmarkNodeKeys::kTitle).stringRef() : nullptr;
        if (title && *title == kBookmarksBarTitle) {
            bar = node;
            break;
        }
    }
    if (!bar) {
        VLOG(QStringLiteral("AddOnlyBookmarkMerger: ⚠️ 本地缺 ") + kBookmarksBarTitle + QStringLiteral("，跳过只增同步"));
        return Plan::empty;
    }
    SyncChangeList changes;
    const bool treeEdited = mergeChildren(*bar, section->children, changes);
    return { changes.take(), treeEdited };
}

BookmarkCollections AddOnlyBookmarkMerger::decodeNetwork(const ServerTreeText &networkData)
{
    std::optional<BookmarkCollections> tree = BookmarkCollection::decodeServerText(networkData);
    if (!tree)
        throw DomainError(kErrorDomain, -2, QStringLiteral("网络数据编码失败"));
    // The move is needed because the tree sits inside the optional; returning `*tree` alone would
    // copy it.
    return std::move(*tree);
}

bool AddOnlyBookmarkMerger::mergeChildren(
    PlistDict &folder, const std::optional<BookmarkCollections> &network, SyncChangeList &changes)
{
    if (!network || network->empty())
        return false;
    PlistValue *children = folder.find(kChildren);
    PlistArray *level = children ? children->array() : nullptr;
    PlistArray created; // the level of a folder without a "Children" list
    // A folder without a usable list is merged into `created`, which is attached only after an
    // edit. A folder that gains nothing is therefore not given an empty list.
    PlistArray &target = level ? *level : created;
    bool edited = false;
    mergeLevel(target, *network, changes, edited);
    // An unedited level is left exactly as it was, entries that are no dictionary included. The
    // clean-up below must wait until mergeLevel is done, because that finds folders by their
    // position in the list.
    if (!edited)
        return false;
    // The merged level holds the folder's dictionaries only.
    std::erase_if(target, [](const PlistValue &entry) { return !entry.isDict(); });
    if (!level)
        folder.insert(kChildren, std::move(created));
    return true;
}

void AddOnlyBookmarkMerger::mergeLevel(
    PlistArray &local, const BookmarkCollections &network, SyncChangeList &changes, bool &treeEdited)
{
    // Both are taken from the level as it was: nodes added below do not count as present.
    QSet<BookmarkHostKey> hosts;
    // Positions are kept instead of pointers, since appending to `local` may move its entries in
    // memory. Nodes are only added at the end, so a position stays right.
    QHash<QString, std::size_t> folderPositions;
    for (std::size_t position = 0; position < local.size(); ++position) {
        const PlistDict *entry = local[position].dict();
        if (!entry)
            continue;
        if (CompareV2::isLeaf(*entry)) {
            if (const auto key = BookmarkHostKey::fromUrlString(CompareV2::leafURL(*entry)))
                hosts.insert(*key);
        } else if (const auto title = CompareV2::folderTitle(*entry)) {
            const QString key = BookmarkText::key(*title);
            // Among local folders with the same title key, the first one receives the server's
            // children.
            if (!folderPositions.contains(key))
                folderPositions.insert(key, position);
        }
    }

    for (const BookmarkCollection &net : network) {
        if (net.url) {
            // The key is the host, with the port unless it is the default of the scheme: https on
            // host "a.test" with port 443 gives "a.test", with port 8080 "a.test:8080". The path
            // plays no part, so one local bookmark on a host keeps out every server bookmark with
            // that key on this level.
            const auto key = BookmarkHostKey::fromUrlString(net.url);
            if (!key) {
                VLOG(QStringLiteral("AddOnlyBookmarkMerger: 跳过空 URL 的服务器书签 ") + Logger::outside(net.title));
                continue;
            }
            if (hosts.contains(*key)) {
                // Built in one piece: a line for almost every bookmark of a large tree.
                VLOG(QString(QStringLiteral("AddOnlyBookmarkMerger: 同层已有主机 ") % key->rawValue
                    % QStringLiteral("，跳过新增「") % Logger::outside(net.title) % QStringLiteral("」")));
                continue;
            }
        } else if (const auto match = folderPositions.constFind(BookmarkText::key(net.title));
                   match != folderPositions.constEnd()) {
            // Only dictionaries were given a position, so dict() is not null here. An edit deeper
            // down also marks this level, and so reaches plan's result.
            if (mergeChildren(*local[*match].dict(), net.children, changes))
                treeEdited = true;
            continue;
        }
        // Reached by a bookmark whose host is new here and by a folder without a title match.
        // `changes` goes along so that the records are made together with the nodes.
        local.push_back(CompareV2::buildNewNode(net, changes));
        treeEdited = true;
    }
}
