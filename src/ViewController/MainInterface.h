#pragma once

#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <memory>

class ViewController;

// The legacy window and its status menu, as the application's interface file made them: a hidden
// window with the login form, the region pop-up "RegionSelector", the language pop-up
// "LanguageSelector" and the connection line, and the menu with the login, download, upload and
// exit items (their action names in the "selector" property). Widgets are named as the
// controller's outlets.
class MainInterface
{
public:
    MainInterface() = delete;

    struct Objects
    {
        std::unique_ptr<QWidget> window;
        QPointer<QMenu> myMenu;
    };
    static Objects make();
    // Makes the window the controller's view and connects outlets and actions.
    static void connect(ViewController &controller, const Objects &objects);
};
