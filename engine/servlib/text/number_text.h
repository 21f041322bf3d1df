// Number text and truth words of both widths.
//
// Integers are read in the data files' notations: decimal; hexadecimal with a
// "$" or "0x" prefix, with an "h" suffix, or bare once it holds a letter a-f;
// binary with a "b" suffix and octal with an "o" suffix ("10" is ten, "10b"
// two, "17o" fifteen, "1Fh", "1f", "$1F" and "0x1f" thirty-one; "12b" is the
// hexadecimal 0x12B). Values are 32-bit and wrap silently. Parsers answer
// whether the text was a number and leave the output alone when it was not.
#pragma once

#include <cstdint>
#include <string>

namespace servlib {

template <class C, class A>
class str_template_c;
struct str_heap_allocator_s;

bool str_to_int(const char* text, std::int32_t& value);
bool str_to_uint(const char* text, std::uint32_t& value);
bool wstr_to_int(const char16_t* text, std::int32_t& value);
bool wstr_to_uint(const char16_t* text, std::uint32_t& value);
// The same notations read into 64 bits (wrapping there).
bool str_to_int64(const char* text, std::int64_t& value);
bool wstr_to_int64(const char16_t* text, std::int64_t& value);

// Digits and '.' only: v = v * 10 + digit over every digit, scaled by 0.1 for
// each digit after the first '.'. "1.2.3" is 1.23, "." is 0, "1e5" fails.
bool parse_unsigned_decimal(const char* text, double& value);
bool parse_unsigned_decimal_w(const char16_t* text, double& value);

// Decimal digits into a 12-unit buffer, right-aligned and terminated ('-' in
// front of a negative value). They answer the first unit and put in size the
// units from there including the terminator (bytes for the 16-bit forms).
const char* int_to_str(std::int32_t value, char (&buffer)[12], std::uint32_t& size);
const char* uint_to_str(std::uint32_t value, char (&buffer)[12], std::uint32_t& size);
const char16_t* int_to_wstr(std::int32_t value, char16_t (&buffer)[12], std::uint32_t& size);
const char16_t* uint_to_wstr(std::uint32_t value, char16_t (&buffer)[12], std::uint32_t& size);

// The decimal digits '0'..'9' of a text, in order, everything else dropped
// ("1 500 hp" gives "1500"); false (no text) for a null or empty text.
bool wstr_digits(const char16_t* text, std::u16string& digits);
// The same for 8-bit text.
bool extract_digits(const char* text, std::string& digits);

// Truth words: exactly "1" is true and "0" false; otherwise, ignoring case,
// "true", "on" and texts beginning with "enable" or "yes" are true, "false",
// "off" and texts beginning with "disable" or "no" are false, anything else
// gives the default. Other places call the 16-bit form wstr_to_bool.
bool str_to_bool(const str_template_c<char, str_heap_allocator_s>& text, bool default_value);
bool str_to_bool(const str_template_c<char16_t, str_heap_allocator_s>& text, bool default_value);

namespace detail {
// The integer reading over count characters (no terminator needed).
bool parse_int(const char* text, std::uint32_t count, bool with_sign, std::int32_t& value);
bool parse_int(const char16_t* text, std::uint32_t count, bool with_sign, std::int32_t& value);
bool parse_decimal(const char* text, std::uint32_t count, double& value);
bool parse_decimal(const char16_t* text, std::uint32_t count, double& value);
}  // namespace detail

}  // namespace servlib
