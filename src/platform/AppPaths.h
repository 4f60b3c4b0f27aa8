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

// Creates the folder and its missing parents; the folder itself gets mode 0700.
bool ensurePrivateDir(const QString &path);

} // namespace AppPaths
