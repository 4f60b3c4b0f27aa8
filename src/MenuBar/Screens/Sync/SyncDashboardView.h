#pragma once

#include "MenuBar/Components/MBMoreMenuButton.h"
#include "MenuBar/Components/MBStatusTile.h"
#include "MenuBar/State/MBSyncProgress.h"

#include <QWidget>

#include <functional>
#include <optional>

class MBActionButton;
class MBCard;
class MBElidedLabel;
class MBLetterAvatarView;
class MBLinkButton;
class MBStatTile;
class MBSwitch;

// The sync tab's content: the profile card (avatar, e-mail, version and region, three figures),
// the status card, the automatic-sync card, the two transfer buttons and the footer with the
// shares link, the storage line and the more-actions menu. It holds no application state: figures
// come in through the setters, user actions leave through the callbacks.
class SyncDashboardView : public QWidget
{
    Q_OBJECT

public:
    explicit SyncDashboardView(QWidget *parent = nullptr);

    std::function<void()> onUpload;
    std::function<void()> onDownload;
    std::function<void(bool)> onToggleAutoSync;
    std::function<void(MBMoreMenuButton::Item)> onMoreMenuSelect;
    std::function<void()> onOpenSharesTab;
    std::function<void()> onOpenShareSite;

    // The height of the whole column from the controls' own heights.
    qreal intrinsicContentHeight() const;
    // The same, never below the popover's minimum height.
    qreal measuredContentHeight() const;

    void setEmail(const QString &email);
    void setRegion(const QString &region);
    void setLocalBookmarks(std::optional<qint64> count);
    void setCloudBookmarks(std::optional<qint64> count);
    void setStorage(std::optional<qint64> used, std::optional<qint64> total);
    void setSyncStatus(const QString &text, MBStatusTile::DotState dot);
    void setLastUpload(const QString &text);
    // Silent: reports nothing.
    void setAutoSync(bool on);
    void setSyncProgress(const MBSyncProgress &progress);
    void setBusy(bool busy);
    void applyLocalizedText();

    // Sets the switch and handles it as a user click.
    void setAutoSyncForPreview(bool on);
    QStringList moreMenuTitlesForDiagnostics();

    static QString numberText(std::optional<qint64> count);
    static QString byteText(qint64 bytes);
    // The first grapheme in upper case when it starts with a letter or a number; "U" otherwise.
    static QString initial(const QString &text);

    // The controls, for the screen's tests and the preview hooks.
    MBLetterAvatarView *avatarView() const { return m_avatarView; }
    MBElidedLabel *emailLabel() const { return m_emailLabel; }
    MBElidedLabel *versionLabel() const { return m_versionLabel; }
    MBElidedLabel *regionLabel() const { return m_regionLabel; }
    MBStatTile *localBookmarksTile() const { return m_localBookmarksTile; }
    MBStatTile *cloudBookmarksTile() const { return m_cloudBookmarksTile; }
    MBStatTile *storageTile() const { return m_storageTile; }
    MBStatusTile *lastStatusTile() const { return m_lastStatusTile; }
    MBStatusTile *lastUploadTile() const { return m_lastUploadTile; }
    MBSwitch *autoSyncSwitch() const { return m_autoSyncSwitch; }
    MBActionButton *uploadButton() const { return m_uploadButton; }
    MBActionButton *downloadButton() const { return m_downloadButton; }
    MBLinkButton *sharesShortcutButton() const { return m_sharesShortcutButton; }
    MBElidedLabel *storageFooterLabel() const { return m_storageFooterLabel; }
    MBMoreMenuButton *moreMenuButton() const { return m_moreMenuButton; }
    QWidget *footer() const { return m_footer; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildHierarchy();
    void bindActions();
    void layoutContent();
    qreal profileCardHeight() const;
    static qreal statusTileWidth();
    qreal statusTileHeight() const;
    qreal statusCardHeight() const;
    qreal syncCardHeight() const;
    qreal footerHeight() const;

    QWidget *m_contentColumn;
    MBCard *m_profileCard;
    MBLetterAvatarView *m_avatarView;
    MBElidedLabel *m_emailLabel;
    MBElidedLabel *m_versionLabel;
    QWidget *m_metaDot;
    MBElidedLabel *m_regionLabel;
    MBStatTile *m_localBookmarksTile;
    MBStatTile *m_cloudBookmarksTile;
    MBStatTile *m_storageTile;
    MBCard *m_statusCard;
    MBElidedLabel *m_sectionTitleLabel;
    MBStatusTile *m_lastStatusTile;
    MBStatusTile *m_lastUploadTile;
    MBCard *m_syncCard;
    MBElidedLabel *m_syncTitleLabel;
    MBElidedLabel *m_syncSubtitleLabel;
    MBSwitch *m_autoSyncSwitch;
    QWidget *m_syncControlRow;
    MBActionButton *m_uploadButton;
    MBActionButton *m_downloadButton;
    QWidget *m_footer;
    MBLinkButton *m_sharesShortcutButton;
    MBElidedLabel *m_storageFooterLabel;
    MBMoreMenuButton *m_moreMenuButton;
};
