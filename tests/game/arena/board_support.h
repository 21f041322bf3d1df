// Boards for the arena tests: a hexagonal grid written as the arena file's
// "chessboard_c" folder (rows along x, odd rows shifted half a cell, ids
// row * columns + column, neighbours by the board's direction headings), an
// arena location owning it, and standing atoms of given kinds, pass levels
// and sides. Free of the test framework: benches share them.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/servlib/storage/storage.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/chessboard.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_chesspiece.h"
#include "tests/game/atoms/atom_support.h"

namespace boardtest {

struct grid_s {
    int rows = 10;
    int columns = 12;
    float dist = 2.0f;
    float zp = 0.5f;
    // Cells left out (ids), and prop words by id.
    std::vector<int> holes;
    std::vector<std::uint32_t> props;
};

inline bool is_hole(const grid_s& g, int id) {
    for (int h : g.holes)
        if (h == id) return true;
    return false;
}

// The neighbour of (r, c) in direction d, or -1.
inline int grid_neighbour(const grid_s& g, int r, int c, int d) {
    static const int even[6][2] = {{1, 0}, {0, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
    static const int odd[6][2] = {{1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {0, -1}, {1, 0}};
    const int(&step)[2] = (r % 2 == 0) ? even[d] : odd[d];
    const int nr = r + step[0], nc = c + step[1];
    if (nr < 0 || nr >= g.rows || nc < 0 || nc >= g.columns) return -1;
    const int id = nr * g.columns + nc;
    return is_hole(g, id) ? -1 : id;
}

inline void grid_centre(const grid_s& g, int r, int c, float out[4]) {
    out[0] = (static_cast<float>(c) + (r % 2 == 0 ? 0.0f : 0.5f)) * g.dist;
    out[1] = 0.0f;
    out[2] = static_cast<float>(r) * g.dist * 0.8660254f;
    out[3] = 1.0f;
}

inline std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

inline std::unique_ptr<servlib::storage_folder_c> make_board_folder(const grid_s& g) {
    auto folder = std::make_unique<servlib::storage_folder_c>("chessboard_c");
    folder->add(new servlib::storage_float_c("dist", g.dist));
    folder->add(new servlib::storage_float_c("zp", g.zp));
    auto* cells = new servlib::storage_folder_c("cells");
    for (int r = 0; r < g.rows; ++r)
        for (int c = 0; c < g.columns; ++c) {
            const int id = r * g.columns + c;
            if (is_hole(g, id)) continue;
            auto* cell = new servlib::storage_folder_c(("c" + std::to_string(id)).c_str());
            cell->add(new servlib::storage_int_c("id", id));
            const std::uint32_t prop = static_cast<std::size_t>(id) < g.props.size() ? g.props[static_cast<std::size_t>(id)] : 0u;
            cell->add(new servlib::storage_uint_c("prop", prop));
            float centre[4];
            grid_centre(g, r, c, centre);
            cell->add_binary16("cent", centre);
            std::string ids;
            for (int d = 0; d < 6; ++d) {
                if (d > 0) ids += "|";
                const int n = grid_neighbour(g, r, c, d);
                if (n >= 0) ids += std::to_string(n);
            }
            const std::u16string w = wide(ids);
            cell->add(new servlib::storage_wstr_c("ids", servlib::storage_wstr_t(w.c_str())));
            cells->add(cell);
        }
    folder->add(cells);
    return folder;
}

// A standing atom of a kind with a pass level; a battle unit (kinds 12 and
// 13) gets a client of its side and unit flags.
class board_atom_c final : public worldtest::test_atom_c {
public:
    board_atom_c(std::uint32_t kind, std::uint32_t level) : test_atom_c(atom_create_params_s{}, kind) {
        state_flags = (state_flags & ~(3u << ATOM_STATE_APASS_SHIFT)) | ((level & 3u) << ATOM_STATE_APASS_SHIFT);
    }
};

class atoms_c {
public:
    atom_c* make(std::uint32_t kind, std::uint32_t level, std::uint32_t side = 0, std::uint32_t unit_flags = 0) {
        auto atom = std::make_unique<board_atom_c>(kind, level);
        if (kind == CELL_ATOM_CHESSPIECE || kind == CELL_ATOM_PAWN) {
            std::unique_ptr<client_arena_actor_c> client;
            if (kind == CELL_ATOM_CHESSPIECE)
                client = std::make_unique<client_chesspiece_c>(atom.get());
            else
                client = std::make_unique<client_pawn_c>(atom.get());
            client->side = side;
            client->unit_flags = unit_flags;
            atom->set_client(std::move(client));
        }
        atoms_.push_back(std::move(atom));
        return atoms_.back().get();
    }
    void clear() { atoms_.clear(); }

private:
    std::vector<std::unique_ptr<board_atom_c>> atoms_;
};

// Real chess-piece atoms with chess-piece clients, for tests that let
// atom_c::create make stacks (register it for CELL_ATOM_CHESSPIECE).
inline atom_c* make_real_piece(const atom_create_params_s& params) {
    auto client = std::make_unique<client_chesspiece_c>(nullptr);
    client_chesspiece_c* kept = client.get();
    auto* atom = new atom_chesspiece_c(params, std::move(client));
    kept->atom = atom;
    return atom;
}

// An arena (no owner) with the grid's board.
inline std::unique_ptr<game_location_arena_c> make_arena(const grid_s& g) {
    auto arena = std::make_unique<game_location_arena_c>(nullptr);
    auto folder = make_board_folder(g);
    arena->board = std::make_unique<chessboard_c>(arena.get(), folder.get());
    return arena;
}

}  // namespace boardtest
