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
    // A busy button is disabled to the pointer, the keyboard and assistive technology, but keeps
    // the keyboard focus where a disabled one hands it on: the key that set off its work leaves the
    // focus where it was.
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    // Enabled and not busy.
    bool takesInput() const { return isEnabled() && !m_busy; }

protected:
    MBHoverButton(bool showsPointingHand, QWidget *parent);

    // The corner radius of the button's box, which the focus ring follows.
    void setFocusRingRadius(qreal radius) { m_focusRingRadius = radius; }

    bool hitButton(const QPoint &pos) const override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void setHovering(bool hovering);
    void syncCursor();

    bool m_showsPointingHand;
    bool m_hovering = false;
    bool m_busy = false;
    qreal m_focusRingRadius = 0;
};
