#include "ViewController.h"

#include "BackgroundTask.h"
#include "BookmarkCollection.h"
#include "Logger.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "NetworkUtils.h"
#include "OwnUploads.h"
#include "ReplyCaps.h"
#include "Timing.h"
#include "TreeDigest.h"
#include "UnsentEdits.h"
#include "VerdanePayload.h"
#include "platform/DomainError.h"
#include "platform/LockedFile.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <mutex>

const QString ViewController::kVerdaneUploadErrorDomain = QStringLiteral("VerdaneUpload");
const QString ViewController::kFileUploaderErrorDomain = QStringLiteral("FileUploaderErrorDomain");

namespace {

const QString kRule = QString(42, QLatin1Char('='));
const QString kDidUpload = QStringLiteral("com.tarvo.Verdane.didUpload");
// The code of the error that an explicit refusal of the payload ends in.
constexpr int kRefusedUpload = -2;

// An explicit refusal is an answer: the server did not take the payload.
bool isRefusal(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const DomainError &error) {
        return error.domain() == ViewController::kVerdaneUploadErrorDomain && error.code() == kRefusedUpload;
    } catch (...) { }
    return false;
}

// What the check needs of the file, gathered off the main thread.
struct FileReading
{
    std::optional<QString> md5;
    qint64 size = 0;
    std::optional<QDateTime> modified;
    std::exception_ptr error;
};

// A file is hashed once while it stays as it is: a second look at the same version of it (the
// debounce's look after the event's, or an event for a write the first look already waited for)
// reuses the digest.
std::mutex lastHashedLock;
std::optional<std::pair<LockedFile::Version, QString>> lastHashed;

FileReading readForCheck(const QString &path)
{
    FileReading reading;
    try {
        const ViewController::FileDigest digest = ViewController::fileDigest(path);
        reading.md5 = digest.md5;
        reading.size = qint64(digest.version.size);
        const QDateTime modified = QFileInfo(path).lastModified();
        if (modified.isValid())
            reading.modified = modified;
    } catch (...) {
        reading.error = std::current_exception();
    }
    return reading;
}

// The digest of the bookmark tree a JSON text holds; none when it holds no tree.
std::optional<QString> treeDigest(const QByteArray &json)
{
    try {
        return TreeDigest::of(BookmarkCollection::decodeArray(json));
    } catch (...) {
        return std::nullopt;
    }
}

QNetworkRequest uploadRequest(
    const QUrl &url, const QMap<QString, QString> &headers, const QByteArray &contentType, qsizetype length)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(Timing::scaledMs(Timing::kUploadRequestTimeout));
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        if (it.key().compare(QLatin1String("Content-Type"), Qt::CaseInsensitive) != 0
            && it.key().compare(QLatin1String("Content-Length"), Qt::CaseInsensitive) != 0)
            request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    }
    request.setRawHeader(QByteArrayLiteral("Content-Type"), contentType);
    request.setRawHeader(QByteArrayLiteral("Content-Length"), QByteArray::number(length));
    return request;
}

int httpStatus(const QNetworkReply &reply)
{
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

QMap<QString, QString> sessionHeaders(const char *code)
{
    return { { QStringLiteral("code"), QString::fromLatin1(code) }, { QStringLiteral("identify"), global_identify } };
}

} // namespace

QString ViewController::md5(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

QString ViewController::md5(const QString &text)
{
    return md5(text.toUtf8());
}

QString ViewController::md5(const LockedFile &file)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    file.readPieces([&hash](QByteArrayView piece) { hash.addData(piece); });
    return QString::fromLatin1(hash.result().toHex());
}

int ViewController::uploadRetryCount() const
{
    return SyncState::withLock(SyncState::flagLock(), [this] { return _uploadRetryCount; });
}

void ViewController::setUploadRetryCount(int value)
{
    SyncState::withLock(SyncState::flagLock(), [this, value] { _uploadRetryCount = value; });
}

ViewController::FileDigest ViewController::fileDigest(const QString &path)
{
    if (const std::optional<LockedFile::Version> version = LockedFile::versionAt(path)) {
        std::lock_guard lock(lastHashedLock);
        if (lastHashed && lastHashed->first == *version)
            return { *version, lastHashed->second };
    }
    // The version is the one of the file read, which a writer holding the lock may have replaced
    // since the look above.
    const LockedFile file = LockedFile::openShared(path);
    const LockedFile::Version version = file.version();
    const QString digest = md5(file);
    if (LockedFile::versionAt(path) == version)
        noteFileDigest(version, digest);
    return { version, digest };
}

