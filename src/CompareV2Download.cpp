// The overwrite download: read, plan, write, queue; the root pruning and the orphaned-Add cleanup.

#include "BackgroundTask.h"
#include "BookmarkNodeKeys.h"
#include "BookmarkText.h"
#include "CompareV2.h"
#include "Logger.h"
#include "OutboxSegments.h"
#include "SyncOutbox.h"
#include "iCloudSyncTrigger.h"
#include "platform/DomainError.h"
#include "platform/PlistCodec.h"

#include <QSet>

#include <algorithm>

using namespace BookmarkNodeKeys;

namespace {

const QString kErrorDomain = QStringLiteral("CompareV2");

void gatherUUIDs(const PlistValue &children, QSet<QString> &uuids)
{
    const PlistArray *array = children.array();
    if (!array)
        return;
    for (const PlistValue &element : *array) {
        const PlistDict *node = element.dict();
        if (!node)
            continue;
        if (const QString *uuid = node->value(kUUID).stringRef())
            uuids.insert(BookmarkText::key(*uuid));
        gatherUUIDs(node->value(kChildren), uuids);
    }
}

// True when the file's change list holds an "Add" record that names a node, the only kind that
// can be an orphan. Reads nothing but the change list's records.
bool hasNamedAdds(const QUrl &plistUrl)
{
    const PlistValue root
        = PlistCodec::readFileKeeping(plistUrl.toLocalFile(), { kSync, kChanges, kRecordType, kRecordBookmarkUUID });
    const PlistArray *records = root[kSync][kChanges].array();
    return records && std::any_of(records->begin(), records->end(), [](const PlistValue &record) {
        return record[kRecordBookmarkUUID].stringRef() && record.string(kRecordType) == kAdd;
    });
}

} // namespace

void CompareV2::fail(ErrorCode code, const QString &description)
{
    throw DomainError(kErrorDomain, code, description);
}

BookmarkCollections CompareV2::decodeNetworkData(const ServerTreeText &networkData, ErrorCode encodingErrorCode)
{
    std::optional<BookmarkCollections> tree = BookmarkCollection::decodeServerText(networkData);
    if (!tree)
        fail(encodingErrorCode, QStringLiteral("网络数据编码失败"));
    return std::move(*tree);
}

PlistArray &CompareV2::rootChildren(PlistDict &root, ErrorCode code)
{
    PlistValue *children = root.find(kChildren);
    if (!children || !children->array())
        fail(code, QStringLiteral("缺少顶层 Children"));
    return *children->array();
}

std::optional<std::size_t> CompareV2::indexOfTitled(const PlistArray &nodes, const QString &title)
{
    for (std::size_t index = 0; index < nodes.size(); ++index) {
        const PlistDict *node = nodes[index].dict();
        if (node && BookmarkText::same(folderTitle(*node), title))
            return index;
    }
    return std::nullopt;
}

