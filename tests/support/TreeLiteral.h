#pragma once

#include "SafariSyncChange.h"
#include "platform/PlistValue.h"

#include <QString>

#include <optional>
#include <vector>

// Bookmark trees written as short text, for table-driven merge tests.
//
// Nodes are separated by spaces. `a` is a bookmark with address "https://a.example/", title "a"
// and UUID "U-a"; `F[...]` is a folder titled "F" with UUID "U-F" and those children, `F[]` one
// without a "Children" key. A name may carry "#n" to tell copies apart: `a#2` has the address of
// `a` and the UUID "U-a#2". After the name:
//   =T   title T (bookmark: "URIDictionary" -> "title"; folder: "Title"); `a=` is an empty title
//   ?    a bookmark without "URIDictionary"
//   *    synced: "Sync" = {"ServerID": "S-a", "Data": "D-a"}
//   ^    "ServerID" "S-a" without "Data";   %  an empty "ServerID" with "Data" "D-a"
//   $    (alone) an element that is not a dictionary
// Rendering gives the same text back; a node whose UUID is not "U-..." is new and is marked `!`
// (`n!`, `F![...]`), and a folder with an empty "Children" array shows as `F[-]`.
namespace TreeLiteral {

PlistArray fileNodes(const QString &text);
PlistDict fileNode(const QString &text);
// A file's root whose "Children" are `topLevel`.
PlistDict fileRoot(const QString &topLevel);
// The server's nodes as JSON text of an array; the same notation (modifiers other than `=` are
// ignored): bookmarks get the id "n-a", folders "n-F".
QString serverNodes(const QString &text);
// A server tree in the upload's shape: root "0" holding section "1" (the bar) and section "2";
// an absent section is left out, and `noChildren` sections have no "children" key.
QString serverTree(const std::optional<QString> &bar, const std::optional<QString> &other = std::nullopt);
inline const QString noChildren = QStringLiteral("<none>");

QString render(const PlistArray &nodes);
QString render(const PlistValue &children);

// Records as "+a" (Add), "~a" (title Modify), ">a" (move), "-a" (Delete), named like the nodes
// (new ones by address or title). Each record is checked against its node (kind, server id,
// sync data, fields of its type, a fresh token); a fault is shown as "(bad: ...)" in the text.
// `trees` are every node list the records may name.
QString renderRecords(const std::vector<SafariSyncChange> &changes, const std::vector<const PlistArray *> &trees);

} // namespace TreeLiteral
