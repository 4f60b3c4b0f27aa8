/*
 * Checks the lines that the controller adds to the status menu around its login, download, upload
 * and exit items: their order, texts, colours and reaction to clicks. Most checks reduce the menu
 * to a one-line signature, or look an item up by tag or selector and compare its styled line. Some
 * tests use the full window and menu, others a bare QMenu filled from letters so that single setup
 * steps can run in a chosen order. Environment variables and the language are set once, while the
 * login state is cleared before every run. Changes to the connection line are awaited through the
 * event loop.
 */
#include "LogCapture.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "TestEnvironment.h"
#include "ViewController/MainInterface.h"
#include "ViewController/ViewController.h"
#include "platform/ClickOpenedMenu.h"
#include "platform/UserDefaults.h"

#include <QLabel>
#include <QMenu>
#include <QWidgetAction>

namespace {

// The two addresses differ in their last part, so a test can tell which region's site was opened.
const QString kChinaShare = QStringLiteral("http://127.0.0.1:9/share-cn");
const QString kInternationalShare = QStringLiteral("http://127.0.0.1:9/share-intl");

// Expected labels are looked up by key, so a reworded translation does not break the tests, while
// a label taken from the wrong key does.
QString text(const char *key)
{
    return MBS(QLatin1String(key), QString());
}

// The menu in one line: a tag, an action name or "-" for an untagged separator, per item.
QString signature(const QMenu &menu)
{
    // The tag is tested first, so a tagged item shows its number even if it also has a selector or
    // is a separator: the web line appears as 1005. An item with none of the three adds an empty
    // part, seen as a doubled space.
    QStringList parts;
    for (const QAction *item : menu.actions()) {
        if (item->data().isValid())
            parts << QString::number(item->data().toInt());
        else if (item->isSeparator())
            parts << QStringLiteral("-");
        else
            parts << item->property("selector").toString();
    }
    return parts.join(QLatin1Char(' '));
}

// The isValid() test matters because an unset QVariant converts to 0, which would make untagged
// items match tag 0. Returns null if no item has the tag.
QAction *tagged(const QMenu &menu, int tag)
{
    for (QAction *item : menu.actions()) {
        if (item->data().isValid() && item->data().toInt() == tag)
            return item;
    }
    return nullptr;
}

// Exact match, first hit, null if there is none. An item keeps its selector when it is moved or
// relabelled, so this finds it where position or text would not.
QAction *withSelector(const QMenu &menu, const QString &selector)
{
    for (QAction *item : menu.actions()) {
        if (item->property("selector").toString() == selector)
            return item;
    }
    return nullptr;
}

// Returns the markup held by the label that draws the line, as opposed to item->text(). A plain
// action, or a widget that is not a label, gives an empty string.
QString drawnText(const QAction *item)
{
    const auto *widgetItem = qobject_cast<const QWidgetAction *>(item);
    const auto *label = widgetItem ? qobject_cast<const QLabel *>(widgetItem->defaultWidget()) : nullptr;
    return label ? label->text() : QString();
}

// A menu of file items named by letters: L(ogin), D(ownload), U(pload), E(xit); a number is an
// item with that tag.
void fillMenu(QMenu &menu, const QString &items)
{
    static const QHash<QString, QString> selectors {
        { QStringLiteral("L"), QStringLiteral("FirstMenuClick:") },
        { QStringLiteral("D"), QStringLiteral("ManualDownload:") },
        { QStringLiteral("U"), QStringLiteral("ManualUpload:") },
        { QStringLiteral("E"), QStringLiteral("ExitClick:") },
    };
    // Skipping empty parts makes "" an empty menu; otherwise the split would yield one empty token
    // and so an item with tag 0.
    for (const QString &token : items.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // A number is not in the table, so value() returns an empty selector and the token becomes
        // the tag: "1009" makes an item that looks like an existing account line.
        QAction *item = ViewController::makeMenuLineItem(&menu, selectors.value(token));
        if (!selectors.contains(token))
            item->setData(token.toInt());
        menu.addAction(item);
    }
}

// The legacy window and menu as the application makes them, connected to a controller.
struct Legacy
{
    // Declared before the controller so that it is built first and destroyed last.
    MainInterface::Objects ui = MainInterface::make();
    ViewController controller;
    Legacy() { MainInterface::connect(controller, ui); }
    QMenu &menu() { return *ui.myMenu; }
};

} // namespace

