/*
 * Makes the objects through which Qt describes the kit's hand-drawn controls to assistive
 * technology. Qt hands kitInterface a class name and an object, and gets back an interface for
 * that class. Controls with an action get a ControlAccessible, which takes its action and extra
 * state from callbacks, so each query reads the control as it is at that moment. In the other
 * direction, checkedChanged and selectedChanged report a change of the control to Qt. install()
 * must have run before the kit's factory is asked, and installFactory keeps the covering factory
 * last in Qt's list.
 */
#include "MBAccessibility.h"

#include "MBCheckbox.h"
#include "MBCoveredAccessible.h"
#include "MBHoverButton.h"
#include "MBRadioButton.h"
#include "MBStatTile.h"
#include "MBStatusTile.h"
#include "MBSymbolView.h"
#include "MBTabBar.h"
#include "MBTabItemView.h"

#include <QAccessibleWidget>

namespace {

// A control that one action acts on, as a click does, and whose state says more than a widget's.
class ControlAccessible : public QAccessibleWidget
{
public:
    using StateReader = std::function<void(QAccessible::State &)>;

    // An empty `readState` leaves the plain widget state, but `act` is called without such a check
    // and must be callable. The kit's callbacks hold bare pointers to the control, so the
    // interface must not outlive it.
    ControlAccessible(
        QWidget *control, QAccessible::Role role, QString action, std::function<void()> act, StateReader readState = {})
        : QAccessibleWidget(control, role)
        , m_action(std::move(action))
        , m_act(std::move(act))
        , m_readState(std::move(readState))
    { }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        if (m_readState)
            m_readState(state);
        return state;
    }

    // The control's own action comes first, then those of the plain widget, such as taking focus.
    // While the control is disabled or acts() is false, only the latter are offered.
    QStringList actionNames() const override
    {
        QStringList names;
        if (widget()->isEnabled() && acts())
            names << m_action;
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &name) override
    {
        if (name != m_action) {
            QAccessibleWidget::doAction(name);
            return;
        }
        // Checked again because a client may have read the action names before the control was
        // disabled or went busy.
        if (widget()->isEnabled() && acts())
            m_act();
    }

protected:
    // Whether the control takes its action now.
    virtual bool acts() const { return true; }

private:
    QString m_action;
    std::function<void()> m_act;
    StateReader m_readState;
};

// A button while it takes clicks, a text otherwise.
class StatTileAccessible : public ControlAccessible
{
public:
    explicit StatTileAccessible(MBStatTile *tile)
        : ControlAccessible(
            tile, QAccessible::Button, QAccessibleActionInterface::pressAction(), [tile] { tile->performClick(); })
    { }

    // Asked of the tile on each call, so a tile that stops taking clicks turns from button to text
    // without a new interface.
    QAccessible::Role role() const override { return acts() ? QAccessible::Button : QAccessible::StaticText; }

protected:
    bool acts() const override { return static_cast<MBStatTile *>(widget())->isInteractive(); }
};

// A push button of the kit, as Qt's own: named by its accessible name or else its title, pressed
// while down, disabled while busy; its press clicks it.
class ButtonAccessible : public ControlAccessible
{
public:
    explicit ButtonAccessible(MBHoverButton *button)
        : ControlAccessible(
            button, QAccessible::Button, QAccessibleActionInterface::pressAction(),
            [button] { button->animateClick(); },
            [button](QAccessible::State &state) {
                state.pressed = button->isDown();
                state.checkable = button->isCheckable();
                state.checked = button->isChecked();
                // Adds busy to the widget's own disabled flag: an enabled but busy button reads as
                // disabled, and acts() withholds its press in the same case.
                state.disabled = state.disabled || button->isBusy();
            })
    { }

    // Only an empty name falls back to the button's text; an empty description stays empty.
    QString text(QAccessible::Text kind) const override
    {
        const QString text = ControlAccessible::text(kind);
        if (kind != QAccessible::Name || !text.isEmpty())
            return text;
        return static_cast<QAbstractButton *>(widget())->text();
    }

protected:
    bool acts() const override { return !static_cast<MBHoverButton *>(widget())->isBusy(); }
};

