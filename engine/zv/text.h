// Text, number and hashing utilities of the base engine: integers and floats
// to and from UTF-16 text, 8-bit text through one installable code-page
// table, UTF-8 to UTF-16, and the CRC-32 of a wide name (the key of log
// channels and subscribers).
#pragma once

#include "engine/servlib/text/code_page.h"

#include <cstdint>

namespace zv {

// Number to text. Each writes digits (capital letters above 9) without a
// terminator and answers the end pointer. Radix 2..36.
char16_t* intToWStr(std::int32_t value, char16_t* out, unsigned radix = 10);
char16_t* uintToWStr(std::uint32_t value, char16_t* out, unsigned radix = 10);
char16_t* uint16ToWStr(std::uint16_t value, char16_t* out, unsigned radix = 10);
char16_t* int64ToWStr(std::int64_t value, char16_t* out, unsigned radix = 10);
// "-" for negatives, the integer part, and when the fraction is not 0 a "."
// and `decimals` digits, truncated (never rounded). A value past the 64-bit
// range prints the nearest 64-bit integer; a NaN prints "0".
char16_t* floatToWStr(float value, char16_t* out, unsigned decimals);

// Text to number. Nothing is skipped before the number; reading stops at the
// first character that does not belong, and `end` (when given) receives that
// position. A radix of -1 is automatic: "0x"/"0X" → 16, a leading "0" → 8,
// else 10. Accumulation wraps at the width of the result.
std::uint16_t wstrToUint16(const char16_t* text, const char16_t** end = nullptr, int radix = -1);
std::uint32_t wstrToUint32(const char16_t* text, const char16_t** end = nullptr, int radix = -1);
std::uint64_t wstrToUint64(const char16_t* text, const char16_t** end = nullptr, int radix = -1);
// An optional "+" or "-" first; "-" negates.
std::int32_t wstrToInt32(const char16_t* text, const char16_t** end = nullptr, int radix = -1);
std::int64_t wstrToInt64(const char16_t* text, const char16_t** end = nullptr, int radix = -1);
// Sign, digits, "." and digits, "e"/"E" with a signed decimal exponent; all
// arithmetic in single precision.
float wstrToFloat(const char16_t* text, const char16_t** end = nullptr);

// The 8-bit code page (setCodePage, installCodePage, getCodePage,
// ansiCharToWide, wideCharToAnsi) is declared in engine/servlib/code_page.h.
// Bytes below 0x80 map to themselves, the others through the table (or to
// the default character without one). At most capacity - 1 characters, always
// terminated; answers the characters written.
std::uint32_t ansiToWide(const char* text, char16_t* out, std::uint32_t capacity,
                         char16_t defaultChar = u'?');
// Units below 0x80 map to themselves; others through the table; a character
// the table lacks gives the default byte.
std::uint32_t wideToAnsi(const char16_t* text, char* out, std::uint32_t capacity,
                         char defaultByte = '?');

// UTF-8 to UTF-16 through the platform's decoder: characters above U+FFFF
// become surrogate pairs, each malformed subpart U+FFFD. False, with the text
// ending at the last whole character and terminated, when the destination
// filled up before the end.
bool utf8ToWide(const char* text, char16_t* out, std::uint32_t capacity);

// CRC-32 (reflected 0xEDB88320, initial 0xFFFFFFFF, final complement) over the
// low byte of each unit. A null or empty name gives 0.
std::uint32_t crc32Name(const char16_t* name);
// The same over at most `length` units of the name.
std::uint32_t crc32Name(const char16_t* name, std::uint32_t length);

}  // namespace zv
