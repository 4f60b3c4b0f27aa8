#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>

class QMenu;

// A menu opened by the press of a click on a status icon. The release of that click, where the
// press was, leaves the menu open for a choice; a release after the pointer moved, or a second
// click, picks a line as usual.
class ClickOpenedMenu : public QObject
{
    Q_OBJECT

public:
    // Shows `menu` at `pos` (global coordinates), where the pointer was pressed.
    static void popup(QMenu *menu, const QPoint &pos);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ClickOpenedMenu(QMenu *menu, const QPoint &pressPos);
    bool isInMenu(QObject *object) const;
    void finish();

    QPointer<QMenu> m_menu;
    QPoint m_pressPos;
};