QAccessibleInterface *kitToggle(MBToggle *toggle, QAccessible::Role role)
{
    return MBAccessibility::toggle(
        toggle, role, [toggle] { return toggle->isOn(); }, [toggle] { toggle->performClick(); });
}

// Qt asks for the object's own class first, then for its base classes in turn, until a factory
// answers. A match therefore justifies the cast, and a subclass without an entry here, such as
// MBActionButton, is served as MBHoverButton. Null passes the question on.
QAccessibleInterface *kitInterface(const QString &className, QObject *object)
{
    if (className == QLatin1String("MBCheckbox"))
        return kitToggle(static_cast<MBCheckbox *>(object), QAccessible::CheckBox);
    if (className == QLatin1String("MBRadioButton"))
        return kitToggle(static_cast<MBRadioButton *>(object), QAccessible::RadioButton);
    if (className == QLatin1String("MBHoverButton"))
        return new ButtonAccessible(static_cast<MBHoverButton *>(object));
    if (className == QLatin1String("MBStatTile"))
        return new StatTileAccessible(static_cast<MBStatTile *>(object));
    if (className == QLatin1String("MBStatusTile"))
        return new QAccessibleWidget(static_cast<MBStatusTile *>(object), QAccessible::StaticText);
    if (className == QLatin1String("MBSymbolView"))
        return new QAccessibleWidget(static_cast<MBSymbolView *>(object), QAccessible::Graphic);
    if (className == QLatin1String("MBTabBar"))
        return MBAccessibility::tabList(static_cast<MBTabBar *>(object));
    if (className == QLatin1String("MBTabItemView")) {
        auto *tab = static_cast<MBTabItemView *>(object);
        return MBAccessibility::tab(
            tab, [tab] { return tab->isSelected(); }, [tab] { tab->click(); });
    }
    return nullptr;
}

// The flags in `changed` say which states changed, not their new values, which are read from the
// interface's state(). A control must therefore store its new state before reporting it.
void stateChanged(QObject *control, const QAccessible::State &changed)
{
    QAccessibleStateChangeEvent event(control, changed);
    QAccessible::updateAccessibility(&event);
}

} // namespace

namespace MBAccessibility {

void install()
{
    // The initialiser of a local static runs once, so calls by later controls do nothing.
    static const bool installed = [] {
        installFactory(kitInterface);
        return true;
    }();
    Q_UNUSED(installed);
}

// The covering factory is taken out and put back to stay last. With kitInterface and it installed,
// adding F gives kitInterface, F, MBCoveredAccessible::create; without the removal F would be
// asked before it.
void installFactory(QAccessible::InterfaceFactory factory)
{
    // Qt asks the factory installed last first.
    QAccessible::removeFactory(MBCoveredAccessible::create);
    QAccessible::installFactory(factory);
    QAccessible::installFactory(MBCoveredAccessible::create);
}

QAccessibleInterface *toggle(
    QWidget *control, QAccessible::Role role, std::function<bool()> isOn, std::function<void()> toggle)
{
    return new ControlAccessible(control, role, QAccessibleActionInterface::toggleAction(), std::move(toggle),
        [isOn = std::move(isOn)](QAccessible::State &state) {
            state.checkable = true;
            state.checked = isOn();
        });
}

QAccessibleInterface *tab(QWidget *control, std::function<bool()> isSelected, std::function<void()> select)
{
    return new ControlAccessible(control, QAccessible::PageTab, QAccessibleActionInterface::pressAction(),
        std::move(select), [isSelected = std::move(isSelected)](QAccessible::State &state) {
            state.selectable = true;
            state.selected = isSelected();
        });
}

QAccessibleInterface *tabList(QWidget *bar)
{
    return new QAccessibleWidget(bar, QAccessible::PageTabList);
}

void checkedChanged(QObject *control)
{
    // True for unchecking as well, since it only marks the flag that moved.
    QAccessible::State changed;
    changed.checked = true;
    stateChanged(control, changed);
}

void selectedChanged(QObject *control)
{
    QAccessible::State changed;
    changed.selected = true;
    stateChanged(control, changed);
}

// An empty `about` leaves no trailing space: "删除" with "A" gives "删除 A", and alone stays "删除".
QString twoPartName(const QString &what, const QString &about)
{
    return about.isEmpty() ? what : what + QLatin1Char(' ') + about;
}

} // namespace MBAccessibility
