// Start-up with and without a saved login, the iCloud-restore confirmation, the wait for a
// rebuilt bookmark file, login adoption and the reconnection after wake.
#include "ViewController.h"

#include "BackgroundTask.h"
#include "EnvConfig.h"
#include "Logger.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "MenuBar/Shell/MenuBarMode.h"
#include "SyncOutbox.h"
#include "Timing.h"
#include "UnsentEdits.h"
#include "WebSocketManager.h"
#include "platform/AlertPresenter.h"
#include "platform/NotificationCenter.h"
#include "platform/SessionTokenStore.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

namespace {

const QString kBookmarkFileName = QStringLiteral("Bookmarks.plist");
const QString kFileNameSuffix = QStringLiteral("_filename");
const QString kLastVersionKey = QStringLiteral("lastVersion");
const QString kSavedUsernameKey = QStringLiteral("saved_username");
const QString kRule = QStringLiteral("==========================================");

// Drops the version remembered from before the bookmark file was rebuilt, so the next check does
// not treat the rebuilt file as already at that version.
void resetLastVersion()
{
    UserDefaults &defaults = UserDefaults::standard();
    defaults.setInteger(kLastVersionKey, 0);
    defaults.synchronize();
}

// The size of a regular file at the path; -1 for anything else or nothing.
qint64 regularFileSize(const QString &path)
{
    // isFile() follows symbolic links, hence the separate test. An empty file gives 0, which the
    // restore poll does not accept as rebuilt either.
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink() ? info.size() : -1;
}

// The grant key of a saved-grant index: the key of index 0 with its last digit replaced.
QString grantKey(const QString &token, int index)
{
    // A key ending in 0 comes out ending in 2 for index 2, and ending in 12 for index 12. Index 0
    // gives the key back unchanged.
    return ViewController::bookmarkGrantKey(token).chopped(1) + QString::number(index);
}

} // namespace

const QString ViewController::kSystemDidWake = QStringLiteral("SystemDidWake");

// Prepares the interface and then either starts up at once or leaves that to viewDidAppear(), when
// a restore from iCloud still has to be confirmed by the user. The region is set up before
// start-up because the push connection reads the address it resolves and does not connect while
// that is empty.
void ViewController::viewDidLoad()
{
    VLOG(kRule);
    VLOG(QStringLiteral("Verdane 应用启动"));
    VLOG(QStringLiteral("当前服务器配置:"));
    VLOG(QStringLiteral("  - 环境: ") + getServerDisplay());
    VLOG(QStringLiteral("  - HTTP 地址: ") + SERVER_URL);
    VLOG(QStringLiteral("  - WebSocket 地址: ") + getWebSocketServerURL().value_or(QStringLiteral("未知")));
    VLOG(kRule);
    updateConnectionStatus(MBS(QStringLiteral("conn.disconnected"), QString()), true);
    if (const std::optional<EnvConfig::Credentials> credentials = EnvConfig::loadCredentials();
        credentials && userName && password) {
        userName->setText(credentials->account);
        password->setText(credentials->password);
        VLOG(QStringLiteral("EnvConfig: 已从 .env 预填登录账号 ") + credentials->account);
    }
    QPointer<ViewController> weak(this);
    // The region switch reaches the push channel through these three functions: is it connected,
    // disconnect it, set it up again. The last one holds the controller weakly because it calls
    // back into it.
    setPushChannelControl(
        { [] { return WebSocketManager::shared().isConnected(); }, [] { WebSocketManager::shared().disconnect(); },
            [weak] {
                if (weak)
                    weak->setupWebSocketConnection();
            } });
    // An edit still waiting for its upload goes out before the application exits.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
        &ViewController::uploadPendingEditBeforeQuit);
    setupLegacyStatusItem();
    setupRegionSelector();
    setupLegacyInterface();
    startICloudStatusUpdates();
    // The key stays in the defaults until the user confirms, so closing the application without an
    // answer brings the question back at the next start.
    if (UserDefaults::standard().boolean(kPendingICloudRestoreConfirmKey))
        pendingICloudGate = true;
    else
        startupAfterICloudGate();
}

