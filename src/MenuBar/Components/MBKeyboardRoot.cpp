/*
 * Steers Tab within a window's content and finds the nearest marked ancestor to which the focus
 * can fall back.
 */
#include "MBKeyboardRoot.h"

#include "MBReadingOrder.h"

namespace {
constexpr char kFocusHome[] = "mbFocusHome";
}

MBKeyboardRoot::MBKeyboardRoot(QWidget *parent)
    : QWidget(parent)
{
    makeFocusHome(this);
}

void MBKeyboardRoot::makeFocusHome(QWidget *view)
{
    view->setProperty(kFocusHome, true);
}

QWidget *MBKeyboardRoot::focusHomeOf(QWidget *widget)
{
    // The window itself is still checked, but the walk never crosses into its parent window.
    for (; widget; widget = widget->isWindow() ? nullptr : widget->parentWidget()) {
        if (widget->property(kFocusHome).toBool())
            return widget;
    }
    return nullptr;
}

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
    // Reporting the move as handled in either case keeps Qt from continuing it in the parent.
    return true;
}
