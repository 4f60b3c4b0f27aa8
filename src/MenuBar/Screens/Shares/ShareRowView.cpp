/*
 * Shows one share as a list row with an avatar, a text column and three action buttons. configure
 * turns a record into texts and colours, and flow works out the text column for a given width
 * without moving anything, so heightForWidth can measure with it and layOut can cache its result
 * in m_flow. The pill and the lock are placed from that cache and paintEvent draws the title and
 * counts from it, so layOut has to run after each change of text or size. In skeleton mode the
 * children are hidden and plain bars are painted instead.
 */
#include "ShareRowView.h"

#include "MenuBar/Components/MBAccessibility.h"
#include "MenuBar/Components/MBFlatButton.h"
#include "MenuBar/Components/MBLetterAvatarView.h"
#include "MenuBar/Components/MBSymbolView.h"
#include "MenuBar/Components/MBTagView.h"
#include "MenuBar/Components/MBTextLine.h"
#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBFont.h"
#include "MenuBar/DesignSystem/MBLocalization.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextDocument>

#include <cmath>

namespace {
namespace Layout {
constexpr qreal padding = 12;
constexpr qreal avatarSize = 34;
constexpr qreal avatarToText = 10;
constexpr qreal titleToMeta = 3;
constexpr qreal titleToPill = 8;
constexpr qreal pillToMeta = 6;
constexpr qreal metaLineGap = 2;
constexpr qreal metaToLock = 5;
constexpr qreal textToActions = 10;
constexpr qreal actionGap = 6;
constexpr qreal actionHeight = 24;
constexpr qreal lockSize = 10;
constexpr qreal minHeight = 64;
constexpr qreal separatorHeight = 1;
constexpr qreal skeletonRadius = 4;
constexpr qreal skeletonAvatarRadius = 8;
constexpr QSizeF skeletonTitleSize { 96, 11 };
constexpr QSizeF skeletonMetaSize { 152, 9 };
} // namespace Layout

const QString kJoiner = QStringLiteral(" · ");
constexpr qint64 kSecondsPerDay = 86400;
// Counted in whole days and inclusive: 3 days and 23 hours left still warns, 4 full days do not.
constexpr qint64 kWarnDays = 3;

qreal lineHeight(const QFont &font) { return std::ceil(QFontMetricsF(font).height()); }

QString localText(qint64 ms, const QString &format)
{
    // Local time with a fixed zh_CN locale, whatever the system uses. An invalid date gives an
    // empty text.
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
    return date.isValid() ? QLocale(QStringLiteral("zh_CN")).toString(date, format) : QString();
}

QString hourMinute(qint64 ms)
{
    return ms <= 0 ? QStringLiteral("--") : localText(ms, QStringLiteral("yyyy-MM-dd HH:mm"));
}

MBFlatButton *makeAction(const QString &title, MBFlatButton::Style style, QWidget *parent)
{
    return new MBFlatButton(title, MBFont::sharesRowMeta(), style, parent);
}

qreal advance(const QString &text, const QFont &font)
{
    // Rounded up so that a text is never a fraction wider than the rectangle made for it.
    return std::ceil(QFontMetricsF(font).horizontalAdvance(text));
}

// Tooltips are rich text when they look like it: plain text goes through as escaped paragraphs.
QString plainToolTip(const QString &text) { return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal); }
} // namespace