// Without a pending confirmation this closes the window unless isShowMainWindow asks to keep it.
// With one, it asks whether iCloud has finished and either continues the start-up that
// viewDidLoad() held back or quits.
void ViewController::viewDidAppear()
{
    if (!pendingICloudGate) {
        if (!isShowMainWindow)
            closeViewWindow();
        return;
    }
    // Cleared before the alert runs, so a second appearance of the view while the alert is open
    // does not ask again.
    pendingICloudGate = false;
    Alert alert;
    alert.style = Alert::Style::Warning;
    alert.messageText = MBS(QStringLiteral("alert.icloud_confirm.title"), QString());
    alert.informativeText = MBS(QStringLiteral("alert.icloud_confirm.info"), QString());
    alert.buttons = { MBS(QStringLiteral("alert.icloud_confirm.ok"), QString()),
        MBS(QStringLiteral("alert.icloud_confirm.cancel"), QString()) };
    // Result 0 is the first button, the confirmation. Anything else, including a dismissal that
    // reports another value, quits and leaves the saved flag in place. The quit is queued so that
    // this method returns first.
    if (AlertPresenter::current().runModal(alert) != 0) {
        VLOG(QStringLiteral("强制 iCloud 同步：用户选择尚未同步，退出等待"));
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
        return;
    }
    VLOG(QStringLiteral("强制 iCloud 同步：用户确认已同步，清除标记并继续"));
    UserDefaults &defaults = UserDefaults::standard();
    defaults.remove(kPendingICloudRestoreConfirmKey);
    defaults.synchronize();
    startupAfterICloudGate();
}

// Continues with the saved login, or shows the login if there is none. A pending restore path
// takes over the rest of the start-up: sync then begins in finishBookmarkAutoRestore() once the
// file is back. Otherwise the saved grants are restored and sync starts here.
void ViewController::startupAfterICloudGate()
{
    // Start-up runs once per controller. A login made later does not come back here but goes
    // through adoptSessionAfterLogin().
    if (m_startupDone)
        return;
    m_startupDone = true;
    const QString token = SessionTokenStore::shared().load();
    if (token.isEmpty()) {
        VLOG(QStringLiteral("用户未登录，需要先登录"));
        presentLoginEntry();
        return;
    }
    // Set before any of the branches below, because the grant keys used to restore file access are
    // built from this token.
    global_identify = token;
    identify = token;
    VLOG(QStringLiteral("检测到已保存的登录信息：推送连接将按自动同步开关决定是否建立"));

    UserDefaults &defaults = UserDefaults::standard();
    if (const std::optional<QString> restorePath = defaults.string(kPendingICloudRestorePathKey)) {
        // Only the bookmark file itself is waited for and adopted; any other path is dropped.
        if (QFileInfo(*restorePath).fileName() == kBookmarkFileName) {
            VLOG(QStringLiteral("强制 iCloud 同步：检测到待恢复书签路径 ") + *restorePath
                + QStringLiteral("，尝试自动恢复"));
            registerSystemWakeObserver();
            startBookmarkAutoRestore(*restorePath);
            return;
        }
        VLOG(QStringLiteral("强制 iCloud 同步：忽略不是 Bookmarks.plist 的待恢复路径 ") + *restorePath);
        clearPendingICloudRestorePath();
    }
    restoreSavedGrants();
    // Records queued before the queue kept their file are taken to be those of the file this
    // account's grant names at start.
    if (const std::optional<QUrl> file = SyncState::watch_url())
        SyncOutbox::shared().claimUnowned(file->toLocalFile());
    // Set before sync starts, so the first check it triggers already sees the flag.
    m_firstCheckAfterStart = true;
    startAutoSync();
    registerSystemWakeObserver();
}

// Resolves the stored grants into a list of files and takes up those named Bookmarks.plist. The
// shared list is emptied first, so entries from an earlier run do not stay beside the new ones.
// Keys without stored data are skipped.
void ViewController::restoreSavedGrants()
{
    const UserDefaults &defaults = UserDefaults::standard();
    QList<QUrl> &resolved = SyncState::FILE_WATCHER();
    resolved.clear();
    for (const QString &key : SyncState::FILE_WATCHER_KEY_SET()) {
        const std::optional<QByteArray> data = defaults.data(key);
        if (!data)
            continue;
        const std::optional<ResolvedBookmark> bookmark = resolveBookmarkData(*data);
        SyncState::setWatch_url(bookmark ? std::optional<QUrl>(bookmark->url) : std::nullopt);
        if (bookmark)
            resolved.append(bookmark->url);
    }
    bool hit = false;
    for (int i = 0; i < resolved.size(); ++i) {
        const QUrl &url = resolved.at(i);
        VLOG(QStringLiteral("bookmark.url : %1 index %2").arg(url.toString()).arg(i));
        if (url.fileName() != kBookmarkFileName) {
            VLOG(QStringLiteral("跳过非 Bookmarks.plist 文件: ") + url.fileName());
            continue;
        }
        handleSelectedFile(url, false, grantKey(global_identify, i));
        hit = true;
    }
    if (hit) {
        isShowMainWindow = true;
        // Queued, so the window is closed after the start-up code that led here has returned.
        QMetaObject::invokeMethod(this, &ViewController::closeViewWindow, Qt::QueuedConnection);
    }
}

