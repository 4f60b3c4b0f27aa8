/*
 * Lays out, paints and drives three bordered option groups stacked from top to bottom. layOut
 * sizes them from the current width, moves the child controls and stores the rectangles that
 * paintEvent later draws borders and hints into. A radio click goes through requestStrategy, which
 * re-applies the current choice, asks first or commits; commit awaits the host and then sets the
 * radios again. The hints stay empty until applyLocalizedText has run, and the preferred height
 * depends on them.
 */
#include "SyncOptionPane.h"

#include "LegendLabel.h"
#include "Logger.h"
#include "MenuBar/Components/MBCheckbox.h"
#include "MenuBar/Components/MBContentRoot.h"
#include "MenuBar/Components/MBModalPanel.h"
#include "MenuBar/Components/MBRadioButton.h"
#include "MenuBar/Components/MBToast.h"
#include "MenuBar/Screens/MBScreenController.h"
#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBFlip.h"
#include "MenuBar/DesignSystem/MBFont.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "MenuBar/DesignSystem/MBMetrics.h"
#include "MenuBar/Screens/MBScreenController.h"
#include "MenuBar/State/MenuBarHost.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QPointer>

#include <utility>

namespace {
namespace Layout {
constexpr qreal borderWidth = 2;
constexpr qreal cornerRadius = 10;
constexpr qreal legendMarginLeft = 20;
constexpr qreal contentTopInset = 11;
// Both check box fieldsets use this as their exact content height, not as a lower bound.
constexpr qreal blockMinHeight = 36;
constexpr qreal checkboxTopMargin = 10;
constexpr qreal contentBottomPadding = 5;
constexpr qreal fieldsetGap = 10;
// The 1.0 keeps the division in floating point; 1 / 12 would be zero and push the content against
// the border.
constexpr qreal colOffsetRatio = 1.0 / 12;
constexpr qreal minPaneHeight = 225;
constexpr qreal strategyRowHeight = 18;
constexpr qreal strategyRowToHint = 3;
constexpr qreal strategyHintToRow = 8;
// Radio titles and hints wrap this far before the fieldset's right border.
constexpr qreal textRightInset = 8;
constexpr int modalBodyWidth = 328;
} // namespace Layout

// Outer height of a fieldset around its content: a block of 36 gives 11 + 36 + 5 + 2 = 54. The
// border is added once, because the top inset already starts at the fieldset's outer edge.
qreal fieldsetHeight(qreal content)
{
    return Layout::contentTopInset + content + Layout::contentBottomPadding + Layout::borderWidth;
}

QString fmt(qreal value) { return QString::number(value, 'f', 1); }

// "y=min..max" of a frame, with y counted up from the bottom of a box `height` high.
QString extent(const QRectF &frame, qreal height)
{
    const QRectF up = MBFlip::rect(frame, height);
    return QStringLiteral("y=") + fmt(up.top()) + QStringLiteral("..") + fmt(up.bottom());
}

} // namespace

// If the host is a QObject, m_hostGuard can notice its destruction; otherwise the cast yields null
// and host() returns the plain pointer. Both radios must exist before bindActions and
// preferredContentHeight, which dereference them.
SyncOptionPane::SyncOptionPane(MenuBarHost *host, QWidget *parent)
    : QWidget(parent)
    , m_hostObject(dynamic_cast<QObject *>(host))
    , m_hostGuard(m_hostObject)
    , m_host(host)
    , m_keepRadio(nullptr)
    , m_ignoreRadio(nullptr)
{
    // The order fixes the indices, 0 for the other folders and 1 for the notification;
    // applyLocalizedText, apply and the log address the groups by number.
    for (const QString &legend :
        { MBS(QStringLiteral("message_text_sync_other_folders"), QStringLiteral("同步其他书签")),
            MBS(QStringLiteral("message_text_upload_notification"), QStringLiteral("操作成功通知")) }) {
        Cluster cluster;
        cluster.checkbox = new MBCheckbox(this);
        cluster.legend = new LegendLabel(legend, this);
        m_clusters.append(cluster);
    }
    m_keepRadio = new MBRadioButton(this);
    m_ignoreRadio = new MBRadioButton(this);
    m_strategy.legend = new LegendLabel(MBS(QStringLiteral("menubar.strategy.legend"), QStringLiteral("下载策略")), this);
    bindActions();
    resize(int(MBMetrics::popoverWidth), int(preferredContentHeight()));
}

