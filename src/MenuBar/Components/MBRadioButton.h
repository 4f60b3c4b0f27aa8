#pragma once

#include "MBToggle.h"

#include <functional>

// The hand-drawn radio button: a ring with a dot when on. The user can only switch it on; its
// owner switches the others of its group off.
class MBRadioButton : public MBToggle
{
    Q_OBJECT

public:
    explicit MBRadioButton(QWidget *parent = nullptr);

    std::function<void(bool)> onSelect;

protected:
    void actFromUser() override;
    void paintShape(QPainter &painter, qreal top) override;
    QFont labelFont() const override;
    QColor labelColor() const override;
    qreal trailingPadding() const override { return 0; }
};