ShareRowView::ShareRowView(QWidget *parent)
    : QWidget(parent)
    , m_avatar(new MBLetterAvatarView(Layout::avatarSize, this))
    , m_statusPill(new MBTagView(this))
    , m_copyButton(makeAction(
          MBS(QStringLiteral("share_copy_link"), QStringLiteral("复制链接")), MBFlatButton::Style::normal, this))
    , m_openButton(
          makeAction(MBS(QStringLiteral("share_open"), QStringLiteral("打开")), MBFlatButton::Style::normal, this))
    , m_deleteButton(
          makeAction(MBS(QStringLiteral("message_delete"), QStringLiteral("删除")), MBFlatButton::Style::danger, this))
    , m_lockIcon(new MBSymbolView(QStringLiteral("lock.fill"), MBColor::homeMutedText(),
          MBS(QStringLiteral("menubar.share.requires_password.short"), QStringLiteral("需要密码")), this))
{
    setAttribute(Qt::WA_Hover);
    // The callbacks are read at click time, so they can be set or replaced after construction; an
    // unset one makes its button do nothing.
    connect(m_copyButton, &MBFlatButton::clicked, this, [this] {
        if (onCopyLink)
            onCopyLink();
    });
    connect(m_openButton, &MBFlatButton::clicked, this, [this] {
        if (onOpen)
            onOpen();
    });
    connect(m_deleteButton, &MBFlatButton::clicked, this, [this] {
        if (onDelete)
            onDelete();
    });
    setSkeleton(false);
    resize(sizeHint());
    // A widget that is not visible yet gets its resize event later, so the layout is run by hand
    // to fill m_flow from the start.
    layOut();
}

// Height of a row whose counts fit on one line, whatever its content. Line heights of 17 and 14
// give 12 + 17 + 3 + 14 + 12 = 58, which is raised to 64.
qreal ShareRowView::rowHeight()
{
    const qreal content = Layout::padding + lineHeight(MBFont::sharesRowTitle()) + Layout::titleToMeta
        + lineHeight(MBFont::sharesRowMeta()) + Layout::padding;
    return std::max(Layout::minHeight, content);
}

QSize ShareRowView::sizeHint() const
{
    return { 380, heightForWidth(380) };
}

int ShareRowView::heightForWidth(int width) const
{
    // Uses the same flow as layOut, so the height reported for a width is the one the wrapped
    // lines need there.
    return int(std::ceil(flow(width).height));
}

void ShareRowView::setShowsSeparator(bool shows)
{
    m_showsSeparator = shows;
    update();
}

void ShareRowView::setCornerRounding(bool top, bool bottom, qreal radius)
{
    m_roundsTop = top;
    m_roundsBottom = bottom;
    m_cornerRadius = radius;
    update();
}

void ShareRowView::configure(const MBShareRecord &record, const QDateTime &now)
{
    // Has to come before the lock is set: it clears m_lockShown and hides the icon, and both are
    // then taken from the record.
    setSkeleton(false);
    m_title = record.title;
    m_lockShown = record.passwordEnabled;
    m_lockIcon->setVisible(m_lockShown);
    m_avatar->setLetter(initial(record.title));
    const Status pill = status(record, now);
    m_statusPill->setText(pill.text);
    m_statusPill->apply(pill.surface, pill.textColor);
    m_meta = countLine(record);
    m_bookmarksText = bookmarksText(record);
    m_viewsText = viewsText(record);
    setToolTip(plainToolTip(rowToolTip(record)));
    m_copyButton->setToolTip(plainToolTip(MBS(QStringLiteral("menubar.share.copy_tooltip"), QStringLiteral("复制分享链接"))));
    m_openButton->setToolTip(plainToolTip(record.title));
    m_deleteButton->setToolTip(
        plainToolTip(MBS(QStringLiteral("menubar.share.delete_tooltip"), QStringLiteral("删除该分享（链接立即失效）"))));
    // Each button says which share it acts on.
    for (MBFlatButton *button : { m_copyButton, m_openButton, m_deleteButton })
        button->setAccessibleName(MBAccessibility::twoPartName(button->text(), record.title));
    // Runs after the title, counts, pill and lock flag are all set, since each of them changes the
    // flow.
    layOut();
    update();
}

void ShareRowView::configureSkeleton() { setSkeleton(true); }

