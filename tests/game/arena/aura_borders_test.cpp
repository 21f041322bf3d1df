// The outlines of the totems' auras.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "tests/game/arena/battle_fixture.h"

namespace {

// Effects are numbered handles; "totem0" draws "fx_green" 0.5 up, "totem1"
// "fx_blue" 1.0 up, "totem3" names no effect.
class aura_port_c final : public arena_port_c {
public:
    struct spawn_s {
        std::string name;
        float matrix[16];
    };
    // Two ways to draw nothing are kept apart: "totem3" returns true with an empty effect name,
    // while an unknown name returns false and leaves both outputs untouched.
    bool get_arenaselect_entry(const char* name, servlib::str_c& effect, float& height) override {
        const std::string key = name;
        if (key == "totem0") effect = servlib::str_c("fx_green"), height = 0.5f;
        else if (key == "totem1") effect = servlib::str_c("fx_blue"), height = 1.0f;
        else if (key == "totem3") effect = servlib::str_c(""), height = 0.0f;
        else return false;
        return true;
    }
    // The two flags are checked here, so every spawn in every test is covered. Handles are 16, 32,
    // 48 and so on: never null, and handle / 16 - 1 is the index of the matching entry in spawns.
    void* spawn_scene_fx(const char* name, const float matrix[16], bool board_aligned, bool arena_only) override {
        EXPECT_FALSE(board_aligned);
        EXPECT_TRUE(arena_only);
        spawn_s s{name, {}};
        // Copied by value, since the matrix belongs to the caller and the tests read it after the
        // call has returned.
        std::copy(matrix, matrix + 16, s.matrix);
        spawns.push_back(s);
        return reinterpret_cast<void*>(static_cast<std::uintptr_t>(++next_handle * 16));
    }
    void stop_scene_fx(void* effect) override { stops.push_back(effect); }
    std::vector<spawn_s> spawns;
    std::vector<void*> stops;
    std::uintptr_t next_handle = 0;
};

// Works out the expected outlines from the cells' neighbours alone, apart from the arena's own
// records, so that a test can compare keys() with outline() as plain sets.
class AuraBorders : public battletest::battle_test_c {
protected:
    void SetUp() override {
        board_test_c::SetUp();
        start_battle(port, "t0");
        // A 7 x 7 open board instead of the battle's small one.
        boardtest::grid_s g;
        g.rows = 7;
        g.columns = 7;
        auto folder = boardtest::make_board_folder(g);
        // The old board goes away here, so cell pointers may only be fetched after this line.
        arena->board = std::make_unique<chessboard_c>(arena.get(), folder.get());
    }
    void TearDown() override {
        // The qualified call runs the base location's removal, not an arena override. The atoms
        // leave the arena before their parameter blocks are freed.
        for (atom_c* a : placed) arena->game_location_c::remove_atom(a, false);
        for (auto& b : blocks) b.reset();
        SetGameUiExists(false);
        if (core != nullptr) core->ui.reset();
        std::vector<std::unique_ptr<atom_c>> none;
        end_battle(none);
    }
    // A unit of the kind standing on the cell with an aura.
    client_arena_actor_c* totem(int cell_id, std::uint32_t radius, std::uint32_t group,
                                std::uint32_t kind = CELL_ATOM_CHESSPIECE) {
        atom_c* atom = atoms.make(kind, 0, 1);
        auto* u = dynamic_cast<client_arena_actor_c*>(atom->client());
        blocks.push_back(std::make_unique<arena_actor_logic_params_s>(u));
        // Radius and group share one word with the other rules. Neither is masked, so a value too
        // wide for its field would spill into its neighbour.
        blocks.back()->rule_word = (radius << RULE_TOTRADIUS_SHIFT) | (group << RULE_TOTTYPE_SHIFT);
        u->logic_params = blocks.back().get();
        place(u, cell_id);
        arena->insert_atom(atom, nullptr);
        placed.push_back(atom);
        return u;
    }
    // Sets only the position, with no move order or cell bookkeeping. That is enough to simulate a
    // step, because the rebuilt outline follows the position.
    void place(client_arena_actor_c* u, int cell_id) {
        const chesscell_c* c = cell(cell_id);
        u->position[0] = c->centre[0];
        u->position[1] = c->centre[1];
        u->position[2] = c->centre[2];
    }
    // The live records as (cell, direction, group) -> handle.
    std::map<std::uint32_t, void*> records() const {
        std::map<std::uint32_t, void*> out;
        // The alive bit is masked off so that keys compare equal to those made by key(), whatever
        // state the last rebuild left it in.
        for (const auto& r : arena->aura_borders) out[r.key & ~game_location_arena_c::AURA_ALIVE] = r.effect;
        return out;
    }
    // Group from bit 24, direction in bits 16 to 23, cell in the low 16. Cell 25, direction 3,
    // group 1 gives 0x01030019.
    static std::uint32_t key(int cell_id, int direction, int group) {
        return (static_cast<std::uint32_t>(group) << 24) | (static_cast<std::uint32_t>(direction) << 16) |
               static_cast<std::uint32_t>(cell_id);
    }
    // The edges of an area: every (cell, direction) whose neighbour is
    // missing or outside.
    std::set<std::uint32_t> outline(const std::set<int>& area, int group) {
        std::set<std::uint32_t> out;
        for (int id : area)
            for (int d = 0; d < 6; ++d) {
                // An edge between two cells of the area is left out from both sides; one on the
                // rim of the board counts as open.
                const chesscell_c* n = cell(id)->neighbour(d);
                if (n == nullptr || area.count(n->id) == 0) out.insert(key(id, d, group));
            }
        return out;
    }
    // The cell and its direct neighbours: seven cells inside the board, fewer at its rim.
    std::set<int> ring(int id) {
        std::set<int> area{id};
        for (int d = 0; d < 6; ++d)
            if (const chesscell_c* n = cell(id)->neighbour(d)) area.insert(n->id);
        return area;
    }
    std::set<std::uint32_t> keys() const {
        std::set<std::uint32_t> out;
        for (const auto& [k, h] : records()) out.insert(k);
        return out;
    }