QCoro::Task<QStringList> CompareV2::v2(
    ServerTreeText networkData, QUrl localPlistUrl, bool skipSyncQueue, std::shared_ptr<const WrittenFile> *written)
{
    // A named function object: GCC 12 copies lambda captures wrongly inside a co_await expression.
    auto download = [this, networkData, localPlistUrl, skipSyncQueue, written] {
        // Planned under the file's lock, again whenever another program changed the file meanwhile.
        // The server's tree is decoded in the plan, once the file's bytes are gone: decoded before,
        // it would be held beside the bytes and the tree read from them, the read's peak.
        const QString path = localPlistUrl.toLocalFile();
        std::optional<SyncChangeList> changes;
        const auto plan = [this, &networkData, &changes, &path, skipSyncQueue](PlistValue &root) {
            if (!root.isDict())
                fail(RootNotDictionary, QStringLiteral("plist 根不是字典"));
            // The records are on disk before the file that needs them is: they are held as the plan
            // makes them, a segment at a time, and only their tokens are kept while it goes on.
            if (skipSyncQueue) {
                changes.emplace();
            } else {
                SyncOutbox::shared().startHold();
                const auto hold = [&path](const SyncChangeList::Records &batch) {
                    SyncOutbox::shared().holdMore(batch, path);
                };
                changes.emplace(hold, std::size_t(OutboxSegments::kRecords));
            }
            bool treeModified = false;
            planAgainst(*root.dict(), decodeNetworkData(networkData, NetworkDataEncoding), *changes, treeModified);
            if (changes->empty() && !treeModified) {
                VLOG(QStringLiteral("CompareV2: 无 iCloud 同步变更，跳过写盘"));
                return false;
            }
            if (!changes->empty())
                VLOG(QStringLiteral("CompareV2: 生成 %1 条 Sync.Changes %2").arg(changes->size()).arg(changes->countsByType()));
            else
                VLOG(QStringLiteral("CompareV2: 无 Sync.Changes，但书签树有编辑（如未上云书签标题更新），落盘显示"));
            if (!skipSyncQueue) {
                changes->flush();
                SyncOutbox::shared().noteHeld(path);
            }
            return true;
        };
        const auto write
            = [&] { return iCloudSyncTrigger::shared().updatePlistFileWithSync(localPlistUrl, plan, true, written); };
        if (!(skipSyncQueue ? write() : SyncOutbox::shared().queueHeldAfter(write)))
            return QStringList();
        return changes->tokens();
    };
    QStringList tokens = co_await runInBackground(std::move(download));
    co_return tokens;
}

std::vector<SafariSyncChange> CompareV2::computePlan(
    PlistDict &root, const ServerTreeText &networkData, bool skipSyncChanges)
{
    bool treeModified = false;
    return computePlan(root, networkData, skipSyncChanges, treeModified);
}

std::vector<SafariSyncChange> CompareV2::computePlan(
    PlistDict &root, const ServerTreeText &networkData, bool skipSyncChanges, bool &treeModified)
{
    SyncChangeList changes;
    planAgainst(root, decodeNetworkData(networkData, NetworkDataEncoding), changes, treeModified);
    std::vector<SafariSyncChange> records = changes.take();
    if (!skipSyncChanges && !records.empty())
        joinIntoRoot(root, records);
    return records;
}

void CompareV2::planAgainst(
    PlistDict &root, BookmarkCollections tree, SyncChangeList &changes, bool &treeModified)
{
    BookmarkCollections *networkBar = extractBookmarksBar(tree);

    PlistArray &topLevel = rootChildren(root, MissingRootChildren);
    const std::optional<std::size_t> barIndex = indexOfTitled(topLevel, kBookmarksBarTitle);
    if (!barIndex)
        fail(MissingBookmarksBar, QStringLiteral("找不到 BookmarksBar"));
    PlistDict *bar = topLevel[*barIndex].dict();
    const FileNodes local = dictElements(bar->find(kChildren));

    if (!networkBar) {
        if (local.empty())
            return;
        VLOG(QStringLiteral("CompareV2: ⚠️ 网络数据中未找到书签栏(id=%1)，但本地非空(%2 "
                            "项)，跳过本次同步以防误删")
                 .arg(kNetworkBarId)
                 .arg(local.size()));
        fail(MissingNetworkBar, QStringLiteral("网络数据缺少书签栏节点，已跳过以防误删"));
    }

    const SyncedLevel synced
        = m_lastSyncedBar ? SyncedLevel { &*m_lastSyncedBar, ServerBarIndex::kBarLevel } : SyncedLevel();
    NodeLine dropped(QStringLiteral("CompareV2: 丢弃未同步本地节点 "));
    PlannedLevel merged = reconcile(local, *networkBar, changes, treeModified, synced, dropped);
    // Without a record or a tree edit the bar stays as it was. Without the bar last synced, unsynced
    // nodes are thus neither dropped nor moved by a download that would do nothing else; with it,
    // such a drop or move is a tree edit, and the nodes added here stay unless the server's version
    // brings records, which replace this machine's unsent edits.
    if (!changes.empty() || treeModified) {
        const bool keepAddedHere = changes.empty();
        NodeLine kept(QStringLiteral("CompareV2: 保留本机新增未上传节点 "));
        bar->insert(kChildren, applyLevel(merged, keepAddedHere, keepAddedHere ? kept : dropped));
        kept.log();
    }
    dropped.log();

    pruneRootChildren(root, changes, treeModified);
}

