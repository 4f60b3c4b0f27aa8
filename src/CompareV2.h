#pragma once

#include "BookmarkCollection.h"
#include "SafariSyncChange.h"
#include "SyncChangeList.h"
#include "SyncStrategy/ServerBarIndex.h"
#include "platform/PlistValue.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

class WrittenFile;

// The overwrite merge engine: makes the bookmarks bar of Safari's bookmark file follow the
// server's tree. Created for one use; holds nothing but its constants and the bar last synced.
class CompareV2
{
public:
    // "Title" of the local bookmarks-bar folder.
    const QString kBookmarksBarTitle = QStringLiteral("BookmarksBar");
    // `id` of the server section that mirrors the bookmarks bar.
    const QString kNetworkBarId = QStringLiteral("1");
    // `id` of the server section of the other bookmarks.
    const QString kNetworkOtherId = QStringLiteral("2");
    // "Title" of the container folder at the root, and of its two subfolders.
    const QString kVerdaneContainerTitle = QStringLiteral("Verdane");
    const QString kBarSectionTitle = QStringLiteral("书签栏");
    const QString kOtherSectionTitle = QStringLiteral("其他书签");

    // Writing the container folder into the browser's file is switched off.
    static constexpr bool kVerdaneWriteToSafariEnabled = false;
    // The unsynced nodes a download keeps or drops are logged in one line each way, with their count
    // and the UUIDs of this many of them.
    static constexpr std::size_t kLoggedNodes = 5;

    // The records and the flag of a container mirror step.
    struct MirrorPlan
    {
        std::vector<SafariSyncChange> changes;
        bool treeEdited = false;
    };

    CompareV2() = default;
    // With the bar this machine and the server last agreed on, keyed as the overwrite strategy
    // keys it, a node of the file that the server lacks is told apart: one that bar holds was
    // removed elsewhere and is dropped, any other is this machine's own and stays in its place.
    // Without it such a node is dropped only by a download that changes anything else.
    explicit CompareV2(std::optional<ServerBarIndex> lastSyncedBar);
    virtual ~CompareV2() = default;
    CompareV2(const CompareV2 &) = delete;
    CompareV2 &operator=(const CompareV2 &) = delete;

    // Overwrite download: makes the file's bookmarks bar follow the server's, writes the file when
    // anything changed and queues the change records (unless `skipSyncQueue`). Runs on a worker
    // thread; returns the record tokens in order, and the file written in `written` when given.
    // Throws DomainError.
    virtual QCoro::Task<QStringList> v2(ServerTreeText networkData, QUrl localPlistUrl, bool skipSyncQueue = false,
        std::shared_ptr<const WrittenFile> *written = nullptr);
    // Edits `root` in place and returns the change records; with `skipSyncChanges` false they are
    // also joined into the root's "Sync" -> "Changes".
    virtual std::vector<SafariSyncChange> computePlan(
        PlistDict &root, const ServerTreeText &networkData, bool skipSyncChanges = false);
    // As above; `treeModified` is set when the tree was edited in a way no record reports.
    virtual std::vector<SafariSyncChange> computePlan(
        PlistDict &root, const ServerTreeText &networkData, bool skipSyncChanges, bool &treeModified);

    // Container download: switched off, it only logs and returns no tokens.
    virtual QCoro::Task<QStringList> syncVerdaneContainer(
        QString networkData, QUrl localPlistUrl, bool skipSyncQueue = true);
    // Makes the "Verdane" container equal to the server's two sections; true when `root` changed.
    virtual bool rebuildVerdaneContainer(PlistDict &root, const QString &networkData);
    // Removes the file's pending "Add" records whose node is gone; returns how many were removed.
    virtual int pruneOrphanedSyncAdds(const QUrl &plistUrl);
    // Mirrors the server's sections into the container's section folders, keeping matched nodes.
    virtual MirrorPlan mirrorVerdaneContainerPlan(PlistDict &root, const QString &networkData);

    // The section `id` of a tree in the server's shape: a top-level node or a child of one.
    static const BookmarkCollection *findSection(const QString &id, const BookmarkCollections &tree);

    // A copy of a text that shares no memory with another. The texts of a tree read from a large
    // file, and those of the server's tree, share blocks, and one kept on its own keeps its whole
    // block: a text that goes into a change record, which outlives the tree, or from the server's
    // tree into the file's, which is written once the server's tree is gone, is copied first.
    template <typename Text> static Text owned(Text text)
    {
        if (!text.isNull())
            text.detach();
        return text;
    }

private:
    friend class AddOnlyBookmarkMerger; // finds sections, builds new nodes and reads nodes as this engine does
    friend class CompareV2TestAccess;