// In menu bar mode the flag is lowered, which makes viewDidAppear() close the main window, as the
// login is shown in the popover. In window mode the flag is raised first, so that the same method
// leaves the login window open.
void ViewController::presentLoginEntry()
{
    if (MenuBarMode::isEnabled()) {
        VLOG(QStringLiteral("菜单栏模式：未登录，登录界面将在浮层中展示"));
        isShowMainWindow = false;
        return;
    }
    isShowMainWindow = true;
    if (QWidget *window = m_view ? m_view->window() : nullptr) {
        window->show();
        window->raise();
        window->activateWindow();
    }
}

void ViewController::adoptSessionAfterLogin(const QString &identify, const QString &username)
{
    // Whatever thread the login's reply arrived on, the session is taken over on the main thread.
    onMain([this, identify, username] {
        // The parameter hides the field of the same name, hence the explicit this. Both copies of
        // the token are replaced before the steps below, which build the account's keys from the
        // field.
        this->identify = identify;
        global_identify = identify;
        // Called before takeBackWhatTheAccountKept(), which records the current login and later
        // uses it to notice that the session has ended.
        UnsentEdits::loginChanged();
        SessionTokenStore::shared().save(identify);
        UserDefaults &defaults = UserDefaults::standard();
        defaults.setString(kSavedUsernameKey, username);
        defaults.synchronize();
        // The remembered versions may belong to another account. They are dropped before the next
        // steps, which can put this account's own state back.
        forgetSyncBaselines();
        m_firstCheckAfterStart = false;
        takeBackWhatTheAccountKept();
        // Sync starts once this account's grant is restored or the user chooses the file.
        QPointer<ViewController> weak(this);
        // Queued after the take-back has been placed on the sync chain, so syncing started by the
        // restored file lines up behind it.
        QMetaObject::invokeMethod(
            this,
            [weak] {
                if (!weak)
                    return;
                weak->localizeMenuUI();
                weak->restoreOrSelectBookmarkFile();
            },
            Qt::QueuedConnection);
    });
}

// Gives an account back the sync state that was set aside at its logout, so edits it had not
// uploaded can still be sent. This is allowed only if nothing has moved since: if the file's
// fingerprint was A at logout and another login's sync has made it B, the kept state is dropped
// for good.
void ViewController::takeBackWhatTheAccountKept()
{
    const QString account = accountKeyPrefix(identify);
    // A quick way out for accounts with nothing kept. The lookup is repeated on the chain, since
    // work queued earlier may have changed the answer by then.
    if (!UnsentEdits::keptFor(account))
        return;
    // On the sync chain: after the logout's look at the file, before any check of this login.
    QPointer<ViewController> weak(this);
    enqueueSync([weak, account, login = UnsentEdits::Login::current()]() -> QCoro::Task<void> {
        const std::optional<UnsentEdits::Kept> kept = UnsentEdits::keptFor(account);
        if (!weak || login.hasEnded() || !kept)
            co_return;
        // Fingerprinting reads the file, so it runs in the background. The file's location is
        // copied into the function, which then needs nothing from the controller.
        auto read = [file = kept->file] { return UnsentEdits::fingerprintOf(file); };
        const std::optional<QString> now = co_await runInBackground(std::move(read));
        // The controller may have been destroyed or the session ended during the wait. Going on
        // would apply one account's state to another's session.
        if (!weak || login.hasEnded())
            co_return;
        // Only the file as the logout left it, on the same server and still this account's, holds
        // what the account kept; a file another login synced since holds no edit of this account.
        if (!now || now != kept->fileFingerprint || kept->server != weak->selectedServerURL
            || weak->authorizedBookmarkFileURL() != kept->file) {
            UnsentEdits::dropFor(account);
            VLOG(QStringLiteral("⏭️ 书签文件或服务器在登出后已有变化，不再沿用登出时随账号保留的同步状态"));
            co_return;
        }
        UnsentEdits::takeBackFor(account);
        // The first check decides, as at a start, between sending the edits and merging first.
        weak->m_firstCheckAfterStart = true;
        // This decides the log line alone; the state has been taken back whether or not the file
        // differs.
        if (UnsentEdits::differ(now))
            VLOG(QStringLiteral("📝 取回登出时随账号保留的尚未上传的变更，核对服务器版本后上传"));
    });
}

