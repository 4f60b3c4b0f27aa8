/*
 * Composes the status item's image and adapts glyphs for it. While disconnected, render hands back
 * the base as a template; once connected, it draws the base onto a transparent image of the same
 * size and adds either a dot or, through drawBadge, a badge whose look comes from symbol and
 * color. tinted and onPixelGrid are separate steps that take a glyph and return an image. Painting
 * is measured in points, since the images carry the base's device pixel ratio.
 */
#include "MBStatusIcon.h"

#include "MBFlip.h"
#include "MBFont.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

constexpr qreal badgeRatio = 0.48;
constexpr qreal dotRatio = 0.22;
// An outline ring's width, as a part of the glyph's width.
constexpr qreal outlineWidth = 0.06;

// The system green of the menu bar's light appearance.
const QColor systemGreen = QColor(52, 199, 89);

} // namespace

QString MBStatusIcon::symbol(SyncBadgeStatus badge)
{
    switch (badge) {
    case SyncBadgeStatus::uploading:
        return QStringLiteral("▲");
    case SyncBadgeStatus::downloading:
        return QStringLiteral("▼");
    case SyncBadgeStatus::success:
        return QStringLiteral("✓");
    case SyncBadgeStatus::error:
        return QStringLiteral("✗");
    case SyncBadgeStatus::uptodate:
        return QStringLiteral("=");
    case SyncBadgeStatus::none:
        break;
    }
    return {};
}

QColor MBStatusIcon::color(SyncBadgeStatus badge)
{
    switch (badge) {
    case SyncBadgeStatus::uploading:
        return QColor::fromRgbF(0.13f, 0.59f, 0.95f);
    case SyncBadgeStatus::downloading:
        return QColor::fromRgbF(1.0f, 0.6f, 0.0f);
    case SyncBadgeStatus::success:
        return QColor::fromRgbF(0.3f, 0.69f, 0.31f);
    case SyncBadgeStatus::error:
        return QColor::fromRgbF(0.96f, 0.26f, 0.21f);
    case SyncBadgeStatus::uptodate:
        return QColor::fromRgbF(0.62f, 0.62f, 0.62f);
    case SyncBadgeStatus::none:
        break;
    }
    return Qt::transparent;
}

QImage MBStatusIcon::tinted(const QImage &base, const QColor &color, const QColor &outline)
{
    if (base.isNull())
        return base;
    // Works on a converted copy, so base stays unchanged. SourceIn swaps the colour and multiplies
    // the glyph's alpha by the colour's own; the rectangle is in points because the copy keeps
    // base's pixel ratio.
    const auto fill = [&base](const QColor &with) {
        QImage image = base.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(QRectF(QPointF(0, 0), image.deviceIndependentSize()), with);
        return image;
    };
    QImage glyph = fill(color);
    if (!outline.isValid())
        return glyph;
    // The glyph's shape in the outline colour, drawn shifted all around under the glyph.
    const QImage ring = fill(outline);
    // The image is no larger than base, so the ring of a glyph that touches the edge is cut off
    // there.
    QImage image(base.size(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(base.devicePixelRatio());
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const qreal width = outlineWidth * base.deviceIndependentSize().width();
    // Eight shifts, 45 degrees apart: for a base 18 points wide, each lies 1.08 points from the
    // centre.
    for (int step = 0; step < 8; ++step) {
        const qreal angle = step * M_PI / 4;
        painter.drawImage(QPointF(width * std::cos(angle), width * std::sin(angle)), ring);
    }
    painter.drawImage(QPointF(0, 0), glyph);
    painter.end();
    return image;
}

QImage MBStatusIcon::onPixelGrid(const QImage &glyph)
{
    // Plain ARGB32 keeps the full colour beside the alpha. In premultiplied form, white at alpha
    // 128 is stored as grey 128, and raising its alpha to 255 would leave it grey.
    QImage image = glyph.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        // Alpha 128 doubles to 256 and becomes opaque; 127 doubles to 254 and the pixel is
        // cleared.
        for (int x = 0; x < image.width(); ++x) {
            // Half covered or more: the whole pixel.
            line[x] = qAlpha(line[x]) * 2 >= 255 ? line[x] | 0xff000000u : 0;
        }
    }
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

MBStatusIcon::Image MBStatusIcon::render(const QImage &base, bool connected, SyncBadgeStatus badge, qreal badgeOpacity)
{
    // The badge and its opacity have no effect while disconnected.
    if (!connected)
        return { base, true };
    const qreal ratio = base.devicePixelRatio();
    const QSizeF size = base.deviceIndependentSize();
    QImage image(base.size(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawImage(QPointF(0, 0), base);
    if (badge == SyncBadgeStatus::none) {
        // At a width of 18 points the dot measures 3.96 and starts at x 12.04, which leaves 2
        // points on the right.
        const qreal d = size.width() * dotRatio;
        painter.setPen(Qt::NoPen);
        painter.setBrush(systemGreen);
        painter.drawEllipse(MBFlip::rect(QRectF(size.width() - d - 2, 2, d, d), size.height()));
    } else {
        drawBadge(painter, badge, size, badgeOpacity);
    }
    painter.end();
    return { image, false };
}

void MBStatusIcon::drawBadge(QPainter &painter, SyncBadgeStatus badge, const QSizeF &size, qreal opacity)
{
    // At a width of 18 points the square's side is 8.64, its corner radius about 2.42 and its left
    // edge 8.36, which leaves 1 point on the right.
    const qreal s = size.width() * badgeRatio;
    const qreal r = s * 0.28;
    const QRectF box = MBFlip::rect(QRectF(size.width() - s - 1, 1, s, s), size.height());
    QColor fill = color(badge);
    // Only the square takes the opacity; the glyph on it is drawn in solid white.
    if (isAnimated(badge))
        fill.setAlphaF(float(opacity));
    QPainterPath path;
    path.addRoundedRect(box, r, r);
    painter.fillPath(path, fill);

    const QString glyph = symbol(badge);
    if (glyph.isEmpty())
        return;
    const QFont font = MBFont::system(s * 0.6, QFont::Bold);
    const QSizeF text = QFontMetricsF(font).size(Qt::TextSingleLine, glyph);
    // Half a point below the centre.
    const QRectF glyphRect(
        box.center().x() - text.width() / 2, box.center().y() - text.height() / 2 + 0.5, text.width(), text.height());
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(glyphRect, Qt::AlignCenter, glyph);
}
