#include "TrayGlyph.h"

#include <QHash>

#include <cmath>

namespace {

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
    if (panel.background && panel.background->isValid())
        return { contrast(white, *panel.background) >= contrast(black, *panel.background) ? white : black, {} };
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

std::optional<QColor> TrayGlyph::backgroundColor(const QImage &shot)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x)
            ++counts[shot.pixel(x, y) | 0xff000000u];
    }
    if (counts.isEmpty())
        return std::nullopt;
    auto best = counts.cbegin();
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > best.value())
            best = it;
    }
    // Stripes, a picture or a split behind the icon: no one colour to stand out from.
    if (qint64(best.value()) * 2 <= qint64(shot.width()) * shot.height())
        return std::nullopt;
    return QColor(best.key());
}
