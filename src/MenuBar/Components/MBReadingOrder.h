#pragma once

#include <QList>

class QWidget;

// The order in which Tab visits the controls of a view: its parts top to bottom and, within a row,
// left to right, each part's own controls in the same order before the next part's. Parts side by
// side form a row when each begins above the bottom of the row's topmost one.
class MBReadingOrder
{
public:
    // The shown controls under `root` that take Tab, in reading order. `current`, when it is shown
    // under root, keeps its place among them though it may take no Tab.
    static QList<QWidget *> controls(QWidget *root, const QWidget *current = nullptr);
    // Where Tab (`forward`) or Shift+Tab moves the focus from `current` inside `root`, round from
    // one end to the other; from anything else in root, to the first or the last control. nullptr
    // when root holds no control that takes Tab.
    static QWidget *neighbour(QWidget *root, const QWidget *current, bool forward);
    static bool takesTab(const QWidget *widget);
};
