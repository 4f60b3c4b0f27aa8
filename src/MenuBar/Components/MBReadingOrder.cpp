/*
 * Walks a widget tree and flattens its shown controls into one list ordered by position, which
 * neighbour then steps through in a circle. Each container is resolved on its own, in its own
 * coordinates, before it takes its place as one part among its siblings. Nothing is cached, so
 * each call works from the current layout.
 */
#include "MBReadingOrder.h"

#include <QWidget>

#include <algorithm>

namespace {

struct Part
{
    QRect frame;
    QList<QWidget *> controls;
};

// The first sort brings parts of one row next to each other. With tops 0, 10 and 20 and a first
// height of 20, the first two form a row and the third starts the next.
void sortIntoRows(QList<Part> &parts)
{
    std::stable_sort(parts.begin(), parts.end(), [](const Part &a, const Part &b) {
        return a.frame.top() != b.frame.top() ? a.frame.top() < b.frame.top() : a.frame.left() < b.frame.left();
    });
    for (auto row = parts.begin(); row != parts.end();) {
        // The row holds at least its topmost part, even one of no height.
        const int rowBottom = row->frame.top() + row->frame.height();
        const auto end = std::find_if(
            std::next(row), parts.end(), [rowBottom](const Part &part) { return part.frame.top() >= rowBottom; });
        std::stable_sort(row, end, [](const Part &a, const Part &b) { return a.frame.left() < b.frame.left(); });
        row = end;
    }
}

QList<QWidget *> collect(const QWidget *container, const QWidget *current)
{
    QList<Part> parts;
    for (QObject *object : container->children()) {
        if (!object->isWidgetType())
            continue;
        auto *child = static_cast<QWidget *>(object);
        if (child->isWindow() || !child->isVisibleTo(container))
            continue;
        QList<QWidget *> controls;
        if (child == current || MBReadingOrder::takesTab(child))
            controls.append(child);
        controls += collect(child, current);
        if (!controls.isEmpty())
            parts.append({ child->geometry(), controls });
    }
    sortIntoRows(parts);
    QList<QWidget *> order;
    for (const Part &part : std::as_const(parts))
        order += part.controls;
    return order;
}

} // namespace

// A widget with a focus proxy passes the focus on, so it is no stop of its own.
bool MBReadingOrder::takesTab(const QWidget *widget)
{
    return widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy();
}

QList<QWidget *> MBReadingOrder::controls(QWidget *root, const QWidget *current)
{
    return collect(root, current);
}

QWidget *MBReadingOrder::neighbour(QWidget *root, const QWidget *current, bool forward)
{
    const QList<QWidget *> order = controls(root, current);
    const qsizetype count = order.size();
    const qsizetype at = order.indexOf(current);
    // The last step comes back to current itself: of three controls with current at 1, going back
    // tries 0, 2, then 1.
    for (qsizetype step = 1; step <= count; ++step) {
        const qsizetype index
            = at < 0 ? (forward ? step - 1 : count - step) : (at + (forward ? step : count - step)) % count;
        if (takesTab(order.at(index)))
            return order.at(index);
    }
    return nullptr;
}
