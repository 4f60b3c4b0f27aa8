/*
 * Lays the column out by hand, without a QLayout: layoutContent moves a running top past three
 * cards, the button row and the footer, using the same height helpers that intrinsicContentHeight
 * adds up. Setters whose text can change a height or a neighbour's position run layoutContent
 * again; the others only update their control. User actions are passed on to the callbacks, and an
 * unset callback is skipped. The section title, sync texts and version stay empty until
 * applyLocalizedText is called, which the constructor does not do.
 */
#include "SyncDashboardView.h"

#include "MBElidedLabel.h"
#include "MBSwitch.h"
#include "MenuBar/Components/MBActionButton.h"
#include "MenuBar/Components/MBCard.h"
#include "MenuBar/Components/MBLetterAvatarView.h"
#include "MenuBar/Components/MBLinkButton.h"
#include "MenuBar/Components/MBStatTile.h"
#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBFont.h"
#include "MenuBar/DesignSystem/MBLayerLook.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "MenuBar/DesignSystem/MBMetrics.h"
#include "MenuBar/Screens/MBScreenController.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace Layout {
// This inset also enters statusTileWidth, so changing it alters where the status values wrap and
// with that the card's height.
constexpr qreal contentInsetH = MBMetrics::pagePaddingH + 2;
constexpr qreal contentInsetTop = 8;
constexpr qreal cardGap = 8;
// QMarginsF takes left, top, right, bottom. The height helpers add top and bottom; layoutContent
// subtracts left and right from the card's width.
const QMarginsF profileCardPadding(12, 11, 12, 10);
const QMarginsF statusCardPadding(12, 10, 12, 10);
const QMarginsF syncCardPadding(12, 10, 12, 10);
constexpr qreal avatarSize = 42;
constexpr qreal avatarToProfile = 10;
constexpr qreal userLineToMeta = 5;
constexpr qreal emailLineHeight = 20;
constexpr qreal metaGap = 6;
constexpr qreal metaLineHeight = 16;
constexpr qreal metaDotSize = 3;
constexpr qreal statsGap = 7;
constexpr qreal profileToStats = 10;
constexpr qreal sectionTitleHeight = 16;
constexpr qreal sectionTitleToContent = 8;
constexpr qreal statusGap = 8;
constexpr qreal syncTitleHeight = 18;
constexpr qreal syncTitleToSubtitle = 2;
constexpr qreal syncSubtitleHeight = 15;
constexpr qreal syncTextToSwitch = 10;
constexpr qreal actionsToFooter = 8;
constexpr qreal actionGap = MBMetrics::buttonGutter;
constexpr qreal footerMinHeight = 34;
constexpr qreal footerPaddingH = 1;
constexpr qreal footerGap = 8;
constexpr qreal linkButtonHeight = 23;
} // namespace Layout

namespace {

QString storageTileLabel()
{
    return MBS(QStringLiteral("message_storage_used_label"), QStringLiteral("已用"));
}
QString storageFooterTitle()
{
    return MBS(QStringLiteral("message_storage_title"), QStringLiteral("存储空间"));
}
QString sharesShortcutTitle()
{
    return MBS(QStringLiteral("my_shares"), QStringLiteral("我的分享"));
}
QString autoSyncTitle()
{
    return MBS(QStringLiteral("home_auto_sync_title"), QStringLiteral("自动同步"));
}
QString autoSyncHint()
{
    return MBS(QStringLiteral("menubar.autosync.hint"), QStringLiteral("勾选表示自动模式，取消勾选表示手动同步"));
}

QString versionText()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("v--") : QStringLiteral("v") + version;
}

// The round separator of the meta line.
class MetaDot : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half of the dot's size as the corner radius, 1.5 for a size of 3, turns the square into
        // a circle.
        MBLayerLook { MBColor::homeMetaDot(), {}, 0, Layout::metaDotSize / 2 }.paint(painter, rect());
    }
};

qreal naturalWidth(const QWidget *widget)
{
    return widget->sizeHint().width();
}

} // namespace

