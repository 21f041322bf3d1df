// AVI files from arbitrary bytes through the reading side: the open (every
// size checked against the bytes present), the file and stream descriptions,
// and up to 16 frames read as bottom-up 32-bit DIBs whose header must match
// the stream.
#include "platform/avi/avi.h"

#include "fuzz/fuzz_temp.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace platform;
    static fuzz_temp_folder_c folder("avi_read_fuzz");
    const std::string path = folder.at("input.avi");
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    PAVIFILE file = nullptr;
    if (FAILED(AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr))) {
        if (file != nullptr) __builtin_trap();
        return 0;
    }
    AVIFILEINFOW fileInfo{};
    if (FAILED(AVIFileInfoW(file, &fileInfo, sizeof fileInfo))) __builtin_trap();
    PAVISTREAM stream = nullptr;
    if (FAILED(AVIFileGetStream(file, &stream, streamtypeVIDEO, 0))) __builtin_trap();
    const LONG frames = AVIStreamLength(stream);
    AVISTREAMINFOW streamInfo{};
    if (frames <= 0 || FAILED(AVIStreamInfoW(stream, &streamInfo, sizeof streamInfo)) || streamInfo.dwRate == 0 ||
        streamInfo.dwScale == 0)
        __builtin_trap();
    PGETFRAME reader = AVIStreamGetFrameOpen(stream, nullptr);
    if (reader == nullptr) __builtin_trap();
    for (LONG f = 0; f < frames && f < 16; ++f) {
        const auto* dib = static_cast<const std::uint8_t*>(AVIStreamGetFrame(reader, f));
        if (dib == nullptr) continue;
        std::int32_t w = 0, h = 0;
        std::memcpy(&w, dib + 4, 4);
        std::memcpy(&h, dib + 8, 4);
        if (w != static_cast<std::int32_t>(fileInfo.dwWidth) || h != static_cast<std::int32_t>(fileInfo.dwHeight))
            __builtin_trap();
    }
    AVIStreamGetFrameClose(reader);
    AVIStreamRelease(stream);
    AVIFileRelease(file);
    return 0;
}
