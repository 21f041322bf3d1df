// The computer player's decision for the hero's side on the sample arena's
// board (ten stacks a side, as in the arena's own decision bench), with the
// battle screen open over it, same run:
// - BM_ComputerMoveHeroSide: the decision of a stack of the hero's side
//   for a side without a hero;
// - BM_ComputerMoveWithPetAndTwoSpirits: the same decision when the hero
//   has two spirits ("bear", "wolf": three abilities each, two of them
//   bought with four upgrades listed worst order first) and the pet
//   ("bite", "howl"): before the stack decides, the
//   screen builds each spirit's menu (their cached definitions) and the
//   pet's, hands the spirits' offers to "demonbox_controller" and the pet's
//   with every ability's target cells to "pet_brain"; both scripts decline,
//   so every iteration takes the whole path and leaves the battle as it was.
// Counted (callgrind, g++ -O3, per decision): 6.07 M instructions with the
// pet and two spirits against 5.74 M without (1.06x: the three menus, the
// two script calls and the pet's target cells take 0.33 M); CPU 0.86-0.95
// ms against 0.95-1.0 ms at load 17-21 (the stack's own decision, its log
// line drawn, dominates both).
#include "bench/game/arena/computer_move_world.h"
#include "bench/game/ui/screen_bench_rig.h"
#include "engine/qvt/lua/lua_api.h"
#include "engine/servlib/text/servlang.h"
#include "game/arena/arena_screen_state.h"
#include "game/arena/arena_spawn.h"
#include "game/arena/arena_unit_params.h"
#include "game/atoms/atom_spirit.h"
#include "game/ui/forms/form_arena.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace commander_bench {

struct spirit_s {
    const char* name;
    const char* abilities[3];
    const char* upgrades;  // two of the three, the dependent upgrade first
};
const spirit_s kSpirits[] = {{"bear", {"roar", "claw", "maul"}, "roar.b/claw.b/roar.a/claw.a"},
                             {"wolf", {"fang", "pack", "hunt"}, "hunt.b/fang.b/hunt.a/fang.a"}};
const char* const kPetAbilities[] = {"bite", "howl"};

std::string ability_config(const char* name) {
    return std::string(name) + "=" + name + "_l/" + name + ".png/" + name + "_off.png\n";
}

std::string commander_config() {
    std::string text = "forms {\nmain_menu {\nform=dialog\n}\narena {\nform=arena\nui=arena.txt\n}\n}\nspirits {\n";
    for (const spirit_s& spirit : kSpirits) {
        text += std::string(spirit.name) + " {\nhint_config=spirit_hint\n";
        for (const char* ability : spirit.abilities) text += ability_config(ability);
        text += "}\n";
    }
    text += "}\npet {\nhint_config=pet_hint\n";
    for (const char* ability : kPetAbilities) text += ability_config(ability);
    return text + "}\ncolors {\nwsp_color_text=1,2,3,4,5,6\nwsp_color_num=7,8,9,10,11,12\n}\n";
}

// An ability folder: its level and two upgrades, "b" needing what "a" gives.
servlib::storage_folder_c* ability_folder(const char* name, int level) {
    auto* folder = new servlib::storage_folder_c(name);
    folder->add(new servlib::storage_int_c("level", level));
    folder->add(new servlib::storage_int_c("place", 0));
    folder->add(new servlib::storage_str_c("script", "pet_bite"));
    auto* upgrade = new servlib::storage_folder_c("upgrade");
    upgrade->add(new servlib::storage_str_c("a", "/rest:1"));
    upgrade->add(new servlib::storage_str_c("b", "rest:1/rest:2"));
    folder->add(upgrade);
    return folder;
}

// The offers the scripts saw, counted; both decline.
const char* const kCommanderScripts =
    "OFFERS = 0\n"
    "function demonbox_controller(abilities)\n"
    "  for k, v in pairs(abilities) do OFFERS = OFFERS + 1 end\n"
    "  return {}\n"
    "end\n"
    "function pet_brain(pet)\n"
    "  for k, v in pairs(pet) do OFFERS = OFFERS + 1 + v.cells.n end\n"
    "  return {}\n"
    "end\n";

