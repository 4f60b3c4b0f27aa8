#include "MenuBar/DesignSystem/MBStatusIcon.h"
#include "MenuBar/Shell/MenuBarShellController.h"
#include "TestEnvironment.h"
#include "platform/TrayGlyph.h"

#include <QPainter>
#include <QRandomGenerator>
#include <QtTest>

Q_DECLARE_METATYPE(std::optional<bool>)
Q_DECLARE_METATYPE(std::optional<QColor>)

namespace {

// A grab of the icon's place is this many pixels wide and high, and the glyph fills it.
constexpr int kShotSide = 36;

QImage uniform(const QColor &color)
{
    QImage panel(kShotSide, kShotSide, QImage::Format_RGB32);
    panel.fill(color);
    return panel;
}

// The glyph in `style` as the tray draws it in the icon's place.
QImage drawnGlyph(const TrayGlyph::Style &style)
{
    QImage drawn(kShotSide, kShotSide, QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    QPainter(&drawn).drawImage(
        drawn.rect(), MBStatusIcon::tinted(MenuBarShellController::baseIcon(), style.color, style.outline));
    return drawn;
}

// The glyph shown before the panel is known: outlined.
QImage outlinedGlyph()
{
    return drawnGlyph(TrayGlyph::style({}));
}

// A grab of an icon's place: `panel` behind `glyph`.
QImage iconShot(const QImage &panel, const QImage &glyph)
{
    QImage shot = panel;
    QPainter(&shot).drawImage(0, 0, glyph);
    return shot;
}

// The glyph drawn in `style` over `panel`: how far its pixels stand out from what lies beneath
// each of them, on average over those that differ from it.
qreal glyphContrast(const TrayGlyph::Style &style, const QImage &panel)
{
    const QImage shown = iconShot(panel.convertToFormat(QImage::Format_RGB32), drawnGlyph(style));
    qreal sum = 0;
    int pixels = 0;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            if (shown.pixel(x, y) == panel.pixel(x, y))
                continue;
            sum += TrayGlyph::contrast(shown.pixelColor(x, y), panel.pixelColor(x, y));
            ++pixels;
        }
    }
    return pixels == 0 ? 1 : sum / pixels;
}

} // namespace

