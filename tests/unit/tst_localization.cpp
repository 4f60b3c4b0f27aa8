/*
 * Follows interface texts from the bytes of a strings file to the finished sentence: parsing into
 * a dictionary, caching per language and table, lookup with English and then the default text as
 * fallbacks, and filling in arguments. It also checks how the current language is derived from the
 * saved choice and the preferred languages, both of which live in the shared user defaults.
 * Because of that shared state, `init()` clears both settings before each row, and a test sets its
 * language before it looks anything up. Most tests write small tables into a temporary directory;
 * the last ones read the tables built into the program.
 */
#include "LogCapture.h"
#include "TestEnvironment.h"

#include "LanguageManager.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "MenuBar/DesignSystem/MBStringTable.h"
#include "MenuBar/DesignSystem/MBStringsFile.h"
#include "platform/PlistCodec.h"
#include "platform/UserDefaults.h"

#include <QRegularExpression>

#include <atomic>
#include <thread>

namespace {

// Creates the language directory first, since opening a file for writing does not create its
// parents. An existing file is replaced as a whole, which the caching test relies on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failure here marks the test as failed but returns only from this helper, so the caller
    // runs on.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Turns the dictionary into a map type that a test data column can hold, so that the parsed and
// the expected entries can be compared directly.
QVariantMap toMap(const MBStringDictionary &dictionary)
{
    QVariantMap map;
    for (auto it = dictionary.begin(); it != dictionary.end(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

// The variant's type decides the kind of argument: a double stays a real number, a string stays
// text, and the rest is taken as a 64-bit integer. So `3` and `3.0` in a data row are different
// arguments, which the rows on mismatched types depend on.
QList<MBFormatArgument> toArguments(const QVariantList &values)
{
    QList<MBFormatArgument> arguments;
    for (const QVariant &value : values) {
        if (value.typeId() == QMetaType::Double)
            arguments.append(value.toDouble());
        else if (value.typeId() == QMetaType::QString)
            arguments.append(value.toString());
        else
            arguments.append(value.toLongLong());
    }
    return arguments;
}

// The "%..." directives of a text in order, positions included: two texts with equal lists take
// the same arguments.
QStringList directives(const QString &text)
{
    // The parts in order are a position such as `2$`, flags, width, precision, length letters and
    // the conversion. "%2$.1f %1$ld" yields the two entries "%2$.1f" and "%1$ld".
    static const QRegularExpression pattern(QStringLiteral("%(\\d+\\$)?[-+ 0#]*\\d*(\\.\\d*)?[hlqLzjt]*[@a-zA-Z%]"));
    QStringList found;
    for (const QRegularExpressionMatch &match : pattern.globalMatch(text)) {
        // The pattern has to match "%%" even though it takes no argument. Otherwise "50%% done"
        // would be read from its second percent sign, and "% d" would pass for a directive with a
        // space flag.
        if (match.captured() != QStringLiteral("%%"))
            found.append(match.captured());
    }
    return found;
}

// The defaults outlast a single test, so a language switched to in one row would otherwise decide
// the result of the next.
void resetLanguageSettings()
{
    UserDefaults::standard().remove(QStringLiteral("selectedLanguage"));
    UserDefaults::standard().remove(QStringLiteral("AppleLanguages"));
}

// Stores the list under the key from which the language code reads the preferred languages, so a
// row can pose as any system setting.
void setPreferredLanguages(const QStringList &languages)
{
    PlistArray array;
    for (const QString &language : languages)
        array.push_back(PlistValue(language));
    UserDefaults::standard().set(QStringLiteral("AppleLanguages"), array);
}

} // namespace

// Qt Test runs the slots in the order declared here; a slot ending in `_data` supplies the rows
// for the slot it is named after.
class LocalizationTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { resetLanguageSettings(); }

    void parse_data();
    void parse();
    void table_readOnceAndCachedEmptyWhenMissing();
    void table_brokenOrNonTextTable_isEmptyAndLogged();
    void lookup_data();
    void lookup();
    void format_data();
    void format();
    void formatThroughLookup_fallsBackToDefault();
    void countingTexts_data();
    void countingTexts();
    void quitConfirmation_buttonSaysQuit_data();
    void quitConfirmation_buttonSaysQuit();
    void currentLanguage_data();
    void currentLanguage();
    void switchLanguage_data();
    void switchLanguage();
    void applySavedLanguage_mirrorsOnlyASavedChoice();
    void qtTexts_followTheInterfaceLanguage_data();
    void qtTexts_followTheInterfaceLanguage();
    void concurrentLookups_agree();
    void shippedTables_parseAndAgreeOnPlaceholders();
};

void LocalizationTest::parse_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    // Looked at only where `ok` is true; the refused inputs carry an empty map as a filler.
    QTest::addColumn<QVariantMap>("expected");

    const QVariantMap ab { { QStringLiteral("a"), QStringLiteral("b") } };
    QTest::newRow("entry") << QByteArray("\"a\" = \"b\";") << true << ab;
    // A file with nothing but white space is valid and gives an empty dictionary, which is a
    // different result from a refused file.
    QTest::newRow("empty file") << QByteArray(" \n") << true << QVariantMap();
    QTest::newRow("escapes") << QByteArray(R"("k\"ey" = "q\" b\\ n\n t\t \U00e9\u4E2D \101 \x";)") << true
                             << QVariantMap { { QStringLiteral("k\"ey"), QStringLiteral("q\" b\\ n\n t\t é中 A x") } };
    // The two escapes are halves of a surrogate pair and have to be joined into one character,
    // U+1F600, whose UTF-8 bytes are the expected ones.
    QTest::newRow("surrogate pair") << QByteArray(R"("a" = "\UD83D\UDE00";)") << true
                                    << QVariantMap { { QStringLiteral("a"), QString::fromUtf8("\xF0\x9F\x98\x80") } };
    QTest::newRow("comments") << QByteArray("/* head \"x\" = \"y\"; */\n// line \"z\";\n\"a\" /* mid */ = // tail\n"
                                            "\"b\"; // after\n\"url\" = \"http://x/*y*/\";")
                              << true
                              << QVariantMap { { QStringLiteral("a"), QStringLiteral("b") },
                                     { QStringLiteral("url"), QStringLiteral("http://x/*y*/") } };
    // An entry without a value stands for a text equal to its key.
    QTest::newRow("key only") << QByteArray("\"same\";") << true
                              << QVariantMap { { QStringLiteral("same"), QStringLiteral("same") } };
    // Dots, underscores and hyphens belong to an unquoted word, on either side of the equals sign.
    QTest::newRow("bare words") << QByteArray("menubar.status_tip = ok-1;") << true
                                << QVariantMap { { QStringLiteral("menubar.status_tip"), QStringLiteral("ok-1") } };
    QTest::newRow("later entry wins") << QByteArray("\"a\" = \"x\"; \"a\" = \"b\";") << true << ab;
    QTest::newRow("braced dictionary") << QByteArray("{ \"a\" = \"b\"; }\n") << true << ab;
    // The three leading bytes are the UTF-8 byte order mark, which must not become part of the
    // first key.
    QTest::newRow("utf-8 with mark") << QByteArray("\xEF\xBB\xBF\"a\" = \"\xE4\xB8\xAD\";") << true
                                     << QVariantMap { { QStringLiteral("a"), QStringLiteral("中") } };
    const QString utf16Text = QStringLiteral("\"a\" = \"中\";");
    QByteArray utf16Bytes("\xFF\xFE");
    // `size()` counts 16-bit units, so the ten units of this text are 20 bytes. They are copied in
    // the machine's own order, and the mark FF FE declares them little-endian.
    utf16Bytes.append(reinterpret_cast<const char *>(utf16Text.utf16()), utf16Text.size() * 2);
    QTest::newRow("utf-16 with mark") << utf16Bytes << true
                                      << QVariantMap { { QStringLiteral("a"), QStringLiteral("中") } };

    PlistDict texts;
    texts.insert(QStringLiteral("a"), PlistValue(QStringLiteral("b")));
    // Strings tables may also come as property lists, in XML or binary form, and must give the
    // same dictionary as the text form.
    QTest::newRow("xml property list") << PlistCodec::writeXml(PlistValue(texts)) << true << ab;
    QTest::newRow("binary property list") << PlistCodec::writeBinary(PlistValue(texts)) << true << ab;
    // One value that is no text refuses the whole table; the good entry "a" is not rescued.
    PlistDict withNumber = texts;
    withNumber.insert(QStringLiteral("n"), PlistValue::fromInt(1));
    QTest::newRow("property list with a number")
        << PlistCodec::writeXml(PlistValue(withNumber)) << false << QVariantMap();
    QTest::newRow("property list not a dictionary")
        << PlistCodec::writeXml(PlistValue(PlistArray { PlistValue(QStringLiteral("a")) })) << false << QVariantMap();

    // The second entry is well formed, but the missing semicolon before it makes the whole file
    // count as broken. The rows after this one follow the same rule: there is no partial result.
    QTest::newRow("missing semicolon") << QByteArray("\"a\" = \"b\"\n\"c\" = \"d\";") << false << QVariantMap();
    QTest::newRow("unterminated text") << QByteArray("\"a\" = \"b;") << false << QVariantMap();
    QTest::newRow("unterminated comment") << QByteArray("\"a\" = \"b\"; /* open") << false << QVariantMap();
    QTest::newRow("missing value") << QByteArray("\"a\" = ;") << false << QVariantMap();
    QTest::newRow("nested value") << QByteArray("\"a\" = { \"b\" = \"c\"; };") << false << QVariantMap();
    QTest::newRow("unclosed brace") << QByteArray("{ \"a\" = \"b\";") << false << QVariantMap();
    // The input ends right after the backslash, so the parser has to check for the end before it
    // takes the escaped character.
    QTest::newRow("escape at end") << QByteArray("\"a\" = \"b\\") << false << QVariantMap();
    // C3 announces a two-byte character, but 28 is not a continuation byte.
    QTest::newRow("invalid utf-8") << QByteArray("\"a\" = \"\xC3\x28\";") << false << QVariantMap();
}

void LocalizationTest::parse()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    QFETCH(QVariantMap, expected);

