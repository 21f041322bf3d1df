// Path-string operations of the base engine's file manager, on 260-unit
// fixed strings (at most 259 units). A result that does not fit is never
// cut, since a cut path would name another file: the operation gives an
// empty path and reports "path too long (...)" once through the library's
// error hook. '/' and '\\' are both separators. The drives, streams and the utility
// library's full-path functions build on these.
//
// They belong to the base engine (namespace zv) and live with the utility
// library, the lowest library, because its full-path functions need them;
// the base engine uses them under the same names.
#pragma once

#include "engine/servlib/text/fixed_string.h"

#include <cstdint>
#include <string_view>

namespace zv {

using FilePath = FixedString<260>;
// The longest path a FilePath holds.
inline constexpr std::uint32_t kMaxPathLength = FilePath::capacity - 1;

// Reports a path that does not fit through the library's error hook.
void reportPathTooLong(std::u16string_view path);
// Copies a path that fits whole; otherwise reports it, leaves `out` empty and
// answers false (a null or empty path is taken as empty).
bool assignPath(FilePath& out, const char16_t* path);

// Flags of normalizePath, applied in the order listed.
enum NormalizeFlags : std::uint32_t {
    NORMALIZE_DOTS = 0x01,        // drop "\.\" pieces; "\.." takes the parent of what came before
                                  // (the root's parent is the root; a relative text may become empty)
    NORMALIZE_SLASHES = 0x02,     // '\\' → '/'
    NORMALIZE_BACKSLASHES = 0x04, // '/' → '\\' (unless NORMALIZE_SLASHES)
    NORMALIZE_LOWER = 0x08,       // ASCII letters to lower case (unless NORMALIZE_UPPER)
    NORMALIZE_UPPER = 0x10,       // ASCII letters to upper case
    NORMALIZE_QUOTE = 0x20,       // a path holding a blank gets double quotes
    NORMALIZE_UNQUOTE = 0x40,     // a quoted path loses its quotes
    NORMALIZE_CDROM = 0x80,       // unquote, and append the CD-ROM version suffix ";1"
};
// Dot pieces resolved, lower case, backslashes: the canonical form the file
// registry and the utility library compare.
constexpr std::uint32_t NORMALIZE_CANONICAL = NORMALIZE_DOTS | NORMALIZE_BACKSLASHES | NORMALIZE_LOWER;

inline bool isPathSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

FilePath concatPath(const char16_t* a, const char16_t* b);
FilePath appendChar(const char16_t* a, char16_t c);
FilePath prependChar(char16_t c, const char16_t* a);
// The first n units of the text (fewer when it is shorter).
FilePath assignPart(const char16_t* text, std::uint32_t n);
// The first separator of the path, 0 when it has none.
char16_t firstSeparator(const char16_t* path);
// The text after the last separator.
FilePath fileNameOf(const char16_t* path);
// Case-sensitive; an empty text, or one longer than the path, gives false.
bool startsWith(const char16_t* path, const char16_t* text);
bool endsWith(const char16_t* path, const char16_t* text);
// The path cut at the last '.' after its last separator.
FilePath removeExtension(const char16_t* path);
// removeExtension, then '.' and the extension (whose own leading '.' is not
// doubled).
FilePath replaceExtension(const char16_t* path, const char16_t* extension);
// The path with the extension appended after exactly one '.': none is added
// when the path ends in one or the extension starts with one, and when both
// have one the extension's is dropped. An empty extension adds nothing.
FilePath addExtension(const char16_t* path, const char16_t* extension);

// The folder holding the path: "c:\a\b" → "c:\a", "c:\a" → "c:\", a trailing
// separator, "." or ".." first steps out of those; a quoted path stays
// quoted. A path rooted at a separator keeps that separator as its root
// ("/a" → "/"), as a drive root keeps its backslash.
FilePath parentPath(const char16_t* path);
// base joined to relative: leading ".\" pieces are dropped, leading "..\"
// pieces step to the parent of the base, one separator at the joint (the
// first separator the base uses, else the relative path's, else '\\'); a
// quoted argument gives a quoted result.
FilePath combinePath(const char16_t* base, const char16_t* relative);
void normalizePath(FilePath& out, const char16_t* path, std::uint32_t flags);

}  // namespace zv
