/*
 * Resolves the dashboard's colours, fonts, symbol images, texts and relative times. A DashColor
 * stores its ingredients and becomes a concrete QColor only in dashCG(), so a pair or a system
 * colour follows a palette change at the next call. The theme colours and the two shared
 * formatters are function-local statics, built at their first call and handed out by reference.
 * Relative times take their wording from dashL() and switch to fullFormatter() for older dates.
 */
#include "DashboardTheme.h"

#include "MenuBar/DesignSystem/MBLocalization.h"
#include "MenuBar/DesignSystem/MBSymbols.h"
#include "TimeStyle.h"

#include <QGuiApplication>

#include <algorithm>

// ---- colours

DashColor::DashColor(const QColor &fixed)
    : m_light(fixed)
    , m_dark(fixed)
{ }

// Each half is resolved here, once. If `light` is itself a pair, its light half is taken; a system
// colour is frozen at its present palette value and no longer follows the palette.
DashColor DashColor::dashDynamic(const DashColor &light, const DashColor &dark)
{
    DashColor color;
    color.m_kind = Kind::Dynamic;
    color.m_light = light.dashCG(DashAppearance::Light);
    color.m_dark = dark.dashCG(DashAppearance::Dark);
    return color;
}

QColor DashColor::dashRGB(double r, double g, double b, double alpha)
{
    // Qt takes components from 0 to 1, so 51 becomes 0.2. The alpha is clamped because fromRgbF()
    // gives an invalid colour for an alpha outside that range.
    return QColor::fromRgbF(float(r / 255), float(g / 255), float(b / 255), float(std::clamp(alpha, 0.0, 1.0)));
}

DashColor DashColor::r255(double r, double g, double b, double alpha)
{
    return DashColor(dashRGB(r, g, b, alpha).toRgb());
}

DashColor DashColor::system(QPalette::ColorRole role, const QColor &fallback)
{
    // The fallback lands in m_light, which dashCG() reads for this kind only while there is no
    // QGuiApplication.
    DashColor color(fallback);
    color.m_kind = Kind::System;
    color.m_role = role;
    return color;
}

DashAppearance DashColor::effectiveAppearance()
{
    // The cast gives null both before any application exists and under a plain QCoreApplication,
    // which has no palette to ask.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return DashAppearance::Light;
    // Lightness runs from 0 to 255, so the middle splits it: a window colour of (30, 30, 32)
    // counts as dark, (246, 246, 248) as light.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128 ? DashAppearance::Dark
                                                                                : DashAppearance::Light;
}

// Only a pair looks at `appearance`. A fixed colour is the same under both, and a system colour
// takes whatever the palette holds now, even when the other appearance is asked for.
QColor DashColor::dashCG(std::optional<DashAppearance> appearance) const
{
    switch (m_kind) {
    case Kind::Fixed:
        return m_light.toRgb();
    case Kind::Dynamic:
        return (appearance.value_or(effectiveAppearance()) == DashAppearance::Dark ? m_dark : m_light).toRgb();
    case Kind::System:
        if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            return QGuiApplication::palette().color(m_role).toRgb();
        return m_light.toRgb();
    }
    Q_UNREACHABLE();
}

QColor DashColor::dashCG(double alpha) const
{
    // The new alpha is not multiplied with the old one: a colour stored at 0.1 and asked for at
    // 0.5 comes out at 0.5.
    QColor color = dashCG();
    color.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
    return color;
}

// ---- theme

namespace {

DashColor pair(QColor light, QColor dark)
{
    return DashColor::dashDynamic(light, dark);
}

// Alpha is on the 0-255 scale here, unlike in dashRGB(): 51 means 0.2.
QColor rgb(int r, int g, int b, int alpha255 = 255)
{
    return DashColor::dashRGB(r, g, b, alpha255 / 255.0);
}

const QStringList &interfaceFamilies()
{
    // The order matters: Qt tries the families in turn for each character, so Latin text and
    // digits come from the first, and Chinese text and emoji from the later ones where the first
    // has no glyph.
    static const QStringList families { QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK SC"),
        QStringLiteral("Noto Color Emoji") };
    return families;
}

} // namespace

