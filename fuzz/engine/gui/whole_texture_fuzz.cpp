// One piece of a whole interface image put together from a hostile page:
// the first bytes choose the page's format (32-bit, DXT1/3/5 or one the
// copy refuses) and size, the image's size, the piece's rectangle on the
// page (signed) and its offset in the image (raw float bits, NaN and
// infinities among them); the rest are the page's texels. Whatever the
// record says, nothing is read outside the page or written outside the
// image, and a refused piece writes nothing.
#include "engine/gui/gui_texture.h"
#include "engine/gui/gui_texture_manager.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

std::int16_t WholeTextureFuzzInt16(const std::uint8_t* p) {
    return static_cast<std::int16_t>(p[0] | p[1] << 8);
}

float WholeTextureFuzzFloat(const std::uint8_t* p) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kHeader = 1 + 4 + 2 + 8 + 8;
    if (size < kHeader) return 0;
    static const platform::D3DFORMAT kFormats[] = {platform::D3DFMT_A8R8G8B8, platform::D3DFMT_X8R8G8B8,
                                                   platform::D3DFMT_DXT1,     platform::D3DFMT_DXT3,
                                                   platform::D3DFMT_DXT5,     platform::D3DFMT_R5G6B5};
    platform::D3DSURFACE_DESC desc{};
    desc.Format = kFormats[data[0] % 6];
    desc.Width = 1u + data[1] % 64u;
    desc.Height = 1u + data[2] % 64u;
    const std::int32_t image_w = 1 + data[3] % 64, image_h = 1 + data[4] % 64;
    gui_picture_piece_s piece;
    piece.in_tex_pos[0] = WholeTextureFuzzInt16(data + 7);
    piece.in_tex_pos[1] = WholeTextureFuzzInt16(data + 9);
    piece.in_tex_size[0] = WholeTextureFuzzInt16(data + 11);
    piece.in_tex_size[1] = WholeTextureFuzzInt16(data + 13);
    piece.geom_pos[0] = WholeTextureFuzzFloat(data + 15);
    piece.geom_pos[1] = WholeTextureFuzzFloat(data + 19);

    const bool dxt = desc.Format == platform::D3DFMT_DXT1 || desc.Format == platform::D3DFMT_DXT3 ||
                     desc.Format == platform::D3DFMT_DXT5;
    const std::int32_t block_bytes = desc.Format == platform::D3DFMT_DXT1 ? 8 : 16;
    const std::int32_t page_pitch = dxt ? static_cast<std::int32_t>((desc.Width + 3) / 4) * block_bytes
                                        : static_cast<std::int32_t>(desc.Width) * 4;
    const std::size_t rows = dxt ? (desc.Height + 3) / 4 : desc.Height;
    // Exactly the page's bytes (the sanitizer sees any read past them).
    std::vector<std::uint8_t> page(static_cast<std::size_t>(page_pitch) * rows);
    std::memcpy(page.data(), data + kHeader, std::min(page.size(), size - kHeader));
    const std::int32_t pitch = image_w * 4;
    std::vector<std::uint8_t> image(static_cast<std::size_t>(pitch) * static_cast<std::size_t>(image_h), 0xA5);

    const char* why = "";
    const bool placed = gui_texture_impl::place_piece(piece, desc, page.data(), page_pitch, image.data(), pitch,
                                                      image_w, image_h, why);
    if (!placed && std::any_of(image.begin(), image.end(), [](std::uint8_t b) { return b != 0xA5; }))
        __builtin_trap();
    return 0;
}
