/*
 * Implements a reference-counted string for char and char16_t that copies its text only when a
 * shared one is changed. A string holds either no block, which reads as empty, or a block with a
 * length, a capacity, a reference count and the characters. Changing methods first get a block of
 * their own, mostly through own, then write the characters and last set the length, because own
 * may leave a different length in the block. Source text that lies inside the string itself is
 * copied aside before the block can move. The readers of delimited fields all rest on one scan for
 * a field's start and one for its length.
 */
#include "engine/servlib/text/str.h"

#include "engine/servlib/text/number_text.h"
#include "engine/servlib/servlib.h"
#include "platform/win/codepage.h"

#include <algorithm>
#include <bit>
#include <string>

namespace servlib {

namespace {

// Path named by the string assertion reports.
constexpr const char* str_header_path = "engine/servlib/text/str.h";
// The lines those reports name: reported values that callers and logs rely
// on, not positions in this file.
constexpr int str_null_text_line = 873;
constexpr int str_missing_delimiter_line = 2875;

// Reads up to the terminator, so callers must rule out null first.
template <class C>
std::uint32_t text_length(const C* text) {
    return static_cast<std::uint32_t>(std::char_traits<C>::length(text));
}

// The set is a zero-terminated list of characters, so the character 0 is never found in it.
template <class C>
bool is_in_set(C c, const C* set) {
    for (; *set != 0; ++set)
        if (*set == c) return true;
    return false;
}

template <class C>
bool is_blank(C c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

// Null counts as the empty text, and the result of strcmp is reduced to exactly -1, 0 or 1.
int str_compare(const char* a, const char* b) {
    const int r = std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "");
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// The two sides treat null differently: a null first text equals "", but a null second text equals
// nothing, not even another null.
bool str_equal(const char* a, const char* b) {
    if (b == nullptr) return false;
    return std::strcmp(a != nullptr ? a : "", b) == 0;
}

// Compares the common length as unsigned bytes and lets the shorter text win a tie, so "ab" sorts
// before "abc". Lengths are used instead of terminators, so zeros inside a text take part.
bool str_less(const str_template_c<char>& a, const str_template_c<char>& b) {
    const std::uint32_t n = std::min(a.length(), b.length());
    const int r = std::memcmp(a.c_str(), b.c_str(), n);
    return r < 0 || (r == 0 && a.length() < b.length());
}

// ---------------------------------------------------------------------------

template <class C, class A>
std::uint32_t str_template_c<C, A>::capacity_for(std::uint32_t n) {
    // Units to allocate for n characters, terminator included. The block grows in powers of two,
    // so repeated appends seldom reallocate: n = 11 gives 16, n = 12 needs 17 and gives 32. The
    // sum is made in 64 bits so that it cannot wrap.
    if constexpr (sizeof(C) == 1) {
        return static_cast<std::uint32_t>(std::max<std::uint64_t>(16, std::bit_ceil(std::uint64_t{n} + 5)));
    } else {
        // Here the power of two is counted in bytes and halved into units: n = 5 needs 16 bytes
        // and gives 8 units, n = 6 needs 18 and gives 16.
        return static_cast<std::uint32_t>(
            std::max<std::uint64_t>(16, std::bit_ceil(2 * std::uint64_t{n} + 6)) / 2);
    }
}

// The caller becomes the single owner of the block. The length and terminator are set already, but
// the characters before the terminator are uninitialized and must be filled.
template <class C, class A>
typename str_template_c<C, A>::block_s* str_template_c<C, A>::new_block(std::uint32_t length) {
    const std::uint32_t capacity = capacity_for(length);
    auto* block = static_cast<block_s*>(A::alloc(static_cast<std::uint32_t>(sizeof(block_s) + capacity * sizeof(C))));
    block->length = length;
    block->capacity = capacity;
    block->refs = 1;
    block->chars()[length] = 0;
    return block;
}

// Makes this string the sole owner of a block with room for need units, terminator included, and
// keeps the first keep characters. Callers must set the length afterwards: a fresh block carries
// the requested length, a reused one still has its old length.
template <class C, class A>
C* str_template_c<C, A>::own(std::uint32_t need, std::uint32_t keep) {
    if (block_ == nullptr) {
        block_ = new_block(need - 1);
    } else if (block_->refs >= 2) {
        block_s* fresh = new_block(std::max(need - 1, keep));
        std::memcpy(fresh->chars(), block_->chars(), keep * sizeof(C));
        // At least one other string still holds the old block, so dropping this reference never
        // has to free it.
        --block_->refs;
        block_ = fresh;
    } else if (need >= block_->capacity) {
        // Growth starts when need reaches the capacity, not only beyond it: 15 narrow characters
        // need 16 units, so a block of 16 grows to 32. The block may move, which makes earlier
        // character pointers stale.
        const std::uint32_t capacity = capacity_for(need);
        block_ = static_cast<block_s*>(A::realloc(block_, static_cast<std::uint32_t>(sizeof(block_s) + capacity * sizeof(C))));
        block_->capacity = capacity;
    }
    return block_->chars();
}

template <class C, class A>
str_template_c<C, A>::str_template_c(const C* text) {
    if (text == nullptr) {
        report_assertion(str_header_path, str_null_text_line);
        return;
    }
    assign(text, text_length(text));
}

template <class C, class A>
str_template_c<C, A>::str_template_c(const C* text, std::uint32_t count) {
    assign(text, count);
}

// Joins two texts with a single allocation; when both are empty no block is made.
template <class C, class A>
str_template_c<C, A>::str_template_c(const C* a, std::uint32_t count_a, const C* b, std::uint32_t count_b) {
    const std::uint32_t n = count_a + count_b;
    if (n == 0) return;
    block_ = new_block(n);
    std::memcpy(block_->chars(), a, count_a * sizeof(C));
    std::memcpy(block_->chars() + count_a, b, count_b * sizeof(C));
}

template <class C, class A>
str_template_c<C, A>::str_template_c(const str_template_c<other_char, A>& other)
    : str_template_c(other.c_str(), other.length()) {}

template <class C, class A>
str_template_c<C, A>::str_template_c(const other_char* text) {
    if (text == nullptr) {
        report_assertion(str_header_path, str_null_text_line);
        return;
    }
    *this = str_template_c(text, text_length(text));
}

// Converts between the narrow and wide forms. The first block assumes one output unit per input
// unit, and the count the conversion returns becomes the length.
template <class C, class A>
str_template_c<C, A>::str_template_c(const other_char* text, std::uint32_t count) {
    if (count == 0) return;
    block_ = new_block(count);
    if constexpr (sizeof(C) == 2) {
        set_length(mb_to_wide(block_->chars(), count + 1, text, count));
    } else {
        std::uint32_t n = wide_to_mb(block_->chars(), count + 1, text, count);
        if (n == 0) {
            // A code page with multi-byte characters may need more room.
            const int need = platform::WideCharToMultiByte(platform::CP_ACP, 0, text, static_cast<int>(count),
                                                           nullptr, 0, nullptr, nullptr);
            // For example, three characters of two bytes each need 6 bytes, more than the 3 first
            // allowed for, so a larger block replaces the first one. If the size asked for is no
            // larger than count, there is no second try and the string ends up empty.
            if (need > static_cast<int>(count)) {
                release();
                block_ = new_block(static_cast<std::uint32_t>(need));
                n = wide_to_mb(block_->chars(), static_cast<std::uint32_t>(need) + 1, text, count);
            }
        }
        set_length(n);
    }
}

// --- reading -----------------------------------------------------------------

template <class C, class A>
bool str_template_c<C, A>::equals(const C* text) const {
    if (text == nullptr) return empty();
    const C* s = c_str();
    const std::uint32_t n = length();
    for (std::uint32_t i = 0; i < n; ++i)
        if (s[i] != text[i]) return false;
    return text[n] == 0;
}

template <class C, class A>
bool str_template_c<C, A>::equals(const C* text, std::uint32_t count) const {
    return count == length() && (count == 0 || mem_equal(c_str(), text, count * sizeof(C)));
}

template <class C, class A>
bool str_template_c<C, A>::starts_with(const C* text) const {
    if (text == nullptr) return true;
    const C* s = c_str();
    const std::uint32_t n = length();
    std::uint32_t i = 0;
    for (; text[i] != 0; ++i)
        if (i >= n || s[i] != text[i]) return false;
    return true;
}

template <class C, class A>
bool str_template_c<C, A>::starts_with(const str_template_c& other) const {
    const std::uint32_t n = other.length();
    return n <= length() && mem_equal(c_str(), other.c_str(), n * sizeof(C));
}

template <class C, class A>
bool str_template_c<C, A>::ends_with(const C* text) const {
    const std::uint32_t n = text != nullptr ? text_length(text) : 0;
    if (n > length()) return false;
    return mem_equal(c_str() + (length() - n), text, n * sizeof(C));
}

template <class C, class A>
std::int32_t str_template_c<C, A>::find_char(std::uint32_t start, C c) const {
    const C* s = c_str();
    for (std::uint32_t i = start, n = length(); i < n; ++i)
        if (s[i] == c) return static_cast<std::int32_t>(i);
    return -1;
}

template <class C, class A>
std::int32_t str_template_c<C, A>::find(std::uint32_t start, const C* pattern, std::uint32_t count) const {
    const std::uint32_t n = length();
    // An empty pattern is found only in an empty string at start 0; in a string with text it gives
    // -1.
    if (n == 0) return start == 0 && count == 0 ? 0 : -1;
    // Testing start > n first keeps the unsigned n - start from wrapping, and the last test
    // guarantees that last below is not less than start.
    if (count == 0 || start > n || count > n - start) return -1;
    const C* s = c_str();
    for (std::uint32_t i = start, last = n - count; i <= last; ++i)
        if (s[i] == pattern[0] && mem_equal(s + i, pattern, count * sizeof(C))) return static_cast<std::int32_t>(i);
    return -1;
}

template <class C, class A>
str_template_c<C, A> str_template_c<C, A>::mid(std::uint32_t from) const {
    return mid(from, length());
}

// Copies the characters from from up to, but not including, to. Both ends are clamped, so "abcdef"
// with 2 and 4 gives "cd", while 5 and 2 gives an empty string.
template <class C, class A>
str_template_c<C, A> str_template_c<C, A>::mid(std::uint32_t from, std::uint32_t to) const {
    const std::uint32_t n = length();
    to = std::min(to, n);
    from = std::min(from, to);
    return str_template_c(c_str() + from, to - from);
}

// Cuts at the first matching character, which goes into neither part: "a,b,c" cut at ',' gives "a"
// and "b,c". Without a match, before takes the whole text and after becomes empty.
template <class C, class A>
template <class Match>
void str_template_c<C, A>::split_where(Match match, str_template_c& before, str_template_c& after) const {
    const str_template_c self = *this;  // before or after may be this string
    const C* s = self.c_str();
    const std::uint32_t n = self.length();
    for (std::uint32_t i = 0; i < n; ++i) {
        if (match(s[i])) {
            before = self.mid(0, i);
            after = self.mid(i + 1);
            return;
        }
    }
    before = self;
    after.clear();
}

template <class C, class A>
void str_template_c<C, A>::split_at(C c, str_template_c& before, str_template_c& after) const {
    split_where([c](C x) { return x == c; }, before, after);
}

template <class C, class A>
void str_template_c<C, A>::split_at_any(const C* set, str_template_c& before, str_template_c& after) const {
    split_where([set](C x) { return set != nullptr && is_in_set(x, set); }, before, after);
}

// --- changing ----------------------------------------------------------------

template <class C, class A>
void str_template_c<C, A>::clear() {
    if (block_ == nullptr) return;
    // A shared block is only let go, since its text belongs to the other strings too; a block of
    // its own is kept for reuse.
    if (block_->refs >= 2)
        release();
    else
        set_length(0);
}

template <class C, class A>
void str_template_c<C, A>::assign(const C* text) {
    assign(text, text != nullptr ? text_length(text) : 0);
}

template <class C, class A>
void str_template_c<C, A>::assign(const C* text, std::uint32_t count) {
    if (count == 0) {
        clear();
        return;
    }
    if (points_into(text)) {
        // The text is part of this string: take it before the block changes.
        const std::basic_string<C> copy(text, count);
        assign(copy.data(), count);
        return;
    }
    // Nothing of the old text is needed, so a shared block is replaced without copying its
    // characters.
    C* chars = own(count + 1, 0);
    std::memcpy(chars, text, count * sizeof(C));
    set_length(count);
}

template <class C, class A>
void str_template_c<C, A>::append(const str_template_c& other) {
    if (block_ == nullptr) {
        *this = other;  // appending to nothing shares the other block
        return;
    }
    append(other.c_str(), other.length());
}

template <class C, class A>
void str_template_c<C, A>::append(const C* text) {
    if (text != nullptr) append(text, text_length(text));
}

template <class C, class A>
void str_template_c<C, A>::append_slow(const C* text, std::uint32_t count) {
    if (count == 0) return;
    if (points_into(text)) {
        const std::basic_string<C> copy(text, count);
        append(copy.data(), count);
        return;
    }
    const std::uint32_t n = length();
    // The n old characters are kept and the new ones go right behind them, over the old
    // terminator.
    C* chars = own(n + count + 1, n);
    std::memcpy(chars + n, text, count * sizeof(C));
    set_length(n + count);
}

template <class C, class A>
void str_template_c<C, A>::append_slow(C c) {
    const std::uint32_t n = length();
    C* chars = own(n + 2, n);
    chars[n] = c;
    set_length(n + 1);
}

template <class C, class A>
void str_template_c<C, A>::insert(std::uint32_t position, const C* text, std::uint32_t count) {
    if (block_ == nullptr)
        assign(text, count);  // on a null string the result is the inserted text
    else
        replace(position, 0, text, count);
}

template <class C, class A>
void str_template_c<C, A>::erase(std::uint32_t position, std::uint32_t count) {
    replace(position, count, nullptr, 0);
}

// Replaces count characters at position with count2 new ones; inserting and erasing are the cases
// where one of the counts is 0. A position past the end is clamped to the end, and a string
// without a block is left unchanged, which is why insert handles that case itself.
template <class C, class A>
void str_template_c<C, A>::replace(std::uint32_t position, std::uint32_t count, const C* text, std::uint32_t count2) {
    const std::uint32_t n = length();
    position = std::min(position, n);
    count = std::min(count, n - position);
    if (block_ == nullptr || (count == 0 && count2 == 0)) return;
    if (points_into(text)) {
        const std::basic_string<C> copy(text, count2);
        replace(position, count, copy.data(), count2);
        return;
    }
    const std::uint32_t result = n - count + count2;
    const std::uint32_t tail = n - position - count;
    // A shared text is built anew from head, new text and tail, which saves copying the part that
    // is replaced.
    if (block_->refs >= 2) {
        block_s* fresh = new_block(result);
        std::memcpy(fresh->chars(), block_->chars(), position * sizeof(C));
        if (count2 != 0) std::memcpy(fresh->chars() + position, text, count2 * sizeof(C));
        std::memcpy(fresh->chars() + position + count2, block_->chars() + position + count, tail * sizeof(C));
        --block_->refs;
        block_ = fresh;
    } else {
        // The block must hold the old text as well as the result while the tail moves. In
        // "abcdef", replacing 1 character at 2 with "XY" moves "def" from 3 to 4 and gives
        // "abXYdef". The tail has to move first, or the "Y" would overwrite the "d".
        C* chars = own(std::max(result, n) + 1, n);
        std::memmove(chars + position + count2, chars + position + count, tail * sizeof(C));
        if (count2 != 0) std::memcpy(chars + position, text, count2 * sizeof(C));
    }
    set_length(result);
}

template <class C, class A>
void str_template_c<C, A>::replace_all(const str_template_c& from, const str_template_c& to) {
    const str_template_c pattern = from, replacement = to;  // either may be this string
    const std::uint32_t fl = pattern.length();
    if (empty() || fl == 0 || length() < fl) return;
    std::uint32_t position = 0;
    for (;;) {
        const std::int32_t found = find(position, pattern.c_str(), fl);
        if (found < 0) break;
        replace(static_cast<std::uint32_t>(found), fl, replacement.c_str(), replacement.length());
        // Going on behind the inserted text keeps a replacement that contains the pattern from
        // being replaced again without end: "aa" with "a" turned into "ab" gives "abab".
        position = static_cast<std::uint32_t>(found) + replacement.length();
    }
}

template <class C, class A>
void str_template_c<C, A>::resize(std::uint32_t n) {
    const std::uint32_t old = length();
    // Done here and not through own, which would copy the whole old text even when the string
    // shrinks.
    if (block_ != nullptr && block_->refs >= 2) {
        block_s* fresh = new_block(n);
        std::memcpy(fresh->chars(), block_->chars(), std::min(n, old) * sizeof(C));
        --block_->refs;
        block_ = fresh;
    } else {
        own(n + 1, old);
    }
    // Characters gained by growing are set to zero, because the block's memory is uninitialized
    // there.
    if (n > old) std::memset(block_->chars() + old, 0, (n - old) * sizeof(C));
    set_length(n);
}

template <class C, class A>
void str_template_c<C, A>::reserve(std::uint32_t n) {
    const std::uint32_t old = length();
    own(std::max(n, old + 1), old);
    // Puts the real length back, since a fresh block carries the reserved one: reserving 20 on a
    // string without a block makes one of length 19.
    set_length(old);
}

// Gives a pointer through which the text can be changed without touching strings that shared the
// block. It is null for a string without a block.
template <class C, class A>
C* str_template_c<C, A>::writable_data() {
    if (block_ == nullptr) return nullptr;
    const std::uint32_t n = length();
    return own(n + 1, n);
}

template <class C, class A>
void str_template_c<C, A>::trim() {
    const C* s = c_str();
    std::uint32_t end = length();
    while (end > 0 && is_blank(s[end - 1])) --end;
    // An all-blank text ends here, so the scan from the front below is sure to meet a character
    // that stops it.
    if (end == 0) {
        clear();
        return;
    }
    std::uint32_t start = 0;
    while (is_blank(s[start])) ++start;
    // The tail goes first so that erase has less to move; start counts from the front and stays
    // valid. "  ab " is cut to "  ab", then to "ab".
    if (end != length()) resize(end);
    if (start != 0) erase(0, start);
}

template <class C, class A>
void str_template_c<C, A>::trim_right(C c) {
    const C* s = c_str();
    std::uint32_t end = length();
    while (end > 0 && s[end - 1] == c) --end;
    if (end != length()) resize(end);
}

template <class C, class A>
void str_template_c<C, A>::to_lower(std::uint32_t from) {
    const std::uint32_t n = length();
    if (from >= n) return;
    // Takes sole ownership before writing, so that strings sharing the text keep their case.
    C* chars = own(n + 1, n);
    if constexpr (sizeof(C) == 1)
        str_lower(chars + from, n - from);
    else
        wstr_lower(chars + from, n - from);
}

// --- delimited fields ------------------------------------------------------

template <class C, class A>
std::uint32_t str_template_c<C, A>::GetPosPar(std::int32_t n, const C* delimiters) const {
    if (n < 1) return 0;
    const C* s = c_str();
    std::uint32_t after_last = 0;
    std::int32_t seen = 0;
    for (std::uint32_t i = 0, len = length(); i < len; ++i) {
        if (delimiters != nullptr && is_in_set(s[i], delimiters)) {
            after_last = i + 1;
            if (++seen == n) return after_last;
        }
    }
    report_assertion(str_header_path, str_missing_delimiter_line);
    return after_last;
}

template <class C, class A>
std::uint32_t str_template_c<C, A>::GetLenPar(std::uint32_t position, const C* delimiters) const {
    const std::uint32_t n = length();
    // A position equal to the length is valid: it is the empty field behind a closing delimiter.
    // The tests below still bound the scan if the hook returns.
    if (n == 0 || delimiters == nullptr || delimiters[0] == 0 || position > n) error_hook("GetLenPar failed");
    if (position >= n) return 0;
    const C* s = c_str();
    std::uint32_t end = position;
    while (end < n && !(delimiters != nullptr && is_in_set(s[end], delimiters))) ++end;
    return end - position;
}

template <class C, class A>
str_template_c<C, A> str_template_c<C, A>::GetPar(std::int32_t n, const C* delimiters) const {
    const std::uint32_t position = GetPosPar(n, delimiters);
    return mid(position, position + GetLenPar(position, delimiters));
}

template <class C, class A>
std::int32_t str_template_c<C, A>::GetIntPar(std::int32_t n, const C* delimiters) const {
    const std::uint32_t position = GetPosPar(n, delimiters);
    const std::uint32_t count = GetLenPar(position, delimiters);
    std::int32_t value = 0;
    // A field that does not parse gives 0, the same as a field that holds 0.
    if (!detail::parse_int(c_str() + position, count, true, value)) return 0;
    return value;
}

template <class C, class A>
void str_template_c<C, A>::get_int_pair(std::int32_t& a, std::int32_t& b, const C* delimiters, std::int32_t default_a,
                                        std::int32_t default_b) const {
    const C* s = c_str();
    const std::uint32_t n = length();
    std::uint32_t split = 0;
    while (split < n && !(delimiters != nullptr && is_in_set(s[split], delimiters))) ++split;
    // The defaults are set first, so each number that is missing or does not parse keeps its own
    // default.
    a = default_a;
    b = default_b;
    std::int32_t value = 0;
    if (detail::parse_int(s, split, true, value)) a = value;
    if (split < n) {
        value = 0;
        // The second number is parsed from everything behind the first delimiter, not just up to
        // the next one.
        if (detail::parse_int(s + split + 1, n - split - 1, true, value)) b = value;
    }
}

// The member templates are defined in this source file, so other files can link only against the
// instantiations made here; a further character type or allocator needs its own line.
template class str_template_c<char>;
template class str_template_c<char16_t>;

}  // namespace servlib
