/*
 * Checks the menu bar's display widgets (tags, avatars, tiles, cards, empty states, toasts, modal
 * panels) by working out the expected geometry from font metrics and paddings and by reading
 * colours from rendered pictures. The helpers at the top supply blended colours, wrapped heights,
 * pictures at a given scale and counts of white pixels. Toast and panel tests also follow a life
 * cycle: the widget is shown on a host, fades in, takes clicks and deletes itself, which QPointer
 * makes visible by turning null. Tests that shorten Timing's scale set it back to 1 at their end,
 * because later tests share it.
 */
#include "KitProbe.h"
#include "TestEnvironment.h"

#include "MenuBar/Components/MBCard.h"
#include "MenuBar/Components/MBEmptyStateView.h"
#include "MenuBar/Components/MBFade.h"
#include "MenuBar/Components/MBLetterAvatarView.h"
#include "MenuBar/Components/MBModalPanel.h"
#include "MenuBar/Components/MBPlaceholderView.h"
#include "MenuBar/Components/MBStatTile.h"
#include "MenuBar/Components/MBStatusTile.h"
#include "MenuBar/Components/MBTagView.h"
#include "MenuBar/Components/MBToast.h"
#include "MenuBar/Components/MBWrappedText.h"
#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBFont.h"
#include "Timing.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <cmath>
#include <functional>

using KitProbe::colorAt;

namespace {

QColor blend(const QColor &under, const QColor &over)
{
    const float a = over.alphaF();
    return QColor::fromRgbF(under.redF() * (1 - a) + over.redF() * a, under.greenF() * (1 - a) + over.greenF() * a,
        under.blueF() * (1 - a) + over.blueF() * a);
}

// Height of the text once it is broken into lines of at most `width`. Expectations use it so that
// they follow the fonts of the machine instead of a fixed number.
qreal wrapped(const QString &text, const QFont &font, qreal width)
{
    return MBWrappedText(text, font, width, Qt::AlignHCenter).height();
}

// Pixels of white ink (a toast's text) in `image` at the points (in points) that `counts` accepts.
int whiteInk(const QImage &image, const std::function<bool(QPointF)> &counts)
{
    // Counts pixels that are nearly opaque and light in all three channels, which takes in the
    // brighter part of smoothed glyph edges but not a dark ground. Positions are pixel centres
    // turned into points: at a ratio of 2, pixel 0 lies at 0.25 and pixel 1 at 0.75.
    int count = 0;
    const qreal ratio = image.devicePixelRatio();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor color = image.pixelColor(x, y);
            if (color.alpha() > 200 && color.red() > 170 && color.green() > 170 && color.blue() > 170
                && counts(QPointF((x + 0.5) / ratio, (y + 0.5) / ratio)))
                ++count;
        }
    }
    return count;
}

