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
#include <vector>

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

// A HashMap keyed by names that keeps, per bucket, a pointer to the entry's
// own name (which must outlive the entry): a find compares that name exactly
// on every bucket of the probe chain with the same CRC, so two names with one
// CRC never answer for each other, and a name entered twice finds the first.
template <typename T>
class HashString : public HashMap<T, _StringCrc> {
public:
    explicit HashString(std::uint32_t bucketCount) : HashMap<T, _StringCrc>(bucketCount) {
        names_.assign(this->bucketCount(), nullptr);
    }

    bool resize(std::uint32_t bucketCount) override {
        if (!_HashMap::resize(bucketCount)) return false;
        names_.resize(this->bucketCount(), nullptr);
        return true;
    }

    // The bucket index, or -1 when the table is full.
    std::int32_t insert(const char16_t* name, T value) {
        const std::int32_t index = HashMap<T, _StringCrc>::insert(name, value);
        if (index >= 0) names_[static_cast<std::uint32_t>(index)] = name;
        return index;
    }
    const T* find(const char16_t* name) const {
        const std::int32_t index = indexOfName(name);
        return index >= 0 ? reinterpret_cast<const T*>(&this->bucket(static_cast<std::uint32_t>(index)).value)
                          : nullptr;
    }
    bool remove(const char16_t* name) {
        const std::int32_t index = indexOfName(name);
        if (index < 0) return false;
        names_[static_cast<std::uint32_t>(index)] = nullptr;
        return _HashMap::remove(static_cast<std::uint32_t>(index));
    }

private:
    static bool sameName(const char16_t* a, const char16_t* b) {
        if (a == nullptr || b == nullptr) return a == b;
        while (*a != 0 && *a == *b) ++a, ++b;
        return *a == *b;
    }
    std::int32_t indexOfName(const char16_t* name) const {
        if (name == nullptr) return -1;
        const std::uint32_t key = _StringCrc::key(name);
        const std::uint32_t count = this->bucketCount();
        const std::uint32_t mask = count - 1;
        std::uint32_t i = key & mask;
        for (std::uint32_t probes = 0; probes < count; ++probes, i = (i + 59) & mask) {
            const _HashMap::Bucket& b = this->bucket(i);
            if (b.state == 0) return -1;
            if (b.state == 1 && b.key == key && sameName(names_[i], name)) return static_cast<std::int32_t>(i);
        }
        return -1;
    }

    std::vector<const char16_t*> names_;
};

}  // namespace zv
