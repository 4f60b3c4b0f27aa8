/*
 * Drives the settings screen and its panes with clicks, keys and prepared states, and checks what
 * they show and what they ask of the host. Most flows take one path: a control is pressed, the
 * screen or pane calls PaneTestHost, its reply arrives later, and a toast and the controls show
 * the outcome, which is why such checks wait with QTRY. The host counts its calls and can hold
 * back or replace replies. Expected texts are Simplified Chinese, so that language is set first
 * and put back after each test. Layout checks measure text with the widgets' own fonts, so they do
 * not depend on fixed text widths.
 */
#include "KitProbe.h"
#include "LogCapture.h"
#include "MenuBar/Components/MBButton.h"
#include "MenuBar/Components/MBCheckbox.h"
#include "MenuBar/Components/MBEmptyStateView.h"
#include "MenuBar/Components/MBModalPanel.h"
#include "MenuBar/Components/MBRadioButton.h"
#include "MenuBar/Components/MBTextAreaField.h"
#include "MenuBar/Components/MBToast.h"
#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBFont.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "MenuBar/DesignSystem/MBMetrics.h"
#include "MenuBar/Screens/Settings/LegendLabel.h"
#include "MenuBar/Screens/Settings/RecoverPane.h"
#include "MenuBar/Screens/Settings/RecoverVersionRow.h"
#include "MenuBar/Screens/Settings/SettingsScreenViewController.h"
#include "MenuBar/Screens/Settings/SettingsSubTabBar.h"
#include "MenuBar/Screens/Settings/SettingsSubTabItemView.h"
#include "MenuBar/Screens/Settings/SuggestPane.h"
#include "MenuBar/Screens/Settings/SyncOptionPane.h"
#include "PaneTestHost.h"
#include "TestEnvironment.h"
#include "Timing.h"
#include "platform/UserDefaults.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <limits>

namespace {
using Scope = SettingsScreenViewController::Scope;

// Without a tag the version is one the user has not saved; a tag that is not empty marks it as
// saved.
MBHistoryRecord version(qint64 timeMs, std::optional<QString> tag = std::nullopt)
{
    return MBHistoryRecord { timeMs, std::move(tag) };
}

// Sets just the recover part; the rest of the state keeps its defaults.
AppState recoverState(MBRecoverLoadState load, QList<MBHistoryRecord> records = {})
{
    AppState state;
    state.recover.loadState = load;
    state.recover.records = std::move(records);
    return state;
}


// One row a supported language, in a column "language".
void addLanguageRows()
{
    QTest::addColumn<QString>("language");
    for (const QString &language : MBLocalization::supportedLanguages())
        QTest::newRow(qPrintable(language)) << language;
}

void type(SuggestPane &pane, const QString &text)
{
    // Selecting everything first makes the inserted text replace what was there. It goes through
    // the editor, so the pane learns of it as it would of typing.
    pane.inputField()->editor()->selectAll();
    pane.inputField()->editor()->insertPlainText(text);
}
} // namespace

class TestSettingsScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        UserDefaults::standard().setString(QStringLiteral("selectedLanguage"), QStringLiteral("zh-Hans"));
        // Parks the pointer far away, so that no widget lies under it while pixels and colours are
        // read.
        QCursor::setPos(5000, 5000);
    }
    void init() { Timing::setScale(0.05); }
    // Runs after every test and every row, also after a failed one. The tests with a row for each
    // language change this setting, and the next test expects Chinese texts.
    void cleanup()
    {
        UserDefaults::standard().setString(QStringLiteral("selectedLanguage"), QStringLiteral("zh-Hans"));
    }

    void subTabBar_selectsByIndexOnly();
    void subTabBar_selectedFillAndLegendBand();
    void subTabBar_keyboard_data();
    void subTabBar_keyboard();
    void suggest_submitAvailability_data();
    void suggest_submitAvailability();
    void strategyPane_heightAndLegends();
    void strategyPane_textsWrapInside_data();
    void strategyPane_textsWrapInside();
    void recoverRow_timeReadWhole_data();
    void recoverRow_timeReadWhole();
    void recover_secondLineShortenedNotCut_data();
    void recover_secondLineShortenedNotCut();
    void strategy_keepAtOnce_ignoreViaPanel_cancelRestores();
    void strategy_hostMessage_leavesHostsValue();
    void strategy_panel_decidesOnceAndIsFreed_data();
    void strategy_panel_decidesOnceAndIsFreed();
    void recover_timeTexts_data();
    void recover_timeTexts();
    void recover_quotaLine_data();
    void recover_quotaLine();
    void recover_rowsSelectionAndLooks();
    void recover_localEntry_hiddenAndShownLayouts();

    void screen_loadsHistoryOnlyWhenIdle_data();
    void screen_loadsHistoryOnlyWhenIdle();
    void screen_onePaneShown_heightRule();
    void screen_keepTag_data();
    void screen_keepTag();
    void screen_staysBusyUntilLastRequestEnds();
    void screen_suggestion_failureKeepsText_successClears();
    void screen_hooksLog();
    void contentOverflow_countsVisibleContentOnly();
};

