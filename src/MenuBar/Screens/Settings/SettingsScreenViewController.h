#pragma once

#include "MenuBar/Screens/MBScreenController.h"
#include "MenuBar/Shell/MBContentHeightReporting.h"
#include "SyncStrategy/BookmarkSyncStrategy.h"
#include "Timing.h"

#include <QList>

#include <functional>
#include <utility>

class RecoverPane;
class SettingsSubTabBar;
class SuggestPane;
class SyncOptionPane;

// The settings child of the sync screen: a column of sub-tabs beside one pane at a time, the
// version history, the feedback form or the download strategy. It renders the history part of the
// state and turns the panes' requests into host operations with a toast for each outcome.
class SettingsScreenViewController : public MBScreenController, public MBContentHeightReporting
{
    Q_OBJECT

public:
    enum class Scope { syncOption = 0, recover = 1, suggest = 2 };

    explicit SettingsScreenViewController(MenuBarHost *host);

    std::function<void()> onPreferredHeightChange;

    void startObservingHost();
    qreal preferredContentHeight() const override;

    void selectRecoverForPreview();
    void runSubTabSwitchRepro();
    // An unknown raw value shows the version history.
    void runSubTabSwitchRepro_sub(int rawValue);
    void performStrategySelectionForPreview(BookmarkSyncPreference preference, bool confirmed);
    void logLayoutDiagnostics(const QString &tag);
    // How far the visible content of `view` reaches above its top and below its bottom.
    static std::pair<qreal, qreal> contentOverflow(QWidget *view);

    static QString toString(Scope scope);
    static QString title(Scope scope);
    Scope selectedScope() const { return m_selectedScope; }
    SettingsSubTabBar *subTabBar() const { return m_subTabBar; }
    RecoverPane *recoverPane() const { return m_recoverPane; }
    SuggestPane *suggestPane() const { return m_suggestPane; }
    SyncOptionPane *syncOptionPane() const { return m_syncOptionPane; }
    QWidget *currentPaneView() const;

protected:
    void viewDidLoad() override;
    void viewDidLayout() override;

private:
    void bindActions();
    void applyState(const AppState &state);
    void selectScope(Scope scope, bool notify);
    void reportHeightChange();
    MBContentHeightReporting *currentPane() const;
    qreal tabColumnWidth() const;
    void loadRecoverHistory();
    void performRecover(const MBHistoryRecord &record);
    void performPermanent(const MBHistoryRecord &record);
    void submitSuggestion(const QString &text);
    void setRecoverBusy(bool busy);
    static QCoro::Task<void> runRecoverOperation(std::shared_ptr<SettingsScreenViewController> self,
        QCoro::Task<MenuBarHost::Message> operation, QString successText);
    static QCoro::Task<void> runSuggestion(std::shared_ptr<SettingsScreenViewController> self, QString text);
    void after(Timing::Ms delay, std::function<void(SettingsScreenViewController &)> step);

    SettingsSubTabBar *m_subTabBar;
    QWidget *m_contentContainer;
    SyncOptionPane *m_syncOptionPane;
    RecoverPane *m_recoverPane;
    SuggestPane *m_suggestPane;
    Scope m_selectedScope = Scope::recover;
    QList<Scope> m_visibleScopes;
    // Requests on the history that have not ended; the pane stays busy until the last one ends.
    int m_recoverRequests = 0;
};
