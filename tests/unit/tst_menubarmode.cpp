/*
 * Gives command lines to the static queries of MenuBarMode and compares their answers with a
 * table. A row holds a whole argument list, program name first, and six expected values; modes()
 * puts the same list to seven queries. The rows pin down how the options are parsed: by exact
 * word, by prefix, or with the next argument as the value.
 */
#include "MenuBar/Shell/MenuBarMode.h"

#include <QtTest>

// Lets an optional string be a table column, so that an option that was not given stays apart from
// one given with an empty value.
Q_DECLARE_METATYPE(std::optional<QString>)

class TestMenuBarMode : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void modes_data();
    void modes();
};

void TestMenuBarMode::modes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<std::optional<QString>>("scenario");
    QTest::addColumn<std::optional<QString>>("exportPath");
    QTest::addColumn<bool>("skipsUpdateCheck");
    QTest::addColumn<bool>("acceptanceRun");

    const std::optional<QString> none;
    auto some = [](const char *text) { return std::optional<QString>(QString::fromUtf8(text)); };
    QTest::newRow("no options") << QStringList{"verdane"} << true << none << none << false << false;
    QTest::newRow("bare preview") << QStringList{"verdane", "--menubar-preview"} << true << some("default") << none
                                  << true << true;
    // The name starts after the first '=' and keeps a later one: a=b.
    QTest::newRow("named preview, later '=' kept")
        << QStringList{"verdane", "--menubar-preview=a=b"} << true << some("a=b") << none << true << true;
    QTest::newRow("preview with empty name") << QStringList{"verdane", "--menubar-preview="} << true << some("")
                                             << none << true << true;
    // A prefix match is enough for the preview; without an '=' the name falls back to default.
    QTest::newRow("preview prefix without '='") << QStringList{"verdane", "--menubar-previewx"} << true
                                                << some("default") << none << true << true;
    QTest::newRow("first preview wins") << QStringList{"verdane", "--menubar-preview=one", "--menubar-preview=two"}
                                        << true << some("one") << none << true << true;
    // The argument after the option is taken as the path whatever it looks like, leading dashes
    // included.
    QTest::newRow("export path") << QStringList{"verdane", "--menubar-export", "--shot.png"} << true << none
                                 << some("--shot.png") << true << true;
    // With no argument after it the option counts as not given, so the update check stays on.
    QTest::newRow("export last") << QStringList{"verdane", "--menubar-export"} << true << none << none << false
                                 << false;
    QTest::newRow("export joined by '='") << QStringList{"verdane", "--menubar-export=a.png"} << true << none << none
                                          << false << false;
    QTest::newRow("first export wins") << QStringList{"verdane", "--menubar-export", "a.png", "--menubar-export",
                                                      "b.png"}
                                       << true << none << some("a.png") << true << true;
    QTest::newRow("no update check") << QStringList{"verdane", "--no-update-check"} << true << none << none << true
                                     << false;
    QTest::newRow("longer flags do not count") << QStringList{"verdane", "--legacy-uix", "--no-update-checks"}
                                               << true << none << none << false << false;
    // The legacy switch turns off the menu bar alone; the preview is still reported.
    QTest::newRow("legacy with preview") << QStringList{"verdane", "--legacy-ui", "--menubar-preview"} << false
                                         << some("default") << none << true << true;
}

void TestMenuBarMode::modes()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, enabled);
    QFETCH(std::optional<QString>, scenario);
    QFETCH(std::optional<QString>, exportPath);
    QFETCH(bool, skipsUpdateCheck);
    QFETCH(bool, acceptanceRun);

    QCOMPARE(MenuBarMode::isEnabled(arguments), enabled);
    QCOMPARE(MenuBarMode::previewScenario(arguments), scenario);
    // Follows the presence of a scenario, not its text, so an empty name opens the popover too.
    QCOMPARE(MenuBarMode::autoOpensPopover(arguments), scenario.has_value());
    QCOMPARE(MenuBarMode::exportPath(arguments), exportPath);
    QCOMPARE(MenuBarMode::skipsUpdateCheck(arguments), skipsUpdateCheck);
    // The duplicate check is bypassed in the rows that are acceptance runs; --no-update-check
    // alone is not one.
    QCOMPARE(MenuBarMode::bypassesDuplicateCheck(arguments), acceptanceRun);
    QCOMPARE(MenuBarMode::isAcceptanceRun(arguments), acceptanceRun);
}

QTEST_GUILESS_MAIN(TestMenuBarMode)
#include "tst_menubarmode.moc"
