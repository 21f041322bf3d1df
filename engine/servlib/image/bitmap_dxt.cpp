#include "engine/servlib/image/bitmap.h"

#include "platform/d3d9/dxt_decode.h"

namespace servlib {

static_assert(dxt_format_dxt1 == platform::DXT_FORMAT_DXT1 && dxt_format_dxt3 == platform::DXT_FORMAT_DXT3 &&
              dxt_format_dxt5 == platform::DXT_FORMAT_DXT5);

void decode_dxt_rect(void* dst, std::int32_t dst_pitch, std::int32_t width, std::int32_t height, std::int32_t x,
                     std::int32_t y, const void* src, std::int32_t src_pitch, std::uint32_t format) {
    platform::DxtDecodeRect(dst, dst_pitch, width, height, x, y, src, src_pitch, format);
}

}  // namespace servlib
