// The reading side: RIFF AVI files with one uncompressed video stream,
// parsed once at the open (every size checked against the bytes present),
// frames read from the file at each request and turned into bottom-up
// 32-bit DIBs in a buffer made when the frame reader is opened.
#include "platform/avi/avi.h"

#include "platform/avi/avi_file.h"

#include "platform/win/file_io.h"
#include "platform/win/handles.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace platform {

struct AviGetFrame {
    AviStream* stream = nullptr;
    std::vector<std::uint8_t> source;  // one stored frame
    std::vector<std::uint8_t> packed;  // 40-byte header, then the pixels
};

namespace {

constexpr std::uint32_t kAviMaxHeaderList = 1u << 20;
constexpr std::int32_t kAviMaxSide = 8192;

std::uint32_t aviReadU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t aviReadU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
void aviWriteU32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

bool aviReadAt(HANDLE handle, std::uint32_t offset, void* into, std::uint32_t bytes) {
    LONG high = 0;
    if (SetFilePointer(handle, static_cast<LONG>(offset), &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return false;
    DWORD done = 0;
    return ReadFile(handle, into, bytes, &done, nullptr) && done == bytes;
}

// The parts of the header list the reader needs.
struct AviHeaderFacts {
    bool haveMain = false;
    std::uint32_t maxBytesPerSec = 0, suggested = 0;
    int videoNumber = -1;  // stream number of the first video stream
    int streams = 0;
    std::uint8_t strh[sizeof(AviStreamHeader)] = {};
    std::uint32_t strhSize = 0;
    std::vector<std::uint8_t> strf;
};

// Calls visit(id, data, length) for each chunk of the bytes in memory; false
// when a chunk's size runs past them or visit refuses one.
template <class Visit>
bool aviWalkChunks(const std::uint8_t* p, std::uint32_t size, Visit&& visit) {
    std::uint32_t at = 0;
    while (size - at >= 8) {
        const std::uint32_t id = aviReadU32(p + at);
        const std::uint32_t length = aviReadU32(p + at + 4);
        if (length > size - at - 8) return false;
        if (!visit(id, p + at + 8, length)) return false;
        const std::uint64_t next = std::uint64_t{at} + 8 + length + (length & 1);
        if (next > size) break;
        at = static_cast<std::uint32_t>(next);
    }
    return true;
}

// One "strl" list: the first video stream's header and format are kept.
bool aviParseStreamList(const std::uint8_t* p, std::uint32_t size, AviHeaderFacts& facts) {
    const int number = facts.streams++;
    std::uint8_t strh[sizeof(AviStreamHeader)] = {};
    std::uint32_t strhSize = 0;
    std::vector<std::uint8_t> strf;
    const bool whole = aviWalkChunks(p, size, [&](std::uint32_t id, const std::uint8_t* data, std::uint32_t length) {
        if (id == mmioFOURCC('s', 't', 'r', 'h')) {
            strhSize = std::min<std::uint32_t>(length, sizeof(AviStreamHeader));
            std::memcpy(strh, data, strhSize);
        } else if (id == mmioFOURCC('s', 't', 'r', 'f')) {
            strf.assign(data, data + length);
        }
        return true;
    });
    if (!whole) return false;
    if (strhSize >= 4 && aviReadU32(strh) == streamtypeVIDEO && facts.videoNumber < 0) {
        facts.videoNumber = number;
        std::memcpy(facts.strh, strh, sizeof strh);
        facts.strhSize = strhSize;
        facts.strf = std::move(strf);
    }
    return true;
}

bool aviParseHeaderList(const std::uint8_t* p, std::uint32_t size, AviHeaderFacts& facts) {
    return aviWalkChunks(p, size, [&](std::uint32_t id, const std::uint8_t* data, std::uint32_t length) {
        if (id == mmioFOURCC('a', 'v', 'i', 'h') && length >= sizeof(AviMainHeader)) {
            facts.haveMain = true;
            facts.maxBytesPerSec = aviReadU32(data + 4);
            facts.suggested = aviReadU32(data + 28);
        } else if (id == mmioFOURCC('L', 'I', 'S', 'T') && length >= 4 &&
                   aviReadU32(data) == mmioFOURCC('s', 't', 'r', 'l')) {
            return aviParseStreamList(data + 4, length - 4, facts);
        }
        return true;
    });
}

// Collects the video stream's frame chunks ("NNdb" / "NNdc") of [begin, end),
// descending into "rec " lists; a chunk running past the end ends the walk.
void aviWalkMovi(HANDLE handle, std::uint32_t begin, std::uint32_t end, int number, AviReadStream& read, int depth) {
    const char tens = static_cast<char>('0' + number / 10), units = static_cast<char>('0' + number % 10);
    const DWORD db = mmioFOURCC(tens, units, 'd', 'b'), dc = mmioFOURCC(tens, units, 'd', 'c');
    std::uint32_t at = begin;
    while (end - at >= 8) {
        std::uint8_t head[12];
        if (!aviReadAt(handle, at, head, 8)) return;
        const std::uint32_t id = aviReadU32(head), length = aviReadU32(head + 4);
        if (length > end - at - 8) return;
        if (id == mmioFOURCC('L', 'I', 'S', 'T') && length >= 4 && depth < 4) {
            aviWalkMovi(handle, at + 12, at + 8 + length, number, read, depth + 1);
        } else if (id == db || id == dc) {
            read.frameOffsets.push_back(at + 8);
            read.frameSizes.push_back(length);
        }
        const std::uint64_t next = std::uint64_t{at} + 8 + length + (length & 1);
        if (next > end) return;
        at = static_cast<std::uint32_t>(next);
    }
}

// Parses the open file; S_OK with the stream made, or the fault.
HRESULT aviParse(AviFile& file) {
    DWORD high = 0;
    const DWORD low = GetFileSize(file.handle, &high);
    if (low == INVALID_FILE_SIZE && high == 0) return AVIERR_FILEREAD;
    const std::uint32_t fileSize = high != 0 ? 0xFFFFFFFFu : low;
    std::uint8_t head[12];
    if (fileSize < 12 || !aviReadAt(file.handle, 0, head, 12)) return AVIERR_BADFORMAT;
    if (aviReadU32(head) != mmioFOURCC('R', 'I', 'F', 'F') || aviReadU32(head + 8) != mmioFOURCC('A', 'V', 'I', ' '))
        return AVIERR_BADFORMAT;
    const std::uint32_t riffEnd =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{aviReadU32(head + 4)} + 8, fileSize));

    AviHeaderFacts facts;
    bool haveHeaders = false;
    std::uint32_t moviBegin = 0, moviEnd = 0;
    std::uint32_t at = 12;
    while (riffEnd - at >= 8) {
        if (!aviReadAt(file.handle, at, head, std::min<std::uint32_t>(12, riffEnd - at))) return AVIERR_FILEREAD;
        const std::uint32_t id = aviReadU32(head), length = aviReadU32(head + 4);
        const bool list = id == mmioFOURCC('L', 'I', 'S', 'T') && length >= 4 && riffEnd - at >= 12;
        const std::uint32_t kind = list ? aviReadU32(head + 8) : 0;
        if (list && kind == mmioFOURCC('m', 'o', 'v', 'i')) {
            // A recording cut short keeps the frames that are whole.
            moviBegin = at + 12;
            moviEnd = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{at} + 8 + length, riffEnd));
        } else if (list && kind == mmioFOURCC('h', 'd', 'r', 'l') && !haveHeaders) {
            if (length > riffEnd - at - 8 || length - 4 > kAviMaxHeaderList) return AVIERR_BADFORMAT;
            std::vector<std::uint8_t> body(length - 4);
            if (!body.empty() && !aviReadAt(file.handle, at + 12, body.data(), length - 4)) return AVIERR_FILEREAD;
            if (!aviParseHeaderList(body.data(), length - 4, facts)) return AVIERR_BADFORMAT;
            haveHeaders = true;
        }
        const std::uint64_t next = std::uint64_t{at} + 8 + length + (length & 1);
        if (next > riffEnd) break;
        at = static_cast<std::uint32_t>(next);
    }
    if (!haveHeaders || !facts.haveMain || facts.videoNumber < 0 || facts.videoNumber > 99 || facts.strhSize < kAviShortStreamHeader ||
        facts.strf.size() < sizeof(AviBitmapHeader) || moviEnd == 0)
        return AVIERR_BADFORMAT;

    auto read = std::make_unique<AviReadStream>();
    const std::uint8_t* bih = facts.strf.data();
    const std::int32_t width = static_cast<std::int32_t>(aviReadU32(bih + 4));
    const std::int32_t height = static_cast<std::int32_t>(aviReadU32(bih + 8));
    const std::uint16_t bits = aviReadU16(bih + 14);
    const std::uint32_t compression = aviReadU32(bih + 16);
    if (aviReadU32(bih) < 40 || width <= 0 || height == 0 || height == INT32_MIN || width > kAviMaxSide ||
        std::abs(height) > kAviMaxSide)
        return AVIERR_BADFORMAT;
    // Only uncompressed DIBs are decoded: any other format has no codec here.
    if (compression != BI_RGB_AVI || (bits != 24 && bits != 32)) return REGDB_E_CLASSNOTREG;
    read->width = width;
    read->height = std::abs(height);
    read->topDown = height < 0;
    read->bits = bits;
    read->sourcePitch = (static_cast<std::uint32_t>(width) * bits / 8 + 3) & ~3u;

    const std::uint8_t* strh = facts.strh;
    const std::uint32_t scale = aviReadU32(strh + 20), rate = aviReadU32(strh + 24);
    const std::uint32_t declared = aviReadU32(strh + 32);
    if (scale == 0 || rate == 0) return AVIERR_BADFORMAT;
    aviWalkMovi(file.handle, moviBegin, moviEnd, facts.videoNumber, *read, 0);
    std::uint32_t frames = static_cast<std::uint32_t>(read->frameOffsets.size());
    if (declared != 0 && declared < frames) frames = declared;
    if (frames == 0 || frames > 0x7FFFFFFFu) return AVIERR_BADFORMAT;
    read->frameOffsets.resize(frames);
    read->frameSizes.resize(frames);

    AVISTREAMINFOW& si = read->streamInfo;
    si.fccType = streamtypeVIDEO;
    si.fccHandler = aviReadU32(strh + 4);
    si.dwFlags = aviReadU32(strh + 8);
    si.wPriority = aviReadU16(strh + 12);
    si.wLanguage = aviReadU16(strh + 14);
    si.dwInitialFrames = aviReadU32(strh + 16);
    si.dwScale = scale;
    si.dwRate = rate;
    si.dwStart = aviReadU32(strh + 28);
    si.dwLength = frames;
    si.dwSuggestedBufferSize = aviReadU32(strh + 36);
    si.dwQuality = aviReadU32(strh + 40);
    si.dwSampleSize = aviReadU32(strh + 44);
    si.rcFrame = RECT{0, 0, width, read->height};
    const char16_t name[] = u"video #1";
    std::copy(std::begin(name), std::end(name), si.szName);

    AVIFILEINFOW& fi = read->fileInfo;
    fi.dwMaxBytesPerSec = facts.maxBytesPerSec;
    fi.dwStreams = static_cast<DWORD>(facts.streams);
    fi.dwSuggestedBufferSize = facts.suggested;
    fi.dwWidth = static_cast<DWORD>(width);
    fi.dwHeight = static_cast<DWORD>(read->height);
    fi.dwScale = scale;
    fi.dwRate = rate;
    fi.dwLength = frames;
    const char16_t type[] = u"AVI";
    std::copy(std::begin(type), std::end(type), fi.szFileType);

    file.stream = std::make_unique<AviStream>();
    file.stream->file = &file;
    file.stream->info.fccType = streamtypeVIDEO;
    file.stream->info.fccHandler = si.fccHandler;
    file.stream->info.dwScale = scale;
    file.stream->info.dwRate = rate;
    file.stream->info.dwLength = frames;
    file.stream->format = std::move(facts.strf);
    file.stream->read = std::move(read);
    return S_OK;
}

}  // namespace

