#pragma once

#include "MBHoverButton.h"
#include "MBTabItem.h"

// One tab of MBTabBar: white fill and green underline when selected, green title when selected or
// hovered.
class MBTabItemView : public MBHoverButton
{
    Q_OBJECT

public:
    explicit MBTabItemView(const MBTabItem &item, QWidget *parent = nullptr);

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    QColor titleColor() const;
    QRectF iconRect() const;
    QRectF titleRect() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    MBTabItem m_item;
    bool m_selected = false;
};
