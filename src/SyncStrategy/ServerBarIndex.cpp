/*
 * Reduces a bookmarks bar to numbered levels, with leaf keys and folder titles filed under their
 * level, and tells whether another bar holds something missing here. The constructor numbers the
 * levels through addLevel(); lacksPartOf() then walks a local tree against them, while holdsLeaf()
 * and folderLevel() let a caller take the same walk node by node. toPlist() writes the levels as
 * an array, and include() merges such an array into this index.
 */
#include "ServerBarIndex.h"

#include "BookmarkText.h"
#include "CompareV2.h"
#include "Logger.h"

#include <utility>

namespace {

const QString kBarId = QStringLiteral("1");
const BookmarkCollections kNoNodes;
const QString kLeavesKey = QStringLiteral("Leaves");
const QString kFoldersKey = QStringLiteral("Folders");

// Null both when the section is absent and when it has no child list. The result points into
// `tree`, which must outlive its use.
const BookmarkCollections *barChildren(const BookmarkCollections &tree)
{
    const BookmarkCollection *bar = CompareV2::findSection(kBarId, tree);
    return bar && bar->children ? &*bar->children : nullptr;
}

} // namespace

ServerBarIndex::ServerBarIndex(const BookmarkCollections &server, LeafKey leafKey)
    : m_leafKey(leafKey)
{
    const BookmarkCollections *bar = barChildren(server);
    addLevel(bar ? *bar : kNoNodes);
}

bool ServerBarIndex::lacksPartOf(const BookmarkCollections &local) const
{
    const BookmarkCollections *bar = barChildren(local);
    return bar && levelLacksPartOf(0, *bar);
}

bool ServerBarIndex::holdsLeaf(std::size_t level, const QString &url) const
{
    const std::optional<QString> key = m_leafKey(url);
    return !key || m_leaves.contains({ level, *key });
}

std::optional<std::size_t> ServerBarIndex::folderLevel(std::size_t level, const QString &title) const
{
    const auto twin = m_folders.constFind({ level, BookmarkText::key(title) });
    return twin == m_folders.cend() ? std::nullopt : std::optional<std::size_t>(*twin);
}

std::size_t ServerBarIndex::addLevel(const BookmarkCollections &nodes)
{
    // The number is taken before descending, so a folder's level is higher than its parent's, an
    // order includeLevel() checks for. A bar with folder A (holding B) and then folder C gives bar
    // 0, A 1, B 2, C 3.
    const std::size_t level = m_levelCount++;
    for (const BookmarkCollection &node : nodes) {
        if (node.url) {
            if (const std::optional<QString> key = m_leafKey(*node.url))
                m_leaves.insert({ level, CompareV2::owned(*key) });
            continue;
        }
        const QString title = BookmarkText::key(node.title);
        // A later folder of the same title is skipped with its contents; only the first one gets a
        // level.
        if (m_folders.contains({ level, title }))
            continue;
        const std::size_t below = addLevel(node.children ? *node.children : kNoNodes);
        m_folders.insert({ level, CompareV2::owned(title) }, below);
    }
    return level;
}

// Stops at the first node without a match. A missing folder counts even when it is empty, and
// local folders sharing a title are each compared with the same level here.
bool ServerBarIndex::levelLacksPartOf(std::size_t level, const BookmarkCollections &local) const
{
    for (const BookmarkCollection &node : local) {
        if (node.url) {
            const std::optional<QString> key = m_leafKey(*node.url);
            if (key && !m_leaves.contains({ level, *key }))
                return true;
            continue;
        }
        const auto twin = m_folders.constFind({ level, BookmarkText::key(node.title) });
        if (twin == m_folders.cend())
            return true;
        if (node.children && levelLacksPartOf(*twin, *node.children))
            return true;
    }
    return false;
}

PlistValue ServerBarIndex::toPlist() const
{
    // Every level gets an entry, even an empty one, so that an array position equals the level
    // number the folder values refer to. Leaves come in hash order, which is not fixed.
    std::vector<PlistArray> leaves(m_levelCount);
    for (const LevelKey &leaf : m_leaves)
        leaves[leaf.first].emplace_back(leaf.second);
    // Titles are unique within a level: they are appended without a look-up.
    std::vector<PlistDict> folders(m_levelCount);
    for (auto folder = m_folders.cbegin(); folder != m_folders.cend(); ++folder)
        folders[folder.key().first].entries().emplace_back(
            folder.key().second, PlistValue::fromInt(qint64(folder.value())));
    PlistArray levels;
    levels.reserve(m_levelCount);
    for (std::size_t level = 0; level < m_levelCount; ++level) {
        PlistDict entry;
        entry.insert(kLeavesKey, std::move(leaves[level]));
        entry.insert(kFoldersKey, std::move(folders[level]));
        levels.emplace_back(std::move(entry));
    }
    return levels;
}

void ServerBarIndex::include(const PlistValue &kept)
{
    const PlistArray *levels = kept.array();
    // An empty array has no level 0 to start from, and includeLevel() indexes it without checking.
    if (levels && !levels->empty())
        includeLevel(0, *levels, 0);
}

void ServerBarIndex::includeLevel(std::size_t level, const PlistArray &kept, std::size_t keptLevel)
{
    // Each kept level is taken in once, under the first folder met that leads to it. An index of
    // this class has one folder leading to each level; a file with more would otherwise have a
    // level taken in once for every path to it, and a few such levels in a row take without bound.
    std::vector<bool> taken(kept.size(), false);
    taken[keptLevel] = true;
    // A work list instead of recursion, so a deeply nested kept index does not use up the call
    // stack.
    std::vector<std::pair<std::size_t, std::size_t>> pending { { level, keptLevel } };
    bool shared = false;
    while (!pending.empty()) {
        const auto [into, from] = pending.back();
        pending.pop_back();
        const PlistValue &entry = kept[from];
        if (const PlistArray *leaves = entry.array(kLeavesKey)) {
            for (const PlistValue &leaf : *leaves) {
                // Kept leaves are already keys and bypass m_leafKey, so they match only if the
                // index was kept under the same key function.
                if (const QString *key = leaf.stringRef())
                    m_leaves.insert({ into, *key });
            }
        }
        const PlistDict *folders = entry[kFoldersKey].dict();
        for (const PlistDict::Entry &folder : folders ? folders->entries() : PlistDict::Entries()) {
            // From kept level 2 of 5, only 3 and 4 are followed; this also keeps the later
            // indexing in range.
            const std::optional<qint64> below = folder.second.integer();
            // A level's folders come after it: a kept index that says otherwise is not followed.
            if (!below || *below <= qint64(from) || *below >= qint64(kept.size()))
                continue;
            if (taken[std::size_t(*below)]) {
                shared = true;
                continue;
            }
            taken[std::size_t(*below)] = true;
            // 0 can mean "no twin" because it is the bar's own level, which no folder leads to.
            // With levels 0 to 3 in use, a folder unknown here opens level 4, while a known one is
            // merged into its existing level.
            std::size_t twin = m_folders.value({ into, folder.first }, 0);
            if (twin == 0) {
                twin = m_levelCount++;
                m_folders.insert({ into, folder.first }, twin);
            }
            pending.emplace_back(twin, std::size_t(*below));
        }
    }
    if (shared)
        VLOG(QStringLiteral("同步基线书签栏有层级被多个文件夹指向，每层只计入一次"));
}
