#pragma once

#include "MBFocusRing.h"

// How a control of the kit meets the keyboard: it takes the focus by Tab, not by a click; it shows
// the focus ring round `outline` while it holds the focus and the keyboard is in use; Return and
// keypad Enter act on it as Space does; and a key held down acts on it once.
class MBKeyboardControl
{
public:
    static void attach(QWidget *control, MBFocusRing::OutlineSource outline);
};
