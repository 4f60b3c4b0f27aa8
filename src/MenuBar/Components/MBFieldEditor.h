#pragma once

#include <QLineEdit>

#include <functional>

class MBEditingSession;

// The frameless one-line editor inside the kit's text fields: no frame, no background, tail
// ellipsis at rest. A secure editor hides its text, keeps it out of the clipboard, drags and input
// helpers. Code writes report nothing; Return commits and ends the editing.
class MBFieldEditor : public QLineEdit
{
    Q_OBJECT

public:
    MBFieldEditor(bool secure, const QFont &font, const QColor &textColor, QWidget *parent);

    std::function<void()> onCommit;
    std::function<void(const QString &)> onTextChange;
    // Hears editing begin (true) and end (false).
    std::function<void(bool)> onEditingChange;

    bool isEditing() const;
    bool isSecure() const { return echoMode() == QLineEdit::Password; }
    // Asks for the keyboard focus; false when the field is not shown in a window.
    bool focus();
    // The text as the field shows it away from the keyboard: ended with an ellipsis when too long.
    QString restingText() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    MBEditingSession *m_session;
};
