#pragma once

#include <QAccessible>
#include <QString>

#include <functional>

class QObject;
class QWidget;

// Tells assistive technology what the hand-drawn controls are, as Qt's own widgets do: each names
// itself (its accessible name), and the interfaces made here give its role, its state and the
// action a press does. The kit's own controls are served by the kit's factory; a control made
// elsewhere installs a factory of its own (installFactory below) that makes these.
namespace MBAccessibility {

// Installs the kit's accessibility factory; every hand-drawn control calls it when made.
void install();
// Installs `factory` for interfaces of controls made elsewhere. Every widget's interface, whichever
// factory makes it, is hidden while a panel covers the widget (MBCoveredAccessible).
void installFactory(QAccessible::InterfaceFactory factory);

// An on/off control (check box, radio button, switch): checkable, checked while `isOn`; its
// toggle action does what a click does (`toggle`).
QAccessibleInterface *toggle(
    QWidget *control, QAccessible::Role role, std::function<bool()> isOn, std::function<void()> toggle);
// A tab of a row or column of tabs: selectable, selected while `isSelected`; its press action
// does what a click does (`select`).
QAccessibleInterface *tab(QWidget *control, std::function<bool()> isSelected, std::function<void()> select);
// A row or column of tabs.
QAccessibleInterface *tabList(QWidget *bar);

// Tells assistive technology that `control`'s checked or selected state changed.
void checkedChanged(QObject *control);
void selectedChanged(QObject *control);

// A name in two parts: what the control is or does, then what it is about where that is known
// ("本地书签 1,284", or a row's button "删除 <title>").
QString twoPartName(const QString &what, const QString &about);

} // namespace MBAccessibility
