// DDV lists from arbitrary bytes: every line the walker gives lies within
// the text and moves forward, a rate is never negative, and a name never
// exceeds its 255 characters.
#include "engine/qvt/render/video_texture.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto* text = reinterpret_cast<const char*>(data);
    std::size_t at = 0;
    RenderDDVLine_t line;
    while (true) {
        const std::size_t before = at;
        if (!RenderDDVNextLine(text, size, &at, &line)) break;
        if (at <= before || at > size) __builtin_trap();
        // A name is cut to 255 characters (it may hold a zero byte of the file).
        if (line.fps ? line.value < 0 : std::strlen(line.name) > 255) __builtin_trap();
    }
    if (at != size) __builtin_trap();
    return 0;
}
