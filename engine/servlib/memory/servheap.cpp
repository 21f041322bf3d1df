#include "engine/servlib/memory/servheap.h"

#include "engine/servlib/servlib.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

// g++ defines __SANITIZE_ADDRESS__ under AddressSanitizer; clang answers
// __has_feature(address_sanitizer) instead.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SERVHEAP_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(SERVHEAP_ASAN)
#include <sanitizer/asan_interface.h>
#define SERVHEAP_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define SERVHEAP_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define SERVHEAP_POISON(p, n) ((void)(p), (void)(n))
#define SERVHEAP_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace servlib {

namespace {

// Path named by the heap's two assertion reports.
constexpr const char* heap_header_path = "engine/servlib/memory/servheap.h";
// The lines those reports name: reported values, not positions in this file.
constexpr int heap_size_class_line = 95;
constexpr int heap_foreign_block_line = 145;

using header_t = std::uintptr_t;
constexpr std::size_t header_size = sizeof(header_t);

header_t& header_of(void* block) { return *(static_cast<header_t*>(block) - 1); }
header_t header_of(const void* block) { return *(static_cast<const header_t*>(block) - 1); }

std::uint32_t class_bytes(int size_class) { return 4u << size_class; }

// Distance between blocks of a chunk: the header and the payload, class 0's
// 4-byte payload padded so that every header word stays aligned.
std::size_t stride_of(int size_class) {
    return header_size + std::max<std::size_t>(class_bytes(size_class), header_size);
}

// A large block: header 0, then the payload; the C runtime block starts at
// the header.
void* make_large(std::uint32_t size) {
    void* raw = std::malloc(static_cast<std::size_t>(size) + header_size);
    if (raw == nullptr) return nullptr;
    *static_cast<header_t*>(raw) = 0;
    return static_cast<char*>(raw) + header_size;
}

}  // namespace

const std::uint32_t servheap_c::default_chunk_counts[class_count] = {
    131072, 87392, 52448, 29152, 15424, 7968, 8096, 4064, 2048,
    1024,   512,   256,   128,   64,    31,   15,   7,    5};

// Fields in this order: owning heap, class, blocks per chunk, chunk list,
// free list.
struct servheap_c::bin_s {
    servheap_c* heap;
    int size_class;
    std::uint32_t per_chunk;
    void* chunks;  // newest first; each chunk starts with the link to the previous one
    void* free_list;  // payload address of the first free block
};

// ---- the per-thread caches ---------------------------------------------------------

namespace {

// The live heaps by id, so a thread that ends (or drops a cache) gives its
// blocks back only to a heap that still exists.
std::mutex live_heaps_lock;
std::vector<servheap_c*>& live_heaps() {
    static auto* heaps = new std::vector<servheap_c*>;  // outlives the threads' caches
    return *heaps;
}
std::atomic<std::uint64_t> next_heap_id{1};

}  // namespace

struct servheap_thread_cache_s {
    static constexpr int heap_slots = 4;

    struct slot_s {
        std::uint64_t heap_id = 0;
        std::uint32_t count[servheap_c::cached_classes] = {};
        void* blocks[servheap_c::cached_classes][servheap_c::cache_depth];  // oldest first
    };
    slot_s slots[heap_slots];
    int next_victim = 0;

    ~servheap_thread_cache_s() {
        for (slot_s& slot : slots) give_back(slot);
    }

    slot_s* find(std::uint64_t id) {
        for (slot_s& slot : slots)
            if (slot.heap_id == id) return &slot;
        return nullptr;
    }

    slot_s& find_or_make(std::uint64_t id) {
        if (slot_s* slot = find(id)) return *slot;
        for (slot_s& slot : slots)
            if (slot.heap_id == 0) {
                slot.heap_id = id;
                return slot;
            }
        slot_s& victim = slots[next_victim];
        next_victim = (next_victim + 1) % heap_slots;
        give_back(victim);
        victim.heap_id = id;
        return victim;
    }

