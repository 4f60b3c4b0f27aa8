#pragma once

#include <QString>

#include <optional>

// Where the application keeps its files. Folders that hold user data are created 0700.
namespace AppPaths {

// $XDG_DATA_HOME/Verdane: run log, outbox, backups, crash logs. Created on demand; empty when the
// user has no data location.
QString appSupportDir();
// A file in the app-support folder; nothing when there is no such folder.
std::optional<QString> appSupportFile(const QString &name);
// $XDG_CACHE_HOME/com.quelna.Verdane. Created on demand.
QString cachesDir();
// $XDG_CONFIG_HOME/Verdane. Created on demand.
QString configDir();
QString tempDir();

// Creates the folder and its missing parents; false when no folder can stand at the path. The
// folder gets mode 0700 when it is made here, or when it is one of the application's own folders
// above (or inside one) and this user owns it. Any other existing folder keeps its mode, and so
// does a folder reached through a link, which is used as it is.
bool ensurePrivateDir(const QString &path);

} // namespace AppPaths
