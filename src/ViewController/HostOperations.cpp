/*
 * Handles the session-level requests of the host interface: picking and restoring the bookmark
 * file, switching automatic sync, starting uploads and downloads, and logging out. The methods
 * meet in shared state: the two account identifiers, the URL of the watched file, and settings
 * whose grant keys are derived from the account. Host requests test the login first and, depending
 * on the state, lead to the login entry, the file picker or the transfer itself. Logout is the one
 * long sequence. It must deal with unsent edits while the identifiers and the watched file are
 * still set, and only then clear them.
 */
#include "ViewController.h"

#include "BackgroundTask.h"
#include "Logger.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "Timing.h"
#include "UnsentEdits.h"
#include "VerdanePayload.h"
#include "WebSocketManager.h"
#include "iCloudSyncTrigger.h"
#include "platform/AlertPresenter.h"
#include "platform/OpenPanel.h"
#include "platform/SessionTokenStore.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

const QString kBookmarkFileName = QStringLiteral("Bookmarks.plist");
const QString kSavedUsernameKey = QStringLiteral("saved_username");

} // namespace

bool ViewController::hasBookmarkAccess() const
{
    // Access takes four things together: the file name stored beside the grant is the expected
    // one, the grant data resolves, it is not stale, and the file exists now.
    // authorizedBookmarkFileURL tests only the second and third, so a URL it returns may point to
    // a file that is gone.
    const UserDefaults &defaults = UserDefaults::standard();
    const QString key = bookmarkGrantKey(identify);
    if (defaults.string(key + QStringLiteral("_filename")) != kBookmarkFileName)
        return false;
    const std::optional<QByteArray> data = defaults.data(key);
    const std::optional<ResolvedBookmark> resolved = data ? resolveBookmarkData(*data) : std::nullopt;
    return resolved && !resolved->isStale && QFileInfo::exists(resolved->url.toLocalFile());
}

std::optional<QUrl> ViewController::authorizedBookmarkFileURL() const
{
    const std::optional<QByteArray> data = UserDefaults::standard().data(bookmarkGrantKey(identify));
    const std::optional<ResolvedBookmark> resolved = data ? resolveBookmarkData(*data) : std::nullopt;
    if (!resolved || resolved->isStale)
        return std::nullopt;
    return resolved->url;
}

void ViewController::presentBookmarkFilePicker(std::function<void(bool)> completion)
{
    // The panel can answer after the controller has been destroyed, so the callback holds a
    // guarded pointer. A cancelled panel and a vanished controller both report false.
    QPointer<ViewController> weak(this);
    const OpenPanelRequest request { bookmarkPanelFolder(), MBS(QStringLiteral("openpanel.prompt"), QString()),
        nullptr };
    OpenPanel::current().open(request, [weak, completion](const std::optional<QUrl> &chosen) {
        if (!weak || !chosen) {
            completion(false);
            return;
        }
        // The key comes from the account at the time of the answer, not at the time the panel was
        // opened.
        const QString key = bookmarkGrantKey(weak->identify);
        const bool adopted = weak->handleSelectedFile(*chosen, true, key);
        if (adopted) {
            // The list is held by reference and changed in place. Removing before prepending moves
            // a known key to the front without a duplicate: [A, B, C] with B chosen becomes [B, A,
            // C].
            QStringList &keys = SyncState::FILE_WATCHER_KEY_SET();
            keys.removeAll(key);
            keys.prepend(key);
            weak->startSyncOnAdoptedFile();
        }
        completion(adopted);
    });
}

void ViewController::restoreBookmarkMonitoringForCurrentSession()
{
    // Without an account there is no grant to look up, and a file already being watched must not
    // be set up a second time.
    if (identify.isEmpty() || SyncState::watch_url())
        return;
    VLOG(QStringLiteral("菜单栏：重新建立书签文件监控"));
    restoreOrSelectBookmarkFile();
}

bool ViewController::isAutoSyncEnabled() const
{
    return dashboardAutoSyncAllowed();
}

bool ViewController::saveSwitch(const QString &key, bool value)
{
    // The old value is read before the write so that a failed synchronize() can put it back.
    // Callers must act on the switch only when this returns true.
    UserDefaults &defaults = UserDefaults::standard();
    const PlistValue previous = defaults.object(key);
    defaults.setBool(key, value);
    if (defaults.synchronize())
        return true;
    // The switch keeps the state the settings file still holds.
    defaults.set(key, previous);
    VLOG(QStringLiteral("❌ 设置未能保存(%1)，保持原值").arg(key));
    return false;
}

