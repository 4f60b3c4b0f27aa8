#pragma once

#include <QColor>
#include <QMarginsF>
#include <QPointF>
#include <QRectF>

class QPainter;

// The look of a layer-backed control's box: fill, a border laid inside the bounds, corner radius
// and a blurred drop shadow. Every control paints its box through this one painter.
struct MBLayerLook
{
    QColor fill;
    QColor borderColor;
    qreal borderWidth = 0;
    qreal cornerRadius = 0;
    QColor shadowColor;
    qreal shadowOpacity = 0;
    qreal shadowRadius = 0;
    // With the y axis pointing up: a negative y lets the shadow fall below the box.
    QPointF shadowOffset;

    // The shadow (when it has opacity), then the fill, then the border, of a box at `bounds`.
    void paint(QPainter &painter, const QRectF &bounds) const;
    // The shadow alone.
    void paintShadow(QPainter &painter, const QRectF &bounds) const;
    // How far the shadow reaches beyond each edge of the box.
    QMarginsF shadowMargins() const;
};
