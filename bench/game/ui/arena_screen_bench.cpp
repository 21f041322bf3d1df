// The battle screen's pointer on the 24 x 20 board, the screen open over a
// battle of a knight (the acting unit, side 1) and two orcs:
// - a pointer move that changes the target (between two cells of the
//   knight's reach, a new frame each time) against one get_cell_at at the
//   same point plus one walk of the board's cells;
// - the reach preview of Shift held, moved from one orc to the other,
//   against one calc_avcells of that orc's attack (a flood of the cells it
//   reaches);
// - a drag step of the log panel's height with 500 lines in the log
//   against one refill of the view with them.
// Figures (g++ Release, CPU time, median of 3, machine under load ~30):
// the pointer move 3.9 us against 1.37 us (2.9x; 3.8x before the board
// counted its direction marks), the reach preview 29.3 us against 15.0 us
// (1.95x; 2.7x before each mark's entry was looked up once per preview).
// Instruction counts (callgrind, per move against per calc_avcells call):
// the reach preview 235k against 134k (1.76x) before, 205k (1.53x) once the
// preview kept its scratch, cell lists and effect list from one move to
// the next, built each effect's matrix once and shared the pointer's cell
// with the target pick; 197.7k against 133.9k (1.48x, 1,335 moves) once
// each effect entry took its effect's name once and the cell fields were
// restored in one pass without re-reading the board's count.
#include "bench/game/ui/screen_bench_rig.h"
#include "bench/game/arena/bench_arena.h"
#include "engine/gui/gui_module.h"
#include "engine/input/window_lists.h"
#include "engine/qvt/frames/frames_module.h"
#include "engine/qvt/input/input_module.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/draw.h"
#include "engine/gui/gui_space.h"
#include "game/arena/arena_attack.h"
#include "game/arena/arena_screen_state.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/client_arena_actor.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/core/settings.h"
#include "game/ui/forms/form_arena.h"
#include "game/ui/ui_game.h"
#include "platform/dinput/input_feed.h"
#include "platform/window/input_view.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr unsigned kShiftScan = 42;

class arena_bench_session_c final : public session_port_c {
public:
    game_location_c* current_location() const override { return location; }
    game_location_c* location = nullptr;
};

// Every mark has an effect, as in a battle with its "arenaselect" table.
class arena_bench_port_c final : public arena_port_c {
public:
    bool get_arenaselect_entry(const char* name, servlib::str_c& effect, float& height) override {
        effect = servlib::str_c(name);
        height = 0.0f;
        return true;
    }
    void* spawn_scene_fx(const char*, const float*, bool, bool) override { return &token; }
    void stop_scene_fx(void*) override {}
    int token = 0;
};

void drain_input() {
    platform::MSG msg{};
    while (platform::PeekMessageW(&msg, nullptr, 0, 0, platform::PM_REMOVE)) {
        zv::MessageData_s message{msg.message, msg.wParam, msg.lParam};
        if (msg.message >= 0x0100 && msg.message <= 0x0105)
            input::KeyMessageList().Call(&message);
        else if (msg.message >= 0x0200 && msg.message <= 0x020A)
            input::MouseMessageList().Call(&message);
    }
}

