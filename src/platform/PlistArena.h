#pragma once

#include <cstddef>

// Memory for the containers of a tree read from a large file. While an arena is the current one
// of a thread, every container allocation of that thread is carved from large blocks on large
// pages instead of one heap allocation each: a fresh page costs more to touch than a container
// costs to fill. Carved memory may be freed on any thread and at any time, also long after the
// arena is gone; each block counts what is carved from it and goes when the last of it is freed.
class PlistArena
{
public:
    // What becomes of a block once its last piece is freed: kept a while for the next large read,
    // or handed back at once, for a tree that goes before the large work that follows it.
    enum class FreedBlocks { Kept, Returned };

    explicit PlistArena(FreedBlocks freed = FreedBlocks::Kept)
        : m_freed(freed)
    { }
    ~PlistArena();
    PlistArena(const PlistArena &) = delete;
    PlistArena &operator=(const PlistArena &) = delete;

    // Makes `arena` the current arena of this thread for as long as it lives.
    class Scope
    {
    public:
        explicit Scope(PlistArena &arena);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        PlistArena *m_previous;
    };

    // What a carved piece is aligned to: enough for the tree's values, and no more, so that
    // small pieces waste nothing.
    static constexpr std::size_t kAlignment = 8;

    // `bytes` for a container: carved from the thread's current arena if there is one, from the
    // heap otherwise.
    static void *allocate(std::size_t bytes);
    // Frees what allocate() gave, on any thread.
    static void deallocate(void *memory, std::size_t bytes);
    // Hands back the blocks kept for the next large read, for work after which none comes soon.
    static void giveBackKeptBlocks();

private:
    void *carve(std::size_t bytes);
    void retire();

    const FreedBlocks m_freed;
    char *m_block = nullptr;
    std::size_t m_used = 0;
    std::size_t m_carved = 0; // pieces carved from m_block
};
