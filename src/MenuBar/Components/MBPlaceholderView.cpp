/*
 * Fills its rectangle with the page background and draws one caption centred between the page's
 * side margins. The size hint counts the same margins.
 */
#include "MBPlaceholderView.h"

#include "MBTextLine.h"
#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBFont.h"
#include "MenuBar/DesignSystem/MBMetrics.h"

#include <cmath>

MBPlaceholderView::MBPlaceholderView(const QString &text, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
{ }

QSize MBPlaceholderView::sizeHint() const
{
    const QFont font = MBFont::homeCaption();
    // Rounded up so the caption keeps its room: 80.2 points of text with margins of 16 ask for
    // 113, not 112.
    return { int(std::ceil(MBFont::textWidth(m_text, font) + 2 * MBMetrics::pagePaddingH)),
        int(MBFont::lineHeight(font)) };
}

void MBPlaceholderView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), MBColor::background());
    const QRectF label = QRectF(rect()).adjusted(MBMetrics::pagePaddingH, 0, -MBMetrics::pagePaddingH, 0);
    MBDrawTextLine(painter, label, m_text, MBFont::homeCaption(), MBColor::homePlaceholderText(), Qt::AlignCenter,
        false);
}
