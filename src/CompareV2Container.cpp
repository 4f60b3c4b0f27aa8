// The "Verdane" container folder: its rebuild from the server's sections and its mirror plan.

#include "BookmarkNodeKeys.h"
#include "BookmarkText.h"
#include "CompareV2.h"
#include "Logger.h"

using namespace BookmarkNodeKeys;

namespace {

// Two absent texts are equal; an absent one never equals a present one.
bool sameOptional(const std::optional<QString> &lhs, const std::optional<QString> &rhs)
{
    return lhs && rhs ? BookmarkText::same(*lhs, *rhs) : lhs.has_value() == rhs.has_value();
}

// A folder node without "Children".
PlistDict folderNode(const QString &uuid, const QString &title)
{
    PlistDict folder;
    folder.insert(kType, kTypeList);
    folder.insert(kUUID, uuid);
    folder.insert(kTitle, title);
    return folder;
}

} // namespace

QCoro::Task<QStringList> CompareV2::syncVerdaneContainer(QString, QUrl, bool)
{
    VLOG(QStringLiteral("CompareV2: 阶段1下载写盘关闭（[1] 安全引擎待启用），跳过镜像写盘"));
    co_return QStringList();
}

// Returns true only when `root` was changed. With neither section found it returns before touching
// `root`, so server data without both ids cannot empty the container. Text that cannot be decoded
// and a root without "Children" throw through fail().
bool CompareV2::rebuildVerdaneContainer(PlistDict &root, const QString &networkData)
{
    const BookmarkCollections tree = decodeNetworkData(networkData, ContainerNetworkDataEncoding);
    const BookmarkCollection *barSection = findSection(kNetworkBarId, tree);
    const BookmarkCollection *otherSection = findSection(kNetworkOtherId, tree);
    if (!barSection && !otherSection) {
        VLOG(QStringLiteral("CompareV2: ⚠️ 服务器数据缺书签栏(id=1)/其他书签(id=2)，跳过 Verdane "
                            "容器重建以防误清空"));
        return false;
    }
    // The bar goes in before the other section. The order matters, because structurallyEqual()
    // compares the two lists position by position.
    PlistArray sections;
    if (barSection)
        sections.emplace_back(makeSectionFolder(*barSection, kBarSectionTitle));
    if (otherSection)
        sections.emplace_back(makeSectionFolder(*otherSection, kOtherSectionTitle));

    PlistArray &topLevel = rootChildren(root, ContainerMissingRootChildren);
    if (const std::optional<std::size_t> index = indexOfTitled(topLevel, kVerdaneContainerTitle)) {
        // indexOfTitled() returns only positions that hold a dictionary, so dict() is not null
        // here.
        PlistDict &container = *topLevel[*index].dict();
        // The new sections carry fresh UUIDs on every run, so the comparison has to ignore UUIDs.
        // Otherwise an unchanged container would count as changed each time.
        if (structurallyEqual(container.value(kChildren).array(), &sections))
            return false;
        // The container node keeps its own UUID and its place. Only its list is replaced, and the
        // nodes below it get new UUIDs.
        container.insert(kChildren, std::move(sections));
        return true;
    }
    // A new container goes to the end of the top level. pruneRootChildren() spares a folder with
    // this title when it removes what follows the reading list.
    PlistDict container = folderNode(newToken(), kVerdaneContainerTitle);
    container.insert(kChildren, std::move(sections));
    topLevel.emplace_back(std::move(container));
    return true;
}

// Looks at the top level and one level below it, a node before its children, and returns the first
// match or null. The result points into `tree`, which must outlive it unchanged.
const BookmarkCollection *CompareV2::findSection(const QString &id, const BookmarkCollections &tree)
{
    for (const BookmarkCollection &node : tree) {
        if (BookmarkText::same(node.id, id))
            return &node;
        for (const BookmarkCollection &child : childrenOf(&node)) {
            if (BookmarkText::same(child.id, id))
                return &child;
        }
    }
    return nullptr;
}

// The folder gets the fixed title, not the server's, because later lookups find it by that title.
// A section without children yields a folder without "Children", which structurallyEqual() treats
// like an empty list.
PlistDict CompareV2::makeSectionFolder(const BookmarkCollection &net, const QString &defaultTitle)
{
    PlistDict folder = folderNode(newToken(), defaultTitle);
    PlistArray children;
    for (const BookmarkCollection &child : childrenOf(&net))
        children.emplace_back(makePlistNode(child));
    setChildren(folder, std::move(children));
    return folder;
}

PlistDict CompareV2::makePlistNode(const BookmarkCollection &net)
{
    // The same node as a merge builds, without its records.
    SyncChangeList unused;
    return buildNewNode(net, unused);
}

