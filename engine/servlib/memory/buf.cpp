/*
 * Manages one malloc block by hand: growth goes through reserve, whose realloc may move the block,
 * so a pointer from bytes() can dangle after append, resize or read_level_table. Failure to get
 * the block shows as false or an empty buffer. The integer functions view the same bytes as 4-byte
 * values in the machine's byte order; read_level_table fills the buffer that way and then sorts
 * it.
 */
#include "engine/servlib/memory/buf.h"

#include "engine/servlib/memory/range_sort.h"
#include "engine/servlib/servlib.h"
#include "engine/servlib/text/str_array.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace servlib {

buf_granula_c::buf_granula_c(const buf_granula_c& other) {
    if (other.size_ == 0) return;
    data_ = static_cast<std::uint8_t*>(std::malloc(other.size_));
    // When memory runs out the copy stays empty, with size and capacity 0.
    if (data_ == nullptr) return;
    std::memcpy(data_, other.data_, other.size_);
    size_ = capacity_ = other.size_;
}

buf_granula_c::buf_granula_c(buf_granula_c&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

buf_granula_c& buf_granula_c::operator=(const buf_granula_c& other) {
    // The copy is complete before the move assignment frees the old block.
    if (this != &other) *this = buf_granula_c(other);
    return *this;
}

buf_granula_c& buf_granula_c::operator=(buf_granula_c&& other) noexcept {
    if (this != &other) {
        std::free(data_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

buf_granula_c::~buf_granula_c() { std::free(data_); }

bool buf_granula_c::reserve(std::uint32_t n) {
    if (n <= capacity_) return true;
    // realloc takes a null data_ like malloc and leaves the old block intact on failure, so data_
    // changes only after the check.
    auto* fresh = static_cast<std::uint8_t*>(std::realloc(data_, n));
    if (fresh == nullptr) return false;
    data_ = fresh;
    capacity_ = n;
    return true;
}

bool buf_granula_c::append(const void* bytes, std::uint32_t n) {
    if (n == 0) return true;
    const std::uint64_t need = std::uint64_t{size_} + n;
    // Keeps need + 1024 within 32 bits for the cast below.
    if (need > 0xFFFFFFFFull - 1024) return false;
    // Bytes from this buffer itself are found again after it has moved.
    const auto source = reinterpret_cast<std::uintptr_t>(bytes);
    const auto base = reinterpret_cast<std::uintptr_t>(data_);
    const bool own_bytes = data_ != nullptr && source >= base && source < base + capacity_;
    // Taken before reserve, since realloc may free the block that bytes points into.
    const std::size_t offset = source - base;
    // With 10 bytes in a capacity of 10, appending 5 gives need 15 and capacity 1039.
    if (need > capacity_ && !reserve(static_cast<std::uint32_t>(need + 1024))) return false;
    std::memmove(data_ + size_, own_bytes ? data_ + offset : bytes, n);
    size_ += n;
    return true;
}

bool buf_granula_c::resize(std::uint32_t n) {
    if (!reserve(n)) return false;
    if (n > size_) std::memset(data_ + size_, 0, n - size_);
    size_ = n;
    return true;
}

std::int32_t buf_granula_c::int_at(std::uint32_t i) const {
    std::int32_t v = 0;
    // A size of 10 holds two integers: index 2 gives 0, and the last two bytes belong to none.
    if (i < int_count()) std::memcpy(&v, data_ + std::size_t{i} * 4, 4);
    return v;
}

void buf_granula_c::sort(std::int32_t from, std::int32_t to) {
    if (!detail::sort_bounds(static_cast<std::int32_t>(int_count()), from, to, "incorrect range for buf_granula_c::sort"))
        return;
    struct ops_s {
        std::uint8_t* bytes;
        // Held by value, so swapping the element it came from does not change it.
        std::int32_t pivot = 0;
        std::int32_t at(std::int32_t i) const {
            std::int32_t v;
            std::memcpy(&v, bytes + std::size_t(i) * 4, 4);
            return v;
        }
        void set_pivot(std::int32_t i) { pivot = at(i); }
        bool less_pivot(std::int32_t i) const { return at(i) < pivot; }
        bool pivot_less(std::int32_t i) const { return pivot < at(i); }
        void swap(std::int32_t a, std::int32_t b) {
            std::uint8_t t[4];
            std::memcpy(t, bytes + std::size_t(a) * 4, 4);
            std::memcpy(bytes + std::size_t(a) * 4, bytes + std::size_t(b) * 4, 4);
            std::memcpy(bytes + std::size_t(b) * 4, t, 4);
        }
    } ops{data_};
    detail::range_sort(from, to, ops);
}

void buf_granula_c::read_level_table(const str_template_c<char16_t>& text) {
    size_ = 0;
    wstr_array_c pieces(text, u',');
    for (std::uint32_t k = 0; k < pieces.count(); ++k) {
        str_template_c<char16_t> piece = pieces.get(k);
        piece.trim();
        std::int32_t value = 0;
        // The text "30,x,10" is stored as 30, 0, 10 and ends up as 0, 10, 30.
        if (!detail::parse_int(piece.c_str(), piece.length(), true, value)) value = 0;
        if (size_ + 4 > capacity_ && !reserve(size_ + 4)) return;
        std::memcpy(data_ + size_, &value, 4);
        size_ += 4;
    }
    sort(0, -1);
}

}  // namespace servlib