// Members are built in the order the header declares them, and this list follows it: a card has to
// exist before its contentView can be the parent of the widgets inside, and the footer before its
// three controls. Moving a declaration in the header can break that.
SyncDashboardView::SyncDashboardView(QWidget *parent)
    : QWidget(parent)
    , m_contentColumn(new QWidget(this))
    , m_profileCard(new MBCard(Layout::profileCardPadding, m_contentColumn))
    , m_avatarView(new MBLetterAvatarView(Layout::avatarSize, m_profileCard->contentView()))
    , m_emailLabel(new MBElidedLabel(MBFont::homeEmail(), MBColor::homeText(), m_profileCard->contentView()))
    , m_versionLabel(new MBElidedLabel(MBFont::homeCaption(), MBColor::homeMetaText(), m_profileCard->contentView()))
    , m_metaDot(new MetaDot(m_profileCard->contentView()))
    , m_regionLabel(new MBElidedLabel(MBFont::homeCaption(), MBColor::homeMetaText(), m_profileCard->contentView()))
    , m_localBookmarksTile(new MBStatTile(QStringLiteral("--"),
          MBS(QStringLiteral("home_bookmark_count"), QStringLiteral("本地书签")), m_profileCard->contentView()))
    , m_cloudBookmarksTile(new MBStatTile(QStringLiteral("--"),
          MBS(QStringLiteral("home_cloud_bookmark_count"), QStringLiteral("云端书签")), m_profileCard->contentView()))
    , m_storageTile(new MBStatTile(QStringLiteral("--"), storageTileLabel(), m_profileCard->contentView()))
    , m_statusCard(new MBCard(Layout::statusCardPadding, m_contentColumn))
    , m_sectionTitleLabel(
          new MBElidedLabel(MBFont::homeSectionTitle(), MBColor::homeTitleText(), m_statusCard->contentView()))
    , m_lastStatusTile(new MBStatusTile(
          MBS(QStringLiteral("home_last_status"), QStringLiteral("最后状态")), m_statusCard->contentView()))
    , m_lastUploadTile(new MBStatusTile(
          MBS(QStringLiteral("home_last_upload"), QStringLiteral("上次上传")), m_statusCard->contentView()))
    , m_syncCard(new MBCard(Layout::syncCardPadding, m_contentColumn))
    , m_syncTitleLabel(new MBElidedLabel(MBFont::homeSyncTitle(), MBColor::homeText(), m_syncCard->contentView()))
    , m_syncSubtitleLabel(
          new MBElidedLabel(MBFont::homeSyncSubtitle(), MBColor::homeMutedText(), m_syncCard->contentView()))
    , m_autoSyncSwitch(new MBSwitch)
    , m_syncControlRow(new QWidget(m_syncCard->contentView()))
    , m_uploadButton(new MBActionButton(MBS(QStringLiteral("uploadToCloud"), QStringLiteral("上传到云端")),
          MBActionButton::Style::upload, m_contentColumn))
    , m_downloadButton(new MBActionButton(MBS(QStringLiteral("downFromCloud"), QStringLiteral("从云端同步")),
          MBActionButton::Style::download, m_contentColumn))
    , m_footer(new QWidget(m_contentColumn))
    , m_sharesShortcutButton(new MBLinkButton(sharesShortcutTitle(), m_footer))
    , m_storageFooterLabel(new MBElidedLabel(MBFont::homeCaption(), MBColor::homeMutedText(), m_footer))
    , m_moreMenuButton(new MBMoreMenuButton(m_footer))
{
    // A plain QWidget does not paint its palette's window colour as a child unless it is told to
    // fill its background.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, MBColor::background());
    setPalette(palette);
    buildHierarchy();
    bindActions();
    // Shows dashes until a figure arrives. It also runs the first layoutContent, so it has to come
    // after the child widgets are built.
    setStorage(std::nullopt, std::nullopt);
}

