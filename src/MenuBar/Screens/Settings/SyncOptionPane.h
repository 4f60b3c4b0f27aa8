#pragma once

#include "MenuBar/Shell/MBContentHeightReporting.h"
#include "SyncStrategy/BookmarkSyncStrategy.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>

class LegendLabel;
class MBCheckbox;
class MBRadioButton;
class MenuBarHost;

// The download-strategy pane: two option fieldsets with one check box each and the strategy
// fieldset with its two radio buttons and hints. A switch to the overwriting strategy is confirmed
// first; the choice is stored through the host and the radios always end on the host's value.
class SyncOptionPane : public QWidget, public MBContentHeightReporting
{
    Q_OBJECT

public:
    explicit SyncOptionPane(MenuBarHost *host, QWidget *parent = nullptr);

    std::function<void()> onPreferredHeightChange;

    qreal preferredContentHeight() const override;
    void applyLocalizedText();
    void performStrategySelectionForPreview(BookmarkSyncPreference preference, bool confirmed);
    void apply(bool syncOtherFolders, bool uploadNotification);
    void logChainDiagnostics(const QString &tag);

    BookmarkSyncPreference currentStrategy() const { return m_currentStrategy; }
    MBRadioButton *keepICloudRadio() const { return m_keepRadio; }
    MBRadioButton *ignoreICloudRadio() const { return m_ignoreRadio; }
    MBCheckbox *checkbox(int cluster) const { return m_clusters.at(cluster).checkbox; }
    QString keepHint() const { return m_keepHint; }
    QString ignoreHint() const { return m_ignoreHint; }
    // One line of hint.
    static qreal hintHeight();
    QRectF keepHintRect() const { return m_keepHintRect; }
    QRectF ignoreHintRect() const { return m_ignoreHintRect; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Cluster
    {
        LegendLabel *legend = nullptr;
        MBCheckbox *checkbox = nullptr;
        QRectF container;
        QRectF fieldset;
        QRectF contentBlock;
    };

    void bindActions();
    void layOut();
    QRectF placeFieldset(Cluster &cluster, qreal top, qreal contentHeight);
    // Radio titles and hints wrap at this width.
    qreal textWidth() const;
    qreal wrappedHintHeight(const QString &hint) const;
    qreal radioHeight(const MBRadioButton *radio) const;
    qreal strategyContentHeight() const;
    void requestStrategy(BookmarkSyncPreference strategy);
    void applyStrategy(BookmarkSyncPreference strategy);
    void confirmDestructiveStrategy();
    void commitStrategy(BookmarkSyncPreference strategy);
    static QCoro::Task<void> commit(QPointer<SyncOptionPane> self, MenuBarHost *host, BookmarkSyncPreference strategy);
    QWidget *overlayHost();
    MenuBarHost *host() const;

    QObject *m_hostObject;
    QPointer<QObject> m_hostGuard;
    MenuBarHost *m_host;
    QList<Cluster> m_clusters;
    Cluster m_strategy;
    MBRadioButton *m_keepRadio;
    MBRadioButton *m_ignoreRadio;
    QString m_keepHint;
    QString m_ignoreHint;
    QRectF m_keepHintRect;
    QRectF m_ignoreHintRect;
    BookmarkSyncPreference m_currentStrategy = BookmarkSyncPreference::ignoreICloud;
};
