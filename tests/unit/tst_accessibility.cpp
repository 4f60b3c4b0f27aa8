#include "FakeMenuBarHost.h"
#include "LanguageManager.h"
#include "MenuBar/Components/MBAccessibility.h"
#include "MenuBar/Components/MBCheckbox.h"
#include "MenuBar/Components/MBFieldEditor.h"
#include "MenuBar/Components/MBInputField.h"
#include "MenuBar/Components/MBModalPanel.h"
#include "MenuBar/Components/MBMoreMenuButton.h"
#include "MenuBar/Components/MBNoticeBarView.h"
#include "MenuBar/Components/MBNoticePillView.h"
#include "MenuBar/Components/MBPopupRow.h"
#include "MenuBar/Components/MBRadioButton.h"
#include "MenuBar/Components/MBStatTile.h"
#include "MenuBar/Components/MBStatusTile.h"
#include "MenuBar/Components/MBTabBar.h"
#include "MenuBar/Components/MBTabItemView.h"
#include "MenuBar/Components/MBToast.h"
#include "MenuBar/Screens/Login/LoginScreenViewController.h"
#include "MenuBar/Screens/Settings/RecoverVersionRow.h"
#include "MenuBar/Screens/Settings/SettingsSubTabBar.h"
#include "MenuBar/Screens/Settings/SettingsSubTabItemView.h"
#include "MenuBar/Screens/Shares/ShareRowView.h"
#include "MenuBar/Screens/Sync/MBElidedLabel.h"
#include "MenuBar/Screens/Sync/MBSwitch.h"
#include "MenuBar/Screens/Sync/SyncDashboardView.h"
#include "MenuBar/Screens/Sync/SyncScreenViewController.h"
#include "MenuBar/Shell/MenuBarPopoverController.h"
#include "MenuBar/Shell/MenuBarRootViewController.h"
#include "MenuBar/Shell/MenuBarShellController.h"
#include "ScreenTestHost.h"
#include "TestEnvironment.h"
#include "platform/CrashReportPresenter.h"
#include "platform/VirtualStatusItem.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QtTest>

#include <memory>

Q_DECLARE_METATYPE(QAccessible::Role)

namespace {

QAccessibleInterface *accessible(QObject *object)
{
    return QAccessible::queryAccessibleInterface(object);
}

QStringList actionsOf(QObject *object)
{
    return accessible(object)->actionInterface()->actionNames();
}

const QList<MBTabItem> kTabs { { QStringLiteral("同步"), {} }, { QStringLiteral("分享"), {} },
    { QStringLiteral("设置"), {} } };

// A row of the screen's tabs or the settings' column of sub-tabs, the first selected, with the
// index it reports.
struct Tabs
{
    explicit Tabs(const QString &kind)
    {
        if (kind == u"screen tabs") {
            auto *tabs = new MBTabBar;
            tabs->setItems(kTabs, 0);
            tabs->onSelect = [this](int index) { selected.append(index); };
            for (MBTabItemView *item : tabs->itemViews())
                items.append(item);
            bar.reset(tabs);
        } else {
            auto *tabs = new SettingsSubTabBar(kTabs);
            tabs->onSelect = [this](int index) { selected.append(index); };
            for (SettingsSubTabItemView *item : tabs->itemViews())
                items.append(item);
            bar.reset(tabs);
        }
    }

    std::unique_ptr<QWidget> bar;
    QList<QWidget *> items;
    QList<int> selected;
};

} // namespace

