/*
 * Measures a view by laying it out at the popover width, reading where its children end, and then
 * putting its geometry back.
 */
#include "MBTextMeasure.h"

#include "MBMetrics.h"

#include <QCoreApplication>
#include <QLayout>
#include <QResizeEvent>
#include <QWidget>

#include <algorithm>

namespace {

constexpr int probeHeight = 4000;

// Lays the view out at `size` now, shown or not: hidden widgets otherwise defer their resize event.
void layOut(QWidget *view, const QSize &size)
{
    const QSize old = view->size();
    view->resize(size);
    if (view->layout())
        view->layout()->activate();
    // A visible view has already had this event from resize(), so its handler can run twice.
    QResizeEvent event(size, old);
    QCoreApplication::sendEvent(view, &event);
}

} // namespace

qreal MBTextMeasure::naturalHeight(QWidget *view)
{
    const QRect remembered = view->geometry();
    layOut(view, QSize(int(MBMetrics::popoverWidth), probeHeight));
    int height = 0;
    for (const QWidget *child : view->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        // Child windows are positioned on the screen, not inside the view.
        if (!child->isWindow())
            height = std::max(height, child->geometry().y() + child->geometry().height());
    }
    view->setGeometry(remembered);
    // Restoring the geometry alone would leave the children of a hidden view arranged for the
    // probe size.
    layOut(view, remembered.size());
    return height;
}