MenuBarHost *SyncOptionPane::host() const
{
    // A cleared guard beside a non-null m_hostObject means the host was destroyed, so m_host
    // dangles and must not be handed out.
    if (m_hostObject && !m_hostGuard)
        return nullptr;
    return m_host;
}

qreal SyncOptionPane::hintHeight() { return MBFont::lineHeight(MBFont::fieldsetHint()); }

qreal SyncOptionPane::textWidth() const
{
    // At width 360 the block starts at 30 + 2 = 32, which leaves 360 - 2 - 32 - 8 = 318 for text.
    // The floor of 1 keeps a very narrow pane from measuring with a zero or negative width.
    const qreal width = this->width();
    const qreal blockLeft = width * Layout::colOffsetRatio + Layout::borderWidth;
    return std::max<qreal>(1, width - Layout::borderWidth - blockLeft - Layout::textRightInset);
}

qreal SyncOptionPane::wrappedHintHeight(const QString &hint) const
{
    // The room is practically endless in height, so only the width limits the text. An empty hint
    // still counts as one line.
    const QRectF room(0, 0, textWidth(), QWIDGETSIZE_MAX);
    return std::max(hintHeight(),
        std::ceil(QFontMetricsF(MBFont::fieldsetHint()).boundingRect(room, Qt::TextWordWrap, hint).height()));
}

qreal SyncOptionPane::radioHeight(const MBRadioButton *radio) const
{
    return std::max<qreal>(Layout::strategyRowHeight, radio->heightForWidth(int(textWidth())));
}

qreal SyncOptionPane::strategyContentHeight() const
{
    // Has to add up the same steps as the radio loop in layOut, or the border would not match its
    // rows. With rows of 18 and hints of height h it is 10 + 18 + 3 + h + 8 + 18 + 3 + h = 60 +
    // 2h.
    return Layout::checkboxTopMargin + radioHeight(m_keepRadio) + Layout::strategyRowToHint
        + wrappedHintHeight(m_keepHint) + Layout::strategyHintToRow + radioHeight(m_ignoreRadio)
        + Layout::strategyRowToHint + wrappedHintHeight(m_ignoreHint);
}

qreal SyncOptionPane::preferredContentHeight() const
{
    // Mirrors the container height set in placeFieldset. The factor 2 below stands for the two
    // check box groups, each followed by a gap, so a further group has to be counted here too.
    const qreal cluster = LegendLabel::bandHeight / 2 + fieldsetHeight(Layout::blockMinHeight);
    const qreal strategy = LegendLabel::bandHeight / 2 + fieldsetHeight(strategyContentHeight());
    return std::max(2 * cluster + 2 * Layout::fieldsetGap + strategy, Layout::minPaneHeight);
}

void SyncOptionPane::bindActions()
{
    // The callbacks hold a QPointer instead of this, so one that runs after the pane is destroyed
    // does nothing.
    QPointer<SyncOptionPane> self(this);
    for (const Cluster &cluster : std::as_const(m_clusters))
        cluster.checkbox->onToggle = [self](bool) {
            if (self && self->onPreferredHeightChange)
                self->onPreferredHeightChange();
        };
    m_keepRadio->onSelect = [self](bool) {
        if (self)
            self->requestStrategy(BookmarkSyncPreference::keepICloud);
    };
    m_ignoreRadio->onSelect = [self](bool) {
        if (self)
            self->requestStrategy(BookmarkSyncPreference::ignoreICloud);
    };
}