// The core over a data folder of its own, the game UI it makes, the battle
// as the session's current location and the battle screen open over it.
class ArenaBenchWorld {
public:
    ArenaBenchWorld()
        : folder_("arena_screen_bench",
                  {{"arena.txt", screen_bench::arena_layout()},
                   {"config.txt", "forms {\nmain_menu {\nform=dialog\n}\narena {\nform=arena\nui=arena.txt\n}\n}\n"}}) {
        core_ = folder_.core();
        ui_ = folder_.ui();
        if (ui_ == nullptr) return;

        bench_open_battle(arena, data);
        auto session = std::make_unique<arena_bench_session_c>();
        session->location = arena.get();
        core_->session = std::move(session);
        set_arena_port(&port_);
        arena_screen_state() = arena_screen_state_s{};
        knight = unit(1, 10 * 24 + 4);
        orcs[0] = unit(4, 10 * 24 + 18);
        orcs[1] = unit(4, 12 * 24 + 18);
        data->round_queue = {knight, orcs[0], orcs[1]};
        // The knight's reach is what the rules mark for its step.
        chessboard_cell_array_c last;
        aa_attack_c::calc_avcells(attack_of(knight), arena.get(), 1, data->available_cells, &last, false);

        form = dynamic_cast<game_form_arena_c*>(ui_->open_form_by_name("arena"));
        if (form == nullptr) return;
        form->set_fight_started(true);
        arena_screen_state().target_mode = 1;
        form->placement_flags &= ~game_form_c::kPointerOver;
        ok = base_.ok() && data->available_cells.size() > 100;
    }
    ~ArenaBenchWorld() {
        game_form_arena_c::close_replay();
        if (ui_ != nullptr) ui_->close_forms_except(nullptr);
        arena_screen_state() = arena_screen_state_s{};
        if (data) {
            data->units.clear();
            data->sides.clear();
            data->round_queue.clear();
            data->available_cells.clear();
        }
        if (arena)
            for (const auto& c : arena->board->cells) c->atom = nullptr;
        game_location_arena_c::set_current(nullptr);
        if (core_ != nullptr) core_->session.reset();
        set_arena_port(nullptr);
        folder_.stop();
        atoms_.clear();
        blocks_.clear();
        arena.reset();
        data.reset();
    }

    client_arena_actor_c* unit(std::uint32_t side, std::size_t cell_index) {
        atoms_.push_back(std::make_unique<bench_board_atom_c>(CELL_ATOM_CHESSPIECE, 0));
        atom_c* atom = atoms_.back().get();
        atom->set_location(arena.get());
        auto made = std::make_unique<client_chesspiece_c>(atom);
        client_chesspiece_c* client = made.get();
        client->side = side;
        atom->set_client(std::move(made));
        client->set_belligerent(side);
        auto block = std::make_unique<arena_actor_logic_params_s>(client);
        chesscell_c* cell = arena->board->cells[cell_index].get();
        auto attack = std::make_unique<bench_flood_attack_c>(cell, client);
        block->attacks.push_back(std::move(attack));
        block->current_attack = 0;
        for (std::int32_t i : {PARAM_SKIPMOVE, PARAM_AUTOFIGHT, PARAM_DISSPEC}) block->params[i].base = 0;
        client->logic_params = block.get();
        blocks_.push_back(std::move(block));
        cell->atom = atom;
        data->units.push_back(client);
        data->get_belligerent(side)->add_unit(client);
        return client;
    }
    static aa_attack_c* attack_of(client_arena_actor_c* u) { return u->logic_params->attacks[0].get(); }
    chesscell_c* cell_of(client_arena_actor_c* u) const {
        for (const auto& c : arena->board->cells)
            if (c->atom == u->atom) return c.get();
        return nullptr;
    }
    // The pick ray straight down onto the cell's centre.
    static void point_at(const chesscell_c* c) {
        core_ray_s& ray = ModuleCore_c::Instance()->pick_ray;
        ray.origin[0] = c->centre[0], ray.origin[1] = 10.0f, ray.origin[2] = c->centre[2];
        ray.direction[0] = 0.0f, ray.direction[1] = -1.0f, ray.direction[2] = 0.0f;
    }
    static void move(game_form_arena_c* f, const chesscell_c* c) {
        point_at(c);
        ++ModuleCore_c::Instance()->frame_counter;
        f->hover();
    }

    std::unique_ptr<game_location_arena_c> arena;
    std::unique_ptr<location_arena_data_c> data;
    client_arena_actor_c* knight = nullptr;
    client_arena_actor_c* orcs[2] = {};
    game_form_arena_c* form = nullptr;
    bool ok = false;

private:
    screen_bench::screen_base_c base_;
    screen_bench::core_folder_c folder_;
    ModuleCore_c* core_ = nullptr;
    UI_Game_c* ui_ = nullptr;
    arena_bench_port_c port_;
    std::vector<std::unique_ptr<bench_board_atom_c>> atoms_;
    std::vector<std::unique_ptr<arena_actor_logic_params_s>> blocks_;
};

// Two empty cells of the knight's reach, far apart in its list.
std::pair<chesscell_c*, chesscell_c*> two_reached_cells(const ArenaBenchWorld& w) {
    std::vector<chesscell_c*> empty;
    for (chesscell_c* c : w.data->available_cells)
        if (c->atom == nullptr) empty.push_back(c);
    return {empty[empty.size() / 4], empty[empty.size() * 3 / 4]};
}

