/*
 * Paints a bordered text button whose colours depend on its style and on whether it is active.
 * Three getters make that choice and paintEvent asks them each time, so a change of state needs
 * only a repaint. Text changes belong in setTitle, which also renews the accessible name and the
 * geometry.
 */
#include "MBFlatButton.h"

#include "MBTextLine.h"
#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBFont.h"
#include "MenuBar/DesignSystem/MBLayerLook.h"

#include <cmath>

namespace {

constexpr qreal paddingH = 8;
constexpr qreal verticalInset = 6;
constexpr qreal cornerRadius = 6;
constexpr qreal borderWidth = 1;
constexpr qreal disabledAlpha = 0.5;

} // namespace

MBFlatButton::MBFlatButton(const QString &title, const QFont &font, Style style, QWidget *parent)
    : MBHoverButton(true, parent)
    , m_font(font)
    , m_style(style)
{
    // Measuring and drawing use m_font, not the widget's font, so a later setFont alone would
    // change neither.
    setFont(font);
    setFocusRingRadius(cornerRadius);
    setTitle(title);
}

void MBFlatButton::setTitle(const QString &title)
{
    setText(title);
    setAccessibleName(title);
    updateGeometry();
    update();
}

QColor MBFlatButton::currentFill() const
{
    // At rest both styles share fill and border; only the title colour tells a danger button
    // apart.
    if (!isActive())
        return MBColor::homeCardSurface();
    return m_style == Style::danger ? MBColor::sharesExpiredSurface() : MBColor::homeBadgeSurface();
}

QColor MBFlatButton::currentBorder() const
{
    if (!isActive())
        return MBColor::homeCardBorder();
    return m_style == Style::danger ? MBColor::homeDangerText() : MBColor::homeBadgeBorder();
}

QColor MBFlatButton::currentTitleColor() const
{
    if (m_style == Style::danger)
        return MBColor::homeDangerText();
    return isActive() ? MBColor::homeAccentGreen() : MBColor::homeText();
}

QSize MBFlatButton::sizeHint() const
{
    // paddingH counts once per side, verticalInset once in total. A title 40.3 wide with a line
    // height of 16.2 gives 56.3 by 22.2, rounded up to 57 by 23.
    return { int(std::ceil(MBFont::textWidth(text(), m_font) + 2 * paddingH)),
        int(std::ceil(MBFont::lineHeight(m_font) + verticalInset)) };
}

void MBFlatButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1.0 : disabledAlpha);
    MBLayerLook look;
    look.fill = currentFill();
    look.borderColor = currentBorder();
    look.borderWidth = borderWidth;
    look.cornerRadius = cornerRadius;
    look.paint(painter, rect());
    // Takes off the same padding that sizeHint adds, so at the hinted width the title has its full
    // measured width.
    MBDrawTextLine(painter, QRectF(rect()).adjusted(paddingH, 0, -paddingH, 0), text(), m_font, currentTitleColor(),
        Qt::AlignCenter);
}