    const std::optional<ServerBarIndex> m_lastSyncedBar;

    // One folder level of the file: its dictionary children, and which of them are matched.
    using LocalNodes = std::vector<const PlistDict *>;
    using FileNodes = std::vector<PlistDict *>;
    class LocalLevel;
    // A merged level as planned: its nodes in their new order, each new node built in its place and
    // an empty place for each file node, which stays where it is until the plan is applied.
    struct PlannedMatch;
    struct PlannedLevel
    {
        PlistArray nodes;
        std::vector<PlannedMatch> matches; // in the order of their places
    };
    // A file node of a planned level: a match, with its new title or children, or one added here.
    struct PlannedMatch
    {
        std::size_t place = 0;
        PlistDict *match = nullptr;
        const BookmarkCollection *net = nullptr; // the server node of a match; none for a node added here
        bool retitled = false;
        PlannedLevel children; // a matched folder's merged level
    };
    // The unsynced file nodes a download keeps or drops, for the one log line that names them.
    class NodeLine
    {
    public:
        explicit NodeLine(const QString &words);
        void add(const PlistDict &node);
        // Logs them when there are any.
        void log() const;

    private:
        QString m_words;
        QStringList m_first; // the UUIDs of the first kLoggedNodes
        std::size_t m_count = 0;
    };
    // Where a level of the file stands in the bar last synced: no bar (`bar` null), a level of it,
    // or none below a folder that bar lacks.
    struct SyncedLevel
    {
        const ServerBarIndex *bar = nullptr;
        std::optional<std::size_t> level;

        SyncedLevel below(const PlistDict &folder) const;
        // Whether the bar holds the node; a node it cannot key is never held.
        bool holds(const PlistDict &node) const;
    };

    // computePlan() against the server's tree decoded, making its records into `changes`, without
    // joining them into the root. Lets go of the server's nodes it builds new nodes from as it goes.
    void planAgainst(PlistDict &root, BookmarkCollections tree, SyncChangeList &changes, bool &treeModified);
    // Joins the records into the root's "Sync" -> "Changes".
    static void joinIntoRoot(PlistDict &root, const std::vector<SafariSyncChange> &changes);

    // Node readers: a missing key, or a value of another type, reads as absent. What uuid(),
    // serverID() and syncData() give is owned() (it goes into change records).
    static bool isLeaf(const PlistDict &node);
    static QString uuid(const PlistDict &node);
    static std::optional<QString> leafTitle(const PlistDict &node);
    static std::optional<QString> leafURL(const PlistDict &node);
    static std::optional<QString> folderTitle(const PlistDict &node);
    static std::optional<QString> serverID(const PlistDict &node);
    static std::optional<QByteArray> syncData(const PlistDict &node);
    // A fresh random UUID, upper-case: new node UUIDs and record tokens.
    static QString newToken();

    // Builds the file node for a server node and its subtree, appending one "Add" record per new
    // node in pre-order.
    static PlistDict buildNewNode(const BookmarkCollection &net, SyncChangeList &changes);

