/*
 * Draws one line of caption text on the popover background, sized to that text, and offers its
 * owner a wider band to paint behind it.
 */
#include "LegendLabel.h"

#include "MenuBar/Components/MBTextLine.h"
#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBFont.h"

#include <QPainter>

#include <cmath>

namespace {
constexpr qreal kHorizontalPadding = 10;
}

LegendLabel::LegendLabel(const QString &text, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
{
}

void LegendLabel::setText(const QString &text)
{
    m_text = text;
    // The width follows the text, so the layout must ask for the size hint again.
    updateGeometry();
    update();
}

QRectF LegendLabel::bandRect(const QRectF &labelFrame)
{
    // A frame 40 wide at x 20 gives a band 60 wide at x 10.
    return labelFrame.adjusted(-kHorizontalPadding, 0, kHorizontalPadding, 0);
}

void LegendLabel::paintBand(QPainter &painter, const QRectF &labelFrame)
{
    painter.fillRect(bandRect(labelFrame), MBColor::background());
}

QSize LegendLabel::sizeHint() const
{
    // Rounded up: truncation could leave too little room for the text.
    return { int(std::ceil(QFontMetricsF(MBFont::fieldsetLegend()).horizontalAdvance(m_text))), int(bandHeight) };
}

void LegendLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), MBColor::background());
    MBDrawTextLine(painter, QRectF(rect()), m_text, MBFont::fieldsetLegend(), MBColor::legendText(),
        Qt::AlignLeft | Qt::AlignVCenter);
}
