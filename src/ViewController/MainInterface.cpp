/*
 * Builds the login window and its four-item menu in code, then ties them to a controller. make()
 * gives each widget an object name and each menu item a selector; connect() uses these strings to
 * find the widgets, fill the controller's outlets and route clicks to its methods. The strings are
 * therefore the contract between the two halves and must stay equal on both sides. Call make()
 * first and pass its result to connect() while the window still exists. From then on an event
 * filter tells the controller whenever the window is shown.
 */
#include "MainInterface.h"

#include "MenuBar/DesignSystem/MBLocalization.h"
#include "ViewController.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

namespace {

// Relabels the form each time the window is about to show.
class AppearanceWatcher final : public QObject
{
public:
    // The parent owns the filter, while the controller is held through a guarded pointer, since
    // the window may outlive it.
    AppearanceWatcher(ViewController &controller, QObject *parent)
        : QObject(parent)
        , m_controller(&controller)
    { }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && m_controller)
            m_controller->viewWillAppear();
        // The event is only observed; the base class lets it pass on to the window.
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<ViewController> m_controller;
};

// The object name is the key that connect() searches for, so renaming a widget here without
// changing it there would leave a null outlet.
template <typename Widget> Widget *named(QWidget *parent, const char *name)
{
    auto *widget = new Widget(parent);
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// Creates the item with a label and a selector, but no connection; connect() adds that later by
// comparing selectors.
QAction *menuItem(QMenu *menu, const QString &selector, const QString &key)
{
    QAction *item = ViewController::makeMenuLineItem(menu, selector);
    ViewController::setPlainTitle(item, MBS(key, QString()));
    menu->addAction(item);
    return item;
}

} // namespace

MainInterface::Objects MainInterface::make()
{
    auto window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("Verdane"));
    auto *form = new QGridLayout(window.get());

    form->addWidget(named<QLabel>(window.get(), "userNameLabel"), 0, 0);
    form->addWidget(named<QLineEdit>(window.get(), "userName"), 0, 1);
    form->addWidget(named<QLabel>(window.get(), "passwordLabel"), 1, 0);
    auto *password = named<QLineEdit>(window.get(), "password");
    password->setEchoMode(QLineEdit::Password);
    form->addWidget(password, 1, 1);

    auto *regions = named<QComboBox>(window.get(), "RegionSelector");
    // The visible text is localized while the item data holds the fixed identifier, so the choice
    // can be read independently of the language.
    for (const auto &[identifier, key] : { std::pair { "china_mainland", "region.china" },
             std::pair { "international", "region.oversea" }, std::pair { "local", "region.local" } })
        regions->addItem(MBS(QLatin1String(key), QString()), QLatin1String(identifier));
    form->addWidget(regions, 2, 0);
    // Left without entries here, just as the login and register buttons get no text in this
    // function.
    form->addWidget(named<QComboBox>(window.get(), "LanguageSelector"), 2, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(named<QPushButton>(window.get(), "loginButton"));
    buttons->addWidget(named<QPushButton>(window.get(), "registerButton"));
    auto *help = named<QPushButton>(window.get(), "helpButton");
    help->setText(QStringLiteral("?"));
    buttons->addWidget(help);
    form->addLayout(buttons, 3, 0, 1, 2);

    auto *connection = named<QLabel>(window.get(), "connectionStatusLabel");
    connection->setTextFormat(Qt::PlainText);
    form->addWidget(connection, 4, 0, 1, 2);
    // Plain text keeps names and messages from being read as markup. The loop has to run before
    // the menu is made: the menu's lines are labels too and need rich text, and a search through
    // the window's children could reach them.
    for (auto *label : window->findChildren<QLabel *>())
        label->setTextFormat(Qt::PlainText);

    // The window is the menu's parent and deletes it, which is why the returned structure only
    // observes the menu through a QPointer.
    auto *menu = new QMenu(window.get());
    menuItem(menu, QStringLiteral("FirstMenuClick:"), QStringLiteral("menu.login"));
    menuItem(menu, QStringLiteral("ManualDownload:"), QStringLiteral("menu.download"));
    menuItem(menu, QStringLiteral("ManualUpload:"), QStringLiteral("menu.upload"));
    menuItem(menu, QStringLiteral("ExitClick:"), QStringLiteral("menu.exit"));
    return { std::move(window), menu };
}

// Fills the outlets before wiring, because the connections below use them directly. The objects
// stay owned by the caller.
void MainInterface::connect(ViewController &controller, const Objects &objects)
{
    QWidget *window = objects.window.get();
    controller.setView(window);
    controller.myMenu = objects.myMenu;
    controller.userName = window->findChild<QLineEdit *>(QStringLiteral("userName"));
    controller.password = window->findChild<QLineEdit *>(QStringLiteral("password"));
    controller.userNameLabel = window->findChild<QLabel *>(QStringLiteral("userNameLabel"));
    controller.passwordLabel = window->findChild<QLabel *>(QStringLiteral("passwordLabel"));
    controller.loginButton = window->findChild<QPushButton *>(QStringLiteral("loginButton"));
    controller.registerButton = window->findChild<QPushButton *>(QStringLiteral("registerButton"));
    controller.connectionStatusLabel = window->findChild<QLabel *>(QStringLiteral("connectionStatusLabel"));

    ViewController *target = &controller;
    // Pressing Return in either field acts like the login button. The controller is the context of
    // this connection, as of those below, so they end when it is destroyed.
    for (QLineEdit *field : { controller.userName.data(), controller.password.data() })
        QObject::connect(field, &QLineEdit::returnPressed, target, [target, field] { target->OnLoginClick1(field); });
    QObject::connect(controller.loginButton, &QPushButton::clicked, target,
        [target, button = controller.loginButton] { target->OnLoginClick1(button); });
    QObject::connect(controller.registerButton, &QPushButton::clicked, target,
        [target, button = controller.registerButton] { target->OnRegister(button); });
    auto *help = window->findChild<QPushButton *>(QStringLiteral("helpButton"));
    QObject::connect(help, &QPushButton::clicked, target, [target, help] { target->helpBtn(help); });
    auto *regions = window->findChild<QComboBox *>(QStringLiteral("RegionSelector"));
    // activated() is sent only when the user picks an entry, so setting the index or refilling the
    // list from code does not call the handler.
    QObject::connect(
        regions, &QComboBox::activated, target, [target, regions] { target->regionSelectionChanged(regions); });
    auto *languages = window->findChild<QComboBox *>(QStringLiteral("LanguageSelector"));
    QObject::connect(
        languages, &QComboBox::activated, target, [target, languages] { target->languageSelectionChanged(languages); });

    // Pairs each selector with the controller method to run. Items added to the menu later are not
    // covered and must connect themselves.
    const QList<std::pair<QString, void (ViewController::*)(QObject *)>> actions {
        { QStringLiteral("FirstMenuClick:"), &ViewController::FirstMenuClick },
        { QStringLiteral("ManualDownload:"), &ViewController::ManualDownload },
        { QStringLiteral("ManualUpload:"), &ViewController::ManualUpload },
        { QStringLiteral("ExitClick:"), &ViewController::ExitClick },
    };
    for (QAction *item : objects.myMenu->actions()) {
        for (const auto &[selector, action] : actions) {
            // An item whose selector is not in the table stays unconnected. The item is passed to
            // the method as the sender.
            if (item->property("selector").toString() == selector)
                QObject::connect(
                    item, &QAction::triggered, target, [target, item, action] { (target->*action)(item); });
        }
    }
    window->installEventFilter(new AppearanceWatcher(controller, window));
}
