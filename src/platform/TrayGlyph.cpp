/*
 * Picks the tray glyph's colours from what is known of the panel, and finds the panel's main
 * colour in a screen grab. A colour found by backgroundColor can be given to style as the
 * background, where contrast decides between white and black.
 */
#include "TrayGlyph.h"

#include <QHash>

#include <cmath>

namespace {

// Undoes the sRGB gamma of each channel before weighting it, as the contrast ratio is defined on
// linear light.
qreal relativeLuminance(const QColor &color)
{
    const auto linear
        = [](qreal channel) { return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

} // namespace

TrayGlyph::Style TrayGlyph::style(const Panel &panel)
{
    const QColor white(Qt::white);
    const QColor black(Qt::black);
    if (panel.trayForeground && panel.trayForeground->isValid())
        return { *panel.trayForeground, {} };
    // On the grey #808080 white reaches about 3.9 and black about 5.3, so black is chosen; a tie
    // goes to white.
    if (panel.background && panel.background->isValid())
        return { contrast(white, *panel.background) >= contrast(black, *panel.background) ? white : black, {} };
    // An unset preference does not equal false, so it falls through to white with a black outline.
    if (panel.prefersDark == false)
        return { black, white };
    return { white, black };
}

qreal TrayGlyph::contrast(const QColor &a, const QColor &b)
{
    const qreal la = relativeLuminance(a);
    const qreal lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::optional<QColor> TrayGlyph::backgroundColor(const QImage &shot, const QImage &glyph)
{
    // The glyph's own pixels, its outline and its smoothed edges, show the glyph, not the panel.
    const QImage coverage = glyph.convertToFormat(QImage::Format_ARGB32);
    QHash<QRgb, int> counts;
    int clear = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            if (coverage.valid(x, y) && qAlpha(coverage.pixel(x, y)) != 0)
                continue;
            // Alpha is forced to opaque so that pixels differing only in alpha count as one
            // colour.
            ++counts[shot.pixel(x, y) | 0xff000000u];
            ++clear;
        }
    }
    if (counts.isEmpty())
        return std::nullopt;
    // The winner needs a strict majority: of 100 clear pixels, 51 are enough and 50 are not.
    auto best = counts.cbegin();
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > best.value())
            best = it;
    }
    // Stripes, a picture or a split behind the icon: no one colour to stand out from.
    if (best.value() * 2 <= clear)
        return std::nullopt;
    return QColor(best.key());
}
