/*
 * Passes the sync intents to the controller and answers from its state. No setting is cached here:
 * without a controller the getters fall back to off, no access and ignoring iCloud, and intents
 * with an answer return the not-ready text. Choosing a bookmark file is the one flow that waits,
 * first for the picker and then for a profile refresh.
 */
#include "MenuBarIntentAdapter.h"

#include "Logger.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "MenuBar/Shell/MenuBarMode.h"
#include "SharedCompletion.h"
#include "Timing.h"

#include <QCoroSignal>

QCoro::Task<MenuBarIntentHandling::Message> MenuBarIntentAdapter::uploadToCloud()
{
    MBSyncControllerInterface *vc = controller();
    if (!vc)
        co_return syncNotReadyText();
    VLOG(QStringLiteral("[MenuBar] 手动上传"));
    // An empty answer means only that the controller was asked; the outcome of the upload is not
    // returned here.
    vc->performManualUpload();
    co_return std::nullopt;
}

QCoro::Task<MenuBarIntentHandling::Message> MenuBarIntentAdapter::downloadFromCloud()
{
    MBSyncControllerInterface *vc = controller();
    if (!vc)
        co_return syncNotReadyText();
    VLOG(QStringLiteral("[MenuBar] 手动下载"));
    vc->performManualDownload();
    co_return std::nullopt;
}

bool MenuBarIntentAdapter::isAutoSyncEnabled() const
{
    const MBSyncControllerInterface *vc = controller();
    return vc && vc->isAutoSyncEnabled();
}

void MenuBarIntentAdapter::setAutoSyncEnabled(bool on)
{
    VLOG(QStringLiteral("[MenuBar] 自动同步 → ")
        + (on ? QStringLiteral("自动模式（建立 WS 长连接）") : QStringLiteral("手动同步（断开 WS 长连接）")));
    if (MBSyncControllerInterface *vc = controller())
        vc->setAutoSyncEnabled(on);
    // Comes after the switch, so the published state reflects the new mode. It also runs when
    // there is no controller.
    publishConnectionState();
}

void MenuBarIntentAdapter::syncOnAppear()
{
    // Tested first, so that an acceptance or export run leaves the controller alone whatever its
    // login state.
    if (MenuBarMode::isAcceptanceRun(m_launchArguments)) {
        VLOG(QStringLiteral("[MenuBar] 验收 / 导出实例：跳过浮层展开时的同步核对"));
        return;
    }
    MBSyncControllerInterface *vc = controller();
    if (!vc || !vc->isLoggedIn()) {
        VLOG(QStringLiteral("[MenuBar] 浮层展开：未登录，跳过同步核对"));
        return;
    }
    if (!vc->isAutoSyncEnabled()) {
        VLOG(QStringLiteral("[MenuBar] 浮层展开：自动同步未开启（手动模式），跳过长连接与版本核对"));
        return;
    }
    VLOG(QStringLiteral("[MenuBar] 浮层展开：自动同步已开启，确保 WS 长连接并核对云端版本"));
    // Reached each time the popover opens while logged in with automatic sync on, not just the
    // first time.
    vc->startAutoSync();
}

BookmarkSyncPreference MenuBarIntentAdapter::syncStrategy() const
{
    const MBSyncControllerInterface *vc = controller();
    return vc && vc->keepsICloudBookmarks() ? BookmarkSyncPreference::keepICloud : BookmarkSyncPreference::ignoreICloud;
}

QCoro::Task<MenuBarIntentHandling::Message> MenuBarIntentAdapter::setSyncStrategy(BookmarkSyncPreference preference)
{
    MBSyncControllerInterface *vc = controller();
    if (!vc)
        co_return syncNotReadyText();
    const bool keep = preference == BookmarkSyncPreference::keepICloud;
    vc->setKeepsICloudBookmarks(keep);
    VLOG(QStringLiteral("[MenuBar] 下载策略 → ") + preference.displayName());
    // The setter reports nothing, so the value is read back; a mismatch means that the choice did
    // not hold.
    if (vc->keepsICloudBookmarks() == keep)
        co_return std::nullopt;
    co_return MBS(QStringLiteral("menubar.error.strategy_save"), QStringLiteral("策略未能保存，请重试"));
}

bool MenuBarIntentAdapter::hasBookmarkAccess() const
{
    const MBSyncControllerInterface *vc = controller();
    return vc && vc->hasBookmarkAccess();
}

QCoro::Task<MenuBarIntentHandling::Message> MenuBarIntentAdapter::chooseBookmarkFile()
{
    MBSyncControllerInterface *vc = controller();
    if (!vc)
        co_return syncNotReadyText();
    VLOG(QStringLiteral("[MenuBar] 请求选择书签文件"));
    // The picker answers once, later; its answer is carried to this coroutine by a signal.
    const auto answered = std::make_shared<SharedCompletion>();
    // Shared with the callback, so both objects stay valid whichever side finishes last.
    const auto accepted = std::make_shared<bool>(false);
    vc->presentBookmarkFilePicker([answered, accepted](bool outcome) {
        *accepted = outcome;
        // The outcome must be stored first, since finishing can resume the waiting coroutine at
        // once, and it reads `accepted`.
        answered->finish();
    });
    // The picker may answer before the call above returns; the signal has then already passed and
    // waiting for it would never end.
    if (!answered->isFinished())
        co_await qCoro(answered.get(), &SharedCompletion::finished);
    if (!*accepted)
        co_return MBS(QStringLiteral("menubar.file.invalid"),
            QStringLiteral("未能读取所选文件，请选择 Safari 的 Bookmarks.plist"));
    // The controller may have gone while the picker was open, so the earlier pointer must not be
    // used again.
    vc = controller();
    if (!vc)
        co_return syncNotReadyText();
    // Access is checked only after monitoring is restored, because picking a file does not by
    // itself prove that it can be read.
    vc->restoreBookmarkMonitoringForCurrentSession();
    if (!vc->hasBookmarkAccess())
        co_return MBS(QStringLiteral("menubar.file.access_denied"),
            QStringLiteral(
                "文件已选择，但未能建立访问权限。请在「系统设置 → 隐私与安全性 → 完全磁盘访问权限」中授权后重试"));
    refreshLocalBookmarkCount(true, Timing::kLocalCountFileChosenDebounce);
    co_await refreshProfile();
    co_return std::nullopt;
}
