/*
 * Sizes and paints a filled button whose colour follows its style and its enabled and active
 * state. Nothing about the colour is stored: paintEvent asks currentFill each time, so a style
 * change needs only the repaint that setStyle requests. The title sets the preferred width, while
 * the height is fixed.
 */
#include "MBButton.h"

#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBFont.h"
#include "MenuBar/DesignSystem/MBLayerLook.h"
#include "MenuBar/DesignSystem/MBMetrics.h"

#include <QPainter>

#include <cmath>

namespace {

constexpr qreal disabledViewAlpha = 0.7;
constexpr qreal disabledFillAlpha = 0.5;

} // namespace

MBButton::MBButton(const QString &title, Style style, QWidget *parent)
    : MBHoverButton(true, parent)
    , m_style(style)
{
    setText(title);
    setFont(MBFont::button());
    setFixedHeight(int(MBMetrics::buttonHeight));
    setFocusRingRadius(MBMetrics::buttonRadius);
}

void MBButton::setStyle(Style style)
{
    m_style = style;
    update();
}

QColor MBButton::currentFill() const
{
    const bool primary = m_style == Style::primary;
    QColor fill = isActive() ? (primary ? MBColor::primaryGreenPressed() : MBColor::secondaryBluePressed())
                             : (primary ? MBColor::primaryGreen() : MBColor::secondaryBlue());
    // setAlphaF replaces the colour's alpha, and paintEvent sets the painter's opacity to 0.7 as
    // well. The two multiply: a disabled fill ends at 0.5 × 0.7 = 0.35, the white title at 0.7.
    if (!isEnabled())
        fill.setAlphaF(float(disabledFillAlpha));
    return fill;
}

QSize MBButton::sizeHint() const
{
    return { int(std::ceil(MBFont::textWidth(text(), MBFont::button()) + 2 * MBMetrics::buttonRadius)),
        int(MBMetrics::buttonHeight) };
}

QSize MBButton::minimumSizeHint() const
{
    // Zero width lets a layout squeeze the button below its title's width; paintEvent does not
    // elide the title then.
    return { 0, int(MBMetrics::buttonHeight) };
}

void MBButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setOpacity(isEnabled() ? 1.0 : disabledViewAlpha);
    MBLayerLook look;
    look.fill = currentFill();
    look.cornerRadius = MBMetrics::buttonRadius;
    look.paint(painter, rect());
    painter.setFont(MBFont::button());
    painter.setPen(Qt::white);
    painter.drawText(QRectF(rect()), Qt::AlignCenter | Qt::TextSingleLine, text());
}
