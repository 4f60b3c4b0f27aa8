#include "IgnoreICloudOverwriteStrategy.h"

#include "BackgroundTask.h"
#include "BookmarkText.h"
#include "CompareV2.h"
#include "SyncStrategy/LastSyncedBar.h"

namespace {

std::optional<QString> wholeAddress(const QString &url)
{
    return BookmarkText::key(url);
}

// The bar this machine and the server last agreed on under this strategy; none when none was kept.
std::optional<ServerBarIndex> lastSyncedBar()
{
    const std::optional<PlistValue> kept = LastSyncedBar::load(BookmarkSyncPreference::ignoreICloud);
    if (!kept)
        return std::nullopt;
    ServerBarIndex bar(BookmarkCollections(), wholeAddress);
    bar.include(*kept);
    return bar;
}

} // namespace

QCoro::Task<BookmarkSyncOutcome> IgnoreICloudOverwriteStrategy::apply(ServerTreeText networkData, QUrl localPlistUrl,
                                                                      bool skipSyncQueue, bool keepWritten) const
{
    return overwrite(std::move(networkData), std::move(localPlistUrl), skipSyncQueue, keepWritten);
}

QCoro::Task<BookmarkSyncOutcome> IgnoreICloudOverwriteStrategy::overwrite(
    ServerTreeText networkData, QUrl localPlistUrl, bool skipSyncQueue, bool keepWritten)
{
    // Read off the main thread, as the bookmark file is.
    // Neither is a temporary of the co_await expression: GCC 12 destroys those twice when the task throws.
    QCoro::Task<std::optional<ServerBarIndex>> load = runInBackground(lastSyncedBar);
    std::optional<ServerBarIndex> lastSynced = co_await std::move(load);
    CompareV2 engine(std::move(lastSynced));
    std::shared_ptr<const WrittenFile> written;
    QCoro::Task<QStringList> download
        = engine.v2(std::move(networkData), std::move(localPlistUrl), skipSyncQueue, keepWritten ? &written : nullptr);
    const QStringList tokens = co_await std::move(download);
    co_return BookmarkSyncOutcome { tokens, !tokens.isEmpty(), {}, std::move(written) };
}

ServerBarIndex IgnoreICloudOverwriteStrategy::serverBar(const BookmarkCollections &server) const
{
    return ServerBarIndex(server, wholeAddress);
}
