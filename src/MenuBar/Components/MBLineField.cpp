/*
 * Wraps one MBFieldEditor in a box of fixed height and hands text, placeholder and focus calls
 * straight to it, so the editor holds the only copy of the text. A subclass sets the editor's
 * horizontal span through placeEditor; nothing here places it again after a resize.
 */
#include "MBLineField.h"

#include "MBFieldEditor.h"
#include "MenuBar/DesignSystem/MBColor.h"

MBLineField::MBLineField(bool secure, const QFont &font, qreal height, QWidget *parent)
    : QWidget(parent)
    , m_field(new MBFieldEditor(secure, font, MBColor::primaryText(), this))
{
    setFixedHeight(int(height));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFocusProxy(m_field);
    // Looks onCommit up at each commit, so it can be set or replaced after construction.
    m_field->onCommit = [this] {
        if (onCommit)
            onCommit();
    };
}

QString MBLineField::stringValue() const
{
    return m_field->text();
}

void MBLineField::setStringValue(const QString &text)
{
    m_field->setText(text);
}

QString MBLineField::placeholder() const
{
    return m_field->placeholderText();
}

void MBLineField::setPlaceholder(const QString &placeholder)
{
    m_field->setPlaceholderText(placeholder);
    // The field says what it asks for, as its placeholder does.
    m_field->setAccessibleName(placeholder);
}

bool MBLineField::focus()
{
    return m_field->focus();
}

bool MBLineField::isEditing() const
{
    return m_field->isEditing();
}

void MBLineField::placeEditor(qreal left, qreal right)
{
    const int editorHeight = m_field->sizeHint().height();
    // A box 40 high with an editor 20 high puts the editor's top at 10.
    m_field->setGeometry(QRectF(left, (height() - editorHeight) / 2.0, right - left, editorHeight).toRect());
}
