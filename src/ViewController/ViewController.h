#pragma once

#include "MenuBar/Services/MBSyncControllerInterface.h"
#include "MenuBar/State/MBSyncProgress.h"
#include "OwnUploads.h"
#include "SyncBadgeStatus.h"
#include "SyncPhase.h"
#include "UnsentEdits.h"
#include "ViewController/SyncState.h"
#include "WebSocketTypes.h"
#include "platform/DomainError.h"
#include "platform/LockedFile.h"
#include "platform/PlistValue.h"

#include <QColor>
#include <QCoroTask>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFuture>
#include <QImage>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class FileWatcher;
class QAction;
class QComboBox;
class QJsonObject;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSystemTrayIcon;
class QTimer;
class QWidget;

// The default server address (the China-mainland API server); only the start-up log reads it.
extern QString SERVER_URL;
// The session token of the logged-in account, empty when logged out. Read and written on the
// main thread only.
extern QString global_identify;

// The sync controller: one object for the whole run that watches the granted bookmark file,
// uploads its changes, runs downloads and uploads one at a time on its serial chain, and shows
// transfers on the badge and the manual progress. Its state belongs to the main thread unless a
// comment says otherwise; the process-wide flags live in SyncState.
class ViewController : public QObject, public MBSyncControllerInterface
{
    Q_OBJECT

public:
    explicit ViewController(QObject *parent = nullptr);
    ~ViewController() override;

    // The controller's root view, searched for the legacy region pop-up; none until a window
    // gives it one.
    QWidget *view() const;
    void setView(QWidget *view);

    // ---- Constants ---------------------------------------------------------------------------

    static constexpr int kStatusMenuItemTag = 1001;
    static constexpr int kSyncStatusMenuItemTag = 1002;
    static constexpr int kOperationSeparatorTag = 1004;
    static constexpr int kWebAccessMenuItemTag = 1005;
    static constexpr int kManualICloudSyncTag = 1010;
    static constexpr int kAccountItemTag = 1009;
    static constexpr int kVersionMenuItemTag = 1011;
    // Pending change records without progress for longer than this count as stalled (seconds).
    static constexpr double kSyncStallThreshold = 90.0;
    // File changes may start an upload.
    static constexpr bool kUploadOnFileChangeEnabled = true;
    // Retries after the first attempt of an upload cycle (the delay is Timing::kUploadRetryDelay).
    static constexpr int kMaxUploadRetries = 5;

    static const QString kAutoSyncKey; // "dashboard.autoSync"
    static const QString kKeepICloudKey; // "dashboard.keepICloudBookmarks"
    static const QString kPendingICloudRestoreConfirmKey; // "pendingICloudRestoreConfirm"
    static const QString kPendingICloudRestorePathKey; // "pendingICloudRestorePath"

    struct LanguageOption
    {
        QString id;
        QString flag;
        QString title;
    };
    static const QList<LanguageOption> languageOptions;

    // ---- Region and server address (Region.cpp) ------------------------------------------------

    // Region pop-up items carry their region identifier under this role.
    static constexpr int kRegionIdentifierRole = Qt::UserRole;

    // The API server address of a region ("china_mainland", "international", "local"); any other
    // identifier gives the China-mainland address.
    static QString resolvedServerURL(const QString &region);

    // Decides the region (the argument, else the pop-up's selection, else the saved one, else
    // "china_mainland"), saves it, clears "lastVersion" when it changed, mirrors it into the
    // pop-up and sets selectedServerURL.
    void updateSelectedServerURL(const std::optional<QString> &selectedIdentifier = std::nullopt) override;
    // Once at start: drops the pop-up's "local" item, resets a saved "local", selects the saved
    // region and decides the address.
    void setupRegionSelector();
    // After a region change: a connected push channel is closed and set up again at the new address.
    void reconnectWebSocketAfterRegionChangeIfNeeded() override;

    // What a region change needs of the push channel.
    struct PushChannelControl
    {
        std::function<bool()> isConnected;
        std::function<void()> disconnect;
        std::function<void()> setupWebSocketConnection;
    };
    void setPushChannelControl(PushChannelControl control) { m_pushChannel = std::move(control); }

    // ---- Bookmark-file grant, access and watcher (FileGrant.cpp) -------------------------------

