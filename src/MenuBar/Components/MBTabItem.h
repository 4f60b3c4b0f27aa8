#pragma once

#include <QString>

// One tab of a tab bar: a title and, optionally, a symbol shown before it.
struct MBTabItem
{
    QString title;
    QString symbolName; // empty: no icon
};
