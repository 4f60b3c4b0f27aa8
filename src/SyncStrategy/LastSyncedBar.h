#pragma once

#include "SyncStrategy/BookmarkSyncStrategy.h"
#include "SyncStrategy/ServerBarIndex.h"
#include "platform/PlistValue.h"

#include <optional>

// The bookmarks bar this machine and the server last agreed on, kept beside the stored payload
// fingerprint ("last_synced_bar.plist" in the data folder) as the keys by which the download
// strategy in use matches nodes. A node of the file that the server's tree lacks is one of this
// machine's own only when this bar lacks it too; otherwise it was removed elsewhere. Any thread.
namespace LastSyncedBar {

void save(BookmarkSyncPreference preference, const ServerBarIndex &bar);
// The bar kept under the same strategy, in ServerBarIndex::toPlist()'s form; none when nothing
// was kept, or under the other strategy.
std::optional<PlistValue> load(BookmarkSyncPreference preference);
void forget();

} // namespace LastSyncedBar
