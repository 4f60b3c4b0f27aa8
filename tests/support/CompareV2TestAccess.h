/*
 * Each static function passes its arguments to the private CompareV2 function of the same name and
 * returns the result as it is, so tests exercise the real code and no state is kept here. Only
 * buildNewNode() does more: it collects the changes in a SyncChangeList and hands them on in a
 * plain vector.
 */
#pragma once

#include "CompareV2.h"

// Opens the private steps of CompareV2 to the tests.
class CompareV2TestAccess
{
public:
    static bool isLeaf(const PlistDict &node) { return CompareV2::isLeaf(node); }
    static QString uuid(const PlistDict &node) { return CompareV2::uuid(node); }
    static std::optional<QString> leafTitle(const PlistDict &node) { return CompareV2::leafTitle(node); }
    static std::optional<QString> leafURL(const PlistDict &node) { return CompareV2::leafURL(node); }
    static std::optional<QString> folderTitle(const PlistDict &node) { return CompareV2::folderTitle(node); }
    static std::optional<QString> serverID(const PlistDict &node) { return CompareV2::serverID(node); }
    static std::optional<QByteArray> syncData(const PlistDict &node) { return CompareV2::syncData(node); }
    static QString newToken() { return CompareV2::newToken(); }
    static PlistDict buildNewNode(const BookmarkCollection &net, std::vector<SafariSyncChange> &changes)
    {
        SyncChangeList made;
        PlistDict node = CompareV2::buildNewNode(net, made);
        // The records are appended and the caller's vector is not cleared, so several calls with
        // one vector add up.
        for (SafariSyncChange &change : made.take())
            changes.push_back(std::move(change));
        return node;
    }
    static std::vector<std::size_t> lisKeepPositions(const std::vector<int> &values)
    {
        return CompareV2::lisKeepPositions(values);
    }
};
