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
// freeModelObject must be given the size the object was allocated with. Thread-safe. A
// block whose objects are all freed goes back to the system, except the one each size
// allocates from; the blocks of a size that holds more than 4 MiB ask for huge pages.
[[gnu::returns_nonnull]] void* allocateModelObject(size_t bytes);
void freeModelObject(void* object, size_t bytes) noexcept;

// What the blocks hold now: for tests and benchmarks.
struct ModelMemoryUse {
    size_t blocks = 0;
    size_t objects = 0;
};
ModelMemoryUse modelMemoryUse();

// A standard allocator over the blocks, for the model's containers.
template <typename T>
class ModelAllocator {
public:
    using value_type = T;
    using is_always_equal = std::true_type;
    static_assert(alignof(T) <= 8, "model blocks align objects to 8 bytes");

    ModelAllocator() noexcept = default;
    template <typename Other>
    ModelAllocator(const ModelAllocator<Other>&) noexcept
    {
    }

    T* allocate(size_t count)
    {
        if (count > SIZE_MAX / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(allocateModelObject(count * sizeof(T)));
    }

    void deallocate(T* object, size_t count) noexcept { freeModelObject(object, count * sizeof(T)); }
};

template <typename A, typename B>
bool operator==(const ModelAllocator<A>&, const ModelAllocator<B>&) noexcept
{
    return true;
}

template <typename A, typename B>
bool operator!=(const ModelAllocator<A>&, const ModelAllocator<B>&) noexcept
{
    return false;
}

// Arrays of one record per tree or branch (statistics, id tables) run to tens of
// megabytes for a file of many small trees. From 4 MiB on they are mapped on their own
// and ask for huge pages, as the model's blocks do; smaller ones come from operator new.
[[gnu::returns_nonnull]] void* allocateLargeArray(size_t bytes);
void freeLargeArray(void* array, size_t bytes) noexcept;

template <typename T>
class LargeArrayAllocator {
public:
    using value_type = T;
    using is_always_equal = std::true_type;
    static_assert(alignof(T) <= alignof(std::max_align_t), "large arrays are aligned as operator new aligns");

    LargeArrayAllocator() noexcept = default;
    template <typename Other>
    LargeArrayAllocator(const LargeArrayAllocator<Other>&) noexcept
    {
    }

    T* allocate(size_t count)
    {
        if (count > SIZE_MAX / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(allocateLargeArray(count * sizeof(T)));
    }

    void deallocate(T* array, size_t count) noexcept { freeLargeArray(array, count * sizeof(T)); }
};

template <typename A, typename B>
bool operator==(const LargeArrayAllocator<A>&, const LargeArrayAllocator<B>&) noexcept
{
    return true;
}

template <typename A, typename B>
bool operator!=(const LargeArrayAllocator<A>&, const LargeArrayAllocator<B>&) noexcept
{
    return false;
}

} // namespace quillmere
