#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

// Large blocks of memory whose last use has ended, kept a while for the next one to need a block
// before they go back to the system. Reads of a large file come in runs: after a download the file
// is read every few seconds until the changes handed over are taken, and a file that changes is
// read again soon after. A block still held costs nothing to use again; a fresh one costs a page
// fault and the clearing of its pages, and on a virtual machine that hands freed memory back to its
// host, the host's faults too. A block kept for Timing::kKeptBlockLife goes back, so an idle
// application holds none.
class KeptBlocks
{
public:
    using GiveBack = void (*)(char *block);

    // `giveBack` hands a block to the system; it is called on a thread of this object's own.
    explicit KeptBlocks(GiveBack giveBack);
    // Gives back every block still kept.
    ~KeptBlocks();
    KeptBlocks(const KeptBlocks &) = delete;
    KeptBlocks &operator=(const KeptBlocks &) = delete;

    // The block kept last, or null when none is kept.
    char *take();
    // Keeps `block` for take() until it has been kept for Timing::kKeptBlockLife.
    void keep(char *block);
    // Gives back every block kept, at once, on the calling thread.
    void giveBackAll();
    std::size_t count() const;

private:
    using Clock = std::chrono::steady_clock;

    struct Kept
    {
        char *block;
        Clock::time_point until;
    };

    void giveBackWhenDue();

    const GiveBack m_giveBack;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Kept> m_kept; // oldest first
    bool m_ending = false;
    std::thread m_sweeper; // started with the first block kept
};