    // What names an account in settings keys and file names: a short hash of its token (never the
    // token itself); empty for an empty token.
    static QString accountKeyPrefix(const QString &token);
    // The settings key of the grant of a session: accountKeyPrefix() followed by "_bookmark0".
    static QString bookmarkGrantKey(const QString &token);
    // The process runs in a sandbox ("APP_SANDBOX_CONTAINER_ID" is set, even empty).
    static bool isSandboxed();
    // Opens the file's scope; always true here outside a sandbox.
    static bool startScopedAccess(const QUrl &url);
    // A read refused for lack of permission (EACCES or EPERM).
    static bool isPlistAccessDeniedError(const std::exception_ptr &error);
    static bool isPlistAccessDeniedError(const std::exception &error);
    // Shows the Full Disk Access prompt on the main thread, at most once a run; any thread.
    static void promptForFullDiskAccessIfNeeded();

    // The grant stand-in: {"path", "device", "inode"} of a file as data; none when no file is
    // there. Resolving gives the path; stale when nothing exists there any more.
    static std::optional<QByteArray> makeBookmarkData(const QUrl &url);
    struct ResolvedBookmark
    {
        QUrl url;
        bool isStale = false;
    };
    static std::optional<ResolvedBookmark> resolveBookmarkData(const QByteArray &data);

    // Where the open panel starts: the browser's folder in the home folder, else the home folder.
    static QString bookmarkPanelFolder();
    // The legacy file selector; main thread.
    void openFileSelector(const QString &bookMarkName);
    // Adopts a grant (saving it first when asked) and watches its file; main thread.
    bool handleSelectedFile(const QUrl &url, bool shouldSave, const QString &bookMarkName);
    // Posts "com.tarvo.Verdane.bookmarkFileDidChange" on the calling thread.
    void notifyBookmarkFileDidChange();
    // Whether the logged-in account's grant is for this file: sync reads and writes no other.
    bool accountHoldsGrantFor(const QUrl &url) const;
    // Stops the watcher, forgets the watched file and drops a pending upload; main thread.
    void stopWatchingBookmarkFile();

    // ---- Change detection and debounced upload (Upload.cpp) ------------------------------------

    struct FileObservation
    {
        std::optional<QString> observedMD5;
        bool changed = false;
    };
    // Compares the file with the upload baseline; awaited on the main thread, it hashes on a
    // worker and compares and logs on the main thread. Never changes the baseline. An unreadable
    // file counts as changed, without an MD5.
    QCoro::Task<FileObservation> observeFileChange(QUrl url);
    QCoro::Task<bool> checkIfDidChange(QUrl url);
    // Makes the MD5 the file baseline; an absent or empty one does nothing. Main thread.
    void commitMD5Baseline(const std::optional<QString> &md5);
    // The digest of the file at `path` and the version it was taken of: a version hashed before is
    // not read again. Throws DomainError. Any thread.
    struct FileDigest
    {
        LockedFile::Version version;
        QString md5;
    };
    static FileDigest fileDigest(const QString &path);
    // Notes the digest of a version of the file, for the next look at that version; any thread.
    static void noteFileDigest(const LockedFile::Version &version, const QString &md5);
    // (Re)starts the one-shot upload timer; any thread.
    void armUploadDebounce(double after, const QUrl &url);
    // At quit: an upload still waiting for its timer is carried out now, the caller waiting for it
    // at most Timing::kQuitUploadWait; from then on no wait for a file's lock holds the exit back.
    // Main thread.
    void uploadPendingEditBeforeQuit();
    // What became of the edits an upload waited for or carried: none waited; the file is what was
    // sent; not sent; the payload went and its answer had not come; a download settled them.
    enum class PendingUpload { none, sent, unsent, unanswered, settledByDownload };
    // An upload still waiting for its timer is carried out now, and one under way is waited for,
    // the caller waiting at most `limit` (its start logged by `announcement`, whose %1 is the limit
    // in seconds); an edit made meanwhile goes too, within what is left. Main thread.
    PendingUpload carryOutPendingUpload(std::chrono::milliseconds limit, const QString &announcement);
    static QString md5(const QByteArray &data);
    static QString md5(const QString &text);
    // Of an open file, read piece by piece: a large file is not copied whole into memory for its
    // digest. Throws DomainError.
    static QString md5(const LockedFile &file);

    int uploadRetryCount() const;
    void setUploadRetryCount(int value);

    // ---- Upload requests (Upload.cpp) ----------------------------------------------------------

    // True when the server holds these bookmarks (accepted now or known by fingerprint) or the
    // file has no bookmarks bar; false on failure, and without a session token (nothing is sent).
    // Awaited on the main thread; the payload is built on a worker. It does not ask the server's
    // version unless asked to: then, when the payload differs from the one last synced, it asks
    // ("1006") right before "1003" and merges a version this machine has not merged first, the
    // payload built again from the merged file. Automatic uploads ask, on the sync chain.
    QCoro::Task<bool> submitVerdanePayloadUpload(QUrl url, bool checkVersionFirst = false);
    // Request "1003"; throws DomainError on failure.
    QCoro::Task<void> uploadPayloadVia1003(QString payload, QUrl url, QMap<QString, QString> headers);
    // Request "1044" with the file's bytes; throws DomainError on failure.
    QCoro::Task<void> uploadFileDirect(QUrl fileUrl, QUrl url, QMap<QString, QString> headers);

