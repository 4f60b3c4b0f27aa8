// One folder level of the overwrite merge (matching, retitles, moves, removals) and of the container mirror.

#include "BookmarkNodeKeys.h"
#include "BookmarkText.h"
#include "CompareV2.h"
#include "Logger.h"

#include <QHash>

#include <algorithm>

using namespace BookmarkNodeKeys;

// The free positions of one local level, found by address (bookmarks) or title (folders). Each key
// lists its positions in ascending order and hands them out in that order, so a lookup gives the
// same position as a scan for the lowest free position that fits.
class CompareV2::LocalLevel
{
public:
    // A template, because the merge passes pointers it may write through and the mirror passes
    // const ones.
    template <typename Nodes>
    explicit LocalLevel(const Nodes &nodes)
        : m_taken(nodes.size(), false)
    {
        for (std::size_t position = 0; position < nodes.size(); ++position) {
            const PlistDict &node = *nodes[position];
            const bool leaf = isLeaf(node);
            const std::optional<QString> key = leaf ? leafURL(node) : folderTitle(node);
            // A node without an address or title gets no key, so it can never be taken and ends up
            // among the removals.
            if (key)
                (leaf ? m_leaves : m_folders)[BookmarkText::key(*key)].positions.push_back(position);
        }
    }

    // Hands out each position once. With the same address at local positions 1 and 4, the first
    // server bookmark gets 1, the second 4, and a third gets nothing and is built new.
    std::optional<std::size_t> take(const BookmarkCollection &net)
    {
        QHash<QString, FreePositions> &byKey = net.url ? m_leaves : m_folders;
        const auto found = byKey.find(BookmarkText::key(net.url ? *net.url : net.title));
        if (found == byKey.end() || found->next == found->positions.size())
            return std::nullopt;
        const std::size_t position = found->positions[found->next++];
        m_taken[position] = true;
        return position;
    }

    // Tells the leftovers only once the whole server level has been through take().
    bool isTaken(std::size_t position) const { return m_taken[position]; }

private:
    struct FreePositions
    {
        std::vector<std::size_t> positions;
        std::size_t next = 0;
    };

    // Bookmarks and folders have separate tables, so a folder whose title equals an address cannot
    // match that bookmark.
    QHash<QString, FreePositions> m_leaves;
    QHash<QString, FreePositions> m_folders;
    std::vector<bool> m_taken;
};

const BookmarkCollections &CompareV2::childrenOf(const BookmarkCollection *net)
{
    // A shared empty list lets the function return a reference even for a null node or one without
    // children.
    static const BookmarkCollections kNoChildren;
    return net && net->children ? *net->children : kNoChildren;
}

// The result points into `children`, which must not grow or be replaced while it is in use.
// Elements that are not dictionaries are skipped, so positions count dictionaries and can differ
// from array indexes.
CompareV2::LocalNodes CompareV2::dictElements(const PlistArray *children)
{
    LocalNodes nodes;
    if (children) {
        nodes.reserve(children->size());
        for (const PlistValue &element : *children) {
            if (const PlistDict *node = element.dict())
                nodes.push_back(node);
        }
    }
    return nodes;
}

// The same selection with writable pointers, through which applyLevel() later moves the nodes out
// of the file's tree.
CompareV2::FileNodes CompareV2::dictElements(PlistValue *children)
{
    FileNodes nodes;
    if (PlistArray *array = children ? children->array() : nullptr) {
        nodes.reserve(array->size());
        for (PlistValue &element : *array) {
            if (PlistDict *node = element.dict())
                nodes.push_back(node);
        }
    }
    return nodes;
}

std::optional<std::size_t> CompareV2::matchLocalIndex(const BookmarkCollection &net, LocalLevel &level)
{
    return level.take(net);
}

