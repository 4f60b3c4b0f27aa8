#pragma once

#include "MBStringFormat.h"

#include <QString>
#include <QStringList>

// The interface languages.
class MBLocalization
{
public:
    MBLocalization() = delete;

    // "zh-Hans", "zh-Hant", "en", "ja", "ko", "de", "es", in this order: the language derivation
    // takes the first code that prefixes the system's preferred language.
    static const QStringList &supportedLanguages();
    // "en"
    static const QString &fallbackLanguage();
    // A counting text's singular form is the key with this suffix, "#one"; English, German and
    // Spanish use it for a first integer argument of 1.
    static const QString &singularSuffix();
};

// The text of a key in the interface language, then in English, else the default (the key
// itself when the default is empty). Callable on any thread.
QString MBS(const QString &key, const QString &defaultText);

// The text of a key as MBS finds it (its singular form where the language has one for the
// first integer argument), filled with the arguments; when they do not fit it, the
// default (or the key) filled with them.
QString MBSFormat(const QString &key, const QString &defaultText, const QList<MBFormatArgument> &arguments);

template <typename... Arguments>
QString MBSFormat(const QString &key, const QString &defaultText, const Arguments &...arguments)
{
    return MBSFormat(key, defaultText, QList<MBFormatArgument> { MBFormatArgument(arguments)... });
}