    static const QString kVerdaneUploadErrorDomain; // "VerdaneUpload"
    static const QString kFileUploaderErrorDomain; // "FileUploaderErrorDomain"

    // ---- Transfer badge (Badge.cpp) ------------------------------------------------------------

    // The only way to change the badge; any thread, the work runs on the main thread.
    void setSyncBadge(SyncBadgeStatus status);
    // Redraws the legacy status icon; any thread.
    void updateStatusItemIcon(bool isConnected, SyncBadgeStatus syncBadge = SyncBadgeStatus::none);
    // The legacy status icon for a connection state, badge and pulse opacity, over the base image.
    static QImage statusItemImage(const QImage &base, bool isConnected, SyncBadgeStatus badge, double opacity);
    void clickStatusItem();

    // ---- Serial sync chain and version check (SyncChain.cpp, Download.cpp) ---------------------

    using SyncOperation = std::function<QCoro::Task<void>()>;
    // Appends an operation to the serial chain: operations run one at a time in append order on
    // the main thread's event loop. Any thread; returns at once.
    void enqueueSync(SyncOperation operation);
    // Queues a version check; any thread.
    void checkVersion();
    // The version rule: the server holds a version this machine has not merged, one that differs
    // from the stored one (lower included); a server without a version (0) holds nothing to merge.
    static bool isServerVersionUnmerged(const QString &stored, const QString &fromServer);
    // The headers of the version request "1006" for the session in force.
    static QMap<QString, QString> versionCheckHeaders();
    // A signed 64-bit decimal with an optional sign and nothing else.
    static std::optional<qint64> parseVersion(const QString &text);

    bool keepsICloudBookmarks() const override;
    void setKeepsICloudBookmarks(bool value) override;
    // "lastVersion" and the payload fingerprint belong to one account on one server: a login, a
    // logout and a region change start them (and the file baseline) from nothing.
    void forgetSyncBaselines();
    // "lastVersion" as text: a stored integer as its decimal digits, a stored text as itself.
    static QString storedVersion();
    // After an upload the server holds the payload: its bar is what both sides last agreed on.
    QCoro::Task<void> rememberSyncedPayload(QString payload);

    // ---- Catch-up upload after a download (Download.cpp) ---------------------------------------

    bool verdaneContainerExists(const QUrl &url) const;

    // ---- Manual transfer progress (Progress.cpp) -----------------------------------------------

    // Each queues its work on the main thread; any thread.
    void beginManualProgress(MBSyncProgress::Kind kind);
    void stepManualProgress(double fraction);
    void finishManualProgress(bool failed = false);
    // Posts "com.tarvo.Verdane.syncProgressDidChange" on the calling thread.
    void postManualProgress(const MBSyncProgress &progress);

    // ---- Manual upload and download (Download.cpp, Upload.cpp) ---------------------------------

    void performManualUpload() override;
    void performManualDownload() override;
    void ManualUpload(QObject *sender = nullptr);
    // The manual upload's work after its checks: the debug listing, then the file itself.
    QCoro::Task<void> uploadBookmarkFileManually(
        QUrl file, QUrl server, QMap<QString, QString> headers, std::shared_ptr<SyncState::SavingPlistHold> saving);
    void ManualDownload(QObject *sender = nullptr);

    // ---- Operations for the menu-bar host (HostOperations.cpp) ---------------------------------

    bool hasBookmarkAccess() const override;
    std::optional<QUrl> authorizedBookmarkFileURL() const override;
    void presentBookmarkFilePicker(std::function<void(bool)> completion) override;
    void restoreBookmarkMonitoringForCurrentSession() override;
    bool isAutoSyncEnabled() const override;
    void setAutoSyncEnabled(bool value) override;
    // Any thread.
    static bool dashboardAutoSyncAllowed();
    void startAutoSync() override;
    void ensureWebSocketConnection();
    bool isLoggedIn() const override;
    // The menu-bar intents' view of the session.
    QString sessionIdentify() const override { return identify; }
    // Takes over a session after a login; any thread, the work runs on the main thread
    // (Startup.cpp).
    void adoptSessionAfterLogin(const QString &identify, const QString &username) override;
    QString savedUsername() const override;
    QString appVersionString() const;
    bool hasLocalBookmarks() const;
    // Ends the session; of a deleted account nothing is sent or kept.
    bool performLogout(bool accountDeleted = false) override;
    // At logout: an edit waiting for its upload, or one under way, is sent while the login is
    // still valid, within a bound. The account keeps its sync state for its next login; what the
    // file holds beyond it is backed up, the log saying where, before any download.
    void keepUnsentEditsAtLogout();
    void hostRequestLogin();
    void hostRequestChooseBookmark();
    void hostRequestUpload();
    void hostRequestDownload();
    void hostRefreshICloudStatus();

