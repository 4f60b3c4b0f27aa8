/*
 * Gives MBToggle the behaviour and look of a radio button. A user's action can turn it on but not
 * off again, and the shape is a ring that gains a dot and a new colour when on.
 */
#include "MBRadioButton.h"

#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBFont.h"

#include <QPainter>

namespace {

constexpr qreal ringWidth = 1.5;
constexpr qreal dotSide = 8;

} // namespace

MBRadioButton::MBRadioButton(QWidget *parent)
    : MBToggle(parent)
{ }

void MBRadioButton::actFromUser()
{
    if (isOn())
        return;
    // Set before the reports, so that onSelect and the clicked signal find the button already on.
    setOn(true);
    if (onSelect)
        onSelect(true);
    Q_EMIT clicked();
}

void MBRadioButton::paintShape(QPainter &painter, qreal top)
{
    const QColor color = isOn() ? MBColor::radioSelected() : MBColor::radioRing();
    // The pen is centred on its path: an inset of 0.75 keeps the ring's outer edge within the
    // shape's square.
    const qreal inset = ringWidth / 2;
    painter.setPen(QPen(color, ringWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(inset, top + inset, shapeSide - ringWidth, shapeSide - ringWidth));
    if (!isOn())
        return;
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF((shapeSide - dotSide) / 2, top + (shapeSide - dotSide) / 2, dotSide, dotSide));
}

QFont MBRadioButton::labelFont() const
{
    return MBFont::radioLabel();
}

QColor MBRadioButton::labelColor() const
{
    return isOn() ? MBColor::radioSelected() : MBColor::radioLabelText();
}
