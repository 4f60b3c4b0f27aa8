#pragma once

#include "MenuBar/Shell/MBContentHeightReporting.h"
#include "MenuBar/State/MBRecoverState.h"

#include <QDateTime>
#include <QList>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class MBButton;
class QAbstractButton;
class MBEmptyStateView;
class RecoverVersionRow;

// The version history: a header with the explanation and the saved-versions line, then the
// timeline of at most twelve versions or a loading, failed or empty state, and the detail card of
// the selected version. A passive view: it renders what it is given and reports intents.
class RecoverPane : public QWidget, public MBContentHeightReporting
{
    Q_OBJECT

public:
    // Whether the local-library entry is offered; it stays hidden while the library does not exist.
    static constexpr bool showsLocalEntry = false;

    explicit RecoverPane(QWidget *parent = nullptr);

    std::function<void()> onRetry;
    std::function<void(const MBHistoryRecord &)> onSelectRecord;
    std::function<void(const MBHistoryRecord &)> onRestore;
    std::function<void(const MBHistoryRecord &)> onTogglePermanent;
    std::function<void()> onPreferredHeightChange;
    // The current time for the row texts.
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };

    void apply(const MBRecoverState &state);
    void applyLocalizedText();
    void setSelectedTimeKey(const std::optional<QString> &key);
    void setBusy(bool busy);
    qreal preferredContentHeight() const override;
    // Shows or hides the local-library entry between the explanation and the saved-versions line;
    // the pane starts with `showsLocalEntry`.
    void applyLocalEntryVisibility(bool shows);

    static QString relativeTime(const QDateTime &date, const QDateTime &now);
    static QString exactTime(const QDateTime &date);
    // The exact time and its shorter forms for a narrow row: to the minute, then the day.
    static QStringList exactTimeForms(const QDateTime &date);
    static QString quotaText(const MBRecoverState &state);

    const QList<RecoverVersionRow *> &rowViews() const { return m_rowViews; }
    std::optional<QString> selectedTimeKey() const { return m_selectedTimeKey; }
    bool isStateShown() const;
    bool isDetailShown() const { return m_detailShown; }
    MBEmptyStateView *stateView() const { return m_stateView; }
    MBButton *restoreButton() const { return m_restoreButton; }
    MBButton *saveButton() const { return m_saveButton; }
    QAbstractButton *localEntryButton() const { return m_localEntryButton; }
    QString quota() const { return m_quota; }
    QString detailKicker() const { return m_detailKicker; }
    QString detailNote() const { return m_detailNote; }
    QRectF quotaRect() const;
    QRectF introRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Frames
    {
        QRectF header;
        QRectF intro;
        QRectF entry;
        QRectF quota;
        QRectF list;
        QRectF state;
        QRectF detail;
        qreal height = 0;
    };

    Frames layOut(qreal width) const;
    void place();
    void rebuildRows();
    void applyDetail();
    void applyLoadState();
    std::optional<MBHistoryRecord> selectedRecord() const;
    void handleLocalEntry();

    QString m_intro;
    QString m_quota;
    QString m_detailKicker;
    QString m_detailTime;
    QString m_detailNote;
    QAbstractButton *m_localEntryButton;
    MBEmptyStateView *m_stateView;
    MBButton *m_restoreButton;
    MBButton *m_saveButton;
    std::optional<QString> m_selectedTimeKey;
    QList<RecoverVersionRow *> m_rowViews;
    QList<MBHistoryRecord> m_records;
    MBRecoverState m_state;
    bool m_detailShown = false;
    bool m_busy = false;
};
