#include "MBKeyboardControl.h"

#include "Timing.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>

#include <array>

namespace {

// The keys that act on a control of the kit.
bool acts(const QKeyEvent &key)
{
    return key.key() == Qt::Key_Space || key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter;
}

// Drops, wherever they go, the repeats of a key that acts while it is held down: the control that
// took the first press, a menu or list that press opened, a panel's button that took the focus.
// Each press comes after a shortcut override with the same key and time, on which Qt's pop-up lists
// act as on the press: the override is judged and dropped as its press is. A repeat comes marked as
// one, or, from a busy X server, unmarked: as a release and a press with one time stamp, or as a
// press with no release before it. Only presses from the keyboard carry a key code and the
// keyboard's time; an event made by code is judged by its mark alone. A key held in a text field
// that took its first press types on, as it does anywhere else: Space in any field, Return and
// keypad Enter in one of several lines.
class HeldKeys : public QObject
{
public:
    explicit HeldKeys(QObject *application)
        : QObject(application)
    {
        application->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease
            && event->type() != QEvent::ShortcutOverride)
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        Held *held = heldFor(*key);
        if (!held)
            return false;
        const bool repeat = key->isAutoRepeat() || isRepeat(*key, *held);
        if (!repeat) {
            // The focus sees a press first; its parents see it after, as the control ignored it.
            if (key->type() == QEvent::KeyPress && watched == QGuiApplication::focusObject())
                held->typedInto = typesOn(*key, watched) ? watched : nullptr;
            return false;
        }
        if (held->typedInto && held->typedInto == QGuiApplication::focusObject())
            return false;
        key->accept();
        return true;
    }

private:
    struct Held
    {
        bool down = false;
        quint64 lastPress = 0;
        // Whether the last press (and its shortcut override) repeats the one before.
        bool lastPressRepeats = false;
        quint64 lastRelease = 0;
        QPointer<QObject> typedInto;
    };

    static bool typesOn(const QKeyEvent &key, QObject *target)
    {
        const bool severalLines = qobject_cast<QPlainTextEdit *>(target) || qobject_cast<QTextEdit *>(target);
        return key.key() == Qt::Key_Space ? severalLines || qobject_cast<QLineEdit *>(target) : severalLines;
    }

    Held *heldFor(const QKeyEvent &key)
    {
        switch (key.key()) {
        case Qt::Key_Space:
            return &m_keys[0];
        case Qt::Key_Return:
            return &m_keys[1];
        case Qt::Key_Enter:
            return &m_keys[2];
        default:
            return nullptr;
        }
    }

    // Notes an unmarked event on its way, and tells whether it repeats the key's last press. The
    // same press is seen again as it goes on to the parents of a control that ignored it, and
    // after its shortcut override.
    static bool isRepeat(const QKeyEvent &key, Held &held)
    {
        if (key.nativeScanCode() == 0 || key.timestamp() == 0)
            return false;
        const quint64 time = key.timestamp();
        if (key.type() == QEvent::KeyRelease) {
            held.down = false;
            held.lastRelease = time;
            return false;
        }
        if (held.down && time == held.lastPress)
            return held.lastPressRepeats;
        held.lastPressRepeats = held.down ? time - held.lastPress <= quint64(Timing::kHeldKeyRepeatLapse.count())
                                          : time == held.lastRelease;
        held.down = true;
        held.lastPress = time;
        return held.lastPressRepeats;
    }

    std::array<Held, 3> m_keys;
};

// What the keyboard does to a control before the control sees it: each Return or keypad Enter,
// pressed and released alike, comes to the control as a Space, so that a button clicks on the
// release as it does for Space. The repeats of a held key never come here (HeldKeys).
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
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (!enter || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        QKeyEvent space(key->type(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        space.setTimestamp(key->timestamp());
        QCoreApplication::sendEvent(watched, &space);
        return true;
    }
};

void watchHeldKeys()
{
    static QPointer<HeldKeys> installed;
    if (!installed && QCoreApplication::instance())
        installed = new HeldKeys(QCoreApplication::instance());
}

} // namespace

void MBKeyboardControl::attach(QWidget *control, MBFocusRing::OutlineSource outline)
{
    control->setFocusPolicy(Qt::TabFocus);
    MBFocusRing::attach(control, std::move(outline));
    watchHeldKeys();
    new KeyFilter(control);
}
