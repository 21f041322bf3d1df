// The arena atoms (pawns, spirits, missiles, chess pieces) over the map-kind
// fixture: the location is an arena, a recording arena-port double with a
// small board of cells (centres, standing atoms, corpse stacks, neighbours),
// battle-unit clients and their numbers, queued move events, and a game UI
// double whose battle screen holds a gui frame; "ffo_config" gives the life
// bars distinguishable widths (pb_pawn 10, pb_boss 20, pb_unit 30).
#pragma once

#include <cmath>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "engine/gui/floating_frameobject.h"
#include "game/atoms/arena_port.h"
#include "game/atoms/atom_chesspiece.h"
#include "game/atoms/client.h"
#include "game/core/achtung.h"
#include "game/location/game_location.h"
#include "tests/game/atoms/map_kind_fixture.h"

namespace arenatest {

// A battle unit's client: counts its per-frame updates.
class unit_client_c final : public client_c {
public:
    // The atom is only handed on to client_c; the counter below is all this class adds.
    explicit unit_client_c(atom_c* atom_in) : client_c(atom_in) {}
    void update(float dt) override {
        // Counted before the base update runs, so the call shows in the total whatever the base
        // does with it.
        ++updates;
        client_c::update(dt);
    }
    int updates = 0;
};

// Calls such as releasing an atom or ending a move append a line to log, so a test can check their
// order through joined(); a board change only raises a counter. Cells are handed out as untyped
// pointers into the cells vector, so a test must not grow that vector once a pointer is in use.
class arena_c : public arena_port_c {
public:
    struct cell_s {
        float x = 0.0f;
        float z = 0.0f;
        atom_c* atom = nullptr;
    };
    // Carries no data: only its address matters, which rejoin_unit() and on_unit_death() compare
    // with the one battle_data() gave out.
    class battle_data_c final : public servlib::hook_target_c {};

