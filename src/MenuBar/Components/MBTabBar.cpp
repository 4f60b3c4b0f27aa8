/*
 * Builds one child view per item, places the views side by side and keeps exactly the chosen one
 * marked as selected. A click on a view runs select with notification; setItems selects silently.
 * The bar paints only the background strip and separator, and the views draw themselves on top.
 */
#include "MBTabBar.h"

#include "MBAccessibility.h"
#include "MBTabItemView.h"
#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBMetrics.h"

#include <QPainter>

MBTabBar::MBTabBar(QWidget *parent)
    : QWidget(parent)
{
    MBAccessibility::install();
    setFixedHeight(int(MBMetrics::tabBarHeight + MBMetrics::tabUnderlineHeight));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void MBTabBar::setItems(const QList<MBTabItem> &items, int selectedIndex)
{
    m_items = items;
    qDeleteAll(m_itemViews);
    m_itemViews.clear();
    for (int index = 0; index < items.size(); ++index) {
        auto *view = new MBTabItemView(items.at(index), this);
        // The index is captured by value and stays right because a new set of items replaces all
        // the views.
        connect(view, &QAbstractButton::clicked, this, [this, index] { select(index, true); });
        view->show();
        m_itemViews.append(view);
    }
    // Places the new views at once, as the bar's own size may not change. The handler ignores its
    // event, so null is fine.
    resizeEvent(nullptr);
    select(selectedIndex, false);
}

void MBTabBar::select(int index, bool notify)
{
    if (index < 0 || index >= m_itemViews.size())
        return;
    m_selectedIndex = index;
    for (int position = 0; position < m_itemViews.size(); ++position)
        m_itemViews.at(position)->setSelected(position == index);
    // Called last, so the owner already finds the new selection in place.
    if (notify && onSelect)
        onSelect(index);
}

QSize MBTabBar::sizeHint() const
{
    int width = 0;
    for (const MBTabItemView *view : m_itemViews)
        width += view->sizeHint().width();
    return { width, int(MBMetrics::tabBarHeight + MBMetrics::tabUnderlineHeight) };
}

// Tabs as wide as their content, one after the other from the leading edge.
void MBTabBar::resizeEvent(QResizeEvent *)
{
    int left = 0;
    for (MBTabItemView *view : m_itemViews) {
        // In a bar 150 wide, three tabs of 65 get 65, 65 and 20; further tabs get width 0.
        const int width = std::min(view->sizeHint().width(), std::max(0, this->width() - left));
        view->setGeometry(left, 0, width, height());
        left += width;
    }
}

void MBTabBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(QRectF(0, 0, width(), MBMetrics::tabBarHeight), MBColor::tabBarBackground());
    painter.fillRect(QRectF(0, MBMetrics::tabBarHeight, width(), MBMetrics::tabBarSeparator), MBColor::separator());
}
