// "font" records from arbitrary bytes: the block offset, the implementation
// block, its page, glyph and index-table arrays and every glyph index are
// checked against the record; a font that imports measures and draws a text
// (from the input's first bytes) with every flag, then the release takes it.
#include "engine/hw3d/font.h"
#include "engine/hw3d/manager.h"
#include "engine/zv/stream.h"
#include "fuzz/engine/hw3d/hw3d_fuzz_device.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8 || size > (1u << 20)) return 0;
    hw3d::ManagerImpWinDx9* m = hw3d_fuzz::manager();
    // Byte 0: flags; bytes 1-2: rectangle width; 3..7: up to five characters
    // of text (as 16-bit units from byte pairs); the record follows.
    const std::uint32_t flags = data[0] & 0x7Fu;
    const float width = static_cast<float>(data[1] | (data[2] << 8));
    char16_t text[4] = {static_cast<char16_t>(data[3] | (data[4] << 8)), static_cast<char16_t>(data[5] | (data[6] << 8)),
                        static_cast<char16_t>(data[7]), 0};
    const std::uint8_t* record = data + 8;
    const auto length = static_cast<std::int32_t>(size - 8);
    zv::StreamReadMemory r(record, length, zv::MEMORY_NOT_OWNED);
    zv::StreamReadMemory second(nullptr, 0, zv::MEMORY_NOT_OWNED);
    auto& importer = m->fontImporter();
    if (importer.onImportRecord(r, second)) {
        hw3d::Font* font = importer.fontAt(record);
        if (font == nullptr) __builtin_trap();
        // Pages on the white texture, so that the glyph quads are written.
        if (hw3d::FontImpl* impl = font->impl())
            for (hw3d::Texture*& page : impl->pages) page = const_cast<hw3d::TextureDx*>(hw3d::Manager::getWhiteTexture());
        std::uint32_t w = 0, h = 0;
        font->calculateTextWidthAndHeight(&w, &h, hw3d::Rect{0, 0, width, 0}, text, flags);
        m->fontVerticesUsed = 0;  // every run its own frame's room
        font->drawStringInBounds(hw3d::Rect{-8, -8, width, width}, text, flags, nullptr);
        for (std::uint32_t p = 0; p < hw3d::FontImpl::kMaxPages; ++p)
            if (hw3d::FontImpl::queued(p) != 0) __builtin_trap();
    }
    zv::StreamReadMemory again(record, length, zv::MEMORY_NOT_OWNED);
    importer.onRelease(again);
    if (length >= 4 && importer.fontAt(record) != nullptr) __builtin_trap();
    return 0;
}
