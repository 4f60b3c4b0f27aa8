/*
 * Tests the shares screen at two levels. The row tests call static helpers of ShareRowView or
 * configure a row with the fixed time kNow, then check text, geometry, accessibility and grabbed
 * pixels. The screen tests build a controller, on a PaneTestHost holding a chosen AppState or on
 * no host at all, drive it by clicks, host.update() or direct calls, and read the result from its
 * accessors, its toasts, the log or the calls the host recorded. The language setting and the
 * timing scale are shared by all tests, so they are set again around each one.
 */
#include "LogCapture.h"
#include "MenuBar/Components/MBEmptyStateView.h"
#include "MenuBar/Components/MBFlatButton.h"
#include "MenuBar/Components/MBModalPanel.h"
#include "MenuBar/Components/MBStatTile.h"
#include "MenuBar/Components/MBSymbolView.h"
#include "MenuBar/Components/MBTagView.h"
#include "MenuBar/Components/MBToast.h"
#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBFont.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "MenuBar/Screens/Shares/ShareRowView.h"
#include "MenuBar/Screens/Shares/SharesScreenViewController.h"
#include "PaneTestHost.h"
#include "TestEnvironment.h"
#include "TimerMarker.h"
#include "Timing.h"
#include "platform/UserDefaults.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <limits>

