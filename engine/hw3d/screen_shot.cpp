/*
 * Writes an 18-byte TGA header, then the palette if there is one, then the pixel rows unchanged,
 * so callers must supply pixels already in the order TGA expects, blue first.
 */
#include "engine/hw3d/screen_shot.h"

#include "engine/zv/file_manager.h"
#include "engine/zv/stream.h"

namespace hw3d {

bool writeTga(const void* pixels, std::uint32_t width, std::uint32_t height, std::uint32_t bytesPerPixel,
              const std::uint8_t* palette, const char16_t* path, std::uint32_t pitch) {
    std::unique_ptr<zv::StreamWrite> out = zv::FileManager::openFileWrite(path, 1, 4);
    if (!out || !out->isOpen()) return false;
    std::uint8_t header[18] = {};
    header[2] = bytesPerPixel == 1 ? (palette ? 1 : 3) : 2;
    if (palette) {
        header[1] = 1;      // a colour map follows
        header[5] = 0;      // 256 entries from index 0
        header[6] = 1;
        header[7] = 24;     // of 24 bits
    }
    // Sizes are stored in 16 bits, low byte first: a width of 1280 gives 0 and 5.
    header[12] = static_cast<std::uint8_t>(width);
    header[13] = static_cast<std::uint8_t>(width >> 8);
    header[14] = static_cast<std::uint8_t>(height);
    header[15] = static_cast<std::uint8_t>(height >> 8);
    header[16] = static_cast<std::uint8_t>(8 * bytesPerPixel);
    header[17] = static_cast<std::uint8_t>(0x20 | (bytesPerPixel == 4 ? 0x08 : 0));
    bool ok = out->write(header, 1, sizeof header);
    // The write stands before the && so that it runs even after an earlier failure, which ok still
    // remembers.
    if (palette) ok = out->write(palette, 1, 768) && ok;
    const auto* src = static_cast<const std::uint8_t*>(pixels);
    const std::uint32_t rowBytes = width * bytesPerPixel;
    if (pitch == 0) {
        ok = out->write(src, 1, rowBytes * height) && ok;
    } else {
        // Rows are written one by one to leave out the padding between them.
        for (std::uint32_t y = 0; y < height; ++y)
            ok = out->write(src + static_cast<std::size_t>(y) * pitch, 1, rowBytes) && ok;
    }
    ok = out->flush() && ok;
    return ok;
}

}  // namespace hw3d
