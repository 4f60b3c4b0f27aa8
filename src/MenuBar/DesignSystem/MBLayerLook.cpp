/*
 * Draws a box as a blurred shadow, a fill and an inset border, from back to front. The shadow
 * starts as a rounded box in an offscreen mask at the device's resolution, which is blurred on its
 * alpha, coloured and drawn shifted. shadowMargins and paintShadow both rely on a reach of 1.5
 * times the radius; change one without the other and the margins no longer match what is painted.
 */
#include "MBLayerLook.h"

#include "MBFlip.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The radius is capped at half the shorter side: 8 on a 20 by 10 box becomes 5. A negative one,
// which the inset border can produce, becomes 0.
QPainterPath roundedBox(const QRectF &rect, qreal radius)
{
    QPainterPath path;
    radius = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2);
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// One pass of a running-sum box blur over the alpha of a premultiplied image, along rows or columns.
void boxBlur(QImage &image, int radius, bool horizontal)
{
    const int lines = horizontal ? image.height() : image.width();
    const int length = horizontal ? image.width() : image.height();
    // The line is copied first because the loop below overwrites pixels that later windows still
    // need.
    std::vector<int> alpha(static_cast<size_t>(length));
    for (int line = 0; line < lines; ++line) {
        auto pixel = [&](int i) -> QRgb & {
            const int x = horizontal ? i : line;
            const int y = horizontal ? line : i;
            return reinterpret_cast<QRgb *>(image.scanLine(y))[x];
        };
        for (int i = 0; i < length; ++i)
            alpha[size_t(i)] = qAlpha(pixel(i));
        // Positions outside the line count as 0 while the divisor stays the full window, so edges
        // fade: alphas 0, 255, 0 with radius 1 become 85, 85, 85.
        int sum = 0;
        for (int i = -radius; i <= radius; ++i)
            sum += (i >= 0 && i < length) ? alpha[size_t(i)] : 0;
        const int window = 2 * radius + 1;
        for (int i = 0; i < length; ++i) {
            const int value = sum / window;
            pixel(i) = qRgba(0, 0, 0, value);
            const int out = i - radius;
            const int in = i + radius + 1;
            sum += (in < length ? alpha[size_t(in)] : 0) - (out >= 0 ? alpha[size_t(out)] : 0);
        }
    }
}

} // namespace

QMarginsF MBLayerLook::shadowMargins() const
{
    if (shadowOpacity <= 0 || shadowRadius < 0)
        return {};
    const QPointF offset = MBFlip::offset(shadowOffset);
    const qreal reach = shadowRadius * 1.5;
    // Left, top, right, bottom: a radius of 3 reaches 4.5, and a flipped offset of (0, 1) gives
    // 4.5, 3.5, 4.5, 5.5.
    return { std::max(0.0, reach - offset.x()), std::max(0.0, reach - offset.y()),
        std::max(0.0, reach + offset.x()), std::max(0.0, reach + offset.y()) };
}

void MBLayerLook::paintShadow(QPainter &painter, const QRectF &bounds) const
{
    if (shadowOpacity <= 0 || !shadowColor.isValid() || bounds.isEmpty())
        return;
    // Three box blurs of this width come close to a Gaussian whose deviation is half the radius.
    const qreal scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const qreal reach = shadowRadius * 1.5;
    const QRectF area = bounds.adjusted(-reach, -reach, reach, reach);
    QImage mask((area.size() * scale).toSize() + QSize(2, 2), QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        QPainter maskPainter(&mask);
        maskPainter.setRenderHint(QPainter::Antialiasing);
        maskPainter.scale(scale, scale);
        maskPainter.fillPath(roundedBox(bounds.translated(-area.topLeft()), cornerRadius), Qt::black);
    }
    // In device pixels: a radius of 3 at scale 2 gives 2.61, rounded to 3, and three passes then
    // spread 9 pixels, which is the 4.5 points of reach.
    const int blur = std::max(0, int(std::lround(shadowRadius / 2 * scale * 0.87)));
    for (int pass = 0; pass < 3 && blur > 0; ++pass) {
        boxBlur(mask, blur, true);
        boxBlur(mask, blur, false);
    }
    QColor color = shadowColor;
    color.setAlphaF(float(std::clamp(shadowColor.alphaF() * shadowOpacity, 0.0, 1.0)));
    {
        QPainter tint(&mask);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(mask.rect(), color);
    }
    mask.setDevicePixelRatio(scale);
    painter.drawImage(area.topLeft() + MBFlip::offset(shadowOffset), mask);
}

void MBLayerLook::paint(QPainter &painter, const QRectF &bounds) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    paintShadow(painter, bounds);
    if (fill.isValid() && fill.alpha() > 0)
        painter.fillPath(roundedBox(bounds, cornerRadius), fill);
    if (borderWidth > 0 && borderColor.isValid() && borderColor.alpha() > 0) {
        // A pen straddles its path, so the path moves in by half the width: a border 2 wide with
        // radius 8 runs 1 inside with radius 7, and its outer edge meets the bounds.
        const qreal half = borderWidth / 2;
        painter.setPen(QPen(borderColor, borderWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(roundedBox(bounds.adjusted(half, half, -half, -half), cornerRadius - half));
    }
    painter.restore();
}
