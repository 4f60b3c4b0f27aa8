/*
 * Lays out and paints one card whose arrangement follows from measured text widths. configure
 * stores the texts and ends in layOut, as does each resize; layOut picks the arrangement, places
 * the two buttons and then chooses the form of the second line. That order matters, because the
 * text rectangles are derived from the arrangement and from where the restore button was put, and
 * painting reads the same rectangles. heightForWidth makes the same choice for a width the row
 * need not have yet. Selection and hover change only colours, announced by a signal because the
 * node lies outside this widget.
 */
#include "RecoverVersionRow.h"

#include "MenuBar/Components/MBAccessibility.h"
#include "MenuBar/Components/MBFlatButton.h"
#include "MenuBar/Components/MBTextLine.h"
#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBFont.h"
#include "MenuBar/DesignSystem/MBLocalization.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace {
namespace Layout {
constexpr qreal minHeight = 53;
constexpr qreal paddingTop = 8;
constexpr qreal paddingLeft = 11;
constexpr qreal paddingBottom = 7;
constexpr qreal paddingRight = 9;
constexpr qreal cornerRadius = 6;
constexpr qreal nodeSize = 8;
constexpr qreal nodeInset = 13;
constexpr qreal lineGap = 6;
constexpr qreal timeToPreview = 2;
constexpr qreal timelineWidth = 1;
constexpr qreal buttonPaddingH = 8;
constexpr qreal buttonHeight = 22;
constexpr qreal previewToButtons = 4;
constexpr qreal keptBorderAlpha = 0.55;
} // namespace Layout

// The button starts without text; configure sets its label, and with it its width. The parent owns
// it.
MBFlatButton *makeButton(QWidget *parent)
{
    return new MBFlatButton(QString(), MBFont::recoverCaption(), MBFlatButton::Style::normal, parent);
}

QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}
} // namespace

RecoverVersionRow::RecoverVersionRow(bool isLatest, QWidget *parent)
    : QWidget(parent)
    , m_latest(isLatest)
    , m_restoreButton(makeButton(this))
    , m_toggleSaveButton(makeButton(this))
{
    setCursor(Qt::PointingHandCursor);
    // The callback is looked up at the click, so it may be set after construction, and an unset
    // one does nothing.
    connect(m_restoreButton, &MBFlatButton::clicked, this, [this] {
        if (onRestore)
            onRestore();
    });
    connect(m_toggleSaveButton, &MBFlatButton::clicked, this, [this] {
        if (onToggleSave)
            onToggleSave();
    });
    resize(sizeHint());
}

// With line heights of 18 and 14 the sum is 8 + 18 + 2 + 14 + 7 = 49, so the minimum of 53 holds;
// larger fonts make the row grow.
qreal RecoverVersionRow::rowHeight()
{
    return std::max(Layout::minHeight, Layout::paddingTop + MBFont::lineHeight(MBFont::recoverRelativeTime())
            + Layout::timeToPreview + MBFont::lineHeight(MBFont::recoverCaption()) + Layout::paddingBottom);
}

QSize RecoverVersionRow::sizeHint() const { return { 300, int(std::ceil(rowHeight())) }; }

// May be called again with new texts or another saved state. It arranges within the present size
// and does not resize the row, though the new texts can change what heightForWidth returns.
void RecoverVersionRow::configure(const QString &relative, const QStringList &previews, bool isSaved)
{
    m_saved = isSaved;
    m_relative = relative;
    m_previews = previews;
    m_latestText = MBS(QStringLiteral("time_machine_latest"), QStringLiteral("最近上传"));
    m_restoreButton->setText(MBS(QStringLiteral("message_recover"), QStringLiteral("恢复")));
    m_toggleSaveButton->setText(isSaved ? MBS(QStringLiteral("message_delete"), QStringLiteral("删除"))
                                        : MBS(QStringLiteral("message_save"), QStringLiteral("保存")));
    // The conversion escapes markup characters, so a text containing them is shown literally.
    m_toggleSaveButton->setToolTip(Qt::convertFromPlainText(isSaved
            ? MBS(QStringLiteral("menubar.recover.cancel_permanent"), QStringLiteral("取消永久保存（该版本可能被自动清理）"))
            : MBS(QStringLiteral("menubar.recover.make_permanent"), QStringLiteral("永久保存该版本"))));
    // Each button says which version it acts on.
    for (MBFlatButton *button : { m_restoreButton, m_toggleSaveButton })
        button->setAccessibleName(MBAccessibility::twoPartName(button->text(), relative));
    layOut();
    syncAppearance();
}

