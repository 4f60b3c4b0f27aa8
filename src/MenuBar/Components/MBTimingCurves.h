#pragma once

#include <QEasingCurve>
#include <QPointF>

// The standard ease-in-ease-out timing curve: a cubic Bézier through (0.42, 0) and (0.58, 1).
inline QEasingCurve MBEaseInEaseOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

// The default timing curve of view animations: a cubic Bézier through (0.25, 0.1) and (0.25, 1).
inline QEasingCurve MBDefaultTiming()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.25, 0.1), QPointF(0.25, 1), QPointF(1, 1));
    return curve;
}