void SyncOptionPane::applyLocalizedText()
{
    if (m_clusters.size() != 2)
        return;
    m_clusters[0].legend->setText(MBS(QStringLiteral("message_text_sync_other_folders"), QStringLiteral("同步其他书签")));
    m_clusters[0].checkbox->setTitle(MBS(QStringLiteral("message_input_sync_other_folders"), QStringLiteral("同步其他文件夹")));
    m_clusters[1].legend->setText(MBS(QStringLiteral("message_text_upload_notification"), QStringLiteral("操作成功通知")));
    m_clusters[1].checkbox->setTitle(MBS(QStringLiteral("message_input_upload_notification"), QStringLiteral("勾选开启通知")));
    m_strategy.legend->setText(MBS(QStringLiteral("menubar.strategy.legend"), QStringLiteral("下载策略")));
    m_keepRadio->setTitle(MBS(QStringLiteral("menubar.strategy.keep.title"), QStringLiteral("保留 iCloud（只增）")));
    m_keepHint = MBS(QStringLiteral("menubar.strategy.keep.hint"), QStringLiteral("只新增，不改、不删、不移动本地书签"));
    m_ignoreRadio->setTitle(MBS(QStringLiteral("menubar.strategy.ignore.title"), QStringLiteral("忽略 iCloud（完全覆盖）")));
    m_ignoreHint = MBS(QStringLiteral("menubar.strategy.ignore.hint"), QStringLiteral("对齐服务器，会删除、移动本地书签"));
    MenuBarHost *current = host();
    applyStrategy(current ? current->syncStrategy() : BookmarkSyncPreference::ignoreICloud);
    // New texts may wrap differently, so the rows are placed again. The hints are painted by the
    // pane itself, hence the update.
    layOut();
    update();
}

// Compares a clicked radio with the last applied strategy. A click on the current one only sets
// both radios again, a change to keepICloud is committed at once, and a change to ignoreICloud
// waits for the dialog.
void SyncOptionPane::requestStrategy(BookmarkSyncPreference strategy)
{
    if (strategy == m_currentStrategy)
        applyStrategy(m_currentStrategy);
    else if (strategy == BookmarkSyncPreference::ignoreICloud)
        confirmDestructiveStrategy();
    else
        commitStrategy(BookmarkSyncPreference::keepICloud);
}

// Records the strategy and turns exactly one radio on to match. Nothing is stored in the host, so
// this also serves to undo a click that was not confirmed.
void SyncOptionPane::applyStrategy(BookmarkSyncPreference strategy)
{
    m_currentStrategy = strategy;
    const bool keep = strategy == BookmarkSyncPreference::keepICloud;
    (keep ? m_ignoreRadio : m_keepRadio)->setOn(false);
    (keep ? m_keepRadio : m_ignoreRadio)->setOn(true);
}

// Leaves m_currentStrategy untouched while the question is open, so that cancelling can restore
// the radios from it. Only the primary button leads to commitStrategy.
void SyncOptionPane::confirmDestructiveStrategy()
{
    auto *body = new QLabel;
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    body->setMaximumWidth(Layout::modalBodyWidth);
    body->setFont(MBFont::formLabel());
    QPalette palette = body->palette();
    palette.setColor(QPalette::WindowText, MBColor::formText());
    body->setPalette(palette);
    body->setText(MBS(QStringLiteral("menubar.strategy.confirm.body"),
        QStringLiteral("切换后，下次从云端下载时将用服务器数据对齐本地书签栏——本地多出的书签会被「删除」，顺序也可能被移动。\n\n此操作不可撤销。")));
    auto *panel = new MBModalPanel(MBS(QStringLiteral("menubar.strategy.confirm.title"), QStringLiteral("切换到「忽略 iCloud」？")),
        body, MBS(QStringLiteral("menubar.strategy.confirm.primary"), QStringLiteral("确认切换")),
        MBS(QStringLiteral("message_common_cancel"), QStringLiteral("取消")));
    // Pane and panel may go away independently of each other, so each is tracked and tested on its
    // own.
    QPointer<SyncOptionPane> self(this);
    QPointer<MBModalPanel> weakPanel(panel);
    panel->onSecondary = [self, weakPanel] {
        if (weakPanel)
            weakPanel->dismiss();
        if (self)
            self->applyStrategy(self->m_currentStrategy);
    };
    panel->onPrimary = [self, weakPanel] {
        if (weakPanel)
            weakPanel->dismiss();
        if (self)
            self->commitStrategy(BookmarkSyncPreference::ignoreICloud);
    };
    panel->present(this);
}

