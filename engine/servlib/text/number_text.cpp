/*
 * Reads integers, decimals and truth words from 8-bit and UTF-16 text, and writes numbers back as
 * text. The work sits in templates over the character type: read_integer, read_decimal,
 * format_decimal and truth_word. The free functions add null checks and signedness, while the
 * string members add default values and appending. The readers write their result only on success,
 * so a caller's variable keeps its old value when the text is no number. Integer arithmetic runs
 * in unsigned types and wraps on overflow instead of failing.
 */
#include "engine/servlib/text/number_text.h"

#include "engine/servlib/text/str.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace servlib {

namespace {

// Digit classes in the order the integer reading widens through them.
enum digit_class_e { binary_digit = 0, octal_digit = 1, decimal_digit = 2, hex_digit = 3, no_digit = 4 };

// Answers the narrowest class that holds the character, so '1' is binary, '7' octal and '9'
// decimal. digit stays untouched for no_digit, which is why callers set it to 0 first.
template <class C>
digit_class_e classify(C c, std::uint32_t& digit) {
    if (c >= '0' && c <= '9') {
        digit = static_cast<std::uint32_t>(c - '0');
        return digit < 2 ? binary_digit : digit < 8 ? octal_digit : decimal_digit;
    }
    if (c >= 'a' && c <= 'f') {
        digit = static_cast<std::uint32_t>(c - 'a' + 10);
        return hex_digit;
    }
    if (c >= 'A' && c <= 'F') {
        digit = static_cast<std::uint32_t>(c - 'A' + 10);
        return hex_digit;
    }
    return no_digit;
}

// Reads the digits after a "$" or "0x" prefix; no suffix is accepted here. Digits beyond the width
// of V push the leading ones out: "$123456789" read into 32 bits gives 0x23456789.
template <class C, class V>
bool read_hex(const C* p, std::uint32_t count, V& value) {
    if (count == 0) return false;
    V v = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t d = 0;
        if (classify(p[i], d) == no_digit) return false;
        v = v * 16 + d;
    }
    value = v;
    return true;
}

// A prefix ("$", "0x") settles the notation at once; otherwise a suffix (h, b, o) or the widest
// digit does. So "101b" is 5, "17o" is 15, "10h" is 16, "1A" is 26 and "77" is decimal 77. The
// whole text must be used up: spaces or other characters make it fail.
template <class C, class V>
bool read_integer(const C* p, std::uint32_t n, bool with_sign, V& out) {
    std::uint32_t i = 0;
    bool negative = false;
    // Without with_sign a '-' reaches classify as no_digit, and the text is refused.
    if (with_sign && n > 0 && p[0] == '-') {
        negative = true;
        i = 1;
    }
    V value = 0;
    if (i < n && p[i] == '$') {
        if (!read_hex(p + i + 1, n - i - 1, value)) return false;
    } else if (i + 1 < n && p[i] == '0' && (p[i + 1] == 'x' || p[i + 1] == 'X')) {
        if (!read_hex(p + i + 2, n - i - 2, value)) return false;
    } else {
        // An empty text or a lone '-' has no digits.
        if (i >= n) return false;
        // Taken after the sign, so that in "-b" the letter counts as a digit and not as a suffix;
        // the result is -11.
        const std::uint32_t first_digit = i;
        // Four readings run side by side; the first character outside the
        // current digit class decides the notation.
        V v2 = 0, v8 = 0, v10 = 0, v16 = 0;
        digit_class_e state = binary_digit;
        bool done = false;
        for (; i < n && !done; ++i) {
            const C c = p[i];
            std::uint32_t d = 0;
            const digit_class_e k = classify(c, d);
            // Only a character wider than all before it comes here. That includes 'b', which is
            // also a hex digit: in "101b" it ends a binary number, but in "12b" the state is
            // already decimal, so it falls through as a digit and the result is 0x12B.
            if (k > state) {
                if (i + 1 == n && i > first_digit) {
                    // A suffix allowed in the current class ends the number
                    // (a suffix alone is no number).
                    const bool h = c == 'h' || c == 'H';
                    const bool b = c == 'b' || c == 'B';
                    const bool o = c == 'o' || c == 'O';
                    if (h) {
                        value = v16;
                        done = true;
                        break;
                    }
                    if (b && state == binary_digit) {
                        value = v2;
                        done = true;
                        break;
                    }
                    if (o && state <= octal_digit) {
                        value = v8;
                        done = true;
                        break;
                    }
                }
                // Reached by any foreign character that is no valid final suffix, such as the 'o'
                // in "19o", where the 9 has already ruled out octal.
                if (k == no_digit) return false;
                state = k;
            }
            // All four values take every digit, even one outside their own base. A value spoilt
            // this way is never used, because the state has by then moved past its class.
            v2 = v2 * 2 + d;
            v8 = v8 * 8 + d;
            v10 = v10 * 10 + d;
            v16 = v16 * 16 + d;
        }
        // Without a suffix, binary and octal digits still mean decimal; a hex letter anywhere
        // makes the whole number hexadecimal.
        if (!done) value = state == hex_digit ? v16 : v10;
    }
    // Negation in the unsigned type wraps, so "-1" becomes all one bits and turns into -1 when the
    // caller converts it to a signed type.
    out = negative ? V{0} - value : value;
    return true;
}

