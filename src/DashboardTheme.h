#pragma once

#include "MenuBar/DesignSystem/MBStringFormat.h"

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QImage>
#include <QLocale>
#include <QPalette>
#include <QString>

#include <optional>

// Tokens for a dashboard screen: colours that follow the light or dark appearance, metrics, fonts,
// symbol images, keyed texts and relative times.

enum class DashAppearance { Light, Dark };

// A colour that is either fixed, a light/dark pair, or one of the system palette's colours.
// dashCG() resolves it to concrete components.
class DashColor
{
public:
    DashColor() = default;
    DashColor(const QColor &fixed);

    static DashColor dashDynamic(const DashColor &light, const DashColor &dark);
    // r, g, b on the 0-255 scale; alpha of 1 or more is opaque, below 0 fully transparent.
    static QColor dashRGB(double r, double g, double b, double alpha = 1);
    static DashColor r255(double r, double g, double b, double alpha = 1);
    // The system palette's colour for the role, read when resolved; `fallback` while no
    // application with a palette exists.
    static DashColor system(QPalette::ColorRole role, const QColor &fallback);

    // Light when no application with a palette exists yet or its window colour is light.
    static DashAppearance effectiveAppearance();

    // The colour resolved under the appearance, or the effective one.
    QColor dashCG(std::optional<DashAppearance> appearance = std::nullopt) const;
    // The resolved colour with its alpha replaced.
    QColor dashCG(double alpha) const;
    // A pair or a system colour: its components depend on where it is resolved.
    bool isCatalog() const { return m_kind != Kind::Fixed; }

private:
    enum class Kind { Fixed, Dynamic, System };

    Kind m_kind = Kind::Fixed;
    QColor m_light;
    QColor m_dark;
    QPalette::ColorRole m_role = QPalette::Window;
};

namespace DashTheme {

inline constexpr double radius = 10;
inline constexpr double radiusSm = 7;
inline constexpr double pageInset = 16;
inline constexpr double pageTop = 12;
inline constexpr double cardGap = 8;
inline constexpr double cardPadding = 12;
inline constexpr double pageMaxWidth = 600;

const DashColor &windowBackground();
const DashColor &cardFill();
const DashColor &inputFill();
const DashColor &segmentFill();
const DashColor &hoverFill();
const DashColor &pressedFill();
const DashColor &hairline();
const DashColor &bandFill();
const DashColor &separator();
const DashColor &accent();
const DashColor &onAccent();
const DashColor &success();
const DashColor &danger();
const DashColor &warning();

// The interface font at `size` points (one point is one logical pixel).
QFont font(double size, QFont::Weight weight = QFont::Normal);
// The interface font with digits of one width, for figures that change in place.
QFont monoFont(double size, QFont::Weight weight = QFont::Normal);

} // namespace DashTheme

namespace DashSymbol {

// The symbol of that name (MBSymbols) drawn at size x size points with strokes of that weight; a
// transparent image of that size when there is no such symbol.
QImage image(const QString &name, int size = 16, QFont::Weight weight = QFont::Normal);

} // namespace DashSymbol

// The text of `key` (default `defaultText`), as it is without arguments (a "%" stays); with
// arguments the text is a format filled with them (see MBSFormat).
QString dashL(const QString &key, const QString &defaultText, const QList<MBFormatArgument> &arguments = {});

// A date format fixed at first use.
class DashDateFormatter
{
public:
    DashDateFormatter(QLocale locale, QString pattern);
    QString string(const QDateTime &time) const;
    const QString &pattern() const { return m_pattern; }

private:
    QLocale m_locale;
    QString m_pattern;
};

namespace DashTime {

// Date and time, each in the locale's medium style ("Dec 14, 2026 5:30:12 PM").
const DashDateFormatter &fullFormatter();
// Hours and minutes on the 24-hour clock, "HH:mm".
const DashDateFormatter &timeFormatter();
// The medium date and time pattern of a locale.
QString mediumDateTimePattern(const QLocale &locale);

// "刚刚", "%d 分钟前", "%d 小时前", "%d 天前", or the full date from seven days back.
QString relative(const QDateTime &time);
QString relative(const QDateTime &time, const QDateTime &now);

} // namespace DashTime