void SyncOptionPane::commitStrategy(BookmarkSyncPreference strategy)
{
    startDetached(commit(QPointer<SyncOptionPane>(this), host(), strategy));
}

// Static with its arguments held by value, so the coroutine keeps no this and the pane may be
// destroyed while the save is pending. The host pointer only starts the save; after the wait, and
// once self is known to be alive, the host is looked up again.
QCoro::Task<void> SyncOptionPane::commit(QPointer<SyncOptionPane> self, MenuBarHost *host, BookmarkSyncPreference strategy)
{
    MenuBarHost::Message message;
    if (host)
        message = co_await host->setSyncStrategy(strategy);
    if (!self)
        co_return;
    MenuBarHost *current = self->host();
    // The radios follow what the host reports, not what was requested, so a strategy the host did
    // not take over does not stay selected.
    self->applyStrategy(current ? current->syncStrategy() : self->m_currentStrategy);
    if (message) {
        MBToast::show(*message, MBToast::Kind::error, self->overlayHost());
        co_return;
    }
    const QString text = strategy == BookmarkSyncPreference::keepICloud
        ? MBS(QStringLiteral("menubar.strategy.switched.keep"), QStringLiteral("已切换为「保留 iCloud」：下载只新增，不改不删"))
        : MBS(QStringLiteral("menubar.strategy.switched.ignore"), QStringLiteral("已切换为「忽略 iCloud」：下载将覆盖本地书签栏"));
    MBToast::show(text, MBToast::Kind::success, self->overlayHost());
}

QWidget *SyncOptionPane::overlayHost()
{
    return MBContentRoot(this);
}

// For ignoreICloud this sets the radios itself and skips the comparison with the current strategy,
// so the dialog opens, or the commit starts if confirmed, even when that strategy is already in
// force. For keepICloud the confirmed flag has no effect.
void SyncOptionPane::performStrategySelectionForPreview(BookmarkSyncPreference preference, bool confirmed)
{
    if (preference == BookmarkSyncPreference::ignoreICloud) {
        m_keepRadio->setOn(false);
        m_ignoreRadio->setOn(true);
        if (confirmed)
            commitStrategy(BookmarkSyncPreference::ignoreICloud);
        else
            confirmDestructiveStrategy();
        return;
    }
    requestStrategy(BookmarkSyncPreference::keepICloud);
}

void SyncOptionPane::apply(bool syncOtherFolders, bool uploadNotification)
{
    if (m_clusters.size() != 2)
        return;
    m_clusters[0].checkbox->setOn(syncOtherFolders);
    m_clusters[1].checkbox->setOn(uploadNotification);
}

void SyncOptionPane::resizeEvent(QResizeEvent *) { layOut(); }

// Fills in the group's rectangles, moves its legend and returns the container, whose bottom tells
// layOut where the next group starts. The fieldset begins half a band below top, which centres the
// legend on the border's upper edge.
QRectF SyncOptionPane::placeFieldset(Cluster &cluster, qreal top, qreal contentHeight)
{
    const qreal width = this->width();
    cluster.container = QRectF(0, top, width, LegendLabel::bandHeight / 2 + fieldsetHeight(contentHeight));
    cluster.fieldset = QRectF(0, top + LegendLabel::bandHeight / 2, width, fieldsetHeight(contentHeight));
    const qreal legendLeft = Layout::borderWidth + Layout::legendMarginLeft;
    const qreal legendWidth = std::min<qreal>(cluster.legend->sizeHint().width(), width - legendLeft - Layout::borderWidth);
    cluster.legend->setGeometry(QRectF(legendLeft, top, legendWidth, LegendLabel::bandHeight).toRect());
    const qreal blockLeft = width * Layout::colOffsetRatio + Layout::borderWidth;
    cluster.contentBlock = QRectF(blockLeft, cluster.fieldset.top() + Layout::contentTopInset,
        width - Layout::borderWidth - blockLeft, contentHeight);
    return cluster.container;
}