// Gathers all digits as one whole number and scales it once at the end: "12.34" gives v = 1234 and
// a scale of 0.01. Signs and exponents are refused, so callers that allow a '-' strip it first.
template <class C>
bool read_decimal(const C* p, std::uint32_t n, double& out) {
    static constexpr double digit_values[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    if (n == 0) return false;
    double v = 0, scale = 1;
    bool point = false;
    for (std::uint32_t i = 0; i < n; ++i) {
        const C c = p[i];
        if (c == '.') {
            point = true;
        } else if (c >= '0' && c <= '9') {
            v = v * 10 + digit_values[c - '0'];
            if (point) scale *= 0.1;
        } else {
            return false;
        }
    }
    out = v * scale;
    return true;
}

// The text must not be null; callers test for that first.
template <class C>
std::uint32_t zlen(const C* text) {
    return static_cast<std::uint32_t>(std::char_traits<C>::length(text));
}

// Fills the buffer from the back, so the returned pointer usually lies inside it and lives only as
// long as it does. Twelve units hold a sign, ten digits and the terminator. size is in bytes and
// includes the terminator: -42 takes 4 units, which is 8 bytes for char16_t.
template <class C>
const C* format_decimal(std::uint32_t magnitude, bool negative, C (&buffer)[12], std::uint32_t& size) {
    int i = 11;
    buffer[i] = 0;
    do {
        buffer[--i] = static_cast<C>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) buffer[--i] = '-';
    size = static_cast<std::uint32_t>((12 - i) * sizeof(C));
    return buffer + i;
}

// "1" and "0" must match exactly and the words in any letter case. "enable", "yes", "disable" and
// "no" need only begin the text, so "Enabled" is true and "none" is false. Anything else, an empty
// text included, gives the default.
template <class C>
bool truth_word(const str_template_c<C>& text, bool default_value) {
    if (text.equals(std::basic_string<C>(1, C('1')).c_str())) return true;
    if (text.equals(std::basic_string<C>(1, C('0')).c_str())) return false;
    str_template_c<C> lower = text;
    lower.to_lower();
    auto is = [&](const char* word) {
        const std::basic_string<C> w(word, word + std::char_traits<char>::length(word));
        return lower.equals(w.c_str());
    };
    auto begins = [&](const char* word) {
        const std::basic_string<C> w(word, word + std::char_traits<char>::length(word));
        return lower.starts_with(w.c_str());
    };
    if (is("true") || is("on") || begins("enable") || begins("yes")) return true;
    if (is("false") || is("off") || begins("disable") || begins("no")) return false;
    return default_value;
}

}  // namespace

namespace detail {
// Reads the bits as unsigned and reinterprets them, so "0xFFFFFFFF" gives -1 rather than an error.
// The explicit count means the text needs no terminator.
bool parse_int(const char* text, std::uint32_t count, bool with_sign, std::int32_t& value) {
    std::uint32_t v = 0;
    if (!read_integer(text, count, with_sign, v)) return false;
    value = static_cast<std::int32_t>(v);
    return true;
}
bool parse_int(const char16_t* text, std::uint32_t count, bool with_sign, std::int32_t& value) {
    std::uint32_t v = 0;
    if (!read_integer(text, count, with_sign, v)) return false;
    value = static_cast<std::int32_t>(v);
    return true;
}
bool parse_decimal(const char* text, std::uint32_t count, double& value) { return read_decimal(text, count, value); }
bool parse_decimal(const char16_t* text, std::uint32_t count, double& value) {
    return read_decimal(text, count, value);
}
}  // namespace detail

