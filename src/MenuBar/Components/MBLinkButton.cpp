/*
 * Draws its title as bare text and asks for just the room that text needs. The style flag picks
 * the font, and the flag and the hover state together pick the colour; both are worked out again
 * at each paint or size query.
 */
#include "MBLinkButton.h"

#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBFont.h"

#include <QPainter>

#include <cmath>

MBLinkButton::MBLinkButton(const QString &title, QWidget *parent)
    : MBHoverButton(true, parent)
{
    setTitle(title);
}

void MBLinkButton::setTitle(const QString &title)
{
    setText(title);
    updateGeometry();
    update();
}

void MBLinkButton::applyHomeStyle()
{
    m_homeStyle = true;
    // The two styles use different fonts, so the layout has to ask for the size again.
    updateGeometry();
    update();
}

QFont MBLinkButton::titleFont() const
{
    return m_homeStyle ? MBFont::homeLink() : MBFont::caption();
}

QColor MBLinkButton::titleColor() const
{
    if (m_homeStyle)
        return isHovering() ? MBColor::homeAccentGreenHover() : MBColor::homeAccentGreen();
    return isHovering() ? MBColor::primaryGreen() : MBColor::secondaryText();
}

QSize MBLinkButton::sizeHint() const
{
    const QFont font = titleFont();
    // The width is rounded up, 41.2 to 42, so the last glyph keeps its full room.
    return { int(std::ceil(MBFont::textWidth(text(), font))), int(MBFont::lineHeight(font)) };
}

void MBLinkButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(titleFont());
    painter.setPen(titleColor());
    painter.drawText(QRectF(rect()), Qt::AlignCenter | Qt::TextSingleLine, text());
}
