/*
 * Turns pointer, busy and enabled changes into what a button shows and which input it accepts.
 * Enter, leave and hide events feed one hover flag, which repaints only on a real change. The busy
 * flag blocks mouse hits and the pressing keys without disabling the widget, and the cursor
 * follows both busy and enabled.
 */
#include "MBHoverButton.h"

#include "MBAccessibility.h"
#include "MBKeyboardControl.h"

#include <QAccessible>
#include <QEvent>
#include <QKeyEvent>

MBHoverButton::MBHoverButton(bool showsPointingHand, QWidget *parent)
    : QAbstractButton(parent)
    , m_showsPointingHand(showsPointingHand)
{
    setAttribute(Qt::WA_Hover);
    MBAccessibility::install();
    // The outline is worked out each time the ring paints, so later resizes and radius changes are
    // followed.
    MBKeyboardControl::attach(this, [this] { return MBFocusRing::Outline { rect(), m_focusRingRadius }; });
    syncCursor();
}

void MBHoverButton::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    // Lets go of a press under way, so that its release clicks nothing.
    setDown(false);
    syncCursor();
    update();
    QAccessible::State changed;
    // Names the flag that changed, not its new value, so it is set in both directions.
    changed.disabled = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

bool MBHoverButton::hitButton(const QPoint &pos) const
{
    return !m_busy && QAbstractButton::hitButton(pos);
}

void MBHoverButton::keyPressEvent(QKeyEvent *event)
{
    // A busy button takes the keys that would press it, and does nothing.
    if (m_busy && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Select))
        event->accept();
    else
        QAbstractButton::keyPressEvent(event);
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
    // Without this the button could come back still looking hovered.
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

// The hand belongs to this widget alone, so it goes wherever the button goes; a disabled or busy
// button shows the plain arrow.
void MBHoverButton::syncCursor()
{
    if (m_showsPointingHand && takesInput())
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}
