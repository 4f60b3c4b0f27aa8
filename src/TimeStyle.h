#pragma once

#include <QLocale>
#include <QString>

// The medium date and time styles of a locale as patterns that Qt renders for every locale. The
// locales' own long patterns hold fields that Qt prints as they stand (the day period "B" of
// "Bh:mm:ss", a bracketed time zone), so the time is one of three fixed patterns, chosen by the
// locale's clock and where it puts the AM/PM marker.
namespace TimeStyle {

// "HH:mm:ss", "h:mm:ss AP" or "AP h:mm:ss".
QString mediumTimePattern(const QLocale &locale);
// The locale's long date without the weekday and with the short month name ("MMM d, yyyy").
QString mediumDatePattern(const QLocale &locale);
// Both, separated by a space.
QString mediumDateTimePattern(const QLocale &locale);

} // namespace TimeStyle
