#pragma once

#include <QtGlobal>

class QWidget;

// Measures code-built views laid out at the popover width.
class MBTextMeasure
{
public:
    MBTextMeasure() = delete;

    // The lowest bottom edge of the view's direct children once the view is laid out at the popover
    // width and a tall probe height; 0 without children. The view keeps its geometry.
    static qreal naturalHeight(QWidget *view);
};
