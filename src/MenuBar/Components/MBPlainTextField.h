#pragma once

#include "MBLineField.h"
#include "MenuBar/DesignSystem/MBLayerLook.h"

// The plain one-line text input of the panels: a rounded, bordered 38-point box holding a frameless
// editor; while the user edits it the border turns green with a soft green glow.
class MBPlainTextField : public MBLineField
{
    Q_OBJECT

public:
    explicit MBPlainTextField(QWidget *parent = nullptr);

    // The box's look now: resting, or editing with its glow.
    MBLayerLook look() const;

    QSize sizeHint() const override;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};