    // The slot's blocks go back to their bins if the heap still lives (its
    // chunks, and the blocks with them, are gone otherwise).
    static void give_back(slot_s& slot) {
        if (slot.heap_id == 0) return;
        std::lock_guard<std::mutex> live(live_heaps_lock);
        for (servheap_c* heap : live_heaps())
            if (heap->id_ == slot.heap_id) {
                std::lock_guard<std::mutex> guard(heap->lock_);
                for (int n = 0; n < servheap_c::cached_classes; ++n)
                    for (std::uint32_t i = 0; i < slot.count[n]; ++i) heap->push_block(slot.blocks[n][i]);
                break;
            }
        slot = slot_s{};
    }
};

namespace {

// The cache lives on the heap behind a plain thread-local pointer (so the
// fast paths test no guard); an owner object gives it back when the thread
// ends, after which this thread's blocks go straight to their bins.
thread_local servheap_thread_cache_s* thread_cache = nullptr;
thread_local bool thread_cache_ended = false;

struct servheap_cache_owner_s {
    ~servheap_cache_owner_s() {
        delete thread_cache;  // gives every slot back
        thread_cache = nullptr;
        thread_cache_ended = true;
    }
};
thread_local servheap_cache_owner_s thread_cache_owner;

servheap_thread_cache_s* make_thread_cache() {
    if (thread_cache_ended) return nullptr;
    static_cast<void>(&thread_cache_owner);  // its destructor now runs at thread end
    thread_cache = new (std::nothrow) servheap_thread_cache_s;
    return thread_cache;
}

}  // namespace

servheap_c::servheap_c(const char16_t* name) : id_(next_heap_id.fetch_add(1)), name_(name) {
    std::memcpy(chunk_counts_, default_chunk_counts, sizeof(chunk_counts_));
    std::lock_guard<std::mutex> live(live_heaps_lock);
    live_heaps().push_back(this);
}

servheap_c::~servheap_c() {
    {
        std::lock_guard<std::mutex> live(live_heaps_lock);
        auto& heaps = live_heaps();
        heaps.erase(std::find(heaps.begin(), heaps.end(), this));
    }
    // This thread's kept blocks die with the chunks; other threads' caches
    // no longer find the id among the live heaps and forget theirs.
    if (thread_cache != nullptr)
        if (auto* slot = thread_cache->find(id_)) *slot = servheap_thread_cache_s::slot_s{};
    for (bin_s*& bin : bins_) {
        if (bin == nullptr) continue;
        void* chunk = bin->chunks;
        while (chunk != nullptr) {
            void* previous = *static_cast<void**>(chunk);
            const std::size_t bytes = sizeof(void*) + bin->per_chunk * stride_of(bin->size_class);
            SERVHEAP_UNPOISON(chunk, bytes);
            std::free(chunk);
            chunk = previous;
        }
        delete bin;
        bin = nullptr;
    }
}

int servheap_c::size_class(std::uint32_t size) {
    return std::bit_width(((size - 1u) | 2u) >> 1) - 1;
}

int servheap_c::block_class(const void* block) {
    const header_t h = header_of(block);
    if (h == 0) return -1;
    return reinterpret_cast<const bin_s*>(h)->size_class;
}

void servheap_c::set_chunk_counts(const std::uint32_t counts[class_count]) {
    std::lock_guard<std::mutex> guard(lock_);
    for (int i = 0; i < class_count; ++i) chunk_counts_[i] = counts[i] == 0 ? 1 : counts[i];
}

