/*
 * Shows the version history: a header with intro, local entry and quota, below it a state message
 * or the timeline of rows, and a detail card for the selected record. apply() takes in a new state
 * and rebuilds the rows; changes of state, selection, language or size end in place(). The frames
 * come from layOut(), which computes them from the width and the current contents. place(),
 * paintEvent() and preferredContentHeight() share it, so the hand-drawn parts and the child
 * widgets stay aligned. Row actions and retry leave through callbacks that the owner sets.
 */
#include "RecoverPane.h"

#include "Logger.h"
#include "MenuBar/Components/MBButton.h"
#include "MenuBar/Components/MBEmptyStateView.h"
#include "MenuBar/Components/MBHoverButton.h"
#include "MenuBar/Components/MBTextLine.h"
#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBFont.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "MenuBar/DesignSystem/MBMetrics.h"
#include "RecoverVersionRow.h"

#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace {
namespace Layout {
constexpr qreal shellBorderWidth = 1;
constexpr qreal shellCornerRadius = 7;
constexpr qreal shellInset = 5;
constexpr qreal headerToBody = 8;
constexpr qreal headerPadding = 10;
constexpr qreal headerCornerRadius = 8;
constexpr qreal headerAccentWidth = 4;
constexpr qreal introToEntry = 6;
constexpr qreal entryToQuota = 8;
constexpr qreal entryMarkSide = 5;
constexpr qreal entryMarkRadius = 2;
constexpr qreal entryMarkToTitle = 5;
constexpr qreal entryTitleToChevron = 5;
constexpr qreal quotaPaddingV = 3;
constexpr qreal quotaPaddingH = 8;
constexpr qreal quotaCornerRadius = 6;
constexpr qreal quotaBorderWidth = 1;
constexpr qreal quotaBorderAlpha = 0.45;
constexpr qreal timelineInsetH = 13;
// Records beyond this count get no row and cannot stay selected.
constexpr qsizetype maxVisibleRecords = 12;
constexpr qreal detailPadding = 10;
constexpr qreal detailKickerToTime = 2;
constexpr qreal detailTimeToNote = 6;
constexpr qreal detailNoteToActions = 8;
constexpr qreal detailButtonHeight = 32;
constexpr qreal detailButtonGap = 8;
constexpr qreal minPaneHeight = 225;
constexpr qreal stateMinHeight = 96;
// The smallest total that the quota text shows.
constexpr qint64 quotaFloor = 5;
// Shared by measuring in layOut and drawing in paintEvent. Different flags would wrap the intro
// differently and make it overflow its frame.
constexpr int introFlags = Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop;
// A function and not a constant, because the height comes from the font at run time.
inline qreal entryTitleHeight()
{
    return MBFont::lineHeight(MBFont::recoverEntryTitle());
}
inline qreal entrySubHeight()
{
    return MBFont::lineHeight(MBFont::recoverCaption());
}
} // namespace Layout

QString localEntryTitle()
{
    return MBS(QStringLiteral("local_history_entry"), QStringLiteral("本地版本库"));
}

// The local-library entry: a small square mark and the title with a chevron at the trailing edge,
// the subtitle under the title.
class LocalEntryButton : public MBHoverButton
{
public:
    explicit LocalEntryButton(QWidget *parent)
        : MBHoverButton(false, parent)
    {
        // The title is painted by hand and not set as the button's text, so assistive tools need
        // the name given separately.
        setAccessibleName(localEntryTitle());
    }