namespace DashTheme {

// Defines one accessor per colour. The static holds the unresolved DashColor, so keeping the
// reference is fine across a palette change, but a QColor taken from it has to be resolved again.
#define DASH_COLOR(name, ...)                                                                                          \
    const DashColor &name()                                                                                            \
    {                                                                                                                  \
        static const DashColor color = __VA_ARGS__;                                                                    \
        return color;                                                                                                  \
    }

DASH_COLOR(windowBackground, pair(rgb(246, 246, 248), rgb(30, 30, 32)))
DASH_COLOR(cardFill, pair(Qt::white, rgb(44, 44, 46)))
DASH_COLOR(inputFill, pair(rgb(250, 250, 250), rgb(37, 37, 39)))
DASH_COLOR(segmentFill, pair(rgb(0, 0, 0, 14), rgb(255, 255, 255, 22)))
DASH_COLOR(hoverFill, pair(rgb(0, 0, 0, 26), rgb(255, 255, 255, 22)))
DASH_COLOR(pressedFill, pair(rgb(0, 0, 0, 40), rgb(255, 255, 255, 34)))
DASH_COLOR(hairline, pair(rgb(0, 0, 0, 24), rgb(255, 255, 255, 40)))
DASH_COLOR(bandFill, pair(rgb(0, 0, 0, 8), rgb(255, 255, 255, 12)))
DASH_COLOR(separator, DashColor::system(QPalette::Mid, rgb(0, 0, 0, 26)))
DASH_COLOR(accent, DashColor::system(QPalette::Highlight, rgb(48, 140, 198)))
DASH_COLOR(onAccent, DashColor(Qt::white))
DASH_COLOR(success, pair(rgb(40, 167, 69), rgb(48, 196, 82)))
DASH_COLOR(danger, pair(rgb(220, 53, 69), rgb(235, 80, 90)))
DASH_COLOR(warning, pair(rgb(230, 126, 34), rgb(240, 150, 50)))

#undef DASH_COLOR

QFont font(double size, QFont::Weight weight)
{
    QFont result;
    result.setFamilies(interfaceFamilies());
    // Sizes are rounded to whole pixels, 12.5 to 13. The lower bound of 1 is there because Qt
    // refuses a pixel size of zero or less.
    result.setPixelSize(std::max(1, qRound(size)));
    result.setWeight(weight);
    return result;
}

QFont monoFont(double size, QFont::Weight weight)
{
    // The interface families draw every digit at one width already.
    return font(size, weight);
}

} // namespace DashTheme

// ---- symbols

namespace DashSymbol {

QImage image(const QString &name, int size, QFont::Weight weight)
{
    QImage image = MBSymbols::image(name, size, QColor(), weight);
    // An unknown name still gives an image of the requested size, so the layout around it does not
    // shift.
    if (image.isNull()) {
        image = QImage(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
    }
    return image;
}

} // namespace DashSymbol

// ---- texts

QString dashL(const QString &key, const QString &defaultText, const QList<MBFormatArgument> &arguments)
{
    return arguments.isEmpty() ? MBS(key, defaultText) : MBSFormat(key, defaultText, arguments);
}

// ---- time

DashDateFormatter::DashDateFormatter(QLocale locale, QString pattern)
    : m_locale(std::move(locale))
    , m_pattern(std::move(pattern))
{ }

QString DashDateFormatter::string(const QDateTime &time) const
{
    return m_locale.toString(time, m_pattern);
}

namespace DashTime {

QString mediumDateTimePattern(const QLocale &locale)
{
    return TimeStyle::mediumDateTimePattern(locale);
}

const DashDateFormatter &fullFormatter()
{
    // The default QLocale is captured at the first call; a later QLocale::setDefault() does not
    // reach this formatter.
    static const DashDateFormatter formatter = [] {
        const QLocale locale;
        return DashDateFormatter(locale, mediumDateTimePattern(locale));
    }();
    return formatter;
}

const DashDateFormatter &timeFormatter()
{
    static const DashDateFormatter formatter(QLocale(), QStringLiteral("HH:mm"));
    return formatter;
}

QString relative(const QDateTime &time)
{
    return relative(time, QDateTime::currentDateTime());
}

// Units are plain elapsed time, not calendar days, and fractions are cut off: 3599 seconds give 59
// minutes, 3600 give 1 hour, and 6 days 23 hours still give 6 days.
QString relative(const QDateTime &time, const QDateTime &now)
{
    const double seconds = double(time.msecsTo(now)) / 1000;
    // A time in the future gives a negative difference and also lands here.
    if (seconds < 60)
        return dashL(QStringLiteral("dash.time.just_now"), QStringLiteral("刚刚"));
    const qint64 minutes = qint64(seconds / 60);
    if (minutes < 60)
        return dashL(QStringLiteral("dash.time.minutes_ago"), QStringLiteral("%d 分钟前"), { minutes });
    const qint64 hours = qint64(seconds / 3600);
    if (hours < 24)
        return dashL(QStringLiteral("dash.time.hours_ago"), QStringLiteral("%d 小时前"), { hours });
    const qint64 days = qint64(seconds / 86400);
    if (days <= 6)
        return dashL(QStringLiteral("dash.time.days_ago"), QStringLiteral("%d 天前"), { days });
    return fullFormatter().string(time);
}

} // namespace DashTime