    const std::optional<MBStringDictionary> parsed = MBStringsFile::parse(bytes);
    QCOMPARE(parsed.has_value(), ok);
    // The comparison above has already returned on a mismatch, so the optional holds a value
    // whenever `ok` is true.
    if (ok)
        QCOMPARE(toMap(*parsed), expected);
}

void LocalizationTest::table_readOnceAndCachedEmptyWhenMissing()
{
    QTemporaryDir files;
    const QString root = files.path();
    writeFile(root + QStringLiteral("/en.lproj/Localizable.strings"), "\"a\" = \"first\"; \"empty\" = \"\";");
    MBStringTable tables(root);

    QCOMPARE(tables.value(QStringLiteral("en"), QStringLiteral("Localizable"), QStringLiteral("a")),
        std::optional(QStringLiteral("first")));
    // An entry with empty text is found and empty, while an absent key gives no value. The lookup
    // depends on this difference to decide whether to fall back.
    QCOMPARE(tables.value(QStringLiteral("en"), QStringLiteral("Localizable"), QStringLiteral("empty")),
        std::optional(QString()));
    QCOMPARE(tables.value(QStringLiteral("en"), QStringLiteral("Localizable"), QStringLiteral("b")), std::nullopt);
    // Asks for two tables that do not exist yet, so that their absence is what gets remembered.
    QCOMPARE(tables.value(QStringLiteral("ja"), QStringLiteral("Localizable"), QStringLiteral("a")), std::nullopt);
    QCOMPARE(tables.value(QStringLiteral("en"), QStringLiteral("Other"), QStringLiteral("a")), std::nullopt);

    // Tables are read once per run: later changes on disk are not seen.
    writeFile(root + QStringLiteral("/en.lproj/Localizable.strings"), "\"a\" = \"second\";");
    // These two files appear after the failed requests. The cached empty tables still answer, so
    // the keys stay missing.
    writeFile(root + QStringLiteral("/ja.lproj/Localizable.strings"), "\"a\" = \"ja\";");
    writeFile(root + QStringLiteral("/en.lproj/Other.strings"), "\"a\" = \"other\";");
    QCOMPARE(tables.value(QStringLiteral("en"), QStringLiteral("Localizable"), QStringLiteral("a")),
        std::optional(QStringLiteral("first")));
    QCOMPARE(tables.value(QStringLiteral("ja"), QStringLiteral("Localizable"), QStringLiteral("a")), std::nullopt);
    QCOMPARE(tables.value(QStringLiteral("en"), QStringLiteral("Other"), QStringLiteral("a")), std::nullopt);
}

