// The loading screen's "loading" block on arbitrary UTF-16 text: the sizes
// read are finite, a picked background or centre is one of its block's
// values (none from an empty block), the background's width variant keeps
// the file's stem and extension, and a ring's pictures come only with a
// "bars" sub-block.
#include "engine/servlib/storage/blockpar.h"
#include "game/ui/forms/form_loading.h"
#include "game/ui/ui_text.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// An entry without a value is skipped, and a null block counts as having no values. Entry text is
// narrowed before comparing because the pick is a narrow string, so both sides have the same form.
bool loading_fuzz_value_of(const servlib::block_par_c* block, const std::string& picked) {
    if (block == nullptr) return false;
    for (const servlib::block_par_entry_c* e = block->first_entry(); e != nullptr; e = e->next())
        if (e->value() != nullptr &&
            ui_shell::narrow(std::u16string(e->value()->c_str(), e->value()->length())) == picked)
            return true;
    return false;
}

bool loading_fuzz_has_values(const servlib::block_par_c* block) {
    if (block == nullptr) return false;
    for (const servlib::block_par_entry_c* e = block->first_entry(); e != nullptr; e = e->next())
        if (e->value() != nullptr) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::u16string text;
    // Code units are read low byte first from byte 1 on, since byte 0 is kept for the settings
    // below. An odd byte left at the end is dropped.
    for (std::size_t i = 1; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
    servlib::block_par_c config;
    config.parse_wide(text.c_str(), static_cast<std::uint32_t>(text.size()), false, false, false, false);
    // Byte 0 drives the seed, the width, the bar index and whether a random state is passed at
    // all. A value of 5, for example, gives width 805, bar index 1 and a non-null state, while an
    // even value passes null.
    std::uint32_t random_state = data[0] * 2654435761u;
    const std::int32_t width = 800 + data[0];
    const std::uint32_t bars_index = data[0] % 4;
    const loading_choice_s choice =
        read_loading_block(config, width, (data[0] & 1) != 0 ? &random_state : nullptr, bars_index);

    if (!std::isfinite(choice.tip_y) || !std::isfinite(choice.radius) || !std::isfinite(choice.ball_size)) std::abort();
    const servlib::block_par_c* bars = config.get_block(u"bars");
    if (choice.has_bar != (bars != nullptr && bars->get_block_at(bars_index) != nullptr)) std::abort();
    if (!choice.has_bar && !(choice.ring.empty() && choice.left.empty() && choice.right.empty())) std::abort();

    const servlib::block_par_c* backgrounds = config.get_block(u"backgrounds");
    const bool can_pick = (data[0] & 1) != 0;
    // A pick needs both a random state and at least one entry with a value in the block.
    if (choice.background_picked && !(can_pick && loading_fuzz_has_values(backgrounds))) std::abort();
    if (choice.background_picked) {
        const std::string& file = choice.background_file;
        const std::size_t dot = file.rfind('.');
        const std::string stem = dot == std::string::npos ? file : file.substr(0, dot);
        const std::string extension = dot == std::string::npos ? std::string() : file.substr(dot);
        // The width goes before the last dot: with width 805, "a.b.png" must become "a.b_805.png",
        // and a name without a dot just ends in "_805".
        if (choice.background_sized != stem + "_" + std::to_string(width) + extension) std::abort();
        if (file.find_first_of("/\\") != std::string::npos) std::abort();
    } else if (!choice.background_file.empty()) {
        std::abort();
    }
    const servlib::block_par_c* centers = config.get_block(u"centers");
    if (choice.has_centers != (centers != nullptr)) std::abort();
    if (!choice.centre.empty() && !loading_fuzz_value_of(centers, choice.centre)) std::abort();
    // An empty centre despite available values is accepted only when one of those values is itself
    // empty, since the pick may have landed on it.
    if (choice.centre.empty() && can_pick && loading_fuzz_has_values(centers) &&
        !loading_fuzz_value_of(centers, choice.centre))
        std::abort();
    return 0;
}
