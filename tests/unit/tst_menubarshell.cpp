/*
 * Runs the menu bar shell against a fake host. State goes in through FakeMenuBarHost::update, the
 * shell redraws the status icon and swaps screens, and the tests read back pixels, geometry,
 * focus, log lines and the host's list of calls. ShellFixture ties host, shell and a hand-moved
 * clock together; since a click soon after a close is swallowed, a test that reopens the popover
 * moves that clock first. Time runs at a scale set in initTestCase, and effects that arrive later
 * are awaited with QTRY macros or signal spies.
 */
#include "FakeMenuBarHost.h"
#include "LogCapture.h"
#include "MenuBar/Components/MBActionButton.h"
#include "MenuBar/Components/MBButton.h"
#include "MenuBar/Components/MBFieldEditor.h"
#include "MenuBar/Components/MBFocusRing.h"
#include "MenuBar/Components/MBHoverButton.h"
#include "MenuBar/Components/MBIconButton.h"
#include "MenuBar/Components/MBInputField.h"
#include "MenuBar/Components/MBLinkButton.h"
#include "MenuBar/Components/MBModalPanel.h"
#include "MenuBar/Components/MBNoticeBarView.h"
#include "MenuBar/Components/MBNoticePillView.h"
#include "MenuBar/Components/MBPopupRow.h"
#include "platform/ServerAddresses.h"
#include "MenuBar/Components/MBStatTile.h"
#include "MenuBar/Components/MBTabBar.h"
#include "MenuBar/Components/MBTabItemView.h"
#include "MenuBar/DesignSystem/MBMetrics.h"
#include "MenuBar/DesignSystem/MBStatusIcon.h"
#include "MenuBar/Preview/MBPreviewSamples.h"
#include "MenuBar/Screens/Login/LoginScreenViewController.h"
#include "MenuBar/Screens/Shares/ShareRowView.h"
#include "MenuBar/Screens/Shares/SharesScreenViewController.h"
#include "MenuBar/Screens/Sync/MBSwitch.h"
#include "MenuBar/Screens/Sync/SyncDashboardView.h"
#include "MenuBar/Screens/Sync/SyncScreenViewController.h"
#include "MenuBar/Shell/MenuBarLaunch.h"
#include "MenuBar/Shell/MenuBarShellController.h"
#include "TestEnvironment.h"
#include "Timing.h"
#include "platform/TrayStatusItem.h"
#include "platform/VirtualStatusItem.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QtTest>

// QFETCH and addColumn need the optional known to the meta-type system; clamp_data uses it for a
// screen height that may be missing.
Q_DECLARE_METATYPE(std::optional<qreal>)

namespace {

using namespace std::chrono_literals;

AppState loggedIn(const QString &name = QStringLiteral("a@example.com"))
{
    AppState state;
    state.login = AppState::LoginState::loggedIn(name);
    return state;
}

QList<MBNoticeItem> oneNotice()
{
    return MBNoticeParser::parseAll({ QStringLiteral("<b>n</b>") });
}

AppState loggedInWithShares()
{
    AppState state = loggedIn();
    MBShareRecord share;
    share.shareId = QStringLiteral("s1");
    share.title = QStringLiteral("工作");
    share.bookmarkCount = 3;
    // shares is an optional list: set to one record, it gives the shares tab one row, whose delete
    // button the panel tests use.
    state.shares = QList<MBShareRecord> { share };
    return state;
}

// A shell over the fake host with a status item that never reaches a real tray, and a clock the
// test moves.
struct ShellFixture
{
    explicit ShellFixture(AppState state = AppState())
        : host(std::move(state))
        , shell(host, std::make_unique<VirtualStatusItem>())
    {
        // The lambda holds this, so a fixture has to stay where it was built. The clock is set
        // before start() so that the shell reads test time from the beginning; now already has its
        // initial value, since member initializers run ahead of the constructor's body.
        shell.setClock([this] { return now; });
        shell.start();
    }

    // Declared before the shell, which is built on it: the host is made first and destroyed last.
    FakeMenuBarHost host;
    MenuBarShellController shell;
    std::chrono::steady_clock::time_point now {};
};

SyncScreenViewController *syncScreen(ShellFixture &fixture)
{
    // Null while another screen is up, so callers sign in first.
    return qobject_cast<SyncScreenViewController *>(fixture.shell.rootViewController().currentScreen());
}

// The share-delete panel of the first share in the open, active popover, on its shares tab.
MBModalPanel *openDeletePanelInPopover(ShellFixture &fixture)
{
    // Needs a signed-in state with a share. Null comes back if the window is not activated in time
    // or there is no row, and callers stop on it.
    fixture.shell.simulateStatusItemClick();
    if (!QTest::qWaitForWindowActive(fixture.shell.popoverController().window()))
        return nullptr;
    // The tabs count from 1 here: 2 is shares, whose view sits at index 1 of the tab bar.
    syncScreen(fixture)->selectMainTab(2);
    const QList<ShareRowView *> rows = syncScreen(fixture)->sharesScreen()->rowViews();
    if (rows.isEmpty())
        return nullptr;
    // click() sends neither a key nor a mouse event, so the panel opens as it does without the
    // keyboard in use.
    rows.first()->deleteButton()->click();
    return fixture.shell.rootViewController().view()->findChild<MBModalPanel *>();
}

// A status item whose status area has a text colour of the test's choice, and that tells when it
// shows an image.
class PaintedStatusItem final : public StatusItem
{
public:
    // Empty, so this item offers no place for a popover.
    QRect anchorGeometry() const override { return {}; }
    TrayGlyph::Style glyphStyle() const override { return { color, {} }; }
    void setColor(const QColor &value)
    {
        // The new colour is stored ahead of the signal, because a listener that redraws asks
        // glyphStyle() for it.
        color = value;
        Q_EMIT glyphColorChanged();
    }

    QColor color = Qt::white;
    std::function<void()> onShowImage;

protected:
    void showImage() override
    {
        // Calling an empty std::function throws, and tests that do not listen leave it empty.
        if (onShowImage)
            onShowImage();
    }
    void showToolTip() override { }
};

bool ringShown(const QWidget *window)
{
    // A ring that was made but is hidden counts as absent, as does one that sits deeper than
    // directly under the window.
    const auto *ring = window->findChild<MBFocusRing *>(QString(), Qt::FindDirectChildrenOnly);
    return ring && ring->isVisible();
}

// What the keys of a test have set off of the popover's transfers and deletions.
QStringList transfersAndDeletions(const FakeMenuBarHost &host)
{
    // Matches anywhere in a recorded call and by letter case: deleteShare is kept, refreshProfile
    // is not.
    return host.calls.filter(QRegularExpression(QStringLiteral("Cloud|delete|destroy")));
}

QColor pixel(const QImage &image, QPointF points)
{
    // Points times the ratio give pixels: (14, 14) at a ratio of 2 reads pixel (28, 28).
    return image.pixelColor((points * image.devicePixelRatio()).toPoint());
}

} // namespace

