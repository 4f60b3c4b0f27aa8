#include "MBScreenStandIns.h"

#include "EnvConfig.h"
#include "Logger.h"
#include "MenuBar/State/MenuBarHost.h"

#include <exception>

namespace {
// Heights the stand-ins ask for.
constexpr qreal kLoginHeight = 360;
constexpr qreal kSyncHeight = 480;

template <typename T> void startDetached(QCoro::Task<T> task)
{
    task.then([](const auto &...) {}, [](const std::exception &) {});
}
} // namespace

LoginScreenViewController::LoginScreenViewController(MenuBarHost &host)
    : m_host(host)
{
}

qreal LoginScreenViewController::preferredContentHeight() const { return kLoginHeight; }

void LoginScreenViewController::runLoginDiagnostic()
{
    if (const std::optional<EnvConfig::Credentials> credentials = EnvConfig::loadCredentials())
        startDetached(m_host.login(credentials->account, credentials->password));
}

void LoginScreenViewController::performQuitForPreview() { m_host.quit(); }

SyncScreenViewController::SyncScreenViewController(MenuBarHost &host)
    : m_host(host)
{
}

qreal SyncScreenViewController::preferredContentHeight() const { return kSyncHeight; }

void SyncScreenViewController::selectMainTab(int tab)
{
    if (tab < 0 || tab > 2)
        return;
    m_selectedTab = tab;
    if (onPreferredHeightChange)
        onPreferredHeightChange();
}

void SyncScreenViewController::setAutoSyncForPreview(bool on) { m_host.setAutoSyncEnabled(on); }

void SyncScreenViewController::performStrategySelectionForPreview(BookmarkSyncPreference preference, bool confirmed)
{
    selectMainTab(1);
    if (confirmed || preference != BookmarkSyncPreference::ignoreICloud)
        startDetached(m_host.setSyncStrategy(preference));
}

void SyncScreenViewController::performMoreMenuActionForPreview(MBMoreMenuButton::Item item)
{
    if (item == MBMoreMenuButton::Item::review)
        m_host.openStoreReviewPage();
    else if (item == MBMoreMenuButton::Item::help)
        m_host.openWebsite();
}

void SyncScreenViewController::refreshContentOnAppear() { m_host.refreshLocalBookmarkCount(); }

void SyncScreenViewController::logMoreMenuItems()
{
    QStringList titles;
    for (const MBMoreMenuButton::Item item : MBMoreMenuButton::allItems())
        titles.append(MBMoreMenuButton::title(item));
    VLOG(QStringLiteral("[MenuBar] 更多操作菜单共 %1 项：%2").arg(titles.size()).arg(titles.join(QStringLiteral(" / "))));
}