void SyncDashboardView::buildHierarchy()
{
    // The row is built after the switch, so the switch gets its parent only here.
    m_autoSyncSwitch->setParent(m_syncControlRow);
    m_autoSyncSwitch->setToolTip(autoSyncHint());
    m_sharesShortcutButton->applyHomeStyle();
    m_lastStatusTile->setValue(QStringLiteral("--"), std::nullopt);
    m_lastUploadTile->setValue(QStringLiteral("--"), std::nullopt);
}

void SyncDashboardView::bindActions()
{
    // The connections below name this view as their context, so Qt drops them when it is
    // destroyed. The two plain callbacks at the end have no such context and test this pointer
    // instead.
    QPointer<SyncDashboardView> self(this);
    connect(m_uploadButton, &QAbstractButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a callback is tested before its call and the
        // owner may leave it unset.
        if (onUpload)
            onUpload();
    });
    connect(m_downloadButton, &QAbstractButton::clicked, this, [this] {
        if (onDownload)
            onDownload();
    });
    connect(m_autoSyncSwitch, &MBSwitch::toggled, this, [this](bool on) {
        if (onToggleAutoSync)
            onToggleAutoSync(on);
    });
    connect(m_sharesShortcutButton, &QAbstractButton::clicked, this, [this] {
        if (onOpenSharesTab)
            onOpenSharesTab();
    });
    m_cloudBookmarksTile->setOnClick([self] {
        if (self && self->onOpenShareSite)
            self->onOpenShareSite();
    });
    m_moreMenuButton->onSelect = [self](MBMoreMenuButton::Item item) {
        if (self && self->onMoreMenuSelect)
            self->onMoreMenuSelect(item);
    };
}

void SyncDashboardView::applyLocalizedText()
{
    m_sectionTitleLabel->setFullText(MBS(QStringLiteral("home_sync_status_title"), QStringLiteral("同步状态")));
    m_syncTitleLabel->setFullText(autoSyncTitle());
    // The switch is named by the title beside it.
    m_autoSyncSwitch->setAccessibleName(autoSyncTitle());
    m_syncSubtitleLabel->setFullText(autoSyncHint());
    m_sharesShortcutButton->setTitle(sharesShortcutTitle());
    m_versionLabel->setFullText(versionText());
    m_cloudBookmarksTile->setToolTip(
        MBS(QStringLiteral("menubar.home.cloud_tile.tooltip"), QStringLiteral("打开分享站点，查看云端书签")));
    // The version and the shares link take their width from their text, and the controls beside
    // them start where they end, so new texts need a new layout.
    layoutContent();
}

qreal SyncDashboardView::profileCardHeight() const
{
    // The text column is 20 + 5 + 16 + 10 = 51 plus the height of a figure tile, already more than
    // the avatar's 42. The card therefore comes to 11 + 51 + 10 = 72 plus the tile height; the
    // avatar would decide only if it grew past the column.
    const qreal textColumn = Layout::emailLineHeight + Layout::userLineToMeta + Layout::metaLineHeight
        + Layout::profileToStats + MBStatTile::minimumHeight();
    return Layout::profileCardPadding.top() + std::max(Layout::avatarSize, textColumn)
        + Layout::profileCardPadding.bottom();
}

// Works from the fixed popover width instead of the view's own, so the height can be measured
// before the view has a size. layoutContent repeats the sum with the real width, and the two agree
// as long as the view is as wide as the popover. A card 300 wide gives (300 - 12 - 12 - 8) / 2 =
// 134.
qreal SyncDashboardView::statusTileWidth()
{
    const qreal cardWidth = MBMetrics::popoverWidth - 2 * Layout::contentInsetH;
    return (cardWidth - Layout::statusCardPadding.left() - Layout::statusCardPadding.right() - Layout::statusGap) / 2;
}

// heightForWidth takes an int, so the width is cut down, 134.5 to 134: the text is not measured
// wider than its tile, which could miss a wrapped line.
qreal SyncDashboardView::statusTileHeight() const
{
    // Both tiles take the height of the one whose value needs more lines.
    const int width = int(statusTileWidth());
    return std::max(m_lastStatusTile->heightForWidth(width), m_lastUploadTile->heightForWidth(width));
}