// Picks the pill's text and colours from the time left: no expiry, expired, close, later. An
// expiry of zero or less means the share has no end, and one that falls exactly on now counts as
// expired.
ShareRowView::Status ShareRowView::status(const MBShareRecord &record, const QDateTime &now)
{
    if (record.expireAtMs <= 0)
        return { MBS(QStringLiteral("menubar.share.expire.permanent"), QStringLiteral("长期有效")),
            MBColor::homeBadgeSurface(), MBColor::homeAccentGreen() };
    // In floating point: expiries and clocks near the 64-bit limits must not overflow.
    const double remaining = (double(record.expireAtMs) - double(now.toMSecsSinceEpoch())) / 1000.0;
    if (remaining <= 0)
        return { MBS(QStringLiteral("menubar.share.expire.expired"), QStringLiteral("已过期")),
            MBColor::sharesExpiredSurface(), MBColor::homeDangerText() };
    // Counts 24-hour steps, not calendar days. With 5 hours left the result is 0 and reads as
    // today even if the end falls after midnight; 50 hours give floor(180000 / 86400) = 2.
    const double days = std::floor(remaining / double(kSecondsPerDay));
    if (days <= double(kWarnDays)) {
        const QString text = days == 0
            ? MBS(QStringLiteral("menubar.share.expire.today"), QStringLiteral("今天到期"))
            : MBSFormat(QStringLiteral("menubar.share.expire.days"), QStringLiteral("%d 天后到期"), qint64(days));
        return { text, MBColor::sharesWarnSurface(), MBColor::homeWarningText() };
    }
    return { MBSFormat(QStringLiteral("menubar.share.expire.date"), QStringLiteral("%@ 到期"),
                 localText(record.expireAtMs, QStringLiteral("MM-dd"))),
        MBColor::homeBadgeSurface(), MBColor::homeAccentGreen() };
}

QString ShareRowView::initial(const QString &title)
{
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("书");
    // Cuts at a grapheme boundary, so a letter with combining marks or an emoji made of several
    // code units stays whole.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, trimmed);
    const qsizetype end = finder.toNextBoundary();
    return trimmed.left(end > 0 ? end : 1).toUpper();
}

QString ShareRowView::bookmarksText(const MBShareRecord &record)
{
    return MBSFormat(QStringLiteral("share_bookmarks_count"), QStringLiteral("%d 个书签"), record.bookmarkCount);
}

QString ShareRowView::viewsText(const MBShareRecord &record)
{
    return MBSFormat(QStringLiteral("share_views_count"), QStringLiteral("%d 次查看"), record.viewCount);
}

QString ShareRowView::countLine(const MBShareRecord &record)
{
    return bookmarksText(record) + kJoiner + viewsText(record);
}

QString ShareRowView::rowToolTip(const MBShareRecord &record)
{
    QStringList parts { record.title,
        MBSFormat(QStringLiteral("menubar.share.created_at"), QStringLiteral("创建于 %@"), hourMinute(record.createdAtMs)) };
    if (record.passwordEnabled)
        parts.append(MBS(QStringLiteral("menubar.share.requires_password"), QStringLiteral("需要访问密码")));
    return parts.join(kJoiner);
}

// The title and counts are painted rather than held by widgets, so paintEvent tests m_skeleton for
// them. The lock is hidden in both modes; configure shows it again for a record with a password.
void ShareRowView::setSkeleton(bool on)
{
    m_skeleton = on;
    for (QWidget *content : std::initializer_list<QWidget *> { m_avatar, m_statusPill, m_copyButton, m_openButton,
             m_deleteButton })
        content->setVisible(!on);
    if (!on)
        m_lockShown = false;
    m_lockIcon->hide();
    update();
}

void ShareRowView::setHovering(bool hovering)
{
    m_hovering = hovering;
    update();
}

void ShareRowView::enterEvent(QEnterEvent *) { setHovering(true); }

void ShareRowView::leaveEvent(QEvent *) { setHovering(false); }

void ShareRowView::resizeEvent(QResizeEvent *) { layOut(); }

// Has to agree with the button walk in layOut. Hidden buttons are counted too, so skeleton mode
// does not widen the text column.
qreal ShareRowView::actionsWidth() const
{
    qreal width = 0;
    for (const MBFlatButton *button : { m_copyButton, m_openButton, m_deleteButton })
        width += button->sizeHint().width();
    return width + 2 * Layout::actionGap;
}