// Compares the dictionaries of both lists in order and skips other elements. A null list equals an
// empty one.
bool CompareV2::structurallyEqual(const PlistArray *lhs, const PlistArray *rhs)
{
    const LocalNodes left = dictElements(lhs);
    const LocalNodes right = dictElements(rhs);
    if (left.size() != right.size())
        return false;
    for (std::size_t index = 0; index < left.size(); ++index) {
        if (!nodeEqual(*left[index], *right[index]))
            return false;
    }
    return true;
}

// Bookmarks are compared by address and title, folders by title and, recursively, by contents.
// UUIDs, server ids and sync data play no part, and a bookmark never equals a folder.
bool CompareV2::nodeEqual(const PlistDict &lhs, const PlistDict &rhs)
{
    const bool leaf = isLeaf(lhs);
    if (leaf != isLeaf(rhs))
        return false;
    if (leaf)
        return sameOptional(leafURL(lhs), leafURL(rhs)) && sameOptional(leafTitle(lhs), leafTitle(rhs));
    return sameOptional(folderTitle(lhs), folderTitle(rhs))
        && structurallyEqual(lhs.value(kChildren).array(), rhs.value(kChildren).array());
}

// Unlike the rebuild, this keeps the local nodes that match, with their UUIDs, and collects a
// record for what the server has to learn. It edits `root` in place, except when both sections are
// missing: then the plan is empty and `root` untouched.
CompareV2::MirrorPlan CompareV2::mirrorVerdaneContainerPlan(PlistDict &root, const QString &networkData)
{
    const BookmarkCollections tree = decodeNetworkData(networkData, ContainerNetworkDataEncoding);
    const BookmarkCollection *barSection = findSection(kNetworkBarId, tree);
    const BookmarkCollection *otherSection = findSection(kNetworkOtherId, tree);
    if (!barSection && !otherSection) {
        VLOG(QStringLiteral("CompareV2: ⚠️ 服务器缺书签栏(id1)/其他书签(id2)，跳过 Verdane 镜像"));
        return {};
    }
    PlistArray &topLevel = rootChildren(root, ContainerMissingRootChildren);

    SyncChangeList changes;
    // Two tokens are drawn: one is the folder's UUID, the other identifies the record, which
    // refers to the folder through uuid(folder).
    const auto newFolder = [&changes](const QString &title) {
        PlistDict folder = folderNode(newToken(), title);
        folder.insert(kChildren, PlistArray());
        changes.emplace_back(kAdd, newToken(), kFolder, uuid(folder));
        return folder;
    };
    // The position of the folder titled `title` in `nodes`, appended when missing; a folder without
    // a server id is announced, whether found or new.
    const auto ensureFolder = [&](PlistArray &nodes, const QString &title) {
        if (const std::optional<std::size_t> index = indexOfTitled(nodes, title)) {
            const PlistDict &folder = *nodes[*index].dict();
            if (serverID(folder).value_or(QString()).isEmpty())
                changes.emplace_back(kAdd, newToken(), kFolder, uuid(folder));
            return *index;
        }
        nodes.emplace_back(newFolder(title));
        return nodes.size() - 1;
    };
    NodeLine dropped(QStringLiteral("CompareV2.reconcileICloudMirror: 丢弃未上云本地节点 "));
    // The mirror builds a new list from copies while it reads the old one through pointers.
    // setChildren() replaces the old list only after that.
    const auto applyTo = [&changes, &dropped](PlistDict &sub, const BookmarkCollection *section) {
        setChildren(sub,
            reconcileICloudMirror(dictElements(sub.value(kChildren).array()), childrenOf(section), changes, dropped));
    };

    // The container is announced before its section folders, and these before their contents, so
    // the Add record of a parent precedes those of its children.
    const std::size_t containerIndex = ensureFolder(topLevel, kVerdaneContainerTitle);
    PlistDict &container = *topLevel[containerIndex].dict();
    // A container that was found may lack "Children". The list must exist before the next step
    // dereferences it.
    if (!container.value(kChildren).array())
        container.insert(kChildren, PlistArray());
    PlistArray &sectionFolders = *container.find(kChildren)->array();
    const std::size_t sectionFolderCount = sectionFolders.size();
    // Positions are kept instead of references, because appending the second folder can relocate
    // the first. For example, a container that held only the bar folder goes from one section
    // folder to two, and the plan then reports a changed list.
    const std::size_t barIndex = ensureFolder(sectionFolders, kBarSectionTitle);
    const std::size_t otherIndex = ensureFolder(sectionFolders, kOtherSectionTitle);
    applyTo(*sectionFolders[barIndex].dict(), barSection);
    applyTo(*sectionFolders[otherIndex].dict(), otherSection);
    dropped.log();
    // Only a new section folder changes the container's own list; new contents of existing ones do not.
    return { changes.take(), sectionFolders.size() != sectionFolderCount };
}