namespace {
// In seconds, while the records hold milliseconds, so each use below multiplies by 1000.
constexpr qint64 kDay = 86400;
// A fixed instant handed to status() and configure(), so that expiry results do not depend on when
// the tests run.
const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1'700'000'000);

// Leaves expiry, creation time and password at their defaults; a test that needs them sets them on
// the returned record.
MBShareRecord share(const QString &id, qint64 bookmarks = 1, qint64 views = 0)
{
    MBShareRecord record;
    record.shareId = id;
    record.title = QStringLiteral("分享 ") + id;
    record.bookmarkCount = bookmarks;
    record.viewCount = views;
    return record;
}

// Share i gets the id "i", 10 + i bookmarks and i views. The id shows up again in the host's
// recorded calls, such as "deleteShare(0)", and the differing counts make a wrong sum visible.
QList<MBShareRecord> shares(int count)
{
    QList<MBShareRecord> list;
    for (int i = 0; i < count; ++i)
        list.append(share(QString::number(i), 10 + i, i));
    return list;
}

// An absent list and an empty one are different states: std::nullopt means that nothing has been
// loaded yet, an empty QList that there are no shares. Callers must pick the one they mean.
AppState stateWith(std::optional<QList<MBShareRecord>> list, std::optional<QString> error = std::nullopt)
{
    AppState state;
    state.shares = std::move(list);
    state.sharesLoadError = std::move(error);
    return state;
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// fills the table for the slot of the same name without that ending, which then runs once per row.
class TestSharesScreen : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the tests. The expected texts are Chinese literals, so the language has to
    // be fixed before the first of them is compared, and the pointer is moved far off so that it
    // does not hover over a widget by itself.
    void initTestCase()
    {
        UserDefaults::standard().setString(QStringLiteral("selectedLanguage"), QStringLiteral("zh-Hans"));
        QCursor::setPos(5000, 5000);
    }
    // Runs before each test and each data row, so the waits start from the same scale every time.
    void init() { Timing::setScale(0.05); }
    void cleanup()
    {
        // row_fitsInEveryLanguage changes this setting. It is put back here rather than at the end
        // of that test, because a failed QVERIFY returns early and would leave the next tests in
        // another language.
        UserDefaults::standard().setString(QStringLiteral("selectedLanguage"), QStringLiteral("zh-Hans"));
    }

    void status_atItsBoundaries_data();
    void status_atItsBoundaries();
    void initial_data();
    void initial();
    void countLineAndToolTip();
    void row_hoverPillAndSeparatorColours();
    void row_fitsInEveryLanguage_data();
    void row_fitsInEveryLanguage();
    void row_hoverTintKeepsTheCardsCorners();
    void row_buttonsAreFlat();

    void mode_followsListAndError_data();
    void mode_followsListAndError();
    void equalState_redrawsNothingYetReportsHeight();
    void loading_showsThreeSkeletonRows();
    void eightShares_fiveRowsTotalsAndOverflowNote();
    void reload_whileLoading_asksOnce();
    void copy_toastsHostTextOrSuccess_data();
    void copy_toastsHostTextOrSuccess();
    void delete_cancelledSendsNothing_confirmedSendsOne();
    void delete_panel_decidesOnceAndIsFreed_data();
    void delete_panel_decidesOnceAndIsFreed();
    void addButtonAndEmptyAction_openCreationPage();
    void copyHook_retriesThenCopiesOrGivesUp();
    void layoutLog_namesModeAndHeights();
};

void TestSharesScreen::status_atItsBoundaries_data()
{
    // The rows sit on both sides of each limit: zero and below never expire, a time equal to now
    // has already expired, less than four whole days left warns, and from four days on a date is
    // shown.
    QTest::addColumn<qint64>("expireAtMs");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("surface");
    const qint64 now = kNow.toMSecsSinceEpoch();
    const QColor badge = MBColor::homeBadgeSurface();
    const QColor warn = MBColor::sharesWarnSurface();
    const QColor expired = MBColor::sharesExpiredSurface();
    QTest::newRow("no expiry") << qint64(0) << QStringLiteral("长期有效") << badge;
    QTest::newRow("negative") << qint64(-5) << QStringLiteral("长期有效") << badge;
    // Subtracting the current time from this value would overflow, so the case for no expiry has
    // to be decided before any difference is taken.
    QTest::newRow("lowest") << std::numeric_limits<qint64>::min() << QStringLiteral("长期有效") << badge;
    QTest::newRow("now") << now << QStringLiteral("已过期") << expired;
    QTest::newRow("long ago") << qint64(1) << QStringLiteral("已过期") << expired;
    QTest::newRow("1 s") << now + 1000 << QStringLiteral("今天到期") << warn;
    QTest::newRow("1 day less 1 s") << now + (kDay - 1) * 1000 << QStringLiteral("今天到期") << warn;
    QTest::newRow("1 day") << now + kDay * 1000 << QStringLiteral("1 天后到期") << warn;
    // Days are rounded down: 4 * 86400 - 1 = 345599 seconds left hold 3 whole days, so the text
    // says 3 and the warning colour still applies.
    QTest::newRow("4 days less 1 s") << now + (4 * kDay - 1) * 1000 << QStringLiteral("3 天后到期") << warn;
    const qint64 fourDays = now + 4 * kDay * 1000;
    // The expected date is formatted in local time, so the row holds in any time zone where the
    // pill does the same.
    QTest::newRow("4 days") << fourDays
                            << QDateTime::fromMSecsSinceEpoch(fourDays).toString(QStringLiteral("MM-dd")) + QStringLiteral(" 到期")
                            << badge;
    // Only the ending is given, since the date for so large a value is of no interest; the
    // comparison below looks at the end of the text.
    QTest::newRow("highest") << std::numeric_limits<qint64>::max() << QStringLiteral(" 到期") << badge;
}

void TestSharesScreen::status_atItsBoundaries()
{
    QFETCH(qint64, expireAtMs);
    QFETCH(QString, text);
    QFETCH(QColor, surface);
    MBShareRecord record = share(QStringLiteral("a"));
    record.expireAtMs = expireAtMs;
    const ShareRowView::Status status = ShareRowView::status(record, kNow);
    // Compares the end of the text, which lets the "highest" row leave out its date. The actual
    // text is printed on failure.
    QVERIFY2(status.text.endsWith(text), qPrintable(status.text));
    QCOMPARE(status.surface, surface);
}

void TestSharesScreen::initial_data()
{
    // The letter is the first visible character in upper case, with leading spaces skipped; a
    // title with nothing visible falls back to a fixed character.
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("letter");
    QTest::newRow("leading spaces") << QStringLiteral("  bookmarks") << QStringLiteral("B");
    QTest::newRow("spaces only") << QStringLiteral("   ") << QStringLiteral("书");
    QTest::newRow("empty") << QString() << QStringLiteral("书");
    QTest::newRow("Chinese") << QStringLiteral("工作") << QStringLiteral("工");
    // The emoji is a base character plus a skin tone, two code points and four UTF-16 units.
    // Taking the first QChar or the first code point would break it apart.
    QTest::newRow("emoji cluster") << QStringLiteral("👍🏽 ok") << QStringLiteral("👍🏽");
}

void TestSharesScreen::initial()
{
    QFETCH(QString, title);
    QFETCH(QString, letter);
    QCOMPARE(ShareRowView::initial(title), letter);
}

void TestSharesScreen::countLineAndToolTip()
{
    MBShareRecord record = share(QStringLiteral("a"), 12, 0);
    record.title = QStringLiteral("<b>x</b><img src=x>");
    QCOMPARE(ShareRowView::countLine(record), QStringLiteral("12 个书签 · 0 次查看"));
    // With no creation time set the tooltip shows "--" instead of a date from 1970, and without a
    // password it has no third part.
    QCOMPARE(ShareRowView::rowToolTip(record), QStringLiteral("<b>x</b><img src=x> · 创建于 --"));
    record.passwordEnabled = true;
    record.createdAtMs = kNow.toMSecsSinceEpoch();
    const QString created = kNow.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    QCOMPARE(ShareRowView::rowToolTip(record),
        QStringLiteral("<b>x</b><img src=x> · 创建于 ") + created + QStringLiteral(" · 需要访问密码"));

    // Shown literally: the title is drawn as plain text and the tooltips are escaped.
    ShareRowView row;
    row.configure(record, kNow);
    QCOMPARE(row.title(), record.title);
    QVERIFY(row.toolTip().contains(QStringLiteral("&lt;b&gt;x&lt;/b&gt;&lt;img")));
    QVERIFY(row.openButton()->toolTip().contains(QStringLiteral("&lt;img src=x&gt;")));
    QVERIFY(row.isLockShown());
    // The lock is an element of its own, where it is drawn; the row does not speak for it.
    QAccessibleInterface *lock = QAccessible::queryAccessibleInterface(row.lockIcon());
    QCOMPARE(lock->role(), QAccessible::Graphic);
    QCOMPARE(lock->text(QAccessible::Name), QStringLiteral("需要密码"));
    // Being reachable by a query is not enough: the lock must also be listed as a child of the
    // row, or a screen reader walking the tree would miss it.
    QVERIFY(QAccessible::queryAccessibleInterface(&row)->indexOfChild(lock) >= 0);
    // The row itself is never shown here, so isVisible() would be false in any case; isVisibleTo()
    // asks whether the icon would appear if the row did.
    QVERIFY(row.lockIcon()->isVisibleTo(&row));
    QCOMPARE(row.lockIcon()->geometry(), row.lockRect().toRect());
    QVERIFY(row.accessibleDescription().isEmpty());
    // The same row is configured three times, because state from an earlier record must not
    // linger: the lock has to go both for a skeleton and for a share without a password.
    row.configureSkeleton();
    QVERIFY(!row.lockIcon()->isVisibleTo(&row));
    row.configure(share(QStringLiteral("b")), kNow);
    QVERIFY(!row.isLockShown());
    QVERIFY(!row.lockIcon()->isVisibleTo(&row));
}

void TestSharesScreen::row_hoverPillAndSeparatorColours()
{
    ShareRowView row;
    row.resize(380, int(ShareRowView::rowHeight()));
    MBShareRecord record = share(QStringLiteral("a"));
    // One millisecond in the past is enough to count as expired, which gives the pill the colour
    // checked below.
    record.expireAtMs = kNow.toMSecsSinceEpoch() - 1;
    row.configure(record, kNow);
    QImage image = row.grab().toImage();
    // The separator is drawn on the bottom pixel line. Widget coordinates are used directly as
    // image coordinates here, which matches only at a device pixel ratio of 1.
    QCOMPARE(image.pixelColor(row.width() / 2, row.height() - 1), MBColor::listSeparator());
    // Taken before the hover, near the top right corner, away from the separator and the skeleton
    // block, so that only the tint can change it.
    const QColor plain = image.pixelColor(row.width() - 2, 2);
    const QImage pill = row.statusPill()->grab().toImage();
    QCOMPARE(pill.pixelColor(pill.width() / 2, 2), MBColor::sharesExpiredSurface());

    // The event is sent by hand, so the hover needs neither a shown window nor the real pointer.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(&row, &enter);
    QVERIFY(row.isHovering());
    row.setShowsSeparator(false);
    row.configureSkeleton();
    image = row.grab().toImage();
    // The tint is translucent over the popover background; the skeleton block is opaque.
    QVERIFY(image.pixelColor(row.width() - 2, 2) != plain);
    // The same pixel that held the separator colour above, now that the separator is switched off.
    QVERIFY(image.pixelColor(row.width() / 2, row.height() - 1) != MBColor::listSeparator());
    QCOMPARE(image.pixelColor(12 + 17, row.height() / 2), MBColor::sharesSkeleton());
}

void TestSharesScreen::row_fitsInEveryLanguage_data()
{
    QTest::addColumn<QString>("language");
    for (const QString &language : MBLocalization::supportedLanguages())
        QTest::newRow(qPrintable(language)) << language;
}

// Beside the buttons, the title is read whole where the row has room for it, the pill is never
// squeezed and every count is read whole: what does not fit moves to a line of its own.
void TestSharesScreen::row_fitsInEveryLanguage()
{
    QFETCH(QString, language);
    UserDefaults::standard().setString(QStringLiteral("selectedLanguage"), language);
    const qint64 now = kNow.toMSecsSinceEpoch();
    QList<MBShareRecord> records;
    // A braced list in a range-for needs one common element type, hence the explicit qint64(0).
    // The four records cover no expiry, 2 days left, a far date and just expired, with short and
    // long titles.
    for (const auto &[title, expireAtMs, bookmarks, views] :
        { std::tuple { QStringLiteral("小林的分享"), qint64(0), 82, 3 },
            std::tuple { QStringLiteral("前端工具箱"), now + 2 * kDay * 1000 + 5, 46, 17 },
            std::tuple { QStringLiteral("给爸妈的常用网站"), now + 60 * kDay * 1000, 12, 128 },
            std::tuple { QStringLiteral("Frontend toolbox for the whole team"), now - 1, 1, 1 } }) {
        MBShareRecord record = share(title, bookmarks, views);
        record.title = title;
        record.expireAtMs = expireAtMs;
        record.passwordEnabled = true;
        records.append(record);
    }
    const QFont titleFont = MBFont::sharesRowTitle();
    const QFont metaFont = MBFont::sharesRowMeta();
    for (const MBShareRecord &record : std::as_const(records)) {
        ShareRowView row;
        row.configure(record, kNow);
        // The height depends on the width, because counts that do not fit move to another line, so
        // it is asked for at the same 380 the row is given.
        row.resize(380, row.heightForWidth(380));
        const QString where = language + QLatin1Char(' ') + record.title;
        // Text has to end 10 pixels left of the copy button, the leftmost limit on this side; the
        // extra 0.5 allows for fractional text widths.
        const qreal textRight = row.copyButton()->geometry().left() - 10 + 0.5;
        const qreal titleWidth = QFontMetricsF(titleFont).horizontalAdvance(record.title);
        // The title needs its full width or all the room there is, whichever is smaller. If 200
        // pixels are free, a 120 pixel title must get 120 and a 300 pixel one must get 200. The
        // tolerance is taken off textRight again because it is already added on the left.
        QVERIFY2(row.titleRect().width() + 0.5 >= std::min(titleWidth, textRight - 0.5 - row.titleRect().left()),
            qPrintable(where));
        QVERIFY2(row.titleRect().right() <= textRight, qPrintable(where));
        QVERIFY2(row.pillRect().right() <= textRight, qPrintable(where));
        QVERIFY2(!row.pillRect().intersects(row.titleRect()), qPrintable(where));
        QVERIFY2(row.statusPill()->width() == row.statusPill()->sizeHint().width(), qPrintable(where));
        // Joining the lines with the separator must give back the full count text, so wrapping may
        // break only between two counts and may not drop or shorten one.
        QCOMPARE(row.metaLines().join(QStringLiteral(" · ")), ShareRowView::countLine(record));
        const QList<QRectF> lines = row.metaRects();
        // metaRects() and metaLines() run in parallel: rectangle i belongs to line i.
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QVERIFY2(QFontMetricsF(metaFont).horizontalAdvance(row.metaLines().at(i)) <= lines.at(i).width() + 0.5,
                qPrintable(where + QLatin1Char(' ') + row.metaLines().at(i)));
            QVERIFY2(!lines.at(i).intersects(row.pillRect()), qPrintable(where));
        }
        QVERIFY2(row.lockRect().right() <= textRight, qPrintable(where));
        // The last line must leave 12 pixels free at the bottom, which fails if the height was
        // computed for fewer lines than are drawn.
        QVERIFY2(lines.constLast().bottom() <= row.height() - 12 + 0.5, qPrintable(where));
        QVERIFY(row.height() >= ShareRowView::rowHeight());
    }
}