qreal SyncDashboardView::statusCardHeight() const
{
    // The fixed part is 10 + 16 + 8 + 10 = 44; the rest grows with the number of lines in the
    // taller tile.
    return Layout::statusCardPadding.top() + Layout::sectionTitleHeight + Layout::sectionTitleToContent
        + statusTileHeight() + Layout::statusCardPadding.bottom();
}

qreal SyncDashboardView::syncCardHeight() const
{
    // The text needs 18 + 2 + 15 = 35, more than the switch's 22, so the card is 10 + 35 + 10 = 55
    // high.
    const qreal text = Layout::syncTitleHeight + Layout::syncTitleToSubtitle + Layout::syncSubtitleHeight;
    return Layout::syncCardPadding.top() + std::max(text, MBSwitch::height) + Layout::syncCardPadding.bottom();
}

qreal SyncDashboardView::footerHeight() const
{
    // The list form of std::max needs one common type, hence the cast of the int from sizeHint.
    // The result is at least 34.
    return std::max(
        { Layout::footerMinHeight, Layout::linkButtonHeight, qreal(m_moreMenuButton->sizeHint().height()) });
}

qreal SyncDashboardView::intrinsicContentHeight() const
{
    // Has to mirror the vertical steps of layoutContent. The insets and gaps alone make 8 + 3 * 8
    // + 8 = 40. A row or gap added in only one of the two places would push the footer past the
    // measured height or leave an empty strip. Nothing is added below the footer, which ends the
    // column.
    return Layout::contentInsetTop + profileCardHeight() + Layout::cardGap + statusCardHeight() + Layout::cardGap
        + syncCardHeight() + Layout::cardGap + m_uploadButton->sizeHint().height() + Layout::actionsToFooter
        + footerHeight();
}

qreal SyncDashboardView::measuredContentHeight() const
{
    // When the minimum wins, the surplus stays empty under the footer, because layoutContent works
    // from the top down and does not stretch anything vertically.
    return std::max(intrinsicContentHeight(), MBMetrics::popoverMinHeight);
}

void SyncDashboardView::resizeEvent(QResizeEvent *)
{
    layoutContent();
}

