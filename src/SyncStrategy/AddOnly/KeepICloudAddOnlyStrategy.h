#pragma once

#include "AddOnlyBookmarkMerger.h"
#include "SyncStrategy/BookmarkSyncStrategy.h"

// Download strategy "keep iCloud": only adds what the bookmarks bar lacks (nothing local is
// deleted, moved or retitled), writes the file without starting the browser and queues the "Add"
// records in the outbox.
class KeepICloudAddOnlyStrategy : public BookmarkDownloadStrategy
{
public:
    KeepICloudAddOnlyStrategy() = default;

    BookmarkSyncPreference preference() const override { return BookmarkSyncPreference::keepICloud; }
    QCoro::Task<BookmarkSyncOutcome> apply(
        ServerTreeText networkData, QUrl localPlistUrl, bool skipSyncQueue, bool keepWritten = false) const override;
    // Bookmarks are matched by the host of their address.
    ServerBarIndex serverBar(const BookmarkCollections &server) const override;

    const AddOnlyBookmarkMerger merger{};

private:
    // The whole download, run on a worker thread.
    static BookmarkSyncOutcome download(const AddOnlyBookmarkMerger &merger, const ServerTreeText &networkData,
                                        const QUrl &localPlistUrl, bool skipSyncQueue, bool keepWritten);
};
