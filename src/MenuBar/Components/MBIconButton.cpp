/*
 * Paints a symbol centred in a fixed square, with its tint and opacity worked out afresh from the
 * button's state at each paint. The base class tracks hover and press and asks for the repaints.
 * While either holds, a faint rounded surface in the hover tint goes under the symbol.
 */
#include "MBIconButton.h"

#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBLayerLook.h"
#include "MenuBar/DesignSystem/MBSymbols.h"

#include <QPainter>
#include <QTextDocument>

namespace {

constexpr qreal hitSize = 28;
constexpr qreal symbolPointSize = 13;
constexpr qreal cornerRadius = 6;
constexpr qreal hoverSurfaceAlpha = 0.1;
constexpr qreal pressedAlpha = 0.7;
constexpr qreal disabledAlpha = 0.4;

} // namespace

MBIconButton::MBIconButton(const QString &symbolName, const QString &accessibilityTitle, QWidget *parent)
    : MBIconButton(symbolName, accessibilityTitle, MBColor::iconTint(), MBColor::primaryGreen(),
          MBColor::primaryGreenPressed(), parent)
{ }

MBIconButton::MBIconButton(const QString &symbolName, const QString &accessibilityTitle, const QColor &normalTint,
    const QColor &hoverTint, const QColor &pressedTint, QWidget *parent)
    : MBHoverButton(true, parent)
    , m_symbolName(symbolName)
    , m_normalTint(normalTint)
    , m_hoverTint(hoverTint)
    , m_pressedTint(pressedTint)
{
    setFixedSize(int(hitSize), int(hitSize));
    setFocusRingRadius(cornerRadius);
    setAccessibilityTitle(accessibilityTitle);
}

void MBIconButton::setAccessibilityTitle(const QString &title)
{
    setAccessibleName(title);
    // As rich text made from the plain title, so that no markup in it is ever interpreted.
    setToolTip(Qt::convertFromPlainText(title));
}

QColor MBIconButton::currentTint() const
{
    // Pressed is tested first, as a button under the mouse is usually hovered too.
    if (isDown())
        return m_pressedTint;
    return isHovering() ? m_hoverTint : m_normalTint;
}

qreal MBIconButton::currentAlpha() const
{
    if (!isEnabled())
        return disabledAlpha;
    return isDown() ? pressedAlpha : 1.0;
}

QSize MBIconButton::sizeHint() const
{
    return { int(hitSize), int(hitSize) };
}

void MBIconButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Set before anything is drawn, so it fades surface and symbol together: a pressed button's
    // surface ends at 0.1 × 0.7 = 0.07.
    painter.setOpacity(currentAlpha());
    if (isActive()) {
        MBLayerLook look;
        look.fill = m_hoverTint;
        look.fill.setAlphaF(float(hoverSurfaceAlpha));
        look.cornerRadius = cornerRadius;
        look.paint(painter, rect());
    }
    // The 13-point box has its centre at 6.5 and the button at 14, so it moves by 7.5 to span 7.5
    // to 20.5. QRectF matters here: the integer QRect centre would be 13.
    const QRectF symbol(QPointF(), QSizeF(symbolPointSize, symbolPointSize));
    MBSymbols::paint(painter, m_symbolName, symbol.translated(QRectF(rect()).center() - symbol.center()),
        currentTint(), QFont::Medium);
}