void RecoverVersionRow::setSelected(bool selected)
{
    m_selected = selected;
    syncAppearance();
}

void RecoverVersionRow::setHovering(bool hovering)
{
    m_hovering = hovering;
    syncAppearance();
}

void RecoverVersionRow::enterEvent(QEnterEvent *) { setHovering(true); }

void RecoverVersionRow::leaveEvent(QEvent *) { setHovering(false); }

// update() repaints the card only; whoever paints the node learns of the change from the signal,
// which is sent even if the value stayed the same.
void RecoverVersionRow::syncAppearance()
{
    update();
    Q_EMIT appearanceChanged();
}

QColor RecoverVersionRow::cardFill() const
{
    return m_selected || m_saved ? MBColor::recoverSelectedSurface() : MBColor::surface();
}

// Selected wins over saved, and saved over hovering, so hovering shows only on a plain card.
QColor RecoverVersionRow::cardBorder() const
{
    if (m_selected)
        return MBColor::recoverPin();
    if (m_saved)
        return withAlpha(MBColor::recoverPin(), Layout::keptBorderAlpha);
    return m_hovering ? MBColor::recoverSelectedBorder() : MBColor::formBorder();
}

QColor RecoverVersionRow::nodeRing() const { return m_selected ? MBColor::recoverPin() : MBColor::recoverNodeBorder(); }

QColor RecoverVersionRow::nodeFill() const { return m_selected ? MBColor::recoverPin() : MBColor::surface(); }

// Centred on the first text line, not on the card, so the node stays level with the time when the
// row is taller. A frame starting at x = 20 gives a node from 3 to 11.
QRectF RecoverVersionRow::nodeRect(const QRectF &rowFrame)
{
    const qreal centreY = rowFrame.top() + Layout::paddingTop + MBFont::lineHeight(MBFont::recoverRelativeTime()) / 2;
    return { rowFrame.left() - Layout::nodeInset - Layout::nodeSize / 2, centreY - Layout::nodeSize / 2, Layout::nodeSize,
        Layout::nodeSize };
}

QRectF RecoverVersionRow::timelineRect(const QRectF &rowFrame)
{
    // Each segment reaches half the gap beyond its row, so rows 7 apart join: a row from 100 to
    // 153 is drawn from 96.5 to 156.5, where the next one begins.
    const qreal reach = interpolationGap / 2;
    return { rowFrame.left() + Layout::nodeSize / 2 - Layout::nodeInset, rowFrame.top() - reach, Layout::timelineWidth,
        rowFrame.height() + 2 * reach };
}

void RecoverVersionRow::resizeEvent(QResizeEvent *) { layOut(); }

qreal RecoverVersionRow::buttonWidth(const MBFlatButton *button)
{
    return std::ceil(QFontMetricsF(button->font()).horizontalAdvance(button->text())) + 2 * Layout::buttonPaddingH;
}

qreal RecoverVersionRow::latestWidth() const
{
    return m_latest ? QFontMetricsF(MBFont::recoverLatest()).horizontalAdvance(m_latestText) + Layout::lineGap : 0;
}

// Works from the texts and the given width alone, not from current geometry. At width 300 with two
// buttons of 40, 300 - 9 - 86 - 6 - 11 = 188 remains for text.
RecoverVersionRow::Arrangement RecoverVersionRow::arrangementAt(qreal width) const
{
    const qreal buttons = buttonWidth(m_restoreButton) + Layout::lineGap + buttonWidth(m_toggleSaveButton);
    const qreal besideButtons = width - Layout::paddingRight - buttons - Layout::lineGap - Layout::paddingLeft;
    const QFontMetricsF caption(MBFont::recoverCaption());
    // The last form is the shortest, so if it does not fit, none does. In the example a last form
    // of 200 gives below; otherwise a time of 170 with a tag taking 36 gives low, since only 152
    // is left.
    if (!m_previews.isEmpty() && caption.horizontalAdvance(m_previews.last()) > besideButtons)
        return Arrangement::below;
    const bool timeFits
        = QFontMetricsF(MBFont::recoverRelativeTime()).horizontalAdvance(m_relative) <= besideButtons - latestWidth();
    return timeFits ? Arrangement::beside : Arrangement::low;
}

