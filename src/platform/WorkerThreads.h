#pragma once

#include <chrono>

namespace WorkerThreads {

// Waits until `deadline` at most for the work of the worker threads. Work still running then is
// left as a crash would leave it, and the process ends at once with `status`, after one log line:
// every file such work writes is replaced in one step, and records held for a write are resolved at
// the next start, which does what did not finish.
void endBy(std::chrono::steady_clock::time_point deadline, int status);

} // namespace WorkerThreads