// Reads the stored texts and the children's size hints and changes no state. The counts break only
// between the two pieces. The last closeLine always adds an entry, so meta is never empty, which
// constLast here and constFirst in paintEvent rely on.
ShareRowView::Flow ShareRowView::flow(qreal width) const
{
    const QFont titleFont = MBFont::sharesRowTitle();
    const QFont metaFont = MBFont::sharesRowMeta();
    const qreal metaHeight = lineHeight(metaFont);
    const qreal left = Layout::padding + Layout::avatarSize + Layout::avatarToText;
    // With a width of 380 and buttons of 50 each, actionsWidth is 162, so the column runs from 56
    // to 380 - 12 - 162 - 10 = 196 and the room is 140. A pill 40 wide then stays beside titles up
    // to 140 - 8 - 40 = 92.
    const qreal right = width - Layout::padding - actionsWidth() - Layout::textToActions;
    const qreal room = std::max<qreal>(0, right - left);
    const QSizeF pill = m_statusPill->sizeHint();
    const qreal titleNatural = advance(m_title, titleFont);
    // The title is never cut for the pill: a pill that does not fit beside the whole title starts
    // the next line.
    const bool pillBeside = titleNatural + Layout::titleToPill + pill.width() <= room;

    Flow result;
    result.title = QRectF(left, Layout::padding, std::min(titleNatural, room), lineHeight(titleFont));
    qreal y = result.title.bottom() + Layout::titleToMeta;
    qreal x = left;
    qreal lineTall = metaHeight;
    if (pillBeside) {
        result.pill = QRectF(result.title.right() + Layout::titleToPill, result.title.center().y() - pill.height() / 2,
            pill.width(), pill.height());
    } else {
        // Here the pill opens the count line: the counts start 6 after it, and the line is as tall
        // as the taller of the two.
        result.pill = QRectF(left, y, std::min(pill.width(), room), pill.height());
        x = result.pill.right() + Layout::pillToMeta;
        lineTall = std::max(metaHeight, pill.height());
    }

    // The counts flow onto as many lines as they need; a shown lock keeps its place after the last.
    const qreal lockReserve = m_lockShown ? Layout::metaToLock + Layout::lockSize : 0;
    QString text;
    const auto closeLine = [&] {
        const qreal shown = std::max<qreal>(0, std::min(advance(text, metaFont), right - lockReserve - x));
        result.meta.append({ QRectF(x, y + (lineTall - metaHeight) / 2, shown, metaHeight), text });
    };
    // In the same example with the pill below, the counts start at 56 + 40 + 6 = 102. A first
    // piece of 50 plus 15 for the lock ends at 167 and fits; a joined text of 110 would reach 227,
    // past 196, so the second piece opens a new line at 56.
    for (const QString &piece : { m_bookmarksText, m_viewsText }) {
        const QString joined = text.isEmpty() ? piece : text + kJoiner + piece;
        // The lock's room is kept on each line, because the last line is not known yet. A piece
        // alone at the left edge is taken even if it is too wide, since another line would give it
        // no more room; closeLine then limits its rectangle.
        if (x + advance(joined, metaFont) + lockReserve <= right || (text.isEmpty() && x == left)) {
            text = joined;
            continue;
        }
        // An empty text means the first piece did not fit beside the pill. There is no line to
        // close, but y still moves below the pill.
        if (!text.isEmpty())
            closeLine();
        y += lineTall + Layout::metaLineGap;
        x = left;
        lineTall = metaHeight;
        text = piece;
    }
    closeLine();
    const qreal content = y + lineTall + Layout::padding;
    result.height = std::max(Layout::minHeight, content);
    // A short row keeps its count line at the bottom, as the title keeps the top.
    const qreal drop = result.height - content;
    for (MetaPiece &line : result.meta)
        line.rect.translate(0, drop);
    // A pill beside the title belongs to the title's line and stays put; one on the count line
    // moves with it.
    if (!pillBeside)
        result.pill.translate(0, drop);
    // Read after the shift, so the lock lines up with the final place of the last line.
    const QRectF last = result.meta.constLast().rect;
    result.lock = QRectF(last.right() + Layout::metaToLock, last.center().y() - Layout::lockSize / 2, Layout::lockSize,
        Layout::lockSize);
    return result;
}

