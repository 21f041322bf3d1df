// Named, thread-safe heaps with power-of-two size classes.
//
// Class n (0..17) serves requests of more than 2<<n up to 4<<n bytes (class 0:
// 1 to 4 bytes). Blocks of a class come from chunks of about 1 to 2 MiB that
// are threaded onto a free list; freed blocks go back to their bin and chunks
// are only released with the heap. Larger requests (and a request of 0
// bytes) are "large blocks" taken from the C runtime heap one by one.
//
// Every block is preceded by one pointer-sized header word: the address of
// its bin record, or 0 for a large block. While a bin block is free that word
// links the free list.
//
// Each thread keeps the blocks of the small classes (up to cached_bytes) it
// freed last, up to cache_depth per class and heap, and hands them out again
// without taking the heap's lock; past that depth the oldest half goes back
// to the bin. An empty cache takes a run of free blocks from the bin at once,
// in the order the bin would give them. So, seen from one thread, freed
// blocks still come back newest first. A thread's kept blocks return to their
// heap when the thread ends.
//
// The library runs four heaps: "servlib/map" (nodes of ordered maps),
// "servlib/str" (string blocks), "servlib/arr" (pointer-array buffers) and
// "servlib/strg" (storage-tree file data and small pooled game objects).
#pragma once

#include "engine/servlib/text/fixed_string.h"

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace servlib {

struct servheap_thread_cache_s;

class servheap_c {
public:
    static constexpr int class_count = 18;
    // Largest request a bin serves; anything above is a large block.
    static constexpr std::uint32_t largest_bin_size = 4u << (class_count - 1);

    explicit servheap_c(const char16_t* name);
    ~servheap_c();
    servheap_c(const servheap_c&) = delete;
    servheap_c& operator=(const servheap_c&) = delete;

    // A block of at least size bytes (null only when the C runtime heap is
    // exhausted).
    void* alloc(std::uint32_t size);
    // Returns a block to its bin (or a large block to the C runtime heap).
    // Null is ignored.
    void free(void* block);
    // Resizes; blocks never shrink. With discard the old contents need not
    // be kept. A large block stays large.
    void* realloc(void* block, std::uint32_t size, bool discard = false);
    // Blocks per chunk for bins created from now on.
    void set_chunk_counts(const std::uint32_t counts[class_count]);

    const zv::FixedString<64>& name() const { return name_; }

    // The size class of a request: floor(log2(((s - 1) | 2) >> 1)); 18 or more
    // means a large block.
    static int size_class(std::uint32_t size);
    // The class of a block handed out by any heap, or -1 for a large block.
    static int block_class(const void* block);

    static const std::uint32_t default_chunk_counts[class_count];

    // Classes kept per thread: requests of up to 4 << (cached_classes - 1) bytes.
    static constexpr int cached_classes = 8;
    static constexpr std::uint32_t cache_depth = 32;
    // Blocks an empty cache takes from the bin at once (fewer when the bin
    // holds fewer free ones).
    static constexpr std::uint32_t refill_count = cache_depth / 2;

private:
    struct bin_s;
    friend struct servheap_thread_cache_s;

    void* pop_block(int size_class);  // lock held
    void push_block(void* block);     // lock of the block's heap held
    // Fills this thread's empty cache of class n from the bin (taking the
    // lock once) and hands out the first block; null when none can be had.
    void* refill(servheap_thread_cache_s& cache, int n);
    // A freed block of this heap: into this thread's cache, or its bin.
    void release(void* block);

    std::uint64_t id_;  // unique for the life of the process: a thread's cache names its heap by it
    std::mutex lock_;
    std::uint32_t chunk_counts_[class_count];
    bin_s* bins_[class_count] = {};
    zv::FixedString<64> name_;
};

// The four library heaps. They are created by servlib::init (or by the first
// allocation, should one come earlier) and destroyed by servlib::shutdown.
servheap_c& map_heap();
servheap_c& str_heap();
servheap_c& arr_heap();
servheap_c& strg_heap();

// Creates the four heaps if they do not exist yet (in the order map, str,
// arr, strg) / destroys them in the same order. Called by init and shutdown.
void create_heaps();
void destroy_heaps();

inline void* str_heap_alloc(std::uint32_t size) { return str_heap().alloc(size); }
inline void* str_heap_realloc(void* block, std::uint32_t size, bool discard = false) {
    return str_heap().realloc(block, size, discard);
}
inline void str_heap_free(void* block) { str_heap().free(block); }

inline void* arr_heap_alloc(std::uint32_t size) { return arr_heap().alloc(size); }
inline void* arr_heap_realloc(void* block, std::uint32_t size, bool discard = false) {
    return arr_heap().realloc(block, size, discard);
}
inline void arr_heap_free(void* block) { arr_heap().free(block); }

inline void* strg_heap_alloc(std::uint32_t size) { return strg_heap().alloc(size); }
inline void* strg_heap_realloc(void* block, std::uint32_t size, bool discard = false) {
    return strg_heap().realloc(block, size, discard);
}
inline void strg_heap_free(void* block) { strg_heap().free(block); }

// Tree nodes of the library's ordered maps, count nodes at a time.
template <class Node>
Node* map_heap_alloc(std::uint32_t count) {
    return static_cast<Node*>(map_heap().alloc(static_cast<std::uint32_t>(count * sizeof(Node))));
}
inline void map_heap_free(void* block) { map_heap().free(block); }

// Standard allocator over the "servlib/map" heap, for std::map and kin.
template <class T>
struct map_allocator_T {
    using value_type = T;
    map_allocator_T() = default;
    template <class U>
    map_allocator_T(const map_allocator_T<U>&) {}
    T* allocate(std::size_t n) { return map_heap_alloc<T>(static_cast<std::uint32_t>(n)); }
    void deallocate(T* p, std::size_t) { map_heap_free(p); }
    template <class U>
    bool operator==(const map_allocator_T<U>&) const { return true; }
};

// Base of small objects that live in the "servlib/strg" heap (the library's
// pool operators).
struct strg_pooled_c {
    static void* operator new(std::size_t size) noexcept { return strg_heap_alloc(static_cast<std::uint32_t>(size)); }
    static void operator delete(void* block) { strg_heap_free(block); }
};

}  // namespace servlib
