/*
 * Draws a toggle's box and mark and supplies its label's font and colour. A user's action flips
 * the state first and then reports it, through onToggle and after that through clicked, so
 * listeners to either already see the new state.
 */
#include "MBCheckbox.h"

#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBFont.h"
#include "MenuBar/DesignSystem/MBLayerLook.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr qreal cornerRadius = 2;
constexpr qreal borderWidth = 1;
constexpr qreal checkLineWidth = 2.4;

} // namespace

MBCheckbox::MBCheckbox(QWidget *parent)
    : MBToggle(parent)
{ }

void MBCheckbox::actFromUser()
{
    setOn(!isOn());
    if (onToggle)
        onToggle(isOn());
    Q_EMIT clicked();
}

void MBCheckbox::paintShape(QPainter &painter, qreal top)
{
    const QRectF box(0, top, shapeSide, shapeSide);
    MBLayerLook look;
    look.cornerRadius = cornerRadius;
    if (!isOn()) {
        look.fill = MBColor::checkboxBoxSurface();
        look.borderColor = MBColor::checkboxBoxBorder();
        look.borderWidth = borderWidth;
        look.paint(painter, box);
        return;
    }
    look.fill = MBColor::checkboxCheckedFill();
    look.paint(painter, box);
    // The mark's points are measured from the box's top-left corner, y downwards.
    QPainterPath mark;
    // The short arm runs 3.4 right and 3.4 down, the long one 6.8 right and 7.6 up. Flat caps end
    // the strokes at these points and the miter join keeps the corner sharp. With a top of 3, the
    // mark starts at (4, 12.8).
    mark.moveTo(box.topLeft() + QPointF(4, 9.8));
    mark.lineTo(box.topLeft() + QPointF(7.4, 13.2));
    mark.lineTo(box.topLeft() + QPointF(14.2, 5.6));
    painter.setPen(QPen(Qt::white, checkLineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(mark);
}

QFont MBCheckbox::labelFont() const
{
    return MBFont::checkboxLabel();
}

QColor MBCheckbox::labelColor() const
{
    return MBColor::checkboxLabelText();
}
