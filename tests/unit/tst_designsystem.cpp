/*
 * Checks the building blocks of the menu bar's look: colour and font tokens, measured heights,
 * symbols, layer drawing and snapshot export, partly by comparing values and partly by reading
 * rendered pixels. Stack and Filled are tiny widgets with known geometry and known ink for the
 * measuring and exporting tests. initTestCase points the process's temporary folder at m_temp
 * before the exports run, and the tests that export share that folder, so they remove what they
 * wrote. The emoji test needs the Noto Color Emoji font to be installed.
 */
#include "LogCapture.h"
#include "TestEnvironment.h"

#include "DashboardTheme.h"
#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBFont.h"
#include "MenuBar/DesignSystem/MBLayerLook.h"
#include "MenuBar/DesignSystem/MBSnapshotExporter.h"
#include "MenuBar/DesignSystem/MBSymbols.h"
#include "MenuBar/DesignSystem/MBTextMeasure.h"

#include <QApplication>
#include <QFontInfo>
#include <QGlyphRun>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>
#include <QWidget>

namespace {

// Counts the pixels that carry any ink.
int inkedPixels(const QImage &image)
{
    int count = 0;
    // The comparison adds 1 for each pixel with alpha above 0, so a faint antialiased edge counts
    // as much as solid ink. Results are good for comparing weights, not for measuring area.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > 0;
    return count;
}

// A widget that lays its one child out along its whole width, 30 px below its top.
class Stack : public QWidget
{
public:
    explicit Stack(bool withChild)
    {
        if (withChild)
            m_child = new QWidget(this);
    }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        // The child's bottom edge depends on the width: 30 + 100 / 8 = 42 at width 100, but 80 at
        // width 400. That makes the width used for measuring visible in the result.
        if (m_child)
            m_child->setGeometry(0, 30, width(), width() / 8);
    }

private:
    QWidget *m_child = nullptr;
};

// Paints one flat colour, so a single pixel read back from an exported image shows whether the
// widget was rendered.
class Filled : public QWidget
{
protected:
    // The temporary painter ends with the statement, as it must before paintEvent returns.
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), QColor(10, 20, 30)); }
};

} // namespace

class DesignSystemTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Exports land in a temporary folder of this test's own.
        QVERIFY(m_temp.isValid());
        // On Unix QDir::tempPath reads TMPDIR, so this has to happen before the first export. The
        // next line proves that Qt picked it up; otherwise files would land in the machine's
        // shared folder.
        qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
        QCOMPARE(QDir::tempPath(), QDir(m_temp.path()).canonicalPath());
    }

    void colors_data()
    {
        QTest::addColumn<QColor>("token");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("background") << MBColor::background() << QColor(247, 247, 247);
        QTest::newRow("secondaryBluePressed") << MBColor::secondaryBluePressed() << QColor(0, 120, 195);
        QTest::newRow("homeActionDownloadPressed") << MBColor::homeActionDownloadPressed() << QColor(0, 120, 195);
        QTest::newRow("surface is white") << MBColor::surface() << QColor(Qt::white);
        // An opacity of 0.7 is 178.5 of 255, stored as 179 in eight bits.
        QTest::newRow("toastBackground") << MBColor::toastBackground() << QColor(0, 0, 0, 179);
        QTest::newRow("panelBackdrop") << MBColor::panelBackdrop() << QColor(0, 0, 0, 77);
        QTest::newRow("sharesRowHover") << MBColor::sharesRowHover() << QColor(36, 122, 77, 15);
        QTest::newRow("unused fieldBorderHover") << MBColor::fieldBorderHover() << QColor(238, 238, 238);
        QTest::newRow("unused homeMenuShadow") << MBColor::homeMenuShadow() << QColor(25, 42, 32);
    }

    void colors()
    {
        QFETCH(QColor, token);
        QFETCH(QColor, expected);
        // Comparing the eight-bit ARGB values as hex lets a colour made from fractions equal one
        // made from integers, and makes a failure readable.
        QCOMPARE(QString::number(token.rgba(), 16), QString::number(expected.rgba(), 16));
    }

    void colors_areMadeOnce()
    {
        // Equal addresses show that both calls return a reference to one stored object rather than
        // a new colour.
        QCOMPARE(&MBColor::homeCardSurface(), &MBColor::homeCardSurface());
        QCOMPARE(MBColor::secondaryBluePressed().redF(), 0.0f);
        // The tolerance rules out a colour built from the integer 179, since 179 / 255 is about
        // 0.70196 and misses 0.7 by about 0.002. The token has to be made from the fraction.
        QVERIFY(qAbs(MBColor::toastBackground().alphaF() - 0.7) < 1e-4);
    }

    void fonts_onePointIsOnePixel_data()
    {
        QTest::addColumn<QFont>("font");
        QTest::addColumn<qreal>("pixels");
        QTest::addColumn<int>("weight");
        QTest::newRow("body") << MBFont::body() << 14.0 << int(QFont::Normal);
        QTest::newRow("button") << MBFont::button() << 14.0 << int(QFont::Medium);
        QTest::newRow("homeAvatar") << MBFont::homeAvatar() << 18.0 << int(QFont::Bold);
        QTest::newRow("homeBadge") << MBFont::homeBadge() << 10.0 << int(QFont::DemiBold);
        // QFont takes pixel sizes only as integers, so a size such as 10.5 has to be carried as a
        // point size.
        QTest::newRow("fractional") << MBFont::system(10.5, QFont::Bold) << 10.5 << int(QFont::Bold);
    }

    void fonts_onePointIsOnePixel()
    {
        QFETCH(QFont, font);
        QFETCH(qreal, pixels);
        QFETCH(int, weight);
        QCOMPARE(font.weight(), QFont::Weight(weight));
        // The order of families is the fallback order: Latin text comes from the first, and
        // Chinese characters missing there are looked up in the second.
        QVERIFY(font.families().startsWith(QStringLiteral("DejaVu Sans")));
        QCOMPARE(font.families().value(1), QStringLiteral("Noto Sans CJK SC"));
        // The font asks for the size in logical pixels; the engine draws glyphs at whole pixels.
        QWidget widget;
        widget.setFont(font);
        // A point is 1/72 inch, so pixels are points times dpi over 72. At 96 dpi a 14-pixel font
        // has to ask for 10.5 points: 10.5 * 96 / 72 = 14.
        QVERIFY(qAbs(font.pointSizeF() * widget.logicalDpiY() / 72 - pixels) < 0.001);
        // For the fractional row qRound(10.5) gives 11, the whole size at which glyphs are drawn.
        QCOMPARE(QFontInfo(widget.font()).pixelSize(), qRound(pixels));
    }

    void fonts_sharedAndMeasures()
    {
        // These names stand for equal fonts; giving one of them a size or weight of its own breaks
        // these two lines.
        QCOMPARE(MBFont::body(), MBFont::tabItem());
        QCOMPARE(MBFont::body(), MBFont::placeholder());
        QVERIFY(MBFont::button() != MBFont::body());

        const QFont font = MBFont::body();
        const QFontMetricsF metrics(font);
        const qreal height = MBFont::lineHeight(font);
        // Rounding up to a whole pixel means a box of this height is never shorter than the line.
        // Leading is part of it, not just ascent and descent.
        QCOMPARE(height, std::ceil(metrics.ascent() + metrics.descent() + metrics.leading()));
        QCOMPARE(MBFont::textWidth(QString(), font), 0.0);
        const qreal one = MBFont::textWidth(QStringLiteral("同步"), font);
        QVERIFY(one > 0);
        QCOMPARE(one, std::ceil(metrics.horizontalAdvance(QStringLiteral("同步"))));
        // A fractional size measures between its whole neighbours.
        const qreal narrow = MBFont::textWidth(QStringLiteral("Upload"), MBFont::system(10, QFont::Bold));
        const qreal middle = MBFont::textWidth(QStringLiteral("Upload"), MBFont::system(10.5, QFont::Bold));
        const qreal wide = MBFont::textWidth(QStringLiteral("Upload"), MBFont::system(11, QFont::Bold));
        // Widths are rounded up to whole pixels, so the middle one may equal a neighbour; only the
        // outer two have to differ.
        QVERIFY(narrow <= middle && middle <= wide && narrow < wide);
    }

    void fonts_emojiDrawFromTheColourFont_data()
    {
        QTest::addColumn<QFont>("font");
        QTest::addColumn<QString>("text");
        QTest::newRow("popover, notice") << MBFont::notice() << QStringLiteral("📝 欢迎");
        QTest::newRow("popover, hint") << MBFont::noticeText() << QStringLiteral("Thanks 🙌");
        QTest::newRow("dashboard") << DashTheme::font(13, QFont::Normal) << QStringLiteral("🙌");
    }

    // An emoji is drawn from the colour emoji font, never as the box of a missing glyph.
    void fonts_emojiDrawFromTheColourFont()
    {
        QFETCH(QFont, font);
        QFETCH(QString, text);
        // QTextLayout picks a font for each piece of text just as drawing would, so the fallback
        // can be seen without painting. glyphRuns needs the begin, create, end sequence to have
        // run first.
        QTextLayout layout(text, font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        bool emojiRun = false;
        for (const QGlyphRun &run : layout.glyphRuns()) {
            // Index 0 is the missing-glyph box by font convention, so its presence means no font
            // in the chain had the character.
            QVERIFY2(!run.glyphIndexes().contains(0), qPrintable(run.rawFont().familyName()));
            // The plain text around the emoji comes from other fonts, so one run from the emoji
            // font is enough.
            emojiRun = emojiRun || run.rawFont().familyName() == QStringLiteral("Noto Color Emoji");
        }
        QVERIFY(emojiRun);
    }

    void naturalHeight()
    {
        Stack empty(false);
        empty.setGeometry(5, 6, 70, 80);
        // With no child there is nothing to measure, and the result is 0 rather than the widget's
        // current height of 80.
        QCOMPARE(MBTextMeasure::naturalHeight(&empty), 0.0);
        QCOMPARE(empty.geometry(), QRect(5, 6, 70, 80));

        Stack stack(true);
        stack.setGeometry(0, 0, 100, 10);
        // The expected 80 shows that measuring is done at a width of 400, not at the current 100,
        // which would give 42. The next line checks that the temporary resize is undone.
        QCOMPARE(MBTextMeasure::naturalHeight(&stack), 30.0 + 400 / 8);
        QCOMPARE(stack.geometry(), QRect(0, 0, 100, 10));
    }

    void symbols()
    {
        // An unknown name and an empty one both give a null image, so callers can test isNull
        // instead of drawing an empty square.
        QVERIFY(MBSymbols::image(QStringLiteral("no.such.symbol"), 16).isNull());
        QVERIFY(MBSymbols::image(QString(), 16).isNull());

        const QImage tinted = MBSymbols::image(QStringLiteral("xmark"), 32, MBColor::primaryGreen());
        QCOMPARE(tinted.size(), QSize(32, 32));
        // The cross passes through the middle in the tint; the corners stay clear.
        QCOMPARE(tinted.pixelColor(16, 16).toRgb(), MBColor::primaryGreen());
        QCOMPARE(tinted.pixelColor(0, 31).alpha(), 0);

        // White parts of a symbol are holes, not tinted ink.
        const QImage check = MBSymbols::image(QStringLiteral("checkmark.circle.fill"), 48, Qt::red);
        QCOMPARE(check.pixelColor(24, 6).toRgb(), QColor(Qt::red));
        // This point lies in the tick. A little alpha is allowed because antialiasing at the edge
        // of the hole may leave some ink.
        QVERIFY(check.pixelColor(20, 30).alpha() < 40);

        // A flag keeps its colours and its shape: 3:2, centred in the square.
        const QImage spain = MBSymbols::image(QStringLiteral("flag_es"), 30);
        // In a 30-pixel square a 3:2 flag is 30 by 20 and leaves 5 clear rows above and below. Row
        // 15 is in the yellow band, row 7 in the upper red one, and row 2 is outside the flag.
        QCOMPARE(spain.pixelColor(15, 15).toRgb(), QColor(0xF1, 0xBF, 0x00));
        QCOMPARE(spain.pixelColor(15, 7).toRgb(), QColor(0xAA, 0x15, 0x1B));
        QCOMPARE(spain.pixelColor(15, 2).alpha(), 0);
        QVERIFY(!MBSymbols::image(QStringLiteral("Icon"), 18).isNull());

        const int regular = inkedPixels(MBSymbols::image(QStringLiteral("xmark"), 32, Qt::black));
        const int bold = inkedPixels(MBSymbols::image(QStringLiteral("xmark"), 32, Qt::black, QFont::Bold));
        QVERIFY(bold > regular);
    }

    void dashSymbol_drawsFromTheRegistry()
    {
        const QImage missing = DashSymbol::image(QStringLiteral("no.such.symbol"));
        // Unlike MBSymbols::image, DashSymbol::image answers an unknown name with a clear image,
        // not a null one. The size is 16 when none is passed.
        QCOMPARE(missing.size(), QSize(16, 16));
        QCOMPARE(inkedPixels(missing), 0);

        const QImage star = DashSymbol::image(QStringLiteral("star"), 24);
        QCOMPARE(star.size(), QSize(24, 24));
        QVERIFY(inkedPixels(star) > 0);
        QVERIFY(inkedPixels(DashSymbol::image(QStringLiteral("star"), 24, QFont::Bold)) > inkedPixels(star));
    }

    void layerLook_borderInsideAndShadowBelow()
    {
        // The image covers 120 by 120 points at two pixels per point, so it is 240 pixels wide.
        // The ratio is set before painting so that the painter works in points.
        QImage image(QSize(120, 120) * 2, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        image.fill(Qt::white);
        MBLayerLook look;
        look.fill = QColor(0, 0, 255);
        look.borderColor = QColor(255, 0, 0);
        look.borderWidth = 1;
        look.cornerRadius = 8;
        look.shadowColor = Qt::black;
        look.shadowOpacity = 0.5;
        look.shadowRadius = 8;
        // A negative y moves the shadow down, as the checks below show; the axis of the offset
        // points up, against Qt's usual direction.
        look.shadowOffset = QPointF(0, -6);
        {
            // The inner scope ends the painter before the pixels are read.
            QPainter painter(&image);
            look.paint(painter, QRectF(30, 30, 60, 60));
        }
        // Device pixels: the box spans 60..180; its 1-point border is the first two pixels inside.
        QCOMPARE(image.pixelColor(120, 60), QColor(255, 0, 0));
        QCOMPARE(image.pixelColor(120, 61), QColor(255, 0, 0));
        // The third pixel is already fill, so the border lies wholly inside the box and is not
        // centred on its edge.
        QCOMPARE(image.pixelColor(120, 62), QColor(0, 0, 255));
        QCOMPARE(image.pixelColor(120, 120), QColor(0, 0, 255));
        // A rounded corner leaves the very corner pixel to the shadow or the background.
        QVERIFY(image.pixelColor(60, 60) != QColor(255, 0, 0));
        // The shadow falls below the box, darker there than the same distance above it.
        const int below = image.pixelColor(120, 190).lightness();
        const int above = image.pixelColor(120, 50).lightness();
        QVERIFY2(below < above, qPrintable(QStringLiteral("%1 %2").arg(below).arg(above)));
        QVERIFY(below < 255);

        MBLayerLook flat;
        QCOMPARE(flat.shadowMargins(), QMarginsF());
        // For a radius of 8 the shadow spreads 12 above and below, and the offset shifts that by
        // 6: 18 below and 6 above. A look without a shadow needs no margin.
        QCOMPARE(look.shadowMargins().bottom(), 12.0 + 6);
        QCOMPARE(look.shadowMargins().top(), 12.0 - 6);
    }

    void snapshot_sizeAndPlace_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<QString>("requested");
        QTest::addColumn<QSize>("pixels");
        // The requested folder does not exist and is ignored; just the last part of the path is
        // kept, and the file goes to the temporary folder.
        QTest::newRow("popover at 2x") << QSize(400, 300) << 2.0 << QStringLiteral("/no/such/folder/shot.png")
                                       << QSize(800, 600);
        QTest::newRow("scale 1") << QSize(123, 45) << 1.0 << QStringLiteral("shot.png") << QSize(123, 45);
        // 3 * 1.5 = 4.5 becomes 5 and 5 * 1.5 = 7.5 becomes 8.
        QTest::newRow("halves round up") << QSize(3, 5) << 1.5 << QStringLiteral("odd.png") << QSize(5, 8);
        // The slash is dropped and the file is called "named". It has no suffix, so QImage has to
        // recognise the format by its content.
        QTest::newRow("trailing slash") << QSize(10, 10) << 2.0 << QStringLiteral("/x/named/") << QSize(20, 20);
    }

    void snapshot_sizeAndPlace()
    {
        QFETCH(QSize, size);
        QFETCH(qreal, scale);
        QFETCH(QString, requested);
        QFETCH(QSize, pixels);
        Filled view;
        view.resize(size);
        LogCapture log;
        QVERIFY(MBSnapshotExporter::write(&view, scale, QUrl::fromLocalFile(requested)));
        QString name = requested;
        // Finds the name the way the exporter is expected to: without the trailing slashes first,
        // since the last section would otherwise be empty.
        while (name.endsWith(QLatin1Char('/')))
            name.chop(1);
        const QString target = QDir(QDir::tempPath()).filePath(name.section(QLatin1Char('/'), -1));
        const QImage written(target);
        QCOMPARE(written.size(), pixels);
        QCOMPARE(written.pixelColor(pixels.width() / 2, pixels.height() / 2), QColor(10, 20, 30));
        QVERIFY(log.contains(QStringLiteral("[MenuBar] 快照已导出 %1x%2px → %3")
                                 .arg(pixels.width())
                                 .arg(pixels.height())
                                 .arg(target)));
        QFile::remove(target);
    }

    void snapshot_failures_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("requested");
        QTest::addColumn<QString>("line");
        QTest::newRow("zero height") << QSize(400, 0) << QStringLiteral("zero.png")
                                     << QStringLiteral("[MenuBar] 快照导出失败：视图尺寸为零 (0.0, 0.0, 400.0, 0.0)");
        // Here and in the two rows below the path yields no usable file name: nothing at all, or
        // the name of a folder. The rest of the log line is left open, so only its start is
        // compared.
        QTest::newRow("no name") << QSize(4, 4) << QStringLiteral("/") << QStringLiteral("[MenuBar] 快照导出失败：");
        QTest::newRow("dot") << QSize(4, 4) << QStringLiteral("/a/.") << QStringLiteral("[MenuBar] 快照导出失败：");
        QTest::newRow("dot dot") << QSize(4, 4) << QStringLiteral("..") << QStringLiteral("[MenuBar] 快照导出失败：");
    }

    void snapshot_failures()
    {
        QFETCH(QSize, size);
        QFETCH(QString, requested);
        QFETCH(QString, line);
        Filled view;
        view.resize(size);
        // Comparing the folder before and after shows that a failed export leaves no partial or
        // temporary file behind.
        const QStringList before = QDir(QDir::tempPath()).entryList(QDir::Files);
        LogCapture log;
        QVERIFY(!MBSnapshotExporter::write(&view, 2, QUrl::fromLocalFile(requested)));
        QVERIFY(log.contains(line));
        QVERIFY(!log.contains(QStringLiteral("快照已导出")));
        QCOMPARE(QDir(QDir::tempPath()).entryList(QDir::Files), before);
    }

    void snapshot_replacesAndNeverFollowsALink()
    {
        const QString target = QDir(QDir::tempPath()).filePath(QStringLiteral("planted.png"));
        const QString victim = QDir(QDir::tempPath()).filePath(QStringLiteral("victim.txt"));
        // QFile::link does not overwrite, so a leftover file under this name would make the set-up
        // fail.
        QFile::remove(target);
        {
            QFile file(victim);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("keep me");
        }
        // The name the exporter will use now points at another file. The export has to replace the
        // link itself; writing through it would destroy the other file's text.
        QVERIFY(QFile::link(victim, target));
        Filled view;
        view.resize(4, 4);
        QVERIFY(MBSnapshotExporter::write(&view, 1, QUrl::fromLocalFile(QStringLiteral("planted.png"))));
        QVERIFY(!QFileInfo(target).isSymLink());
        QCOMPARE(QImage(target).size(), QSize(4, 4));
        QFile file(victim);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep me"));

        // The second export meets a regular file. The new size differs from the first, so an old
        // image left in place could not pass.
        view.resize(6, 2);
        QVERIFY(MBSnapshotExporter::write(&view, 1, QUrl::fromLocalFile(QStringLiteral("planted.png"))));
        QCOMPARE(QImage(target).size(), QSize(6, 2));
        QFile::remove(target);
        QFile::remove(victim);
    }

private:
    // A member, not a local, because TMPDIR names this folder until the end of the run; it is
    // deleted together with the test object.
    QTemporaryDir m_temp;
};

VERDANE_WIDGET_TEST_MAIN(DesignSystemTest)
#include "tst_designsystem.moc"