void SyncDashboardView::layoutContent()
{
    // Cards, buttons and footer are placed relative to this column. Widgets inside a card are
    // placed relative to its contentView, so their coordinates start at 0 and not at the card's
    // padding.
    m_contentColumn->setGeometry(rect());
    const qreal left = Layout::contentInsetH;
    const qreal width = this->width() - 2 * Layout::contentInsetH;
    qreal top = Layout::contentInsetTop;

    // Profile card.
    const qreal profileHeight = profileCardHeight();
    MBPlaceWidget(m_profileCard, left, top, width, profileHeight);
    const qreal profileWidth = width - Layout::profileCardPadding.left() - Layout::profileCardPadding.right();
    MBPlaceWidget(m_avatarView, 0, 0, Layout::avatarSize, Layout::avatarSize);
    const qreal textLeft = Layout::avatarSize + Layout::avatarToProfile;
    const qreal textWidth = profileWidth - textLeft;
    MBPlaceWidget(m_emailLabel, textLeft, 0, textWidth, Layout::emailLineHeight);
    const qreal metaTop = Layout::emailLineHeight + Layout::userLineToMeta;
    // The region keeps its width; the version gives way.
    const qreal around = 2 * Layout::metaGap + Layout::metaDotSize;
    // The spacing around the dot takes 2 * 6 + 3 = 15. In a text column of 200 a region of 60
    // leaves the version 200 - 15 - 60 = 125: a version of 140 is cut to 125, while one of 30
    // keeps its 30 and the dot and region move left after it. A region wider than 185 is itself
    // cut, and the version gets 0.
    const qreal regionWidth = std::min(m_regionLabel->naturalWidth(), textWidth - around);
    // std::clamp requires an upper bound that is not below the lower one; the inner max holds to
    // that.
    const qreal versionWidth
        = std::clamp(m_versionLabel->naturalWidth(), qreal(0), std::max<qreal>(0, textWidth - around - regionWidth));
    // Rounded up, since a label even a fraction narrower than its text would end it with an
    // ellipsis. The dot below starts from the same rounded width, so the gap stays as set.
    MBPlaceWidget(m_versionLabel, textLeft, metaTop, std::ceil(versionWidth), Layout::metaLineHeight);
    const qreal dotLeft = textLeft + std::ceil(versionWidth) + Layout::metaGap;
    // Centres the dot in its line: (16 - 3) / 2 = 6.5 below the line's top.
    MBPlaceWidget(m_metaDot, dotLeft, metaTop + (Layout::metaLineHeight - Layout::metaDotSize) / 2, Layout::metaDotSize,
        Layout::metaDotSize);
    const qreal regionLeft = dotLeft + Layout::metaDotSize + Layout::metaGap;
    MBPlaceWidget(m_regionLabel, regionLeft, metaTop, std::ceil(regionWidth), Layout::metaLineHeight);
    const qreal statsTop = metaTop + Layout::metaLineHeight + Layout::profileToStats;
    // Three tiles share the width left by two gaps of 7. A profile width of 254 gives (254 - 14) /
    // 3 = 80, with the tiles starting at 0, 87 and 174.
    const qreal tileWidth = (profileWidth - 2 * Layout::statsGap) / 3;
    const qreal tileHeight = MBStatTile::minimumHeight();
    MBPlaceWidget(m_localBookmarksTile, 0, statsTop, tileWidth, tileHeight);
    MBPlaceWidget(m_cloudBookmarksTile, tileWidth + Layout::statsGap, statsTop, tileWidth, tileHeight);
    MBPlaceWidget(m_storageTile, 2 * (tileWidth + Layout::statsGap), statsTop, tileWidth, tileHeight);
    top += profileHeight + Layout::cardGap;

    // Status card.
    const qreal statusHeight = statusCardHeight();
    MBPlaceWidget(m_statusCard, left, top, width, statusHeight);
    const qreal statusWidth = width - Layout::statusCardPadding.left() - Layout::statusCardPadding.right();
    MBPlaceWidget(m_sectionTitleLabel, 0, 0, statusWidth, Layout::sectionTitleHeight);
    const qreal statusTileTop = Layout::sectionTitleHeight + Layout::sectionTitleToContent;
    const qreal statusTileWidth = (statusWidth - Layout::statusGap) / 2;
    // The local name hides the method of the same name, so the call needs this->. The footer
    // height further down is read in the same way.
    const qreal statusTileHeight = this->statusTileHeight();
    MBPlaceWidget(m_lastStatusTile, 0, statusTileTop, statusTileWidth, statusTileHeight);
    MBPlaceWidget(
        m_lastUploadTile, statusTileWidth + Layout::statusGap, statusTileTop, statusTileWidth, statusTileHeight);
    top += statusHeight + Layout::cardGap;

    // Automatic-sync card.
    const qreal syncHeight = syncCardHeight();
    MBPlaceWidget(m_syncCard, left, top, width, syncHeight);
    const qreal syncWidth = width - Layout::syncCardPadding.left() - Layout::syncCardPadding.right();
    const qreal syncContentHeight = syncHeight - Layout::syncCardPadding.top() - Layout::syncCardPadding.bottom();
    // The switch sits against the right edge and is centred in the content height: with 55 - 10 -
    // 10 = 35 it starts (35 - 22) / 2 = 6.5 down. The texts get what is left of it, less a gap of
    // 10.
    const qreal rowLeft = syncWidth - MBSwitch::width;
    MBPlaceWidget(
        m_syncControlRow, rowLeft, (syncContentHeight - MBSwitch::height) / 2, MBSwitch::width, MBSwitch::height);
    // The switch has a fixed size equal to the row's, so only its position needs setting.
    m_autoSyncSwitch->move(0, 0);
    const qreal syncTextWidth = rowLeft - Layout::syncTextToSwitch;
    MBPlaceWidget(m_syncTitleLabel, 0, 0, syncTextWidth, Layout::syncTitleHeight);
    MBPlaceWidget(m_syncSubtitleLabel, 0, Layout::syncTitleHeight + Layout::syncTitleToSubtitle, syncTextWidth,
        Layout::syncSubtitleHeight);
    top += syncHeight + Layout::cardGap;

    // Transfer buttons.
    const qreal buttonWidth = (width - Layout::actionGap) / 2;
    // The upload button's height serves for both buttons, and intrinsicContentHeight counts the
    // same one; a taller download button would not make the row grow.
    const qreal buttonHeight = m_uploadButton->sizeHint().height();
    MBPlaceWidget(m_uploadButton, left, top, buttonWidth, buttonHeight);
    MBPlaceWidget(m_downloadButton, left + buttonWidth + Layout::actionGap, top, buttonWidth, buttonHeight);
    top += buttonHeight + Layout::actionsToFooter;

    // Footer.
    const qreal footerHeight = this->footerHeight();
    MBPlaceWidget(m_footer, left, top, width, footerHeight);
    // The footer is filled from both ends: the link takes its natural width on the left, the menu
    // button its own size on the right, and the storage line gets what remains between them.
    const qreal linkWidth = naturalWidth(m_sharesShortcutButton);
    const qreal linkTop = (footerHeight - Layout::linkButtonHeight) / 2;
    MBPlaceWidget(m_sharesShortcutButton, Layout::footerPaddingH, linkTop, linkWidth, Layout::linkButtonHeight);
    const QSize more = m_moreMenuButton->sizeHint();
    const qreal moreLeft = width - Layout::footerPaddingH - more.width();
    MBPlaceWidget(m_moreMenuButton, moreLeft, (footerHeight - more.height()) / 2, more.width(), more.height());
    const qreal storageLeft = Layout::footerPaddingH + linkWidth + Layout::footerGap;
    // If the room between link and menu button is 90 and the text wants 120, the label gets 90 and
    // ends in an ellipsis; a text of 70 gets just 70.
    const qreal storageWidth
        = std::min(m_storageFooterLabel->naturalWidth(), moreLeft - Layout::footerGap - storageLeft);
    const qreal storageHeight = MBFont::lineHeight(MBFont::homeCaption());
    // Centred within the link's band and not the footer's full height, so the two texts stay level
    // if the link is moved.
    MBPlaceWidget(m_storageFooterLabel, storageLeft, linkTop + (Layout::linkButtonHeight - storageHeight) / 2,
        std::ceil(storageWidth), std::ceil(storageHeight));
}

