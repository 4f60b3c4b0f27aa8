#include "KitProbe.h"
#include "LogCapture.h"
#include "TestEnvironment.h"

#include "MenuBar/Components/MBActionButton.h"
#include "MenuBar/Components/MBBannerView.h"
#include "MenuBar/Components/MBButton.h"
#include "MenuBar/Components/MBCheckbox.h"
#include "MenuBar/Components/MBFocusRing.h"
#include "MenuBar/Components/MBIconButton.h"
#include "MenuBar/Components/MBLinkButton.h"
#include "MenuBar/Components/MBMenuPresenter.h"
#include "MenuBar/Components/MBModalPanel.h"
#include "MenuBar/Components/MBMoreMenuButton.h"
#include "MenuBar/Components/MBPopupRow.h"
#include "MenuBar/Components/MBRadioButton.h"
#include "MenuBar/Components/MBReadingOrder.h"
#include "MenuBar/Components/MBStatTile.h"
#include "MenuBar/Components/MBTabBar.h"
#include "MenuBar/Components/MBTabItemView.h"
#include "MenuBar/Components/MBTextAreaField.h"
#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBFont.h"
#include "MenuBar/Screens/Shares/ShareRowView.h"
#include "MenuBar/Screens/Sync/MBSwitch.h"
#include "platform/TrayGlyph.h"
#include "platform/UserDefaults.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QTextDocumentFragment>
#include <QVBoxLayout>

#include <cmath>

using KitProbe::colorAt;
using KitProbe::ringShown;

namespace {

QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

enum class Pointer { rest, hover, pressed };

void putPointer(QWidget *button, Pointer pointer)
{
    if (pointer != Pointer::rest)
        KitProbe::enter(button);
    if (pointer == Pointer::pressed)
        QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
}

// Every control of the kit that takes the keyboard focus.
std::unique_ptr<QWidget> focusableControl(const QString &kind)
{
    if (kind == u"button")
        return std::make_unique<MBButton>(QStringLiteral("登录"), MBButton::Style::primary);
    if (kind == u"icon button")
        return std::make_unique<MBIconButton>(QStringLiteral("xmark"), QStringLiteral("关闭"));
    if (kind == u"link button")
        return std::make_unique<MBLinkButton>(QStringLiteral("忘记密码"));
    if (kind == u"action button")
        return std::make_unique<MBActionButton>(QStringLiteral("上传"), MBActionButton::Style::upload);
    if (kind == u"more menu")
        return std::make_unique<MBMoreMenuButton>();
    if (kind == u"check box") {
        auto box = std::make_unique<MBCheckbox>();
        box->setTitle(QStringLiteral("自动同步"));
        return box;
    }
    if (kind == u"radio button") {
        auto radio = std::make_unique<MBRadioButton>();
        radio->setTitle(QStringLiteral("保留 iCloud"));
        return radio;
    }
    if (kind == u"pop-up row")
        return std::make_unique<MBPopupRow>(QStringLiteral("globe"), QStringList { QStringLiteral("中国大陆") });
    if (kind == u"stat tile") {
        auto tile = std::make_unique<MBStatTile>(QStringLiteral("12"), QStringLiteral("云端书签"));
        tile->setOnClick([] {});
        tile->setMinimumSize(90, 50);
        return tile;
    }
    return std::make_unique<MBSwitch>();
}

// How often the control of `kind` has acted since the call: its click, toggle, list or tile action.
std::function<int()> countActions(QWidget *control, const QString &kind)
{
    if (kind == u"pop-up row") {
        QComboBox *list = static_cast<MBPopupRow *>(control)->popup();
        return [list] { return list->view()->isVisible() ? 1 : 0; };
    }
    auto count = std::make_shared<int>(0);
    const auto counted = [count] { ++*count; };
    if (kind == u"stat tile")
        static_cast<MBStatTile *>(control)->setOnClick(counted);
    else if (kind == u"switch")
        QObject::connect(static_cast<MBSwitch *>(control), &MBSwitch::toggled, control, counted);
    else if (kind == u"check box")
        QObject::connect(static_cast<MBToggle *>(control), &MBToggle::clicked, control, counted);
    else
        QObject::connect(static_cast<QAbstractButton *>(control), &QAbstractButton::clicked, control, counted);
    return [count] { return *count; };
}

// How the window system sends the repeats of a key held down: marked as repeats, each release and
// press with a time stamp of its own; or unmarked, as a busy X server's come through: a release
// and a press with one time stamp, or a press with no release before it.
enum class Repeats { marked, pairs, pressesOnly };

// `key` held down as the X server sends it, each event with the key's code and the keyboard's
// time: a press, twenty repeats, then the release.
std::vector<std::unique_ptr<QKeyEvent>> heldKey(Qt::Key key, Repeats repeats)
{
    // The X key codes of Space and Return.
    const quint32 code = key == Qt::Key_Space ? 65 : 36;
    const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : QStringLiteral("\r");
    static quint64 time = 1000;
    std::vector<std::unique_ptr<QKeyEvent>> events;
    const auto add = [&](QEvent::Type type, bool repeat) {
        events.push_back(std::make_unique<QKeyEvent>(type, key, Qt::NoModifier, code, 0, 0, text, repeat));
        events.back()->setTimestamp(time);
    };
    add(QEvent::KeyPress, false);
    for (int repeat = 0; repeat < 20; ++repeat) {
        time += 33;
        if (repeats != Repeats::pressesOnly)
            add(QEvent::KeyRelease, repeats == Repeats::marked);
        if (repeats == Repeats::marked)
            ++time;
        add(QEvent::KeyPress, repeats == Repeats::marked);
    }
    time += 33;
    add(QEvent::KeyRelease, false);
    // The next hold starts well after this one.
    time += 5000;
    return events;
}

// Holds `key` down on `control`; `marked`: the repeats say they are, otherwise each comes as a
// plain release and press.
void holdKey(QWidget *control, Qt::Key key, bool marked)
{
    for (const auto &event : heldKey(key, marked ? Repeats::marked : Repeats::pairs))
        QApplication::sendEvent(control, event.get());
}

// Sends `key` held down to `window` as its events come in from the window system, one at a time:
// each goes where the window sends it when its turn comes (to the focus, or to a menu or list
// opened meanwhile), after whatever the one before left to do, a press after its shortcut override
// to the focus. `then` runs once the last has gone.
void feedHeldKey(QWidget *window, Qt::Key key, Repeats repeats, std::function<void()> then)
{
    class Feeder : public QObject
    {
    public:
        Feeder(QWindow *window, std::vector<std::unique_ptr<QKeyEvent>> events, std::function<void()> then)
            : m_window(window)
            , m_events(std::move(events))
            , m_then(std::move(then))
        {
            QCoreApplication::postEvent(this, new QEvent(QEvent::User));
        }

        bool event(QEvent *event) override
        {
            if (event->type() != QEvent::User)
                return QObject::event(event);
            if (m_next == m_events.size()) {
                m_then();
                deleteLater();
            } else {
                QKeyEvent *next = m_events.at(m_next++).release();
                if (next->type() == QEvent::KeyPress)
                    sendShortcutOverride(*next);
                QCoreApplication::postEvent(m_window, next);
                QCoreApplication::postEvent(this, new QEvent(QEvent::User));
            }
            return true;
        }

        // The window system asks the focus first whether the press is a shortcut of its own; a
        // pop-up list acts on Return there.
        static void sendShortcutOverride(const QKeyEvent &press)
        {
            QObject *focus = QApplication::activePopupWidget() ? QApplication::activePopupWidget()->focusWidget()
                                                               : QGuiApplication::focusObject();
            QKeyEvent override(QEvent::ShortcutOverride, press.key(), press.modifiers(), press.nativeScanCode(),
                press.nativeVirtualKey(), press.nativeModifiers(), press.text(), press.isAutoRepeat());
            override.setTimestamp(press.timestamp());
            override.ignore();
            if (focus)
                QCoreApplication::sendEvent(focus, &override);
        }

    private:
        QWindow *m_window;
        std::vector<std::unique_ptr<QKeyEvent>> m_events;
        size_t m_next = 0;
        std::function<void()> m_then;
    };
    new Feeder(window->windowHandle(), heldKey(key, repeats), std::move(then));
}

// A shown, active window holding `control` alone.
bool showAlone(QWidget &window, QWidget *control)
{
    (new QVBoxLayout(&window))->addWidget(control);
    window.resize(360, 120);
    window.show();
    return QTest::qWaitForWindowActive(&window);
}

} // namespace

