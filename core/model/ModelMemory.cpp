#include "core/model/ModelMemory.h"

#include <cstdlib>
#include <mutex>

#include <pthread.h>
#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#define QUILLMERE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLMERE_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef QUILLMERE_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif
// Free slots and the unused rest of a block are poisoned under the address sanitizer, so
// that a read of a freed branch is still reported; elsewhere the macros do nothing.
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#endif

namespace quillmere {

namespace {

// Sizes step by 8 bytes: no model object needs a stricter alignment, and a branch fills
// its slot exactly.
constexpr size_t granule = 8;
constexpr size_t classCount = modelBlockObjectLimit / granule;
// Blocks are aligned to their size, so an object finds its block by masking its address.
// A size that already fills two blocks asks for huge pages for the next ones: a large
// model then takes one page fault per 2 MiB instead of one per 4 KiB, and first touches
// of fresh memory are most of what a file of many small trees costs. A small model's
// blocks keep small pages, so it holds only the pages it touched.
constexpr size_t blockBytes = size_t(2) << 20;
constexpr size_t blocksBeforeHugePages = 2;

// Blocks and large arrays are mapped on their own, so that the huge-page advice given to
// one goes with it when it is unmapped, instead of staying on heap memory that malloc
// hands out next. Under the address sanitizer they come from malloc, whose blocks its
// leak checker scans and reports when a model is never freed.
#ifdef QUILLMERE_ADDRESS_SANITIZER
constexpr bool mapsOwnMemory = false;
#else
constexpr bool mapsOwnMemory = true;
#endif

constexpr size_t hugePageBytes = size_t(2) << 20;

// A mapping of the given size (a multiple of 2 MiB) that starts on a 2 MiB boundary, so
// that all of it can be huge pages and a block finds its header by masking; null when
// there is no room. Mapped with 2 MiB more, of which the aligned part is kept.
void* mapAligned(size_t bytes)
{
    const size_t span = bytes + hugePageBytes;
    void* region = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED)
        return nullptr;
    const uintptr_t address = reinterpret_cast<uintptr_t>(region);
    const uintptr_t start = (address + hugePageBytes - 1) & ~uintptr_t(hugePageBytes - 1);
    const size_t head = size_t(start - address);
    if (head > 0)
        ::munmap(region, head);
    if (span - head - bytes > 0)
        ::munmap(reinterpret_cast<void*>(start + bytes), span - head - bytes);
    return reinterpret_cast<void*>(start);
}

void* mapBlock()
{
    static_assert(blockBytes == hugePageBytes, "a block is one huge page");
    if (!mapsOwnMemory)
        return std::aligned_alloc(blockBytes, blockBytes);
    return mapAligned(blockBytes);
}

void unmapBlock(void* block)
{
    if (mapsOwnMemory)
        ::munmap(block, blockBytes);
    else
        std::free(block);
}

class ModelPool;

struct Block {
    // The pool that made the block. A plug-in library linked with its own copy of the
    // engine fills the program's models from its own pool; whoever frees an object gives
    // it back to the pool it came from, so no pool ever lists or releases another's block.
    ModelPool* owner = nullptr;
    Block* previous = nullptr;
    Block* next = nullptr;
    void* freeSlots = nullptr;
    uint32_t sizeClass = 0;
    uint32_t live = 0;
    uint32_t used = 0;
    bool listed = false;
};

constexpr size_t headerBytes = (sizeof(Block) + 15) / 16 * 16;

size_t slotBytes(uint32_t sizeClass)
{
    return (size_t(sizeClass) + 1) * granule;
}

char* slotsOf(Block* block)
{
    return reinterpret_cast<char*>(block) + headerBytes;
}

// Per size: the block new objects come from, and the other blocks with a free slot. A
// full block is in no list until one of its objects is freed.
struct SizeClass {
    Block* current = nullptr;
    Block* withRoom = nullptr;
    size_t blocks = 0;
};

class ModelPool {
public:
    ModelPool();

    void* allocate(uint32_t sizeClass)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        SizeClass& objects = m_classes[sizeClass];
        Block* block = objects.current;
        if (block == nullptr || !hasRoom(block)) {
            block = objects.withRoom;
            if (block != nullptr) {
                unlist(objects, block);
            } else {
                block = newBlock(sizeClass);
                if (block == nullptr)
                    throw std::bad_alloc();
            }
            objects.current = block;
        }
        const size_t bytes = slotBytes(sizeClass);
        void* object;
        if (block->freeSlots != nullptr) {
            object = block->freeSlots;
            ASAN_UNPOISON_MEMORY_REGION(object, bytes);
            block->freeSlots = *static_cast<void**>(object);
        } else {
            object = slotsOf(block) + size_t(block->used) * bytes;
            ++block->used;
            ASAN_UNPOISON_MEMORY_REGION(object, bytes);
        }
        ++block->live;
        ++m_nObjects;
        return object;
    }

    static Block* blockOf(void* object)
    {
        return reinterpret_cast<Block*>(reinterpret_cast<uintptr_t>(object) & ~uintptr_t(blockBytes - 1));
    }