void ShareRowView::layOut()
{
    const qreal midY = height() / 2.0;
    m_avatar->setGeometry(
        QRectF(Layout::padding, midY - Layout::avatarSize / 2, Layout::avatarSize, Layout::avatarSize).toRect());
    qreal right = width() - Layout::padding;
    // Placed from the right edge inwards, so the copy button ends up leftmost. The buttons and the
    // avatar are centred in the actual height, while the text column follows the flow.
    for (MBFlatButton *button : { m_deleteButton, m_openButton, m_copyButton }) {
        const qreal w = button->sizeHint().width();
        button->setGeometry(QRectF(right - w, midY - Layout::actionHeight / 2, w, Layout::actionHeight).toRect());
        right -= w + Layout::actionGap;
    }
    m_flow = flow(width());
    m_statusPill->setGeometry(m_flow.pill.toRect());
    m_lockIcon->setGeometry(m_flow.lock.toRect());
}

QList<QRectF> ShareRowView::metaRects() const
{
    QList<QRectF> rects;
    for (const MetaPiece &line : m_flow.meta)
        rects.append(line.rect);
    return rects;
}

QStringList ShareRowView::metaLines() const
{
    QStringList lines;
    for (const MetaPiece &line : m_flow.meta)
        lines.append(line.text);
    return lines;
}

// Starts with four round corners and squares off an end by laying a half-height rectangle over it.
// Winding fill keeps the overlap filled where the odd-even rule would leave holes, and simplified
// merges the parts into one outline. With neither end rounded the result is the full rectangle.
QPainterPath ShareRowView::hoverShape() const
{
    const QRectF bounds = rect();
    QPainterPath shape;
    shape.setFillRule(Qt::WindingFill);
    shape.addRoundedRect(bounds, m_cornerRadius, m_cornerRadius);
    const qreal half = bounds.height() / 2;
    if (!m_roundsTop)
        shape.addRect(QRectF(bounds.left(), bounds.top(), bounds.width(), half));
    if (!m_roundsBottom)
        shape.addRect(QRectF(bounds.left(), bounds.top() + half, bounds.width(), half));
    return shape.simplified();
}

void ShareRowView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_hovering)
        painter.fillPath(hoverShape(), MBColor::sharesRowHover());
    if (m_skeleton) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(MBColor::sharesSkeleton());
        // The same place layOut gives the avatar widget, so the picture does not shift when the
        // content replaces the bars.
        const QRectF avatar(Layout::padding, height() / 2.0 - Layout::avatarSize / 2, Layout::avatarSize,
            Layout::avatarSize);
        painter.drawRoundedRect(avatar, Layout::skeletonAvatarRadius, Layout::skeletonAvatarRadius);
        const qreal left = avatar.right() + Layout::avatarToText;
        const QRectF title = titleRect();
        // The bars have fixed sizes and take only their vertical centre from the cached flow.
        const QRectF meta = m_flow.meta.constFirst().rect;
        painter.drawRoundedRect(QRectF(QPointF(left, title.center().y() - Layout::skeletonTitleSize.height() / 2),
                                    Layout::skeletonTitleSize),
            Layout::skeletonRadius, Layout::skeletonRadius);
        painter.drawRoundedRect(QRectF(QPointF(left, meta.center().y() - Layout::skeletonMetaSize.height() / 2),
                                    Layout::skeletonMetaSize),
            Layout::skeletonRadius, Layout::skeletonRadius);
    } else {
        MBDrawTextLine(painter, titleRect(), m_title, MBFont::sharesRowTitle(), MBColor::homeText(),
            Qt::AlignLeft | Qt::AlignVCenter);
        for (const MetaPiece &line : m_flow.meta)
            MBDrawTextLine(painter, line.rect, line.text, MBFont::sharesRowMeta(), MBColor::homeMutedText(),
                Qt::AlignLeft | Qt::AlignVCenter);
    }
    // Painted last so that the hover fill does not cover it. It lies inside the row's bottom edge
    // and adds no height.
    if (m_showsSeparator)
        painter.fillRect(QRectF(0, height() - Layout::separatorHeight, width(), Layout::separatorHeight),
            MBColor::listSeparator());
}
