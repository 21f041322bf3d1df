// A spirit's ability menu, same run: five abilities with two upgrades each,
// the second needing what the first gives, the hero's list naming every
// second upgrade first (each ability's replay takes a second pass), against
// - BM_SpiritMenuUpgradeCallsAlone: fifteen apply_upgrade calls in the
//   passes' order (five of them fail) on fresh value folders;
// - BM_SpiritUpgradesAlone: the ten calls in their working order only.
// The menu also makes the spirit's atom, and its entries' texts and
// parameters (aim: at most 1.5x its calls).
//
// Counted (callgrind, g++ -O3 Release, per menu, made and freed): 68,000
// instructions before, when each pass made whole apply_upgrade calls
// (2,040 each, 30,500 for the fifteen: 2.23x); now the menu looks each
// upgrade's rule up once, tries it again only after its entry's parameters
// changed (nothing else decides it) and, when its requirements pass,
// applies its effects: 66,200 (2.13x the fifteen calls' 31,000, 2.9x the
// ten's 22,800). Of the 66,200: the effects 11,500, the rule look-ups
// 7,600, the requirement tests 7,400, the entries' texts 8,600, the
// upgrade list 5,000, sorting and colours 3,800, the atom 2,500, freeing
// the menu 6,400. What is left over the calls is the menu's own making.
// Each ability's branch now opened once for all its upgrades, the entry
// tables reserved once, the entries sorted by insertion: 59,500 (53,000
// made, 6,400 freed) against the fifteen calls' 31,000 (1.92x; CPU 7.0 vs
// 3.9 us for the whole loop bodies). Of the 59,500: the effects 11,400,
// the requirement tests 7,000, the upgrade list 4,900, the entries' texts
// 7,600, the colours 3,200, the atom 2,200, the branches 2,000, freeing
// 6,400; the rest is the look-ups of definition, hero, configuration.
// Measured again as whole loop bodies (g++ -O2 -g, callgrind over the
// timed loop less the world's making): 64,400 against the calls' 39,100
// (1.65x; the fifteen apply_upgrade calls alone 32,100, 2.0x). The list
// then split into one zero-ended copy (an ability listed again reusing
// its folder look-up), the entry texts written straight into the entry
// (no temporary strings, no range assignment's hidden copy), the spirit's
// block and the colour numbers read without wide or terminated copies:
// 57,000 against 38,600 (1.48x; 1.78x the calls alone). Of the 57,000:
// the effects 12,400 and requirement tests 7,200 (as in the calls), the
// entries' texts 7,100 (their ten absent "_header"/"_text" look-ups 2,600),
// freeing 6,100, the upgrade list 3,400, the colours 2,900, the atom 2,600.
// Then each ability's own, "_header" and "_text" values read in one walk
// of the spirit's small block, the passes' working lists kept on the
// stack, plain-digit colours read without the general integer reading and
// each listed ability's entry found again by its number: 51,500 against
// 38,700 (1.33x; CPU about 1.4x, from 1.6x, on a loaded machine). Made and
// freed, the menu allocates 59 times (62 before) against the calls' 40:
// beyond the upgrades' own, its five entries with their label and hint
// style strings (three each), the entry table, the menu and its atom (2).
#include "bench/game/ui/screen_bench_rig.h"
#include "engine/servlib/storage/storage.h"
#include "game/atoms/atom_spirit.h"
#include "game/core/session_port.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/ui/dprocessing/spirit_menu_processing.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace spirit_menu_bench {

constexpr int kAbilities = 5;

std::string ability(int i) { return "ab" + std::to_string(i); }

std::string spirits_config() {
    std::string text = "forms {\n}\nspirits {\nbear {\nhint_config=bear_hint\n";
    for (int i = 0; i < kAbilities; ++i)
        text += ability(i) + "=" + ability(i) + "_l/" + ability(i) + ".png/" + ability(i) + "_off.png\n";
    return text + "}\n}\ncolors {\nwsp_color_text=1,2,3,4,5,6\nwsp_color_num=7,8,9,10,11,12\n}\n";
}

