// buf_granula_c: a growable byte buffer {data, size, capacity} in the C
// runtime heap. Appending grows the capacity to the new size plus 1024 bytes;
// a copy is exactly as large as the source's content. It is the byte buffer of
// memory streams, storage file items and the packer. Other places call it
// `servlib::byte_buffer_s`.
#pragma once

#include <cstdint>

namespace servlib {

template <class C, class A>
class str_template_c;
struct str_heap_allocator_s;

class buf_granula_c {
public:
    buf_granula_c() = default;
    // The copy's size and capacity both equal the source's size; no buffer
    // at all for an empty source.
    buf_granula_c(const buf_granula_c& other);
    buf_granula_c(buf_granula_c&& other) noexcept;
    buf_granula_c& operator=(const buf_granula_c& other);
    buf_granula_c& operator=(buf_granula_c&& other) noexcept;
    ~buf_granula_c();

    const std::uint8_t* bytes() const { return data_; }
    std::uint8_t* bytes() { return data_; }
    std::uint32_t size() const { return size_; }
    std::uint32_t capacity() const { return capacity_; }

    // Copies n bytes behind the content; when they do not fit, the capacity
    // becomes size + n + 1024 first. False (nothing changed) when memory is
    // exhausted.
    bool append(const void* bytes, std::uint32_t n);
    // Capacity of exactly n bytes when it is smaller; false on exhaustion.
    bool reserve(std::uint32_t n);
    // Size n, growing the capacity to exactly n when needed; new bytes are 0.
    bool resize(std::uint32_t n);
    // Size 0; the memory stays.
    void clear() { size_ = 0; }

    // The content as signed 32-bit integers (size / 4 of them).
    std::uint32_t int_count() const { return size_ / 4; }
    std::int32_t int_at(std::uint32_t i) const;
    // Sorts the integers from..to (inclusive; negative counts from the end)
    // ascending; from > to is reported ("incorrect range for
    // buf_granula_c::sort").
    void sort(std::int32_t from, std::int32_t to);

    // Empties the buffer, then appends the comma-separated integers of the
    // text (each trimmed; an empty or bad piece is 0) and sorts them.
    void read_level_table(const str_template_c<char16_t, str_heap_allocator_s>& text);

private:
    std::uint8_t* data_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = 0;
};

}  // namespace servlib
