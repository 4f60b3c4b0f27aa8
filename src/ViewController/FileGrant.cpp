/*
 * Turns a bookmark file the user picks into a stored grant, watches that file, and decides which
 * of its changes may lead to an upload. A choice passes a file name check, is saved in the user
 * defaults as JSON, read back from there, and only then published as the watched URL and given a
 * watcher. Events arrive on the watcher's thread, pass a chain of skip checks, and hop to the main
 * thread, where the file is compared and the upload debounce is armed. The grant keys are derived
 * from a hash of the account token, so each account has its own entries. Access errors lead to one
 * permission prompt per run.
 */
#include "ViewController.h"

#include "Logger.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "Timing.h"
#include "platform/AlertPresenter.h"
#include "platform/DomainError.h"
#include "platform/FileWatcher.h"
#include "platform/NotificationCenter.h"
#include "platform/OpenPanel.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QWidget>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

const QString kBookmarkFileName = QStringLiteral("Bookmarks.plist");
// Appended to a grant key to store the chosen file's name beside the grant. The iCloud restore
// reset reads the same entry to tell which grants to drop, with the suffix spelled out there, so
// both spellings must agree.
const QString kFileNameSuffix = QStringLiteral("_filename");
const QString kBookmarkFileDidChange = QStringLiteral("com.tarvo.Verdane.bookmarkFileDidChange");
const QString kFullDiskAccessSettings
    = QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles");

std::atomic<bool> didPromptForFullDiskAccess { false };
std::mutex permissionPromptLock;

