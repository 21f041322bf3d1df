#include "engine/qvt/lua/lua_block_cache.h"

// A kept block is poisoned under AddressSanitizer (all but its link), so a
// script object used after Lua freed it is still caught.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUA_BLOCK_CACHE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(LUA_BLOCK_CACHE_ASAN)
#include <sanitizer/asan_interface.h>
#define LUA_BLOCK_CACHE_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define LUA_BLOCK_CACHE_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define LUA_BLOCK_CACHE_POISON(p, n) ((void)(p), (void)(n))
#define LUA_BLOCK_CACHE_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

void* LuaBlockCache_c::Take(std::size_t size_class) {
    FreeBlock_s*& head = m_Lists[size_class - 1];
    FreeBlock_s* block = head;
    if (block == nullptr) return m_Realloc(nullptr, size_class * kGranule);
    LUA_BLOCK_CACHE_UNPOISON(block, size_class * kGranule);
    head = block->next;
    m_CachedBytes -= size_class * kGranule;
    return block;
}

void LuaBlockCache_c::Give(void* block, std::size_t size_class) {
    const std::size_t bytes = size_class * kGranule;
    if (size_class == 0 || m_CachedBytes + bytes > kMaxCachedBytes) {
        m_Free(block);
        return;
    }
    FreeBlock_s*& head = m_Lists[size_class - 1];
    auto* kept = static_cast<FreeBlock_s*>(block);
    kept->next = head;
    head = kept;
    m_CachedBytes += bytes;
    LUA_BLOCK_CACHE_POISON(reinterpret_cast<char*>(kept) + sizeof(FreeBlock_s), bytes - sizeof(FreeBlock_s));
}

void* LuaBlockCache_c::Reallocate(void* block, std::size_t old_size, std::size_t new_size) {
    const std::size_t new_class = ClassOf(new_size);
    if (block == nullptr) {
        if (new_size == 0) return nullptr;
        return new_class != 0 ? Take(new_class) : m_Realloc(nullptr, new_size);
    }
    // A small block holds at least its whole class (or, after a shrink that
    // kept it, more): it goes back by the size Lua names now.
    if (new_size == 0) {
        Give(block, ClassOf(old_size));
        return nullptr;
    }
    const std::size_t old_class = ClassOf(old_size);
    if (new_class != 0 && new_class == old_class) return block;
    void* result = m_Realloc(block, new_class != 0 ? new_class * kGranule : new_size);
    // Lua relies on a shrink never failing: keep the larger block.
    if (result == nullptr && new_size <= old_size) return block;
    return result;
}

void LuaBlockCache_c::ReleaseAll() {
    for (std::size_t i = 0; i < kClasses; ++i) {
        FreeBlock_s* block = m_Lists[i];
        while (block != nullptr) {
            LUA_BLOCK_CACHE_UNPOISON(block, (i + 1) * kGranule);
            FreeBlock_s* next = block->next;
            m_Free(block);
            block = next;
        }
        m_Lists[i] = nullptr;
    }
    m_CachedBytes = 0;
}
