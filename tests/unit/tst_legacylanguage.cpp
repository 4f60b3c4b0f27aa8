/*
 * Checks that the language combo box starts on the row for the stored or preferred language, and
 * that picking a row stores its code and rewrites the login form, the region list and the menu.
 * The tests write their input to the process-wide defaults first, then build a window, menu and
 * controller and run the setup calls that read those values. Because the defaults outlive a test,
 * three keys are cleared before every run. One test leaves the window out to show that the
 * controller then logs and carries on.
 */
#include "LanguageManager.h"
#include "LogCapture.h"
#include "TestEnvironment.h"
#include "ViewController/MainInterface.h"
#include "ViewController/ViewController.h"
#include "platform/UserDefaults.h"

#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

namespace {

UserDefaults &defaults()
{
    return UserDefaults::standard();
}

// Members are built in order and destroyed in reverse, so ui is complete when the constructor body
// connects it, and the controller is gone before ui is.
struct Legacy
{
    MainInterface::Objects ui = MainInterface::make();
    ViewController controller;
    Legacy() { MainInterface::connect(controller, ui); }
    // Finds a combo box by object name anywhere below the window; a name without a match gives
    // null, which the tests do not expect and dereference directly.
    QComboBox *popup(const char *name) const { return ui.window->findChild<QComboBox *>(QLatin1String(name)); }
    // Matches the whole selector, colon included: "ExitClick:" has one, "webAccessClicked" has
    // none. The first match wins, and null means no such item.
    QAction *item(const QString &selector) const
    {
        for (QAction *action : ui.myMenu->actions()) {
            if (action->property("selector").toString() == selector)
                return action;
        }
        return nullptr;
    }
};

} // namespace

