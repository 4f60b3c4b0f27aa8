#pragma once

#include "MBTabItem.h"

#include <QList>
#include <QWidget>

#include <functional>

class MBTabItemView;

// The row of tabs at the top of a screen; reports the chosen index, its owner swaps the content.
class MBTabBar : public QWidget
{
    Q_OBJECT

public:
    explicit MBTabBar(QWidget *parent = nullptr);

    std::function<void(int)> onSelect;

    int selectedIndex() const { return m_selectedIndex; }
    const QList<MBTabItem> &items() const { return m_items; }
    void setItems(const QList<MBTabItem> &items, int selectedIndex = 0);
    // An index outside the tabs changes nothing; with notify, onSelect hears it (also when it was
    // already selected).
    void select(int index, bool notify);

    const QList<MBTabItemView *> &itemViews() const { return m_itemViews; }

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QList<MBTabItem> m_items;
    QList<MBTabItemView *> m_itemViews;
    int m_selectedIndex = 0;
};