class MenuWorld {
    screen_bench::screen_base_c base_{false};
    screen_bench::core_folder_c core_{"spirit_menu_bench", {{"config.txt", spirits_config()}}};

public:
    MenuWorld() {
        if (core_.ui() == nullptr || !base_.ok()) return;
        atom_spirit_install();
        auto* definition = new servlib::storage_folder_c("bear");
        auto* main = new servlib::storage_folder_c("main");
        main->add(new servlib::storage_str_c("class", "spirit"));
        definition->add(main);
        definition->add(new servlib::storage_folder_c("slogic"));
        auto* abilities = new servlib::storage_folder_c("spirit");
        definition->add(abilities);
        std::string taken;
        for (int i = 0; i < kAbilities; ++i) {
            auto* folder = new servlib::storage_folder_c(ability(i).c_str());
            folder->add(new servlib::storage_int_c("level", 1 + i % 2));
            folder->add(new servlib::storage_int_c("place", 0));
            folder->add(new servlib::storage_str_c("script", "pet_bite"));
            auto* upgrade = new servlib::storage_folder_c("upgrade");
            upgrade->add(new servlib::storage_str_c("a", "/rage:3"));
            upgrade->add(new servlib::storage_str_c("b", "rage:3/rest:2"));
            folder->add(upgrade);
            abilities->add(folder);
            taken += ability(i) + ".b/";
        }
        for (int i = 0; i < kAbilities; ++i) taken += ability(i) + ".a/";
        taken.pop_back();
        definition_ = definition;
        core_.core()->atoms.insert_owned("bear", definition);
        auto made = std::make_unique<screen_bench::hero_session_s>();
        session_ = made.get();
        core_.core()->session = std::move(made);
        session_->hero = session_->registry.insert_unit(std::make_unique<logic_unit_c>(&session_->registry, "hero"));
        session_->hero->serv_upgrade_spirit("bear", 2, taken.c_str(), logic_unit_c::kSpiritSetLevel);
        auto* probe = new spirit_menu_processing_c("bear", false);
        ok = probe->entries().size() == static_cast<std::size_t>(kAbilities) && probe->spirit_atom() != nullptr;
        for (const auto& entry : probe->entries()) ok = ok && entry->params.get_int("rest") == 2;
        probe->release();
    }
    ~MenuWorld() { core_.stop(); }
    MenuWorld(const MenuWorld&) = delete;
    MenuWorld& operator=(const MenuWorld&) = delete;

    const servlib::storage_folder_c* definition() const { return definition_; }
    bool ok = false;

private:
    screen_bench::hero_session_s* session_ = nullptr;
    const servlib::storage_folder_c* definition_ = nullptr;
};

void BM_SpiritMenuFiveAbilitiesTenUpgrades(benchmark::State& state) {
    MenuWorld world;
    if (!world.ok) return state.SkipWithError("the menu did not apply every upgrade");
    for (auto _ : state) {
        auto* menu = new spirit_menu_processing_c("bear", false);
        benchmark::DoNotOptimize(menu->entries().data());
        menu->release();
    }
}
BENCHMARK(BM_SpiritMenuFiveAbilitiesTenUpgrades)->Unit(benchmark::kMicrosecond);

void BM_SpiritUpgradesAlone(benchmark::State& state) {
    MenuWorld world;
    if (!world.ok) return state.SkipWithError("the menu did not apply every upgrade");
    for (auto _ : state) {
        for (int i = 0; i < kAbilities; ++i) {
            servlib::storage_folder_c values(ability(i).c_str());
            atom_spirit_c::put_level(values, 2);
            for (const char* upgrade : {"a", "b"})
                benchmark::DoNotOptimize(atom_spirit_c::apply_upgrade(world.definition(), values, "bear", 2,
                                                                      ability(i).c_str(), upgrade, nullptr, false));
        }
    }
}
BENCHMARK(BM_SpiritUpgradesAlone)->Unit(benchmark::kMicrosecond);

// The menu's own fifteen apply_upgrade calls in its pass order on fresh
// value folders: the first pass tries every "b" (each needs what its "a"
// gives) and applies every "a", the second applies the "b"s.
void BM_SpiritMenuUpgradeCallsAlone(benchmark::State& state) {
    MenuWorld world;
    if (!world.ok) return state.SkipWithError("the menu did not apply every upgrade");
    std::string names[kAbilities];
    for (int i = 0; i < kAbilities; ++i) names[i] = ability(i);
    for (auto _ : state) {
        servlib::storage_folder_c values[kAbilities];
        for (int i = 0; i < kAbilities; ++i) atom_spirit_c::put_level(values[i], 2);
        for (const char* upgrade : {"b", "a"})
            for (int i = 0; i < kAbilities; ++i)
                benchmark::DoNotOptimize(atom_spirit_c::apply_upgrade(world.definition(), values[i], "bear", 2,
                                                                      names[i].c_str(), upgrade, nullptr, false));
        for (int i = 0; i < kAbilities; ++i)
            benchmark::DoNotOptimize(atom_spirit_c::apply_upgrade(world.definition(), values[i], "bear", 2,
                                                                  names[i].c_str(), "b", nullptr, false));
    }
}
BENCHMARK(BM_SpiritMenuUpgradeCallsAlone)->Unit(benchmark::kMicrosecond);

}  // namespace spirit_menu_bench
