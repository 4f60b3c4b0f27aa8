#pragma once

#include "MenuBar/Components/MBHoverButton.h"
#include "MenuBar/Components/MBTabItem.h"

// One item of the settings sub-tab column: its title centred on up to two lines, on a white fill
// while selected. A button of the kit: a click, or Space or Return while it has the focus, clicks
// it, and Tab reaches it.
class SettingsSubTabItemView : public MBHoverButton
{
    Q_OBJECT

public:
    static constexpr qreal itemHeight = 40;
    static constexpr qreal itemPaddingH = 15;
    static constexpr qreal itemMinWidth = 65;

    explicit SettingsSubTabItemView(const MBTabItem &item, QWidget *parent = nullptr);

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    QString title() const { return text(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_selected = false;
};
