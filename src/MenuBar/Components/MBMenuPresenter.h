#pragma once

#include <QPoint>

#include <functional>

class QAction;
class QMenu;

// Pops a menu up and waits for the choice. Tests answer in place of the user by installing their
// own presenter.
class MBMenuPresenter
{
public:
    MBMenuPresenter() = delete;

    using Presenter = std::function<QAction *(QMenu &menu, const QPoint &globalTopLeft)>;

    // The chosen action, or none when the menu closed without a choice.
    static QAction *popUp(QMenu &menu, const QPoint &globalTopLeft);
    // An empty presenter brings back the real menu.
    static void setPresenter(Presenter presenter);
};
