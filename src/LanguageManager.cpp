#include "LanguageManager.h"

#include "platform/UserDefaults.h"

QString LanguageManager::currentLanguage()
{
    static const QStringList supported = {QStringLiteral("zh-Hans"), QStringLiteral("zh-Hant"), QStringLiteral("en"),
                                          QStringLiteral("ja"),      QStringLiteral("ko"),      QStringLiteral("de"),
                                          QStringLiteral("es")};
    const QString saved = UserDefaults::standard().string(QStringLiteral("selectedLanguage")).value_or(QString());
    return supported.contains(saved) ? saved : QStringLiteral("en");
}
