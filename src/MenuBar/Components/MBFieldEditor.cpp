/*
 * Adds editing callbacks and an elided resting look to a line edit. A keystroke passes through the
 * session to onTextChange, and Return ends the session before onCommit. Text set by code stays
 * silent because Qt emits textEdited for user edits only. When painting, restingText decides
 * between Qt's own drawing and the shortened line.
 */
#include "MBFieldEditor.h"

#include "MBEditingSession.h"

#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionFrame>

MBFieldEditor::MBFieldEditor(bool secure, const QFont &font, const QColor &textColor, QWidget *parent)
    : QLineEdit(parent)
    , m_session(new MBEditingSession(this, [this](bool editing) {
        if (onEditingChange)
            onEditingChange(editing);
    }))
{
    setFrame(false);
    setFont(font);
    setTextMargins(0, 0, 0, 0);
    setContentsMargins(0, 0, 0, 0);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette colors = palette();
    colors.setColor(QPalette::Base, Qt::transparent);
    colors.setColor(QPalette::Text, textColor);
    setPalette(colors);
    if (secure) {
        setEchoMode(QLineEdit::Password);
        setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText
            | Qt::ImhNoAutoUppercase);
        setContextMenuPolicy(Qt::NoContextMenu);
        setDragEnabled(false);
    }
    connect(this, &QLineEdit::textEdited, this, [this](const QString &text) {
        // The session comes first, so listeners hear that editing began before they hear the first
        // changed text.
        m_session->userEdited();
        if (onTextChange)
            onTextChange(text);
    });
    connect(this, &QLineEdit::returnPressed, this, [this] {
        // isEditing() is already false inside onCommit, and losing the focus afterwards reports no
        // second end. Typing on without leaving the field begins a new edit.
        m_session->end();
        if (onCommit)
            onCommit();
    });
}

bool MBFieldEditor::isEditing() const
{
    return m_session->isEditing();
}

bool MBFieldEditor::focus()
{
    if (!isVisible())
        return false;
    setFocus(Qt::OtherFocusReason);
    // The window remembers its focus widget even while inactive, so this can be true where
    // hasFocus() would still be false.
    return window()->focusWidget() == this;
}

namespace {

// The line edit's own inset of its text from the contents' left and right edges.
constexpr int textInset = 2;

} // namespace

QString MBFieldEditor::restingText() const
{
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this)
                               .adjusted(textInset, 0, -textInset, 0);
    // Works on displayText, so a secure field measures and returns its mask characters, not the
    // secret itself.
    return fontMetrics().elidedText(displayText(), Qt::ElideRight, contents.width());
}

void MBFieldEditor::paintEvent(QPaintEvent *event)
{
    const QString resting = restingText();
    // Equal texts mean that nothing was cut. Qt's drawing is also needed with the focus, for the
    // cursor, selection and scrolling.
    if (hasFocus() || resting == displayText()) {
        QLineEdit::paintEvent(event);
        return;
    }
    QStyleOptionFrame option;
    initStyleOption(&option);
    // The same rectangle as in restingText; if the two differed, the shortened text would no
    // longer fit the space it is drawn in.
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this)
                               .adjusted(textInset, 0, -textInset, 0);
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(contents, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, resting);
}
