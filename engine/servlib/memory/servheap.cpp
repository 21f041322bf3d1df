#include "engine/servlib/memory/servheap.h"

#include "engine/servlib/servlib.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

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

servheap_c::servheap_c(const char16_t* name) : name_(name) {
    std::memcpy(chunk_counts_, default_chunk_counts, sizeof(chunk_counts_));
}

servheap_c::~servheap_c() {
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

void* servheap_c::alloc(std::uint32_t size) {
    const int n = size_class(size);
    if (n >= class_count) return make_large(size);
    std::lock_guard<std::mutex> guard(lock_);
    void* block = pop_block(n);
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
        // A caller error; the block still goes back to the bin it came from,
        // under that heap's lock, so neither heap's lists are harmed.
        report_assertion(heap_header_path, heap_foreign_block_line);
        std::lock_guard<std::mutex> guard(owner->lock_);
        owner->push_block(block);
        return;
    }
    std::lock_guard<std::mutex> guard(lock_);
    push_block(block);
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
    std::lock_guard<std::mutex> guard(lock_);
    void* fresh = pop_block(c);
    if (fresh == nullptr) return nullptr;
    if (!discard) std::memcpy(fresh, block, class_bytes(old_class));
    servheap_c* owner = reinterpret_cast<bin_s*>(h)->heap;
    if (owner == this) {
        push_block(block);
    } else {
        report_assertion(heap_header_path, heap_foreign_block_line);
        std::lock_guard<std::mutex> other(owner->lock_);
        owner->push_block(block);
    }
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
