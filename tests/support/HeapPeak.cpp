/*
 * Measures how far the heap rises during a call, with two allocator hooks that keep a running
 * total and its highest value. The counters belong to the whole process, so measurements must not
 * overlap. Without AddressSanitizer the work still runs but the result is 0, which isCounted()
 * tells apart from a real zero.
 */
#include "HeapPeak.h"

#if defined(__SANITIZE_ADDRESS__)
#define VERDANE_HEAP_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VERDANE_HEAP_HOOKS 1
#endif
#endif
#ifndef VERDANE_HEAP_HOOKS
#define VERDANE_HEAP_HOOKS 0
#endif

#if VERDANE_HEAP_HOOKS
#include <atomic>
#include <cstddef>
#include <mutex>

// The sanitizer runtime's own interface (not every compiler ships its header).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(
    void (*onAllocate)(const volatile void *, std::size_t), void (*onFree)(const volatile void *));
std::size_t __sanitizer_get_allocated_size(const volatile void *memory);
}

namespace {

// Can fall below zero, as memory allocated before the hooks went in may be freed after. Only
// differences are used.
std::atomic<qint64> g_held { 0 };
std::atomic<qint64> g_peak { 0 };

void onAllocate(const volatile void *, std::size_t size)
{
    const qint64 held = g_held.fetch_add(qint64(size), std::memory_order_relaxed) + qint64(size);
    qint64 peak = g_peak.load(std::memory_order_relaxed);
    // A failed exchange reloads `peak`, so the loop ends once another thread has stored a higher
    // value.
    while (held > peak && !g_peak.compare_exchange_weak(peak, held, std::memory_order_relaxed)) { }
}

// Called before the memory goes, while its size is still known.
void onFree(const volatile void *memory)
{
    if (memory)
        g_held.fetch_sub(qint64(__sanitizer_get_allocated_size(memory)), std::memory_order_relaxed);
}

} // namespace

namespace HeapPeak {

bool isCounted()
{
    return true;
}

qint64 of(const std::function<void()> &work)
{
    // Installing the hooks again would count each allocation twice.
    static std::once_flag installed;
    std::call_once(installed, [] { __sanitizer_install_malloc_and_free_hooks(onAllocate, onFree); });
    const qint64 before = g_held.load();
    g_peak.store(before);
    work();
    // With 1000 bytes held before and a peak of 1500 the result is 500, even if the work freed
    // everything.
    return g_peak.load() - before;
}

} // namespace HeapPeak

#else

namespace HeapPeak {

bool isCounted()
{
    return false;
}

qint64 of(const std::function<void()> &work)
{
    work();
    return 0;
}

} // namespace HeapPeak

#endif