// Returns the indexes, in ascending order, of a longest strictly increasing run of entries, not
// necessarily adjacent. For {2, 0, 1, 3} the chain is 0, 1, 3, so the result is {1, 2, 3} and only
// index 0 is left out.
std::vector<std::size_t> CompareV2::lisKeepPositions(const std::vector<int> &values)
{
    if (values.empty())
        return {};
    constexpr std::size_t kNone = std::size_t(-1);
    // byLength[k]: the positions whose longest chain ending there has k + 1 entries, in order. Their
    // values never increase (a later, larger one would make a longer chain), so the last is the
    // smallest, and those smaller than a given value form a tail of the list.
    std::vector<std::vector<std::size_t>> byLength;
    std::vector<std::size_t> predecessor(values.size(), kNone);
    // A single entry is already a chain of length 1. Only a strictly longer chain replaces the
    // best one, so {1, 0} keeps index 0.
    std::size_t bestEnd = 0;
    std::size_t bestLength = 1;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const int value = values[i];
        // The smallest end value grows with the chain length, so the lists that this value can
        // extend come first and a binary search finds how many there are.
        const auto extendable = std::partition_point(
            byLength.begin(), byLength.end(), [&](const auto &ends) { return values[ends.back()] < value; });
        const std::size_t length = std::size_t(extendable - byLength.begin()) + 1;
        if (length > 1) {
            // The earliest position of the shorter length whose value is smaller.
            const std::vector<std::size_t> &shorter = byLength[length - 2];
            predecessor[i] = *std::partition_point(
                shorter.begin(), shorter.end(), [&](std::size_t j) { return values[j] >= value; });
        }
        if (length > byLength.size())
            byLength.emplace_back();
        byLength[length - 1].push_back(i);
        if (length > bestLength) {
            bestLength = length;
            bestEnd = i;
        }
    }
    std::vector<std::size_t> kept;
    kept.reserve(bestLength);
    // The links run from the end of the chain to its start, hence the reversal: appendMoves()
    // walks the result in ascending order.
    for (std::size_t position = bestEnd; position != kNone; position = predecessor[position])
        kept.push_back(position);
    std::reverse(kept.begin(), kept.end());
    return kept;
}

QString CompareV2::bookmarkType(const PlistDict &node)
{
    return isLeaf(node) ? kLeaf : kFolder;
}

// Spares the mirror from copying a whole subtree that it is about to replace.
PlistDict CompareV2::copyWithoutChildren(const PlistDict &node)
{
    // The key keeps its place, holding nothing until setChildren() fills or removes it.
    PlistDict copy;
    copy.entries().reserve(node.size());
    for (const auto &[key, value] : node.entries())
        copy.entries().emplace_back(key, key == kChildren ? PlistValue() : value);
    return copy;
}

// Leaves the key in its place with an absent value. setChildren() has to follow, to fill the entry
// or remove it.
void CompareV2::clearChildren(PlistDict &node)
{
    for (auto &[key, value] : node.entries()) {
        if (key == kChildren)
            value = PlistValue();
    }
}

// An empty folder loses the key instead of keeping an empty list.
void CompareV2::setChildren(PlistDict &node, PlistArray children)
{
    if (children.empty())
        node.remove(kChildren);
    else
        node.insert(kChildren, std::move(children));
}

void CompareV2::setLeafTitle(PlistDict &node, const QString &title)
{
    // An existing dictionary keeps its other entries. A missing one, or a value of another type,
    // is replaced by a new dictionary holding just the title.
    if (PlistValue *old = node.find(kURIDictionary); old && old->dict()) {
        old->dict()->insert(kURITitle, title);
        return;
    }
    PlistDict uriDictionary;
    uriDictionary.insert(kURITitle, title);
    node.insert(kURIDictionary, std::move(uriDictionary));
}

// Only reports the difference; applyLevel() writes the title later. A node without a server id
// gets no record, so `treeModified` is what makes its new title reach the file.
bool CompareV2::retitles(
    const PlistDict &node, const BookmarkCollection &net, SyncChangeList &changes, bool &treeModified)
{
    if (BookmarkText::same(leafTitle(node), net.title))
        return false;
    const std::optional<QString> sid = serverID(node);
    if (sid && !sid->isEmpty())
        changes.emplace_back(kModify, newToken(), kLeaf, uuid(node), sid, QStringList { kTitle });
    else
        treeModified = true;
    return true;
}

