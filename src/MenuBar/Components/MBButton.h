#pragma once

#include "MBHoverButton.h"

// The filled, rounded push button of the popover with a white title.
class MBButton : public MBHoverButton
{
    Q_OBJECT

public:
    enum class Style { primary, secondary };

    explicit MBButton(const QString &title, Style style = Style::primary, QWidget *parent = nullptr);

    Style style() const { return m_style; }
    void setStyle(Style style);

    // The fill for the state: the active fill while hovered or pressed, at half alpha when disabled.
    QColor currentFill() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Style m_style;
};