    aura_port_c port;
    std::vector<std::unique_ptr<arena_actor_logic_params_s>> blocks;
    std::vector<atom_c*> placed;
};

TEST_F(AuraBorders, RadiusOneDrawsEighteenEdgesTurnedOutwardAndRaised) {
    totem(24, 1, 0);  // the middle of the board
    arena->rebuild_aura_borders();
    // Six outer cells with three open edges each.
    ASSERT_EQ(port.spawns.size(), 18u);
    EXPECT_EQ(keys(), outline(ring(24), 0));
    for (const auto& r : arena->aura_borders) {
        const int id = static_cast<int>(r.key & 0xFFFFu);
        const int d = static_cast<int>((r.key >> 16) & 0xFFu);
        const auto handle = reinterpret_cast<std::uintptr_t>(r.effect);
        // Undoes the port's numbering: handle 16 is spawns[0], handle 32 is spawns[1].
        const aura_port_c::spawn_s& s = port.spawns[handle / 16 - 1];
        EXPECT_EQ(s.name, "fx_green");
        EXPECT_FLOAT_EQ(s.matrix[12], cell(id)->centre[0]);
        EXPECT_FLOAT_EQ(s.matrix[13], cell(id)->centre[1] + 0.5f);
        EXPECT_FLOAT_EQ(s.matrix[14], cell(id)->centre[2]);
        // Three of six directions further is the opposite side, so the expected turn is that of
        // the direction facing back across the cell. The sum can reach 8 and is passed on without
        // wrapping.
        const float a = chesscell_c::direction_to_angle(d + 3);
        EXPECT_NEAR(s.matrix[0], std::cos(a), 1e-6f);
        EXPECT_NEAR(s.matrix[2], -std::sin(a), 1e-6f);
    }
    // Nothing moved: nothing made, nothing removed.
    arena->rebuild_aura_borders();
    EXPECT_EQ(port.spawns.size(), 18u);
    EXPECT_TRUE(port.stops.empty());
}

TEST_F(AuraBorders, AStepKeepsTheUnchangedEdges) {
    client_arena_actor_c* u = totem(24, 1, 0);
    arena->rebuild_aura_borders();
    const auto before = records();
    place(u, 25);
    // The flag asks for a rebuild on the next takt, which must also clear it; the other tests call
    // the rebuild directly.
    arena->flags |= ARENA_AURA_REBUILD;
    arena->takt(false, true);
    EXPECT_EQ(arena->flags & ARENA_AURA_REBUILD, 0u);
    const auto after = records();
    EXPECT_EQ(keys(), outline(ring(25), 0));
    std::size_t kept = 0;
    for (const auto& [k, h] : after)
        if (before.count(k) != 0) {
            EXPECT_EQ(before.at(k), h);
            ++kept;
        }
    EXPECT_GT(kept, 0u);
    EXPECT_EQ(port.stops.size(), before.size() - kept);
    // Spawns are counted from the start of the test. With 18 edges before and after and 4 of them
    // kept, 14 effects are stopped and 32 spawned in all.
    EXPECT_EQ(port.spawns.size(), before.size() + after.size() - kept);
    // A stopped handle must not remain in a live record.
    for (void* stopped : port.stops) EXPECT_EQ(std::count_if(after.begin(), after.end(),
                                                             [&](const auto& p) { return p.second == stopped; }), 0);
}

TEST_F(AuraBorders, GroupsShareOrKeepTheirOutlines) {
    totem(24, 1, 0);
    totem(26, 1, 0);  // touching areas of one group: one outline
    totem(10, 1, 1);  // another group overlapping the first
    totem(40, 2, 3);  // a group whose entry names no effect
    arena->rebuild_aura_borders();
    std::set<int> shared = ring(24);
    for (int id : ring(26)) shared.insert(id);
    // The union is outlined as one area, so edges where the two rings meet or overlap disappear.
    // Group 1 is outlined by itself, so its overlap cuts neither outline.
    std::set<std::uint32_t> expected = outline(shared, 0);
    for (std::uint32_t k : outline(ring(10), 1)) expected.insert(k);
    EXPECT_EQ(keys(), expected);
    for (const auto& s : port.spawns) EXPECT_NE(s.name, "");
}

TEST_F(AuraBorders, RaisedCellsStayOutside) {
    chesscell_c* east = cell(24)->neighbour(0);
    ASSERT_NE(east, nullptr);
    east->set_layer(1);
    totem(24, 1, 0);
    arena->rebuild_aura_borders();
    std::set<int> area = ring(24);
    // Dropping an outer cell removes its three open edges and opens one on each of its three
    // neighbours in the area. The total stays 18, so only comparing keys shows the difference.
    area.erase(east->id);
    EXPECT_EQ(keys(), outline(area, 0));
    EXPECT_EQ(records().count(key(24, 0, 0)), 1u);
}

TEST_F(AuraBorders, UnitsFromTheBattleWithAGameUi) {
    // With a game UI only the battle's unit list counts.
    core->ui = std::make_unique<game_ui_port_c>();
    SetGameUiExists(true);
    client_arena_actor_c* listed = totem(24, 1, 0);
    // Stands on the arena but is not in the battle's unit list, so it must draw nothing.
    totem(10, 1, 1, CELL_ATOM_PAWN);
    data->units = {listed};
    arena->rebuild_aura_borders();
    EXPECT_EQ(keys(), outline(ring(24), 0));
    data->units.clear();
    // Leaving the arena takes every effect away.
    arena->clear_aura_borders();
    EXPECT_TRUE(arena->aura_borders.empty());
    // One stop for each of the 18 edges drawn around cell 24.
    EXPECT_EQ(port.stops.size(), 18u);
}

// totem() does not add to the battle's unit list, so both outlines must come from the atoms on the
// arena, one of each kind.
TEST_F(AuraBorders, UnitsFromThePiecesAndPawnsWithoutAGameUi) {
    totem(24, 1, 0, CELL_ATOM_PAWN);
    totem(10, 1, 1, CELL_ATOM_CHESSPIECE);
    arena->rebuild_aura_borders();
    std::set<std::uint32_t> expected = outline(ring(24), 0);
    for (std::uint32_t k : outline(ring(10), 1)) expected.insert(k);
    EXPECT_EQ(keys(), expected);
}

}  // namespace