void LocalizationTest::table_brokenOrNonTextTable_isEmptyAndLogged()
{
    QTemporaryDir files;
    const QString root = files.path();
    const QString broken = root + QStringLiteral("/de.lproj/Localizable.strings");
    // The last entry lacks its semicolon, so "a" cannot be read either although its own entry is
    // complete.
    writeFile(broken, "\"a\" = \"gut\";\n\"b\" = \"kaputt\"");
    PlistDict withNumber;
    withNumber.insert(QStringLiteral("a"), PlistValue(QStringLiteral("bien")));
    withNumber.insert(QStringLiteral("n"), PlistValue::fromInt(3));
    // This table is a readable property list, but the number under "n" disqualifies it, so the
    // text under "a" is missing as well.
    writeFile(root + QStringLiteral("/es.lproj/Localizable.strings"), PlistCodec::writeBinary(PlistValue(withNumber)));
    MBStringTable tables(root);

    QCOMPARE(tables.value(QStringLiteral("de"), QStringLiteral("Localizable"), QStringLiteral("a")), std::nullopt);
    QCOMPARE(tables.value(QStringLiteral("es"), QStringLiteral("Localizable"), QStringLiteral("a")), std::nullopt);
    // The path is part of the expected line, so the message has to say which table was broken.
    QVERIFY(LogCapture::wholeLog().contains(QStringLiteral("MBStringTable: 字符串表无法读取，按空表处理: ") + broken));
}