// The null test has to stay on the left of the &&, since zlen reads the text.
bool str_to_int(const char* text, std::int32_t& value) {
    return text != nullptr && detail::parse_int(text, zlen(text), true, value);
}
bool str_to_uint(const char* text, std::uint32_t& value) {
    // Goes straight to read_integer without a sign, so "-1" fails here while str_to_int accepts
    // it.
    return text != nullptr && read_integer(text, zlen(text), false, value);
}
bool wstr_to_int(const char16_t* text, std::int32_t& value) {
    return text != nullptr && detail::parse_int(text, zlen(text), true, value);
}
bool wstr_to_uint(const char16_t* text, std::uint32_t& value) {
    return text != nullptr && read_integer(text, zlen(text), false, value);
}
bool str_to_int64(const char* text, std::int64_t& value) {
    // The 64-bit accumulator selects the wide instance of read_integer; detail::parse_int would
    // keep only 32 bits.
    std::uint64_t v = 0;
    if (text == nullptr || !read_integer(text, zlen(text), true, v)) return false;
    value = static_cast<std::int64_t>(v);
    return true;
}
bool wstr_to_int64(const char16_t* text, std::int64_t& value) {
    std::uint64_t v = 0;
    if (text == nullptr || !read_integer(text, zlen(text), true, v)) return false;
    value = static_cast<std::int64_t>(v);
    return true;
}

bool parse_unsigned_decimal(const char* text, double& value) {
    return text != nullptr && read_decimal(text, zlen(text), value);
}
bool parse_unsigned_decimal_w(const char16_t* text, double& value) {
    return text != nullptr && read_decimal(text, zlen(text), value);
}

const char* int_to_str(std::int32_t value, char (&buffer)[12], std::uint32_t& size) {
    // Negating after the cast gives the smallest value its magnitude, 2147483648, which a signed
    // negation could not hold.
    const std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    return format_decimal(magnitude, value < 0, buffer, size);
}
const char* uint_to_str(std::uint32_t value, char (&buffer)[12], std::uint32_t& size) {
    return format_decimal(value, false, buffer, size);
}
const char16_t* int_to_wstr(std::int32_t value, char16_t (&buffer)[12], std::uint32_t& size) {
    const std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    return format_decimal(magnitude, value < 0, buffer, size);
}
const char16_t* uint_to_wstr(std::uint32_t value, char16_t (&buffer)[12], std::uint32_t& size) {
    return format_decimal(value, false, buffer, size);
}

bool str_to_bool(const str_template_c<char>& text, bool default_value) { return truth_word(text, default_value); }
bool str_to_bool(const str_template_c<char16_t>& text, bool default_value) { return truth_word(text, default_value); }

// --- string members built on the number text ------------------------------

template <class C, class A>
std::int32_t str_template_c<C, A>::to_int(std::int32_t default_value) const {
    std::int32_t v = 0;
    // The default covers every failed reading, an empty string among them.
    return detail::parse_int(c_str(), length(), true, v) ? v : default_value;
}

template <class C, class A>
std::uint32_t str_template_c<C, A>::to_uint(std::uint32_t start, std::uint32_t default_value) const {
    // start equal to the length passes this test, but then no characters are left and read_integer
    // fails, so the default comes back as well.
    if (start > length()) return default_value;
    std::uint32_t v = 0;
    return read_integer(c_str() + start, length() - start, false, v) ? v : default_value;
}

template <class C, class A>
float str_template_c<C, A>::to_float() const {
    return to_float(0.0f);
}

template <class C, class A>
float str_template_c<C, A>::to_float(float default_value) const {
    const C* s = c_str();
    std::uint32_t n = length();
    // read_decimal knows no sign, so it is cut off here and applied to the result. A lone '-'
    // leaves no characters and gives the default.
    const bool negative = n > 0 && s[0] == '-';
    if (negative) {
        ++s;
        --n;
    }
    double v = 0;
    if (!read_decimal(s, n, v)) return default_value;
    return static_cast<float>(negative ? -v : v);
}

// Unlike to_float this never fails: characters other than digits, '.' and '-' are skipped, and a
// text without digits gives 0. For "-3.25" v goes 3, 3.2, 3.25 and is negated at the end.
template <class C, class A>
double str_template_c<C, A>::to_double() const {
    const C* s = c_str();
    double v = 0, place = 1;
    bool point = false, negative = false;
    for (std::uint32_t i = 0, n = length(); i < n; ++i) {
        const C c = s[i];
        if (c == '-') negative = true;
        if (c == '.') {
            point = true;
        } else if (c >= '0' && c <= '9') {
            if (point) {
                place /= 10;
                v += (c - '0') * place;
            } else {
                v = v * 10 + (c - '0');
            }
        }
    }
    return negative ? -v : v;
}

template <class C, class A>
void str_template_c<C, A>::append_int(std::int32_t value) {
    C buffer[12];
    std::uint32_t size = 0;
    const std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    const C* first = format_decimal(magnitude, value < 0, buffer, size);
    // size counts bytes with the terminator; append wants characters without it.
    append(first, static_cast<std::uint32_t>(size / sizeof(C) - 1));
}

template <class C, class A>
void str_template_c<C, A>::append_uint(std::uint32_t value) {
    C buffer[12];
    std::uint32_t size = 0;
    const C* first = format_decimal(value, false, buffer, size);
    append(first, static_cast<std::uint32_t>(size / sizeof(C) - 1));
}

