/*
 * Follows the transfer badge from its value tables, through the controller's setter, to the pixels
 * of the status icon. The setter tests build a fresh ViewController, call setSyncBadge and watch
 * the current badge, its timers, its opacity or the posted notifications. The timers advance only
 * while the event loop runs, so a check straight after the call sees the setter's immediate
 * effect, and QTRY_COMPARE waits for the later ones. The icon tests compare single pixels drawn
 * over a transparent base.
 */
#include "ControllerTestKit.h"
#include "TestEnvironment.h"
#include "TimerMarker.h"
#include "Timing.h"
#include "MenuBar/DesignSystem/MBStatusIcon.h"
#include "ViewController/ViewController.h"

#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>

using ControllerTestKit::NotificationRecorder;

namespace {

// Must equal the name the controller posts under; with another name the recorders stay empty and
// their checks fail.
const QString kBadgeDidChange = QStringLiteral("com.tarvo.Verdane.syncBadgeDidChange");
constexpr double kScale = 0.01;

// Fully transparent, so a colour found at a probe point was drawn on top. The fill is needed
// because QImage leaves new pixels uninitialised.
QImage baseIcon()
{
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// A pixel of an image in the icon design's bottom-up coordinates.
QColor pixelAt(const QImage &image, int x, int yFromBottom)
{
    // QImage counts rows from the top: at a height of 40, y = 6 from the bottom is row 40 - 1 - 6
    // = 33.
    return image.pixelColor(x, image.height() - 1 - yFromBottom);
}

} // namespace

// The transfer badge: its values, the setter's timers and notification, the drawn status icon.
class SyncBadgeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls this once before the test functions, so the scale is set before a controller
    // starts a timer.
    void initTestCase() { Timing::setScale(kScale); }

    // An autoClearMs of 0 marks a badge that stays until replaced, for which values() expects no
    // clear timer. The none row still expects one notification, although a new controller already
    // holds none.
    void values_data()
    {
        QTest::addColumn<SyncBadgeStatus>("status");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<int>("autoClearMs");
        QTest::addColumn<bool>("animated");
        QTest::newRow("none") << SyncBadgeStatus::none << QString() << QColor(Qt::transparent) << 0 << false;
        QTest::newRow("uploading") << SyncBadgeStatus::uploading << QStringLiteral("▲")
                                   << QColor::fromRgbF(0.13f, 0.59f, 0.95f) << 0 << true;
        QTest::newRow("downloading") << SyncBadgeStatus::downloading << QStringLiteral("▼")
                                     << QColor::fromRgbF(1.0f, 0.6f, 0.0f) << 0 << true;
        QTest::newRow("success") << SyncBadgeStatus::success << QStringLiteral("✓")
                                 << QColor::fromRgbF(0.3f, 0.69f, 0.31f) << 3000 << false;
        QTest::newRow("error") << SyncBadgeStatus::error << QStringLiteral("✗") << QColor::fromRgbF(0.96f, 0.26f, 0.21f)
                               << 5000 << false;
        QTest::newRow("uptodate") << SyncBadgeStatus::uptodate << QStringLiteral("=")
                                  << QColor::fromRgbF(0.62f, 0.62f, 0.62f) << 2000 << false;
    }