void TestSettingsScreen::subTabBar_selectsByIndexOnly()
{
    SettingsSubTabBar bar({ { QStringLiteral("a"), {} }, { QStringLiteral("b"), {} }, { QStringLiteral("c"), {} } });
    QList<int> told;
    bar.onSelect = [&](int index) { told.append(index); };
    // Three items take 120, so 40 each; a bar without items takes 0.
    QCOMPARE(bar.preferredContentHeight(), 120.0);
    QVERIFY(bar.itemViews().first()->isSelected());
    bar.select(2, false);
    // Indexes 3 and -1 are outside the three items: the selection stays at 2, and neither call
    // reaches onSelect although the second argument is true.
    bar.select(3, true);
    bar.select(-1, true);
    QCOMPARE(bar.selectedIndex(), 2);
    QVERIFY(told.isEmpty());
    bar.resize(100, 120);
    QTest::mouseClick(bar.itemViews().at(2), Qt::LeftButton);
    // A click on the item that is already selected is reported again, hence two entries of 2.
    QTest::mouseClick(bar.itemViews().at(2), Qt::LeftButton);
    QCOMPARE(told, (QList<int> { 2, 2 }));
    // The selected index outlives the change of items: 2 is kept though only 0 and 1 exist now,
    // and so neither item looks selected.
    bar.setItems({ { QStringLiteral("x"), {} }, { QStringLiteral("y"), {} } });
    QCOMPARE(bar.selectedIndex(), 2);
    QVERIFY(!bar.itemViews().at(0)->isSelected() && !bar.itemViews().at(1)->isSelected());
    QCOMPARE(SettingsSubTabBar({}).preferredContentHeight(), 0.0);
    QCOMPARE(SettingsSubTabItemView({ QStringLiteral("a"), {} }).sizeHint().width(), 65);
}

void TestSettingsScreen::subTabBar_selectedFillAndLegendBand()
{
    // At 40 for each item the first covers rows 0 to 39 and the second 40 to 79. Row 2 therefore
    // shows the selected fill and row 78 the plain bar.
    SettingsSubTabBar bar({ { QStringLiteral("时间机器"), {} }, { QStringLiteral("反馈"), {} } });
    bar.resize(100, 80);
    const QImage image = bar.grab().toImage();
    QCOMPARE(image.pixelColor(50, 2), MBColor::tabActiveBackground());
    QCOMPARE(image.pixelColor(50, 78), MBColor::tabBarBackground());

    SyncOptionPane pane(nullptr);
    pane.resize(225, int(pane.preferredContentHeight()));
    pane.applyLocalizedText();
    const QImage panel = pane.grab().toImage();
    // The border runs 10.5 below the top; under the legend (and 10 beyond its start) the band hides it.
    QCOMPARE(panel.pixelColor(pane.width() - 14, 11), MBColor::fieldsetBorder());
    QCOMPARE(panel.pixelColor(15, 11), MBColor::background());
}

// The sub-tabs take Tab in their order before the pane beside them and show the ring; Shift+Tab
// goes back the same way; Space or Return on one selects it.
void TestSettingsScreen::subTabBar_keyboard_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Space") << int(Qt::Key_Space);
    QTest::newRow("Return") << int(Qt::Key_Return);
}

void TestSettingsScreen::subTabBar_keyboard()
{
    QFETCH(int, key);
    // One loaded version gives the recover pane a row with buttons, so the third Tab has something
    // to land on beside the sub-tabs.
    PaneTestHost host(recoverState(MBRecoverLoadState::loaded, { version(1700000000000) }));
    auto screen = std::make_shared<SettingsScreenViewController>(&host);
    KitProbe::KeyboardWindow keyboard;
    keyboard.layout->addWidget(screen->view());
    QVERIFY(keyboard.open(QSize(400, 420)));
    const QList<SettingsSubTabItemView *> &tabs = screen->subTabBar()->itemViews();

    QTest::keyClick(keyboard.content, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), tabs.at(0));
    QVERIFY(KitProbe::ringShown(keyboard.window));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), tabs.at(1));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // Asks only that the focus is somewhere in the pane; which control takes it first is left
    // open.
    QVERIFY(screen->currentPaneView()->isAncestorOf(QApplication::focusWidget()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), tabs.at(1));

    // The focus already lies on the second tab, yet the screen still shows the recover pane:
    // moving the focus selects nothing, the key press does. The bar's index and the visible pane
    // must then change together.
    QTest::keyClick(tabs.at(1), Qt::Key(key));
    QCOMPARE(screen->subTabBar()->selectedIndex(), 1);
    QCOMPARE(screen->currentPaneView(), screen->suggestPane());
}

void TestSettingsScreen::suggest_submitAvailability_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("enabled");
    // The text onSubmit must receive; empty means that nothing may be sent.
    QTest::addColumn<QString>("sent");
    QTest::newRow("blank") << QStringLiteral("  \t ") << false << false << QString();
    // White space at both ends is dropped before sending. In the next row the line break inside
    // the text stays, and only the blank at the end goes.
    QTest::newRow("word") << QStringLiteral("  好用 ") << false << true << QStringLiteral("好用");
    QTest::newRow("inner line break") << QStringLiteral("a\nb ") << false << true << QStringLiteral("a\nb");
    // The text alone would be good enough to send, so it is the busy state that disables the
    // button here.
    QTest::newRow("busy") << QStringLiteral("word") << true << false << QString();
}

void TestSettingsScreen::suggest_submitAvailability()
{
    QFETCH(QString, typed);
    QFETCH(bool, busy);
    QFETCH(bool, enabled);
    QFETCH(QString, sent);
    SuggestPane pane;
    pane.resize(225, 300);
    QVERIFY(!pane.submitButton()->isEnabled());
    QVERIFY(pane.preferredContentHeight() >= 225);
    QStringList submitted;
    pane.onSubmit = [&](const QString &text) { submitted.append(text); };
    pane.show();
    type(pane, typed);
    pane.setBusy(busy);
    QCOMPARE(pane.submitButton()->isEnabled(), enabled);
    // In Qt, click() on a disabled button does nothing, so the blank and busy rows must leave the
    // list empty.
    pane.submitButton()->click();
    QCOMPARE(submitted, sent.isEmpty() ? QStringList() : QStringList { sent });
    QCOMPARE(SuggestPane::trimmed(typed), typed.trimmed());
    pane.clearInput();
    // Clearing must disable the button again, including in the rows where it was enabled a moment
    // ago.
    QVERIFY(!pane.submitButton()->isEnabled());
}

