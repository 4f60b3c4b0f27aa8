#pragma once

#include "MBNoticePalette.h"
#include "MenuBar/State/MBNotice.h"

#include <QAbstractButton>
#include <QUrl>
#include <QVariantAnimation>

#include <functional>

// One notice in the notice bar: a rounded, lightly tinted strip with a soft shadow and one line
// of plain text. A linked notice opens its link on a click, or on Space or Return once Tab has
// brought the focus to it; a text wider than the pill scrolls while the bar allows it.
class MBNoticePillView : public QAbstractButton
{
    Q_OBJECT

public:
    explicit MBNoticePillView(const MBNoticeItem &item, QWidget *parent = nullptr);

    // Places the pill's body at `frame` (parent coordinates); the widget reaches beyond it by the
    // room its shadow takes.
    void setFrame(const QRect &frame);
    QRect frame() const { return m_frame; }

    // Called with the notice's link when the user clicks a linked pill.
    std::function<void(const QUrl &)> onClick;

    void setMarqueeActive(bool active);
    bool isMarqueeActive() const { return m_isMarqueeActive; }
    bool isMarqueeRunning() const { return m_marquee.state() == QAbstractAnimation::Running; }
    bool isHovering() const { return m_isHovering; }
    bool isCursorPushed() const { return m_isCursorPushed; }
    const MBNoticeItem &item() const { return m_item; }
    const MBNoticePalette &noticePalette() const { return m_palette; }
    // Where the text starts inside the pill's content area (the marquee moves it).
    qreal labelX() const;

    // Seconds of one marquee pass of a text; 0 when it fits a pill in a bar as wide as the popover.
    static double marqueeDuration(const QString &text);
    // The width of a text in the notice font, rounded up to a whole point.
    static qreal textWidth(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    static qreal labelHeight();
    static qreal pillContentWidth();
    static QMargins shadowMargins();
    // The body and its content area, in the widget's own coordinates.
    QRectF bodyRect() const;
    QRectF innerRect() const;
    void updateMarquee();
    void setHovering(bool hovering);
    void handleClick();

    MBNoticeItem m_item;
    QRect m_frame;
    MBNoticePalette m_palette;
    bool m_isHovering = false;
    bool m_isCursorPushed = false;
    bool m_isMarqueeActive = false;
    qreal m_hoverOpacity = 0;
    qreal m_marqueeCenterX = 0;
    QVariantAnimation m_hoverFade;
    QVariantAnimation m_marquee;
};
