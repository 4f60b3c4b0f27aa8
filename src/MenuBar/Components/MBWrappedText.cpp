/*
 * Breaks a text into lines once, in the constructor, and keeps the layout, so draw() paints the
 * same lines that were measured.
 */
#include "MBWrappedText.h"

#include <QPainter>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace {

// Line feeds end a line, as they do in a label.
QString withLineSeparators(QString text)
{
    // QTextLayout does not break at a line feed, but it does at the Unicode line separator. The
    // replacement is one character for one, so text positions stay the same.
    return text.replace(QLatin1Char('\n'), QChar::LineSeparator);
}

} // namespace

MBWrappedText::MBWrappedText(const QString &text, const QFont &font, qreal width, Qt::Alignment alignment)
    : m_layout(withLineSeparators(text), font)
{
    QTextOption option(alignment & Qt::AlignHorizontal_Mask);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setUseDesignMetrics(true);
    m_layout.setTextOption(option);
    m_layout.setCacheEnabled(true);
    qreal y = 0;
    qreal widest = 0;
    m_layout.beginLayout();
    // createLine() returns an invalid line once the text is used up. Each line is placed at the
    // summed height of those before it.
    for (QTextLine line = m_layout.createLine(); line.isValid(); line = m_layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
        widest = std::max(widest, line.naturalTextWidth());
    }
    m_layout.endLayout();
    m_naturalWidth = std::ceil(widest);
    m_height = std::ceil(y);
}

void MBWrappedText::draw(QPainter &painter, const QPointF &topLeft, const QColor &color) const
{
    painter.save();
    painter.setPen(color);
    m_layout.draw(&painter, topLeft);
    painter.restore();
}
