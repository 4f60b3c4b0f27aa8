/*
 * Drives the dashboard view as its owner would: state goes in through setters, and user actions
 * come out through callbacks such as onUpload and onToggleAutoSync. The static text helpers are
 * checked from tables of values, and the view itself through its child widgets. Progress is the
 * state that ties the two buttons together, since it decides what each one shows and whether
 * either takes input. The last tests cover how text fits and how the height adds up.
 */
#include "KitProbe.h"
#include "LanguageManager.h"
#include "MenuBar/Components/MBActionButton.h"
#include "MenuBar/Components/MBLetterAvatarView.h"
#include "MenuBar/Components/MBMoreMenuButton.h"
#include "MenuBar/Components/MBStatTile.h"
#include "MenuBar/Components/MBStatusTile.h"
#include "MenuBar/Screens/Sync/MBElidedLabel.h"
#include "MenuBar/Screens/Sync/MBSwitch.h"
#include "MenuBar/Screens/Sync/SyncDashboardView.h"
#include "TestEnvironment.h"

#include <QAccessible>
#include <QSignalSpy>
#include <QtTest>

// The sync tab's dashboard: figures to text, storage, progress and busy, and the silent switch.
class SyncDashboardTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The storage captions are compared as Chinese text, so the language must be set before any
    // view is built.
    void initTestCase() { LanguageManager::switchLanguage(QStringLiteral("zh-Hans")); }

    // The rows pin down two rules. A whole number of units has no decimals, so 1024 gives 1 KB,
    // while 1025 is 1.0009 units and gives 1.0 KB. The unit is chosen before rounding, so 1048535
    // bytes, which is 1023.96 KB, reads 1024.0 KB and does not move up to 1 MB.
    void byteText_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("below a kilobyte") << qint64(1023) << "1023 B";
        QTest::newRow("one kilobyte") << qint64(1024) << "1 KB";
        QTest::newRow("half") << qint64(1536) << "1.5 KB";
        QTest::newRow("not whole") << qint64(1025) << "1.0 KB";
        QTest::newRow("rounds up to 1024 in its unit") << qint64(1048535) << "1024.0 KB";
        QTest::newRow("one megabyte") << qint64(1048576) << "1 MB";
        QTest::newRow("one gigabyte") << qint64(1073741824) << "1 GB";
        // Gigabytes are the last unit: 1024 of them stay 1024 GB.
        QTest::newRow("nothing beyond gigabytes") << qint64(1099511627776) << "1024 GB";
        QTest::newRow("negative stays in bytes") << qint64(-2048) << "-2048 B";
    }

    void byteText()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(SyncDashboardView::byteText(bytes), text);
    }

    void numberText()
    {
        // An unknown figure shows dashes, which keeps it apart from a known zero. Digits are not
        // grouped, so 12345 has no separator.
        QCOMPARE(SyncDashboardView::numberText(std::nullopt), QStringLiteral("--"));
        QCOMPARE(SyncDashboardView::numberText(0), QStringLiteral("0"));
        QCOMPARE(SyncDashboardView::numberText(12345), QStringLiteral("12345"));
        QCOMPARE(SyncDashboardView::numberText(-7), QStringLiteral("-7"));
    }

    // The letter is the first character as a reader sees it, in upper case, and U stands in when
    // the text is empty or starts with neither a letter nor a digit.
    void initial_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("letter");
        QTest::newRow("lower-case letter") << "ann@example.test"
                                           << "A";
        QTest::newRow("digit") << "7ann@example.test"
                               << "7";
        QTest::newRow("placeholder") << "-"
                                     << "U";
        QTest::newRow("empty") << ""
                               << "U";
        QTest::newRow("Chinese") << QStringLiteral("张三@example.test") << QStringLiteral("张");
        // Taking one UTF-16 unit would lose the accent here and cut the next row's letter in half.
        // The result therefore has two units in both rows.
        QTest::newRow("combining mark stays with its letter")
            << QStringLiteral("e\u0301va") << QStringLiteral("E\u0301");
        QTest::newRow("surrogate pair") << QStringLiteral("\U0001D49Cbc") << QStringLiteral("\U0001D49C");
        // An emoji is a surrogate pair too, but not a letter, so it falls back to U.
        QTest::newRow("emoji") << QStringLiteral("\U0001F600x") << "U";
        // Upper case can be longer than its source: the single letter ß becomes two.
        QTest::newRow("full upper case") << QStringLiteral("ßa") << QStringLiteral("SS");
    }

    void initial()
    {
        QFETCH(QString, text);
        QFETCH(QString, letter);
        QCOMPARE(SyncDashboardView::initial(text), letter);
    }

    void storage_data()
    {
        QTest::addColumn<std::optional<qint64>>("used");
        QTest::addColumn<std::optional<qint64>>("total");
        QTest::addColumn<QString>("tile");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("line");
        QTest::newRow("nothing") << std::optional<qint64>() << std::optional<qint64>() << "--"
                                 << "已用"
                                 << "存储空间: -- / --";
        // A total alone is not shown: without a used figure both places in the footer line stay
        // dashes.
        QTest::newRow("total without used") << std::optional<qint64>() << std::optional<qint64>(4096) << "--"
                                            << "已用"
                                            << "存储空间: -- / --";
        // The total of 1048576 bytes appears nowhere. Once the used figure is known, the caption
        // and the line show the infinity sign in its place.
        QTest::newRow("the quota always reads unlimited")
            << std::optional<qint64>(1536) << std::optional<qint64>(1048576) << "1.5 KB"
            << "已用 ∞"
            << "存储空间: 1.5 KB / ∞";
    }

    void storage()
    {
        QFETCH(std::optional<qint64>, used);
        QFETCH(std::optional<qint64>, total);
        QFETCH(QString, tile);
        QFETCH(QString, caption);
        QFETCH(QString, line);
        SyncDashboardView view;
        view.setStorage(used, total);
        QCOMPARE(view.storageTile()->value(), tile);
        QCOMPARE(view.storageTile()->label(), caption);
        // The full text is compared because a label in a view that was never laid out may show a
        // shortened one.
        QCOMPARE(view.storageFooterLabel()->fullText(), line);
    }

    void progress_movesBetweenButtonsAndBusy()
    {
        SyncDashboardView view;
        QVERIFY(view.uploadButton()->takesInput());
        // Progress belongs to one button at a time. Moving from upload to download must clear the
        // first button, or both would show a running bar.
        view.setSyncProgress(MBSyncProgress::upload(0.4));
        QCOMPARE(view.uploadButton()->progress(), std::optional<qreal>(0.4));
        QCOMPARE(view.downloadButton()->progress(), std::nullopt);
        view.setSyncProgress(MBSyncProgress::download(0.1));
        QCOMPARE(view.uploadButton()->progress(), std::nullopt);
        QCOMPARE(view.downloadButton()->progress(), std::optional<qreal>(0.1));
        // Either direction blocks both buttons, so an upload cannot start during a download. A
        // default progress value means idle and frees both.
        QVERIFY(!view.uploadButton()->takesInput());
        QVERIFY(!view.downloadButton()->takesInput());
        view.setSyncProgress(MBSyncProgress());
        QCOMPARE(view.downloadButton()->progress(), std::nullopt);
        QVERIFY(view.uploadButton()->takesInput());
        QVERIFY(view.downloadButton()->takesInput());
    }

    // Return on Upload starts an upload and leaves the focus and its ring on the button, which is
    // busy while the upload runs: no key, click or press of assistive technology starts another.
    // Once the upload ends, Return acts again.
    void upload_returnLeavesTheFocusOnTheBusyButton()
    {
        KitProbe::KeyboardWindow keyboard;
        auto *view = new SyncDashboardView;
        keyboard.layout->addWidget(view);
        int uploads = 0;
        // The callback sets the progress while the key press is still being handled, so the button
        // turns busy under its own handler. A progress of 0 already counts as running; only the
        // empty value ends it.
        view->onUpload = [&uploads, view] {
            ++uploads;
            view->setSyncProgress(MBSyncProgress::upload(0));
        };
        // The window is 40 pixels taller than the content, so the view is not squeezed below its
        // own height.
        QVERIFY(keyboard.open(QSize(400, int(view->intrinsicContentHeight()) + 40)));
        MBActionButton *upload = view->uploadButton();
        // The tab reason marks this as keyboard focus, which the ring check after the key press
        // relies on.
        upload->setFocus(Qt::TabFocusReason);
        QTest::keyClick(upload, Qt::Key_Return);
        QCOMPARE(uploads, 1);
        QCOMPARE(QApplication::focusWidget(), upload);
        QVERIFY(KitProbe::ringShown(keyboard.window));

        QTest::keyClick(upload, Qt::Key_Return);
        QTest::keyClick(upload, Qt::Key_Space);
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(upload);
        QVERIFY(accessible->state().disabled);
        QVERIFY(!accessible->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        // The press action is called although it is no longer listed, since a client may have read
        // the names earlier. The busy button must ignore the call as well.
        accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(QApplication::focusWidget(), upload);
        // A click takes the focus home, as anywhere.
        QTest::mouseClick(upload, Qt::LeftButton);
        QCOMPARE(uploads, 1);

        view->setSyncProgress(MBSyncProgress());
        // The same accessible object is asked again, so its state has to follow the button and not
        // be fixed when it was made.
        QVERIFY(!accessible->state().disabled);
        // The click above moved the focus away, so it must be put back before Return can reach the
        // button.
        upload->setFocus(Qt::TabFocusReason);
        QTest::keyClick(upload, Qt::Key_Return);
        QCOMPARE(uploads, 2);
    }

    void autoSync_codeWritesAreSilent()
    {
        SyncDashboardView view;
        QList<bool> reports;
        view.onToggleAutoSync = [&](bool on) { reports.append(on); };
        // Only the switch changes here. Reporting a write made by code would send the owner its
        // own value back as if the user had chosen it.
        view.setAutoSync(true);
        QVERIFY(view.autoSyncSwitch()->isOn());
        QVERIFY(reports.isEmpty());
        // Unlike setAutoSync, this call goes through the report, so false arrives once. The click
        // below then turns the switch from off to on and adds true.
        view.setAutoSyncForPreview(false);
        QCOMPARE(reports, QList<bool> { false });
        // A user click flips the switch and reports its new state once.
        QTest::mouseClick(view.autoSyncSwitch(), Qt::LeftButton);
        QCOMPARE(reports, (QList<bool> { false, true }));
    }

    // The switch flips only when the left button goes down and comes up inside it.
    void autoSyncSwitch_flipsOnAClickInside_data()
    {
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<int>("flips");
        QTest::newRow("click") << "click" << 1;
        // Two full clicks make two flips, so the switch ends where it began.
        QTest::newRow("double click") << "double" << 2;
        QTest::newRow("released after a drag onto it") << "release" << 0;
        QTest::newRow("pressed outside, released inside") << "outside-in" << 0;
        QTest::newRow("pressed inside, dragged out") << "inside-out" << 0;
        QTest::newRow("right button") << "right" << 0;
        QTest::newRow("space") << "space" << 1;
    }

    void autoSyncSwitch_flipsOnAClickInside()
    {
        QFETCH(QString, gesture);
        QFETCH(int, flips);
        QWidget host;
        auto *toggle = new MBSwitch(&host);
        toggle->move(20, 20);
        QSignalSpy toggled(toggle, &MBSwitch::toggled);
        const QPoint inside = toggle->rect().center();
        // The point lies 15 pixels left of the switch but still within the host, as the switch
        // sits at x 20. Events are sent straight to the switch with that position, as happens
        // while it holds the mouse.
        const QPoint outside(-15, inside.y());
        if (gesture == u"click") {
            QTest::mouseClick(toggle, Qt::LeftButton, {}, inside);
        } else if (gesture == u"double") {
            QTest::mousePress(toggle, Qt::LeftButton, {}, inside);
            QTest::mouseRelease(toggle, Qt::LeftButton, {}, inside);
            // Qt reports the second press of a fast pair as a double click event. A switch that
            // handled only plain presses would flip once here.
            QTest::mouseDClick(toggle, Qt::LeftButton, {}, inside);
            QTest::mouseRelease(toggle, Qt::LeftButton, {}, inside);
        } else if (gesture == u"release") {
            QTest::mouseRelease(toggle, Qt::LeftButton, {}, inside);
        } else if (gesture == u"outside-in") {
            QTest::mousePress(toggle, Qt::LeftButton, {}, outside);
            QTest::mouseRelease(toggle, Qt::LeftButton, {}, inside);
        } else if (gesture == u"inside-out") {
            QTest::mousePress(toggle, Qt::LeftButton, {}, inside);
            QTest::mouseRelease(toggle, Qt::LeftButton, {}, outside);
            // The release outside must forget the press. If it did not, this second release inside
            // would complete a click that was already given up.
            QTest::mouseRelease(toggle, Qt::LeftButton, {}, inside);
        } else if (gesture == u"right") {
            QTest::mouseClick(toggle, Qt::RightButton, {}, inside);
        } else {
            QTest::keyClick(toggle, Qt::Key_Space);
        }
        QCOMPARE(toggled.count(), flips);
        // The switch starts off, so an odd number of flips leaves it on. Comparing state and
        // signal count together catches a flip without a signal.
        QCOMPARE(toggle->isOn(), flips % 2 == 1);
    }

    void callbacks_doNothingWhileUnset()
    {
        SyncDashboardView view;
        view.resize(400, int(view.intrinsicContentHeight()));
        // No callback is set yet, so this click must neither crash nor be kept for later: the
        // count after the next click is 1, not 2.
        QTest::mouseClick(view.uploadButton(), Qt::LeftButton);
        int uploads = 0;
        view.onUpload = [&] { ++uploads; };
        QTest::mouseClick(view.uploadButton(), Qt::LeftButton);
        QCOMPARE(uploads, 1);
        QList<MBMoreMenuButton::Item> chosen;
        view.onMoreMenuSelect = [&](MBMoreMenuButton::Item item) { chosen.append(item); };
        // The menu button's own callback is called directly, which shows that the view has
        // connected it and passes the chosen item on without opening the menu.
        view.moreMenuButton()->onSelect(MBMoreMenuButton::Item::reportIssue);
        QCOMPARE(chosen, QList<MBMoreMenuButton::Item> { MBMoreMenuButton::Item::reportIssue });
        QCOMPARE(view.moreMenuTitlesForDiagnostics().size(), 5);
    }

    // Server and user text is shown as written, never as markup; a long address ends in an ellipsis
    // inside the card, and a crowded meta line keeps the region whole.
    void labels_plainTextAndElided()
    {
        SyncDashboardView view;
        view.applyLocalizedText();
        view.resize(400, int(view.intrinsicContentHeight()));
        // Elision depends on the labels' real widths, and Qt holds back layout and resize events
        // until a widget is shown.
        view.show();
        const QString markup = QStringLiteral("<b>ann</b>@example.test");
        view.setEmail(markup);
        QCOMPARE(view.emailLabel()->textFormat(), Qt::PlainText);
        QCOMPARE(view.emailLabel()->text(), markup);
        // The address starts with an angle bracket, which is neither letter nor digit, so the
        // avatar shows the fallback.
        QCOMPARE(view.avatarView()->letter(), QStringLiteral("U"));
        const QString longMail = QString(120, QLatin1Char('a')) + QStringLiteral("@example.test");
        view.setEmail(longMail);
        QVERIFY(view.emailLabel()->text().endsWith(QChar(0x2026)));
        QVERIFY(view.emailLabel()->geometry().right() < 400);
        const QString region = QStringLiteral("中国大陆节点");
        view.setRegion(region + QString(60, QLatin1Char('x')));
        // The region has sixty extra characters here, and the version label gives up its width to
        // make room for it.
        QVERIFY(view.versionLabel()->width() <= 1);
        view.setRegion(region);
        QCOMPARE(view.regionLabel()->text(), region);
        // Every label in the view is checked, so a new one that is left on Qt's automatic format,
        // which may read text as markup, fails here.
        for (const QLabel *label : view.findChildren<QLabel *>())
            QCOMPARE(label->textFormat(), Qt::PlainText);
    }

    // The content height is the column's chain over the controls' own heights.
    void intrinsicHeight_followsTheChain()
    {
        SyncDashboardView view;
        // The fixed numbers are paddings, gaps and line heights from top to bottom. Here the right
        // column's fixed parts add up to 51, so it outgrows the 42 beside it at any tile height. A
        // change to the layout has to be made in this sum too.
        const qreal profile = 11 + std::max<qreal>(42, 20 + 5 + 16 + 10 + MBStatTile::minimumHeight()) + 10;
        const qreal status = 10 + 16 + 8 + MBStatusTile::minimumHeight() + 10;
        const qreal sync = 10 + std::max<qreal>(18 + 2 + 15, MBSwitch::height) + 10;
        // The footer is as tall as its tallest part, and the menu button's hint can vary with the
        // style or font.
        const qreal footer = std::max<qreal>({ 34, 23, qreal(view.moreMenuButton()->sizeHint().height()) });
        const qreal expected
            = 8 + profile + 8 + status + 8 + sync + 8 + view.uploadButton()->sizeHint().height() + 8 + footer;
        QCOMPARE(view.intrinsicContentHeight(), expected);
        view.resize(400, int(std::ceil(expected)));
        view.show();
        // QRect's bottom is one less than top plus height, hence the added 1. The tolerance of one
        // pixel covers the rounding up of the view's height.
        QVERIFY(std::abs(view.footer()->geometry().bottom() + 1 - expected) <= 1);
    }
};

VERDANE_WIDGET_TEST_MAIN(SyncDashboardTest)
#include "tst_syncdashboard.moc"
