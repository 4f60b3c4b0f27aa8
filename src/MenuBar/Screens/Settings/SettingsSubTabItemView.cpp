/*
 * Draws one sub-tab and suggests its size, leaving the choice of the selected item to the bar.
 * setSelected() stores the flag, which paintEvent reads for the background.
 */
#include "SettingsSubTabItemView.h"

#include "MenuBar/Components/MBAccessibility.h"
#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBFont.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace {
constexpr int kMaxLines = 2;
}

SettingsSubTabItemView::SettingsSubTabItemView(const MBTabItem &item, QWidget *parent)
    : MBHoverButton(true, parent)
{
    setText(item.title);
    setAccessibleName(item.title);
}

void SettingsSubTabItemView::setSelected(bool selected)
{
    // The bar calls this on all its items at each selection, so only those that change are
    // repainted and announced.
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
    MBAccessibility::selectedChanged(this);
}

QSize SettingsSubTabItemView::sizeHint() const
{
    const qreal textWidth = QFontMetricsF(MBFont::settingsTabItem()).horizontalAdvance(text());
    // Measured on one line: a title 50 wide gives 50 + 2 * 15 = 80, while one 20 wide gives 50 and
    // is raised to 65.
    return { int(std::ceil(std::max(itemMinWidth, textWidth + 2 * itemPaddingH))), int(itemHeight) };
}

void SettingsSubTabItemView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (m_selected)
        painter.fillRect(rect(), MBColor::tabActiveBackground());
    // Word-wrapped, centred, cut after the second line.
    const QRectF box(itemPaddingH, 0, width() - 2 * itemPaddingH, height());
    QTextLayout layout(text(), MBFont::settingsTabItem());
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    int lines = 0;
    while (lines < kMaxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width decides where the line breaks, so it is set before the height is read and the
        // next line is created.
        line.setLineWidth(box.width());
        line.setPosition(QPointF(0, y));
        y += line.height();
        ++lines;
    }
    layout.endLayout();
    painter.setPen(MBColor::settingsTabItemText());
    painter.setClipRect(box);
    // y now holds the height of all lines. Two lines of 16 in a height of 40 start at 20 - 16 = 4.
    layout.draw(&painter, QPointF(box.left(), box.center().y() - y / 2));
}