void TestSharesScreen::row_hoverTintKeepsTheCardsCorners()
{
    ShareRowView row;
    row.resize(380, int(ShareRowView::rowHeight()));
    row.setShowsSeparator(false);
    row.configure(share(QStringLiteral("a")), kNow);
    row.setCornerRounding(true, false, 8);
    // Grabbed before the hover as the reference; each check below compares the same pixel in both
    // images.
    const QImage plain = row.grab().toImage();
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(&row, &enter);
    const QImage hovered = row.grab().toImage();
    // The rounded top corners stay untinted; the square bottom ones are tinted to the edge.
    QCOMPARE(hovered.pixelColor(0, 0), plain.pixelColor(0, 0));
    QCOMPARE(hovered.pixelColor(row.width() - 1, 0), plain.pixelColor(row.width() - 1, 0));
    QVERIFY(hovered.pixelColor(0, row.height() - 1) != plain.pixelColor(0, row.height() - 1));
    QVERIFY(hovered.pixelColor(row.width() / 2, 0) != plain.pixelColor(row.width() / 2, 0));
    // With radius 8 the corner's arc is centred on (8, 8), which is inside. The point (0.5, 0.5)
    // lies 7.5 away from it on both axes, about 10.6 in all, and so falls outside.
    QVERIFY(row.hoverShape().contains(QPointF(8, 8)) && !row.hoverShape().contains(QPointF(0.5, 0.5)));

    // Turning the rounding over must also square the top corners again, not just round the bottom
    // ones.
    row.setCornerRounding(false, true, 8);
    QVERIFY(row.hoverShape().contains(QPointF(0.5, 0.5)));
    QVERIFY(!row.hoverShape().contains(QPointF(0.5, row.height() - 0.5)));
}

