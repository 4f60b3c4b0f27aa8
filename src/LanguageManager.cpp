/*
 * Works out the interface language and finds texts in it. The choice lives in UserDefaults rather
 * than in the class, and each text lookup asks currentLanguage() again, so a switch shows from the
 * next lookup on. A saved code counts only while it is supported; otherwise the first preferred
 * language is mapped to a supported one. Qt's own texts do not follow by themselves and are told
 * at launch and at each switch.
 */
#include "LanguageManager.h"

#include "Logger.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "MenuBar/DesignSystem/MBStringTable.h"
#include "platform/QtTranslations.h"
#include "platform/UserDefaults.h"

#include <QLocale>

#include <algorithm>

namespace {

// Functions rather than globals, so texts looked up during static initialisation find them.
QString selectedLangKey()
{
    return QStringLiteral("selectedLanguage");
}

QString appleLanguagesKey()
{
    return QStringLiteral("AppleLanguages");
}

void writeChoice(UserDefaults &defaults, const QString &code)
{
    // The whole list is replaced by this one code, so preferredLanguage() finds it first.
    defaults.set(appleLanguagesKey(), PlistArray { PlistValue(code) });
    defaults.synchronize();
}

} // namespace

void LanguageManager::applySavedLanguage()
{
    UserDefaults &defaults = UserDefaults::standard();
    // The saved code is mirrored without a check. If it is unsupported, currentLanguage() derives
    // from the mirrored entry instead: an unsupported "zh-TW" ends as "zh-Hant". With nothing
    // saved, the list stays as it was.
    if (const std::optional<QString> saved = defaults.string(selectedLangKey()))
        writeChoice(defaults, *saved);
    swizzleBundle();
    QtTranslations::use(currentLanguage());
}

void LanguageManager::switchLanguage(const QString &code)
{
    if (!MBLocalization::supportedLanguages().contains(code)) {
        VLOG(QStringLiteral("LanguageManager: 忽略不支持的语言代码 ") + code);
        return;
    }
    UserDefaults &defaults = UserDefaults::standard();
    defaults.setString(selectedLangKey(), code);
    writeChoice(defaults, code);
    QtTranslations::use(code);
}

QString LanguageManager::currentLanguage()
{
    const std::optional<QString> saved = UserDefaults::standard().string(selectedLangKey());
    if (saved && MBLocalization::supportedLanguages().contains(*saved))
        return *saved;
    return derivedLanguage(preferredLanguage());
}

QString LanguageManager::verdane_localizedString(const QString &key, const QString &value, const QString &table)
{
    return verdane_localizedString(key, value, table, MBStringTable::shared());
}

QString LanguageManager::verdane_localizedString(
    const QString &key, const QString &value, const QString &table, MBStringTable &tables)
{
    const QString tableName = table.isEmpty() ? QStringLiteral("Localizable") : table;
    const QString language = currentLanguage();
    if (std::optional<QString> text = tables.value(language, tableName, key))
        return *text;
    const QString &fallback = MBLocalization::fallbackLanguage();
    // When the current language is the fallback, its table has just been searched.
    if (language != fallback) {
        if (std::optional<QString> text = tables.value(fallback, tableName, key))
            return *text;
    }
    return value.isEmpty() ? key : value;
}

// The one lookup above is in force from the start; this only records its installation once, as
// the start-up sequence logs it.
void LanguageManager::swizzleBundle()
{
    static const bool installed = [] {
        VLOG(QStringLiteral("LanguageManager: Bundle 方法交换完成，当前语言: ") + currentLanguage());
        return true;
    }();
    Q_UNUSED(installed);
}

// The first of the preferred languages: "AppleLanguages" when it holds any, else the system's
// interface languages, else "en".
QString LanguageManager::preferredLanguage()
{
    // A first entry that is not a string gives an empty text, which derivedLanguage() turns into
    // the fallback language.
    if (const std::optional<PlistArray> languages = UserDefaults::standard().array(appleLanguagesKey())) {
        if (!languages->empty())
            return languages->front().string().value_or(QString());
    }
    const QStringList system = QLocale::system().uiLanguages();
    return system.isEmpty() ? QStringLiteral("en") : system.first();
}

QString LanguageManager::derivedLanguage(const QString &preferred)
{
    // Chinese is told apart by script or region marks, since a region code need not begin with a
    // supported one: "zh-HK" gives "zh-Hant", while "zh-CN", or "zh" alone, gives "zh-Hans".
    if (preferred.startsWith(QStringLiteral("zh"))) {
        static const QStringList traditionalMarks { QStringLiteral("Hant"), QStringLiteral("TW"), QStringLiteral("HK"),
            QStringLiteral("MO") };
        const bool traditional = std::any_of(traditionalMarks.begin(), traditionalMarks.end(),
            [&](const QString &mark) { return preferred.contains(mark); });
        return traditional ? QStringLiteral("zh-Hant") : QStringLiteral("zh-Hans");
    }
    // A prefix is enough, so "en-US" matches a supported "en"; where several codes fit, the first
    // in the list wins.
    for (const QString &code : MBLocalization::supportedLanguages()) {
        if (!code.startsWith(QStringLiteral("zh")) && preferred.startsWith(code))
            return code;
    }
    return MBLocalization::fallbackLanguage();
}
