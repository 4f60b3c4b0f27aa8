#pragma once

#include "MenuBar/Screens/MBScreenController.h"
#include "MenuBar/Shell/MBContentHeightReporting.h"
#include "SyncStrategy/BookmarkSyncStrategy.h"

#include <functional>

// The settings child of the sync screen, kept to what the sync screen and its preview hooks use:
// the sub-tab it shows, its height, its layout line and the scripted sub-tab walks. The panes
// themselves are not built here.
class SettingsScreenViewController : public MBScreenController, public MBContentHeightReporting
{
    Q_OBJECT

public:
    enum class Scope { syncOption = 0, recover = 1, suggest = 2 };

    explicit SettingsScreenViewController(MenuBarHost *host);

    std::function<void()> onPreferredHeightChange;

    void startObservingHost();
    qreal preferredContentHeight() const override;
    Scope selectedScope() const { return m_scope; }

    void selectRecoverForPreview();
    void runSubTabSwitchRepro();
    // An unknown raw value shows the version history.
    void runSubTabSwitchRepro_sub(int rawValue);
    void performStrategySelectionForPreview(BookmarkSyncPreference preference, bool confirmed);
    void logLayoutDiagnostics(const QString &tag);

protected:
    void viewDidLoad() override;

private:
    void selectScope(Scope scope);
    void reportHeight();

    Scope m_scope = Scope::recover;
};
