/*
 * Paints a short text centred on a rounded, filled square and repaints whenever that text is set.
 */
#include "MBLetterAvatarView.h"

#include "MBTextLine.h"
#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBFont.h"
#include "MenuBar/DesignSystem/MBLayerLook.h"

#include <QPainterPath>

#include <cmath>

namespace {

constexpr qreal cornerRadius = 8;

} // namespace

MBLetterAvatarView::MBLetterAvatarView(qreal size, QWidget *parent)
    : QWidget(parent)
    , m_size(size)
{
    // Rounds to the nearest whole size, where a plain cast would cut: 27.6 gives 28, not 27. The
    // size hint rounds alike.
    setFixedSize(int(std::lround(size)), int(std::lround(size)));
}

void MBLetterAvatarView::setLetter(const QString &letter)
{
    m_letter = letter;
    update();
}

QSize MBLetterAvatarView::sizeHint() const
{
    return { int(std::lround(m_size)), int(std::lround(m_size)) };
}

void MBLetterAvatarView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    MBLayerLook look;
    look.fill = MBColor::homeAvatarSurface();
    look.cornerRadius = cornerRadius;
    look.paint(painter, rect());
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    // Set after the box is painted, so it limits only the text, which cannot spill past the
    // rounded corners.
    painter.setClipPath(clip);
    MBDrawTextLine(painter, rect(), m_letter, MBFont::homeAvatar(), MBColor::homeAccentGreen(), Qt::AlignCenter, false);
}
