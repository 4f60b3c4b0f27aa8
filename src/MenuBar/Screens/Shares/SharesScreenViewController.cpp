/*
 * Turns the host's share state into widgets. modeFor picks loading, list, empty or failed, and
 * applyState rebuilds the content only when mode, shares or error differ from the last render,
 * then lays everything out and reports the height. reloadShares only asks the host to load; the
 * result comes back through the state observer, not from the load itself. Copy and delete run as
 * detached coroutines that end in a toast, while open and create are plain calls to the host.
 * Positions are worked out by hand in viewDidLayout, and listHeight adds up the same pieces, so
 * the two have to change together.
 */
#include "SharesScreenViewController.h"

#include "Logger.h"
#include "MenuBar/Components/MBCard.h"
#include "MenuBar/Components/MBEmptyStateView.h"
#include "MenuBar/Components/MBFlatButton.h"
#include "MenuBar/Components/MBModalPanel.h"
#include "MenuBar/Components/MBStatTile.h"
#include "MenuBar/Components/MBToast.h"
#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBFont.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "MenuBar/DesignSystem/MBMetrics.h"
#include "ShareRowView.h"
#include "Timing.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QTimer>

#include <cmath>

namespace {
namespace Layout {
// listWidth takes this off both sides of the popover width, and viewDidLayout uses it as the left
// edge of both containers.
constexpr qreal pagePaddingH = MBMetrics::pagePaddingH;
constexpr qreal pagePaddingTop = 12;
constexpr qreal pagePaddingBottom = 12;
constexpr qreal contentInsetH = 2;
constexpr qreal titleToSubtitle = 4;
constexpr qreal titleToBadge = 6;
constexpr qreal badgeHeight = 18;
constexpr qreal badgeMinWidth = 18;
// Half of badgeHeight, so the badge has fully round ends and is a circle at its minimum width of
// 18.
constexpr qreal badgeCornerRadius = 9;
constexpr qreal badgePaddingH = 6;
constexpr qreal headerRowHeight = 28;
constexpr qreal headerToStats = 12;
constexpr qreal statsGap = 7;
constexpr qreal statsToCard = 10;
constexpr qreal cardToNote = 10;
// A qsizetype rather than an int, because std::min in rebuildRows needs both arguments to have the
// type of shares.size().
constexpr qsizetype maxVisibleShares = 5;
constexpr int skeletonRowCount = 3;
constexpr qreal cardCornerRadius = 8;
constexpr qreal addButtonPaddingH = 10;
constexpr qreal addButtonHeight = 22;
// The highest attempt index, counted from 0: attempts 0 to 12 make 13 looks at the list with 12
// waits between them.
constexpr int lastCopyAttempt = 12;
} // namespace Layout

// Rounded up so that a label given this height doesn't lose a fraction of a pixel of its glyphs.
qreal lineHeight(const QFont &font) { return std::ceil(QFontMetricsF(font).height()); }

// Creates a label that shows its text literally: without Qt::PlainText, QLabel would guess the
// format and could render text that looks like markup. The colour goes through the palette, so a
// style sheet set later, as on the count badge, can add a background without restating it.
QLabel *makeLabel(const QFont &font, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// Sets a one-line label's text, ended with an ellipsis when it is wider than `width`.
void setElided(QLabel *label, const QString &text, qreal width)
{
    // The label itself may hold a shortened text, so the whole one is kept in this property.
    // Layout starts from it each time; eliding the label's own text again would never bring back
    // letters once the width grows.
    label->setProperty("fullText", text);
    label->setText(QFontMetricsF(label->font()).elidedText(text, Qt::ElideRight, width));
}

// The height of a label's text wrapped at `width`.
qreal wrappedHeight(const QLabel *label, const QString &text, qreal width)
{
    // The rectangle is practically unlimited in height, so only the width restricts the text and
    // the result is the full height of all wrapped lines.
    return std::ceil(QFontMetricsF(label->font())
                         .boundingRect(QRectF(0, 0, width, QWIDGETSIZE_MAX), Qt::TextWordWrap, text)
                         .height());
}

// One decimal, so that fractional heights show up in the diagnostics.
QString fmt(qreal value) { return QString::number(value, 'f', 1); }
} // namespace

// The containers come first because the other widgets take them as parents in this same list. The
// title, subtitle, button and note get their texts later, and the tiles show "--" until the first
// totals arrive.
SharesScreenViewController::SharesScreenViewController(MenuBarHost *host)
    : MBScreenController(host)
    , m_listContainer(new QWidget(rootView()))
    , m_titleLabel(makeLabel(MBFont::sharesPageTitle(), MBColor::homeTitleText(), m_listContainer))
    , m_countBadge(makeLabel(MBFont::sharesCountBadge(), Qt::white, m_listContainer))
    , m_addButton(new MBFlatButton(QString(), MBFont::sharesRowMeta(), MBFlatButton::Style::normal, m_listContainer))
    , m_subtitleLabel(makeLabel(MBFont::sharesPageCaption(), MBColor::homeMutedText(), m_listContainer))
    , m_sharesTile(new MBStatTile(QStringLiteral("--"),
          MBS(QStringLiteral("menubar.shares.unit.shares"), QStringLiteral("个分享")), m_listContainer))
    , m_bookmarksTile(new MBStatTile(QStringLiteral("--"),
          MBS(QStringLiteral("local_history_bookmark_unit"), QStringLiteral("个书签")), m_listContainer))
    , m_viewsTile(new MBStatTile(QStringLiteral("--"),
          MBS(QStringLiteral("menubar.shares.unit.views"), QStringLiteral("次查看")), m_listContainer))
    , m_card(new MBCard(QMarginsF(), m_listContainer))
    , m_noteLabel(makeLabel(MBFont::sharesPageCaption(), MBColor::homeMutedText(), m_listContainer))
    , m_stateContainer(new QWidget(rootView()))
    , m_emptyStateView(new MBEmptyStateView(m_stateContainer))
{
}

// The texts have to be in place before applyState, which lays the page out at once and measures
// the title, button and subtitle.
void SharesScreenViewController::viewDidLoad()
{
    buildHierarchy();
    applyLocalizedText();
    applyState(hostState());
}

// Does the wiring that needs doing once. The callbacks hold a QPointer, which turns null when the
// controller is destroyed, so a late press does nothing.
void SharesScreenViewController::buildHierarchy()
{
    m_countBadge->setAlignment(Qt::AlignCenter);
    m_countBadge->setStyleSheet(QStringLiteral("background-color: %1; border-radius: %2px;")
                                    .arg(MBColor::primaryGreen().name())
                                    .arg(Layout::badgeCornerRadius));
    m_card->contentView()->setStyleSheet(QString());
    QPointer<SharesScreenViewController> self(this);
    connect(m_addButton, &MBFlatButton::clicked, this, [self] {
        if (self)
            self->handleGoShare();
    });
    m_emptyStateView->onAction = [self] {
        if (self && self->host())
            self->host()->openShareCreationPage();
    };
}

// Title and subtitle are stored only as the fullText property; viewDidLayout puts them into the
// labels, because the title may have to be elided to the room left over.
void SharesScreenViewController::applyLocalizedText()
{
    m_titleLabel->setProperty("fullText", MBS(QStringLiteral("my_shares"), QStringLiteral("我的分享")));
    m_addButton->setTitle(MBS(QStringLiteral("menubar.shares.add"), QStringLiteral("+ 去分享")));
    m_subtitleLabel->setProperty("fullText",
        MBS(QStringLiteral("menubar.shares.subtitle"), QStringLiteral("把书签整理成一条链接，发给朋友或在新设备上打开")));
}

// No list and no error means loading, and an empty list without an error means empty. An error
// counts only when there is nothing to show: with three shares and a failed reload the mode is
// still list, so the rows stay on screen.
SharesScreenViewController::Mode SharesScreenViewController::modeFor(const AppState &state)
{
    const bool hasError = state.sharesLoadError.has_value();
    if (!state.shares)
        return hasError ? Mode::failed : Mode::loading;
    if (state.shares->isEmpty())
        return hasError ? Mode::failed : Mode::empty;
    return Mode::list;
}

QString SharesScreenViewController::toString(Mode mode)
{
    switch (mode) {
    case Mode::loading:
        return QStringLiteral("loading");
    case Mode::list:
        return QStringLiteral("list");
    case Mode::empty:
        return QStringLiteral("empty");
    case Mode::failed:
        return QStringLiteral("failed");
    }
    // Reached only by a value outside the enum. The switch has no default, so compilers can warn
    // when a new mode isn't handled.
    return {};
}

// Entry point for every state, the first one and each observed change. Unchanged content keeps its
// row widgets, but visibility, layout and the height callback run every time.
void SharesScreenViewController::applyState(const AppState &state)
{
    // A list that isn't loaded becomes an empty one here; the mode in Rendered still tells loading
    // from empty.
    const QList<MBShareRecord> shares = state.shares.value_or(QList<MBShareRecord>());
    const Rendered next { modeFor(state), shares, state.sharesLoadError };
    // m_rendered has no value before the first call, so the first state is always rendered, even
    // if it is a loading one.
    if (m_rendered != next) {
        m_mode = next.mode;
        ++m_renderCount;
        if (m_mode == Mode::empty)
            applyEmptyState();
        else if (m_mode == Mode::failed)
            applyFailedState(next.error.value_or(QString()));
        else
            rebuildRows(next.mode == Mode::list ? shares : QList<MBShareRecord>());
        m_rendered = next;
    }
    m_listContainer->setVisible(usesList());
    m_stateContainer->setVisible(!usesList());
    // Laid out before the callback below, since preferredContentHeight reads the container heights
    // set here.
    viewDidLayout();
    if (onPreferredHeightChange)
        onPreferredHeightChange();
}

// Asks for a load and then follows the host's state. States that arrive before the view is loaded
// are skipped without loss, because viewDidLoad applies the host's current state itself.
void SharesScreenViewController::startObservingHost()
{
    reloadShares();
    QPointer<SharesScreenViewController> self(this);
    observeHost([self](const AppState &state) {
        if (self && self->isViewLoaded())
            self->applyState(state);
    });
}

void SharesScreenViewController::refreshContentOnAppear() { reloadShares(); }

// Starts a load unless one is running, so appearing, observing and the retry button can all call
// it freely.
void SharesScreenViewController::reloadShares()
{
    if (m_isLoadingShares)
        return;
    // Set before the coroutine starts: with no host, load runs to its end at once and clears the
    // flag, and setting it afterwards would block every later reload.
    m_isLoadingShares = true;
    startDetached(load(strongSelf(this)));
}

// Takes the controller as a shared pointer, which lives in the coroutine frame and keeps the
// object valid across the wait. The flag is cleared with or without a host.
QCoro::Task<void> SharesScreenViewController::load(std::shared_ptr<SharesScreenViewController> self)
{
    if (MenuBarHost *host = self->host())
        co_await host->loadShares();
    self->m_isLoadingShares = false;
}

// Deletes the rows at once and empties the list with them, because cardHeight and viewDidLayout
// walk m_rowViews and would otherwise touch deleted widgets.
void SharesScreenViewController::clearRows()
{
    qDeleteAll(m_rowViews);
    m_rowViews.clear();
}

// Replaces all rows. An empty list stands for loading and gives placeholders; a list that loaded
// empty never gets here, since applyState sends it to applyEmptyState.
void SharesScreenViewController::rebuildRows(const QList<MBShareRecord> &shares)
{
    clearRows();
    if (shares.isEmpty()) {
        rebuildSkeletonRows();
        return;
    }
    const qsizetype visible = std::min(shares.size(), Layout::maxVisibleShares);
    qint64 bookmarks = 0;
    qint64 views = 0;
    // The totals cover every share, not just the visible ones: with 7 shares the badge says 7 and
    // the sums include the two that have no row.
    for (const MBShareRecord &share : shares) {
        bookmarks += share.bookmarkCount;
        views += share.viewCount;
    }
    const QString total = QString::number(shares.size());
    m_countBadge->setText(total);
    m_sharesTile->setValue(total);
    m_bookmarksTile->setValue(QString::number(bookmarks));
    m_viewsTile->setValue(QString::number(views));
    QPointer<SharesScreenViewController> self(this);
    for (qsizetype i = 0; i < visible; ++i) {
        // Copied, and captured by value below, so a row's callbacks don't depend on the list that
        // was passed in.
        const MBShareRecord share = shares.at(i);
        auto *row = new ShareRowView(m_card->contentView());
        row->configure(share);
        // The last visible row has no separator, as nothing follows it in the card.
        row->setShowsSeparator(i < visible - 1);
        row->onCopyLink = [self, share] {
            if (self)
                self->copyShareLink(share);
        };
        row->onDelete = [self, share] {
            if (self)
                self->confirmDeleteShare(share);
        };
        row->onOpen = [self, share] {
            if (self)
                self->openShare(share);
        };
        // Qt doesn't show a child that is added to an already visible parent, so rows built on a
        // later update need this.
        row->show();
        m_rowViews.append(row);
    }
    setNote(noteText(visible, shares.size()));
}

// Placeholder rows get no callbacks, and the badge, tiles and note are reset too, so no numbers
// from an earlier list remain beside them.
void SharesScreenViewController::rebuildSkeletonRows()
{
    m_countBadge->setText(QStringLiteral("…"));
    for (MBStatTile *tile : { m_sharesTile, m_bookmarksTile, m_viewsTile })
        tile->setValue(QStringLiteral("--"));
    for (int i = 0; i < Layout::skeletonRowCount; ++i) {
        auto *row = new ShareRowView(m_card->contentView());
        row->configureSkeleton();
        row->setShowsSeparator(i < Layout::skeletonRowCount - 1);
        row->show();
        m_rowViews.append(row);
    }
    setNote(std::nullopt);
}

// Tells how many shares have no row, for example 7 in total with 5 visible gives 2; with 5 or
// fewer it returns the general hint.
QString SharesScreenViewController::noteText(qsizetype visible, qsizetype total)
{
    if (visible < total)
        return MBSFormat(QStringLiteral("menubar.shares.overflow"), QStringLiteral("还有 %d 条分享未显示，请到网页端查看全部"),
            qint64(total - visible));
    return MBS(QStringLiteral("menubar.shares.footer_hint"), QStringLiteral("分享链接可在浏览器中打开 · 删除后立即失效"));
}

// No value hides the note and clears its text. m_noteShown also decides whether listHeight
// reserves room for it.
void SharesScreenViewController::setNote(const std::optional<QString> &text)
{
    m_noteShown = text.has_value();
    m_noteLabel->setProperty("fullText", text.value_or(QString()));
    m_noteLabel->setVisible(m_noteShown);
}

QString SharesScreenViewController::countBadgeText() const { return m_countBadge->text(); }

QString SharesScreenViewController::noteText() const { return m_noteLabel->property("fullText").toString(); }

// The rows of an earlier list aren't deleted here; they stay in the hidden list container until
// the next rebuild.
void SharesScreenViewController::applyEmptyState()
{
    QPointer<SharesScreenViewController> self(this);
    m_emptyStateView->apply(QStringLiteral("square.and.arrow.up"),
        MBS(QStringLiteral("menubar.shares.empty.title"), QStringLiteral("还没有分享")),
        MBS(QStringLiteral("menubar.shares.empty.body"),
            QStringLiteral("把 Safari 书签整理成一条链接，发给朋友或在新设备上打开。")),
        MBS(QStringLiteral("menubar.shares.empty.action"), QStringLiteral("创建我的第一个分享")),
        [self] {
            if (self && self->host())
                self->host()->openShareCreationPage();
        },
        MBEmptyStateView::Style::sharesHero());
}

// Shows the host's error as the body text, with a button that starts another load. The page
// changes only when the host's state does.
void SharesScreenViewController::applyFailedState(const QString &message)
{
    QPointer<SharesScreenViewController> self(this);
    m_emptyStateView->apply(QStringLiteral("wifi.exclamationmark"),
        MBS(QStringLiteral("menubar.shares.load_failed"), QStringLiteral("分享列表加载失败")), message,
        MBS(QStringLiteral("time_machine_retry"), QStringLiteral("重试")),
        [self] {
            if (self)
                self->reloadShares();
        },
        MBEmptyStateView::Style::sharesHero());
}

// Waits for a host operation and reports it: a returned message is an error, no message means
// success. All parameters are taken by value, because the coroutine outlives the call that started
// it.
QCoro::Task<void> SharesScreenViewController::runWithToast(std::shared_ptr<SharesScreenViewController> self,
    QCoro::Task<MenuBarHost::Message> operation, QString successText)
{
    const MenuBarHost::Message message = co_await std::move(operation);
    // The shared pointer keeps the object in memory, but the screen may have been closed during
    // the wait, and then there is no place for a toast.
    if (!self->isAlive())
        co_return;
    if (message)
        MBToast::show(*message, MBToast::Kind::error, self->rootView());
    else
        MBToast::show(successText, MBToast::Kind::success, self->rootView());
}

void SharesScreenViewController::copyShareLink(const MBShareRecord &share)
{
    if (MenuBarHost *host = this->host())
        startDetached(runWithToast(strongSelf(this), host->copyShareLink(share),
            MBS(QStringLiteral("menubar.shares.copied"), QStringLiteral("链接已复制"))));
}

void SharesScreenViewController::openShare(const MBShareRecord &share)
{
    if (MenuBarHost *host = this->host())
        host->openShare(share);
}

void SharesScreenViewController::handleGoShare()
{
    if (MenuBarHost *host = this->host())
        host->openShareCreationPage();
}

// Asks before deleting; nothing reaches the host until the primary button is pressed. The removed
// row disappears through a later state, not through this method.
void SharesScreenViewController::confirmDeleteShare(const MBShareRecord &share)
{
    constexpr int kBodyWidth = 300;
    QLabel *body = makeLabel(MBFont::formLabel(), MBColor::formText(), nullptr);
    body->setWordWrap(true);
    body->setMaximumWidth(kBodyWidth);
    body->setText(MBS(QStringLiteral("menubar.shares.delete.body"),
        QStringLiteral("删除后该分享链接立即失效，且无法恢复。\n\n此操作不可撤销。")));
    auto *panel = new MBModalPanel(MBS(QStringLiteral("menubar.shares.delete.title"), QStringLiteral("删除该分享？")),
        body, MBS(QStringLiteral("local_history_delete_confirm"), QStringLiteral("确认删除")),
        MBS(QStringLiteral("message_common_cancel"), QStringLiteral("取消")));
    // The panel's own callbacks refer to it weakly, as it may be gone by the time they run.
    QPointer<MBModalPanel> weakPanel(panel);
    panel->onSecondary = [weakPanel] {
        if (weakPanel)
            weakPanel->dismiss();
    };
    QPointer<SharesScreenViewController> self(this);
    // The share is captured by value because the list can be rebuilt while the panel is open. The
    // panel closes first, whether or not the controller and host still exist, and the deletion
    // then runs with its toast on the page.
    panel->onPrimary = [weakPanel, self, share] {
        if (weakPanel)
            weakPanel->dismiss();
        if (!self || !self->host())
            return;
        startDetached(runWithToast(self->strongSelf(self.data()), self->host()->deleteShare(share),
            MBS(QStringLiteral("menubar.shares.deleted"), QStringLiteral("已删除分享"))));
    };
    panel->present(rootView());
}

// Sums the height of each row, since a row whose texts wrap is taller than the others. The width
// is cut to an int exactly as in viewDidLayout, so the sum matches the placed rows.
qreal SharesScreenViewController::cardHeight() const
{
    qreal height = 0;
    for (const ShareRowView *row : m_rowViews)
        height += row->heightForWidth(int(listWidth()));
    return height;
}

qreal SharesScreenViewController::listWidth()
{
    return MBMetrics::popoverWidth - 2 * Layout::pagePaddingH;
}

// Measured from the stored full text at the width inside both insets, the same width the label
// gets in viewDidLayout.
qreal SharesScreenViewController::subtitleHeight() const
{
    return wrappedHeight(
        m_subtitleLabel, m_subtitleLabel->property("fullText").toString(), listWidth() - 2 * Layout::contentInsetH);
}

// Follows the vertical steps of viewDidLayout: 28 for the header, 4, the subtitle, 12, the tiles,
// 10, the card, and with a note 10 more and one line. A step changed in only one of the two places
// would cut off the end of the list or leave a gap.
qreal SharesScreenViewController::listHeight() const
{
    qreal height = Layout::headerRowHeight + Layout::titleToSubtitle + subtitleHeight() + Layout::headerToStats
        + m_sharesTile->sizeHint().height() + Layout::statsToCard + cardHeight();
    if (m_noteShown)
        height += Layout::cardToNote + lineHeight(MBFont::sharesPageCaption());
    return height;
}

// Sizes the root to the shown content and places every widget. Both containers are laid out
// whichever is visible, so switching between them needs no extra pass.
void SharesScreenViewController::viewDidLayout()
{
    const qreal width = listWidth();
    const qreal inner = width - 2 * Layout::contentInsetH;
    QWidget *root = rootView();
    const qreal stateHeight = m_emptyStateView->heightForWidth(int(width));
    const qreal contentHeight = usesList() ? listHeight() : stateHeight;
    // Rounded up so that a fractional height doesn't cut off the bottom edge.
    root->resize(int(MBMetrics::popoverWidth),
        int(std::ceil(Layout::pagePaddingTop + contentHeight + Layout::pagePaddingBottom)));
    m_listContainer->setGeometry(QRectF(Layout::pagePaddingH, Layout::pagePaddingTop, width, listHeight()).toRect());
    m_stateContainer->setGeometry(QRectF(Layout::pagePaddingH, Layout::pagePaddingTop, width, stateHeight).toRect());
    m_emptyStateView->setGeometry(0, 0, int(width), int(stateHeight));

    // Header: the title gives way first, the badge and the button keep their widths.
    const qreal buttonWidth
        = std::ceil(QFontMetricsF(m_addButton->font()).horizontalAdvance(m_addButton->text())) + 2 * Layout::addButtonPaddingH;
    const qreal buttonLeft = width - Layout::contentInsetH - buttonWidth;
    const qreal mid = Layout::headerRowHeight / 2;
    m_addButton->setGeometry(
        QRectF(buttonLeft, mid - Layout::addButtonHeight / 2, buttonWidth, Layout::addButtonHeight).toRect());
    // At least 18 wide, otherwise the number plus 6 on each side: a text 4 wide gives 16 and so
    // 18, one 10 wide gives 22.
    const qreal badgeWidth = std::max(Layout::badgeMinWidth,
        std::ceil(QFontMetricsF(m_countBadge->font()).horizontalAdvance(m_countBadge->text())) + 2 * Layout::badgePaddingH);
    const QString title = m_titleLabel->property("fullText").toString();
    // What is left between the inset and the badge, with a gap on both sides of the badge. With
    // the button at 250 and a badge of 18 it is 250 - 6 - 18 - 6 - 2 = 218. It can turn negative
    // for long button texts, hence the limit to 0 below.
    const qreal titleRoom = buttonLeft - Layout::titleToBadge - badgeWidth - Layout::titleToBadge - Layout::contentInsetH;
    const qreal titleWidth
        = std::min(std::ceil(QFontMetricsF(m_titleLabel->font()).horizontalAdvance(title)), std::max<qreal>(0, titleRoom));
    setElided(m_titleLabel, title, titleWidth);
    const qreal titleHeight = lineHeight(m_titleLabel->font());
    m_titleLabel->setGeometry(QRectF(Layout::contentInsetH, mid - titleHeight / 2, titleWidth, titleHeight).toRect());
    m_countBadge->setGeometry(QRectF(Layout::contentInsetH + titleWidth + Layout::titleToBadge,
        mid - Layout::badgeHeight / 2, badgeWidth, Layout::badgeHeight).toRect());

    qreal y = Layout::headerRowHeight + Layout::titleToSubtitle;
    const qreal captionHeight = lineHeight(MBFont::sharesPageCaption());
    // The subtitle wraps: it is read whole in every language.
    m_subtitleLabel->setWordWrap(true);
    m_subtitleLabel->setText(m_subtitleLabel->property("fullText").toString());
    m_subtitleLabel->setGeometry(QRectF(Layout::contentInsetH, y, inner, subtitleHeight()).toRect());
    y += subtitleHeight() + Layout::headerToStats;
    // Two gaps separate three tiles: a width of 314 leaves 300, so each tile is 100 wide and they
    // start at 0, 107 and 214.
    const qreal tileWidth = (width - 2 * Layout::statsGap) / 3;
    const qreal tileHeight = m_sharesTile->sizeHint().height();
    qreal x = 0;
    for (MBStatTile *tile : { m_sharesTile, m_bookmarksTile, m_viewsTile }) {
        tile->setGeometry(QRectF(x, y, tileWidth, tileHeight).toRect());
        x += tileWidth + Layout::statsGap;
    }
    y += tileHeight + Layout::statsToCard;
    m_card->setGeometry(QRectF(0, y, width, cardHeight()).toRect());
    m_card->contentView()->setGeometry(0, 0, int(width), int(cardHeight()));
    // The card's content is clipped to its rounded corners: the first and last rows round their tint.
    qreal rowTop = 0;
    for (int i = 0; i < m_rowViews.size(); ++i) {
        ShareRowView *row = m_rowViews.at(i);
        const qreal rowHeight = row->heightForWidth(int(width));
        row->setGeometry(QRectF(0, rowTop, width, rowHeight).toRect());
        // A single row is both first and last and gets all four corners rounded.
        row->setCornerRounding(i == 0, i == m_rowViews.size() - 1, Layout::cardCornerRadius);
        rowTop += rowHeight;
    }
    // The gap is added even without a note; the label is hidden then, and listHeight leaves the
    // space out.
    y += cardHeight() + Layout::cardToNote;
    setElided(m_noteLabel, noteText(), inner);
    m_noteLabel->setGeometry(QRectF(Layout::contentInsetH, y, inner, captionHeight).toRect());
}

// Loads the view if needed, which is why const is cast away: the container heights mean something
// only after the first layout. It then adds the page padding to the height of the container in
// use.
qreal SharesScreenViewController::preferredContentHeight() const
{
    auto *self = const_cast<SharesScreenViewController *>(this);
    self->view();
    const QWidget *shown = usesList() ? m_listContainer : m_stateContainer;
    return Layout::pagePaddingTop + shown->height() + Layout::pagePaddingBottom;
}

// Copies the first share's link once there is one. A list that is not loaded yet and an empty one
// are treated alike: wait and look again, until the last attempt gives up with a log line.
void SharesScreenViewController::copyFirstShareLinkForPreview(int attempt)
{
    MenuBarHost *host = this->host();
    const std::optional<QList<MBShareRecord>> shares = host ? host->state().shares : std::nullopt;
    if (shares && !shares->isEmpty()) {
        VLOG(QStringLiteral("[MenuBar][预览] 复制第 1 条分享（第 %1 次尝试）").arg(attempt + 1));
        copyShareLink(shares->first());
        return;
    }
    if (attempt >= Layout::lastCopyAttempt) {
        VLOG(QStringLiteral("[MenuBar][预览] 分享列表始终为空，无从复制"));
        return;
    }
    QPointer<SharesScreenViewController> self(this);
    // The timer is tied to this object, so destroying the controller also cancels the pending
    // retry.
    QTimer::singleShot(Timing::scaled(Timing::kShareCopyRetry), this, [self, attempt] {
        if (self)
            self->copyFirstShareLinkForPreview(attempt + 1);
    });
}

// Loads the view and lays it out first, so that the logged heights belong to the current state.
void SharesScreenViewController::logLayoutDiagnostics(const QString &tag)
{
    QWidget *root = view();
    viewDidLayout();
    QStringList rowHeights;
    for (const ShareRowView *row : std::as_const(m_rowViews))
        rowHeights.append(QString::number(row->height()));
    VLOG(QStringLiteral("[D] ") + tag + QStringLiteral(" shares.view=") + fmt(root->height()) + QStringLiteral(" pref=")
        + fmt(preferredContentHeight()) + QStringLiteral(" mode=") + toString(m_mode) + QStringLiteral(" list=")
        + fmt(m_listContainer->height()) + QStringLiteral(" card=") + fmt(m_card->height())
        + QStringLiteral(" cardContent=") + fmt(m_card->contentView()->height()) + QStringLiteral(" 行高=[")
        + rowHeights.join(QLatin1Char(',')) + QStringLiteral("] state=") + fmt(m_stateContainer->height())
        + QStringLiteral(" empty=") + fmt(m_emptyStateView->height()));
}
