#pragma once

#include "StatusItem.h"

// A status item without a tray: it shows nothing and is never clicked; its anchor is a square
// at the top right of the primary screen's available area.
class VirtualStatusItem final : public StatusItem
{
    Q_OBJECT

public:
    QRect anchorGeometry() const override;

protected:
    void showImage() override { }
    void showToolTip() override { }
};