void TestSettingsScreen::strategyPane_heightAndLegends()
{
    SyncOptionPane pane(nullptr);
    // Two hints of equal height on top of a fixed 237.5. This is read before any text is set.
    QCOMPARE(pane.preferredContentHeight(), 237.5 + 2 * SyncOptionPane::hintHeight());
    // Until applyLocalizedText() is called, the radios have no titles and neither is on. After it,
    // with no host to ask, "ignore" is the one shown.
    QVERIFY(!pane.keepICloudRadio()->isOn() && !pane.ignoreICloudRadio()->isOn());
    QVERIFY(pane.keepICloudRadio()->title().isEmpty());
    pane.applyLocalizedText();
    QVERIFY(pane.ignoreICloudRadio()->isOn() && !pane.keepICloudRadio()->isOn());
    int reports = 0;
    pane.onPreferredHeightChange = [&] { ++reports; };
    pane.checkbox(0)->performClick();
    // One click must give exactly one report, as the report is what lets the pane's surroundings
    // follow its height.
    QCOMPARE(reports, 1);
}

void TestSettingsScreen::strategyPane_textsWrapInside_data() { addLanguageRows(); }

// In the content column beside the sub-tabs, the radio titles and the hints wrap inside the
// fieldset's border and the pane grows to hold them.
void TestSettingsScreen::strategyPane_textsWrapInside()
{
    QFETCH(QString, language);
    UserDefaults::standard().setString(QStringLiteral("selectedLanguage"), language);
    constexpr int column = 237;
    constexpr qreal border = 2;
    SyncOptionPane pane(nullptr);
    pane.applyLocalizedText();
    // Done in two steps because the preferred height depends on how the texts wrap at this width.
    // The 100 is only a start; the second resize gives the pane the height it asks for, rounded up
    // so that no fraction is lost.
    pane.resize(column, 100);
    pane.resize(column, int(std::ceil(pane.preferredContentHeight())));
    pane.show();
    // Lays the text out at the box's width with almost unlimited height and checks what it needs.
    // Word wrap does not break a word, so one longer than the box makes the needed width too
    // large. Half a unit of width and one of height are allowed for rounding.
    const auto fits = [](const QFont &font, const QString &text, const QRectF &box) {
        const QRectF needed
            = QFontMetricsF(font).boundingRect(QRectF(0, 0, box.width(), 10000), Qt::TextWordWrap, text);
        return needed.width() <= box.width() + 0.5 && needed.height() <= box.height() + 1;
    };
    for (MBRadioButton *radio : { pane.keepICloudRadio(), pane.ignoreICloudRadio() }) {
        const QRectF frame = radio->geometry();
        QVERIFY2(frame.right() < column - border, qPrintable(radio->title()));
        // The title's box begins 28 in from the radio's left edge, so the text has less room than
        // the whole control.
        QVERIFY2(fits(MBFont::radioLabel(), radio->title(), frame.adjusted(28, 0, 0, 1)), qPrintable(radio->title()));
    }
    for (const auto &[hint, rect] : { std::pair { pane.keepHint(), pane.keepHintRect() },
             std::pair { pane.ignoreHint(), pane.ignoreHintRect() } }) {
        QVERIFY2(rect.right() < column - border, qPrintable(hint));
        QVERIFY2(fits(MBFont::fieldsetHint(), hint, rect), qPrintable(hint));
    }
    // The wrapped texts may grow downwards, but the first hint must still end above the second
    // radio, and the second hint inside the pane.
    QVERIFY(pane.keepHintRect().bottom() <= pane.ignoreICloudRadio()->geometry().top());
    QVERIFY(pane.ignoreHintRect().bottom() <= pane.height());
}

void TestSettingsScreen::recoverRow_timeReadWhole_data()
{
    using Arrangement = RecoverVersionRow::Arrangement;
    QTest::addColumn<bool>("latest");
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QStringList>("previews");
    QTest::addColumn<int>("width");
    QTest::addColumn<Arrangement>("arrangement");
    // The forms of the second line, longest first; the row shows one of them.
    const QStringList time { QStringLiteral("2026-12-14 20:15:33"), QStringLiteral("2026-12-14") };
    QTest::newRow("fits beside") << true << "昨天 20:15" << time << 300 << Arrangement::beside;
    QTest::newRow("narrow, latest") << true << "Yesterday 20:15" << time << 200 << Arrangement::low;
    // At 140 an empty second line still leaves the buttons room beside it, so they only move down.
    // The next row has the same width and time, but both its forms are too wide there, and the
    // buttons go underneath.
    QTest::newRow("narrow, empty second line") << false << "12-13 20:15" << QStringList { QString() } << 140
                                               << Arrangement::low;
    QTest::newRow("narrow, no form fits") << false << "12-13 20:15" << time << 140 << Arrangement::below;
}

// The time is never cut: where it does not fit beside the buttons, they move down beside the
// second line, and under it where not even its shortest form fits beside them.
void TestSettingsScreen::recoverRow_timeReadWhole()
{
    QFETCH(bool, latest);
    QFETCH(QString, relative);
    QFETCH(QStringList, previews);
    QFETCH(int, width);
    QFETCH(RecoverVersionRow::Arrangement, arrangement);
    RecoverVersionRow row(latest);
    row.configure(relative, previews, false);
    // The height follows from the width, since the arrangement is chosen by it. A fixed height
    // would be wrong for the "below" case.
    row.resize(width, row.heightForWidth(width));
    row.show();
    QCOMPARE(row.arrangement(), arrangement);
    // Only the "below" arrangement makes the row taller than its normal height; "beside" and "low"
    // must both fit into it.
    QCOMPARE(row.height() > std::ceil(RecoverVersionRow::rowHeight()), arrangement == RecoverVersionRow::Arrangement::below);
    const QRectF time = row.timeRect();
    // The box is exactly as wide as the full text, which shows that the time was given all its
    // room and not shortened.
    QCOMPARE(time.width(), QFontMetricsF(MBFont::recoverRelativeTime()).horizontalAdvance(relative));
    QVERIFY(previews.contains(row.previewText()));
    QVERIFY(QFontMetricsF(MBFont::recoverCaption()).horizontalAdvance(row.previewText()) <= row.previewRect().width());
    // In each arrangement both buttons must stay clear of the time and of the second line, and end
    // inside the row.
    for (const MBFlatButton *button : { row.restoreButton(), row.toggleSaveButton() }) {
        QVERIFY(!QRectF(button->geometry()).intersects(time));
        QVERIFY(!QRectF(button->geometry()).intersects(row.previewRect()));
        QVERIFY(button->geometry().bottom() < row.height());
    }
}