// Has to run after each change of width or text. It does not repaint, so a caller that changes
// painted text also calls update.
void SyncOptionPane::layOut()
{
    qreal top = 0;
    for (Cluster &cluster : m_clusters) {
        const QRectF container = placeFieldset(cluster, top, Layout::blockMinHeight);
        const QRectF block = cluster.contentBlock;
        const QSize box = cluster.checkbox->sizeHint();
        cluster.checkbox->setGeometry(QRectF(block.left(), block.top() + Layout::checkboxTopMargin,
            std::min<qreal>(box.width(), block.width()), box.height()).toRect());
        top = container.bottom() + Layout::fieldsetGap;
    }
    placeFieldset(m_strategy, top, strategyContentHeight());
    const QRectF block = m_strategy.contentBlock;
    // With rows of 18 and hints of height h, the offsets from the block's top are 10 for the first
    // radio, 31 for its hint, 39 + h for the second radio and 60 + h for its hint.
    qreal y = block.top() + Layout::checkboxTopMargin;
    for (MBRadioButton *radio : { m_keepRadio, m_ignoreRadio }) {
        const qreal rowHeight = radioHeight(radio);
        radio->setGeometry(
            QRectF(block.left(), y, std::min<qreal>(radio->sizeHint().width(), textWidth()), rowHeight).toRect());
        y += rowHeight + Layout::strategyRowToHint;
        const bool keep = radio == m_keepRadio;
        const qreal hint = wrappedHintHeight(keep ? m_keepHint : m_ignoreHint);
        (keep ? m_keepHintRect : m_ignoreHintRect) = QRectF(block.left(), y, textWidth(), hint);
        y += hint + Layout::strategyHintToRow;
    }
}

void SyncOptionPane::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QList<const Cluster *> all;
    for (const Cluster &cluster : std::as_const(m_clusters))
        all.append(&cluster);
    all.append(&m_strategy);
    for (const Cluster *cluster : all) {
        // Half the pen width moves the stroke wholly inside the fieldset; on the edge itself its
        // outer half would be clipped at the pane's sides.
        const qreal inset = Layout::borderWidth / 2;
        painter.setPen(QPen(MBColor::fieldsetBorder(), Layout::borderWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(cluster->fieldset.adjusted(inset, inset, -inset, -inset), Layout::cornerRadius,
            Layout::cornerRadius);
        // Must follow the border, since the legend's band lies across its upper line and has to
        // end up on top.
        LegendLabel::paintBand(painter, QRectF(cluster->legend->geometry()));
    }
    painter.setFont(MBFont::fieldsetHint());
    painter.setPen(MBColor::fieldsetHintText());
    for (const auto &[text, rect] : { std::pair { m_keepHint, m_keepHintRect }, std::pair { m_ignoreHint, m_ignoreHintRect } })
        painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text);
}

void SyncOptionPane::logChainDiagnostics(const QString &tag)
{
    layOut();
    const qreal height = this->height();
    // The fieldset and its content block are placed in the strategy group's own box.
    const qreal group = m_strategy.container.height();
    // Shifts a frame from pane coordinates into the strategy group's own, where the container's
    // top is 0.
    const auto inGroup = [this](const QRectF &frame) { return frame.translated(0, -m_strategy.container.top()); };
    VLOG(QStringLiteral("[P] ") + tag + QStringLiteral(" pane.h=") + fmt(height) + QStringLiteral(" fitting=")
        + fmt(preferredContentHeight()) + QStringLiteral(" ambiguous=false | c0 ") + extent(m_clusters[0].container, height)
        + QStringLiteral(" c1 ") + extent(m_clusters[1].container, height) + QStringLiteral(" st ")
        + extent(m_strategy.container, height) + QStringLiteral(" fs ") + extent(inGroup(m_strategy.fieldset), group)
        + QStringLiteral(" block ") + extent(inGroup(m_strategy.contentBlock), group));
}
