/*
 * Carries out the intents for version history and shares against the dashboard client, and builds
 * the web addresses of the share site. A list load awaits its source, converts the answer to the
 * popover's own records and writes them to the store, or notes the failure there. Changes to a
 * version are followed by a fresh load of the history, while a deleted share is taken out of the
 * list already held. Links are derived from the current region each time they are needed, and both
 * copying and opening go through the same address check.
 */
#include "MenuBarIntentAdapter.h"

#include "DashboardClient.h"
#include "Logger.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "MenuBar/State/AppStateStore.h"
#include "platform/DesktopIntegration.h"
#include "platform/ServerAddresses.h"

#include <QUrlQuery>

// ---- version history and suggestion

QCoro::Task<MenuBarIntentHandling::Message> MenuBarIntentAdapter::loadRecoverHistory()
{
    // Set before the request starts, so the loading state shows while it runs; each way out below
    // replaces it with failed or loaded.
    m_store->update([](AppState &state) { state.recover.loadState = MBRecoverLoadState::loading; });
    QList<DashHistoryRecord> list;
    // A source given through the environment takes the place of the server's answer.
    QCoro::Task request = m_historyList ? m_historyList() : DashboardClient::shared().historyList();
    if (const Message failure = co_await failureOf(std::move(request), &list)) {
        // Only the load state changes, so records from an earlier load stay in the store.
        m_store->update([](AppState &state) { state.recover.loadState = MBRecoverLoadState::failed; });
        VLOG(QStringLiteral("[MenuBar] 历史版本加载失败：") + Logger::outside(*failure));
        co_return failure;
    }
    QList<MBHistoryRecord> records;
    for (const DashHistoryRecord &record : std::as_const(list))
        records.append(MBHistoryRecord { record.timeMs, record.tag });
    // Records and load state change together, so the loaded state is not seen with the previous
    // list.
    m_store->update([records](AppState &state) {
        state.recover.records = records;
        state.recover.loadState = MBRecoverLoadState::loaded;
    });
    VLOG(QStringLiteral("[MenuBar] 历史版本已加载：%1 条").arg(records.size()));
    co_return std::nullopt;
}

// Switches the server to the chosen version, gets that data to this machine, then reloads the
// history. Only a failure of the first step is returned: the messages of the later pull and reload
// are dropped, so an empty answer means that the server accepted the version, not that the local
// bookmarks have been updated. A failed reload still shows in the store's load state.
QCoro::Task<MenuBarIntentHandling::Message> MenuBarIntentAdapter::recoverHistory(MBHistoryRecord record)
{
    QCoro::Task request = DashboardClient::shared().recover(record.timeKey());
    if (const Message failure = co_await failureOf(std::move(request)))
        co_return failure;
    VLOG(QStringLiteral("[MenuBar] 已恢复到版本 %1（服务器当前数据已切到该版本）").arg(record.timeKey()));
    // With automatic sync on, the download is left to the push, and starting one here as well
    // would fetch the same data twice. With it off, no push is waited for, so the pull is started
    // here.
    if (isAutoSyncEnabled()) {
        VLOG(QStringLiteral("[MenuBar] 自动同步已开启 → 等 WebSocket 推送触发下载"));
    } else {
        VLOG(QStringLiteral("[MenuBar] 自动同步已关闭 → 恢复后主动拉取一次服务器数据"));
        co_await downloadFromCloud();
    }
    co_await loadRecoverHistory();
    co_return std::nullopt;
}

QCoro::Task<MenuBarIntentHandling::Message> MenuBarIntentAdapter::setRecoverPermanent(
    MBHistoryRecord record, QString tag, bool save)
{
    QCoro::Task request = DashboardClient::shared().setForever(record.timeKey(), tag, save);
    if (const Message failure = co_await failureOf(std::move(request)))
        co_return failure;
    VLOG(QStringLiteral("[MenuBar] 版本 %1 %2")
             .arg(record.timeKey(), save ? QStringLiteral("已保存") : QStringLiteral("已取消保存")));
    // The marked record is not edited in the store; the list is loaded again so that it shows the
    // server's view. The result of this load does not change the answer.
    co_await loadRecoverHistory();
    co_return std::nullopt;
}

QCoro::Task<MenuBarIntentHandling::Message> MenuBarIntentAdapter::submitSuggestion(QString suggestion)
{
    VLOG(QStringLiteral("[MenuBar] 反馈提交意图（尚未接入服务端 handler），长度=%1").arg(suggestion.size()));
    co_return MBS(QStringLiteral("menubar.error.feedback_unavailable"), QStringLiteral("反馈通道尚未接入，请稍后再试"));
}

// ---- shares

std::optional<QUrl> MenuBarIntentAdapter::shareSiteBaseURL() const
{
    // Just the "international" region has a share site of its own; the rest use the common one.
    const QUrl url = ServerAddresses::url(currentRegionID() == QLatin1String("international")
            ? ServerAddresses::Name::ShareSiteUrlInternational
            : ServerAddresses::Name::ShareSiteUrl);
    // Only web pages are opened or copied: any other scheme is refused.
    const QString scheme = url.scheme().toLower();
    // A web address without a host is refused too, since it leads nowhere.
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        return std::nullopt;
    return url;
}

