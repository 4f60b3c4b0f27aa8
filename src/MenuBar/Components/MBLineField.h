#pragma once

#include <QWidget>

#include <functional>

class MBFieldEditor;

// The common part of the one-line text inputs: a box that holds a frameless editor and forwards
// its text, placeholder, focus and Return.
class MBLineField : public QWidget
{
    Q_OBJECT

public:
    std::function<void()> onCommit;

    QString stringValue() const;
    // A code write: reports nothing.
    void setStringValue(const QString &text);
    QString placeholder() const;
    void setPlaceholder(const QString &placeholder);
    // Gives the editor the keyboard focus; false when the field is not shown in a window.
    bool focus();

    bool isEditing() const;
    MBFieldEditor *editor() const { return m_field; }

protected:
    MBLineField(bool secure, const QFont &font, qreal height, QWidget *parent);

    // Places the editor between `left` and `right`, centred vertically.
    void placeEditor(qreal left, qreal right);

private:
    MBFieldEditor *m_field;
};
