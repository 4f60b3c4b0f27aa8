#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// The operations of the sync controller that the menu-bar intents call, all on the main thread.
// The controller implements it as a QObject; the intent adapter holds it weakly.
class MBSyncControllerInterface
{
public:
    virtual ~MBSyncControllerInterface() = default;

    // Session.
    // The controller's session token (its identify field); empty when nobody is logged in.
    virtual QString sessionIdentify() const = 0;
    // True when the process-wide session token is not empty.
    virtual bool isLoggedIn() const = 0;
    // "saved_username", empty when absent.
    virtual QString savedUsername() const = 0;
    // Saves the token and user name, starts the sync state from what the account kept at its last
    // logout (else from nothing), starts automatic sync and then restores or asks for the
    // bookmark-file grant.
    virtual void adoptSessionAfterLogin(const QString &identify, const QString &username) = 0;
    // Ends the session and keeps the file grant; false when nobody was logged in. An account that
    // was deleted has nothing sent or kept.
    virtual bool performLogout(bool accountDeleted = false) = 0;

    // Bookmark file.
    // A saved grant of a file named "Bookmarks.plist" that resolves, is not stale and exists.
    virtual bool hasBookmarkAccess() const = 0;
    // The file the saved grant resolves to, when it resolves and is not stale.
    virtual std::optional<QUrl> authorizedBookmarkFileURL() const = 0;
    // Asks the user for the bookmark file; the completion runs once, on the main thread, with
    // whether a file was chosen, accepted and is being watched.
    virtual void presentBookmarkFilePicker(std::function<void(bool)> completion) = 0;
    // Starts watching the granted file when a session exists and no file is watched yet.
    virtual void restoreBookmarkMonitoringForCurrentSession() = 0;

    // Sync settings and transfers.
    virtual bool isAutoSyncEnabled() const = 0;
    // An equal value changes nothing; a new one is saved and applied at once.
    virtual void setAutoSyncEnabled(bool enabled) = 0;
    // Connects the push channel and queues a version check while automatic sync is on.
    virtual void startAutoSync() = 0;
    // "dashboard.keepICloudBookmarks": true keeps iCloud (add only).
    virtual bool keepsICloudBookmarks() const = 0;
    virtual void setKeepsICloudBookmarks(bool keep) = 0;
    // Start a transfer and return at once.
    virtual void performManualUpload() = 0;
    virtual void performManualDownload() = 0;

    // Region.
    // Saves the region, clears "lastVersion" when it changed and points the controller at it.
    virtual void updateSelectedServerURL(const std::optional<QString> &selectedIdentifier) = 0;
    // A connected push channel is closed and set up again at the selected address.
    virtual void reconnectWebSocketAfterRegionChangeIfNeeded() = 0;
};