// Appends the landing page to the site's path and puts the share id in the query. A site path of
// "/app" becomes "/app/share_view.html", and an empty path gives "/share_view.html". An id of
// "a&b=1" is sent as "id=a%26b%3D1"; unescaped, it would end at "a" and add a second parameter.
// Returns nothing when the site address is refused.
std::optional<QUrl> MenuBarIntentAdapter::shareLandingURL(const MBShareRecord &share) const
{
    std::optional<QUrl> url = shareSiteBaseURL();
    if (!url)
        return std::nullopt;
    QString path = url->path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url->setPath(path + QStringLiteral("share_view.html"));
    // Every character outside the unreserved set is escaped, so the id stays the one "id" value.
    url->setQuery(
        QStringLiteral("id=") + QString::fromLatin1(QUrl::toPercentEncoding(share.shareId)), QUrl::StrictMode);
    return url;
}

QCoro::Task<MenuBarIntentHandling::Message> MenuBarIntentAdapter::loadShares()
{
    QList<DashShareItem> list;
    QCoro::Task request = m_shareList ? m_shareList() : DashboardClient::shared().listShares();
    if (const Message failure = co_await failureOf(std::move(request), &list)) {
        // The shares loaded earlier are kept, and the error is stored beside them.
        m_store->update([failure](AppState &state) { state.sharesLoadError = failure; });
        VLOG(QStringLiteral("[MenuBar] 分享列表加载失败：") + Logger::outside(*failure));
        co_return failure;
    }
    QList<MBShareRecord> shares;
    for (const DashShareItem &item : std::as_const(list)) {
        shares.append(MBShareRecord { item.shareId, item.title, item.createdAtMs, item.expireAtMs, item.viewCount,
            item.bookmarkCount, item.passwordEnabled });
    }
    // The new list and the removal of the old error belong in one update; otherwise a fresh list
    // could appear with a stale error.
    m_store->update([shares](AppState &state) {
        state.shares = shares;
        state.sharesLoadError.reset();
    });
    VLOG(QStringLiteral("[MenuBar] 分享列表已加载：%1 条").arg(shares.size()));
    co_return std::nullopt;
}

QCoro::Task<MenuBarIntentHandling::Message> MenuBarIntentAdapter::copyShareLink(MBShareRecord share)
{
    const std::optional<QUrl> url = shareLandingURL(share);
    if (!url) {
        VLOG(QStringLiteral("[MenuBar] 复制链接失败：无法解析分享链接（shareId=%1）")
                 .arg(Logger::outside(share.shareId)));
        co_return MBS(QStringLiteral("menubar.error.share_link_parse"), QStringLiteral("无法解析分享链接"));
    }
    // The fully encoded form keeps the escapes in the id; a prettier form could decode some of
    // them and change the link.
    const QString link = url->toString(QUrl::FullyEncoded);
    DesktopIntegration &desktop = DesktopIntegration::current();
    const bool written = desktop.setClipboardText(link);
    // The clipboard is read back for the log only; the answer rests on `written` alone.
    VLOG(QStringLiteral("[MenuBar] 复制分享链接 ok=%1 text=%2 pasteboard=%3")
             .arg(written ? QStringLiteral("true") : QStringLiteral("false"), link,
                 Logger::outside(desktop.clipboardText().value_or(QStringLiteral("nil")))));
    if (written)
        co_return std::nullopt;
    co_return MBS(QStringLiteral("menubar.error.clipboard"), QStringLiteral("写入剪贴板失败"));
}

QCoro::Task<MenuBarIntentHandling::Message> MenuBarIntentAdapter::deleteShare(MBShareRecord share)
{
    QCoro::Task request = DashboardClient::shared().deleteShare(share.shareId);
    if (const Message failure = co_await failureOf(std::move(request)))
        co_return failure;
    VLOG(QStringLiteral("[MenuBar] 分享已删除：") + Logger::outside(share.shareId));
    const QString shareId = share.shareId;
    // The row is removed locally, without another request, once the server has confirmed. A list
    // that was never loaded stays unset instead of becoming an empty one, which would look like a
    // completed load.
    m_store->update([shareId](AppState &state) {
        if (state.shares)
            state.shares->removeIf([&shareId](const MBShareRecord &row) { return row.shareId == shareId; });
    });
    co_return std::nullopt;
}

// Opens the site address itself, with no page or query added. The intent has no answer to give, so
// a refused address is only logged.
void MenuBarIntentAdapter::openShareCreationPage()
{
    const std::optional<QUrl> url = shareSiteBaseURL();
    if (!url) {
        VLOG(QStringLiteral("[MenuBar] 无法解析分享站点地址，已忽略「去分享」"));
        return;
    }
    VLOG(QStringLiteral("[MenuBar] 去分享 → %1（地区 %2）").arg(url->toString(QUrl::FullyEncoded), currentRegionID()));
    openPage(*url);
}

void MenuBarIntentAdapter::openShare(MBShareRecord share)
{
    const std::optional<QUrl> url = shareLandingURL(share);
    if (!url) {
        VLOG(QStringLiteral("[MenuBar] 无法解析分享落地页地址，已忽略「打开分享」"));
        return;
    }
    VLOG(QStringLiteral("[MenuBar] 打开分享 → ") + url->toString(QUrl::FullyEncoded));
    openPage(*url);
}
