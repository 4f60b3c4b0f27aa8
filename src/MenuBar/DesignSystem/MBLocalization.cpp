/*
 * Looks up interface texts by key and fills counting texts with their arguments. MBSFormat first
 * tries a singular form through singularText, otherwise takes the plain text from MBS, and passes
 * the result to MBStringFormat together with a default for the case that the arguments do not fit.
 */
#include "MBLocalization.h"

#include "LanguageManager.h"
#include "MBStringTable.h"

namespace {

const QString kTable = QStringLiteral("Localizable");

// The languages whose tables give a singular form for a count of one.
bool takesSingular(const QString &language, qint64 count)
{
    static const QStringList languages { QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("es") };
    return count == 1 && languages.contains(language);
}

// Strings and doubles are skipped, so for a string followed by the integers 1 and 5 the count is
// 1.
std::optional<qint64> firstCount(const QList<MBFormatArgument> &arguments)
{
    for (const MBFormatArgument &argument : arguments) {
        if (const qint64 *count = std::get_if<qint64>(&argument.value()))
            return *count;
    }
    return std::nullopt;
}

// The singular form of a counting text ("<key>#one") in the table that holds the text itself.
std::optional<QString> singularText(const QString &key, const QList<MBFormatArgument> &arguments)
{
    const std::optional<qint64> count = firstCount(arguments);
    if (!count)
        return std::nullopt;
    MBStringTable &tables = MBStringTable::shared();
    QString language = LanguageManager::currentLanguage();
    // The singular must come from the language that supplies the text: when Japanese lacks the
    // key, a count of 1 looks for the English "#one" form, while a text found in Japanese gets no
    // singular.
    if (!tables.value(language, kTable, key))
        language = MBLocalization::fallbackLanguage();
    if (!takesSingular(language, *count))
        return std::nullopt;
    return tables.value(language, kTable, key + MBLocalization::singularSuffix());
}

} // namespace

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

const QString &MBLocalization::singularSuffix()
{
    static const QString suffix = QStringLiteral("#one");
    return suffix;
}

QString MBS(const QString &key, const QString &defaultText)
{
    return LanguageManager::verdane_localizedString(key, defaultText);
}

QString MBSFormat(const QString &key, const QString &defaultText, const QList<MBFormatArgument> &arguments)
{
    // An empty default would leave nothing to show if formatting fails, so the key takes its
    // place.
    const QString fallbackText = defaultText.isEmpty() ? key : defaultText;
    const QString text = singularText(key, arguments).value_or(MBS(key, defaultText));
    return MBStringFormat::format(text, fallbackText, arguments);
}
