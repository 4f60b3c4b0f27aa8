/*
 * Keeps the symbol name and tint given at construction and passes both to MBSymbols on each
 * repaint, with the widget's whole rectangle as the area to draw in.
 */
#include "MBSymbolView.h"

#include "MBAccessibility.h"
#include "MenuBar/DesignSystem/MBSymbols.h"

#include <QPainter>

MBSymbolView::MBSymbolView(const QString &symbolName, const QColor &tint, const QString &description, QWidget *parent)
    : QWidget(parent)
    , m_symbolName(symbolName)
    , m_tint(tint)
{
    MBAccessibility::install();
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(description);
}

void MBSymbolView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    MBSymbols::paint(painter, m_symbolName, rect(), m_tint);
}
