#pragma once

#include <chrono>
#include <cmath>

// Every timer interval, delay and time-out of the application, in one place. Tests shorten them
// all at once with setScale(); code reads them through scaled() so a change of scale applies.
namespace Timing {

using Ms = std::chrono::milliseconds;

// Longest wait for the Secret Service before the token falls back to the settings file.
inline constexpr Ms kKeychainTimeout{2000};
// File-watcher latency: events on the bookmark file are coalesced over this span.
inline constexpr Ms kFileWatcherLatency{2000};
// Pause between two looks at the bookmark file while waiting for change records to be consumed.
inline constexpr Ms kChangesClearedPollInterval{1500};
// How long a wait for consumed change records lasts when the caller names no time-out.
inline constexpr Ms kChangesClearedTimeout{90000};
// Once woken, the logger gathers lines this long before it writes them as one block.
inline constexpr Ms kLogBatchGathering{2};
// Lines logged as repeatable are written once per call site in this span; the rest are counted.
inline constexpr Ms kLogRepeatWindow{60000};
// A flush of the log (at quit) waits this long at most for the lines queued before it. Not scaled:
// a test that reads the log after a flush needs all of it.
inline constexpr Ms kLogFlushWait{1000};
// A server request with no reply data for this long fails with a time-out.
inline constexpr Ms kServerRequestTimeout{60000};
// A server request that has not ended after this long fails with a time-out, however busy it is.
inline constexpr Ms kServerRequestDeadline{60000};
// Longest silence on a dashboard request before it fails.
inline constexpr Ms kDashRequestTimeout{30000};
// Update manifest request: fails after this long without reply data.
inline constexpr Ms kUpdateCheckTimeout{10000};
// Update archive download: fails after this long without reply data, and when it has not ended
// after the second span, however busy it is (an archive is large and links can be slow).
inline constexpr Ms kUpdateDownloadTimeout{60000};
inline constexpr Ms kUpdateDownloadDeadline{30 * 60000};
// The demo answers of the history and share lists, and of the server snapshot, come after these.
inline constexpr Ms kDashDemoListDelay{400};
inline constexpr Ms kDashDemoSnapshotDelay{500};

// While another program holds a file's lock, the wait for it tries again this often (not scaled:
// a shorter pause would only spin).
inline constexpr Ms kFileLockRetryInterval{10};

// A key held down repeats well within this: a press of a key that came down no later than this
// after its last press, with no release seen between, is one of its repeats (not scaled: it is
// compared with the keyboard's own time stamps). Past it, the key's release went to another window.
inline constexpr Ms kHeldKeyRepeatLapse{2000};

// Large blocks of memory that held a tree read from a large file are kept this long for the next
// read before they go back to the system.
inline constexpr Ms kKeptBlockLife{10000};

// The X11 panel behind the status icon is read again this long after a burst of window moves.
inline constexpr Ms kTrayPanelSampleDelay{200};
// After a sign that the panel changed, a reading that may predate the panel's own drawing of the
// change settles nothing: the panel is looked at again up to this many times, each twice as long
// after the last; then what it shows is taken.
inline constexpr int kTrayPanelRereads = 3;

// A start with a display waits this long at most for a headless instance to hand over (its quit
// is bounded, pending upload included).
inline constexpr Ms kHandoverWait{30000};
// A connection to the hand-over socket that has not sent its request after this long is closed.
inline constexpr Ms kHandoverRequestWait{2000};

// Sync controller.
// The automatic upload waits until the bookmark file has been quiet this long.
inline constexpr Ms kUploadDebounce{10000};
// Pause before a failed automatic upload is tried again, drawn anew for each retry within this
// fraction either side of it.
inline constexpr Ms kUploadRetryDelay{30000};
inline constexpr double kUploadRetrySpread = 0.5;
// An automatic upload still waiting at quit is carried out; the exit waits this long at most for it
// and for work under way on worker threads together.
inline constexpr Ms kQuitUploadWait{5000};
// An automatic upload still waiting at logout is carried out while the login is valid; the logout
// waits this long at most for it.
inline constexpr Ms kLogoutUploadWait{5000};
// Payload and file uploads: longest silence, and longest whole exchange.
inline constexpr Ms kUploadRequestTimeout{120000};
inline constexpr Ms kUploadResourceTimeout{300000};
// A running transfer badge blinks at this period.
inline constexpr Ms kSyncBadgePulseInterval{800};
// A manual transfer's progress that no exit finished is ended after this.
inline constexpr Ms kManualProgressWatchdog{30000};
// The end value of a manual transfer's progress is cleared after these.
inline constexpr Ms kManualProgressClearAfterSuccess{600};
inline constexpr Ms kManualProgressClearAfterFailure{250};
// A file event skipped during a push-started download is re-checked when it is younger than this.
inline constexpr Ms kCatchUpWindow{60000};
// A wait on the serial sync chain longer than this is logged.
inline constexpr Ms kSyncChainSlowWait{100};
// The version check of a start of automatic sync waits this long at most for the push channel's
// registration, which queues it.
inline constexpr Ms kPushRegistrationCheckWait{5000};

// Push channel (WebSocket).
// Longest wait for the WebSocket opening handshake.
inline constexpr Ms kWebSocketRequestTimeout{60000};
// How long a socket we closed may take to finish its closing handshake before it is dropped.
inline constexpr Ms kWebSocketCloseGrace{2000};
// Before the system sleeps, it waits this long at most for the push channel to be down.
inline constexpr Ms kSleepDelayHold{3000};
// Heartbeat period once the registration is accepted; twice it is the health check's reply limit.
inline constexpr Ms kHeartbeatInterval{15000};
// An unanswered heartbeat older than this tears the connection down.
inline constexpr Ms kHeartbeatTimeout{30000};
// Health-check period; twice it is the limit for a connection without any frame.
inline constexpr Ms kConnectionHealthCheckInterval{30000};
// Base and cap of the ordinary reconnection back-off.
inline constexpr Ms kReconnectInterval{5000};
inline constexpr Ms kReconnectBackoffCap{60000};
// Base and cap of the cool-down after refused registrations.
inline constexpr Ms kAuthRejectionCooldownBase{30000};
inline constexpr Ms kAuthRejectionCooldownMax{300000};
// No reconnection delay is shorter than this.
inline constexpr Ms kReconnectDelayFloor{1000};
// Heartbeat replies slower than these are logged as slow and as very slow.
inline constexpr Ms kHeartbeatLatencyHigh{1000};
inline constexpr Ms kHeartbeatLatencyVeryHigh{3000};
// A refusal signalled twice within this span (reply, then close 4404) is counted once.
inline constexpr Ms kAuthRejectionDedupWindow{10000};
// A disconnection this soon after a counted refusal keeps the reconnection attempt count.
inline constexpr Ms kAuthRejectionRecentWindow{60000};

// Application shell.
// The wake notice goes out this long after the system reports the wake.
inline constexpr Ms kWakeNotificationDelay{2000};
// An issue report: longest silence on its request, and longest time for the whole upload.
inline constexpr Ms kReportRequestTimeout{120000};
inline constexpr Ms kReportResourceTimeout{300000};
// Longest wait for a crash report to be accepted.
inline constexpr Ms kCrashReportTimeout{30000};

// Popover interface.
// How long a toast message stays before it fades out, when its caller names no time.
inline constexpr Ms kToastDuration{3000};

// Start-up, push wiring, connection display and the hand-off to the browser's agent.
// The hand-off tick: refreshes the iCloud phase, then drains the outbox.
inline constexpr Ms kICloudStatusInterval{8000};
// Pending records unchanged for longer than this count as stalled.
inline constexpr Ms kSyncStallThreshold{90000};
// The manual iCloud run: how long it watches, and the pause between two looks.
inline constexpr Ms kManualICloudSyncTimeout{30000};
inline constexpr Ms kManualICloudSyncPollInterval{2000};
// Refresh of the connection text while the push channel is connected.
inline constexpr Ms kConnectionStatusInterval{5000};
// The "download started" notice follows the start of a push-driven download after this.
inline constexpr Ms kDownloadStartedNoticeDelay{2000};
// Polls of a bookmark file being rebuilt, and how many are rescheduled at most.
inline constexpr Ms kBookmarkRestorePollInterval{2000};
inline constexpr int kBookmarkRestoreMaxAttempts = 89;

// Menu-bar shell and preview runs.
// Step of the pulse of an animated transfer badge in the status icon.
inline constexpr Ms kBadgePulseInterval{800};
// After a height request the popover checks that its content got that height.
inline constexpr Ms kPopoverHeightCheckDelay{350};
// The login screen takes the keyboard focus this long after the popover opened.
inline constexpr Ms kLoginFocusDelay{50};
// The status-icon scenario sets one transfer badge after another this far apart.
inline constexpr Ms kStatusIconReproStep{300};
// A preview run opens the popover (or plays the scenario of an export run) this long after launch.
inline constexpr Ms kPreviewOpenDelay{1000};
// An export run with a scenario takes its picture this long after playing it, and never sooner
// than this settle time after the scenario's last scheduled step.
inline constexpr Ms kPreviewExportDelay{2500};
inline constexpr Ms kPreviewExportSettle { 300 };
// The share scenarios log the sync screen's layout after these delays.
inline constexpr Ms kSharesLayoutReportEarly{600};
inline constexpr Ms kSharesLayoutReportLate{2200};

// Menu-bar interface.
// The intent adapter copies the push channel's state into the popover state this often.
inline constexpr Ms kMenuBarConnectionPoll{2000};
// Recount of the local bookmarks after a change of the bookmark file, and after a file was chosen.
inline constexpr Ms kLocalCountFileChangeDebounce{1000};
inline constexpr Ms kLocalCountFileChosenDebounce{300};
// Pause between two looks for the sync controller when the intent adapter is attached.
inline constexpr Ms kIntentHandlerAttachRetry{500};

// Sync screen preview hooks and its children.
// The clipping walk steps through the settings sub-tabs this far apart, and logs each step this
// long after it.
inline constexpr Ms kClipReproStep{400};
inline constexpr Ms kClipReproStepLog{150};
// The final line of the clipping walk comes this long after its last step.
inline constexpr Ms kClipReproFinalLog{300};
// The time-machine scenario logs the layout after these delays.
inline constexpr Ms kTimeMachineLayoutReportEarly{1000};
inline constexpr Ms kTimeMachineLayoutReportLate{2500};
// The scripted sub-tab switching of the settings screen: one step a second.
inline constexpr Ms kSubTabReproStep{1000};
// The share-link copy hook looks at an empty share list again after this long.
inline constexpr Ms kShareCopyRetry{400};

void setScale(double factor);
Ms scaled(Ms interval);
inline int scaledMs(Ms interval) { return int(scaled(interval).count()); }
// A duration the design tokens give in seconds, scaled, in whole milliseconds.
inline int scaledMs(double seconds) { return scaledMs(Ms(std::llround(seconds * 1000))); }

} // namespace Timing