// Draws the widget and its children at a chosen scale, independent of the screen. A 240 wide
// widget at ratio 2 gives 480 pixels.
QImage grabAt(QWidget *widget, qreal ratio)
{
    QImage image((QSizeF(widget->size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined memory, so it is cleared first. Since render() is called
    // without DrawWindowBackground, untouched pixels stay transparent and alpha tells drawn from
    // empty. The ratio is set before rendering, because the painter scales by it.
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(ratio);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// A body of a fixed height for the panel.
QWidget *fixedBody(int height)
{
    // Made without a parent: the panel it is handed to takes it over.
    auto *body = new QWidget;
    body->setFixedHeight(height);
    return body;
}

} // namespace

// Slots ending in _data fill the rows for the test of the same name. The tests build their widgets
// afresh and can run alone, apart from the pointer position set in initTestCase and the global
// time scale.
class KitViewsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Keeps the real pointer off the widgets; tests that need a hover create it themselves with
    // KitProbe::enter.
    void initTestCase() { QCursor::setPos(5000, 5000); }

    void tag_colorsAndSize()
    {
        MBTagView tag;
        tag.setText(QStringLiteral("永久有效"));
        const QFont font = MBFont::homeBadge();
        // The tag is 14 wider and 6 higher than its text. The width is rounded up so that the last
        // glyph isn't clipped.
        const QSize size(int(std::ceil(MBFont::textWidth(tag.text(), font) + 14)), int(MBFont::lineHeight(font) + 6));
        QCOMPARE(tag.sizeHint(), size);
        tag.resize(size);
        const qreal middle = size.height() / 2.0;
        KIT_COMPARE_COLOR(colorAt(&tag, QPointF(3, middle)), MBColor::homeBadgeSurface());
        KIT_COMPARE_COLOR(colorAt(&tag, QPointF(size.width() / 2.0, 0.25)), MBColor::homeBadgeBorder());
        // Until apply() is called, the tag has the home badge's colours.
        QCOMPARE(tag.textColor(), MBColor::homeAccentGreen());

        tag.apply(MBColor::sharesWarnSurface(), MBColor::homeWarningText());
        tag.setText(QStringLiteral("2 天后过期"));
        KIT_COMPARE_COLOR(colorAt(&tag, QPointF(3, middle)), MBColor::sharesWarnSurface());
        // Given just a surface and a text colour, the tag derives its border from the text colour
        // at an alpha of 0.22. The picture holds the mixture, so the expectation has to be blended
        // over the surface. The tag isn't resized for the new text, which leaves the probed points
        // on its left padding and its top border.
        QColor border = MBColor::homeWarningText();
        border.setAlphaF(0.22f);
        KIT_COMPARE_COLOR(colorAt(&tag, QPointF(size.width() / 2.0, 0.25)), blend(MBColor::sharesWarnSurface(), border));
        QCOMPARE(tag.textColor(), MBColor::homeWarningText());
    }

    void avatar_fixedSquare()
    {
        // The side given to the constructor fixes the widget's size. The corner point must be
        // transparent because the shape is rounded, while the middle of the top edge, one point
        // down, already has the surface colour. letter() returns the text as it was set, not
        // shortened to what fits.
        for (int side : { 40, 24 }) {
            MBLetterAvatarView avatar(side);
            avatar.setLetter(QStringLiteral("Verdane"));
            QCOMPARE(avatar.size(), QSize(side, side));
            QCOMPARE(avatar.letter(), QStringLiteral("Verdane"));
            QCOMPARE(colorAt(&avatar, QPointF(0.5, 0.5)).alpha(), 0);
            KIT_COMPARE_COLOR(colorAt(&avatar, QPointF(side / 2.0, 1)), MBColor::homeAvatarSurface());
        }
    }

    void statusTile_dotMovesTheValue()
    {
        MBStatusTile tile(QStringLiteral("上次同步"));
        tile.resize(160, int(std::ceil(MBStatusTile::minimumHeight())));
        // 16 is the padding of 8 above and below, 3 the gap between caption and value. The value's
        // row is as high as its text line or the 7 point dot, whichever is more.
        const qreal minimum = 16 + MBFont::lineHeight(MBFont::homeStatLabel()) + 3
            + std::max(MBFont::lineHeight(MBFont::homeStatusValue()), 7.0);
        QCOMPARE(MBStatusTile::minimumHeight(), minimum);
        QCOMPARE(tile.value(), QStringLiteral("--"));
        QVERIFY(!tile.dot());
        QCOMPARE(tile.valueRect().left(), 8.0);
        // The caption has the tile's width less both paddings: 160 - 16 = 144.
        QCOMPARE(tile.captionRect(), QRectF(8, 8, 144, MBFont::lineHeight(MBFont::homeStatLabel())));

        tile.setValue(QStringLiteral("同步中"), MBStatusTile::DotState::syncing);
        const QRectF dot = tile.dotRect();
        QCOMPARE(dot.size(), QSizeF(7, 7));
        QCOMPARE(dot.left(), 8.0);
        QCOMPARE(dot.center().y(), tile.valueRect().center().y());
        // The dot shifts the value to the right by its own 7 points and a gap of 5: 8 + 7 + 5 =
        // 20. Both are centred on the same line.
        QCOMPARE(tile.valueRect().left(), 20.0);
        KIT_COMPARE_COLOR(colorAt(&tile, dot.center()), MBColor::homeStatusSyncing());
        KIT_COMPARE_COLOR(colorAt(&tile, QPointF(3, 3)), MBColor::homeTileSurface());

        // Without a state the dot's rectangle is empty and the value moves back to 8. However
        // long, it ends at the right padding, 160 - 8 = 152.
        tile.setValue(QStringLiteral("很长很长很长很长很长很长很长的状态文字"), std::nullopt);
        QCOMPARE(tile.valueRect().left(), 8.0);
        QVERIFY(tile.valueRect().right() <= 152);
        QCOMPARE(tile.dotRect(), QRectF());
    }

    void statTile_passiveThenInteractive()
    {
        QWidget host;
        auto *tile = new MBStatTile(QStringLiteral("1,284"), QStringLiteral("本地书签"), &host);
        tile->setGeometry(0, 0, 110, int(std::ceil(MBStatTile::minimumHeight())));
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // A tile without a click handler is plain text: a hover neither colours it nor sets a
        // cursor. The pointer is taken off again so that the next enter is a fresh one.
        KitProbe::enter(tile);
        QVERIFY(!tile->isHighlighted());
        KIT_COMPARE_COLOR(colorAt(tile, QPointF(3, 20)), MBColor::homeTileSurface());
        QVERIFY(!tile->testAttribute(Qt::WA_SetCursor));
        KitProbe::leave(tile);

        int clicks = 0;
        // The handler is what makes the tile interactive. It brings the hover colours, the hand
        // cursor and the button role for screen readers.
        tile->setOnClick([&] { ++clicks; });
        KitProbe::enter(tile);
        KIT_COMPARE_COLOR(colorAt(tile, QPointF(3, 20)), MBColor::homeBadgeSurface());
        KIT_COMPARE_COLOR(colorAt(tile, QPointF(55, 0.25)), MBColor::homeBadgeBorder());
        QCOMPARE(tile->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(tile->accessibleName(), QStringLiteral("本地书签 1,284"));
        QCOMPARE(QAccessible::queryAccessibleInterface(tile)->role(), QAccessible::Button);
        // With no value the name is the caption alone, without a trailing space.
        tile->setValue(QString());
        QCOMPARE(tile->accessibleName(), QStringLiteral("本地书签"));

        QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(55, 20));
        QCOMPARE(clicks, 1);
        // The release at x 300 is outside the 110 wide tile, so the press is cancelled and the
        // count stays at one.
        QTest::mousePress(tile, Qt::LeftButton, {}, QPoint(55, 20));
        QTest::mouseRelease(tile, Qt::LeftButton, {}, QPoint(300, 20));
        QCOMPARE(clicks, 1);

        // Made passive while the pointer is over it: rest colours and no hand left behind.
        tile->setOnClick({});
        // No leave event has come since the last enter, so the tile has to drop its highlight and
        // cursor by itself when the handler is removed. A click then does nothing.
        QVERIFY(!tile->isHighlighted());
        QVERIFY(!tile->testAttribute(Qt::WA_SetCursor));
        QCOMPARE(QAccessible::queryAccessibleInterface(tile)->role(), QAccessible::StaticText);
        KIT_COMPARE_COLOR(colorAt(tile, QPointF(3, 20)), MBColor::homeTileSurface());
        QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(55, 20));
        QCOMPARE(clicks, 1);

        const qreal minimum = 16 + MBFont::lineHeight(MBFont::homeStatValue()) + 2 + MBFont::lineHeight(MBFont::homeStatLabel());
        QCOMPARE(MBStatTile::minimumHeight(), minimum);
        // The value has 6 points free on either side: 110 - 12 = 98.
        QCOMPARE(tile->valueRect().width(), 98.0);
    }

    void placeholder_centredCaption()
    {
        MBPlaceholderView view(QStringLiteral("暂无内容"));
        view.resize(300, 80);
        KIT_COMPARE_COLOR(colorAt(&view, QPointF(2, 2)), MBColor::background());
        // The view asks for the height of one caption line; in a larger frame the background fills
        // the rest.
        QCOMPARE(view.sizeHint().height(), int(MBFont::lineHeight(MBFont::homeCaption())));
    }

    void card_paddingAndShadow_data()
    {
        // QMarginsF takes left, top, right, bottom. For the uneven row, content starts at (4, 1)
        // and measures 200 - 4 - 8 = 188 by 100 - 1 - 2 = 97. Four different margins would reveal
        // two sides being swapped.
        QTest::addColumn<QMarginsF>("padding");
        QTest::addColumn<QRect>("content");
        QTest::newRow("none") << QMarginsF() << QRect(0, 0, 200, 100);
        QTest::newRow("16 all round") << QMarginsF(16, 16, 16, 16) << QRect(16, 16, 168, 68);
        QTest::newRow("uneven") << QMarginsF(4, 1, 8, 2) << QRect(4, 1, 188, 97);
    }

    void card_paddingAndShadow()
    {
        QFETCH(QMarginsF, padding);
        QFETCH(QRect, content);
        QWidget page;
        page.setAutoFillBackground(true);
        page.setPalette(QPalette(Qt::white));
        page.resize(260, 160);
        auto *card = new MBCard(padding, &page);
        card->setGeometry(30, 20, 200, 100);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QCOMPARE(card->contentView()->geometry(), content);
        KIT_COMPARE_COLOR(colorAt(card, QPointF(100, 0.25)), MBColor::homeCardBorder());
        KIT_COMPARE_COLOR(colorAt(card, QPointF(100, 50)), MBColor::homeCardSurface());
        // The faint shadow falls below the card, onto the page.
        const QImage image = KitProbe::grab2x(&page);
        // The card ends at y 20 + 100 = 120, so 123 is three points below it and must be darker
        // than white. y 12 is eight points above the card and must stay white, as the shadow falls
        // downwards.
        QVERIFY(colorAt(image, QPointF(130, 123)).lightness() < 255);
        QCOMPARE(colorAt(image, QPointF(130, 12)).lightness(), 255);
    }

    // Cards side by side on one page each cast their shadow, also after one moves to another page.
    void card_shadowsOfSiblings()
    {
        QWidget page;
        page.setAutoFillBackground(true);
        page.setPalette(QPalette(Qt::white));
        page.resize(300, 120);
        auto *left = new MBCard(QMarginsF(), &page);
        auto *right = new MBCard(QMarginsF(), &page);
        left->setGeometry(20, 20, 100, 60);
        right->setGeometry(170, 20, 100, 60);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        const QImage image = KitProbe::grab2x(&page);
        // Both cards end at y 80, and the points lie three below, under the middle of each: 20 +
        // 50 = 70 and 170 + 50 = 220.
        QVERIFY(colorAt(image, QPointF(70, 83)).lightness() < 255);
        QVERIFY(colorAt(image, QPointF(220, 83)).lightness() < 255);

        // Declared after `page`, so it is destroyed before it and takes the moved card along while
        // the old page still exists.
        QWidget other;
        right->setParent(&other);
        // Cards and pages go in either order without harm.
        auto *gone = new MBCard(QMarginsF(), &page);
        // Deletes a card while its page lives on. The page must then paint without it, and the
        // next pictures also show that the moved card's shadow has gone while the left one's
        // stays.
        delete gone;
        QCOMPARE(colorAt(&page, QPointF(220, 83)).lightness(), 255);
        QVERIFY(colorAt(&page, QPointF(70, 83)).lightness() < 255);
    }

    // A card that is a scroll area's widget casts its shadow on the viewport the area paints.
    void card_shadowInAScrollArea()
    {
        QScrollArea area;
        area.setFrameShape(QFrame::NoFrame);
        // The viewport is the card's parent once setWidget() has run, so it is the widget whose
        // white ground the shadow falls on.
        area.viewport()->setAutoFillBackground(true);
        area.viewport()->setPalette(QPalette(Qt::white));
        area.resize(200, 150);
        auto *card = new MBCard;
        card->resize(100, 60);
        // The scroll area takes ownership of the card. Not resizable means that the card keeps its
        // 100 by 60 in the top left corner, which puts the shadow's point at y 63 and leaves (150,
        // 120) well clear of it.
        area.setWidget(card);
        area.setWidgetResizable(false);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        const QImage image = KitProbe::grab2x(&area);
        QVERIFY(colorAt(image, QPointF(50, 63)).lightness() < 255);
        QCOMPARE(colorAt(image, QPointF(150, 120)).lightness(), 255);
    }

    // A card in a screen's layout takes its height from what its content's layout holds.
    void card_sizesFromItsContent()
    {
        QWidget page;
        auto *pageLayout = new QVBoxLayout(&page);
        pageLayout->setContentsMargins(0, 0, 0, 0);
        auto *card = new MBCard(QMarginsF(16, 16, 16, 16));
        pageLayout->addWidget(card);
        // The stretch takes the page's spare height. Without it the layout could give that height
        // to the card, and its size would no longer tell what the content needs.
        pageLayout->addStretch();
        auto *contentLayout = new QVBoxLayout(card->contentView());
        contentLayout->setContentsMargins(0, 0, 0, 0);
        auto *row = new QWidget;
        row->setFixedHeight(50);
        contentLayout->addWidget(row);
        page.resize(300, 400);
        page.show();
        // 82 is the row's 50 plus 16 above and below, and the row's width is 300 - 32 = 268.
        // Layouts settle through posted events, hence the waiting comparison.
        QTRY_COMPARE(card->height(), 82);
        QCOMPARE(row->geometry(), QRect(0, 0, 268, 50));
        auto *second = new QWidget;
        second->setFixedHeight(20);
        contentLayout->addWidget(second);
        // A widget added later has to make the card grow as well. The spacing is asked from the
        // layout because its default depends on the style.
        QTRY_COMPARE(card->height(), 82 + contentLayout->spacing() + 20);
    }

    void emptyState_layouts_data()
    {
        // Title is an optional string because a missing title and an empty one differ: the missing
        // one takes no room, the empty one still takes a line. The hero column chooses between the
        // two styles, and with them the size and surface of the icon.
        QTest::addColumn<bool>("icon");
        QTest::addColumn<std::optional<QString>>("title");
        QTest::addColumn<bool>("body");
        QTest::addColumn<bool>("action");
        QTest::addColumn<bool>("hero");
        QTest::newRow("all four, shares") << true << std::optional<QString>(QStringLiteral("还没有分享")) << true << true
                                          << true;
        QTest::newRow("icon title button") << true << std::optional<QString>(QStringLiteral("加载失败")) << false
                                           << true << true;
        QTest::newRow("body only") << false << std::optional<QString>() << true << false << false;
        QTest::newRow("icon title body") << true << std::optional<QString>(QStringLiteral("暂无历史版本")) << true
                                         << false << false;
        QTest::newRow("empty title counts") << false << std::optional<QString>(QString()) << true << false << false;
        QTest::newRow("nothing") << false << std::optional<QString>() << false << false << false;
    }

    void emptyState_layouts()
    {
        QFETCH(bool, icon);
        QFETCH(std::optional<QString>, title);
        QFETCH(bool, body);
        QFETCH(bool, action);
        QFETCH(bool, hero);
        const QString bodyText = QStringLiteral("把书签分享给朋友，链接会出现在这里。这是一段足够长、需要换行的说明文字。");
        const auto style = hero ? MBEmptyStateView::Style::sharesHero() : MBEmptyStateView::Style::tm();
        QWidget host;
        auto *view = new MBEmptyStateView(&host);
        // Absent parts are passed as std::nullopt. The action gets an empty function here, since
        // this test looks at the layout alone.
        view->apply(icon ? std::optional<QString>(QStringLiteral("square.and.arrow.up")) : std::nullopt, title,
            body ? std::optional<QString>(bodyText) : std::nullopt,
            action ? std::optional<QString>(QStringLiteral("去分享")) : std::nullopt, [] { }, style);
        const int width = 300;
        // The height is asked for the given width first, because the wrapped texts decide it.
        view->setGeometry(0, 0, width, view->heightForWidth(width));
        host.show();

        // The expected layout is worked out from top to bottom: y is the end of the last part
        // present and gap the distance to the next. A missing part changes neither, so with a body
        // alone both are 0 and it starts at the top. A hero icon ends at 64, so its title starts
        // at 64 + 12 = 76.
        qreal y = 0;
        qreal gap = 0;
        if (icon) {
            const qreal side = hero ? 64 : 40;
            QCOMPARE(view->iconContainerRect(), QRectF((width - side) / 2, 0, side, side));
            QCOMPARE(view->iconImageRect().size(), QSizeF(style.iconSize, style.iconSize));
            QCOMPARE(view->iconImageRect().center(), view->iconContainerRect().center());
            QCOMPARE(view->isIconSurfaceShown(), hero);
            y = side;
            gap = 12;
        } else {
            QCOMPARE(view->iconContainerRect(), QRectF());
        }
        if (title) {
            // An empty title counts as one line of its font. Other titles are measured within the
            // view's width less 10 on either side, here 280.
            const qreal height = title->isEmpty() ? MBFont::lineHeight(MBFont::recoverStateTitle())
                                                  : wrapped(*title, MBFont::recoverStateTitle(), width - 20);
            QCOMPARE(view->titleRect(), QRectF(10, y + gap, width - 20, height));
            y = view->titleRect().bottom();
            // What follows a title is 4 below it, be it the body or, with no body, the button. The
            // 20 in front of the button comes from a body.
            gap = 4;
        }
        if (body) {
            QCOMPARE(view->bodyRect(), QRectF(10, y + gap, width - 20, wrapped(bodyText, MBFont::recoverStateBody(), width - 20)));
            y = view->bodyRect().bottom();
            gap = 20;
        }
        QCOMPARE(view->actionButton()->isVisibleTo(view), action);
        if (action) {
            const QRect button = view->actionButton()->geometry();
            QCOMPARE(button.top(), int(y + gap));
            QVERIFY(button.width() >= 160);
            // QRect::center() rounds down from inclusive edges. A button 160 wide at x 70 ends at
            // 229 and has its centre at 149, which is 150 - 1 + 0; one 161 wide at 70 ends at 230
            // and has 150, so the width's remainder is added.
            QCOMPARE(button.center().x(), width / 2 - 1 + button.width() % 2);
            y = button.top() + button.height();
        }
        // The last gap isn't counted, as y ends at the last part. With nothing set the height is
        // 0.
        QCOMPARE(view->heightForWidth(width), int(std::ceil(y)));
        if (hero && icon) {
            // unused
            KIT_COMPARE_COLOR(colorAt(view, view->iconContainerRect().topLeft() + QPointF(32, 2)),
                MBColor::homeAvatarSurface());
        }
    }

    // A word wider than the view breaks inside: every line stays between the side paddings.
    void emptyState_longWordsBreak_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        QTest::newRow("letters") << QString(60, QLatin1Char('W')) << QStringLiteral("短");
        QTest::newRow("address") << QStringLiteral(
            "加载失败") << QStringLiteral("https://example.test/share_view.html?id=") + QString(50, QLatin1Char('x'));
    }

    void emptyState_longWordsBreak()
    {
        QFETCH(QString, title);
        QFETCH(QString, body);
        MBEmptyStateView view;
        // No icon and no button, so whatever is drawn is text.
        view.apply(std::nullopt, title, body, std::nullopt, {});
        const int width = 240;
        view.resize(width, view.heightForWidth(width));
        // Unbroken, the two texts would need about two lines. More than three lines' height shows
        // that the long one was wrapped.
        QVERIFY(
            view.titleRect().height() + view.bodyRect().height() > 3 * MBFont::lineHeight(MBFont::recoverStateBody()));
        const QImage image = grabAt(&view, 2);
        int outside = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const qreal at = (x + 0.5) / 2;
                // The texts keep 10 points from either side, and one point is allowed for glyph
                // edges. At two pixels a point, pixel 17 lies at 8.75 and counts as outside, pixel
                // 18 at 9.25 doesn't. Alpha up to 60 is ignored as faint smoothing.
                if ((at < 9 || at > width - 9) && image.pixelColor(x, y).alpha() > 60)
                    ++outside;
            }
        }
        QCOMPARE(outside, 0);
    }

    void emptyState_actionAndStyles()
    {
        MBEmptyStateView view;
        int calls = 0;
        auto style = MBEmptyStateView::Style::tm();
        // With this flag the button takes the view's width less both side paddings, 300 - 20 =
        // 280, and not the width of its caption.
        style.actionFillsWidth = true;
        view.apply(std::nullopt, QStringLiteral("加载失败"), std::nullopt, QStringLiteral("重试"), [&] { ++calls; }, style);
        view.resize(300, view.heightForWidth(300));
        view.show();
        QCOMPARE(view.actionButton()->geometry().width(), 280);
        view.actionButton()->click();
        QCOMPARE(calls, 1);

        // A surface but no symbol: nothing of the icon shows.
        view.apply(std::nullopt, QStringLiteral("x"), std::nullopt, std::nullopt, {}, MBEmptyStateView::Style::sharesHero());
        QVERIFY(!view.isIconSurfaceShown());
        // apply() replaces the earlier handler too, so an action from a former state can't be
        // called in a new one.
        QVERIFY(!view.onAction);
        // An unknown symbol still takes its place.
        view.apply(QStringLiteral("no.such.symbol"), QStringLiteral("x"), std::nullopt, std::nullopt, {},
            MBEmptyStateView::Style::sharesHero());
        QCOMPARE(view.iconContainerRect().size(), QSizeF(64, 64));
    }

    void toast_replacesAndLeavesOnTime()
    {
        // Shortens the waiting for this test. The value is global, so it is set back at the end.
        Timing::setScale(0.02);
        QWidget host;
        host.resize(400, 300);
        auto *inner = new QWidget(&host);
        inner->setGeometry(0, 0, 200, 100);
        host.show();
        // The inner widget has its own toast. Showing one on the host must leave it alone, because
        // a toast replaces the one on the same host.
        MBToast::show(QStringLiteral("内层"), MBToast::Kind::success, inner);
        MBToast::show(QStringLiteral("第一条"), MBToast::Kind::success, &host);
        // The search is limited to direct children, or it could return the inner widget's toast,
        // which is a descendant of the host as well.
        QPointer<MBToast> first = host.findChild<MBToast *>(QString(), Qt::FindDirectChildrenOnly);
        QVERIFY(first);
        // The panel covers the host and was added after the first toast. The next toast has to
        // come out above it.
        auto *panel = new MBModalPanel(QStringLiteral("标题"), fixedBody(10), QStringLiteral("好"), QStringLiteral("取消"));
        panel->present(&host);

        MBToast::show(QStringLiteral("第二条"), MBToast::Kind::error, &host, 3.0);
        // Checked without waiting: the replaced toast must be gone when show() returns, so two are
        // never on the host together.
        QVERIFY(!first);
        const auto toasts = host.findChildren<MBToast *>(QString(), Qt::FindDirectChildrenOnly);
        QCOMPARE(toasts.size(), 1);
        MBToast *second = toasts.first();
        QCOMPARE(second->text(), QStringLiteral("第二条"));
        // The order of a widget's children is their stacking order, so the last child is the one
        // on top.
        QCOMPARE(host.children().last(), second);
        QCOMPARE(inner->findChildren<MBToast *>().size(), 1);
        // Short text: a narrow box centred in the host.
        const QSizeF box = MBToast::boxSize(QStringLiteral("第二条"));
        QCOMPARE(box.width(), std::ceil(MBFont::textWidth(QStringLiteral("第二条"), MBFont::body())) + 50);
        const QPointF offCentre = QRectF(second->geometry()).center() - QRectF(host.rect()).center();
        // Positions are whole pixels. When the free space is odd, the centre is off by half a
        // point, which this allows.
        QVERIFY(qAbs(offCentre.x()) <= 0.5 && qAbs(offCentre.y()) <= 0.5);

        QPointer<MBToast> timed = second;
        QTRY_VERIFY(!timed);
        // The toast on the inner widget ends by its own time, although others came and went on the
        // host.
        QTRY_VERIFY(inner->findChildren<MBToast *>().isEmpty());
        Timing::setScale(1);
    }

    void toast_longTextWraps()
    {
        const QString text = QStringLiteral("网络连接失败，请检查网络设置后再试一次。服务器没有回应，稍后会自动重试。");
        const QSizeF box = MBToast::boxSize(text);
        // Wrapped at 270: the box is the longest line plus 50, never wider than 320.
        QVERIFY(box.width() > 270 && box.width() <= 320);
        // Holds from two lines on: two lines plus 20 of padding exceed this by the one point of
        // tolerance.
        QVERIFY(box.height() > MBFont::lineHeight(MBFont::body()) * 2 + 20 - 1);
        QCOMPARE(MBToast::symbolName(MBToast::Kind::error), QStringLiteral("xmark.circle.fill"));
        QCOMPARE(MBToast::tint(MBToast::Kind::success), MBColor::toastSuccessIcon());
    }

    // Long words break inside the line: nothing is drawn beyond the text's box, whatever the scale,
    // and the box is as high as the laid-out lines plus 20.
    void toast_textStaysInItsBox_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qreal>("ratio");
        const QString url = QStringLiteral("https://example.test/") + QString(40, QLatin1Char('a'));
        const QString run = QString(60, QLatin1Char('m'));
        const QString login = QStringLiteral("Network connection failed. Check your network and try again.");
        const QString chinese
            = QStringLiteral("网络连接失败，请检查网络设置后再试一次。服务器没有回应，稍后会自动重试。");
        // Four texts at two scales give eight rows. The texts cover words without any place to
        // break, an ordinary sentence with spaces, and Chinese, which breaks between characters.
        for (const qreal ratio : { 1.0, 2.0 }) {
            const int scale = int(ratio);
            QTest::addRow("address @%dx", scale) << url << ratio;
            QTest::addRow("letters @%dx", scale) << run << ratio;
            QTest::addRow("English sentence @%dx", scale) << login << ratio;
            QTest::addRow("Chinese sentence @%dx", scale) << chinese << ratio;
        }
    }

    void toast_textStaysInItsBox()
    {
        QFETCH(QString, text);
        QFETCH(qreal, ratio);
        QWidget host;
        host.resize(400, 300);
        // The long duration keeps the toast alive through the rendering and counting below.
        MBToast::show(text, MBToast::Kind::error, &host, 60);
        auto *toast = host.findChild<MBToast *>(QString(), Qt::FindDirectChildrenOnly);
        QVERIFY(toast);
        const QSizeF box = MBToast::boxSize(text);
        QCOMPARE(QSizeF(toast->size()), box);
        QVERIFY(box.width() <= 320);
        // Lays the text out a second time with the same font and the limit of 270, so that the
        // toast's box can be compared with an independent measurement.
        const MBWrappedText lines(text, MBFont::body(), 270);
        QVERIFY(lines.naturalWidth() <= 270);
        QCOMPARE(box.height(), lines.height() + 20);
        // Must come before the picture: while the toast fades in, its text is too transparent for
        // whiteInk, and a count of 0 outside the box would prove nothing.
        QTRY_COMPARE(MBFade::opacity(toast), 1.0);
        const QImage image = grabAt(toast, ratio);
        const QRectF textBox = toast->textRect().adjusted(-1, -1, 1, 1);
        const QRectF icon = toast->iconRect();
        // The text's box is widened by one point for smoothed edges, and the symbol is left out
        // because it may have white parts of its own.
        QCOMPARE(whiteInk(image, [&](QPointF at) { return !textBox.contains(at) && !icon.contains(at); }), 0);
        // The last line is drawn inside the box, at its bottom.
        const QRectF lastLine = toast->textRect().adjusted(0, toast->textRect().height() - 8, 0, 0);
        // Looks at the lowest 8 points of the text's box. Some ink there shows that the final line
        // was drawn and not lost below the edge.
        QVERIFY(whiteInk(image, [&](QPointF at) { return lastLine.contains(at); }) > 0);
    }

    // The toast takes the clicks on it: the button beneath answers again once the toast has gone.
    void toast_takesTheClick()
    {
        Timing::setScale(0.02);
        QWidget host;
        host.resize(400, 300);
        auto *button = new QPushButton(QStringLiteral("复制链接"), &host);
        button->setGeometry(150, 135, 100, 30);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QSignalSpy clicks(button, &QPushButton::clicked);
        const QPoint centre = button->geometry().center();
        // Clicks go to the window and not to the button, so Qt looks up which widget lies under
        // the point. Sent to the button directly, they would pass the toast by. This first click
        // shows that the button can be reached.
        QTest::mouseClick(host.windowHandle(), Qt::LeftButton, {}, centre);
        QCOMPARE(clicks.count(), 1);

        MBToast::show(QStringLiteral("链接已复制"), MBToast::Kind::success, &host);
        QPointer<MBToast> toast = host.findChild<MBToast *>(QString(), Qt::FindDirectChildrenOnly);
        // The toast is centred on the host and has to cover the button's centre, or the clicks
        // below would miss it.
        QVERIFY(toast && toast->geometry().contains(centre));
        QTest::mouseClick(host.windowHandle(), Qt::LeftButton, {}, centre);
        // The double click is sent to the toast itself, so the point is converted from the host's
        // coordinates to its own.
        KitProbe::doubleClick(toast, toast->mapFrom(&host, centre));
        QCOMPARE(clicks.count(), 1);

        QTRY_VERIFY_WITH_TIMEOUT(!toast, 5000);
        QTest::mouseClick(host.windowHandle(), Qt::LeftButton, {}, centre);
        QCOMPARE(clicks.count(), 2);
        Timing::setScale(1);
    }

    // A panel takes one decision: after its first, a second click during the fade-out (two clicks,
    // a double click, a key) reaches nobody, and the panel still leaves. Presented again, it decides
    // again.
    void panel_takesOneDecision_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("doubleClick");
        // Four targets times two ways of clicking give eight rows.
        for (const char *target : { "primary", "secondary", "close", "backdrop" }) {
            QTest::newRow(qPrintable(QStringLiteral("%1, two clicks").arg(QLatin1String(target))))
                << QString::fromLatin1(target) << false;
            QTest::newRow(qPrintable(QStringLiteral("%1, double click").arg(QLatin1String(target))))
                << QString::fromLatin1(target) << true;
        }
    }

    void panel_takesOneDecision()
    {
        QFETCH(QString, target);
        QFETCH(bool, doubleClick);
        QWidget host;
        host.resize(400, 400);
        host.show();
        auto *panel = new MBModalPanel(
            QStringLiteral("确定注销账号？"), fixedBody(40), QStringLiteral("确认注销"), QStringLiteral("取消"), &host);
        // The panel deletes itself after its fade-out. The callbacks go through this pointer, and
        // its turning null is how the test sees that the panel has left.
        QPointer<MBModalPanel> guard(panel);
        QStringList decisions;
        panel->onPrimary = [&] {
            decisions.append(QStringLiteral("primary"));
            guard->dismiss();
        };
        // There is no callback for the close button or the backdrop: both arrive here, as a
        // cancel.
        panel->onSecondary = [&] {
            decisions.append(QStringLiteral("secondary"));
            guard->dismiss();
        };
        panel->present(&host);
        QWidget *widget = target == u"primary" ? panel->primaryButton()
            : target == u"secondary"           ? panel->secondaryButton()
            : target == u"close"               ? panel->closeButton()
                                               : static_cast<QWidget *>(panel);
        // The card is 360 wide on a host of 400, so it starts at x 20, and (4, 4) is on the
        // backdrop.
        const QPoint at = widget == panel ? QPoint(4, 4) : widget->rect().center();
        if (doubleClick) {
            KitProbe::doubleClick(widget, at);
        } else {
            QTest::mouseClick(widget, Qt::LeftButton, {}, at);
            QTest::mouseClick(widget, Qt::LeftButton, {}, at);
        }
        // Comes after the decision but before the panel is gone. dismiss() leaves the buttons in
        // place during the fade-out, so the key reaches one and must be ignored.
        QTest::keyClick(panel->primaryButton(), Qt::Key_Space);
        const QString expected = target == u"primary" ? QStringLiteral("primary") : QStringLiteral("secondary");
        QCOMPARE(decisions, QStringList { expected });
        QTRY_VERIFY(!guard);
        QCOMPARE(decisions.size(), 1);
    }

    void panel_geometryAndClicks()
    {
        QWidget host;
        host.resize(400, 400);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        auto *panel = new MBModalPanel(QStringLiteral("重置密码"), fixedBody(50), QStringLiteral("发送"), QStringLiteral("取消"));
        int primary = 0;
        int secondary = 0;
        // These callbacks count and don't call dismiss(), so the panel stays open and goes on
        // taking decisions. It is dismissing that ends them.
        panel->onPrimary = [&] { ++primary; };
        panel->onSecondary = [&] { ++secondary; };
        panel->present(&host);
        QCOMPARE(panel->geometry(), host.rect());
        const QRectF card = panel->cardRect();
        // Title, buttons and paddings take 126 in height, the body adds its 50. On a host of 400
        // by 400 the card of 360 by 176 starts at (20, 112).
        QCOMPARE(card.size(), QSizeF(360, 126 + 50));
        QCOMPARE(card.center(), QPointF(200, 200));
        // The body is 16 from either side of the card, 360 - 32 = 328 wide, and 54 below its top:
        // (36, 166).
        QCOMPARE(panel->body()->geometry(), QRectF(card.left() + 16, card.top() + 54, 328, 50).toRect());
        // The two buttons share the body's 328 with a gap of 10: 318 / 2 = 159. QRect::right() is
        // the last pixel inside, hence the 1 added before the gap.
        QCOMPARE(panel->primaryButton()->width(), 159);
        QCOMPARE(panel->secondaryButton()->geometry().left(), panel->primaryButton()->geometry().right() + 1 + 10);

        QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(secondary, 1);
        // (200, 140) is inside the card, above the body at 166. A click on the card isn't one on
        // the backdrop, so nothing is counted.
        QTest::mouseClick(panel, Qt::LeftButton, {}, card.center().toPoint() + QPoint(0, -60));
        QCOMPARE(secondary, 1);
        QTest::mouseClick(panel->primaryButton(), Qt::LeftButton);
        QTest::mouseClick(panel->closeButton(), Qt::LeftButton);
        QCOMPARE(primary, 1);
        QCOMPARE(secondary, 2);
        // Return on the panel itself decides nothing: the sum stays at one primary and two
        // secondary.
        QTest::keyClick(panel, Qt::Key_Return);
        QCOMPARE(primary + secondary, 3);
        // Escape cancels, as the secondary button does.
        QTest::keyClick(panel, Qt::Key_Escape);
        QCOMPARE(primary, 1);
        QCOMPARE(secondary, 3);
        // Colours are read at full opacity, since a picture taken during the fade-in would hold
        // mixed ones.
        QTRY_COMPARE(MBFade::opacity(panel), 1.0);
        KIT_COMPARE_COLOR(colorAt(panel, QPointF(2, 2)), MBColor::panelBackdrop());
        KIT_COMPARE_COLOR(colorAt(panel, card.topLeft() + QPointF(30, 30)), MBColor::panelBackground());

        panel->setBusy(true, QStringLiteral("发送中…"));
        QVERIFY(!panel->primaryButton()->isEnabled());
        QVERIFY(!panel->secondaryButton()->isEnabled());
        QVERIFY(!panel->closeButton()->isEnabled());
        QCOMPARE(panel->primaryButton()->text(), QStringLiteral("发送中…"));
        QTest::mouseClick(panel->primaryButton(), Qt::LeftButton);
        // The disabled primary button counts nothing, but the backdrop still reports a cancel,
        // which brings secondary to 4. A caller that works while the panel is busy has to expect
        // that.
        QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(primary, 1);
        QCOMPARE(secondary, 4); // a click beside a busy panel still counts
        // Ending the busy state restores the caption that the busy text had replaced. Busy without
        // a text leaves the caption as it is.
        panel->setBusy(false);
        QVERIFY(panel->primaryButton()->isEnabled());
        QCOMPARE(panel->primaryButton()->text(), QStringLiteral("发送"));
        panel->setBusy(true);
        QCOMPARE(panel->primaryButton()->text(), QStringLiteral("发送"));

        // Faded out, the panel goes with everything it holds: one left without a parent would leak.
        QPointer<MBModalPanel> guard = panel;
        panel->dismiss();
        QTRY_VERIFY(!guard);
        // dismiss() called from code reports no decision: the sum is still 1 + 4.
        QCOMPARE(primary + secondary, 5);
    }

    void panel_focusesTheFirstEditableField()
    {
        QWidget host;
        host.resize(400, 400);
        auto *body = new QWidget;
        body->setFixedHeight(120);
        auto *label = new QLabel(QStringLiteral("说明"), body);
        label->setTextFormat(Qt::PlainText);
        auto *readOnly = new QLineEdit(body);
        readOnly->setReadOnly(true);
        // The first editable field sits two levels down, inside the scroll area's widget, while
        // `later` is a direct child of the body. The search has to go down into the scroll area
        // before it moves on to the next sibling.
        auto *scroll = new QScrollArea(body);
        auto *inner = new QWidget;
        auto *first = new QPlainTextEdit(inner);
        scroll->setWidget(inner);
        scroll->setGeometry(0, 60, 300, 50);
        auto *later = new QLineEdit(body);
        later->move(0, 0); // higher on screen, later in the order
        auto *panel = new MBModalPanel(QStringLiteral("上报异常"), body, QStringLiteral("提交"), QStringLiteral("取消"));
        host.show();
        host.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&host));
        // Works on the widget tree alone, before the panel is presented. The label and the
        // read-only line are passed over, and the order of children decides, not the position on
        // screen.
        QCOMPARE(MBModalPanel::firstEditableField(body), first);
        panel->present(&host);
        // Presenting the panel moves the focus to that field, which needs the active window from
        // above.
        QTRY_VERIFY(first->hasFocus());

        // With nothing to type into, the search returns null. This body is given to no panel and
        // has no parent, so the test deletes it.
        auto *labelsOnly = new QWidget;
        labelsOnly->setFixedHeight(20);
        new QLabel(QStringLiteral("只有文字"), labelsOnly);
        QCOMPARE(MBModalPanel::firstEditableField(labelsOnly), nullptr);
        delete labelsOnly;
    }
};

// As the class is declared in a .cpp, its moc output is included after it, at the end.
VERDANE_WIDGET_TEST_MAIN(KitViewsTest)
#include "tst_kitviews.moc"
