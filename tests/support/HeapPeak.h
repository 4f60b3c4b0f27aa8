#pragma once

#include <QtGlobal>

#include <functional>

// The heap a piece of work holds at its peak above what was held when it began, counted allocation
// by allocation: every byte asked of the allocator and not yet freed, by any thread. Counted only
// where AddressSanitizer's allocator reports each allocation; elsewhere isCounted() is false.
namespace HeapPeak {

bool isCounted();
// Runs `work`; the peak in bytes.
qint64 of(const std::function<void()> &work);

} // namespace HeapPeak
