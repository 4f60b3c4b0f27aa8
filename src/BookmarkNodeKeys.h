/*
 * Holds, in one place, the exact strings by which nodes and change records are read and built; as
 * inline constants they are shared by the sources that include them.
 */
#pragma once

#include <QString>

// Keys of the bookmark file's root, nodes and change records.
namespace BookmarkNodeKeys {

inline const QString kType = QStringLiteral("WebBookmarkType");
inline const QString kUUID = QStringLiteral("WebBookmarkUUID");
inline const QString kURLString = QStringLiteral("URLString");
inline const QString kURIDictionary = QStringLiteral("URIDictionary");
// The title of a bookmark, inside its URIDictionary; a folder's sits directly in the node under
// the capitalised "Title" below.
inline const QString kURITitle = QStringLiteral("title");
inline const QString kTitle = QStringLiteral("Title");
inline const QString kChildren = QStringLiteral("Children");
inline const QString kSync = QStringLiteral("Sync");
inline const QString kChanges = QStringLiteral("Changes");

// The type value of a folder node. It lacks "Leaf", the part CompareV2::isLeaf() looks for.
inline const QString kTypeList = QStringLiteral("WebBookmarkTypeList");
inline const QString kReadingListTitle = QStringLiteral("com.apple.ReadingList");

inline const QString kRecordType = QStringLiteral("Type");
inline const QString kRecordToken = QStringLiteral("Token");
inline const QString kRecordBookmarkUUID = QStringLiteral("BookmarkUUID");

inline const QString kAdd = QStringLiteral("Add");
inline const QString kModify = QStringLiteral("Modify");
inline const QString kDelete = QStringLiteral("Delete");
// The kind of node named in a change record, not a node's own type value.
inline const QString kLeaf = QStringLiteral("Leaf");
inline const QString kFolder = QStringLiteral("Folder");

} // namespace BookmarkNodeKeys
