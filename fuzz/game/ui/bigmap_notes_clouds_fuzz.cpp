// The world map's notes and clouds on arbitrary bytes: a note button's name
// that reads as a note gives numbers that name the same note again; a
// "bigmaps" text's location blocks answer their cloud names without
// failing (none without a "clouds" block); a packed cloud place keeps its x.
#include "game/ui/forms/form_bigmap.h"
#include "game/ui/forms/form_bigmap_notes.h"

#include "engine/servlib/servlib.h"
#include "engine/servlib/storage/blockpar.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    servlib::message_boxes_silenced = true;
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    std::int32_t x = 3, y = 4;
    if (split_note_button_name(name, x, y)) {
        std::int32_t x2 = 0, y2 = 0;
        if (!split_note_button_name(note_button_name(x, y), x2, y2) || x2 != x || y2 != y) std::abort();
    } else if (x != 3 || y != 4) {
        std::abort();
    }

    if (size >= 4) {
        std::int16_t hx = 0;
        std::memcpy(&hx, data, sizeof hx);
        std::int16_t hy = 0;
        std::memcpy(&hy, data + 2, sizeof hy);
        if (cloud_position_x(pack_cloud_position(static_cast<float>(hx), static_cast<float>(hy))) != hx) std::abort();
    }

    servlib::block_par_c bigmaps;
    if (bigmaps.load_from_buffer(data, static_cast<std::uint32_t>(size), false) == 0) return 0;
    for (std::uint32_t i = 0; i < bigmaps.block_count(); ++i)
        if (const servlib::block_par_c* location = bigmaps.get_block_at(i))
            if (location->get_block(u"clouds") == nullptr && !cloud_names_of(*location).empty()) std::abort();
    return 0;
}
