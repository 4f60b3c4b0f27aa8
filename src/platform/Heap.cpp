#include "Heap.h"

#include <malloc.h>

namespace Heap {

void release()
{
    malloc_trim(0);
}

} // namespace Heap
