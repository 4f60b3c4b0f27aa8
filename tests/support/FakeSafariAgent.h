#pragma once

#include <QString>

// Stands in for the browser's bookmark agent: it consumes the change records in the bookmark
// file's "Sync" -> "Changes" list and can give nodes the iCloud identity the agent would give
// them ("Sync" with "ServerID" and "Data"), so that later merges have synced nodes to work on.
// The file is rewritten in place under the same advisory lock the writer takes.
namespace FakeSafariAgent {

struct Options
{
    int consume = -1; // records removed from the front of the list; negative: all
    bool assignServerIDs = false; // give every node without a "ServerID" a fresh one and "Data"
    // When the bookmark file is missing, build it anew from this one first, as the agent does
    // after the file was deleted to be restored from the cloud.
    QString rebuildFrom;
};

// Returns false (with a warning) when the file cannot be rebuilt, read, parsed or written.
bool consume(const QString &plistPath, const Options &options = {});

// The agent program, next to the test programs.
QString programPath();
// A command for VERDANE_SAFARI_COMMAND: the program consumes `plistPath` after `delayMs`.
QString command(const QString &plistPath, int delayMs = 0, const Options &options = {});

} // namespace FakeSafariAgent
