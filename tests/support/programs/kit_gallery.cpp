// Writes every control of the kit in each of its states as "<control>-<state>.png" into the
// temporary folder, rendered at scale 2. States come from user events: pointer moves, presses, keys.
// Run headless: QT_QPA_PLATFORM=offscreen kit_gallery

#include "MenuBar/Components/MBActionButton.h"
#include "MenuBar/Components/MBBannerView.h"
#include "MenuBar/Components/MBButton.h"
#include "MenuBar/Components/MBCard.h"
#include "MenuBar/Components/MBCheckbox.h"
#include "MenuBar/Components/MBEmptyStateView.h"
#include "MenuBar/Components/MBFieldEditor.h"
#include "MenuBar/Components/MBIconButton.h"
#include "MenuBar/Components/MBInputField.h"
#include "MenuBar/Components/MBLetterAvatarView.h"
#include "MenuBar/Components/MBLinkButton.h"
#include "MenuBar/Components/MBModalPanel.h"
#include "MenuBar/Components/MBMoreMenuButton.h"
#include "MenuBar/Components/MBPlaceholderView.h"
#include "MenuBar/Components/MBPlainTextField.h"
#include "MenuBar/Components/MBPopupRow.h"
#include "MenuBar/Components/MBRadioButton.h"
#include "MenuBar/Components/MBStatTile.h"
#include "MenuBar/Components/MBStatusTile.h"
#include "MenuBar/Components/MBTabBar.h"
#include "MenuBar/Components/MBTabItemView.h"
#include "MenuBar/Components/MBTagView.h"
#include "MenuBar/Components/MBTextAreaField.h"
#include "MenuBar/Components/MBToast.h"
#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBSnapshotExporter.h"

#include <QApplication>
#include <QDir>
#include <QInputMethodEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTest>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// Empty pixels on each side of a control, so a 28 by 28 control gets a 52 by 52 stage. It must
// stay above 1, because the pointer is parked at (1, 1) and that point has to miss the control,
// which starts at (12, 12).
constexpr int margin = 12;
// Fades last 0.15-0.2 s; a picture waits them out.
constexpr int settleMs = 260;

// The page background around a control, with room for shadows.
class Stage : public QWidget
{
public:
    Stage() { setAttribute(Qt::WA_DontShowOnScreen, false); }

protected:
    // Fills the whole stage before the child control paints over it, so see-through parts and
    // shadows blend with the page colour.
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), MBColor::background()); }
};

// Holds one stage at a time. Each picture is made by putting a control on a stage, driving it with
// events through the static helpers or QTest, then calling shoot(). A pointer returned by stage()
// is good only until the next call of stage(), which deletes the old stage and its control.
class Gallery
{
public:
    // Counted up by shoot() for each picture that could not be written; main() turns it into the
    // exit code.
    int failures = 0;

    // Puts the control on a fresh stage at `size` and shows it.
    template <typename Control>
    Control *stage(Control *control, QSize size)
    {
        // The pointer leaves the old stage through its margin, so that no control of the new one
        // shows up under it.
        if (m_stage)
            QTest::mouseMove(m_stage.get(), QPoint(1, 1));
        // The new stage is built first, then the assignment deletes the old one with its children.
        // The control passed in must therefore not belong to the old stage.
        m_stage = std::make_unique<Stage>();
        // The stage owns the control from here on. Parenting comes before show(), since a child
        // given to a window already visible stays hidden until it is shown itself.
        control->setParent(m_stage.get());
        // A height of 0 or less asks for the control's own height: the one for this width if it
        // depends on the width, else that of its size hint. The width is taken as given. The
        // measure is made once, so contents set later have to fit it.
        if (size.height() <= 0)
            size.setHeight(control->hasHeightForWidth() ? control->heightForWidth(size.width())
                                                        : control->sizeHint().height());
        control->setGeometry(margin, margin, size.width(), size.height());
        // Margin on both sides: a control of 185 by 50 gives a stage of 209 by 74.
        m_stage->resize(size.width() + 2 * margin, size.height() + 2 * margin);
        m_stage->show();
        // A widget shows the keyboard focus only in the active window, which the pictures of
        // fields being edited depend on.
        m_stage->activateWindow();
        // A stage that is not exposed in time is only reported. It does not count as a failure,
        // and the pictures are still tried.
        if (!QTest::qWaitForWindowExposed(m_stage.get()))
            std::fprintf(stderr, "stage not exposed\n");
        // Parks the pointer in the margin, so that the first picture shows the control at rest and
        // not hovered.
        QTest::mouseMove(m_stage.get(), QPoint(1, 1));
        return control;
    }

