#include "MBKeyboardRoot.h"

#include "MBReadingOrder.h"

bool MBKeyboardRoot::focusNextPrevChild(bool next)
{
    const QWidget *current = focusWidget();
    if (current && isAncestorOf(current) && (!current->isVisible() || !current->isEnabled())) {
        setFocus(Qt::OtherFocusReason);
        return true;
    }
    QWidget *target = MBReadingOrder::neighbour(this, current, next);
    if (!target)
        return false;
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}
