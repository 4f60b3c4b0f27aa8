/*
 * Checks how a server message key and its parameters become the text a user sees, and which
 * language code is sent for a given app language. Each slot ending in _data fills a table, and Qt
 * Test then runs the slot of the same name once per row, which reads its cells with QFETCH.
 * Parameters travel as an optional JSON value, so a missing value and a JSON null stay two
 * different inputs. The language is switched once before the first case, and the expected fallback
 * text depends on it.
 */
#include "LanguageManager.h"
#include "MenuBar/Services/MBAuthService.h"
#include "TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>

using OptionalParams = std::optional<QJsonValue>;
Q_DECLARE_METATYPE(OptionalParams)

namespace {

// The text "50" is parsed as [50] and comes back as the number 50. Text that does not parse gives
// an empty array, whose first() is an Undefined value inside a filled optional, not std::nullopt.
OptionalParams json(const char *text)
{
    // Wrapped in an array so that scalars parse too.
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().first();
}

} // namespace

// Server message keys and their placeholders.
class MBAuthMessagesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { LanguageManager::switchLanguage(QStringLiteral("zh-Hans")); }

    void applyParams_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<OptionalParams>("params");
        QTest::addColumn<QString>("expected");

        QTest::newRow("two values") << "Uploaded $1 of $2" << json("[3, 10]") << "Uploaded 3 of 10";
        QTest::newRow("missing value kept") << "Uploaded $1 of $2" << json("[3]") << "Uploaded 3 of $2";
        QTest::newRow("one value fills names")
            << "Limit $limit$ reached ($1)" << json("[50]") << "Limit 50 reached (50)";
        // A bare 50 has no position, so $1 stays; the same number inside an array, as in the row
        // above, fills both forms.
        QTest::newRow("scalar fills names only")
            << "Limit $limit$ reached ($1)" << json("50") << "Limit 50 reached ($1)";
        QTest::newRow("every name one value") << "From $a$ to $b$" << json(R"("x")") << "From x to x";
        QTest::newRow("two values leave names") << "From $a$ to $b$" << json(R"(["x", "y"])") << "From $a$ to $b$";
        QTest::newRow("no name between signs") << "Cost $ 5 and $$" << json("7") << "Cost $ 5 and $$";
        QTest::newRow("no params") << "Step $1" << OptionalParams() << "Step $1";
        // The empty array has no first element for $1, but as a whole it is still one value,
        // written as [] where a name stands.
        QTest::newRow("empty array is one value") << "$1 at $x$" << json("[]") << "$1 at []";
        QTest::newRow("null and booleans") << "$a$" << json("null") << "null";
        QTest::newRow("number forms") << "$1 $2 $3" << json("[12, 1.5, 12.0]") << "12 1.5 12";
        // $10 must be read as one number: taking $1 first would give "a0" instead of "j".
        QTest::newRow("tenth value is not first plus zero")
            << "$1,$10,$11" << json(R"(["a","b","c","d","e","f","g","h","i","j","k"])") << "a,j,k";
        QTest::newRow("number beyond the values kept") << "$1 $10" << json("[1, 2]") << "1 $10";
        QTest::newRow("value holding a placeholder is final") << "$1 $2" << json(R"(["$2", "b"])") << "$2 b";
        QTest::newRow("single value holding a name is final") << "$1 $n$" << json(R"(["$n$"])") << "$n$ $n$";
        // The raw string holds a JSON escape, so the value is one backslash, then 1 $0, which a
        // regular expression replacement would expand.
        QTest::newRow("dollar and backslash copied literally") << "$v$" << json(R"("\\1 $0")") << "\\1 $0";
        QTest::newRow("leading zero is no placeholder") << "$01" << json("[1]") << "$01";
    }

    void applyParams()
    {
        QFETCH(QString, text);
        QFETCH(OptionalParams, params);
        QFETCH(QString, expected);
        QCOMPARE(MBAuthService::applyParams(params, text), expected);
    }

    void localizedMessage_data()
    {
        QTest::addColumn<std::optional<QString>>("key");
        QTest::addColumn<OptionalParams>("params");

        QTest::newRow("no key") << std::optional<QString>() << json("[1]");
        QTest::newRow("empty key") << std::optional<QString>(QString()) << json("[1]");
        QTest::newRow("unknown key") << std::optional<QString>(QStringLiteral("server.no.such.key")) << json("[1]");
    }

    // Without a table entry every case ends at the generic server text.
    void localizedMessage()
    {
        QFETCH(std::optional<QString>, key);
        QFETCH(OptionalParams, params);
        QCOMPARE(MBAuthService::localizedMessage(key, params), QStringLiteral("服务器返回异常，请稍后重试"));
    }

    void serverLanguageCode_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("expected");
        QTest::newRow("simplified") << "zh-Hans"
                                    << "zh-CN";
        QTest::newRow("traditional") << "zh-Hant"
                                     << "zh-TW";
        // The match is case-sensitive, so this spelling passes through unchanged.
        QTest::newRow("case differs") << "zh-hans"
                                      << "zh-hans";
        QTest::newRow("other") << "ja"
                               << "ja";
    }

    void serverLanguageCode()
    {
        QFETCH(QString, language);
        QFETCH(QString, expected);
        QCOMPARE(MBAuthService::serverLanguageCode(language), expected);
    }
};

VERDANE_TEST_MAIN(MBAuthMessagesTest)
#include "tst_mbauthmessages.moc"
