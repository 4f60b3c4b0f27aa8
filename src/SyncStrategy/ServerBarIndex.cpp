#include "ServerBarIndex.h"

#include "BookmarkText.h"
#include "CompareV2.h"

namespace {

const QString kBarId = QStringLiteral("1");
const BookmarkCollections kNoNodes;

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

std::size_t ServerBarIndex::addLevel(const BookmarkCollections &nodes)
{
    // Levels are added below while this one is filled: it is reached by its index, never held.
    const std::size_t level = m_levels.size();
    m_levels.emplace_back();
    for (const BookmarkCollection &node : nodes) {
        if (node.url) {
            if (const std::optional<QString> key = m_leafKey(*node.url))
                m_levels[level].leaves.insert(CompareV2::owned(*key));
            continue;
        }
        const QString title = BookmarkText::key(node.title);
        if (m_levels[level].folders.contains(title))
            continue;
        const std::size_t below = addLevel(node.children ? *node.children : kNoNodes);
        m_levels[level].folders.insert(CompareV2::owned(title), below);
    }
    return level;
}

bool ServerBarIndex::levelLacksPartOf(std::size_t level, const BookmarkCollections &local) const
{
    const Level &server = m_levels[level];
    for (const BookmarkCollection &node : local) {
        if (node.url) {
            const std::optional<QString> key = m_leafKey(*node.url);
            if (key && !server.leaves.contains(*key))
                return true;
            continue;
        }
        const auto twin = server.folders.constFind(BookmarkText::key(node.title));
        if (twin == server.folders.cend())
            return true;
        if (node.children && levelLacksPartOf(*twin, *node.children))
            return true;
    }
    return false;
}