void TestSharesScreen::row_buttonsAreFlat()
{
    ShareRowView row;
    row.resize(380, int(ShareRowView::rowHeight()));
    row.configure(share(QStringLiteral("a")), kNow);
    for (MBFlatButton *button : { row.copyButton(), row.openButton(), row.deleteButton() }) {
        QCOMPARE(button->font(), MBFont::sharesRowMeta());
        QCOMPARE(button->height(), 24);
        // A white box, not a system gradient, until the pointer is over it.
        const QImage idle = button->grab().toImage();
        QCOMPARE(idle.pixelColor(3, button->height() / 2), MBColor::homeCardSurface());
        // Two points at the same distance from the top and bottom edges, y = 3 and y = 20 at
        // height 24. A vertical gradient would give them different colours.
        QCOMPARE(idle.pixelColor(3, 3), idle.pixelColor(3, button->height() - 4));
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QCoreApplication::sendEvent(button, &enter);
        QVERIFY(button->isHovering());
        QVERIFY(button->grab().toImage().pixelColor(3, button->height() / 2) != MBColor::homeCardSurface());
    }
    QCOMPARE(row.deleteButton()->style(), MBFlatButton::Style::danger);
    QCOMPARE(row.deleteButton()->currentTitleColor(), MBColor::homeDangerText());
}