template <class C, class A>
void str_template_c<C, A>::from_int(std::int32_t value) {
    clear();
    append_int(value);
}

template <class C, class A>
void str_template_c<C, A>::from_uint(std::uint32_t value) {
    clear();
    append_uint(value);
}

// Writes plain positional notation, never an exponent, with at most the given number of
// significant digits and no trailing zeros after the point.
template <class C, class A>
void str_template_c<C, A>::append_float(double value, std::int32_t digits) {
    auto put = [this](const char* text) {
        while (*text != 0) append(static_cast<C>(*text++));
    };
    if (!std::isfinite(value)) {
        put(std::isnan(value) ? "nan" : value < 0 ? "-inf" : "inf");
        return;
    }
    // The upper bound also keeps the digits within s, which has 18 places.
    const int n = digits < 1 ? 1 : digits > 17 ? 17 : digits;
    // Round to n significant digits: "d.ddde[+-]x".
    char text[40];
    // snprintf does the rounding; the code below only moves the point. 1234.5 with 3 digits gives
    // "1.23e+03".
    std::snprintf(text, sizeof(text), "%.*e", n - 1, value);
    const char* p = text;
    const bool negative = *p == '-';
    if (negative) ++p;
    char s[18];
    int count = 0;
    // Picks digits only, so whatever character stands for the decimal point is passed over.
    for (; *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') s[count++] = *p;
    const int d = std::atoi(p + 1) + 1;  // position of the decimal point in s
    int significant = count;           // digits of s without trailing zeros
    while (significant > 0 && s[significant - 1] == '0') --significant;

    if (negative) append(static_cast<C>('-'));
    // The number starts with zeros after the point: 0.00123 gives s = "123" and d = -2, hence
    // "0.", two zeros and the digits.
    if (d < 0) {
        append(static_cast<C>('0'));
        if (significant > 0) {
            append(static_cast<C>('.'));
            for (int i = 0; i < -d; ++i) append(static_cast<C>('0'));
            for (int i = 0; i < significant; ++i) append(static_cast<C>(s[i]));
        }
        return;
    }
    if (d == 0) append(static_cast<C>('0'));
    // Places beyond the rounded digits become zeros: 1234.5 with 3 digits has d = 4 and prints
    // "1230". The bound is count, not significant, so zeros before the point survive.
    for (int i = 0; i < d; ++i) append(static_cast<C>(i < count ? s[i] : '0'));
    if (significant > d) {
        append(static_cast<C>('.'));
        for (int i = d; i < significant; ++i) append(static_cast<C>(s[i]));
    }
}

template <class C, class A>
void str_template_c<C, A>::from_float(float value) {
    clear();
    // Eight digits hide the noise of widening a float to double: 0.1f prints as "0.1".
    append_float(value, 8);
}

// The member templates are defined in this source file, so other files can link only to the
// instances listed here. A new member defined above needs its own line in this list.
#define SERVLIB_NUMBER_MEMBERS(C)                                                  \
    template std::int32_t str_template_c<C>::to_int(std::int32_t) const;           \
    template std::uint32_t str_template_c<C>::to_uint(std::uint32_t, std::uint32_t) const; \
    template float str_template_c<C>::to_float() const;                            \
    template float str_template_c<C>::to_float(float) const;                       \
    template double str_template_c<C>::to_double() const;                          \
    template void str_template_c<C>::append_int(std::int32_t);                     \
    template void str_template_c<C>::append_uint(std::uint32_t);                   \
    template void str_template_c<C>::from_int(std::int32_t);                       \
    template void str_template_c<C>::from_uint(std::uint32_t);                     \
    template void str_template_c<C>::append_float(double, std::int32_t);           \
    template void str_template_c<C>::from_float(float);

SERVLIB_NUMBER_MEMBERS(char)
SERVLIB_NUMBER_MEMBERS(char16_t)
#undef SERVLIB_NUMBER_MEMBERS

bool wstr_digits(const char16_t* text, std::u16string& digits) {
    // Emptied before the test, so a failed call leaves no old digits behind.
    digits.clear();
    if (text == nullptr || text[0] == u'\0') return false;
    for (; *text != u'\0'; ++text)
        if (*text >= u'0' && *text <= u'9') digits.push_back(*text);
    // True means only that the text was not empty: "abc" succeeds with no digits.
    return true;
}

// The 8-bit twin of wstr_digits; "v1.20" gives "120".
bool extract_digits(const char* text, std::string& digits) {
    digits.clear();
    if (text == nullptr || text[0] == '\0') return false;
    for (; *text != '\0'; ++text)
        if (*text >= '0' && *text <= '9') digits.push_back(*text);
    return true;
}

}  // namespace servlib