// The rows refer to the four small tables that `lookup()` writes: `Localizable` and `Menu`, each
// in English and Japanese. An empty table name selects `Localizable`.
void LocalizationTest::lookup_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("defaultText");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("expected");

    QTest::newRow("current language") << "ja"
                                      << "both"
                                      << "默认"
                                      << ""
                                      << "JA both";
    QTest::newRow("missing, from English") << "ja"
                                           << "enOnly"
                                           << "默认"
                                           << ""
                                           << "EN only";
    QTest::newRow("missing everywhere") << "ja"
                                        << "none"
                                        << "默认"
                                        << ""
                                        << "默认";
    // With neither a text nor a default, the key itself is shown, so the result is not blank.
    QTest::newRow("missing, empty default") << "ja"
                                            << "none"
                                            << ""
                                            << ""
                                            << "none";
    // The Japanese table has this key with an empty text. That counts as found, so neither English
    // nor the default is consulted.
    QTest::newRow("empty text wins over English") << "ja"
                                                  << "jaEmpty"
                                                  << "默认"
                                                  << ""
                                                  << "";
    QTest::newRow("English current") << "en"
                                     << "both"
                                     << "默认"
                                     << ""
                                     << "EN both";
    QTest::newRow("English current, missing") << "en"
                                              << "none"
                                              << ""
                                              << ""
                                              << "none";
    // Korean is a supported language, so the switch takes effect, but it has no directory here and
    // its texts come from English.
    QTest::newRow("language without tables") << "ko"
                                             << "both"
                                             << "默认"
                                             << ""
                                             << "EN both";
    QTest::newRow("named table") << "ja"
                                 << "both"
                                 << "默认"
                                 << "Menu"
                                 << "JA menu";
    QTest::newRow("named table, from English") << "ja"
                                               << "enOnly"
                                               << "默认"
                                               << "Menu"
                                               << "EN menu";
    // "jaEmpty" exists in the Japanese `Localizable` table but in neither `Menu` table. The search
    // stays within the named table and goes on to the default.
    QTest::newRow("named table, missing") << "ja"
                                          << "jaEmpty"
                                          << "默认"
                                          << "Menu"
                                          << "默认";
}

void LocalizationTest::lookup()
{
    QFETCH(QString, language);
    QFETCH(QString, key);
    QFETCH(QString, defaultText);
    QFETCH(QString, table);
    QFETCH(QString, expected);

    QTemporaryDir files;
    const QString root = files.path();
    writeFile(
        root + QStringLiteral("/en.lproj/Localizable.strings"), "\"both\" = \"EN both\"; \"enOnly\" = \"EN only\";");
    writeFile(root + QStringLiteral("/ja.lproj/Localizable.strings"), "\"both\" = \"JA both\"; \"jaEmpty\" = \"\";");
    writeFile(root + QStringLiteral("/en.lproj/Menu.strings"), "\"both\" = \"EN menu\"; \"enOnly\" = \"EN menu\";");
    writeFile(root + QStringLiteral("/ja.lproj/Menu.strings"), "\"both\" = \"JA menu\";");
    // A new object for each row, because a table object keeps what it has read and the temporary
    // directory changes.
    MBStringTable tables(root);

    // The lookup takes no language argument, so the current language must be set first.
    LanguageManager::switchLanguage(language);
    QCOMPARE(LanguageManager::verdane_localizedString(key, defaultText, table, tables), expected);
}

