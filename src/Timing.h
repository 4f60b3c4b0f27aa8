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
// Pause between two looks at the bookmark file while waiting for change records to be consumed.
inline constexpr Ms kChangesClearedPollInterval{1500};
// How long a wait for consumed change records lasts when the caller names no time-out.
inline constexpr Ms kChangesClearedTimeout{90000};

void setScale(double factor);
double scale();
Ms scaled(Ms interval);
inline int scaledMs(Ms interval) { return int(scaled(interval).count()); }

} // namespace Timing
