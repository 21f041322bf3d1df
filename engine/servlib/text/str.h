// Reference-counted, copy-on-write strings of both widths.
//
// A string object is one pointer to a block in the "servlib/str" heap, or null
// for the empty string. Copies share the block (one count increment); a
// change works in place on an unshared block and makes a new block for a
// shared one, so other holders never see it. 8-bit strings hold text in the
// engine's ANSI code page, 16-bit strings UTF-16 code units.
//
// Capacity of a block made or grown for n characters:
//   8-bit: the smallest power of two above n + 4, at least 16;
//   16-bit: half the smallest power of two above 2n + 5, at least 8.
//
// Reference counts are plain integers: a block shared between threads must
// not be changed or released concurrently.
//
// Other places call GetPar, GetPosPar and GetLenPar `servlib::str_get_par`,
// `servlib::str_get_par_pos` and `servlib::str_get_par_len`; the 16-bit name of
// starts_with is begins_with and of to_lower lower_from.
#pragma once

#include "engine/servlib/memory/servheap.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace servlib {

// The strings' allocator: the "servlib/str" heap.
struct str_heap_allocator_s {
    static void* alloc(std::uint32_t size) { return str_heap_alloc(size); }
    static void* realloc(void* block, std::uint32_t size) { return str_heap_realloc(block, size); }
    static void free(void* block) { str_heap_free(block); }
};
using DEFAULT_STRALLOCATOR = str_heap_allocator_s;

// Raw memory helpers of the string code.
inline bool mem_equal(const void* a, const void* b, std::uint32_t size) { return std::memcmp(a, b, size) == 0; }
// Forward copy; the ranges may overlap.
inline void mem_copy(void* destination, const void* source, std::uint32_t size) {
    if (size != 0) std::memmove(destination, source, size);
}

// Width conversion through the engine's ANSI code page into a buffer of
// buffer_size units (length + 1 is always enough for a single-byte page).
// Both terminate the result and answer the units written; they do nothing
// (and answer 0) when either length is 0, and a buffer too small for the
// whole text gives an empty text. A failure of the 8-bit
// to 16-bit conversion is reported through the error hook
// ("MultiByteToWideChar error: <name>") and the text is converted again with
// U+FFFD for every byte that has no character. Characters without a
// single-byte form become the code page's default character.
std::uint32_t mb_to_wide(char16_t* buffer, std::uint32_t buffer_size, const char* text, std::uint32_t length);
std::uint32_t wide_to_mb(char* buffer, std::uint32_t buffer_size, const char16_t* text, std::uint32_t length);

// Case mapping in place: 8-bit in the ANSI code page, 16-bit by Unicode's
// simple case mapping.
void str_lower(char* text, std::uint32_t length);
void str_upper(char* text, std::uint32_t length);
void wstr_lower(char16_t* text, std::uint32_t length);

// 8-bit comparisons in unsigned byte order, no language rules.
int str_compare(const char* a, const char* b);  // -1, 0 or 1
bool str_equal(const char* a, const char* b);   // false when b is null

template <class C, class A = DEFAULT_STRALLOCATOR>
class str_template_c {
    static_assert(std::is_same_v<C, char> || std::is_same_v<C, char16_t>, "8-bit or UTF-16 text");

public:
    using char_type = C;
    using other_char = std::conditional_t<std::is_same_v<C, char>, char16_t, char>;

    // Block header; the characters follow it.
    struct block_s {
        std::uint32_t length;
        std::uint32_t capacity;
        std::int32_t refs;
        C* chars() { return reinterpret_cast<C*>(this + 1); }
        const C* chars() const { return reinterpret_cast<const C*>(this + 1); }
    };

    // Capacity rule for a block that must hold n characters.
    static std::uint32_t capacity_for(std::uint32_t n);