    // The new client is not entered in pawns; a test that wants drop_boss() to accept it must
    // insert it there itself.
    std::unique_ptr<client_c> make_pawn_client(atom_c* atom, const char* receiver) override {
        log.push_back(std::string("pawn client ") + receiver);
        return std::make_unique<unit_client_c>(atom);
    }
    std::unique_ptr<client_c> make_spirit_client(atom_c* atom) override {
        log.push_back("spirit client");
        return std::make_unique<unit_client_c>(atom);
    }
    // Looked up by the client's address. For a client without an entry the answer is false and out
    // keeps its old contents.
    bool unit_numbers(const client_c* client, arena_unit_numbers_s& out) const override {
        auto found = numbers.find(client);
        if (found == numbers.end()) return false;
        out = found->second;
        return true;
    }
    void finish_death(client_c*) override { log.push_back("finish_death"); }
    bool battle_over(const game_location_c*) const override { return over; }
    float battle_end_time(const game_location_c* arena) const override {
        // With ending unset the port's own default answers, so a test sees the same value as
        // without this override.
        return ending ? 3.0f : arena_port_c::battle_end_time(arena);
    }
    // std::to_string writes six decimals, so a delay of 0.5 is logged as "end_move 0.500000".
    void end_move(game_location_c*, float delay) override { log.push_back("end_move " + std::to_string(delay)); }
    bool call_unit_predicate(game_location_c*, const char* function, client_c*) override {
        log.push_back(std::string("predicate ") + function);
        return predicate_answer;
    }
    float run_trap_script(game_location_c*, client_c*, const char* function) override {
        log.push_back(std::string("trap ") + function);
        return 1.5f;
    }
    float cell_distance(const game_location_c*) const override { return dist; }
    // Compares squared distances, with the cells lying at height 0. For cells at x 0 and 2 and a
    // point at x 1.5 the squares are 2.25 and 0.25, so the second wins. On a tie the earlier cell
    // stays, and the result is null when there is no cell besides skip.
    void* get_nearest_cell(game_location_c*, const float point[3], void* skip) override {
        cell_s* best = nullptr;
        float best_d = 0.0f;
        for (cell_s& c : cells) {
            if (&c == skip) continue;
            const float d = (c.x - point[0]) * (c.x - point[0]) + point[1] * point[1] + (c.z - point[2]) * (c.z - point[2]);
            if (best == nullptr || d < best_d) {
                best = &c;
                best_d = d;
            }
        }
        return best;
    }
    std::int32_t cell_count(const game_location_c*) const override { return static_cast<std::int32_t>(cells.size()); }
    // The index is not checked: it must lie from 0 to cell_count() - 1.
    void* cell_at(game_location_c*, std::int32_t index) override { return &cells[static_cast<std::size_t>(index)]; }
    void cell_center(const void* cell, float& x, float& z) const override {
        x = static_cast<const cell_s*>(cell)->x;
        z = static_cast<const cell_s*>(cell)->z;
    }
    atom_c* cell_atom(const void* cell) const override { return static_cast<const cell_s*>(cell)->atom; }
    void set_cell_atom(void* cell, atom_c* atom) override {
        static_cast<cell_s*>(cell)->atom = atom;
        // The pointer difference is the cell's index, which holds only for pointers into cells.
        log.push_back("set cell " + std::to_string(static_cast<cell_s*>(cell) - cells.data()));
    }
    // Empties every cell holding the atom but keep; with a null keep no cell is spared. The line
    // is logged even when nothing matched.
    void release_atom_except(game_location_c*, atom_c* atom, void* keep) override {
        for (cell_s& c : cells)
            if (&c != keep && c.atom == atom) c.atom = nullptr;
        log.push_back("release");
    }
    void set_board_changed(game_location_c*) override { ++board_changed; }
    std::unique_ptr<client_c> make_chesspiece_client(atom_c* atom, const char* receiver) override {
        log.push_back(std::string("piece client ") + receiver);
        return std::make_unique<unit_client_c>(atom);
    }
    // Gives -1 for a null cell, a key that finds no link or corpse stack unless a test adds one.
    int index_of(const void* cell) const {
        return cell != nullptr ? static_cast<int>(static_cast<const cell_s*>(cell) - cells.data()) : -1;
    }
    // Height is ignored and the first cell in range wins. With dist 2 the reach is 1.2, so a point
    // midway between cells 2 apart is within reach of both and gets the one listed first.
    void* get_cell_at(game_location_c*, const float point[3]) override {
        for (cell_s& c : cells)
            if (std::hypot(c.x - point[0], c.z - point[2]) <= 0.6f * dist) return &c;
        return nullptr;
    }
    // Links run one way: an entry from cell 0 to cell 1 says nothing about the way back, which
    // needs its own entry.
    void* cell_neighbour(game_location_c*, void* cell, int direction) override {
        auto found = links.find({index_of(cell), direction});
        return found != links.end() ? &cells[static_cast<std::size_t>(found->second)] : nullptr;
    }
    void* unit_cell(client_c* unit, bool second) override {
        auto found = unit_cells.find(unit);
        // A unit here stands on one cell at most, so asking for the second gives null.
        return !second && found != unit_cells.end() ? &cells[static_cast<std::size_t>(found->second)] : nullptr;
    }
    // Goes further than remove_atom_from_cells(): the atom also leaves the corpse stacks, so
    // show_top_corpse() can no longer reach it.
    void forget_atom(game_location_c*, atom_c* atom) override {
        for (cell_s& c : cells)
            if (c.atom == atom) c.atom = nullptr;
        for (auto& [cell, stack] : corpses) std::erase(stack, atom);
        log.push_back("forget");
    }
    void remove_atom_from_cells(game_location_c*, atom_c* atom) override {
        for (cell_s& c : cells)
            if (c.atom == atom) c.atom = nullptr;
        log.push_back("remove from cells");
    }
    void show_top_corpse(void* cell) override {
        // Logged before the fade starts, and also when the cell has no corpse to show.
        log.push_back("show corpse " + std::to_string(index_of(cell)));
        auto found = corpses.find(index_of(cell));
        if (found != corpses.end() && !found->second.empty()) found->second.back()->fade_in();
    }
    // A cell that meanwhile holds another atom keeps it, but the call is logged either way.
    void clear_cell_atom(void* cell, atom_c* atom) override {
        if (static_cast<cell_s*>(cell)->atom == atom) static_cast<cell_s*>(cell)->atom = nullptr;
        log.push_back("clear cell " + std::to_string(index_of(cell)));
    }
    void drop_effects(client_c*) override { log.push_back("drop effects"); }
    // Without create the result is null until some earlier call has made the object; after that
    // the same one is returned each time.
    servlib::hook_target_c* battle_data(game_location_c*, bool create) override {
        if (!data && create) data = std::make_unique<battle_data_c>();
        return data.get();
    }
    void rejoin_unit(servlib::hook_target_c* battle, client_c*) override {
        // The text tells whether the caller passed on the very object battle_data() made; a null
        // or different pointer gives "rejoin without data".
        log.push_back(battle == data.get() && battle != nullptr ? "rejoin" : "rejoin without data");
    }
    void on_unit_death(servlib::hook_target_c* battle, client_c*) override {
        log.push_back(battle == data.get() && battle != nullptr ? "unit death" : "unit death without data");
    }
    bool drop_boss(client_c* unit) override {
        if (pawns.count(unit) == 0) return false;
        log.push_back("drop boss");
        return true;
    }
    void add_move_event(game_location_c*, std::unique_ptr<move_event_s> event) override {
        // The class name is read before the move, since event is null afterwards.
        log.push_back(std::string("queue ") + event->class_name());
        events.push_back(std::move(event));
    }
    std::string joined() const {
        std::string text;
        for (const std::string& line : log) text += (text.empty() ? "" : "; ") + line;
        return text;
    }

