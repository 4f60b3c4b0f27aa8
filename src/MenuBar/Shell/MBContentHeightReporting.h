#pragma once

#include <QtGlobal>

// A screen or pane that tells the popover how tall it wants to be (without the notice bar).
class MBContentHeightReporting
{
public:
    virtual ~MBContentHeightReporting() = default;
    virtual qreal preferredContentHeight() const = 0;
};
