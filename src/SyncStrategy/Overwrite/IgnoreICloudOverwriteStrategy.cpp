#include "IgnoreICloudOverwriteStrategy.h"

#include "CompareV2.h"

QCoro::Task<BookmarkSyncOutcome> IgnoreICloudOverwriteStrategy::apply(QString networkData, QUrl localPlistUrl,
                                                                      bool skipSyncQueue) const
{
    return overwrite(std::move(networkData), std::move(localPlistUrl), skipSyncQueue);
}

QCoro::Task<BookmarkSyncOutcome> IgnoreICloudOverwriteStrategy::overwrite(QString networkData, QUrl localPlistUrl,
                                                                          bool skipSyncQueue)
{
    CompareV2 engine;
    const QStringList tokens = co_await engine.v2(std::move(networkData), std::move(localPlistUrl), skipSyncQueue);
    co_return BookmarkSyncOutcome{tokens, !tokens.isEmpty(), {}};
}
