// A byte ring of variable-size records, safe between threads: each record is
// a 32-bit size and that many bytes; a size of 0xFFFFFFFF at the write
// position marks that the writer wrapped to the start.
#pragma once

#include "engine/zv/sync.h"

#include <cstdint>

namespace zv {

class Qeueue {
public:
    // Mode 1 refuses a push that does not fit; any other mode drops the oldest
    // records to make room.
    Qeueue(std::uint32_t capacity, std::int32_t mode);
    ~Qeueue();
    Qeueue(const Qeueue&) = delete;
    Qeueue& operator=(const Qeueue&) = delete;

    // False for a size above a third of the capacity, for null data with a
    // non-zero size, and in refuse mode when the record does not fit.
    bool push(const void* data, std::uint32_t size);
    // Takes the oldest record. With none: false and *size = 0xFFFFFFFF.
    // Otherwise the record is consumed and *size becomes its length; the
    // bytes are copied, and true answered, only when they fit in the *size
    // bytes the destination offered.
    bool pop(void* destination, std::uint32_t* size);
    std::uint32_t count() const { return count_; }

    static constexpr std::int32_t kRefuse = 1;
    static constexpr std::int32_t kDrop = 0;

private:
    bool makeRoom(std::uint32_t need);
    void dropOldest();
    void skipWrap();

    std::uint32_t capacity_;
    std::uint8_t* buffer_;
    std::int32_t mode_;
    std::uint32_t read_ = 0;
    std::uint32_t write_ = 0;
    CriticalSection cs_;
    std::uint32_t count_ = 0;
};

}  // namespace zv
