// Installable compressors: a registry of drivers by (type, handler), and the
// IC* calls passed through to the driver of an opened handle. No driver is
// installed unless a program (a test) installs one.
#include "platform/avi/avi.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace platform {

struct AviCompressor {
    VideoCompressorDriver* driver = nullptr;
};

namespace {

std::mutex& compressorLock() {
    static std::mutex m;
    return m;
}
std::map<std::pair<DWORD, DWORD>, VideoCompressorDriver*>& compressorDrivers() {
    static std::map<std::pair<DWORD, DWORD>, VideoCompressorDriver*> drivers;
    return drivers;
}

}  // namespace

void ICInstall(DWORD type, DWORD handler, VideoCompressorDriver* driver) {
    std::lock_guard lock(compressorLock());
    if (driver == nullptr)
        compressorDrivers().erase({type, handler});
    else
        compressorDrivers()[{type, handler}] = driver;
}

void ICRemove(DWORD type, DWORD handler) { ICInstall(type, handler, nullptr); }

HIC ICLocate(DWORD type, DWORD handler, const void* input, const void*, WORD mode) {
    if (mode != ICMODE_COMPRESS) return nullptr;
    VideoCompressorDriver* driver = nullptr;
    {
        std::lock_guard lock(compressorLock());
        const auto found = compressorDrivers().find({type, handler});
        if (found == compressorDrivers().end()) return nullptr;
        driver = found->second;
    }
    if (input != nullptr && driver->GetFormatSize(input) <= 0) return nullptr;
    auto handle = std::make_unique<AviCompressor>();
    handle->driver = driver;
    return handle.release();
}

LONG ICClose(HIC compressor) {
    delete compressor;
    return ICERR_OK;
}

LONG ICGetInfo(HIC compressor, ICINFO* info, DWORD size) {
    if (compressor == nullptr || info == nullptr || size < sizeof(ICINFO)) return 0;
    *info = ICINFO{};
    info->dwSize = sizeof(ICINFO);
    return compressor->driver->GetInfo(info) ? static_cast<LONG>(sizeof(ICINFO)) : 0;
}

LONG ICCompressGetFormatSize(HIC compressor, const void* input) {
    return compressor != nullptr ? compressor->driver->GetFormatSize(input) : 0;
}

LONG ICCompressGetFormat(HIC compressor, const void* input, void* output) {
    return compressor != nullptr ? compressor->driver->GetFormat(input, output) : ICERR_BADFORMAT;
}

DWORD ICCompressGetSize(HIC compressor, const void* input, const void* output) {
    return compressor != nullptr ? compressor->driver->GetMaxSize(input, output) : 0;
}

LONG ICCompressBegin(HIC compressor, const void* input, const void* output) {
    return compressor != nullptr ? compressor->driver->CompressBegin(input, output) : ICERR_ERROR;
}

LONG ICCompress(HIC compressor, DWORD flags, void* outputFormat, void* data, const void* inputFormat,
                const void* bits, DWORD* chunkId, DWORD* outFlags, LONG frame, DWORD sizeLimit, DWORD quality,
                const void* previousFormat, const void* previous) {
    if (compressor == nullptr) return ICERR_ERROR;
    return compressor->driver->Compress(flags, outputFormat, data, inputFormat, bits, chunkId, outFlags, frame,
                                        sizeLimit, quality, previousFormat, previous);
}

LONG ICCompressEnd(HIC compressor) { return compressor != nullptr ? compressor->driver->CompressEnd() : ICERR_ERROR; }

LONG ICDecompressBegin(HIC compressor, const void* input, const void* output) {
    return compressor != nullptr ? compressor->driver->DecompressBegin(input, output) : ICERR_ERROR;
}

LONG ICDecompress(HIC compressor, DWORD flags, const void* inputFormat, const void* data, const void* outputFormat,
                  void* bits) {
    if (compressor == nullptr) return ICERR_ERROR;
    return compressor->driver->Decompress(flags, inputFormat, data, outputFormat, bits);
}

LONG ICDecompressEnd(HIC compressor) {
    return compressor != nullptr ? compressor->driver->DecompressEnd() : ICERR_ERROR;
}

LONG ICGetState(HIC compressor, void* state, DWORD size) {
    return compressor != nullptr ? compressor->driver->GetState(state, size) : 0;
}

LONG ICSetState(HIC compressor, const void* state, DWORD size) {
    return compressor != nullptr ? compressor->driver->SetState(state, size) : 0;
}

LONG ICSendMessage(HIC compressor, UINT message, std::uintptr_t first, std::uintptr_t) {
    if (compressor == nullptr) return ICERR_ERROR;
    if (message != ICM_COMPRESS_FRAMES_INFO || first == 0) return ICERR_UNSUPPORTED;
    return compressor->driver->FramesInfo(*reinterpret_cast<const ICCOMPRESSFRAMES*>(first));
}

}  // namespace platform