void* servheap_c::pop_block(int n) {
    bin_s* bin = bins_[n];
    if (bin == nullptr) {
        bin = new (std::nothrow) bin_s{this, n, chunk_counts_[n], nullptr, nullptr};
        if (bin == nullptr) return nullptr;
        bins_[n] = bin;
    }
    if (bin->free_list == nullptr) {
        // A new chunk: link it in front and thread its blocks in address order.
        const std::size_t stride = stride_of(n);
        char* chunk = static_cast<char*>(std::malloc(sizeof(void*) + bin->per_chunk * stride));
        if (chunk == nullptr) return nullptr;
        *reinterpret_cast<void**>(chunk) = bin->chunks;
        bin->chunks = chunk;
        char* first = chunk + sizeof(void*) + header_size;
        for (std::uint32_t i = 0; i < bin->per_chunk; ++i) {
            char* block = first + i * stride;
            header_of(block) = i + 1 < bin->per_chunk ? reinterpret_cast<header_t>(block + stride) : 0;
            SERVHEAP_POISON(block, stride - header_size);
        }
        bin->free_list = first;
    }
    void* block = bin->free_list;
    bin->free_list = reinterpret_cast<void*>(header_of(block));
    header_of(block) = reinterpret_cast<header_t>(bin);
    SERVHEAP_UNPOISON(block, stride_of(n) - header_size);
    return block;
}

void servheap_c::push_block(void* block) {
    bin_s* bin = reinterpret_cast<bin_s*>(header_of(block));
    SERVHEAP_POISON(block, stride_of(bin->size_class) - header_size);
    header_of(block) = reinterpret_cast<header_t>(bin->free_list);
    bin->free_list = block;
}

void* servheap_c::refill(servheap_thread_cache_s& cache, int n) {
    auto& slot = cache.find_or_make(id_);
    void** blocks = slot.blocks[n];
    std::uint32_t taken = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        void* first = pop_block(n);
        if (first == nullptr) return nullptr;
        blocks[taken++] = first;
        // The walk below is a chain of dependent loads, one cold cache line
        // each once the freed blocks no longer fit the cache. Free lists
        // mostly run through a chunk in address order (chunks are threaded
        // that way, and blocks freed in the order they were taken come back
        // so), so the lines the walk is about to read are asked for at once.
        // A wrong guess only costs memory traffic: a prefetch never faults.
        if (const void* next = bins_[n]->free_list) {
            const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(next) - header_size;
            for (std::uint32_t i = 0; i < refill_count; ++i)
                __builtin_prefetch(reinterpret_cast<const void*>(base + i * stride_of(n)));
        }
        // Only blocks already free: a refill never starts a chunk of its own.
        while (taken < refill_count && bins_[n]->free_list != nullptr) blocks[taken++] = pop_block(n);
    }
    // The cache hands out from its end, so the bin's order is kept: the
    // block popped first comes first.
    std::reverse(blocks, blocks + taken);
    for (std::uint32_t i = 0; i + 1 < taken; ++i) SERVHEAP_POISON(blocks[i], stride_of(n) - header_size);
    slot.count[n] = taken - 1;
    return blocks[taken - 1];
}

void* servheap_c::alloc(std::uint32_t size) {
    const int n = size_class(size);
    if (n >= class_count) return make_large(size);
    void* block = nullptr;
    if (n < cached_classes) {
        servheap_thread_cache_s* cache = thread_cache;
        auto* slot = cache != nullptr ? cache->find(id_) : nullptr;
        if (slot != nullptr && slot->count[n] != 0) {
            block = slot->blocks[n][--slot->count[n]];
            SERVHEAP_UNPOISON(block, stride_of(n) - header_size);
        } else {
            // An empty cache takes a run of blocks from the bin under one lock.
            if (cache == nullptr) cache = make_thread_cache();
            if (cache != nullptr) {
                block = refill(*cache, n);
                if (block == nullptr) return nullptr;
            }
        }
    }
    if (block == nullptr) {
        std::lock_guard<std::mutex> guard(lock_);
        block = pop_block(n);
    }
    if (block != nullptr && !(class_bytes(n) / 2 <= size && size <= class_bytes(n)))
        report_assertion(heap_header_path, heap_size_class_line);  // a 1-byte request
    return block;
}

