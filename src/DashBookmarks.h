#pragma once

#include "platform/PlistValue.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// Helpers that read the local bookmark file and turn its containers into the node tree the server
// keeps ("title", "id", "url", "children").
namespace DashBookmarks {

struct Counts
{
    int leaves = 0;
    int folders = 0;
};

// The root dictionary of the granted (watched) bookmark file; nothing when no file is watched, or
// it cannot be read, is not a property list or has no dictionary at the top.
std::optional<PlistDict> loadLocalRoot();
// The root's "Children" when every one of them is a dictionary; otherwise none.
QList<const PlistDict *> topContainers(const PlistDict &root);
// "Title", else the "URIDictionary" title, else the untitled text.
QString title(const PlistDict &node);
QString url(const PlistDict &node);
// Every node from the containers down, the containers included.
Counts count(const PlistDict &root);
// The node and everything under it; every call gives new ids.
QJsonObject chromeNode(const PlistDict &node);
// The one container at a valid index, else all containers.
QJsonArray chromeTree(const PlistDict &root, std::optional<int> containerIndex);
// Bookmarks in chromeTree(); 0 for an index outside the containers.
int containerSummary(const PlistDict &root, std::optional<int> containerIndex);

} // namespace DashBookmarks