void TestSharesScreen::mode_followsListAndError_data()
{
    using Mode = SharesScreenViewController::Mode;
    QTest::addColumn<int>("count"); // -1: no list yet
    QTest::addColumn<bool>("error");
    QTest::addColumn<Mode>("mode");
    QTest::newRow("absent") << -1 << false << Mode::loading;
    QTest::newRow("absent, error") << -1 << true << Mode::failed;
    QTest::newRow("empty") << 0 << false << Mode::empty;
    // An error outranks an empty list but not a list with rows, as the last row of the table
    // shows: shares already loaded stay on screen when a later load fails.
    QTest::newRow("empty, error") << 0 << true << Mode::failed;
    QTest::newRow("full") << 2 << false << Mode::list;
    QTest::newRow("full, error") << 2 << true << Mode::list;
}

void TestSharesScreen::mode_followsListAndError()
{
    QFETCH(int, count);
    QFETCH(bool, error);
    QFETCH(SharesScreenViewController::Mode, mode);
    const QString message = QStringLiteral("<b>x</b><img src=x>");
    // The host is declared before the screen in each test, so it is destroyed after it; the screen
    // is given its plain address.
    PaneTestHost host(stateWith(count < 0 ? std::nullopt : std::optional(shares(count)),
        error ? std::optional(message) : std::nullopt));
    auto screen = std::make_shared<SharesScreenViewController>(&host);
    screen->view();
    QCOMPARE(screen->mode(), mode);
    QCOMPARE(screen->view()->width(), 400);
    // For an empty or failed screen the height is the message view's plus 24. In the other modes
    // the two 24s cancel out and the expected height is that of the whole view: 300 gives 24 + 300
    // - 24 = 300.
    const qreal expected = 24
        + (mode == SharesScreenViewController::Mode::empty || mode == SharesScreenViewController::Mode::failed
                ? screen->emptyStateView()->height()
                : screen->view()->height() - 24);
    QCOMPARE(screen->preferredContentHeight(), expected);
}

