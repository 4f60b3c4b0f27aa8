/*
 * Filters a watched panel's events: losing its parent schedules its deletion, and the filter, its
 * child, goes with it.
 */
#include "MBPanelReaper.h"

#include <QEvent>
#include <QWidget>

void MBPanelReaper::watch(QWidget *panel)
{
    panel->installEventFilter(new MBPanelReaper(panel));
}

bool MBPanelReaper::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ParentChange && !static_cast<QWidget *>(watched)->parentWidget())
        watched->deleteLater();
    return QObject::eventFilter(watched, event);
}