    std::map<const client_c*, arena_unit_numbers_s> numbers;
    std::map<const client_c*, int> unit_cells;
    std::map<std::pair<int, int>, int> links;  // (cell, direction) -> neighbour
    std::set<const client_c*> pawns;           // clients that are pawn clients
    std::vector<std::unique_ptr<move_event_s>> events;
    // Keyed by index_of(); the pieces are not owned here.
    std::map<int, std::vector<atom_chesspiece_c*>> corpses;  // by cell; top last
    std::unique_ptr<battle_data_c> data;
    std::vector<cell_s> cells;
    std::vector<std::string> log;
    bool over = false;
    bool ending = false;
    bool predicate_answer = true;
    // Also sets the reach of get_cell_at(), which is 0.6 of it.
    float dist = 2.0f;
    int board_changed = 0;
};

class battle_screen_c final : public arena_form_port_c {
public:
    void set_info_hint(const char16_t*) override {}
    float spirit_rest(const char*) override { return 0.0f; }
    gui_frame_c* frame() override { return &gui; }
    gui_frame_c gui;
};

class arena_ui_c final : public game_ui_port_c {
public:
    // Clearing screen_on lets a test run with a game UI but no battle screen.
    arena_form_port_c* get_arena_form() override { return screen_on ? &screen : nullptr; }
    battle_screen_c screen;
    bool screen_on = true;
};

class ArenaAtomTest : public mapobj_test::MapKindTest {
protected:
    void SetUp() override {
        MapKindTest::SetUp();
        // core->ui owns the double from the next line on; arena_ui is kept only so tests can reach
        // its screen.
        arena_ui = new arena_ui_c();
        core->ui.reset(arena_ui);
        // core->ui has just been given another object, so this pointer must not be used for the UI
        // any more.
        ui = nullptr;
        set_arena_port(&board);
        location->flags |= LOCATION_ARENA;
        servlib::block_par_c* ffo = config().add_block(u"ffo_config");
        ffo->add_block(u"pb_pawn")->add_par(u"width", u"10");
        ffo->add_block(u"pb_boss")->add_par(u"width", u"20");
        ffo->add_block(u"pb_unit")->add_par(u"width", u"30");
        SetGameUiExists(true);
        // Drops texts recorded during the setup, so a test finds only those from its own steps.
        DAchtungRecentTexts().clear();
    }
    void TearDown() override {
        // Atoms go first, while their location and the board still exist. The queued events
        // follow, because board is a member and would otherwise keep them beyond the base
        // teardown.
        atoms.clear();
        location.reset();
        board.events.clear();
        // Must happen before the fixture is destroyed, or the global port would point at a dead
        // board.
        set_arena_port(nullptr);
        MapKindTest::TearDown();
    }
    static arena_unit_numbers_s unit(std::int32_t top, std::int32_t count, std::int32_t max_health,
                                     std::uint32_t unit_flags) {
        arena_unit_numbers_s n;
        n.top_health = top;
        n.count = count;
        n.max_health = max_health;
        // Only the top unit is hurt, the others are full: top 5, count 3 and max_health 10 give 2
        // * 10 + 5 = 25. A count of 0 gives 0 whatever top is.
        n.total_health = count > 0 ? (count - 1) * max_health + top : 0;
        n.unit_flags = unit_flags;
        return n;
    }

    arena_c board;
    arena_ui_c* arena_ui = nullptr;
};

}  // namespace arenatest
