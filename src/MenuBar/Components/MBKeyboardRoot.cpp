#include "MBKeyboardRoot.h"

#include "MBReadingOrder.h"

bool MBKeyboardRoot::focusNextPrevChild(bool next)
{
    const QWidget *current = focusWidget();
    QWidget *target = current && isAncestorOf(current) && !current->isVisible()
        ? nullptr
        : MBReadingOrder::neighbour(this, current, next);
    if (target)
        target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    else
        setFocus(Qt::OtherFocusReason);
    return true;
}
