// Engine images from arbitrary bytes: the header's sizes, levels, faces and
// format against the bytes present; a texture made from them is measured and
// released, and a refused one leaves nothing allocated.
#include "engine/hw3d/zvi_structure.h"
#include "fuzz/engine/hw3d/hw3d_fuzz_device.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    hw3d_fuzz::manager();
    const int before = platform::d3d9null::live_resources(platform::D3DPOOL_MANAGED);
    std::uint32_t attributes = 0;
    platform::IDirect3DBaseTexture9* t = image::createTexture(data, size, attributes);
    if (t) {
        image::textureMemorySize(t);
        t->Release();
    }
    if (platform::d3d9null::live_resources(platform::D3DPOOL_MANAGED) != before) __builtin_trap();
    if (size >= 6) {
        std::uint32_t pitch = 0, bytes = 0, row = 0;
        image::calcPictureSize(data[0] | (data[1] << 8), data[2] | (data[3] << 8), data[4] % 30, pitch, bytes, row);
    }
    return 0;
}
