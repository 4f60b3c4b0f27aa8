/*
 * Builds the interface fonts so that a size given in points comes out as the same number of
 * logical pixels. Each MB_FONT line expands to an accessor that calls system(), which sets the
 * families, the converted size and the weight. lineHeight() and textWidth() measure a font in
 * whole points for widgets that lay out their own text.
 */
#include "MBFont.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace {

constexpr qreal bodySize = 14;

// Qt turns point sizes into pixels at the screen's logical resolution; a point here is a pixel.
qreal pointsPerPixel()
{
    // primaryScreen() needs a QGuiApplication. With no application object, or only a
    // QCoreApplication, the cast gives null and the resolution falls back to 96.
    const QScreen *screen = qobject_cast<QGuiApplication *>(QCoreApplication::instance())
        ? QGuiApplication::primaryScreen()
        : nullptr;
    // At 96 dots per inch the factor is 0.75, so size 14 becomes 10.5 points, which Qt renders as
    // 14 pixels. At 120 it is 0.6, and 8.4 points again give 14 pixels.
    return 72.0 / (screen ? screen->logicalDotsPerInchY() : 96.0);
}

} // namespace

const QStringList &MBFont::families()
{
    static const QStringList list { QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK SC"),
        QStringLiteral("Noto Color Emoji") };
    return list;
}

QFont MBFont::system(qreal size, QFont::Weight weight)
{
    QFont font;
    font.setFamilies(families());
    // The resolution is read at each call; a font made earlier keeps the point size it was given.
    font.setPointSizeF(size * pointsPerPixel());
    font.setWeight(weight);
    return font;
}

qreal MBFont::lineHeight(const QFont &font)
{
    const QFontMetricsF metrics(font);
    // Rounding up keeps a box of this height from cutting the line: 16.3 becomes 17.
    return std::ceil(metrics.ascent() + metrics.descent() + metrics.leading());
}

qreal MBFont::textWidth(const QString &text, const QFont &font)
{
    // Rounding down could leave a label a fraction too narrow for its last letter.
    return std::ceil(QFontMetricsF(font).horizontalAdvance(text));
}

// The font is returned by value and not cached, so a caller may alter its copy, and each call uses
// the current screen resolution.
#define MB_FONT(name, size, weight)                                                                                    \
    QFont MBFont::name()                                                                                               \
    {                                                                                                                  \
        return system(size, weight);                                                                                   \
    }

// bodySize drives body, button, tabItem and placeholder. Other entries of size 14, such as
// formLabel and settingsTabItem, write the number out and do not follow a change of bodySize.
MB_FONT(body, bodySize, QFont::Normal)
MB_FONT(button, bodySize, QFont::Medium)
MB_FONT(tabItem, bodySize, QFont::Normal)
MB_FONT(caption, 11, QFont::Normal)
MB_FONT(banner, 13, QFont::DemiBold)
MB_FONT(placeholder, bodySize, QFont::Normal)
MB_FONT(notice, 13, QFont::DemiBold)
MB_FONT(homeAvatar, 18, QFont::Bold)
MB_FONT(homeEmail, 14, QFont::DemiBold)
MB_FONT(homeCaption, 11, QFont::Normal)
MB_FONT(homeBadge, 10, QFont::DemiBold)
MB_FONT(homeStatValue, 16, QFont::Bold)
MB_FONT(homeStatLabel, 10, QFont::Normal)
MB_FONT(homeSectionTitle, 12, QFont::Bold)
MB_FONT(homeStatusValue, 12, QFont::DemiBold)
MB_FONT(homeSyncTitle, 13, QFont::Bold)
MB_FONT(homeSyncSubtitle, 11, QFont::Normal)
MB_FONT(homeActionTitle, 13, QFont::Bold)
MB_FONT(homeLink, 12, QFont::Normal)
MB_FONT(homeMenuItem, 12, QFont::Normal)
MB_FONT(settingsTabItem, 14, QFont::Normal)
MB_FONT(fieldsetLegend, 15, QFont::Bold)
MB_FONT(formLabel, 14, QFont::Normal)
MB_FONT(checkboxLabel, 14, QFont::Normal)
MB_FONT(radioLabel, 14, QFont::Normal)
MB_FONT(fieldsetHint, 12, QFont::Normal)
MB_FONT(noticeText, 13, QFont::Normal)
MB_FONT(recoverRelativeTime, 13, QFont::Bold)
MB_FONT(recoverCaption, 11, QFont::Normal)
MB_FONT(recoverEntryTitle, 12, QFont::DemiBold)
MB_FONT(recoverStateTitle, 13, QFont::DemiBold)
MB_FONT(recoverStateBody, 12, QFont::Normal)
MB_FONT(recoverLatest, 11, QFont::Bold)
MB_FONT(recoverQuota, 12, QFont::Normal)
MB_FONT(recoverDetailBody, 12, QFont::Normal)
MB_FONT(recoverDetailKicker, 11, QFont::DemiBold)
MB_FONT(sharesListTitle, 13, QFont::DemiBold)
MB_FONT(sharesRowTitle, 13, QFont::Medium)
MB_FONT(sharesRowMeta, 11, QFont::Normal)
MB_FONT(sharesEmptyText, 14, QFont::Normal)
MB_FONT(sharesCountBadge, 11, QFont::DemiBold)
MB_FONT(sharesPageTitle, 15, QFont::DemiBold)
MB_FONT(sharesPageCaption, 11, QFont::Normal)
MB_FONT(panelTitle, 15, QFont::Bold)
MB_FONT(panelInput, 13, QFont::Normal)
MB_FONT(panelButton, 14, QFont::DemiBold)

#undef MB_FONT