    // The children of the server's bookmarks bar (section "1" below a top-level node), or null.
    BookmarkCollections *extractBookmarksBar(BookmarkCollections &tree) const;
    // One folder level of the overwrite merge; plans the folder's new children in server order and
    // makes their records, leaving the file's nodes as they are. With the bar last synced, a node
    // without a record that the server lacks and that bar lacks too was added here and is planned
    // after the node it follows in the file; any other change without a record sets `treeModified`.
    // Each server node a new node is built from is emptied; the unsynced nodes it drops go to `dropped`.
    static PlannedLevel reconcile(const FileNodes &local, BookmarkCollections &network, SyncChangeList &changes,
        bool &treeModified, const SyncedLevel &synced, NodeLine &dropped);
    // The planned level with the file nodes `addedHere` put in, each after the node it follows in the file.
    static PlannedLevel withAddedHere(PlannedLevel planned, const FileNodes &local, const std::vector<bool> &addedHere);
    // The planned level's nodes, the matched ones taken out of their old level and edited; the
    // nodes added here are kept as they are or dropped, and named in `addedHere` either way.
    static PlistArray applyLevel(PlannedLevel &planned, bool keepAddedHere, NodeLine &addedHere);
    // The lowest free local position that fits the server node (same address, or same folder
    // title); marks it taken.
    static std::optional<std::size_t> matchLocalIndex(const BookmarkCollection &net, LocalLevel &level);
    // The positions of one longest strictly increasing subsequence, ascending; among equally long
    // ones the earliest end and the earliest predecessors win.
    static std::vector<std::size_t> lisKeepPositions(const std::vector<int> &values);
    // The parts of one level: a matched bookmark's retitle (true when it gets the server's title),
    // the move records and the removals.
    static bool retitles(const PlistDict &node, const BookmarkCollection &net, SyncChangeList &changes,
        bool &treeModified);
    // A move without a server id sets `treeModified` when `orderCounts`.
    static void appendMoves(const std::vector<int> &matchedPositions, const LocalNodes &matchedNodes,
        SyncChangeList &changes, bool &treeModified, bool orderCounts);
    // A "Delete" record for a node that has a server id and sync data; false for any other node.
    static bool appendDelete(const PlistDict &node, SyncChangeList &changes);
    // Announces the level's unmatched nodes; `unrecorded(position)` for those that get no record.
    template <typename Nodes, typename Unrecorded>
    static void appendRemovals(
        const Nodes &local, const LocalLevel &level, SyncChangeList &changes, Unrecorded unrecorded);
    // The level's new children in server order: for each server node `merge(position, net)` of its
    // local match, or a new node.
    template <typename Merge>
    static PlistArray mergeLevel(
        LocalLevel &level, const BookmarkCollections &network, SyncChangeList &changes, Merge merge);
    // A matched node's copy in the container mirror, with its records.
    static PlistDict mirroredBookmark(
        const PlistDict &node, const BookmarkCollection &net, SyncChangeList &changes);
    static PlistDict mirroredFolder(
        const PlistDict &node, const BookmarkCollection &net, SyncChangeList &changes, NodeLine &dropped);
    // "Leaf" or "Folder", the kind of a node in its change records.
    static QString bookmarkType(const PlistDict &node);
    // Removes every top-level node after the reading list except the container folder.
    void pruneRootChildren(PlistDict &root, SyncChangeList &changes, bool &treeModified) const;

    static PlistDict makeSectionFolder(const BookmarkCollection &net, const QString &defaultTitle);
    static PlistDict makePlistNode(const BookmarkCollection &net);
    static bool structurallyEqual(const PlistArray *lhs, const PlistArray *rhs);
    static bool nodeEqual(const PlistDict &lhs, const PlistDict &rhs);
    // The nodes it drops that were never on the server are added to `dropped`.
    static PlistArray reconcileICloudMirror(
        const LocalNodes &local, const BookmarkCollections &network, SyncChangeList &changes, NodeLine &dropped);

    // Error codes of the domain "CompareV2".
    enum ErrorCode {
        RootNotDictionary = -1,
        NetworkDataEncoding = -2,
        MissingRootChildren = -3,
        MissingBookmarksBar = -4,
        MissingNetworkBar = -5,
        ContainerNetworkDataEncoding = -11,
        ContainerMissingRootChildren = -12,
    };
    [[noreturn]] static void fail(ErrorCode code, const QString &description);

    // A server node's children; none for a node without them, or for no node.
    static const BookmarkCollections &childrenOf(const BookmarkCollection *net);
    // The dictionary elements of a "Children" value, in order; none when it is not an array.
    static LocalNodes dictElements(const PlistArray *children);
    // The same of a "Children" value that may be missing, for a level the merge takes nodes from.
    static FileNodes dictElements(PlistValue *children);
    // The root's "Children" array; throws `code` when it is missing or not an array.
    static PlistArray &rootChildren(PlistDict &root, ErrorCode code);
    // The position of the first dictionary whose "Title" is `title`.
    static std::optional<std::size_t> indexOfTitled(const PlistArray &nodes, const QString &title);
    // A node's copy without its "Children", which the caller sets again with setChildren().
    static PlistDict copyWithoutChildren(const PlistDict &node);
    // Empties the node's "Children" in place, the key keeping its place, as in such a copy.
    static void clearChildren(PlistDict &node);
    // Sets "Children", or removes the key when there are none.
    static void setChildren(PlistDict &node, PlistArray children);
    // Sets "URIDictionary" -> "title", keeping the dictionary's other keys.
    static void setLeafTitle(PlistDict &node, const QString &title);
    // The server text as JSON bytes and decoded; `encodingErrorCode` when it is not valid text.
    static BookmarkCollections decodeNetworkData(const ServerTreeText &networkData, ErrorCode encodingErrorCode);
};