    str_template_c() noexcept = default;
    // A null text is a caller error: it is reported and gives an empty string.
    str_template_c(const C* text);  // NOLINT: implicit like a literal
    str_template_c(const C* text, std::uint32_t count);
    // Concatenation of two ranges.
    str_template_c(const C* a, std::uint32_t count_a, const C* b, std::uint32_t count_b);
    str_template_c(const str_template_c& other) noexcept : block_(other.block_) {
        if (block_ != nullptr) ++block_->refs;
    }
    str_template_c(str_template_c&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
    ~str_template_c() { release(); }

    // From the other width, through the ANSI code page. A 16-bit string also
    // comes from a zero-terminated 8-bit text.
    explicit str_template_c(const str_template_c<other_char, A>& other);
    str_template_c(const other_char* text, std::uint32_t count);
    explicit str_template_c(const other_char* text);

    str_template_c& operator=(const str_template_c& other) noexcept {
        if (block_ != other.block_) {
            if (other.block_ != nullptr) ++other.block_->refs;
            release();
            block_ = other.block_;
        }
        return *this;
    }
    str_template_c& operator=(str_template_c&& other) noexcept {
        if (this != &other) {
            release();
            block_ = other.block_;
            other.block_ = nullptr;
        }
        return *this;
    }
    str_template_c& operator=(const C* text) {
        assign(text);
        return *this;
    }

    // --- reading -----------------------------------------------------------
    std::uint32_t length() const { return block_ != nullptr ? block_->length : 0; }
    bool empty() const { return block_ == nullptr || block_->length == 0; }
    const C* c_str() const { return block_ != nullptr ? block_->chars() : empty_text(); }
    C operator[](std::uint32_t i) const { return c_str()[i]; }
    // The block's capacity in characters (0 for a null string) and count of
    // holders, for the callers that size work by them.
    std::uint32_t capacity() const { return block_ != nullptr ? block_->capacity : 0; }
    std::int32_t ref_count() const { return block_ != nullptr ? block_->refs : 0; }
    bool shares_block_with(const str_template_c& other) const {
        return block_ != nullptr && block_ == other.block_;
    }

    bool equals(const C* text) const;
    bool equals(const C* text, std::uint32_t count) const;
    bool equals(const str_template_c& other) const {
        const block_s* a = block_;
        const block_s* b = other.block_;
        if (a == b) return true;
        const std::uint32_t n = a != nullptr ? a->length : 0;
        if (n != (b != nullptr ? b->length : 0)) return false;
        return n == 0 || std::memcmp(a->chars(), b->chars(), n * sizeof(C)) == 0;
    }
    bool operator==(const str_template_c& other) const { return equals(other); }
    bool operator==(const C* text) const { return equals(text); }
    bool operator!=(const str_template_c& other) const { return !equals(other); }
    bool operator!=(const C* text) const { return !equals(text); }

    // True when the string begins with the text (on a null string only for an
    // empty text) or with the other string's characters.
    bool starts_with(const C* text) const;
    bool starts_with(const str_template_c& other) const;
    bool begins_with(const C* text) const { return starts_with(text); }
    bool ends_with(const C* text) const;

    // First position of a character, or -1.
    std::int32_t index_of(C c) const { return find_char(0, c); }
    std::int32_t find_char(std::uint32_t start, C c) const;
    // First position at or after start where count characters occur, or -1
    // (also when the match would run past the end; an empty pattern on a
    // non-empty string finds nothing; on a null string 0 for start 0 and
    // count 0).
    std::int32_t find(std::uint32_t start, const C* pattern, std::uint32_t count) const;

    // Copies of [from, end) and [from, to). Positions beyond the string are
    // clamped to its end; a null string gives a null result.
    str_template_c mid(std::uint32_t from) const;
    str_template_c mid(std::uint32_t from, std::uint32_t to) const;

    // At the first character equal to c (or in the set): before gets the text
    // in front of it and after the text behind it. When none occurs, before
    // shares the whole string and after is emptied.
    void split_at(C c, str_template_c& before, str_template_c& after) const;
    void split_at_any(const C* set, str_template_c& before, str_template_c& after) const;

    // --- changing ----------------------------------------------------------
    void assign(const C* text);
    void assign(const C* text, std::uint32_t count);
    void append(const str_template_c& other);
    void append(const C* text);
    void append(const C* text, std::uint32_t count) {
        // The common case in place: an unshared block with room to spare and
        // a text from elsewhere.
        if (block_ != nullptr && block_->refs == 1 && block_->length + count + 1 < block_->capacity &&
            !points_into(text)) {
            C* end = block_->chars() + block_->length;
            std::memcpy(end, text, count * sizeof(C));
            block_->length += count;
            end[count] = 0;
            return;
        }
        append_slow(text, count);
    }
    void append(C c) {
        // The common case in place: an unshared block with room to spare.
        if (block_ != nullptr && block_->refs == 1 && block_->length + 2 < block_->capacity) {
            C* chars = block_->chars();
            chars[block_->length] = c;
            chars[++block_->length] = 0;
            return;
        }
        append_slow(c);
    }
    str_template_c& operator+=(const str_template_c& other) {
        append(other);
        return *this;
    }
    str_template_c& operator+=(const C* text) {
        append(text);
        return *this;
    }
    str_template_c& operator+=(C c) {
        append(c);
        return *this;
    }

    // Positions and counts are clamped to the string.
    void insert(std::uint32_t position, const C* text, std::uint32_t count);
    void erase(std::uint32_t position, std::uint32_t count);
    void replace(std::uint32_t position, std::uint32_t count, const C* text, std::uint32_t count2);
    // Every occurrence of from by to; the search resumes behind the inserted
    // text, so "aaaa" with "aa" by "a" gives "aa".
    void replace_all(const str_template_c& from, const str_template_c& to);

    // Length n; the first min(n, old length) characters stay, new ones are 0.
    void resize(std::uint32_t n);
    // Room for n characters (terminator included) without reallocation.
    void reserve(std::uint32_t n);
    void clear();
    // The characters for writing (after resize); makes the block unshared.
    // Null for a null string.
    C* writable_data();

    // Removes spaces, tabs, CR and LF at both ends.
    void trim();
    // Removes trailing occurrences of c.
    void trim_right(C c);
    // Lower-cases from a position to the end.
    void to_lower(std::uint32_t from = 0);
    void lower_from(std::uint32_t from) { to_lower(from); }

    // --- delimited fields ------------------------------------------------
    // Start of field n (0-based): just after the n-th delimiter character.
    std::uint32_t GetPosPar(std::int32_t n, const C* delimiters) const;
    // Length of the field that starts at position.
    std::uint32_t GetLenPar(std::uint32_t position, const C* delimiters) const;
    str_template_c GetPar(std::int32_t n, const C* delimiters) const;
    // Field n as a signed integer; 0 when absent or not a number.
    std::int32_t GetIntPar(std::int32_t n, const C* delimiters) const;
    // Splits at the first delimiter and reads both halves as signed integers,
    // each replaced by its default when it does not parse; with no delimiter
    // the whole text is a and b takes its default.
    void get_int_pair(std::int32_t& a, std::int32_t& b, const C* delimiters, std::int32_t default_a,
                      std::int32_t default_b) const;

    // --- numbers (notations in number_text.h) -----------------------------
    // The text as a signed integer, or the default when empty or no number.
    std::int32_t to_int(std::int32_t default_value) const;
    // The text from start as an unsigned integer, or the default.
    std::uint32_t to_uint(std::uint32_t start, std::uint32_t default_value) const;
    // An optional '-' and an unsigned decimal; 0 or the default when bad.
    float to_float() const;
    float to_float(float default_value) const;
    // Lenient: digits before the first '.' form the integer part, digits
    // after it the fraction, everything else is skipped, and any '-' in the
    // text negates; an empty text is 0.
    double to_double() const;
    void from_int(std::int32_t value);
    void from_uint(std::uint32_t value);
    void append_int(std::int32_t value);
    void append_uint(std::uint32_t value);
    // The value rounded to digits significant digits, never in exponent
    // notation, without trailing zeros (12.5, 0.05, 123456790).
    void append_float(double value, std::int32_t digits);
    // Empties the string and appends the value with 8 significant digits.
    void from_float(float value);

private:
    static const C* empty_text() {
        static const C nothing[1] = {0};
        return nothing;
    }
    static block_s* new_block(std::uint32_t length);
    void release() {
        if (block_ == nullptr) return;
        if (block_->refs <= 1)
            A::free(block_);
        else
            --block_->refs;
        block_ = nullptr;
    }
    // Makes the block unshared with room for need characters (terminator
    // included), keeping the first keep characters. Answers the characters.
    C* own(std::uint32_t need, std::uint32_t keep);
    void append_slow(C c);
    void append_slow(const C* text, std::uint32_t count);
    void set_length(std::uint32_t n) {
        block_->length = n;
        block_->chars()[n] = 0;
    }
    bool points_into(const C* p) const {
        return block_ != nullptr && p >= block_->chars() && p < block_->chars() + block_->capacity;
    }
    template <class Match>
    void split_where(Match match, str_template_c& before, str_template_c& after) const;

    template <class, class>
    friend class str_template_c;

    block_s* block_ = nullptr;
};

template <class C, class A>
str_template_c<C, A> operator+(const str_template_c<C, A>& a, const str_template_c<C, A>& b) {
    return str_template_c<C, A>(a.c_str(), a.length(), b.c_str(), b.length());
}
template <class C, class A>
str_template_c<C, A> operator+(const str_template_c<C, A>& a, const C* b) {
    return str_template_c<C, A>(a.c_str(), a.length(), b, static_cast<std::uint32_t>(std::char_traits<C>::length(b)));
}
template <class C, class A>
str_template_c<C, A> operator+(const C* a, const str_template_c<C, A>& b) {
    return str_template_c<C, A>(a, static_cast<std::uint32_t>(std::char_traits<C>::length(a)), b.c_str(), b.length());
}

// True when a comes before b in unsigned byte order.
bool str_less(const str_template_c<char>& a, const str_template_c<char>& b);

extern template class str_template_c<char>;
extern template class str_template_c<char16_t>;

}  // namespace servlib
