/*
 * Paints one centred line of text on a rounded, bordered layer whose three colours are kept as
 * members. setText changes the size the tag asks for, while apply changes colours only and so just
 * repaints.
 */
#include "MBTagView.h"

#include "MBTextLine.h"
#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBFont.h"
#include "MenuBar/DesignSystem/MBLayerLook.h"

#include <cmath>

namespace {

constexpr qreal horizontalPadding = 7;
constexpr qreal verticalPadding = 2;
constexpr qreal borderWidth = 1;
constexpr qreal cornerRadius = 11;
constexpr qreal appliedBorderAlpha = 0.22;

} // namespace

MBTagView::MBTagView(QWidget *parent)
    : QWidget(parent)
    , m_surface(MBColor::homeBadgeSurface())
    , m_border(MBColor::homeBadgeBorder())
    , m_textColor(MBColor::homeAccentGreen())
{
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
}

void MBTagView::setText(const QString &text)
{
    m_text = text;
    updateGeometry();
    update();
}

void MBTagView::apply(const QColor &surface, const QColor &text)
{
    m_surface = surface;
    m_textColor = text;
    m_border = text;
    // The border has just copied the text colour, so this replaces whatever alpha that colour
    // carried.
    m_border.setAlphaF(float(appliedBorderAlpha));
    update();
}

// The width adds 2 * 7 = 14 to the text. The height adds verticalInset, whose 6 is the padding of
// 2 and the border of 1 at both edges; it has to follow if either constant changes.
QSize MBTagView::sizeHint() const
{
    const QFont font = MBFont::homeBadge();
    return { int(std::ceil(MBFont::textWidth(m_text, font) + 2 * horizontalPadding)),
        int(MBFont::lineHeight(font) + verticalInset) };
}

void MBTagView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    MBLayerLook look;
    look.fill = m_surface;
    look.borderColor = m_border;
    look.borderWidth = borderWidth;
    look.cornerRadius = cornerRadius;
    look.paint(painter, rect());
    const QRectF label = QRectF(rect()).adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding);
    MBDrawTextLine(painter, label, m_text, MBFont::homeBadge(), m_textColor, Qt::AlignCenter);
}
