/*
 * Adds what the server's tree has and the local bookmark file lacks, and reports the change tokens
 * with a count per record type. apply() moves its inputs into a background task that runs
 * download(). There planFile lets the merger work on the parsed file and holds the change records,
 * and the write that calls it runs inside the outbox's queueHeldAfter() when queueing is on.
 */
#include "KeepICloudAddOnlyStrategy.h"

#include "BackgroundTask.h"
#include "BookmarkHostKey.h"
#include "BookmarkText.h"
#include "Logger.h"
#include "SyncOutbox.h"
#include "iCloudSyncTrigger.h"
#include "platform/DomainError.h"

QCoro::Task<BookmarkSyncOutcome> KeepICloudAddOnlyStrategy::apply(ServerTreeText networkData, QUrl localPlistUrl,
                                                                  bool skipSyncQueue, bool keepWritten) const
{
    // The work gets its own copies, so the strategy may go before the download ends.
    return runInBackground([merger = merger, networkData = std::move(networkData),
                            localPlistUrl = std::move(localPlistUrl), skipSyncQueue, keepWritten] {
        return download(merger, networkData, localPlistUrl, skipSyncQueue, keepWritten);
    });
}

ServerBarIndex KeepICloudAddOnlyStrategy::serverBar(const BookmarkCollections &server) const
{
    // An address without a host key gets no key at all, which the index counts as held. Two pages
    // of one host share a key, so either one satisfies the other.
    return ServerBarIndex(server, [](const QString &url) -> std::optional<QString> {
        const std::optional<BookmarkHostKey> key = BookmarkHostKey::fromUrlString(url);
        return key ? std::optional<QString>(BookmarkText::key(key->rawValue)) : std::nullopt;
    });
}

BookmarkSyncOutcome KeepICloudAddOnlyStrategy::download(const AddOnlyBookmarkMerger &merger,
    const ServerTreeText &networkData, const QUrl &localPlistUrl, bool skipSyncQueue, bool keepWritten)
{
    // Planned under the file's lock, again whenever another program changed the file meanwhile.
    BookmarkSyncOutcome outcome;
    const bool queued = !skipSyncQueue;
    const auto planFile = [&](PlistValue &file) {
        PlistDict *root = file.dict();
        if (!root)
            throw DomainError(QStringLiteral("KeepICloudAddOnlyStrategy"), -1, QStringLiteral("plist 根不是字典"));
        const AddOnlyBookmarkMerger::Plan plan = merger.plan(*root, networkData);
        // Both tests are needed: a plan may edit the tree without producing any record, and that
        // edit must still be written.
        if (plan.changes.empty() && !plan.treeEdited) {
            VLOG(QStringLiteral("KeepICloudAddOnly: 无需新增（服务器书签主机均已在同级存在）"));
            return false;
        }
        // The records are on disk before the file that needs them is; only their tokens are kept
        // while it is written.
        if (queued)
            SyncOutbox::shared().holdForWrite(plan.changes, localPlistUrl.toLocalFile());
        // Start afresh on every run: if a first plan had 3 changes and a repeated one has 2, the
        // outcome must hold 2 tokens, not 5.
        outcome.tokens.clear();
        outcome.summary.clear();
        for (const SafariSyncChange &change : plan.changes) {
            outcome.tokens << change.token();
            ++outcome.summary[change.type()];
        }
        return true;
    };
    std::shared_ptr<const WrittenFile> written;
    const auto write = [&] {
        return iCloudSyncTrigger::shared().updatePlistFileWithSync(
            localPlistUrl, planFile, false, keepWritten ? &written : nullptr);
    };
    // A false result drops the outcome built so far, including tokens planFile may have collected.
    if (!(queued ? SyncOutbox::shared().queueHeldAfter(write) : write()))
        return BookmarkSyncOutcome::none;

    outcome.didWrite = true;
    outcome.written = std::move(written);
    VLOG(QStringLiteral("KeepICloudAddOnly: 只增同步完成 变更=") + describeSummary(outcome.summary)
        + (queued && !outcome.tokens.isEmpty() ? QStringLiteral("，已入 SyncOutbox 待推 iCloud") : QString()));
    return outcome;
}
