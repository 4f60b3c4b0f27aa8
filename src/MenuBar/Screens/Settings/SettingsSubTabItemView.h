#pragma once

#include "MenuBar/Components/MBTabItem.h"

#include <QWidget>

#include <functional>

// One item of the settings sub-tab column: its title centred on up to two lines, on a white fill
// while selected.
class SettingsSubTabItemView : public QWidget
{
    Q_OBJECT

public:
    static constexpr qreal itemHeight = 40;
    static constexpr qreal itemPaddingH = 15;
    static constexpr qreal itemMinWidth = 65;

    explicit SettingsSubTabItemView(const MBTabItem &item, QWidget *parent = nullptr);

    std::function<void()> onClick;

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    QString title() const { return m_title; }
    QSize sizeHint() const override;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_title;
    bool m_selected = false;
};
