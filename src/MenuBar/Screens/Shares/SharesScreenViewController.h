/*
 * Declares the controller that shows one host state at a time in one of two containers: the list
 * container for loading and list, the state container for empty and failed. Rendered remembers
 * what was last drawn, so repeated states don't rebuild the rows. Call startObservingHost to begin
 * loading and following the host; changes in height are announced through onPreferredHeightChange
 * and read back with preferredContentHeight.
 */
#pragma once

#include "MenuBar/Components/MBFlatButton.h"
#include "MenuBar/Screens/MBScreenController.h"
#include "MenuBar/Shell/MBContentHeightReporting.h"
#include "MenuBar/Shell/MBContentRefreshOnAppear.h"
#include "MenuBar/State/MBShareRecord.h"

#include <QList>

#include <functional>
#include <optional>

class MBCard;
class MBEmptyStateView;
class MBStatTile;
class QLabel;
class ShareRowView;

// The account's shared links: a header with the count and the add button, three totals, at most
// five rows and a note; or one empty/failed state view. Renders from the host's state alone and
// acts only through the host.
class SharesScreenViewController : public MBScreenController,
                                   public MBContentHeightReporting,
                                   public MBContentRefreshOnAppear
{
    Q_OBJECT

public:
    // loading and list share the same layout, with placeholder rows in the first.
    enum class Mode { loading, list, empty, failed };

    explicit SharesScreenViewController(MenuBarHost *host);

    // Called after every applied state, even if the height stayed the same. May be left empty.
    std::function<void()> onPreferredHeightChange;

    void startObservingHost();
    void refreshContentOnAppear() override;
    qreal preferredContentHeight() const override;

    // Callers leave attempt at 0; the method raises it for its own retries.
    void copyFirstShareLinkForPreview(int attempt = 0);
    void logLayoutDiagnostics(const QString &tag);

    static QString toString(Mode mode);
    static Mode modeFor(const AppState &state);

    // What tests look at.
    Mode mode() const { return m_mode; }
    // Holds placeholders while loading. The pointers are valid only until the next rebuild, which
    // deletes the rows.
    const QList<ShareRowView *> &rowViews() const { return m_rowViews; }
    QString countBadgeText() const;
    QString noteText() const;
    bool isNoteShown() const { return m_noteShown; }
    MBStatTile *sharesTile() const { return m_sharesTile; }
    MBStatTile *bookmarksTile() const { return m_bookmarksTile; }
    MBStatTile *viewsTile() const { return m_viewsTile; }
    MBEmptyStateView *emptyStateView() const { return m_emptyStateView; }
    MBFlatButton *addButton() const { return m_addButton; }
    int renderCount() const { return m_renderCount; }

protected:
    void viewDidLoad() override;
    void viewDidLayout() override;

private:
    // Everything that decides the page's content. Comparing two of these tells whether a rebuild
    // is needed.
    struct Rendered
    {
        Mode mode;
        QList<MBShareRecord> shares;
        std::optional<QString> error;
        bool operator==(const Rendered &) const = default;
    };

    void buildHierarchy();
    void applyLocalizedText();
    void applyState(const AppState &state);
    void reloadShares();
    // Static, with the controller passed as a shared pointer, so that the coroutine itself keeps
    // it alive while it waits.
    static QCoro::Task<void> load(std::shared_ptr<SharesScreenViewController> self);
    void rebuildRows(const QList<MBShareRecord> &shares);
    void rebuildSkeletonRows();
    void clearRows();
    void applyEmptyState();
    void applyFailedState(const QString &message);
    static QString noteText(qsizetype visible, qsizetype total);
    void setNote(const std::optional<QString> &text);
    void copyShareLink(const MBShareRecord &share);
    void openShare(const MBShareRecord &share);
    void confirmDeleteShare(const MBShareRecord &share);
    void handleGoShare();
    static QCoro::Task<void> runWithToast(std::shared_ptr<SharesScreenViewController> self,
        QCoro::Task<MenuBarHost::Message> operation, QString successText);
    qreal listHeight() const;
    qreal cardHeight() const;
    // The width of the list (and of every row) inside the page padding.
    static qreal listWidth();
    qreal subtitleHeight() const;
    bool usesList() const { return m_mode == Mode::loading || m_mode == Mode::list; }

    // True from the start of a load to its end; further reloads are dropped meanwhile.
    bool m_isLoadingShares = false;
    // Members are initialised in the order declared here, so each container has to stay above the
    // widgets that take it as parent.
    QWidget *m_listContainer;
    QLabel *m_titleLabel;
    QLabel *m_countBadge;
    MBFlatButton *m_addButton;
    QLabel *m_subtitleLabel;
    MBStatTile *m_sharesTile;
    MBStatTile *m_bookmarksTile;
    MBStatTile *m_viewsTile;
    MBCard *m_card;
    QLabel *m_noteLabel;
    QWidget *m_stateContainer;
    MBEmptyStateView *m_emptyStateView;
    QList<ShareRowView *> m_rowViews;
    bool m_noteShown = false;
    Mode m_mode = Mode::loading;
    // Empty until the first state is rendered.
    std::optional<Rendered> m_rendered;
    // Counts real rebuilds, not applied states, so it stays put when the same state arrives twice.
    int m_renderCount = 0;
};
