#pragma once

#include <QAbstractButton>

// A push button of the kit that paints itself: it knows whether the pointer is over it and, when
// asked to, shows the pointing hand there while it is enabled. Clicks and Space are the platform
// button's own, and Return and keypad Enter act as Space; the focus comes by Tab, not by a click,
// and shows as the kit's focus ring round the button.
class MBHoverButton : public QAbstractButton
{
    Q_OBJECT

public:
    bool isHovering() const { return m_hovering; }
    // Pressed or hovered: the look of the active fill.
    bool isActive() const { return m_hovering || isDown(); }

protected:
    MBHoverButton(bool showsPointingHand, QWidget *parent);

    // The corner radius of the button's box, which the focus ring follows.
    void setFocusRingRadius(qreal radius) { m_focusRingRadius = radius; }

    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void setHovering(bool hovering);
    void syncCursor();

    bool m_showsPointingHand;
    bool m_hovering = false;
    qreal m_focusRingRadius = 0;
};