void ViewController::noteFileDigest(const LockedFile::Version &version, const QString &md5)
{
    std::lock_guard lock(lastHashedLock);
    lastHashed = std::pair(version, md5);
}

QCoro::Task<ViewController::FileObservation> ViewController::observeFileChange(QUrl url)
{
    const QString path = url.toLocalFile();
    QPointer<ViewController> weak(this);
    auto read = [path] { return readForCheck(path); };
    const FileReading reading = co_await runInBackground(std::move(read));
    if (!weak)
        co_return FileObservation();
    if (reading.error) {
        VLOG(QStringLiteral("❌ 计算文件变化时出错: ") + errorDescription(reading.error));
        if (isPlistAccessDeniedError(reading.error))
            promptForFullDiskAccessIfNeeded();
        co_return FileObservation { std::nullopt, true };
    }
    const QString &current = *reading.md5;
    const bool changed = GLOBAL_LAST_MD5 != current;
    VLOG(kRule);
    VLOG(QStringLiteral("📊 书签变化检测详情:"));
    VLOG(QStringLiteral("  - 文件路径: ") + path);
    VLOG(QStringLiteral("  - 文件大小: %1 字节").arg(reading.size));
    VLOG(QStringLiteral("  - 已上传基准: ")
        + (GLOBAL_LAST_MD5.isEmpty() ? QStringLiteral("(首次检测)") : GLOBAL_LAST_MD5));
    VLOG(QStringLiteral("  - 当前MD5: ") + current);
    VLOG(QStringLiteral("  - MD5是否相同: ") + (changed ? QStringLiteral("false") : QStringLiteral("true")));
    if (GLOBAL_LAST_MD5.isEmpty() && reading.modified)
        VLOG(QStringLiteral("  - 文件修改时间: ") + reading.modified->toString(Qt::ISODate));
    VLOG(kRule);
    VLOG(changed ? QStringLiteral("✅ 检测到书签变化（基准待上传成功后提交）") : QStringLiteral("❌ 书签无实质性变化"));
    co_return FileObservation { current, changed };
}

QCoro::Task<bool> ViewController::checkIfDidChange(QUrl url)
{
    const FileObservation observation = co_await observeFileChange(std::move(url));
    co_return observation.changed;
}

void ViewController::commitMD5Baseline(const std::optional<QString> &md5)
{
    if (!md5 || md5->isEmpty())
        return;
    GLOBAL_LAST_MD5 = *md5;
    VLOG(QStringLiteral("✅ 已提交文件 MD5 基准: ") + *md5);
}

void ViewController::armUploadDebounce(double after, const QUrl &url)
{
    QPointer<ViewController> weak(this);
    const UnsentEdits::Login login = UnsentEdits::Login::current();
    QMetaObject::invokeMethod(
        this,
        [weak, after, url, login] {
            if (!weak || login.hasEnded())
                return;
            invalidateTimer(weak->debounceTimer);
            auto *timer = new QTimer(weak);
            timer->setSingleShot(true);
            connect(timer, &QTimer::timeout, weak, [weak, url] {
                if (weak)
                    weak->debounceTimerFired(url);
            });
            weak->debounceTimer = timer;
            weak->m_debounceUrl = url;
            weak->m_debounceArmedAfterMerge = weak->m_mergesStarted;
            timer->start(Timing::scaled(Timing::Ms(std::llround(after * 1000.0))));
        },
        Qt::QueuedConnection);
}

void ViewController::uploadPendingEditBeforeQuit()
{
    const Timing::Ms limit = Timing::scaled(Timing::kQuitUploadWait);
    // Work on the bookmark file that is still waiting for its lock when the wait ends gives up,
    // whoever holds the file: the exit waits for the worker threads. What did not finish is done at
    // the next start.
    LockedFile::giveUpWaitsAt(std::chrono::steady_clock::now() + limit);
    switch (carryOutPendingUpload(limit, QStringLiteral("⏳ 退出前执行待上传的书签变更（最多等待 %1 秒）"))) {
    case PendingUpload::none:
        return;
    case PendingUpload::settledByDownload:
        VLOG(QStringLiteral(
            "⏭️ 退出前的等待已到时限，其间的下载已合并书签，无待上传的变更"));
        return;
    case PendingUpload::sent:
        VLOG(QStringLiteral("✅ 退出前的书签变更已处理"));
        return;
    case PendingUpload::unsent:
    case PendingUpload::unanswered:
        VLOG(QStringLiteral("⚠️ 退出前未能上传书签变更，下次启动时补传"));
        return;
    }
}

