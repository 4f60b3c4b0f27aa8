#pragma once

#include "MBFocusRing.h"

// How a control of the kit meets the keyboard: it takes the focus by Tab, not by a click; it shows
// the focus ring round `outline` while it holds the focus and the keyboard is in use; Return and
// keypad Enter act on it as Space does; and a key held down acts once: its repeats are dropped
// wherever they would go, in any window of the application, until the key is released.
class MBKeyboardControl
{
public:
    static void attach(QWidget *control, MBFocusRing::OutlineSource outline);
};
