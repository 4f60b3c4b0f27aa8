/*
 * Stacks tab items in a column and keeps track of which one is selected. A click on an item, by
 * mouse or through accessibility, ends in select(), which marks the items and then tells onSelect.
 * Replacing the items rebuilds the views, places them and restores the selection without a
 * notification.
 */
#include "SettingsSubTabBar.h"

#include "MenuBar/Components/MBAccessibility.h"
#include "MenuBar/DesignSystem/MBColor.h"
#include "SettingsSubTabItemView.h"

#include <QPainter>

namespace {
constexpr qreal kSeparatorHeight = 0;
constexpr qreal kCornerRadius = 2;

// The column is a list of tabs, as the screen's row of tabs is.
QAccessibleInterface *subTabInterface(const QString &className, QObject *object)
{
    if (className == QLatin1String("SettingsSubTabBar"))
        return MBAccessibility::tabList(static_cast<SettingsSubTabBar *>(object));
    // Returning null leaves objects of other classes to the other accessibility factories.
    if (className != QLatin1String("SettingsSubTabItemView"))
        return nullptr;
    auto *item = static_cast<SettingsSubTabItemView *>(object);
    // Pressing the tab through accessibility clicks the button, so it takes the same path as the
    // mouse.
    return MBAccessibility::tab(item, [item] { return item->isSelected(); }, [item] { item->click(); });
}
} // namespace

SettingsSubTabBar::SettingsSubTabBar(const QList<MBTabItem> &items, QWidget *parent)
    : QWidget(parent)
{
    MBAccessibility::installFactory(subTabInterface);
    setItems(items);
}

void SettingsSubTabBar::setItems(const QList<MBTabItem> &items)
{
    qDeleteAll(m_itemViews);
    // qDeleteAll leaves the freed pointers in the list, so it has to be emptied before new items
    // go in.
    m_itemViews.clear();
    for (int i = 0; i < items.size(); ++i) {
        auto *item = new SettingsSubTabItemView(items.at(i), this);
        connect(item, &QAbstractButton::clicked, this, [this, i] { select(i, true); });
        // A child added to a parent that is already visible stays hidden until it is shown.
        item->show();
        m_itemViews.append(item);
    }
    updateGeometry();
    layOut();
    select(m_selectedIndex, false);
}

void SettingsSubTabBar::select(int index, bool notify)
{
    // An index outside the list changes nothing and notifies nobody, which also covers an empty
    // bar.
    if (index < 0 || index >= m_itemViews.size())
        return;
    // Stored before onSelect runs, so a handler that reads selectedIndex() gets the new value.
    m_selectedIndex = index;
    for (int i = 0; i < m_itemViews.size(); ++i)
        m_itemViews.at(i)->setSelected(i == index);
    if (notify && onSelect)
        onSelect(index);
}

qreal SettingsSubTabBar::preferredContentHeight() const
{
    const auto n = qreal(m_itemViews.size());
    // Gaps lie only between items: two items give 2 * 40 + 1 * 0 = 80. The max keeps an empty bar
    // from counting -1 gaps.
    return n * SettingsSubTabItemView::itemHeight + std::max<qreal>(n - 1, 0) * kSeparatorHeight;
}

QSize SettingsSubTabBar::sizeHint() const
{
    int width = 0;
    for (const SettingsSubTabItemView *item : m_itemViews)
        width = std::max(width, item->sizeHint().width());
    return { width, int(preferredContentHeight()) };
}

void SettingsSubTabBar::resizeEvent(QResizeEvent *) { layOut(); }

void SettingsSubTabBar::layOut()
{
    qreal y = 0;
    for (SettingsSubTabItemView *item : std::as_const(m_itemViews)) {
        item->setGeometry(QRectF(0, y, width(), SettingsSubTabItemView::itemHeight).toRect());
        y += SettingsSubTabItemView::itemHeight + kSeparatorHeight;
    }
}

void SettingsSubTabBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(MBColor::tabBarBackground());
    painter.drawRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
}
