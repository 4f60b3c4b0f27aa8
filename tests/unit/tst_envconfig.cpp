/*
 * Checks how EnvConfig gets an account and a password, first from plain text and then from the
 * file named in the VERDANE_ENV_FILE environment variable. The parse rows fix the rules for line
 * breaks, comments, quotes and missing values. The load rows show that the variable, the file and
 * valid UTF-8 are all needed, and an empty optional stands for no credentials in both.
 */
#include "TestEnvironment.h"
#include "TestFiles.h"

#include "EnvConfig.h"

// Lets the optional be used as a test column; it has to stand outside the namespace and before the
// first addColumn.
Q_DECLARE_METATYPE(std::optional<EnvConfig::Credentials>)

namespace {
std::optional<EnvConfig::Credentials> creds(const char *account, const char *password)
{
    return EnvConfig::Credentials{QString::fromUtf8(account), QString::fromUtf8(password)};
}
} // namespace

class TestEnvConfig : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
    void loadCredentials_readsOnlyTheNamedFile_data();
    void loadCredentials_readsOnlyTheNamedFile();
};

void TestEnvConfig::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<EnvConfig::Credentials>>("expected");
    QTest::newRow("two lines") << QStringLiteral("me@x.cn\nsecret") << creds("me@x.cn", "secret");
    QTest::newRow("crlf") << QStringLiteral("me@x.cn\r\nsecret\r\n") << creds("me@x.cn", "secret");
    // U+2028, the Unicode line separator, ends a line just like a newline.
    QTest::newRow("other breaks") << QStringLiteral("a\u2028b") << creds("a", "b");
    QTest::newRow("comments and blanks") << QStringLiteral("# dev\n\n  \nme\n# between\n\tpw\n# after")
                                         << creds("me", "pw");
    // Spaces are trimmed again after the quotes are removed, so quoting does not protect them.
    QTest::newRow("quotes with inner spaces") << QStringLiteral("\"  me  \"\n'pw'") << creds("me", "pw");
    // The comment test applies to the unquoted text, so this line is skipped and "me" becomes the
    // account.
    QTest::newRow("comment inside quotes") << QStringLiteral("\"#not a value\"\nme\npw") << creds("me", "pw");
    // One character cannot be both the opening and the closing quote, so it is kept as the value.
    QTest::newRow("lone quote stays") << QStringLiteral("\"\npw") << creds("\"", "pw");
    QTest::newRow("mismatched quotes stay") << QStringLiteral("\"me'\npw") << creds("\"me'", "pw");
    QTest::newRow("one pair only") << QStringLiteral("\"\"me\"\"\npw") << creds("\"me\"", "pw");
    QTest::newRow("third line ignored") << QStringLiteral("a\nb\nc") << creds("a", "b");
    QTest::newRow("single line") << QStringLiteral("only") << std::optional<EnvConfig::Credentials>();
    // Nothing is left between the quotes, and a single remaining value is not enough for a result.
    QTest::newRow("empty quotes are empty") << QStringLiteral("\"\"\npw") << std::optional<EnvConfig::Credentials>();
    QTest::newRow("empty") << QString() << std::optional<EnvConfig::Credentials>();
}

void TestEnvConfig::parse()
{
    QFETCH(QString, text);
    QFETCH(std::optional<EnvConfig::Credentials>, expected);
    const auto result = EnvConfig::parse(text);
    // Compared first, because reading through an empty optional below would be undefined
    // behaviour.
    QCOMPARE(result.has_value(), expected.has_value());
    if (expected) {
        QCOMPARE(result->account, expected->account);
        QCOMPARE(result->password, expected->password);
    }
}

void TestEnvConfig::loadCredentials_readsOnlyTheNamedFile_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file at the path
    QTest::addColumn<bool>("setVariable");
    QTest::addColumn<bool>("expected");
    QTest::newRow("named file") << QByteArray("me\npw") << true << true;
    QTest::newRow("variable unset") << QByteArray("me\npw") << false << false;
    QTest::newRow("missing file") << QByteArray() << true << false;
    // The account line is fine here, but bad bytes in the second line reject the whole file.
    QTest::newRow("not UTF-8") << QByteArray("me\n\xff\xfe pw") << true << false;
}

void TestEnvConfig::loadCredentials_readsOnlyTheNamedFile()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, setVariable);
    QFETCH(bool, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dev.env"));
    if (!content.isEmpty())
        TestFiles::writeRaw(path, content);
    if (setVariable)
        qputenv("VERDANE_ENV_FILE", QFile::encodeName(path));
    else
        qunsetenv("VERDANE_ENV_FILE");
    const auto credentials = EnvConfig::loadCredentials();
    // Removed before the comparison, since a failing QCOMPARE returns at once and would leave the
    // variable set for the next row.
    qunsetenv("VERDANE_ENV_FILE");
    QCOMPARE(credentials.has_value(), expected);
    if (expected)
        QCOMPARE(*credentials, (EnvConfig::Credentials{QStringLiteral("me"), QStringLiteral("pw")}));
}

VERDANE_TEST_MAIN(TestEnvConfig)
#include "tst_envconfig.moc"