void TestSettingsScreen::recover_secondLineShortenedNotCut_data() { addLanguageRows(); }

// Where the exact time does not fit beside the buttons, the row gives up its seconds, then its
// minutes, rather than cutting it: at the width the screen gives the rows in every language, each
// shows the longest form that fits, whole.
void TestSettingsScreen::recover_secondLineShortenedNotCut()
{
    QFETCH(QString, language);
    UserDefaults::standard().setString(QStringLiteral("selectedLanguage"), language);
    const QDateTime now = QDateTime::currentDateTime();
    QList<MBHistoryRecord> records;
    // Today, yesterday, 40 days back and more than a year back, so that the times beside the
    // buttons differ in form and length.
    for (const int daysAgo : { 0, 1, 40, 400 })
        records.append(version(now.addDays(-daysAgo).toMSecsSinceEpoch()));
    PaneTestHost host(recoverState(MBRecoverLoadState::loaded, records));
    auto screen = std::make_shared<SettingsScreenViewController>(&host);
    // The popover's own width, so the rows get the room they have in the real window.
    screen->view()->resize(int(MBMetrics::popoverWidth), 600);
    screen->view()->show();
    const QFontMetricsF metrics(MBFont::recoverCaption());
    for (qsizetype i = 0; i < records.size(); ++i) {
        const RecoverVersionRow *row = screen->recoverPane()->rowViews().at(i);
        const QRectF room = row->previewRect();
        const QStringList forms = RecoverPane::exactTimeForms(records.at(i).date());
        // The forms run from longest to shortest, so the index says how far the row shortened the
        // time. A text that was cut would not be in the list and give -1.
        const qsizetype shown = forms.indexOf(row->previewText());
        QVERIFY2(shown >= 0, qPrintable(row->previewText()));
        QVERIFY2(metrics.horizontalAdvance(forms.at(shown)) <= room.width(), qPrintable(forms.at(shown)));
        // Every longer form must be too wide. If the second form is shown, the first has to exceed
        // the room, so the row may not shorten more than it needs to.
        for (qsizetype longer = 0; longer < shown; ++longer)
            QVERIFY2(metrics.horizontalAdvance(forms.at(longer)) > room.width(), qPrintable(forms.at(longer)));
        for (const MBFlatButton *button : { row->restoreButton(), row->toggleSaveButton() })
            QVERIFY(!QRectF(button->geometry()).intersects(room));
    }
}

void TestSettingsScreen::strategy_keepAtOnce_ignoreViaPanel_cancelRestores()
{
    PaneTestHost host;
    QWidget window;
    window.resize(400, 400);
    // The window owns the pane, and toasts and panels are looked up among the window's children,
    // so the pane needs a parent here.
    auto *pane = new SyncOptionPane(&host, &window);
    pane->applyLocalizedText();
    // Keep: stored at once, no panel.
    pane->keepICloudRadio()->performClick();
    // The host answers later, so the toast is waited for. Only then are the stored strategy and
    // the radios compared.
    QTRY_COMPARE(toastTexts(&window), QStringList { QStringLiteral("已切换为「保留 iCloud」：下载只新增，不改不删") });
    QVERIFY(!window.findChild<MBModalPanel *>());
    QCOMPARE(pane->currentStrategy(), BookmarkSyncPreference(BookmarkSyncPreference::keepICloud));
    QVERIFY(pane->keepICloudRadio()->isOn() && !pane->ignoreICloudRadio()->isOn());

    // Ignore: asks first; cancelling stores nothing and puts the radios back.
    pane->ignoreICloudRadio()->performClick();
    auto *panel = window.findChild<MBModalPanel *>();
    QVERIFY(panel);
    panel->secondaryButton()->click();
    // The one call is the earlier "keep"; cancelling must not add a second.
    QCOMPARE(host.count(QStringLiteral("setSyncStrategy")), 1);
    QVERIFY(pane->keepICloudRadio()->isOn() && !pane->ignoreICloudRadio()->isOn());

    pane->ignoreICloudRadio()->performClick();
    // The panel cancelled before may still exist while it fades out. Taking the last one finds the
    // new panel, where findChild() could return the old.
    window.findChildren<MBModalPanel *>().last()->primaryButton()->click();
    QTRY_COMPARE(host.count(QStringLiteral("setSyncStrategy")), 2);
    QTRY_COMPARE(pane->currentStrategy(), BookmarkSyncPreference(BookmarkSyncPreference::ignoreICloud));
    QVERIFY(!pane->keepICloudRadio()->isOn() && pane->ignoreICloudRadio()->isOn());
}

void TestSettingsScreen::strategy_hostMessage_leavesHostsValue()
{
    PaneTestHost host;
    // A reply with text means the host refused the change. The markup checks that the toast shows
    // host text as it is and does not render it.
    host.replies[QStringLiteral("setSyncStrategy")] = QStringLiteral("<b>x</b>");
    QWidget window;
    window.resize(400, 400);
    auto *pane = new SyncOptionPane(&host, &window);
    pane->applyLocalizedText();
    pane->performStrategySelectionForPreview(BookmarkSyncPreference::keepICloud, false);
    QTRY_COMPARE(toastTexts(&window), QStringList { QStringLiteral("<b>x</b>") });
    QCOMPARE(window.findChild<MBToast *>()->kind(), MBToast::Kind::error);
    // The host kept its own strategy, so the radios must show "ignore" again and not the choice
    // that failed.
    QVERIFY(pane->ignoreICloudRadio()->isOn() && !pane->keepICloudRadio()->isOn());
}

