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

    // Monitors of different heights, a panel 28 high on one of them, the anchor across the panel's
    // rows: the popover keeps clear of the panel, its height held to the room on its side less the
    // margin, whether or not the panel's strut reaches its monitor.
    void popover_monitorsOfDifferentHeights_data()
    {
        QTest::addColumn<QRect>("monitor");
        QTest::addColumn<QSize>("root");
        QTest::addColumn<QList<Strut>>("struts");
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<int>("request");
        QTest::addColumn<QRect>("frame");
        // 1920 x 1200 at the left, 1366 x 768 at the right, their tops or bottoms aligned.
        const QRect tall(0, 0, 1920, 1200);
        const QRect smallTop(1920, 0, 1366, 768);
        const QRect smallBottom(1920, 432, 1366, 768);
        const QSize root(3286, 1200);
        // A strut measured from the X screen's edge, as some panels give it, falls short of the
        // smaller monitor.
        const Strut shortOfSmallBottom { 0, 0, 0, 28, 0, 0, 0, 0, 0, 0, 3256, 3285 };
        const Strut smallBottomPanel { 0, 0, 0, 460, 0, 0, 0, 0, 0, 0, 3256, 3285 };
        const Strut shortOfSmallTop { 0, 0, 28, 0, 0, 0, 0, 0, 3256, 3285, 0, 0 };
        const Strut tallBottomPanel { 0, 0, 0, 28, 0, 0, 0, 0, 0, 0, 1890, 1919 };
        const QRect belowSmall(3260, 740, 22, 28);
        QTest::newRow("bottom of the smaller, strut short of it, shares")
            << smallTop << root << QList { shortOfSmallBottom } << belowSmall << 634 << QRect(2886, 106, 400, 634);
        QTest::newRow("bottom of the smaller, strut short of it, taller than the room")
            << smallTop << root << QList { shortOfSmallBottom } << belowSmall << 1000 << QRect(2886, 24, 400, 716);
        QTest::newRow("bottom of the smaller, its strut")
            << smallTop << root << QList { smallBottomPanel } << belowSmall << 634 << QRect(2886, 106, 400, 634);
        QTest::newRow("top of the smaller, strut short of it")
            << smallBottom << root << QList { shortOfSmallTop } << QRect(3260, 432, 22, 28) << 1000
            << QRect(2886, 460, 400, 716);
        QTest::newRow("bottom of the taller, taller than the room")
            << tall << root << QList { tallBottomPanel } << QRect(1894, 1172, 22, 28) << 1200
            << QRect(1520, 24, 400, 1148);
    }

    void popover_monitorsOfDifferentHeights()
    {
        QFETCH(QRect, monitor);
        QFETCH(QSize, root);
        QFETCH(QList<Strut>, struts);
        QFETCH(QRect, anchor);
        QFETCH(int, request);
        QFETCH(QRect, frame);
        const QRect area = PanelStruts::freeArea(monitor, root, struts);
        const qreal height
            = MenuBarPopoverController::clampedHeight(request, MenuBarPopoverController::room(anchor, area));
        QCOMPARE(MenuBarPopoverController::placement(anchor, QSize(400, int(height)), area), frame);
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
