#pragma once
// Where the model's small objects live: branches, the nodes of the tree lists and the
// sample runs of short branches. A file of a million two-sample trees makes three of them
// per tree; from blocks that each hold objects of one size they carry no per-object
// header, sit side by side in the order they were made, and cost no general-purpose
// allocator's search. Larger requests go to operator new.

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

namespace quillmere {

// The largest object the blocks hold, in bytes.
constexpr size_t modelBlockObjectLimit = 256;

// Objects of up to modelBlockObjectLimit bytes come from the blocks, aligned to 8 bytes;
// freeModelObject must be given the size the object was allocated with. A block whose
// objects are all freed goes back to the system, except the one each size allocates from;
// the blocks of a size that holds more than 4 MiB ask for huge pages.
//
// These functions take the pool's lock: several threads may allocate and free at once,
// and a process may fork while they do (the child can allocate), as with the C library's
// allocator. That is the pool's guarantee only. The rest of the engine keeps process-wide
// state (the message sink, the format registry) and is called from one thread at a time;
// nor may two threads use one model at once.
[[gnu::returns_nonnull]] void* allocateModelObject(size_t bytes);
void freeModelObject(void* object, size_t bytes) noexcept;

// What the blocks hold now: for tests and benchmarks.
struct ModelMemoryUse {
    size_t blocks = 0;
    size_t objects = 0;
};
ModelMemoryUse modelMemoryUse();

// Arrays of one record per tree or branch (statistics, id tables) run to tens of
// megabytes for a file of many small trees. From 4 MiB on they are mapped on their own
// and ask for huge pages, as the model's blocks do; smaller ones come from operator new.
[[gnu::returns_nonnull]] void* allocateLargeArray(size_t bytes);
void freeLargeArray(void* array, size_t bytes) noexcept;

// Where an allocator's memory comes from, and how far it aligns.
struct ModelBlocks {
    static constexpr size_t alignment = 8;
    static void* allocate(size_t bytes) { return allocateModelObject(bytes); }
    static void free(void* memory, size_t bytes) noexcept { freeModelObject(memory, bytes); }
};

struct LargeArrays {
    static constexpr size_t alignment = alignof(std::max_align_t);
    static void* allocate(size_t bytes) { return allocateLargeArray(bytes); }
    static void free(void* memory, size_t bytes) noexcept { freeLargeArray(memory, bytes); }
};

// A standard allocator over one of those sources. Stateless: any two are equal.
template <typename T, typename Source>
class SourceAllocator {
public:
    using value_type = T;
    using is_always_equal = std::true_type;
    static_assert(alignof(T) <= Source::alignment, "the source does not align this type");

    SourceAllocator() noexcept = default;
    template <typename Other>
    SourceAllocator(const SourceAllocator<Other, Source>&) noexcept
    {
    }

    T* allocate(size_t count)
    {
        if (count > SIZE_MAX / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(Source::allocate(count * sizeof(T)));
    }

    void deallocate(T* memory, size_t count) noexcept { Source::free(memory, count * sizeof(T)); }
};

template <typename A, typename B, typename Source>
bool operator==(const SourceAllocator<A, Source>&, const SourceAllocator<B, Source>&) noexcept
{
    return true;
}

template <typename A, typename B, typename Source>
bool operator!=(const SourceAllocator<A, Source>&, const SourceAllocator<B, Source>&) noexcept
{
    return false;
}

// For the model's containers.
template <typename T>
using ModelAllocator = SourceAllocator<T, ModelBlocks>;

template <typename T>
using LargeArrayAllocator = SourceAllocator<T, LargeArrays>;

} // namespace quillmere
