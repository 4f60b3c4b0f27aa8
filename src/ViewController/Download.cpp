#include "ViewController.h"

#include "BackgroundTask.h"
#include "BookmarkCollection.h"
#include "CompareV2.h"
#include "JsonNumbers.h"
#include "Logger.h"
#include "NetworkUtils.h"
#include "OwnUploads.h"
#include "ReplyCaps.h"
#include "SyncStrategy/BookmarkSyncStrategy.h"
#include "SyncStrategy/LastSyncedBar.h"
#include "Timing.h"
#include "UnsentEdits.h"
#include "VerdanePayload.h"
#include "iCloudSyncTrigger.h"
#include "platform/Heap.h"
#include "platform/PlistArena.h"
#include "platform/PlistCodec.h"
#include "platform/UserDefaults.h"
#include "platform/WrittenFile.h"

#include <QCoroFuture>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>
#include <utility>

namespace {

const QString kRule = QString(42, QLatin1Char('='));
const QString kLastVersionKey = QStringLiteral("lastVersion");
const QString kUserAgent = QStringLiteral(
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36");

void findBingInNet(const BookmarkCollections &nodes, int depth)
{
    const QString bing = QStringLiteral("必应");
    for (const BookmarkCollection &node : nodes) {
        if (node.url) {
            if (node.title.contains(bing) || node.url->contains(QLatin1String("bing")))
                VLOG(QStringLiteral("[Debug][下载] 服务器命中必应书签: title=%1 url=%2 id=%3")
                         .arg(Logger::outside(node.title), Logger::outside(*node.url), Logger::outside(node.id)));
            continue;
        }
        if (node.title.contains(bing))
            VLOG(QStringLiteral("[Debug][下载] 服务器命中必应文件夹: title=%1 id=%2")
                     .arg(Logger::outside(node.title), Logger::outside(node.id)));
        if (node.children)
            findBingInNet(*node.children, depth + 1);
    }
}

// Whether the server's text may hold what the troubleshooting lines look for: only then is it worth
// decoding for them. An escape may spell anything, so a text with one is decoded too.
bool mayMentionBing(const QByteArray &networkData)
{
    return networkData.contains("bing") || networkData.contains(QStringLiteral("必应").toUtf8())
        || networkData.contains("\\u");
}

BookmarkSyncPreference downloadPreference(bool keepsICloud)
{
    return keepsICloud ? BookmarkSyncPreference::keepICloud : BookmarkSyncPreference::ignoreICloud;
}

// Two trees hold the same bookmarks and folders, in the same order, whatever their ids.
bool sameBookmarks(const BookmarkCollections &one, const BookmarkCollections &other)
{
    if (one.size() != other.size())
        return false;
    for (std::size_t i = 0; i < one.size(); ++i) {
        const BookmarkCollection &a = one[i];
        const BookmarkCollection &b = other[i];
        if (a.title != b.title || a.url != b.url || a.children.has_value() != b.children.has_value())
            return false;
        if (a.children && !sameBookmarks(*a.children, *b.children))
            return false;
    }
    return true;
}

// Whether the server's tree lacks a bookmark or folder of the file: an overwrite with it drops part
// of the file. Counted as dropping when either cannot be read.
bool serverLacksPartOfFile(const QUrl &file, const PackedTreeText &serverTree, BookmarkSyncPreference preference)
{
    try {
        const std::optional<BookmarkCollections> local
            = BookmarkCollection::decodeText(VerdanePayload::buildPayload(file));
        if (!local)
            return true;
        const BookmarkCollections server = BookmarkCollection::decodePacked(serverTree);
        return BookmarkSyncStrategyResolver::make(preference)->serverBar(server).lacksPartOf(*local);
    } catch (...) {
        return true;
    }
}

// The file as a download left it: its payload's fingerprint (none when no payload can be built)
// and whether its bookmarks bar holds anything the server's tree lacks.
struct MergedFile
{
    std::optional<QString> fingerprint;
    bool holdsWhatServerLacks = false;
    // The file holds the server's tree as it is: nothing of it is pending.
    bool isServerTree = false;
    // The file's bar as the strategy matches nodes: what both sides agree on when nothing is pending.
    std::optional<ServerBarIndex> bar;
    // Another program changed the file after the download wrote it: an edit not yet sent.
    bool editedSinceWrite = false;
    // The digest of the bytes the download wrote, when it wrote.
    std::optional<QString> fileMD5;
};

// The file is read first, alone: its payload is the costliest part. The server's bar is indexed
// after, beside the payload's tree only. What the server lacks counts as this machine's own only
// when the bar last synced lacks it too: otherwise it was removed elsewhere. A file the download
// wrote is read as it was written, whatever is at the path by now; it is let go once read.
MergedFile readMergedFile(const QUrl &file, std::shared_ptr<const WrittenFile> written,
    const PackedTreeText &serverTree, const BookmarkDownloadStrategy &strategy)
{
    MergedFile merged;
    try {
        // What the merge and the write let go goes back to the system before the file is read.
        Heap::release();
        QString payload = written ? VerdanePayload::buildPayload(written->file()) : VerdanePayload::buildPayload(file);
        std::optional<LockedFile::Version> writtenVersion;
        if (written) {
            merged.editedSinceWrite = !written->isAtPath();
            // Written to past its lock, it may no longer hold what was written: nothing of it is taken.
            if (!written->holdsWhatWasWritten())
                return merged;
            merged.fileMD5 = ViewController::md5(written->file());
            writtenVersion = written->version();
            written.reset();
        }
        merged.fingerprint = VerdanePayload::md5(payload);
        // The next look at the file as written needs no second read of it.
        if (writtenVersion)
            UnsentEdits::noteFingerprint(file.toLocalFile(), *writtenVersion, *merged.fingerprint);
        // The file's tree, let go as the payload was written, goes back to the system before the
        // payload's tree is built in blocks of its own; the payload's text goes once encoded. The
        // blocks kept for the next read of a file go too: what follows reads none.
        Heap::release();
        PlistArena::giveBackKeptBlocks();
        const std::optional<BookmarkCollections> local = BookmarkCollection::decodeText(std::move(payload));
        if (!local)
            return merged;
        std::optional<ServerBarIndex> serverBar;
        try {
            {
                // The server's text goes once its tree is read, and the tree once it is indexed.
                const BookmarkCollections server = BookmarkCollection::decodePacked(serverTree);
                merged.isServerTree = sameBookmarks(*local, server);
                serverBar = strategy.serverBar(server);
            }
            if (const std::optional<PlistValue> lastSynced = LastSyncedBar::load(strategy.preference()))
                serverBar->include(*lastSynced);
        } catch (...) {
            return merged;
        }
        merged.holdsWhatServerLacks = serverBar->lacksPartOf(*local);
        serverBar.reset();
        merged.bar = strategy.serverBar(*local);
    } catch (...) { }
    return merged;
}

} // namespace

QString ViewController::storedVersion()
{
    const PlistValue value = UserDefaults::standard().object(kLastVersionKey);
    if (const std::optional<qint64> number = value.integer())
        return QString::number(*number);
    return value.string().value_or(QString());
}

std::optional<qint64> ViewController::parseVersion(const QString &text)
{
    return JsonNumbers::decimal(text);
}

bool ViewController::isServerVersionUnmerged(const QString &stored, const QString &fromServer)
{
    const std::optional<qint64> server = parseVersion(fromServer);
    if (!server || *server <= 0)
        return false;
    const std::optional<qint64> merged = parseVersion(stored);
    return !merged || *merged != *server;
}

QMap<QString, QString> ViewController::versionCheckHeaders()
{
    return { { QStringLiteral("User-Agent"), kUserAgent }, { QStringLiteral("browser"), QStringLiteral("Safari") },
        { QStringLiteral("code"), QStringLiteral("1006") }, { QStringLiteral("identify"), global_identify } };
}

bool ViewController::keepsICloudBookmarks() const
{
    return UserDefaults::standard().boolean(kKeepICloudKey);
}

void ViewController::setKeepsICloudBookmarks(bool value)
{
    if (value == keepsICloudBookmarks() || !saveSwitch(kKeepICloudKey, value))
        return;
    VLOG(value ? QStringLiteral("保留 iCloud 书签已开启：下载只新增，不改/删/移动")
               : QStringLiteral("保留 iCloud 书签已关闭：下载将完全覆盖本地书签栏"));
}

void ViewController::forgetSyncBaselines()
{
    UserDefaults &defaults = UserDefaults::standard();
    defaults.setInteger(kLastVersionKey, 0);
    defaults.remove(VerdanePayload::kLastPayloadMD5Key);
    defaults.synchronize();
    LastSyncedBar::forget();
    GLOBAL_LAST_MD5.clear();
    OwnUploads::forget();
}

QCoro::Task<void> ViewController::rememberSyncedPayload(QString payload)
{
    auto keep = [text = std::make_shared<QString>(std::move(payload)),
                    preference = downloadPreference(keepsICloudBookmarks())] {
        try {
            if (const std::optional<BookmarkCollections> tree = BookmarkCollection::decodeText(std::move(*text)))
                LastSyncedBar::save(preference, BookmarkSyncStrategyResolver::make(preference)->serverBar(*tree));
        } catch (...) { }
        return true;
    };
    co_await runInBackground(std::move(keep));
}

void ViewController::checkVersion()
{
    QPointer<ViewController> weak(this);
    enqueueSync([weak]() -> QCoro::Task<void> {
        if (weak)
            co_await weak->performVersionCheck();
    });
}

QCoro::Task<void> ViewController::performVersionCheck(bool userAsked)
{
    QPointer<ViewController> weak(this);
    const UnsentEdits::Login login = UnsentEdits::Login::current();
    bool succeeded = false;
    KeptByMerge kept = KeptByMerge::nothing;
    // Every exit runs the completion steps.
    const auto complete = [&] {
        SyncState::setIsUpdatingFromWebSocket(false);
        // A check never leaves a running download badge behind.
        if (currentSyncBadge == SyncBadgeStatus::downloading && !succeeded)
            setSyncBadge(SyncBadgeStatus::none);
        // Edits the merge kept but nobody sent are sent now; a failed merge masked nothing. A check
        // that decided (whatever it decided) settles the sync: edits still unsent are sent.
        if (!recheckLocalChangesAfterSync(succeeded ? kept : KeptByMerge::nothing) && succeeded)
            settleUnsentEdits();
        finishManualProgress(!succeeded);
    };

    if (isAwaitingBookmarkRestore) {
        VLOG(QStringLiteral("⏭️ 跳过版本检查：等待书签文件重建"));
        complete();
        co_return;
    }
    // Nothing is asked for nobody: the server would only refuse a check without a session.
    if (global_identify.isEmpty()) {
        VLOG(QStringLiteral("❌ 未登录（无会话令牌），无法检查书签版本，请先登录"));
        setSyncBadge(SyncBadgeStatus::error);
        complete();
        co_return;
    }
    // Nothing is downloaded that no file could take.
    if (!grantedWatchedFile()) {
        complete();
        co_return;
    }

    QElapsedTimer clock;
    clock.start();
    updateSelectedServerURL();
    VLOG(kRule);
    VLOG(QStringLiteral("HTTP 请求信息:"));
    VLOG(QStringLiteral("  - 目标服务器: ") + selectedServerURL);
    VLOG(QStringLiteral("  - 请求方法: POST"));
    VLOG(QStringLiteral("  - 请求代码: 1006 (检查书签版本)"));
    VLOG(QStringLiteral("  - 用户标识: ") + Logger::maskToken(global_identify));
    VLOG(kRule);
    VLOG(QStringLiteral("正在发送 HTTP 请求到: ") + selectedServerURL);

    const double sentAt = double(clock.nsecsElapsed()) / 1e6;
    std::exception_ptr failure;
    NetworkUtils::TreeReply fetched;
    try {
        fetched = co_await NetworkUtils::fetchServerTree(QStringLiteral("POST"), selectedServerURL,
            versionCheckHeaders(), QLatin1StringView("data"), ReplyCaps::bookmarkTree());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!weak)
        co_return;
    // The answer belongs to a login that has ended: nothing of it is taken.
    if (login.hasEnded()) {
        complete();
        co_return;
    }

    if (!failure) {
        const double now = double(clock.nsecsElapsed()) / 1e6;
        VLOG(QStringLiteral("[Debug] 排队等待耗时: %1ms, 网络请求耗时: %2ms, 总耗时: %3ms")
                 .arg(sentAt, 0, 'f', 1)
                 .arg(now - sentAt, 0, 'f', 1)
                 .arg(now, 0, 'f', 1));
        stepManualProgress(0.45);

        const QJsonObject &reply = fetched.object;
        if (!reply.value(QStringLiteral("version")).isString()) {
            // A refusal (an expired session, say) is a failure the user sees, and so is a version
            // given as a number, which is refused; any other reply without a version ends the check
            // quietly.
            if (reply.value(QStringLiteral("success")) == QJsonValue(false)
                || reply.value(QStringLiteral("version")).isDouble()) {
                const QJsonValue message = reply.value(QStringLiteral("message"));
                VLOG(QStringLiteral("❌ 版本检查被服务器拒绝: ")
                    + Logger::outside(message.isString() ? message.toString() : QStringLiteral("服务器拒绝")));
                setSyncBadge(SyncBadgeStatus::error);
            }
            complete();
            co_return;
        }
        const QString serverVersion = reply.value(QStringLiteral("version")).toString();
        // A download the user asked for takes the server's version, whatever was merged before.
        QString oldVersion = userAsked ? QStringLiteral("0") : storedVersion();
        if (!fetched.tree) {
            VLOG(QStringLiteral("数据错误"));
            complete();
            co_return;
        }
        // The tree came as UTF-8, half the memory of its text. Each step of a download below reads
        // the whole file on a worker of its own; what one step freed is handed back as the next
        // begins, which would not reuse another thread's free memory.
        QByteArray networkData = *std::exchange(fetched.tree, std::nullopt);
        // A tree no bookmark file could hold is refused before anything is built of it.
        const bool tooLarge = co_await refusesOversizedTree(networkData);
        if (!weak)
            co_return;
        if (tooLarge || login.hasEnded()) {
            complete();
            co_return;
        }
        Heap::releaseInBackground();
        // Troubleshooting output only: it runs beside the check instead of delaying it.
        const QFuture<void> dump = QtConcurrent::run([networkData] {
            try {
                if (mayMentionBing(networkData))
                    findBingInNet(BookmarkCollection::decodeArray(networkData), 0);
            } catch (...) { }
        });
        // The file may have gone, or the session with it, while the request was out.
        const std::optional<QUrl> file = grantedWatchedFile();
        if (!file) {
            complete();
            co_return;
        }

        // The version holding this machine's own last upload is merged already: the file may hold
        // edits made since, which go with their own upload. A download the user asked for applies
        // the server's version whatever it holds.
        if (!userAsked && isServerVersionUnmerged(oldVersion, serverVersion)) {
            const bool own = co_await takeAsOwnVersion(networkData, serverVersion);
            if (!weak)
                co_return;
            if (own)
                oldVersion = serverVersion;
        }
        if (login.hasEnded()) {
            complete();
            co_return;
        }

        // The payload fingerprint of the file before this check changed it, once read.
        std::optional<QString> fingerprintBefore;
        if (m_firstCheckAfterStart) {
            // Edits left at the last quit, or kept by the account at its last logout, go to the
            // server only when it holds the version this machine last synced; any other version is
            // merged first.
            m_firstCheckAfterStart = false;
            auto fingerprint = [url = *file] { return UnsentEdits::fingerprintOf(url); };
            fingerprintBefore = co_await runInBackground(std::move(fingerprint));
            if (!weak)
                co_return;
            if (login.hasEnded()) {
                complete();
                co_return;
            }
            Heap::releaseInBackground();
            const bool serverHoldsUnmerged = isServerVersionUnmerged(oldVersion, serverVersion);
            if (dashboardAutoSyncAllowed() && UnsentEdits::differ(fingerprintBefore) && !serverHoldsUnmerged) {
                VLOG(QStringLiteral("版本未发生变化: 旧版本[%1] -> 新版本[%2]")
                         .arg(Logger::outside(oldVersion), Logger::outside(serverVersion)));
                VLOG(QStringLiteral("📤 发现上次退出或登出前未上传的书签变更，服务器没有更新的版本，现在上传"));
                const bool uploaded = co_await submitVerdanePayloadUpload(*file);
                if (!weak)
                    co_return;
                // An upload that failed is decided again by the next check.
                m_firstCheckAfterStart = !uploaded;
                setSyncBadge(uploaded ? SyncBadgeStatus::success : SyncBadgeStatus::error);
                succeeded = uploaded;
                complete();
                co_return;
            }
            // Otherwise the first check after a start takes whatever the server holds.
            oldVersion = QStringLiteral("0");
        }
        if (!isServerVersionUnmerged(oldVersion, serverVersion)) {
            VLOG(QStringLiteral("版本未发生变化: 旧版本[%1] -> 新版本[%2]")
                     .arg(Logger::outside(oldVersion), Logger::outside(serverVersion)));
            setSyncBadge(SyncBadgeStatus::uptodate);
            succeeded = true;
            complete();
            co_return;
        }

        const MergeOutcome merged
            = co_await mergeServerVersion(*file, std::move(networkData), oldVersion, serverVersion, fingerprintBefore, dump);
        if (!weak)
            co_return;
        succeeded = merged.succeeded;
        kept = merged.kept;
        failure = merged.failure;
    }

    if (failure)
        reportVersionCheckFailure(failure);
    complete();
}

void ViewController::reportVersionCheckFailure(const std::exception_ptr &failure)
{
    VLOG(QStringLiteral("检查版本时发生错误: ") + Logger::outside(errorDescription(failure)));
    if (isPlistAccessDeniedError(failure))
        promptForFullDiskAccessIfNeeded();
    setSyncBadge(SyncBadgeStatus::error);
}

QCoro::Task<bool> ViewController::mergeServerVersionBeforeUpload(QUrl url)
{
    QPointer<ViewController> weak(this);
    // Without a session or a grant the upload sends nothing, and says so itself.
    if (global_identify.isEmpty() || !accountHoldsGrantFor(url))
        co_return true;
    // A login that ended while the request was out merges nothing: its file and settings are left.
    const UnsentEdits::Login login = UnsentEdits::Login::current();
    VLOG(QStringLiteral("🔎 上传前先核对服务器版本 (code 1006)"));
    const QString failed = QStringLiteral("❌ 上传前核对服务器版本失败，本次不上传: ");
    NetworkUtils::TreeReply fetched;
    try {
        fetched = co_await NetworkUtils::fetchServerTree(QStringLiteral("POST"), selectedServerURL,
            versionCheckHeaders(), QLatin1StringView("data"), ReplyCaps::bookmarkTree());
    } catch (...) {
        if (weak)
            VLOG(failed + Logger::outside(errorDescription(std::current_exception())));
        co_return false;
    }
    if (!weak || login.hasEnded())
        co_return false;
    const QJsonValue version = fetched.object.value(QStringLiteral("version"));
    if (!version.isString()) {
        VLOG(failed + QStringLiteral("回复中没有版本"));
        co_return false;
    }
    const QString serverVersion = version.toString();
    const QString mergedVersion = storedVersion();
    if (!isServerVersionUnmerged(mergedVersion, serverVersion)) {
        // The tree of the version merged already is let go unread.
        VLOG(QStringLiteral("✅ 服务器版本[%1]本机已合并，继续上传").arg(Logger::outside(serverVersion)));
        co_return true;
    }
    if (!fetched.tree) {
        VLOG(QStringLiteral("数据错误"));
        co_return false;
    }
    QByteArray networkData = *std::exchange(fetched.tree, std::nullopt);
    // The reply to an upload names no version: the one after this machine's last upload holds
    // that upload, and is merged already.
    const bool ownUpload = co_await takeAsOwnVersion(networkData, serverVersion);
    if (!weak || login.hasEnded())
        co_return false;
    if (ownUpload)
        co_return true;
    VLOG(QStringLiteral("🔀 服务器有本机未合并的版本，先按下载策略合并，再以合并后的文件构建 payload"));
    const bool tooLarge = co_await refusesOversizedTree(networkData);
    if (!weak || tooLarge || login.hasEnded())
        co_return false;
    Heap::releaseInBackground();
    const MergeOutcome merged = co_await mergeServerVersion(
        url, std::move(networkData), mergedVersion, serverVersion, std::nullopt, QFuture<void>());
    if (!weak)
        co_return false;
    if (merged.failure)
        reportVersionCheckFailure(merged.failure);
    co_return merged.succeeded;
}

void ViewController::recordOwnVersion(const QString &serverVersion)
{
    const qint64 version = *parseVersion(serverVersion);
    // The version checked before the upload went out: any between it and this one was taken while
    // the upload was on its way, and the upload replaced it.
    const std::optional<qint64> checked = parseVersion(storedVersion());
    if (checked && *checked > 0 && version > *checked + 1) {
        const QString skipped = version == *checked + 2
            ? QStringLiteral("[%1]").arg(*checked + 1)
            : QStringLiteral("[%1]至[%2]").arg(*checked + 1).arg(version - 1);
        VLOG(QStringLiteral("⚠️ 本机上传的书签成为服务器版本[%1]，其间本机未合并的版本%2可能已被替换，可在历史版本中恢复")
                 .arg(version)
                 .arg(skipped));
    }
    UserDefaults &defaults = UserDefaults::standard();
    defaults.setInteger(kLastVersionKey, version);
    defaults.synchronize();
    VLOG(QStringLiteral("✅ 服务器版本[%1]即本机上次上传的书签，记为已合并").arg(version));
}

QCoro::Task<bool> ViewController::refusesOversizedTree(QByteArray networkData)
{
    QPointer<ViewController> weak(this);
    auto measure = [networkData = std::move(networkData)] { return BookmarkCollection::exceedsFileLimit(networkData); };
    const bool tooLarge = co_await runInBackground(std::move(measure));
    if (!weak || !tooLarge)
        co_return tooLarge;
    VLOG(QStringLiteral("❌ 服务器书签树写入书签文件将超过 %1 字节，书签文件无法容纳，已拒绝，未写入")
             .arg(ReplyCaps::bookmarkTree()));
    setSyncBadge(SyncBadgeStatus::error);
    co_return true;
}

QCoro::Task<ViewController::MergeOutcome> ViewController::mergeServerVersion(QUrl file, QByteArray networkData,
    QString oldVersion, QString serverVersion, std::optional<QString> fingerprintBefore, QFuture<void> dump)
{
    QPointer<ViewController> weak(this);
    MergeOutcome result;
    const quint64 number = ++m_mergesStarted;
    // Once the login it started under has ended, the merge writes neither the file nor the settings.
    const UnsentEdits::Login login = UnsentEdits::Login::current();
    // A server restored to an earlier version holds a tree this machine never merged either.
    const std::optional<qint64> lastSynced = parseVersion(storedVersion());
    if (lastSynced && *parseVersion(serverVersion) < *lastSynced)
        VLOG(QStringLiteral("⚠️ 服务器版本回退: 旧版本[%1] -> 新版本[%2]，本机未合并过该版本，先按下载策略合并")
                 .arg(Logger::outside(storedVersion()), Logger::outside(serverVersion)));
    else
        VLOG(QStringLiteral("版本发生变化: 旧版本[%1] -> 新版本[%2]")
                 .arg(Logger::outside(oldVersion), Logger::outside(serverVersion)));
    const std::shared_ptr<SyncState::SavingPlistHold> saving = SyncState::holdSavingPlist();
    try {
        // The tree's text is held packed from here on: beside the file's tree and the server's,
        // while the file is merged and written, it would cost more than the file itself.
        auto pack = [text = std::make_shared<QByteArray>(std::move(networkData))] {
            return PackedTreeText::pack(std::exchange(*text, QByteArray()));
        };
        const PackedTreeText packedTree = co_await runInBackground(std::move(pack));
        if (!weak || login.hasEnded())
            co_return result;
        // The payload does not hold the change records, so it is read while they are pruned.
        std::optional<QFuture<std::optional<QString>>> before;
        if (!fingerprintBefore)
            before = QtConcurrent::run(&UnsentEdits::fingerprintOf, file);
        auto prune = [url = file]() -> std::optional<QString> {
            try {
                const int removed = CompareV2().pruneOrphanedSyncAdds(url);
                if (removed > 0)
                    VLOG(QStringLiteral("CompareV2: 已清理 %1 条孤儿 Add（节点已不存在）").arg(removed));
                return std::nullopt;
            } catch (...) {
                return errorDescription(std::current_exception());
            }
        };
        if (const std::optional<QString> pruneError = co_await runInBackground(std::move(prune)))
            VLOG(QStringLiteral("CompareV2: 清理孤儿 Add 失败(不阻断下载): ") + *pruneError);
        if (before)
            fingerprintBefore = co_await *before;
        if (!weak)
            co_return result;
        if (login.hasEnded()) {
            VLOG(QStringLiteral("⏭️ 会话已结束：不合并服务器版本，书签文件与同步基线保持原样"));
            co_return result;
        }
        Heap::releaseInBackground();
        const BookmarkSyncPreference preference = downloadPreference(keepsICloudBookmarks());
        const bool overwrites = preference.value() == BookmarkSyncPreference::ignoreICloud;
        // Edits not yet on the server: the file's payload no longer matches the one last synced.
        const bool editsUnsent = UnsentEdits::differ(fingerprintBefore);
        // The file is this machine's upload whose answer never came: a version built on it holds
        // the edits, and an overwrite with it drops nothing the server's tree holds.
        const std::optional<OwnUploads::Sent> unanswered = OwnUploads::unanswered();
        bool dropsEdits = editsUnsent;
        if (overwrites && editsUnsent && unanswered && fingerprintBefore == unanswered->fingerprint) {
            auto compare
                = [url = file, packedTree, preference] { return serverLacksPartOfFile(url, packedTree, preference); };
            dropsEdits = co_await runInBackground(std::move(compare));
            if (!weak || login.hasEnded())
                co_return result;
        }
        // An overwrite puts the server's version in their place: they are kept in a backup.
        std::optional<QString> backup;
        if (overwrites && dropsEdits) {
            auto keep = [url = file] { return iCloudSyncTrigger::shared().backupBookmarksFile(url); };
            backup = co_await runInBackground(std::move(keep));
            if (!weak || login.hasEnded())
                co_return result;
            // Said before the write: should the application end there, the log still tells where
            // the edits are.
            if (backup)
                VLOG(QStringLiteral("💾 下载策略[%1]: 本地尚未上传的变更已先备份到 %2")
                         .arg(preference.displayName(), *backup));
        }
        const std::unique_ptr<BookmarkDownloadStrategy> strategy = BookmarkSyncStrategyResolver::make(preference);
        VLOG(QStringLiteral("下载策略: ") + preference.displayName());
        setSyncPhase(SyncPhase::writing());
        stepManualProgress(0.7);
        BookmarkSyncOutcome outcome = co_await strategy->apply(packedTree, file, false, true);
        // The records are queued: their tokens, a million for a large new account, go now.
        outcome.tokens = QStringList();
        if (!weak)
            co_return result;
        Heap::releaseInBackground();
        // A logout took the session's baselines along: nothing is stored for a session gone.
        if (login.hasEnded()) {
            VLOG(QStringLiteral("⏭️ 会话已结束：下载已写盘，不记录版本与同步基线"));
            saving->release();
            co_return result;
        }

        UserDefaults &defaults = UserDefaults::standard();
        defaults.setInteger(kLastVersionKey, *parseVersion(serverVersion));
        defaults.synchronize();
        // Another version was merged: none after it holds this machine's upload until its next one.
        OwnUploads::forget();
        if (outcome.didWrite)
            VLOG(QStringLiteral("下载策略[%1]: 已写盘 %2，变更已入 SyncOutbox(待推 Apple iCloud)")
                     .arg(preference.displayName(), describeSummary(outcome.summary)));
        else
            VLOG(QStringLiteral("下载策略[%1]: 0 条变更（书签栏与服务器一致；其他书签按产品决定不同步）")
                     .arg(preference.displayName()));
        stepManualProgress(0.9);

        // The troubleshooting output ended long ago: its copy of the tree's text is surely gone
        // before the file is read back.
        co_await dump;
        if (!weak)
            co_return result;
        // The written file is let go as soon as it is read, not when the read's task goes.
        auto written = std::make_shared<std::shared_ptr<const WrittenFile>>(std::move(outcome.written));
        auto read = [url = file, written, packedTree, strategy = strategy.get()] {
            return readMergedFile(url, std::exchange(*written, nullptr), packedTree, *strategy);
        };
        MergedFile merged = co_await runInBackground(std::move(read));
        if (!weak || login.hasEnded())
            co_return result;
        // What the download wrote is what is synced; the edit made since waits for its upload.
        if (merged.editedSinceWrite) {
            VLOG(QStringLiteral("📝 下载写盘后书签又有变化，等待上传"));
            setUploadRetryCount(0);
            armUploadDebounce(double(Timing::kUploadDebounce.count()) / 1000.0, file);
        }
        if (backup && merged.fingerprint != fingerprintBefore)
            VLOG(QStringLiteral("⚠️ 下载策略[%1]: 服务器的新版本替换了本地尚未上传的变更，原书签已备份到 %2")
                     .arg(preference.displayName(), *backup));
        // What the merge kept of this machine's own stays pending: bookmarks the server's tree
        // lacks, and under add-only every edit not yet sent, unless the file now is the server's tree.
        const bool keptEdits = !merged.isServerTree && (merged.holdsWhatServerLacks || (!overwrites && editsUnsent));
        if (keptEdits)
            result.kept = editsUnsent ? KeptByMerge::localEdits : KeptByMerge::nodesServerLacks;
        if (!keptEdits && merged.fingerprint) {
            defaults.setString(VerdanePayload::kLastPayloadMD5Key, *merged.fingerprint);
            defaults.synchronize();
            VLOG(QStringLiteral("CompareV2: 已按盘面校准 payload 基线 (%1…)").arg(merged.fingerprint->left(8)));
            // The file as written is in step with the server: seeing it is not a change to send.
            if (!merged.editedSinceWrite)
                commitMD5Baseline(merged.fileMD5);
            if (merged.bar) {
                auto keep = [bar = std::move(*merged.bar), preference] {
                    LastSyncedBar::save(preference, bar);
                    return true;
                };
                co_await runInBackground(std::move(keep));
                if (!weak)
                    co_return result;
            }
        }
        refreshICloudSyncStatus(true);
        setSyncBadge(SyncBadgeStatus::success);
        result.succeeded = true;
        if (result.kept == KeptByMerge::nothing)
            m_settledMerge = number;
    } catch (...) {
        result.failure = std::current_exception();
    }
    if (!weak)
        co_return result;
    saving->release();
    VLOG(QStringLiteral("清除 isSavingPlist 标志"));
    co_return result;
}

std::optional<QUrl> ViewController::grantedWatchedFile() const
{
    const std::optional<QUrl> file = SyncState::watch_url();
    if (!file) {
        VLOG(QStringLiteral("错误: watch_url 为 nil"));
        return std::nullopt;
    }
    if (!accountHoldsGrantFor(*file)) {
        VLOG(QStringLiteral("⏭️ 跳过版本检查：当前账号未授权此书签文件"));
        return std::nullopt;
    }
    return file;
}

bool ViewController::recheckLocalChangesAfterSync(KeptByMerge kept)
{
    const bool pendingLocalEdits = kept != KeptByMerge::nothing;
    const std::optional<QDateTime> skippedAt = SyncState::lastSkippedFileEventAt();
    if (!skippedAt && !pendingLocalEdits)
        return false;
    SyncState::setLastSkippedFileEventAt(std::nullopt);
    const bool withinWindow = skippedAt
        && skippedAt->msecsTo(QDateTime::currentDateTime()) < Timing::scaled(Timing::kCatchUpWindow).count();
    if (!withinWindow && !pendingLocalEdits)
        return false;
    // With automatic sync off a download sends nothing: the edits wait for the user's upload.
    if (!dashboardAutoSyncAllowed()) {
        if (pendingLocalEdits)
            VLOG(QStringLiteral("recheckLocalChangesAfterSync: 自动同步已关闭，本地未上传的变更留待之后上传"));
        return false;
    }
    const std::optional<QUrl> file = SyncState::watch_url();
    if (!file)
        return false;
    if (withinWindow)
        VLOG(QStringLiteral("recheckLocalChangesAfterSync: 窗口期内有跳过事件，补检文件变更"));
    if (kept == KeptByMerge::localEdits)
        VLOG(QStringLiteral("recheckLocalChangesAfterSync: 合并前有未上传的本地变更，补检文件变更"));
    else if (kept == KeptByMerge::nodesServerLacks)
        VLOG(QStringLiteral("recheckLocalChangesAfterSync: 本地有服务器上没有的书签，补检文件变更"));
    QPointer<ViewController> weak(this);
    enqueueSync([weak, url = *file, login = UnsentEdits::Login::current()]() -> QCoro::Task<void> {
        if (!weak || login.hasEnded())
            co_return;
        const FileObservation observation = co_await weak->observeFileChange(url);
        if (!weak || login.hasEnded())
            co_return;
        if (!observation.changed || !observation.observedMD5) {
            VLOG(QStringLiteral("recheckLocalChangesAfterSync: 无真实变更（MD5 未变）"));
            co_return;
        }
        VLOG(QStringLiteral("recheckLocalChangesAfterSync: 检测到真实变更，触发上传"));
        co_await weak->triggerUploadForFile(url, observation.observedMD5);
    });
    return true;
}

void ViewController::settleUnsentEdits()
{
    // With automatic sync off the edits wait for the user's upload.
    if (!dashboardAutoSyncAllowed())
        return;
    const std::optional<QUrl> file = SyncState::watch_url();
    if (!file)
        return;
    QPointer<ViewController> weak(this);
    enqueueSync([weak, url = *file, login = UnsentEdits::Login::current()]() -> QCoro::Task<void> {
        // A wait armed, or an upload queued, sends them.
        if (!weak || login.hasEnded() || weak->debounceTimer || weak->m_uploadsUnderWay > 0)
            co_return;
        auto read = [url] { return UnsentEdits::fingerprintOf(url); };
        const std::optional<QString> fingerprint = co_await runInBackground(std::move(read));
        if (!weak || login.hasEnded() || !fingerprint || !UnsentEdits::differ(fingerprint) || weak->debounceTimer)
            co_return;
        VLOG(QStringLiteral("📤 本地书签有尚未上传的变更，现在上传"));
        // The file is not the one last synced: bytes seen before tell nothing of what is sent.
        weak->GLOBAL_LAST_MD5.clear();
        weak->setUploadRetryCount(0);
        // They wait as an edit does, so that one still being made goes with them.
        weak->armUploadDebounce(double(Timing::kUploadDebounce.count()) / 1000.0, url);
    });
}

QCoro::Task<void> ViewController::triggerUploadForFile(QUrl url, std::optional<QString> observedMD5)
{
    QPointer<ViewController> weak(this);
    const ChainUpload uploaded = co_await uploadAfterVersionCheck(url, std::move(observedMD5));
    if (!weak)
        co_return;
    const bool ok = uploaded.ok;
    if (ok)
        commitMD5Baseline(uploaded.fileMD5);
    VLOG(ok ? QStringLiteral("recheckLocalChangesAfterSync: 补传成功")
            : QStringLiteral("recheckLocalChangesAfterSync: 补传失败"));
}

bool ViewController::verdaneContainerExists(const QUrl &url) const
{
    try {
        const PlistValue root = PlistCodec::readFile(url.toLocalFile());
        const PlistDict *dict = root.dict();
        const PlistArray *children = dict ? dict->value(QStringLiteral("Children")).array() : nullptr;
        if (!children)
            return false;
        for (const PlistValue &child : *children) {
            const PlistDict *node = child.dict();
            if (node && node->value(QStringLiteral("Title")).string() == QStringLiteral("Verdane"))
                return true;
        }
    } catch (...) { }
    return false;
}

void ViewController::performManualDownload()
{
    ManualDownload();
}

void ViewController::ManualDownload(QObject *)
{
    VLOG(QStringLiteral("开始手动同步"));
    setSyncBadge(SyncBadgeStatus::downloading);
    beginManualProgress(MBSyncProgress::Kind::download);
    // The check applies the server's version whatever was merged before; until it has an answer
    // nothing stored changes, so a download that fails changes nothing.
    QPointer<ViewController> weak(this);
    enqueueSync([weak]() -> QCoro::Task<void> {
        if (weak)
            co_await weak->performVersionCheck(true);
    });
    VLOG(QStringLiteral("结束手动同步"));
}
