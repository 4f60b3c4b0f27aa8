#include "MBHoverButton.h"

#include "MBAccessibility.h"
#include "MBKeyboardControl.h"

#include <QEvent>

MBHoverButton::MBHoverButton(bool showsPointingHand, QWidget *parent)
    : QAbstractButton(parent)
    , m_showsPointingHand(showsPointingHand)
{
    setAttribute(Qt::WA_Hover);
    MBAccessibility::install();
    MBKeyboardControl::attach(this, [this] { return MBFocusRing::Outline { rect(), m_focusRingRadius }; });
    syncCursor();
}

void MBHoverButton::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    setHovering(true);
}

void MBHoverButton::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    setHovering(false);
}

void MBHoverButton::hideEvent(QHideEvent *event)
{
    QAbstractButton::hideEvent(event);
    setHovering(false);
}

void MBHoverButton::changeEvent(QEvent *event)
{
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        syncCursor();
}

void MBHoverButton::setHovering(bool hovering)
{
    if (m_hovering == hovering)
        return;
    m_hovering = hovering;
    update();
}

// The hand belongs to this widget alone, so it goes wherever the button goes; a disabled button
// shows the plain arrow.
void MBHoverButton::syncCursor()
{
    if (m_showsPointingHand && isEnabled())
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}
