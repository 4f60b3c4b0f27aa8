/*
 * Gathers the facts for an issue report and sends it, opens the store and web site pages, and
 * applies a new region or language. A change of region or language takes effect at once, while the
 * requests that depend on it run later as a follow-up without an awaiter. Those follow-ups are
 * static and hold the adapter weakly, because nothing else ties their lifetime to it.
 */
#include "MenuBarIntentAdapter.h"

#include "AppUpdater.h"
#include "LanguageManager.h"
#include "Logger.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "MenuBar/State/AppStateStore.h"
#include "MenuBar/State/MBOptions.h"
#include "platform/ServerAddresses.h"

#include <QSysInfo>

namespace {

// An address with a scheme that parses strictly.
std::optional<QUrl> validURL(const QString &address)
{
    // Strict parsing rejects malformed text that the tolerant mode would repair, such as an
    // address with a space in it.
    const QUrl url(address, QUrl::StrictMode);
    // Relative text such as "site/page" can parse as valid, so the scheme is tested separately.
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    return url;
}

} // namespace

// ---- issue report and web pages

MenuBarIntentAdapter::ReportContext MenuBarIntentAdapter::reportContext() const
{
    const MBSyncControllerInterface *vc = controller();
    // Without the controller the report can still be built: the identify is then empty, automatic
    // sync reads "off" and the strategy is the one that ignores iCloud.
    const QString identify = vc ? vc->sessionIdentify() : QString();
    // The token itself never leaves with a report.
    return {
        { QStringLiteral("version"), MBAuthService::defaultVersion() },
        // There is no build number apart from the version.
        { QStringLiteral("build"), QStringLiteral("0") },
        { QStringLiteral("region"), currentRegionID() },
        { QStringLiteral("serverURL"), resolvedServerURL() },
        { QStringLiteral("appLanguage"), LanguageManager::currentLanguage() },
        { QStringLiteral("systemVersion"), QSysInfo::prettyProductName() },
        { QStringLiteral("identify"), identify.isEmpty() ? QString() : Logger::maskToken(identify) },
        { QStringLiteral("autoSync"), isAutoSyncEnabled() ? QStringLiteral("on") : QStringLiteral("off") },
        { QStringLiteral("downloadStrategy"), syncStrategy().rawValue() },
    };
}

QCoro::Task<MenuBarIntentHandling::Message> MenuBarIntentAdapter::reportIssue(QString description)
{
    const MBSyncControllerInterface *vc = controller();
    if (!vc)
        co_return syncNotReadyText();
    const QString identify = vc->sessionIdentify();
    if (identify.isEmpty())
        co_return MBS(QStringLiteral("message_login_required"), QStringLiteral("请先登录"));
    // Taken before the wait, so the report describes the settings at the time the user sent it,
    // even if they change during the upload.
    const ReportContext context = reportContext();
    QCoro::Task request = m_reportSubmitter(resolvedServerURL(), identify, description, context);
    if (const Message failure = co_await failureOf(std::move(request)))
        co_return failure;
    VLOG(QStringLiteral("[MenuBar] 异常上报成功（含运行日志）"));
    co_return std::nullopt;
}

void MenuBarIntentAdapter::openStoreReviewPage()
{
    const QString address = ServerAddresses::value(ServerAddresses::Name::StorePageUrl);
    const std::optional<QUrl> url = validURL(address);
    // An address that does not parse ends the intent silently, with no log line.
    if (!url)
        return;
    VLOG(QStringLiteral("[MenuBar] 打开评价页：") + address);
    openPage(*url);
}

void MenuBarIntentAdapter::openWebsite()
{
    // The site depends on the region, so it is looked up on each call.
    const QString address = AppUpdater::baseURL(currentRegionID());
    const std::optional<QUrl> url = validURL(address);
    if (!url) {
        VLOG(QStringLiteral("[MenuBar] 官网地址无法解析：") + address);
        return;
    }
    VLOG(QStringLiteral("[MenuBar] 打开官网：") + address);
    openPage(*url);
}

// ---- region and language

void MenuBarIntentAdapter::changeRegion(qint64 index)
{
    const QList<MBOptions::Region> &regions = MBOptions::regions();
    // With n regions, 0 to n-1 are accepted; any other index leaves everything as it was.
    if (index < 0 || index >= regions.size())
        return;
    const QString id = regions.at(index).id;
    VLOG(QStringLiteral("[MenuBar] 切换地区 → ") + id);
    // The controller learns the new region before it is asked to reconnect; in the reverse order
    // the connection could go to the old server. The store's selection is not written here,
    // although the follow-up's requests take their server from it.
    if (MBSyncControllerInterface *vc = controller()) {
        vc->updateSelectedServerURL(id);
        vc->reconnectWebSocketAfterRegionChangeIfNeeded();
    }
    startLater(&MenuBarIntentAdapter::afterRegionChange);
}

QCoro::Task<void> MenuBarIntentAdapter::afterRegionChange(QPointer<MenuBarIntentAdapter> adapter)
{
    if (!adapter)
        co_return;
    co_await adapter->refreshProfile();
    // The adapter may be destroyed during the refresh, so the pointer is tested again. Shares are
    // reloaded only if a list is already held; otherwise there is nothing of the old region to
    // replace.
    if (adapter && adapter->m_store->state().shares)
        co_await adapter->loadShares();
}

void MenuBarIntentAdapter::changeLanguage(qint64 index)
{
    const QList<MBOptions::Language> &languages = MBOptions::languages();
    if (index < 0 || index >= languages.size())
        return;
    const QString code = languages.at(index).id;
    VLOG(QStringLiteral("[MenuBar] 切换语言 → ") + code);
    // Must come before the follow-up: the auth service takes the current language when it is made,
    // so the refreshed profile is then requested in the new one.
    LanguageManager::switchLanguage(code);
    startLater(&MenuBarIntentAdapter::afterLanguageChange);
}

QCoro::Task<void> MenuBarIntentAdapter::afterLanguageChange(QPointer<MenuBarIntentAdapter> adapter)
{
    if (adapter)
        co_await adapter->refreshProfile();
}