    void setTexts(const QString &title, const QString &subtitle)
    {
        m_title = title;
        m_subtitle = subtitle;
        // A tool tip interprets text that looks like rich text. The conversion escapes it, so the
        // title shows as written.
        setToolTip(Qt::convertFromPlainText(title));
        update();
    }

protected:
    // The first line holds mark, title and chevron. With a width of 200 and a chevron of 6, the
    // title starts at 5 + 5 = 10 and gets 200 - 6 - 5 - 10 = 179. The subtitle starts at the same
    // left edge but runs to the right end, as the chevron takes up the title line alone.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal titleHeight = Layout::entryTitleHeight();
        painter.setPen(Qt::NoPen);
        painter.setBrush(MBColor::recoverPin());
        painter.drawRoundedRect(
            QRectF(0, (titleHeight - Layout::entryMarkSide) / 2, Layout::entryMarkSide, Layout::entryMarkSide),
            Layout::entryMarkRadius, Layout::entryMarkRadius);
        const QString chevron = QStringLiteral("›");
        const qreal chevronWidth = MBFont::textWidth(chevron, MBFont::recoverEntryTitle());
        MBDrawTextLine(painter, QRectF(width() - chevronWidth, 0, chevronWidth, titleHeight), chevron,
            MBFont::recoverEntryTitle(), MBColor::recoverPin(), Qt::AlignRight | Qt::AlignVCenter, false);
        const qreal textLeft = Layout::entryMarkSide + Layout::entryMarkToTitle;
        MBDrawTextLine(painter,
            QRectF(textLeft, 0, width() - chevronWidth - Layout::entryTitleToChevron - textLeft, titleHeight), m_title,
            MBFont::recoverEntryTitle(), MBColor::recoverPin(), Qt::AlignLeft | Qt::AlignVCenter);
        MBDrawTextLine(painter, QRectF(textLeft, titleHeight, width() - textLeft, Layout::entrySubHeight()), m_subtitle,
            MBFont::recoverCaption(), MBColor::formTertiaryText(), Qt::AlignLeft | Qt::AlignVCenter);
    }

private:
    QString m_title;
    QString m_subtitle;
};

// The locale is fixed, while the time zone is the machine's. Text in single quotes inside the
// pattern is output literally.
QString localText(const QDateTime &date, const QString &pattern)
{
    return QLocale(QStringLiteral("zh_CN")).toString(date.toLocalTime(), pattern);
}

// Where a row starts at `top` in the list: the timeline's gutter lies left of the rows. Its height
// is the row's own.
QRect rowFrame(const QRectF &list, qreal top)
{
    return QRectF(list.left() + Layout::timelineInsetH, top, list.width() - Layout::timelineInsetH, 0).toRect();
}

// Adds up the card from top to bottom. paintEvent sets the texts from the top and place() the
// buttons from the bottom, so a line missing from this sum would make the two collide.
qreal detailHeight()
{
    return Layout::detailPadding + MBFont::lineHeight(MBFont::recoverDetailKicker()) + Layout::detailKickerToTime
        + MBFont::lineHeight(MBFont::formLabel()) + Layout::detailTimeToNote
        + MBFont::lineHeight(MBFont::recoverDetailBody()) + Layout::detailNoteToActions + Layout::detailButtonHeight
        + Layout::detailPadding;
}
} // namespace

RecoverPane::RecoverPane(QWidget *parent)
    : QWidget(parent)
    , m_localEntryButton(new LocalEntryButton(this))
    , m_stateView(new MBEmptyStateView(this))
    , m_restoreButton(new MBButton(QString(), MBButton::Style::primary, this))
    , m_saveButton(new MBButton(QString(), MBButton::Style::secondary, this))
{
    QPointer<RecoverPane> self(this);
    m_stateView->onAction = [self] {
        if (self && self->onRetry)
            self->onRetry();
    };
    connect(m_localEntryButton, &QAbstractButton::clicked, this, &RecoverPane::handleLocalEntry);
    // Needs the children to exist and a width to be set: the next call already ends in place(),
    // which lays out for width() and may ask the state view for its height.
    resize(int(MBMetrics::popoverWidth), int(Layout::minPaneHeight));
    applyLocalEntryVisibility(showsLocalEntry);
    applyLoadState();
}

// layOut tests whether the button is hidden, so the visibility must be set before place(). Without
// the entry the quota moves up under the intro.
void RecoverPane::applyLocalEntryVisibility(bool shows)
{
    m_localEntryButton->setVisible(shows);
    place();
}

