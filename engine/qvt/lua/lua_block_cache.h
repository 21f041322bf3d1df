// LuaBlockCache_c: the allocator behind one Lua state. Every block comes
// from the state's two allocation hooks; a freed small block (up to 256
// bytes: tables, their node arrays, short strings, closures, userdata) is
// kept on a list of its size class and handed out again to the state's
// next allocation of that class, without a trip through the heap. Scripts
// build and drop small tables at a high rate (a path, a cell list, a result
// record per call), and the garbage collector frees them in bursts that a
// general heap's per-thread caches do not hold.
//
// Lua passes the exact size of every block it reallocates or frees, so the
// blocks carry no header: a small block is always requested from the hooks
// at its whole class size and can serve any request of that class. At most
// kMaxCachedBytes are kept; the rest goes back to the hooks at once, and
// the destructor returns what is kept. Not thread-safe (nor is a state).
#pragma once

#include <cstddef>

using LuaReallocHook = void* (*)(void* block, std::size_t size);
using LuaFreeHook = void (*)(void* block);

class LuaBlockCache_c {
public:
    static constexpr std::size_t kGranule = 16;
    static constexpr std::size_t kClasses = 16;  // 16, 32, ..., 256 bytes
    static constexpr std::size_t kMaxSmall = kGranule * kClasses;
    static constexpr std::size_t kMaxCachedBytes = std::size_t{256} * 1024;

    LuaBlockCache_c(LuaReallocHook reallocate, LuaFreeHook release) : m_Realloc(reallocate), m_Free(release) {}
    ~LuaBlockCache_c() { ReleaseAll(); }
    LuaBlockCache_c(const LuaBlockCache_c&) = delete;
    LuaBlockCache_c& operator=(const LuaBlockCache_c&) = delete;

    // lua_Alloc's contract: a null block allocates, size 0 frees (null
    // answer), a failure answers null and keeps the block, and a shrink
    // never fails (the larger block is kept).
    void* Reallocate(void* block, std::size_t old_size, std::size_t new_size);
    // Returns every kept block to the hooks.
    void ReleaseAll();
    // Bytes kept for reuse now.
    std::size_t CachedBytes() const { return m_CachedBytes; }

private:
    struct FreeBlock_s {
        FreeBlock_s* next;
    };

    // 1 to kClasses for a small size, 0 for a large one (or none).
    static std::size_t ClassOf(std::size_t size) {
        return size != 0 && size <= kMaxSmall ? (size + kGranule - 1) / kGranule : 0;
    }
    void* Take(std::size_t size_class);
    void Give(void* block, std::size_t size_class);

    FreeBlock_s* m_Lists[kClasses] = {};
    std::size_t m_CachedBytes = 0;
    LuaReallocHook m_Realloc;
    LuaFreeHook m_Free;
};