void LocalizationTest::format_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("fallback");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<QString>("expected");

    // This fallback begins with a word absent from the plain rows' results, so using it by mistake
    // cannot go unnoticed.
    const QString fb = QStringLiteral("默认 %d");
    QTest::newRow("text") << "你好，%@！" << fb << QVariantList { "Ann" } << "你好，Ann！";
    QTest::newRow("integers") << "%d / %ld / %lld / %i / %u" << fb << QVariantList { 1, -2, 3, 4, 5 }
                              << "1 / -2 / 3 / 4 / 5";
    // 9000000000 does not fit into 32 bits, so `%ld` has to print the full 64-bit value.
    QTest::newRow("large integer") << "%ld" << fb << QVariantList { Q_INT64_C(9000000000) } << "9000000000";
    QTest::newRow("one decimal") << "%.1f%%" << fb << QVariantList { 62.46 } << "62.5%";
    QTest::newRow("default precision") << "%f" << fb << QVariantList { 0.5 } << "0.500000";
    QTest::newRow("integer as real") << "%.1f" << fb << QVariantList { 3 } << "3.0";
    // `%@` prints a number in its short form: 0.62, not 0.620000.
    QTest::newRow("numbers as text") << "%@ %@" << fb << QVariantList { 7, 0.62 } << "7 0.62";
    QTest::newRow("percent only") << "100%%" << fb << QVariantList {} << "100%";
    QTest::newRow("positional") << "%2$@ 的 %1$@" << fb << QVariantList { "书签", "Ann" } << "Ann 的 书签";
    QTest::newRow("positional reused") << "%1$d-%1$d" << fb << QVariantList { 4 } << "4-4";
    // The positions reverse the order of the arguments. 1.25 is exactly representable and lies
    // halfway between 1.2 and 1.3; the expected rounding goes to the even digit.
    QTest::newRow("positional number") << "%2$.1f %1$ld" << fb << QVariantList { 5, 1.25 } << "1.2 5";
    // Zeros fill 7 to three digits, the minus sign pads "ab" on the right to four characters, 2.0
    // is padded on the left to five, and the plus sign forces a sign on 3.
    QTest::newRow("flags and widths") << "[%03d][%-4@][%5.1f][%+d]" << fb << QVariantList { 7, "ab", 2.0, 3 }
                                      << "[007][ab  ][  2.0][+3]";
    // The sign counts towards the width of four and stands before the zeros.
    QTest::newRow("negative zero-padded") << "%04d" << fb << QVariantList { -5 } << "-005";
    QTest::newRow("unused arguments") << "无" << fb << QVariantList { 1, "x" } << "无";
    // Text does not fit `%d`, so the fallback is tried. It asks for a number too, so it is shown
    // as it stands, with its directive unfilled.
    QTest::newRow("text for %d") << "%d 项" << fb << QVariantList { "many" } << "默认 %d";
    // A real number is refused for `%d` and not cut down to 1. The fallback's `%@` accepts it and
    // prints 1.5.
    QTest::newRow("real for %d") << "%d 项"
                                 << "默认 %@" << QVariantList { 1.5 } << "默认 1.5";
    QTest::newRow("text for %f") << "%.1f"
                                 << "默认 %@" << QVariantList { "x" } << "默认 x";
    // One unfilled directive rejects the whole text, although the first `%@` would have had its
    // argument.
    QTest::newRow("too few arguments") << "%@ 和 %@"
                                       << "默认 %@" << QVariantList { "a" } << "默认 a";
    QTest::newRow("position out of range") << "%3$@"
                                           << "默认 %@" << QVariantList { "a", "b" } << "默认 a";
    QTest::newRow("unknown directive") << "%s"
                                       << "默认 %@" << QVariantList { "a" } << "默认 a";
    // A single percent sign at the end starts a directive that never finishes, so the text is
    // rejected; a literal sign has to be doubled.
    QTest::newRow("trailing percent") << "50%"
                                      << "默认 %@" << QVariantList { "a" } << "默认 a";
    QTest::newRow("fallback does not fit either") << "%d"
                                                  << "默认 %d" << QVariantList { "a" } << "默认 %d";
}

void LocalizationTest::format()
{
    QFETCH(QString, text);
    QFETCH(QString, fallback);
    QFETCH(QVariantList, arguments);
    QFETCH(QString, expected);

    QCOMPARE(MBStringFormat::format(text, fallback, toArguments(arguments)), expected);
}

void LocalizationTest::formatThroughLookup_fallsBackToDefault()
{
    QCOMPARE(MBSFormat(QStringLiteral("test.no_such_key"), QStringLiteral("共 %d 个，%@"), 3, QStringLiteral("好")),
        QStringLiteral("共 3 个，好"));
    // With an empty default the key becomes the text. It has no directives, so the argument is
    // left unused.
    QCOMPARE(MBSFormat(QStringLiteral("test.no_such_key"), QString(), 3), QStringLiteral("test.no_such_key"));
    // The argument is a `float`, which has to be accepted as a real number: 0.62 with one decimal
    // gives 0.6, and the doubled sign gives one percent sign.
    QCOMPARE(MBSFormat(QStringLiteral("test.no_such_key"), QStringLiteral("%.1f%%"), 0.62f), QStringLiteral("0.6%"));
}

void LocalizationTest::countingTexts_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("key");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QString>("expected");

    QTest::newRow("en one day") << "en"
                                << "menubar.share.expire.days" << qint64(1) << "Expires in 1 day";
    QTest::newRow("en two days") << "en"
                                 << "menubar.share.expire.days" << qint64(2) << "Expires in 2 days";
    QTest::newRow("en one bookmark") << "en"
                                     << "share_bookmarks_count" << qint64(1) << "1 bookmark";
    // Zero takes the plural form; the singular is for a count of 1.
    QTest::newRow("en no views") << "en"
                                 << "share_views_count" << qint64(0) << "0 views";
    QTest::newRow("en one view") << "en"
                                 << "share_views_count" << qint64(1) << "1 view";
    // Eleven ends in the digit 1 but is still plural, so the choice must go by the whole number
    // and not by its last digit.
    QTest::newRow("en eleven") << "en"
                               << "share_views_count" << qint64(11) << "11 views";
    QTest::newRow("de one day") << "de"
                                << "menubar.share.expire.days" << qint64(1) << "Noch 1 Tag";
    QTest::newRow("de one bookmark") << "de"
                                     << "share_bookmarks_count" << qint64(1) << "1 Lesezeichen";
    QTest::newRow("es one day") << "es"
                                << "menubar.share.expire.days" << qint64(1) << "Caduca en 1 día";
    QTest::newRow("es three days") << "es"
                                   << "menubar.share.expire.days" << qint64(3) << "Caduca en 3 días";
    // Chinese and Japanese use the same wording for one as for many, and the count of 1 must still
    // be filled in.
    QTest::newRow("zh one day") << "zh-Hans"
                                << "menubar.share.expire.days" << qint64(1) << "1 天后到期";
    QTest::newRow("ja one day") << "ja"
                                << "menubar.share.expire.days" << qint64(1) << "1 日後に期限切れ";
}

