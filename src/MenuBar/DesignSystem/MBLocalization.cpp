#include "MBLocalization.h"

#include "LanguageManager.h"

const QStringList &MBLocalization::supportedLanguages()
{
    static const QStringList languages { QStringLiteral("zh-Hans"), QStringLiteral("zh-Hant"), QStringLiteral("en"),
        QStringLiteral("ja"), QStringLiteral("ko"), QStringLiteral("de"), QStringLiteral("es") };
    return languages;
}

const QString &MBLocalization::fallbackLanguage()
{
    static const QString language = QStringLiteral("en");
    return language;
}

QString MBS(const QString &key, const QString &defaultText)
{
    return LanguageManager::verdane_localizedString(key, defaultText);
}

QString MBSFormat(const QString &key, const QString &defaultText, const QList<MBFormatArgument> &arguments)
{
    const QString fallbackText = defaultText.isEmpty() ? key : defaultText;
    return MBStringFormat::format(MBS(key, defaultText), fallbackText, arguments);
}