    // ---- Legacy status menu, window and language (Legacy*.cpp) ---------------------------------

    // The title of a code-made status-menu line: the section label in small secondary type, two
    // blanks, then the content in its colour (bold and a point larger for a user name).
    struct MenuLine
    {
        QString section;
        QString content;
        QColor contentColor;
        bool emphasized = false;
        // section + "  " + content, for trays that show menus as plain text.
        QString plainText() const;
        // Both runs with their texts escaped.
        QString html() const;
        bool operator==(const MenuLine &) const = default;
    };
    // The colours of the line titles.
    static QColor labelColor();
    static QColor secondaryLabelColor();
    static QColor systemRed();
    static QColor systemGreen();
    static QColor systemBlue();
    static QColor systemGray();

    static MenuLine sectionLabelAttrString(const QString &section, const QString &content,
                                           const QColor &contentColor = labelColor());
    // Puts the line on an item: its widget draws the runs, its text is the plain form.
    static void setAttributedTitle(QAction *item, const MenuLine &line);
    // A plain title: the item shows the text alone.
    static void setPlainTitle(QAction *item, const QString &title);
    // The line an item shows; none for a plain title.
    static std::optional<MenuLine> attributedTitle(const QAction *item);
    // An item of the status menu that draws a line title; its action name goes in "selector".
    static QAction *makeMenuLineItem(QObject *parent, const QString &selector = QString());

    // "--legacy-ui": the tray icon that shows myMenu (the window's menu bar keeps it reachable
    // when no tray exists). Nothing in the menu-bar mode.
    void setupLegacyStatusItem();
    // The legacy steps of the start-up, after the region pop-up is set up: the language pop-up,
    // the relabelling and the code-made menu lines.
    void setupLegacyInterface();
    void viewWillAppear();

    void setupStatusMenuItem();
    void setupWebAccessMenuItem();
    void updateWebAccessMenuItemAttributedString(QAction *item = nullptr);
    void removeWebAccessMenuItem();
    void webAccessClicked();
    void setupSyncStatusMenuItem();
    // The manual iCloud sync item, right below the iCloud line; nothing at start-up adds it.
    void setupManualICloudSyncMenuItem();
    void removeManualICloudSyncMenuItem();
    void setupOperationMenuItem();
    void removeOperationMenuItem();
    void refreshAccountItem();
    void refreshUserIdentifyItem(int tag);
    void setupVersionMenuItem();
    // Qt draws no blur behind windows: the window gets a plain background instead.
    void setupVisualEffect();
    void ExitClick(QObject *sender = nullptr);
    void performCleanupAndQuit();
    // The two status lines, redrawn from connectionLine() and syncStatusLine().
    void renderConnectionMenuLine();
    void renderSyncMenuLine();
    // A colour of the status lines by its name ("red", "green", "blue", "gray", "orange").
    static QColor systemColor(const QString &name);

    // Login window
    void OnLoginClick1(QObject *sender = nullptr);
    void OnRegister(QObject *sender = nullptr);
    void helpBtn(QObject *sender = nullptr);
    // The field's text trimmed; empty (after the blank-field warning when asked) when blank.
    QString checkTextField(QLineEdit *field, bool showAlert);
    // Data and HTTP status of a reply, or the error when none came. Called once, on the main thread.
    using PostCompletion =
        std::function<void(std::optional<QByteArray> data, std::optional<int> status, std::optional<DomainError> error)>;
    void sendPostRequest(const QString &urlString, const QJsonObject &parameters,
                         const QMap<QString, QString> &headers, PostCompletion completion);

    // Language; its pop-up items carry their language code under this role.
    static constexpr int kLanguageIdentifierRole = Qt::UserRole;
    void setupLanguageSelector();
    void languageSelectionChanged(QComboBox *sender);
    QComboBox *findLanguageSelector() const;
    void localizeLoginUI();
    void localizeMenuUI();

