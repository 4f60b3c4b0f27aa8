#pragma once

#include <QString>

// Qt's own texts (the file dialog's, the standard buttons') in the interface language, from the
// translations Qt ships; Qt's English where it ships none for the language.
class QtTranslations
{
public:
    QtTranslations() = delete;

    // Puts Qt's texts in `language` (an interface language code, e.g. "zh-Hans"), in place of the
    // language they were in.
    static void use(const QString &language);
};
