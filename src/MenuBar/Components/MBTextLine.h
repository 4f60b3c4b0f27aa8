#pragma once

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QRectF>
#include <QString>

// Draws one line of plain text into `rect`, ended with an ellipsis when it does not fit (or simply
// cut at the edge when `elide` is false).
inline void MBDrawTextLine(QPainter &painter, const QRectF &rect, const QString &text, const QFont &font,
    const QColor &color, Qt::Alignment alignment, bool elide = true)
{
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    painter.setClipRect(rect, Qt::IntersectClip);
    const QString shown
        = elide ? QFontMetricsF(font).elidedText(text, Qt::ElideRight, rect.width(), Qt::TextSingleLine) : text;
    painter.drawText(rect, int(alignment) | Qt::TextSingleLine, shown);
    painter.restore();
}
