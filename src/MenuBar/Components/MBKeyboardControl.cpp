#include "MBKeyboardControl.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace {

// The keys that act on a control of the kit.
bool acts(const QKeyEvent &key)
{
    return key.key() == Qt::Key_Space || key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter;
}

// What the keyboard does to a control before the control sees it: a held key acts once, however
// long it is held, and each Return or keypad Enter, pressed and released alike, comes to the control
// as a Space, so that a button clicks on the release as it does for Space.
class KeyFilter : public QObject
{
public:
    explicit KeyFilter(QObject *control)
        : QObject(control)
    {
        control->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        if (!acts(*key))
            return false;
        if (isRepeat(*key))
            return true;
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (!enter || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        QKeyEvent space(key->type(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        space.setTimestamp(key->timestamp());
        QCoreApplication::sendEvent(watched, &space);
        return true;
    }

private:
    // A held key repeats as a release and a press. The window system marks them as a repeat only
    // when the press already waits behind the release; otherwise both come plain, with one time
    // stamp. A time stamp of 0 is none, as on events made by code.
    bool isRepeat(const QKeyEvent &key)
    {
        if (key.isAutoRepeat())
            return true;
        if (key.type() == QEvent::KeyRelease) {
            m_lastRelease = key.timestamp();
            return false;
        }
        return key.timestamp() != 0 && key.timestamp() == m_lastRelease;
    }

    quint64 m_lastRelease = 0;
};

} // namespace

void MBKeyboardControl::attach(QWidget *control, MBFocusRing::OutlineSource outline)
{
    control->setFocusPolicy(Qt::TabFocus);
    MBFocusRing::attach(control, std::move(outline));
    new KeyFilter(control);
}
