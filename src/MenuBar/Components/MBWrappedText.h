#pragma once

#include <QColor>
#include <QFont>
#include <QTextLayout>

class QPainter;

// A text wrapped to a width the way the popover's message blocks show it: at word boundaries, and
// anywhere inside a word that is wider than the line (a long address, a run of letters). The lines
// come from the font's design metrics, so they break at the same places at every scale, and the
// size measured is the size drawn.
class MBWrappedText
{
public:
    MBWrappedText(const QString &text, const QFont &font, qreal width, Qt::Alignment alignment = Qt::AlignLeft);

    // The widest line and the height of all lines, each rounded up to whole points.
    qreal naturalWidth() const { return m_naturalWidth; }
    qreal height() const { return m_height; }
    int lineCount() const { return m_layout.lineCount(); }

    // Draws the lines with their top-left corner at `topLeft`; each line is aligned within the width
    // the text was wrapped to.
    void draw(QPainter &painter, const QPointF &topLeft, const QColor &color) const;

private:
    QTextLayout m_layout;
    qreal m_naturalWidth = 0;
    qreal m_height = 0;
};
