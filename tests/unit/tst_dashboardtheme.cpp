/*
 * Tests the dashboard's relative times, date patterns, text lookup, colours, symbols and fonts.
 * Most checks are tables of input and expected output, with rows placed at the limits where the
 * result changes. Two pieces of shared state matter: the language setting, written once before the
 * first test, and the application palette, which the colour test swaps and then puts back.
 */
#include "TestEnvironment.h"

#include "DashboardTheme.h"
#include "platform/UserDefaults.h"

#include <QApplication>

class DashboardThemeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this once before the other slots. The relative times below are expected in
    // Chinese, so the language must be set before they are formatted.
    void initTestCase()
    {
        UserDefaults::standard().setString(QStringLiteral("selectedLanguage"), QStringLiteral("zh-Hans"));
    }

    // Units are cut off, not rounded: 3599 s is 59.98 minutes and shows 59. A time in the future
    // counts as just now.
    void relative_data()
    {
        QTest::addColumn<double>("secondsAgo");
        QTest::addColumn<QString>("text"); // empty: the full date

        // A double, so that sums such as day - 1 have the type the column declares.
        const double day = 86400;
        QTest::newRow("now") << 0.0 << QStringLiteral("刚刚");
        QTest::newRow("future") << -30.0 << QStringLiteral("刚刚");
        QTest::newRow("59.9 s") << 59.9 << QStringLiteral("刚刚");
        QTest::newRow("60 s") << 60.0 << QStringLiteral("1 分钟前");
        QTest::newRow("3599 s") << 3599.0 << QStringLiteral("59 分钟前");
        QTest::newRow("3600 s") << 3600.0 << QStringLiteral("1 小时前");
        QTest::newRow("a day less a second") << day - 1 << QStringLiteral("23 小时前");
        QTest::newRow("a day") << day << QStringLiteral("1 天前");
        // 518400 + 82800 = 601200 s, which is 6.96 days and still shows 6. From 604800 s on, the
        // full date takes over.
        QTest::newRow("six days 23 hours") << 6 * day + 23 * 3600 << QStringLiteral("6 天前");
        QTest::newRow("seven days") << 7 * day << QString();
    }

    void relative()
    {
        QFETCH(double, secondsAgo);
        QFETCH(QString, text);
        const QDateTime now = QDateTime::currentDateTime();
        // Working in milliseconds keeps the fraction of 59.9 s. Both times derive from one reading
        // of the clock, so a slow run cannot push a row over its limit.
        const QDateTime then = now.addMSecs(-qint64(secondsAgo * 1000));
        const QString expected = text.isEmpty() ? DashTime::fullFormatter().string(then) : text;
        QCOMPARE(DashTime::relative(then, now), expected);
        // Without this, an empty result from the full formatter would match an equally empty
        // expectation.
        QVERIFY(!expected.isEmpty());
    }

    void mediumDateTimePattern_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        // 2026-03-04 17:05:09 local time.
        QTest::newRow("en_US") << "en_US" << "Mar 4, 2026 5:05:09 PM";
        QTest::newRow("zh_CN") << "zh_CN" << "2026年3月4日 17:05:09";
        QTest::newRow("de_DE") << "de_DE" << "4. März 2026 17:05:09";
        // Their own long time patterns hold a day period "B" and a bracketed zone that Qt prints as they stand.
        QTest::newRow("zh_TW") << "zh_TW"
                               << "2026年3月4日 17:05:09";
        QTest::newRow("es_ES") << "es_ES"
                               << "4 de mar de 2026 17:05:09";
        // Korean puts the day period before the hour, so the pattern must keep the marker's place
        // as well as the 12-hour clock.
        QTest::newRow("ko_KR, marker first") << "ko_KR"
                                             << "2026년 3월 4일 오후 5:05:09";
    }

    // The same locale builds the pattern and fills it in, so month names and day periods are its
    // own. An hour of 17 shows whether the clock has 12 or 24 hours.
    void mediumDateTimePattern()
    {
        QFETCH(QString, locale);
        QFETCH(QString, text);
        const QLocale chosen(locale);
        const QDateTime time(QDate(2026, 3, 4), QTime(17, 5, 9));
        QCOMPARE(chosen.toString(time, DashTime::mediumDateTimePattern(chosen)), text);
    }

    void timeFormatter_isTwentyFourHour()
    {
        QCOMPARE(DashTime::timeFormatter().pattern(), QStringLiteral("HH:mm"));
        QCOMPARE(DashTime::timeFormatter().string(QDateTime(QDate(2026, 3, 4), QTime(17, 5, 9))), QStringLiteral("17:05"));
    }

    // With no arguments the text is not treated as a format, so a lone percent sign survives. With
    // arguments, %2$@ takes the second one and %1$d the first, which gives "x · 3".
    void dashL_data()
    {
        QTest::addColumn<QString>("defaultText");
        QTest::addColumn<QList<MBFormatArgument>>("arguments");
        QTest::addColumn<QString>("text");

        QTest::newRow("plain default") << "未命名书签" << QList<MBFormatArgument>() << "未命名书签";
        QTest::newRow("percent kept without arguments")
            << "%d 天前 100%" << QList<MBFormatArgument>() << "%d 天前 100%";
        QTest::newRow("filled") << "%d 分钟前" << QList<MBFormatArgument> { 5 } << "5 分钟前";
        QTest::newRow("positional") << "%2$@ · %1$d" << QList<MBFormatArgument> { 3, QStringLiteral("x") } << "x · 3";
    }

    void dashL()
    {
        QFETCH(QString, defaultText);
        QFETCH(QList<MBFormatArgument>, arguments);
        QFETCH(QString, text);
        // The leading :: is needed because the slot of the same name hides the global function
        // inside this class. The key is meant to have no entry, so the default text is used.
        QCOMPARE(::dashL(QStringLiteral("dash.test.no_such_key"), defaultText, arguments), text);
    }

    // Alpha is limited to 0 through 1 and then scaled: 0.5 * 255 = 127.5, which rounds up to 128.
    void dashRGB_data()
    {
        QTest::addColumn<double>("alpha");
        QTest::addColumn<int>("alpha255");

        QTest::newRow("opaque by default") << 1.0 << 255;
        QTest::newRow("above one is opaque") << 1.5 << 255;
        QTest::newRow("zero is transparent") << 0.0 << 0;
        QTest::newRow("below zero is transparent") << -1.0 << 0;
        QTest::newRow("half") << 0.5 << 128;
    }

    void dashRGB()
    {
        QFETCH(double, alpha);
        QFETCH(int, alpha255);
        const QColor color = DashColor::dashRGB(246, 30, 0, alpha);
        QCOMPARE(color.red(), 246);
        QCOMPARE(color.green(), 30);
        QCOMPARE(color.blue(), 0);
        QCOMPARE(color.alpha(), alpha255);
        QCOMPARE(DashColor::r255(246, 30, 0, alpha).dashCG(), color);
    }

    // A colour can be asked for a named appearance or, without an argument, for the current one,
    // which follows the application palette.
    void dynamicColours_followAppearance()
    {
        QCOMPARE(DashTheme::windowBackground().dashCG(DashAppearance::Light), QColor(246, 246, 248));
        QCOMPARE(DashTheme::windowBackground().dashCG(DashAppearance::Dark), QColor(30, 30, 32));
        QCOMPARE(DashTheme::cardFill().dashCG(DashAppearance::Light), QColor(Qt::white));
        QCOMPARE(DashTheme::hoverFill().dashCG(DashAppearance::Light), QColor(0, 0, 0, 26));
        QCOMPARE(DashTheme::hoverFill().dashCG(DashAppearance::Dark), QColor(255, 255, 255, 22));
        QVERIFY(DashTheme::hoverFill().isCatalog());
        QVERIFY(!DashTheme::onAccent().isCatalog());

        // The palette belongs to the whole application, so it is saved here and restored at the
        // end.
        const QPalette original = QApplication::palette();
        QCOMPARE(DashColor::effectiveAppearance(), DashAppearance::Light);
        QCOMPARE(DashTheme::inputFill().dashCG(), QColor(250, 250, 250));
        // Qt derives a full palette from this one dark button colour, window colour included, and
        // that is enough to turn the effective appearance dark.
        QApplication::setPalette(QPalette(QColor(40, 40, 40)));
        QCOMPARE(DashColor::effectiveAppearance(), DashAppearance::Dark);
        QCOMPARE(DashTheme::inputFill().dashCG(), QColor(37, 37, 39));
        QCOMPARE(DashTheme::inputFill().dashCG(0.5).alpha(), 128);
        // The accent is not a fixed colour; it is the highlight of whichever palette is set.
        QCOMPARE(DashTheme::accent().dashCG(), QApplication::palette().color(QPalette::Highlight));
        QApplication::setPalette(original);
    }

    // An unknown name still gives an image of the requested size, 16 by default, whose centre
    // pixel is fully transparent.
    void symbol_missingGivesEmptyImage()
    {
        QImage image = DashSymbol::image(QStringLiteral("no.such.symbol"));
        QCOMPARE(image.size(), QSize(16, 16));
        QCOMPARE(image.pixelColor(8, 8).alpha(), 0);
        QCOMPARE(DashSymbol::image(QStringLiteral("no.such.symbol"), 24).size(), QSize(24, 24));
    }

    // Sizes are in pixels; a font set in points would report a pixelSize() of -1.
    void fonts()
    {
        const QFont font = DashTheme::font(13, QFont::Bold);
        QCOMPARE(font.pixelSize(), 13);
        QCOMPARE(font.weight(), QFont::Bold);
        QCOMPARE(DashTheme::monoFont(11).pixelSize(), 11);
        QCOMPARE(DashTheme::monoFont(11).weight(), QFont::Normal);
    }
};

// The palette and font checks need a running QApplication, hence the widget form of the main
// macro.
VERDANE_WIDGET_TEST_MAIN(DashboardThemeTest)
#include "tst_dashboardtheme.moc"
