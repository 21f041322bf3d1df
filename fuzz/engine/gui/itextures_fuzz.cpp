// "itextures.dat" and a sheet's mask file read from arbitrary bytes: the
// first two bytes give the mask file's length (little-endian), the mask
// bytes follow, the rest is the text of "itextures.dat" (any sheet reads
// that one mask file). Every piece's stored mask must lie inside the mask
// file and every piece must be reachable by its image name; sizes are then
// asked for and the pixel lookup a hit test makes is run over each mask.
#include "engine/gui/gui_texture_manager.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> g_itextures_fuzz_masks;

void ItexturesFuzzMasks(const char*, std::vector<std::uint8_t>& bytes) { bytes = g_itextures_fuzz_masks; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t mask_length = std::min<std::size_t>(data[0] | data[1] << 8, size - 2);
    g_itextures_fuzz_masks.assign(data + 2, data + 2 + mask_length);
    const std::uint8_t* text = data + 2 + mask_length;
    const std::size_t text_size = size - 2 - mask_length;

    servlib::block_par_c block;
    block.load_from_buffer(text, static_cast<std::uint32_t>(text_size), false);
    gui_texture_manager_c registry;
    registry.load(block, &ItexturesFuzzMasks);

    for (servlib::block_par_entry_c* sheet = block.first_entry(); sheet != nullptr; sheet = sheet->next()) {
        if (sheet->block() == nullptr) continue;
        for (servlib::block_par_entry_c* e = sheet->block()->first_entry(); e != nullptr; e = e->next()) {
            if (e->block() == nullptr) continue;
            const servlib::bp_str_t* name = e->block()->get_par(u"filename");
            if (name == nullptr) continue;
            std::string narrow;
            for (std::uint32_t i = 0; i < name->length(); ++i) {
                const char16_t c = name->c_str()[i];
                narrow.push_back(c < 256 ? static_cast<char>(c) : '?');
            }
            std::int32_t w = 0, h = 0;
            registry.find_texture(narrow.c_str(), w, h);
            for (std::int32_t k = 0; gui_picture_piece_s* piece = registry.get_piece(narrow.c_str(), k); ++k) {
                if (piece->mask.size() > g_itextures_fuzz_masks.size()) __builtin_trap();
                const std::int64_t sw = piece->in_tex_size[0], sh = piece->in_tex_size[1];
                if (sw <= 0 || sh <= 0) continue;
                // The lookup of a hit test at the piece's four corners.
                for (const std::int64_t index : {std::int64_t{0}, sw - 1, (sh - 1) * sw, sh * sw - 1}) {
                    const std::size_t byte = static_cast<std::size_t>(index / 8);
                    if (byte < piece->mask.size()) (void)(piece->mask[byte] >> (7 - index % 8));
                }
            }
        }
    }
    return 0;
}
