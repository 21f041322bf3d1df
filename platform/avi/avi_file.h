// The file and stream records behind PAVIFILE and PAVISTREAM, shared by the
// writing and the reading side of the stand-in.
#pragma once

#include "platform/avi/avi.h"
#include "platform/win/file_io.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

// The records as they lie in the file (read and written field by field).
struct AviMainHeader {
    std::uint32_t microSecPerFrame, maxBytesPerSec, paddingGranularity, flags, totalFrames, initialFrames, streams,
        suggestedBufferSize, width, height, reserved[4];
};
static_assert(sizeof(AviMainHeader) == 56);
struct AviStreamHeader {
    std::uint32_t type, handler, flags;
    std::uint16_t priority, language;
    std::uint32_t initialFrames, scale, rate, start, length, suggestedBufferSize, quality, sampleSize;
    std::int16_t frame[4];
};
static_assert(sizeof(AviStreamHeader) == 56);
// The shortest stream header: without its frame rectangle.
constexpr std::uint32_t kAviShortStreamHeader = sizeof(AviStreamHeader) - 8;
struct AviBitmapHeader {
    std::uint32_t size;
    std::int32_t width, height;
    std::uint16_t planes, bits;
    std::uint32_t compression, imageSize;
    std::int32_t xPelsPerMeter, yPelsPerMeter;
    std::uint32_t used, important;
};
static_assert(sizeof(AviBitmapHeader) == 40);

struct AviIndexEntry {
    std::uint32_t chunk, flags, offset, size;
};
static_assert(sizeof(AviIndexEntry) == 16);

// What a file opened for reading holds of its video stream: the picture
// (from its BITMAPINFOHEADER) and where each frame's bytes lie in the file.
struct AviReadStream {
    std::int32_t width = 0, height = 0;  // height positive; topDown from the sign
    bool topDown = false;
    std::uint16_t bits = 0;              // 24 or 32
    std::uint32_t sourcePitch = 0;       // bytes per stored row (a multiple of 4)
    std::vector<std::uint32_t> frameOffsets;
    std::vector<std::uint32_t> frameSizes;
    AVIFILEINFOW fileInfo{};
    AVISTREAMINFOW streamInfo{};
};

struct AviStream {
    AviFile* file = nullptr;
    AVISTREAMINFOA info{};
    std::vector<std::uint8_t> format;
    std::vector<AviIndexEntry> index;
    std::uint32_t largest = 0;
    bool formatSet = false;
    std::unique_ptr<AviReadStream> read;  // set on the reading side only
};

struct AviFile {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::unique_ptr<AviStream> stream;
    std::uint32_t moviList = 0;  // offset of the "movi" list's "LIST"
    std::uint32_t written = 0;   // bytes in the file
    bool failed = false;
    bool reading = false;
};

// Opens `path` for reading and parses its headers and frame chunks; S_OK and
// the file, or the result that names the fault.
HRESULT AviOpenForReading(PAVIFILE* file, const char* path);

}  // namespace platform