void TestSharesScreen::equalState_redrawsNothingYetReportsHeight()
{
    PaneTestHost host(stateWith(shares(2)));
    auto screen = std::make_shared<SharesScreenViewController>(&host);
    screen->view();
    int reports = 0;
    screen->onPreferredHeightChange = [&] { ++reports; };
    screen->startObservingHost();
    // Read only after observing has started, so a drawing caused by the subscription itself is not
    // counted.
    const int renders = screen->renderCount();
    const ShareRowView *first = screen->rowViews().first();
    host.update([](AppState &state) { state.regionIndex = 1; });
    host.update([](AppState &state) { state.localBookmarkCount = 5; });
    QCOMPARE(screen->renderCount(), renders);
    // The same pointer shows that the row widgets were kept, not replaced by equal ones.
    QCOMPARE(screen->rowViews().first(), first);
    // One report for each of the two updates at least; starting to observe may add more.
    QVERIFY(reports >= 2);
    // The error alone changes: the list is drawn again.
    host.update([](AppState &state) { state.sharesLoadError = QStringLiteral("offline"); });
    QCOMPARE(screen->renderCount(), renders + 1);
    QCOMPARE(screen->mode(), SharesScreenViewController::Mode::list);
}

void TestSharesScreen::loading_showsThreeSkeletonRows()
{
    // Without a host there is no state to read, and the screen must treat that like a list that
    // has not arrived.
    auto screen = std::make_shared<SharesScreenViewController>(nullptr);
    screen->view();
    QCOMPARE(screen->mode(), SharesScreenViewController::Mode::loading);
    QCOMPARE(screen->rowViews().size(), 3);
    for (int i = 0; i < 3; ++i) {
        QVERIFY(screen->rowViews().at(i)->isSkeleton());
        // Separators stand between rows, so the third and last one has none.
        QCOMPARE(screen->rowViews().at(i)->showsSeparator(), i < 2);
    }
    QCOMPARE(screen->countBadgeText(), QStringLiteral("…"));
    QCOMPARE(screen->sharesTile()->value(), QStringLiteral("--"));
    QVERIFY(!screen->isNoteShown());
}

void TestSharesScreen::eightShares_fiveRowsTotalsAndOverflowNote()
{
    PaneTestHost host(stateWith(shares(8)));
    auto screen = std::make_shared<SharesScreenViewController>(&host);
    screen->view();
    screen->startObservingHost();
    // At most five rows are drawn, while the badge and the three tiles count all eight shares: 0 +
    // ... + 7 = 28 views, and 8 - 5 = 3 are named in the note.
    QCOMPARE(screen->rowViews().size(), 5);
    QCOMPARE(screen->rowViews().first()->title(), QStringLiteral("分享 0"));
    QVERIFY(!screen->rowViews().last()->showsSeparator());
    QCOMPARE(screen->countBadgeText(), QStringLiteral("8"));
    QCOMPARE(screen->sharesTile()->value(), QStringLiteral("8"));
    QCOMPARE(screen->bookmarksTile()->value(), QStringLiteral("108")); // 10 + ... + 17
    QCOMPARE(screen->viewsTile()->value(), QStringLiteral("28"));
    QCOMPARE(screen->noteText(), QStringLiteral("还有 3 条分享未显示，请到网页端查看全部"));

    host.update([](AppState &state) { state.shares = shares(1); });
    // Searches the widget tree rather than rowViews(), so old rows that were merely hidden or
    // dropped from the list would still be found.
    QCOMPARE(screen->view()->findChildren<ShareRowView *>().size(), 1);
    QCOMPARE(screen->noteText(), QStringLiteral("分享链接可在浏览器中打开 · 删除后立即失效"));
    // Counts near the 64-bit limit add up without wrapping in the totals of one share.
    host.update([](AppState &state) { state.shares = QList { share(QStringLiteral("big"), std::numeric_limits<qint64>::max()) }; });
    QCOMPARE(screen->bookmarksTile()->value(), QString::number(std::numeric_limits<qint64>::max()));
}