ViewController::PendingUpload ViewController::carryOutPendingUpload(
    std::chrono::milliseconds limit, const QString &announcement)
{
    const std::optional<QUrl> waiting = waitingUpload();
    const std::optional<QUrl> file = waiting ? waiting : SyncState::watch_url();
    if ((!waiting && m_uploadsUnderWay == 0) || !file)
        return PendingUpload::none;
    VLOG(announcement.arg(double(limit.count()) / 1000.0, 0, 'f', 1));
    const quint64 armedAfterMerge = m_debounceArmedAfterMerge;
    // A failure within the wait is not retried: the logout or the quit ends the uploads' run.
    m_inFinalWait = true;
    const std::optional<PendingUpload> outcome = sendPendingEdits(*file, QDeadlineTimer(limit));
    m_inFinalWait = false;
    if (outcome)
        return *outcome;
    // The upload's turn did not come in time, but a download before it settled the edit, and no
    // edit came since: nothing was left to send.
    if (m_settledMerge > armedAfterMerge && !m_debounceUrl)
        return PendingUpload::settledByDownload;
    return m_payloadOut ? PendingUpload::unanswered : PendingUpload::unsent;
}

std::optional<ViewController::PendingUpload> ViewController::sendPendingEdits(
    const QUrl &file, QDeadlineTimer deadline)
{
    const UnsentEdits::Login login = UnsentEdits::Login::current();
    const auto remaining = [&deadline] {
        return std::chrono::ceil<std::chrono::milliseconds>(deadline.remainingTimeAsDuration());
    };
    for (;;) {
        // The wait is over: its upload takes its turn on the sync chain, a download under way first.
        if (const std::optional<QUrl> waiting = waitingUpload())
            enqueueUpload(*waiting);
        bool ended = true;
        if (m_uploadsUnderWay > 0) {
            QEventLoop loop;
            std::optional<bool> last;
            connect(this, &ViewController::uploadsEnded, &loop, [&last, &loop](bool ok) {
                last = ok;
                loop.quit();
            });
            QTimer::singleShot(remaining(), &loop, &QEventLoop::quit);
            loop.exec();
            if (!last)
                return std::nullopt;
            ended = *last;
        }
        if (login.hasEnded())
            return PendingUpload::unsent;
        // The file is compared with what was sent: an edit made meanwhile is no sent edit.
        QFutureWatcher<std::optional<QString>> read;
        QEventLoop loop;
        connect(&read, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        read.setFuture(QtConcurrent::run(&UnsentEdits::fingerprintOf, file));
        QTimer::singleShot(remaining(), &loop, &QEventLoop::quit);
        if (!read.isFinished())
            loop.exec();
        if (!read.isFinished() || login.hasEnded())
            return PendingUpload::unsent;
        if (ended && !UnsentEdits::differ(read.result()))
            return PendingUpload::sent;
        // An edit made meanwhile armed a wait of its own: it goes within what is left of the bound.
        if (!ended || (!waitingUpload() && m_uploadsUnderWay == 0))
            return PendingUpload::unsent;
    }
}

std::optional<QUrl> ViewController::waitingUpload() const
{
    if (!debounceTimer || !debounceTimer->isActive())
        return std::nullopt;
    return m_debounceUrl;
}

void ViewController::debounceTimerFired(QUrl url)
{
    enqueueUpload(std::move(url));
}

void ViewController::enqueueUpload(QUrl url)
{
    // The wait is over.
    m_debounceUrl.reset();
    invalidateTimer(debounceTimer);
    QPointer<ViewController> weak(this);
    ++m_uploadsUnderWay;
    enqueueSync([weak, url, armedAfter = m_debounceArmedAfterMerge,
                    login = UnsentEdits::Login::current()]() -> QCoro::Task<void> {
        if (!weak)
            co_return;
        const bool ok = co_await weak->uploadStep(url, armedAfter, login);
        if (weak)
            weak->uploadEnded(ok);
    });
}

void ViewController::uploadEnded(bool ok)
{
    if (--m_uploadsUnderWay == 0)
        Q_EMIT uploadsEnded(ok);
}

// The upload reads the file and never writes it, but for the merge of a server version this machine
// has not merged: the file's events go on being looked at while it runs, and an edit made meanwhile
// arms a wait of its own, which the attempt's end leaves alone.
QCoro::Task<bool> ViewController::uploadStep(QUrl url, quint64 armedAfterMerge, UnsentEdits::Login login)
{
    QPointer<ViewController> weak(this);
    // A wait armed under a login that has ended sends nothing for the login after it.
    if (login.hasEnded())
        co_return false;
    // A download since the wait was armed merged the edit it waited for, or replaced it and kept it
    // in a backup: when it left nothing pending, there is nothing to send.
    if (m_settledMerge > armedAfterMerge) {
        VLOG(QStringLiteral("⏭️ 等待上传期间的下载已合并书签，无待上传的变更，放弃这次上传"));
        setUploadRetryCount(0);
        co_return true;
    }
    // A wait armed before automatic sync was switched off or the session ended uploads nothing.
    if (!dashboardAutoSyncAllowed() || global_identify.isEmpty())
        co_return false;
    VLOG(QStringLiteral("⏰ 去抖动定时器触发，开始上传"));
    const FileObservation observation = co_await observeFileChange(url);
    if (!weak || login.hasEnded())
        co_return false;
    if (!observation.changed) {
        VLOG(QStringLiteral("⏭️ 定时器触发时已无未处理的变化，跳过上传"));
        setUploadRetryCount(0);
        co_return true;
    }
    VLOG(QStringLiteral("📤 检测到书签变化，构建并上传 Verdane payload (code 1003)"));
    QFuture<void> listing = printBingBookmarksFromLocalPlist();
    co_await listing;
    if (!weak || login.hasEnded())
        co_return false;
    const ChainUpload uploaded = co_await uploadAfterVersionCheck(url, observation.observedMD5);
    // An attempt for a login that has ended is neither counted nor tried again.
    if (weak && !login.hasEnded())
        weak->uploadAttemptFinished(uploaded.ok, uploaded.fileMD5, url);
    co_return uploaded.ok;
}

QCoro::Task<ViewController::ChainUpload> ViewController::uploadAfterVersionCheck(
    QUrl url, std::optional<QString> observedMD5)
{
    QPointer<ViewController> weak(this);
    const quint64 mergesBefore = m_mergesStarted;
    m_sentFileMD5.reset();
    const bool ok = co_await submitVerdanePayloadUpload(url, true);
    if (!weak)
        co_return ChainUpload { false, observedMD5 };
    // After a merge the file baseline is the merged file the payload was built from, if one was sent.
    if (m_mergesStarted != mergesBefore)
        observedMD5 = m_sentFileMD5;
    co_return ChainUpload { ok, observedMD5 };
}

void ViewController::uploadAttemptFinished(bool ok, const std::optional<QString> &observedMD5, const QUrl &url)
{
    if (ok)
        commitMD5Baseline(observedMD5);
    lastUploadedPath.reset();
    // A payload that could not be built is not retried on the network's schedule either.
    if (ok || m_uploadRefused) {
        setUploadRetryCount(0);
        return;
    }
    // A logout or a quit waiting for the upload ends the run of uploads: no retry is promised.
    if (m_inFinalWait) {
        setUploadRetryCount(0);
        return;
    }
    const int retries = uploadRetryCount();
    if (retries < kMaxUploadRetries) {
        setUploadRetryCount(retries + 1);
        // Machines that failed together, when the server came back say, do not retry together.
        const double spread = Timing::kUploadRetrySpread * (2.0 * QRandomGenerator::global()->generateDouble() - 1.0);
        const double delay = double(Timing::kUploadRetryDelay.count()) / 1000.0 * (1.0 + spread);
        VLOG(QStringLiteral("🔁 上传失败，%1s 后重试（第 %2/%3 次）")
                 .arg(std::lround(delay))
                 .arg(retries + 1)
                 .arg(kMaxUploadRetries));
        armUploadDebounce(delay, url);
        return;
    }
    VLOG(QStringLiteral("❌ 上传重试 %1 次仍失败，放弃本轮；基准未提交，之后任何一次文件变化都会重新触发上传")
             .arg(kMaxUploadRetries));
    setUploadRetryCount(0);
}

QCoro::Task<bool> ViewController::submitVerdanePayloadUpload(QUrl url, bool checkVersionFirst)
{
    QPointer<ViewController> weak(this);
    ++m_uploadsUnderWay;
    const bool ok = co_await submitPayload(std::move(url), checkVersionFirst);
    if (weak)
        weak->uploadEnded(ok);
    co_return ok;
}

QCoro::Task<bool> ViewController::submitPayload(QUrl url, bool checkVersionFirst)
{
    QPointer<ViewController> weak(this);
    m_uploadRefused = false;
    const QUrl server(selectedServerURL, QUrl::StrictMode);
    if (selectedServerURL.isEmpty() || !server.isValid()) {
        VLOG(QStringLiteral("❌ 无效的服务器URL，跳过 Verdane 上传"));
        co_return false;
    }
    // Nothing is sent for nobody: an upload without a session would land nowhere.
    if (global_identify.isEmpty()) {
        VLOG(QStringLiteral("❌ 未登录（无会话令牌），跳过 Verdane 上传"));
        co_return false;
    }
    if (!accountHoldsGrantFor(url)) {
        VLOG(QStringLiteral("❌ 当前账号未授权该书签文件，跳过 Verdane 上传"));
        co_return false;
    }
    const QMap<QString, QString> headers = sessionHeaders("1003");
    // The login the upload is sent for: once it has ended, nothing is sent and its answer stores nothing.
    const UnsentEdits::Login login = UnsentEdits::Login::current();

    struct Built
    {
        QString payload;
        QString fingerprint;
        // The digest of the tree the payload holds.
        QString tree;
        // The digest of the file the payload was built from.
        std::optional<QString> fileMD5;
        std::exception_ptr error;
        // The payload of this version of the file could not be built before.
        bool refusedBefore = false;
    };
    auto build = [url, refused = m_refusedFileMD5] {
        Built built;
        try {
            const QString path = url.toLocalFile();
            const std::optional<LockedFile::Version> version = LockedFile::versionAt(path);
            built.fileMD5 = readForCheck(path).md5;
            built.refusedBefore = refused && *refused == built.fileMD5.value_or(QString());
            if (built.refusedBefore)
                return built;
            built.payload = VerdanePayload::buildPayload(url, &built.tree);
            built.fingerprint = VerdanePayload::md5(built.payload);
            if (version && LockedFile::versionAt(path) == version)
                UnsentEdits::noteFingerprint(path, *version, built.fingerprint);
        } catch (...) {
            built.error = std::current_exception();
        }
        return built;
    };
    Built built = co_await runInBackground(std::move(build));
    if (!weak || login.hasEnded())
        co_return false;
    if (built.refusedBefore) {
        m_uploadRefused = true;
        co_return false;
    }
    m_refusedFileMD5.reset();
    if (built.error) {
        try {
            std::rethrow_exception(built.error);
        } catch (const VerdanePayload::BuildError &error) {
            if (error.errorCase() == VerdanePayload::BuildError::missingBookmarksBar) {
                VLOG(QStringLiteral(
                    "⏭️ Verdane 上传跳过: 顶层缺少 BookmarksBar(结构异常)，防误清空"));
                co_return true;
            }
        } catch (...) { }
        VLOG(QStringLiteral("❌ Verdane payload 构建失败: ") + errorDescription(built.error));
        m_refusedFileMD5 = built.fileMD5.value_or(QString());
        m_uploadRefused = true;
        co_return false;
    }

    // Until a check that got an answer settles the upload sent without one, nothing else goes.
    if (OwnUploads::unanswered()) {
        const UnansweredUpload unanswered = co_await confirmUnansweredUpload(server);
        if (!weak || unanswered == UnansweredUpload::noAnswer)
            co_return false;
        // A version built on it, or on another, is merged first: only the check before an upload does that.
        if (unanswered == UnansweredUpload::laterVersion && !checkVersionFirst)
            co_return false;
    }
    UserDefaults &defaults = UserDefaults::standard();
    const QString fingerprint = built.fingerprint;
    if (defaults.string(VerdanePayload::kLastPayloadMD5Key) == fingerprint) {
        VLOG(QStringLiteral("⏭️ Verdane payload 未变化(%1)，跳过上传").arg(fingerprint.left(8)));
        co_return true;
    }
    if (checkVersionFirst) {
        const quint64 mergesBefore = m_mergesStarted;
        const bool checked = co_await mergeServerVersionBeforeUpload(url);
        if (!weak || !checked || login.hasEnded())
            co_return false;
        // A payload built before a merge is never sent after it: it is built again from the merged file.
        if (m_mergesStarted != mergesBefore)
            co_return co_await submitVerdanePayloadUpload(url, false);
    }
    auto inspect = [payload = built.payload] { return VerdanePayload::leafCount(payload); };
    const int leaves = co_await runInBackground(std::move(inspect));
    if (!weak || login.hasEnded())
        co_return false;
    const QString tree = built.tree;
    // Until an answer settles it, a server version holding this tree is this machine's own.
    OwnUploads::sending({ fingerprint, tree });
    VLOG(QStringLiteral("📤 Verdane 上传 payload: 叶子=%1 md5=%2…").arg(leaves).arg(fingerprint.left(8)));
    std::exception_ptr failure;
    m_payloadOut = true;
    try {
        co_await uploadPayloadVia1003(built.payload, server, headers);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!weak)
        co_return false;
    m_payloadOut = false;
    if (failure) {
        VLOG(QStringLiteral("❌ Verdane 上传失败: ") + Logger::outside(errorDescription(failure)));
        if (isRefusal(failure) && !login.hasEnded())
            OwnUploads::forgetUnanswered();
        co_return false;
    }
    // A logout took the session's baselines along: nothing is stored for a login that has ended.
    if (login.hasEnded()) {
        VLOG(QStringLiteral("⏭️ 会话已结束：上传已完成，不记录同步基线"));
        co_return false;
    }
    defaults.setString(VerdanePayload::kLastPayloadMD5Key, fingerprint);
    defaults.synchronize();
    acceptedTree(tree);
    m_sentFileMD5 = built.fileMD5;
    // The text goes once the bar last synced is read from it.
    co_await rememberSyncedPayload(std::move(built.payload));
    if (!weak)
        co_return true;
    VLOG(QStringLiteral("✅ Verdane 上传成功，已记录 payload 基线"));
    co_await armAgainIfEditedMeanwhile(url, built.fileMD5);
    co_return true;
}

QCoro::Task<void> ViewController::armAgainIfEditedMeanwhile(QUrl url, std::optional<QString> builtFrom)
{
    QPointer<ViewController> weak(this);
    auto read = [path = url.toLocalFile()] { return readForCheck(path).md5; };
    const std::optional<QString> now = co_await runInBackground(std::move(read));
    if (!weak || now == builtFrom)
        co_return;
    VLOG(QStringLiteral("📝 上传期间书签又有变化，重新等待上传"));
    setUploadRetryCount(0);
    armUploadDebounce(double(Timing::kUploadDebounce.count()) / 1000.0, url);
}

void ViewController::acceptedTree(const std::optional<QString> &treeDigest)
{
    if (treeDigest)
        OwnUploads::accept(*treeDigest);
    else
        OwnUploads::forget();
}

QCoro::Task<ViewController::UnansweredUpload> ViewController::confirmUnansweredUpload(QUrl server)
{
    QPointer<ViewController> weak(this);
    const OwnUploads::Sent sent = *OwnUploads::unanswered();
    const UnsentEdits::Login login = UnsentEdits::Login::current();
    VLOG(QStringLiteral("🔎 上次上传未收到回复，先向服务器核对书签 (code 1006)"));
    const QString failed = QStringLiteral("❌ 上传前核对服务器版本失败，本次不上传: ");
    NetworkUtils::TreeReply reply;
    try {
        reply = co_await NetworkUtils::fetchServerTree(QStringLiteral("POST"), server.toString(), versionCheckHeaders(),
            QLatin1StringView("data"), ReplyCaps::bookmarkTree());
    } catch (...) {
        // No answer says nothing of what the server holds: the upload stays unanswered.
        if (weak)
            VLOG(failed + Logger::outside(errorDescription(std::current_exception())));
        co_return UnansweredUpload::noAnswer;
    }
    if (!weak)
        co_return UnansweredUpload::noAnswer;
    const QJsonValue version = reply.object.value(QStringLiteral("version"));
    if (!version.isString() || !reply.tree) {
        VLOG(failed + QStringLiteral("回复中没有版本"));
        co_return UnansweredUpload::noAnswer;
    }
    QByteArray serverTree = *std::exchange(reply.tree, std::nullopt);
    auto digest = [serverTree] { return treeDigest(serverTree); };
    const std::optional<QString> held = co_await runInBackground(std::move(digest));
    // What a login that has ended sent is its own affair: its baselines went with it.
    if (!weak || login.hasEnded())
        co_return UnansweredUpload::noAnswer;
    if (held == sent.treeDigest) {
        co_await settleUnansweredUpload(sent, std::move(serverTree));
        co_return UnansweredUpload::settled;
    }
    // Another version since the one merged before the upload went may be built on it: the merge
    // before the next upload tells what of the file it lacks, the upload still counting as sent.
    if (isServerVersionUnmerged(storedVersion(), version.toString()))
        co_return UnansweredUpload::laterVersion;
    // Still the version merged before it went: the server did not take it.
    OwnUploads::forgetUnanswered();
    VLOG(QStringLiteral("🔁 服务器上没有上次上传的书签，重新上传"));
    co_return UnansweredUpload::notTaken;
}

QCoro::Task<void> ViewController::settleUnansweredUpload(OwnUploads::Sent sent, QByteArray serverTree)
{
    UserDefaults &defaults = UserDefaults::standard();
    defaults.setString(VerdanePayload::kLastPayloadMD5Key, sent.fingerprint);
    defaults.synchronize();
    OwnUploads::accept(sent.treeDigest);
    VLOG(QStringLiteral("✅ 服务器已有上次上传的书签，视为上传成功，不再重复上传"));
    co_await rememberSyncedPayload(QString::fromUtf8(serverTree));
}

QCoro::Task<bool> ViewController::takeAsOwnVersion(QByteArray tree, QString serverVersion)
{
    const std::optional<QString> accepted = OwnUploads::accepted();
    const std::optional<OwnUploads::Sent> unanswered = OwnUploads::unanswered();
    if (!accepted && !unanswered)
        co_return false;
    QPointer<ViewController> weak(this);
    const UnsentEdits::Login login = UnsentEdits::Login::current();
    auto digest = [tree] { return treeDigest(tree); };
    const std::optional<QString> held = co_await runInBackground(std::move(digest));
    if (!weak || !held || login.hasEnded())
        co_return false;
    if (unanswered && *held == unanswered->treeDigest) {
        co_await settleUnansweredUpload(*unanswered, std::move(tree));
        if (!weak)
            co_return false;
    } else if (held != accepted) {
        co_return false;
    }
    recordOwnVersion(serverVersion);
    co_return true;
}

QCoro::Task<void> ViewController::uploadPayloadVia1003(QString payload, QUrl url, QMap<QString, QString> headers)
{
    const QByteArray body = payload.toUtf8();
    NetworkUtils::Response response;
    try {
        response = co_await NetworkUtils::exchange(uploadRequest(url, headers, "application/json", body.size()), "POST",
            body, ReplyCaps::kAcknowledgement, Timing::kUploadResourceTimeout);
    } catch (const DomainError &error) {
        VLOG(QStringLiteral("Verdane 上传失败(网络): ") + Logger::outside(error.message()));
        throw;
    }
    const int status = httpStatus(*response.reply);
    const QJsonDocument document = QJsonDocument::fromJson(response.body);
    const QJsonObject object = document.object();
    if (document.isObject() && object.value(QStringLiteral("success")) == QJsonValue(false)) {
        const QJsonValue message = object.value(QStringLiteral("message"));
        const QString text = message.isString() ? message.toString() : QStringLiteral("服务器拒绝");
        VLOG(QStringLiteral("Verdane 上传被服务器拒绝: ") + Logger::outside(text));
        throw DomainError(kVerdaneUploadErrorDomain, kRefusedUpload, QStringLiteral("服务器拒绝: ") + text);
    }
    // A reply that is not a JSON object (a proxy's or a portal's page) is no acceptance.
    if (status != 200 || !document.isObject())
        throw DomainError(kVerdaneUploadErrorDomain, status, QStringLiteral("HTTP %1").arg(status));
    VLOG(QStringLiteral("Verdane 上传成功(code 1003)"));
}

QCoro::Task<void> ViewController::uploadFileDirect(QUrl fileUrl, QUrl url, QMap<QString, QString> headers)
{
    const QString path = fileUrl.toLocalFile();
    const QFileInfo info(path);
    if (!info.exists())
        throw DomainError(kFileUploaderErrorDomain, -1, QStringLiteral("File does not exist"));
    if (!info.isReadable())
        throw DomainError(kFileUploaderErrorDomain, -1, QStringLiteral("File is not readable"));
    QByteArray bytes;
    try {
        auto read = [path] { return LockedFile::readShared(path); };
        bytes = co_await runInBackground(std::move(read));
    } catch (const DomainError &error) {
        VLOG(QStringLiteral("文件上传失败: 读取文件时出错 - ") + error.message());
        throw;
    }
    NetworkUtils::Response response;
    try {
        response
            = co_await NetworkUtils::exchange(uploadRequest(url, headers, "application/octet-stream", bytes.size()),
                "POST", bytes, ReplyCaps::kAcknowledgement, Timing::kUploadResourceTimeout);
    } catch (const DomainError &error) {
        VLOG(QStringLiteral("文件上传失败: ") + Logger::outside(error.message()));
        throw;
    }
    const int status = httpStatus(*response.reply);
    VLOG(QStringLiteral("服务器响应状态码: %1").arg(status));
    if (status == 413) {
        VLOG(QStringLiteral("文件上传失败: 文件过大 (413 Payload Too Large)"));
        throw DomainError(kFileUploaderErrorDomain, 413, MBS(QStringLiteral("error.file_too_large"), QString()));
    }
    if (status != 200) {
        VLOG(QStringLiteral("文件上传失败: 服务器返回状态码 %1").arg(status));
        throw DomainError(
            kFileUploaderErrorDomain, status, QStringLiteral("Server returned status code %1").arg(status));
    }
    // An explicit refusal in a 200 reply is no upload.
    const QJsonObject object = QJsonDocument::fromJson(response.body).object();
    if (object.value(QStringLiteral("success")) == QJsonValue(false)) {
        const QJsonValue message = object.value(QStringLiteral("message"));
        const QString text
            = QStringLiteral("服务器拒绝: ") + (message.isString() ? message.toString() : QStringLiteral("服务器拒绝"));
        VLOG(QStringLiteral("文件上传失败: ") + Logger::outside(text));
        throw DomainError(kFileUploaderErrorDomain, -2, text);
    }
    VLOG(QStringLiteral("文件上传成功"));
    NotificationCenter::defaultCenter().post(kDidUpload);
}

void ViewController::performManualUpload()
{
    ManualUpload();
}

void ViewController::ManualUpload(QObject *)
{
    VLOG(QStringLiteral("开始手动上传书签"));
    beginManualProgress(MBSyncProgress::Kind::upload);
    updateSelectedServerURL();
    setSyncBadge(SyncBadgeStatus::uploading);
    auto saving = SyncState::holdSavingPlist();
    const auto fail = [this, saving] {
        saving->release();
        setSyncBadge(SyncBadgeStatus::error);
        finishManualProgress(true);
    };
    const std::optional<QUrl> file = SyncState::watch_url();
    if (!file) {
        VLOG(QStringLiteral("错误: watch_url 为 nil"));
        fail();
        return;
    }
    const QUrl server(selectedServerURL, QUrl::StrictMode);
    if (selectedServerURL.isEmpty() || !server.isValid()) {
        VLOG(QStringLiteral("Invalid server URL: ") + selectedServerURL);
        fail();
        return;
    }
    // Nothing is sent for nobody.
    if (global_identify.isEmpty()) {
        VLOG(QStringLiteral("错误: 未登录（无会话令牌），无法手动上传"));
        fail();
        return;
    }
    VLOG(kRule);
    VLOG(QStringLiteral("手动上传请求:"));
    VLOG(QStringLiteral("  - 目标服务器: ") + selectedServerURL);
    VLOG(QStringLiteral("  - 请求方法: POST"));
    VLOG(QStringLiteral("  - 请求代码: 1044 (书签文件上传)"));
    VLOG(QStringLiteral("  - 用户标识: ") + Logger::maskToken(global_identify));
    VLOG(QStringLiteral("  - 文件路径: ") + file->toLocalFile());
    VLOG(kRule);
    VLOG(QStringLiteral("正在手动上传书签到: ") + selectedServerURL);
    uploadBookmarkFileManually(*file, server, sessionHeaders("1044"), saving);
}

QCoro::Task<void> ViewController::uploadBookmarkFileManually(
    QUrl file, QUrl server, QMap<QString, QString> headers, std::shared_ptr<SyncState::SavingPlistHold> saving)
{
    QPointer<ViewController> weak(this);
    // The login whose token the headers carry: once it has ended, the answer stores nothing.
    const UnsentEdits::Login login = UnsentEdits::Login::current();
    QFuture<void> listing = printBingBookmarksFromLocalPlist();
    co_await listing;
    if (!weak) {
        saving->release();
        co_return;
    }
    stepManualProgress(0.35);
    // The tree the server makes of the file, so that the version it makes is known as this
    // machine's own.
    auto digest = [file]() -> std::optional<QString> {
        try {
            QString tree;
            VerdanePayload::buildPayload(file, &tree);
            return tree;
        } catch (...) {
            return std::nullopt;
        }
    };
    const std::optional<QString> sending = co_await runInBackground(std::move(digest));
    bool failed = false;
    try {
        co_await uploadFileDirect(file, server, headers);
        VLOG(QStringLiteral("File uploaded successfully!"));
    } catch (...) {
        failed = true;
        VLOG(QStringLiteral("File upload failed with error: ")
            + Logger::outside(errorDescription(std::current_exception())));
    }
    if (weak) {
        if (!failed && !login.hasEnded())
            weak->acceptedTree(sending);
        weak->setSyncBadge(failed ? SyncBadgeStatus::error : SyncBadgeStatus::success);
        weak->finishManualProgress(failed);
    }
    VLOG(QStringLiteral("结束手动上传书签"));
    saving->release();
}