    // Takes the stage as it stands, margin included, in whatever state the events before it left
    // the control. A picture that fails is counted and the run goes on, so one bad picture does
    // not cost the others.
    void shoot(const QString &name)
    {
        // Runs the event loop while it waits, so that fades and repaints go on; a plain sleep
        // would freeze them.
        QTest::qWait(settleMs);
        if (!MBSnapshotExporter::write(m_stage.get(), 2, QUrl::fromLocalFile(name + QStringLiteral(".png")))) {
            std::fprintf(stderr, "failed: %s\n", qPrintable(name));
            ++failures;
        }
    }

    // `at` is in the control's own coordinates, and (-1, -1) stands for its centre: (14, 14) or
    // next to it in a control of 28 by 28.
    static void hover(QWidget *control, QPoint at = QPoint(-1, -1))
    {
        QTest::mouseMove(control, at == QPoint(-1, -1) ? control->rect().center() : at);
        QTest::qWait(20);
    }

    // Goes through the window's margin, so it works for a control nested at any depth in the
    // stage.
    static void leave(QWidget *control)
    {
        QTest::mouseMove(control->window(), QPoint(1, 1));
        QTest::qWait(20);
    }

    // Text as an input method commits it (any script, line breaks included).
    static void type(QWidget *editor, const QString &text)
    {
        QInputMethodEvent event;
        event.setCommitString(text);
        // Delivered at once and straight to `editor`, whichever widget has the focus, so it has to
        // be the widget that takes the text and not a frame around it. sendEvent() does not take
        // ownership, which is why the event can live on the stack.
        QApplication::sendEvent(editor, &event);
    }

    // Moves the pointer there first, as a real click would, and leaves it there: a picture taken
    // right afterwards shows the control hovered too, unless leave() comes between.
    static void click(QWidget *control, QPoint at = QPoint(-1, -1))
    {
        hover(control, at);
        QTest::mouseClick(control, Qt::LeftButton, {}, at == QPoint(-1, -1) ? control->rect().center() : at);
    }

private:
    // Null until the first stage() call. The last stage goes with the gallery.
    std::unique_ptr<Stage> m_stage;
};

void buttons(Gallery &g)
{
    for (auto style : { MBButton::Style::primary, MBButton::Style::secondary }) {
        const QString prefix = style == MBButton::Style::primary ? QStringLiteral("button-primary-")
                                                                 : QStringLiteral("button-secondary-");
        // Height 0 lets the button choose its own at 180 wide.
        auto *button = g.stage(new MBButton(QStringLiteral("登录"), style), QSize(180, 0));
        g.shoot(prefix + QStringLiteral("rest"));
        Gallery::hover(button);
        g.shoot(prefix + QStringLiteral("hover"));
        // Press and release are sent apart, so that the picture falls between them, while the
        // button is held down.
        QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
        g.shoot(prefix + QStringLiteral("pressed"));
        QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
        // The pointer goes away before the button is disabled; otherwise the "disabled" picture
        // would be taken with the pointer still on it, like "disabled-hover".
        Gallery::leave(button);
        button->setEnabled(false);
        g.shoot(prefix + QStringLiteral("disabled"));
        Gallery::hover(button);
        g.shoot(prefix + QStringLiteral("disabled-hover"));
    }

    for (bool home : { false, true }) {
        const QString prefix = home ? QStringLiteral("linkbutton-home-") : QStringLiteral("linkbutton-");
        auto *link = new MBLinkButton(QStringLiteral("忘记密码？"));
        if (home)
            link->applyHomeStyle();
        // The hint is read after the home style is applied, so the stage fits the style being
        // shown.
        g.stage(link, link->sizeHint());
        g.shoot(prefix + QStringLiteral("rest"));
        Gallery::hover(link);
        g.shoot(prefix + QStringLiteral("hover"));
    }

    auto *icon = g.stage(new MBIconButton(QStringLiteral("power"), QStringLiteral("退出应用")), QSize(28, 28));
    g.shoot(QStringLiteral("iconbutton-rest"));
    Gallery::hover(icon);
    g.shoot(QStringLiteral("iconbutton-hover"));
    QTest::mousePress(icon, Qt::LeftButton, {}, icon->rect().center());
    g.shoot(QStringLiteral("iconbutton-pressed"));
    // Ends the press before the next stage() deletes the button.
    QTest::mouseRelease(icon, Qt::LeftButton, {}, icon->rect().center());

    for (auto style : { MBActionButton::Style::upload, MBActionButton::Style::download }) {
        const bool upload = style == MBActionButton::Style::upload;
        const QString prefix = upload ? QStringLiteral("actionbutton-upload-") : QStringLiteral("actionbutton-download-");
        auto *action = g.stage(new MBActionButton(upload ? QStringLiteral("上传到云端") : QStringLiteral("从云端下载"), style),
            QSize(185, 50));
        g.shoot(prefix + QStringLiteral("rest"));
        Gallery::hover(action);
        g.shoot(prefix + QStringLiteral("hover"));
        QTest::mousePress(action, Qt::LeftButton, {}, action->rect().center());
        g.shoot(prefix + QStringLiteral("pressed"));
        QTest::mouseRelease(action, Qt::LeftButton, {}, action->rect().center());
        Gallery::leave(action);
        action->setProgress(0.62);
        g.shoot(prefix + QStringLiteral("progress"));
        // Progress is cleared before disabling, so the two states do not mix in one picture.
        action->setProgress(std::nullopt);
        action->setEnabled(false);
        g.shoot(prefix + QStringLiteral("disabled"));
    }
    // A long title in 120 pixels of width instead of 185, at the same height, to show what the
    // button does when its text lacks room.
    g.stage(new MBActionButton(QStringLiteral("Upload the bookmarks to the cloud"), MBActionButton::Style::upload),
        QSize(120, 50));
    g.shoot(QStringLiteral("actionbutton-upload-narrow"));

    auto *banner = new MBBannerView(QStringLiteral("试试网页版"), QStringLiteral("star"));
    g.stage(banner, QSize(220, 19));
    g.shoot(QStringLiteral("banner-rest"));
    Gallery::hover(banner);
    g.shoot(QStringLiteral("banner-hover"));

    auto *more = g.stage(new MBMoreMenuButton, QSize(34, 30));
    g.shoot(QStringLiteral("moremenu-rest"));
    // The pointer goes to the inner button and its centre, not to the centre of the view around
    // it.
    Gallery::hover(more->summaryButton());
    g.shoot(QStringLiteral("moremenu-hover"));
}

