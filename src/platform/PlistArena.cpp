#include "PlistArena.h"

#include "KeptBlocks.h"
#include "LargePages.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

// Under AddressSanitizer the blocks come from the heap, so that LeakSanitizer tracks and scans them,
// and everything in them but live pieces is poisoned, with a poisoned gap after each piece.
#if defined(__SANITIZE_ADDRESS__)
#define VERDANE_ARENA_ON_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VERDANE_ARENA_ON_HEAP 1
#endif
#endif
#ifndef VERDANE_ARENA_ON_HEAP
#define VERDANE_ARENA_ON_HEAP 0
#endif

namespace {

constexpr std::size_t kBlockBits = 21;
constexpr std::size_t kBlockSize = std::size_t(1) << kBlockBits; // one large page
constexpr std::size_t kAlignment = PlistArena::kAlignment;
constexpr std::size_t kHeaderSize = 64;
constexpr std::size_t kGap = VERDANE_ARENA_ON_HEAP ? kAlignment : 0;
// Larger pieces come from the heap: a block never wastes more than this at its end.
constexpr std::size_t kLargestPiece = 64 * 1024;

// At the start of each block: the pieces carved from it and not yet freed, plus kHold while an
// arena still carves from it; and whether it goes back to the system with its last piece rather
// than being kept: its arena asked so, or its unused end was handed back, which leaves it on small
// pages for good.
struct Block
{
    std::atomic<std::uint64_t> live;
    bool unmapWhenFree;
};
constexpr std::uint64_t kHold = std::uint64_t(1) << 62;

// Which 2 MiB-aligned addresses are blocks, one bit each, in leaves of 64 GiB of address space
// made when first needed and kept. Tells a block's piece from heap memory without reading it.
constexpr std::size_t kAddressBits = 48;
constexpr std::size_t kLeafBits = 15;
constexpr std::size_t kLeafCount = std::size_t(1) << (kAddressBits - kBlockBits - kLeafBits);

struct Leaf
{
    std::atomic<std::uint64_t> words[(std::size_t(1) << kLeafBits) / 64] = {};
};

std::atomic<Leaf *> g_leaves[kLeafCount];
std::mutex g_leafCreation;

std::size_t leafIndex(std::uintptr_t block)
{
    return block >> (kBlockBits + kLeafBits);
}

std::atomic<std::uint64_t> &wordOf(Leaf &leaf, std::uintptr_t block, std::uint64_t &bit)
{
    const std::size_t index = (block >> kBlockBits) & ((std::size_t(1) << kLeafBits) - 1);
    bit = std::uint64_t(1) << (index % 64);
    return leaf.words[index / 64];
}

void registerBlock(std::uintptr_t block)
{
    std::atomic<Leaf *> &slot = g_leaves[leafIndex(block)];
    Leaf *leaf = slot.load(std::memory_order_acquire);
    if (!leaf) {
        const std::lock_guard lock(g_leafCreation);
        leaf = slot.load(std::memory_order_acquire);
        if (!leaf) {
            leaf = new Leaf;
            slot.store(leaf, std::memory_order_release);
        }
    }
    std::uint64_t bit = 0;
    wordOf(*leaf, block, bit).fetch_or(bit, std::memory_order_release);
}

void unregisterBlock(std::uintptr_t block)
{
    std::uint64_t bit = 0;
    wordOf(*g_leaves[leafIndex(block)].load(std::memory_order_acquire), block, bit)
        .fetch_and(~bit, std::memory_order_release);
}

bool isBlock(std::uintptr_t block)
{
    if (leafIndex(block) >= kLeafCount)
        return false;
    Leaf *leaf = g_leaves[leafIndex(block)].load(std::memory_order_acquire);
    if (!leaf)
        return false;
    std::uint64_t bit = 0;
    return (wordOf(*leaf, block, bit).load(std::memory_order_acquire) & bit) != 0;
}

// A fresh block aligned to its size, or null when there is no memory for one.
char *mapBlock()
{
#if VERDANE_ARENA_ON_HEAP
    return static_cast<char *>(std::aligned_alloc(kBlockSize, kBlockSize));
#else
    void *mapped = mmap(nullptr, 2 * kBlockSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    const auto begin = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t block = (begin + kBlockSize - 1) & ~std::uintptr_t(kBlockSize - 1);
    if (block > begin)
        munmap(mapped, block - begin);
    if (begin + 2 * kBlockSize > block + kBlockSize)
        munmap(reinterpret_cast<void *>(block + kBlockSize), begin + kBlockSize - block);
    LargePages::advise(reinterpret_cast<void *>(block), qsizetype(kBlockSize));
    return reinterpret_cast<char *>(block);
#endif
}

void unmapBlock(char *block)
{
#if VERDANE_ARENA_ON_HEAP
    std::free(block);
#else
    munmap(block, kBlockSize);
#endif
}

// Hands back the pages of a block past `used` bytes, which nothing will use any more.
void trimBlock(char *block, std::size_t used)
{
#if !VERDANE_ARENA_ON_HEAP
    LargePages::release(block + used, qsizetype(kBlockSize - used));
    reinterpret_cast<Block *>(block)->unmapWhenFree = true;
#else
    (void)block;
    (void)used;
#endif
}

// Blocks whose pieces are all freed, for the next blocks needed. Pieces may be freed at any time,
// also while the process exits, so this is never destroyed.
KeptBlocks &keptBlocks()
{
    static KeptBlocks *const kept = new KeptBlocks(unmapBlock);
    return *kept;
}

// A new block, registered, or null when there is none to be had.
char *newBlock(bool unmapWhenFree)
{
    char *block = keptBlocks().take();
    if (!block)
        block = mapBlock();
    if (!block)
        return nullptr;
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    if (leafIndex(address) >= kLeafCount) {
        unmapBlock(block);
        return nullptr;
    }
    new (block) Block { kHold, unmapWhenFree };
    ASAN_POISON_MEMORY_REGION(block + kHeaderSize, kBlockSize - kHeaderSize);
    registerBlock(address);
    return block;
}

void release(char *block, std::uint64_t count)
{
    auto *header = reinterpret_cast<Block *>(block);
    if (header->live.fetch_sub(count, std::memory_order_acq_rel) != count)
        return;
    unregisterBlock(reinterpret_cast<std::uintptr_t>(block));
    if (header->unmapWhenFree)
        unmapBlock(block);
    else
        keptBlocks().keep(block);
}

thread_local PlistArena *t_current = nullptr;

} // namespace

PlistArena::~PlistArena()
{
    if (m_block)
        trimBlock(m_block, m_used);
    retire();
}

PlistArena::Scope::Scope(PlistArena &arena)
    : m_previous(t_current)
{
    t_current = &arena;
}

PlistArena::Scope::~Scope()
{
    t_current = m_previous;
}

void *PlistArena::allocate(std::size_t bytes)
{
    if (PlistArena *arena = t_current; arena && bytes <= kLargestPiece) {
        if (void *piece = arena->carve(bytes))
            return piece;
    }
    return ::operator new(bytes);
}

void PlistArena::deallocate(void *memory, std::size_t bytes)
{
    const std::uintptr_t block = reinterpret_cast<std::uintptr_t>(memory) & ~std::uintptr_t(kBlockSize - 1);
    if (!isBlock(block)) {
        ::operator delete(memory);
        return;
    }
    ASAN_POISON_MEMORY_REGION(memory, bytes);
    release(reinterpret_cast<char *>(block), 1);
}

void PlistArena::giveBackKeptBlocks()
{
    keptBlocks().giveBackAll();
}

void *PlistArena::carve(std::size_t bytes)
{
    const std::size_t size = ((bytes + kAlignment - 1) & ~(kAlignment - 1)) + kGap;
    if (!m_block || kBlockSize - m_used < size) {
        retire();
        m_block = newBlock(m_freed == FreedBlocks::Returned);
        if (!m_block)
            return nullptr;
        m_used = kHeaderSize;
    }
    char *piece = m_block + m_used;
    m_used += size;
    ++m_carved;
    ASAN_UNPOISON_MEMORY_REGION(piece, bytes);
    return piece;
}

// Gives up carving from the current block, which then belongs to its pieces alone.
void PlistArena::retire()
{
    if (!m_block)
        return;
    release(m_block, kHold - m_carved);
    m_block = nullptr;
    m_carved = 0;
}