class TestMenuBarShell : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Animations and delays that go through Timing shrink to a hundredth; tests still wait for
    // them rather than count on a fixed time.
    void initTestCase() { Timing::setScale(0.01); }

    void statusIcon_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<SyncBadgeStatus>("badge");
        QTest::addColumn<qreal>("opacity");
        QTest::addColumn<bool>("isTemplate");
        QTest::addColumn<QPointF>("sample"); // in points, y down
        QTest::addColumn<QColor>("color");

        const QColor clear = Qt::transparent;
        QColor uploading = MBStatusIcon::color(SyncBadgeStatus::uploading);
        // Over a transparent base the square's opacity shows as alpha: 0.55 of 255 is about 140.
        uploading.setAlphaF(0.55f);
        // The badge square spans 8.36 to 17 points from the left and from the top.
        const QPointF badgeTop(12.5, 9.4);
        // badgeTop lies about a point inside the square's top edge, above the green dot, which on
        // an 18-point icon spans about 12 to 16 points. A disconnected icon shows neither,
        // whatever the badge, and comes back as the unchanged base.
        QTest::newRow("disconnected, any badge")
            << false << SyncBadgeStatus::error << 0.55 << true << badgeTop << clear;
        QTest::newRow("connected: green dot")
            << true << SyncBadgeStatus::none << 1.0 << false << QPointF(14, 14) << QColor(52, 199, 89);
        QTest::newRow("connected, no badge: nothing where it would be")
            << true << SyncBadgeStatus::none << 1.0 << false << badgeTop << clear;
        // The lower opacity is passed in all the same; a badge that does not pulse has to come out
        // at full alpha.
        QTest::newRow("still badge ignores the pulse") << true << SyncBadgeStatus::success << 0.55 << false << badgeTop
                                                       << MBStatusIcon::color(SyncBadgeStatus::success);
        QTest::newRow("pulsing badge takes the opacity")
            << true << SyncBadgeStatus::uploading << 0.55 << false << badgeTop << uploading;
    }

    void statusIcon()
    {
        QFETCH(bool, connected);
        QFETCH(SyncBadgeStatus, badge);
        QFETCH(qreal, opacity);
        QFETCH(bool, isTemplate);
        QFETCH(QPointF, sample);
        QFETCH(QColor, color);
        // 36 pixels at a ratio of 2 make an icon of 18 points. The base is transparent, so
        // whatever the sample finds was painted by render.
        QImage base(36, 36, QImage::Format_ARGB32_Premultiplied);
        base.fill(Qt::transparent);
        base.setDevicePixelRatio(2);
        const MBStatusIcon::Image icon = MBStatusIcon::render(base, connected, badge, opacity);
        QCOMPARE(icon.isTemplate, isTemplate);
        if (!connected)
            QCOMPARE(icon.image, base);
        const QColor found = pixel(icon.image, sample);
        QVERIFY2(std::abs(found.alpha() - color.alpha()) <= 2, qPrintable(found.name(QColor::HexArgb)));
        // A clear pixel has no meaningful colour, so the channels are compared for visible samples
        // alone. The tolerance of 2 absorbs rounding in the premultiplied format.
        if (color.alpha() > 0) {
            QVERIFY2(std::abs(found.red() - color.red()) <= 2 && std::abs(found.green() - color.green()) <= 2
                    && std::abs(found.blue() - color.blue()) <= 2,
                qPrintable(found.name(QColor::HexArgb)));
        }
    }

    // The glyph stays white at full opacity while its square pulses.
    void statusIcon_glyphIsOpaqueWhite()
    {
        QImage base(36, 36, QImage::Format_ARGB32_Premultiplied);
        base.fill(Qt::transparent);
        base.setDevicePixelRatio(2);
        const QImage image = MBStatusIcon::render(base, true, SyncBadgeStatus::uploading, 0.55).image;
        bool white = false;
        // Pixels 18 to 33 are points 9 to 17, within the square. The square is at 0.55 opacity
        // there, so a pixel of full white and full alpha can come from the glyph alone.
        for (int y = 18; y < 34 && !white; ++y) {
            for (int x = 18; x < 34 && !white; ++x)
                white = image.pixelColor(x, y) == QColor(Qt::white);
        }
        QVERIFY(white);
    }

    // A wide base: sizes and positions follow its width.
    void statusIcon_wideBaseFollowsWidth()
    {
        QImage base(72, 36, QImage::Format_ARGB32_Premultiplied);
        base.fill(Qt::transparent);
        base.setDevicePixelRatio(2);
        const QImage image = MBStatusIcon::render(base, true, SyncBadgeStatus::none).image;
        // d = 36 x 0.22 = 7.92 at x 26.08; the dot's centre is 5.96 points above the bottom.
        QCOMPARE(pixel(image, QPointF(30.04, 18 - 5.96)), QColor(52, 199, 89));
        // On an icon 18 points wide the dot would sit here; on this one, 36 wide, it moved right
        // with the width, to a centre at 26.08 + 3.96 = 30.04.
        QCOMPARE(pixel(image, QPointF(14, 14)).alpha(), 0);
    }

    void start_logsAndDrawsTheIcon()
    {
        // Capturing begins before the fixture, whose constructor already starts the shell and logs
        // the line.
        LogCapture log;
        ShellFixture fixture;
        QVERIFY(log.contains(QStringLiteral("[MenuBar] 菜单栏外壳已启动（自动展开=false，旧界面=false）")));
        StatusItem &item = fixture.shell.statusItem();
        QVERIFY(item.isTemplate());
        QCOMPARE(item.image().deviceIndependentSize(), QSizeF(18, 18));
        QVERIFY(!item.toolTip().isEmpty());
        // A connected icon carries the green dot and so is no longer a template.
        fixture.host.update([](AppState &state) { state.connection = AppState::ConnectionState::connected; });
        QVERIFY(!item.isTemplate());
    }

    // A click the moment the icon appears opens at once: the screen the state calls for is built,
    // in the popover and at its height, before the icon first shows.
    void start_contentIsReadyWhenTheIconShows_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("screen");
        QTest::newRow("login screen") << false << "LoginScreenViewController";
        QTest::newRow("sync screen") << true << "SyncScreenViewController";
    }

    void start_contentIsReadyWhenTheIconShows()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, screen);
        // ShellFixture does not suit this test: it starts the shell on construction, and
        // onShowImage has to be in place first. The reference to the item stays good after the
        // move, since the shell then owns the same object.
        FakeMenuBarHost host(signedIn ? loggedIn() : AppState());
        auto item = std::make_unique<PaintedStatusItem>();
        PaintedStatusItem &painted = *item;
        MenuBarShellController shell(host, std::move(item));
        MenuBarRootViewController &root = shell.rootViewController();
        QWidget *window = shell.popoverController().window();
        struct Seen
        {
            QString screen;
            bool inPopover = false;
            int height = 0;
            int contentHeight = 0;
            qreal preferred = 0;
        };
        std::optional<Seen> first;
        painted.onShowImage = [&] {
            if (first)
                return;
            // Recorded blank first: a view not yet built then leaves an empty screen name, and the
            // comparison below fails on it.
            first.emplace();
            // Asking for the view would build it.
            if (root.isViewLoaded()) {
                first = Seen { QString::fromLatin1(root.currentScreen()->metaObject()->className()),
                    root.view()->parentWidget() == window, window->height(), root.view()->height(),
                    root.preferredPopoverHeight() };
            }
        };
        shell.start();
        QVERIFY(first);
        QCOMPARE(first->screen, screen);
        QVERIFY(first->inPopover);
        const qreal height = MenuBarPopoverController::clampedHeight(
            first->preferred, QGuiApplication::primaryScreen()->availableGeometry().height());
        // Exceeding the minimum shows that the content's own height was used, not the floor. The
        // window has whole pixels, so the clamped height is rounded before it is compared.
        QVERIFY(height > MBMetrics::popoverMinHeight);
        QCOMPARE(first->height, int(std::lround(height)));
        QCOMPARE(first->contentHeight, first->height);
    }

    void pulse_runsWhileTransferring()
    {
        ShellFixture fixture;
        auto setBadge = [&](SyncBadgeStatus badge) {
            fixture.host.update([badge](AppState &state) {
                state.connection = AppState::ConnectionState::connected;
                state.syncBadge = badge;
            });
        };
        setBadge(SyncBadgeStatus::uploading);
        QVERIFY(fixture.shell.isPulsing());
        // Waits for the faint end, so that the change of badge falls within a running pulse.
        QTRY_COMPARE(fixture.shell.badgeOpacity(), 0.55);
        setBadge(SyncBadgeStatus::downloading);
        QVERIFY(fixture.shell.isPulsing());
        QCOMPARE(fixture.shell.currentBadge(), SyncBadgeStatus::downloading);
        // Up and down once more: the pulse went on through the change from one transfer to the
        // other.
        QTRY_COMPARE(fixture.shell.badgeOpacity(), 1.0);
        QTRY_COMPARE(fixture.shell.badgeOpacity(), 0.55);
        setBadge(SyncBadgeStatus::success);
        QVERIFY(!fixture.shell.isPulsing());
        // Stopping sets full opacity at once, from whatever point the pulse had reached.
        QCOMPARE(fixture.shell.badgeOpacity(), 1.0);
    }

    void click_soonAfterCloseIsSwallowed_data()
    {
        QTest::addColumn<int>("afterMs");
        QTest::addColumn<bool>("opens");
        QTest::newRow("0.1 s") << 100 << false;
        QTest::newRow("just under") << 249 << false;
        // The limit is strict: 249 ms after the close is swallowed, 250 ms opens.
        QTest::newRow("exactly 0.25 s") << 250 << true;
        QTest::newRow("later") << 900 << true;
    }

    void click_soonAfterCloseIsSwallowed()
    {
        QFETCH(int, afterMs);
        QFETCH(bool, opens);
        ShellFixture fixture;
        MenuBarPopoverController &popover = fixture.shell.popoverController();
        fixture.shell.simulateStatusItemClick();
        QVERIFY(popover.isShown());
        popover.close();
        // The shell reads this clock, so no real time has to pass and the limit is met to the
        // millisecond.
        fixture.now += std::chrono::milliseconds(afterMs);
        fixture.shell.simulateStatusItemClick();
        QCOMPARE(popover.isShown(), opens);
        if (!opens) {
            // The record is cleared: the next click opens.
            fixture.shell.simulateStatusItemClick();
            QVERIFY(popover.isShown());
        }
    }

    void popover_placedBelowTheAnchor_data()
    {
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<QPoint>("topLeft");
        // The offscreen screen is 800 x 600.
        QTest::newRow("centred below") << QRect(500, 0, 22, 22) << QPoint(310, 22);
        // The anchor's middle is 789, and 789 - 200 = 589 would run past the edge at 800, so the
        // left side is held at 800 - 400 = 400. In the row above, 510 - 200 = 310 fits as it is.
        QTest::newRow("kept on the screen") << QRect(780, 0, 20, 20) << QPoint(400, 20);
    }

    void popover_placedBelowTheAnchor()
    {
        QFETCH(QRect, anchor);
        QFETCH(QPoint, topLeft);
        ShellFixture fixture;
        MenuBarPopoverController &popover = fixture.shell.popoverController();
        popover.show(anchor);
        QCOMPARE(popover.window()->pos(), topLeft);
        QCOMPARE(popover.window()->width(), int(MBMetrics::popoverWidth));
    }

    // A tray that gives no place for the icon (a StatusNotifierItem host): the popover opens at
    // the pointer of the click, above it near the bottom of the screen, below it near the top.
    void popover_trayWithoutGeometry_opensAtThePointer_data()
    {
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<bool>("above");
        // The offscreen screen is 800 x 600.
        QTest::newRow("bottom panel") << QPoint(700, 590) << true;
        QTest::newRow("top panel, left") << QPoint(100, 10) << false;
    }

    void popover_trayWithoutGeometry_opensAtThePointer()
    {
        QFETCH(QPoint, pointer);
        QFETCH(bool, above);
        FakeMenuBarHost host;
        MenuBarShellController shell(host, std::make_unique<TrayStatusItem>());
        shell.start();
        QCursor::setPos(pointer);
        shell.statusItem().activate();
        // The pointer moved on since: the click's place counts.
        QCursor::setPos(400, 300);
        MenuBarPopoverController &popover = shell.popoverController();
        QVERIFY(popover.isShown());
        const QRect frame = popover.window()->frameGeometry();
        // Next to the pointer, at most a tray icon's half size away.
        const int gap = above ? pointer.y() - frame.bottom() : frame.top() - pointer.y();
        // QRect::bottom() is the last row inside, so a gap above 0 means that the frame does not
        // cover the pointer.
        QVERIFY2(gap > 0 && gap <= 12,
            qPrintable(QStringLiteral("%1,%2 %3x%4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())));
        // Held on the screen, the frame is off centre: for x = 700 it spans 400 to 799 with its
        // middle at 599, 101 from the pointer and within half of its width.
        QVERIFY(std::abs(frame.center().x() - pointer.x()) <= frame.width() / 2);
        popover.close();
    }

    void placement_data()
    {
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<Qt::Orientation>("panel");
        QTest::addColumn<QRect>("area"); // the available area of the anchor's screen
        QTest::addColumn<QPoint>("topLeft");
        // A screen of 1440 x 900 with a panel of 28 rows at the top or the bottom; the frame
        // placed is 400 x 300 throughout.
        const QRect belowTopPanel(0, 28, 1440, 872);
        const QRect aboveBottomPanel(0, 0, 1440, 872);
        const Qt::Orientation across = Qt::Horizontal;
        const Qt::Orientation upright = Qt::Vertical;
        // The anchor's middle is 710, so the left side is 710 - 200 = 510. The anchor ends at row
        // 26, and the frame starts at 28, where the area does.
        QTest::newRow("top edge: centred below") << QRect(700, 1, 22, 26) << across << belowTopPanel << QPoint(510, 28);
        // 1427 - 200 = 1227 would run past 1440, so the left side stops at 1440 - 400 = 1040.
        QTest::newRow("top right corner") << QRect(1417, 1, 22, 26) << across << belowTopPanel << QPoint(1040, 28);
        QTest::newRow("top left corner") << QRect(1, 1, 22, 26) << across << belowTopPanel << QPoint(0, 28);
        // The area ends before row 872, so the frame starts at 872 - 300 = 572.
        QTest::newRow("bottom edge: above")
            << QRect(700, 873, 22, 26) << across << aboveBottomPanel << QPoint(510, 572);
        QTest::newRow("bottom right corner")
            << QRect(1417, 873, 22, 26) << across << aboveBottomPanel << QPoint(1040, 572);
        // An upright panel swaps the axes: the frame goes beside the anchor and is centred on its
        // height. 810 - 150 = 660 would leave the area, so the top stops at 900 - 300 = 600.
        QTest::newRow("left edge, low: right of it, kept on screen")
            << QRect(0, 800, 26, 22) << upright << QRect(28, 0, 1412, 900) << QPoint(28, 600);
        QTest::newRow("right edge, high: left of it, kept on screen")
            << QRect(1414, 5, 26, 22) << upright << QRect(0, 0, 1412, 900) << QPoint(1012, 0);
        // The limits are the area's own edges, not 0 and a width: 1452 - 200 = 1252 lies on the
        // first screen and is held at 1440.
        QTest::newRow("second screen to the right, its left edge")
            << QRect(1442, 1, 22, 26) << across << QRect(1440, 28, 1280, 996) << QPoint(1440, 28);
        QTest::newRow("second screen to the right, bottom right")
            << QRect(2690, 998, 22, 26) << across << QRect(1440, 0, 1280, 996) << QPoint(2320, 696);
        // Coordinates above the first screen are negative: the area ends before -768 + 740 = -28,
        // and -28 - 300 = -328.
        QTest::newRow("second screen above, bottom")
            << QRect(500, -26, 22, 26) << across << QRect(0, -768, 1024, 740) << QPoint(310, -328);
        // 300 rows do not fit in 250: the top is kept in view and the frame hangs over the bottom.
        QTest::newRow("no room either way: top of the area")
            << QRect(400, 100, 20, 20) << across << QRect(0, 0, 800, 250) << QPoint(209, 0);
        // Monitors of 1920x1200 and 1366x768 side by side, an upright panel on the edge between them,
        // which the monitor's area does not leave out.
        const QRect leftMonitor(0, 0, 1920, 1200);
        const QRect rightMonitor(1920, 0, 1366, 768);
        // The area still holds the panel's columns, so the anchor itself sets the side: it covers
        // 1920 to 1945, and the frame starts at 1946. Down, 310 - 150 = 160.
        QTest::newRow("left panel of the right monitor, between the two")
            << QRect(1920, 300, 26, 22) << upright << rightMonitor << QPoint(1946, 160);
        QTest::newRow("left panel of the right monitor, low")
            << QRect(1920, 740, 26, 22) << upright << rightMonitor << QPoint(1946, 468);
        // On the other side the frame ends just before the anchor: 1894 - 400 = 1494.
        QTest::newRow("right panel of the left monitor, between the two")
            << QRect(1894, 600, 26, 22) << upright << leftMonitor << QPoint(1494, 460);
        QTest::newRow("right panel of the left monitor, high")
            << QRect(1894, 4, 26, 22) << upright << leftMonitor << QPoint(1494, 0);
    }

    void placement()
    {
        QFETCH(QRect, anchor);
        QFETCH(Qt::Orientation, panel);
        QFETCH(QRect, area);
        QFETCH(QPoint, topLeft);
        const QSize size(400, 300);
        const QRect frame = MenuBarPopoverController::placement(anchor, size, area, panel);
        QCOMPARE(frame.topLeft(), topLeft);
        QCOMPARE(frame.size(), size);
        // An area of 250 rows cannot hold the frame, so containment is not asked of that row.
        if (size.height() <= area.height())
            QVERIFY(area.contains(frame));
        // Beside an upright panel, clear of its columns.
        if (panel == Qt::Vertical)
            QVERIFY(frame.left() > anchor.right() || frame.right() < anchor.left());
    }

    // Open, the popover grows away from its anchor: the edge next to it stays, and the height stops
    // at the room on that side less the margin.
    void popover_growsAwayFromItsAnchor_data()
    {
        // The anchor spans the rows of a panel 28 high at the bottom or the top of the screen.
        QTest::addColumn<bool>("bottom");
        QTest::newRow("panel at the bottom") << true;
        QTest::newRow("panel at the top") << false;
    }

    void popover_growsAwayFromItsAnchor()
    {
        QFETCH(bool, bottom);
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // The anchor's 28 rows end on the area's last row, or begin on its first. On 600 rows that
        // leaves 572 on the far side.
        const QRect anchor(area.center().x(), bottom ? area.bottom() - 27 : area.top(), 22, 28);
        const int room = bottom ? anchor.top() - area.top() : area.bottom() - anchor.bottom();
        // No content of its own asks for a height: the test does.
        FakeMenuBarHost host;
        MenuBarRootViewController root(host);
        MenuBarPopoverController popover(root);
        popover.updateContentHeight(200);
        popover.show(anchor);
        const auto describeFrame = [&popover] {
            const QRect frame = popover.window()->geometry();
            return QStringLiteral("%1,%2 %3x%4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
        };
        // The last request asks for the full room and is cut by the margin: with 572 rows of room
        // the heights are 300, 500 and 572 - 24 = 548.
        for (const int request : { 300, 500, room }) {
            popover.updateContentHeight(request);
            const int height = std::min(request, room - 24);
            // Height and edge are awaited together, as the resize may take time. With the panel at
            // the bottom the window has to move up as it grows, so that its last row stays
            // directly above the anchor.
            QTRY_VERIFY2(popover.window()->height() == height
                    && (bottom ? popover.window()->geometry().bottom() == anchor.top() - 1
                               : popover.window()->geometry().top() == anchor.bottom() + 1),
                qPrintable(QStringLiteral("%1: %2").arg(request).arg(describeFrame())));
        }
        popover.close();
    }

    // Like a transient popover: focus moving elsewhere closes it, and so does Escape that nothing
    // inside took.
    void popover_closesOnOutsideEvents_data()
    {
        QTest::addColumn<QString>("event");
        QTest::newRow("another window activated") << "activate";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("Escape in the focused field") << "escape in field";
    }

    void popover_closesOnOutsideEvents()
    {
        QFETCH(QString, event);
        ShellFixture fixture;
        MenuBarPopoverController &popover = fixture.shell.popoverController();
        fixture.shell.simulateStatusItemClick();
        // A window loses activation only if it had it, so the close on deactivation needs this
        // first.
        QTRY_VERIFY(popover.window()->isActiveWindow());
        // Declared outside the branch, so that it is still open when the close is awaited.
        QWidget other;
        if (event == u"activate") {
            other.show();
            other.activateWindow();
        } else if (event == u"escape") {
            QTest::keyClick(popover.window(), Qt::Key_Escape);
        } else {
            QTRY_VERIFY(popover.window()->focusWidget());
            // The key goes to a child, so closing depends on Escape passing up from the field to
            // the window.
            QVERIFY(popover.window()->focusWidget() != popover.window());
            QTest::keyClick(popover.window()->focusWidget(), Qt::Key_Escape);
        }
        QTRY_VERIFY(!popover.isShown());
    }

    // As the popover opens, at every opening, the focus is on its content: neither Space nor Return
    // nor keypad Enter sets anything off and no ring shows. Tab then goes to the first tab, ringed.
    void popover_opensWithTheFocusOnItsContent_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::newRow("Space") << int(Qt::Key_Space) << Qt::KeyboardModifiers();
        QTest::newRow("Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers();
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier);
    }

    void popover_opensWithTheFocusOnItsContent()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        ShellFixture fixture(loggedInWithShares());
        MenuBarPopoverController &popover = fixture.shell.popoverController();
        QWidget *window = popover.window();
        QWidget *content = fixture.shell.rootViewController().view();
        // Between the openings the user works in another window.
        QWidget other;
        for (int opening = 1; opening <= 2; ++opening) {
            // Without this step the second click would follow the close by 0 s on the fixture's
            // clock and be swallowed.
            fixture.now += std::chrono::hours(1);
            fixture.shell.simulateStatusItemClick();
            QVERIFY(QTest::qWaitForWindowActive(window));
            QTRY_COMPARE(QApplication::focusWidget(), content);
            // Sent to the content itself, which has to ignore the key: focus, ring and, at the
            // end, the list of calls stay as they were.
            QTest::keyClick(content, Qt::Key(key), modifiers);
            QCOMPARE(QApplication::focusWidget(), content);
            QVERIFY(!ringShown(window));
            QTest::keyClick(content, Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), syncScreen(fixture)->tabBar()->itemViews().first());
            QVERIFY(ringShown(window));
            popover.close();
            // Taking the activation away makes the second opening win it back, and with it the
            // focus.
            other.show();
            other.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&other));
        }
        QCOMPARE(transfersAndDeletions(fixture.host), QStringList());
        QCOMPARE(syncScreen(fixture)->selectedTab(), SyncScreenViewController::MainTab::sync);
    }

    // Tab goes through the popover in reading order: the tabs, then the screen top to bottom and
    // left to right, then the notice; round from the last control to the first. Shift+Tab goes back
    // the same way.
    void popover_tabFollowsTheReadingOrder_data()
    {
        QTest::addColumn<bool>("loggedIn");
        QTest::newRow("sync screen, a linked notice") << true;
        QTest::newRow("login screen, a linked notice") << false;
    }

    void popover_tabFollowsTheReadingOrder()
    {
        QFETCH(bool, loggedIn);
        // The column's variable hides the function of the same name, hence the global qualifier.
        AppState state = loggedIn ? ::loggedIn() : AppState();
        state.notices = { { QStringLiteral("n"), QStringLiteral("https://x.example"), {}, QStringLiteral("n") } };
        ShellFixture fixture(state);
        fixture.shell.simulateStatusItemClick();
        QVERIFY(QTest::qWaitForWindowActive(fixture.shell.popoverController().window()));
        QList<QWidget *> order;
        if (loggedIn) {
            const SyncScreenViewController *screen = syncScreen(fixture);
            const SyncDashboardView *dashboard = screen->dashboard();
            // The expected order is written out by hand; the notice's pill is added behind either
            // list, giving 9 controls on the sync screen and 10 on the login screen.
            order << screen->tabBar()->itemViews().at(0) << screen->tabBar()->itemViews().at(1)
                  << dashboard->cloudBookmarksTile() << dashboard->autoSyncSwitch() << dashboard->uploadButton()
                  << dashboard->downloadButton() << dashboard->sharesShortcutButton()
                  << dashboard->moreMenuButton()->summaryButton();
        } else {
            const auto *screen
                = qobject_cast<LoginScreenViewController *>(fixture.shell.rootViewController().currentScreen());
            order << screen->tabBar()->itemViews().at(0) << screen->quitButton() << screen->usernameField()->editor()
                  << screen->passwordField()->editor() << screen->forgotButton() << screen->regionRow()->popup()
                  << screen->languageRow()->popup() << screen->loginButton() << screen->registerButton();
            // The login form gives its field the focus a moment after the opening.
            QTRY_COMPARE(QApplication::focusWidget(), order.at(2));
        }
        order.append(fixture.shell.rootViewController().noticeBar()->pills().first());

        const qsizetype count = order.size();
        for (const bool forward : { true, false }) {
            // The second pass starts where the first ended. -1 means that the focus is still on
            // the content, outside the list.
            const qsizetype from = order.indexOf(QApplication::focusWidget());
            QList<QWidget *> visited;
            QList<QWidget *> expected;
            for (qsizetype step = 1; step <= count + 1; ++step) {
                QTest::keyClick(QApplication::focusWidget(), forward ? Qt::Key_Tab : Qt::Key_Backtab);
                visited.append(QApplication::focusWidget());
                // From outside, going forward starts before the first control and going back
                // starts behind the last, so that step 1 lands on index 0 or count - 1.
                const qsizetype start = from < 0 ? (forward ? -1 : count) : from;
                // % keeps the sign of its left side in C++, so count is added before the second
                // one: going back from 0 out of 9, -1 becomes 8. The count + 1 steps make a full
                // round and one more.
                expected.append(order.at(((start + (forward ? step : -step)) % count + count) % count));
            }
            QCOMPARE(visited, expected);
        }
    }

    // The focus on a screen that hides comes back to the content, on which no key acts, rather than
    // on to a control nobody chose, whether the keyboard or the mouse changed the screen.
    void popover_focusOnAHiddenScreenComesBackToTheContent_data()
    {
        QTest::addColumn<bool>("byKeyboard");
        QTest::newRow("Return on the shares link") << true;
        QTest::newRow("a click on the shares tab while Upload has the focus") << false;
    }

    void popover_focusOnAHiddenScreenComesBackToTheContent()
    {
        QFETCH(bool, byKeyboard);
        ShellFixture fixture(loggedInWithShares());
        fixture.shell.simulateStatusItemClick();
        QWidget *window = fixture.shell.popoverController().window();
        QVERIFY(QTest::qWaitForWindowActive(window));
        SyncScreenViewController *screen = syncScreen(fixture);
        QWidget *content = fixture.shell.rootViewController().view();
        if (byKeyboard) {
            // TabFocusReason gives the focus as the Tab key would, so a ring may be up before the
            // screen changes.
            screen->dashboard()->sharesShortcutButton()->setFocus(Qt::TabFocusReason);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        } else {
            screen->dashboard()->uploadButton()->setFocus(Qt::TabFocusReason);
            QTest::mouseClick(screen->tabBar()->itemViews().at(1), Qt::LeftButton);
        }
        QCOMPARE(screen->selectedTab(), SyncScreenViewController::MainTab::shares);
        QCOMPARE(QApplication::focusWidget(), content);
        QCOMPARE(ringShown(window), false);
        // The control that had the focus would react to Space; the content must not, so neither a
        // transfer nor a panel follows.
        QTest::keyClick(content, Qt::Key_Space);
        QCOMPARE(transfersAndDeletions(fixture.host), QStringList());
        QVERIFY(window->findChildren<MBModalPanel *>().isEmpty());
    }

    // The share-delete panel in the open popover: opened with no key pressed, it keeps the focus
    // itself; each Tab shows where the focus went; Escape cancels it and a second Escape closes the
    // popover.
    void deletePanel_inThePopover_keyboard()
    {
        ShellFixture fixture(loggedInWithShares());
        MBModalPanel *panel = openDeletePanelInPopover(fixture);
        QVERIFY(panel);
        QWidget *window = fixture.shell.popoverController().window();
        QTRY_COMPARE(window->focusWidget(), panel);

        // Comparing pictures shows that the focus is visible, not just moved: each Tab has to
        // change what the window paints.
        QImage picture = window->grab().toImage();
        QList<QWidget *> visited;
        for (int tab = 0; tab < 3; ++tab) {
            QTest::keyClick(window->focusWidget(), Qt::Key_Tab);
            const QImage next = window->grab().toImage();
            QVERIFY2(next != picture, qPrintable(QStringLiteral("Tab %1").arg(tab + 1)));
            picture = next;
            visited.append(window->focusWidget());
        }
        QCOMPARE(visited, QList<QWidget *>({ panel->closeButton(), panel->primaryButton(), panel->secondaryButton() }));

        QSignalSpy freed(panel, &QObject::destroyed);
        QTest::keyClick(window->focusWidget(), Qt::Key_Escape);
        // isUp() turns false at once, while the panel object is freed later.
        QVERIFY(!panel->isUp());
        QVERIFY(fixture.shell.popoverController().isShown());
        // wait() reports a signal that comes after the call, so this also relies on the panel not
        // being destroyed within the key press.
        QVERIFY(freed.wait(10000));
        // With the panel gone the window may have no focus widget; the key then goes to the window
        // itself.
        QTest::keyClick(window->focusWidget() ? window->focusWidget() : window, Qt::Key_Escape);
        QTRY_VERIFY(!fixture.shell.popoverController().isShown());
        QCOMPARE(fixture.host.calls.filter(QStringLiteral("deleteShare")), QStringList());
    }

    // The panel covers the whole content: a click on the tab bar behind it switches nothing (it
    // is a click beside the card, which cancels the panel).
    void deletePanel_tabBarBehindTakesNoClick()
    {
        ShellFixture fixture(loggedInWithShares());
        MBModalPanel *panel = openDeletePanelInPopover(fixture);
        QVERIFY(panel);
        QWidget *window = fixture.shell.popoverController().window();
        QCOMPARE(panel->parentWidget(), fixture.shell.rootViewController().view());
        MBTabBar *tabs = syncScreen(fixture)->tabBar();
        const int sharesTab = tabs->selectedIndex();
        // A tab other than the first has to be selected, or a click that got through to the first
        // tab would change nothing to see.
        QVERIFY(sharesTab > 0);
        const QPointer<MBModalPanel> alive(panel);
        // The popover's height moves to the new tab's content: click once the tab's place has settled
        // under the panel.
        const auto tabPoint = [&] { return tabs->itemViews().at(0)->mapTo(window, QPoint(10, 10)); };
        const auto underPanel = [&] {
            // childAt gives the deepest child at the point, so a hit on the panel or on something
            // inside it means that the panel lies over the tab.
            QWidget *hit = window->childAt(tabPoint());
            return window->rect().contains(tabPoint()) && hit && (hit == panel || panel->isAncestorOf(hit));
        };
        QTRY_VERIFY(underPanel());
        // Sent to the native window, so that Qt looks up the widget under the point; a click sent
        // to the tab's view would skip the panel.
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, tabPoint());
        QCOMPARE(tabs->selectedIndex(), sharesTab);
        QTRY_VERIFY(!alive);
        QCOMPARE(fixture.host.calls.filter(QStringLiteral("deleteShare")), QStringList());
    }

    // Closed with a panel up, by a click elsewhere or the status item: the panel is cancelled, and
    // the popover opens again without it.
    void deletePanel_goesWhenThePopoverCloses()
    {
        ShellFixture fixture(loggedInWithShares());
        MBModalPanel *panel = openDeletePanelInPopover(fixture);
        QVERIFY(panel);
        QSignalSpy freed(panel, &QObject::destroyed);
        fixture.shell.popoverController().close();
        QVERIFY(freed.wait(10000));
        // Past the 0.25 s during which a click after a close is swallowed.
        fixture.now += std::chrono::seconds(1);
        fixture.shell.simulateStatusItemClick();
        QVERIFY(fixture.shell.popoverController().isShown());
        QVERIFY(!fixture.shell.rootViewController().view()->findChild<MBModalPanel *>());
        QCOMPARE(fixture.host.calls.filter(QStringLiteral("deleteShare")), QStringList());
    }

    // Where the focus goes as a share's delete panel, opened by Return, goes: back to the delete
    // button with its ring when a key dismissed it (Escape, Return on cancel); to the content, on
    // which no key acts, with no ring, when a click beside the card did, or when the share went.
    void deletePanel_dismissed_focusGoesBackToItsOpener_data()
    {
        QTest::addColumn<QString>("dismissal");
        QTest::addColumn<bool>("onTheOpener");
        QTest::newRow("Escape") << "Escape" << true;
        QTest::newRow("Return on cancel") << "cancel" << true;
        QTest::newRow("a click beside the card") << "click" << false;
        QTest::newRow("Return on delete, the share gone") << "delete" << false;
    }

    void deletePanel_dismissed_focusGoesBackToItsOpener()
    {
        QFETCH(QString, dismissal);
        QFETCH(bool, onTheOpener);
        ShellFixture fixture(loggedInWithShares());
        fixture.shell.simulateStatusItemClick();
        QWidget *window = fixture.shell.popoverController().window();
        QVERIFY(QTest::qWaitForWindowActive(window));
        syncScreen(fixture)->selectMainTab(2);
        QAbstractButton *opener = syncScreen(fixture)->sharesScreen()->rowViews().first()->deleteButton();
        // Focus by Tab and then Return count as keyboard use, which decides where the panel puts
        // the focus and where it goes afterwards.
        opener->setFocus(Qt::TabFocusReason);
        QTest::keyClick(opener, Qt::Key_Return);
        auto *panel = fixture.shell.rootViewController().view()->findChild<MBModalPanel *>();
        QVERIFY(panel);
        // With the keyboard in use the panel puts the focus on its cancel button.
        QTRY_COMPARE(QApplication::focusWidget(), panel->secondaryButton());
        QSignalSpy freed(panel, &QObject::destroyed);
        if (dismissal == u"Escape") {
            QTest::keyClick(panel->secondaryButton(), Qt::Key_Escape);
        } else if (dismissal == u"cancel") {
            QTest::keyClick(panel->secondaryButton(), Qt::Key_Return);
        } else if (dismissal == u"click") {
            // This point lies in the strip between the panel's left edge and the card.
            QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(4, panel->height() / 2));
        } else {
            // One step back from cancel to the primary button, as the panel does not put the focus
            // on delete by itself.
            QTest::keyClick(panel->secondaryButton(), Qt::Key_Backtab);
            QCOMPARE(QApplication::focusWidget(), panel->primaryButton());
            QTest::keyClick(panel->primaryButton(), Qt::Key_Return);
            QCOMPARE(fixture.host.calls.filter(QStringLiteral("deleteShare")).size(), 1);
            // The host is a fake, so the test itself publishes the list without the share; the row
            // goes, and the opener with it.
            fixture.host.update([](AppState &state) { state.shares = QList<MBShareRecord>(); });
            QVERIFY(!opener->isVisible());
        }
        QVERIFY(freed.wait(10000));
        QWidget *expected = onTheOpener ? opener : fixture.shell.rootViewController().view();
        // The panel's end is awaited before this, since the focus moves as it goes.
        QCOMPARE(QApplication::focusWidget(), expected);
        QCOMPARE(ringShown(window), onTheOpener);
    }

    // The popover closes as the shell goes: its callbacks must not reach the shell's members.
    void teardown_openPopoverCallsNothingBack()
    {
        FakeMenuBarHost host;
        auto shell = std::make_unique<MenuBarShellController>(host, std::make_unique<VirtualStatusItem>());
        // A close normally makes the shell read its clock, to recognise a click soon afterwards.
        // Counting the reads therefore shows whether the close during destruction still reached
        // the shell.
        int clockReads = 0;
        shell->setClock([&clockReads] {
            ++clockReads;
            return std::chrono::steady_clock::time_point {};
        });
        shell->start();
        shell->showPopover();
        QVERIFY(shell->popoverController().isShown());
        // Reads made by start() and the opening do not count.
        clockReads = 0;
        shell.reset();
        QCOMPARE(clockReads, 0);
    }

    // The glyph takes the status area's colour in every state, also when the colour changes;
    // the dot keeps its green.
    void statusIcon_glyphTakesTheStatusAreaColour()
    {
        FakeMenuBarHost host;
        auto item = std::make_unique<PaintedStatusItem>();
        PaintedStatusItem &painted = *item;
        MenuBarShellController shell(host, std::move(item));
        shell.start();
        // A point of the glyph: an opaque pixel of the base image, away from the dot.
        const QImage base = MenuBarShellController::baseIcon();
        QPoint glyph(-1, -1);
        // The search keeps to the left half, away from the dot on the right, and takes a fully
        // opaque pixel, because a blended edge would not show the pure colour.
        for (int y = 0; y < base.height() && glyph.x() < 0; ++y) {
            for (int x = 0; x < base.width() / 2 && glyph.x() < 0; ++x) {
                if (base.pixelColor(x, y).alpha() == 255)
                    glyph = QPoint(x, y);
            }
        }
        QVERIFY(glyph.x() >= 0);
        QCOMPARE(painted.image().pixelColor(glyph), QColor(Qt::white));
        QVERIFY(painted.isTemplate());

        host.update([](AppState &state) { state.connection = AppState::ConnectionState::connected; });
        QCOMPARE(painted.image().pixelColor(glyph), QColor(Qt::white));
        QCOMPARE(pixel(painted.image(), QPointF(14, 14)), QColor(52, 199, 89));

        // The signal alone redraws the icon: the state does not change here.
        painted.setColor(Qt::black);
        QCOMPARE(painted.image().pixelColor(glyph), QColor(Qt::black));
        QCOMPARE(pixel(painted.image(), QPointF(14, 14)), QColor(52, 199, 89));
    }

    void opening_refreshesInOrder()
    {
        ShellFixture fixture(loggedIn());
        // The sync screen's own refreshes, made at the start, come before.
        fixture.host.calls.clear();
        fixture.shell.simulateStatusItemClick();
        // The list is compared whole, so order and repeats count: refreshProfile comes before and
        // after syncOnAppear.
        QCOMPARE(fixture.host.calls,
            QStringList({ "refreshLocalBookmarkCount", "refreshProfile", "syncOnAppear", "refreshProfile" }));
        // The notice bar is switched on by the opening and off by the close.
        QVERIFY(fixture.shell.rootViewController().noticeBar()->isActive());
        fixture.shell.popoverController().close();
        QVERIFY(!fixture.shell.rootViewController().noticeBar()->isActive());
    }

    void clamp_data()
    {
        QTest::addColumn<qreal>("request");
        QTest::addColumn<std::optional<qreal>>("screenHeight");
        QTest::addColumn<qreal>("height");
        const std::optional<qreal> none;
        // The limits are 120 at the bottom and the screen's height less 24 at the top: 875 - 24 =
        // 851, 500 - 24 = 476.
        QTest::newRow("below the minimum") << 50.0 << std::optional<qreal>(875) << 120.0;
        QTest::newRow("negative") << -5.0 << std::optional<qreal>(875) << 120.0;
        QTest::newRow("tall screen allows more") << 700.0 << std::optional<qreal>(875) << 700.0;
        QTest::newRow("tall screen cap") << 900.0 << std::optional<qreal>(875) << 851.0;
        QTest::newRow("small screen") << 700.0 << std::optional<qreal>(500) << 476.0;
        QTest::newRow("1024 x 600 under a 24-point panel") << 700.0 << std::optional<qreal>(576) << 552.0;
        QTest::newRow("fits a small screen") << 400.0 << std::optional<qreal>(576) << 400.0;
        // With no screen to measure, the cap is a fixed 600.
        QTest::newRow("no screen") << 700.0 << none << 600.0;
    }

    void clamp()
    {
        QFETCH(qreal, request);
        QFETCH(std::optional<qreal>, screenHeight);
        QFETCH(qreal, height);
        QCOMPARE(MenuBarPopoverController::clampedHeight(request, screenHeight), height);
    }

    void heightRequest_appliedAndLoggedOnce()
    {
        ShellFixture fixture;
        MenuBarPopoverController &popover = fixture.shell.popoverController();
        // The content's own report of its height, posted while it was built, comes first.
        QCoreApplication::sendPostedEvents();
        LogCapture log;
        // The second request repeats the height and adds no log line.
        popover.updateContentHeight(356);
        popover.updateContentHeight(356);
        QCOMPARE(log.text().count(QStringLiteral("[H] 改高度 → 356.0")), 1);
        QCOMPARE(popover.window()->height(), 356);
        // The check comes before a marker started after it, and finds the content in place.
        QTimer marker;
        marker.setSingleShot(true);
        QSignalSpy checked(&marker, &QTimer::timeout);
        marker.start(Timing::scaled(Timing::kPopoverHeightCheckDelay));
        QVERIFY(checked.wait());
        QCOMPARE(fixture.shell.rootViewController().view()->height(), 356);
        QVERIFY(!log.contains(QStringLiteral("动画后未到位")));
    }

    // Content that ended up at another height is put right once, with a log line.
    void heightCheck_correctsTheContentOnce()
    {
        ShellFixture fixture;
        MenuBarPopoverController &popover = fixture.shell.popoverController();
        QWidget *content = fixture.shell.rootViewController().view();
        const qreal want = *popover.requestedHeight();
        // Moves the content out of place behind the controller's back. Asking again for the height
        // it already has changes nothing on the window, yet the later check still runs and finds
        // 300.
        content->resize(400, 300);
        LogCapture log;
        popover.updateContentHeight(want);
        QTRY_VERIFY(log.contains(QStringLiteral("[H] 动画后未到位（actual=300.0 want=%1.0），再请求一次").arg(want)));
        QCOMPARE(content->height(), int(want));
        QVERIFY(!log.contains(QStringLiteral("改高度")));
    }

    void root_screenKeptOrRebuilt()
    {
        FakeMenuBarHost host;
        MenuBarRootViewController root(host);
        // Before view() is called no screen has been built, so the minimum is reported.
        QCOMPARE(root.preferredPopoverHeight(), MBMetrics::popoverMinHeight);
        QList<qreal> reports;
        root.onPreferredHeightChange = [&](qreal height) { reports.append(height); };
        root.view();
        QVERIFY(qobject_cast<LoginScreenViewController *>(root.currentScreen()));
        // A QPointer, because it turns null when the object is destroyed; the last line of the
        // test waits for that.
        QPointer<QObject> screen = root.currentScreen();
        // Connection and badge do not concern the choice of screen, so the same object has to
        // stay.
        host.update([](AppState &state) {
            state.connection = AppState::ConnectionState::connected;
            state.syncBadge = SyncBadgeStatus::uploading;
        });
        QCOMPARE(root.currentScreen(), screen.data());

        host.update([](AppState &state) { state.login = AppState::LoginState::loggedIn(QStringLiteral("a")); });
        QVERIFY(qobject_cast<SyncScreenViewController *>(root.currentScreen()));
        // Both changes keep the kind of screen but need another object: the first carries a new
        // account name, the second a new language.
        for (const auto &change : std::initializer_list<std::function<void(AppState &)>> {
                 [](AppState &state) { state.login = AppState::LoginState::loggedIn(QStringLiteral("b")); },
                 [](AppState &state) { state.languageIndex = 2; } }) {
            screen = root.currentScreen();
            host.update(change);
            QVERIFY(root.currentScreen() != screen.data());
            QVERIFY(qobject_cast<SyncScreenViewController *>(root.currentScreen()));
        }
        QTRY_VERIFY(!screen); // the replaced screen is released
    }

    void root_heightFollowsScreenAndBar()
    {
        FakeMenuBarHost host(loggedIn());
        MenuBarRootViewController root(host);
        QList<qreal> reports;
        root.onPreferredHeightChange = [&](qreal height) { reports.append(height); };
        root.view();
        // The height is asked through MBContentHeightReporting, which takes a dynamic_cast from
        // the screen's type.
        const qreal screenHeight
            = dynamic_cast<MBContentHeightReporting *>(root.currentScreen())->preferredContentHeight();
        QCOMPARE(root.noticeBar()->barHeight(), 0.0);
        QCOMPARE(reports.last(), screenHeight);
        host.update([](AppState &state) { state.notices = oneNotice(); });
        // The report is the sum of both parts, and without notices the bar adds 0.
        QCOMPARE(reports.last(), screenHeight + MBMetrics::noticeBarHeight);
        QCOMPARE(root.noticeBar()->height(), int(MBMetrics::noticeBarHeight));
        // A notice click reaches the host only through its allowed link.
        QCOMPARE(root.noticeBar()->items(), oneNotice());
    }

    void scenarios_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("scenario");
        // This and the next column are empty where nothing is expected: no line about a preview
        // scenario in the log, no call on the host.
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<QString>("hostCall");

        QTest::newRow("sync is no action") << true << "sync"
                                           << "[MenuBar] 同步界面未知预览场景: sync"
                                           << "";
        // Names are looked up by the current screen, so one meant for the login screen is unknown
        // here.
        QTest::newRow("login row on the sync screen") << true << "reset-password"
                                                      << "[MenuBar] 同步界面未知预览场景: reset-password"
                                                      << "";
        QTest::newRow("letter case counts") << true << "Settings"
                                            << "[MenuBar] 同步界面未知预览场景: Settings"
                                            << "";
        QTest::newRow("notice-logged-out on the login screen") << false << "notice-logged-out"
                                                               << "[MenuBar] 登录界面未知预览场景: notice-logged-out"
                                                               << "";
        QTest::newRow("quit-app") << false << "quit-app"
                                  << ""
                                  << "quit";
        QTest::newRow("autosync-manual") << true << "autosync-manual"
                                         << ""
                                         << "setAutoSyncEnabled(false)";
        QTest::newRow("notice plays nothing") << true << "notice"
                                              << ""
                                              << "";
        QTest::newRow("more-menu") << true << "more-menu"
                                   << "[MenuBar] 更多操作菜单共 5 项："
                                   << "";
    }

    void scenarios()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, scenario);
        QFETCH(QString, logLine);
        QFETCH(QString, hostCall);
        ShellFixture fixture(signedIn ? loggedIn() : AppState());
        fixture.host.calls.clear();
        LogCapture log;
        fixture.shell.triggerPreviewScenario(scenario);
        // Compared both ways: the line about an unknown scenario has to be missing where the row
        // does not expect it.
        QCOMPARE(log.contains(QStringLiteral("预览场景")), logLine.contains(QStringLiteral("预览场景")));
        if (!logLine.isEmpty())
            QVERIFY(log.contains(logLine));
        QCOMPARE(fixture.host.calls, hostCall.isEmpty() ? QStringList() : QStringList { hostCall });
    }

    void scenario_defaultOrNoneDoesNothing()
    {
        ShellFixture fixture;
        fixture.host.calls.clear();
        LogCapture log;
        fixture.shell.triggerPreviewScenario(std::nullopt);
        fixture.shell.triggerPreviewScenario(QStringLiteral("default"));
        // The login screen would call "default" an unknown scenario.
        QVERIFY(!log.contains(QStringLiteral("预览场景")));
        QVERIFY(fixture.host.calls.isEmpty());
    }

    void scenario_statusIconStepsThroughTheBadges()
    {
        ShellFixture fixture(loggedIn());
        QList<SyncBadgeStatus> seen;
        fixture.host.observe([&](const AppState &state) {
            // An update that leaves the badge alone must not add an entry, so repeats in a row are
            // dropped.
            if (seen.isEmpty() || seen.last() != state.syncBadge)
                seen.append(state.syncBadge);
        });
        fixture.shell.triggerPreviewScenario(QStringLiteral("status-icon"));
        // The steps come one after another while the event loop runs; the last one marks the end
        // of the sequence.
        QTRY_COMPARE(fixture.host.state().syncBadge, SyncBadgeStatus::uptodate);
        QCOMPARE(seen,
            QList<SyncBadgeStatus>({ SyncBadgeStatus::none, SyncBadgeStatus::uploading, SyncBadgeStatus::downloading,
                SyncBadgeStatus::success, SyncBadgeStatus::error, SyncBadgeStatus::uptodate }));
        QCOMPARE(fixture.shell.currentBadge(), SyncBadgeStatus::uptodate);
    }

    void previewSamples_noticesAndShares()
    {
        const QList<MBNoticeItem> notices = MBPreviewSamples::previewNotices();
        QCOMPARE(notices.size(), 3);
        // The samples link into the configured web site.
        QVERIFY(notices[0].externalURL()->toString().startsWith(ServerAddresses::value(ServerAddresses::Name::SiteUrl)));
        QCOMPARE(notices[1].externalURL()->scheme(), QStringLiteral("mailto"));
        QCOMPARE(notices[0].backgroundColors, QStringList({ "#a855f7", "#7c3aed" }));
        QCOMPARE(notices[1].backgroundColors, QStringList({ "#14b8a6" }));
        QCOMPARE(notices[2].text, QStringLiteral("★ 新增网页版 ✔ 精美毛玻璃界面 · 拼音搜索 · 支持分享保护"));
        QVERIFY(notices[1].text.startsWith(QStringLiteral("✉ 作者 support@")));

        const QList<MBShareRecord> shares = MBPreviewSamples::previewShares();
        QCOMPARE(shares.size(), 4);
        QVERIFY(!shares[0].expireDate());
        // The last sample has already expired when the test runs, and the first has no end date.
        QVERIFY(*shares[3].expireDate() < QDateTime::currentDateTimeUtc());
        QCOMPARE(shares[0].passwordEnabled && shares[3].passwordEnabled, true);
    }

    void previewSamples_guardedSampleComesBack()
    {
        AppStateStore store(AppState {});
        LogCapture log;
        MenuBarLaunch::applyPreviewSamples(store, QStringLiteral("notice"));
        const QString fallback = QStringLiteral("[MenuBar][预览] 预览状态被业务结果覆盖，落回样例值（notice）");
        // Applying the samples over a plain state already counts as one return to them, hence 1
        // here and 2 after the update below.
        QCOMPARE(log.text().count(fallback), 1);
        QCOMPARE(store.state().login.username(), MBPreviewSamples::demoAccountName());
        QCOMPARE(store.state().notices, MBPreviewSamples::previewNotices());
        // The guard acts within update(): by the time it returns, the foreign notice has been
        // replaced by the samples.
        store.update([](AppState &state) { state.notices = oneNotice(); });
        QCOMPARE(store.state().notices, MBPreviewSamples::previewNotices());
        QCOMPARE(log.text().count(fallback), 2);
    }

    void previewSamples_sharesCompareByCount()
    {
        AppStateStore store(AppState {});
        MenuBarLaunch::applyPreviewSamples(store, QStringLiteral("shares-sample"));
        QList<MBShareRecord> four(4);
        // Blank records, unlike the samples, but as many; the guard compares the counts and leaves
        // them. Two records differ in number and bring the four samples back.
        store.update([&](AppState &state) { state.shares = four; });
        QCOMPARE(store.state().shares, std::optional(four));
        store.update([](AppState &state) { state.shares = QList<MBShareRecord>(2); });
        QCOMPARE(store.state().shares->size(), 4);
        QVERIFY(store.state().shares != std::optional(four));
    }

    void previewSamples_loggedOutNotices()
    {
        AppStateStore store(AppState {});
        MenuBarLaunch::applyPreviewSamples(store, QStringLiteral("notice-logged-out"));
        // This scenario guards the login state too: signing in is undone, and the three notices
        // stay.
        store.update([](AppState &state) { state.login = AppState::LoginState::loggedIn(QStringLiteral("x")); });
        QVERIFY(!store.state().login.isLoggedIn());
        QCOMPARE(store.state().notices.size(), 3);
    }
};

VERDANE_WIDGET_TEST_MAIN(TestMenuBarShell)
#include "tst_menubarshell.moc"
