#pragma once

#include <QAccessible>
#include <QAccessibleInterface>
#include <QPointer>

// What assistive technology gets of a widget, any widget (Qt's own included): the interface its
// own factory makes, Qt's or the kit's, unchanged, except while a panel covers the widget
// (MBModalPanel::covers). It is hidden then: invisible, not focusable and without children; it
// offers no action, takes none (a press, the focus, a menu) and refuses text and value changes.
// The factory that makes it (MBAccessibility::install) is asked before every other; it asks the
// others for the widget's own interface, which stays in Qt's cache beside this one: Qt hands out
// the one made last for a widget, and deletes both with it.
class MBCoveredAccessible : public QAccessibleInterface,
                            public QAccessibleActionInterface,
                            public QAccessibleEditableTextInterface,
                            public QAccessibleValueInterface
{
public:
    // The factory: the widget's own interface, wrapped; nullptr for objects that are no widgets.
    static QAccessibleInterface *create(const QString &className, QObject *object);

    bool isValid() const override;
    QObject *object() const override;
    QWindow *window() const override;
    QList<QPair<QAccessibleInterface *, QAccessible::Relation>> relations(QAccessible::Relation match) const override;
    QAccessibleInterface *focusChild() const override;
    QAccessibleInterface *childAt(int x, int y) const override;
    QAccessibleInterface *parent() const override;
    QAccessibleInterface *child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text t, const QString &text) override;
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    QColor foregroundColor() const override;
    QColor backgroundColor() const override;
    void virtual_hook(int id, void *data) override;
    void *interface_cast(QAccessible::InterfaceType type) override;

    QStringList actionNames() const override;
    QString localizedActionName(const QString &name) const override;
    QString localizedActionDescription(const QString &name) const override;
    void doAction(const QString &name) override;
    QStringList keyBindingsForAction(const QString &name) const override;

    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString &text) override;
    void replaceText(int startOffset, int endOffset, const QString &text) override;

    QVariant currentValue() const override;
    void setCurrentValue(const QVariant &value) override;
    QVariant maximumValue() const override;
    QVariant minimumValue() const override;
    QVariant minimumStepSize() const override;

private:
    explicit MBCoveredAccessible(QAccessibleInterface *own);
    ~MBCoveredAccessible() override = default;

    bool covered() const;

    // The widget's own interface, which Qt deletes with this one, in either order.
    QAccessibleInterface *m_own;
    QPointer<QObject> m_object;
};