void toggles(Gallery &g)
{
    auto *box = new MBCheckbox;
    box->setTitle(QStringLiteral("保留 iCloud 书签"));
    // Sized after the title is set, because the hint has to count the text.
    g.stage(box, box->sizeHint());
    g.shoot(QStringLiteral("checkbox-off"));
    Gallery::click(box);
    g.shoot(QStringLiteral("checkbox-on"));
    // The box went from off to on with the click, so one Space brings it back to off. An extra
    // toggle before this would make the picture disagree with its name.
    QTest::keyClick(box, Qt::Key_Space);
    g.shoot(QStringLiteral("checkbox-off-after-space"));

    auto *radio = new MBRadioButton;
    radio->setTitle(QStringLiteral("完全覆盖"));
    g.stage(radio, radio->sizeHint());
    g.shoot(QStringLiteral("radio-off"));
    Gallery::click(radio);
    g.shoot(QStringLiteral("radio-on"));
}

void fields(Gallery &g)
{
    for (bool secure : { false, true }) {
        const QString prefix = secure ? QStringLiteral("inputfield-secure-") : QStringLiteral("inputfield-");
        auto *input = g.stage(new MBInputField(secure, secure ? QStringLiteral("lock") : QStringLiteral("person")),
            QSize(300, 38));
        input->setPlaceholder(secure ? QStringLiteral("密码") : QStringLiteral("邮箱"));
        g.shoot(prefix + QStringLiteral("placeholder"));
        // Sent to the field and not to its editor, at half of its 38 pixels of height and right of
        // the middle. The keys that follow go to the editor directly.
        Gallery::click(input, QPoint(200, 19));
        QTest::keyClicks(input->editor(), QStringLiteral("user@example.com"));
        g.shoot(prefix + QStringLiteral("editing"));
        QTest::keyClick(input->editor(), Qt::Key_Return);
        g.shoot(prefix + QStringLiteral("committed"));
    }

    auto *resting = g.stage(new MBInputField(false, QStringLiteral("person")), QSize(220, 38));
    resting->setStringValue(QStringLiteral("a.very.long.account.name@example.com"));
    // Without the focus the field shows the 36 characters as it does at rest, in 220 pixels of
    // width, rather than as text being edited.
    resting->editor()->clearFocus();
    g.shoot(QStringLiteral("inputfield-resting-long"));

    auto *plain = g.stage(new MBPlainTextField, QSize(328, 38));
    plain->setPlaceholder(QStringLiteral("请输入邮箱"));
    g.shoot(QStringLiteral("plaintextfield-placeholder"));
    // Three pixels from the left edge: a click on the field's rim, not in the middle of its text.
    Gallery::click(plain, QPoint(3, 19));
    QTest::keyClicks(plain->editor(), QStringLiteral("name@example.com"));
    g.shoot(QStringLiteral("plaintextfield-editing"));

    auto *area = g.stage(new MBTextAreaField, QSize(328, 100));
    area->setPlaceholder(QStringLiteral("请描述遇到的问题"));
    g.shoot(QStringLiteral("textarea-placeholder"));
    Gallery::click(area->editor());
    // Five line breaks make six lines, meant to be more than a field 100 pixels high shows at
    // once.
    Gallery::type(area->editor(), QStringLiteral("同步后书签栏里少了两个文件夹。\n第二行\n第三行\n第四行\n第五行\n第六行"));
    g.shoot(QStringLiteral("textarea-editing-overflow"));
    // Emptied first, so the read-only picture does not carry the typed lines.
    area->setStringValue(QString());
    area->setEditable(false);
    g.shoot(QStringLiteral("textarea-readonly"));

    auto *row = g.stage(new MBPopupRow(QStringLiteral("mappin.and.ellipse"),
                            { QStringLiteral("中国大陆服务器"), QStringLiteral("国际服务器") }),
        QSize(300, 38));
    g.shoot(QStringLiteral("popuprow-rest"));
    // Indexes start at 0, so 1 is the second of the two entries.
    row->setSelectedIndex(1);
    g.shoot(QStringLiteral("popuprow-second"));
}