Q_DECLARE_METATYPE(Repeats)

class KitButtonsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        UserDefaults::standard().setString(QStringLiteral("selectedLanguage"), QStringLiteral("zh-Hans"));
        // The pointer stays far from every control; hover comes from the events the tests send.
        QCursor::setPos(5000, 5000);
    }

    void button_fill_data()
    {
        QTest::addColumn<int>("style");
        QTest::addColumn<int>("pointer");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QColor>("expected");
        const int primary = int(MBButton::Style::primary);
        const int secondary = int(MBButton::Style::secondary);
        // Disabled: the fill at half alpha inside a view at 0.7.
        QTest::newRow("primary rest") << primary << int(Pointer::rest) << true << MBColor::primaryGreen();
        QTest::newRow("primary hover") << primary << int(Pointer::hover) << true << MBColor::primaryGreenPressed();
        QTest::newRow("primary pressed") << primary << int(Pointer::pressed) << true << MBColor::primaryGreenPressed();
        QTest::newRow("primary disabled")
            << primary << int(Pointer::rest) << false << withAlpha(MBColor::primaryGreen(), 0.35);
        QTest::newRow("primary disabled hover")
            << primary << int(Pointer::hover) << false << withAlpha(MBColor::primaryGreenPressed(), 0.35);
        QTest::newRow("secondary rest") << secondary << int(Pointer::rest) << true << MBColor::secondaryBlue();
        QTest::newRow("secondary hover") << secondary << int(Pointer::hover) << true << MBColor::secondaryBluePressed();
    }

    void button_fill()
    {
        QFETCH(int, style);
        QFETCH(int, pointer);
        QFETCH(bool, enabled);
        QFETCH(QColor, expected);
        QWidget host;
        auto *button = new MBButton(QStringLiteral("登录"), MBButton::Style(style), &host);
        button->setGeometry(0, 0, 200, 44);
        button->setEnabled(enabled);
        host.show();
        putPointer(button, Pointer(pointer));
        KIT_COMPARE_COLOR(colorAt(button, QPointF(6, 22)), expected);
        // The corner is rounded off.
        QCOMPARE(colorAt(button, QPointF(0.5, 0.5)).alpha(), 0);
    }

    void button_geometryAndStyle()
    {
        MBButton button { QString() };
        QCOMPARE(button.sizeHint().height(), 44);
        QCOMPARE(button.minimumHeight(), 44);
        QCOMPARE(button.maximumHeight(), 44);
        KitProbe::enter(&button);
        button.setStyle(MBButton::Style::secondary);
        QCOMPARE(button.currentFill(), MBColor::secondaryBluePressed());
        button.setEnabled(false);
        button.setEnabled(true);
        QCOMPARE(button.currentFill().alpha(), 255);
    }

    // One click per release inside; nothing for a release outside or while disabled; Space clicks. The
    // focus comes by Tab, never by a click.
    void button_clicks()
    {
        QWidget host;
        auto *button = new MBButton(QStringLiteral("确定"), MBButton::Style::primary, &host);
        button->setGeometry(0, 0, 120, 44);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QSignalSpy clicked(button, &QAbstractButton::clicked);
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(60, 22));
        QCOMPARE(clicked.count(), 1);
        QTest::mousePress(button, Qt::LeftButton, {}, QPoint(60, 22));
        QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(300, 22));
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(button->focusPolicy(), Qt::TabFocus);
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Space);
        QCOMPARE(clicked.count(), 2);
        button->setEnabled(false);
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(60, 22));
        QCOMPARE(clicked.count(), 2);
    }

    void handCursor_onlyWhileActive()
    {
        QWidget host;
        auto *button = new MBButton(QStringLiteral("登录"), MBButton::Style::primary, &host);
        QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
        button->setEnabled(false);
        QVERIFY(!button->testAttribute(Qt::WA_SetCursor));
        button->setEnabled(true);
        QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
        // The two buttons whose look pushes no cursor keep the arrow.
        auto *action = new MBActionButton(QStringLiteral("上传"), MBActionButton::Style::upload, &host);
        QVERIFY(!action->testAttribute(Qt::WA_SetCursor));
        auto *more = new MBMoreMenuButton(&host);
        QVERIFY(!more->summaryButton()->testAttribute(Qt::WA_SetCursor));
    }

    void linkButton_looks()
    {
        MBLinkButton link(QStringLiteral("忘记密码？"));
        QCOMPARE(link.titleFont(), MBFont::caption());
        QCOMPARE(link.titleColor(), MBColor::secondaryText());
        KitProbe::enter(&link);
        QCOMPARE(link.titleColor(), MBColor::primaryGreen());
        link.applyHomeStyle();
        QCOMPARE(link.titleColor(), MBColor::homeAccentGreenHover());
        QCOMPARE(link.titleFont(), MBFont::homeLink());
        KitProbe::leave(&link);
        QCOMPARE(link.titleColor(), MBColor::homeAccentGreen());
        QCOMPARE(link.sizeHint().width(),
            int(std::ceil(MBFont::textWidth(QStringLiteral("忘记密码？"), MBFont::homeLink()))));
    }

    void iconButton_states_data()
    {
        QTest::addColumn<int>("pointer");
        QTest::addColumn<QColor>("tint");
        QTest::addColumn<qreal>("alpha");
        QTest::addColumn<int>("surfaceAlpha");
        QTest::newRow("rest") << int(Pointer::rest) << MBColor::iconTint() << 1.0 << 0;
        QTest::newRow("hover") << int(Pointer::hover) << MBColor::primaryGreen() << 1.0 << 26;
        QTest::newRow("pressed") << int(Pointer::pressed) << MBColor::primaryGreenPressed() << 0.7 << 18;
    }

    void iconButton_states()
    {
        QFETCH(int, pointer);
        QFETCH(QColor, tint);
        QFETCH(qreal, alpha);
        QFETCH(int, surfaceAlpha);
        QWidget host;
        auto *button = new MBIconButton(QStringLiteral("power"), QStringLiteral("退出应用"), &host);
        host.show();
        putPointer(button, Pointer(pointer));
        QCOMPARE(button->size(), QSize(28, 28));
        QCOMPARE(button->currentTint(), tint);
        QCOMPARE(button->currentAlpha(), alpha);
        // The hover surface: the hover tint at alpha 0.1 (and the view's alpha over it).
        QVERIFY(qAbs(colorAt(button, QPointF(3, 14)).alpha() - surfaceAlpha) <= 2);
        QCOMPARE(QTextDocumentFragment::fromHtml(button->toolTip()).toPlainText(), QStringLiteral("退出应用"));
    }

    // A title with markup shows as the very text in the tool tip.
    void iconButton_toolTipIsPlain()
    {
        const QString title = QStringLiteral("<b>退出</b> & <a href=\"x\">go</a>");
        MBIconButton button(QStringLiteral("power"), title);
        QCOMPARE(QTextDocumentFragment::fromHtml(button.toolTip()).toPlainText(), title);
        QCOMPARE(button.accessibleName(), title);
    }

    void actionButton_progressClamp_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("shown");
        QTest::newRow("above one") << 1.7 << 1.0;
        QTest::newRow("below zero") << -0.2 << 0.0;
        QTest::newRow("not a number") << std::nan("") << 0.0;
        QTest::newRow("inside") << 0.62 << 0.62;
    }

    void actionButton_progressClamp()
    {
        QFETCH(double, value);
        QFETCH(double, shown);
        MBActionButton button(QStringLiteral("上传"), MBActionButton::Style::upload);
        button.setProgress(value);
        QCOMPARE(button.progress(), std::optional<qreal>(shown));
        QCOMPARE(button.shownEdge(), shown);
        QVERIFY(!button.isProgressAnimationRunning());
    }

    void actionButton_progressEdge()
    {
        QWidget host;
        auto *button = new MBActionButton(QStringLiteral("上传"), MBActionButton::Style::download, &host);
        button->setGeometry(0, 0, 200, 50);
        host.show();
        KIT_COMPARE_COLOR(colorAt(button, QPointF(20, 25)), MBColor::homeActionDownload());

        button->setProgress(0.5);
        const QImage half = KitProbe::grab2x(button);
        KIT_COMPARE_COLOR(colorAt(half, QPointF(20, 25)), MBColor::homeActionDownload());
        KIT_COMPARE_COLOR(colorAt(half, QPointF(99, 5)), MBColor::homeActionDownload());
        KIT_COMPARE_COLOR(colorAt(half, QPointF(101, 5)), withAlpha(MBColor::homeActionDownload(), 0.3));
        KIT_COMPARE_COLOR(colorAt(half, QPointF(180, 25)), withAlpha(MBColor::homeActionDownload(), 0.3));

        // Hover turns both parts to the active colour.
        KitProbe::enter(button);
        KIT_COMPARE_COLOR(colorAt(button, QPointF(20, 25)), MBColor::homeActionDownloadPressed());
        KitProbe::leave(button);

        // Between two shown fractions the edge slides; the same value again starts nothing.
        button->setProgress(0.8);
        QVERIFY(button->isProgressAnimationRunning());
        QTRY_COMPARE(button->shownEdge(), 0.8);
        button->setProgress(0.8);
        QVERIFY(!button->isProgressAnimationRunning());

        button->setProgress(std::nullopt);
        QVERIFY(!button->progress());
        KIT_COMPARE_COLOR(colorAt(button, QPointF(180, 25)), MBColor::homeActionDownload());
        button->setEnabled(false);
        KIT_COMPARE_COLOR(colorAt(button, QPointF(20, 25)), withAlpha(MBColor::homeActionDownload(), 0.5));

        // Dimmed while a transfer runs: the fill shows at half strength and the tint beside it at
        // half of its own; the tint never lies under the fill.
        button->setProgress(0.5);
        const QImage dimmed = KitProbe::grab2x(button);
        KIT_COMPARE_COLOR(colorAt(dimmed, QPointF(20, 25)), withAlpha(MBColor::homeActionDownload(), 0.5));
        // (At an alpha this low the colour channels round loosely.)
        QVERIFY(KitProbe::near(colorAt(dimmed, QPointF(180, 25)), withAlpha(MBColor::homeActionDownload(), 0.15), 6));
    }

    void actionButton_titleFits_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<qreal>("width");
        QTest::newRow("roomy") << QStringLiteral("上传到云端") << 185.0;
        QTest::newRow("tight") << QStringLiteral("Upload the bookmarks") << 130.0;
        QTest::newRow("never fits") << QStringLiteral("Upload all the bookmarks to the cloud now") << 120.0;
        QTest::newRow("narrower than padding") << QStringLiteral("上传") << 12.0;
    }

    void actionButton_titleFits()
    {
        QFETCH(QString, title);
        QFETCH(qreal, width);
        const qreal available = std::max(width - 16, 1.0);
        const qreal size = MBActionButton::fittedFontSize(title, width);
        const auto fits
            = [&](qreal points) { return MBFont::textWidth(title, MBFont::system(points, QFont::Bold)) <= available; };
        QVERIFY(size >= 10 && size <= 13);
        QCOMPARE(std::fmod(size * 2, 1.0), 0.0);
        // The largest half-point size that fits, or 10 when none from 10.5 up does.
        QVERIFY(size == 10 || fits(size));
        QVERIFY(size == 13 || !fits(size + 0.5));
    }

    void banner_look()
    {
        QWidget host;
        auto *banner = new MBBannerView(QStringLiteral("试试网页版"), QStringLiteral("star"), &host);
        banner->setGeometry(0, 0, 240, 19);
        host.show();
        QCOMPARE(banner->height(), 19);
        KIT_COMPARE_COLOR(colorAt(banner, QPointF(10, 9)), MBColor::bannerTeal());
        KitProbe::enter(banner);
        const QColor teal = MBColor::bannerTeal();
        KIT_COMPARE_COLOR(colorAt(banner, QPointF(10, 9)),
            QColor::fromRgbF(teal.redF() * 0.88f, teal.greenF() * 0.88f, teal.blueF() * 0.88f));
        // The title sits 8 right of centre, the 12-point icon 5 before it.
        QCOMPARE(banner->titleRect().center().x(), 128.0);
        QCOMPARE(banner->iconRect().right(), banner->titleRect().left() - 5);
        QCOMPARE(banner->iconRect().size(), QSizeF(12, 12));
    }

    void moreMenu_choice_data()
    {
        QTest::addColumn<int>("pick"); // -1: the menu closes without a choice
        QTest::addColumn<int>("reported");
        QTest::newRow("fourth item") << 3 << int(MBMoreMenuButton::Item::reportIssue);
        QTest::newRow("first item") << 0 << int(MBMoreMenuButton::Item::destroyAccount);
        QTest::newRow("closed") << -1 << -1;
    }

    void moreMenu_choice()
    {
        QFETCH(int, pick);
        QFETCH(int, reported);
        MBMoreMenuButton button;
        QList<int> chosen;
        button.onSelect = [&](MBMoreMenuButton::Item item) { chosen.append(int(item)); };
        QStringList titles;
        QList<bool> checked;
        MBMenuPresenter::setPresenter([&](QMenu &menu, const QPoint &) -> QAction * {
            for (QAction *action : menu.actions()) {
                titles.append(action->text());
                checked.append(action->isChecked());
            }
            return pick < 0 ? nullptr : menu.actions().at(pick);
        });
        LogCapture log;
        QTest::mouseClick(button.summaryButton(), Qt::LeftButton, {}, QPoint(5, 5));
        MBMenuPresenter::setPresenter({});
        QCOMPARE(titles,
            QStringList({ QStringLiteral("注销账号"), QStringLiteral("请给个好评"), QStringLiteral("功能介绍"),
                QStringLiteral("上报异常"), QStringLiteral("退出") }));
        QCOMPARE(checked, QList<bool>({ true, false, false, false, true }));
        QVERIFY(
            log.contains(QStringLiteral("[MenuBar] 更多操作菜单：注销账号 / 请给个好评 / 功能介绍 / 上报异常 / 退出")));
        QCOMPARE(chosen, reported < 0 ? QList<int>() : QList<int>({ reported }));
    }

    // The two danger entries carry the menu's check mark before their symbol; no entry has a frame
    // around its symbol.
    void moreMenu_dangerEntriesShowACheckMark()
    {
        MBMoreMenuButton button;
        const auto menu = button.makeMenu();
        menu->adjustSize();
        const QImage image = menu->grab().toImage();
        const qreal ratio = image.devicePixelRatio();
        const auto ink = [&](const QRect &area, const QColor &background) {
            int count = 0;
            for (int y = area.top(); y <= area.bottom(); ++y) {
                for (int x = area.left(); x <= area.right(); ++x) {
                    if (!KitProbe::near(image.pixelColor(QPoint(x, y) * ratio), background, 40))
                        ++count;
                }
            }
            return count;
        };
        const QList<MBMoreMenuButton::Item> items = MBMoreMenuButton::allItems();
        for (int i = 0; i < items.size(); ++i) {
            const QRect row = menu->actionGeometry(menu->actions().at(i));
            const QColor background = image.pixelColor(QPoint(row.right() - 3, row.center().y()) * ratio);
            const QRect mark(row.left() + 6, row.center().y() - 6, 12, 12);
            const QRect symbol(mark.right() + 5, row.center().y() - 8, 16, 16);
            // Where the platform's sunken frame would run along the symbol column's leading edge.
            const QRect frameEdge(row.left() + 3, row.top() + 2, 2, row.height() - 4);
            QCOMPARE(ink(mark, background) > 0, MBMoreMenuButton::isDanger(items.at(i)));
            QVERIFY(ink(symbol, background) > 0);
            QCOMPARE(ink(frameEdge, background), 0);
        }
    }

    void moreMenu_strayTagAndSize()
    {
        MBMoreMenuButton button;
        int calls = 0;
        button.onSelect = [&](MBMoreMenuButton::Item) { ++calls; };
        const auto menu = button.makeMenu();
        QAction stray;
        stray.setData(9);
        button.handleMenuSelection(&stray);
        QCOMPARE(calls, 0);
        button.handleMenuSelection(menu->actions().at(1));
        QCOMPARE(calls, 1);
        QCOMPARE(button.minimumWidth(), 34);
        QCOMPARE(button.height(), 30);
        KitProbe::enter(button.summaryButton());
        QCOMPARE(button.outlineColor(), MBColor::homeAccentGreen());
    }

    // Tab onto each control draws the ring round it: at its middle, the dark band stands out from a
    // light surface, the light edge from a dark one, each by at least 3:1.
    void focusRing_showsTheTabFocus_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QColor>("surface");
        for (const char *kind : { "button", "icon button", "link button", "action button", "more menu", "check box",
                 "radio button", "pop-up row", "stat tile", "switch" }) {
            QTest::addRow("%s, light", kind) << QString::fromLatin1(kind) << MBColor::background();
            QTest::addRow("%s, dark", kind) << QString::fromLatin1(kind) << QColor(0x20, 0x20, 0x20);
        }
    }

    void focusRing_showsTheTabFocus()
    {
        QFETCH(QString, kind);
        QFETCH(QColor, surface);
        QWidget window;
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, surface);
        window.setPalette(palette);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(20, 20, 20, 20);
        layout->setSpacing(20);
        auto *field = new QLineEdit(&window);
        layout->addWidget(field);
        QWidget *control = focusableControl(kind).release();
        layout->addWidget(control, 0, Qt::AlignLeft);
        window.resize(360, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        // Above and below the middle of the control: the dark band 2 pixels out, the light edge 4.
        const QRect frame = control->geometry();
        const int x = frame.center().x();
        const auto ringContrasts = [&] {
            const QImage picture = window.grab().toImage();
            QList<qreal> contrasts;
            for (const int band : { frame.top() - 2, frame.bottom() + 2 }) {
                const int edge = band < frame.top() ? band - 2 : band + 2;
                contrasts.append(std::max(TrayGlyph::contrast(picture.pixelColor(x, band), surface),
                    TrayGlyph::contrast(picture.pixelColor(x, edge), surface)));
            }
            return contrasts;
        };
        QCOMPARE(ringContrasts(), QList<qreal>({ 1.0, 1.0 }));

        QTest::keyClick(field, Qt::Key_Tab);
        QTRY_VERIFY(control->hasFocus() || control->isAncestorOf(QApplication::focusWidget()));
        for (const qreal contrast : ringContrasts())
            QVERIFY2(contrast >= 3.0, qPrintable(QString::number(contrast)));

        // The focus goes elsewhere, and the ring with it.
        field->setFocus(Qt::MouseFocusReason);
        QTRY_COMPARE(ringContrasts(), QList<qreal>({ 1.0, 1.0 }));
    }

    // The focus a window gives its first control as it opens draws no ring; Tab back onto it does.
    void focusRing_notOnTheFocusAWindowOpensWith()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        QWidget *control = focusableControl(QStringLiteral("button")).release();
        layout->addWidget(control);
        layout->addWidget(new QLineEdit(&window));
        window.resize(360, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTRY_VERIFY(control->hasFocus());
        const auto ring = [&window] {
            const auto *view = window.findChild<MBFocusRing *>(QString(), Qt::FindDirectChildrenOnly);
            return view && view->isVisible();
        };
        QVERIFY(!ring());
        QTest::keyClick(control, Qt::Key_Tab);
        QTRY_VERIFY(!control->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QTRY_VERIFY(control->hasFocus());
        QVERIFY(ring());
    }

    // Return and keypad Enter act on a focused control once, as Space does.
    void keyboard_returnAndEnterActAsSpace_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        for (const char *kind : { "button", "check box", "switch", "pop-up row", "stat tile" }) {
            QTest::addRow("%s, Return", kind)
                << QString::fromLatin1(kind) << int(Qt::Key_Return) << Qt::KeyboardModifiers();
            QTest::addRow("%s, keypad Enter", kind)
                << QString::fromLatin1(kind) << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier);
        }
    }

    void keyboard_returnAndEnterActAsSpace()
    {
        QFETCH(QString, kind);
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QWidget window;
        QWidget *control = focusableControl(kind).release();
        QVERIFY(showAlone(window, control));
        const std::function<int()> actions = countActions(control, kind);
        control->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), modifiers);
        QTRY_COMPARE(actions(), 1);
        if (kind == u"pop-up row")
            static_cast<MBPopupRow *>(control)->popup()->hidePopup();
    }

    // A key held down on a control acts once, whether the window system marks its repeats or not.
    void keyboard_heldKeyActsOnce_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("marked");
        for (const char *kind : { "button", "check box", "switch", "stat tile" }) {
            QTest::addRow("%s, Space, marked repeats", kind) << QString::fromLatin1(kind) << int(Qt::Key_Space) << true;
            QTest::addRow("%s, Space, plain repeats", kind) << QString::fromLatin1(kind) << int(Qt::Key_Space) << false;
        }
        QTest::newRow("switch, Return, plain repeats") << QStringLiteral("switch") << int(Qt::Key_Return) << false;
    }

    void keyboard_heldKeyActsOnce()
    {
        QFETCH(QString, kind);
        QFETCH(int, key);
        QFETCH(bool, marked);
        QWidget window;
        QWidget *control = focusableControl(kind).release();
        QVERIFY(showAlone(window, control));
        const std::function<int()> actions = countActions(control, kind);
        control->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(control->hasFocus());
        holdKey(control, Qt::Key(key), marked);
        QCOMPARE(actions(), 1);
        // The next press acts again.
        holdKey(control, Qt::Key(key), marked);
        QCOMPARE(actions(), 2);
    }

    // A key held on a control acts once, and its repeats reach nothing else: not the menu the "…"
    // button opened, nor the confirmation panel a row's delete button brought up and its cancel
    // button, nor the list the pop-up row opened, which would take the repeat as a choice.
    void keyboard_heldKeyActsOnceWhateverItOpens_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("key");
        QTest::addColumn<Repeats>("repeats");
        QTest::newRow("more menu, Return, release and press pairs")
            << "more menu" << int(Qt::Key_Return) << Repeats::pairs;
        QTest::newRow("share delete, Return, release and press pairs")
            << "share delete" << int(Qt::Key_Return) << Repeats::pairs;
        QTest::newRow("share delete, Space, release and press pairs")
            << "share delete" << int(Qt::Key_Space) << Repeats::pairs;
        QTest::newRow("pop-up row, Return, release and press pairs")
            << "pop-up row" << int(Qt::Key_Return) << Repeats::pairs;
        QTest::newRow("pop-up row, Return, presses without release")
            << "pop-up row" << int(Qt::Key_Return) << Repeats::pressesOnly;
        QTest::newRow("pop-up row, Return, marked repeats with time stamps of their own")
            << "pop-up row" << int(Qt::Key_Return) << Repeats::marked;
    }

    void keyboard_heldKeyActsOnceWhateverItOpens()
    {
        QFETCH(QString, control);
        QFETCH(int, key);
        QFETCH(Repeats, repeats);
        // What the control brought up, each time, and what was chosen or decided in it since.
        int opened = 0;
        QStringList decided;
        KitProbe::KeyboardWindow keyboard;
        // Whether what the first press brought up is still up; closes it.
        std::function<bool()> stillUp;
        QWidget *target = nullptr;

        MBMoreMenuButton more;
        ShareRowView row;
        MBPopupRow popup(QStringLiteral("globe"), { QStringLiteral("中国大陆"), QStringLiteral("其他地区") });
        QPointer<MBModalPanel> panel;
        if (control == u"more menu") {
            keyboard.layout->addWidget(&more);
            target = more.summaryButton();
            more.onSelect = [&](MBMoreMenuButton::Item item) { decided.append(MBMoreMenuButton::title(item)); };
            MBMenuPresenter::setPresenter([&](QMenu &menu, const QPoint &at) {
                ++opened;
                return menu.exec(at);
            });
            stillUp = [] {
                QWidget *menu = QApplication::activePopupWidget();
                if (menu)
                    menu->close();
                return menu != nullptr;
            };
        } else if (control == u"share delete") {
            keyboard.layout->addWidget(&row);
            MBShareRecord record;
            record.title = QStringLiteral("周末书单");
            row.configure(record);
            target = row.deleteButton();
            row.onDelete = [&] {
                ++opened;
                panel = new MBModalPanel(QStringLiteral("删除该分享？"), new QLabel(QStringLiteral("此操作不可撤销。")),
                    QStringLiteral("确认删除"), QStringLiteral("取消"));
                panel->onPrimary = [&] { decided.append(QStringLiteral("确认删除")); };
                panel->onSecondary = [&] { decided.append(QStringLiteral("取消")); };
                panel->present(&row);
            };
            stillUp = [&] { return panel && panel->isUp(); };
        } else {
            keyboard.layout->addWidget(&popup);
            target = popup.popup();
            popup.onSelect = [&](int index) { decided.append(QString::number(index)); };
            stillUp = [&] {
                const bool shown = popup.popup()->view()->isVisible();
                popup.popup()->hidePopup();
                return shown;
            };
        }
        QVERIFY(keyboard.open(QSize(360, 240)));
        target->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(target->hasFocus());

        std::optional<bool> upAtTheEnd;
        feedHeldKey(&keyboard.window, Qt::Key(key), repeats, [&] { upAtTheEnd = stillUp(); });
        QTRY_VERIFY(upAtTheEnd);
        MBMenuPresenter::setPresenter({});
        if (control != u"pop-up row")
            QCOMPARE(opened, 1);
        QVERIFY(*upAtTheEnd);
        QCOMPARE(decided, QStringList());
    }

    // A key held in a text field types on, as it would anywhere else: Space in a field of one line
    // or several, Return in one of several lines (the report form's). Return in a field of one line
    // acts once, as on a control.
    void keyboard_heldKeyInATextFieldTypesOn_data()
    {
        QTest::addColumn<bool>("severalLines");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("returns");
        QTest::newRow("line field, Space") << false << int(Qt::Key_Space) << QString(21, u' ') << 0;
        QTest::newRow("line field, Return acts once") << false << int(Qt::Key_Return) << QString() << 1;
        QTest::newRow("report form, Return") << true << int(Qt::Key_Return) << QString(21, u'\n') << 0;
    }

    void keyboard_heldKeyInATextFieldTypesOn()
    {
        QFETCH(bool, severalLines);
        QFETCH(int, key);
        QFETCH(QString, typed);
        QFETCH(int, returns);
        KitProbe::KeyboardWindow keyboard;
        QLineEdit *line = severalLines ? nullptr : new QLineEdit;
        MBTextAreaField *area = severalLines ? new MBTextAreaField : nullptr;
        QWidget *field = line ? static_cast<QWidget *>(line) : area;
        keyboard.layout->addWidget(field);
        // The form's button: with a control of the kit about, held keys are watched.
        keyboard.layout->addWidget(new MBButton(QStringLiteral("提交"), MBButton::Style::primary));
        int returned = 0;
        if (line)
            connect(line, &QLineEdit::returnPressed, &keyboard.window, [&returned] { ++returned; });
        QVERIFY(keyboard.open(QSize(360, 160)));
        field->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(field->hasFocus());
        bool fed = false;
        feedHeldKey(&keyboard.window, Qt::Key(key), Repeats::pairs, [&] { fed = true; });
        QTRY_VERIFY(fed);
        QCOMPARE(line ? line->text() : area->stringValue(), typed);
        QCOMPARE(returned, returns);
    }

    // A panel opened by the mouse keeps the focus on itself, where no ring shows and no key acts
    // but Escape, which cancels it. Dismissed, it leaves the focus on the content, not on the
    // control that opened it, which shows no ring either.
    void panel_openedByTheMouse_data()
    {
        QTest::addColumn<bool>("dismissed");
        QTest::newRow("up: Return acts on nothing, Escape cancels") << false;
        QTest::newRow("dismissed: the focus on the content") << true;
    }

    void panel_openedByTheMouse()
    {
        QFETCH(bool, dismissed);
        // The panel's closures outlive the window, which cancels a panel still up as it goes.
        QStringList decided;
        QPointer<MBModalPanel> panel;
        int opened = 0;
        KitProbe::KeyboardWindow keyboard;
        auto *opener = new MBButton(QStringLiteral("删除"), MBButton::Style::secondary, keyboard.content);
        keyboard.layout->addWidget(opener);
        connect(opener, &QAbstractButton::clicked, &keyboard.window, [&] {
            ++opened;
            panel = new MBModalPanel(QStringLiteral("删除该分享？"), new QLabel(QStringLiteral("此操作不可撤销。")),
                QStringLiteral("确认删除"), QStringLiteral("取消"));
            panel->onPrimary = [&decided] { decided.append(QStringLiteral("确认删除")); };
            panel->onSecondary = [&] {
                decided.append(QStringLiteral("取消"));
                if (dismissed)
                    panel->dismiss();
            };
            panel->present(opener);
        });
        QVERIFY(keyboard.open(QSize(400, 300)));
        QTest::mouseClick(opener, Qt::LeftButton);
        QVERIFY(panel);
        // Whatever the panel does as it comes is done once this has run.
        bool settled = false;
        QMetaObject::invokeMethod(
            &keyboard.window, [&settled] { settled = true; }, Qt::QueuedConnection);
        QTRY_VERIFY(settled);
        QCOMPARE(QApplication::focusWidget(), panel.data());
        QVERIFY(!ringShown(keyboard.window));
        QTest::keyClick(panel, Qt::Key_Return);
        QTest::keyClick(panel, Qt::Key_Space);
        QCOMPARE(decided, QStringList());
        QTest::keyClick(panel, Qt::Key_Escape);
        QCOMPARE(decided, QStringList { QStringLiteral("取消") });
        if (!dismissed)
            return;
        QTRY_VERIFY(!panel);
        QCOMPARE(QApplication::focusWidget(), keyboard.content);
        QTest::keyClick(keyboard.content, Qt::Key_Return);
        QCOMPARE(opened, 1);
        QVERIFY(!ringShown(keyboard.window));
    }

    // A press on what takes no focus by a click (a label, the margin, a panel's text) hands the
    // focus back to the content, or to the panel, as the ring hides: the next Space or Return acts
    // on nothing. A click on the control itself acts as a click, and no key acts after it.
    void focus_pressOnNothingTakesTheFocusHome_data()
    {
        QTest::addColumn<QString>("pressed");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("clicks");
        QTest::newRow("a label, then Space") << "label" << int(Qt::Key_Space) << 0;
        QTest::newRow("the margin, then Return") << "margin" << int(Qt::Key_Return) << 0;
        QTest::newRow("the control itself, then Space") << "control" << int(Qt::Key_Space) << 1;
        QTest::newRow("a panel's text, then Space") << "panel text" << int(Qt::Key_Space) << 0;
    }

    void focus_pressOnNothingTakesTheFocusHome()
    {
        QFETCH(QString, pressed);
        QFETCH(int, key);
        QFETCH(int, clicks);
        KitProbe::KeyboardWindow keyboard;
        QWidget *content = keyboard.content;
        auto *label = new QLabel(QStringLiteral("同步状态"), content);
        auto *upload = new MBButton(QStringLiteral("上传到云端"), MBButton::Style::primary, content);
        keyboard.layout->addWidget(label);
        keyboard.layout->addWidget(upload);
        QVERIFY(keyboard.open(QSize(360, 240)));

        QWidget *home = content;
        QAbstractButton *control = upload;
        QWidget *target = pressed == u"label" ? label : pressed == u"margin" ? content : upload;
        QPoint at = pressed == u"margin" ? QPoint(4, 4) : target->rect().center();
        if (pressed == u"panel text") {
            auto *text = new QLabel(QStringLiteral("确定删除？"));
            auto *panel = new MBModalPanel(
                QStringLiteral("删除分享"), text, QStringLiteral("删除"), QStringLiteral("取消"), content);
            panel->present(upload);
            // Opened with no key pressed, it keeps the focus itself.
            QTRY_COMPARE(QApplication::focusWidget(), panel);
            home = panel;
            control = panel->primaryButton();
            target = text;
            at = text->rect().center();
        }
        int acted = 0;
        connect(control, &QAbstractButton::clicked, &keyboard.window, [&acted] { ++acted; });
        for (int tab = 0; !control->hasFocus(); ++tab) {
            QVERIFY(tab < 5);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QVERIFY(ringShown(keyboard.window));

        QTest::mouseClick(target, Qt::LeftButton, {}, at);
        QCOMPARE(QApplication::focusWidget(), home);
        QVERIFY(!ringShown(keyboard.window));
        QTest::keyClick(home, Qt::Key(key));
        QCOMPARE(acted, clicks);
    }

    // Tab visits the parts of a view in rows, and every part holds its place in a row, even one
    // of no height.
    void readingOrder_rows_data()
    {
        QTest::addColumn<QList<QRect>>("parts");
        QTest::addColumn<QList<int>>("order");
        QTest::newRow("side by side, then below")
            << QList<QRect> { { 200, 0, 100, 40 }, { 0, 60, 300, 20 }, { 0, 10, 100, 40 } } << QList<int> { 2, 0, 1 };
        QTest::newRow("a part of no height between two rows")
            << QList<QRect> { { 0, 60, 300, 20 }, { 0, 50, 300, 0 }, { 0, 0, 300, 40 } } << QList<int> { 2, 1, 0 };
        QTest::newRow("a part of no height beside another")
            << QList<QRect> { { 100, 0, 100, 40 }, { 0, 0, 100, 0 } } << QList<int> { 1, 0 };
    }

    void readingOrder_rows()
    {
        QFETCH(QList<QRect>, parts);
        QFETCH(QList<int>, order);
        QWidget root;
        QList<QWidget *> controls;
        for (const QRect &frame : parts) {
            auto *part = new QWidget(&root);
            part->setGeometry(frame);
            controls.append(new MBButton(QStringLiteral("上传"), MBButton::Style::primary, part));
        }
        QList<QWidget *> expected;
        for (const int index : order)
            expected.append(controls.at(index));
        QCOMPARE(MBReadingOrder::controls(&root), expected);
    }

    // The ring shows once the keyboard has been used in the window, whoever moved the focus, and
    // not after the mouse alone: a click, the focus handed on as a view hides, the focus a panel
    // gives back, a window shown again. Any key then shows it on the focused control.
    void focusRing_onlyOnceTheKeyboardIsUsed_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("ringed");
        QTest::newRow("Tab") << "tab" << true;
        QTest::newRow("a click after Tab") << "click after tab" << false;
        QTest::newRow("focus handed on as a click hides its view") << "click hides view" << false;
        QTest::newRow("focus given back by a panel closed by a click beside its card") << "panel click" << false;
        QTest::newRow("focus given back by a panel cancelled with Escape") << "panel escape" << true;
        QTest::newRow("the window shown again after Tab") << "reshown" << false;
    }

    void focusRing_onlyOnceTheKeyboardIsUsed()
    {
        QFETCH(QString, step);
        QFETCH(bool, ringed);
        // The window opens with the focus on the first button, inside a view a click on `hider` hides.
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *view = new QWidget(&window);
        auto *first = new MBButton(QStringLiteral("上传"), MBButton::Style::primary, view);
        (new QVBoxLayout(view))->addWidget(first);
        layout->addWidget(view);
        auto *hider = new MBButton(QStringLiteral("我的分享"), MBButton::Style::secondary, &window);
        layout->addWidget(hider);
        connect(hider, &QAbstractButton::clicked, view, &QWidget::hide);
        window.resize(400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTRY_VERIFY(first->hasFocus());

        if (step == u"tab" || step == u"click after tab" || step == u"reshown") {
            QTest::keyClick(first, Qt::Key_Tab);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
            QTRY_VERIFY(first->hasFocus() && ringShown(window));
        }
        if (step == u"click after tab") {
            QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(2, 2));
        } else if (step == u"click hides view") {
            QTest::mouseClick(hider, Qt::LeftButton);
            QTRY_VERIFY(!view->isVisible() && QApplication::focusWidget() == hider);
        } else if (step.startsWith(u"panel")) {
            auto *panel = new MBModalPanel(
                QStringLiteral("确定删除？"), new QWidget, QStringLiteral("删除"), QStringLiteral("取消"), &window);
            QPointer<MBModalPanel> guard(panel);
            panel->onSecondary = [guard] { guard->dismiss(); };
            panel->present(&window);
            // Opened with no key pressed, it keeps the focus itself.
            QTRY_VERIFY(panel->hasFocus());
            if (step == u"panel click")
                QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(2, 2));
            else
                QTest::keyClick(panel->secondaryButton(), Qt::Key_Escape);
            QTRY_VERIFY(!guard);
            QTRY_VERIFY(first->hasFocus());
        } else if (step == u"reshown") {
            window.hide();
            QWidget other;
            other.show();
            QVERIFY(QTest::qWaitForWindowActive(&other));
            window.show();
            window.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&window));
            QTRY_VERIFY(first->hasFocus());
        }
        QCOMPARE(ringShown(window), ringed);

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Shift);
        QVERIFY(ringShown(window));
    }

    void tabBar_geometry()
    {
        MBTabBar bar;
        bar.resize(400, 42);
        bar.setItems({ { QStringLiteral("同步"), QStringLiteral("arrow.triangle.2.circlepath") },
            { QStringLiteral("分享与统计"), QString() }, { QStringLiteral("设"), QString() } });
        QCOMPARE(bar.height(), 42);
        const QFont font = MBFont::tabItem();
        const qreal widths[] = { 15 + 14 + 6 + MBFont::textWidth(QStringLiteral("同步"), font) + 15,
            15 + MBFont::textWidth(QStringLiteral("分享与统计"), font) + 15, 65 };
        int left = 0;
        for (int i = 0; i < 3; ++i) {
            const QRect frame = bar.itemViews().at(i)->geometry();
            QCOMPARE(frame.left(), left);
            QCOMPARE(frame.width(), int(std::ceil(std::max(65.0, widths[i]))));
            QCOMPARE(frame.height(), 42);
            left += frame.width();
        }
        const MBTabItemView *first = bar.itemViews().at(0);
        QCOMPARE(first->iconRect(), QRectF(15, 13, 14, 14));
        QCOMPARE(first->titleRect().left(), 35.0);
        QCOMPARE(bar.itemViews().at(1)->titleRect().left(), 15.0);
    }

    void tabBar_selection()
    {
        QWidget host;
        auto *bar = new MBTabBar(&host);
        bar->setGeometry(0, 0, 400, 42);
        bar->setItems({ { QStringLiteral("同步"), QString() }, { QStringLiteral("分享"), QString() } }, 1);
        host.show();
        QList<int> reported;
        bar->onSelect = [&](int index) { reported.append(index); };
        QCOMPARE(bar->selectedIndex(), 1);
        QVERIFY(bar->itemViews().at(1)->isSelected());

        QTest::mouseClick(bar->itemViews().at(0), Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseClick(bar->itemViews().at(0), Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(reported, QList<int>({ 0, 0 }));
        bar->select(1, false);
        bar->select(5, true);
        bar->select(-1, true);
        QCOMPARE(reported, QList<int>({ 0, 0 }));
        QCOMPARE(bar->selectedIndex(), 1);

        // The selected tab: white fill, green underline over the separator; others plain.
        const QImage image = KitProbe::grab2x(bar);
        const QRect second = bar->itemViews().at(1)->geometry();
        KIT_COMPARE_COLOR(colorAt(image, QPointF(second.left() + 3, 3)), MBColor::tabActiveBackground());
        KIT_COMPARE_COLOR(colorAt(image, QPointF(second.left() + 3, 41)), MBColor::primaryGreen());
        KIT_COMPARE_COLOR(colorAt(image, QPointF(3, 3)), MBColor::tabBarBackground());
        KIT_COMPARE_COLOR(colorAt(image, QPointF(3, 40.5)), MBColor::separator());
        KitProbe::enter(bar->itemViews().at(0));
        QCOMPARE(bar->itemViews().at(0)->titleColor(), MBColor::primaryGreen());
    }
};

VERDANE_WIDGET_TEST_MAIN(KitButtonsTest)
#include "tst_kitbuttons.moc"
