// The hand-off of change records to the browser's bookmark agent: the outbox drain and injection,
// the iCloud phase on the 8-second tick, the observed manual run and the rebuild reset.
#include "ViewController.h"

#include "BackgroundTask.h"
#include "BookmarkNodeKeys.h"
#include "ICloudBookmarkSyncManager.h"
#include "Logger.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "OwnUploads.h"
#include "SafariSyncChange.h"
#include "SyncOutbox.h"
#include "SyncStrategy/LastSyncedBar.h"
#include "Timing.h"
#include "VerdanePayload.h"
#include "iCloudSyncTrigger.h"
#include "platform/FileWatcher.h"
#include "platform/UserDefaults.h"
#include "platform/WrittenFile.h"

#include <QFile>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <mutex>

namespace {

constexpr int kBatchSize = 50;

// The pending tokens of a bookmark file, read again only when the file changed since the last
// read (device, inode, size and modification time), so that an idle tick does not parse it.
// Nothing when the file cannot be read or parsed. Any thread.
std::optional<QSet<QString>> pendingTokensOf(const QUrl &plistUrl)
{
    struct Key
    {
        QString path;
        dev_t device;
        ino_t inode;
        off_t size;
        timespec modified;
        bool operator==(const Key &other) const
        {
            return path == other.path && device == other.device && inode == other.inode && size == other.size
                && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
        }
    };
    static std::mutex lock;
    static std::optional<std::pair<Key, QSet<QString>>> cache;

    const QString path = plistUrl.toLocalFile();
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    const Key key { path, info.st_dev, info.st_ino, info.st_size, info.st_mtim };
    {
        std::lock_guard guard(lock);
        if (cache && cache->first == key)
            return cache->second;
    }
    std::optional<QSet<QString>> tokens = iCloudSyncTrigger::shared().readPendingTokens(plistUrl);
    if (tokens) {
        std::lock_guard guard(lock);
        cache = std::make_pair(key, *tokens);
    }
    return tokens;
}

// The "Token" of a record when it is a non-empty text.
std::optional<QString> tokenOf(const PlistValue &record)
{
    const QString *token = record[BookmarkNodeKeys::kRecordToken].stringRef();
    return token && !token->isEmpty() ? std::optional<QString>(*token) : std::nullopt;
}

// How a phase shows on the status line: its symbol, the key of its text and its colour.
struct PhaseStyle
{
    QString symbol;
    QString textKey;
    QString color;
};

PhaseStyle phaseStyle(SyncPhase::Kind kind)
{
    switch (kind) {
    case SyncPhase::Kind::syncing:
        return { QStringLiteral("☁"), QStringLiteral("status.syncing"), QStringLiteral("orange") };
    case SyncPhase::Kind::stalled:
        return { QStringLiteral("⚠"), QStringLiteral("status.stalled"), QStringLiteral("red") };
    case SyncPhase::Kind::idle:
        return { QStringLiteral("○"), QStringLiteral("status.idle"), QStringLiteral("gray") };
    case SyncPhase::Kind::writing:
        return { QStringLiteral("✎"), QStringLiteral("status.writing"), QStringLiteral("blue") };
    case SyncPhase::Kind::synced:
        break;
    }
    return { QStringLiteral("●"), QStringLiteral("status.synced"), QStringLiteral("green") };
}

} // namespace

bool ViewController::SyncStatusReport::isStalled() const
{
    return pendingChangedAt.msecsTo(QDateTime::currentDateTime()) > 90 * 1000;
}

ViewController::SyncStatusReport ViewController::syncStatusReport() const
{
    return { currentSyncPhase, lastPendingCount, lastSyncDate, lastPendingChangeAt };
}

ViewController::SyncStatusLine ViewController::syncStatusLine() const
{
    const SyncPhase::Kind kind = currentSyncPhase.kind;
    const PhaseStyle style = phaseStyle(kind);
    QString line = MBS(style.textKey, QString());
    if (kind == SyncPhase::Kind::syncing)
        line = MBSFormat(QStringLiteral("sync.phase_remaining"), QString(), line, currentSyncPhase.pendingCount);
    else if (kind == SyncPhase::Kind::stalled)
        line = MBSFormat(QStringLiteral("sync.phase_pending"), QString(), line, currentSyncPhase.pendingCount);
    else if (kind == SyncPhase::Kind::synced && lastSyncDate)
        line += QLatin1Char(' ') + lastSyncDate->toLocalTime().toString(QStringLiteral("HH:mm"));
    return { style.symbol + QLatin1Char(' ') + MBSFormat(QStringLiteral("sync.icloud_status"), QString(), line),
        style.color };
}