// The two lists run in parallel, in server order, and hold each match's old position and node.
// Local A B C against server C A B gives positions {2, 0, 1}: A and B keep their order, so only C
// counts as moved. For a node without a server id, `orderCounts` decides whether the move counts
// as a tree edit.
void CompareV2::appendMoves(const std::vector<int> &matchedPositions, const LocalNodes &matchedNodes,
    SyncChangeList &changes, bool &treeModified, bool orderCounts)
{
    const std::vector<std::size_t> kept = lisKeepPositions(matchedPositions);
    auto nextKept = kept.begin();
    for (std::size_t index = 0; index < matchedNodes.size(); ++index) {
        if (nextKept != kept.end() && *nextKept == index) {
            ++nextKept;
            continue;
        }
        const PlistDict &node = *matchedNodes[index];
        const std::optional<QString> sid = serverID(node);
        if (sid && !sid->isEmpty())
            changes.emplace_back(
                kModify, newToken(), bookmarkType(node), uuid(node), sid, std::nullopt, std::nullopt, true);
        else if (orderCounts)
            treeModified = true;
    }
}

// A Delete record needs both the server id and the sync data. If either is missing nothing is
// added, and false leaves it to the caller to deal with the node.
bool CompareV2::appendDelete(const PlistDict &node, SyncChangeList &changes)
{
    const QString sid = serverID(node).value_or(QString());
    const QByteArray data = syncData(node).value_or(QByteArray());
    if (sid.isEmpty() || data.isEmpty())
        return false;
    changes.emplace_back(kDelete, newToken(), bookmarkType(node), uuid(node), sid, std::nullopt, data);
    return true;
}

// Must run after the whole level has been matched, since every position not taken by then counts
// as removed. Those that yield no Delete record are passed to `unrecorded`.
template <typename Nodes, typename Unrecorded>
void CompareV2::appendRemovals(
    const Nodes &local, const LocalLevel &level, SyncChangeList &changes, Unrecorded unrecorded)
{
    for (std::size_t position = 0; position < local.size(); ++position) {
        if (!level.isTaken(position) && !appendDelete(*local[position], changes))
            unrecorded(position);
    }
}

// The result has one node for each server node, in the server's order: the merged local match, or
// a new node where there is none.
template <typename Merge>
PlistArray CompareV2::mergeLevel(
    LocalLevel &level, const BookmarkCollections &network, SyncChangeList &changes, Merge merge)
{
    PlistArray result;
    result.reserve(network.size());
    for (const BookmarkCollection &net : network) {
        const std::optional<std::size_t> position = matchLocalIndex(net, level);
        result.emplace_back(position ? merge(*position, net) : buildNewNode(net, changes));
    }
    return result;
}

// When the folder has no title or was not in the last synced bar, the result keeps the bar but has
// no level. holds() then answers false for everything below, so unmatched nodes there count as
// added here.
CompareV2::SyncedLevel CompareV2::SyncedLevel::below(const PlistDict &folder) const
{
    const std::optional<QString> title = folderTitle(folder);
    return { bar, bar && level && title ? bar->folderLevel(*level, *title) : std::nullopt };
}

// Uses the same identity as the matching: the address for a bookmark, the title for a folder. A
// bookmark that was merely retitled is therefore still held.
bool CompareV2::SyncedLevel::holds(const PlistDict &node) const
{
    if (!bar || !level)
        return false;
    if (isLeaf(node)) {
        const std::optional<QString> url = leafURL(node);
        return url && bar->holdsLeaf(*level, *url);
    }
    const std::optional<QString> title = folderTitle(node);
    return title && bar->folderLevel(*level, *title);
}

