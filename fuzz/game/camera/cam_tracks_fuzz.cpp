// "cam_tracks.txt" from arbitrary bytes: every sub-block becomes a rule
// (the track check left out), whose clamps must hold whatever the text says.
#include "engine/servlib/storage/blockpar.h"
#include "game/camera/camera_selector.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    servlib::block_par_c block;
    block.load_from_buffer(data, static_cast<std::uint32_t>(size), false);
    for (std::uint32_t n = 0; n < block.block_count(); ++n) {
        const servlib::block_par_c* sub = block.get_block_at(n);
        if (sub == nullptr) continue;
        camera_selector_rule_s rule;
        rule.load("fuzz", *sub);
        if (rule.type < 0 || rule.type > 2 || rule.priority < 1 || rule.priority > 65535 || rule.side_attack_mask > 7 ||
            rule.side_receive_mask > 7 || rule.damage_mask > 0xFF)
            __builtin_trap();
    }
    return 0;
}