void LocalizationTest::countingTexts()
{
    QFETCH(QString, language);
    QFETCH(QString, key);
    QFETCH(qint64, count);
    QFETCH(QString, expected);

    LanguageManager::switchLanguage(language);
    // The default is Chinese, so in the English, German, Spanish and Japanese rows a missing key
    // would show up as the wrong language.
    QCOMPARE(MBSFormat(key, QStringLiteral("%d 天后到期"), count), expected);
}

void LocalizationTest::quitConfirmation_buttonSaysQuit_data()
{
    QTest::addColumn<QString>("language");
    for (const char *language : { "en", "ja", "ko", "de", "es" })
        QTest::newRow(language) << QString::fromLatin1(language);
}

// The confirmation asks whether to quit and keeps the login: its button and the more-menu entry
// name the same quit as the legacy menu's quit item, not a log-out.
void LocalizationTest::quitConfirmation_buttonSaysQuit()
{
    QFETCH(QString, language);

    LanguageManager::switchLanguage(language);
    // Both defaults are empty, so a missing text yields its key. As the two keys differ, the
    // comparison also fails when both texts are absent.
    QCOMPARE(MBS(QStringLiteral("menubar.exit"), QString()), MBS(QStringLiteral("menu.exit"), QString()));
}

void LocalizationTest::currentLanguage_data()
{
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QStringList>("preferred");
    QTest::addColumn<QString>("expected");

    // A null string means that no choice is saved; `currentLanguage()` tests for null and then
    // writes no setting.
    const QString none;
    // Chinese is split by script or region: Hant, HK and MO lead to Traditional, while Hans and a
    // bare "zh" lead to Simplified. The other languages are matched without their region.
    QTest::newRow("zh-Hant-TW") << none << QStringList { "zh-Hant-TW" } << "zh-Hant";
    QTest::newRow("zh-HK") << none << QStringList { "zh-HK", "en" } << "zh-Hant";
    QTest::newRow("zh-MO") << none << QStringList { "zh-MO" } << "zh-Hant";
    QTest::newRow("zh-Hans-CN") << none << QStringList { "zh-Hans-CN" } << "zh-Hans";
    QTest::newRow("zh") << none << QStringList { "zh" } << "zh-Hans";
    QTest::newRow("en-GB") << none << QStringList { "en-GB" } << "en";
    QTest::newRow("ja-JP") << none << QStringList { "ja-JP" } << "ja";
    QTest::newRow("ko-KR") << none << QStringList { "ko-KR" } << "ko";
    QTest::newRow("de-AT") << none << QStringList { "de-AT" } << "de";
    QTest::newRow("es-419") << none << QStringList { "es-419" } << "es";
    // Japanese comes second in this list and is supported, yet the result is English: only the
    // first preferred language is considered.
    QTest::newRow("fr-FR") << none << QStringList { "fr-FR", "ja" } << "en";
    // The script tag alone is not enough. Cantonese has its own language code and is not treated
    // as Chinese, so the fallback applies.
    QTest::newRow("yue-Hant-HK") << none << QStringList { "yue-Hant-HK" } << "en";
    QTest::newRow("saved choice wins") << "ko" << QStringList { "zh-Hant-TW" } << "ko";
    // A saved code that is not supported is passed over, and the preferred languages decide as if
    // nothing were saved.
    QTest::newRow("unsupported saved choice ignored") << "fr" << QStringList { "de-CH" } << "de";
    QTest::newRow("saved choice is case-sensitive") << "ZH-HANT" << QStringList { "en-US" } << "en";
}

void LocalizationTest::currentLanguage()
{
    QFETCH(QString, selected);
    QFETCH(QStringList, preferred);
    QFETCH(QString, expected);

    if (!selected.isNull())
        UserDefaults::standard().setString(QStringLiteral("selectedLanguage"), selected);
    setPreferredLanguages(preferred);
    QCOMPARE(LanguageManager::currentLanguage(), expected);
}

void LocalizationTest::switchLanguage_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("ja") << "ja" << true;
    QTest::newRow("zh-Hant") << "zh-Hant" << true;
    // As a code to switch to, "zh-TW" is refused, since the code must be one of the supported ones
    // exactly. It is not mapped to "zh-Hant" here.
    QTest::newRow("zh-TW") << "zh-TW" << false;
    QTest::newRow("capitals") << "ZH-HANS" << false;
    QTest::newRow("empty") << "" << false;
}

