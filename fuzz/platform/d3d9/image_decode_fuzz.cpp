// Image files (DDS, PNG, TGA) from arbitrary bytes: a decode that succeeds
// gives exactly width x height texels, agrees with the information read
// alone, and never reads outside the data (the sanitizer watches).
#include "platform/d3d9/d3dx_image.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::D3DXIMAGE_INFO info{};
    std::vector<std::uint32_t> texels;
    if (!platform::D3DXDecodeImage(data, size, &info, &texels)) return 0;
    if (texels.size() != static_cast<std::size_t>(info.Width) * info.Height) __builtin_trap();
    platform::D3DXIMAGE_INFO alone{};
    if (!platform::D3DXDecodeImage(data, size, &alone, nullptr) || alone.Width != info.Width ||
        alone.Height != info.Height || alone.Format != info.Format)
        __builtin_trap();
    return 0;
}