class CommanderWorld {
public:
    CommanderWorld() {
        if (folder_.ui() == nullptr || !base_.ok()) return;
        world_ = std::make_unique<move_bench_s>();
        game_location_arena_c::set_current(world_->arena.get());
        set_arena_port(&arena_effects_port());  // the battle's real spirit clients
        arena_screen_state() = arena_screen_state_s{};
        atom_spirit_install();
        ModuleCore_c* core = ModuleCore_c::Instance();
        logic_unit_c& hero = world_->session->hero;
        for (const spirit_s& spirit : kSpirits) {
            auto* definition = new servlib::storage_folder_c(spirit.name);
            auto* main = new servlib::storage_folder_c("main");
            main->add(new servlib::storage_str_c("class", "spirit"));
            definition->add(main);
            definition->add(new servlib::storage_folder_c("slogic"));
            auto* abilities = new servlib::storage_folder_c("spirit");
            int level = 0;
            for (const char* ability : spirit.abilities) abilities->add(ability_folder(ability, ++level));
            definition->add(abilities);
            core->atoms.insert_owned(spirit.name, definition);
            hero.serv_upgrade_spirit(spirit.name, 2, spirit.upgrades, logic_unit_c::kSpiritSetLevel);
        }
        auto* pet = new servlib::storage_folder_c("pet");
        auto* params = new servlib::storage_folder_c("arena_params");
        int level = 0;
        for (const char* ability : kPetAbilities) params->add(ability_folder(ability, ++level));
        pet->add(params);
        core->atoms.insert_owned("pet", pet);
        // The hero's spirit records hold the configured spirits; the pet's
        // record is made only by a reset naming it (the others stay).
        hero.serv_upgrade_spirit("pet", 2, "howl.b/bite.b/howl.a/bite.a",
                                 logic_unit_c::kSpiritReset | logic_unit_c::kSpiritSetLevel);

        // The pet stands off the board with one shot at every enemy for
        // each of its abilities.
        pet_atom_ = std::make_unique<bench_board_atom_c>(12, 0);
        pet_atom_->set_location(world_->arena.get());
        auto client = std::make_unique<client_chesspiece_c>(pet_atom_.get());
        pet_ = client.get();
        pet_atom_->set_client(std::move(client));
        pet_->set_belligerent(1);
        pet_->values.add(new servlib::storage_int_c("available", 1));
        pet_block_ = std::make_unique<arena_actor_logic_params_s>(pet_);
        for (const char* ability : kPetAbilities) {
            pet_block_->attacks.push_back(std::make_unique<shot_attack_c>(pet_));
            pet_block_->attacks.back()->name = ability;
            pet_block_->attacks.back()->flags |= ATTACK_CHAIN_HEAD;
        }
        pet_->logic_params = pet_block_.get();

        // The battle log's lines of a stack's action (one creature or more,
        // with or without a unit on the cell): a missing label would open a
        // message box every decision.
        for (const char16_t* label : {u"use_sattack_11", u"use_sattack_12", u"use_sattack_21", u"use_sattack_22"})
            core->language->set_label(nullptr, label, servlib::lang_str_t(u"<actor> acts."));

        lua_State* L = world_->session->lua.GetLuaStateMachine();
        if (luaL_dostring(L, kCommanderScripts) != 0) return;
        form_ = dynamic_cast<game_form_arena_c*>(folder_.ui()->open_form_by_name("arena"));
        if (form_ == nullptr) return;
        // The hero's side to move: its first stack.
        world_->data->round_queue = {world_->units[10], world_->units[11]};
        // The four upgraded spirit abilities and both pet abilities with
        // all ten enemies as their cells (two and twenty) reach the scripts.
        with_commander(true);
        decide();
        lua_getglobal(L, "OFFERS");
        const int offers = static_cast<int>(lua_tonumber(L, -1));
        lua_pop(L, 1);
        offers_seen = offers;
        ok = offers == 4 + 2 + 20 && arena_screen_state().computer_spirit == nullptr;
    }
    ~CommanderWorld() {
        if (folder_.ui() != nullptr) folder_.ui()->close_forms_except(nullptr);
        arena_screen_state() = arena_screen_state_s{};
        if (world_) {
            world_->data->hero_unit = nullptr;
            world_->data->pet = nullptr;
            world_->data->units.clear();
            world_->data->sides.clear();
            world_->data->round_queue.clear();
            world_->data->available_cells.clear();
            for (const auto& c : world_->arena->board->cells) c->atom = nullptr;
        }
        game_location_arena_c::set_current(nullptr);
        if (ModuleCore_c* core = ModuleCore_c::Instance()) core->session.reset();
        set_arena_port(nullptr);
        folder_.stop();
        pet_block_.reset();
        pet_atom_.reset();
        world_.reset();
    }
    CommanderWorld(const CommanderWorld&) = delete;
    CommanderWorld& operator=(const CommanderWorld&) = delete;

    void with_commander(bool on) {
        world_->data->hero_unit = on ? &world_->session->hero : nullptr;
        world_->data->pet = on ? pet_ : nullptr;
    }
    void decide() {
        world_->data->ai_done = 0;
        world_->data->get_belligerent(1)->computer_move();
        benchmark::DoNotOptimize(world_->data->available_cells.size());
    }
    bool ok = false;
    int offers_seen = -1;

private:
    screen_bench::screen_base_c base_;
    screen_bench::core_folder_c folder_{"computer_move_commander_bench",
                                        {{"arena.txt", screen_bench::arena_layout()}, {"config.txt", commander_config()}}};
    std::unique_ptr<move_bench_s> world_;
    std::unique_ptr<bench_board_atom_c> pet_atom_;
    std::unique_ptr<arena_actor_logic_params_s> pet_block_;
    client_chesspiece_c* pet_ = nullptr;
    game_form_arena_c* form_ = nullptr;
};

void BM_ComputerMoveHeroSide(benchmark::State& state) {
    CommanderWorld world;
    if (!world.ok) return state.SkipWithError("the scripts did not see every offer");
    world.with_commander(false);
    for (auto _ : state) world.decide();
}
BENCHMARK(BM_ComputerMoveHeroSide)->Unit(benchmark::kMicrosecond);

void BM_ComputerMoveWithPetAndTwoSpirits(benchmark::State& state) {
    CommanderWorld world;
    if (!world.ok) {
        const std::string why = "the scripts saw " + std::to_string(world.offers_seen) + " offers, not 26";
        return state.SkipWithError(why.c_str());
    }
    for (auto _ : state) world.decide();
}
BENCHMARK(BM_ComputerMoveWithPetAndTwoSpirits)->Unit(benchmark::kMicrosecond);

}  // namespace commander_bench
