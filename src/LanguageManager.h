#pragma once

#include <QString>

// The interface language. Stand-in until the texts work lands: only the saved choice is read.
class LanguageManager
{
public:
    LanguageManager() = delete;

    static QString currentLanguage();
};