// Looks for this account's saved grant after a login. A grant that resolves, is not stale and
// leads to a file that can be taken up starts syncing without asking. Otherwise the user has to
// choose: through the file selector in window mode, or on their own initiative in menu bar mode.
void ViewController::restoreOrSelectBookmarkFile()
{
    const QString key = bookmarkGrantKey(identify);
    const QString nameKey = key + kFileNameSuffix;
    UserDefaults &defaults = UserDefaults::standard();
    const std::optional<QByteArray> data = defaults.data(key);
    // The stored name is checked before the grant is resolved, so a grant saved for some other
    // file is not opened here.
    if (defaults.string(nameKey) == kBookmarkFileName && data) {
        const std::optional<ResolvedBookmark> bookmark = resolveBookmarkData(*data);
        if (bookmark && !bookmark->isStale) {
            VLOG(QStringLiteral("检测到已保存的合法书签(") + bookmark->url.toLocalFile()
                + QStringLiteral(")，跳过文件选择"));
            // If the file cannot be taken up, the stored grant is kept and the method goes on to
            // the choice below.
            if (handleSelectedFile(bookmark->url, false, key)) {
                // Removing before prepending puts the key first without duplicating it: a, b, key
                // becomes key, a, b.
                SyncState::FILE_WATCHER_KEY_SET().removeAll(key);
                SyncState::FILE_WATCHER_KEY_SET().prepend(key);
                startSyncOnAdoptedFile();
                return;
            }
        } else {
            // A bookmark present at this point is a stale one, so "false" in the log means that
            // the data did not resolve at all. The grant and its name are removed together,
            // because the test above needs both.
            VLOG(QStringLiteral("已保存书签已过期(isStale=%1)，清除缓存")
                     .arg(bookmark ? QStringLiteral("true") : QStringLiteral("false")));
            defaults.remove(key);
            defaults.remove(nameKey);
            defaults.synchronize();
        }
    }
    SyncState::FILE_WATCHER_KEY_SET().removeAll(key);
    SyncState::FILE_WATCHER_KEY_SET().prepend(key);
    if (MenuBarMode::isEnabled()) {
        VLOG(QStringLiteral("菜单栏模式：尚无书签授权，等待用户在菜单栏界面中主动选择书签文件"));
        return;
    }
    openFileSelector(key);
}

// A non-zero handle means the observer is already in place, so repeated calls do not lead to
// several reconnections per wake. The notification is handed to the controller's event loop
// instead of being handled where it is posted.
void ViewController::registerSystemWakeObserver()
{
    if (m_wakeObserver != 0)
        return;
    QPointer<ViewController> weak(this);
    m_wakeObserver = NotificationCenter::defaultCenter().addObserver(kSystemDidWake, [weak](const auto &) {
        QMetaObject::invokeMethod(
            weak,
            [weak] {
                if (weak)
                    weak->handleSystemDidWake();
            },
            Qt::QueuedConnection);
    });
}

// Sleep can drop the push connection without anything else restarting it. Nothing is done without
// a login or while the channel still reports a connection; otherwise startAutoSync() decides by
// the user's switch whether to connect again.
void ViewController::handleSystemDidWake()
{
    VLOG(QStringLiteral("🌅 收到系统唤醒通知，准备重新连接 WebSocket"));
    if (global_identify.isEmpty()) {
        VLOG(QStringLiteral("用户未登录，跳过 WebSocket 重连"));
        return;
    }
    if (WebSocketManager::shared().isConnected()) {
        VLOG(QStringLiteral("WebSocket 连接正常，无需重连"));
        return;
    }
    VLOG(QStringLiteral("WebSocket 连接已断开，按自动同步开关决定是否重连"));
    startAutoSync();
}