void SyncDashboardView::setEmail(const QString &email)
{
    // No new layout is needed: the label's width does not depend on its text, and it shortens a
    // long address itself.
    m_emailLabel->setFullText(email);
    m_avatarView->setLetter(initial(email));
}

void SyncDashboardView::setRegion(const QString &region)
{
    // The region's width decides how much room the version has, so the meta line is placed again.
    m_regionLabel->setFullText(region);
    layoutContent();
}

void SyncDashboardView::setLocalBookmarks(std::optional<qint64> count)
{
    // The figure tiles have a fixed share of the card, so a new value moves nothing.
    m_localBookmarksTile->setValue(numberText(count));
}

void SyncDashboardView::setCloudBookmarks(std::optional<qint64> count)
{
    m_cloudBookmarksTile->setValue(numberText(count));
}

void SyncDashboardView::setStorage(std::optional<qint64> used, std::optional<qint64>)
{
    // The quota always reads as unlimited.
    if (!used) {
        // Dashes mean that the figure is unknown; a known 0 takes the other branch and reads "0
        // B".
        m_storageTile->setValue(QStringLiteral("--"));
        m_storageTile->setLabel(storageTileLabel());
        m_storageFooterLabel->setFullText(storageFooterTitle() + QStringLiteral(": -- / --"));
    } else {
        m_storageTile->setValue(byteText(*used));
        m_storageTile->setLabel(storageTileLabel() + QStringLiteral(" ∞"));
        m_storageFooterLabel->setFullText(storageFooterTitle() + QStringLiteral(": ") + byteText(*used)
            + QStringLiteral(" / ") + QStringLiteral("∞"));
    }
    // The footer line's width follows its new text.
    layoutContent();
}