// The language pop-up and the relabelling of the legacy window and menu.
class LegacyLanguageTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each data row as well as each plain test. Without it, the "EN"
    // saved by one row would still be there for "preferred only", which needs no saved language.
    void init()
    {
        defaults().remove(QStringLiteral("selectedLanguage"));
        defaults().remove(QStringLiteral("AppleLanguages"));
        defaults().remove(QStringLiteral("saved_username"));
    }

    void selection_data()
    {
        // An unset optional leaves the key absent. An empty "selected" stands for no current row,
        // as for "es", which has no row, and "EN", since codes are matched with case.
        QTest::addColumn<std::optional<QString>>("saved");
        QTest::addColumn<QStringList>("preferred");
        QTest::addColumn<QString>("selected");
        QTest::newRow("saved") << std::optional<QString>(QStringLiteral("de")) << QStringList { "ja" } << "Deutsch";
        QTest::newRow("saved Traditional Chinese")
            << std::optional<QString>(QStringLiteral("zh-Hant")) << QStringList() << "繁體中文";
        QTest::newRow("saved, no row carries it")
            << std::optional<QString>(QStringLiteral("es")) << QStringList() << "";
        QTest::newRow("saved, case differs") << std::optional<QString>(QStringLiteral("EN")) << QStringList() << "";
        QTest::newRow("preferred only") << std::optional<QString>() << QStringList { "ja" } << "日本語";
        QTest::newRow("preferred region variant") << std::optional<QString>() << QStringList { "zh-TW" } << "繁體中文";
    }

    void selection()
    {
        QFETCH(std::optional<QString>, saved);
        QFETCH(QStringList, preferred);
        QFETCH(QString, selected);
        if (saved)
            defaults().setString(QStringLiteral("selectedLanguage"), *saved);
        // Stores just the first entry of the row's list; an empty list leaves the key absent.
        if (!preferred.isEmpty())
            defaults().set(QStringLiteral("AppleLanguages"), PlistArray { PlistValue(preferred.first()) });
        Legacy legacy;

        legacy.controller.setupLanguageSelector();

        QComboBox *popup = legacy.popup("LanguageSelector");
        QCOMPARE(popup->count(), 6);
        QCOMPARE(popup->currentText(), selected);
        // Ties the index to the text: with no current row Qt reports index -1 and an empty text,
        // so for "es" both sides are false.
        QCOMPARE(popup->currentIndex() >= 0, !selected.isEmpty());
        // Setting the pop-up up never switches the language.
        QCOMPARE(defaults().string(QStringLiteral("selectedLanguage")), saved);
        for (int i = 0; i < popup->count(); ++i) {
            // Exactly one size is expected: a missing icon gives an empty list and an extra size a
            // longer one, and both fail.
            const QList<QSize> sizes = popup->itemIcon(i).availableSizes();
            QCOMPARE(sizes, QList<QSize> { QSize(18, 12) });
        }
    }

    void selection_withoutPopup_logs()
    {
        // This controller was never connected to a window, so both calls have to cope with a
        // missing pop-up.
        ViewController controller;
        LogCapture log;
        controller.setupLanguageSelector();
        controller.localizeLoginUI();
        QVERIFY(log.contains(QStringLiteral("无法找到 LanguageSelector 控件")));
    }

    void choice_savesAndRelabelsEverything_data()
    {
        QTest::addColumn<bool>("loggedIn");
        QTest::newRow("logged out") << false;
        QTest::newRow("logged in") << true;
    }

    void choice_savesAndRelabelsEverything()
    {
        QFETCH(bool, loggedIn);
        defaults().setString(QStringLiteral("selectedLanguage"), QStringLiteral("en"));
        if (loggedIn)
            defaults().setString(QStringLiteral("saved_username"), QStringLiteral("erin"));
        Legacy legacy;
        // The region list and menu are set up before the switch, so that there are existing texts
        // to relabel.
        legacy.controller.setupRegionSelector();
        legacy.controller.setupLegacyInterface();
        QComboBox *languages = legacy.popup("LanguageSelector");

        // Twice in a row: the same switch and the same result.
        for (int round = 0; round < 2; ++round) {
            languages->setCurrentIndex(languages->findText(QStringLiteral("繁體中文")));
            // Called directly because setting the index it already has emits no change signal, so
            // round two would otherwise repeat nothing.
            legacy.controller.languageSelectionChanged(languages);
        }

        QCOMPARE(defaults().string(QStringLiteral("selectedLanguage")), QStringLiteral("zh-Hant"));
        QCOMPARE(
            defaults().array(QStringLiteral("AppleLanguages")), PlistArray { PlistValue(QStringLiteral("zh-Hant")) });
        QCOMPARE(legacy.controller.userNameLabel->text(), QStringLiteral("使用者名稱"));
        QCOMPARE(legacy.controller.passwordLabel->text(), QStringLiteral("密碼"));
        QCOMPARE(legacy.controller.loginButton->text(), QStringLiteral("登入"));
        QCOMPARE(legacy.controller.registerButton->text(), QStringLiteral("註冊"));
        QComboBox *regions = legacy.popup("RegionSelector");
        // Rows are found by their stored region code, since the visible text is what the switch
        // changes.
        QCOMPARE(regions->itemText(regions->findData(QStringLiteral("international"))), QStringLiteral("海外"));
        QCOMPARE(regions->itemText(regions->findData(QStringLiteral("china_mainland"))), QStringLiteral("中國大陸"));
        QCOMPARE(legacy.item(QStringLiteral("ManualDownload:"))->text(), QStringLiteral("操作  ↓ 下載書籤"));
        QCOMPARE(legacy.item(QStringLiteral("ExitClick:"))->text(), QStringLiteral("系統  × 結束"));
        QCOMPARE(legacy.item(QStringLiteral("FirstMenuClick:"))->text(),
            loggedIn ? QStringLiteral("登入  → 重新登入") : QStringLiteral("登入  → 登入"));
        QCOMPARE(legacy.item(QStringLiteral("webAccessClicked"))->text(), QStringLiteral("網頁  在網頁上檢視書籤  ↗"));
        // Position 7 counts from zero and includes the separator: web, connection, sync,
        // separator, download, upload, 1004, then the account line.
        QCOMPARE(ViewController::attributedTitle(legacy.ui.myMenu->actions().at(7))->content,
            loggedIn ? QStringLiteral("erin") : QStringLiteral("未登入"));
    }
};

VERDANE_WIDGET_TEST_MAIN(LegacyLanguageTest)
#include "tst_legacylanguage.moc"