void BM_ArenaPointerMoveChangingTarget(benchmark::State& state) {
    ArenaBenchWorld w;
    if (!w.ok) return state.SkipWithError("the battle screen did not open");
    const auto [a, b] = two_reached_cells(w);
    bool flip = false;
    for (auto _ : state) {
        ArenaBenchWorld::move(w.form, flip ? a : b);
        flip = !flip;
    }
    if (w.form->pointed().count != 1) state.SkipWithError("the pointer targeted nothing");
}
BENCHMARK(BM_ArenaPointerMoveChangingTarget);

void BM_GetCellAtAndOneWalk(benchmark::State& state) {
    ArenaBenchWorld w;
    if (!w.ok) return state.SkipWithError("the battle screen did not open");
    const auto [a, b] = two_reached_cells(w);
    const chessboard_c& board = *w.arena->board;
    bool flip = false;
    for (auto _ : state) {
        const chesscell_c* at = flip ? a : b;
        flip = !flip;
        chesscell_c* cell = board.get_cell_at(at->centre[0], at->centre[2], nullptr);
        std::size_t marked = 0;
        for (const auto& c : board.cells) marked += c.get() == cell || !c->highlight_name[1].empty();
        benchmark::DoNotOptimize(marked);
    }
}
BENCHMARK(BM_GetCellAtAndOneWalk);

void BM_ArenaReachPreviewBetweenTwoUnits(benchmark::State& state) {
    ArenaBenchWorld w;
    if (!w.ok) return state.SkipWithError("the battle screen did not open");
    chesscell_c* cells[2] = {w.cell_of(w.orcs[0]), w.cell_of(w.orcs[1])};
    platform::FeedKey(nullptr, kShiftScan, true);
    drain_input();
    bool flip = false;
    for (auto _ : state) {
        ArenaBenchWorld::move(w.form, cells[flip ? 1 : 0]);
        flip = !flip;
    }
    if (w.form->preview_effects() < 100) state.SkipWithError("no reach preview shown");
    platform::FeedKey(nullptr, kShiftScan, false);
    drain_input();
}
BENCHMARK(BM_ArenaReachPreviewBetweenTwoUnits);

void BM_OneCalcAvcellsOfTheUnit(benchmark::State& state) {
    ArenaBenchWorld w;
    if (!w.ok) return state.SkipWithError("the battle screen did not open");
    chessboard_cell_array_c reach, last;
    bool flip = false;
    for (auto _ : state) {
        reach.clear();
        last.clear();
        aa_attack_c* attack = ArenaBenchWorld::attack_of(w.orcs[flip ? 1 : 0]);
        flip = !flip;
        benchmark::DoNotOptimize(aa_attack_c::calc_avcells(attack, w.arena.get(), 4, reach, &last, false));
        benchmark::DoNotOptimize(reach.size());
    }
}
BENCHMARK(BM_OneCalcAvcellsOfTheUnit);

// The log of a long battle: 500 lines of the composer's shape.
void fill_log(game_form_arena_c& form) {
    for (int i = 0; i < 500; ++i)
        form.add_log_text(u"<label=blog_ally_unit_img><label=blog_ally_unit><label=cpsn_knight></color> hit "
                          u"<label=cpsn_orc> for " +
                          std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) + u" health");
}

void BM_ArenaLogHeightDragStep500Lines(benchmark::State& state) {
    ArenaBenchWorld w;
    if (!w.ok) return state.SkipWithError("the battle screen did not open");
    fill_log(*w.form);
    bool flip = false;
    for (auto _ : state) {
        w.form->set_log_height(flip ? 300 : 301);
        flip = !flip;
    }
}
BENCHMARK(BM_ArenaLogHeightDragStep500Lines);

void BM_ArenaRefillLogView500Lines(benchmark::State& state) {
    ArenaBenchWorld w;
    if (!w.ok) return state.SkipWithError("the battle screen did not open");
    fill_log(*w.form);
    w.form->set_log_height(300);  // the drag's view height
    for (auto _ : state) w.form->refill_log_view();
}
BENCHMARK(BM_ArenaRefillLogView500Lines);

}  // namespace