void ViewController::startICloudStatusUpdates()
{
    invalidateTimer(icloudStatusTimer);
    icloudStatusTimer = new QTimer(this);
    connect(icloudStatusTimer, &QTimer::timeout, this, [this] {
        refreshICloudSyncStatus(false);
        drainSyncOutboxIfIdle();
    });
    icloudStatusTimer->start(Timing::scaledMs(Timing::kICloudStatusInterval));
}

void ViewController::refreshICloudSyncStatus(bool force)
{
    const std::optional<QUrl> file = SyncState::watch_url();
    if (!file || (SyncState::isSavingPlist() && !force))
        return;
    // A tick does not pile a second count onto one still reading a large file.
    if (m_countsInFlight > 0 && !force)
        return;
    ++m_countsInFlight;
    auto count = [url = *file]() -> std::optional<int> {
        const std::optional<QSet<QString>> tokens = pendingTokensOf(url);
        return tokens ? std::optional<int>(int(tokens->size())) : std::nullopt;
    };
    QPointer<ViewController> weak(this);
    runInBackground(std::move(count))
        .then(
            [weak, url = *file](std::optional<int> pending) {
                if (!weak)
                    return;
                --weak->m_countsInFlight;
                weak->applyPendingCount(pending, url);
            },
            [weak](const std::exception &error) {
                if (weak)
                    --weak->m_countsInFlight;
                VLOG(QStringLiteral("iCloud 状态: ") + QString::fromUtf8(error.what()));
            });
}

// The main-thread step of a refresh.
void ViewController::applyPendingCount(std::optional<int> count, const QUrl &plistUrl)
{
    if (!count) {
        // An unreadable file says nothing about what the agent consumed: the phase stays.
        if (m_unreadableFile != plistUrl)
            VLOG(QStringLiteral("iCloud 状态: 无法读取书签文件 ") + plistUrl.toLocalFile()
                + QStringLiteral("，保持当前状态"));
        m_unreadableFile = plistUrl;
        return;
    }
    m_unreadableFile.reset();
    const int previous = lastPendingCount;
    const QDateTime now = QDateTime::currentDateTime();
    if (*count != lastPendingCount) {
        lastPendingChangeAt = now;
        lastPendingCount = *count;
    }
    if (*count != 0) {
        const bool stalled = lastPendingChangeAt.msecsTo(now) > Timing::scaled(Timing::kSyncStallThreshold).count();
        setSyncPhase({ stalled ? SyncPhase::Kind::stalled : SyncPhase::Kind::syncing, *count });
        return;
    }
    if (previous > 0)
        lastSyncDate = now;
    setSyncPhase({ SyncPhase::Kind::synced, 0 });
}

void ViewController::setSyncPhase(SyncPhase phase)
{
    QMetaObject::invokeMethod(
        this,
        [this, phase] {
            if (phase.kind == SyncPhase::Kind::stalled && currentSyncPhase.kind != SyncPhase::Kind::stalled)
                VLOG(QStringLiteral("iCloud 状态: %1 条变更长时间未被 Safari 消费，仍保留在书签文件中")
                         .arg(phase.pendingCount));
            currentSyncPhase = phase;
            Q_EMIT syncStatusLineChanged();
        },
        Qt::QueuedConnection);
}

void ViewController::drainSyncOutboxIfIdle()
{
    SyncOutbox &outbox = SyncOutbox::shared();
    if (outbox.isEmpty())
        return;
    const std::optional<QUrl> file = SyncState::watch_url();
    if (!file || SyncState::isSavingPlist() || SyncState::isDrainingOutbox())
        return;
    SyncState::setIsDrainingOutbox(true);

    const std::optional<QSet<QString>> pending = pendingTokensOf(*file);
    if (!pending) {
        // Not "nothing pending": the batch in flight stays in flight and nothing is injected.
        if (m_unreadableFile != *file)
            VLOG(QStringLiteral("SyncOutbox: 无法读取书签文件 ") + file->toLocalFile()
                + QStringLiteral("，本轮不注入，队列保留 %1 条").arg(outbox.count()));
        m_unreadableFile = *file;
        SyncState::setIsDrainingOutbox(false);
        return;
    }
    if (!m_handOffResumed) {
        m_handOffResumed = true;
        resumeHandOff(*pending);
    }
    const QString path = file->toLocalFile();
    const QSet<QString> inflight = inflightBatchOf(path, *pending);
    if (pending->isEmpty() && !inflight.isEmpty()) {
        outbox.removeTokens(inflight);
        VLOG(QStringLiteral("SyncOutbox: 代理已消费 %1 条，从队列移除").arg(inflight.size()));
        outbox.setInflightTokens(path, {});
    }
    PlistArray batch = pending->isEmpty() ? outbox.peek(kBatchSize, path) : PlistArray();
    const auto tokenless = std::count_if(batch.begin(), batch.end(), [](const PlistValue &r) { return !tokenOf(r); });
    if (tokenless > 0) {
        // A record the agent could never report as consumed would hold the queue forever.
        outbox.removeTokens({ QString() });
        VLOG(QStringLiteral("SyncOutbox: 丢弃 %1 条缺少 Token 的变更").arg(tokenless));
        batch = outbox.peek(kBatchSize, path);
    }
    QSet<QString> tokens;
    for (const PlistValue &record : batch) {
        if (const std::optional<QString> token = tokenOf(record))
            tokens.insert(*token);
    }
    if (tokens.isEmpty()) {
        SyncState::setIsDrainingOutbox(false);
        return;
    }
    QPointer<ViewController> weak(this);
    enqueueSync([weak, batch, url = *file, tokens]() -> QCoro::Task<void> {
        if (weak)
            co_await weak->injectQueuedBatch(batch, url, tokens);
    });
}

