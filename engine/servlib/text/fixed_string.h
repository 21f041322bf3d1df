// zv::FixedString<N>: a fixed-capacity UTF-16 string that never allocates and
// never fails. It always holds at most N - 1 units followed by a terminator;
// anything beyond that is dropped silently. Used for heap names, paths, log
// lines and other records that must not touch the heap.
//
// It lives with the utility library (the lowest library) because the library's
// own heaps are named with it; the base engine uses it under the same name.
#pragma once

#include <cstdint>
#include <concepts>

namespace zv {

template <std::uint32_t N>
class FixedString {
    static_assert(N >= 1, "a fixed string needs room for its terminator");

public:
    static constexpr std::uint32_t capacity = N;

    FixedString() { buffer_[0] = 0; }
    FixedString(const char16_t* text) {  // NOLINT: implicit like a literal
        buffer_[0] = 0;
        assign(text);
    }

    // A copy from a string of another capacity takes the text only when it
    // fits whole; otherwise the copy is empty (a cut path would name another
    // file).
    template <std::uint32_t M>
    explicit FixedString(const FixedString<M>& other) {
        buffer_[0] = 0;
        if (other.length() < N) assign(other.c_str());
    }

    // Copies the first min(length, N - 1) units; a null text changes nothing.
    void assign(const char16_t* text) {
        if (text == nullptr) return;
        length_ = 0;
        copy_in(text);
    }

    // Appends as much of the text as fits; a null text changes nothing.
    void append(const char16_t* text) {
        if (text == nullptr) return;
        copy_in(text);
    }

    template <std::uint32_t M>
    void append(const FixedString<M>& other) {
        append(other.c_str());
    }

    void append(char16_t unit) {
        if (length_ >= N - 1) return;
        buffer_[length_++] = unit;
        buffer_[length_] = 0;
    }

    FixedString& operator<<(const char16_t* text) {
        append(text);
        return *this;
    }

    // Signed decimal, '-' for negatives (32- and 64-bit values alike).
    template <std::signed_integral T>
    FixedString& operator<<(T value) {
        append_decimal(static_cast<std::int64_t>(value));
        return *this;
    }

    // "0x" and the value in upper-case hexadecimal without leading zeros.
    void appendHex(std::uint32_t value) {
        char16_t digits[10];
        int n = 0;
        do {
            const unsigned d = value & 0xFu;
            digits[n++] = static_cast<char16_t>(d < 10 ? u'0' + d : u'A' + (d - 10));
            value >>= 4;
        } while (value != 0);
        append(u'0');
        append(u'x');
        while (n > 0) append(digits[--n]);
    }

    void clear() {
        length_ = 0;
        buffer_[0] = 0;
    }

    const char16_t* c_str() const { return buffer_; }
    char16_t* data() { return buffer_; }
    std::uint32_t length() const { return length_; }
    bool empty() const { return length_ == 0; }
    char16_t operator[](std::uint32_t i) const { return buffer_[i]; }

    bool operator==(const FixedString& other) const {
        if (length_ != other.length_) return false;
        for (std::uint32_t i = 0; i < length_; ++i)
            if (buffer_[i] != other.buffer_[i]) return false;
        return true;
    }

private:
    void copy_in(const char16_t* text) {
        std::uint32_t i = length_;
        while (i < N - 1 && *text != 0) buffer_[i++] = *text++;
        length_ = i;
        buffer_[i] = 0;
    }

    void append_decimal(std::int64_t value) {
        // Work on the magnitude as unsigned so the smallest value has one.
        std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value)
                                            : static_cast<std::uint64_t>(value);
        char16_t digits[20];
        int n = 0;
        do {
            digits[n++] = static_cast<char16_t>(u'0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (value < 0) append(u'-');
        while (n > 0) append(digits[--n]);
    }

    char16_t buffer_[N];
    std::uint32_t length_ = 0;
};

}  // namespace zv
