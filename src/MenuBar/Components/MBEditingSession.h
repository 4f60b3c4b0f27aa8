#pragma once

#include <QObject>

#include <functional>

// When the user edits a field: editing begins with the first user edit after the field gains focus
// and ends when it loses focus (or when its owner ends it, on Return). Code writes never begin it.
class MBEditingSession : public QObject
{
    Q_OBJECT

public:
    // Watches `editor`'s focus; `onChange` hears every begin (true) and end (false).
    MBEditingSession(QObject *editor, std::function<void(bool)> onChange);

    bool isEditing() const { return m_editing; }
    void userEdited();
    void end();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<void(bool)> m_onChange;
    bool m_editing = false;
};
