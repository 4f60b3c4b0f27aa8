/*
 * Watches a bookmark file until the change records pending at the start have gone from it, and
 * reports each stage through the caller's stream. startSyncAndObserve() launches _runSync(), which
 * guards against a second run, keeps the two flags and closes the stream; observe() in between
 * does the reading, polling and judging. The flags have no lock, so calls belong on the main
 * thread, while the file reads go through runInBackground().
 */
#include "ICloudBookmarkSyncManager.h"

#include "BackgroundTask.h"
#include "Logger.h"
#include "iCloudSyncTrigger.h"

#include <QCoroTimer>

#include <chrono>
#include <cmath>

namespace {

using Clock = std::chrono::steady_clock;

// Nothing when the file cannot be read: that is no news of the agent's progress.
std::optional<QSet<QString>> pendingNow(const QUrl &plistUrl)
{
    return iCloudSyncTrigger::shared().readPendingTokens(plistUrl);
}

Clock::duration seconds(double value)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(value));
}

QString wholeSeconds(double value)
{
    // Cuts the fraction off, so 2.9 is shown as 2.
    return QString::number(qint64(std::trunc(value)));
}

} // namespace

QString BookmarkSyncStatus::description() const
{
    switch (kind) {
    case Kind::pending:
        return QStringLiteral("⏳ 等待同步开始");
    case Kind::syncing:
        return QStringLiteral("🔄 正在同步到 iCloud…");
    case Kind::success:
        return QStringLiteral("✅ iCloud 同步完成");
    case Kind::failure:
        break;
    }
    return QStringLiteral("❌ 同步失败: ") + message;
}

void ICloudBookmarkSyncManager::startSyncAndObserve(const QUrl &plistUrl, Stream stream, Parameters parameters)
{
    // The coroutine starts at once and runs up to its first suspension, so the stream can receive
    // statuses before this call returns. The error handler matters because no one awaits the task:
    // without it an exception would leave no trace in the log.
    _runSync(plistUrl, std::move(stream), parameters)
        .then([] {},
            [](const std::exception &error) {
                VLOG(QStringLiteral("ICloudBookmarkSyncManager: ") + QString::fromUtf8(error.what()));
            });
}

QCoro::Task<void> ICloudBookmarkSyncManager::_runSync(QUrl plistUrl, Stream stream, Parameters parameters)
{
    // A refused run gets its own failure and end, and leaves the flags alone because they belong
    // to the run in progress.
    if (m_isActive) {
        stream.yield(BookmarkSyncStatus::failure(QStringLiteral("已有同步正在运行")));
        stream.finish();
        co_return;
    }
    m_isActive = true;
    // Drops a cancel() made while no run was active; otherwise it would end this run at its first
    // check.
    m_cancelRequested = false;
    try {
        // observe() takes the stream by reference. That holds because this coroutine's frame owns
        // the stream and stays alive until the await is over.
        co_await observe(plistUrl, stream, parameters);
    } catch (...) {
        // The flags are reset before finish() so that a consumer may start the next run from
        // inside that callback. The normal path below keeps the same order.
        m_isActive = false;
        m_cancelRequested = false;
        stream.finish();
        throw;
    }
    m_isActive = false;
    m_cancelRequested = false;
    stream.finish();
    VLOG(QStringLiteral("ICloudBookmarkSyncManager: 流程结束"));
}

// The run between its start and its closing steps; returns when it closes.
QCoro::Task<bool> ICloudBookmarkSyncManager::observe(QUrl plistUrl, const Stream &stream, Parameters parameters)
{
    if (parameters.launchIfSafariNotRunning)
        iCloudSyncTrigger::shared().launchSafariInBackground();
    stream.yield({ BookmarkSyncStatus::Kind::pending, {} });
    VLOG(QStringLiteral("ICloudBookmarkSyncManager: 开始轮询同步状态"));

    auto readStart = [plistUrl] { return pendingNow(plistUrl); };
    const std::optional<QSet<QString>> startRead = co_await runInBackground(std::move(readStart));
    if (!startRead) {
        const QString message = QStringLiteral("无法读取书签文件");
        stream.yield(BookmarkSyncStatus::failure(message));
        VLOG(QStringLiteral("ICloudBookmarkSyncManager: ") + message);
        co_return false;
    }
    // The baseline for the whole run. Records added to the file later are not in it and cannot
    // delay success.
    const QSet<QString> start = *startRead;
    if (start.isEmpty()) {
        VLOG(QStringLiteral("ICloudBookmarkSyncManager: 无待同步变更，直接完成"));
        stream.yield({ BookmarkSyncStatus::Kind::success, {} });
        co_return true;
    }
    VLOG(QStringLiteral("ICloudBookmarkSyncManager: 检测到 %1 条待同步变更").arg(start.size()));
    stream.yield({ BookmarkSyncStatus::Kind::syncing, {} });

    const Clock::time_point deadline = Clock::now() + seconds(parameters.timeout);
    qsizetype fewest = start.size();
    std::optional<Clock::time_point> stallStart;
    // The deadline is checked only before a sleep, so a run can pass it by one interval and one
    // read: with a timeout of 30 and an interval of 2, a round begun at 29 still counts its result
    // at about 31.
    while (Clock::now() < deadline) {
        // Cancelling takes effect only here, after any sleep and read under way. It sends no
        // status; the consumer just sees the stream end.
        if (m_cancelRequested)
            co_return false;
        co_await QCoro::sleepFor(
            std::chrono::duration_cast<std::chrono::milliseconds>(seconds(parameters.pollInterval)));
        auto readNow = [plistUrl] { return pendingNow(plistUrl); };
        const std::optional<QSet<QString>> now = co_await runInBackground(std::move(readNow));
        if (!now)
            continue; // unreadable for now: neither progress nor success
        // intersect() changes its set, hence the copy. With A, B and C at the start and C and D
        // now, 1 remains; with only D left, 0 remain and the run succeeds.
        const qsizetype remaining = QSet<QString>(*now).intersect(start).size();
        if (remaining == 0) {
            stream.yield({ BookmarkSyncStatus::Kind::success, {} });
            VLOG(QStringLiteral("ICloudBookmarkSyncManager: 同步完成 ✅"));
            co_return true;
        }
        // Compared with the lowest count so far, so a record that comes back and goes again does
        // not pass for progress.
        if (remaining < fewest) {
            stream.yield({ BookmarkSyncStatus::Kind::syncing, {} });
            fewest = remaining;
            stallStart.reset();
            VLOG(QStringLiteral("ICloudBookmarkSyncManager: 剩余 %1 条待消费").arg(remaining));
            continue;
        }
        // The stall clock starts at the first poll without progress. With a threshold of 5 and
        // polls at 2, 4, 6 and 8 seconds, none making progress, it starts at 2 and the poll at 8
        // reports the stall.
        if (!stallStart) {
            stallStart = Clock::now();
            continue;
        }
        if (Clock::now() - *stallStart >= seconds(parameters.stallThreshold)) {
            const QString message = QStringLiteral("同步停滞: 剩余 %1 条 ").arg(remaining)
                + wholeSeconds(parameters.stallThreshold) + QStringLiteral("s 未消费");
            stream.yield(BookmarkSyncStatus::failure(message));
            VLOG(QStringLiteral("ICloudBookmarkSyncManager: ") + message);
            co_return false;
        }
    }
    const QString message = QStringLiteral("同步超时（") + wholeSeconds(parameters.timeout) + QStringLiteral("s）");
    stream.yield(BookmarkSyncStatus::failure(message));
    VLOG(QStringLiteral("ICloudBookmarkSyncManager: ") + message);
    co_return false;
}