    // Upload helpers. Each completion runs exactly once, on the main thread; none = success.
    using UploadCompletion = std::function<void(std::optional<DomainError> error)>;
    void uploadFile(const QUrl &at, const QUrl &to, const QMap<QString, QString> &headers,
                    const QMap<QString, QString> &formFields, UploadCompletion completion);
    void uploadFile2(const QUrl &at, const QUrl &to, const QMap<QString, QString> &headers,
                     const QMap<QString, QString> &formFields, UploadCompletion completion);
    void uploadFile1(const QUrl &at, const QUrl &to, const QMap<QString, QString> &headers,
                     UploadCompletion completion);
    // Opens http and https addresses in the browser; anything else is logged as invalid.
    void openURLInDefaultBrowser(const QString &urlString);
    static std::optional<QJsonValue> convertJSONStringToJSONObject(const QString &jsonString);
    static void appendString(QByteArray &data, const QString &text);
    // The multipart body: a text part per field, the file part when there are file bytes, the
    // closing line. Names lose CR and LF and carry '"' as %22.
    static QByteArray multipartBody(const QString &boundary, const QMap<QString, QString> &formFields,
                                    const QString &fileName, const std::optional<QByteArray> &fileBytes);
    // "Boundary-" and a fresh upper-case UUID.
    static QString newMultipartBoundary();
    static void openInBrowser(const QUrl &url);
    // Makes the boundary of each multipart body; tests may fix it.
    std::function<QString()> makeMultipartBoundary = &ViewController::newMultipartBoundary;
    // Hands an address to the browser; tests may catch it.
    std::function<void(const QUrl &)> openURL = &ViewController::openInBrowser;

    // ---- Start-up, push channel and hand-off (built elsewhere; called from here) ---------------

    void setupWebSocketConnection();
    void disconnectWebSocket();
    // The debug listing of matching bookmarks; it reads the file on a worker and returns at once.
    // Work that reads the whole file too waits for it first, so that the two are never held at once.
    static QFuture<void> printBingBookmarksFromLocalPlist();
    void restoreOrSelectBookmarkFile();
    void FirstMenuClick(QObject *sender = nullptr);
    void setSyncPhase(SyncPhase phase);
    void refreshICloudSyncStatus(bool force);

    // ---- Start-up, login session and wake (Startup.cpp) ----------------------------------------

    // The notification by which the shell reports that the machine woke or the screen unlocked.
    static const QString kSystemDidWake; // "SystemDidWake"

    // The start-up, once the controller exists (what the view-loaded event did).
    void viewDidLoad();
    // The controller's window was shown: the iCloud-restore confirmation, or the window rule.
    void viewDidAppear();
    void handleSystemDidWake();

    // ---- Push channel wiring (Push.cpp) --------------------------------------------------------

    std::optional<QString> getWebSocketServerURL() const;
    // A pushed frame on the channel's thread. `pushIdentify` is the token the connection
    // registered with: a bookmark update counts only for that account.
    void handleWebSocketMessage(const WebSocketMessage &message, const QString &pushIdentify);
    void downloadBookmarksFromServer();
    // A notice for the user through the desktop; main thread.
    void showNotification(const QString &title, const QString &content);

    // ---- Connection status (ConnectionStatus.cpp) ----------------------------------------------

    // Shows a connection text; any thread, always applied later on the main thread in call order.
    void updateConnectionStatus(const QString &status, bool isError = false);
    // The text with a time stamp, never as an error.
    void showConnectionInfo(const QString &message);
    void startConnectionStatusUpdates();
    void stopConnectionStatusUpdates();
    void updateConnectionInfo();
    void updateWebSocketConnectionStatus();
    // The name of the selected server region, for the start-up log.
    QString getServerDisplay() const;

    // What the legacy status menu and window show: read them when the signals fire.
    struct ConnectionLine
    {
        QString text;
        bool isError = false;
    };
    const ConnectionLine &connectionLine() const { return m_connectionLine; }

    // ---- Hand-off to the browser's agent (Handoff.cpp) -----------------------------------------

    struct SyncStatusReport
    {
        SyncPhase phase;
        int pendingCount = -1;
        std::optional<QDateTime> lastSyncDate;
        QDateTime pendingChangedAt;
        // Unchanged for more than 90 seconds.
        bool isStalled() const;
    };
    SyncStatusReport syncStatusReport() const;
    // The iCloud line of the status menu: its symbol and text, and the name of its colour.
    struct SyncStatusLine
    {
        QString content;
        QString colorName;
    };
    SyncStatusLine syncStatusLine() const;

