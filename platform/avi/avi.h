// Video for Windows stand-in.
//
// Writing: an AVI file with one video stream ("vids"), frames stored as
// "00db" (uncompressed) or "00dc" (compressed) chunks in the "movi" list and
// indexed in "idx1". The file is written as frames arrive; its sizes, frame
// counts and the index are completed when the file is released.
//
// Reading: AVI files whose video stream holds uncompressed 24- or 32-bit
// DIB frames (BI_RGB, bottom-up or top-down); frames are handed out as packed
// bottom-up 32-bit DIBs. A stream of any other format answers
// REGDB_E_CLASSNOTREG at the open, as a missing decompressor does.
//
// Installable compressors: none is installed; ICInstall registers one (the
// tests' doubles), which ICLocate then finds by its handler.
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
constexpr HRESULT AVIERR_NODATA = static_cast<HRESULT>(0x80044073u);
// No class is registered for the stream's format: no decompressor.
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);

constexpr UINT OF_READ = 0x0000;
constexpr DWORD BI_RGB_AVI = 0;  // uncompressed DIB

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

// The wide forms the reading side answers with.
struct AVISTREAMINFOW {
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
    DWORD dwQuality;
    DWORD dwSampleSize;
    RECT rcFrame;
    DWORD dwEditCount;
    DWORD dwFormatChangeCount;
    char16_t szName[64];
};

struct AVIFILEINFOW {
    DWORD dwMaxBytesPerSec;
    DWORD dwFlags;
    DWORD dwCaps;
    DWORD dwStreams;
    DWORD dwSuggestedBufferSize;
    DWORD dwWidth;
    DWORD dwHeight;
    DWORD dwScale;
    DWORD dwRate;
    DWORD dwLength;
    DWORD dwEditCount;
    char16_t szFileType[64];
};

struct AviFile;
struct AviStream;
struct AviGetFrame;
struct AviCompressor;
using PAVIFILE = AviFile*;
using PAVISTREAM = AviStream*;
using PGETFRAME = AviGetFrame*;
using HIC = AviCompressor*;
using ULONG = std::uint32_t;

// Library start and end; the stand-in keeps no state between them.
void AVIFileInit();
void AVIFileExit();

// With OF_WRITE and OF_CREATE creates (or truncates) the file for writing;
// AVIERR_FILEOPEN when it cannot be made. Otherwise (OF_READ) opens it for
// reading: AVIERR_FILEOPEN when it cannot be opened, AVIERR_BADFORMAT when
// its RIFF structure, headers or sizes do not hold together (no video stream,
// no frame, a rate or scale of 0, a picture above 8192 pixels a side),
// REGDB_E_CLASSNOTREG when its video frames are not uncompressed 24- or
// 32-bit DIBs. Any other mode is AVIERR_UNSUPPORTED.
HRESULT AVIFileOpenA(PAVIFILE* file, const char* path, UINT mode, void* handler);
// One video stream per file: anything else is AVIERR_UNSUPPORTED.
HRESULT AVIFileCreateStreamA(PAVIFILE file, PAVISTREAM* stream, const AVISTREAMINFOA* info);
// The stream's BITMAPINFOHEADER (at least 40 bytes; an uncompressed one of
// 24 bits per pixel, or a compressor's format), set once at position 0
// before the first frame; writes the file's headers.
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

// ---- reading -------------------------------------------------------------

// The file's description; its width and height are the video stream's
// picture size and its length the stream's frame count.
HRESULT AVIFileInfoW(PAVIFILE file, AVIFILEINFOW* info, LONG size);
// The stream of the type and number (only the one video stream, 0, exists);
// AVIERR_NODATA otherwise. The stream belongs to the file.
HRESULT AVIFileGetStream(PAVIFILE file, PAVISTREAM* stream, DWORD type, LONG number);
// Frames in the stream (the frame chunks present, at most the header's count).
LONG AVIStreamLength(PAVISTREAM stream);
HRESULT AVIStreamInfoW(PAVISTREAM stream, AVISTREAMINFOW* info, LONG size);
// A frame reader giving the wanted format: null (the default) or a
// BITMAPINFOHEADER of the stream's width and positive height, 1 plane, 32
// bits, BI_RGB. Any other wanted format: null.
PGETFRAME AVIStreamGetFrameOpen(PAVISTREAM stream, const void* wanted);
// The frame as a packed DIB: its 40-byte BITMAPINFOHEADER, then the
// bottom-up 32-bit pixels. Valid until the next call on the reader; null for
// a position outside the stream or a frame whose bytes are short or cannot
// be read.
void* AVIStreamGetFrame(PGETFRAME reader, LONG position);
HRESULT AVIStreamGetFrameClose(PGETFRAME reader);

// The system's text for a result (FORMAT_MESSAGE_FROM_SYSTEM; inserts are
// ignored): copies at most size - 1 characters and a terminator, answers the
// characters copied; 0 for a code without a text.
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x200;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x1000;
DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD languageId, char* buffer, DWORD size,
                     void* arguments);

// ---- installable compressors ------------------------------------------------