// A double click on either button takes one decision; the panel is freed after its fade, and a
// panel still open goes with its pane.
void TestSettingsScreen::strategy_panel_decidesOnceAndIsFreed_data()
{
    QTest::addColumn<QString>("gesture");
    // How often the strategy may be stored in all: once for a confirmed change, however often the
    // button is pressed, and otherwise not at all.
    QTest::addColumn<int>("stores");
    QTest::newRow("double click on 确认切换") << "confirm" << 1;
    QTest::newRow("double click on 取消") << "cancel" << 0;
    QTest::newRow("pane goes while open") << "pane" << 0;
}

void TestSettingsScreen::strategy_panel_decidesOnceAndIsFreed()
{
    QFETCH(QString, gesture);
    QFETCH(int, stores);
    PaneTestHost host;
    // The host starts with "keep", so that choosing "ignore" is a real change and opens the panel.
    host.strategy = BookmarkSyncPreference::keepICloud;
    // As in the popover: the pane lies in a content view that outlives it.
    QWidget window;
    window.resize(400, 400);
    auto *content = new QWidget(&window);
    content->resize(400, 400);
    auto *pane = new SyncOptionPane(&host, content);
    pane->applyLocalizedText();
    pane->ignoreICloudRadio()->performClick();
    auto *panel = window.findChild<MBModalPanel *>();
    QVERIFY(panel);
    // The panel is a child of the content view and not of the pane, so Qt's ownership alone would
    // not free it when the pane is deleted.
    QCOMPARE(panel->parentWidget(), content);
    // Set up before the gesture, because deleting the pane may free the panel at once or only
    // later.
    QSignalSpy freed(panel, &QObject::destroyed);
    if (gesture == u"pane") {
        delete pane;
    } else {
        QAbstractButton *button = gesture == u"confirm" ? panel->primaryButton() : panel->secondaryButton();
        // Press, release, double click, release: the order in which a real double click arrives.
        // The button is hit a second time while the panel is already closing.
        QTest::mousePress(button, Qt::LeftButton);
        QTest::mouseRelease(button, Qt::LeftButton);
        QTest::mouseDClick(button, Qt::LeftButton);
        QTest::mouseRelease(button, Qt::LeftButton);
    }
    QVERIFY(freed.wait(10000));
    QTRY_COMPARE(host.count(QStringLiteral("setSyncStrategy")), stores);
    if (stores)
        QTRY_COMPARE(toastTexts(&window).size(), 1);
    // The wait above ends as soon as the count is right. Counting again after the toast catches a
    // second store that came late.
    QCOMPARE(host.count(QStringLiteral("setSyncStrategy")), stores);
}

