/*
 * Draws the strip as a rounded fill with a symbol and a title placed around its centre. The
 * title's measured width fixes titleRect, and iconRect is derived from that, so a new title moves
 * both.
 */
#include "MBBannerView.h"

#include "MBTextLine.h"
#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBFont.h"
#include "MenuBar/DesignSystem/MBLayerLook.h"
#include "MenuBar/DesignSystem/MBMetrics.h"
#include "MenuBar/DesignSystem/MBSymbols.h"

#include <cmath>

namespace {

constexpr qreal iconSide = 12;
constexpr qreal iconToTitle = 5;
constexpr qreal titleShift = 8;
constexpr qreal hoverBlackFraction = 0.12;

} // namespace

MBBannerView::MBBannerView(const QString &title, const QString &symbolName, QWidget *parent)
    : MBHoverButton(true, parent)
    , m_symbolName(symbolName)
{
    setFixedHeight(int(MBMetrics::bannerHeight));
    setFocusRingRadius(MBMetrics::bannerRadius);
    setTitle(title);
}

// Sets the drawn text and the accessible name together, and tells the layout to ask for sizeHint
// again, since that depends on the title.
void MBBannerView::setTitle(const QString &title)
{
    setText(title);
    setAccessibleName(title);
    updateGeometry();
    update();
}

QColor MBBannerView::currentFill() const
{
    const QColor teal = MBColor::bannerTeal();
    if (!isHovering())
        return teal;
    // Mixes in 12% black by scaling each channel by 0.88: 0.5 becomes 0.44.
    const auto blend = [](float channel) { return channel * float(1 - hoverBlackFraction); };
    return QColor::fromRgbF(blend(teal.redF()), blend(teal.greenF()), blend(teal.blueF()));
}

// The shift makes room for the icon. In a strip 200 wide, a title 60 wide starts at 78 and the
// icon at 61, so the pair spans 61 to 138, nearly centred.
QRectF MBBannerView::titleRect() const
{
    const qreal width = MBFont::textWidth(text(), MBFont::banner());
    const qreal lineHeight = MBFont::lineHeight(MBFont::banner());
    return { this->width() / 2.0 + titleShift - width / 2, (height() - lineHeight) / 2, width, lineHeight };
}

QRectF MBBannerView::iconRect() const
{
    return { titleRect().left() - iconToTitle - iconSide, (height() - iconSide) / 2, iconSide, iconSide };
}

// Doubled because the parts are measured from the centre: a title 60 wide gives 2 × (30 + 8 + 5 +
// 12) = 110.
QSize MBBannerView::sizeHint() const
{
    const qreal title = MBFont::textWidth(text(), MBFont::banner());
    return { int(std::ceil(2 * (title / 2 + titleShift + iconToTitle + iconSide))), int(MBMetrics::bannerHeight) };
}

void MBBannerView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    MBLayerLook look;
    look.fill = currentFill();
    look.cornerRadius = MBMetrics::bannerRadius;
    look.paint(painter, rect());
    MBSymbols::paint(painter, m_symbolName, iconRect(), Qt::white);
    MBDrawTextLine(painter, titleRect(), text(), MBFont::banner(), Qt::white, Qt::AlignCenter, false);
}