// Expands only the current user's home: "~/Library" becomes the home path plus "/Library", since
// mid(1) keeps the slash. Forms such as "~bob/x" come back unchanged.
QString expandTilde(const QString &path)
{
    if (path == QLatin1String("~"))
        return QDir::homePath();
    if (path.startsWith(QLatin1String("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

} // namespace

QStringList &SyncState::FILE_WATCHER_KEY_SET()
{
    // Computed on the first call and kept for the run, so the keys belong to the account set at
    // that moment. Code that needs the current account's keys derives them from bookmarkGrantKey,
    // as the restore reset does.
    static QStringList keys = [] {
        const QString prefix = ViewController::accountKeyPrefix(global_identify);
        return QStringList { prefix + QStringLiteral("_bookmark0"), prefix + QStringLiteral("_bookmark1"),
            prefix + QStringLiteral("_bookmark2") };
    }();
    return keys;
}

QString ViewController::bookmarkPanelFolder()
{
    const QString safari = QDir::homePath() + QStringLiteral("/Library/Safari");
    return QFileInfo(safari).isDir() ? safari : QDir::homePath();
}

// The first 16 hex digits of the token's SHA-256, that is 8 of its 32 bytes, so the token itself
// never appears in a key. An empty token gives an empty prefix, which makes the grant key plain
// "_bookmark0".
QString ViewController::accountKeyPrefix(const QString &token)
{
    if (token.isEmpty())
        return QString();
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

// The key must end in its one-digit slot number: the restore reset gets slots 1 and 2 by replacing
// the last character.
QString ViewController::bookmarkGrantKey(const QString &token)
{
    return accountKeyPrefix(token) + QStringLiteral("_bookmark0");
}

bool ViewController::isSandboxed()
{
    static const bool sandboxed = qEnvironmentVariableIsSet("APP_SANDBOX_CONTAINER_ID");
    return sandboxed;
}

bool ViewController::startScopedAccess(const QUrl &)
{
    // A grant here is the path itself: there is no scope to open, in a sandbox or not.
    return true;
}

bool ViewController::isPlistAccessDeniedError(const std::exception &error)
{
    const auto *domainError = dynamic_cast<const DomainError *>(&error);
    return domainError && domainError->isAccessDenied();
}

// A null pointer, or a thrown object not derived from std::exception, counts as no access error.
bool ViewController::isPlistAccessDeniedError(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &thrown) {
        return isPlistAccessDeniedError(thrown);
    } catch (...) { }
    return false;
}

// May be called from any thread: the flag is tested once without the lock and again under it, so
// of several simultaneous failures only one gets through. The flag goes up before the alert is
// queued, so failures arriving while it is open add no second one. Answering "later" does not
// lower it.
void ViewController::promptForFullDiskAccessIfNeeded()
{
    if (didPromptForFullDiskAccess.load())
        return;
    {
        std::lock_guard lock(permissionPromptLock);
        if (didPromptForFullDiskAccess.load())
            return;
        didPromptForFullDiskAccess.store(true);
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            Alert alert;
            alert.style = Alert::Style::Warning;
            alert.messageText = MBS(QStringLiteral("permission.fda.title"), QString());
            alert.informativeText = MBS(QStringLiteral("permission.fda.info"), QString());
            alert.buttons = { MBS(QStringLiteral("permission.fda.grant"), QString()),
                MBS(QStringLiteral("permission.fda.later"), QString()) };
            // There is no settings pane to open here: the address it would have is logged instead.
            if (AlertPresenter::current().runModal(alert) == 0)
                VLOG(kFullDiskAccessSettings);
        },
        Qt::QueuedConnection);
}

std::optional<QByteArray> ViewController::makeBookmarkData(const QUrl &url)
{
    const QString path = url.toLocalFile();
    struct stat info
    {
    };
    // A URL that is not a local file gives an empty path and therefore no grant, as does a file
    // that cannot be examined.
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    // Device and inode are written as text because a JSON number is held as a double, which is
    // exact only up to 2^53.
    const QJsonObject grant { { QStringLiteral("path"), path },
        { QStringLiteral("device"), QString::number(quint64(info.st_dev)) },
        { QStringLiteral("inode"), QString::number(quint64(info.st_ino)) } };
    return QJsonDocument(grant).toJson(QJsonDocument::Compact);
}

// Only the path is read back, so a file replaced under the same name still resolves. A missing
// file resolves too, with the second field set to true; malformed data or an empty path gives
// nothing.
std::optional<ViewController::ResolvedBookmark> ViewController::resolveBookmarkData(const QByteArray &data)
{
    const QJsonValue path = QJsonDocument::fromJson(data).object().value(QStringLiteral("path"));
    if (!path.isString() || path.toString().isEmpty())
        return std::nullopt;
    const QString filePath = path.toString();
    return ResolvedBookmark { QUrl::fromLocalFile(filePath), !QFileInfo::exists(filePath) };
}

void ViewController::openFileSelector(const QString &bookMarkName)
{
    QWidget *window = m_view ? m_view->window() : nullptr;
    if (!window) {
        VLOG(QStringLiteral("无法获取 window"));
        return;
    }
    // The panel may answer after the controller is gone, hence the weak pointer. A cancelled panel
    // delivers no URL and changes nothing.
    QPointer<ViewController> weak(this);
    OpenPanel::current().open({ bookmarkPanelFolder(), MBS(QStringLiteral("openpanel.prompt"), QString()), window },
        [weak, bookMarkName](const std::optional<QUrl> &chosen) {
            if (weak && chosen && weak->handleSelectedFile(*chosen, true, bookMarkName))
                weak->startSyncOnAdoptedFile();
        });
}

void ViewController::startSyncOnAdoptedFile()
{
    if (isLoggedIn())
        startAutoSync();
}

bool ViewController::handleSelectedFile(const QUrl &url, bool shouldSave, const QString &bookMarkName)
{
    updateSelectedServerURL();
    UserDefaults &defaults = UserDefaults::standard();
    if (shouldSave) {
        const QString fileName = url.fileName();
        if (fileName != kBookmarkFileName) {
            Alert alert;
            alert.style = Alert::Style::Warning;
            alert.messageText = MBS(QStringLiteral("common.notice"), QString());
            alert.informativeText = MBSFormat(QStringLiteral("alert.invalid_filename"), QString(), fileName);
            alert.buttons = { MBS(QStringLiteral("common.ok"), QString()) };
            AlertPresenter::current().runModal(alert);
            VLOG(QStringLiteral("用户选择了非 Bookmarks.plist 文件: %1，不保存").arg(fileName));
            // The new panel carries its own callback, so this call reports failure and the sync
            // starts only from a later, accepted choice.
            openFileSelector(bookMarkName);
            return false;
        }
        const std::optional<QByteArray> grant = makeBookmarkData(url);
        if (!grant)
            return false;
        defaults.set(bookMarkName, PlistValue(*grant));
        defaults.setString(bookMarkName + kFileNameSuffix, fileName);
        defaults.synchronize();
    }

    // The entry is read back even right after saving, so a fresh choice and a restored one take
    // the same path. With shouldSave false, the file adopted is the one in the entry; the url
    // argument only shows up in the failure log.
    const std::optional<QByteArray> saved = defaults.data(bookMarkName);
    const std::optional<ResolvedBookmark> resolved = saved ? resolveBookmarkData(*saved) : std::nullopt;
    if (!resolved || !startScopedAccess(resolved->url)) {
        VLOG(QStringLiteral("无法访问文件: ") + url.toLocalFile());
        return false;
    }
    VLOG(QStringLiteral("开始监控文件: ") + resolved->url.toLocalFile());
    VLOG(selectedServerURL);
    SyncState::setWatch_url(resolved->url);
    // Adopting a file ends a pending iCloud restore, so both its stored path and the waiting flag
    // are cleared.
    defaults.remove(kPendingICloudRestorePathKey);
    isAwaitingBookmarkRestore = false;
    fileWatcher.reset();
    setUploadRetryCount(0);
    // Without a watcher no edit would ever be noticed: that is a failure, not a quiet success.
    if (!startWatching(resolved->url)) {
        setSyncBadge(SyncBadgeStatus::error);
        return false;
    }
    // Queued, so the window closes only after this call has returned and its caller has finished.
    QMetaObject::invokeMethod(this, &ViewController::closeWindowAfterAdoption, Qt::QueuedConnection);
    return true;
}

bool ViewController::startWatching(const QUrl &url)
{
    // The watcher's thread ends before the controller does (the destructor drops the watcher
    // first), so the callback may use the controller while the watcher lives.
    const QString path = expandTilde(url.toLocalFile());
    fileWatcher = std::make_unique<FileWatcher>(path, Timing::scaledMs(Timing::kFileWatcherLatency),
        [this](const QString &changed, unsigned) { onFileEvent(changed); });
    // Cleared first so that an older error is not reported as the reason for this failure.
    errno = 0;
    if (fileWatcher->start())
        return true;
    // Saved at once, because dropping the watcher or logging may overwrite errno.
    const int error = errno;
    // A watcher that failed to start is not kept: catchUpFileEventSkippedWhileSaving takes a
    // non-null fileWatcher to mean that the file is being watched.
    fileWatcher.reset();
    VLOG(QStringLiteral("❌ 文件监控启动失败: %1 (%2)").arg(path, QString::fromLocal8Bit(std::strerror(error))));
    return false;
}

bool ViewController::accountHoldsGrantFor(const QUrl &url) const
{
    return !identify.isEmpty() && authorizedBookmarkFileURL() == url;
}

void ViewController::stopWatchingBookmarkFile()
{
    fileWatcher.reset();
    SyncState::FILE_WATCHER().clear();
    SyncState::setWatch_url(std::nullopt);
    // An upload already armed would otherwise still fire after watching ends.
    invalidateTimer(debounceTimer);
}

void ViewController::closeWindowAfterAdoption()
{
    if (QWidget *window = m_view ? m_view->window() : nullptr)
        window->close();
}

void ViewController::notifyBookmarkFileDidChange()
{
    NotificationCenter::defaultCenter().post(kBookmarkFileDidChange);
}

// On the watcher's thread.
void ViewController::onFileEvent(const QString &path)
{
    VLOG(QStringLiteral("📁 文件监控触发: ") + path);
    // Posted before the skip checks, so listeners hear of changes that will not be uploaded as
    // well. The catch-up after a save goes straight to the checks and posts nothing again.
    notifyBookmarkFileDidChange();
    considerUnlessSkipped(path);
}

// Main thread: an event skipped while the file was being saved is looked at once the save is over.
void ViewController::catchUpFileEventSkippedWhileSaving(const QString &path)
{
    if (!fileWatcher)
        return;
    VLOG(QStringLiteral("🔁 保存期间跳过的文件变化，现在补检: ") + path);
    considerUnlessSkipped(path);
}

// Runs on the watcher's thread for live events and on the main thread for a catch-up. Each check
// that applies ends the matter here; what passes is queued to the main thread with its own copy of
// the path.
void ViewController::considerUnlessSkipped(const QString &path)
{
    if (!dashboardAutoSyncAllowed()) {
        VLOG(QStringLiteral("⏭️ 跳过上传: 自动同步已关闭"));
        return;
    }
    if (!kUploadOnFileChangeEnabled) {
        VLOG(QStringLiteral(
            "⏭️  跳过上传: 文件变化自动上传已被屏蔽 (kUploadOnFileChangeEnabled=false)"));
        return;
    }
    if (SyncState::skipFileEventWhileSaving(path)) {
        VLOG(QStringLiteral("⏭️  跳过上传: 正在保存 plist 文件"));
        return;
    }
    if (SyncState::isUpdatingFromWebSocket()) {
        VLOG(QStringLiteral(
            "⏭️  跳过上传: 书签更新由 WebSocket 消息触发（记录时间，完成后补检）"));
        SyncState::setLastSkippedFileEventAt(QDateTime::currentDateTime());
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, path] { considerFileEvent(path); }, Qt::QueuedConnection);
}

// lastUploadedPath lives on the main thread, where the upload completion clears it too.
QCoro::Task<void> ViewController::considerFileEvent(QString path)
{
    lastUploadedPath = path;
    VLOG(QStringLiteral("🔍 开始检测书签变化..."));
    QPointer<ViewController> weak(this);
    const FileObservation observation = co_await observeFileChange(QUrl::fromLocalFile(path));
    // The controller may be destroyed during the comparison, so no member is touched before this
    // check.
    if (!weak)
        co_return;
    if (!observation.changed) {
        VLOG(QStringLiteral("❌ 书签无实质性变化，跳过上传"));
        co_return;
    }
    VLOG(QStringLiteral("✅ 检测到书签变化，准备上传"));
    setUploadRetryCount(0);
    // The debounce takes seconds while the constant counts milliseconds: 2500 would be passed as
    // 2.5.
    armUploadDebounce(double(Timing::kUploadDebounce.count()) / 1000.0, QUrl::fromLocalFile(path));
}
