#include "MenuBar/Shell/MenuBarPopoverController.h"
#include "TestEnvironment.h"
#include "platform/PanelStruts.h"

#include <QtTest>

using Strut = PanelStruts::Strut;

namespace {

// Two monitors of 1440x900 side by side, and the X screen over both.
const QRect kLeftMonitor(0, 0, 1440, 900);
const QRect kRightMonitor(1440, 0, 1440, 900);
const QSize kSideBySide(2880, 900);
// A panel 28 high at the top right of the right monitor, as wide as its one icon.
const Strut kTopRightPanel { 0, 0, 28, 0, 0, 0, 0, 0, 2856, 2879, 0, 0 };

} // namespace

class TestPanelStruts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void freeArea_data()
    {
        QTest::addColumn<QRect>("monitor");
        QTest::addColumn<QSize>("root");
        QTest::addColumn<QList<Strut>>("struts");
        QTest::addColumn<QRect>("free");
        QTest::newRow("top panel, its monitor")
            << kRightMonitor << kSideBySide << QList { kTopRightPanel } << QRect(1440, 28, 1440, 872);
        QTest::newRow("top panel, the other monitor")
            << kLeftMonitor << kSideBySide << QList { kTopRightPanel } << kLeftMonitor;
        QTest::newRow("left panel, its monitor")
            << kLeftMonitor << kSideBySide << QList<Strut> { { 40, 0, 0, 0, 0, 899, 0, 0, 0, 0, 0, 0 } }
            << QRect(40, 0, 1400, 900);
        QTest::newRow("right panel, the other monitor")
            << kLeftMonitor << kSideBySide << QList<Strut> { { 0, 40, 0, 0, 0, 0, 0, 899, 0, 0, 0, 0 } }
            << kLeftMonitor;
        QTest::newRow("panels at the top and the bottom")
            << kRightMonitor << kSideBySide
            << QList<Strut> { kTopRightPanel, { 0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 1440, 2879 } }
            << QRect(1440, 28, 1440, 842);
        // A bottom strut counts from the bottom of the X screen, below the shorter monitor.
        const QRect tall(0, 0, 1920, 1080);
        const QRect shortRight(1920, 0, 1280, 720);
        const Strut shortBottomPanel { 0, 0, 0, 388, 0, 0, 0, 0, 0, 0, 1920, 3199 };
        QTest::newRow("bottom panel of the shorter monitor")
            << shortRight << QSize(3200, 1080) << QList { shortBottomPanel } << QRect(1920, 0, 1280, 692);
        QTest::newRow("bottom panel of the shorter monitor, the taller one")
            << tall << QSize(3200, 1080) << QList { shortBottomPanel } << tall;
        QTest::newRow("a span that ends before it starts")
            << kRightMonitor << kSideBySide << QList<Strut> { { 0, 0, 28, 0, 0, 0, 0, 0, 2879, 2856, 0, 0 } }
            << kRightMonitor;
        QTest::newRow("a strut that leaves nothing")
            << kRightMonitor << kSideBySide << QList<Strut> { { 0, 0, 900, 0, 0, 0, 0, 0, 1440, 2879, 0, 0 } }
            << kRightMonitor;
    }

    void freeArea()
    {
        QFETCH(QRect, monitor);
        QFETCH(QSize, root);
        QFETCH(QList<Strut>, struts);
        QFETCH(QRect, free);
        QCOMPARE(PanelStruts::freeArea(monitor, root, struts), free);
    }

    // The icon is a pixel shorter than its panel: the popover opens below the panel, not below the
    // icon.
    void popover_belowThePanel()
    {
        const QRect icon(2857, 1, 22, 26);
        const QRect area = PanelStruts::freeArea(kRightMonitor, kSideBySide, { kTopRightPanel });
        QCOMPARE(MenuBarPopoverController::placement(icon, QSize(400, 276), area), QRect(2480, 28, 400, 276));
    }
};

VERDANE_TEST_MAIN(TestPanelStruts)
#include "tst_panelstruts.moc"
