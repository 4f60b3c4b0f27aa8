/*
 * Wraps a plain text editor in a painted box and lays a label over it as the placeholder. Each
 * text change first refreshes the placeholder; only edits not made through setStringValue go on to
 * the editing session and onTextChange. The m_writing flag tells the two apart. The session's
 * callback repaints the box, whose border colour depends on isEditing.
 */
#include "MBTextAreaField.h"

#include "MBEditingSession.h"
#include "MBFocusRing.h"
#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBFont.h"
#include "MenuBar/DesignSystem/MBLayerLook.h"

#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>

namespace {

constexpr qreal areaHeight = 100;
constexpr qreal cornerRadius = 2;
constexpr qreal borderWidth = 1;
constexpr QMarginsF padding(10, 6, 10, 6);

} // namespace

MBTextAreaField::MBTextAreaField(QWidget *parent)
    : QWidget(parent)
    , m_editor(new QPlainTextEdit(this))
    , m_placeholderLabel(new QLabel(this))
    , m_session(new MBEditingSession(m_editor, [this](bool) { update(); }))
{
    setFixedHeight(int(areaHeight));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Focus given to the field goes to the editor, which is where typing happens.
    setFocusProxy(m_editor);
    MBFocusRing::attachToEditor(m_editor, [this] { return MBFocusRing::Outline { rect(), cornerRadius }; });

    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setFont(MBFont::body());
    m_editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without a margin of its own the text starts at the editor's corner, where the placeholder
    // also starts.
    m_editor->document()->setDocumentMargin(0);
    // Tab moves on to the next control instead of typing a tab character.
    m_editor->setTabChangesFocus(true);
    QPalette colors = m_editor->palette();
    // Lets the box painted by the field show through the editor.
    colors.setColor(QPalette::Base, Qt::transparent);
    colors.setColor(QPalette::Text, MBColor::primaryText());
    m_editor->setPalette(colors);
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        updatePlaceholder();
        // setPlainText emits textChanged before it returns, so the flag is still set here for a
        // change made by setStringValue. The placeholder above is refreshed in both cases.
        if (m_writing)
            return;
        m_session->userEdited();
        if (onTextChange)
            onTextChange(stringValue());
    });

    m_placeholderLabel->setTextFormat(Qt::PlainText);
    m_placeholderLabel->setFont(MBFont::body());
    // The label covers the same area as the editor, so a click on it has to reach the editor
    // beneath.
    m_placeholderLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette placeholderColors = m_placeholderLabel->palette();
    placeholderColors.setColor(QPalette::WindowText, MBColor::placeholderText());
    m_placeholderLabel->setPalette(placeholderColors);
    m_placeholderLabel->setContentsMargins(0, 0, 0, 0);
    m_placeholderLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_placeholderLabel->setWordWrap(true);
    updatePlaceholder();
}

QString MBTextAreaField::stringValue() const
{
    return m_editor->toPlainText();
}

void MBTextAreaField::setStringValue(const QString &text)
{
    m_writing = true;
    m_editor->setPlainText(text);
    m_writing = false;
    updatePlaceholder();
}

void MBTextAreaField::setPlaceholder(const QString &placeholder)
{
    m_placeholder = placeholder;
    // The area says what it asks for, as its placeholder does.
    m_editor->setAccessibleName(placeholder);
    updatePlaceholder();
}

bool MBTextAreaField::isEditable() const
{
    return !m_editor->isReadOnly();
}

void MBTextAreaField::setEditable(bool editable)
{
    m_editor->setReadOnly(!editable);
    updatePlaceholder();
}

bool MBTextAreaField::isEditing() const
{
    return m_session->isEditing();
}

// Asks whether the label was hidden explicitly, so the answer also holds while the field itself is
// not yet on screen.
bool MBTextAreaField::isPlaceholderVisible() const
{
    return !m_placeholderLabel->isHidden();
}

QColor MBTextAreaField::borderColor() const
{
    return isEditing() ? MBColor::fieldBorderFocus() : MBColor::fieldBorder();
}

// The width is 10 + 10 plus the placeholder on a single line, although it wraps when the field is
// narrower.
QSize MBTextAreaField::sizeHint() const
{
    return { int(padding.left() + padding.right() + MBFont::textWidth(m_placeholder, MBFont::body())),
        int(areaHeight) };
}

void MBTextAreaField::updatePlaceholder()
{
    // The placeholder wraps over the area's lines, as typed text does.
    m_placeholderLabel->setText(m_placeholder);
    // A read-only area hides the placeholder even when empty, since it invites no input.
    m_placeholderLabel->setHidden(!stringValue().isEmpty() || !isEditable());
}

void MBTextAreaField::resizeEvent(QResizeEvent *)
{
    // A field of 300 by 100 leaves 280 by 88. Editor and label get the same rectangle, which keeps
    // the placeholder exactly where typed text will appear.
    const QRectF inner = QRectF(rect()).marginsRemoved(padding);
    m_editor->setGeometry(inner.toRect());
    m_placeholderLabel->setGeometry(inner.toRect());
    updatePlaceholder();
}

void MBTextAreaField::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    MBLayerLook box;
    box.fill = MBColor::surface();
    box.cornerRadius = cornerRadius;
    box.borderWidth = borderWidth;
    box.borderColor = borderColor();
    box.paint(painter, rect());
}
