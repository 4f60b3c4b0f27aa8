#pragma once

#include <QString>

// The backups this installation wrote into a folder the user chose (the backups folder a link leads
// to). Only these are ever pruned there: whatever else the folder holds is the user's, whatever its
// name. A small record in the data folder lists each by its path and the identity of the file written
// (device and inode), oldest first, at most kMaxEntries of them; it is replaced whole at each change.
namespace WrittenBackups {

inline constexpr int kMaxEntries = 60;

// Records `backup`, just written, and deletes the oldest recorded backups still in place beyond the
// newest `keep`. A file at a recorded path that is not the one written (replaced, or gone) is no
// longer recorded, and stays.
void recordAndPrune(const QString &backup, int keep);

} // namespace WrittenBackups
