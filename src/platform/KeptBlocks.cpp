/*
 * Holds freed blocks for reuse and gives back the expired ones from a sweeper thread. keep() and
 * take() both work at the back of the deque, so the front stays the oldest and the sweeper needs
 * to wait for that one only. One mutex guards the deque and the ending flag, while m_giveBack runs
 * outside it.
 */
#include "KeptBlocks.h"

#include "Timing.h"

#include <vector>

KeptBlocks::KeptBlocks(GiveBack giveBack)
    : m_giveBack(giveBack)
{ }

KeptBlocks::~KeptBlocks()
{
    {
        const std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_changed.notify_all();
    // The lock is released before joining because the sweeper needs it to wake and see m_ending.
    if (m_sweeper.joinable())
        m_sweeper.join();
    for (const Kept &kept : m_kept)
        m_giveBack(kept.block);
}

char *KeptBlocks::take()
{
    const std::lock_guard lock(m_mutex);
    if (m_kept.empty())
        return nullptr;
    char *block = m_kept.back().block;
    m_kept.pop_back();
    return block;
}

void KeptBlocks::keep(char *block)
{
    const std::lock_guard lock(m_mutex);
    if (!m_sweeper.joinable())
        m_sweeper = std::thread([this] { giveBackWhenDue(); });
    m_kept.push_back({ block, Clock::now() + Timing::scaled(Timing::kKeptBlockLife) });
    // The sweeper waits for the oldest block, or for any when none was kept.
    if (m_kept.size() == 1)
        m_changed.notify_all();
}

void KeptBlocks::giveBackAll()
{
    std::deque<Kept> kept;
    {
        const std::lock_guard lock(m_mutex);
        kept.swap(m_kept);
    }
    for (const Kept &block : kept)
        m_giveBack(block.block);
}

std::size_t KeptBlocks::count() const
{
    const std::lock_guard lock(m_mutex);
    return m_kept.size();
}

void KeptBlocks::giveBackWhenDue()
{
    std::unique_lock lock(m_mutex);
    while (!m_ending) {
        if (m_kept.empty()) {
            m_changed.wait(lock);
            continue;
        }
        const Clock::time_point now = Clock::now();
        if (const Clock::time_point due = m_kept.front().until; now < due) {
            // take() may remove this block during the wait, so the loop looks at the front afresh.
            m_changed.wait_until(lock, due);
            continue;
        }
        std::vector<char *> expired;
        while (!m_kept.empty() && m_kept.front().until <= now) {
            expired.push_back(m_kept.front().block);
            m_kept.pop_front();
        }
        // These blocks are off the deque already, so take() and keep() can go on while they are
        // given back.
        lock.unlock();
        for (char *block : expired)
            m_giveBack(block);
        lock.lock();
    }
}
