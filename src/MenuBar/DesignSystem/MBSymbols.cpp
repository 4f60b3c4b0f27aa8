/*
 * Renders SVG symbols from the resources into images, anew on each call. image() and paint() first
 * check that the symbol exists, then share render(), which loads the SVG with its strokes scaled
 * for the weight, draws it on a transparent canvas and recolours the pixels when a valid tint is
 * given.
 */
#include "MBSymbols.h"

#include <QFile>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>

namespace {

QString resourcePath(const QString &name)
{
    return QStringLiteral(":/symbols/%1.svg").arg(name);
}

// Each limit is inclusive and a weight between two steps takes the heavier one: 450 lies above
// Normal and gives 1.15.
qreal strokeFactor(QFont::Weight weight)
{
    if (weight <= QFont::Light)
        return 0.75;
    if (weight <= QFont::Normal)
        return 1.0;
    if (weight <= QFont::Medium)
        return 1.15;
    if (weight <= QFont::DemiBold)
        return 1.3;
    return 1.5;
}

// The SVG with every stroke width scaled for the weight.
QByteArray weightedSvg(const QString &name, QFont::Weight weight)
{
    QFile file(resourcePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString svg = QString::fromUtf8(file.readAll());
    const qreal factor = strokeFactor(weight);
    if (factor != 1.0) {
        static const QRegularExpression width(QStringLiteral("stroke-width=\"([0-9.]+)\""));
        QString scaled;
        qsizetype last = 0;
        // The result is built beside the source because the matches hold positions in the
        // unchanged text. At Bold, a width of "2" becomes "3". Only widths written as a
        // stroke-width attribute with a plain number are scaled.
        for (const QRegularExpressionMatch &match : width.globalMatch(svg)) {
            scaled += svg.mid(last, match.capturedStart() - last);
            scaled += QStringLiteral("stroke-width=\"%1\"").arg(match.captured(1).toDouble() * factor);
            last = match.capturedEnd();
        }
        svg = scaled + svg.mid(last);
    }
    return svg.toUtf8();
}

// Ink to tint: dark pixels take the tint at their own coverage, light ones fade out.
void applyTint(QImage &image, const QColor &tint)
{
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            const int alpha = qAlpha(pixel);
            // Skipping clear pixels also keeps the division below from dividing by zero.
            if (alpha == 0)
                continue;
            // Premultiplied: the colour's lightness relative to its coverage.
            const double lightness = qGray(pixel) / double(alpha);
            // Opaque black has lightness 0 and takes the full tint, opaque white has 1 and becomes
            // clear, and black at alpha 128 stays at 128 under an opaque tint. A translucent tint
            // lowers all of them in proportion.
            const double ink = alpha / 255.0 * std::clamp(1.0 - lightness, 0.0, 1.0) * tint.alphaF();
            line[x] = qPremultiply(qRgba(tint.red(), tint.green(), tint.blue(), int(std::lround(ink * 255))));
        }
    }
}

QImage render(const QString &name, const QSize &pixels, const QColor &tint, QFont::Weight weight)
{
    QSvgRenderer renderer(weightedSvg(name, weight));
    // An SVG file that could not be opened arrives here as empty bytes and ends as a null image.
    if (!renderer.isValid() || pixels.isEmpty())
        return {};
    // Pictures that are not square (the flags) keep their shape, centred.
    renderer.setAspectRatioMode(Qt::KeepAspectRatio);
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
    }
    if (tint.isValid())
        applyTint(image, tint);
    return image;
}

} // namespace

bool MBSymbols::contains(const QString &name)
{
    return !name.isEmpty() && QFile::exists(resourcePath(name));
}

QImage MBSymbols::image(const QString &name, int px, const QColor &tint, QFont::Weight weight)
{
    if (!contains(name))
        return {};
    return render(name, QSize(px, px), tint, weight);
}

void MBSymbols::paint(
    QPainter &painter, const QString &name, const QRectF &rect, const QColor &tint, QFont::Weight weight)
{
    if (!contains(name) || rect.isEmpty())
        return;
    const qreal scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Square symbols keep their aspect inside the rectangle.
    const qreal side = std::min(rect.width(), rect.height());
    const QRectF target(rect.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
    // Rounding up avoids enlarging the picture: a side of 16.5 at scale 1.5 needs 24.75 pixels and
    // gets 25.
    QImage image = render(name, QSize(int(std::ceil(side * scale)), int(std::ceil(side * scale))), tint, weight);
    image.setDevicePixelRatio(scale);
    painter.drawImage(target, image);
}
