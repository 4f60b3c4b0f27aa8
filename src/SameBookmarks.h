#pragma once

#include "platform/LockedFile.h"

// Versions of the bookmark file known to hold the bookmarks of the version they replaced: our own
// writes of a root entry other than the bookmarks ("Sync"). Whatever counts or reads the bookmarks
// of one version need not read the next. Only the last few such steps are kept.
namespace SameBookmarks {

inline constexpr int kMaxSteps = 16;

// The file `written` took the place of `replaced`, both as they were at that moment, and holds the
// same bookmarks.
void note(const LockedFile::Version &replaced, const LockedFile::Version &written);
// Whether the noted steps lead from `from` to `to`, through one or more of our writes.
bool leadsTo(const LockedFile::Version &from, const LockedFile::Version &to);

} // namespace SameBookmarks