void TestSharesScreen::reload_whileLoading_asksOnce()
{
    PaneTestHost host;
    // Holds back the host's answers and must be set before the screen asks for anything; otherwise
    // the first load could finish before the second request.
    host.held = true;
    auto screen = std::make_shared<SharesScreenViewController>(&host);
    screen->view();
    screen->startObservingHost();
    screen->refreshContentOnAppear();
    QCOMPARE(host.count(QStringLiteral("loadShares")), 1);
    host.release();
    // Once the first load has returned, the next request asks again.
    QVERIFY(QTest::qWaitFor(
        [&] {
            // Asks again on each poll. While the first load is still pending the request is
            // ignored, and the first one to get through raises the count and ends the wait.
            screen->refreshContentOnAppear();
            return host.count(QStringLiteral("loadShares")) >= 2;
        },
        30000));
    // The wait ends as soon as the count reaches two, so a higher number would mean that one
    // request loaded more than once.
    QCOMPARE(host.count(QStringLiteral("loadShares")), 2);
}

void TestSharesScreen::copy_toastsHostTextOrSuccess_data()
{
    // No text means the copy succeeded; any text is the host's error and is shown as it is.
    QTest::addColumn<std::optional<QString>>("reply");
    QTest::addColumn<QString>("toast");
    QTest::newRow("success") << std::optional<QString>() << QStringLiteral("链接已复制");
    QTest::newRow("failure") << std::optional(QStringLiteral("无法写入剪贴板")) << QStringLiteral("无法写入剪贴板");
}

void TestSharesScreen::copy_toastsHostTextOrSuccess()
{
    QFETCH(std::optional<QString>, reply);
    QFETCH(QString, toast);
    PaneTestHost host(stateWith(shares(2)));
    host.replies[QStringLiteral("copyShareLink")] = reply;
    auto screen = std::make_shared<SharesScreenViewController>(&host);
    screen->view();
    screen->rowViews().at(1)->copyButton()->click();
    // Polls, because the toast need not be there as soon as the click returns.
    QTRY_COMPARE(toastTexts(screen->view()), QStringList { toast });
    QCOMPARE(host.calls.last(), QStringLiteral("copyShareLink(1)"));
    QCOMPARE(screen->view()->findChild<MBToast *>()->kind(), reply ? MBToast::Kind::error : MBToast::Kind::success);
}

void TestSharesScreen::delete_cancelledSendsNothing_confirmedSendsOne()
{
    PaneTestHost host(stateWith(shares(2)));
    auto screen = std::make_shared<SharesScreenViewController>(&host);
    screen->view()->resize(400, 500);
    screen->rowViews().first()->deleteButton()->click();
    auto *panel = screen->view()->findChild<MBModalPanel *>();
    QVERIFY(panel);
    panel->secondaryButton()->click();
    QCOMPARE(host.count(QStringLiteral("deleteShare")), 0); // nor later: the confirmed one below is the only one

    screen->rowViews().first()->deleteButton()->click();
    const QList<MBModalPanel *> panels = screen->view()->findChildren<MBModalPanel *>();
    // The cancelled panel may still be fading out and remain a child of the view, so the newest
    // one is taken from the end of the list.
    panels.last()->primaryButton()->click();
    QTRY_COMPARE(toastTexts(screen->view()), QStringList { QStringLiteral("已删除分享") });
    QCOMPARE(host.calls.filter(QStringLiteral("deleteShare")), QStringList { QStringLiteral("deleteShare(0)") });
}

// A double click on either button takes one decision, and the panel is freed once it has faded.
void TestSharesScreen::delete_panel_decidesOnceAndIsFreed_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::newRow("double click on 确认删除") << true;
    QTest::newRow("double click on 取消") << false;
}