void RecoverPane::handleLocalEntry()
{
    VLOG(QStringLiteral("[MenuBar] 本地版本库入口尚未接入"));
}

// Compares calendar days in local time, not elapsed hours: at 00:30 a version from 23:50 counts as
// yesterday's, though it is 40 minutes old. The yesterday test precedes the year test, so on 1
// January a version of 31 December still gets the yesterday form. A day in the future falls
// through to one of the two dated forms.
QString RecoverPane::relativeTime(const QDateTime &date, const QDateTime &now)
{
    const QDate day = date.toLocalTime().date();
    const QDate today = now.toLocalTime().date();
    if (day == today)
        return localText(date, QStringLiteral("HH:mm"));
    if (day == today.addDays(-1))
        return localText(date, MBS(QStringLiteral("menubar.recover.date.yesterday"), QStringLiteral("'昨天' HH:mm")));
    if (day.year() == today.year())
        return localText(date, QStringLiteral("MM-dd HH:mm"));
    return localText(date, QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString RecoverPane::exactTime(const QDateTime &date) { return exactTimeForms(date).first(); }

// Ordered from the longest form to the shortest. exactTime relies on the first being the full one,
// with seconds.
QStringList RecoverPane::exactTimeForms(const QDateTime &date)
{
    return { localText(date, QStringLiteral("yyyy-MM-dd HH:mm:ss")), localText(date, QStringLiteral("yyyy-MM-dd HH:mm")),
        localText(date, QStringLiteral("yyyy-MM-dd")) };
}

// The total rises with the count once it passes the floor: 3 saved versions read 3/5, 5 read 5/5
// and 7 read 7/7.
QString RecoverPane::quotaText(const MBRecoverState &state)
{
    const qint64 saved = state.savedCount();
    return MBSFormat(QStringLiteral("menubar.recover.quota"), QStringLiteral("已保存 %d/%d"), saved,
        std::max(saved, Layout::quotaFloor));
}

void RecoverPane::apply(const MBRecoverState &state)
{
    m_state = state;
    // Of 20 records the first 12 get rows. The quota further down still takes its count from the
    // whole state.
    m_records = state.records.mid(0, Layout::maxVisibleRecords);
    // The selection is kept by key and not by position, so it survives a refresh that moves the
    // record. It is dropped once the record is no longer among the visible ones.
    if (m_selectedTimeKey
        && std::none_of(m_records.cbegin(), m_records.cend(),
            [this](const MBHistoryRecord &record) { return record.timeKey() == *m_selectedTimeKey; }))
        m_selectedTimeKey.reset();
    // The order matters: applyLoadState shows or hides the rows just built, and place() measures
    // the detail flag and the quota text, so both must be current before it runs.
    rebuildRows();
    applyDetail();
    applyLoadState();
    m_quota = quotaText(state);
    place();
}

void RecoverPane::applyLocalizedText()
{
    m_intro = MBS(QStringLiteral("time_machine_description"), QStringLiteral("查看最近上传的书签版本，保存重要节点，或恢复到过去的状态。"));
    m_restoreButton->setText(MBS(QStringLiteral("time_machine_restore_action"), QStringLiteral("恢复到此版本")));
    // The cast holds because the constructor creates this button as a LocalEntryButton.
    static_cast<LocalEntryButton *>(m_localEntryButton)
        ->setTexts(
            localEntryTitle(), MBS(QStringLiteral("local_history_device_only"), QStringLiteral("仅保存在此设备")));
    applyDetail();
    m_quota = quotaText(m_state);
    // New texts can change the number of intro lines and the quota's width, so the frames are
    // computed again.
    place();
}

void RecoverPane::rebuildRows()
{
    qDeleteAll(m_rowViews);
    m_rowViews.clear();
    // Read once for the whole list: if midnight passed during the loop, rows could otherwise
    // disagree about which day is today.
    const QDateTime now = clock();
    QPointer<RecoverPane> self(this);
    for (qsizetype i = 0; i < m_records.size(); ++i) {
        // A copy, which the two callbacks below capture in turn. They keep working with this
        // record after m_records has been replaced.
        const MBHistoryRecord record = m_records.at(i);
        auto *row = new RecoverVersionRow(i == 0, this);
        const QDateTime date = record.date();
        // A saved version is labelled with its tag, an unsaved one with its exact time. The tag is
        // dereferenced, so isSaved() must imply that it is set.
        row->configure(relativeTime(date, now), record.isSaved() ? QStringList { *record.tag } : exactTimeForms(date),
            record.isSaved());
        row->timeKey = record.timeKey();
        row->setSelected(m_selectedTimeKey && record.timeKey() == *m_selectedTimeKey);
        row->onRestore = [self, record] {
            if (self && self->onRestore)
                self->onRestore(record);
        };
        row->onToggleSave = [self, record] {
            if (self && self->onTogglePermanent)
                self->onTogglePermanent(record);
        };
        // New rows know nothing of a running request. Without this, a refresh during it would
        // bring back enabled buttons.
        row->restoreButton()->setEnabled(!m_busy);
        row->toggleSaveButton()->setEnabled(!m_busy);
        // The pane paints the row's node in the colours the row reports, so a change in the row
        // must repaint the pane too.
        connect(row, &RecoverVersionRow::appearanceChanged, this, qOverload<>(&QWidget::update));
        m_rowViews.append(row);
    }
}

// Looks the key up among the visible records at each call, so no stale copy of the record is kept.
// A key without a match gives the same result as no selection.
std::optional<MBHistoryRecord> RecoverPane::selectedRecord() const
{
    if (!m_selectedTimeKey)
        return std::nullopt;
    for (const MBHistoryRecord &record : m_records)
        if (record.timeKey() == *m_selectedTimeKey)
            return record;
    return std::nullopt;
}

void RecoverPane::applyDetail()
{
    const std::optional<MBHistoryRecord> record = selectedRecord();
    m_detailShown = record.has_value();
    for (QWidget *button : { static_cast<QWidget *>(m_restoreButton), static_cast<QWidget *>(m_saveButton) })
        button->setVisible(m_detailShown);
    // The old texts stay in their members, but paintEvent skips them while m_detailShown is false.
    if (!record)
        return;
    const bool saved = record->isSaved();
    m_detailKicker = saved ? MBS(QStringLiteral("time_machine_saved_status"), QStringLiteral("已保存 · 不会自动清理"))
                           : MBS(QStringLiteral("time_machine_temporary_status"), QStringLiteral("临时版本 · 可能自动清理"));
    m_detailTime = exactTime(record->date());
    m_detailNote = saved ? *record->tag : MBS(QStringLiteral("time_machine_no_note"), QStringLiteral("这个版本尚未添加标签或备注。"));
    m_saveButton->setText(saved ? MBS(QStringLiteral("time_machine_cancel_save"), QStringLiteral("取消保存"))
                                : MBS(QStringLiteral("message_save"), QStringLiteral("保存")));
}

// Also true for a finished load without records, which is how the empty-history message comes up.
bool RecoverPane::isStateShown() const
{
    return m_state.loadState != MBRecoverLoadState::loaded || m_records.isEmpty();
}

void RecoverPane::applyLoadState()
{
    QPointer<RecoverPane> self(this);
    switch (m_state.loadState) {
    // A pane whose load has not begun looks the same as one that is loading.
    case MBRecoverLoadState::idle:
    case MBRecoverLoadState::loading:
        m_stateView->apply(std::nullopt, std::nullopt,
            MBS(QStringLiteral("time_machine_loading"), QStringLiteral("正在加载历史版本…")), std::nullopt, nullptr);
        break;
    // The empty-history message is set even when there are records. The visibility step after the
    // switch then keeps it hidden.
    case MBRecoverLoadState::loaded:
        m_stateView->apply(QStringLiteral("clock.arrow.circlepath"),
            MBS(QStringLiteral("time_machine_empty_title"), QStringLiteral("还没有历史版本")),
            MBS(QStringLiteral("time_machine_empty_description"), QStringLiteral("完成首次上传后，历史版本会显示在这里。")),
            std::nullopt, nullptr);
        break;
    case MBRecoverLoadState::failed:
        m_stateView->apply(QStringLiteral("exclamationmark.triangle"),
            MBS(QStringLiteral("time_machine_load_error"), QStringLiteral("历史版本加载失败")),
            MBS(QStringLiteral("time_machine_load_error_description"), QStringLiteral("请检查网络连接后重试。")),
            MBS(QStringLiteral("time_machine_retry"), QStringLiteral("重试")), [self] {
                if (self && self->onRetry)
                    self->onRetry();
            });
        break;
    }
    // State view and rows exclude each other, by the same test that layOut and paintEvent use.
    const bool stateShown = isStateShown();
    m_stateView->setVisible(stateShown);
    for (RecoverVersionRow *row : std::as_const(m_rowViews))
        row->setVisible(!stateShown);
}

// No key, or one that no visible record has, deselects the rows and hides the detail card. The
// card changes the height of the contents, hence the new layout.
void RecoverPane::setSelectedTimeKey(const std::optional<QString> &key)
{
    m_selectedTimeKey = key;
    for (RecoverVersionRow *row : std::as_const(m_rowViews))
        row->setSelected(key && row->timeKey == *key);
    applyDetail();
    applyLoadState();
    place();
}

void RecoverPane::setBusy(bool busy)
{
    // Stored as well as applied, because rebuildRows needs it for rows made while the request
    // runs.
    m_busy = busy;
    m_restoreButton->setEnabled(!busy);
    m_saveButton->setEnabled(!busy);
    m_localEntryButton->setEnabled(!busy);
    // The rows' own buttons too: a second request must not start while one runs.
    for (RecoverVersionRow *row : std::as_const(m_rowViews)) {
        row->restoreButton()->setEnabled(!busy);
        row->toggleSaveButton()->setEnabled(!busy);
    }
}

// Moves no widget. It works from top to bottom and leaves the rectangle of a part that is not
// shown empty, so callers must check visibility before drawing one.
RecoverPane::Frames RecoverPane::layOut(qreal width) const
{
    Frames frames;
    const qreal inner = width - 2 * Layout::shellInset;
    const qreal introLeft = Layout::shellInset + Layout::headerAccentWidth + Layout::headerPadding;
    // For a width of 360, inner is 350, the text starts at 5 + 4 + 10 = 19 and is 350 - 4 - 20 =
    // 326 wide, ending 10 short of the header's right edge. The lower bound of 1 keeps the
    // wrapping width positive in a very narrow pane.
    const qreal introWidth = std::max<qreal>(1, inner - Layout::headerAccentWidth - 2 * Layout::headerPadding);
    // The huge height lets the text wrap freely, so the result is the height it really needs at
    // this width.
    const qreal introHeight = std::ceil(QFontMetricsF(MBFont::recoverStateBody())
                                            .boundingRect(QRectF(0, 0, introWidth, 1e6), Layout::introFlags, m_intro)
                                            .height());
    frames.intro = QRectF(introLeft, Layout::shellInset + Layout::headerPadding, introWidth, introHeight);
    qreal aboveQuota = frames.intro.bottom();
    // isHidden() tells whether the button itself was hidden. isVisible() would also be false while
    // the popover is not yet on screen, and the height asked for then would lack the entry.
    if (!m_localEntryButton->isHidden()) {
        frames.entry = QRectF(introLeft, frames.intro.bottom() + Layout::introToEntry, introWidth,
            Layout::entryTitleHeight() + Layout::entrySubHeight());
        aboveQuota = frames.entry.bottom();
    }
    const qreal quotaHeight = MBFont::lineHeight(MBFont::recoverQuota()) + 2 * Layout::quotaPaddingV;
    // The frame hugs its text and stops at the intro's width.
    const qreal quotaWidth = std::min(introWidth,
        std::ceil(QFontMetricsF(MBFont::recoverQuota()).horizontalAdvance(m_quota)) + 2 * Layout::quotaPaddingH);
    frames.quota = QRectF(introLeft, aboveQuota + Layout::entryToQuota, quotaWidth, quotaHeight);
    // The inset is subtracted because the header starts there and not at 0: a quota ending at 90
    // gives a height of 95 and a bottom edge at 100, which leaves the padding of 10.
    frames.header = QRectF(Layout::shellInset, Layout::shellInset, inner,
        frames.quota.bottom() + Layout::headerPadding - Layout::shellInset);
    const qreal bodyTop = frames.header.bottom() + Layout::headerToBody;
    qreal bodyBottom = bodyTop;
    if (isStateShown()) {
        const qreal stateHeight = std::max<qreal>(Layout::stateMinHeight, m_stateView->heightForWidth(int(inner)));
        frames.state = QRectF(Layout::shellInset, bodyTop, inner, stateHeight);
        bodyBottom = frames.state.bottom();
    } else {
        frames.list = QRectF(Layout::shellInset, bodyTop, inner, 0);
        // Uses the rounded width that place() also gives the rows, so the heights added up here
        // match those they receive.
        const int rowWidth = rowFrame(frames.list, bodyTop).width();
        qreal listHeight = 0;
        // The gap goes between rows: the first adds none, so three rows count two gaps.
        for (const RecoverVersionRow *row : m_rowViews)
            listHeight += (listHeight > 0 ? RecoverVersionRow::interpolationGap : 0) + row->heightForWidth(rowWidth);
        frames.list.setHeight(listHeight);
        bodyBottom = frames.list.bottom();
    }
    // Hangs below whichever came before, list or state message.
    if (m_detailShown) {
        frames.detail = QRectF(Layout::shellInset, bodyBottom + Layout::headerToBody, inner, detailHeight());
        bodyBottom = frames.detail.bottom();
    }
    frames.height = bodyBottom + Layout::shellInset;
    return frames;
}

qreal RecoverPane::preferredContentHeight() const
{
    // Before it is placed the pane may have no width. Measuring at 0 would wrap the intro at one
    // point and give an absurd height, so the popover's width stands in.
    const qreal width = this->width() > 0 ? this->width() : MBMetrics::popoverWidth;
    return std::max(layOut(width).height, Layout::minPaneHeight);
}

QRectF RecoverPane::quotaRect() const { return layOut(width()).quota; }

QRectF RecoverPane::introRect() const
{
    return layOut(width()).intro;
}

void RecoverPane::resizeEvent(QResizeEvent *) { place(); }

// Gives the child widgets their frames. With no record selected the detail frame is empty and the
// button frames are meaningless, but both buttons are hidden then.
void RecoverPane::place()
{
    const Frames frames = layOut(width());
    m_localEntryButton->setGeometry(frames.entry.toRect());
    m_stateView->setGeometry(frames.state.toRect());
    qreal y = frames.list.top();
    for (RecoverVersionRow *row : std::as_const(m_rowViews)) {
        QRect frame = rowFrame(frames.list, y);
        frame.setHeight(row->heightForWidth(frame.width()));
        row->setGeometry(frame);
        y += frame.height() + RecoverVersionRow::interpolationGap;
    }
    const QRectF card = frames.detail.adjusted(Layout::detailPadding, Layout::detailPadding, -Layout::detailPadding,
        -Layout::detailPadding);
    // Two equal halves around the gap: a card 330 wide gives (330 - 8) / 2 = 161 for each button.
    const qreal buttonWidth = (card.width() - Layout::detailButtonGap) / 2;
    const qreal buttonTop = card.bottom() - Layout::detailButtonHeight;
    m_restoreButton->setGeometry(QRectF(card.left(), buttonTop, buttonWidth, Layout::detailButtonHeight).toRect());
    m_saveButton->setGeometry(QRectF(card.left() + buttonWidth + Layout::detailButtonGap, buttonTop, buttonWidth,
        Layout::detailButtonHeight).toRect());
    // Header, timeline and detail texts are painted by the pane itself, so moving the children is
    // not enough to bring them up to date.
    update();
}

void RecoverPane::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Frames frames = layOut(width());
    // A pen is centred on the outline it draws. Half its width inwards keeps the border inside the
    // widget. The quota frame reuses this value, which fits as long as its border is as wide as
    // the shell's.
    const qreal half = Layout::shellBorderWidth / 2;
    painter.setPen(QPen(MBColor::formBorder(), Layout::shellBorderWidth));
    painter.setBrush(MBColor::surface());
    painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), Layout::shellCornerRadius,
        Layout::shellCornerRadius);

    painter.setPen(Qt::NoPen);
    painter.setBrush(MBColor::formNoticeSurface());
    painter.drawRoundedRect(frames.header, Layout::headerCornerRadius, Layout::headerCornerRadius);
    painter.setBrush(MBColor::noticeAccent());
    // Laid over the header's left edge. The intro starts to the right of this bar, as layOut adds
    // its width to the left margin.
    painter.drawRoundedRect(QRectF(frames.header.topLeft(), QSizeF(Layout::headerAccentWidth, frames.header.height())),
        Layout::headerAccentWidth / 2, Layout::headerAccentWidth / 2);
    painter.setFont(MBFont::recoverStateBody());
    painter.setPen(MBColor::formSecondaryText());
    painter.drawText(frames.intro, Layout::introFlags, m_intro);

    QColor quotaBorder = MBColor::fieldsetBorder();
    quotaBorder.setAlphaF(float(Layout::quotaBorderAlpha));
    painter.setPen(QPen(quotaBorder, Layout::quotaBorderWidth));
    painter.setBrush(MBColor::surface());
    painter.drawRoundedRect(frames.quota.adjusted(half, half, -half, -half), Layout::quotaCornerRadius,
        Layout::quotaCornerRadius);
    MBDrawTextLine(painter, frames.quota, m_quota, MBFont::recoverQuota(), MBColor::formSecondaryText(), Qt::AlignCenter);

    // The timeline and the nodes lie outside the rows' cards: the pane draws them, nodes on top.
    if (!isStateShown()) {
        for (const RecoverVersionRow *row : std::as_const(m_rowViews))
            painter.fillRect(RecoverVersionRow::timelineRect(QRectF(row->geometry())), MBColor::recoverTimeline());
        for (const RecoverVersionRow *row : std::as_const(m_rowViews)) {
            const qreal ring = RecoverVersionRow::nodeBorderWidth;
            painter.setPen(QPen(row->nodeRing(), ring));
            painter.setBrush(row->nodeFill());
            // Pulled in by half the ring, so that the stroke's outer edge meets the node's
            // rectangle.
            painter.drawEllipse(RecoverVersionRow::nodeRect(QRectF(row->geometry())).adjusted(ring / 2, ring / 2, -ring / 2, -ring / 2));
        }
    }

    if (m_detailShown) {
        // The bottom padding is left out because the texts run down from the top. The buttons
        // below them have their own frames from place().
        const QRectF card = frames.detail.adjusted(Layout::detailPadding, Layout::detailPadding, -Layout::detailPadding, 0);
        qreal y = card.top();
        // Draws one line and moves y on for the next, so the order of the calls is the order on
        // the card. The last gap is 0, since nothing painted follows.
        const auto line = [&](const QString &text, const QFont &font, const QColor &color, qreal gapAfter) {
            const qreal h = MBFont::lineHeight(font);
            MBDrawTextLine(painter, QRectF(card.left(), y, card.width(), h), text, font, color, Qt::AlignLeft | Qt::AlignVCenter);
            y += h + gapAfter;
        };
        line(m_detailKicker, MBFont::recoverDetailKicker(), MBColor::formTertiaryText(), Layout::detailKickerToTime);
        line(m_detailTime, MBFont::formLabel(), MBColor::formText(), Layout::detailTimeToNote);
        line(m_detailNote, MBFont::recoverDetailBody(), MBColor::formSecondaryText(), 0);
    }
}
