// Animated cursor files over arbitrary bytes: the duration reader reads only
// inside the bytes and answers a finite, non-negative time; the cursor maker
// takes the same bytes and gives a cursor of sound size or none.
#include "engine/qvt/frames/frame_cursor.h"

#include "platform/window/cursor.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    // An exact copy, so that a read past the end is one past the allocation.
    const std::vector<std::uint8_t> bytes(data, data + size);
    const double d = FrameCursorAnimationDuration(bytes.data(), bytes.size());
    if (!std::isfinite(d) || d < 0.0) __builtin_trap();
    if (platform::HCURSOR c = platform::CreateIconFromResourceEx(bytes.data(), static_cast<platform::DWORD>(size),
                                                                 platform::FALSE, 0x30000, 0, 0, 0)) {
        const platform::CursorImage* image = platform::GetCursorImage(c);
        if (image == nullptr || image->pixels.size() != static_cast<std::size_t>(image->width) * image->height)
            __builtin_trap();
        platform::DestroyCursor(c);
    }
    return 0;
}