// Begins the wait for Safari to write its bookmark file again. In the sandbox, access is first
// reopened through the saved grant, so that the polls can see the file. Failure there is logged
// and the polling starts anyway.
void ViewController::startBookmarkAutoRestore(const QString &targetPath)
{
    if (isSandboxed()) {
        if (const std::optional<QByteArray> data = UserDefaults::standard().data(bookmarkGrantKey(global_identify))) {
            if (const std::optional<ResolvedBookmark> bookmark = resolveBookmarkData(*data)) {
                const bool opened = startScopedAccess(bookmark->url);
                VLOG(QStringLiteral("强制 iCloud 同步：重建 scoped 访问 ")
                    + (opened ? QStringLiteral("成功") : QStringLiteral("失败")) + QStringLiteral("（stale=")
                    + (bookmark->isStale ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral("）"));
            }
        }
    }
    isAwaitingBookmarkRestore = true;
    bookmarkRestoreAttempts = 0;
    // No real file has this size, so the first look cannot pass for a repeated one.
    lastBookmarkSize = -1;
    attemptBookmarkRestore(targetPath);
}

// Looks at the file's size and arms the next look until two in a row agree on a non-empty file,
// which is taken as a sign that writing has ended. Sizes of -1, 0, 4096, 9000, 9000 finish on the
// fifth look. Clearing isAwaitingBookmarkRestore stops the chain, as the next look then returns
// without arming another.
void ViewController::attemptBookmarkRestore(const QString &targetPath)
{
    if (!isAwaitingBookmarkRestore)
        return;
    const qint64 size = regularFileSize(targetPath);
    QPointer<ViewController> weak(this);
    if (size >= 1 && size == lastBookmarkSize) {
        QMetaObject::invokeMethod(
            this,
            [weak, targetPath] {
                if (weak)
                    weak->finishBookmarkAutoRestore(QUrl::fromLocalFile(targetPath));
            },
            Qt::QueuedConnection);
        return;
    }
    lastBookmarkSize = size;
    // Tested after the size, so a file that has settled by the last look is still accepted. The
    // counter rises after the test: with a limit of 3, four looks arm another one and the fifth
    // gives up and asks the user to choose the file.
    if (bookmarkRestoreAttempts > Timing::kBookmarkRestoreMaxAttempts) {
        QMetaObject::invokeMethod(
            this,
            [weak] {
                if (!weak)
                    return;
                weak->isAwaitingBookmarkRestore = false;
                VLOG(QStringLiteral("强制 iCloud 同步：等待书签文件重建超时（约 3 分钟），请手动选择书签文件"));
                weak->openFileSelector(bookmarkGrantKey(global_identify));
            },
            Qt::QueuedConnection);
        return;
    }
    ++bookmarkRestoreAttempts;
    // A look at the file's size is cheap: the polls run on the main thread, with the other readers
    // and writers of these fields.
    QTimer::singleShot(Timing::scaled(Timing::kBookmarkRestorePollInterval), this,
        [this, targetPath] { attemptBookmarkRestore(targetPath); });
}

// Takes up the rebuilt file and starts syncing it. This call is queued, so the flag is tested
// again in case the wait was ended in between, and is then cleared so that a second queued call
// does nothing.
void ViewController::finishBookmarkAutoRestore(const QUrl &url)
{
    if (!isAwaitingBookmarkRestore)
        return;
    isAwaitingBookmarkRestore = false;
    VLOG(QStringLiteral("强制 iCloud 同步：Safari 已重建书签文件 ") + url.toLocalFile()
        + QStringLiteral("，自动恢复监控"));
    const QString key = bookmarkGrantKey(global_identify);
    UserDefaults &defaults = UserDefaults::standard();
    // The old grant may refer to the file that was replaced, so a new one is stored with the
    // file's name, the pair that restoreOrSelectBookmarkFile() looks for. Failure does not end the
    // restore, because a grant is not needed outside the sandbox.
    if (const std::optional<QByteArray> data = makeBookmarkData(url)) {
        defaults.set(key, PlistValue(*data));
        defaults.setString(key + kFileNameSuffix, url.fileName());
        defaults.synchronize();
        VLOG(QStringLiteral("强制 iCloud 同步：已重建 scoped bookmark 并保存"));
    } else {
        VLOG(QStringLiteral("强制 iCloud 同步：重建 scoped bookmark 失败（非沙箱下无影响）"));
    }
    // Monitoring has to be in place before sync starts. If the file cannot be taken up, the user
    // chooses one and the steps below are skipped.
    if (!handleSelectedFile(url, false, key)) {
        VLOG(QStringLiteral("强制 iCloud 同步：自动恢复监控失败，请手动选择书签文件"));
        openFileSelector(key);
        return;
    }
    isShowMainWindow = true;
    closeViewWindow();
    // Must come before startAutoSync(), whose first check would otherwise still find the old
    // version.
    resetLastVersion();
    startAutoSync();
}

// Written out at once, so that a path that was rejected does not come back at the next start.
void ViewController::clearPendingICloudRestorePath()
{
    UserDefaults &defaults = UserDefaults::standard();
    defaults.remove(kPendingICloudRestorePathKey);
    defaults.synchronize();
}

// Does nothing while there is no view, so queued calls may arrive at any stage of the controller's
// life.
void ViewController::closeViewWindow()
{
    if (QWidget *window = m_view ? m_view->window() : nullptr)
        window->close();
}
