/*
 * Drives the notice pills and the bar that stacks them through real widgets and events, from the
 * colours of a notice to the click that opens its link. The bar builds one pill per notice in
 * setItems(), and setAnimationActive() starts the scrolling of long texts and, with several
 * notices, the timer that slides to the next one. A click reaches the bar's onOpenURL through the
 * pill. All delays depend on the scale held by Timing, which is shared by the whole program, so
 * tests that slow it down set it back at their end.
 */
#include "LogCapture.h"
#include "MenuBar/Components/MBFocusRing.h"
#include "MenuBar/Components/MBNoticeBarView.h"
#include "MenuBar/Components/MBNoticePalette.h"
#include "MenuBar/Components/MBNoticePillView.h"
#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBMetrics.h"
#include "TestEnvironment.h"
#include "Timing.h"

#include <QEnterEvent>
#include <QLineEdit>
#include <QtTest>

Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// The text doubles as the raw HTML, so two notices built from the same arguments compare equal,
// which the setItems() test relies on.
MBNoticeItem notice(
    const QString &text, const std::optional<QString> &link = std::nullopt, const QStringList &colors = {})
{
    return { text, link, colors, text };
}

// A text wider than any pill.
QString longText()
{
    return QStringLiteral("long notice text ").repeated(12).trimmed();
}

// QColor stores its components as integers, so values read back differ slightly from the doubles
// put in. Hue is not wrapped: 0.999 and 0 count as far apart.
bool near(double a, double b)
{
    return std::abs(a - b) < 0.002;
}

// Sends the event directly, so the result does not depend on where the real pointer is, and the
// widget has handled it when this returns.
void enter(QWidget *widget)
{
    QEnterEvent event(QPointF(5, 5), QPointF(5, 5), widget->mapToGlobal(QPointF(5, 5)));
    QCoreApplication::sendEvent(widget, &event);
}

void leave(QWidget *widget)
{
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(widget, &event);
}

} // namespace