void servheap_c::free(void* block) {
    if (block == nullptr) return;
    const header_t h = header_of(block);
    if (h == 0) {
        std::free(static_cast<char*>(block) - header_size);
        return;
    }
    servheap_c* owner = reinterpret_cast<bin_s*>(h)->heap;
    if (owner != this) {
        // A caller error; the block still goes back to the heap it came from
        // (its cache or bin, under that heap's lock), so neither heap's lists
        // are harmed.
        report_assertion(heap_header_path, heap_foreign_block_line);
    }
    owner->release(block);
}

void servheap_c::release(void* block) {
    const int n = reinterpret_cast<bin_s*>(header_of(block))->size_class;
    servheap_thread_cache_s* cache = thread_cache;
    if (n < cached_classes && cache == nullptr) cache = make_thread_cache();
    if (n >= cached_classes || cache == nullptr) {
        std::lock_guard<std::mutex> guard(lock_);
        push_block(block);
        return;
    }
    auto& slot = cache->find_or_make(id_);
    std::uint32_t& count = slot.count[n];
    void** blocks = slot.blocks[n];
    if (count == cache_depth) {
        // The oldest half goes to the bin, oldest first, so the bin's top is
        // still newer than everything below it.
        constexpr std::uint32_t half = cache_depth / 2;
        {
            std::lock_guard<std::mutex> guard(lock_);
            for (std::uint32_t i = 0; i < half; ++i) push_block(blocks[i]);
        }
        std::memmove(blocks, blocks + half, (cache_depth - half) * sizeof(void*));
        count -= half;
    }
    SERVHEAP_POISON(block, stride_of(n) - header_size);
    blocks[count++] = block;
}

void* servheap_c::realloc(void* block, std::uint32_t size, bool discard) {
    if (block == nullptr) return alloc(size);
    const header_t h = header_of(block);
    if (h == 0) {
        char* raw = static_cast<char*>(
            std::realloc(static_cast<char*>(block) - header_size, static_cast<std::size_t>(size) + header_size));
        return raw == nullptr ? nullptr : raw + header_size;
    }
    const int old_class = reinterpret_cast<bin_s*>(h)->size_class;
    const int c = std::bit_width((size - 1u) >> 2);
    if (c >= class_count) {
        void* large = make_large(size);
        if (large == nullptr) return nullptr;
        // Only a request of 0 bytes can be smaller than the old block.
        if (!discard) std::memcpy(large, block, std::min(class_bytes(old_class), size));
        free(block);
        return large;
    }
    if (c <= old_class) return block;
    void* fresh = alloc(class_bytes(c));
    if (fresh == nullptr) return nullptr;
    if (!discard) std::memcpy(fresh, block, class_bytes(old_class));
    servheap_c* owner = reinterpret_cast<bin_s*>(h)->heap;
    if (owner != this) report_assertion(heap_header_path, heap_foreign_block_line);
    owner->release(block);
    return fresh;
}

// ---------------------------------------------------------------------------
// The four library heaps.

namespace {

std::mutex heaps_lock;
std::atomic<servheap_c*> heaps[4];
const char16_t* const heap_names[4] = {u"servlib/map", u"servlib/str", u"servlib/arr", u"servlib/strg"};

servheap_c& heap_at(int i) {
    servheap_c* h = heaps[i].load(std::memory_order_acquire);
    if (h != nullptr) return *h;
    create_heaps();
    return *heaps[i].load(std::memory_order_acquire);
}

}  // namespace

void create_heaps() {
    std::lock_guard<std::mutex> guard(heaps_lock);
    for (int i = 0; i < 4; ++i) {
        if (heaps[i].load(std::memory_order_relaxed) == nullptr)
            heaps[i].store(new servheap_c(heap_names[i]), std::memory_order_release);
    }
}

void destroy_heaps() {
    std::lock_guard<std::mutex> guard(heaps_lock);
    for (auto& h : heaps) delete h.exchange(nullptr, std::memory_order_acq_rel);
}

servheap_c& map_heap() { return heap_at(0); }
servheap_c& str_heap() { return heap_at(1); }
servheap_c& arr_heap() { return heap_at(2); }
servheap_c& strg_heap() { return heap_at(3); }

}  // namespace servlib
