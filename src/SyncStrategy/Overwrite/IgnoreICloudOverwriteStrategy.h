#pragma once

#include "SyncStrategy/BookmarkSyncStrategy.h"

// Download strategy "ignore iCloud": the overwrite merge makes the bookmarks bar equal to the
// server's; it writes the file, starts the browser and queues its records itself.
class IgnoreICloudOverwriteStrategy : public BookmarkDownloadStrategy
{
public:
    IgnoreICloudOverwriteStrategy() = default;

    BookmarkSyncPreference preference() const override { return BookmarkSyncPreference::ignoreICloud; }
    // `didWrite` is true when the merge produced records; a write that needs no record is not
    // reported. `summary` stays empty.
    QCoro::Task<BookmarkSyncOutcome> apply(
        ServerTreeText networkData, QUrl localPlistUrl, bool skipSyncQueue, bool keepWritten = false) const override;
    // Bookmarks are matched by their whole address.
    ServerBarIndex serverBar(const BookmarkCollections &server) const override;

private:
    static QCoro::Task<BookmarkSyncOutcome> overwrite(
        ServerTreeText networkData, QUrl localPlistUrl, bool skipSyncQueue, bool keepWritten);
};
