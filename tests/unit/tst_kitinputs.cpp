/*
 * Drives the menu bar's input controls (check box, radio button, text fields, text area, popup
 * row) both as a user and as calling code would, and compares callbacks, focus, geometry and pixel
 * colours with expected values. Many tests put a control into a Host, which waits for an active
 * window, then send events through QTest and read what the callbacks recorded. One rule recurs: a
 * change by the user is reported once, a write from code is not reported. Expected colours come
 * from MBColor, so a palette change moves the expectation as well.
 */
#include "KitProbe.h"
#include "TestEnvironment.h"

#include "MenuBar/Components/MBCheckbox.h"
#include "MenuBar/Components/MBFieldEditor.h"
#include "MenuBar/Components/MBInputField.h"
#include "MenuBar/Components/MBPlainTextField.h"
#include "MenuBar/Components/MBPopupRow.h"
#include "MenuBar/Components/MBRadioButton.h"
#include "MenuBar/Components/MBTextAreaField.h"
#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBFont.h"
#include "MenuBar/DesignSystem/MBMetrics.h"
#include "platform/TrayGlyph.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QClipboard>
#include <QComboBox>
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QWheelEvent>

#include <cmath>

using KitProbe::colorAt;

namespace {

// A shown, active window holding one control at a fixed frame.
struct Host
{
    // Becomes the control's parent, so it deletes the control when the Host goes out of scope.
    // Callers pass a control made with new, don't delete it themselves and don't use it after the
    // Host is gone.
    QWidget window;

    // The control is parented before show(), because a child added to a visible window stays
    // hidden until it is shown itself. The window ends a little beyond the frame: QRect(10, 10,
    // 120, 18) has right 129 and bottom 27, which makes a window of 149 by 47. Keyboard focus
    // depends on an active window, hence the wait at the end.
    explicit Host(QWidget *control, const QRect &frame)
    {
        control->setParent(&window);
        control->setGeometry(frame);
        window.resize(frame.right() + 20, frame.bottom() + 20);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
    }
};

} // namespace

