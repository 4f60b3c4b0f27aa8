/*
 * Gives madvise() page-aligned ranges: rounded inwards where only whole pages may be touched,
 * outwards for a buffer that will grow.
 */
#include "LargePages.h"

#include <sys/mman.h>

#include <cstdint>

namespace LargePages {

namespace {

    constexpr qsizetype kPageSize = 4096;

    // Gives `advice` for the whole pages of `pageSize` inside `size` bytes from `data`.
    void adviseWholePages(void *data, qsizetype size, std::uintptr_t pageSize, int advice)
    {
        const auto begin = reinterpret_cast<std::uintptr_t>(data);
        // With 4096-byte pages, 5000 bytes from address 4000 end at 9000: from is 4096, to is
        // 8192, one page.
        const std::uintptr_t from = (begin + pageSize - 1) & ~(pageSize - 1);
        const std::uintptr_t to = (begin + std::uintptr_t(size)) & ~(pageSize - 1);
        // Without a whole page inside, the unsigned difference could wrap.
        if (to > from)
            madvise(reinterpret_cast<void *>(from), to - from, advice);
    }

} // namespace

void advise(void *data, qsizetype size)
{
    adviseWholePages(data, size, std::uintptr_t(kSize), MADV_HUGEPAGE);
}

void adviseGrowing(void *data, qsizetype size)
{
    // Covering the edge pages suits a hint; MADV_DONTNEED there would wipe neighbouring data.
    constexpr auto kMask = std::uintptr_t(kPageSize - 1);
    const auto begin = reinterpret_cast<std::uintptr_t>(data) & ~kMask;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + std::uintptr_t(size) + kMask) & ~kMask;
    madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
}

void release(void *data, qsizetype size)
{
    adviseWholePages(data, size, kPageSize, MADV_DONTNEED);
}

} // namespace LargePages
