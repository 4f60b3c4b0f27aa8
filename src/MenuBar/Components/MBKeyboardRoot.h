#pragma once

#include <QWidget>

// The outermost view of a window's content as the keyboard meets it: Tab and Shift+Tab go through
// its controls in reading order (MBReadingOrder), and a control that turns disabled while it holds
// the focus hands it on the same way. When the control holding the focus hides with its screen,
// the focus comes back to this view, on which no key acts, rather than on to a control the user
// never chose.
// It is a focus home, as a panel over it may be: a press of the mouse inside that lands on nothing
// that takes the focus by a click puts the focus on the nearest such home, so that no key acts on
// a control that shows no ring.
class MBKeyboardRoot : public QWidget
{
    Q_OBJECT

public:
    explicit MBKeyboardRoot(QWidget *parent = nullptr);

    // Makes `view`, on which no key acts, a focus home.
    static void makeFocusHome(QWidget *view);
    // The nearest focus home at or above `widget` in its window; nullptr when there is none.
    static QWidget *focusHomeOf(QWidget *widget);

protected:
    bool focusNextPrevChild(bool next) override;
};
