/*
 * Serves two kinds of data through Windows-style handles: a table of registered resource bytes,
 * and zero-filled memory blocks that can also be read through a stream. The handles are plain
 * pointers in disguise. Those from FindResourceA and LoadResource point at a table entry, while
 * those from GlobalAlloc point at a Block, so the two kinds of HGLOBAL must not be mixed: the
 * Global functions and the stream take only the latter, LockResource only the former.
 */
#include "platform/win/resource.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace platform {

namespace {

// Only the pointer is kept, not a copy, so the registered bytes must outlive their use through the
// table.
struct Resource {
    const void* data;
    std::size_t size;
};

struct Resources {
    std::mutex mutex;
    // (name, upper-case type) → bytes, a numeric name as "#" and its
    // decimal value, a string name upper-cased; the handles are the map's
    // nodes.
    std::map<std::pair<std::string, std::string>, Resource> table;
};

Resources& resources() {
    // Built on first use, so registering from another file's static initialiser works whatever the
    // initialisation order.
    static Resources r;
    return r;
}

std::string upper(const char* text) {
    std::string s = text != nullptr ? text : "";
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// The id 101 and the string "#101" both give the key "#101", so either form finds the same
// resource.
std::string name_key(const char* name) {
    return IS_INTRESOURCE(name) ? "#" + std::to_string(reinterpret_cast<std::uintptr_t>(name)) : upper(name);
}

// A movable block: its bytes and its lock count.
struct Block {
    std::vector<std::uint8_t> bytes;
    int locks = 0;
};

std::atomic<std::size_t> g_liveBlocks{0};

Block* blockOf(HGLOBAL h) { return reinterpret_cast<Block*>(h); }

// Reads the block in place from its own position, without copying. A block the stream does not own
// must stay allocated for as long as the stream is used.
class HGlobalStream final : public IStream {
public:
    HGlobalStream(HGLOBAL block, bool owns) : block_(block), owns_(owns) {}
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // The count starts at 1 for the creator. It is copied to a local because the object may be
        // gone by the return.
        const ULONG left = --refs_;
        if (left == 0) {
            if (owns_) GlobalFree(block_);
            delete this;
        }
        return left;
    }
    HRESULT Read(void* buffer, ULONG size, ULONG* read) override {
        const std::vector<std::uint8_t>& bytes = blockOf(block_)->bytes;
        // Seek may leave the position past the end; the test keeps the unsigned subtraction from
        // wrapping and yields 0 bytes instead.
        const std::size_t left = position_ < bytes.size() ? bytes.size() - position_ : 0;
        const std::size_t n = std::min<std::size_t>(size, left);
        if (n != 0) std::memcpy(buffer, bytes.data() + position_, n);
        position_ += n;
        if (read != nullptr) *read = static_cast<ULONG>(n);
        // A short read still delivers what there is: with 10 bytes, position 8 and size 4, it
        // copies 2, moves to 10 and returns S_FALSE.
        return n == size ? S_OK : S_FALSE;
    }
    HRESULT Seek(std::int64_t move, DWORD origin, std::uint64_t* position) override {
        std::int64_t base = 0;
        if (origin == STREAM_SEEK_CUR)
            base = static_cast<std::int64_t>(position_);
        else if (origin == STREAM_SEEK_END)
            base = static_cast<std::int64_t>(blockOf(block_)->bytes.size());
        else if (origin != STREAM_SEEK_SET)
            return E_INVALIDARG;
        // Only positions before the start are refused, and the stream then stays where it was.
        // With 10 bytes, moving -4 from the end gives 6.
        if (base + move < 0) return E_INVALIDARG;
        position_ = static_cast<std::uint64_t>(base + move);
        if (position != nullptr) *position = position_;
        return S_OK;
    }
    HRESULT Stat(STATSTG* stat, DWORD) override {
        if (stat == nullptr) return E_INVALIDARG;
        stat->cbSize = blockOf(block_)->bytes.size();
        return S_OK;
    }

private:
    HGLOBAL block_;
    bool owns_;
    std::uint64_t position_ = 0;
    std::atomic<ULONG> refs_{1};
};

}  // namespace