// Plans one level and those below it without changing the local nodes, so a plan that brings no
// record and no edit can simply be dropped. The plan points into `local` and `network`, and both
// must stay in place until applyLevel() has run.
CompareV2::PlannedLevel CompareV2::reconcile(const FileNodes &local, BookmarkCollections &network,
    SyncChangeList &changes, bool &treeModified, const SyncedLevel &synced, NodeLine &dropped)
{
    LocalLevel level(local);
    std::vector<int> matchedPositions;
    LocalNodes matchedNodes;
    PlannedLevel planned;
    planned.nodes.reserve(network.size());
    planned.matches.reserve(std::min(network.size(), local.size()));
    for (BookmarkCollection &net : network) {
        const std::optional<std::size_t> position = matchLocalIndex(net, level);
        if (!position) {
            planned.nodes.emplace_back(buildNewNode(net, changes));
            // Built: its texts go now, not with the whole tree, as a first download builds every node.
            net = BookmarkCollection();
            continue;
        }
        // The place is read before the empty slot is appended, so it is the index of that slot,
        // which applyLevel() fills with the matched node.
        PlannedMatch &node
            = planned.matches.emplace_back(PlannedMatch { planned.nodes.size(), local[*position], &net });
        planned.nodes.emplace_back();
        matchedPositions.push_back(int(*position));
        matchedNodes.push_back(node.match);
        // Only a bookmark can be retitled. Folders are matched by title, so one renamed on the
        // server appears as a new folder, and the old one goes to the removals.
        if (net.url)
            node.retitled = retitles(*node.match, net, changes, treeModified);
        else
            node.children = reconcile(dictElements(node.match->find(kChildren)),
                net.children ? *net.children : net.children.emplace(), changes, treeModified, synced.below(*node.match),
                dropped);
    }
    // Needs the matches of the whole level, because a move can only be told from the complete
    // order.
    appendMoves(matchedPositions, matchedNodes, changes, treeModified, synced.bar != nullptr);
    // Only the bar last synced tells a node removed elsewhere from one added here, whose fate
    // applyLevel() decides.
    std::vector<bool> addedHere;
    appendRemovals(local, level, changes, [&](std::size_t position) {
        const PlistDict &node = *local[position];
        if (synced.bar && !synced.holds(node)) {
            // Sized on first use, so an empty vector means that nothing was added here.
            addedHere.resize(local.size());
            addedHere[position] = true;
            return;
        }
        // No Delete record stands for this node. With the last synced bar known, the flag is
        // therefore needed to get its removal written.
        dropped.add(node);
        if (synced.bar)
            treeModified = true;
    });
    if (addedHere.empty())
        return planned;
    return withAddedHere(std::move(planned), local, addedHere);
}

CompareV2::NodeLine::NodeLine(const QString &words)
    : m_words(words)
{
}

void CompareV2::NodeLine::add(const PlistDict &node)
{
    // Every node is counted, but only the first few identifiers are kept, which bounds the length
    // of the log line.
    if (m_count++ < kLoggedNodes)
        m_first.append(Logger::outside(uuid(node)));
}

void CompareV2::NodeLine::log() const
{
    if (m_count == 0)
        return;
    QString line = m_words + m_first.join(QStringLiteral(", "));
    if (m_count > std::size_t(m_first.size()))
        line += QStringLiteral(" …");
    if (m_count > 1)
        line += QStringLiteral("（共 %1 项）").arg(m_count);
    VLOG(line);
}

// Puts each node added here behind the nearest matched node that precedes it locally. With local A
// X B and server order B A, the place after A is 2, so X lands there and the result is B A X.
CompareV2::PlannedLevel CompareV2::withAddedHere(
    PlannedLevel planned, const FileNodes &local, const std::vector<bool> &addedHere)
{
    // placeAfter[node]: the place after a matched node; 0 is the front.
    QHash<const PlistDict *, std::size_t> placeAfter;
    for (const PlannedMatch &match : planned.matches)
        placeAfter.insert(match.match, match.place + 1);
    std::vector<std::pair<std::size_t, PlistDict *>> added;
    std::size_t place = 0;
    // Removed nodes have no entry in the table and leave `place` as it was, so a node added behind
    // one follows the match before it.
    for (std::size_t position = 0; position < local.size(); ++position) {
        if (addedHere[position])
            added.emplace_back(place, local[position]);
        else
            place = placeAfter.value(local[position], place);
    }
    // The server's order can make the places run backwards, so they are sorted. The stable sort
    // keeps the local order of nodes that share a place.
    std::stable_sort(
        added.begin(), added.end(), [](const auto &lhs, const auto &rhs) { return lhs.first < rhs.first; });
    PlannedLevel result;
    result.nodes.reserve(planned.nodes.size() + added.size());
    result.matches.reserve(planned.matches.size() + added.size());
    auto next = added.begin();
    auto match = planned.matches.begin();
    // Runs one past the last planned node, so that additions belonging at the very end are placed
    // too.
    for (std::size_t index = 0; index <= planned.nodes.size(); ++index) {
        for (; next != added.end() && next->first == index; ++next) {
            // No server node is set here. By that, applyLevel() recognises a node added on this
            // machine.
            result.matches.push_back(PlannedMatch { result.nodes.size(), next->second });
            result.nodes.emplace_back();
        }
        if (index == planned.nodes.size())
            break;
        // Matches are stored by ascending place, so one iterator is enough. Each place is shifted
        // by the nodes inserted before it: place 1 becomes 2 after one insertion.
        if (match != planned.matches.end() && match->place == index) {
            match->place = result.nodes.size();
            result.matches.push_back(std::move(*match++));
        }
        result.nodes.push_back(std::move(planned.nodes[index]));
    }
    return result;
}

