#pragma once

#include <QWidget>

// The outermost view below `widget`'s window: the whole content a panel or the focus ring lies
// over. A window, or a widget without one, is its own.
inline QWidget *MBContentRoot(QWidget *widget)
{
    while (widget->parentWidget() && !widget->parentWidget()->isWindow())
        widget = widget->parentWidget();
    return widget;
}