void TestSettingsScreen::recover_timeTexts_data()
{
    QTest::addColumn<QDateTime>("date");
    QTest::addColumn<QString>("relative");
    const QDateTime now(QDate(2024, 3, 8), QTime(9, 0));
    QTest::newRow("today") << QDateTime(QDate(2024, 3, 8), QTime(0, 1)) << QStringLiteral("00:01");
    // The row's 9 seconds do not appear: the relative text stops at minutes.
    QTest::newRow("yesterday") << QDateTime(QDate(2024, 3, 7), QTime(14, 5, 9)) << QStringLiteral("昨天 14:05");
    QTest::newRow("this year") << QDateTime(QDate(2024, 1, 2), QTime(23, 59)) << QStringLiteral("01-02 23:59");
    // Only 68 days before the fixed "now", but in another year, so the year is written out. The
    // form depends on the calendar year and not on the distance.
    QTest::newRow("older") << QDateTime(QDate(2023, 12, 31), QTime(8, 7)) << QStringLiteral("2023-12-31 08:07");
    // The local date of moment 0 depends on the time zone, 1969 in some and 1970 in others, so the
    // expected text is computed and not written down.
    QTest::newRow("epoch") << QDateTime::fromMSecsSinceEpoch(0)
                           << QDateTime::fromMSecsSinceEpoch(0).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

void TestSettingsScreen::recover_timeTexts()
{
    QFETCH(QDateTime, date);
    QFETCH(QString, relative);
    // Passing "now" in keeps the result apart from the day of the run. The expected texts in the
    // rows belong to this moment, so both have to change together.
    const QDateTime now(QDate(2024, 3, 8), QTime(9, 0));
    QCOMPARE(RecoverPane::relativeTime(date, now), relative);
    QCOMPARE(RecoverPane::exactTime(date), date.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    // Far beyond the calendar: no text, no crash.
    RecoverPane::exactTime(QDateTime::fromMSecsSinceEpoch(std::numeric_limits<qint64>::max()));
}

void TestSettingsScreen::recover_quotaLine_data()
{
    QTest::addColumn<int>("saved");
    QTest::addColumn<QString>("line");
    QTest::newRow("none") << 0 << QStringLiteral("已保存 0/5");
    QTest::newRow("three") << 3 << QStringLiteral("已保存 3/5");
    // The second number is 5 or the count of saved versions, whichever is larger: 3 saved give 3/5
    // and 8 saved give 8/8, never 8/5.
    QTest::newRow("eight") << 8 << QStringLiteral("已保存 8/8");
}

void TestSettingsScreen::recover_quotaLine()
{
    QFETCH(int, saved);
    QFETCH(QString, line);
    MBRecoverState state;
    // The first "saved" of the 15 records get a tag. With the empty tag added afterwards, three
    // saved must still read 3/5 and not 4/5.
    for (int i = 0; i < 15; ++i)
        state.records.append(version(i + 1, i < saved ? std::optional(QStringLiteral("t")) : std::nullopt));
    state.records.append(version(99, QString())); // an empty tag is no keep
    QCOMPARE(RecoverPane::quotaText(state), line);
}

void TestSettingsScreen::recover_rowsSelectionAndLooks()
{
    RecoverPane pane;
    pane.resize(225, 400);
    pane.applyLocalizedText();
    QList<MBHistoryRecord> records;
    // Fifteen versions, a minute apart and newest first; only the second is saved. Its tag looks
    // like markup, to check that it is shown as typed.
    for (int i = 0; i < 15; ++i)
        records.append(version(1'700'000'000'000 - i * 60'000, i == 1 ? std::optional(QStringLiteral("<b>x</b>")) : std::nullopt));
    pane.apply({ MBRecoverLoadState::loaded, records, 1 });
    // Twelve rows at most, though fifteen records were given.
    QCOMPARE(pane.rowViews().size(), 12);
    QVERIFY(pane.rowViews().at(0)->isLatestShown() && !pane.rowViews().at(1)->isLatestShown());
    QCOMPARE(pane.rowViews().at(1)->previewText(), QStringLiteral("<b>x</b>"));
    QCOMPARE(pane.rowViews().at(1)->toggleSaveButton()->text(), QStringLiteral("删除"));

    // Selecting by time key opens the detail part, which takes its note and the wording of its
    // save button from the chosen record. This one is saved, so the button offers to undo that.
    pane.setSelectedTimeKey(records.at(1).timeKey());
    QVERIFY(pane.isDetailShown());
    QCOMPARE(pane.detailNote(), QStringLiteral("<b>x</b>"));
    QCOMPARE(pane.saveButton()->text(), QStringLiteral("取消保存"));
    const RecoverVersionRow *selected = pane.rowViews().at(1);
    QCOMPARE(selected->cardBorder(), MBColor::recoverPin());
    QCOMPARE(selected->nodeFill(), MBColor::recoverPin());
    // The node lies outside the card: the pane draws it.
    const QImage image = pane.grab().toImage();
    const QPointF node = RecoverVersionRow::nodeRect(QRectF(selected->geometry())).center();
    QCOMPARE(image.pixelColor(node.toPoint()), MBColor::recoverPin());

    // Busy must block the buttons in the rows and the one in the detail part alike, as either
    // could start another request.
    pane.setBusy(true);
    QVERIFY(!pane.rowViews().at(0)->restoreButton()->isEnabled());
    QVERIFY(!pane.restoreButton()->isEnabled());
    pane.setBusy(false);
    QVERIFY(pane.rowViews().at(0)->toggleSaveButton()->isEnabled());

    // A selection that falls out of the twelve shown is cleared.
    pane.apply({ MBRecoverLoadState::loaded, records.mid(2), 1 });
    // The list handed over starts at the third record, so the selected second one is gone from it.
    // Keeping the selection would leave the detail part open for a version without a row.
    QVERIFY(!pane.selectedTimeKey());
    QVERIFY(!pane.isDetailShown());
    // Loaded but empty is a state of its own: a message takes the place of the rows, and the pane
    // keeps its minimum height of 225.
    pane.apply({ MBRecoverLoadState::loaded, {}, 1 });
    QVERIFY(pane.isStateShown());
    QVERIFY(!pane.stateView()->actionButton()->isVisible());
    QVERIFY(pane.preferredContentHeight() >= 225);
}

// The local-library entry stays hidden, the saved-versions line 8 below the explanation; shown,
// it sits 6 below the explanation with the line 8 below it, and only logs when pressed.
void TestSettingsScreen::recover_localEntry_hiddenAndShownLayouts()
{
    QVERIFY(!RecoverPane::showsLocalEntry);
    RecoverPane pane;
    pane.resize(380, 400);
    pane.applyLocalizedText();
    QList<MBHistoryRecord> records;
    for (int i = 0; i < 5; ++i)
        records.append(version(1'700'000'000'000 - i * 60'000));
    pane.apply({ MBRecoverLoadState::loaded, records, 1 });
    QAbstractButton *entry = pane.localEntryButton();
    QVERIFY(entry->isHidden());
    QCOMPARE(pane.quotaRect().top(), pane.introRect().bottom() + 8);
    // Kept to measure the growth further down, and to check that hiding the entry again takes all
    // of it back.
    const qreal hiddenHeight = pane.preferredContentHeight();
    // Above the minimum of 225 the height comes from the content. Below it, part of the added
    // entry would vanish in the minimum and the sums further down would not hold.
    QVERIFY(hiddenHeight > 225);

    pane.applyLocalEntryVisibility(true);
    QVERIFY(!entry->isHidden());
    const qreal entryHeight
        = MBFont::lineHeight(MBFont::recoverEntryTitle()) + MBFont::lineHeight(MBFont::recoverCaption());
    // Widget geometry is in whole pixels, so the expected box is rounded in the same way before
    // comparing.
    QCOMPARE(QRectF(entry->geometry()),
        QRectF(pane.introRect().left(), pane.introRect().bottom() + 6, pane.introRect().width(), entryHeight).toRect());
    QCOMPARE(pane.quotaRect().top(), entry->geometry().top() + entryHeight + 8);
    // The gap of 8 above the saved-versions line exists in both layouts and cancels out; what is
    // added is the gap of 6 and the entry itself.
    QCOMPARE(pane.preferredContentHeight(), hiddenHeight + 6 + entryHeight);
    QCOMPARE(entry->accessibleName(), QStringLiteral("本地版本库"));
    QVERIFY(entry->toolTip().contains(QStringLiteral("本地版本库")));
    LogCapture log;
    entry->click();
    QVERIFY(log.contains(QStringLiteral("[MenuBar] 本地版本库入口尚未接入")));
    pane.setBusy(true);
    QVERIFY(!entry->isEnabled());
    pane.setBusy(false);
    QVERIFY(entry->isEnabled());

    pane.applyLocalEntryVisibility(false);
    QCOMPARE(pane.preferredContentHeight(), hiddenHeight);
}

void TestSettingsScreen::screen_loadsHistoryOnlyWhenIdle_data()
{
    QTest::addColumn<MBRecoverLoadState>("load");
    // Requests for one visit; the test visits the pane twice.
    QTest::addColumn<int>("requests");
    QTest::newRow("idle") << MBRecoverLoadState::idle << 1;
    QTest::newRow("loading") << MBRecoverLoadState::loading << 0;
    QTest::newRow("loaded") << MBRecoverLoadState::loaded << 0;
    QTest::newRow("failed") << MBRecoverLoadState::failed << 0;
}

void TestSettingsScreen::screen_loadsHistoryOnlyWhenIdle()
{
    QFETCH(MBRecoverLoadState, load);
    QFETCH(int, requests);
    PaneTestHost host(recoverState(load));
    auto screen = std::make_shared<SettingsScreenViewController>(&host);
    screen->view();
    screen->startObservingHost();
    QCOMPARE(host.count(QStringLiteral("loadRecoverHistory")), requests);
    screen->selectRecoverForPreview();
    // The state is still idle at the second visit, so another request is due and the total is 2.
    // In the other states it stays 0: neither a running load nor a finished or failed one is
    // started again by a visit.
    QCOMPARE(host.count(QStringLiteral("loadRecoverHistory")), requests * 2);
    // Without a host the view must still build, and it opens on the recover pane.
    auto hostless = std::make_shared<SettingsScreenViewController>(nullptr);
    hostless->view();
    QCOMPARE(hostless->selectedScope(), Scope::recover);
}

void TestSettingsScreen::screen_onePaneShown_heightRule()
{
    PaneTestHost host(recoverState(MBRecoverLoadState::loaded));
    auto screen = std::make_shared<SettingsScreenViewController>(&host);
    screen->view();
    QCOMPARE(screen->subTabBar()->itemViews().size(), 2);
    QCOMPARE(screen->subTabBar()->itemViews().at(0)->title(), QStringLiteral("时间机器"));
    // 0 is the strategy pane and 2 the feedback pane; 1 and the two values outside the range, 7
    // and -1, lead to the recover pane.
    for (const int raw : { 0, 1, 2, 7, -1 }) {
        screen->runSubTabSwitchRepro_sub(raw);
        const Scope expected = raw == 0 ? Scope::syncOption : raw == 2 ? Scope::suggest : Scope::recover;
        QCOMPARE(screen->selectedScope(), expected);
        const QList<QWidget *> panes { screen->syncOptionPane(), screen->recoverPane(), screen->suggestPane() };
        // isHidden() and not isVisible(): the screen is never shown in this test, so isVisible()
        // would be false for every pane.
        QCOMPARE(std::count_if(panes.cbegin(), panes.cend(), [](QWidget *pane) { return !pane->isHidden(); }), 1);
        QVERIFY(!screen->currentPaneView()->isHidden());
        const qreal pane = dynamic_cast<MBContentHeightReporting *>(screen->currentPaneView())->preferredContentHeight();
        // The floor of 80 is the height of two sub-tabs at 40 each, so a short pane cannot cut the
        // bar off. A pane of 225 gives 245, while one of 50 would give 100.
        QCOMPARE(screen->preferredContentHeight(), 20 + std::max(pane, 80.0));
    }
    // The strategy pane has no sub-tab: the bar keeps its highlight.
    screen->runSubTabSwitchRepro_sub(2);
    // Going through the feedback pane first puts the highlight on index 1; the strategy pane must
    // then leave it there and not reset it.
    screen->runSubTabSwitchRepro_sub(0);
    QCOMPARE(screen->subTabBar()->selectedIndex(), 1);
}

void TestSettingsScreen::screen_keepTag_data()
{
    QTest::addColumn<std::optional<QString>>("tag");
    // The host logs time, tag and action, and the 5 is the record's time. A missing and an empty
    // tag both mean "not saved", so both save under the default tag; a saved version is released
    // under its own tag.
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("toast");
    QTest::newRow("none") << std::optional<QString>() << QStringLiteral("5,已保存,save") << QStringLiteral("版本已保存");
    QTest::newRow("empty") << std::optional(QString()) << QStringLiteral("5,已保存,save") << QStringLiteral("版本已保存");
    QTest::newRow("kept") << std::optional(QStringLiteral("111")) << QStringLiteral("5,111,release")
                          << QStringLiteral("已取消保存");
}

void TestSettingsScreen::screen_keepTag()
{
    QFETCH(std::optional<QString>, tag);
    QFETCH(QString, call);
    QFETCH(QString, toast);
    PaneTestHost host(recoverState(MBRecoverLoadState::loaded, { version(5, tag) }));
    auto screen = std::make_shared<SettingsScreenViewController>(&host);
    screen->view()->resize(400, 400);
    screen->recoverPane()->rowViews().first()->toggleSaveButton()->click();
    // The toast follows the host's answer, so once it is there the call has been logged and can be
    // read.
    QTRY_COMPARE(toastTexts(screen->view()), QStringList { toast });
    QCOMPARE(host.calls.last(), QStringLiteral("setRecoverPermanent(") + call + u')');
}

void TestSettingsScreen::screen_staysBusyUntilLastRequestEnds()
{
    PaneTestHost host(recoverState(MBRecoverLoadState::loaded, { version(5), version(4) }));
    // Keeps the replies back until release(), so that two requests are under way at the same time.
    host.held = true;
    host.replies[QStringLiteral("recoverHistory")] = QStringLiteral("服务器错误");
    auto screen = std::make_shared<SettingsScreenViewController>(&host);
    screen->view()->resize(400, 400);
    RecoverPane *pane = screen->recoverPane();
    // Restoring the first version must also block the second row, since busy holds for the whole
    // pane and not for the pressed row.
    pane->rowViews().at(0)->restoreButton()->click();
    QVERIFY(!pane->rowViews().at(1)->restoreButton()->isEnabled());
    // The callback is called directly, which starts a second request while the first is still
    // held.
    screen->recoverPane()->onRetry();
    QCOMPARE(host.count(QStringLiteral("recoverHistory")), 1);
    QCOMPARE(host.count(QStringLiteral("loadRecoverHistory")), 1);
    // Both answer together; only when the last has ended is the pane free again.
    host.release();
    QTRY_VERIFY(pane->rowViews().at(1)->restoreButton()->isEnabled());
    // Exactly one toast: the failed restore reports its message, and the reload that went well
    // adds none.
    QTRY_COMPARE(toastTexts(screen->view()), QStringList { QStringLiteral("服务器错误") });
}

void TestSettingsScreen::screen_suggestion_failureKeepsText_successClears()
{
    PaneTestHost host(recoverState(MBRecoverLoadState::loaded));
    // With a reply set, the host's answer is an error text, so the first attempt fails.
    host.replies[QStringLiteral("submitSuggestion")] = QStringLiteral("反馈通道尚未接入，请稍后再试");
    auto screen = std::make_shared<SettingsScreenViewController>(&host);
    screen->view()->resize(400, 400);
    screen->view()->show();
    screen->runSubTabSwitchRepro_sub(2);
    SuggestPane *pane = screen->suggestPane();
    type(*pane, QStringLiteral(" 想要深色模式 "));
    pane->submitButton()->click();
    QTRY_COMPARE(toastTexts(screen->view()), QStringList { QStringLiteral("反馈通道尚未接入，请稍后再试") });
    // The host gets the trimmed text, while the field keeps the blanks just as they were typed.
    // Nothing is lost, and the user can send it again.
    QCOMPARE(host.calls.last(), QStringLiteral("submitSuggestion(想要深色模式)"));
    QCOMPARE(pane->inputField()->stringValue(), QStringLiteral(" 想要深色模式 "));
    QVERIFY(pane->submitButton()->isEnabled());

    // Without the reply the same press succeeds. The first toast may still be showing, so the
    // check looks for the new text among all toasts.
    host.replies.remove(QStringLiteral("submitSuggestion"));
    pane->submitButton()->click();
    QTRY_VERIFY(toastTexts(screen->view()).contains(QStringLiteral("反馈已提交，感谢你的建议")));
    QVERIFY(pane->inputField()->stringValue().isEmpty());
}

void TestSettingsScreen::screen_hooksLog()
{
    PaneTestHost host(recoverState(MBRecoverLoadState::loaded));
    // Starting from "keep" makes "ignore" a change, so the hook must open the panel and not only
    // write its log line.
    host.strategy = BookmarkSyncPreference::keepICloud;
    auto screen = std::make_shared<SettingsScreenViewController>(&host);
    screen->view()->resize(400, 400);
    LogCapture log;
    screen->performStrategySelectionForPreview(BookmarkSyncPreference::ignoreICloud, false);
    QVERIFY(log.contains(QStringLiteral(
        "[MenuBar][预览] 当前下载策略 = 保留 iCloud(只增)（UserDefaults 无显式值时应为「忽略 iCloud(完全覆盖)」）")));
    QVERIFY(screen->view()->findChild<MBModalPanel *>());

    screen->runSubTabSwitchRepro();
    // The run switches panes over time, so its last log line is waited for; the lines of the steps
    // before it are there by then.
    QTRY_VERIFY(log.contains(QStringLiteral("[SubTabRepro] 终态 view=(0.0, ")));
    QVERIFY(log.contains(QStringLiteral("[SubTabRepro] → 反馈")) && log.contains(QStringLiteral("[SubTabRepro] → 配置")));
    QCOMPARE(screen->selectedScope(), Scope::syncOption);
    // The run ends on the strategy pane, which has no sub-tab, so the highlight stays on the
    // feedback tab it passed through.
    QCOMPARE(screen->subTabBar()->selectedIndex(), 1);
    // Clears what the run logged, so that the checks below, above all the one for no warning sign,
    // see just the output of the next call.
    log.reset();
    screen->logLayoutDiagnostics(QStringLiteral("步0"));
    QVERIFY2(log.contains(QStringLiteral("[D] 步0 settings.view=")), qPrintable(log.text()));
    QVERIFY(log.contains(QStringLiteral(" 溢出(上/下)=0.0/0.0 scope=syncOption")));
    QVERIFY(log.contains(QStringLiteral("[P] 步0 pane.h=")));
    QVERIFY(!log.contains(QStringLiteral("⚠️")));
}

void TestSettingsScreen::contentOverflow_countsVisibleContentOnly()
{
    QWidget view;
    view.resize(100, 100);
    auto *inside = new QWidget(&view);
    // A child that fills the view to its edges does not overflow, so both numbers, above and
    // below, are 0.
    inside->setGeometry(0, 0, 100, 100);
    QCOMPARE(SettingsScreenViewController::contentOverflow(&view), (std::pair<qreal, qreal> { 0, 0 }));
    auto *below = new QWidget(&view);
    below->setGeometry(0, 90, 10, 20); // 10 beyond the bottom edge
    QCOMPARE(SettingsScreenViewController::contentOverflow(&view), (std::pair<qreal, qreal> { 0, 10 }));
    // The view itself is never shown, so the count has to go by each child's own hidden flag. With
    // isVisible() the earlier 10 would not have been found.
    below->hide();
    inside->hide();
    QCOMPARE(SettingsScreenViewController::contentOverflow(&view), (std::pair<qreal, qreal> { 0, 0 }));
}

VERDANE_WIDGET_TEST_MAIN(TestSettingsScreen)
#include "tst_settingsscreen.moc"
