#pragma once

#include "MenuBar/Screens/MBScreenController.h"
#include "MenuBar/Shell/MBContentHeightReporting.h"
#include "MenuBar/Shell/MBContentRefreshOnAppear.h"

#include <functional>

// The shared-links child of the sync screen, kept to what the sync screen and its preview hooks
// use: the share-list loads, its height, its layout line and the copy hook. The list itself is not
// drawn here.
class SharesScreenViewController : public MBScreenController,
                                   public MBContentHeightReporting,
                                   public MBContentRefreshOnAppear
{
    Q_OBJECT

public:
    explicit SharesScreenViewController(MenuBarHost *host);

    std::function<void()> onPreferredHeightChange;

    void startObservingHost();
    void refreshContentOnAppear() override;
    qreal preferredContentHeight() const override;

    void copyFirstShareLinkForPreview(int attempt = 0);
    void logLayoutDiagnostics(const QString &tag);

protected:
    void viewDidLoad() override;

private:
    void reloadShares();
    static QCoro::Task<void> load(std::shared_ptr<SharesScreenViewController> self);

    bool m_loading = false;
};
