// Open-addressing hash map keyed by 32-bit name CRCs. The bucket count is a
// power of two; probing starts at key AND mask and steps by 59.
//
// Removing an entry leaves a "removed" mark in its bucket instead of an empty
// one, so the entries that probed past it stay reachable; an insert reuses the
// marked bucket. (Emptying the bucket outright would cut the probe chain and
// lose every entry stored behind it.)
#pragma once

#include "engine/zv/text.h"

#include <cstdint>
#include <type_traits>

namespace zv {

class _HashMap {
public:
    struct Bucket {
        std::uintptr_t value;
        std::uint32_t key;
        std::uint32_t state;  // 0 free, 1 in use, 2 removed
    };

    explicit _HashMap(std::uint32_t bucketCount);
    virtual ~_HashMap();
    _HashMap(const _HashMap&) = delete;
    _HashMap& operator=(const _HashMap&) = delete;

    // Rounds the count up to a power of two; copies the first min(old, new)
    // buckets to the same indices without rehashing (size the map before
    // inserting). False when the allocation failed; the map is then unchanged.
    virtual bool resize(std::uint32_t bucketCount);

    // Answers the bucket index, or -1 when no bucket is free within
    // bucket-count probes. Duplicate keys are not detected.
    std::int32_t insert(std::uintptr_t value, std::uint32_t key);
    // The bucket in use with the key, or null.
    Bucket* find(std::uint32_t key);
    const Bucket* find(std::uint32_t key) const;
    bool remove(std::uint32_t index);
    void clear();

    std::uint32_t bucketCount() const { return count_; }
    std::uint32_t usedCount() const { return used_; }
    const Bucket& bucket(std::uint32_t index) const { return buckets_[index]; }
    std::int32_t indexOf(const Bucket* b) const {
        return b != nullptr ? static_cast<std::int32_t>(b - buckets_) : -1;
    }

private:
    static constexpr std::uint32_t kStep = 59;
    Bucket* buckets_ = nullptr;
    std::uint32_t count_ = 0;
    std::uint32_t mask_ = 0;
    std::uint32_t used_ = 0;
};

// Key policy: the CRC-32 of a wide name.
struct _StringCrc {
    static std::uint32_t key(const char16_t* name) { return crc32Name(name); }
};

// A typed map over _HashMap; T is a pointer or an integer of at most pointer size.
template <typename T, typename KeyPolicy = _StringCrc>
class HashMap : public _HashMap {
    static_assert(sizeof(T) <= sizeof(std::uintptr_t) && std::is_trivially_copyable_v<T>);

public:
    explicit HashMap(std::uint32_t bucketCount) : _HashMap(bucketCount) {}

    std::int32_t insert(const char16_t* name, T value) {
        return _HashMap::insert(toBits(value), KeyPolicy::key(name));
    }
    // Null when the name is absent.
    const T* find(const char16_t* name) const {
        const Bucket* b = _HashMap::find(KeyPolicy::key(name));
        return b != nullptr ? reinterpret_cast<const T*>(&b->value) : nullptr;
    }
    bool remove(const char16_t* name) {
        return _HashMap::remove(
            static_cast<std::uint32_t>(indexOf(_HashMap::find(KeyPolicy::key(name)))));
    }

private:
    static std::uintptr_t toBits(T value) {
        std::uintptr_t bits = 0;
        __builtin_memcpy(&bits, &value, sizeof value);
        return bits;
    }
};

}  // namespace zv
