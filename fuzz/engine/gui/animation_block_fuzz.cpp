// A flip-book's block of arbitrary text ("fps", "frames",
// "frames_with_rare", "loop", ...), then updates of arbitrary length while
// it plays: the rate is never NaN, and the image index stays between the
// resting index of a negative count and one past the larger of the frame
// and picture counts. Blocks asking for more than 256 pictures are skipped
// (each picture looks for its file).
#include "engine/gui/gui_animation.h"
#include "engine/servlib/servlib.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/number_text.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    static const bool quiet = [] {
        servlib::warning_hook = servlib::ignore_text;
        servlib::message_boxes_silenced = true;
        return true;
    }();
    (void)quiet;
    servlib::block_par_c block;
    block.load_from_buffer(reinterpret_cast<const char*>(data + 2), static_cast<std::uint32_t>(size - 2), false);
    for (const char16_t* key : {u"frames", u"frames_with_rare"})
        if (const servlib::bp_str_t* v = block.get_par(key)) {
            std::int32_t n = 0;
            if (servlib::wstr_to_int(v->c_str(), n) && (n > 256 || n < -256)) return 0;
        }
    gui_animation_c a(&block, 0.0f, 0.0f, nullptr);
    if (std::isnan(a.frame_time)) std::abort();
    a.anim_flags |= gui_animation_c::ANIM_PLAYING;
    const float dt = static_cast<float>(data[0]) / 64.0f;
    const std::int32_t pictures = static_cast<std::int32_t>(a.picture_count());
    const std::int32_t low = std::min(a.frame_count - 1, -1), high = std::max(a.frame_count, pictures) + 1;
    for (int i = 0; i < data[1]; ++i) {
        a.takt(dt, 0);
        if (a.current < low || a.current > high) std::abort();
    }
    return 0;
}
