// The engine's one 8-bit code page: the table of the 128 characters of bytes
// 0x80..0xFF through which 8-bit text becomes UTF-16 and back.
//
// It belongs to the base engine (namespace zv) and lives with the utility
// library, the lowest library, because the library's parameter blocks decode
// 8-bit text through it; the base engine uses it under the same names.
#pragma once

#include "platform/win/win_types.h"

namespace zv {

// Installs `table` (128 characters, which must outlive its use; null removes
// the table). The reverse direction goes through the high byte that most
// table characters share.
void setCodePage(const char16_t* table);
const char16_t* getCodePage();

// Makes `codePage` the 8-bit code page of the whole program: the platform's
// ANSI code page (platform::SetACP) and the table above, rebuilt from that
// code page, so that both convert alike. A byte the code page leaves
// unassigned maps to the C1 control of its own value (0x98 → U+0098). False,
// changing nothing, for a code page the platform does not know or one that
// is not single-byte.
bool installCodePage(platform::UINT codePage);

// Bytes below 0x80 map to themselves, the others through the table (or to
// the default character without one).
char16_t ansiCharToWide(char c, char16_t defaultChar = u'?');
// Units below 0x80 map to themselves; others through the table; a character
// the table lacks gives the default byte.
char wideCharToAnsi(char16_t c, char defaultByte = '?');

}  // namespace zv
