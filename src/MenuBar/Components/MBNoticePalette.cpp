/*
 * Turns one notice colour into the five colours of a pill. identity() picks the source colour and
 * reduces it to hue and saturation, dropping its brightness and alpha; make() then runs that pair
 * through srgb() once per role, with the role's own saturation cap and brightness. A grey source
 * has saturation 0, so its whole palette comes out grey.
 */
#include "MBNoticePalette.h"

#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBMetrics.h"
#include "MenuBar/State/MBNotice.h"
#include "MenuBar/State/MBNoticeColorParser.h"

#include <algorithm>
#include <cmath>

namespace {

struct HueSaturation
{
    double hue = 0;
    double saturation = 0;
};

// Hue and saturation from red, green and blue (each 0 to 1), as an HSV colour model has them; a
// grey has hue 0. Computed here because QColor turns greys into hue -1 and rejects the alphas a
// notice may carry.
HueSaturation hueSaturation(double red, double green, double blue)
{
    const double maximum = std::max({ red, green, blue });
    const double delta = maximum - std::min({ red, green, blue });
    // Must come before the divisions: a grey has a delta of 0, and black a maximum of 0 as well.
    if (maximum <= 0 || delta <= 0)
        return {};
    double hue = 0;
    if (maximum == red)
        hue = (green - blue) / delta;
    else if (maximum == green)
        hue = 2 + (blue - red) / delta;
    else
        hue = 4 + (red - green) / delta;
    hue /= 6;
    // Reds that lean to blue come out negative: (1, 0, 0.5) gives -0.5, then -0.083 after the
    // division, and wraps to 0.917.
    if (hue < 0)
        hue += 1;
    return { hue, delta / maximum };
}

QColor srgb(double hue, double saturation, double brightness, double alpha)
{
    // Splits the hue into a sextant and the way through it: hue 0.4 gives h6 2.4, so i is 2, f is
    // 0.4 and the row is { p, v, t }, a green with some blue. Taking off the floor first makes hue
    // 1 the same as hue 0.
    const double h6 = (hue - std::floor(hue)) * 6;
    const double i = std::floor(h6);
    const double f = h6 - i;
    const double p = brightness * (1 - saturation);
    const double q = brightness * (1 - saturation * f);
    const double t = brightness * (1 - saturation * (1 - f));
    const double v = brightness;
    const double sextants[6][3] = { { v, t, p }, { q, v, p }, { p, v, t }, { p, q, v }, { t, p, v }, { v, p, q } };
    const double *rgb = sextants[int(i) % 6];
    return QColor::fromRgbF(float(rgb[0]), float(rgb[1]), float(rgb[2]), float(alpha));
}

HueSaturation identity(const MBNoticeItem *item)
{
    if (item && !item->backgroundColors.isEmpty()) {
        if (const std::optional<MBNoticeRGBA> color = MBNoticeColorParser::parse(item->backgroundColors.first()))
            return hueSaturation(color->red, color->green, color->blue);
    }
    const QColor green = MBColor::primaryGreen();
    return hueSaturation(green.redF(), green.greenF(), green.blueF());
}

} // namespace

MBNoticePalette MBNoticePalette::make(const MBNoticeItem *item)
{
    const HueSaturation base = identity(item);
    auto tone = [&](double saturationCap, double brightness, double alpha = 1) {
        // The cap only lowers: under a cap of 0.2, a source at 0.8 drops to 0.2 while one at 0.05
        // stays that pale.
        return srgb(base.hue, std::min(base.saturation, saturationCap), brightness, alpha);
    };
    // Filled by position, so the order must match the fields: surface, hoverSurface, border, text,
    // shadow. All are QColor, and a swap would still compile.
    return {
        tone(MBMetrics::noticeSurfaceSaturation, MBMetrics::noticeSurfaceBrightness),
        tone(MBMetrics::noticeHoverSaturation, MBMetrics::noticeHoverBrightness),
        tone(MBMetrics::noticeBorderSaturation, MBMetrics::noticeBorderBrightness),
        tone(MBMetrics::noticeTextSaturation, MBMetrics::noticeTextBrightness),
        tone(MBMetrics::noticeShadowSaturation, MBMetrics::noticeShadowBrightness, MBMetrics::noticeShadowAlpha),
    };
}