void RegisterResource(std::uintptr_t id, const char* type, const void* data, std::size_t size) {
    Resources& r = resources();
    std::lock_guard lock(r.mutex);
    const auto key = std::make_pair("#" + std::to_string(id), upper(type));
    // Null data unregisters the entry, which also ends the life of handles already found for it.
    if (data == nullptr)
        r.table.erase(key);
    else
        r.table[key] = Resource{data, size};
}

void RegisterNamedResource(const char* name, const char* type, const void* data, std::size_t size) {
    if (name == nullptr) return;
    Resources& r = resources();
    std::lock_guard lock(r.mutex);
    const auto key = std::make_pair(name_key(name), upper(type));
    if (data == nullptr)
        r.table.erase(key);
    else
        r.table[key] = Resource{data, size};
}

HRSRC FindResourceA(HMODULE, const char* name, const char* type) {
    Resources& r = resources();
    std::lock_guard lock(r.mutex);
    if (name != nullptr && type != nullptr) {
        // A numeric type becomes bare decimal, without the "#" that names get: type id 10 matches
        // data registered under the type "10".
        const std::string key = IS_INTRESOURCE(type) ? std::to_string(reinterpret_cast<std::uintptr_t>(type))
                                                     : upper(type);
        auto it = r.table.find({name_key(name), key});
        if (it != r.table.end()) return reinterpret_cast<HRSRC>(&it->second);
    }
    SetLastError(1814);  // ERROR_RESOURCE_NAME_NOT_FOUND
    return nullptr;
}

DWORD SizeofResource(HMODULE, HRSRC resource) {
    return resource != nullptr ? static_cast<DWORD>(reinterpret_cast<const Resource*>(resource)->size) : 0;
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) { return reinterpret_cast<HGLOBAL>(resource); }

const void* LockResource(HGLOBAL loaded) {
    return loaded != nullptr ? reinterpret_cast<const Resource*>(loaded)->data : nullptr;
}

HGLOBAL GlobalAlloc(UINT, std::size_t bytes) {
    auto* block = new (std::nothrow) Block;
    if (block == nullptr) return nullptr;
    // The nothrow new covers only the Block itself; the vector's own allocation reports failure by
    // throwing.
    try {
        block->bytes.assign(bytes, 0);  // zeroed whatever the flags: nothing reads garbage
    } catch (const std::bad_alloc&) {
        delete block;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    ++g_liveBlocks;
    return reinterpret_cast<HGLOBAL>(block);
}

void* GlobalLock(HGLOBAL h) {
    if (h == nullptr) return nullptr;
    Block* block = blockOf(h);
    // The count does not pin anything: the bytes are never resized, so the pointer holds until
    // GlobalFree.
    ++block->locks;
    return block->bytes.data();
}

BOOL GlobalUnlock(HGLOBAL h) {
    if (h == nullptr) return FALSE;
    Block* block = blockOf(h);
    if (block->locks > 0) --block->locks;
    // TRUE means still locked: after two locks the first unlock returns TRUE and the second FALSE.
    return block->locks > 0 ? TRUE : FALSE;
}

// Frees the block whatever its lock count; a null result is the Windows sign of success.
HGLOBAL GlobalFree(HGLOBAL h) {
    if (h == nullptr) return nullptr;
    delete blockOf(h);
    --g_liveBlocks;
    return nullptr;
}

std::size_t GlobalSize(HGLOBAL h) { return h != nullptr ? blockOf(h)->bytes.size() : 0; }

std::size_t liveGlobalBlockCount() { return g_liveBlocks.load(); }

// With deleteOnRelease the stream takes over the block only on success; after a failure the caller
// still has to free it.
HRESULT CreateStreamOnHGlobal(HGLOBAL block, BOOL deleteOnRelease, IStream** stream) {
    if (stream == nullptr) return E_INVALIDARG;
    *stream = nullptr;
    if (block == nullptr) return E_INVALIDARG;
    auto* s = new (std::nothrow) HGlobalStream(block, deleteOnRelease != FALSE);
    if (s == nullptr) return E_OUTOFMEMORY;
    *stream = s;
    return S_OK;
}

}  // namespace platform