    // Every value posts the notification, runs the pulse exactly while animated and clears
    // itself after its own span.
    void values()
    {
        QFETCH(SyncBadgeStatus, status);
        QFETCH(QString, symbol);
        QFETCH(QColor, color);
        QFETCH(int, autoClearMs);
        QFETCH(bool, animated);
        QCOMPARE(MBStatusIcon::symbol(status), symbol);
        QCOMPARE(MBStatusIcon::color(status), color);
        // The leading :: is needed because QFETCH declared a local autoClearMs that hides the
        // function.
        QCOMPARE(::autoClearMs(status), autoClearMs);
        QCOMPARE(isAnimated(status), animated);

        ViewController controller;
        // The recorder must exist before the setter runs. No events are processed before the next
        // check, so the notification has to arrive before setSyncBadge returns.
        NotificationRecorder<SyncBadgeStatus> posted(kBadgeDidChange, QStringLiteral("badge"));
        controller.setSyncBadge(status);
        QCOMPARE(posted.values(), QList<SyncBadgeStatus> { status });
        QCOMPARE(controller.currentSyncBadge, status);
        QCOMPARE(bool(controller.syncBadgePulseTimer), animated);
        QCOMPARE(bool(controller.syncBadgeAutoClearTimer), autoClearMs > 0);
        if (autoClearMs > 0) {
            // Read before QTRY_COMPARE lets events run, while the timer still exists. The table
            // holds unscaled milliseconds, hence the conversion.
            QCOMPARE(
                controller.syncBadgeAutoClearTimer->interval(), int(Timing::scaled(Timing::Ms(autoClearMs)).count()));
            QTRY_COMPARE(controller.currentSyncBadge, SyncBadgeStatus::none);
            // The automatic clear posts too, which gives the second entry. The outer parentheses
            // keep the macro from splitting the list at its comma.
            QCOMPARE(posted.values(), (QList<SyncBadgeStatus> { status, SyncBadgeStatus::none }));
            QVERIFY(!controller.syncBadgeAutoClearTimer);
        }
    }

    // A running badge replacing a finishing one stops its clear; the same value set again posts
    // again and restarts the clear.
    void replacement_restartsTimers()
    {
        ViewController controller;
        NotificationRecorder<SyncBadgeStatus> posted(kBadgeDidChange, QStringLiteral("badge"));
        controller.setSyncBadge(SyncBadgeStatus::success);
        controller.setSyncBadge(SyncBadgeStatus::uploading);
        QVERIFY(!controller.syncBadgeAutoClearTimer);
        // Had the success's timer survived the switch, it would fire during this wait and reset
        // the badge to none.
        QVERIFY(TimerMarker::waitPast(Timing::scaled(Timing::Ms(3000)))); // past the success's clear
        QCOMPARE(controller.currentSyncBadge, SyncBadgeStatus::uploading);

        controller.setSyncBadge(SyncBadgeStatus::error);
        // QPointer turns null when its timer is deleted, so a new timer that reuses the old
        // address is not mistaken for the first.
        const QPointer<QTimer> first = controller.syncBadgeAutoClearTimer;
        controller.setSyncBadge(SyncBadgeStatus::error);
        QVERIFY(controller.syncBadgeAutoClearTimer != first);
        QVERIFY(!controller.syncBadgePulseTimer);
        QTRY_COMPARE(controller.currentSyncBadge, SyncBadgeStatus::none);
        // Two error entries show that an unchanged value is not skipped; the lack of a none before
        // them shows that the replaced success never cleared.
        QCOMPARE(posted.values(),
            (QList<SyncBadgeStatus> { SyncBadgeStatus::success, SyncBadgeStatus::uploading, SyncBadgeStatus::error,
                SyncBadgeStatus::error, SyncBadgeStatus::none }));
    }

    // The opacity starts at 1.0 and swings between that and 0.55. The replacement comes in a dim
    // phase, so the final 1.0 proves that the setter resets the opacity.
    void pulse_togglesOpacityUntilReplaced()
    {
        ViewController controller;
        controller.setSyncBadge(SyncBadgeStatus::downloading);
        QCOMPARE(controller.syncBadgeOpacity, 1.0);
        QTRY_COMPARE(controller.syncBadgeOpacity, 0.55);
        QTRY_COMPARE(controller.syncBadgeOpacity, 1.0);
        QTRY_COMPARE(controller.syncBadgeOpacity, 0.55);
        controller.setSyncBadge(SyncBadgeStatus::success);
        QCOMPARE(controller.syncBadgeOpacity, 1.0);
        QVERIFY(!controller.syncBadgePulseTimer);
    }