// The first pass of a run starts the agent when the file holds records pending: the last run may
// have ended before it started one.
void ViewController::resumeHandOff(const QSet<QString> &pending)
{
    if (pending.isEmpty())
        return;
    VLOG(QStringLiteral("SyncOutbox: 书签文件中仍有 %1 条待消费变更，启动 Safari").arg(pending.size()));
    iCloudSyncTrigger::shared().launchSafariInBackground();
}

// The batch in flight in the file at `path`, judged by what that file holds. One noted but not
// known to be written (the last run ended in between) is in flight only when the file holds it.
QSet<QString> ViewController::inflightBatchOf(const QString &path, const QSet<QString> &pending)
{
    SyncOutbox &outbox = SyncOutbox::shared();
    QSet<QString> inflight = outbox.inflightTokens(path);
    if (!outbox.inflightWritten(path)) {
        if (!pending.intersects(inflight))
            inflight.clear();
        outbox.setInflightTokens(path, inflight);
    }
    return inflight;
}

QCoro::Task<void> ViewController::injectQueuedBatch(PlistArray batch, QUrl plistUrl, QSet<QString> tokens)
{
    // Noted before it goes into the file, marked written once it is there, and only then handed to
    // the agent: a crash in between never leaves a batch in the file that no start looks after.
    // The batch is the file's: a switch of account meanwhile changes neither.
    const QString path = plistUrl.toLocalFile();
    SyncOutbox::shared().setInflightTokens(path, tokens, false);
    QPointer<ViewController> weak(this);
    // Our own write: what the watcher sees of it meanwhile is looked at once the baseline follows it.
    SyncState::SavingPlistHold saving;
    try {
        // The file is read, joined and written on a worker: at its largest that takes seconds.
        auto inject = [batch = std::move(batch), plistUrl, baseline = GLOBAL_LAST_MD5] {
            return injectBatchIntoPlist(batch, plistUrl, baseline);
        };
        const std::optional<QString> written = co_await runInBackground(std::move(inject));
        if (weak)
            commitMD5Baseline(written);
        saving.release();
        SyncOutbox::shared().setInflightTokens(path, tokens);
        iCloudSyncTrigger::shared().launchSafariInBackground();
    } catch (const std::exception &error) {
        saving.release();
        SyncOutbox::shared().setInflightTokens(path, {});
        const auto *domainError = dynamic_cast<const DomainError *>(&error);
        VLOG(QStringLiteral("SyncOutbox: 注入写盘失败: ")
            + (domainError ? domainError->message() : QString::fromUtf8(error.what())));
        if (weak && isPlistAccessDeniedError(error))
            promptForFullDiskAccessIfNeeded();
    }
    SyncState::setIsDrainingOutbox(false);
    co_return;
}

std::optional<QString> ViewController::injectBatchIntoPlist(
    const PlistArray &batch, const QUrl &plistUrl, const QString &baseline)
{
    // A file that was in step with the server before the write is still in step after it: only
    // "Sync" changed. Its digest is known beforehand once the file was looked at.
    std::optional<FileDigest> before;
    if (!baseline.isEmpty()) {
        try {
            before = fileDigest(plistUrl.toLocalFile());
        } catch (const DomainError &) { }
        if (before && before->md5 != baseline)
            before.reset();
    }
    std::shared_ptr<const WrittenFile> written;
    // Read, joined and written under the file's lock: a browser write meanwhile is read again.
    // Only "Sync" is read and written anew: the bookmarks stay as their bytes are.
    const auto join = [&batch](const PlistValue &current) {
        PlistDict sync = current.dict() ? *current.dict() : PlistDict();
        const PlistValue *changes = sync.find(BookmarkNodeKeys::kChanges);
        PlistArray joined = SafariSyncChange::joinChanges(changes ? *changes : PlistValue(), batch);
        sync.insert(BookmarkNodeKeys::kChanges, std::move(joined));
        return PlistValue(std::move(sync));
    };
    iCloudSyncTrigger::shared().updateRootEntryWithSync(plistUrl, BookmarkNodeKeys::kSync, join,
        DomainError(QStringLiteral("SyncOutbox"), -1, MBS(QStringLiteral("error.plist_read_failed"), QString())), false,
        before ? &written : nullptr);
    VLOG(QStringLiteral("SyncOutbox: 注入 %1 条 Sync.Changes，等待代理消费").arg(batch.size()));
    // Another program's write in between, before the lock or after the rename, stays an edit.
    if (!written || written->replaced() != before->version || !written->holdsWhatWasWritten())
        return std::nullopt;
    const QString digest = md5(written->file());
    noteFileDigest(written->version(), digest);
    return digest;
}