void ViewController::setAutoSyncEnabled(bool value)
{
    // An unchanged value costs no write. When saving fails, the method also stops here, so the
    // connection keeps matching the setting that is still stored.
    if (value == isAutoSyncEnabled() || !saveSwitch(kAutoSyncKey, value))
        return;
    if (value) {
        VLOG(QStringLiteral("自动同步已开启：建立 WebSocket 长连接（推送驱动，无定时请求）"));
        startAutoSync();
        return;
    }
    VLOG(QStringLiteral("自动同步已关闭：断开 WebSocket 长连接，改为手动同步"));
    WebSocketManager::shared().suspend();
    // A debounce still waiting is cancelled too, so it cannot fire after the switch has gone off.
    invalidateTimer(debounceTimer);
}

bool ViewController::dashboardAutoSyncAllowed()
{
    return UserDefaults::standard().boolean(kAutoSyncKey);
}

void ViewController::startAutoSync()
{
    // The setting is read again here, so a caller need not check it first. With the switch off,
    // the call actively suspends the socket instead of merely leaving it alone.
    if (isAutoSyncEnabled()) {
        ensureWebSocketConnection();
        checkVersionOncePushIsReady();
        return;
    }
    VLOG(QStringLiteral("自动同步已关闭：不建立长连接、不做版本核对（仅手动同步）"));
    WebSocketManager::shared().suspend();
}

void ViewController::ensureWebSocketConnection()
{
    // Makes repeated calls harmless: an existing connection is kept and no second setup is
    // started.
    if (WebSocketManager::shared().isConnected())
        return;
    VLOG(QStringLiteral("菜单栏：自动同步已开启，建立 WebSocket 连接"));
    setupWebSocketConnection();
}

bool ViewController::isLoggedIn() const
{
    return !global_identify.isEmpty();
}

QString ViewController::savedUsername() const
{
    return UserDefaults::standard().string(kSavedUsernameKey).value_or(QString());
}

QString ViewController::appVersionString() const
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("0.0.0") : version;
}

bool ViewController::hasLocalBookmarks() const
{
    // Looks at the file being watched, not at the stored grant as hasBookmarkAccess does. The name
    // must match exactly, so a watched "Bookmarks.bak" counts as no local bookmarks.
    const std::optional<QUrl> file = SyncState::watch_url();
    return file && file->fileName() == kBookmarkFileName && QFileInfo::exists(file->toLocalFile());
}

bool ViewController::performLogout(bool accountDeleted)
{
    // False means only that nobody was logged in. Every path beyond this point returns true, even
    // when the token could not be cleared on disk.
    if (global_identify.isEmpty())
        return false;
    VLOG(QStringLiteral("🔓 用户执行登出操作"));
    // An account that is gone has nothing to send to, and nothing to keep.
    if (!accountDeleted)
        keepUnsentEditsAtLogout();
    // Must follow keepUnsentEditsAtLogout, which may still upload and which needs the watched URL
    // and global_identify, both given up in the next steps.
    disconnectWebSocket();
    // The grant is the account's: the next account syncs only a file it holds a grant for.
    stopWatchingBookmarkFile();
    global_identify.clear();
    identify.clear();
    UnsentEdits::loginChanged();
    // The result is kept and judged at the end, so the remaining cleanup is finished before a
    // modal alert can hold up the method.
    const SessionTokenStore::Clearing cleared = SessionTokenStore::shared().clear();
    UserDefaults &defaults = UserDefaults::standard();
    defaults.remove(kSavedUsernameKey);
    defaults.synchronize();
    forgetSyncBaselines();
    // Comes after the saved username is removed, because the menu chooses between its login and
    // relogin titles by that name.
    localizeMenuUI();
    if (cleared == SessionTokenStore::Clearing::notSaved) {
        // This run is logged out all the same; the user learns that the next one would not be.
        VLOG(QStringLiteral("❌ 登出未能写入设置文件：登录令牌仍保存在磁盘上，下次启动将恢复登录"));
        Alert alert;
        alert.style = Alert::Style::Warning;
        alert.messageText = MBS(QStringLiteral("common.notice"), QString());
        alert.informativeText = MBS(QStringLiteral("alert.logout_not_saved.info"), QString());
        alert.buttons = { MBS(QStringLiteral("common.ok"), QString()) };
        AlertPresenter::current().runModal(alert);
        return true;
    }
    if (cleared == SessionTokenStore::Clearing::outrankedInSettings)
        VLOG(QStringLiteral("⚠️ 未能从密钥存储中删除登录令牌：已清除设置中的副本，下次启动保持登出"));
    VLOG(QStringLiteral("✅ 登出完成：WebSocket 已断开，账号信息已清除，文件授权已保留"));
    return true;
}

