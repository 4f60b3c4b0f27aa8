#pragma once

#include "PlistArena.h"

#include <cstddef>
#include <limits>
#include <new>

// The allocator of a tree's containers (a property list's, the server's bookmark tree's): memory
// from the thread's current PlistArena while a large tree is read, from the heap otherwise. It holds
// no state, so containers of either kind move, swap and copy into each other freely.
template <typename T> class PlistAllocator
{
public:
    using value_type = T;

    PlistAllocator() = default;
    template <typename U> PlistAllocator(const PlistAllocator<U> &) { }

    T *allocate(std::size_t count)
    {
        static_assert(alignof(T) <= PlistArena::kAlignment);
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T *>(PlistArena::allocate(count * sizeof(T)));
    }

    void deallocate(T *memory, std::size_t count) { PlistArena::deallocate(memory, count * sizeof(T)); }

    template <typename U> bool operator==(const PlistAllocator<U> &) const { return true; }
};