void LocalizationTest::switchLanguage()
{
    QFETCH(QString, code);
    QFETCH(bool, accepted);

    // German is set first so that a refused code has something to leave in place: the saved value
    // must then still be "de".
    LanguageManager::switchLanguage(QStringLiteral("de"));
    LanguageManager::switchLanguage(code);

    const QString saved = accepted ? code : QStringLiteral("de");
    QCOMPARE(LanguageManager::currentLanguage(), saved);
    // Written through to the settings file, as the next start reads it.
    UserDefaults onDisk(UserDefaults::standardPath());
    // `onDisk` is a separate object that reads the settings file itself, so a value held only in
    // the shared object's memory would not pass.
    QCOMPARE(onDisk.string(QStringLiteral("selectedLanguage")), std::optional(saved));
    // The choice also replaces the preferred languages with a list of just that one code.
    QCOMPARE(onDisk.object(QStringLiteral("AppleLanguages")), PlistValue(PlistArray { PlistValue(saved) }));
    // The closing line break makes the match exact. For the empty code, the text without it would
    // also fit a line that names another code.
    QCOMPARE(LogCapture::wholeLog().contains(QStringLiteral("] LanguageManager: 忽略不支持的语言代码 ") + code + QLatin1Char('\n')),
        !accepted);
}

void LocalizationTest::applySavedLanguage_mirrorsOnlyASavedChoice()
{
    setPreferredLanguages({ QStringLiteral("zh-Hant-HK") });
    UserDefaults::standard().remove(QStringLiteral("AppleLanguages"));
    LanguageManager::applySavedLanguage();
    // Without a saved choice, applying it must not write a preferred language, so that the
    // system's own order keeps its say.
    QVERIFY(!UserDefaults::standard().contains(QStringLiteral("AppleLanguages")));
    QVERIFY(LogCapture::wholeLog().contains(QStringLiteral("LanguageManager: Bundle 方法交换完成，当前语言: ")));

    // An unsupported saved code is still mirrored; the current language then derives from it.
    UserDefaults::standard().setString(QStringLiteral("selectedLanguage"), QStringLiteral("zh-TW"));
    LanguageManager::applySavedLanguage();
    UserDefaults onDisk(UserDefaults::standardPath());
    QCOMPARE(onDisk.object(QStringLiteral("AppleLanguages")),
        PlistValue(PlistArray { PlistValue(QStringLiteral("zh-TW")) }));
    // "zh-TW" is no valid saved choice, so the language comes from the preferred list, where the
    // code was just mirrored. There its region leads to Traditional Chinese.
    QCOMPARE(LanguageManager::currentLanguage(), QStringLiteral("zh-Hant"));
}

// Qt's own texts (the file dialog's, the standard buttons') come in the interface language from
// the launch on, and follow a change of it.
void LocalizationTest::qtTexts_followTheInterfaceLanguage_data()
{
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QString>("switchedTo");
    // The texts are listed in the order in which `qtTexts` asks for them: the file dialog's label,
    // then the button.
    QTest::addColumn<QStringList>("atLaunch");
    QTest::addColumn<QStringList>("afterSwitch");
    QTest::newRow("Simplified Chinese, then English")
        << "zh-Hans" << "en" << QStringList { "查找范围：", "取消" } << QStringList { "Look in:", "Cancel" };
    QTest::newRow("English, then Traditional Chinese")
        << "en" << "zh-Hant" << QStringList { "Look in:", "Cancel" } << QStringList { "尋找於：", "取消" };
    QTest::newRow("German, then Japanese")
        << "de" << "ja" << QStringList { "Suchen in:", "Abbrechen" } << QStringList { "アドレス:", "キャンセル" };
}

void LocalizationTest::qtTexts_followTheInterfaceLanguage()
{
    QFETCH(QString, saved);
    QFETCH(QString, switchedTo);
    QFETCH(QStringList, atLaunch);
    QFETCH(QStringList, afterSwitch);
    // The two texts come from different translation contexts. They are looked up anew on each
    // call, so the second call sees whatever the switch has installed.
    const auto qtTexts = [] {
        return QStringList { QCoreApplication::translate("QFileDialog", "Look in:"),
            QCoreApplication::translate("QPlatformTheme", "Cancel") };
    };
    UserDefaults::standard().setString(QStringLiteral("selectedLanguage"), saved);
    // The first half takes the path of a launch, with the choice already saved. The second half
    // takes the path of a change in the running program, where the earlier translations must give
    // way to the new ones.
    LanguageManager::applySavedLanguage();
    QCOMPARE(qtTexts(), atLaunch);
    LanguageManager::switchLanguage(switchedTo);
    QCOMPARE(qtTexts(), afterSwitch);
}

