#pragma once

#include <QPointF>
#include <QRectF>

// Geometry given with the y axis pointing up from the bottom edge (points, rectangles, offsets),
// turned into Qt's y-down coordinates inside a box of `height`. The one place where y flips.
namespace MBFlip {

inline QPointF point(const QPointF &upPoint, qreal height)
{
    return { upPoint.x(), height - upPoint.y() };
}

inline QRectF rect(const QRectF &upRect, qreal height)
{
    return { upRect.x(), height - upRect.y() - upRect.height(), upRect.width(), upRect.height() };
}

inline QPointF offset(const QPointF &upOffset)
{
    return { upOffset.x(), -upOffset.y() };
}

} // namespace MBFlip
