#include "MBKeyboardControl.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace {

// Hands the control a Space for each Return or keypad Enter, pressed and released alike, so that a
// button clicks on the release as it does for Space.
class EnterAsSpace : public QObject
{
public:
    explicit EnterAsSpace(QObject *control)
        : QObject(control)
    {
        control->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (!enter || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        QKeyEvent space(key->type(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), key->isAutoRepeat());
        QCoreApplication::sendEvent(watched, &space);
        return true;
    }
};

} // namespace

void MBKeyboardControl::attach(QWidget *control, MBFocusRing::OutlineSource outline)
{
    control->setFocusPolicy(Qt::TabFocus);
    MBFocusRing::attach(control, std::move(outline));
    new EnterAsSpace(control);
}