void SyncDashboardView::setSyncStatus(const QString &text, MBStatusTile::DotState dot)
{
    // A longer value can wrap to more lines, which makes both status tiles taller and moves what
    // lies below them. This view does not resize itself: the new height is available from
    // measuredContentHeight.
    m_lastStatusTile->setValue(text, dot);
    layoutContent();
}

void SyncDashboardView::setLastUpload(const QString &text)
{
    m_lastUploadTile->setValue(text, std::nullopt);
    layoutContent();
}

void SyncDashboardView::setAutoSync(bool on)
{
    m_autoSyncSwitch->setOn(on);
}

void SyncDashboardView::setSyncProgress(const MBSyncProgress &progress)
{
    // A transfer in one direction makes both buttons busy, but only the one that runs it gets the
    // progress value. In any other case both lose their progress and their busy state.
    const bool uploading = progress.kind() == MBSyncProgress::Case::upload;
    const bool downloading = progress.kind() == MBSyncProgress::Case::download;
    m_uploadButton->setProgress(uploading ? progress.value() : std::nullopt);
    m_downloadButton->setProgress(downloading ? progress.value() : std::nullopt);
    setBusy(uploading || downloading);
}

void SyncDashboardView::setBusy(bool busy)
{
    m_uploadButton->setBusy(busy);
    m_downloadButton->setBusy(busy);
}

void SyncDashboardView::setAutoSyncForPreview(bool on)
{
    // setOn emits no signal, so the callback is called by hand. It runs even when the switch
    // already had this value.
    m_autoSyncSwitch->setOn(on);
    if (onToggleAutoSync)
        onToggleAutoSync(m_autoSyncSwitch->isOn());
}

QStringList SyncDashboardView::moreMenuTitlesForDiagnostics()
{
    QStringList titles;
    // The menu is built only for this reading and is destroyed on return, so the titles are copied
    // out as strings.
    const std::unique_ptr<QMenu> menu = m_moreMenuButton->makeMenu();
    for (const QAction *action : menu->actions()) {
        if (!action->isSeparator())
            titles.append(action->text());
    }
    return titles;
}

QString SyncDashboardView::numberText(std::optional<qint64> count)
{
    // Zero is a known count and reads "0"; only a missing one becomes dashes. Digits are not
    // grouped: 12345 stays "12345".
    return count ? QString::number(*count) : QStringLiteral("--");
}

QString SyncDashboardView::byteText(qint64 bytes)
{
    static const char *const units[] = { "B", "KB", "MB", "GB" };
    double value = double(bytes);
    int unit = 0;
    // Stops at the last unit, so the index stays within the table: 5 * 1024 GB reads "5120 GB".
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    const QString name = QString::fromLatin1(units[unit]);
    // Whole values are shown without decimals and others with one: 2048 gives "2 KB", 1536 gives
    // "1.5 KB".
    if (std::round(value) == value)
        return QStringLiteral("%1 %2").arg(qint64(value)).arg(name);
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(name);
}

QString SyncDashboardView::initial(const QString &text)
{
    if (text.isEmpty())
        return QStringLiteral("U");
    // A character outside the 16-bit range is stored as two units, which have to be joined before
    // the letter test. A high surrogate standing alone at the end stays as it is, is not a letter
    // and so gives "U".
    const char32_t first = text.at(0).isHighSurrogate() && text.size() > 1
        ? QChar::surrogateToUcs4(text.at(0), text.at(1))
        : char32_t(text.at(0).unicode());
    if (!QChar::isLetterOrNumber(first))
        return QStringLiteral("U");
    // Cutting at a grapheme boundary keeps combining marks with their letter: an "e" followed by a
    // combining acute accent is taken whole. If no boundary is found the result is negative, and
    // one unit is taken.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = finder.toNextBoundary();
    return text.left(end > 0 ? end : 1).toUpper();
}
