#pragma once

#include <chrono>

// Every timer interval, delay and time-out of the application, in one place. Tests shorten them
// all at once with setScale(); code reads them through scaled() so a change of scale applies.
namespace Timing {

using Ms = std::chrono::milliseconds;

// Longest wait for the Secret Service before the token falls back to the settings file.
inline constexpr Ms kKeychainTimeout{2000};
// File-watcher latency: events on the bookmark file are coalesced over this span.
inline constexpr Ms kFileWatcherLatency{2000};
// A server request with no reply data for this long fails with a time-out.
inline constexpr Ms kServerRequestTimeout{60000};
// Longest silence on a dashboard request before it fails.
inline constexpr Ms kDashRequestTimeout{30000};
// The demo answers of the history and share lists, and of the server snapshot, come after these.
inline constexpr Ms kDashDemoListDelay{400};
inline constexpr Ms kDashDemoSnapshotDelay{500};

void setScale(double factor);
double scale();
Ms scaled(Ms interval);
inline int scaledMs(Ms interval) { return int(scaled(interval).count()); }

} // namespace Timing
