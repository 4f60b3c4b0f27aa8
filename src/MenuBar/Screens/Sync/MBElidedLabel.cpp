/*
 * Keeps the full text apart from the text on display: setFullText stores it, and a resize cuts it
 * again from the stored copy, so widening the label brings back what a narrower width had removed.
 */
#include "MBElidedLabel.h"

#include "MenuBar/DesignSystem/MBFont.h"

#include <QFontMetricsF>

MBElidedLabel::MBElidedLabel(const QFont &font, const QColor &color, QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setFont(font);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, color);
    setPalette(palette);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void MBElidedLabel::setFullText(const QString &text)
{
    m_fullText = text;
    elide();
}

qreal MBElidedLabel::naturalWidth() const
{
    return MBFont::textWidth(m_fullText, font());
}

void MBElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    elide();
}

void MBElidedLabel::elide()
{
    setText(QFontMetricsF(font()).elidedText(m_fullText, Qt::ElideRight, width()));
}
