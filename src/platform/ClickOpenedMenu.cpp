#include "ClickOpenedMenu.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>

void ClickOpenedMenu::popup(QMenu *menu, const QPoint &pos)
{
    new ClickOpenedMenu(menu, pos);
    menu->popup(pos);
}

ClickOpenedMenu::ClickOpenedMenu(QMenu *menu, const QPoint &pressPos)
    : QObject(menu)
    , m_menu(menu)
    , m_pressPos(pressPos)
{
    // The menu's lines are widgets of their own: their events pass the application first.
    qApp->installEventFilter(this);
    connect(menu, &QMenu::aboutToHide, this, &ClickOpenedMenu::finish);
}

bool ClickOpenedMenu::isInMenu(QObject *object) const
{
    for (QObject *o = object; o; o = o->parent()) {
        if (o == m_menu)
            return true;
    }
    return false;
}

bool ClickOpenedMenu::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if ((type != QEvent::MouseMove && type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease)
        || !isInMenu(watched))
        return false;
    const QPoint pos = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
    const bool moved = (pos - m_pressPos).manhattanLength() > QApplication::startDragDistance();
    if (type == QEvent::MouseButtonRelease && !moved) {
        finish();
        return true;
    }
    // A drag onto a line or a new press: from here on the menu behaves as usual.
    if (moved || type == QEvent::MouseButtonPress)
        finish();
    return false;
}

void ClickOpenedMenu::finish()
{
    qApp->removeEventFilter(this);
    deleteLater();
}