int RecoverVersionRow::heightForWidth(int width) const
{
    if (arrangementAt(width) != Arrangement::below)
        return int(std::ceil(rowHeight()));
    return int(std::ceil(Layout::paddingTop + MBFont::lineHeight(MBFont::recoverRelativeTime()) + Layout::timeToPreview
        + MBFont::lineHeight(MBFont::recoverCaption()) + Layout::previewToButtons + Layout::buttonHeight
        + Layout::paddingBottom));
}

// The arrangement and the button positions must be set before fittingPreview, which measures its
// room from both.
void RecoverVersionRow::layOut()
{
    m_arrangement = arrangementAt(width());
    const qreal top = m_arrangement == Arrangement::beside ? (height() - Layout::buttonHeight) / 2
                                                           : height() - Layout::paddingBottom - Layout::buttonHeight;
    qreal right = width() - Layout::paddingRight;
    // Placed from the right edge inwards, so the restore button ends up on the left and its left
    // edge bounds the text.
    for (MBFlatButton *button : { m_toggleSaveButton, m_restoreButton }) {
        const qreal w = buttonWidth(button);
        button->setGeometry(QRectF(right - w, top, w, Layout::buttonHeight).toRect());
        right -= w + Layout::lineGap;
    }
    m_preview = fittingPreview();
}

QString RecoverVersionRow::fittingPreview() const
{
    if (m_previews.isEmpty())
        return {};
    const qreal room = previewRect().width();
    const QFontMetricsF metrics(MBFont::recoverCaption());
    // Relies on the forms being ordered longest first: widths 240, 150 and 80 in a room of 188
    // give the 150 one.
    const auto fits = std::find_if(m_previews.cbegin(), m_previews.cend(),
        [&](const QString &form) { return metrics.horizontalAdvance(form) <= room; });
    return fits != m_previews.cend() ? *fits : m_previews.last();
}

qreal RecoverVersionRow::textLimit(bool firstLine) const
{
    // In low only the second line shares its height with the buttons; in below neither does, so
    // both lines run to the right padding.
    const bool besideButtons
        = m_arrangement == Arrangement::beside || (m_arrangement == Arrangement::low && !firstLine);
    return besideButtons ? m_restoreButton->geometry().left() - Layout::lineGap : width() - Layout::paddingRight;
}

QRectF RecoverVersionRow::timeRect() const
{
    const qreal natural = QFontMetricsF(MBFont::recoverRelativeTime()).horizontalAdvance(m_relative);
    // Room for the tag is set aside first, so a long time is cut before the tag is; the width
    // never goes negative in a very narrow row.
    const qreal width = std::max<qreal>(0, std::min(natural, textLimit(true) - latestWidth() - Layout::paddingLeft));
    return { Layout::paddingLeft, Layout::paddingTop, width, MBFont::lineHeight(MBFont::recoverRelativeTime()) };
}

QRectF RecoverVersionRow::previewRect() const
{
    const QRectF time = timeRect();
    return { time.left(), time.bottom() + Layout::timeToPreview, std::max<qreal>(0, textLimit(false) - time.left()),
        MBFont::lineHeight(MBFont::recoverCaption()) };
}

void RecoverVersionRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(cardBorder(), 1));
    painter.setBrush(cardFill());
    // The half-pixel inset keeps the one-pixel border wholly inside the widget and on whole
    // pixels.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Layout::cornerRadius, Layout::cornerRadius);
    const QRectF time = timeRect();
    MBDrawTextLine(painter, time, m_relative, MBFont::recoverRelativeTime(), MBColor::formText(),
        Qt::AlignLeft | Qt::AlignVCenter);
    if (m_latest) {
        // The tag follows the drawn width of the time, using the same gap that latestWidth set
        // aside.
        const qreal left = time.right() + Layout::lineGap;
        MBDrawTextLine(painter, QRectF(left, time.top(), textLimit(true) - left, time.height()), m_latestText,
            MBFont::recoverLatest(), MBColor::recoverPin(), Qt::AlignLeft | Qt::AlignVCenter);
    }
    MBDrawTextLine(painter, previewRect(), m_preview, MBFont::recoverCaption(),
        m_saved ? MBColor::formText() : MBColor::formTertiaryText(), Qt::AlignLeft | Qt::AlignVCenter);
}