void AVIFileInit() {}
void AVIFileExit() {}

HRESULT AviOpenForReading(PAVIFILE* file, const char* path) {
    const HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return AVIERR_FILEOPEN;
    auto made = std::make_unique<AviFile>();
    made->handle = handle;
    made->reading = true;
    const HRESULT parsed = aviParse(*made);
    if (FAILED(parsed)) {
        CloseHandle(handle);
        return parsed;
    }
    *file = made.release();
    return S_OK;
}

HRESULT AVIFileInfoW(PAVIFILE file, AVIFILEINFOW* info, LONG size) {
    if (file == nullptr || info == nullptr || size < static_cast<LONG>(sizeof(AVIFILEINFOW))) return AVIERR_BADPARAM;
    if (!file->reading || !file->stream) return AVIERR_NODATA;
    *info = file->stream->read->fileInfo;
    return S_OK;
}

HRESULT AVIFileGetStream(PAVIFILE file, PAVISTREAM* stream, DWORD type, LONG number) {
    if (stream == nullptr) return AVIERR_BADPARAM;
    *stream = nullptr;
    if (file == nullptr) return AVIERR_BADPARAM;
    if (!file->reading || !file->stream || (type != 0 && type != streamtypeVIDEO) || number != 0)
        return AVIERR_NODATA;
    *stream = file->stream.get();
    return S_OK;
}

