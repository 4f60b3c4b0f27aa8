#include "MenuBar/DesignSystem/MBStatusIcon.h"
#include "MenuBar/Shell/MenuBarShellController.h"
#include "TestEnvironment.h"
#include "platform/TrayGlyph.h"

#include <QPainter>
#include <QtTest>

Q_DECLARE_METATYPE(std::optional<bool>)
Q_DECLARE_METATYPE(std::optional<QColor>)

namespace {

// A grab of an icon's place: a panel of `panel` colour behind a glyph of `glyph` colour that
// covers two fifths of it.
QImage iconShot(const QColor &panel, const QColor &glyph)
{
    QImage shot(22, 22, QImage::Format_RGB32);
    shot.fill(panel);
    QPainter painter(&shot);
    painter.fillRect(QRect(2, 2, 18, 6), glyph);
    painter.fillRect(QRect(2, 12, 18, 4), glyph);
    painter.fillRect(QRect(8, 8, 4, 4), glyph);
    return shot;
}

// The glyph drawn in `style` over a panel of `panel` colour: how far its most distinct pixel
// stands out from the panel.
qreal glyphContrast(const TrayGlyph::Style &style, const QColor &panel)
{
    const QImage base = MenuBarShellController::baseIcon();
    QImage shown(base.size(), QImage::Format_RGB32);
    shown.fill(panel);
    QPainter painter(&shown);
    painter.drawImage(QPoint(0, 0),
        MBStatusIcon::tinted(base, style.color, style.outline).convertToFormat(QImage::Format_ARGB32_Premultiplied));
    painter.end();
    qreal best = 1;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x)
            best = std::max(best, TrayGlyph::contrast(shown.pixelColor(x, y), panel));
    }
    return best;
}

} // namespace

class TestTrayGlyph : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // What the desktop says, in order: the portal, the tray's colours, the panel read behind the
    // icon; knowing nothing, outlined. Every panel sees the glyph at 3:1 or more.
    void style_followsWhatTheDesktopSays_data()
    {
        QTest::addColumn<std::optional<bool>>("prefersDark");
        QTest::addColumn<std::optional<QColor>>("trayForeground");
        QTest::addColumn<QColor>("panel");
        QTest::addColumn<bool>("sampled");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<QColor>("outline");
        const QColor white(Qt::white);
        const QColor black(Qt::black);
        const QColor dark(0x20, 0x20, 0x20);
        const QColor light(0xe8, 0xe8, 0xe8);
        const std::optional<QColor> noTray;
        const std::optional<bool> noPortal;
        QTest::newRow("portal dark, over the tray's colours")
            << std::optional(true) << std::optional(black) << dark << true << white << QColor();
        QTest::newRow("portal light") << std::optional(false) << noTray << light << false << black << QColor();
        QTest::newRow("tray colours, over the sampled panel") << noPortal << std::optional(QColor(0xee, 0xee, 0xec))
                                                              << dark << true << QColor(0xee, 0xee, 0xec) << QColor();
        QTest::newRow("sampled dark panel") << noPortal << noTray << dark << true << white << QColor();
        QTest::newRow("sampled light panel") << noPortal << noTray << light << true << black << QColor();
        QTest::newRow("sampled mid-grey panel")
            << noPortal << noTray << QColor(0x77, 0x77, 0x77) << true << black << QColor();
        QTest::newRow("none, dark panel") << noPortal << noTray << dark << false << white << black;
        QTest::newRow("none, light panel") << noPortal << noTray << light << false << white << black;
    }

    void style_followsWhatTheDesktopSays()
    {
        QFETCH(std::optional<bool>, prefersDark);
        QFETCH(std::optional<QColor>, trayForeground);
        QFETCH(QColor, panel);
        QFETCH(bool, sampled);
        QFETCH(QColor, color);
        QFETCH(QColor, outline);
        TrayGlyph::Panel said { prefersDark, trayForeground, std::nullopt };
        if (sampled) {
            // The glyph's own pixels do not count.
            said.background = TrayGlyph::backgroundColor(iconShot(panel, Qt::red));
            QCOMPARE(said.background, std::optional(panel));
        }
        const TrayGlyph::Style style = TrayGlyph::style(said);
        QCOMPARE(style.color, color);
        QCOMPARE(style.outline, outline);
        QVERIFY2(glyphContrast(style, panel) >= 3.0, qPrintable(QString::number(glyphContrast(style, panel))));
    }
};

VERDANE_WIDGET_TEST_MAIN(TestTrayGlyph)
#include "tst_trayglyph.moc"
