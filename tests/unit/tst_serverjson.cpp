/*
 * Feeds JSON to the server parser and checks which text is refused, which values turn into null,
 * and that taking one string out of a reply gives the same result as parsing it whole. parse()
 * compares a compact rewrite of the document with an expected text. parseTaking() has no expected
 * text in its rows: it runs ServerJson::parse() on the same input, cuts the string out by hand and
 * uses that as the reference, so it relies on what parse() establishes. The last two tests check
 * that the tree decoder and the binary plist writer refuse broken text with a DomainError.
 */
#include "BookmarkCollection.h"
#include "ErrorCapture.h"
#include "ServerJson.h"
#include "TestEnvironment.h"
#include "platform/DomainError.h"
#include "platform/PlistCodec.h"

#include <QJsonArray>
#include <QJsonObject>

// Server JSON: text that would damage the bookmark file is refused, values nobody reads never
// fail a document.
class ServerJsonTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QByteArray>("compact"); // the document as read, when accepted
        // Numbers are read and written anew, not copied: 2e10 comes back as 20000000000.
        QTest::newRow("plain") << QByteArray("{\"a\":[1.5,-3,2e10,true,null]}") << true
                               << QByteArray("{\"a\":[1.5,-3,20000000000,true,null]}");
        // The two halves make one character: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The doubled
        // backslash leaves the escape to the JSON parser, and the expected text holds the
        // character as UTF-8.
        QTest::newRow("surrogate pair") << QByteArray("[\"\\ud83d\\ude00\"]") << true << QByteArray("[\"😀\"]");
        QTest::newRow("lone high surrogate") << QByteArray("[{\"title\":\"\\ud800\"}]") << false << QByteArray();
        QTest::newRow("lone low surrogate in a key") << QByteArray("{\"\\udc00x\":1}") << false << QByteArray();
        QTest::newRow("reversed pair") << QByteArray("[\"\\ude00\\ud83d\"]") << false << QByteArray();
        QTest::newRow("pair in upper case") << QByteArray("[\"\\uD83D\\uDE00\"]") << true << QByteArray("[\"😀\"]");
        // The closing quote ends the first string with its high half alone; the low half in the
        // next string must not complete it.
        QTest::newRow("halves in two strings") << QByteArray("[\"\\ud83d\",\"\\ude00\"]") << false << QByteArray();
        // Once a pair is complete, a further low half stands alone, so the high half seen before
        // it may count only once.
        QTest::newRow("pair, then a lone low half")
            << QByteArray("[\"\\ud83d\\ude00\\ude00\"]") << false << QByteArray();
        // The pair sits right before the closing quote. If the end of the string were missed
        // there, the number after it would be taken for text and not become null.
        QTest::newRow("pair ending a string, then a huge number")
            << QByteArray("[\"\\ud83d\\ude00\",1e400]") << true << QByteArray("[\"😀\",null]");
        QTest::newRow("high half before another escape")
            << QByteArray("[\"\\ud83d\\u0041\"]") << false << QByteArray();
        // The JSON text holds two backslashes, which stand for one; the "ud800" after them is
        // plain text and no escape.
        QTest::newRow("escaped backslash, then text") << QByteArray("[\"\\\\ud800\"]") << true
                                                      << QByteArray("[\"\\\\ud800\"]");
        // The bytes EF BB BF are U+FEFF. Inside a string they are content and must survive at its
        // start as well as at its end.
        QTest::newRow("byte-order mark starting a string")
            << QByteArray("[\"\xEF\xBB\xBFx\",\"a\xEF\xBB\xBF\"]") << true << QByteArray("[\"\xEF\xBB\xBFx\",\"a\xEF\xBB\xBF\"]");
        // These three bytes would decode to U+D800, which UTF-8 does not allow, so a half given
        // raw is refused like an escaped one.
        QTest::newRow("surrogate as raw UTF-8") << QByteArray("[\"\xED\xA0\x80\"]") << false << QByteArray();
        // A double ends near 1.8e308, so both 1e400 values are out of range, and 1e-400 is too
        // small for one; all three read as null. In quotes the same digits stay text. The keys
        // come out sorted because QJsonObject keeps them that way.
        QTest::newRow("huge number") << QByteArray("{\"n\":1e400,\"m\":-1e400,\"k\":1e-400,\"s\":\"1e400\"}") << true
                                     << QByteArray("{\"k\":null,\"m\":null,\"n\":null,\"s\":\"1e400\"}");
        // The escaped quote does not end the string, so the first 1e400 is text and is kept; the
        // second is a number and becomes null.
        QTest::newRow("escaped quote before digits")
            << QByteArray("[\"a\\\"1e400\",1e400]") << true << QByteArray("[\"a\\\"1e400\",null]");
        QTest::newRow("broken") << QByteArray("{\"a\":") << false << QByteArray();
    }

    void parse()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, accepted);
        QFETCH(QByteArray, compact);
        QJsonParseError error {};
        const QJsonDocument document = ServerJson::parse(json, &error);
        // A row says only whether the text is accepted, so any parse error counts as a refusal,
        // whichever code it has.
        QCOMPARE(error.error == QJsonParseError::NoError, accepted);
        if (accepted)
            QCOMPARE(document.toJson(QJsonDocument::Compact), compact);
        else
            QVERIFY(document.isNull());
    }

    // Taking the tree out of a reply reads exactly as parsing it whole and converting the string.
    void parseTaking_data()
    {
        QTest::addColumn<QByteArray>("json");
        // The tree is JSON inside a JSON string, so its quotes are escaped once for that string
        // and once more for C++.
        QTest::newRow("escapes and pairs")
            << QByteArray("{\"version\":\"2\",\"data\":\"[{\\\"id\\\":\\\"1\\\",\\\"title\\\":\\\"\\u00e9 \\ud83d\\ude00 \\/ \\\\ \\b\\f\\n\\r\\t\\\"}]\"}");
        QTest::newRow("other scripts and a byte-order mark") << QByteArray("{\"data\":\"\xEF\xBB\xBF书签 é\"}");
        // The key name also turns up in a nested object, inside a string with braces around it and
        // as an array element, all before the real one. Only the "t" under the outermost key may
        // be taken.
        QTest::newRow("the key below the object and in strings")
            << QByteArray("{\"o\":{\"data\":1,\"s\":\"}{\\\"data\\\":\"},\"a\":[\"data\",{\"data\":\"x\"}],\"data\":\"t\",\"z\":[]}");
        QTest::newRow("white space around") << QByteArray(" {\r\n \"data\" :\t\"t\" , \"v\" : 1 } ");
        QTest::newRow("huge number beside") << QByteArray("{\"n\":1e400,\"data\":\"t\"}");
        QTest::newRow("no such key") << QByteArray("{\"version\":\"2\"}");
        QTest::newRow("not a string") << QByteArray("{\"data\":null}");
        // The row does not say which of the two values wins; the value taken must be the one the
        // whole parse keeps.
        QTest::newRow("key twice") << QByteArray("{\"data\":\"a\",\"data\":\"b\"}");
        QTest::newRow("escaped key") << QByteArray("{\"d\\u0061ta\":\"a\"}");
        QTest::newRow("not an object") << QByteArray("[\"data\"]");
        QTest::newRow("lone surrogate") << QByteArray("{\"data\":\"\\ud800\"}");
        QTest::newRow("lone surrogate elsewhere") << QByteArray("{\"data\":\"t\",\"m\":\"\\udc00\"}");
        QTest::newRow("unknown escape") << QByteArray("{\"data\":\"\\x\"}");
        QTest::newRow("invalid UTF-8") << QByteArray("{\"data\":\"\xC0\xAF\"}");
        QTest::newRow("surrogate as raw UTF-8") << QByteArray("{\"data\":\"\xED\xA0\x80\"}");
        // JSON wants control characters in strings escaped. The single backslash here makes C++
        // put a real tab into the text.
        QTest::newRow("raw control character") << QByteArray("{\"data\":\"a\tb\"}");
        QTest::newRow("unterminated") << QByteArray("{\"data\":\"t");
        // The wanted string is already complete when the text breaks off; the result must still be
        // the error, with nothing taken.
        QTest::newRow("broken after it") << QByteArray("{\"data\":\"t\",");
    }

    void parseTaking()
    {
        QFETCH(QByteArray, json);
        QJsonParseError wholeError {};
        QJsonDocument whole = ServerJson::parse(json, &wholeError);
        // Stays empty when the key is missing, when its value is no string or when the parse
        // failed. Otherwise the value moves here and an empty string takes its place, which is how
        // the split document must look too.
        std::optional<QByteArray> expected;
        if (QJsonObject object = whole.object(); object.value(QStringLiteral("data")).isString()) {
            expected = object.value(QStringLiteral("data")).toString().toUtf8();
            object.insert(QStringLiteral("data"), QStringLiteral(""));
            whole.setObject(object);
        }

        QJsonParseError error {};
        const ServerJson::Split split = ServerJson::parseTaking(json, QLatin1StringView("data"), &error);

        QCOMPARE(error.error, wholeError.error);
        QCOMPARE(split.document.toJson(QJsonDocument::Compact), whole.toJson(QJsonDocument::Compact));
        QCOMPARE(split.taken, expected);
    }

    // The server tree: a lone surrogate fails the decoding; a huge number under a key the tree
    // does not read does not, under one it reads it does.
    void serverTree()
    {
        QVERIFY(
            errorOf<DomainError>([] { BookmarkCollection::decodeArray("[{\"id\":\"1\",\"title\":\"\\ud800\"}]"); }));
        // The number is out of range in both this and the next input. Under "version" the node
        // still decodes with its title; under "id" the decoding fails.
        const auto tree = BookmarkCollection::decodeArray("[{\"id\":\"1\",\"title\":\"t\",\"version\":1e400}]");
        QCOMPARE(tree.size(), std::size_t(1));
        QCOMPARE(tree.front().title, QStringLiteral("t"));
        QVERIFY(errorOf<DomainError>([] { BookmarkCollection::decodeArray("[{\"id\":1e400,\"title\":\"t\"}]"); }));
    }

    // A lone half is put in a value first and then in a key, since either would end up as text in
    // the file.
    void binaryWriter_refusesBrokenText()
    {
        PlistDict node;
        node.insert(QStringLiteral("Title"), QString(QChar(0xD800)));
        const auto error = errorOf<DomainError>([&node] { PlistCodec::writeBinary(PlistValue(node)); });
        QVERIFY(error);
        QCOMPARE(error->domain(), PlistCodec::kErrorDomain);
        PlistDict key;
        key.insert(QString(QChar(0xDC00)), QStringLiteral("x"));
        QVERIFY(errorOf<DomainError>([&key] { PlistCodec::writeBinary(PlistValue(key)); }));
    }
};

VERDANE_TEST_MAIN(ServerJsonTest)
#include "tst_serverjson.moc"
