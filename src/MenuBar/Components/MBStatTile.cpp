/*
 * Draws a value over a caption on a rounded layer and turns into a button while it holds an
 * action. Mouse release and Space both end in performClick, which runs the stored function. The
 * hover flag changes the colours only while an action is set, so setOnClick has to keep the focus
 * policy, cursor and hover flag in step with it. Changes of text renew the accessible name as well
 * as the picture.
 */
#include "MBStatTile.h"

#include "MBAccessibility.h"
#include "MBKeyboardControl.h"
#include "MBTextLine.h"
#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBFont.h"
#include "MenuBar/DesignSystem/MBLayerLook.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace {

constexpr qreal cornerRadius = 8;
constexpr qreal borderWidth = 1;
constexpr QMarginsF padding(6, 8, 6, 8);
constexpr qreal valueToLabel = 2;

} // namespace

MBStatTile::MBStatTile(const QString &value, const QString &label, QWidget *parent)
    : QWidget(parent)
    , m_value(value)
    , m_label(label)
{
    MBAccessibility::install();
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    MBKeyboardControl::attach(this, [this] { return MBFocusRing::Outline { rect(), cornerRadius }; });
    // Set after attach so that this policy is the one that stands: without an action the tile must
    // not be a Tab stop.
    setFocusPolicy(Qt::NoFocus);
    syncAccessibility();
}

void MBStatTile::setValue(const QString &value)
{
    m_value = value;
    syncAccessibility();
    update();
}

void MBStatTile::setLabel(const QString &label)
{
    m_label = label;
    syncAccessibility();
    update();
}

void MBStatTile::setOnClick(std::function<void()> onClick)
{
    m_onClick = std::move(onClick);
    setFocusPolicy(m_onClick ? Qt::TabFocus : Qt::NoFocus);
    if (m_onClick) {
        setCursor(Qt::PointingHandCursor);
        // The pointer may already be over the tile.
        m_hovering = underMouse();
    } else {
        unsetCursor();
        // enterEvent ignores the pointer on a passive tile, so a hover left over from the old
        // action is dropped here.
        setHovering(false);
    }
    update();
}

void MBStatTile::syncAccessibility()
{
    setAccessibleName(MBAccessibility::twoPartName(m_label, m_value));
}

// With text lines of 20 and 12 this gives 8 + 20 + 2 + 12 + 8 = 50.
qreal MBStatTile::minimumHeight()
{
    return padding.top() + MBFont::lineHeight(MBFont::homeStatValue()) + valueToLabel
        + MBFont::lineHeight(MBFont::homeStatLabel()) + padding.bottom();
}

QRectF MBStatTile::valueRect() const
{
    return { padding.left(), padding.top(), width() - padding.left() - padding.right(),
        MBFont::lineHeight(MBFont::homeStatValue()) };
}

QRectF MBStatTile::captionRect() const
{
    // The caption sits on the bottom padding; extra height opens between the two lines.
    const qreal lineHeight = MBFont::lineHeight(MBFont::homeStatLabel());
    // With a caption line of 12, a tile 60 high puts the caption at 60 - 8 - 12 = 40, while the
    // value stays at the top padding.
    return { padding.left(), height() - padding.bottom() - lineHeight, width() - padding.left() - padding.right(),
        lineHeight };
}

QSize MBStatTile::sizeHint() const
{
    const qreal text = std::max(
        MBFont::textWidth(m_value, MBFont::homeStatValue()), MBFont::textWidth(m_label, MBFont::homeStatLabel()));
    return { int(std::ceil(text + padding.left() + padding.right())), int(std::ceil(minimumHeight())) };
}

// The width covers the side padding alone (6 + 6 = 12), so a layout may squeeze the tile below its
// text width, but not below the height of its two lines.
QSize MBStatTile::minimumSizeHint() const
{
    return { int(padding.left() + padding.right()), int(std::ceil(minimumHeight())) };
}

void MBStatTile::setHovering(bool hovering)
{
    if (m_hovering == hovering)
        return;
    m_hovering = hovering;
    update();
}

void MBStatTile::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    if (m_onClick)
        setHovering(true);
}

void MBStatTile::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    // Unconditional, unlike the enter case: clearing the flag is right for a passive tile too, and
    // setHovering skips the repaint when nothing changes.
    setHovering(false);
}

void MBStatTile::mouseReleaseEvent(QMouseEvent *event)
{
    // The widget that took the press also gets the release when the pointer has left it, so the
    // position check lets a user drag off the tile to cancel.
    if (m_onClick && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        performClick();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void MBStatTile::keyPressEvent(QKeyEvent *event)
{
    // Repeats of a held key never arrive: the kit's key filter drops them.
    if (m_onClick && event->key() == Qt::Key_Space) {
        performClick();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MBStatTile::performClick()
{
    // A copy: the action may replace or clear the tile's own.
    const auto onClick = m_onClick;
    // Calling an empty std::function throws, so a passive tile stops here.
    if (onClick)
        onClick();
}

void MBStatTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    MBLayerLook look;
    look.fill = isHighlighted() ? MBColor::homeBadgeSurface() : MBColor::homeTileSurface();
    look.borderColor = isHighlighted() ? MBColor::homeBadgeBorder() : MBColor::homeTileBorder();
    look.borderWidth = borderWidth;
    look.cornerRadius = cornerRadius;
    look.paint(painter, rect());
    MBDrawTextLine(painter, valueRect(), m_value, MBFont::homeStatValue(), MBColor::homeValueText(), Qt::AlignCenter);
    MBDrawTextLine(painter, captionRect(), m_label, MBFont::homeStatLabel(), MBColor::homeMutedText(), Qt::AlignCenter);
}
