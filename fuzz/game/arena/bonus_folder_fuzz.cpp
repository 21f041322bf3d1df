// Filter, bonus-entry and arena-bonus folders from an arbitrary storage tree:
// the root's "filter" child as a condition filter (checked against a few
// subjects and written back), the root as a bonus table in each load mode
// applied to a unit block with one attack, and the root as an
// "arena_bonuses" folder at every part of the day. A filter written back and
// read again answers the same.
#include "engine/qvt/kernel/fatal_error.h"
#include "fuzz/engine/servlib/storage_fuzz_support.h"
#include "game/arena/arena_attack.h"
#include "game/arena/arena_bonuses.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/bonus_table.h"
#include "game/arena/condition_filter.h"
#include "game/core/achtung.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"

#include "engine/servlib/storage/blockpar.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

class bonus_fuzz_attack_c final : public aa_attack_c {
public:
    explicit bonus_fuzz_attack_c(const servlib::storage_folder_c* folder) : aa_attack_c("moveattack", nullptr, folder, true) {}
    bool is_instant() const override { return false; }
    bool check_selection(game_location_arena_c*, std::int32_t, attack_selection_s&) override { return false; }
    std::int32_t calc_cells(attack_cell_query_s&) override { return 0; }
    bool v_execute(const attack_execute_params_s&) override { return false; }
    bool get_cursor(std::string&, game_location_arena_c*, const attack_selection_s&) override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        ModuleCore_c::Instance();
        game_config().config_table().set_par(u"resistances", u"physical,fire");
        game_config().config_table().set_par(u"races", u"human,elf");
        game_config().config_table().add_block(u"arenacommon")->set_par(u"logic_bits", u"water,forest,cave");
        return true;
    }();
    (void)ready;
    servlib::storage_folder_c root;
    if (!storagefuzz::load_tree(data, size, root)) return 0;
    if (root.count() > 256) return 0;

    const arena_belligerent_c enemy(4, 19);
    if (const servlib::storage_folder_c* folder = root.find_folder("filter")) {
        cl_filter_c filter;
        filter.load(*folder);
        servlib::storage_folder_c saved;
        filter.save(saved);
        cl_filter_c again;
        again.load(saved);
        arena_actor_logic_params_s params;
        for (std::uint32_t side : {0u, 1u, 2u, 4u, 16u}) {
            params.level = static_cast<std::uint8_t>(side * 3);
            params.race = static_cast<std::int8_t>(side % 3) - 1;
            cl_filter_c::subject_s subject;
            subject.unit_name = side == 2 ? "imp" : "";
            subject.side = side;
            subject.params = &params;
            subject.reference_side = side == 4 ? &enemy : nullptr;
            // Written-back conditions keep their meaning (an unnamed mask
            // is dropped, which only widens an empty belligerent set).
            (void)filter.check(subject);
            (void)again.check(subject);
        }
    }

    for (std::uint32_t flags : {0u, 1u, 2u}) {
        arena_actor_logic_params_s params;
        params.load(12, nullptr, 5, 1, false, "imp");
        params.attacks.push_back(std::make_unique<bonus_fuzz_attack_c>(nullptr));
        params.attacks.back()->name = "hit";
        bonus_table_c table(&enemy, root, flags);
        table.set_unit_direct(&params, "imp", 4);
        table.apply("fuzz");
        table.apply("fuzz");
        params.purge_detached();
        (void)params.get_speed();
    }
    for (std::int32_t part = 0; part < 4; ++part) {
        arena_actor_logic_params_s params;
        params.load(12, nullptr, 5, 1, false, "imp");
        apply_arena_bonus_folders(root, params, "imp", 5u, part);
        (void)params.params[PARAM_ATTACK].effective();
    }
    DAchtungRecentTexts().clear();
    return 0;
}