// Qt Test runs the private slots in order of declaration, with initTestCase first. A slot whose
// name ends in _data fills the table for the test it is named after, and that test then runs once
// per row, reading its columns with QFETCH by the same name and type.
class KitInputsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Parks the pointer far from the small windows opened below, so that a real hover doesn't
    // change the colours that the pixel checks read.
    void initTestCase() { QCursor::setPos(5000, 5000); }

    void toggle_size_data()
    {
        QTest::addColumn<bool>("checkbox");
        QTest::addColumn<QString>("title");
        QTest::newRow("check box, no title") << true << QString();
        QTest::newRow("check box") << true << QStringLiteral("保留 iCloud 书签");
        QTest::newRow("radio, no title") << false << QString();
        QTest::newRow("radio") << false << QStringLiteral("完全覆盖");
    }

    // The expected width is 28 plus the measured title, and 15 more for the check box. With a
    // title that measures 40.3 this gives 68.3, so 69 for the radio, and 83.3, so 84 for the check
    // box. Rounding up keeps the last fraction of the text inside the hint. The title also has to
    // serve as the accessible name, the empty one included.
    void toggle_size()
    {
        QFETCH(bool, checkbox);
        QFETCH(QString, title);
        std::unique_ptr<MBToggle> toggle;
        if (checkbox)
            toggle = std::make_unique<MBCheckbox>();
        else
            toggle = std::make_unique<MBRadioButton>();
        toggle->setTitle(title);
        const QFont font = checkbox ? MBFont::checkboxLabel() : MBFont::radioLabel();
        const qreal width = 28 + MBFont::textWidth(title, font) + (checkbox ? 15 : 0);
        QCOMPARE(toggle->sizeHint(), QSize(int(std::ceil(width)), 18));
        QCOMPARE(toggle->accessibleName(), title);
    }

    // One report per user change; code writes report nothing; a radio that is on stays silent.
    void toggle_userActions()
    {
        auto *box = new MBCheckbox;
        Host host(box, QRect(10, 10, 120, 18));
        QList<bool> toggled;
        box->onToggle = [&](bool on) { toggled.append(on); };
        QSignalSpy action(box, &MBToggle::clicked);
        // Both clicks land on the shape at the left end of the row. The first turns the box on and
        // the second turns it off again, so the callback sees true, then false, and the signal
        // counts two.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, 9));
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, 9));
        QCOMPARE(toggled, QList<bool>({ true, false }));
        QCOMPARE(action.count(), 2);

        // These two writes really change the state, on and back off, and still leave the record at
        // two entries.
        box->setOn(true);
        box->setOn(false);
        QCOMPARE(toggled.size(), 2);

        // A press inside and a release at x 500, far outside the 120 wide box, is a cancelled
        // click and must not toggle.
        QTest::mousePress(box, Qt::LeftButton, {}, QPoint(5, 9));
        QTest::mouseRelease(box, Qt::LeftButton, {}, QPoint(500, 9));
        QCOMPARE(toggled.size(), 2);

        // Space toggles even with Shift held, which adds the third entry, while a letter key is
        // ignored. Focus is set first, as it would be for real typing.
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Space, Qt::ShiftModifier);
        QCOMPARE(toggled, QList<bool>({ true, false, true }));
        QTest::keyClick(box, Qt::Key_A);
        QCOMPARE(toggled.size(), 3);

        auto *radio = new MBRadioButton;
        Host radioHost(radio, QRect(10, 10, 120, 18));
        int selected = 0;
        radio->onSelect = [&](bool) { ++selected; };
        QSignalSpy radioAction(radio, &MBToggle::clicked);
        // The first click selects the radio. The second click and performClick() find it already
        // on, so callback and signal both stay at one and the radio stays on.
        QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(5, 9));
        QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(5, 9));
        radio->performClick();
        QVERIFY(radio->isOn());
        QCOMPARE(selected, 1);
        QCOMPARE(radioAction.count(), 1);
    }

    void toggle_accessibleRoleAndState()
    {
        MBCheckbox box;
        MBRadioButton radio;
        // Qt caches these interfaces and owns them, so the test doesn't delete them. The pointer
        // stays valid while its widget lives and is asked again after the state changes, which
        // shows that state() reports the present value and not the one at the time of the query.
        QAccessibleInterface *boxInterface = QAccessible::queryAccessibleInterface(&box);
        QAccessibleInterface *radioInterface = QAccessible::queryAccessibleInterface(&radio);
        QCOMPARE(boxInterface->role(), QAccessible::CheckBox);
        QCOMPARE(radioInterface->role(), QAccessible::RadioButton);
        QVERIFY(!boxInterface->state().checked);
        box.performClick();
        QVERIFY(boxInterface->state().checked);
        radio.setOn(true);
        QVERIFY(radioInterface->state().checked);
    }

    // Tries the mouse, the keyboard and a direct call in turn. performClick() matters here because
    // it doesn't pass through event delivery, where Qt already holds back mouse and key input for
    // a disabled widget, so the control has to check for itself.
    void toggle_disabledIgnoresEverything()
    {
        auto *box = new MBCheckbox;
        Host host(box, QRect(10, 10, 120, 18));
        int calls = 0;
        box->onToggle = [&](bool) { ++calls; };
        box->setEnabled(false);
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, 9));
        box->setFocus();
        QVERIFY(!box->hasFocus());
        QTest::keyClick(box, Qt::Key_Space);
        box->performClick();
        QCOMPARE(calls, 0);
        QVERIFY(!box->isOn());
    }

    // Reads single points of the drawn shapes. The check box is 30 high and its row 18, so the
    // shape starts at (30 - 18) / 2 = 6 and its middle is at y 15. A point 0.25 inside the top
    // edge falls on the border line.
    void toggle_pixels()
    {
        MBCheckbox box;
        box.resize(60, 30); // taller than the row: the shape stays centred
        const qreal top = 6;
        KIT_COMPARE_COLOR(colorAt(&box, QPointF(9, top + 9)), MBColor::checkboxBoxSurface());
        KIT_COMPARE_COLOR(colorAt(&box, QPointF(9, top + 0.25)), MBColor::checkboxBoxBorder());
        box.setOn(true);
        // One picture serves both checks of the checked state: a point near the corner for the
        // fill, and one on the mark for the white stroke.
        const QImage on = KitProbe::grab2x(&box);
        KIT_COMPARE_COLOR(colorAt(on, QPointF(2, top + 2)), MBColor::checkboxCheckedFill());
        // A point on the check mark's stroke.
        KIT_COMPARE_COLOR(colorAt(on, QPointF(7.4, top + 12.9)), QColor(Qt::white));

        MBRadioButton radio;
        radio.resize(60, 18);
        KIT_COMPARE_COLOR(colorAt(&radio, QPointF(0.9, 9)), MBColor::radioRing());
        // A radio that is off is hollow: its middle is fully transparent, so whatever lies behind
        // it shows through. Once on, ring and middle share one colour.
        QCOMPARE(colorAt(&radio, QPointF(9, 9)).alpha(), 0);
        radio.setOn(true);
        KIT_COMPARE_COLOR(colorAt(&radio, QPointF(9, 9)), MBColor::radioSelected());
        KIT_COMPARE_COLOR(colorAt(&radio, QPointF(0.9, 9)), MBColor::radioSelected());
    }

    void inputField_editingAndCallbacks_data()
    {
        QTest::addColumn<bool>("secure");
        QTest::newRow("plain") << false;
        QTest::newRow("secure") << true;
    }

    void inputField_editingAndCallbacks()
    {
        QFETCH(bool, secure);
        auto *field = new MBInputField(secure, QStringLiteral("lock"));
        Host host(field, QRect(10, 10, 300, 38));
        QCOMPARE(field->height(), 38);
        QStringList changes;
        int commits = 0;
        field->onTextChange = [&](const QString &text) { changes.append(text); };
        field->onCommit = [&] { ++commits; };

        // A write from code neither reports nor starts editing, so the border keeps its resting
        // colour.
        field->setStringValue(QStringLiteral("ab"));
        QVERIFY(changes.isEmpty());
        QCOMPARE(field->borderColor(), MBColor::fieldBorder());
        QVERIFY(field->focus());
        QCOMPARE(field->borderColor(), MBColor::fieldBorder()); // focus alone begins nothing
        // Puts the cursor behind "ab" and drops any selection that taking the focus may have made.
        // Without this the typed "c" could replace the text or land in front of it, and the
        // expected "abc" would not come out.
        field->editor()->end(false);
        QTest::keyClicks(field->editor(), QStringLiteral("c"));
        QCOMPARE(changes, QStringList({ QStringLiteral("abc") }));
        QCOMPARE(field->borderColor(), MBColor::fieldBorderFocus());
        // The box begins at x 38, to the right of the icon column, so 38.5 lies on its left
        // border. This checks the painted colour, where the line above checks the one the field
        // reports.
        KIT_COMPARE_COLOR(colorAt(field, QPointF(38.5, 19)), MBColor::fieldBorderFocus());
        // Return commits once and ends the editing state, so the border goes back to rest while
        // the text is kept.
        QTest::keyClick(field->editor(), Qt::Key_Return);
        QCOMPARE(commits, 1);
        QCOMPARE(field->borderColor(), MBColor::fieldBorder());
        QCOMPARE(field->stringValue(), QStringLiteral("abc"));
        QCOMPARE(field->isSecure(), secure);
    }

    // Away from the keyboard a long text ends in an ellipsis; while edited it scrolls as usual.
    void inputField_restingTextEndsInEllipsis()
    {
        auto *field = new MBInputField(false, QStringLiteral("person"));
        // At 150 wide the address can't fit beside the icon column, but "short" can. The second
        // text therefore has to come back unchanged, without an ellipsis.
        Host host(field, QRect(10, 10, 150, 38));
        const QString text = QStringLiteral("a.very.long.account.name@example.com");
        field->setStringValue(text);
        QVERIFY(field->editor()->restingText().endsWith(QChar(0x2026)));
        field->setStringValue(QStringLiteral("short"));
        QCOMPARE(field->editor()->restingText(), QStringLiteral("short"));
        QCOMPARE(field->height(), 38);
    }

    void inputField_clickColumnsAndFocus()
    {
        MBInputField loose(false, QStringLiteral("person"));
        // A field that is in no active window can't take the keyboard, and focus() says so with
        // its return value.
        QVERIFY(!loose.focus());

        auto *field = new MBInputField(false, QStringLiteral("person"));
        auto *other = new QLineEdit;
        Host host(field, QRect(10, 10, 300, 38));
        // Added after the window was shown, so it needs its own show(). It holds the focus before
        // the first click, which makes the next check meaningful: the field doesn't start out
        // focused by chance.
        other->setParent(&host.window);
        other->setGeometry(10, 60, 100, 20);
        other->show();
        other->setFocus();
        // x 37 is the last column of the icon and doesn't focus the editor; x 38 is the first of
        // the box and does. Both clicks are at y 2, close to the top, so the box takes clicks over
        // its height and not just on the line of text.
        QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(37, 2));
        QVERIFY(!field->editor()->hasFocus());
        QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(38, 2));
        QVERIFY(field->editor()->hasFocus());
    }

    void inputField_secureKeepsItsText()
    {
        auto *field = new MBInputField(true, QStringLiteral("lock"));
        Host host(field, QRect(10, 10, 300, 38));
        // A known clipboard text acts as the marker: if copy() did anything with the password,
        // "before" would be gone. The clipboard belongs to the whole system, so the test leaves
        // this text behind in it.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::keyClicks(field->editor(), QStringLiteral("secret"));
        field->editor()->selectAll();
        field->editor()->copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        QCOMPARE(field->editor()->echoMode(), QLineEdit::Password);
        // These hints ask the input method not to store or show what is typed. The echo mode masks
        // the display alone, as stringValue() still returns the real text at the end.
        QVERIFY(field->editor()->inputMethodHints().testFlag(Qt::ImhSensitiveData));
        QVERIFY(field->editor()->inputMethodHints().testFlag(Qt::ImhHiddenText));
        QCOMPARE(field->editor()->contextMenuPolicy(), Qt::NoContextMenu);
        QVERIFY(!field->editor()->dragEnabled());
        QCOMPARE(field->stringValue(), QStringLiteral("secret"));
    }

    void plainTextField_glowWhileEditing()
    {
        auto *field = new MBPlainTextField;
        Host host(field, QRect(10, 10, 200, 38));
        // The glow falls outside the field, on the window, so the window gets a plain white ground
        // against which even a faint tint can be told.
        host.window.setAutoFillBackground(true);
        host.window.setPalette(QPalette(Qt::white));
        int commits = 0;
        field->onCommit = [&] { ++commits; };
        const QPointF outside(110, 9); // one point above the box, on the window
        KIT_COMPARE_COLOR(colorAt(&host.window, outside), QColor(Qt::white));
        field->setStringValue(QStringLiteral("code"));
        QVERIFY(!field->isEditing());

        // x 3 is in the padding left of the text, and a click there has to reach the editor too.
        // As with the other fields, it is the typed letter that brings the editing look, so
        // isEditing() is checked after it.
        QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(3, 19));
        QVERIFY(field->editor()->hasFocus());
        QTest::keyClicks(field->editor(), QStringLiteral("x"));
        QVERIFY(field->isEditing());
        KIT_COMPARE_COLOR(colorAt(field, QPointF(100, 0.5)), MBColor::primaryGreen());
        const QColor glow = colorAt(&host.window, outside);
        // The glow is a translucent green over white, whose exact shade depends on its fall-off.
        // So the test asks for a tint, more green than red and not pure white, instead of a fixed
        // colour.
        QVERIFY2(glow.green() > glow.red() && glow != QColor(Qt::white), qPrintable(glow.name()));

        QTest::keyClick(field->editor(), Qt::Key_Return);
        QCOMPARE(commits, 1);
        QVERIFY(!field->isEditing());
        KIT_COMPARE_COLOR(colorAt(field, QPointF(100, 0.5)), MBColor::panelFieldBorder());
        KIT_COMPARE_COLOR(colorAt(&host.window, outside), QColor(Qt::white));
        QCOMPARE(field->height(), 38);
    }

    // A focused text field shows the ring round its box, whether a click or Tab brought the focus
    // there, and not once the focus has gone.
    void fields_focusRingRoundTheBox_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("byClick");
        // Two kinds times two ways to focus give four rows. QTest::addRow formats the row's name
        // like printf.
        for (const char *kind : { "input field", "text area" }) {
            QTest::addRow("%s, a click", kind) << QString::fromLatin1(kind) << true;
            QTest::addRow("%s, Tab", kind) << QString::fromLatin1(kind) << false;
        }
    }

    void fields_focusRingRoundTheBox()
    {
        QFETCH(QString, kind);
        QFETCH(bool, byClick);
        QWidget window;
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        // The window gets the same colour that the contrast is measured against. With no ring
        // drawn, both colours are equal and the ratio is exactly 1.0.
        palette.setColor(QPalette::Window, MBColor::background());
        window.setPalette(palette);
        auto *before = new QLineEdit(&window);
        before->setGeometry(20, 10, 100, 24);
        QWidget *field = nullptr;
        QWidget *editor = nullptr;
        qreal boxLeft = 0;
        if (kind == u"input field") {
            auto *input = new MBInputField(false, QStringLiteral("person"), &window);
            input->setGeometry(20, 60, 300, int(MBMetrics::fieldHeight));
            field = input;
            editor = input->editor();
            // In the input field the ring goes round the box without the icon column, so the
            // measured spot moves right by half that column. The text area has no such column and
            // keeps 0: its spot is x 20 + 150 = 170, on its top edge at y 60.
            boxLeft = MBMetrics::fieldIconColumnWidth;
        } else {
            auto *area = new MBTextAreaField(&window);
            area->setGeometry(20, 60, 300, 100);
            field = area;
            editor = area->editor();
        }
        window.resize(340, 180);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        before->setFocus();
        QTRY_VERIFY(before->hasFocus());
        // Above the middle of the box: the dark band 2 pixels out, the light edge 4.
        const QPoint top(field->x() + int(boxLeft + (field->width() - boxLeft) / 2), field->y());
        // Takes a new picture at each call, so it can be used again after every focus change. The
        // larger of the two contrasts counts, because one of the ring's two bands may be close to
        // the background in a light or a dark palette.
        const auto ringContrast = [&] {
            const QImage picture = window.grab().toImage();
            return std::max(TrayGlyph::contrast(picture.pixelColor(top - QPoint(0, 2)), MBColor::background()),
                TrayGlyph::contrast(picture.pixelColor(top - QPoint(0, 4)), MBColor::background()));
        };
        QCOMPARE(ringContrast(), 1.0);

        // Tab is sent to the line edit that has the focus, and the editor has to be the next stop
        // in the focus order.
        if (byClick)
            QTest::mouseClick(editor, Qt::LeftButton, {}, editor->rect().center());
        else
            QTest::keyClick(before, Qt::Key_Tab);
        QTRY_VERIFY(editor->hasFocus());
        QVERIFY2(ringContrast() >= 3.0, qPrintable(QString::number(ringContrast())));

        before->setFocus();
        // Losing the focus may repaint a little later, so the picture is taken again until the
        // ring is gone.
        QTRY_COMPARE(ringContrast(), 1.0);
    }

    void textArea_placeholderAndEdits()
    {
        auto *area = new MBTextAreaField;
        Host host(area, QRect(10, 10, 300, 100));
        QStringList changes;
        area->onTextChange = [&](const QString &text) { changes.append(text); };
        QCOMPARE(area->placeholder(), QString());
        area->setPlaceholder(QStringLiteral("请描述"));
        QVERIFY(area->isPlaceholderVisible());

        // Focus alone changes neither placeholder nor border. Typing hides the placeholder and
        // starts the editing look.
        area->editor()->setFocus();
        QVERIFY(area->isPlaceholderVisible());
        QCOMPARE(area->borderColor(), MBColor::fieldBorder());
        QTest::keyClicks(area->editor(), QStringLiteral("a"));
        QCOMPARE(changes, QStringList({ QStringLiteral("a") }));
        QVERIFY(!area->isPlaceholderVisible());
        QCOMPARE(area->borderColor(), MBColor::fieldBorderFocus());
        // Deleting the last letter is a user change as well: it reports the empty text and brings
        // the placeholder back.
        QTest::keyClick(area->editor(), Qt::Key_Backspace);
        QCOMPARE(changes, QStringList({ QStringLiteral("a"), QString() }));
        QVERIFY(area->isPlaceholderVisible());

        area->setStringValue(QStringLiteral("from code"));
        QCOMPARE(changes.size(), 2);
        QVERIFY(!area->isPlaceholderVisible());
        // An empty area shows its placeholder while it is editable. Read-only it hides it, since
        // an invitation to type would mislead there.
        area->setStringValue(QString());
        area->setEditable(false);
        QVERIFY(!area->isPlaceholderVisible());
        area->setEditable(true);
        QVERIFY(area->isPlaceholderVisible());

        area->editor()->clearFocus();
        QCOMPARE(area->borderColor(), MBColor::fieldBorder());

        // A placeholder longer than a line wraps over the area's lines and is read whole.
        const QString longer
            = QStringLiteral("Thanks for using the app. If a feature does not do what you need, tell us here 🙌");
        area->setPlaceholder(longer);
        const auto *label = area->findChild<QLabel *>();
        QVERIFY(label && label->wordWrap());
        QCOMPARE(label->text(), longer);
        // The height the text needs at the label's width must fit into the label's real height, or
        // its last lines would be cut off.
        QVERIFY(label->heightForWidth(label->width()) <= label->height());
    }

    void textArea_longTextScrollsInside()
    {
        auto *area = new MBTextAreaField;
        Host host(area, QRect(10, 10, 300, 100));
        QString text;
        for (int line = 0; line < 20; ++line)
            text += QStringLiteral("第 %1 行\n").arg(line);
        area->setStringValue(text);
        QCOMPARE(area->height(), 100);
        // A maximum above 0 means that the text is higher than the view and scrolls. The area
        // keeps its 100, and the editor's last pixel row is at 99 or above, inside it.
        QVERIFY(area->editor()->verticalScrollBar()->maximum() > 0);
        QVERIFY(area->editor()->geometry().bottom() < 100);
    }

    // With its list closed the row changes nothing: the wheel (with or without focus), the arrows,
    // Home, End, Page Down and typed letters neither select nor report.
    void popupRow_closedListIgnoresInput_data()
    {
        // The input column holds either a wheel direction or the text of a key sequence, which the
        // test tells apart by the prefix "wheel".
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("focused");
        QTest::newRow("wheel down over it") << "wheel-down" << false;
        QTest::newRow("wheel up over it") << "wheel-up" << false;
        QTest::newRow("wheel down, focused") << "wheel-down" << true;
        QTest::newRow("down arrow") << "Down" << true;
        QTest::newRow("up arrow") << "Up" << true;
        QTest::newRow("alt up arrow") << "Alt+Up" << true;
        QTest::newRow("end") << "End" << true;
        QTest::newRow("home") << "Home" << true;
        QTest::newRow("page down") << "PgDown" << true;
        QTest::newRow("typed letter") << "E" << true;
    }

    void popupRow_closedListIgnoresInput()
    {
        QFETCH(QString, input);
        QFETCH(bool, focused);
        auto *row = new MBPopupRow(QStringLiteral("mappin.and.ellipse"),
            { QStringLiteral("中国大陆"), QStringLiteral("English"), QStringLiteral("国际") });
        Host host(row, QRect(10, 10, 300, 38));
        // Starts on the middle one of three titles, so that a step in either direction, Home or
        // End would have somewhere to go and would show.
        row->setSelectedIndex(1);
        QList<int> picked;
        row->onSelect = [&](int index) { picked.append(index); };
        QComboBox *popup = row->popup();
        if (focused)
            popup->setFocus();
        if (input.startsWith(u"wheel")) {
            const QPointF at = QRectF(popup->rect()).center();
            // 120 is one notch of a mouse wheel in Qt's eighths of a degree, negative for turning
            // down. The event goes straight to the combo box and is handled before sendEvent()
            // returns, wherever the pointer is.
            const QPoint delta(0, input == u"wheel-down" ? -120 : 120);
            QWheelEvent wheel(
                at, popup->mapToGlobal(at), QPoint(), delta, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(popup, &wheel);
        } else {
            // Splits a text such as "Alt+Up" into the key Up and the modifier Alt; "E" gives a key
            // without modifiers.
            const QKeySequence key(input);
            QTest::keyClick(popup, key[0].key(), key[0].keyboardModifiers());
        }
        QCOMPARE(picked, QList<int>());
        QCOMPARE(row->selectedIndex(), 1);
        QVERIFY(!popup->view()->isVisible());
    }

    void popupRow_selection()
    {
        auto *row = new MBPopupRow(QStringLiteral("gearshape"), { QStringLiteral("中文"), QStringLiteral("English") });
        Host host(row, QRect(10, 10, 300, 38));
        QList<int> picked;
        row->onSelect = [&](int index) { picked.append(index); };
        QCOMPARE(row->selectedIndex(), 0);
        row->setSelectedIndex(1);
        QCOMPARE(row->selectedTitle(), QStringLiteral("English"));
        QVERIFY(picked.isEmpty());

        // A pick from the open list, as the user makes it.
        row->popup()->setFocus();
        // Space opens the list, and the view becomes visible some time later, so the test waits
        // before it sends keys to the view. From index 1, Up moves to 0 and Return picks it, which
        // is the one report of this test.
        QTest::keyClick(row->popup(), Qt::Key_Space);
        QTRY_VERIFY(row->popup()->view()->isVisible());
        QTest::keyClick(row->popup()->view(), Qt::Key_Up);
        QTest::keyClick(row->popup()->view(), Qt::Key_Return);
        QCOMPARE(picked, QList<int>({ 0 }));
        QCOMPARE(row->selectedIndex(), 0);

        // An index beyond the end falls back to the last title: 7 of three becomes 2. With no
        // titles there is nothing to select, so the index is -1 and the title empty. None of this
        // is reported, as it comes from code.
        row->setTitles({ QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }, 7);
        QCOMPARE(row->selectedIndex(), 2);
        row->setTitles({}, 3);
        QCOMPARE(row->selectedIndex(), -1);
        QCOMPARE(row->selectedTitle(), QString());
        QCOMPARE(picked.size(), 1);

        row->setTitles({ QStringLiteral("a"), QStringLiteral("b") });
        QPixmap flag(16, 12);
        flag.fill(Qt::red);
        // The list of images may be shorter than the titles: the second title simply gets no icon.
        row->setItemImages({ QIcon(flag) });
        QVERIFY(!row->popup()->itemIcon(0).isNull());
        QVERIFY(row->popup()->itemIcon(1).isNull());
        KIT_COMPARE_COLOR(colorAt(row, QPointF(23.5, 19)), MBColor::fieldBorder());
    }
};

// The test class is declared in this .cpp, so the code moc generates for Q_OBJECT has to be
// included below it, where the class is known.
VERDANE_WIDGET_TEST_MAIN(KitInputsTest)
#include "tst_kitinputs.moc"