constexpr DWORD VIDCF_QUALITY = 0x0001;
constexpr DWORD VIDCF_CRUNCH = 0x0002;
constexpr DWORD VIDCF_TEMPORAL = 0x0004;
constexpr DWORD VIDCF_COMPRESSFRAMES = 0x0008;
constexpr DWORD VIDCF_FASTTEMPORALC = 0x0020;
constexpr DWORD ICCOMPRESS_KEYFRAME = 0x00000001;
constexpr DWORD ICDECOMPRESS_NOTKEYFRAME = 0x08000000;
constexpr LONG ICERR_OK = 0;
constexpr LONG ICERR_UNSUPPORTED = -1;
constexpr LONG ICERR_BADFORMAT = -2;
constexpr LONG ICERR_ERROR = -100;
constexpr UINT ICM_COMPRESS_FRAMES_INFO = 0x4000 + 70;

struct ICINFO {
    DWORD dwSize;
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwFlags;
    DWORD dwVersion;
    DWORD dwVersionICM;
    char16_t szName[16];
    char16_t szDescription[128];
    char16_t szDriver[128];
};

struct ICCOMPRESSFRAMES {
    DWORD dwFlags;
    const void* lpbiOutput;
    LONG lOutput;
    const void* lpbiInput;
    LONG lInput;
    LONG lStartFrame;
    LONG lFrameCount;
    LONG lQuality;
    LONG lDataRate;
    LONG lKeyRate;
    DWORD dwRate;
    DWORD dwScale;
    DWORD dwOverheadPerFrame;
    DWORD dwReserved2;
};

// An installable compressor: what a driver answers to the IC* calls. Formats
// are BITMAPINFOHEADERs (possibly followed by more bytes).
class VideoCompressorDriver {
public:
    virtual ~VideoCompressorDriver() = default;
    virtual bool GetInfo(ICINFO* info) = 0;
    // Bytes of the output format for the input; 0 when the input is refused.
    virtual LONG GetFormatSize(const void* input) = 0;
    virtual LONG GetFormat(const void* input, void* output) = 0;
    virtual DWORD GetMaxSize(const void* input, const void* output) = 0;
    virtual LONG CompressBegin(const void* input, const void* output) = 0;
    // The frame into `data`; sets the output format's biSizeImage to the
    // bytes written and *flags (AVIIF_KEYFRAME for a key frame).
    virtual LONG Compress(DWORD icFlags, void* outputFormat, void* data, const void* inputFormat, const void* bits,
                          DWORD* chunkId, DWORD* flags, LONG frame, DWORD sizeLimit, DWORD quality,
                          const void* previousFormat, const void* previous) = 0;
    virtual LONG CompressEnd() = 0;
    virtual LONG DecompressBegin(const void* input, const void* output) = 0;
    virtual LONG Decompress(DWORD flags, const void* inputFormat, const void* data, const void* outputFormat,
                            void* bits) = 0;
    virtual LONG DecompressEnd() = 0;
    // With a null state the state's size; else copies at most size bytes and
    // answers the bytes copied.
    virtual LONG GetState(void* state, DWORD size) = 0;
    virtual LONG SetState(const void* state, DWORD size) = 0;
    virtual LONG FramesInfo(const ICCOMPRESSFRAMES& info) = 0;
};

// Registers a driver for (type, handler) until ICRemove; the caller keeps it
// alive meanwhile. A second driver for the same pair replaces the first.
void ICInstall(DWORD type, DWORD handler, VideoCompressorDriver* driver);
void ICRemove(DWORD type, DWORD handler);

// The compressor installed for (type, handler) that accepts the input format
// (its GetFormatSize above 0), opened; null when none.
HIC ICLocate(DWORD type, DWORD handler, const void* input, const void* output, WORD mode);
LONG ICClose(HIC compressor);
LONG ICGetInfo(HIC compressor, ICINFO* info, DWORD size);
LONG ICCompressGetFormatSize(HIC compressor, const void* input);
LONG ICCompressGetFormat(HIC compressor, const void* input, void* output);
DWORD ICCompressGetSize(HIC compressor, const void* input, const void* output);
LONG ICCompressBegin(HIC compressor, const void* input, const void* output);
LONG ICCompress(HIC compressor, DWORD flags, void* outputFormat, void* data, const void* inputFormat,
                const void* bits, DWORD* chunkId, DWORD* outFlags, LONG frame, DWORD sizeLimit, DWORD quality,
                const void* previousFormat, const void* previous);
LONG ICCompressEnd(HIC compressor);
LONG ICDecompressBegin(HIC compressor, const void* input, const void* output);
LONG ICDecompress(HIC compressor, DWORD flags, const void* inputFormat, const void* data, const void* outputFormat,
                  void* bits);
LONG ICDecompressEnd(HIC compressor);
LONG ICGetState(HIC compressor, void* state, DWORD size);
LONG ICSetState(HIC compressor, const void* state, DWORD size);
// Only ICM_COMPRESS_FRAMES_INFO (first argument an ICCOMPRESSFRAMES*) is
// understood; anything else is ICERR_UNSUPPORTED.
LONG ICSendMessage(HIC compressor, UINT message, std::uintptr_t first, std::uintptr_t second);

}  // namespace platform