    // The main thread is blocked in wait() while the worker calls the setter, so the setter must
    // hand over its work without waiting for the main thread, or both would hang.
    void setterOffTheMainThread_runsOnIt()
    {
        ViewController controller;
        NotificationRecorder<SyncBadgeStatus> posted(kBadgeDidChange, QStringLiteral("badge"));
        QThread *poster = QThread::create([&controller] { controller.setSyncBadge(SyncBadgeStatus::uptodate); });
        poster->start();
        poster->wait();
        delete poster;
        QTRY_COMPARE(controller.currentSyncBadge, SyncBadgeStatus::uptodate);
        QCOMPARE(posted.count(), 1);
    }

    // Probe (33, 6) lies inside both the dot (x 29.2 to 38) and the square (x 19.8 to 39), so a
    // transparent pixel there when disconnected shows that neither was drawn.
    void icon_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<SyncBadgeStatus>("badge");
        QTest::addColumn<double>("opacity");
        QTest::addColumn<QPoint>("probe"); // bottom-up
        QTest::addColumn<QColor>("expected");
        // w = 40: the dot has d = 8.8 at (29.2, 2); the badge square s = 19.2 at (19.8, 1).
        QTest::newRow("disconnected: plain base")
            << false << SyncBadgeStatus::error << 1.0 << QPoint(33, 6) << QColor(Qt::transparent);
        QTest::newRow("connected, no badge: green dot")
            << true << SyncBadgeStatus::none << 1.0 << QPoint(33, 6) << QColor(52, 199, 89);
        // Probe (23, 16) is inside the square but left of the dot, near the upper left corner,
        // where the plain fill is expected.
        QTest::newRow("error square") << true << SyncBadgeStatus::error << 1.0 << QPoint(23, 16)
                                      << MBStatusIcon::color(SyncBadgeStatus::error);
        // Only the alpha changes, to 0.55 of 255, about 140. Reading the pixel back undoes the
        // premultiplication, so the other channels keep the badge's values.
        QColor dimmed = MBStatusIcon::color(SyncBadgeStatus::uploading);
        dimmed.setAlphaF(0.55f);
        QTest::newRow("pulsing upload square")
            << true << SyncBadgeStatus::uploading << 0.55 << QPoint(23, 16) << dimmed;
    }

    void icon()
    {
        QFETCH(bool, connected);
        QFETCH(SyncBadgeStatus, badge);
        QFETCH(double, opacity);
        QFETCH(QPoint, probe);
        QFETCH(QColor, expected);
        const QImage image = ViewController::statusItemImage(baseIcon(), connected, badge, opacity);
        QCOMPARE(image.size(), QSize(40, 40));
        const QColor actual = pixelAt(image, probe.x(), probe.y());
        // Premultiplied storage rounds: at alpha 140 one stored step is worth 255 / 140, about 1.8
        // levels, so a difference of 2 per channel is accepted.
        QVERIFY2(qAbs(actual.alpha() - expected.alpha()) <= 2 && qAbs(actual.red() - expected.red()) <= 2
                && qAbs(actual.green() - expected.green()) <= 2 && qAbs(actual.blue() - expected.blue()) <= 2,
            qPrintable(QStringLiteral("%1 != %2").arg(actual.name(QColor::HexArgb), expected.name(QColor::HexArgb))));
    }

    // A connection report without a badge keeps the running badge on the legacy icon.
    void connectionReport_keepsRunningBadge()
    {
        ViewController controller;
        controller.statusBarIcon = baseIcon();
        QSystemTrayIcon tray;
        controller.myStatusItem = &tray;
        controller.setSyncBadge(SyncBadgeStatus::downloading);
        // The call passes only the connection state, so the badge must come from the controller.
        // With the dot alone, the pixel probed below would be transparent.
        controller.updateStatusItemIcon(true);
        const QImage drawn = tray.icon().pixmap(QSize(40, 40)).toImage();
        const QColor square = pixelAt(drawn, 23, 16);
        // rgb() reports full alpha, so the comparison covers the colour and not the opacity.
        QCOMPARE(square.rgb(), MBStatusIcon::color(SyncBadgeStatus::downloading).rgb());
    }
};

VERDANE_WIDGET_TEST_MAIN(SyncBadgeTest)
#include "tst_syncbadge.moc"
