// The RIFF/WAVE reader on arbitrary bytes: every chunk size is checked
// against the bytes present, and the data copy never reads or allocates past
// the file.
#include <cstdint>
#include <cstring>

#include "engine/sound/wave_file.h"
#include "engine/zv/log.h"
#include "engine/zv/memory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 22)) return 0;
    static const bool quiet = [] {
        zv::setLogLevel(zv::LOG_FATAL, nullptr);
        return true;
    }();
    (void)quiet;
    std::uint16_t channels = 0, bits = 0;
    std::uint32_t rate = 0, bytes = 0;
    void* pcm = nullptr;
    if (sound::LoadWaveMemory(data, static_cast<std::uint32_t>(size), u"fuzz.wav", channels, rate, bits, bytes, pcm)) {
        // Touch every byte delivered: the sanitizer sees an overrun.
        volatile std::uint8_t sum = 0;
        for (std::uint32_t i = 0; i < bytes; ++i) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t*>(pcm)[i]);
        if (bytes > size) __builtin_trap();
        zv::freeAligned(pcm);
    }
    return 0;
}
