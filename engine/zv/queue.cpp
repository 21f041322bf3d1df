/*
 * Stores variable-size records in one circular buffer, copying bytes in on push and out on pop
 * under the same lock. makeRoom settles the write position, wrapping it or dropping old records,
 * before push writes a size and its bytes; skipWrap later brings the reader to the same place. The
 * private helpers take no lock themselves, so they must run with cs_ held.
 */
#include "engine/zv/queue.h"

#include "engine/zv/memory.h"

#include <cstring>

namespace zv {

namespace {
constexpr std::uint32_t kWrapMarker = 0xFFFFFFFFu;
}

Qeueue::Qeueue(std::uint32_t capacity, std::int32_t mode)
    : capacity_(capacity), buffer_(static_cast<std::uint8_t*>(alloc(capacity))), mode_(mode),
      cs_("zv::Qeueue::_cs") {
    // Zero capacity makes makeRoom refuse every push, so the null buffer is never touched.
    if (buffer_ == nullptr) capacity_ = 0;
}

Qeueue::~Qeueue() { free(buffer_); }

// The reader's position past a wrap: fewer than 4 bytes before the end, or a
// wrap marker, send it to the start.
void Qeueue::skipWrap() {
    if (count_ == 0) return;
    if (capacity_ - read_ < 4) {
        read_ = 0;
        return;
    }
    std::uint32_t size;
    std::memcpy(&size, buffer_ + read_, 4);
    if (size == kWrapMarker) read_ = 0;
}

void Qeueue::dropOldest() {
    skipWrap();
    std::uint32_t size;
    std::memcpy(&size, buffer_ + read_, 4);
    read_ += 4 + size;
    if (--count_ == 0) read_ = write_ = 0;
}

// Makes `need` contiguous bytes free at the write position (wrapping it when
// needed); false when that would take dropping records in refuse mode.
bool Qeueue::makeRoom(std::uint32_t need) {
    for (;;) {
        if (count_ == 0) {
            read_ = write_ = 0;
            return need <= capacity_;
        }
        // count_ is not 0 here, so equal positions mean a full ring; the empty one was reset
        // above.
        const bool full = write_ == read_;
        if (!full && write_ > read_) {
            if (capacity_ - write_ >= need) return true;
            // With capacity 100, write_ 90, read_ 40 and need 20, the 10 tail bytes are too few: a
            // marker goes at 90 and writing resumes at 0.
            if (read_ >= need) {
                if (capacity_ - write_ >= 4) std::memcpy(buffer_ + write_, &kWrapMarker, 4);
                write_ = 0;
                return true;
            }
        } else if (!full && read_ - write_ >= need) {
            return true;
        }
        if (mode_ == kRefuse) return false;
        dropOldest();
    }
}

bool Qeueue::push(const void* data, std::uint32_t size) {
    // The limit also keeps 4 + size from overflowing and a real size from equalling the marker.
    if (size > capacity_ / 3 || (size != 0 && data == nullptr)) return false;
    CriticalSectionLock lock(&cs_);
    const std::uint32_t need = 4 + size;
    if (!makeRoom(need)) return false;
    std::memcpy(buffer_ + write_, &size, 4);
    if (size != 0) std::memcpy(buffer_ + write_ + 4, data, size);
    write_ += need;
    ++count_;
    return true;
}

bool Qeueue::pop(void* destination, std::uint32_t* size) {
    CriticalSectionLock lock(&cs_);
    const std::uint32_t room = *size;
    if (count_ == 0) {
        *size = kWrapMarker;
        return false;
    }
    skipWrap();
    std::uint32_t length;
    std::memcpy(&length, buffer_ + read_, 4);
    const bool fits = length <= room && (destination != nullptr || length == 0);
    if (fits && length != 0) std::memcpy(destination, buffer_ + read_ + 4, length);
    read_ += 4 + length;
    if (--count_ == 0) read_ = write_ = 0;
    *size = length;
    return fits;
}

}  // namespace zv
