#pragma once

#include "MenuBar/Components/MBModalPanel.h"
#include "MenuBar/Components/MBToast.h"

#include <QCoreApplication>
#include <QWidget>

// What a screen shows over its view: the latest toast and the open panel.
namespace ScreenProbe {

inline MBToast *toastIn(QWidget *host)
{
    const QList<MBToast *> toasts = host->findChildren<MBToast *>(Qt::FindDirectChildrenOnly);
    return toasts.isEmpty() ? nullptr : toasts.last();
}

inline MBModalPanel *openPanel(QWidget *view)
{
    for (MBModalPanel *panel : view->findChildren<MBModalPanel *>(Qt::FindDirectChildrenOnly)) {
        if (panel->isVisibleTo(view))
            return panel;
    }
    return nullptr;
}

// Lets finished host answers reach the screen.
inline void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace ScreenProbe