void LocalizationTest::concurrentLookups_agree()
{
    QTemporaryDir files;
    const QString root = files.path();
    const QStringList languages = MBLocalization::supportedLanguages();
    for (const QString &language : languages) {
        QByteArray table;
        // The value names both language and number, so a text from the wrong table or entry is
        // detected: for 3 in German the line is "k3" = "de 3". The first `arg()` fills both places
        // of `%1`.
        for (int i = 0; i < 50; ++i)
            table += QStringLiteral("\"k%1\" = \"%2 %1\";\n").arg(i).arg(language).toUtf8();
        writeFile(root + QLatin1Char('/') + language + QStringLiteral(".lproj/Localizable.strings"), table);
    }
    MBStringTable tables(root);

    // Half the threads read these tables, the others the built-in ones through the one lookup,
    // all starting before either has loaded a table.
    LanguageManager::switchLanguage(QStringLiteral("de"));
    // The threads only tally mismatches; the one check that can end the test is made on the main
    // thread after they have finished.
    std::atomic<int> mismatches { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < 2000; ++n) {
                // The thread number shifts the starting point, so threads begin with different
                // languages and load different tables at the same time.
                const QString &language = languages[(n + t) % languages.size()];
                // 7 and 50 have no common factor, so the steps pass through all 50 keys before
                // they repeat.
                const int i = (n * 7 + t) % 50;
                // Odd threads read the test's own tables, even ones the built-in German text. The
                // Chinese default would not match, so a failed lookup counts as a mismatch.
                const bool fits = t % 2
                    ? tables.value(language, QStringLiteral("Localizable"), QStringLiteral("k%1").arg(i))
                        == QStringLiteral("%2 %1").arg(i).arg(language)
                    : MBS(QStringLiteral("time_machine_retry"), QStringLiteral("重试"))
                        == QStringLiteral("Erneut versuchen");
                if (!fits)
                    ++mismatches;
            }
        });
    }
    // The threads refer to local variables of this function, so they must all have ended before
    // the tally is read and those variables go away.
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(mismatches.load(), 0);
}

void LocalizationTest::shippedTables_parseAndAgreeOnPlaceholders()
{
    const QString &fallback = MBLocalization::fallbackLanguage();
    MBStringTable::shared(); // registers the built-in resources
    // All tables are collected before any is checked, because each entry is compared with the
    // English and Simplified Chinese tables.
    QHash<QString, MBStringDictionary> shipped;
    for (const QString &language : MBLocalization::supportedLanguages()) {
        QFile file(QStringLiteral(":/%1.lproj/Localizable.strings").arg(language));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        const std::optional<MBStringDictionary> table = MBStringsFile::parse(file.readAll());
        // An empty table would pass the loops below without a single check, so it is refused here.
        QVERIFY2(table && !table->isEmpty(), qPrintable(file.fileName()));
        shipped.insert(language, *table);
    }
    for (auto table = shipped.cbegin(); table != shipped.cend(); ++table) {
        for (auto entry = table->cbegin(); entry != table->cend(); ++entry) {
            // Names the language and the key in the failure message, as the loop passes through
            // many entries.
            const QString where = table.key() + QLatin1Char(' ') + entry.key();
            // A singular form stands beside its counting text and takes the same arguments.
            QString key = entry.key();
            // A singular entry is checked within its own language first. Its suffix is then cut
            // off, so the checks below use the counting text's key, and English does not need a
            // singular form of its own.
            if (key.endsWith(MBLocalization::singularSuffix())) {
                key.chop(MBLocalization::singularSuffix().size());
                QVERIFY2(table->contains(key), qPrintable(where));
                // The singular must take the same arguments because the caller passes them before
                // the form is chosen. A text with a fixed "1" and no directive would fail here.
                QVERIFY2(directives(entry.value()) == directives(table->value(key)), qPrintable(where));
            }
            // English and Simplified Chinese hold every key, so no text ever shows as its key.
            QVERIFY2(shipped[fallback].contains(key), qPrintable(where));
            QVERIFY2(shipped[QStringLiteral("zh-Hans")].contains(key), qPrintable(where));
            // Translations may word a text freely but must keep the directives, in the same order
            // and with the same positions. The key was found in the English table just above, so
            // the subscript does not add an entry to a table being walked.
            QVERIFY2(directives(entry.value()) == directives(shipped[fallback][key]), qPrintable(where));
        }
    }

    LanguageManager::switchLanguage(QStringLiteral("ja"));
    // Takes the built-in texts through the normal lookup once more. The Japanese text differs from
    // the Chinese default, and the English one below has an empty default, so a miss would show
    // the key.
    QCOMPARE(MBS(QStringLiteral("time_machine_retry"), QStringLiteral("重试")), QStringLiteral("再試行"));
    LanguageManager::switchLanguage(QStringLiteral("en"));
    QCOMPARE(
        MBS(QStringLiteral("alert.already_running.title"), QString()), QStringLiteral("Verdane is already running"));
}

// The moc source is included after this line because the test class is declared in this source
// file.
VERDANE_TEST_MAIN(LocalizationTest)
#include "tst_localization.moc"
