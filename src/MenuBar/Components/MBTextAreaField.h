#pragma once

#include <QWidget>

#include <functional>

class MBEditingSession;
class QLabel;
class QPlainTextEdit;

// The multi-line plain-text input: a bordered 100-point box holding a frameless editor and a grey
// one-line placeholder that shows while the area is empty and editable. Text taller than the box
// scrolls inside it.
class MBTextAreaField : public QWidget
{
    Q_OBJECT

public:
    explicit MBTextAreaField(QWidget *parent = nullptr);

    std::function<void(const QString &)> onTextChange;

    QString stringValue() const;
    void setStringValue(const QString &text);
    QString placeholder() const { return m_placeholder; }
    void setPlaceholder(const QString &placeholder);
    bool isEditable() const;
    void setEditable(bool editable);

    bool isEditing() const;
    bool isPlaceholderVisible() const;
    QPlainTextEdit *editor() const { return m_editor; }
    QColor borderColor() const;

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void updatePlaceholder();

    QPlainTextEdit *m_editor;
    QLabel *m_placeholderLabel;
    MBEditingSession *m_session;
    QString m_placeholder;
    bool m_writing = false;
};
