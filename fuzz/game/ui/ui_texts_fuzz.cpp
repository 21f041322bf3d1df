// The game UI's readers of hostile texts and sizes: the first byte picks
// the reader, the rest is its input. Four floats and a number pair from a
// UTF-16 text; a bytemap folder whose "szx" and "szy" are the next eight
// bytes and whose item holds the rest: every walked cell lies inside it.
#include "engine/servlib/storage/storage.h"
#include "game/ui/ui_game.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace ui_texts_fuzz_impl {

struct walk_s {
    std::uint64_t cells = 0;
    std::int32_t last_row = -1;
};

void count_cell(void* context, std::int32_t row, std::int32_t column, std::uint8_t) {
    auto* walk = static_cast<walk_s*>(context);
    if (row < walk->last_row || column < 0) __builtin_trap();
    walk->last_row = row;
    ++walk->cells;
}

}  // namespace ui_texts_fuzz_impl

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ui_texts_fuzz_impl;
    if (size == 0) return 0;
    const std::uint8_t pick = data[0] % 3;
    ++data;
    --size;
    if (pick < 2) {
        std::u16string text(size / 2, u'\0');
        if (!text.empty()) std::memcpy(text.data(), data, text.size() * 2);
        if (pick == 0) {
            float out[4];
            UI_Game_c::parse_four_floats(text, out);
        } else {
            std::uint32_t a = 0, b = 0;
            UI_Game_c::parse_number_pair(text, a, b, u"x|,", 7, 9);
        }
        return 0;
    }
    if (size < 8) return 0;
    std::int32_t szx = 0, szy = 0;
    std::memcpy(&szx, data, 4);
    std::memcpy(&szy, data + 4, 4);
    servlib::storage_folder_c folder;
    folder.put(new servlib::storage_int_c("szx", szx));
    folder.put(new servlib::storage_int_c("szy", szy));
    folder.put(new servlib::storage_file_c("bytemap", data + 8, static_cast<std::uint32_t>(size - 8)));
    walk_s walk;
    if (UI_Game_c::walk_location_bytemap(folder, &count_cell, &walk) && walk.cells != size - 8) __builtin_trap();
    return 0;
}