class TestTrayGlyph : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // What the tray shows decides: its colours, else the panel read behind the icon, whatever the
    // portal prefers. Not knowing the panel, the glyph is two-tone, and the portal only picks the
    // tone inside. The glyph stands out at 3:1 or more from the panel it was drawn for, and a
    // two-tone one from any panel.
    void style_followsWhatTheTrayShows_data()
    {
        QTest::addColumn<std::optional<bool>>("prefersDark");
        QTest::addColumn<std::optional<QColor>>("trayForeground");
        QTest::addColumn<std::optional<QColor>>("panel");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<QColor>("outline");
        const QColor white(Qt::white);
        const QColor black(Qt::black);
        const std::optional<QColor> dark(QColor(0x20, 0x20, 0x20));
        const std::optional<QColor> light(QColor(0xe8, 0xe8, 0xe8));
        const std::optional<QColor> none;
        const std::optional<bool> noPortal;
        const std::optional<bool> portalDark(true);
        const std::optional<bool> portalLight(false);
        const QColor trayColor(0x2e, 0x34, 0x36);
        QTest::newRow("tray colours, over the panel and the portal")
            << portalDark << std::optional(trayColor) << light << trayColor << QColor();
        QTest::newRow("dark panel") << noPortal << none << dark << white << QColor();
        QTest::newRow("light panel") << noPortal << none << light << black << QColor();
        QTest::newRow("mid-grey panel") << noPortal << none << std::optional(QColor(0x77, 0x77, 0x77)) << black
                                        << QColor();
        QTest::newRow("light panel, portal dark") << portalDark << none << light << black << QColor();
        QTest::newRow("dark panel, portal light") << portalLight << none << dark << white << QColor();
        QTest::newRow("dark panel, portal dark") << portalDark << none << dark << white << QColor();
        QTest::newRow("panel not known") << noPortal << none << none << white << black;
        QTest::newRow("panel not known, portal dark") << portalDark << none << none << white << black;
        QTest::newRow("panel not known, portal light") << portalLight << none << none << black << white;
    }

    void style_followsWhatTheTrayShows()
    {
        QFETCH(std::optional<bool>, prefersDark);
        QFETCH(std::optional<QColor>, trayForeground);
        QFETCH(std::optional<QColor>, panel);
        QFETCH(QColor, color);
        QFETCH(QColor, outline);
        TrayGlyph::Panel said { prefersDark, trayForeground, std::nullopt };
        if (panel) {
            // The glyph's own pixels do not count.
            said.background = TrayGlyph::backgroundColor(iconShot(uniform(*panel), outlinedGlyph()), outlinedGlyph());
            QCOMPARE(said.background, panel);
        }
        const TrayGlyph::Style style = TrayGlyph::style(said);
        QCOMPARE(style.color, color);
        QCOMPARE(style.outline, outline);
        const QList<QColor> shownOn = panel
            ? QList { *panel }
            : QList { QColor(Qt::black), QColor(0x20, 0x20, 0x20), QColor(0x77, 0x77, 0x77), QColor(0xe8, 0xe8, 0xe8),
                  QColor(Qt::white) };
        for (const QColor &background : shownOn) {
            const qreal contrast = glyphContrast(style, uniform(background));
            QVERIFY2(contrast >= 3.0, qPrintable(QStringLiteral("%1 on %2").arg(contrast).arg(background.name())));
        }
    }
    // The panel behind the icon is known only where one colour covers most of what the outlined
    // glyph leaves clear, whatever the colour; the glyph then takes the tone that stands out most
    // from it, else it keeps its outline. Either way it stands out from what lies beneath it.
    void backgroundColor_knownOnlyWhereOneColourCoversMost_data()
    {
        QTest::addColumn<QImage>("panel");
        QTest::addColumn<std::optional<QColor>>("background");
        const QColor dark(0x20, 0x20, 0x20);
        for (const QColor &solid : { dark, QColor(0xf0, 0xf0, 0xf0), QColor(0x80, 0x80, 0x80), QColor(0x10, 0x40, 0xc0),
                 QColor(0xd0, 0x00, 0x00) })
            QTest::addRow("solid %s", qPrintable(solid.name())) << uniform(solid) << std::optional(solid);
        QImage separator = uniform(dark);
        QPainter(&separator).fillRect(QRect(0, 0, 3, kShotSide), QColor(0x90, 0x90, 0x90));
        QTest::newRow("uniform beside a separator") << separator << std::optional(dark);
        QImage stripes = uniform(Qt::black);
        const QList<QColor> stripeColors { Qt::black, Qt::white, Qt::red, Qt::blue, Qt::yellow,
            QColor(0x80, 0x80, 0x80), Qt::green };
        for (int x = 0; x < kShotSide; ++x) {
            for (int y = 0; y < kShotSide; ++y)
                stripes.setPixelColor(x, y, stripeColors.at(x / 7 % stripeColors.size()));
        }
        QTest::newRow("7-px stripes") << stripes << std::optional<QColor>();
        QImage split = uniform(Qt::black);
        QPainter(&split).fillRect(QRect(kShotSide / 2, 0, kShotSide / 2, kShotSide), Qt::white);
        QTest::newRow("black and white halves") << split << std::optional<QColor>();
        QImage noise = uniform(Qt::black);
        QRandomGenerator random(61);
        for (int y = 0; y < kShotSide; ++y) {
            for (int x = 0; x < kShotSide; ++x)
                noise.setPixel(x, y, random.generate() | 0xff000000u);
        }
        QTest::newRow("noise") << noise << std::optional<QColor>();
    }

    void backgroundColor_knownOnlyWhereOneColourCoversMost()
    {
        QFETCH(QImage, panel);
        QFETCH(std::optional<QColor>, background);
        const std::optional<QColor> read
            = TrayGlyph::backgroundColor(iconShot(panel, outlinedGlyph()), outlinedGlyph());
        QCOMPARE(read, background);
        const TrayGlyph::Style style = TrayGlyph::style({ std::nullopt, std::nullopt, read });
        QCOMPARE(style.outline.isValid(), !background);
        if (background) {
            const QColor other = style.color == QColor(Qt::white) ? Qt::black : Qt::white;
            QVERIFY(TrayGlyph::contrast(style.color, *background) >= TrayGlyph::contrast(other, *background));
        }
        const qreal contrast = glyphContrast(style, panel);
        QVERIFY2(contrast >= 3.0, qPrintable(QString::number(contrast)));
    }
};

VERDANE_WIDGET_TEST_MAIN(TestTrayGlyph)
#include "tst_trayglyph.moc"
