/*
 * Cuts strings into pieces held one per heap-allocated holder, and searches, edits and joins those
 * pieces again. The splitters and the plain add all end in a push of a new holder that shares or
 * copies text, and the array owns the holders. Splitting by one character starts from an emptied
 * array, while the other two splitters append to what is there.
 */
#include "engine/servlib/text/str_array.h"

#include <string>

namespace servlib {

template <class C>
void str_array_T<C>::split(const string_t& text, C delimiter) {
    items_.truncate(0);
    const std::uint32_t n = text.length();
    if (n == 0) return;
    const C* s = text.c_str();
    std::uint32_t start = 0;
    for (;;) {
        const std::int32_t found = text.find_char(start, delimiter);
        if (found < 0) {
            // With no delimiter met, the piece shares the caller's block; otherwise the tail is
            // copied.
            add(start == 0 ? text : string_t(s + start, n - start));
            return;
        }
        add(string_t(s + start, static_cast<std::uint32_t>(found) - start));
        start = static_cast<std::uint32_t>(found) + 1;
    }
}

template <class C>
void str_array_T<C>::split(const string_t& text, const C* separator) {
    // A null or empty separator skips the search, so the whole text becomes one piece. An empty
    // text also adds one empty piece here, unlike the single-character split.
    const std::uint32_t sep = separator != nullptr ? static_cast<std::uint32_t>(std::char_traits<C>::length(separator)) : 0;
    const C* s = text.c_str();
    const std::uint32_t n = text.length();
    std::uint32_t start = 0;
    if (sep != 0) {
        for (std::int32_t found; (found = text.find(start, separator, sep)) >= 0;) {
            add(string_t(s + start, static_cast<std::uint32_t>(found) - start));
            // Resumes behind the whole separator, so matches never overlap: "aaa" by "aa" gives ""
            // and "a".
            start = static_cast<std::uint32_t>(found) + sep;
        }
    }
    add(string_t(s + start, n - start));
}

template <class C>
std::uint32_t str_array_T<C>::add(const string_t& text) {
    return items_.push(new holder_s{text});
}

template <class C>
const typename str_array_T<C>::string_t& str_array_T<C>::get(std::uint32_t i) const {
    if (i < items_.count()) return items_.data()[i]->str;
    // Name the whole content, then report the range as every array does.
    str_template_c<char> message("get: out of range of string array <");
    for (std::uint32_t k = 0; k < items_.count(); ++k) {
        if (k != 0) message.append('|');
        if constexpr (sizeof(C) == 1)
            message.append(items_.data()[k]->str);
        else
            message.append(str_template_c<char>(items_.data()[k]->str));
    }
    message.append('>');
    error_hook(message.c_str());
    // Called only for its own range report; the result is dropped.
    items_.get(i);
    // Static, because the returned reference must outlive the call.
    static const string_t nothing;
    return nothing;
}

template <class C>
typename str_array_T<C>::string_t& str_array_T<C>::get_grow(std::uint32_t i) {
    while (items_.count() <= i) items_.push(new holder_s{});
    return items_.data()[i]->str;
}

template <class C>
void str_array_T<C>::set_str(std::uint32_t i, const string_t& text) {
    if (holder_s* h = items_.get(i)) h->str = text;
}

template <class C>
std::int32_t str_array_T<C>::find(const C* text) const {
    for (std::uint32_t k = 0; k < items_.count(); ++k)
        if (items_.data()[k]->str.equals(text)) return static_cast<std::int32_t>(k);
    return -1;
}

template <class C>
std::int32_t str_array_T<C>::find(const string_t& text) const {
    for (std::uint32_t k = 0; k < items_.count(); ++k)
        if (items_.data()[k]->str.equals(text)) return static_cast<std::int32_t>(k);
    return -1;
}

template <class C>
void str_array_T<C>::split_any_of(const string_t& text, const C* separators, string_t& met) {
    const C* s = text.c_str();
    const std::uint32_t n = text.length();
    const std::size_t set = separators != nullptr ? std::char_traits<C>::length(separators) : 0;
    std::uint32_t start = 0;
    for (std::uint32_t i = 0; i < n && set != 0; ++i) {
        if (std::char_traits<C>::find(separators, set, s[i]) == nullptr) continue;
        add(string_t(s + start, i - start));
        // Grows in step with the pieces: "a,b;c" with the set ",;" gives a, b, c and appends ",;".
        // Neither the array nor met is cleared, so join_with pairs them correctly only if both
        // started empty.
        met.append(s[i]);
        start = i + 1;
    }
    add(string_t(s + start, n - start));
}

template <class C>
typename str_array_T<C>::string_t str_array_T<C>::join_with(const string_t& separators) const {
    string_t result;
    const std::uint32_t n = items_.count();
    for (std::uint32_t k = 0; k < n; ++k) {
        result.append(items_.data()[k]->str);
        // The bound lets the last piece go without a separator when there is one fewer than
        // elements.
        if (k < separators.length()) result.append(separators[k]);
    }
    return result;
}

template <class C>
typename str_array_T<C>::string_t str_array_T<C>::join(C separator, std::int32_t from, std::int32_t to) const {
    const std::int32_t n = static_cast<std::int32_t>(items_.count());
    if (to < 0 || to > n) to = n;
    if (from < 0) from = 0;
    string_t result;
    for (std::int32_t k = from; k < to; ++k) {
        // Compared with the clamped from, so no separator leads: of three elements, from 1 and to
        // -1 join elements 1 and 2.
        if (k != from) result.append(separator);
        result.append(items_.data()[k]->str);
    }
    return result;
}

template <class C>
void str_array_T<C>::trim_all() {
    for (std::uint32_t k = 0; k < items_.count(); ++k) items_.data()[k]->str.trim();
}

// The header declares these two instantiations extern, so their member code must be generated
// here.
template class str_array_T<char>;
template class str_array_T<char16_t>;

}  // namespace servlib