    // The 8-second tick: refreshes the phase, then drains the outbox.
    void startICloudStatusUpdates();
    // One drain pass; main thread.
    void drainSyncOutboxIfIdle();
    // Adds the batch to the file's change list and writes the file, leaving the agent to the
    // caller; throws on failure. Any thread. When the file held what the digest `baseline` says
    // before, the digest of the file written: still in step, it holds no edit.
    static std::optional<QString> injectBatchIntoPlist(
        const PlistArray &batch, const QUrl &plistUrl, const QString &baseline = QString());
    // The observed iCloud run, shown on the badge.
    void manualICloudSyncClicked();
    // Hands the bookmark file back to the browser for a rebuild from iCloud; the error when it
    // could not (nothing watched, or the file could not be deleted).
    std::optional<DomainError> resetBookmarksForICloudRestore();

Q_SIGNALS:
    void connectionLineChanged();
    void syncStatusLineChanged();
    // The last upload under way has ended, as `ok` says.
    void uploadsEnded(bool ok);

public:
    // ---- Fields --------------------------------------------------------------------------------

    SyncPhase currentSyncPhase;
    std::optional<QDateTime> lastSyncDate;
    QPointer<QTimer> icloudStatusTimer;
    int lastPendingCount = -1;
    QDateTime lastPendingChangeAt;
    bool pendingICloudGate = false;
    bool isAwaitingBookmarkRestore = false;
    qint64 lastBookmarkSize = -1;
    int bookmarkRestoreAttempts = 0;
    bool isShowMainWindow = true;
    // The controller's copy of the session token; empty when logged out.
    QString identify;
    QPointer<QMenu> myMenu;
    QPointer<QSystemTrayIcon> myStatusItem;
    // The pending debounce or retry of the automatic upload.
    QPointer<QTimer> debounceTimer;
    // Path of the file whose change armed the debounce; main thread only.
    std::optional<QString> lastUploadedPath;
    std::unique_ptr<FileWatcher> fileWatcher;
    SyncBadgeStatus currentSyncBadge = SyncBadgeStatus::none;
    QPointer<QTimer> syncBadgeAutoClearTimer;
    QPointer<QTimer> syncBadgePulseTimer;
    double syncBadgeOpacity = 1.0;
    QImage statusBarIcon;
    // The legacy pop-up (outlet); when unset the view tree is searched.
    QPointer<QComboBox> regionSelector;
    // The API server address of the region last chosen.
    QString selectedServerURL;
    QPointer<QComboBox> languageSelector;
    QPointer<QLabel> connectionStatusLabel;
    QPointer<QTimer> connectionStatusTimer;
    QPointer<QLineEdit> userName;
    QPointer<QLineEdit> password;
    QPointer<QLabel> userNameLabel;
    QPointer<QLabel> passwordLabel;
    QPointer<QPushButton> loginButton;
    QPointer<QPushButton> registerButton;
    // MD5 of the bookmark file's bytes last accepted as the upload baseline; empty for none.
    QString GLOBAL_LAST_MD5;
    std::optional<MBSyncProgress::Kind> manualProgressKind;
    QPointer<QTimer> manualProgressFinishWork;
    QPointer<QTimer> manualProgressWatchdogWork;

public Q_SLOTS:
    // The legacy pop-up's action.
    void regionSelectionChanged(QComboBox *sender);

private:
    QComboBox *findRegionSelector() const;
    void syncLegacyRegionSelector(const QString &region);

    // Saves a sync switch; false (logged, the old value kept) when the settings file was not written.
    static bool saveSwitch(const QString &key, bool value);

    // Grant
    void onFileEvent(const QString &path);
    // The skip tests of a file event, then its check; any thread.
    void considerUnlessSkipped(const QString &path);
    void catchUpFileEventSkippedWhileSaving(const QString &path);
    QCoro::Task<void> considerFileEvent(QString path);
    // False (logged) when the watcher cannot start.
    bool startWatching(const QUrl &url);
    void closeWindowAfterAdoption();
    // A file adopted for the logged-in account starts its sync.
    void startSyncOnAdoptedFile();