void CompareV2::joinIntoRoot(PlistDict &root, const std::vector<SafariSyncChange> &changes)
{
    PlistArray records;
    records.reserve(changes.size());
    for (const SafariSyncChange &change : changes)
        records.emplace_back(change.toDictionary());
    if (!root.value(kSync).dict())
        root.insert(kSync, PlistDict());
    PlistDict &sync = *root.find(kSync)->dict();
    sync.insert(kChanges, SafariSyncChange::joinChanges(sync.value(kChanges), records));
}

BookmarkCollections *CompareV2::extractBookmarksBar(BookmarkCollections &tree) const
{
    for (BookmarkCollection &topNode : tree) {
        if (!topNode.children)
            continue;
        for (BookmarkCollection &child : *topNode.children) {
            if (BookmarkText::same(child.id, kNetworkBarId))
                return child.children ? &*child.children : &child.children.emplace();
        }
    }
    return nullptr;
}

void CompareV2::pruneRootChildren(PlistDict &root, SyncChangeList &changes, bool &treeModified) const
{
    PlistValue *children = root.find(kChildren);
    PlistArray *topLevel = children ? children->array() : nullptr;
    const std::optional<std::size_t> readingListIndex
        = topLevel ? indexOfTitled(*topLevel, kReadingListTitle) : std::nullopt;
    if (!readingListIndex || *readingListIndex + 1 == topLevel->size())
        return;
    const auto readingList = topLevel->begin() + std::ptrdiff_t(*readingListIndex);

    const auto isContainer
        = [this](const PlistDict &node) { return BookmarkText::same(folderTitle(node), kVerdaneContainerTitle); };
    int removed = 0;
    for (auto element = readingList + 1; element != topLevel->end(); ++element) {
        const PlistDict *node = element->dict();
        if (!node || isContainer(*node))
            continue;
        ++removed;
        if (!appendDelete(*node, changes))
            VLOG(QStringLiteral("CompareV2.pruneRootChildren: 丢弃未同步的 Root 层级冗余节点 ")
                + Logger::outside(uuid(*node)));
    }
    if (removed == 0)
        return;

    treeModified = true;
    PlistArray kept(std::make_move_iterator(topLevel->begin()), std::make_move_iterator(readingList + 1));
    for (auto element = readingList + 1; element != topLevel->end(); ++element) {
        if (element->dict() && isContainer(*element->dict()))
            kept.push_back(std::move(*element));
    }
    const std::size_t keptCount = kept.size();
    *children = std::move(kept);
    VLOG(QStringLiteral("CompareV2.pruneRootChildren: 已修剪 %1 项冗余节点（保留 %2 项）").arg(removed).arg(keptCount));
}

int CompareV2::pruneOrphanedSyncAdds(const QUrl &plistUrl)
{
    // Most files have none: the whole tree is read only when there is something to look up.
    if (!hasNamedAdds(plistUrl))
        return 0;
    int removed = 0;
    const auto plan = [&removed](PlistValue &root) {
        PlistDict *rootDict = root.dict();
        PlistValue *sync = rootDict ? rootDict->find(kSync) : nullptr;
        PlistValue *changes = sync && sync->dict() ? sync->dict()->find(kChanges) : nullptr;
        removed = 0;
        if (!changes || !changes->array())
            return false;

        QSet<QString> uuids;
        gatherUUIDs(rootDict->value(kChildren), uuids);
        const auto isOrphanedAdd = [&uuids](const PlistValue &record) {
            const QString *uuid = record.dict() ? record[kRecordBookmarkUUID].stringRef() : nullptr;
            return uuid && record.string(kRecordType) == kAdd && !uuids.contains(BookmarkText::key(*uuid));
        };
        PlistArray &records = *changes->array();
        const std::size_t before = records.size();
        records.erase(std::remove_if(records.begin(), records.end(), isOrphanedAdd), records.end());
        removed = int(before - records.size());
        return removed > 0;
    };
    iCloudSyncTrigger::shared().updatePlistFileWithSync(plistUrl, plan, false);
    return removed;
}
