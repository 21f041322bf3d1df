// The battle log's fillers on arbitrary label texts: the replacement blocks
// (a first byte chooses which of the unit's four replacement labels are
// set) and the damage tags. Every text ends (a block whose replacement
// text opens a block of its own is not searched again) and a text whose
// blocks all lack a label only loses tags.
#include "engine/servlib/text/servlang.h"
#include "game/arena/arena_attack.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/battle_log.h"
#include "game/arena/client_arena_actor.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 4096) return 0;
    static servlib::servlang_base_c* language = [] {
        auto* table = new servlib::servlang_base_c();
        table->set_label(nullptr, u"rk", servlib::lang_str_t(u"<repl1>again</repl>"));
        return table;
    }();
    client_chesspiece_c unit(nullptr);
    arena_actor_logic_params_s params(&unit);
    unit.logic_params = &params;
    const std::uint8_t choice = data[0];
    for (int i = 0; i < 4; ++i)
        if ((choice >> i) & 1) params.repl_labels[i] = "rk";
    std::u16string text;
    for (std::size_t i = 1; i + 1 < size; i += 2)
        text.push_back(static_cast<char16_t>(data[i] | (static_cast<unsigned>(data[i + 1]) << 8)));
    const battle_log_c log(*language);
    std::u16string blocks = text;
    log.fill_repl_blocks(blocks, unit);
    if ((choice & 0xF) == 0 && blocks.size() > text.size()) std::abort();

    damage_result_s result;
    result.target = &unit;
    result.damage = static_cast<std::int32_t>(choice) - 100;
    result.killed = choice & 3;
    result.flags = choice;
    std::u16string tags = text;
    log.fill_damage_tags(tags, result, nullptr);
    unit.logic_params = nullptr;
    return 0;
}