void tiles(Gallery &g)
{
    auto *tag = new MBTagView;
    tag->setText(QStringLiteral("永久有效"));
    g.stage(tag, tag->sizeHint());
    g.shoot(QStringLiteral("tag-default"));
    // Changes the colours only; the text and the stage's size stay those of the picture before.
    tag->apply(MBColor::sharesWarnSurface(), MBColor::homeWarningText());
    g.shoot(QStringLiteral("tag-applied"));

    for (int side : { 40, 24 }) {
        auto *avatar = g.stage(new MBLetterAvatarView(side), QSize(side, side));
        avatar->setLetter(QStringLiteral("V"));
        g.shoot(QStringLiteral("avatar-%1").arg(side));
    }

    // The height is measured while the tile is still empty. The long error text further down has
    // to make do with it and with 160 pixels of width.
    auto *status = g.stage(new MBStatusTile(QStringLiteral("上次同步")), QSize(160, 0));
    g.shoot(QStringLiteral("statustile-empty"));
    status->setValue(QStringLiteral("同步中"), MBStatusTile::DotState::syncing);
    g.shoot(QStringLiteral("statustile-syncing"));
    status->setValue(QStringLiteral("连接失败，请检查网络后重试"), MBStatusTile::DotState::error);
    g.shoot(QStringLiteral("statustile-error-long"));

    auto *stat = g.stage(new MBStatTile(QStringLiteral("1,284"), QStringLiteral("本地书签")), QSize(110, 0));
    g.shoot(QStringLiteral("stattile-passive"));
    // The handler does nothing; having one is what makes the tile clickable, and so gives it a
    // hover state to show.
    stat->setOnClick([] { });
    Gallery::hover(stat);
    g.shoot(QStringLiteral("stattile-hover"));

    g.stage(new MBPlaceholderView(QStringLiteral("暂无内容")), QSize(300, 80));
    g.shoot(QStringLiteral("placeholder-rest"));

    auto *card = g.stage(new MBCard(QMarginsF(16, 16, 16, 16)), QSize(300, 90));
    auto *inside = new QLabel(QStringLiteral("卡片内容"), card->contentView());
    inside->setTextFormat(Qt::PlainText);
    // The card is already on screen, and a child added to a visible parent stays hidden until it
    // is shown.
    inside->show();
    g.shoot(QStringLiteral("card-rest"));

    auto *tabs = g.stage(new MBTabBar, QSize(380, 42));
    // The last tab has an empty symbol name, so the row shows tabs with and without an icon side
    // by side.
    tabs->setItems({ { QStringLiteral("同步"), QStringLiteral("arrow.triangle.2.circlepath") },
        { QStringLiteral("分享"), QStringLiteral("square.and.arrow.up") }, { QStringLiteral("设置"), QString() } });
    g.shoot(QStringLiteral("tabbar-rest"));
    Gallery::hover(tabs->itemViews().at(1));
    g.shoot(QStringLiteral("tabbar-hover"));
    // Selects the third tab. The pointer stays on it, so the picture shows it selected and hovered
    // together.
    Gallery::click(tabs->itemViews().at(2));
    g.shoot(QStringLiteral("tabbar-selected-last"));
}