void ViewController::manualICloudSyncClicked()
{
    const std::optional<QUrl> file = SyncState::watch_url();
    if (!file) {
        VLOG(QStringLiteral("手动触发 iCloud 同步: watch_url 为 nil，无法读取 plist"));
        setSyncBadge(SyncBadgeStatus::error);
        return;
    }
    VLOG(QStringLiteral("手动触发 iCloud 同步"));
    setSyncBadge(SyncBadgeStatus::downloading);
    // The manager lives as long as its run: the stream holds it.
    auto manager = std::make_shared<ICloudBookmarkSyncManager>();
    QPointer<ViewController> weak(this);
    ICloudBookmarkSyncManager::Stream stream;
    stream.yield = [weak](const BookmarkSyncStatus &status) {
        if (!weak)
            return;
        switch (status.kind) {
        case BookmarkSyncStatus::Kind::pending:
            weak->setSyncBadge(SyncBadgeStatus::downloading);
            break;
        case BookmarkSyncStatus::Kind::syncing:
            weak->setSyncBadge(SyncBadgeStatus::uploading);
            break;
        case BookmarkSyncStatus::Kind::success:
            weak->setSyncBadge(SyncBadgeStatus::success);
            break;
        case BookmarkSyncStatus::Kind::failure:
            weak->setSyncBadge(SyncBadgeStatus::error);
            break;
        }
    };
    stream.finish = [manager]() mutable { manager.reset(); };
    const auto seconds = [](Timing::Ms interval) { return double(Timing::scaled(interval).count()) / 1000.0; };
    manager->startSyncAndObserve(*file, std::move(stream),
        { seconds(Timing::kManualICloudSyncTimeout), true, seconds(Timing::kManualICloudSyncPollInterval),
            seconds(Timing::kSyncStallThreshold) });
}

std::optional<DomainError> ViewController::resetBookmarksForICloudRestore()
{
    const std::optional<QUrl> file = SyncState::watch_url();
    if (!file)
        return DomainError(
            QStringLiteral("Verdane.Operation"), 1, MBS(QStringLiteral("error.no_bookmark_file"), QString()));
    iCloudSyncTrigger::shared().backupBookmarksFile(*file);
    // The file is being changed by us for the length of the reset, and only for that.
    SyncState::SavingPlistHold saving;
    const QString path = file->toLocalFile();
    if (::unlink(QFile::encodeName(path).constData()) != 0) {
        const DomainError error = DomainError::fromErrno(
            QStringLiteral("NSCocoaErrorDomain"), 4, QStringLiteral("无法删除 ") + path, errno);
        VLOG(QStringLiteral("强制 iCloud 同步：删除失败: ") + error.message());
        return error;
    }
    VLOG(QStringLiteral("强制 iCloud 同步：已删除 Bookmarks.plist -> ") + path);
    UserDefaults &defaults = UserDefaults::standard();
    defaults.setString(kPendingICloudRestorePathKey, path);
    // The rebuilt file is the browser's, no edit of the user's: the next download sets the baseline.
    defaults.remove(VerdanePayload::kLastPayloadMD5Key);
    OwnUploads::forget();
    LastSyncedBar::forget();

    QStringList keys;
    const QString currentKey = bookmarkGrantKey(global_identify);
    const QStringList currentKeys { currentKey, currentKey.chopped(1) + QLatin1Char('1'),
        currentKey.chopped(1) + QLatin1Char('2') };
    for (const QString &key : SyncState::FILE_WATCHER_KEY_SET() + currentKeys) {
        if (defaults.string(key + QStringLiteral("_filename")) != QStringLiteral("Bookmarks.plist"))
            keys.append(key);
    }
    for (const QString &key : std::as_const(keys)) {
        defaults.remove(key);
        defaults.remove(key + QStringLiteral("_filename"));
    }
    defaults.synchronize();

    // The browser's rebuilt file is no local edit: nothing watches it or uploads it until a file
    // is adopted again.
    stopWatchingBookmarkFile();
    SyncOutbox::shared().clear();
    defaults.setBool(kPendingICloudRestoreConfirmKey, true);
    defaults.synchronize();
    iCloudSyncTrigger::shared().launchSafariInBackground();
    return std::nullopt;
}
