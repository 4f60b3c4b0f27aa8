#pragma once

// Stand-ins for the login and sync screens with the members the popover frame and the preview
// scenarios use. They draw nothing but the background and carry out only what reaches the host
// directly. The screens themselves replace this file.

#include "MBContentHeightReporting.h"
#include "MBContentRefreshOnAppear.h"
#include "MenuBar/Components/MBMoreMenuButton.h"
#include "SyncStrategy/BookmarkSyncStrategy.h"

#include <QWidget>

#include <functional>
#include <memory>

class SettingsScreenViewController;
class SharesScreenViewController;

class MenuBarHost;

class LoginScreenViewController : public QWidget, public MBContentHeightReporting
{
    Q_OBJECT

public:
    explicit LoginScreenViewController(MenuBarHost &host);

    void startObservingHost() {}
    void focusInitialField() {}
    qreal preferredContentHeight() const override;
    void showPasswordReset() {}
    // Logs in with the developer credentials file's account, when there is one.
    void runLoginDiagnostic();
    void performQuitForPreview();

private:
    MenuBarHost &m_host;
};

class SyncScreenViewController : public QWidget, public MBContentHeightReporting, public MBContentRefreshOnAppear
{
    Q_OBJECT

public:
    explicit SyncScreenViewController(MenuBarHost &host);
    ~SyncScreenViewController() override;

    std::function<void()> onPreferredHeightChange;

    void startObservingHost() {}
    qreal preferredContentHeight() const override;
    void refreshContentOnAppear() override;
    void selectMainTab(int tab);
    int selectedTab() const { return m_selectedTab; }
    void setAutoSyncForPreview(bool on);
    void performStrategySelectionForPreview(BookmarkSyncPreference preference, bool confirmed);
    void logMoreMenuItems();
    void performMoreMenuActionForPreview(MBMoreMenuButton::Item item);
    void showTimeMachineForPreview();
    void runSubTabSwitchRepro();
    void copyFirstShareLinkForPreview();
    void runClipRepro();
    void logLayoutDiagnostics(const QString &tag);

private:
    MenuBarHost &m_host;
    int m_selectedTab = 0;
    template <typename Screen> void adopt(Screen &screen);

    std::shared_ptr<SettingsScreenViewController> m_settingsScreen;
    std::shared_ptr<SharesScreenViewController> m_sharesScreen;
};