void emptyStates(Gallery &g)
{
    using Style = MBEmptyStateView::Style;
    // One picture's contents. A part set to std::nullopt is left out of the view: "tm-loading" has
    // a body text and nothing else.
    struct Layout
    {
        const char *name;
        std::optional<QString> symbol, title, body, action;
        Style style;
    };
    const QString link = QStringLiteral("square.and.arrow.up");
    const QList<Layout> layouts {
        { "shares-empty", link, QStringLiteral("还没有分享"), QStringLiteral("把书签分享给朋友，链接会出现在这里。"),
            QStringLiteral("去分享"), Style::sharesHero() },
        { "shares-failed", QStringLiteral("wifi.exclamationmark"), QStringLiteral("加载失败"), std::nullopt,
            QStringLiteral("重试"), Style::sharesHero() },
        { "tm-loading", std::nullopt, std::nullopt, QStringLiteral("正在加载…"), std::nullopt, Style::tm() },
        { "tm-failed", QStringLiteral("exclamationmark.triangle"), QStringLiteral("加载失败"),
            QStringLiteral("请检查网络后重试。"), QStringLiteral("重试"), Style::tm() },
        { "tm-empty", QStringLiteral("clock.arrow.circlepath"), QStringLiteral("暂无历史版本"),
            QStringLiteral("上传后，这里会出现可恢复的版本。"), std::nullopt, Style::tm() },
    };
    for (const Layout &layout : layouts) {
        auto *view = new MBEmptyStateView;
        // Filled before it is staged, since height 0 makes stage() ask the view how tall it is at
        // 380 wide, and that depends on its contents.
        view->apply(layout.symbol, layout.title, layout.body, layout.action, [] { }, layout.style);
        g.stage(view, QSize(380, 0));
        // The entry named "shares-empty" becomes "emptystate-shares-empty".
        g.shoot(QStringLiteral("emptystate-%1").arg(QLatin1String(layout.name)));
    }
}

void overlays(Gallery &g)
{
    // A bare area for the panel to cover. It paints no background of its own, so the stage's page
    // colour shows behind the panel.
    auto *host = g.stage(new QWidget, QSize(400, 320));
    host->setAutoFillBackground(false);
    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *caption = new QLabel(QStringLiteral("输入注册邮箱，我们会发送重置链接。"));
    caption->setTextFormat(Qt::PlainText);
    layout->addWidget(caption);
    auto *field = new MBPlainTextField;
    field->setPlaceholder(QStringLiteral("邮箱"));
    layout->addWidget(field);
    auto *panel = new MBModalPanel(QStringLiteral("重置密码"), body, QStringLiteral("发送"), QStringLiteral("取消"));
    panel->present(host);
    g.shoot(QStringLiteral("modalpanel-rest"));
    // The keys go straight to the editor, with no click on the field before them.
    QTest::keyClicks(field->editor(), QStringLiteral("me@example.com"));
    g.shoot(QStringLiteral("modalpanel-editing"));
    Gallery::click(panel->primaryButton());
    // The panel was given no handler for its primary button, so the busy state is set here by hand
    // after the click.
    panel->setBusy(true, QStringLiteral("发送中…"));
    g.shoot(QStringLiteral("modalpanel-busy"));

    // A fresh host, so the modal panel is not in the toast pictures.
    auto *toastHost = g.stage(new QWidget, QSize(400, 160));
    MBToast::show(QStringLiteral("上传成功"), MBToast::Kind::success, toastHost);
    g.shoot(QStringLiteral("toast-success"));
    // Raised on the same host soon after the first toast, with a text long enough to show how a
    // toast handles more than a few words.
    MBToast::show(QStringLiteral("网络连接失败，请检查网络设置后再试一次。服务器没有回应，稍后会自动重试。"),
        MBToast::Kind::error, toastHost);
    g.shoot(QStringLiteral("toast-error-long"));
}

} // namespace

// Each group puts up its own stages, so the groups do not depend on one another's order. All of
// them run even when pictures fail, and the exit code is 1 if at least one could not be written.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Declared after the application: its widgets need a QApplication to exist, and locals are
    // destroyed in reverse order, so the last stage is gone before the application is.
    Gallery gallery;
    buttons(gallery);
    toggles(gallery);
    fields(gallery);
    tiles(gallery);
    emptyStates(gallery);
    overlays(gallery);
    std::printf("kit gallery written to %s\n", qPrintable(QDir::tempPath()));
    return gallery.failures == 0 ? 0 : 1;
}
