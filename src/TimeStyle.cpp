#include "TimeStyle.h"

#include <QRegularExpression>

namespace TimeStyle {

QString mediumTimePattern(const QLocale &locale)
{
    // The locale's short time pattern tells the clock: Qt's AM/PM fields are "AP", "ap", "A" and
    // "a", outside quoted text.
    QString shortTime = locale.timeFormat(QLocale::ShortFormat);
    shortTime.remove(QRegularExpression(QStringLiteral("'[^']*'?")));
    shortTime = shortTime.trimmed();
    if (!shortTime.contains(QLatin1Char('a'), Qt::CaseInsensitive))
        return QStringLiteral("HH:mm:ss");
    if (shortTime.startsWith(QLatin1Char('a'), Qt::CaseInsensitive))
        return QStringLiteral("AP h:mm:ss");
    return QStringLiteral("h:mm:ss AP");
}

QString mediumDatePattern(const QLocale &locale)
{
    QString date = locale.dateFormat(QLocale::LongFormat);
    date.remove(QRegularExpression(QStringLiteral("[,，،]?\\s*dddd\\s*[,，،]?\\s*")));
    date.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return date.trimmed();
}

QString mediumDateTimePattern(const QLocale &locale)
{
    return mediumDatePattern(locale) + QLatin1Char(' ') + mediumTimePattern(locale);
}

} // namespace TimeStyle
