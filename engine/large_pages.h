// Memory in large pages (2 MiB) for the blocks of tens of MiB that a run
// over a million zones grows and drops: in small pages each such block takes
// thousands of page faults, each under the process's memory lock, while
// many threads fault at once, and as long again to unmap.
#ifndef ORVANTIS_LARGE_PAGES_H
#define ORVANTIS_LARGE_PAGES_H

#include "platform.h"

#include <cstddef>
#include <new>

inline constexpr std::size_t large_page = std::size_t{2} << 20;

// An allocator for std::vector: a block of at least a large page is aligned
// to large pages and fills its last one, so that the system can give it
// large pages alone (platform::use_large_pages); smaller blocks are the
// ordinary ones.
template <typename T>
class LargePageAllocator {
public:
    using value_type = T;

    LargePageAllocator() = default;
    template <typename U>
    LargePageAllocator(const LargePageAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t count)
    {
        const std::size_t bytes = count * sizeof(T);
        if (bytes < large_page)
            return static_cast<T*>(::operator new(bytes, std::align_val_t{alignof(T)}));
        const std::size_t whole_pages = (bytes + large_page - 1) / large_page * large_page;
        void* const block = ::operator new(whole_pages, std::align_val_t{large_page});
        platform::use_large_pages(block, whole_pages);
        return static_cast<T*>(block);
    }

    void deallocate(T* block, std::size_t count) noexcept
    {
        const bool large = count * sizeof(T) >= large_page;
        ::operator delete(block, std::align_val_t{large ? large_page : alignof(T)});
    }

    template <typename U>
    bool operator==(const LargePageAllocator<U>&) const noexcept
    {
        return true;
    }
};

#endif
