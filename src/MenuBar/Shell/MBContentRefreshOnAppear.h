#pragma once

// A screen that reloads what it shows each time the popover opens.
class MBContentRefreshOnAppear
{
public:
    virtual ~MBContentRefreshOnAppear() = default;
    virtual void refreshContentOnAppear() = 0;
};
