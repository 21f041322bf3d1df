// The battle log's composer: an attack that hit six stacks, composed whole
// (the damage commands gathered from the arena's queue, the pet emotion,
// the heading and six sentences with their tags), against the label
// look-ups alone that such a line needs (the heading and six sentence keys).
// g++ -O2, 8 shared cores under load: with a find-and-replace per tag over
// the whole text the line took ~10 us against ~430 ns of look-ups (23x);
// with one pass that writes names and numbers straight into the line's
// buffer, 1.3-1.5 us against 250-440 ns (3.5-6x; 6.4x in instructions).
// With each label text read once into its tag positions (kept until the
// table's labels change), the damage commands told apart by their exact
// (final) types, names widened in one step and the line's room taken once,
// callgrind counts ~10.1k instructions per line against ~2.8k for the seven
// look-ups (397 each): 3.6x. What is left is writing the names, numbers
// and runs themselves, ~40 pieces a line. Written through a stack buffer
// handed to the line in large pieces (no string append per piece, the
// picture tag without temporaries): 9.3k against 2.79k (3.34x; g++ -O3).
// Per line then: copying label runs ~1.7k, the seven cached label
// look-ups ~1.1k (hash and compare of the key), tag writing ~1.1k, unit
// references and coloured names ~1.4k, numbers and side tests ~0.7k.
// Measured again (g++ -O3, callgrind, per iteration with the bench's own
// frees): 9.36k against 3.41k (2.74x). The fixed-shape keys ("arcv_NK",
// "admg_N[K][s]") found by number instead of by hash, one writer for the
// whole line (one append to the line's string), literals copied with
// their length known, the tag writer inlined into the fillers, each
// target's side taken once for the pet's emotion and its colour: 5.69k
// against 3.41k (1.67x; CPU 567 ns against 401 ns, 1.41x, under load).
// About 1k of the 5.69k is the line's own allocation and free (some 1.1 KB,
// past the allocator's small-block cache).
#include "bench/game/arena/bench_arena.h"
#include "engine/servlib/text/servlang.h"
#include "game/arena/arena_commands.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/battle_log.h"
#include "game/arena/client_arena_actor.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace battle_log_bench {

class battle_log_bench_world_c {
public:
    battle_log_bench_world_c() {
        bench_open_battle(arena, data);
        const char16_t* const labels[][2] = {
            {u"admg_2", u"<names> strike:"},
            {u"arcv_20", u"<br><name> loses <damage> health<troopdef>"},
            {u"arcv_21", u"<br><name> loses <damage> health, one dies<troopdef>"},
            {u"arcv_22", u"<br><name> loses <damage> health, <dead> die<troopdef><krit><miss>"},
        };
        for (const auto& [name, text] : labels) language.set_label(nullptr, name, servlib::lang_str_t(text));
        actor = unit(1, 0, 20);
        for (int i = 0; i < 6; ++i) targets.push_back(unit(4, 30 + i, 10 + i));
        attack = std::make_unique<bench_flood_attack_c>(nullptr, actor);
        attack->flags |= ATTACK_BASE_ATTACK;
        params.arena = arena.get();
        params.side = 1;
        params.selection = attack_selection_s(arena->board->cells[30].get(), 0);
    }
    ~battle_log_bench_world_c() {
        arena->running_events.clear();
        for (const auto& c : arena->board->cells) c->atom = nullptr;
        game_location_arena_c::set_current(nullptr);
        attack.reset();
        atoms_.clear();
        blocks_.clear();
    }
    client_arena_actor_c* unit(std::uint32_t side, std::size_t cell, std::int32_t count) {
        atoms_.push_back(std::make_unique<bench_board_atom_c>(CELL_ATOM_CHESSPIECE, 0));
        atom_c* atom = atoms_.back().get();
        atom->set_name(servlib::str_c(side == 1 ? "knight" : "orc"));
        auto made = std::make_unique<client_chesspiece_c>(atom);
        client_chesspiece_c* client = made.get();
        client->side = side;
        atom->set_client(std::move(made));
        auto block = std::make_unique<arena_actor_logic_params_s>(client);
        block->count = count;
        client->logic_params = block.get();
        blocks_.push_back(std::move(block));
        arena->board->cells[cell]->atom = atom;
        data->units.push_back(client);
        return client;
    }
    // Six blows queued as the attack's damage commands.
    void queue_blows() {
        arena->running_events.clear();
        for (std::size_t i = 0; i < targets.size(); ++i) {
            damage_result_s r;
            r.target = targets[i];
            r.damage = 30 + static_cast<std::int32_t>(i);
            r.killed = static_cast<std::int32_t>(i % 3);
            r.new_count = 5;
            r.flags = i == 2 ? BATTLE_LOG_CRITICAL : 0u;
            arena->running_events.push_back(std::make_unique<move_event_command_s>(
                0.0f, std::make_unique<cmd_server_arena_actor_damage_c>(attack.get(), r, false, false, false)));
        }
    }

    std::unique_ptr<game_location_arena_c> arena;
    std::unique_ptr<location_arena_data_c> data;
    servlib::servlang_base_c language;
    client_arena_actor_c* actor = nullptr;
    std::vector<client_arena_actor_c*> targets;
    std::unique_ptr<bench_flood_attack_c> attack;
    attack_execute_params_s params;

private:
    std::vector<std::unique_ptr<bench_board_atom_c>> atoms_;
    std::vector<std::unique_ptr<arena_actor_logic_params_s>> blocks_;
};

void BM_BattleLogActionOfSixResults(benchmark::State& state) {
    battle_log_bench_world_c w;
    w.queue_blows();
    const battle_log_c log(w.language);
    for (auto _ : state) {
        std::u16string line = log.compose_action(0, w.params, w.actor, w.attack.get());
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(BM_BattleLogActionOfSixResults);

void BM_BattleLogLabelLookUpsAlone(benchmark::State& state) {
    battle_log_bench_world_c w;
    const battle_log_c log(w.language);
    const char16_t* const keys[] = {u"admg_2", u"arcv_20", u"arcv_21", u"arcv_22", u"arcv_20", u"arcv_21", u"arcv_22"};
    for (auto _ : state) {
        for (const char16_t* key : keys) {
            std::u16string text = log.label(key);
            benchmark::DoNotOptimize(text);
        }
    }
}
BENCHMARK(BM_BattleLogLabelLookUpsAlone);

}  // namespace
