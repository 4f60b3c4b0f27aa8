#pragma once

#include "MenuBar/Components/MBMoreMenuButton.h"
#include "MenuBar/Screens/MBScreenController.h"
#include "MenuBar/Shell/MBContentHeightReporting.h"
#include "MenuBar/Shell/MBContentRefreshOnAppear.h"
#include "SyncStrategy/BookmarkSyncStrategy.h"
#include "Timing.h"

#include <functional>
#include <memory>

class MBModalPanel;
class MBTabBar;
class SettingsScreenViewController;
class SharesScreenViewController;
class SyncDashboardView;

// The logged-in screen: a tab bar (sync, shares) over a content area holding the dashboard, the
// settings child (reached only by the preview hooks) and the shares child. It renders the host's
// state into the dashboard, carries the dashboard's actions to the host and reports its height.
class SyncScreenViewController : public MBScreenController,
                                 public MBContentHeightReporting,
                                 public MBContentRefreshOnAppear
{
    Q_OBJECT

public:
    enum class MainTab { sync = 0, settings = 1, shares = 2 };
    using MoreMenuItem = MBMoreMenuButton::Item;

    explicit SyncScreenViewController(MenuBarHost *host);

    std::function<void()> onPreferredHeightChange;

    void startObservingHost();
    qreal preferredContentHeight() const override;
    void refreshContentOnAppear() override;

    MainTab selectedTab() const { return m_selectedTab; }
    MBTabBar *tabBar() const { return m_tabBar; }
    QWidget *contentContainer() const { return m_contentContainer; }
    SyncDashboardView *dashboard() const { return m_dashboard; }
    SettingsScreenViewController *settingsScreen();
    SharesScreenViewController *sharesScreen();
    // The hidden bookmark-file card, made on first use.
    QWidget *bookmarkGate();
    bool didRequestBookmarkFile() const { return m_didRequestBookmarkFile; }

    // Preview hooks.
    void selectMainTab(int rawValue);
    void runSubTabSwitchRepro();
    void runClipRepro();
    void logLayoutDiagnostics(const QString &tag);
    void setAutoSyncForPreview(bool on);
    void copyFirstShareLinkForPreview();
    void showTimeMachineForPreview();
    void performStrategySelectionForPreview(BookmarkSyncPreference preference, bool confirmed);
    void performMoreMenuActionForPreview(MoreMenuItem item);
    void logMoreMenuItems();

protected:
    void viewDidLoad() override;
    void viewDidLayout() override;

private:
    void buildHierarchy();
    void bindActions();
    void applyLocalizedText();
    void applyState(const AppState &state);
    void renderSyncStatus(const AppState &state);
    // A value that took another number of lines changed the dashboard's height: lay out and report it.
    void followDashboardHeight(qreal before);
    void select(MainTab tab);
    void selectVisibleTab(int index);
    qreal currentContentHeight() const;
    void layoutContent();
    void reportHeight();

    // Actions.
    void performSync(bool isUpload);
    void handleMoreMenuItem(MoreMenuItem item);
    void presentConfirmation(
        const QString &title, const QString &body, const QString &primaryTitle, std::function<void()> onConfirm);
    void confirmDestroyAccount();
    void confirmLogout();
    void presentReportIssue();
    QWidget *toastHostAboveScreenSwap() const;
    void requestBookmarkFileIfNeeded(bool isLoggedIn);
    void handleChooseBookmarkFile();
    QWidget *makeBookmarkGate();
    qreal bookmarkGateMinimumHeight() const;
    static QCoro::Task<void> runSync(std::shared_ptr<SyncScreenViewController> self, bool isUpload);
    static QCoro::Task<void> runDestroyAccount(
        std::shared_ptr<SyncScreenViewController> self, QPointer<QWidget> toastHost);
    static QCoro::Task<void> runReport(std::shared_ptr<SyncScreenViewController> self, QPointer<MBModalPanel> panel,
        std::shared_ptr<bool> closed, QString text);
    static QCoro::Task<void> runChooseBookmarkFile(std::shared_ptr<SyncScreenViewController> self);
    static QCoro::Task<void> runRefreshProfile(std::shared_ptr<SyncScreenViewController> self);
    // Runs `action` after `delay`, holding the screen until then.
    void after(Timing::Ms delay, std::function<void(SyncScreenViewController &)> action);
    void runClipReproStep(std::size_t index);

    MainTab m_selectedTab = MainTab::sync;
    MBTabBar *m_tabBar;
    QWidget *m_contentContainer;
    QWidget *m_bookmarkGate = nullptr;
    bool m_didRequestBookmarkFile = false;
    SyncDashboardView *m_dashboard;
    std::shared_ptr<SettingsScreenViewController> m_settingsScreen;
    std::shared_ptr<SharesScreenViewController> m_sharesScreen;
};
