#pragma once

#include <QAbstractButton>

// A push button of the kit that paints itself: it knows whether the pointer is over it and, when
// asked to, shows the pointing hand there while it is enabled. Clicks, Tab focus and Space are the
// platform button's own; no focus ring is drawn.
class MBHoverButton : public QAbstractButton
{
    Q_OBJECT

public:
    bool isHovering() const { return m_hovering; }
    // Pressed or hovered: the look of the active fill.
    bool isActive() const { return m_hovering || isDown(); }

protected:
    MBHoverButton(bool showsPointingHand, QWidget *parent);

    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void setHovering(bool hovering);
    void syncCursor();

    bool m_showsPointingHand;
    bool m_hovering = false;
};
