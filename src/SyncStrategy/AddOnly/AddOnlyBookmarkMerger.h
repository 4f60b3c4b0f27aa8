#pragma once

#include "BookmarkCollection.h"
#include "SafariSyncChange.h"
#include "SyncChangeList.h"
#include "platform/PlistValue.h"

#include <QString>

#include <optional>
#include <vector>

// Brings the server's bookmarks bar into the bookmark tree without removing, moving or retitling
// anything already there: on every level it appends the bookmarks whose host the level lacks and
// the folders whose title it lacks, merges folders it has by title, and makes one "Add" record per
// new node. Works on a tree in memory only; holds nothing between calls.
class AddOnlyBookmarkMerger
{
public:
    struct Plan
    {
        // The "Add" records of the created nodes, in order of creation.
        std::vector<SafariSyncChange> changes;
        // True when the tree passed in was changed.
        bool treeEdited = false;

        static const Plan empty;
    };

    // "Title" of the local bookmarks-bar folder.
    const QString kBookmarksBarTitle = QStringLiteral("BookmarksBar");
    // `id` of the server section that mirrors the bookmarks bar.
    const QString kNetworkBarId = QStringLiteral("1");

    // Merges the server tree (JSON text) into `root`, the root dictionary of the bookmark file, in
    // place. Throws DomainError ("AddOnlyBookmarkMerger" -1, -2, or the decoding error of the
    // server tree) before anything is edited. A server tree without the bar section, or a root
    // without the local bar, is left alone with a warning and gives `Plan::empty`.
    Plan plan(PlistDict &root, const ServerTreeText &networkData) const;

private:
    static BookmarkCollections decodeNetwork(const ServerTreeText &networkData);
    // Merges the server nodes into the "Children" of `folder`; true when that level was edited.
    static bool mergeChildren(
        PlistDict &folder, const std::optional<BookmarkCollections> &network, SyncChangeList &changes);
    // One level: appends what is new to `local` (edited in place); nested levels are merged into
    // the matching local folders.
    static void mergeLevel(PlistArray &local, const BookmarkCollections &network,
        SyncChangeList &changes, bool &treeEdited);
};
