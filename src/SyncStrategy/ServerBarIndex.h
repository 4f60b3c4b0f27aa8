#pragma once

#include "BookmarkCollection.h"
#include "platform/PlistValue.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

// The bookmarks bar of the server's tree reduced to what telling whether another bar holds more
// needs: per level, the keys of its bookmarks and the first folder of each title. It holds a small
// part of the tree, which can go before the other bar is read.
class ServerBarIndex
{
public:
    // The key by which a bookmark's address is matched; none for one that is never matched.
    using LeafKey = std::optional<QString> (*)(const QString &url);

    // The bar is the section "1" of `server`; a tree without it has an empty bar.
    ServerBarIndex(const BookmarkCollections &server, LeafKey leafKey);

    // Whether the bar of `local` holds a bookmark or a folder that this bar lacks. Folders are
    // matched by title, each with the first of that title here, bookmarks by their key; a bookmark
    // without a key counts as held. A tree without a bar holds nothing.
    bool lacksPartOf(const BookmarkCollections &local) const;

    // A file's nodes looked up level by level, matched as above: the bar is level kBarLevel; a
    // folder's level is the one below the first folder of its title, none when it has no such twin.
    static constexpr std::size_t kBarLevel = 0;
    bool holdsLeaf(std::size_t level, const QString &url) const;
    std::optional<std::size_t> folderLevel(std::size_t level, const QString &title) const;

    // The index as a property list (one entry a level), and the union of this index with one kept
    // so: the nodes of either count as held. A kept index not of this shape adds nothing from where
    // it goes wrong.
    PlistValue toPlist() const;
    void include(const PlistValue &kept);

private:
    // A level and a key within it.
    using LevelKey = std::pair<std::size_t, QString>;

    std::size_t addLevel(const BookmarkCollections &nodes);
    bool levelLacksPartOf(std::size_t level, const BookmarkCollections &local) const;
    void includeLevel(std::size_t level, const PlistArray &kept, std::size_t keptLevel);

    LeafKey m_leafKey;
    // The bar first, then the levels of its folders. All levels share one set and one table: a
    // level of its own would cost a set and a table even when it holds a single folder.
    std::size_t m_levelCount = 0;
    // The keys of each level's bookmarks.
    QSet<LevelKey> m_leaves;
    // The title key of each level's folders -> the level of the first folder of that title.
    QHash<LevelKey, std::size_t> m_folders;
};
