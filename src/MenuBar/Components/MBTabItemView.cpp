/*
 * Draws one tab as an optional icon followed by a title, both in the same colour, which follows
 * the selected and hover states. The rectangles for icon and title are centred in the tab bar's
 * height, which leaves the strip below it free for the underline. sizeHint uses the same paddings
 * and gaps as those rectangles, so a change to one must be made in the other.
 */
#include "MBTabItemView.h"

#include "MBAccessibility.h"
#include "MBTextLine.h"
#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBFont.h"
#include "MenuBar/DesignSystem/MBMetrics.h"
#include "MenuBar/DesignSystem/MBSymbols.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr qreal minWidth = 65;
constexpr qreal iconSide = 14;
constexpr qreal iconGap = 6;

} // namespace

MBTabItemView::MBTabItemView(const MBTabItem &item, QWidget *parent)
    : MBHoverButton(true, parent)
    , m_item(item)
{
    MBAccessibility::install();
    setText(item.title);
    setAccessibleName(item.title);
    setFixedHeight(int(MBMetrics::tabBarHeight + MBMetrics::tabUnderlineHeight));
}

void MBTabItemView::setSelected(bool selected)
{
    // Leaves early so that assistive technology hears only of real changes; the tab bar calls this
    // on each of its tabs for every selection.
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
    MBAccessibility::selectedChanged(this);
}

QColor MBTabItemView::titleColor() const
{
    return m_selected || isHovering() ? MBColor::primaryGreen() : MBColor::primaryText();
}

QRectF MBTabItemView::iconRect() const
{
    if (m_item.symbolName.isEmpty())
        return {};
    const qreal middle = MBMetrics::tabBarHeight / 2;
    return { MBMetrics::tabItemPaddingH, middle - iconSide / 2, iconSide, iconSide };
}

QRectF MBTabItemView::titleRect() const
{
    // With an icon the title starts 14 + 6 = 20 further right. It runs to the right padding, so in
    // a tab wider than its content the title is centred in what remains.
    const qreal left = m_item.symbolName.isEmpty() ? MBMetrics::tabItemPaddingH : iconRect().right() + iconGap;
    const qreal lineHeight = MBFont::lineHeight(MBFont::tabItem());
    return { left, MBMetrics::tabBarHeight / 2 - lineHeight / 2, width() - MBMetrics::tabItemPaddingH - left,
        lineHeight };
}

QSize MBTabItemView::sizeHint() const
{
    qreal width = 2 * MBMetrics::tabItemPaddingH + MBFont::textWidth(m_item.title, MBFont::tabItem());
    if (!m_item.symbolName.isEmpty())
        width += iconSide + iconGap;
    // A short title still gets a tab 65 wide; rounding up keeps the text from losing a fraction of
    // a pixel.
    return { int(std::ceil(std::max(minWidth, width))), int(MBMetrics::tabBarHeight + MBMetrics::tabUnderlineHeight) };
}

void MBTabItemView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (m_selected) {
        painter.fillRect(QRectF(0, 0, width(), MBMetrics::tabBarHeight), MBColor::tabActiveBackground());
        painter.fillRect(QRectF(0, MBMetrics::tabBarHeight, width(), MBMetrics::tabUnderlineHeight),
            MBColor::primaryGreen());
    }
    const QColor color = titleColor();
    MBSymbols::paint(painter, m_item.symbolName, iconRect(), color);
    MBDrawTextLine(painter, titleRect(), m_item.title, MBFont::tabItem(), color, Qt::AlignCenter);
}
