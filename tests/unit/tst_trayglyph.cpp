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

// The glyph drawn in `style` over a panel of `panel` colour: how far its pixels stand out from the
// panel, on average over those that differ from it.
qreal glyphContrast(const TrayGlyph::Style &style, const QColor &panel)
{
    const QImage base = MenuBarShellController::baseIcon();
    QImage shown(base.size(), QImage::Format_RGB32);
    shown.fill(panel);
    QPainter painter(&shown);
    painter.drawImage(QPoint(0, 0),
        MBStatusIcon::tinted(base, style.color, style.outline).convertToFormat(QImage::Format_ARGB32_Premultiplied));
    painter.end();
    qreal sum = 0;
    int pixels = 0;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            if (shown.pixel(x, y) == panel.rgb())
                continue;
            sum += TrayGlyph::contrast(shown.pixelColor(x, y), panel);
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
            said.background = TrayGlyph::backgroundColor(iconShot(*panel, Qt::red));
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
            const qreal contrast = glyphContrast(style, background);
            QVERIFY2(contrast >= 3.0, qPrintable(QStringLiteral("%1 on %2").arg(contrast).arg(background.name())));
        }
    }
};

VERDANE_WIDGET_TEST_MAIN(TestTrayGlyph)
#include "tst_trayglyph.moc"
