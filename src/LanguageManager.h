#pragma once

#include <QString>

class MBStringTable;

// The interface language: the user's choice under "selectedLanguage", or one derived from the
// preferred languages, and the one text lookup of the application that reads the string tables
// in that language.
class LanguageManager
{
public:
    LanguageManager() = delete;

    // At launch, before any text is looked up: mirrors the saved choice into "AppleLanguages", and
    // puts Qt's own texts in the interface language.
    static void applySavedLanguage();
    // Saves a supported code as the choice, Qt's own texts following; any other code is refused
    // with a log line.
    static void switchLanguage(const QString &code);
    // One of MBLocalization::supportedLanguages(), evaluated afresh at every call.
    static QString currentLanguage();

    // The text of the key in the table ("Localizable" when empty) of the current language, else
    // of English, else the default value, or the key itself when the default value is empty.
    static QString verdane_localizedString(const QString &key, const QString &value, const QString &table = {});
    // The same lookup over other tables.
    static QString verdane_localizedString(
        const QString &key, const QString &value, const QString &table, MBStringTable &tables);

private:
    static void swizzleBundle();
    static QString preferredLanguage();
    static QString derivedLanguage(const QString &preferred);
};
