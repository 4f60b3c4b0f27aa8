#pragma once

#include "BookmarkCollection.h"
#include "SafariSyncChange.h"
#include "platform/PlistValue.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// The overwrite merge engine: makes the bookmarks bar of Safari's bookmark file follow the
// server's tree. Created for one use; holds nothing but its constants.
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

private:
    friend class CompareV2TestAccess;

    // Node readers: a missing key, or a value of another type, reads as absent.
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
    static PlistDict buildNewNode(const BookmarkCollection &net, std::vector<SafariSyncChange> &changes);
};
