// Video for Windows stand-in, the writing side: an AVI file with one
// uncompressed video stream ("vids", handler "DIB "), frames stored as "00db"
// chunks in the "movi" list and indexed in "idx1". The file is written as
// frames arrive; its sizes, frame counts and the index are completed when the
// file is released. No installable compressors exist: ICLocate finds none.
#pragma once

#include "platform/win/win_types.h"

#include <cstdint>

namespace platform {

constexpr DWORD mmioFOURCC(char a, char b, char c, char d) {
    return static_cast<DWORD>(static_cast<std::uint8_t>(a)) | static_cast<DWORD>(static_cast<std::uint8_t>(b)) << 8 |
           static_cast<DWORD>(static_cast<std::uint8_t>(c)) << 16 | static_cast<DWORD>(static_cast<std::uint8_t>(d)) << 24;
}
constexpr DWORD streamtypeVIDEO = mmioFOURCC('v', 'i', 'd', 's');
constexpr DWORD comptypeDIB = mmioFOURCC('D', 'I', 'B', ' ');
constexpr DWORD ICTYPE_VIDEO = mmioFOURCC('v', 'i', 'd', 'c');

constexpr UINT OF_WRITE = 0x0001;
constexpr UINT OF_CREATE = 0x1000;
constexpr DWORD AVIIF_KEYFRAME = 0x10;
constexpr DWORD AVIF_HASINDEX = 0x10;
constexpr WORD ICMODE_COMPRESS = 1;

// Results (MAKE_AVIERR: severity error, interface facility, 0x4000 + n).
constexpr HRESULT AVIERR_UNSUPPORTED = static_cast<HRESULT>(0x80044065u);
constexpr HRESULT AVIERR_BADFORMAT = static_cast<HRESULT>(0x80044066u);
constexpr HRESULT AVIERR_MEMORY = static_cast<HRESULT>(0x80044067u);
constexpr HRESULT AVIERR_BADPARAM = static_cast<HRESULT>(0x8004406Au);
constexpr HRESULT AVIERR_FILEREAD = static_cast<HRESULT>(0x8004406Du);
constexpr HRESULT AVIERR_FILEWRITE = static_cast<HRESULT>(0x8004406Eu);
constexpr HRESULT AVIERR_FILEOPEN = static_cast<HRESULT>(0x8004406Fu);
constexpr HRESULT AVIERR_READONLY = static_cast<HRESULT>(0x80044072u);

struct AVISTREAMINFOA {
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwFlags;
    DWORD dwCaps;
    WORD wPriority;
    WORD wLanguage;
    DWORD dwScale;
    DWORD dwRate;
    DWORD dwStart;
    DWORD dwLength;
    DWORD dwInitialFrames;
    DWORD dwSuggestedBufferSize;
    DWORD dwQuality;  // 0xFFFFFFFF: the compressor's default
    DWORD dwSampleSize;
    RECT rcFrame;
    DWORD dwEditCount;
    DWORD dwFormatChangeCount;
    char szName[64];
};

struct AviFile;
struct AviStream;
using PAVIFILE = AviFile*;
using PAVISTREAM = AviStream*;
using HIC = void*;
using ULONG = std::uint32_t;

// Creates (or truncates) the file for writing; mode must hold OF_WRITE and
// OF_CREATE (reading AVI files is not part of this stand-in:
// AVIERR_UNSUPPORTED). AVIERR_FILEOPEN when the file cannot be made.
HRESULT AVIFileOpenA(PAVIFILE* file, const char* path, UINT mode, void* handler);
// One video stream per file, with the "DIB " handler: anything else is
// AVIERR_UNSUPPORTED.
HRESULT AVIFileCreateStreamA(PAVIFILE file, PAVISTREAM* stream, const AVISTREAMINFOA* info);
// The stream's BITMAPINFOHEADER (at least 40 bytes, 24 bits per pixel), set
// once at position 0 before the first frame; writes the file's headers.
HRESULT AVIStreamSetFormat(PAVISTREAM stream, LONG position, const void* format, LONG size);
// Appends one frame; `start` must be the next frame's position. A frame
// that would take the file (with its index) past 4 GiB, what the format's
// 32-bit sizes can hold, is refused with AVIERR_FILEWRITE; the file keeps
// the frames before it and completes as usual.
HRESULT AVIStreamWrite(PAVISTREAM stream, LONG start, LONG samples, const void* buffer, LONG size, DWORD flags,
                       LONG* samplesWritten, LONG* bytesWritten);
ULONG AVIStreamRelease(PAVISTREAM stream);
// Lowers the largest file a recording may grow to (at most, and by default,
// 0xFFFFFFFF bytes); tests use it to reach the limit with small frames.
void AviSetFileSizeLimit(std::uint64_t bytes);
// Completes the file (index, sizes, counts) and closes it.
ULONG AVIFileRelease(PAVIFILE file);

HIC ICLocate(DWORD type, DWORD handler, const void* input, const void* output, WORD mode);

}  // namespace platform