LONG AVIStreamLength(PAVISTREAM stream) {
    if (stream == nullptr || !stream->read) return -1;
    return static_cast<LONG>(stream->read->frameOffsets.size());
}

HRESULT AVIStreamInfoW(PAVISTREAM stream, AVISTREAMINFOW* info, LONG size) {
    if (stream == nullptr || info == nullptr || size < static_cast<LONG>(sizeof(AVISTREAMINFOW))) return AVIERR_BADPARAM;
    if (!stream->read) return AVIERR_NODATA;
    *info = stream->read->streamInfo;
    return S_OK;
}

PGETFRAME AVIStreamGetFrameOpen(PAVISTREAM stream, const void* wanted) {
    if (stream == nullptr || !stream->read) return nullptr;
    const AviReadStream& r = *stream->read;
    if (wanted != nullptr) {
        const auto* w = static_cast<const std::uint8_t*>(wanted);
        if (aviReadU32(w) < 40 || static_cast<std::int32_t>(aviReadU32(w + 4)) != r.width ||
            static_cast<std::int32_t>(aviReadU32(w + 8)) != r.height || aviReadU16(w + 12) != 1 ||
            aviReadU16(w + 14) != 32 || aviReadU32(w + 16) != BI_RGB_AVI)
            return nullptr;
    }
    auto reader = std::make_unique<AviGetFrame>();
    reader->stream = stream;
    const std::size_t pixels = static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height) * 4;
    reader->source.resize(static_cast<std::size_t>(r.sourcePitch) * static_cast<std::size_t>(r.height));
    reader->packed.assign(40 + pixels, 0);
    std::uint8_t* h = reader->packed.data();
    aviWriteU32(h, 40);
    aviWriteU32(h + 4, static_cast<std::uint32_t>(r.width));
    aviWriteU32(h + 8, static_cast<std::uint32_t>(r.height));
    h[12] = 1;
    h[14] = 32;
    aviWriteU32(h + 20, static_cast<std::uint32_t>(pixels));
    return reader.release();
}

