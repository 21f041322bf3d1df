#include "engine/zv/memory.h"

#include "engine/zv/application.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

// Kept regions are poisoned under AddressSanitizer, so a block used after
// virtualFree is still caught though its pages stay mapped. (g++ defines
// __SANITIZE_ADDRESS__; clang answers __has_feature(address_sanitizer).)
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZV_MEMORY_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(ZV_MEMORY_ASAN)
#include <sanitizer/asan_interface.h>
#define ZV_MEMORY_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define ZV_MEMORY_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define ZV_MEMORY_POISON(p, n) ((void)(p), (void)(n))
#define ZV_MEMORY_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace zv {

namespace {

void reportFailure(std::size_t size) {
    if (ApplicationBase* app = getApplication())
        app->onAllocFailed(nullptr, 0, nullptr, size);
    else
        logAllocFailed(nullptr, 0, nullptr, size, ZV_WFILE, __LINE__);
}

std::size_t pageSize() {
    const long p = ::sysconf(_SC_PAGESIZE);
    return p > 0 ? static_cast<std::size_t>(p) : 4096;
}

// Released regions of up to kReusableBytes are kept for the next request,
// so loading files of ordinary size one after another maps, faults in and
// unmaps no pages: each request takes back warm pages and clears what it
// does not overwrite. A few regions and a few MiB at most stay held.
constexpr std::size_t kReusableBytes = (1u << 20) + 2 * 4096;
constexpr std::size_t kKeptRegions = 8;
constexpr std::size_t kKeptBytes = 8u << 20;

struct KeptRegions {
    std::mutex lock;
    char* regions[kKeptRegions] = {};
    std::size_t lengths[kKeptRegions] = {};
    std::size_t bytes = 0;

    // The smallest kept region of `length` bytes or more (and at most twice
    // that), taken out of the cache; null when none fits.
    char* take(std::size_t length) {
        std::lock_guard<std::mutex> hold(lock);
        std::size_t best = kKeptRegions;
        for (std::size_t i = 0; i < kKeptRegions; ++i)
            if (regions[i] != nullptr && lengths[i] >= length && lengths[i] <= 2 * length &&
                (best == kKeptRegions || lengths[i] < lengths[best]))
                best = i;
        if (best == kKeptRegions) return nullptr;
        char* region = regions[best];
        regions[best] = nullptr;
        bytes -= lengths[best];
        ZV_MEMORY_UNPOISON(region, lengths[best]);
        return region;
    }

    // False when the region is not kept (too large, or the cache is full).
    bool keep(char* region, std::size_t length) {
        if (length > kReusableBytes) return false;
        std::lock_guard<std::mutex> hold(lock);
        if (bytes + length > kKeptBytes) return false;
        for (std::size_t i = 0; i < kKeptRegions; ++i)
            if (regions[i] == nullptr) {
                regions[i] = region;
                lengths[i] = length;
                bytes += length;
                ZV_MEMORY_POISON(region, length);
                return true;
            }
        return false;
    }

    void releaseAll() {
        std::lock_guard<std::mutex> hold(lock);
        for (std::size_t i = 0; i < kKeptRegions; ++i)
            if (regions[i] != nullptr) {
                ZV_MEMORY_UNPOISON(regions[i], lengths[i]);
                ::munmap(regions[i], lengths[i]);
                regions[i] = nullptr;
            }
        bytes = 0;
    }
};

KeptRegions& keptRegions() {
    static KeptRegions* kept = new KeptRegions;  // outlives every static that frees pages
    return *kept;
}

// The per-pass counter and its lock.
std::mutex& passLock() {
    static std::mutex lock;
    return lock;
}
std::atomic<std::uint64_t> g_passAllocations{0};

}  // namespace

std::uint64_t allocationsThisPass() { return g_passAllocations.load(std::memory_order_relaxed); }

void resetFrameCounter() {
    std::lock_guard<std::mutex> hold(passLock());
    g_passAllocations.store(0, std::memory_order_relaxed);
}

bool initMemoryManager() { return true; }
void shutdownMemoryManager() { keptRegions().releaseAll(); }

void* allocAligned(std::size_t alignment, std::size_t size) {
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
        reportFailure(size);
        return nullptr;
    }
    if (alignment < sizeof(void*)) alignment = sizeof(void*);
    void* block = nullptr;
    if (posix_memalign(&block, alignment, size != 0 ? size : 1) != 0) {
        reportFailure(size);
        return nullptr;
    }
    g_passAllocations.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void* alloc(std::size_t size) {
    void* block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr)
        reportFailure(size);
    else
        g_passAllocations.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void free(void* block) { std::free(block); }
void freeAligned(void* block) { std::free(block); }

void* realloc(void* block, std::size_t size) {
    if (size == 0) {
        std::free(block);
        return nullptr;
    }
    return std::realloc(block, size);
}

// The region starts one page before the block; its first bytes hold the
// region's length, so the whole of it can be released from the block alone.
void* virtualAllocFilled(std::size_t size, std::size_t filled) {
    const std::size_t page = pageSize();
    if (size > static_cast<std::size_t>(-1) - 2 * page) {
        reportFailure(size);
        return nullptr;
    }
    const std::size_t usable = ((size != 0 ? size : 1) + page - 1) / page * page;
    const std::size_t length = page + usable;
    if (char* region = keptRegions().take(length)) {
        // Committed pages read as zero: clear what the caller does not write.
        const std::size_t from = filled < usable ? filled : usable;
        std::memset(region + page + from, 0, usable - from);
        return region + page;
    }
    void* region = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) {
        reportFailure(size);
        return nullptr;
    }
    *static_cast<std::size_t*>(region) = length;
    return static_cast<char*>(region) + page;
}

void* virtualAlloc(std::size_t size) { return virtualAllocFilled(size, 0); }

void virtualFree(void* block) {
    if (block == nullptr) return;
    char* region = static_cast<char*>(block) - pageSize();
    const std::size_t length = *reinterpret_cast<std::size_t*>(region);
    if (!keptRegions().keep(region, length)) ::munmap(region, length);
}

void* global_operator_new(std::size_t size) { return allocAligned(16, size); }
void global_operator_delete(void* block) { freeAligned(block); }

}  // namespace zv
