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
// The bar last synced, or the one an account kept (`account` not empty).
void forget(const QString &account = QString());
// At a logout the bar goes with the account (a key that never holds the token); at its next login
// it is the bar last synced again. Another account's login never finds it.
void keepFor(const QString &account);
void takeBackFor(const QString &account);

} // namespace LastSyncedBar