class TestMBNoticeBar : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs the scaled delays at a hundredth of their length, so that waiting for slides and
    // scrolling stays short.
    void initTestCase() { Timing::setScale(0.01); }

    void palette_data()
    {
        QTest::addColumn<QStringList>("colors");
        QTest::addColumn<double>("hue");
        QTest::addColumn<double>("saturation"); // of the identity colour

        // The fallback colour is read from MBColor, so a new shade of green does not break the
        // rows that expect it.
        const QColor green = MBColor::primaryGreen();
        const double greenHue = green.hsvHueF();
        const double greenSaturation = green.hsvSaturationF();
        QTest::newRow("no colour: green") << QStringList {} << greenHue << greenSaturation;
        // Only the first colour counts. When it cannot be read the palette turns green, even
        // though the second one is readable.
        QTest::newRow("unreadable first: green") << QStringList { "red", "#ff0000" } << greenHue << greenSaturation;
        QTest::newRow("grey") << QStringList { "#808080" } << 0.0 << 0.0;
        // 229.5 / 255 is 0.9, which gives a saturation of 1 - 0.9 = 0.1, low enough that no cap
        // changes it.
        QTest::newRow("pale red, below the caps") << QStringList { "rgb(255,229.5,229.5)" } << 0.0 << 0.1;
        QTest::newRow("red, above the caps") << QStringList { "#f00" } << 0.0 << 1.0;
        // Pure blue has a hue of 240 degrees, and 240 / 360 is 2/3. Alpha has no influence on the
        // palette, even outside 0 to 1.
        QTest::newRow("alpha 2 ignored") << QStringList { "rgba(0,0,255,2)" } << 2.0 / 3 << 1.0;
        QTest::newRow("negative alpha ignored") << QStringList { "rgba(0,0,255,-1)" } << 2.0 / 3 << 1.0;
    }

    void palette()
    {
        QFETCH(QStringList, colors);
        QFETCH(double, hue);
        QFETCH(double, saturation);
        const MBNoticeItem item = notice(QStringLiteral("n"), std::nullopt, colors);
        const MBNoticePalette palette = MBNoticePalette::make(&item);
        // Every tone shares the hue of the identity colour and has its own saturation cap, with a
        // brightness and an alpha that do not depend on the notice.
        struct Tone
        {
            QColor color;
            double cap;
            double brightness;
            double alpha;
        };
        const Tone tones[] = {
            { palette.surface, MBMetrics::noticeSurfaceSaturation, MBMetrics::noticeSurfaceBrightness, 1 },
            { palette.hoverSurface, MBMetrics::noticeHoverSaturation, MBMetrics::noticeHoverBrightness, 1 },
            { palette.border, MBMetrics::noticeBorderSaturation, MBMetrics::noticeBorderBrightness, 1 },
            { palette.text, MBMetrics::noticeTextSaturation, MBMetrics::noticeTextBrightness, 1 },
            { palette.shadow, MBMetrics::noticeShadowSaturation, MBMetrics::noticeShadowBrightness,
                MBMetrics::noticeShadowAlpha },
        };
        for (const Tone &tone : tones) {
            // The cap only lowers: 0.1 stays 0.1, while 1.0 is cut to the cap of the tone.
            const double expectedSaturation = std::min(saturation, tone.cap);
            QVERIFY2(near(tone.color.hsvSaturationF(), expectedSaturation), qPrintable(tone.color.name()));
            QVERIFY(near(tone.color.valueF(), tone.brightness));
            QVERIFY(near(tone.color.alphaF(), tone.alpha));
            // Without saturation there is no hue to compare; QColor reports -1 for grey.
            if (expectedSaturation > 0)
                QVERIFY2(near(tone.color.hsvHueF(), hue), qPrintable(tone.color.name()));
        }
        // A notice without colours and no notice at all must give the same palette.
        if (colors.isEmpty())
            QCOMPARE(palette, MBNoticePalette::make(nullptr));
    }

    void pill_labelPlacementAndMarquee()
    {
        MBNoticePillView shortPill(notice(QStringLiteral("short")));
        shortPill.setFrame(QRect(10, 4, 380, 20));
        // Label positions count from the left edge of the padded area, so the padding is taken off
        // on both sides before centring.
        const qreal room = 380 - 2 * MBMetrics::noticePillPaddingH;
        const qreal width = MBNoticePillView::textWidth(QStringLiteral("short"));
        QCOMPARE(shortPill.labelX(), (room - width) / 2);
        QCOMPARE(MBNoticePillView::marqueeDuration(QStringLiteral("short")), 0.0);
        // Being active is only permission to scroll: a text that fits stays centred and does not
        // run.
        shortPill.setMarqueeActive(true);
        QVERIFY(!shortPill.isMarqueeRunning());

        MBNoticePillView longPill(notice(longText()));
        longPill.setFrame(QRect(10, 4, 380, 20));
        const qreal longWidth = MBNoticePillView::textWidth(longText());
        // Distance over speed, where the distance is the width of the text plus 356. The function
        // gets only the text, so the frame of this pill plays no part in it.
        QCOMPARE(MBNoticePillView::marqueeDuration(longText()), (longWidth + 356) / MBMetrics::noticeMarqueeSpeed);
        QCOMPARE(longPill.labelX(), 0.0); // clipped at the right, starting at the left
        longPill.setMarqueeActive(true);
        QVERIFY(longPill.isMarqueeRunning());
        // The text enters at the right end of the room and moves left, so falling below that end
        // shows that it is really moving.
        QTRY_VERIFY(longPill.labelX() < room - 1);
        const qreal moved = longPill.labelX();
        longPill.setMarqueeActive(true); // the same state: no restart
        QVERIFY(longPill.labelX() <= moved);
        longPill.setFrame(QRect(10, 4, 300, 20)); // a layout pass restarts it
        // Back near the right end, now that of the narrower room, which tells a restart from a
        // scroll that simply went on.
        QVERIFY(longPill.labelX() > 300 - 2 * MBMetrics::noticePillPaddingH - 1);
        longPill.setMarqueeActive(false);
        QVERIFY(!longPill.isMarqueeRunning());
        QCOMPARE(longPill.labelX(), 0.0);
    }

    // Like every control that takes a click, a linked pill takes Tab, shows the focus ring and opens
    // its link on Space, Return and keypad Enter. A pill without a link takes neither.
    void pill_keyboard_data()
    {
        QTest::addColumn<std::optional<QString>>("link");
        QTest::newRow("linked") << std::optional<QString>("https://x.example");
        QTest::newRow("no link") << std::optional<QString>();
    }

    void pill_keyboard()
    {
        QFETCH(std::optional<QString>, link);
        QWidget window;
        // Gives the focus a place to start from, so that Tab has somewhere to leave and, without a
        // link, somewhere to stay.
        auto *field = new QLineEdit(&window);
        field->setGeometry(10, 4, 380, 24);
        auto *pill = new MBNoticePillView(notice(QStringLiteral("n"), link), &window);
        pill->setFrame(QRect(10, 40, 380, 20));
        QList<QUrl> opened;
        pill->onClick = [&](const QUrl &url) { opened.append(url); };
        window.resize(400, 80);
        window.show();
        // Focus changes need an active window; without this wait the Tab below could go nowhere.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Tab);
        QCOMPARE(pill->hasFocus(), bool(link));
        // The ring is a direct child of the window, not of the pill. No ring at all counts as an
        // invisible one.
        const auto *ring = window.findChild<MBFocusRing *>(QString(), Qt::FindDirectChildrenOnly);
        QCOMPARE(ring && ring->isVisible(), bool(link));
        // The keys go to whichever widget has the focus. Without a link that is not the pill, and
        // nothing may open.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
        // One opening for each of the three keys, so a key that fires twice or not at all shows up
        // in the count.
        QCOMPARE(opened, link ? QList<QUrl>(3, QUrl(*link)) : QList<QUrl>());
    }

    void pill_hoverAndCursor_data()
    {
        QTest::addColumn<std::optional<QString>>("link");
        QTest::addColumn<bool>("hand");
        QTest::newRow("linked") << std::optional<QString>("https://x.example") << true;
        QTest::newRow("no link") << std::optional<QString>() << false;
        QTest::newRow("link of another scheme") << std::optional<QString>("file:///etc/passwd") << false;
    }

    void pill_hoverAndCursor()
    {
        QFETCH(std::optional<QString>, link);
        QFETCH(bool, hand);
        MBNoticePillView pill(notice(QStringLiteral("n"), link));
        // A pill is enabled only if its link may be opened, so a file link leaves it in the same
        // state as no link.
        QCOMPARE(pill.isEnabled(), hand);
        enter(&pill);
        // A second enter without a leave must not push the cursor again, because the single leave
        // below has to bring the arrow back.
        enter(&pill);
        QVERIFY(pill.isHovering()); // underline and hover fill for every pill
        QCOMPARE(pill.isCursorPushed(), hand);
        QCOMPARE(pill.cursor().shape(), hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
        leave(&pill);
        QVERIFY(!pill.isHovering());
        QVERIFY(!pill.isCursorPushed());
        QCOMPARE(pill.cursor().shape(), Qt::ArrowCursor);
    }

    void pill_pressShowsOffsetReleaseOutsideSendsNothing()
    {
        MBNoticePillView pill(notice(QStringLiteral("n"), QStringLiteral("https://x.example")));
        pill.setFrame(QRect(10, 4, 380, 20));
        pill.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pill));
        int clicks = 0;
        pill.onClick = [&](const QUrl &) { ++clicks; };
        // The frame is in the coordinates of the parent and mouse events want those of the widget,
        // hence the subtraction.
        const QPoint inside = pill.frame().center() - pill.pos();
        QTest::mousePress(&pill, Qt::LeftButton, {}, inside);
        QVERIFY(pill.isDown());
        // Leaving with the button down and releasing outside cancels the click, although the press
        // had already shown.
        QTest::mouseMove(&pill, QPoint(-50, -50));
        QTest::mouseRelease(&pill, Qt::LeftButton, {}, QPoint(-50, -50));
        QVERIFY(!pill.isDown());
        QCOMPARE(clicks, 0);
    }

    // A pill that goes while the pointer is over it takes its hand cursor along.
    void bar_removedPillLeavesNoCursor()
    {
        MBNoticeBarView bar;
        bar.resize(400, 28);
        bar.setItems({ notice(QStringLiteral("n"), QStringLiteral("https://x.example")) });
        // The QPointer turns null when the pill is destroyed. That may happen only once the event
        // loop runs, so the check below waits for it.
        QPointer<MBNoticePillView> pill = bar.pills().first();
        enter(pill);
        QVERIFY(pill->isCursorPushed());
        bar.setItems({});
        QTRY_VERIFY(!pill);
        // WA_SetCursor marks a widget with a cursor of its own. None of the remaining widgets, nor
        // the bar, may have taken over the hand.
        for (const QWidget *widget : bar.findChildren<QWidget *>())
            QVERIFY(!widget->testAttribute(Qt::WA_SetCursor));
        QVERIFY(!bar.testAttribute(Qt::WA_SetCursor));
    }

    void pill_toolTipIsEscaped()
    {
        // Qt shows a tooltip that looks like HTML as rich text, so the notice must be escaped to
        // appear literally.
        MBNoticePillView pill(notice(QStringLiteral("<img src=x> & <b>bold</b>"), QStringLiteral("https://x.example")));
        QVERIFY(pill.toolTip().contains(QStringLiteral("&lt;img src=x&gt; &amp; &lt;b&gt;")));
        QVERIFY(!pill.toolTip().contains(QStringLiteral("<b>")));
    }

    void bar_noticesAndHeight_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("carousel");
        QTest::newRow("none") << 0 << false;
        QTest::newRow("one") << 1 << false;
        QTest::newRow("three") << 3 << true;
    }

    void bar_noticesAndHeight()
    {
        QFETCH(int, count);
        QFETCH(bool, carousel);
        MBNoticeBarView bar;
        bar.resize(400, 28);
        QList<MBNoticeItem> items;
        for (int i = 0; i < count; ++i)
            items.append(notice(QStringLiteral("notice %1").arg(i)));
        bar.setItems(items);
        bar.setAnimationActive(true);
        QCOMPARE(bar.barHeight(), count ? MBMetrics::noticeBarHeight : 0);
        QCOMPARE(bar.pills().size(), count);
        // -1 stands for no step waiting. A single notice has nothing to turn to, so only the row
        // with three has a timer.
        QCOMPARE(bar.pendingStepInterval() >= 0, carousel);
        for (int i = 0; i < count; ++i) {
            // The pills are stacked 28 pixels apart, each 4 below the top of its row: the third
            // starts at 2 * 28 + 4 = 60.
            QCOMPARE(bar.pills()[i]->frame(), QRect(10, i * 28 + 4, 380, 20));
            // Holds for every pill, not just the one in view.
            QVERIFY(bar.pills()[i]->isMarqueeActive());
        }
    }

    void bar_carouselTurnsAndWraps()
    {
        // Slow enough that a poll sees every notice between two steps.
        Timing::setScale(0.05);
        const QString wide = QStringLiteral("long notice text ").repeated(4).trimmed();
        // A precondition of the test: if this text scrolled through within the normal interval,
        // its longer stay could not be told from the others.
        QVERIFY(MBNoticePillView::marqueeDuration(wide) > MBMetrics::noticeInterval);
        MBNoticeBarView bar;
        bar.resize(400, 28);
        bar.setItems({ notice(QStringLiteral("a")), notice(wide), notice(QStringLiteral("c")) });
        QCOMPARE(bar.pendingStepInterval(), -1); // inactive
        bar.setAnimationActive(true);
        // Activating twice must change nothing; the interval checked next is still that of a
        // single step.
        bar.setAnimationActive(true);
        QCOMPARE(bar.pendingStepInterval(), Timing::scaledMs(MBMetrics::noticeInterval));
        // Starts after notice 0, passes the end and returns to 0. The final 1 shows that the
        // turning goes on after the wrap.
        for (const int index : { 1, 2, 0, 1 }) {
            // A scrolling notice stays until its text has passed once, plus half a second; the
            // others stay for the fixed interval.
            const double stay
                = index == 1 ? MBNoticeBarView::marqueeDuration(bar.items()[1]) + 0.5 : MBMetrics::noticeInterval;
            // The index already changes when a slide starts, so index, end of slide, position and
            // new timer must be met in the same poll. For index 2 the stack stands at -56.
            QTRY_VERIFY(bar.currentIndex() == index && !bar.isSliding() && bar.stackY() == -index * 28
                && bar.pendingStepInterval() == Timing::scaledMs(stay));
        }
        bar.setAnimationActive(false);
        QCOMPARE(bar.pendingStepInterval(), -1);
        Timing::setScale(0.01);
    }

    void bar_setItems_sameKeepsDifferentRestarts()
    {
        MBNoticeBarView bar;
        bar.resize(400, 28);
        const QList<MBNoticeItem> items { notice(QStringLiteral("a")), notice(QStringLiteral("b")) };
        bar.setItems(items);
        bar.setAnimationActive(true);
        // Waits to leave index 0 first; otherwise an unwanted reset by the second setItems() would
        // go unnoticed.
        QTRY_COMPARE(bar.currentIndex(), 1);
        const QList<MBNoticePillView *> pills = bar.pills();
        bar.setItems(items);
        // Compares pointers, so equal notices must keep the very same widgets and not just build
        // similar ones.
        QCOMPARE(bar.pills(), pills);
        QCOMPARE(bar.currentIndex(), 1);

        // Different notices start again from the first, at the top of the stack, without another
        // call to setAnimationActive().
        bar.setItems({ notice(QStringLiteral("x")), notice(longText()) });
        QCOMPARE(bar.currentIndex(), 0);
        QCOMPARE(bar.stackY(), 0);
        QVERIFY(bar.pendingStepInterval() >= 0);
        // New pills scroll at once while the bar is active.
        QVERIFY(bar.pills()[1]->isMarqueeActive());

        bar.setItems({});
        QCOMPARE(bar.barHeight(), 0.0);
        QVERIFY(bar.pills().isEmpty());
        QCOMPARE(bar.pendingStepInterval(), -1);
    }

    void bar_deactivatedDuringSlide_slideEndsWithoutTimer()
    {
        // A slide long enough to be caught running: the index moves when it starts.
        Timing::setScale(0.5);
        MBNoticeBarView bar;
        bar.resize(400, 28);
        bar.setItems({ notice(QStringLiteral("a")), notice(QStringLiteral("b")) });
        bar.setAnimationActive(true);
        QTRY_COMPARE(bar.currentIndex(), 1);
        bar.setAnimationActive(false);
        QTRY_VERIFY(!bar.isSliding());
        // The slide is not cut off halfway: it ends exactly on the second notice, and its end must
        // not start a new timer.
        QCOMPARE(bar.stackY(), -28);
        QCOMPARE(bar.pendingStepInterval(), -1);
        Timing::setScale(0.01);
    }

    void bar_clickOpensOnlyAllowedLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << "https://x.example/a?b=1" << true;
        QTest::newRow("mailto") << "mailto:help@x.example" << true;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("relative") << "/a" << false;
    }

    void bar_clickOpensOnlyAllowedLinks()
    {
        QFETCH(QString, link);
        QFETCH(bool, opens);
        MBNoticeBarView bar;
        bar.resize(400, 28);
        bar.setItems({ notice(QStringLiteral("n"), link) });
        QList<QUrl> opened;
        bar.onOpenURL = [&](const QUrl &url) { opened.append(url); };
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        // Has to exist before the click, or the line logged by it would be missed.
        LogCapture log;
        MBNoticePillView *pill = bar.pills().first();
        QTest::mouseClick(pill, Qt::LeftButton, {}, pill->frame().center() - pill->pos());
        // A refused link neither reaches onOpenURL nor leaves a log line; an accepted one does
        // both, with the link unchanged.
        QCOMPARE(opened, opens ? QList<QUrl> { QUrl(link) } : QList<QUrl>());
        QCOMPARE(log.contains(QStringLiteral("[MenuBar] 点击公告：") + link), opens);
    }
};

VERDANE_WIDGET_TEST_MAIN(TestMBNoticeBar)
#include "tst_mbnoticebar.moc"
