// What the arena benchmarks share: a standing atom (a kind and a pass
// level, nothing else), hexagonal boards written as a "chessboard_c"
// folder, and an arena on an open board with its battle data.
#pragma once

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/arena/arena_attack.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/chessboard.h"
#include "game/atoms/atom.h"
#include "game/core/module_config.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

class bench_board_atom_c final : public atom_c {
public:
    bench_board_atom_c(std::uint32_t kind, std::uint32_t level) : atom_c(atom_create_params_s{}) {
        kind_ = kind;
        state_flags = (state_flags & ~(3u << ATOM_STATE_APASS_SHIFT)) | ((level & 3u) << ATOM_STATE_APASS_SHIFT);
    }
    void draw_colmesh() override {}
    void get_position(float out[4]) const override { std::memset(out, 0, sizeof(float) * 4); }
    void add_to_world(void*) override {}
    void remove_from_world(void*) override {}
    void set_transform_matrix(const float*) override {}
    void get_bbox(float out[8]) override { std::memset(out, 0, sizeof(float) * 8); }
    void refresh_in_world() override {}
    const float* get_matrix() override { return matrix_; }
    void takt(float, bool) override {}
    void update_info() override {}
    void update_attachments() override {}
    void set_light_params(const float*) override {}
    void start(std::uint32_t) override {}

private:
    float matrix_[16] = {};
};

// Floods the cells reached from its start into the available list.
class bench_flood_attack_c final : public aa_attack_c {
public:
    explicit bench_flood_attack_c(chesscell_c* start_in, client_arena_actor_c* owner_in = nullptr)
        : aa_attack_c("moveattack", owner_in, nullptr, true), start(start_in) {}
    bool is_instant() const override { return false; }
    bool check_selection(game_location_arena_c*, std::int32_t, attack_selection_s&) override { return false; }
    std::int32_t calc_cells(attack_cell_query_s& query) override {
        query.arena->board->get_reachable_cells(*query.available, start, 1);
        for (chesscell_c* c : *query.available) c->cell_attack = this;
        return 1;
    }
    bool v_execute(const attack_execute_params_s&) override { return false; }
    bool get_cursor(std::string&, game_location_arena_c*, const attack_selection_s&) override { return false; }
    chesscell_c* start;
};

// A rows x columns board (odd rows shifted half a cell, ids row by row);
// prop(id) gives each cell's prop word.
template <class Prop>
void bench_hex_board_folder(servlib::storage_folder_c& folder, int rows, int columns, Prop&& prop) {
    static const int even[6][2] = {{1, 0}, {0, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
    static const int odd[6][2] = {{1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {0, -1}, {1, 0}};
    folder.add(new servlib::storage_float_c("dist", 2.0f));
    auto* list = new servlib::storage_folder_c("cells");
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            auto* cell = new servlib::storage_folder_c("c");
            cell->add(new servlib::storage_int_c("id", r * columns + c));
            cell->add(new servlib::storage_uint_c("prop", prop(r * columns + c)));
            const float centre[4] = {(static_cast<float>(c) + (r % 2 ? 0.5f : 0.0f)) * 2.0f, 0.0f,
                                     static_cast<float>(r) * 1.7320508f, 1.0f};
            cell->add_binary16("cent", centre);
            std::u16string ids;
            for (int d = 0; d < 6; ++d) {
                if (d > 0) ids += u'|';
                const int(&s)[2] = r % 2 ? odd[d] : even[d];
                const int nr = r + s[0], nc = c + s[1];
                if (nr >= 0 && nr < rows && nc >= 0 && nc < columns)
                    for (char ch : std::to_string(nr * columns + nc)) ids += static_cast<char16_t>(ch);
            }
            cell->add(new servlib::storage_wstr_c("ids", servlib::storage_wstr_t(ids.c_str())));
            list->add(cell);
        }
    folder.add(list);
}

// An arena on an open 20 x 24 board whose battle data it points to, with
// "physical" the one damage type.
inline void bench_open_arena(std::unique_ptr<game_location_arena_c>& arena,
                             std::unique_ptr<location_arena_data_c>& data) {
    game_config().config_table().set_par(u"resistances", u"physical");
    servlib::storage_folder_c folder("chessboard_c");
    bench_hex_board_folder(folder, 20, 24, [](int) { return 0u; });
    arena = std::make_unique<game_location_arena_c>(nullptr);
    arena->board = std::make_unique<chessboard_c>(arena.get(), &folder);
    data = std::make_unique<location_arena_data_c>(nullptr, "bench");
    arena->location_data = data.get();
}

// The open board as the current battle between sides 1 and 4.
inline void bench_open_battle(std::unique_ptr<game_location_arena_c>& arena,
                              std::unique_ptr<location_arena_data_c>& data) {
    bench_open_arena(arena, data);
    data->location = arena.get();
    data->add_belligerent(1, 4);
    data->add_belligerent(4, 1);
    game_location_arena_c::set_current(arena.get());
}

}  // namespace
