// Fixed 8-bit paths and raw file handles of the 3D layer.
//
// Path_c holds at most 259 characters in a 260-byte buffer; '/' and '\\' are
// both separators and a drive is present when the second character is ':'.
// Its accessors write into a caller's buffer of 260 bytes and answer it.
//
// The raw handles work like the C library's stream functions. A handle is
// the file descriptor plus one, so 0 means "no file" to every caller. Paths
// are 8-bit text in the engine's ANSI code page and are found on disk
// ignoring case (platform/win/file_io.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/servlib/text/fixed_str.h"

// The kernel's 260-byte path text: the one 8-bit fixed text family of servlib
// (fixed_text_T, copy_fixed_text) under the names the kernel calls it by.
class FixedString_c : public fixed_text_T<260> {
public:
    static constexpr std::uint32_t kSize = 260;

    FixedString_c() = default;
    explicit FixedString_c(const char* source) : fixed_text_T<260>(source) {}

    void Clear() { text[0] = 0; }
    // Copies at most 259 characters; a null text leaves the text unchanged.
    void Set(const char* source);
    const char* Get() const { return text; }
    char* Data() { return text; }
    std::uint32_t Length() const;
    // False for a null prefix or one longer than the text; otherwise a byte
    // comparison over the prefix's length.
    bool StartsWith(const char* prefix) const;
};

class Path_c : public FixedString_c {
public:
    Path_c() = default;
    explicit Path_c(const char* text) : FixedString_c(text) {}

    // The first two characters when the second is ':', else empty.
    char* GetDrive(char* out) const;
    // After the drive, up to and including the last separator; empty without
    // a separator.
    char* GetDirectory(char* out) const;
    // After the last separator; the whole text without one.
    char* GetFileName(char* out) const;
    // The file name without its last extension.
    char* GetName(char* out) const;
    // From the last '.' of the file name, the dot included; empty without one.
    char* GetExt(char* out) const;
    // Every byte through the C runtime's lower-case conversion (ASCII).
    void ToLower();
};

// fd + 1; 0 when no file is open.
using FsHandle = std::intptr_t;

// Mode 1: read and write, a new empty file (created or cut). Mode 2: read and
// write, opened or created, positioned at the end. Any other mode: reading an
// existing file. 0 on failure.
FsHandle fsOpen(const char* path, int mode);
// 0, or -1 when the system refuses.
int fsClose(FsHandle file);
int fsFlush(FsHandle file);
// Origin 1 from the current position, 2 from the end, anything else from the
// start; 0 on success.
int fsSeek(FsHandle file, std::int64_t offset, int origin);
// The current position; -1 on failure.
std::int64_t fsTell(FsHandle file);
// Answers the bytes read.
std::size_t fsRead(void* buffer, std::size_t elementSize, std::size_t count, FsHandle file);
// Answers the whole elements written; an element size of 0 writes nothing.
std::size_t fsWrite(const void* buffer, std::size_t elementSize, std::size_t count, FsHandle file);
// The rest answer nonzero on success.
int fsPutc(int character, FsHandle file);
// The text without its terminator.
int fsPuts(const char* text, FsHandle file);
// Formats into 4,096 characters, writes every line feed that does not follow
// a carriage return as CR LF (the text cut to fit), without the terminator.
int fsPrintf(FsHandle file, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Ends the file at the current position.
int fsTruncate(FsHandle file);
