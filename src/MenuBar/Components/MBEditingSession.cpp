/*
 * Turns edits, focus losses and explicit ends into strictly alternating begin and end reports,
 * with m_editing dropping the repeats.
 */
#include "MBEditingSession.h"

#include <QEvent>

MBEditingSession::MBEditingSession(QObject *editor, std::function<void(bool)> onChange)
    : QObject(editor)
    , m_onChange(std::move(onChange))
{
    editor->installEventFilter(this);
}

void MBEditingSession::userEdited()
{
    if (m_editing)
        return;
    // Set before the callback, so isEditing() already agrees inside it and a nested edit reports
    // nothing twice.
    m_editing = true;
    m_onChange(true);
}

void MBEditingSession::end()
{
    if (!m_editing)
        return;
    m_editing = false;
    m_onChange(false);
}

bool MBEditingSession::eventFilter(QObject *, QEvent *event)
{
    if (event->type() == QEvent::FocusOut)
        end();
    return false;
}
