// Arrays of strings: str_array_c (8-bit) and wstr_array_c (16-bit). Each is an
// owning pointer array of granule 8 whose elements hold one string each,
// with splitting, joining and searching.
#pragma once

#include "engine/servlib/memory/servarray.h"
#include "engine/servlib/text/str.h"

#include <cstdint>

namespace servlib {

template <class C>
class str_array_T {
public:
    using string_t = str_template_c<C>;
    struct holder_s {
        string_t str;
    };

    str_array_T() = default;
    str_array_T(const string_t& text, C delimiter) { split(text, delimiter); }

    std::uint32_t count() const { return items_.count(); }

    // Replaces the content by the pieces between the delimiters: n
    // delimiters give n + 1 pieces, empty ones included; an empty text gives
    // none.
    void split(const string_t& text, C delimiter);
    // Appends the pieces between occurrences of the separator text; the text
    // after the last occurrence is always the last piece.
    void split(const string_t& text, const C* separator);
    // Appends the pieces between any of the characters of a set (a
    // null-terminated list) and appends to `met` the character that ended
    // each piece: n separators met give n + 1 pieces, empty ones included,
    // and join_with(met) gives the text back.
    void split_any_of(const string_t& text, const C* separators, string_t& met);

    // Appends a holder sharing the string; answers its index.
    std::uint32_t add(const string_t& text);
    // The string at i. A bad index is reported ("get: out of range of string
    // array <a|b|...>", then "get: out of range of array") and answers an
    // empty string.
    const string_t& get(std::uint32_t i) const;
    const string_t& operator[](std::uint32_t i) const { return get(i); }
    // Appends empty strings until index i exists; the string at i.
    string_t& get_grow(std::uint32_t i);
    void set_str(std::uint32_t i, const string_t& text);

    // Index of the first element equal to the text, or -1.
    std::int32_t find(const C* text) const;
    std::int32_t find(const string_t& text) const;

    // Elements from..to-1 joined with the separator; to < 0 means the count;
    // from >= to gives an empty string.
    string_t join(C separator, std::int32_t from, std::int32_t to) const;
    // Every element, element k followed by separators[k] while the
    // separators last.
    string_t join_with(const string_t& separators) const;

    void trim_all();
    void truncate(std::uint32_t i) { items_.truncate(i); }
    void remove_at(std::uint32_t i) { items_.destroy_at(i); }

private:
    servarray_c<holder_s, 8, true> items_;
};

using str_array_c = str_array_T<char>;
using wstr_array_c = str_array_T<char16_t>;

extern template class str_array_T<char>;
extern template class str_array_T<char16_t>;

}  // namespace servlib
