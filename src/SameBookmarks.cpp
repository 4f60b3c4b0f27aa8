#include "SameBookmarks.h"

#include <deque>
#include <mutex>
#include <utility>

namespace {

std::mutex g_mutex;
std::deque<std::pair<LockedFile::Version, LockedFile::Version>> g_steps; // oldest first

} // namespace

void SameBookmarks::note(const LockedFile::Version &replaced, const LockedFile::Version &written)
{
    std::lock_guard lock(g_mutex);
    g_steps.emplace_back(replaced, written);
    if (g_steps.size() > std::size_t(kMaxSteps))
        g_steps.pop_front();
}

bool SameBookmarks::leadsTo(const LockedFile::Version &from, const LockedFile::Version &to)
{
    std::lock_guard lock(g_mutex);
    LockedFile::Version at = from;
    // Each version is written once, so the steps that follow on from one another do so in order.
    for (const auto &[replaced, written] : g_steps) {
        if (replaced != at)
            continue;
        at = written;
        if (at == to)
            return true;
    }
    return false;
}
