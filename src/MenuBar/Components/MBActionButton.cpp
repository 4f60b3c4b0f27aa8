/*
 * Paints the button and moves the edge of its progress fill. setProgress stores the requested
 * fraction in m_progress, while m_edge is the fraction drawn, which the animation carries there
 * with a repaint at each step. paintEvent reads both: m_progress decides whether a fill is shown,
 * m_edge how far it reaches.
 */
#include "MBActionButton.h"

#include "MBTimingCurves.h"
#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBFont.h"
#include "MenuBar/DesignSystem/MBLayerLook.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace {

constexpr qreal buttonHeight = 50;
constexpr qreal cornerRadius = 8;
constexpr qreal paddingH = 8;
constexpr qreal titleFontSize = 13;
constexpr qreal titleFontSizeMin = 10;
constexpr int progressDurationMs = 300;
constexpr qreal tintAlpha = 0.3;
constexpr qreal disabledAlpha = 0.5;

} // namespace

MBActionButton::MBActionButton(const QString &title, Style style, QWidget *parent)
    : MBHoverButton(false, parent)
    , m_title(title)
    , m_style(style)
    , m_animation(new QVariantAnimation(this))
{
    // The title is kept in m_title and not in the button's own text, so ButtonAccessible finds no
    // name unless it is set here.
    setAccessibleName(title);
    setFocusRingRadius(cornerRadius);
    setFixedHeight(int(buttonHeight));
    m_animation->setDuration(progressDurationMs);
    m_animation->setEasingCurve(MBEaseInEaseOut());
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_edge = value.toReal();
        update();
    });
}

void MBActionButton::setProgress(std::optional<qreal> progress)
{
    // Not a number is caught first because clamp would let it through, and it would then differ
    // even from itself in the comparison below.
    if (progress)
        progress = std::isnan(*progress) ? 0.0 : std::clamp(*progress, 0.0, 1.0);
    if (progress == m_progress)
        return;
    // Read before m_progress is overwritten. From 0.2 to 0.5 the edge slides; from hidden to 0.5
    // it jumps.
    const bool slides = progress && m_progress;
    m_progress = progress;
    // A slide still running would otherwise overwrite m_edge after a jump. A new slide starts from
    // the edge as drawn: stopped at 0.35, it goes on from 0.35.
    m_animation->stop();
    if (slides) {
        m_animation->setStartValue(m_edge);
        m_animation->setEndValue(*progress);
        m_animation->start();
    } else {
        m_edge = progress.value_or(0);
    }
    update();
}

bool MBActionButton::isProgressAnimationRunning() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

QColor MBActionButton::currentFill() const
{
    if (m_style == Style::upload)
        return isActive() ? MBColor::homeActionUploadPressed() : MBColor::homeActionUpload();
    return isActive() ? MBColor::homeActionDownloadPressed() : MBColor::homeActionDownload();
}

// A button 100 wide leaves 84 for the title. The size drops by 0.5 until the title fits or 10 is
// reached; a title too wide even then is elided in paintEvent.
qreal MBActionButton::fittedFontSize(const QString &title, qreal width)
{
    const qreal available = std::max(width - 2 * paddingH, 1.0);
    qreal size = titleFontSize;
    while (size > titleFontSizeMin && MBFont::textWidth(title, MBFont::system(size, QFont::Bold)) > available)
        size -= 0.5;
    return size;
}

// Measured at the full size and rounded up: a title 83.2 wide asks for 100, whereas 99 would leave
// 83 and shrink the font.
QSize MBActionButton::sizeHint() const
{
    const qreal title = MBFont::textWidth(m_title, MBFont::system(titleFontSize, QFont::Bold));
    return { int(std::ceil(title + 2 * paddingH)), int(buttonHeight) };
}

void MBActionButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Applies to everything painted below, so the tint of a button that takes no input ends at 0.3
    // × 0.5 = 0.15.
    painter.setOpacity(takesInput() ? 1.0 : disabledAlpha);
    const QColor fill = currentFill();
    MBLayerLook look;
    look.cornerRadius = cornerRadius;
    look.fill = fill;
    if (m_progress) {
        // The fill up to the edge and the pale tint beyond it, side by side like two gradient stops,
        // clipped to the rounded surface: the tint never lies under the fill.
        QPainterPath surface;
        surface.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
        painter.setClipPath(surface);
        const qreal edge = width() * m_edge;
        QColor tint = fill;
        tint.setAlphaF(float(tintAlpha));
        painter.fillRect(QRectF(0, 0, edge, height()), fill);
        painter.fillRect(QRectF(edge, 0, width() - edge, height()), tint);
        painter.setClipping(false);
    } else {
        look.paint(painter, rect());
    }
    const qreal size = fittedFontSize(m_title, width());
    painter.setFont(MBFont::system(size, QFont::Bold));
    painter.setPen(Qt::white);
    const QRectF titleRect = QRectF(rect()).adjusted(paddingH, 0, -paddingH, 0);
    const QString shown = painter.fontMetrics().elidedText(m_title, Qt::ElideRight, int(titleRect.width()));
    painter.drawText(titleRect, Qt::AlignCenter | Qt::TextSingleLine, shown);
}
