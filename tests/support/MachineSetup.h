#pragma once

#include <QString>

class UserDefaults;

// The saved state of a machine on which a user is logged in, for tests that start the controller
// as the application does.
namespace MachineSetup {

// HOME/Library/Safari/Bookmarks.plist
QString bookmarkFilePath(const QString &home);
// Writes a bookmark file whose top level is given in TreeLiteral notation.
void writeBookmarkFile(const QString &path, const QString &topLevel);
// A saved login with the grant of `bookmarkFile` and the two sync switches.
void saveLogin(
    UserDefaults &defaults, const QString &token, const QString &bookmarkFile, bool autoSync, bool keepICloud = false);
// The titles/addresses of the bookmarks-bar leaves of a bookmark file, in order; empty when the
// file cannot be read.
QStringList barAddresses(const QString &path);
// The bookmarks-bar leaves of a bookmark file as "<title> <address>", in order.
QStringList barBookmarks(const QString &path);
// The "Token"s in the file's "Sync" -> "Changes"; nothing when the file cannot be read.
std::optional<QStringList> pendingTokens(const QString &path);
// The change records waiting in the outbox of the application-support folder `dataFolder`
// (".../Verdane"); -1 when a file of it cannot be read.
int outboxRecords(const QString &dataFolder);

} // namespace MachineSetup
