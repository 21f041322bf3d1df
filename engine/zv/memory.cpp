#include "engine/zv/memory.h"

#include "engine/zv/application.h"

#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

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

}  // namespace

bool initMemoryManager() { return true; }
void shutdownMemoryManager() {}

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
    return block;
}

void* alloc(std::size_t size) {
    void* block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr) reportFailure(size);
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
void* virtualAlloc(std::size_t size) {
    const std::size_t page = pageSize();
    if (size > static_cast<std::size_t>(-1) - 2 * page) {
        reportFailure(size);
        return nullptr;
    }
    const std::size_t length = page + ((size != 0 ? size : 1) + page - 1) / page * page;
    void* region = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) {
        reportFailure(size);
        return nullptr;
    }
    *static_cast<std::size_t*>(region) = length;
    return static_cast<char*>(region) + page;
}

void virtualFree(void* block) {
    if (block == nullptr) return;
    char* region = static_cast<char*>(block) - pageSize();
    ::munmap(region, *reinterpret_cast<std::size_t*>(region));
}

void* global_operator_new(std::size_t size) { return allocAligned(16, size); }
void global_operator_delete(void* block) { freeAligned(block); }

}  // namespace zv
