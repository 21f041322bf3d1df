// Code-page conversions in the shape of MultiByteToWideChar/WideCharToMultiByte.
//
// 8-bit text in the engine is in the "ANSI" code page, which here is the
// engine's own setting (Windows-1251 by default, as the game installs) rather
// than a property of the machine. Wide text is UTF-16 (char16_t).
#pragma once

#include "platform/win/win_types.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

constexpr UINT CP_ACP = 0;
constexpr UINT CP_UTF8 = 65001;
constexpr UINT CP_1251 = 1251;
constexpr UINT CP_1252 = 1252;

constexpr DWORD MB_ERR_INVALID_CHARS = 0x08;
constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;

// The code page CP_ACP stands for. Only 1251, 1252 and 65001 are known;
// SetACP refuses others and answers false.
UINT GetACP();
bool SetACP(UINT codePage);

// srcLen -1 means "up to and including the terminator". dstLen 0 asks for the
// required size. Returns the units written (or required), 0 on failure with
// GetLastError() set: ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_FLAGS,
// ERROR_INVALID_PARAMETER, or ERROR_NO_UNICODE_TRANSLATION when
// MB_ERR_INVALID_CHARS is given and a byte is unassigned or malformed.
// Without that flag such a byte becomes U+FFFD.
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* src, int srcLen,
                        char16_t* dst, int dstLen);

// Characters without a single-byte form become defaultChar (or '?' when null)
// and set *usedDefaultChar when given. For CP_UTF8, defaultChar and
// usedDefaultChar must be null (ERROR_INVALID_PARAMETER otherwise), and lone
// surrogates become U+FFFD.
int WideCharToMultiByte(UINT codePage, DWORD flags, const char16_t* src, int srcLen,
                        char* dst, int dstLen, const char* defaultChar,
                        BOOL* usedDefaultChar);

// The program's one UTF-8 decoder and encoder; every other UTF-8 conversion
// goes through these two.
//
// decodeUtf8 decodes the sequence at text[i] and advances i past it. A
// malformed sequence gives U+FFFD and advances past its maximal subpart, as
// the Unicode standard recommends: a stray continuation byte, a byte that
// never starts a sequence (C0, C1, F5..FF), the first byte of an overlong or
// surrogate form or of one past U+10FFFF, and a sequence cut short each give
// one U+FFFD, and decoding goes on at the byte that did not fit. So the text
// is never shortened: every byte is accounted for. `valid`, when given, says
// whether the sequence was well formed.
char32_t decodeUtf8(std::string_view text, std::size_t& i, bool* valid = nullptr);
// Appends the UTF-8 form of c; surrogates and values past U+10FFFF give the
// form of U+FFFD.
void appendUtf8(std::string& out, char32_t c);

// Compares two 8-bit texts of the ANSI code page (a length of -1: up to
// the terminator); with NORM_IGNORECASE letters of either case are equal.
// CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN by UTF-16 order; 0 for a
// null text.
constexpr DWORD NORM_IGNORECASE = 0x00000001;
constexpr DWORD LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr int CSTR_LESS_THAN = 1;
constexpr int CSTR_EQUAL = 2;
constexpr int CSTR_GREATER_THAN = 3;
int CompareStringA(DWORD locale, DWORD flags, const char* a, int a_length, const char* b, int b_length);

}  // namespace platform
