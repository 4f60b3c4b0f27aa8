/*
 * Stands between assistive technology and a widget's own accessible interface, and forwards to the
 * latter after checking, where it matters, whether a panel covers the widget. The answer of
 * covered() is never stored, so an interface a client already holds changes its behaviour as soon
 * as a panel comes or goes. Plain reads such as text, rect and role pass through in both states.
 * The action, text and value methods rely on interface_cast having shown that the widget offers
 * that interface.
 */
#include "MBCoveredAccessible.h"

#include "MBModalPanel.h"

#include <QWidget>

#include <utility>

QAccessibleInterface *MBCoveredAccessible::create(const QString &, QObject *object)
{
    // The widget whose own interface the other factories are making now.
    static QObject *making = nullptr;
    // The query below runs through all factories again, this one included. Declining the object
    // being made sends Qt on to the next factory; without that the two calls would recurse without
    // end.
    if (!object->isWidgetType() || object == making)
        return nullptr;
    // Making one widget's interface can ask for another's, so the previous object is kept and put
    // back. If A's factory queries B, making goes from A to B and back to A, and A is still
    // recognised afterwards.
    QObject *const outer = std::exchange(making, object);
    QAccessibleInterface *own = QAccessible::queryAccessibleInterface(object);
    making = outer;
    return own ? new MBCoveredAccessible(own) : nullptr;
}

// The object is taken now because the own interface may be deleted before this one, when it can no
// longer be asked.
MBCoveredAccessible::MBCoveredAccessible(QAccessibleInterface *own)
    : m_own(own)
    , m_object(own->object())
{ }

bool MBCoveredAccessible::covered() const
{
    // Once the object is gone the QPointer is null, the cast gives null, and the widget counts as
    // not covered.
    const auto *widget = qobject_cast<const QWidget *>(m_object);
    return widget && MBModalPanel::covers(widget);
}

bool MBCoveredAccessible::isValid() const
{
    return m_own->isValid();
}

// Asked of this interface as Qt deletes it, maybe after the widget's own interface.
QObject *MBCoveredAccessible::object() const
{
    return m_object;
}

QWindow *MBCoveredAccessible::window() const
{
    return m_own->window();
}

QList<QPair<QAccessibleInterface *, QAccessible::Relation>> MBCoveredAccessible::relations(
    QAccessible::Relation match) const
{
    return m_own->relations(match);
}

// A covered widget shows no children: not its child widgets, nor what its own interface holds
// besides them, such as a list's items in a closed pop-up.
QAccessibleInterface *MBCoveredAccessible::focusChild() const
{
    return covered() ? nullptr : m_own->focusChild();
}

QAccessibleInterface *MBCoveredAccessible::childAt(int x, int y) const
{
    return covered() ? nullptr : m_own->childAt(x, y);
}

QAccessibleInterface *MBCoveredAccessible::parent() const
{
    return m_own->parent();
}

QAccessibleInterface *MBCoveredAccessible::child(int index) const
{
    return covered() ? nullptr : m_own->child(index);
}

int MBCoveredAccessible::childCount() const
{
    return covered() ? 0 : m_own->childCount();
}

int MBCoveredAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    // -1 means "not a child", in keeping with the count of 0 that childCount reports while
    // covered.
    return covered() ? -1 : m_own->indexOfChild(child);
}

QString MBCoveredAccessible::text(QAccessible::Text t) const
{
    return m_own->text(t);
}

void MBCoveredAccessible::setText(QAccessible::Text t, const QString &text)
{
    if (!covered())
        m_own->setText(t, text);
}

QRect MBCoveredAccessible::rect() const
{
    return m_own->rect();
}

QAccessible::Role MBCoveredAccessible::role() const
{
    return m_own->role();
}

QAccessible::State MBCoveredAccessible::state() const
{
    // Only two bits of this copy are overridden; the rest stay as the widget reports them.
    QAccessible::State state = m_own->state();
    if (covered()) {
        state.invisible = true;
        state.focusable = false;
    }
    return state;
}

QColor MBCoveredAccessible::foregroundColor() const
{
    return m_own->foregroundColor();
}

QColor MBCoveredAccessible::backgroundColor() const
{
    return m_own->backgroundColor();
}

void MBCoveredAccessible::virtual_hook(int id, void *data)
{
    m_own->virtual_hook(id, data);
}

void *MBCoveredAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // Asking the widget first keeps this class from claiming an interface the widget lacks,
    // although it inherits all three itself. That is why the methods below use the own action,
    // text and value interfaces without a null check.
    void *owned = m_own->interface_cast(type);
    if (!owned)
        return nullptr;
    // What acts or changes goes through the checks here; what only reads is the widget's own.
    switch (type) {
    // Each base lies at its own offset within this object, and the void pointer returned loses the
    // type. The cast must therefore name the exact base the caller will read it as; a plain "this"
    // would point at the wrong one.
    case QAccessible::ActionInterface:
        return static_cast<QAccessibleActionInterface *>(this);
    case QAccessible::EditableTextInterface:
        return static_cast<QAccessibleEditableTextInterface *>(this);
    case QAccessible::ValueInterface:
        return static_cast<QAccessibleValueInterface *>(this);
    default:
        return owned;
    }
}

QStringList MBCoveredAccessible::actionNames() const
{
    return covered() ? QStringList() : m_own->actionInterface()->actionNames();
}

QString MBCoveredAccessible::localizedActionName(const QString &name) const
{
    // Names, descriptions and key bindings only describe an action, so they are answered even
    // while the widget is covered.
    return m_own->actionInterface()->localizedActionName(name);
}

QString MBCoveredAccessible::localizedActionDescription(const QString &name) const
{
    return m_own->actionInterface()->localizedActionDescription(name);
}

void MBCoveredAccessible::doAction(const QString &name)
{
    // An empty actionNames is not enough: a client may have fetched the names before the panel
    // appeared and act on them now.
    if (!covered())
        m_own->actionInterface()->doAction(name);
}

QStringList MBCoveredAccessible::keyBindingsForAction(const QString &name) const
{
    return m_own->actionInterface()->keyBindingsForAction(name);
}

void MBCoveredAccessible::deleteText(int startOffset, int endOffset)
{
    if (!covered())
        m_own->editableTextInterface()->deleteText(startOffset, endOffset);
}

void MBCoveredAccessible::insertText(int offset, const QString &text)
{
    if (!covered())
        m_own->editableTextInterface()->insertText(offset, text);
}

void MBCoveredAccessible::replaceText(int startOffset, int endOffset, const QString &text)
{
    if (!covered())
        m_own->editableTextInterface()->replaceText(startOffset, endOffset, text);
}

QVariant MBCoveredAccessible::currentValue() const
{
    return m_own->valueInterface()->currentValue();
}

void MBCoveredAccessible::setCurrentValue(const QVariant &value)
{
    // The value stays readable while covered; only the change is dropped, without any report to
    // the caller.
    if (!covered())
        m_own->valueInterface()->setCurrentValue(value);
}

QVariant MBCoveredAccessible::maximumValue() const
{
    return m_own->valueInterface()->maximumValue();
}

QVariant MBCoveredAccessible::minimumValue() const
{
    return m_own->valueInterface()->minimumValue();
}

QVariant MBCoveredAccessible::minimumStepSize() const
{
    return m_own->valueInterface()->minimumStepSize();
}