// The status menu's code-made lines around the four file items.
class LegacyMenuTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Runs once, before any controller exists. The share address is the one variable that a
        // later test changes, and that test puts it back.
        qputenv("VERDANE_SHARE_SITE_URL", kChinaShare.toUtf8());
        qputenv("VERDANE_SHARE_SITE_URL_INTERNATIONAL", kInternationalShare.toUtf8());
        qputenv("VERDANE_API_URL_CHINA_MAINLAND", "http://127.0.0.1:9/cn");
        qputenv("VERDANE_API_URL_INTERNATIONAL", "http://127.0.0.1:9/intl");
        qputenv("VERDANE_API_URL_LOCAL", "http://127.0.0.1:9/local");
        // init() does not clear this key, so the whole class runs in one language.
        UserDefaults::standard().setString(QStringLiteral("selectedLanguage"), QStringLiteral("en"));
    }

    // The saved name and the global token both outlive a test, so a login left by one data row
    // would change the account line or login text of the next.
    void init()
    {
        UserDefaults::standard().remove(QStringLiteral("saved_username"));
        global_identify.clear();
    }

    void startupMenu_data()
    {
        // Three states: key absent, key present but empty, key with a name. The first two have to
        // look the same, as logged out.
        QTest::addColumn<std::optional<QString>>("savedName");
        QTest::newRow("no saved name") << std::optional<QString>();
        QTest::newRow("empty saved name") << std::optional<QString>(QString());
        QTest::newRow("saved name") << std::optional<QString>(QStringLiteral("alice"));
    }

    void startupMenu()
    {
        QFETCH(std::optional<QString>, savedName);
        if (savedName)
            UserDefaults::standard().setString(QStringLiteral("saved_username"), *savedName);
        const bool named = savedName && !savedName->isEmpty();
        Legacy legacy;
        legacy.controller.setupLegacyInterface();
        QMenu &menu = legacy.menu();

        const QString order = QStringLiteral(
            "1005 1001 1002 - ManualDownload: ManualUpload: 1004 1009 FirstMenuClick: ExitClick: 1011");
        QCOMPARE(signature(menu), order);
        for (const int tag : { 1001, 1002, 1009, 1011 })
            QVERIFY2(!tagged(menu, tag)->isEnabled(), qPrintable(QString::number(tag)));
        QVERIFY(tagged(menu, 1005)->isEnabled());

        using VC = ViewController;
        // Returns a copy of the styled line. The item has to exist and have one, since neither
        // pointer is checked.
        const auto line = [&](int tag) { return *VC::attributedTitle(tagged(menu, tag)); };
        QCOMPARE(line(1005),
            VC::sectionLabelAttrString(text("section.web"), text("menu.access_bookmarks") + "  ↗", VC::systemBlue()));
        QCOMPARE(line(1001),
            VC::sectionLabelAttrString(text("section.status"), text("conn.disconnected_dot"), VC::systemRed()));
        QCOMPARE(line(1002).content,
            QStringLiteral("○ ") + MBSFormat(QStringLiteral("sync.icloud_status"), QString(), text("status.idle")));
        QCOMPARE(line(1011),
            VC::sectionLabelAttrString(
                text("section.system"), "v" + legacy.controller.appVersionString(), VC::secondaryLabelColor()));
        const VC::MenuLine account = line(1009);
        QCOMPARE(account.content, named ? *savedName : text("menu.not_logged_in"));
        // A name is emphasized in the normal label colour; the "not logged in" text is plain and
        // in the secondary colour.
        QCOMPARE(account.emphasized, named);
        QCOMPARE(account.contentColor, named ? VC::labelColor() : VC::secondaryLabelColor());

        // The moved login item keeps a plain title until the next relabelling styles it.
        QAction *login = withSelector(menu, QStringLiteral("FirstMenuClick:"));
        const QString loginText = named ? text("menu.relogin") : text("menu.login");
        QCOMPARE(login->text(), loginText);
        QVERIFY(!VC::attributedTitle(login));
        legacy.controller.localizeMenuUI();
        // Relabelling turns the plain title into section, two spaces, arrow and the same text as
        // before, so the section is added around the title and the wording stays.
        QCOMPARE(login->text(), text("section.auth") + QStringLiteral("  → ") + loginText);
        QCOMPARE(withSelector(menu, QStringLiteral("ManualUpload:"))->text(),
            text("section.operations") + QStringLiteral("  ↑ ") + text("menu.upload"));

        // A second setup must neither add lines twice nor move login again; the signature would
        // show either.
        legacy.controller.setupLegacyInterface();
        QCOMPARE(signature(menu), order);
    }

    void setupSteps_data()
    {
        // "items" uses the letters of fillMenu(), "steps" are run from left to right on one menu,
        // and "expected" is the resulting signature.
        QTest::addColumn<QString>("items");
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("expected");
        // The operation lines normally follow the upload item. Without one, 1004, 1009 and login
        // are appended, so they land behind exit, with the version line after them.
        QTest::newRow("no upload item: operation lines at the end")
            << "L D E"
            << "all"
            << "1005 1001 1002 - ManualDownload: ExitClick: 1004 1009 FirstMenuClick: 1011";
        QTest::newRow("no login item") << "D U E"
                                       << "all"
                                       << "1005 1001 1002 - ManualDownload: ManualUpload: 1004 1009 ExitClick: 1011";
        QTest::newRow("empty menu") << ""
                                    << "all"
                                    << "1005 1001 1002 - 1004 1009 1011";
        QTest::newRow("no connection line: sync line second")
            << "L D U E"
            << "sync"
            << "FirstMenuClick: 1002 ManualDownload: ManualUpload: ExitClick:";
        // An existing 1009 marks the operation lines as already set up, so 1004 is not added and
        // login stays in front.
        QTest::newRow("account line present: nothing moves")
            << "L D U 1009 E"
            << "operation"
            << "FirstMenuClick: ManualDownload: ManualUpload: 1009 ExitClick:";
        // Removal drops 1004 and 1009 and puts login back before download; the connection, web,
        // sync and version lines stay.
        QTest::newRow("remove restores login before download")
            << "L D U E"
            << "all remove"
            << "1005 1001 1002 - FirstMenuClick: ManualDownload: ManualUpload: ExitClick: 1011";
        QTest::newRow("remove leaves a login already in front")
            << "L D U E"
            << "remove"
            << "FirstMenuClick: ManualDownload: ManualUpload: ExitClick:";
        QTest::newRow("remove without login item") << "D U E 1009"
                                                   << "remove"
                                                   << "ManualDownload: ManualUpload: ExitClick:";
        QTest::newRow("manual iCloud item below the sync line, once")
            << "L D U E"
            << "sync icloud icloud"
            << "FirstMenuClick: 1002 1010 ManualDownload: ManualUpload: ExitClick:";
        QTest::newRow("manual iCloud item at the end without a sync line") << "L D E"
                                                                          << "icloud"
                                                                          << "FirstMenuClick: ManualDownload: ExitClick: 1010";
        // The second "uncloud" has nothing to remove and must leave the menu as it is.
        QTest::newRow("manual iCloud item removed") << "L D E"
                                                    << "icloud uncloud uncloud"
                                                    << "FirstMenuClick: ManualDownload: ExitClick:";
    }

    void setupSteps()
    {
        QFETCH(QString, items);
        QFETCH(QString, steps);
        QFETCH(QString, expected);
        QMenu menu;
        fillMenu(menu, items);
        ViewController controller;
        // Only the menu is handed over, with no window or login form, so a step's effect on the
        // menu is seen alone. The menu is declared first and therefore outlives the controller.
        controller.myMenu = &menu;
        for (const QString &step : steps.split(QLatin1Char(' '))) {
            if (step == QLatin1String("all")) {
                // The order matters: the sync line looks for the connection line, so that one
                // comes first, and the version line comes last to end up below operation lines
                // that were appended. The web line goes to the top although it is added second.
                controller.setupStatusMenuItem();
                controller.setupWebAccessMenuItem();
                controller.setupSyncStatusMenuItem();
                controller.setupOperationMenuItem();
                controller.setupVersionMenuItem();
            } else if (step == QLatin1String("sync")) {
                controller.setupSyncStatusMenuItem();
            } else if (step == QLatin1String("operation")) {
                controller.setupOperationMenuItem();
            } else if (step == QLatin1String("icloud")) {
                controller.setupManualICloudSyncMenuItem();
            } else if (step == QLatin1String("uncloud")) {
                controller.removeManualICloudSyncMenuItem();
            } else {
                // Reached by "remove", the one step word in the rows that has no branch above.
                controller.removeOperationMenuItem();
            }
        }
        QCOMPARE(signature(menu), expected);
    }

    void withoutMenu_nothingHappens()
    {
        ViewController controller;
        controller.setupLegacyInterface();
        controller.removeOperationMenuItem();
        controller.updateConnectionStatus(QStringLiteral("x"), true);
        // Lets work queued by the status update run while the menu is still null, so that path is
        // covered as well as the direct calls.
        QCoreApplication::processEvents();
        controller.localizeMenuUI();
        QVERIFY(!controller.myMenu);
    }

    void webAccess_opensShareSiteOfRegion_data()
    {
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("site"); // null: the configured one
        QTest::addColumn<QString>("target"); // empty: nothing opens
        QTest::newRow("china mainland") << "china_mainland" << QString() << kChinaShare;
        QTest::newRow("international") << "international" << QString() << kInternationalShare;
        // The local region shares the site of the mainland one, hence the same target.
        QTest::newRow("local") << "local" << QString() << kChinaShare;
        // Only a web page with a host opens.
        QTest::newRow("file scheme") << "china_mainland"
                                     << "file:///etc/passwd" << QString();
        QTest::newRow("script scheme") << "china_mainland"
                                       << "javascript:alert(1)" << QString();
        // Three slashes leave the host empty and make "/share" the path; "http:share" in the next
        // row has no host part at all.
        QTest::newRow("https without host") << "china_mainland"
                                            << "https:///share" << QString();
        QTest::newRow("http without host") << "china_mainland"
                                           << "http:share" << QString();
    }

    void webAccess_opensShareSiteOfRegion()
    {
        QFETCH(QString, region);
        QFETCH(QString, site);
        QFETCH(QString, target);
        if (!site.isNull())
            qputenv("VERDANE_SHARE_SITE_URL", site.toUtf8());
        // A failing QCOMPARE returns from the function early, so the address is restored by a
        // guard; otherwise a row's "file:" address would leak into later tests.
        const auto restore = qScopeGuard([] { qputenv("VERDANE_SHARE_SITE_URL", kChinaShare.toUtf8()); });
        Legacy legacy;
        QList<QUrl> opened;
        // Records the address instead of handing it to a browser.
        legacy.controller.openURL = [&opened](const QUrl &url) { opened << url; };
        legacy.controller.setupLegacyInterface();
        // The region changes after the menu is built, so the click has to follow the current
        // region and not the one at setup.
        legacy.controller.updateSelectedServerURL(region);
        tagged(legacy.menu(), ViewController::kWebAccessMenuItemTag)->trigger();
        // Comparing whole lists also catches a page opened twice, or one opened where the row
        // expects none.
        QCOMPARE(opened, target.isEmpty() ? QList<QUrl>() : QList<QUrl> { QUrl(target) });
    }

    // The web line is drawn by its own widget; a click on it still opens the site.
    void webLine_clickOnTheDrawnLineTriggers()
    {
        Legacy legacy;
        QList<QUrl> opened;
        legacy.controller.openURL = [&opened](const QUrl &url) { opened << url; };
        legacy.controller.setupLegacyInterface();
        legacy.menu().popup(QPoint(10, 10));
        QTRY_VERIFY(legacy.menu().isVisible());
        auto *web = qobject_cast<QWidgetAction *>(tagged(legacy.menu(), ViewController::kWebAccessMenuItemTag));
        // The click goes to the drawing widget, not through trigger(), so it tests that the widget
        // passes mouse events on to its action.
        QWidget *line = web->defaultWidget();
        QTRY_VERIFY(line->isVisible());

        QTest::mouseClick(line, Qt::LeftButton);

        // Exactly one: the click is neither swallowed by the label nor reported by both widget and
        // menu.
        QCOMPARE(opened.size(), 1);
        QTRY_VERIFY(!legacy.menu().isVisible());
    }

    // The menu opened by the press of a click on the icon, under the pointer: the release of that
    // click leaves it open; a release after the pointer moved, or a second click, picks the line.
    void webLine_openingClick_data()
    {
        QTest::addColumn<QPoint>("release"); // from the press
        QTest::addColumn<bool>("secondClick");
        QTest::addColumn<int>("opened");
        // The press is at (100, 100), so this release is at (103, 103), near enough to belong to
        // the opening click. The next row releases at (160, 103), which counts as a move and picks
        // the line.
        QTest::newRow("release where pressed") << QPoint(3, 3) << false << 0;
        QTest::newRow("release after moving along the line") << QPoint(60, 3) << false << 1;
        // The first release is ignored as above; the full click after it opens the page, hence 1.
        QTest::newRow("second click") << QPoint(3, 3) << true << 1;
    }

    void webLine_openingClick()
    {
        QFETCH(QPoint, release);
        QFETCH(bool, secondClick);
        QFETCH(int, opened);
        Legacy legacy;
        QList<QUrl> pages;
        legacy.controller.openURL = [&pages](const QUrl &url) { pages << url; };
        legacy.controller.setupLegacyInterface();
        const QPoint press(100, 100);
        // Opens the menu with its corner at the press point, which puts the topmost item, the web
        // line, under the pointer.
        ClickOpenedMenu::popup(&legacy.menu(), press);
        QTRY_VERIFY(legacy.menu().isVisible());
        auto *web = qobject_cast<QWidgetAction *>(tagged(legacy.menu(), ViewController::kWebAccessMenuItemTag));
        QWidget *line = web->defaultWidget();
        QTRY_VERIFY(line->isVisible());
        const QPoint at = line->mapFromGlobal(press + release);
        // Fails early if the font or style makes the line too small for the offset, since the
        // release would then miss it and prove nothing.
        QVERIFY(line->rect().contains(at));

        // A release without a press, because the press went to the icon and not to this line.
        QTest::mouseRelease(line, Qt::LeftButton, {}, at);
        if (secondClick) {
            QVERIFY(legacy.menu().isVisible());
            QTest::mouseClick(line, Qt::LeftButton, {}, at);
        }

        QCOMPARE(pages.size(), opened);
        // The menu stays open exactly when no page was opened.
        QCOMPARE(legacy.menu().isVisible(), opened == 0);
    }

    // The runs are markup for the menu: user text in them must stay text.
    void lines_escapeUserText()
    {
        // Has both a tag and an ampersand, so missing and doubled escaping would both show.
        UserDefaults::standard().setString(QStringLiteral("saved_username"), QStringLiteral("<b>bob</b> & co"));
        Legacy legacy;
        legacy.controller.setupLegacyInterface();
        QAction *account = tagged(legacy.menu(), ViewController::kAccountItemTag);
        QVERIFY(drawnText(account).contains(QStringLiteral("&lt;b&gt;bob&lt;/b&gt; &amp; co")));
        QVERIFY(!drawnText(account).contains(QStringLiteral("<b>")));
        // The action's own text is not markup and keeps the characters as typed; only the drawn
        // line is escaped.
        QCOMPARE(account->text(), text("section.account") + QStringLiteral("  <b>bob</b> & co"));

        legacy.controller.updateConnectionStatus(QStringLiteral("<i>up</i>"), false);
        QAction *connection = tagged(legacy.menu(), ViewController::kStatusMenuItemTag);
        // Polled because the update reaches the menu through the event loop. The flag false gives
        // the green line, and true below gives the red one.
        QTRY_VERIFY(drawnText(connection).contains(QStringLiteral("● &lt;i&gt;up&lt;/i&gt;")));
        QCOMPARE(ViewController::attributedTitle(connection)->contentColor, ViewController::systemGreen());
        // The window's label shows the same status, so it must not interpret tags either.
        QCOMPARE(legacy.controller.connectionStatusLabel->textFormat(), Qt::PlainText);
        legacy.controller.updateConnectionStatus(QStringLiteral("down"), true);
        QTRY_COMPARE(ViewController::attributedTitle(connection)->contentColor, ViewController::systemRed());
    }

    void firstMenuClick_logsOutAndShowsFloatingWindow()
    {
        Legacy legacy;
        legacy.controller.setupLegacyInterface();
        // The token is held both globally and by the controller; both are set to start from a
        // consistent login.
        global_identify = QStringLiteral("token-1");
        legacy.controller.identify = global_identify;
        UserDefaults::standard().setString(QStringLiteral("saved_username"), QStringLiteral("alice"));
        // Set to false so that the check below can only pass if the click turns it on.
        legacy.controller.isShowMainWindow = false;
        LogCapture log;

        withSelector(legacy.menu(), QStringLiteral("FirstMenuClick:"))->trigger();

        QVERIFY(log.contains(QStringLiteral("FirstMenuClick")));
        QVERIFY(legacy.controller.isShowMainWindow);
        QVERIFY(global_identify.isEmpty());
        QVERIFY(legacy.ui.window->isVisible());
        // The stay-on-top flag is what makes the window a floating one.
        QVERIFY(legacy.ui.window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(ViewController::attributedTitle(tagged(legacy.menu(), ViewController::kAccountItemTag))->content,
            text("menu.not_logged_in"));
    }

    // Last: the quit request stays posted for the rest of the program.
    void exitClick_stopsTheRefreshAndDisconnectsFirst()
    {
        Legacy legacy;
        legacy.controller.setupLegacyInterface();
        // Starts the timer, so that its disappearance after the click means something.
        legacy.controller.startConnectionStatusUpdates();
        QVERIFY(legacy.controller.connectionStatusTimer);

        withSelector(legacy.menu(), QStringLiteral("ExitClick:"))->trigger();

        // Checked without waiting: the timer must be gone by the time trigger() returns, or a
        // later tick could overwrite the final status.
        QVERIFY(!legacy.controller.connectionStatusTimer);
        // The disconnected text arrives through the event loop, so it is polled for, unlike the
        // timer.
        QTRY_COMPARE(
            ViewController::attributedTitle(tagged(legacy.menu(), ViewController::kStatusMenuItemTag))->content,
            QStringLiteral("● ") + text("conn.disconnected_done"));
    }
};

// The class with Q_OBJECT is defined in this source file, so the .moc file has to be included
// after it.
VERDANE_WIDGET_TEST_MAIN(LegacyMenuTest)
#include "tst_legacymenu.moc"
