/*
 * Hands DXT rectangle decoding to the platform decoder, with the arguments unchanged and in the
 * same order.
 */
#include "engine/servlib/image/bitmap.h"

#include "platform/image/dxt_decode.h"

namespace servlib {

// The format travels as a bare number, so differing values would pick another block layout; a
// mismatch stops the build.
static_assert(std::uint32_t{dxt_format_dxt1} == std::uint32_t{platform::DXT_FORMAT_DXT1} &&
              std::uint32_t{dxt_format_dxt3} == std::uint32_t{platform::DXT_FORMAT_DXT3} &&
              std::uint32_t{dxt_format_dxt5} == std::uint32_t{platform::DXT_FORMAT_DXT5});

void decode_dxt_rect(void* dst, std::int32_t dst_pitch, std::int32_t width, std::int32_t height, std::int32_t x,
                     std::int32_t y, const void* src, std::int32_t src_pitch, std::uint32_t format) {
    platform::DxtDecodeRect(dst, dst_pitch, width, height, x, y, src, src_pitch, format);
}

}  // namespace servlib