void TestSharesScreen::delete_panel_decidesOnceAndIsFreed()
{
    QFETCH(bool, confirm);
    PaneTestHost host(stateWith(shares(2)));
    auto screen = std::make_shared<SharesScreenViewController>(&host);
    screen->view()->resize(400, 500);
    screen->rowViews().first()->deleteButton()->click();
    auto *panel = screen->view()->findChild<MBModalPanel *>();
    QVERIFY(panel);
    // Connected before the first click, so that the spy exists for the panel's whole remaining
    // life.
    QSignalSpy freed(panel, &QObject::destroyed);
    QAbstractButton *button = confirm ? panel->primaryButton() : panel->secondaryButton();
    // An ordinary click that takes the decision. The button is used again below, so the panel has
    // to outlive this click and may be freed only after the fade.
    QTest::mousePress(button, Qt::LeftButton);
    QTest::mouseRelease(button, Qt::LeftButton);
    // A second deletion would fail, and its toast would replace the first one's.
    if (confirm)
        host.replies[QStringLiteral("deleteShare")] = QStringLiteral("分享不存在");
    QTest::mouseDClick(button, Qt::LeftButton);
    QTest::mouseRelease(button, Qt::LeftButton);
    // wait() sees only signals that arrive after it starts, so the panel must still exist here.
    // Once it returns, panel and button are dangling pointers and are not touched again.
    QVERIFY(freed.wait(10000));
    QCOMPARE(host.count(QStringLiteral("deleteShare")), confirm ? 1 : 0);
    if (confirm)
        QTRY_COMPARE(toastTexts(screen->view()), QStringList { QStringLiteral("已删除分享") });
}

void TestSharesScreen::addButtonAndEmptyAction_openCreationPage()
{
    PaneTestHost host(stateWith(shares(1)));
    auto screen = std::make_shared<SharesScreenViewController>(&host);
    screen->view();
    screen->startObservingHost();
    // Drops whatever observing has recorded, since the list of calls is compared whole at the end.
    host.calls.clear();
    screen->addButton()->click();
    screen->rowViews().first()->openButton()->click();
    // An empty list, not an absent one: std::nullopt would lead to the loading mode, which has no
    // action button to click.
    host.update([](AppState &state) { state.shares = QList<MBShareRecord>(); });
    QCOMPARE(screen->mode(), SharesScreenViewController::Mode::empty);
    screen->emptyStateView()->actionButton()->click();
    QCOMPARE(host.calls,
        (QStringList { QStringLiteral("openShareCreationPage"), QStringLiteral("openShare(0)"),
            QStringLiteral("openShareCreationPage") }));
}

void TestSharesScreen::copyHook_retriesThenCopiesOrGivesUp()
{
    PaneTestHost host;
    auto screen = std::make_shared<SharesScreenViewController>(&host);
    screen->view();
    LogCapture log;
    screen->copyFirstShareLinkForPreview();
    for (int retry = 0; retry < 3; ++retry) // the hook looks again each time
        QVERIFY(TimerMarker::waitPast(Timing::scaled(Timing::kShareCopyRetry)));
    // The hook must still be trying after three intervals. Only the start of the message is
    // searched for, so any wording after it would count as giving up too early.
    QVERIFY(!log.contains(QStringLiteral("[MenuBar][预览] 分享列表始终为空")));
    host.update([](AppState &state) { state.shares = shares(1); });
    QTRY_COMPARE(host.count(QStringLiteral("copyShareLink")), 1);
    // The text stops before the number of the attempt, which depends on timing.
    QVERIFY(log.contains(QStringLiteral("[MenuBar][预览] 复制第 1 条分享（第 ")));

    PaneTestHost empty;
    auto lonely = std::make_shared<SharesScreenViewController>(&empty);
    lonely->view();
    // Clears the first part's messages, so the one awaited below can only come from the second
    // screen.
    log.reset();
    lonely->copyFirstShareLinkForPreview();
    // The hook has to use up its retries within the macro's time limit, which is why it depends on
    // the scale set in init().
    QTRY_VERIFY(log.contains(QStringLiteral("[MenuBar][预览] 分享列表始终为空，无从复制")));
    QCOMPARE(empty.count(QStringLiteral("copyShareLink")), 0);
}

void TestSharesScreen::layoutLog_namesModeAndHeights()
{
    PaneTestHost host(stateWith(shares(2)));
    auto screen = std::make_shared<SharesScreenViewController>(&host);
    LogCapture log;
    screen->logLayoutDiagnostics(QStringLiteral("分享+0.6s"));
    // Heights are logged rounded up to whole pixels: a row of 63.2 would appear as 64, and two
    // rows as "64,64".
    const QString row = QString::number(std::ceil(ShareRowView::rowHeight()));
    QVERIFY2(log.contains(QStringLiteral("[D] 分享+0.6s shares.view=")), qPrintable(log.text()));
    QVERIFY(log.contains(QStringLiteral(" mode=list list=")));
    QVERIFY(log.contains(QStringLiteral(" 行高=[") + row + u',' + row + QStringLiteral("] state=")));
}

VERDANE_WIDGET_TEST_MAIN(TestSharesScreen)
#include "tst_sharesscreen.moc"
