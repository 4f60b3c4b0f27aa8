#pragma once

#include "MenuBar/State/MBNotice.h"

#include <QList>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

class MBNoticePillView;

// The strip of server notices along the bottom of the popover: one pill per notice, one row in
// view. With two or more notices it turns through them while the popover is shown: each stays
// for its interval, then the next slides up from below; after the last it slides back to the
// first. It takes no height without notices. Only the pill in view takes Tab, and the bar holds
// still while a pill has the focus.
class MBNoticeBarView : public QWidget
{
    Q_OBJECT

public:
    explicit MBNoticeBarView(QWidget *parent = nullptr);

    // Called with the link of a clicked pill.
    std::function<void(const QUrl &)> onOpenURL;

    qreal barHeight() const;
    void setItems(const QList<MBNoticeItem> &items);
    // On while the popover is shown: the carousel turns and long texts scroll.
    void setAnimationActive(bool active);

    const QList<MBNoticeItem> &items() const { return m_items; }
    int currentIndex() const { return m_currentIndex; }
    const QList<MBNoticePillView *> &pills() const { return m_pills; }
    bool isActive() const { return m_isActive; }
    bool isSliding() const { return m_isSliding; }
    // Milliseconds until the next step; -1 when none is pending.
    int pendingStepInterval() const { return m_timer.isActive() ? m_timer.interval() : -1; }
    // Where the stack of rows stands: minus the shown row's top.
    int stackY() const;

    // Seconds the marquee of the notice's text needs for one pass.
    static double marqueeDuration(const MBNoticeItem &item);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuildPills();
    void scheduleNext();
    void timerFired();
    void slide(int index);
    void layoutRows();
    void updateTabStops();

    QList<MBNoticeItem> m_items;
    int m_currentIndex = 0;
    QWidget *m_clip;
    QWidget *m_stack;
    QList<MBNoticePillView *> m_pills;
    QTimer m_timer;
    QVariantAnimation m_slide;
    bool m_isActive = false;
    bool m_isSliding = false;
};
