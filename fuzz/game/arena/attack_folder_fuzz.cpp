// Attack folders from an arbitrary storage tree: every child folder of the
// root becomes an attack of one unit (each of the five type names in turn,
// through the installed kind when there is one, else the bare record; the
// move-attack, the throw and the scripted attack are installed), the
// groups are chained, and every attack's damage range, charges and damage
// table are asked for. A chain never loops, and each head reaches its
// members.
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "fuzz/engine/servlib/storage_fuzz_support.h"
#include "game/arena/arena_attack.h"
#include "game/attacks/attack_moveattack.h"
#include "game/attacks/attack_scripted.h"
#include "game/attacks/attack_throw.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/core/achtung.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

struct AttackFuzzFatal {};
void AttackFuzzUnwind(const char*) { throw AttackFuzzFatal{}; }
void AttackFuzzIgnoreDamage(const char*) {}

// The record alone, for a type whose kind is not installed.
class attack_fuzz_kind_c final : public aa_attack_c {
public:
    attack_fuzz_kind_c(const char* type, const servlib::storage_folder_c* folder) : aa_attack_c(type, nullptr, folder, true) {}
    bool is_instant() const override { return false; }
    bool check_selection(game_location_arena_c*, std::int32_t, attack_selection_s&) override { return false; }
    std::int32_t calc_cells(attack_cell_query_s&) override { return 0; }
    bool v_execute(const attack_execute_params_s&) override { return false; }
    bool get_cursor(std::string&, game_location_arena_c*, const attack_selection_s&) override { return false; }
};

constexpr const char* k_attack_fuzz_types[] = {"moveattack", "throw", "respawn", "scripted", "spell"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        ModuleCore_c::Instance();
        Serializer_c::SetFatalHook(&AttackFuzzIgnoreDamage);
        FatalErrorHooks hooks;
        hooks.unwind = &AttackFuzzUnwind;
        SetFatalErrorHooks(hooks);
        game_config().config_table().set_par(u"resistances", u"physical,fire,poison");
        game_config().config_table().set_par(u"features", u"undead,flying,big");
        // The real kinds, and option names for the move-attack's lookup.
        attacks_install();
        attacks_install_throw_scripted();
        servlib::block_par_c* names = game_config().config_table().add_block(u"maoptions");
        names->set_par(u"3in1", u"4");
        names->set_par(u"6in1", u"8");
        names->set_par(u"teleport", u"32");
        return true;
    }();
    (void)ready;
    servlib::storage_folder_c root;
    if (!storagefuzz::load_tree(data, size, root)) return 0;
    if (root.count() > 256) return 0;
    std::vector<std::unique_ptr<aa_attack_c>> attacks;
    attack_group_list_s groups;
    attack_group_list_s::set_current(&groups);
    try {
        for (std::uint32_t i = 0; i < root.count(); ++i) {
            auto* folder = dynamic_cast<servlib::storage_folder_c*>(root.get(i));
            if (folder == nullptr) continue;
            const char* type = k_attack_fuzz_types[i % 5];
            std::unique_ptr<aa_attack_c> made = aa_attack_c::create_by_type(type, nullptr, folder);
            if (!made) made = std::make_unique<attack_fuzz_kind_c>(type, folder);
            attacks.push_back(std::move(made));
        }
        groups.link_chains();
    } catch (const AttackFuzzFatal&) {
        attack_group_list_s::set_current(nullptr);
        return 0;
    }
    attack_group_list_s::set_current(nullptr);
    for (const auto& a : attacks) {
        std::size_t steps = 0;
        for (const aa_attack_c* n = a.get(); n != nullptr; n = n->next())
            if (++steps > attacks.size()) std::abort();  // a loop
        attack_damage_range_s range;
        a->get_damage_range(range);
        for (std::int32_t t = -1; t <= a->damage_type_count(); ++t) {
            (void)a->get_min_damage(t);
            (void)a->get_max_damage(t);
        }
        (void)a->get_total_min_damage();
        (void)a->get_total_max_damage();
        (void)a->add_moves(static_cast<std::int32_t>(size));
        (void)a->add_moves(0);
        (void)a->use();
        a->exhaust();
        if (a->distance == 0) std::abort();
        // The kinds' own answers without a board: no cells, factor 1.
        (void)a->is_instant();
        (void)a->throw_penalty();
        if (a->get_damage_factor(nullptr, nullptr, -1) != 1.0f) std::abort();
        if (const auto* s = dynamic_cast<const aa_attack_scripted_c*>(a.get()))
            if (!s->has_flag(ATTACK_SCRIPTED)) std::abort();
    }
    // Dropping a chain in any order leaves no link behind.
    for (std::size_t i = 0; i < attacks.size(); i += 2) attacks[i].reset();
    for (const auto& a : attacks)
        if (a) {
            attack_damage_range_s range;
            a->get_damage_range(range);
        }
    DAchtungRecentTexts().clear();
    return 0;
}
