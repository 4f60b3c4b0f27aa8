#pragma once

#include <QWidget>

// The outermost view of a window's content as the keyboard meets it: Tab and Shift+Tab go through
// its controls in reading order (MBReadingOrder), and a control that turns disabled while it holds
// the focus hands it on the same way. When the control holding the focus hides with its screen,
// the focus comes back to this view, on which no key acts, rather than on to a control the user
// never chose.
class MBKeyboardRoot : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;

protected:
    bool focusNextPrevChild(bool next) override;
};
