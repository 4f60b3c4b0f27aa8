#pragma once

#include "MBToggle.h"

#include <functional>

// The hand-drawn check box: an 18-point box, filled green with a white check mark when on.
class MBCheckbox : public MBToggle
{
    Q_OBJECT

public:
    explicit MBCheckbox(QWidget *parent = nullptr);

    std::function<void(bool)> onToggle;

protected:
    void actFromUser() override;
    void paintShape(QPainter &painter, qreal top) override;
    QFont labelFont() const override;
    QColor labelColor() const override;
    qreal trailingPadding() const override { return 15; }
};
