/*
 * Holds the bucket array and probing that the typed maps build on. Insert and find walk the same
 * sequence of buckets, so a lookup retraces the path its entry was stored on. If the first
 * allocation fails, the count stays 0 and both give up before touching the array.
 */
#include "engine/zv/hash_map.h"

#include "engine/zv/memory.h"

#include <cstring>

namespace zv {

namespace {

// 0 and 1 give 1, and 100 gives 128. The result stops at 0x80000000, because one more shift would
// wrap to 0 and the loop would not end.
std::uint32_t roundUpPow2(std::uint32_t n) {
    if (n <= 1) return 1;
    std::uint32_t p = 1;
    while (p < n && p < 0x80000000u) p <<= 1;
    return p;
}

}  // namespace

_HashMap::_HashMap(std::uint32_t bucketCount) { resize(bucketCount); }

_HashMap::~_HashMap() { zv::free(buckets_); }

bool _HashMap::resize(std::uint32_t bucketCount) {
    const std::uint32_t n = roundUpPow2(bucketCount);
    if (n == count_) return true;
    auto* fresh = static_cast<Bucket*>(zv::alloc(sizeof(Bucket) * n));
    if (fresh == nullptr) return false;
    std::memset(fresh, 0, sizeof(Bucket) * n);
    if (buckets_ != nullptr) {
        const std::uint32_t keep = n < count_ ? n : count_;
        std::memcpy(fresh, buckets_, sizeof(Bucket) * keep);
        // Counted again because shrinking drops the buckets past keep.
        used_ = 0;
        for (std::uint32_t i = 0; i < keep; ++i)
            if (fresh[i].state == 1) ++used_;
    }
    zv::free(buckets_);
    buckets_ = fresh;
    count_ = n;
    mask_ = n - 1;
    return true;
}

std::int32_t _HashMap::insert(std::uintptr_t value, std::uint32_t key) {
    std::uint32_t i = key & mask_;
    // kStep is odd and the count a power of two, so count_ probes visit each bucket once: with 128
    // buckets, key 100 tries 100, 31, 90.
    for (std::uint32_t probes = 0; probes < count_; ++probes, i = (i + kStep) & mask_) {
        Bucket& b = buckets_[i];
        if (b.state == 1) continue;
        b.value = value;
        b.key = key;
        b.state = 1;
        ++used_;
        return static_cast<std::int32_t>(i);
    }
    return -1;
}

const _HashMap::Bucket* _HashMap::find(std::uint32_t key) const {
    std::uint32_t i = key & mask_;
    for (std::uint32_t probes = 0; probes < count_; ++probes, i = (i + kStep) & mask_) {
        const Bucket& b = buckets_[i];
        if (b.state == 0) return nullptr;  // the end of the chain
        if (b.state == 1 && b.key == key) return &b;
    }
    return nullptr;
}

_HashMap::Bucket* _HashMap::find(std::uint32_t key) {
    return const_cast<Bucket*>(static_cast<const _HashMap*>(this)->find(key));
}

bool _HashMap::remove(std::uint32_t index) {
    // A lookup miss passed on as index -1 arrives as 0xFFFFFFFF and is turned down here.
    if (index >= count_ || buckets_[index].state != 1) return false;
    buckets_[index] = Bucket{0, 0, 2};
    --used_;
    return true;
}

void _HashMap::clear() {
    for (std::uint32_t i = 0; i < count_; ++i) buckets_[i].state = 0;
    used_ = 0;
}

}  // namespace zv
