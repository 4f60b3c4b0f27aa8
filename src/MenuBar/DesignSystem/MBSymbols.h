#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRectF>
#include <QString>

class QPainter;

// Symbol images drawn from our own SVG files (":/symbols/<name>.svg"): the interface symbols, the
// status image "Icon" and the language flags ("flag_cn", ...). A symbol drawn with a tint is a
// template: its black ink takes the tint and its white parts stay clear; without a tint it keeps its
// own colours. Heavier weights draw thicker strokes.
class MBSymbols
{
public:
    MBSymbols() = delete;

    static bool contains(const QString &name);
    // The symbol at `px` x `px` pixels in `tint` (as drawn when the tint is invalid); a null image
    // for a name we have no symbol of.
    static QImage image(
        const QString &name, int px, const QColor &tint = QColor(), QFont::Weight weight = QFont::Normal);
    // Draws the symbol into `rect` at the painter's resolution; nothing for an unknown name.
    static void paint(QPainter &painter, const QString &name, const QRectF &rect, const QColor &tint,
        QFont::Weight weight = QFont::Normal);
};
