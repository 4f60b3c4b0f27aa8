#include "Heap.h"

#include <QThreadPool>

#include <malloc.h>

namespace Heap {

namespace {

    constexpr int kMappedFrom = 1024 * 1024;
    constexpr int kTrimmedFrom = 2 * 1024 * 1024;

} // namespace

void configure()
{
    mallopt(M_MMAP_THRESHOLD, kMappedFrom);
    mallopt(M_TRIM_THRESHOLD, kTrimmedFrom);
}

void release()
{
    malloc_trim(0);
}

void releaseInBackground()
{
    QThreadPool::globalInstance()->start(&release);
}

} // namespace Heap
