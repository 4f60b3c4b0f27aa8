#include "IgnoreICloudOverwriteStrategy.h"

#include "BookmarkText.h"
#include "CompareV2.h"

QCoro::Task<BookmarkSyncOutcome> IgnoreICloudOverwriteStrategy::apply(ServerTreeText networkData, QUrl localPlistUrl,
                                                                      bool skipSyncQueue, bool keepWritten) const
{
    return overwrite(std::move(networkData), std::move(localPlistUrl), skipSyncQueue, keepWritten);
}

QCoro::Task<BookmarkSyncOutcome> IgnoreICloudOverwriteStrategy::overwrite(
    ServerTreeText networkData, QUrl localPlistUrl, bool skipSyncQueue, bool keepWritten)
{
    CompareV2 engine;
    std::shared_ptr<const WrittenFile> written;
    // Not a temporary of the co_await expression: GCC 12 destroys those twice when the task throws.
    QCoro::Task<QStringList> download
        = engine.v2(std::move(networkData), std::move(localPlistUrl), skipSyncQueue, keepWritten ? &written : nullptr);
    const QStringList tokens = co_await std::move(download);
    co_return BookmarkSyncOutcome { tokens, !tokens.isEmpty(), {}, std::move(written) };
}

ServerBarIndex IgnoreICloudOverwriteStrategy::serverBar(const BookmarkCollections &server) const
{
    return ServerBarIndex(server, [](const QString &url) -> std::optional<QString> { return BookmarkText::key(url); });
}
