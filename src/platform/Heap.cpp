#include "Heap.h"

#include <QThreadPool>

#include <malloc.h>

namespace Heap {

namespace {

// Under AddressSanitizer the heap is the sanitizer's: the C library's arenas, which mallopt() and
// malloc_trim() work on, are never set up, and walking them crashes.
#if defined(__SANITIZE_ADDRESS__)
    constexpr bool kOwnHeap = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    constexpr bool kOwnHeap = false;
#else
    constexpr bool kOwnHeap = true;
#endif
#else
    constexpr bool kOwnHeap = true;
#endif

    constexpr int kMappedFrom = 1024 * 1024;
    constexpr int kTrimmedFrom = 2 * 1024 * 1024;

} // namespace

void configure()
{
    if constexpr (!kOwnHeap)
        return;
    mallopt(M_MMAP_THRESHOLD, kMappedFrom);
    mallopt(M_TRIM_THRESHOLD, kTrimmedFrom);
}

void release()
{
    if constexpr (kOwnHeap)
        malloc_trim(0);
}

void releaseInBackground()
{
    QThreadPool::globalInstance()->start(&release);
}

} // namespace Heap
