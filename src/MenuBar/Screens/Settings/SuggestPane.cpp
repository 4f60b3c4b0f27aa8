/*
 * Shows a notice above a text field and a submit button, and hands the trimmed text to onSubmit.
 * The pane sends nothing itself: its owner calls setBusy() around the request and clearInput()
 * after a success. Typing and the busy flag both lead to syncSubmitAvailability(), which decides
 * whether the button can be pressed. Measuring, placing and painting share hintHeight(), so the
 * field always starts below the notice.
 */
#include "SuggestPane.h"

#include "MenuBar/Components/MBButton.h"
#include "MenuBar/Components/MBTextAreaField.h"
#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBFont.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "MenuBar/DesignSystem/MBMetrics.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <cmath>

namespace {
namespace Layout {
constexpr qreal noticePadding = 10;
constexpr qreal noticeCornerRadius = 8;
constexpr qreal noticeAccentWidth = 4;
constexpr qreal noticeToInput = 10;
constexpr qreal inputToSubmit = 10;
constexpr qreal minPaneHeight = 225;
// Used both to measure and to draw the hint; different flags would break the lines differently and
// make the measured height wrong.
constexpr int hintFlags = Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop;
} // namespace Layout

bool isTrimmedSpace(QChar c)
{
    // Tab, the range from line feed to carriage return, and U+0085 are control characters, so the
    // separator categories miss them and they are named one by one.
    return c.category() == QChar::Separator_Space || c.category() == QChar::Separator_Line
        || c.category() == QChar::Separator_Paragraph || c == u'\t' || (c >= u'\n' && c <= u'\r') || c == QChar(0x85);
}
} // namespace

SuggestPane::SuggestPane(QWidget *parent)
    : QWidget(parent)
    , m_inputField(new MBTextAreaField(this))
    , m_submitButton(new MBButton(QString(), MBButton::Style::primary, this))
{
    QPointer<SuggestPane> self(this);
    m_inputField->onTextChange = [self](const QString &) {
        if (self)
            self->syncSubmitAvailability();
    };
    connect(m_submitButton, &MBButton::clicked, this, [this] { handleSubmit(); });
    m_submitButton->setEnabled(false);
}

// Cuts both ends and keeps the spaces inside: two spaces, "a b" and a line feed run from 2 to 5
// and leave "a b". Text made only of spaces comes out empty, as start then meets end.
QString SuggestPane::trimmed(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isTrimmedSpace(text.at(start)))
        ++start;
    while (end > start && isTrimmedSpace(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

QString SuggestPane::trimmedInput() const { return trimmed(m_inputField->stringValue()); }

void SuggestPane::syncSubmitAvailability() { m_submitButton->setEnabled(!m_busy && !trimmedInput().isEmpty()); }

void SuggestPane::handleSubmit()
{
    // Checked again here, so an empty text is never sent, whatever state the button is in.
    const QString text = trimmedInput();
    if (text.isEmpty())
        return;
    if (onSubmit)
        onSubmit(text);
}

void SuggestPane::setBusy(bool busy)
{
    m_busy = busy;
    // The field is locked during a request, so the text that clearInput() later removes is the
    // text that was sent.
    m_inputField->setEditable(!busy);
    syncSubmitAvailability();
}

void SuggestPane::clearInput()
{
    m_inputField->setStringValue(QString());
    // Set directly, so that it doesn't depend on whether the field reports a change made by code.
    m_submitButton->setEnabled(false);
}

void SuggestPane::applyLocalizedText()
{
    m_hint = MBS(QStringLiteral("feedback_hint"), QStringLiteral("如果你有更多需求或建议，欢迎直接反馈给我，我会认真查看 🙌"));
    m_inputField->setPlaceholder(MBS(QStringLiteral("suggest_placeholder"), QStringLiteral("谢谢使用，功能不满足请直接反馈。")));
    m_submitButton->setText(MBS(QStringLiteral("suggest_submit"), QStringLiteral("提交")));
    // A new hint may need more or fewer lines, which moves the field and the button; the repaint
    // then draws the hint itself.
    layOut();
    update();
}

qreal SuggestPane::hintHeight(qreal width) const
{
    // A pane 300 wide leaves 300 - 4 - 2 * 10 = 276 for the text, the same width that paintEvent
    // draws in.
    const qreal textWidth = width - Layout::noticeAccentWidth - 2 * Layout::noticePadding;
    // The width is kept at 1 or more for very narrow panes, and the huge height lets the text wrap
    // freely.
    return std::ceil(QFontMetricsF(MBFont::noticeText())
                         .boundingRect(QRectF(0, 0, std::max<qreal>(1, textWidth), 1e6), Layout::hintFlags, m_hint)
                         .height());
}

qreal SuggestPane::preferredContentHeight() const
{
    // Measured at the width the pane really has once placed, else at the popover's.
    const qreal width = this->width() > 0 ? this->width() : MBMetrics::popoverWidth;
    const qreal natural = hintHeight(width) + 2 * Layout::noticePadding + Layout::noticeToInput
        + m_inputField->sizeHint().height() + Layout::inputToSubmit + m_submitButton->sizeHint().height();
    // A short form is still reported as 225 high.
    return std::max(natural, Layout::minPaneHeight);
}

QRectF SuggestPane::noticeRect() const
{
    return { 0, 0, qreal(width()), hintHeight(width()) + 2 * Layout::noticePadding };
}

void SuggestPane::resizeEvent(QResizeEvent *) { layOut(); }

void SuggestPane::layOut()
{
    const QRectF notice = noticeRect();
    const qreal inputTop = notice.bottom() + Layout::noticeToInput;
    const qreal inputHeight = m_inputField->sizeHint().height();
    m_inputField->setGeometry(QRectF(0, inputTop, width(), inputHeight).toRect());
    m_submitButton->setGeometry(QRectF(0, inputTop + inputHeight + Layout::inputToSubmit, width(),
        m_submitButton->sizeHint().height()).toRect());
}

void SuggestPane::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF notice = noticeRect();
    QPainterPath shape;
    shape.addRoundedRect(notice, Layout::noticeCornerRadius, Layout::noticeCornerRadius);
    // The clip rounds the corners of the fill and of the square accent bar alike.
    painter.setClipPath(shape);
    painter.fillRect(notice, MBColor::formNoticeSurface());
    painter.fillRect(QRectF(0, 0, Layout::noticeAccentWidth, notice.height()), MBColor::noticeAccent());
    painter.setFont(MBFont::noticeText());
    painter.setPen(MBColor::formSecondaryText());
    painter.drawText(notice.adjusted(Layout::noticeAccentWidth + Layout::noticePadding, Layout::noticePadding,
                         -Layout::noticePadding, -Layout::noticePadding),
        Layout::hintFlags, m_hint);
}