    // Upload
    // The wait ran out: its upload is queued on the sync chain.
    void debounceTimerFired(QUrl url);
    // The file of the upload waiting for its timer; none when none waits.
    std::optional<QUrl> waitingUpload() const;
    // Ends the pending wait and queues its upload on the sync chain, under the login in force.
    void enqueueUpload(QUrl url);
    // The chain's upload step for a wait armed when `armedAfterMerge` merges had started, under `login`.
    QCoro::Task<bool> uploadStep(QUrl url, quint64 armedAfterMerge, UnsentEdits::Login login);
    // Uploads queued on the chain or under way; the logout and the quit wait for them.
    int m_uploadsUnderWay = 0;
    void uploadEnded(bool ok);
    // The payload of an upload is out and its answer has not come.
    bool m_payloadOut = false;
    // A logout or a quit waits for the uploads: a failure within it is not retried.
    bool m_inFinalWait = false;
    // The carrying out of carryOutPendingUpload(), the event loop running until it ends or the
    // deadline: the waiting upload goes, the ones under way end, then the file is compared with
    // what was sent. None when the uploads had not ended by the deadline.
    std::optional<PendingUpload> sendPendingEdits(const QUrl &file, QDeadlineTimer deadline);
    // submitVerdanePayloadUpload() without its count of uploads under way.
    QCoro::Task<bool> submitPayload(QUrl url, bool checkVersionFirst);
    // What an upload after the version check ended with, and the MD5 of the file as the payload
    // was built from it (the merged file's, when the check merged).
    struct ChainUpload
    {
        bool ok = false;
        std::optional<QString> fileMD5;
    };
    // The payload upload with its version check; a step of the sync chain.
    QCoro::Task<ChainUpload> uploadAfterVersionCheck(QUrl url, std::optional<QString> observedMD5);
    // The file the pending debounce or retry will upload.
    std::optional<QUrl> m_debounceUrl;
    // The MD5 of the file the payload last sent was built from.
    std::optional<QString> m_sentFileMD5;
    // The MD5 of the file whose payload could not be built, once that was said (an empty one for a
    // file that could not be read): that version is not built again. Whether the last upload ended
    // there: it is no failed upload, and is tried again once the file changes.
    std::optional<QString> m_refusedFileMD5;
    bool m_uploadRefused = false;
    // How many merges had started when the pending wait was armed.
    quint64 m_debounceArmedAfterMerge = 0;
    void uploadAttemptFinished(bool ok, const std::optional<QString> &observedMD5, const QUrl &url);
    // After an upload: when the file no longer is the one the payload was built from, the wait
    // for the next upload is armed.
    QCoro::Task<void> armAgainIfEditedMeanwhile(QUrl url, std::optional<QString> builtFrom);
    // The tree this machine last had accepted (or none, when its digest could not be made) is
    // its own from now on.
    void acceptedTree(const std::optional<QString> &treeDigest);
    // A server version whose tree is the one this machine last had accepted, or one it sent without
    // an answer, holds that upload: it is merged already. Its number is stored (and the unanswered
    // upload settled); nothing is written. The tree is digested on a worker.
    QCoro::Task<bool> takeAsOwnVersion(QByteArray tree, QString serverVersion);
    // Stores the number of a version holding this machine's own upload, warning of versions it
    // may have replaced: those between the one checked before and its own.
    void recordOwnVersion(const QString &serverVersion);
    // The server holds the payload sent without an answer: it is the one last synced.
    QCoro::Task<void> settleUnansweredUpload(OwnUploads::Sent sent, QByteArray serverTree);
    // Before the next upload after one sent without an answer: a server tree equal to that
    // payload makes it the one last synced (settled); the version merged before it went, with
    // another tree, did not take it (notTaken, forgotten); a later version may be built on it and
    // is merged first, the upload still counting as sent (laterVersion). With no answer the upload
    // stays unanswered and nothing is to be sent now.
    enum class UnansweredUpload { noAnswer, settled, notTaken, laterVersion };
    QCoro::Task<UnansweredUpload> confirmUnansweredUpload(QUrl server);

    // Badge
    void invalidateSyncBadgeTimers();
    void clearSyncBadge();
    void syncBadgePulseFired();
    void drawStatusItemIcon(bool isConnected, SyncBadgeStatus syncBadge);

    // Chain and check
    QCoro::Task<void> runSyncChain();
    // A check the user asked for (a manual download) applies the server's version by the strategy
    // even when it holds this machine's own upload; automatic checks take that one as merged.
    QCoro::Task<void> performVersionCheck(bool userAsked = false);
    // The first check after a logged-in start has yet to decide between the edits left at the last
    // quit and a newer server version; "lastVersion" still names the version last synced.
    bool m_firstCheckAfterStart = false;
    // What of this machine's own a download's merge kept and the server lacks: edits made here
    // since the last sync, or nodes the server's tree does not hold though nothing was edited.
    enum class KeptByMerge { nothing, localEdits, nodesServerLacks };
    // With something kept the file is re-checked whatever the skipped events say. True when a
    // re-check was queued.
    bool recheckLocalChangesAfterSync(KeptByMerge kept);
    // After an answered check: edits the file holds beyond what was last synced are sent.
    void settleUnsentEdits();
    // True (logged, the badge on error) when the server's tree would take more than a bookmark
    // file may hold; measured on a worker.
    QCoro::Task<bool> refusesOversizedTree(QByteArray networkData);
    struct MergeOutcome
    {
        bool succeeded = false;
        KeptByMerge kept = KeptByMerge::nothing;
        std::exception_ptr failure;
    };
    // Merges a server version this machine has not merged into the file by the download strategy,
    // and records the version and what both sides now agree on. `dump` is the troubleshooting
    // output still reading the tree's text (a finished one when there is none).
    QCoro::Task<MergeOutcome> mergeServerVersion(QUrl file, QByteArray networkData, QString oldVersion,
        QString serverVersion, std::optional<QString> fingerprintBefore, QFuture<void> dump);
    // Merges started so far, and the number of the last one that left nothing pending: a wait for
    // an upload armed before it has nothing left to send.
    quint64 m_mergesStarted = 0;
    quint64 m_settledMerge = 0;
    // Right before an upload: asks the server's version ("1006") and merges it first when this
    // machine has not. False when the check or the merge failed: nothing is to be sent then.
    QCoro::Task<bool> mergeServerVersionBeforeUpload(QUrl url);
    void reportVersionCheckFailure(const std::exception_ptr &failure);
    // The watched file when the account holds its grant; otherwise none, and the log says why.
    std::optional<QUrl> grantedWatchedFile() const;
    QCoro::Task<void> triggerUploadForFile(QUrl url, std::optional<QString> observedMD5);