// What assistive technology gets of each kind of hand-drawn control: its role, its name, its state
// and the action a press does, as Qt's own widgets give them.
class TestAccessibility : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // As the popover does when it is made, before any view of it: every widget's interface made
    // from here on knows when a panel covers it.
    void initTestCase() { MBAccessibility::install(); }

    void init() { LanguageManager::switchLanguage(QStringLiteral("zh-Hans")); }

    // On/off controls are checkable, checked while on, and toggle as a click does while enabled.
    void toggle_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("on");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QAccessible::Role>("role");
        QTest::addColumn<bool>("onAfterAction");
        for (const bool enabled : { true, false }) {
            const char *state = enabled ? "" : ", disabled";
            for (const bool on : { false, true }) {
                const char *value = on ? "on" : "off";
                QTest::addRow("check box %s%s", value, state)
                    << "check box" << on << enabled << QAccessible::CheckBox << (enabled ? !on : on);
                QTest::addRow("radio button %s%s", value, state)
                    << "radio button" << on << enabled << QAccessible::RadioButton << (enabled || on);
                QTest::addRow("switch %s%s", value, state)
                    << "switch" << on << enabled << QAccessible::CheckBox << (enabled ? !on : on);
            }
        }
    }

    void toggle()
    {
        QFETCH(QString, kind);
        QFETCH(bool, on);
        QFETCH(bool, enabled);
        QFETCH(QAccessible::Role, role);
        QFETCH(bool, onAfterAction);
        std::unique_ptr<QWidget> control;
        std::function<bool()> isOn;
        if (kind == u"switch") {
            auto *toggle = new MBSwitch;
            toggle->setOn(on);
            isOn = [toggle] { return toggle->isOn(); };
            control.reset(toggle);
        } else {
            MBToggle *toggle = kind == u"check box" ? static_cast<MBToggle *>(new MBCheckbox) : new MBRadioButton;
            toggle->setTitle(QStringLiteral("记住密码"));
            toggle->setOn(on);
            isOn = [toggle] { return toggle->isOn(); };
            control.reset(toggle);
            QCOMPARE(accessible(toggle)->text(QAccessible::Name), QStringLiteral("记住密码"));
        }
        control->setEnabled(enabled);
        QAccessibleInterface *interface = accessible(control.get());
        QCOMPARE(interface->role(), role);
        QVERIFY(interface->state().checkable);
        QCOMPARE(bool(interface->state().checked), on);
        const QString toggleAction = QAccessibleActionInterface::toggleAction();
        QCOMPARE(actionsOf(control.get()).contains(toggleAction), enabled);
        interface->actionInterface()->doAction(toggleAction);
        QCOMPARE(isOn(), onAfterAction);
        QCOMPARE(bool(interface->state().checked), onAfterAction);
    }

    // A tile is named by its caption and figure; it is a button with a press action only while it
    // takes clicks.
    void tile_data()
    {
        QTest::addColumn<bool>("statusTile");
        QTest::addColumn<bool>("clickable");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QAccessible::Role>("role");
        QTest::addColumn<QString>("name");
        QTest::newRow("stat tile") << false << false << "1,284" << QAccessible::StaticText << "本地书签 1,284";
        QTest::newRow("stat tile, no figure yet") << false << false << "" << QAccessible::StaticText << "本地书签";
        QTest::newRow("stat tile, clickable") << false << true << "1,284" << QAccessible::Button << "本地书签 1,284";
        QTest::newRow("status tile") << true << false << "已同步" << QAccessible::StaticText << "本地书签 已同步";
    }

    void tile()
    {
        QFETCH(bool, statusTile);
        QFETCH(bool, clickable);
        QFETCH(QString, value);
        QFETCH(QAccessible::Role, role);
        QFETCH(QString, name);
        std::unique_ptr<QWidget> tile;
        int clicks = 0;
        if (statusTile) {
            auto *status = new MBStatusTile(QStringLiteral("本地书签"));
            status->setValue(value, MBStatusTile::DotState::connected);
            tile.reset(status);
        } else {
            auto *stat = new MBStatTile(QStringLiteral("--"), QStringLiteral("本地书签"));
            stat->setValue(value);
            if (clickable)
                stat->setOnClick([&clicks] { ++clicks; });
            tile.reset(stat);
        }
        QAccessibleInterface *interface = accessible(tile.get());
        QCOMPARE(interface->role(), role);
        QCOMPARE(interface->text(QAccessible::Name), name);
        const QString press = QAccessibleActionInterface::pressAction();
        QCOMPARE(actionsOf(tile.get()).contains(press), clickable);
        interface->actionInterface()->doAction(press);
        QCOMPARE(clicks, clickable ? 1 : 0);
    }

    // Tabs sit in a list of tabs, each named by its title and selectable, the shown one selected; a
    // press selects one as a click does.
    void tabs_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("screen tabs") << "screen tabs";
        QTest::newRow("settings sub-tabs") << "settings sub-tabs";
    }

    void tabs()
    {
        QFETCH(QString, kind);
        Tabs tabs(kind);
        QAccessibleInterface *list = accessible(tabs.bar.get());
        QCOMPARE(list->role(), QAccessible::PageTabList);
        QCOMPARE(tabs.items.size(), kTabs.size());
        const auto selectedTabs = [&tabs] {
            QList<int> selected;
            for (int i = 0; i < tabs.items.size(); ++i) {
                if (accessible(tabs.items.at(i))->state().selected)
                    selected.append(i);
            }
            return selected;
        };
        for (int i = 0; i < tabs.items.size(); ++i) {
            QAccessibleInterface *tab = accessible(tabs.items.at(i));
            QVERIFY(list->indexOfChild(tab) >= 0);
            QCOMPARE(tab->role(), QAccessible::PageTab);
            QCOMPARE(tab->text(QAccessible::Name), kTabs.at(i).title);
            QVERIFY(tab->state().selectable);
            QVERIFY(actionsOf(tabs.items.at(i)).contains(QAccessibleActionInterface::pressAction()));
        }
        QCOMPARE(selectedTabs(), QList { 0 });
        accessible(tabs.items.at(2))->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(tabs.selected, QList { 2 });
        QCOMPARE(selectedTabs(), QList { 2 });
    }

    // Controls named by what they act on, in the interface's language: the switch by its title,
    // the login fields by their placeholders, a row's buttons with their row, the popover's window
    // by the application.
    void names_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QAccessible::Role>("role");
        QTest::addColumn<QString>("name");
        const QString share = QStringLiteral("周末书单");
        const QString version = QStringLiteral("10:30");
        const QList<std::tuple<const char *, QAccessible::Role, QString, QString>> rows {
            { "auto-sync switch", QAccessible::CheckBox, QStringLiteral("自动同步"), QStringLiteral("Auto Sync") },
            { "email field", QAccessible::EditableText, QStringLiteral("用户邮箱"), QStringLiteral("Email") },
            { "password field", QAccessible::EditableText, QStringLiteral("请填写密码"), QStringLiteral("Password") },
            { "share copy", QAccessible::Button, QStringLiteral("复制链接 ") + share, QStringLiteral("Copy ") + share },
            { "share open", QAccessible::Button, QStringLiteral("打开 ") + share, QStringLiteral("Open ") + share },
            { "share delete", QAccessible::Button, QStringLiteral("删除 ") + share, QStringLiteral("Delete ") + share },
            { "version restore", QAccessible::Button, QStringLiteral("恢复 ") + version,
                QStringLiteral("Restore ") + version },
            { "version keep", QAccessible::Button, QStringLiteral("保存 ") + version,
                QStringLiteral("Save ") + version },
            { "popover window", QAccessible::Window, QStringLiteral("Verdane 书签同步"),
                QStringLiteral("Verdane Bookmark Sync") },
        };
        for (const auto &[control, role, chinese, english] : rows) {
            QTest::addRow("%s, zh-Hans", control) << "zh-Hans" << control << role << chinese;
            QTest::addRow("%s, en", control) << "en" << control << role << english;
        }
    }

    void names()
    {
        QFETCH(QString, language);
        QFETCH(QString, control);
        QFETCH(QAccessible::Role, role);
        QFETCH(QString, name);
        LanguageManager::switchLanguage(language);
        // The owners of the control, as the screens hold them.
        SyncDashboardView dashboard;
        dashboard.applyLocalizedText();
        ScreenTestHost screenHost;
        LoginScreenViewController login(&screenHost);
        login.view();
        ShareRowView shareRow;
        MBShareRecord record;
        record.title = QStringLiteral("周末书单");
        shareRow.configure(record);
        RecoverVersionRow versionRow(false);
        versionRow.configure(QStringLiteral("10:30"), { QStringLiteral("2026-12-17 10:30:00") }, false);
        FakeMenuBarHost shellHost;
        MenuBarShellController shell(shellHost, std::make_unique<VirtualStatusItem>());
        shell.start();
        const QHash<QString, QObject *> controls {
            { QStringLiteral("auto-sync switch"), dashboard.autoSyncSwitch() },
            { QStringLiteral("email field"), login.usernameField()->editor() },
            { QStringLiteral("password field"), login.passwordField()->editor() },
            { QStringLiteral("share copy"), shareRow.copyButton() },
            { QStringLiteral("share open"), shareRow.openButton() },
            { QStringLiteral("share delete"), shareRow.deleteButton() },
            { QStringLiteral("version restore"), versionRow.restoreButton() },
            { QStringLiteral("version keep"), versionRow.toggleSaveButton() },
            { QStringLiteral("popover window"), shell.popoverController().window() },
        };
        QAccessibleInterface *interface = accessible(controls.value(control));
        QCOMPARE(interface->role(), role);
        QCOMPARE(interface->text(QAccessible::Name), name);
    }

    // While a panel is up, the controls behind it are hidden from assistive technology and a press
    // from it acts on nothing there; the panel's own buttons act.
    void panel_controlsBehindItActOnNothing()
    {
        QWidget window;
        auto *row = new ShareRowView(&window);
        MBShareRecord record;
        record.title = QStringLiteral("周末书单");
        row->configure(record);
        row->resize(360, 80);
        int opened = 0;
        row->onOpen = [&opened] { ++opened; };
        window.resize(360, 240);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *panel = new MBModalPanel(QStringLiteral("删除该分享？"), new QLabel(QStringLiteral("此操作不可撤销。")),
            QStringLiteral("确认删除"), QStringLiteral("取消"));
        int cancelled = 0;
        panel->onSecondary = [&cancelled] { ++cancelled; };
        panel->present(row);

        QAccessibleInterface *open = accessible(row->openButton());
        QVERIFY(open->state().invisible);
        open->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        accessible(panel->secondaryButton())->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        // A press clicks a moment later; the panel's came after the one behind it.
        QTRY_COMPARE(cancelled, 1);
        QCOMPARE(opened, 0);
    }

    // While a panel is up, every widget of the window behind it, Qt's own included, is hidden from
    // assistive technology (invisible, so never showing, not focusable, no children such as a
    // list's items) and offers no action; an action asked all the same does nothing: the notice
    // pill opens no link, a field takes neither the focus nor text, a list does not open. Once the
    // panel goes they are back.
    void panel_widgetsBehindItHiddenAndInert_data()
    {
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<QString>("control");
        QTest::newRow("notice pill, behind the logout confirmation") << true << "notice pill";
        QTest::newRow("plain label, behind the logout confirmation") << true << "label";
        QTest::newRow("e-mail field, behind 找回密码") << false << "e-mail field";
        QTest::newRow("password field, behind 找回密码") << false << "password field";
        QTest::newRow("region list, behind 找回密码") << false << "region list";
        QTest::newRow("language list, behind 找回密码") << false << "language list";
    }

    void panel_widgetsBehindItHiddenAndInert()
    {
        QFETCH(bool, loggedIn);
        QFETCH(QString, control);
        AppState state;
        if (loggedIn)
            state.login = AppState::LoginState::loggedIn(QStringLiteral("a@example.com"));
        state.notices = { { QStringLiteral("n"), QStringLiteral("https://x.example"), {}, QStringLiteral("n") } };
        FakeMenuBarHost host(state);
        MenuBarShellController shell(host, std::make_unique<VirtualStatusItem>());
        shell.start();
        shell.simulateStatusItemClick();
        QWidget *window = shell.popoverController().window();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QObject *screen = shell.rootViewController().currentScreen();
        auto *sync = qobject_cast<SyncScreenViewController *>(screen);
        auto *login = qobject_cast<LoginScreenViewController *>(screen);
        QVERIFY(loggedIn ? sync != nullptr : login != nullptr);
        QHash<QString, QWidget *> controls { { QStringLiteral("notice pill"),
            shell.rootViewController().noticeBar()->pills().value(0) } };
        if (sync) {
            controls.insert(QStringLiteral("label"), sync->dashboard()->emailLabel());
        } else {
            controls.insert(QStringLiteral("e-mail field"), login->usernameField()->editor());
            controls.insert(QStringLiteral("password field"), login->passwordField()->editor());
            controls.insert(QStringLiteral("region list"), login->regionRow()->popup());
            controls.insert(QStringLiteral("language list"), login->languageRow()->popup());
        }
        QWidget *target = controls.value(control);
        QVERIFY(target);
        QAccessibleInterface *interface = accessible(target);
        const QStringList actions
            = interface->actionInterface() ? interface->actionInterface()->actionNames() : QStringList();
        // A list's items, as a screen reader may have kept them from before.
        QList<QAccessibleInterface *> items;
        if (QAccessibleInterface *list = qobject_cast<QComboBox *>(target) ? interface->child(0) : nullptr) {
            for (int row = 0; row < list->childCount(); ++row)
                items.append(list->child(row));
        }
        if (sync)
            sync->dashboard()->moreMenuButton()->onSelect(MBMoreMenuButton::Item::logout);
        else
            login->showPasswordReset();
        auto *panel = shell.rootViewController().view()->findChild<MBModalPanel *>();
        QVERIFY(panel && panel->isUp());
        // Whatever the panel does as it comes (its field takes the focus) is done once this has run.
        bool settled = false;
        QMetaObject::invokeMethod(
            window, [&settled] { settled = true; }, Qt::QueuedConnection);
        QTRY_VERIFY(settled);

        for (QWidget *widget : window->findChildren<QWidget *>()) {
            if (!widget->isVisible() || widget == panel || panel->isAncestorOf(widget) || widget->isAncestorOf(panel))
                continue;
            QAccessibleInterface *behind = accessible(widget);
            const QString name = QString::fromLatin1(widget->metaObject()->className());
            QVERIFY2(behind->state().invisible && !behind->state().focusable && behind->childCount() == 0,
                qPrintable(name));
            QVERIFY2(
                !behind->actionInterface() || behind->actionInterface()->actionNames().isEmpty(), qPrintable(name));
        }

        // What an action on the target would show: the focus, a link opened, a field's text, a list
        // open, its choice and its items.
        const auto effects = [&] {
            const auto *field = qobject_cast<QLineEdit *>(target);
            const auto *list = qobject_cast<QComboBox *>(target);
            QStringList shown { QString::number(target->hasFocus()), QString::number(host.openedURLs.size()),
                field ? field->text() : QString(), QString::number(list && list->view()->isVisible()),
                list ? list->currentText() : QString() };
            for (int row = 0; list && row < list->count(); ++row)
                shown.append(list->itemText(row));
            return shown;
        };
        const QStringList before = effects();
        for (const QString &action : actions)
            interface->actionInterface()->doAction(action);
        if (QAccessibleEditableTextInterface *text = interface->editableTextInterface()) {
            text->insertText(0, QStringLiteral("x"));
            text->replaceText(0, 0, QStringLiteral("y"));
        }
        interface->setText(QAccessible::Value, QStringLiteral("z"));
        for (QAccessibleInterface *item : std::as_const(items)) {
            item->setText(QAccessible::Name, QStringLiteral("z"));
            for (const QString &action : item->actionInterface()->actionNames())
                item->actionInterface()->doAction(action);
        }
        // A press clicks a moment later; the panel's came after the ones behind it.
        accessible(panel->secondaryButton())->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_VERIFY(!panel->isUp());
        QCOMPARE(effects(), before);

        QVERIFY(!interface->state().invisible);
        QCOMPARE(interface->actionInterface() ? interface->actionInterface()->actionNames() : QStringList(), actions);
    }

    // A toast raised over a panel, on the content the panel covers, lies over the backdrop: a screen
    // reader still reads it, while the label under the backdrop stays hidden.
    void panel_toastOverItStaysShown()
    {
        QWidget window;
        auto *content = new QWidget(&window);
        auto *label = new QLabel(QStringLiteral("同步状态"), content);
        window.resize(360, 240);
        content->resize(window.size());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *panel = new MBModalPanel(QStringLiteral("找回密码"), new QLabel(QStringLiteral("请输入邮箱地址")),
            QStringLiteral("提交"), QStringLiteral("取消"));
        panel->present(label);
        MBToast::show(QStringLiteral("请输入邮箱地址"), MBToast::Kind::error, content);
        auto *toast = window.findChild<MBToast *>();
        QVERIFY(toast);
        QVERIFY(!accessible(toast)->state().invisible);
        QVERIFY(accessible(label)->state().invisible);
    }

    // Qt deletes a widget's interfaces as it quits, in no set order: the one that hides what a panel
    // covers still names its widget once the widget's own interface is gone.
    void coveredInterface_widgetsOwnGoneFirst_stillNamesTheWidget()
    {
        QLabel label(QStringLiteral("同步状态"));
        QAccessibleInterface *shown = accessible(&label);
        const QAccessible::Id shownId = QAccessible::uniqueId(shown);
        // The widget's own interface, kept beside the one handed out, a little before it.
        QAccessible::Id ownId = 0;
        for (QAccessible::Id id = shownId - 1; !ownId && id + 1000 > shownId; --id) {
            const QAccessibleInterface *other = QAccessible::accessibleInterface(id);
            if (other && other->object() == &label)
                ownId = id;
        }
        QVERIFY(ownId);
        QAccessible::deleteAccessibleInterface(ownId);
        QCOMPARE(shown->object(), &label);
        QAccessible::deleteAccessibleInterface(shownId);
    }

    // The crash-report offer's e-mail field and log view are named in the interface's language.
    void crashReportOffer_fieldsNamed_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("log");
        QTest::newRow("zh-Hans") << "zh-Hans" << QStringLiteral("你的邮箱（可选）")
                                 << QStringLiteral("已保存一份崩溃报告。是否发送给我们以便查找原因？");
        QTest::newRow("en") << "en" << QStringLiteral("Your e-mail address (optional)")
                            << QStringLiteral("A crash report was saved. Send it so we can find the cause?");
    }

    void crashReportOffer_fieldsNamed()
    {
        QFETCH(QString, language);
        QFETCH(QString, email);
        QFETCH(QString, log);
        LanguageManager::switchLanguage(language);
        const QByteArray autoAnswer = qgetenv("VERDANE_AUTO_ANSWER_ALERTS");
        qunsetenv("VERDANE_AUTO_ANSWER_ALERTS");
        CrashReportPresenter::setCurrent(nullptr);
        // Reads the names once the offer shows, then declines it.
        class OnShow : public QObject
        {
        public:
            QStringList names;
            bool eventFilter(QObject *watched, QEvent *event) override
            {
                auto *dialog = qobject_cast<QDialog *>(watched);
                if (event->type() == QEvent::Show && dialog) {
                    QMetaObject::invokeMethod(
                        this,
                        [this, dialog] {
                            names = { accessible(dialog->findChild<QLineEdit *>())->text(QAccessible::Name),
                                accessible(dialog->findChild<QPlainTextEdit *>())->text(QAccessible::Name) };
                            dialog->reject();
                        },
                        Qt::QueuedConnection);
                }
                return false;
            }
        } onShow;
        qApp->installEventFilter(&onShow);
        CrashReportOffer offer;
        offer.logText = QStringLiteral("Thread 0 crashed");
        CrashReportPresenter::current().present(offer);
        qApp->removeEventFilter(&onShow);
        if (!autoAnswer.isNull())
            qputenv("VERDANE_AUTO_ANSWER_ALERTS", autoAnswer);
        QCOMPARE(onShow.names, QStringList({ email, log }));
    }
};

VERDANE_WIDGET_TEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
