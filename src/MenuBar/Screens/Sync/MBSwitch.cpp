/*
 * Left clicks, Space and the accessibility action all end in performClick, which flips the state
 * through setOn and then emits toggled. setOn by itself repaints and tells accessibility but emits
 * nothing, so a caller can mirror outside state without setting off its own handler.
 */
#include "MBSwitch.h"

#include "MenuBar/Components/MBAccessibility.h"
#include "MenuBar/Components/MBKeyboardControl.h"
#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBLayerLook.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {
constexpr qreal knobInset = 2;
const QColor offTrack(0, 0, 0, 40);

// A switch is an on/off control as a check box is.
QAccessibleInterface *switchInterface(const QString &className, QObject *object)
{
    // Null declines objects of other classes; the cast below relies on this name check.
    if (className != QLatin1String("MBSwitch"))
        return nullptr;
    auto *control = static_cast<MBSwitch *>(object);
    return MBAccessibility::toggle(
        control, QAccessible::CheckBox, [control] { return control->isOn(); }, [control] { control->performClick(); });
}
} // namespace

MBSwitch::MBSwitch(QWidget *parent)
    : QWidget(parent)
{
    MBAccessibility::installFactory(switchInterface);
    MBKeyboardControl::attach(this, [this] { return MBFocusRing::Outline { rect(), height / 2 }; });
    setFixedSize(sizeHint());
}

void MBSwitch::setOn(bool on)
{
    if (m_on == on)
        return;
    m_on = on;
    update();
    MBAccessibility::checkedChanged(this);
}

void MBSwitch::performClick()
{
    if (!isEnabled())
        return;
    // The state changes before the signal, so a slot that reads isOn() already sees the new value.
    setOn(!m_on);
    Q_EMIT toggled(m_on);
}

QColor MBSwitch::trackColor() const
{
    return m_on ? MBColor::homeAccentGreen() : offTrack;
}

QSize MBSwitch::sizeHint() const
{
    return { int(width), int(height) };
}

void MBSwitch::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_pressed = rect().contains(event->position().toPoint());
}

void MBSwitch::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Releasing outside the switch cancels the click.
    const bool clicked = m_pressed && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (clicked)
        performClick();
}

void MBSwitch::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space)
        performClick();
    else
        QWidget::keyPressEvent(event);
}

void MBSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1.0 : 0.5);
    const QRectF track(0, 0, width, height);
    MBLayerLook { trackColor(), {}, 0, height / 2 }.paint(painter, track);
    const qreal knob = height - 2 * knobInset;
    // With width 38, height 22 and inset 2 the knob is 18 across: its left edge is at 2 when off
    // and at 38 - 2 - 18 = 18 when on.
    const qreal left = m_on ? width - knobInset - knob : knobInset;
    MBLayerLook knobLook { Qt::white, {}, 0, knob / 2, QColor(0, 0, 0), 0.25, 1, QPointF(0, -0.5) };
    knobLook.paint(painter, QRectF(left, knobInset, knob, knob));
}