void ViewController::keepUnsentEditsAtLogout()
{
    // Edits are kept only for a file this account holds a grant for; otherwise they could be
    // credited to the wrong account.
    const std::optional<QUrl> file = SyncState::watch_url();
    if (!file || !accountHoldsGrantFor(*file))
        return;
    // The wait is bounded, so logout goes on even if the server does not answer. The outcome does
    // not end the method: the comparison of the file's content below decides what is kept.
    const PendingUpload outcome = carryOutPendingUpload(
        Timing::scaled(Timing::kLogoutUploadWait), QStringLiteral("⏳ 登出前执行待上传的书签变更（最多等待 %1 秒）"));
    if (outcome == PendingUpload::sent)
        VLOG(QStringLiteral("✅ 登出前的书签变更已处理"));
    // A machine that never synced this account holds no edit of it.
    const std::optional<QString> synced = UserDefaults::standard().string(VerdanePayload::kLastPayloadMD5Key);
    if (!synced || synced->isEmpty())
        return;
    // The prefix is computed now and captured by value, as are the URL and the synced fingerprint,
    // because performLogout clears the identifier and the sync baselines while the queued task may
    // still be waiting.
    const QString account = accountKeyPrefix(global_identify);
    UnsentEdits::keepFor(account, *file, selectedServerURL);
    // The file is read on the sync chain, so that no download of a later login comes before it:
    // what it holds beyond what was synced stays with the account, and is in a copy the log names.
    QPointer<ViewController> weak(this);
    enqueueSync([weak, account, url = *file, synced = *synced, outcome]() -> QCoro::Task<void> {
        auto read = [url] { return UnsentEdits::fingerprintOf(url); };
        // The file is read in the background, and the controller may be destroyed during each
        // wait. That is why the guarded pointer is tested after every co_await.
        const std::optional<QString> fingerprint = co_await runInBackground(std::move(read));
        if (!weak)
            co_return;
        if (fingerprint)
            UnsentEdits::noteKeptFileFor(account, *fingerprint);
        // Equal fingerprints mean the file holds nothing beyond the last sync. A file without a
        // fingerprint compares unequal to the synced value, so it goes on to the backup.
        if (fingerprint == synced)
            co_return;
        auto keep = [url] { return iCloudSyncTrigger::shared().backupBookmarksFile(url); };
        const std::optional<QString> backup = co_await runInBackground(std::move(keep));
        if (!weak)
            co_return;
        // A backup that failed has said why.
        const QString where = backup ? *backup : QString();
        if (outcome == PendingUpload::unanswered)
            VLOG(QStringLiteral("⏳ 登出时书签变更的上传尚未收到答复")
                + (backup ? QStringLiteral("，本地尚未确认的变更已先备份到 ") + where : QString()));
        else
            VLOG(QStringLiteral("⚠️ 登出前未能上传书签变更")
                + (backup ? QStringLiteral("，本地尚未上传的变更已先备份到 ") + where : QString()));
        VLOG(QStringLiteral("📝 本地尚未上传的变更随账号保留，下次登录该账号时上传"));
    });
}

void ViewController::hostRequestLogin()
{
    if (!isLoggedIn())
        FirstMenuClick();
}

void ViewController::hostRequestChooseBookmark()
{
    // The grant key is built from global_identify, the same identifier isLoggedIn tests, so it is
    // never made from an empty account.
    if (isLoggedIn())
        openFileSelector(bookmarkGrantKey(global_identify));
}

void ViewController::hostRequestUpload()
{
    if (!isLoggedIn()) {
        FirstMenuClick();
        return;
    }
    // An upload needs a watched file. Without one the request turns into a file choice, and this
    // method does not take up the upload afterwards.
    if (SyncState::watch_url())
        ManualUpload();
    else
        hostRequestChooseBookmark();
}

void ViewController::hostRequestDownload()
{
    if (isLoggedIn())
        ManualDownload();
    else
        FirstMenuClick();
}

void ViewController::hostRefreshICloudStatus()
{
    refreshICloudSyncStatus(true);
}