    // Progress
    void scheduleProgressClear(bool failed);

    // The text of an error, as log lines show it.
    static QString errorDescription(const std::exception &error);
    static QString errorDescription(const std::exception_ptr &error);
    // Stops a timer and lets it go; the pointer reads none afterwards.
    static void invalidateTimer(QPointer<QTimer> &timer);
    // Runs `work` on the main thread: at once when already there, else queued.
    void onMain(std::function<void()> work);

    struct PendingSync
    {
        SyncOperation operation;
        QDateTime enqueuedAt;
    };
    // The serial sync chain: operations waiting their turn and whether one is running.
    struct SyncChain
    {
        std::deque<PendingSync> pending;
        bool running = false;
    };
    SyncChain syncChain;

    // Start-up
    void startupAfterICloudGate();
    // At a login: what the account kept at its last logout is its sync state again, when the file
    // is still as that logout left it.
    void takeBackWhatTheAccountKept();
    void presentLoginEntry();
    void restoreSavedGrants();
    void registerSystemWakeObserver();
    void startBookmarkAutoRestore(const QString &targetPath);
    void attemptBookmarkRestore(const QString &targetPath);
    void finishBookmarkAutoRestore(const QUrl &url);
    void clearPendingICloudRestorePath();
    void closeViewWindow();
    bool m_startupDone = false;
    quint64 m_wakeObserver = 0;

    // Push
    // Queues a version check once the push channel is registered, so that the check covers all
    // the channel missed; when it does not register within Timing::kPushRegistrationCheckWait, the
    // check goes ahead without it.
    void checkVersionOncePushIsReady();
    QPointer<QTimer> m_pushRegistrationWait;
    void handleBookmarkUpdate(const QJsonObject &object, const QString &pushIdentify);
    void handleSyncRequest(const QJsonObject &object, const QString &pushIdentify);
    void handleNotification(const QJsonObject &object, const QString &pushIdentify);
    ConnectionLine m_connectionLine;
    // A check queued by a push has not started yet; set on the channel's thread.
    std::atomic<bool> m_pushCheckWaiting { false };

    // Hand-off
    QCoro::Task<void> injectQueuedBatch(PlistArray batch, QUrl plistUrl, QSet<QString> tokens);
    void applyPendingCount(std::optional<int> count, const QUrl &plistUrl);
    void resumeHandOff(const QSet<QString> &pending);
    static QSet<QString> inflightBatchOf(const QString &path, const QSet<QString> &pending);
    bool m_handOffResumed = false;
    int m_countsInFlight = 0; // phase refreshes still counting on a worker
    // The file last found unreadable, so that the log says it once.
    std::optional<QUrl> m_unreadableFile;

    int _uploadRetryCount = 0; // under SyncState::flagLock
    bool _isConnected = false;
    QPointer<QWidget> m_view;
    PushChannelControl m_pushChannel;

    // Legacy interface
    void handleLoginReply(const std::optional<QByteArray> &data, const std::optional<DomainError> &error,
                          const QString &username);
    void handleRegisterReply(const std::optional<QByteArray> &data, const std::optional<DomainError> &error);
    // The reply's "success" and the object it came in; none when the reply is unreadable (logged).
    std::optional<std::pair<bool, QJsonObject>> readLegacyReply(const std::optional<QByteArray> &data,
                                                                const std::optional<DomainError> &error);
    void sendUpload(QNetworkRequest request, QByteArray body, UploadCompletion completion);
    // A POST to the address with the headers, under the request time-out.
    static QNetworkRequest legacyRequest(const QUrl &to, const QMap<QString, QString> &headers);
};

Q_DECLARE_METATYPE(ViewController::MenuLine)
