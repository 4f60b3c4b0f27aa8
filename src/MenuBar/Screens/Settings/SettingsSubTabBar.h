#pragma once

#include "MenuBar/Components/MBTabItem.h"

#include <QList>
#include <QWidget>

#include <functional>

class SettingsSubTabItemView;

// The column of sub-tabs beside the settings panes: items stacked 40 points apart on a light grey
// backdrop, the selected one on white. It deals in indexes only.
class SettingsSubTabBar : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsSubTabBar(const QList<MBTabItem> &items, QWidget *parent = nullptr);

    std::function<void(int)> onSelect;

    int selectedIndex() const { return m_selectedIndex; }
    void setItems(const QList<MBTabItem> &items);
    void select(int index, bool notify);
    qreal preferredContentHeight() const;
    const QList<SettingsSubTabItemView *> &itemViews() const { return m_itemViews; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void layOut();

    int m_selectedIndex = 0;
    QList<SettingsSubTabItemView *> m_itemViews;
};
