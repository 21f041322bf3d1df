// Cursor resources from arbitrary bytes: made, read whole, destroyed.
#include "platform/window/cursor.h"

#include <cstddef>
#include <cstdint>

// Builds a cursor from the input and, when one is made, traps unless its pixel count equals width
// times height and its hot spot lies inside the image.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::HCURSOR cursor = platform::CreateIconFromResourceEx(data, static_cast<platform::DWORD>(size),
                                                                  platform::FALSE, 0x30000, 0, 0, 0);
    if (cursor == nullptr) return 0;
    const platform::CursorImage* image = platform::GetCursorImage(cursor);
    if (image == nullptr || image->pixels.size() != static_cast<std::size_t>(image->width) * image->height ||
        image->hotX >= image->width || image->hotY >= image->height)
        __builtin_trap();
    // Adding up the pixels makes the run read each one, where a memory checker can see it.
    std::uint32_t sum = 0;
    for (std::uint32_t p : image->pixels) sum += p;
    (void)sum;
    platform::DestroyCursor(cursor);
    return 0;
}
