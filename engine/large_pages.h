// Blocks of tens of MiB aligned to large pages (2 MiB), mostly in large
// pages: the threads' own rows, and the blocks that a run over a million
// zones grows and drops. In small pages each such block takes thousands of
// page faults, each under the process's memory lock, while many threads
// fault at once, and as long again to unmap. A block that the team maps and
// gives back a large page at a time (the ring of rows) is better in small
// pages: on a virtual machine that hands its free memory back to the host,
// fresh large pages come slowly once it has been idle for a few seconds.
#ifndef ORVANTIS_LARGE_PAGES_H
#define ORVANTIS_LARGE_PAGES_H

#include "platform.h"

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

inline constexpr std::size_t large_page = std::size_t{2} << 20;

// The pages that a block asks the system for.
enum class Pages { large, small };

// The alignment of a block of `bytes`: a block of at least a large page is
// aligned to large pages, so that the system can give it large pages alone
// (platform::use_large_pages); a smaller one is the ordinary kind.
inline std::size_t block_alignment(std::size_t bytes, std::size_t ordinary_alignment)
{
    return bytes < large_page ? ordinary_alignment : large_page;
}

// The bytes of the whole large pages that a block of new_block(bytes, ...)
// holds alone: all of them for a block of at least a large page, rounded up
// to them; none for a smaller block, which may share its pages with other
// memory of the process.
inline std::size_t whole_large_pages(std::size_t bytes)
{
    return bytes < large_page ? 0 : (bytes + large_page - 1) / large_page * large_page;
}

// A block of at least `bytes`: one of at least a large page fills its last
// one too, so that no small page lies at its ends, and is in large pages
// where `pages` asks for them. Freed by
// `::operator delete(block, std::align_val_t{block_alignment(bytes, ordinary_alignment)})`.
inline void* new_block(std::size_t bytes, std::size_t ordinary_alignment, Pages pages = Pages::large)
{
    const std::size_t alignment = block_alignment(bytes, ordinary_alignment);
    if (alignment != large_page)
        return ::operator new(bytes, std::align_val_t{alignment});
    const std::size_t whole_pages = whole_large_pages(bytes);
    void* const block = ::operator new(whole_pages, std::align_val_t{large_page});
    if (pages == Pages::large)
        platform::use_large_pages(block, whole_pages);
    return block;
}

// An allocator for std::vector whose blocks are new_block's.
template <typename T>
class LargePageAllocator {
public:
    using value_type = T;

    LargePageAllocator() = default;
    template <typename U>
    LargePageAllocator(const LargePageAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t count) { return static_cast<T*>(new_block(count * sizeof(T), alignof(T))); }

    void deallocate(T* block, std::size_t count) noexcept
    {
        ::operator delete(block, std::align_val_t{block_alignment(count * sizeof(T), alignof(T))});
    }

    template <typename U>
    bool operator==(const LargePageAllocator<U>&) const noexcept
    {
        return true;
    }
};

// Frees a block of new_block's, of the alignment it was given.
class LargePageDelete {
public:
    explicit LargePageDelete(std::size_t alignment = large_page) : alignment_(alignment) {}
    void operator()(void* block) const { ::operator delete(block, std::align_val_t{alignment_}); }

private:
    std::size_t alignment_;
};

// Memory of `count` values of T, in a block of new_block's.
template <typename T>
std::unique_ptr<T[], LargePageDelete> large_page_block(std::size_t count, Pages pages = Pages::large)
{
    static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);
    const std::size_t bytes = count * sizeof(T);
    constexpr std::size_t ordinary = alignof(std::max_align_t);
    return std::unique_ptr<T[], LargePageDelete>(static_cast<T*>(new_block(bytes, ordinary, pages)),
                                                 LargePageDelete(block_alignment(bytes, ordinary)));
}

#endif
