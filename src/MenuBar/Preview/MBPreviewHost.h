#pragma once

#include "MBPreviewDesktop.h"
#include "MenuBar/Services/MBSyncControllerInterface.h"
#include "MenuBar/Services/MenuBarIntentAdapter.h"
#include "MenuBar/Services/MenuBarIntentAttachment.h"

#include <QObject>

#include <memory>
#include <optional>

// What the intent adapter works over in preview and export runs, in place of the sync controller
// and the servers: a logged-in sample account with a granted bookmark file, automatic sync and the
// download strategy kept in memory, and the version history, share list and account figures of
// the preview samples. It never touches the saved settings, the bookmark file or the network; a
// push channel counts as connected while automatic sync is on, when it was on from the start (a
// preview connects nothing).
class MBPreviewHost : public QObject, public MBSyncControllerInterface
{
    Q_OBJECT

public:
    explicit MBPreviewHost(const QString &scenario, QObject *parent = nullptr);
    ~MBPreviewHost() override;

    // A host for the scenario (none: logged out), made the controller and surroundings of the
    // adapters that `attachment` makes. An export run also gets the desktop of MBPreviewDesktop
    // for the host's lifetime.
    static std::unique_ptr<MBPreviewHost> install(
        MenuBarIntentAttachment &attachment, const std::optional<QString> &scenario, bool exporting);

    // The adapter's surroundings: this host's push channel and the samples' answers.
    MenuBarIntentAdapter::Environment environment();
    bool isPushConnected() const { return m_autoSyncEnabled && m_connectedAtStart; }

    QString sessionIdentify() const override { return {}; }
    bool isLoggedIn() const override { return m_loggedIn; }
    QString savedUsername() const override;
    void adoptSessionAfterLogin(const QString &, const QString &) override { }
    bool performLogout(bool = false) override { return false; }

    bool hasBookmarkAccess() const override { return true; }
    std::optional<QUrl> authorizedBookmarkFileURL() const override { return std::nullopt; }
    void presentBookmarkFilePicker(std::function<void(bool)> completion) override;
    void restoreBookmarkMonitoringForCurrentSession() override { }

    bool isAutoSyncEnabled() const override { return m_autoSyncEnabled; }
    void setAutoSyncEnabled(bool enabled) override { m_autoSyncEnabled = enabled; }
    void startAutoSync() override { }
    bool keepsICloudBookmarks() const override { return m_keepsICloudBookmarks; }
    void setKeepsICloudBookmarks(bool keep) override { m_keepsICloudBookmarks = keep; }
    void performManualUpload() override { }
    void performManualDownload() override { }

    void updateSelectedServerURL(const std::optional<QString> &) override { }
    void reconnectWebSocketAfterRegionChangeIfNeeded() override { }

private:
    std::unique_ptr<MBPreviewDesktop> m_desktop;
    bool m_loggedIn;
    bool m_autoSyncEnabled;
    bool m_connectedAtStart;
    bool m_keepsICloudBookmarks = true;
};