// Carries out the plan by moving nodes, which uses up both the plan and the old level. The caller
// must replace the old list with the result.
PlistArray CompareV2::applyLevel(PlannedLevel &planned, bool keepAddedHere, NodeLine &addedHere)
{
    bool emptied = false;
    for (PlannedMatch &node : planned.matches) {
        PlistDict &match = *node.match;
        if (!node.net) {
            // The node is noted in either case, as the caller passes the line that fits the flag:
            // one for kept nodes or one for dropped ones.
            addedHere.add(match);
            if (keepAddedHere)
                planned.nodes[node.place] = std::move(match);
            else
                emptied = true;
            continue;
        }
        if (node.retitled)
            setLeafTitle(match, owned(node.net->title));
        if (!node.net->url) {
            // The children leave the old level before it is emptied.
            PlistArray children = applyLevel(node.children, keepAddedHere, addedHere);
            clearChildren(match);
            setChildren(match, std::move(children));
        }
        // The move comes last, since the title and the children are set through `match`, which is
        // hollow afterwards.
        planned.nodes[node.place] = std::move(match);
    }
    // A dropped node leaves its place empty.
    if (emptied)
        std::erase_if(planned.nodes, [](const PlistValue &node) { return node.isAbsent(); });
    return std::move(planned.nodes);
}

// Works on a copy and leaves the local node as it was. A node without a server id is announced as
// an Add, and a new title then gets no Modify record of its own.
PlistDict CompareV2::mirroredBookmark(
    const PlistDict &node, const BookmarkCollection &net, SyncChangeList &changes)
{
    PlistDict merged = node;
    const bool retitled = !BookmarkText::same(leafTitle(node), net.title);
    if (retitled)
        setLeafTitle(merged, owned(net.title));
    const QString sid = serverID(node).value_or(QString());
    if (sid.isEmpty())
        changes.emplace_back(kAdd, newToken(), kLeaf, uuid(node));
    else if (retitled)
        changes.emplace_back(kModify, newToken(), kLeaf, uuid(node), sid, QStringList { kTitle });
    return merged;
}

PlistDict CompareV2::mirroredFolder(
    const PlistDict &node, const BookmarkCollection &net, SyncChangeList &changes, NodeLine &dropped)
{
    // Recorded before the recursion, so that the folder's Add precedes the records of its
    // contents. The title needs no check, as the folder was matched by it.
    if (serverID(node).value_or(QString()).isEmpty())
        changes.emplace_back(kAdd, newToken(), kFolder, uuid(node));
    PlistDict merged = copyWithoutChildren(node);
    setChildren(
        merged, reconcileICloudMirror(dictElements(node.value(kChildren).array()), childrenOf(&net), changes, dropped));
    return merged;
}

// Builds a new list from copies, leaving `local` intact. The result takes the server's order, but
// unlike reconcile() this records no moves. Matching comes first, because the removals are the
// positions it left free.
PlistArray CompareV2::reconcileICloudMirror(
    const LocalNodes &local, const BookmarkCollections &network, SyncChangeList &changes, NodeLine &dropped)
{
    LocalLevel level(local);
    PlistArray result = mergeLevel(level, network, changes, [&](std::size_t position, const BookmarkCollection &net) {
        const PlistDict &node = *local[position];
        return net.url ? mirroredBookmark(node, net, changes) : mirroredFolder(node, net, changes, dropped);
    });
    // Without a server id the node is dropped with a word; without sync data silently.
    appendRemovals(local, level, changes, [&local, &dropped](std::size_t position) {
        const PlistDict &node = *local[position];
        if (serverID(node).value_or(QString()).isEmpty())
            dropped.add(node);
    });
    return result;
}