    void free(Block* block, void* object) noexcept
    {
        const uint32_t sizeClass = block->sizeClass;
        std::lock_guard<std::mutex> lock(m_mutex);
        SizeClass& objects = m_classes[sizeClass];
        *static_cast<void**>(object) = block->freeSlots;
        block->freeSlots = object;
        ASAN_POISON_MEMORY_REGION(object, slotBytes(sizeClass));
        --block->live;
        --m_nObjects;
        if (block == objects.current)
            return;
        // The current block stays even when empty: a short vector made and freed over
        // and over in an otherwise empty size would otherwise map and unmap a block
        // each time.
        if (block->live == 0) {
            if (block->listed)
                unlist(objects, block);
            ASAN_UNPOISON_MEMORY_REGION(block, blockBytes);
            unmapBlock(block);
            --objects.blocks;
            --m_nBlocks;
        } else if (!block->listed) {
            block->next = objects.withRoom;
            if (objects.withRoom != nullptr)
                objects.withRoom->previous = block;
            objects.withRoom = block;
            block->previous = nullptr;
            block->listed = true;
        }
    }

    ModelMemoryUse use()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return ModelMemoryUse{m_nBlocks, m_nObjects};
    }

    // Across fork, as the C library's allocator does: the pool is locked while the
    // process is copied, so the child never inherits it locked by a thread it does not
    // have, or its lists half changed.
    void lockForFork() { m_mutex.lock(); }
    void unlockAfterFork() { m_mutex.unlock(); }

private:
    static bool hasRoom(const Block* block)
    {
        return block->freeSlots != nullptr ||
               headerBytes + (size_t(block->used) + 1) * slotBytes(block->sizeClass) <= blockBytes;
    }

    static void unlist(SizeClass& objects, Block* block)
    {
        if (block->previous != nullptr)
            block->previous->next = block->next;
        else
            objects.withRoom = block->next;
        if (block->next != nullptr)
            block->next->previous = block->previous;
        block->previous = block->next = nullptr;
        block->listed = false;
    }

    Block* newBlock(uint32_t sizeClass)
    {
        void* memory = mapBlock();
        if (memory == nullptr)
            return nullptr;
#ifdef MADV_HUGEPAGE
        // Only advice: where huge pages are off, the block keeps small ones.
        if (m_classes[sizeClass].blocks >= blocksBeforeHugePages)
            ::madvise(memory, blockBytes, MADV_HUGEPAGE);
#endif
        ++m_classes[sizeClass].blocks;
        Block* block = new (memory) Block();
        block->owner = this;
        block->sizeClass = sizeClass;
        ASAN_POISON_MEMORY_REGION(slotsOf(block), blockBytes - headerBytes);
        ++m_nBlocks;
        return block;
    }

    std::mutex m_mutex;
    SizeClass m_classes[classCount];
    size_t m_nBlocks = 0;
    size_t m_nObjects = 0;
};

// Never destroyed, and on the heap: models held in static objects are freed after every
// destructor of this file could have run, and a plug-in's pool outlives its library.
ModelPool& pool()
{
    static ModelPool* const instance = [] {
        auto* made = new ModelPool();
#ifdef QUILLMERE_ADDRESS_SANITIZER
        // Not a leak when a plug-in's library, and its pointer to its pool, are unloaded.
        __lsan_ignore_object(made);
#endif
        return made;
    }();
    return *instance;
}

// In the child the forking thread, which took the lock, is the only thread and releases
// it. A plug-in's handlers go with its library when it is unloaded.
ModelPool::ModelPool()
{
    ::pthread_atfork([] { pool().lockForFork(); }, [] { pool().unlockAfterFork(); },
                     [] { pool().unlockAfterFork(); });
}

// Made when the program or library is loaded, before it can start threads, so that no
// fork finds the pool half made.
[[maybe_unused]] ModelPool& poolAtLoad = pool();

uint32_t sizeClassOf(size_t bytes)
{
    return bytes == 0 ? 0 : uint32_t((bytes - 1) / granule);
}

} // namespace

void* allocateModelObject(size_t bytes)
{
    if (bytes > modelBlockObjectLimit)
        return ::operator new(bytes);
    return pool().allocate(sizeClassOf(bytes));
}

void freeModelObject(void* object, size_t bytes) noexcept
{
    if (object == nullptr)
        return;
    if (bytes > modelBlockObjectLimit) {
        ::operator delete(object);
        return;
    }
    Block* block = ModelPool::blockOf(object);
    block->owner->free(block, object);
}

namespace {

constexpr size_t largeArrayBytes = size_t(4) << 20;

bool isMappedArray(size_t bytes)
{
    return mapsOwnMemory && bytes >= largeArrayBytes;
}

size_t mappedBytesOf(size_t bytes)
{
    return (bytes + hugePageBytes - 1) & ~(hugePageBytes - 1);
}

} // namespace

void* allocateLargeArray(size_t bytes)
{
    if (!isMappedArray(bytes))
        return ::operator new(bytes);
    void* array = mapAligned(mappedBytesOf(bytes));
    if (array == nullptr)
        throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    ::madvise(array, mappedBytesOf(bytes), MADV_HUGEPAGE);
#endif
    return array;
}

void freeLargeArray(void* array, size_t bytes) noexcept
{
    if (array == nullptr)
        return;
    if (isMappedArray(bytes))
        ::munmap(array, mappedBytesOf(bytes));
    else
        ::operator delete(array);
}

ModelMemoryUse modelMemoryUse()
{
    return pool().use();
}

} // namespace quillmere