void* AVIStreamGetFrame(PGETFRAME reader, LONG position) {
    if (reader == nullptr) return nullptr;
    AviStream& stream = *reader->stream;
    const AviReadStream& r = *stream.read;
    if (position < 0 || static_cast<std::size_t>(position) >= r.frameOffsets.size()) return nullptr;
    const std::uint32_t need = static_cast<std::uint32_t>(reader->source.size());
    if (r.frameSizes[static_cast<std::size_t>(position)] < need) return nullptr;
    if (!aviReadAt(stream.file->handle, r.frameOffsets[static_cast<std::size_t>(position)], reader->source.data(),
                   need))
        return nullptr;
    const std::size_t bytesPerPixel = r.bits / 8;
    std::uint8_t* out = reader->packed.data() + 40;
    for (std::int32_t row = 0; row < r.height; ++row) {
        // The output is bottom-up: its row k is the picture's row height-1-k.
        const std::int32_t sourceRow = r.topDown ? r.height - 1 - row : row;
        const std::uint8_t* in = reader->source.data() + static_cast<std::size_t>(sourceRow) * r.sourcePitch;
        std::uint8_t* dst = out + static_cast<std::size_t>(row) * static_cast<std::size_t>(r.width) * 4;
        if (bytesPerPixel == 4) {
            std::memcpy(dst, in, static_cast<std::size_t>(r.width) * 4);
        } else {
            for (std::int32_t x = 0; x < r.width; ++x, in += 3, dst += 4) {
                dst[0] = in[0];
                dst[1] = in[1];
                dst[2] = in[2];
                dst[3] = 0xFF;
            }
        }
    }
    return reader->packed.data();
}

HRESULT AVIStreamGetFrameClose(PGETFRAME reader) {
    delete reader;
    return S_OK;
}

DWORD FormatMessageA(DWORD flags, const void*, DWORD messageId, DWORD, char* buffer, DWORD size, void*) {
    if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || buffer == nullptr || size == 0) return 0;
    const char* text = nullptr;
    switch (static_cast<HRESULT>(messageId)) {
        case S_OK: text = "The operation completed successfully."; break;
        case E_FAIL: text = "Unspecified error"; break;
        case E_INVALIDARG: text = "The parameter is incorrect."; break;
        case E_OUTOFMEMORY: text = "Not enough memory resources are available to complete this operation."; break;
        case REGDB_E_CLASSNOTREG: text = "Class not registered"; break;
        case AVIERR_UNSUPPORTED: text = "The operation is not supported."; break;
        case AVIERR_BADFORMAT: text = "The file format is not recognized."; break;
        case AVIERR_MEMORY: text = "Not enough memory to open the file."; break;
        case AVIERR_BADPARAM: text = "A parameter is not valid."; break;
        case AVIERR_FILEREAD: text = "A disk error occurred while reading the file."; break;
        case AVIERR_FILEWRITE: text = "A disk error occurred while writing the file."; break;
        case AVIERR_FILEOPEN: text = "A disk error occurred while opening the file."; break;
        case AVIERR_READONLY: text = "The file is read-only."; break;
        case AVIERR_NODATA: text = "There is no data of that kind in the file."; break;
        default: return 0;
    }
    const std::size_t n = std::min<std::size_t>(std::strlen(text), size - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
    return static_cast<DWORD>(n);
}

}  // namespace platform
