// The "Attack" set's functions called from Lua through the set itself, on a
// run record of the rig's battle: cells and the board, the attack's data,
// turns, damage and death, summoning, cameras and the water level.
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/servlib.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_camera_events.h"
#include "game/arena/arena_engine_port.h"
#include "game/arena/arena_spawn.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/atoms/anim_sequence.h"
#include "game/atoms/arena_port.h"
#include "game/atoms/atom_animated.h"
#include "game/attacks/attack_set_support.h"
#include "game/core/camera_track_budget.h"
#include "game/core/module_config.h"
#include "tests/game/attacks/attack_set_fixture.h"

namespace {

// Texts reported through servlib's error hook while a test has it installed. The hook is a plain
// function pointer with no user argument, so it can only hand its findings over through a variable
// at file level.
std::vector<std::string> g_set_errors;
void set_test_error_hook(const char* text) { g_set_errors.emplace_back(text); }

// Common ground for the tests: the acting unit, the run record and the battle come from the base
// fixture, and this class adds an empty attack list, a target list the test can read, and an error
// hook that is put back after each test.
class AttackSetTest : public settest::AttackSetFixture {
protected:
    void SetUp() override {
        // The base set-up comes first because the next lines write into the acting unit and the
        // record.
        AttackSetFixture::SetUp();
        // With the acting unit's list emptied, the attack lists a script reads name just what
        // own_attack adds, as in "a,b,c,d".
        acting.block->attacks.clear();
        // The record only points at the list, so marktarget and unmarktarget change a member that
        // the test can count directly.
        record->target_list = &marked;
        g_set_errors.clear();
    }
    void TearDown() override {
        // Put back before the base tears down. A test that never calls catch_errors writes back
        // the same hook, since saved_hook_ takes the current one when the fixture object is built.
        servlib::error_hook = saved_hook_;
        AttackSetFixture::TearDown();
    }
    // The cell number becomes part of the name, so a unit on cell 23 is "piece23" in warnings.
    // Units made with cell -1 would all share one name; the pawns in the armour test therefore
    // call the base version with names of their own. That call must be qualified, because this
    // function hides the base one.
    matest::unit_s animated(std::uint32_t side, int cell_id, std::int32_t count = 10) {
        return AttackSetFixture::animated("piece" + std::to_string(cell_id), side, cell_id, count);
    }
    // Gives a unit one more attack with 2 physical damage. The unit's list owns it and the
    // returned pointer is borrowed, valid while the attack stays in that list. The moves count is
    // both the allowance and what is left; a test that wants a used-up attack sets moves_left to 0
    // afterwards.
    aa_attack_c* own_attack(const matest::unit_s& u, const char* name, std::int32_t moves, std::int32_t reload) {
        auto f = attacktest::folder(name, {});
        attacktest::add_damage(*f, {{"physical", "2"}});
        u.block->attacks.push_back(std::make_unique<aa_attack_moveattack_c>(u.client, f.get()));
        aa_attack_c* a = u.block->attacks.back().get();
        a->name = name;
        a->moves = moves;
        a->moves_left = moves;
        a->reload = reload;
        return a;
    }
    // From here to TearDown reports are collected in g_set_errors, where a test can compare their
    // exact texts and their number.
    void catch_errors() {
        saved_hook_ = servlib::error_hook;
        servlib::error_hook = &set_test_error_hook;
    }

    chessboard_cell_array_c marked;
    servlib::text_hook_t saved_hook_ = servlib::error_hook;
};

TEST_F(AttackSetTest, InitLeavesNoneOfTheseFunctionsWithoutABody) {
    const char* const names[] = {
        "act_again", "act_charge", "act_discharge", "act_reload", "act_need_charge_or_reload", "act_enable_attack",
        "act_has_throw_attacks", "act_get_attacks", "act_get_attack_reload_moves_total",
        "act_attack_reload_moves_left", "act_onattack", "act_posthitmaster", "act_posthitslave", "act_damage",
        "act_damage_results", "act_damage_addlog", "act_kill", "act_resurrect", "act_cure", "act_after_hit_cell",
        "act_no_cell_update", "act_spawn", "act_time_return", "cell_count", "cell_get", "get_cell", "cell_id",
        "cell_present", "cell_dir", "bosscellid", "cell_passability", "cell_is_pass", "cell_is_box", "cell_is_empty",
        "cell_dist", "cell_mdist", "cell_adjacent", "cell_calczero", "find_nearest_cell", "photogenic",
        "cell_get_corpse", "cell_has_ally_corpse", "cell_has_enemy_corpse", "cell_need_resurrect", "cell_bonus",
        "cell_boss_can_attack", "cell_boss_can_be_attacked", "get_board_layer", "calc_path", "trace",
        "get_spirit_cell", "cell_select", "cell_set_trap", "cell_remove_last_corpse", "cell_resurrect", "box_kill",
        "aseq_move", "aseq_start", "aseq_waft", "aseq_remove", "aseq_rotate", "aseq_time", "aseq_time_mod",
        "aseq_timeshift", "atom_spawn", "atom_ttl", "atom_canbe_captive", "angleto", "cam_shake", "cam_track",
        "cam_track_duration", "water_height_level", "atk_class", "atk_name", "is_base_attack", "get_cycle",
        "get_custom_param", "atk_endmove", "atk_set_damage", "atk_min_time", "change_attack", "damage_results",
        "log_label", "log_image", "log_special", "get_target", "get_targets_count", "multiselect", "direction",
        "railgun", "marktarget", "unmarktarget", "setnodimming", "resort", "is_computer_move", "done_timeshift",
        "next", "dmg_timeshift", "add_exp", "val_store", "val_restore",
    };
    // Names are gathered and compared once at the end, so a single failing run lists all the
    // absent functions and not just the first.
    std::string missing;
    lua_State* L = session->lua.GetLuaStateMachine();
    for (const char* name : names) {
        // Reading an absent field of a Lua table gives nil, not an error, so the chunk still runs
        // and the type it stores in probe decides.
        const std::string probe = std::string("probe = type(Attack.") + name + ")";
        ASSERT_EQ(luaL_dostring(L, probe.c_str()), 0);
        if (text("probe") != "function") missing += std::string(" ") + name;
    }
    EXPECT_EQ(missing, "");
    EXPECT_EQ(sizeof names / sizeof names[0], 101u);  // the 102nd, atom_getpar, is the Game set's own
}

// ---- cells and the board -----------------------------------------------------------------------

TEST_F(AttackSetTest, PassabilityKeepsTheLowTwoBitsAndLevelsAcceptUpToTheirMagnitude) {
    // 5 is binary 101, and its low two bits are 01, so both the function's answer and the cell's
    // layer read 1.
    lua("Attack.cell_passability({cell = 12}, 5); p = Attack.cell_passability({cell = 12})");
    EXPECT_EQ(number("p"), 1);
    EXPECT_EQ(cell(12)->layer(), 1u);
    struct case_s {
        std::uint32_t layer;
        const char* level;
        bool pass;
    };
    // Without a level the free layer 0 passes and layer 1 does not. With a level the cell's layer
    // may go up to the level's magnitude: at -2, layer 2 passes since 2 <= 2, and layer 3 fails
    // since 3 > 2. A positive 1 lets layer 1 through in the same way.
    const case_s cases[] = {{0, "", true}, {1, "", false}, {2, ", -2", true}, {3, ", -2", false}, {1, ", 1", true}};
    for (const case_s& c : cases) {
        SCOPED_TRACE(std::to_string(c.layer) + c.level);
        cell(12)->set_layer(c.layer);
        lua(std::string("r = Attack.cell_is_pass({cell = 12}") + c.level + ")");
        EXPECT_EQ(text("r"), c.pass ? "true" : "false");
    }
    cell(12)->set_layer(0);
    lua("none = Attack.cell_is_pass()");
    EXPECT_EQ(text("none"), "false");
}

// A port that names the grid mark's effect and counts the marks it starts
// and stops.
class grid_mark_port_c final : public arena_port_c {
public:
    // Only "highlight" has an entry. Any other name answers false and leaves both out parameters
    // untouched.
    bool get_arenaselect_entry(const char* name, servlib::str_c& effect, float& height) override {
        if (std::strcmp(name, "highlight") != 0) return false;
        effect = servlib::str_c("fx_grid");
        height = 0.0f;
        return true;
    }
    // The address of the counter serves as the handle: it is not null, so a cell that keeps it in
    // grid_fx can be told from one without a mark. Stopping ignores the handle and only counts.
    void* spawn_scene_fx(const char*, const float*, bool, bool) override {
        ++started;
        return &started;
    }
    void stop_scene_fx(void*) override { ++stopped; }
    int started = 0;
    int stopped = 0;
};

// Follows one cell through blocked, passable, blocked and passable again. The counters tell a mark
// that was really started or stopped from a pointer that merely changed, and the last step repeats
// the passable case with the setting off.
TEST_F(AttackSetTest, PassabilityRefreshesTheGridMarkWhileTheGridIsWanted) {
    grid_mark_port_c port;
    set_arena_port(&port);
    // The setting is global, so its value is remembered and put back at the end for the tests that
    // follow.
    const bool wanted = game_config().highlight_arena;
    game_config().highlight_arena = true;
    cell(12)->set_layer(1);
    lua("Attack.cell_passability({cell = 12}, 4)");  // low bits 0: passable again
    EXPECT_EQ(port.started, 1);
    EXPECT_NE(cell(12)->grid_fx, nullptr);
    lua("Attack.cell_passability({cell = 12}, 2)");  // blocked: the mark goes
    EXPECT_EQ(port.stopped, 1);
    EXPECT_EQ(cell(12)->grid_fx, nullptr);
    // Without the player's grid a passable cell gets no mark.
    game_config().highlight_arena = false;
    lua("Attack.cell_passability({cell = 12}, 0)");
    EXPECT_EQ(port.started, 1);
    EXPECT_EQ(cell(12)->grid_fx, nullptr);
    game_config().highlight_arena = wanted;
    // The port is a local object, so the global pointer has to leave it before the test returns.
    // The checks above are of the EXPECT kind, which do not return early, so a failed one does not
    // skip this line.
    set_arena_port(&arena_effects_port());
}

TEST_F(AttackSetTest, CalczeroCodesAndAdjacentCells) {
    // Code 0 answers the starting cell itself, and codes 25 and 18 lead to the same cell. Two nil
    // answers would also compare equal, which is why one of them is checked against "nil" as well.
    lua("z = Attack.cell_id(Attack.cell_calczero({cell = 44}, 0))"
        "a = Attack.cell_id(Attack.cell_calczero({cell = 44}, 25)); b = Attack.cell_id(Attack.cell_calczero({cell = 44}, 18))");
    EXPECT_EQ(number("z"), 44);
    EXPECT_EQ(text("a"), text("b"));
    EXPECT_NE(text("a"), "nil");
    // A bad direction warns and answers nothing.
    lua("n = select('#', Attack.cell_adjacent({cell = 44}, 6))");
    // select('#', ...) counts the values a call gives back, so a function that returns nothing is
    // told apart from one that returns nil. The other tests use it for the same purpose.
    EXPECT_EQ(number("n"), 0);
    EXPECT_TRUE(worldtest::world_warned_with("Bad direction to cell adjacent: 6"));
    // The inside neighbour is the cell's own.
    lua("inner = Attack.cell_id(Attack.cell_adjacent({cell = 44}, 1))");
    EXPECT_EQ(static_cast<int>(number("inner")), cell(44)->neighbour(1)->id);
    // Past the border: the cell at the point one cell further on, or the
    // point's ground point number, -(index + 1).
    std::vector<int> border;
    for (int d = 0; d < 6; ++d) {
        // Directions with a neighbour are the plain case checked above; only the ones leading off
        // cell 0 go on.
        if (cell(0)->neighbour(d) != nullptr) continue;
        border.push_back(d);
        SCOPED_TRACE(d);
        float point[2];
        chesscell_c::point_in_direction(*cell(0), arena->board->cell_size, d, point);
        // The board lies in x and z: the point's second number is compared with centre[2], not
        // centre[1], which is the height.
        EXPECT_NEAR(std::hypot(point[0] - cell(0)->centre[0], point[1] - cell(0)->centre[2]), arena->board->cell_size,
                    1e-3f);
        lua("v = Attack.cell_adjacent({cell = 0}, " + std::to_string(d) + "); kind = type(v)"
            "id = (kind == 'userdata') and Attack.cell_id(v) or v");
        // A missing neighbour link does not prove that the place is bare, so the board is asked
        // which cell lies at the point. If there is one, the script must get that cell; otherwise
        // it must get a ground point number.
        if (chesscell_c* there = arena->board->get_cell_at(point[0], point[1], nullptr)) {
            EXPECT_EQ(text("kind"), "userdata");
            EXPECT_EQ(static_cast<int>(number("id")), there->id);
            continue;
        }
        ASSERT_EQ(text("kind"), "number");
        // Undoes the coding -(index + 1): -1 is point 0 and -5 is point 4. The shift by one keeps
        // point 0 negative, so it cannot be mistaken for cell 0.
        const int index = -static_cast<int>(number("id")) - 1;
        float x = 0.0f, z = 0.0f;
        ASSERT_TRUE(data->get_point(index, x, z));
        EXPECT_NEAR(x, point[0], 1e-3f);
        EXPECT_NEAR(z, point[1], 1e-3f);
    }
    // The corner cell has neighbours missing.
    EXPECT_FALSE(border.empty());
}

TEST_F(AttackSetTest, BoardLayersFallBackFromAnEmptyFirstLayer) {
    // With every place set to -1, which the function leaves out, only the three values written
    // next can show up in its tables.
    for (auto& layer : arena->board->placement)
        for (std::int32_t& v : layer) v = -1;
    arena->board->placement[1][2] = 17;
    arena->board->placement[1][5] = 23;
    arena->board->placement[2][0] = 4;
    lua("t = Attack.get_board_layer(0); n = t.n; first = t[1]; second = t[2]"
        "u = Attack.get_board_layer(2.9); un = u.n; none = Attack.get_board_layer(5).n");
    // Layer 0 holds nothing but -1, so the request is answered from layer 1. The values stand at
    // places 2 and 5 there, yet come back packed as t[1] and t[2], with their number in t.n.
    EXPECT_EQ(number("n"), 2);
    EXPECT_EQ(number("first"), 17);
    EXPECT_EQ(number("second"), 23);
    EXPECT_EQ(number("un"), 1);  // truncated to layer 2
    EXPECT_EQ(number("none"), 0);
}

TEST_F(AttackSetTest, TraceRecordsReadBackByIndexAndNothingPastThem) {
    // The function has two uses: with a cell and a direction it records a trace and answers its
    // length, and with a single number it reads one record back. Indexes start at 0, so k - 1 is
    // the last record and k is the first one past the end.
    lua("k = Attack.trace({cell = 30}, 1) "
        "ids = ''; for i = 0, k - 1 do local v = Attack.trace(i); ids = ids .. (type(v) == 'userdata' and Attack.cell_id(v) or v) .. ',' end "
        "after = select('#', Attack.trace(k))");
    const int k = static_cast<int>(number("k"));
    ASSERT_GE(k, 2);
    EXPECT_EQ(static_cast<std::size_t>(k), record->trace.size());
    // The trace starts on its cell and goes on to the neighbour the way it
    // looks.
    ASSERT_NE(cell(30)->neighbour(1), nullptr);
    // The compared prefix is "30," plus the neighbour's number and a comma. For a two-digit
    // neighbour that is 3 + 2 + 1 = 6 characters.
    EXPECT_EQ(text("ids").substr(0, 3 + std::to_string(cell(30)->neighbour(1)->id).size() + 1),
              "30," + std::to_string(cell(30)->neighbour(1)->id) + ",");
    // Each index reads back its own record: a cell by its id, a place off
    // the board by its ground point number.
    std::string expected;
    // The expected text is built from the record itself. For a place off the board this relies on
    // add_point answering the index the script already got for that place, not a new one.
    for (const trace_position_s& r : record->trace) {
        if (r.cell != nullptr)
            expected += std::to_string(r.cell->id);
        else
            expected += std::to_string(-(data->add_point(r.position[0], r.position[2]) + 1));
        expected += ",";
    }
    EXPECT_EQ(text("ids"), expected);
    EXPECT_EQ(number("after"), 0);
}

TEST_F(AttackSetTest, CellGetOutsideTheArrayReportsAndReadsNothing) {
    catch_errors();
    const int count = static_cast<int>(arena->board->cells.size());
    // The valid indexes run from 0 to count - 1, so -1 and count are the nearest misses on either
    // side. A call without an argument reads index 0.
    lua("n1 = select('#', Attack.cell_get(-1)); n2 = select('#', Attack.cell_get(" + std::to_string(count) +
        ")); last = Attack.cell_id(Attack.cell_get(" + std::to_string(count - 1) + ")); zero = Attack.cell_id(Attack.cell_get())");
    EXPECT_EQ(number("n1"), 0);
    EXPECT_EQ(number("n2"), 0);
    EXPECT_EQ(static_cast<int>(number("last")), arena->board->cells.back()->id);
    EXPECT_EQ(number("zero"), 0);
    // Exactly two reports: the calls for the last cell and for no argument at all must not add
    // any.
    EXPECT_EQ(g_set_errors, (std::vector<std::string>{"get: out of range of array", "get: out of range of array"}));
}

TEST_F(AttackSetTest, TrapsAreClearedAtOnceOrSetLater) {
    matest::unit_s trap = unit(4, -1, 5, CELL_ATOM_PAWN);
    lua("Attack.cell_set_trap({cell = 45}, " + ref(trap) + ", 1.5)");
    EXPECT_EQ(cell(45)->trap, nullptr);
    // The record's latest event time is carried forward to cover the queued event, not left at an
    // earlier moment.
    EXPECT_GE(record->latest_event_time, 1.5f);
    ASSERT_EQ(arena->running_events.size(), 1u);
    EXPECT_FLOAT_EQ(arena->running_events.front()->start, 1.5f);
    // The queued trap is laid when its time comes; nil at 0 clears it at once.
    arena->running_events.front()->execute(arena.get());
    // The event was run by hand. Dropping it lets the final check show that the call at time 0
    // queued nothing.
    arena->running_events.clear();
    EXPECT_EQ(cell(45)->trap, trap.atom);
    lua("Attack.cell_set_trap({cell = 45}, nil, 0)");
    EXPECT_EQ(cell(45)->trap, nullptr);
    EXPECT_EQ(trap.block->count, 0);  // the trap taken away is spent
    EXPECT_TRUE(arena->running_events.empty());
}

TEST_F(AttackSetTest, ABoxKillAnswersItsOwnArgument) {
    atom_c* box = atoms.make(CELL_ATOM_BOX, 2);
    cell(36)->atom = box;
    // rawequal compares identity, so the function must hand back the very table or cell object it
    // was given. The second kill still finds a box, which shows that the first one leaves the atom
    // on its cell; without a box the answer would be empty, as it is for cell 37.
    lua("t = {cell = 36}; same = rawequal(Attack.box_kill(t), t); c = Attack.cell_get(36); "
        "obj = rawequal(Attack.box_kill(c), c); empty = select('#', Attack.box_kill({cell = 37}))");
    EXPECT_EQ(text("same"), "true");
    EXPECT_EQ(text("obj"), "true");
    EXPECT_EQ(number("empty"), 0);  // no box there: nothing
    // The box was put on the cell by hand and is taken off the same way before the fixture tears
    // down.
    cell(36)->atom = nullptr;
}

TEST_F(AttackSetTest, PathEntriesCarryDirectionsButTheLast) {
    // Both ends belong to the path, so it has at least two entries. Each entry tells the direction
    // to the next one as -1 to 5, and the last has none; tostring turns that nil into a text the
    // test can read. The id field must agree with the cell object beside it.
    lua("p = Attack.calc_path({cell = 33}, {cell = 37}); n = #p; lastdir = tostring(p[n].dir); ok = true "
        "for i = 1, n - 1 do local d = p[i].dir; if d < -1 or d > 5 then ok = false end;"
        " if Attack.cell_id(p[i].cell) ~= p[i].id then ok = false end end "
        "first = p[1].id; final = p[n].id");
    EXPECT_GE(number("n"), 2);
    EXPECT_EQ(text("lastdir"), "nil");
    EXPECT_EQ(text("ok"), "true");
    EXPECT_EQ(number("first"), 33);
    EXPECT_EQ(number("final"), 37);
}

TEST_F(AttackSetTest, ACellIsOneObjectWhileHeldAndNamesItsCellAfterACollection) {
    // While a script holds a cell, cell_get and the entries of a path give the same object, so
    // scripts can compare cells directly. The path holds cell objects too, which is why p is
    // dropped along with a before the collection below.
    lua("a = Attack.cell_get(3); p = Attack.calc_path(a, {cell = 7}); same = rawequal(a, Attack.cell_get(3)) "
        "and rawequal(a, p[1].cell); other = rawequal(a, Attack.cell_get(4))");
    EXPECT_EQ(text("same"), "true");
    EXPECT_EQ(text("other"), "false");
    // Let go and collected, the cell comes back as a new object for the
    // same cell.
    lua("a = nil; p = nil; collectgarbage('collect'); collectgarbage('collect'); "
        "id = Attack.cell_id(Attack.cell_get(3)); k = Attack.cell_id(Attack.cell_get(4))");
    EXPECT_EQ(number("id"), arena->board->cells[3]->id);
    EXPECT_EQ(number("k"), arena->board->cells[4]->id);
}

// ---- attack data ------------------------------------------------------------------------------

TEST_F(AttackSetTest, DamageTypesAndSelectionFields) {
    // An unknown type is refused with a warning and false. A known type with one number sets both
    // ends of the damage range, so 6 becomes minimum and maximum.
    lua("bad = Attack.atk_set_damage('frost', 4); good = Attack.atk_set_damage('physical', 6)");
    EXPECT_EQ(text("bad"), "false");
    EXPECT_TRUE(worldtest::world_warned_with("Unknown resistance: frost"));
    EXPECT_EQ(text("good"), "true");
    const std::int32_t t = hit->damage_type_index("physical");
    EXPECT_EQ(hit->get_base_min_damage(t), 6);
    EXPECT_EQ(hit->get_base_max_damage(t), 6);

    lua("Attack.multiselect(3); m = Attack.direction(); d = Attack.direction(true)");
    EXPECT_EQ(number("m"), -1);
    EXPECT_EQ(record->selection_mode, 1);
    EXPECT_EQ(record->direction_flag, 1);

    // Marking cell 20 twice leaves one entry in the list, and the second call still sets the
    // highlight bit. Unmarking cell 21, which was never marked, answers true as well, so that
    // answer does not tell whether anything was removed.
    lua("a = Attack.marktarget({cell = 20}); b = Attack.marktarget({cell = 20}, 'x'); c = Attack.unmarktarget({cell = 21})");
    EXPECT_EQ(marked.size(), 1u);
    EXPECT_EQ(text("c"), "true");
    EXPECT_NE(cell(20)->marks & CELL_MARK_OWN_HIGHLIGHT, 0u);  // text: flag false
    lua("Attack.unmarktarget({cell = 20})");
    EXPECT_TRUE(marked.empty());
}

TEST_F(AttackSetTest, ChangeAttackAndMinimumTime) {
    // The answers differ, true for the lone -1 and false for the pair, but neither call moves the
    // record off its present attack.
    lua("k = Attack.change_attack(-1); two = Attack.change_attack(0, 1)");
    EXPECT_EQ(text("k"), "true");
    EXPECT_EQ(text("two"), "false");
    EXPECT_EQ(record->attack, hit);
    // Starting above the requested time shows that the function sets the value outright: 4.0 drops
    // to 1.5, where taking the larger of the two would have kept 4.0.
    record->latest_event_time = 4.0f;
    lua("Attack.atk_min_time(1.5)");
    EXPECT_FLOAT_EQ(record->latest_event_time, 1.5f);
    EXPECT_GE(arena->event_horizon, 1.5f);
}

TEST_F(AttackSetTest, StoredValuesComeBackAsTheyWereStored) {
    // The record only borrows this folder, so each value in the test passes through storage and
    // back rather than staying in Lua.
    servlib::storage_folder_c values;
    record->stored_values = &values;
    lua("Attack.val_store('n', 7.5); Attack.val_store('s', 'words'); Attack.val_store('c', Attack.cell_get(3))"
        "Attack.val_store('b', true); Attack.val_store('t', {})"
        "n = Attack.val_restore('n'); s = Attack.val_restore('s'); c = Attack.cell_id(Attack.val_restore('c'))"
        "b = Attack.val_restore('b'); t = Attack.val_restore('t'); none = select('#', Attack.val_restore('x'))"
        "ns = type(Attack.val_restore('n')); ss = type(Attack.val_restore('s'))");
    EXPECT_EQ(number("n"), 7.5);
    EXPECT_EQ(text("ns"), "number");
    EXPECT_EQ(text("s"), "words");
    EXPECT_EQ(text("ss"), "string");
    EXPECT_EQ(number("c"), arena->board->cells[3]->id);
    // Numbers, strings and cells return with their own type. A boolean or a table is not kept as
    // such: even a stored true reads back as "0". A name that was never stored gives no value at
    // all.
    EXPECT_EQ(text("b"), "0");
    EXPECT_EQ(text("t"), "0");
    EXPECT_EQ(number("none"), 0);
}

TEST_F(AttackSetTest, AUnitsValueStoredLaterWaitsForItsTime) {
    matest::unit_s target = unit(4, 44);
    // With a unit as first argument the value goes to that unit's own store, and the number at the
    // end is the time. The store stays empty until the event at 2 runs, so a script that reads
    // earlier finds nothing.
    lua("ok = Attack.val_store(" + ref(target) + ", 'mark', 3, 2)");
    EXPECT_EQ(text("ok"), "true");
    EXPECT_EQ(target.client->values.find_item("mark"), nullptr);
    EXPECT_GE(record->latest_event_time, 2.0f);
    ASSERT_EQ(arena->running_events.size(), 1u);
    EXPECT_FLOAT_EQ(arena->running_events.front()->start, 2.0f);
    arena->running_events.front()->execute(arena.get());
    lua("v = Attack.val_restore(" + ref(target) + ", 'mark')");
    EXPECT_EQ(number("v"), 3);
    // A stored unit that left the battle reads as nothing.
    matest::unit_s gone = unit(4, -1);
    // Laid on a cell as a corpse so that cell_get_corpse can hand the script an object for this
    // unit, to be stored as a value.
    cell(47)->corpses.push_back(gone.atom);
    lua("Attack.val_store(" + ref(target) + ", 'who', Attack.cell_get_corpse({cell = 47})); "
        "kept = type(Attack.val_restore(" + ref(target) + ", 'who'))");
    cell(47)->corpses.clear();
    EXPECT_EQ(text("kept"), "userdata");
    // Only the battle's list of units changes here. The stored value is not touched, and still the
    // next read gives nil, so a stored unit is good only while the battle lists it.
    data->units.erase(std::remove(data->units.begin(), data->units.end(), gone.client), data->units.end());
    lua("who = type(Attack.val_restore(" + ref(target) + ", 'who'))");
    EXPECT_EQ(text("who"), "nil");
}

// ---- turns and attacks ------------------------------------------------------------------------

TEST_F(AttackSetTest, AnotherActionOnlyForUnitsOutOfTheQueues) {
    matest::unit_s queued = unit(1, 20);
    matest::unit_s free_unit = unit(1, 21);
    data->round_queue = {queued.client};
    // The unit already in the round queue is refused and the queue keeps its single entry. The
    // unit in no queue goes to the front of the wait queue, and a call without a unit answers
    // false.
    lua("a = Attack.act_again(" + ref(queued) + "); b = Attack.act_again(" + ref(free_unit) + "); c = Attack.act_again()");
    EXPECT_EQ(text("a"), "false");
    EXPECT_EQ(data->round_queue, (std::vector<client_arena_actor_c*>{queued.client}));
    EXPECT_EQ(text("b"), "true");
    ASSERT_FALSE(data->wait_queue.empty());
    EXPECT_EQ(data->wait_queue.front(), free_unit.client);
    EXPECT_EQ(text("c"), "false");
    // The current unit told to wait later keeps its places and is marked.
    lua("Attack.act_again(" + ref(queued) + ", true, false)");
    // The unit the plain call refused is taken with the two extra arguments: besides keeping the
    // front of the round queue it gets the rule bit and a place in the reentry pool.
    EXPECT_EQ(data->round_queue.front(), queued.client);
    EXPECT_NE(queued.block->rule_word & RULE_SKIP_NEXT_END_OF_TURN, 0u);
    EXPECT_NE(std::find(data->reentry_pool.begin(), data->reentry_pool.end(), queued.client), data->reentry_pool.end());
}

TEST_F(AttackSetTest, DischargeTellsWhetherAnAttackStoppedBeingUsable) {
    // Unlimited moves and no reload: discharging leaves the attack as usable as before, hence
    // false. With a reload of 2 the same call starts a countdown at 2, the attack has to wait, and
    // the answer becomes true. The 0 in these calls stands for the acting unit.
    aa_attack_c* a = own_attack(acting, "bolt", ATTACK_MOVES_UNLIMITED, 0);
    lua("r0 = Attack.act_discharge(0)");
    EXPECT_EQ(text("r0"), "false");
    a->reload = 2;
    lua("r2 = Attack.act_discharge(0, 'bolt')");
    EXPECT_EQ(text("r2"), "true");
    EXPECT_EQ(a->reload_countdown, 2);
}

TEST_F(AttackSetTest, AttackListsFilteredAndReloadCountdowns) {
    own_attack(acting, "a", 2, 0);
    aa_attack_c* b = own_attack(acting, "b", 0, 3);
    own_attack(acting, "c", ATTACK_MOVES_UNLIMITED, 1)->moves_left = 0;
    own_attack(acting, "d", 3, 0)->moves_left = 0;  // moves given, none left
    // 'reload' picks attacks with a reload time, so b (3) and c (1). 'moves' wants moves still
    // left, which only a has. 'moves_initial' looks at the allowance, so d with 3 given and none
    // left is in, while the unlimited c is out.
    lua("all = Attack.act_get_attacks(0); r = Attack.act_get_attacks(0, 'reload');"
        "m = Attack.act_get_attacks(0, 'moves'); mi = Attack.act_get_attacks(0, 'moves_initial')");
    EXPECT_EQ(text("all"), "a,b,c,d");
    EXPECT_EQ(text("r"), "b,c");
    EXPECT_EQ(text("m"), "a");
    EXPECT_EQ(text("mi"), "a,d");
    // The optional third argument writes the countdown, cutting 2.9 to 2, and answers true;
    // without it the same function reads. The order matters, as the later read must see that 2.
    // The total comes from the reload time and stays 3.
    lua("u = select('#', Attack.act_attack_reload_moves_left(0, 'zz')); s = Attack.act_attack_reload_moves_left(0, 'b', 2.9)"
        "l = Attack.act_attack_reload_moves_left(0, 'b'); tot = Attack.act_get_attack_reload_moves_total(0, 'b')");
    EXPECT_EQ(number("u"), 0);
    EXPECT_EQ(text("s"), "true");
    EXPECT_EQ(b->reload_countdown, 2);
    EXPECT_EQ(number("l"), 2);
    EXPECT_EQ(number("tot"), 3);
}

// ---- damage and death -------------------------------------------------------------------------

TEST_F(AttackSetTest, DamageThroughTheActingAttack) {
    damage("100");
    matest::unit_s target = animated(4, 44, 2);
    lua("dead = Attack.act_damage(" + ref(target) + ")");
    EXPECT_EQ(text("dead"), "true");
    EXPECT_EQ(record->killed_units, (std::vector<client_arena_actor_c*>{target.client}));
    // With both flags false the lookup does not make a description: it answers null when the blow
    // left none. The armour test relies on that to show that the piece itself was not hit.
    aseq_description_s* d = record->get_unit_aseq_description(target.client, false, false);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->sequence);
    ASSERT_EQ(d->sequence->steps.size(), 1u);
    EXPECT_NE(d->sequence->steps.back()->options.word & ANIM_OPTION_LINKED, 0u);
    // The collecting list is given back.
    EXPECT_EQ(arena->collect_list, nullptr);
    lua("again = select('#', Attack.act_damage(" + ref(target) + "))");
}

TEST_F(AttackSetTest, ArmourTakesTheBlowAndPawnsAreListedOnce) {
    damage("3");
    matest::unit_s piece = animated(4, 44);
    matest::unit_s armour = animated(4, -1, 5);
    // Linking the armour redirects the blow: the script still names the piece, but the damage is
    // worked out on the armour unit.
    static_cast<client_chesspiece_c*>(piece.client)->armour.set_target(armour.atom);
    lua("r = Attack.act_damage(" + ref(piece) + ")");
    EXPECT_EQ(text("r"), "false");
    aseq_description_s* worn = record->get_unit_aseq_description(armour.client, false, false);
    ASSERT_NE(worn, nullptr);
    EXPECT_EQ(record->get_unit_aseq_description(piece.client, false, false), nullptr);
    // The armour's stack loses the blow; the piece keeps its health.
    EXPECT_EQ(worn->damage.target, armour.client);
    EXPECT_EQ(worn->damage.damage, 3);
    EXPECT_EQ(worn->damage.new_count, 5);
    // A blow of 3 against a top health of 10 leaves 7, so no member of the stack of 5 falls.
    EXPECT_EQ(worn->damage.new_health, 7);
    EXPECT_EQ(piece.block->count, 10);
    EXPECT_EQ(piece.block->top_health, 10);
    static_cast<client_chesspiece_c*>(piece.client)->armour.clear();

    // Struck pawns are listed once each, the first twenty of them.
    std::vector<matest::unit_s> pawns;
    for (int i = 0; i < 21; ++i) pawns.push_back(AttackSetFixture::animated("pawn" + std::to_string(i), 4, -1, 10, true));
    // The first pawn is struck once here and once more in the loop, 22 blows on 21 pawns. The list
    // must hold pawns 0 to 19: a second entry for pawn 0 would push out pawn 19, and the last pawn
    // finds the list full.
    std::string blows = "Attack.act_damage(" + ref(pawns[0]) + ") ";
    for (const matest::unit_s& p : pawns) blows += "Attack.act_damage(" + ref(p) + ") ";
    lua(blows);
    std::vector<client_pawn_c*> expected;
    for (int i = 0; i < 20; ++i) expected.push_back(static_cast<client_pawn_c*>(pawns[static_cast<std::size_t>(i)].client));
    EXPECT_EQ(record->hit_pawns, expected);
}

TEST_F(AttackSetTest, KillWithoutArgumentsEmptiesTheActingStack) {
    matest::unit_s me = animated(1, 22);
    // Without arguments the function kills the record's attacker, so that is pointed at a fresh
    // animated unit first.
    record->attacker = me.client;
    lua("k = Attack.act_kill()");
    EXPECT_EQ(text("k"), "true");
    EXPECT_EQ(me.block->count, 0);
    EXPECT_EQ(me.block->top_health, 0);
    aseq_description_s* d = record->get_unit_aseq_description(me.client, false, false);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->sequence->steps.size(), 1u);
    // An immortal unit killed as damage is reported.
    matest::unit_s immortal = animated(4, 23);
    // A unit without this flag takes no damage, and this is what makes it immortal here. The third
    // argument of act_kill asks for a kill counted as damage, the case that is reported.
    immortal.block->unit_flags &= ~UNIT_FLAG_TAKEDMG;
    lua("Attack.act_kill(" + ref(immortal) + ", false, true)");
    EXPECT_TRUE(worldtest::world_warned_with("Instant kill of immortal arena actor: piece23"));
}

TEST_F(AttackSetTest, NegativeCureShowsTheNumberAndHealsNothing) {
    matest::unit_s u = animated(1, 24);
    u.block->top_health = 4;
    // A cure of -3 at 0.5 only puts the number -3 on the unit's description; the health stays at
    // 4. With the amount left out the call answers nothing.
    lua("r = Attack.act_cure(" + ref(u) + ", -3, 0.5); few = select('#', Attack.act_cure(" + ref(u) + "))");
    EXPECT_EQ(text("r"), "true");
    EXPECT_EQ(number("few"), 0);
    EXPECT_EQ(u.block->top_health, 4);
    aseq_description_s* d = record->get_unit_aseq_description(u.client, false, false);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->number.set);
    EXPECT_EQ(d->number.amount, -3);
    EXPECT_GE(record->latest_event_time, 0.5f);
}

// ---- summoning --------------------------------------------------------------------------------

TEST_F(AttackSetTest, SpawnAlwaysAnswersMinusOne) {
    // A name that is not found is warned about and still answers -1, while leaving the name out
    // gives no value at all.
    lua("r = Attack.act_spawn({cell = 40}, 0, 'no_such_atom'); few = select('#', Attack.act_spawn({cell = 40}, 0))");
    EXPECT_EQ(number("r"), -1);
    EXPECT_EQ(number("few"), 0);
    EXPECT_TRUE(worldtest::world_warned_with("[act_spawn] atom not found: no_such_atom"));
    matest::unit_s pawn = unit(4, 41, 5, CELL_ATOM_PAWN);
    lua("tr = select('#', Attack.act_time_return(" + ref(pawn) + "))");
    EXPECT_EQ(number("tr"), 0);
}

// ---- cameras and water ------------------------------------------------------------------------

TEST_F(AttackSetTest, OneShotTrackDurationAndTheBudget) {
    camera_track_budget() = camera_track_budget_s{3, 1};
    // The duration is used up by the next track: the first gets 2.5, and the second falls back to
    // -1.
    lua("Attack.cam_track_duration(2.5); a = Attack.cam_track(0.5, 0, 'one'); b = Attack.cam_track(0.7, 0, 'two')");
    std::vector<float> durations;
    // The running events are of mixed types, so a cast picks out the camera tracks, in the order
    // they were queued.
    for (const auto& e : arena->running_events)
        if (auto* t = dynamic_cast<move_event_camtrack_s*>(e.get())) durations.push_back(t->duration);
    EXPECT_EQ(durations, (std::vector<float>{2.5f, -1.0f}));
    EXPECT_EQ(text("a"), "true");
    camera_track_budget() = camera_track_budget_s{3, 2};
    matest::unit_s u = unit(4, 46);
    lua("Attack.setnodimming(" + ref(u) + "); low = Attack.cam_track(0.9, 0, 'three', 1)");
    EXPECT_EQ(text("low"), "false");
    EXPECT_TRUE(record->no_dimming.empty());
    // The budget is shared by the whole program, so it is reset to its default for whatever runs
    // next.
    camera_track_budget() = camera_track_budget_s{};
}

TEST_F(AttackSetTest, WaterEasesFromItsLevelToTheHeight) {
    arena_engine_port().set_water_level(0.0f);
    // With two arguments the function only reads the present level; the empty event list shows
    // that nothing was set in motion. A height as third argument turns it into a change.
    lua("cur = Attack.water_height_level(1, 3)");
    EXPECT_EQ(number("cur"), 0);
    EXPECT_TRUE(arena->running_events.empty());
    lua("Attack.water_height_level(1, 3, 10)");
    ASSERT_EQ(arena->running_events.size(), 1u);
    EXPECT_FLOAT_EQ(arena->running_events.front()->start, 1.0f);
    EXPECT_GE(record->latest_event_time, 1.0f);
    arena->running_events.front()->execute(arena.get());
    // The change runs from 1 to 3, two seconds in all. One second is half of it, so the level is
    // halfway from 0 to 10, at 5; the next second ends it at 10.
    arena->step_water(1.0f);
    EXPECT_NEAR(arena_engine_port().water_level(), 5.0f, 1e-4f);
    arena->step_water(1.0f);
    EXPECT_NEAR(arena_engine_port().water_level(), 10.0f, 1e-4f);
    arena->running_events.clear();
    // Start and end together: the level stays.
    lua("Attack.water_height_level(0, 0, 30)");
    arena->step_water(1.0f);
    EXPECT_NEAR(arena_engine_port().water_level(), 10.0f, 1e-4f);
    // Two arguments answer the level the water stands at.
    lua("now = Attack.water_height_level(1, 3)");
    EXPECT_NEAR(number("now"), 10.0, 1e-4);
    // The level lives in the engine port, not in this test's arena, so it is put back to 0.
    arena_engine_port().set_water_level(0.0f);
}

TEST_F(AttackSetTest, AnglesTowardTheCameraAndBetweenCells) {
    lua("none = Attack.angleto(); off = Attack.angleto({cell = 33}, -99)"
        "east = Attack.angleto({cell = 33}, {cell = 34})");
    EXPECT_EQ(text("none"), "false");
    EXPECT_EQ(number("off"), 0);
    // A heading is taken from the difference in x and z, target minus origin. Swapping the two
    // cells would turn the angle around.
    const float expected = chesscell_c::heading(cell(34)->centre[0] - cell(33)->centre[0],
                                                cell(34)->centre[2] - cell(33)->centre[2]);
    EXPECT_NEAR(number("east"), expected, 1e-5);
    EXPECT_LE(std::fabs(number("east")), 3.1416);
}

}  // namespace

namespace {

// A camera standing somewhere else than the origin.
class set_test_engine_c final : public arena_engine_port_c {
public:
    // Stands off the origin in x and z, the two coordinates the expected angle uses. The height of
    // 12 does not enter it.
    void camera_position(float out[4]) override {
        out[0] = 30.0f;
        out[1] = 12.0f;
        out[2] = -4.0f;
        out[3] = 1.0f;
    }
};

TEST_F(AttackSetTest, ShakesNeedTheTargetsSequenceAndAnglesFaceTheCamera) {
    matest::unit_s u = unit(4, 44);
    // A shake without a unit is queued directly. One tied to a unit needs that unit's animation
    // sequence in the record, and this unit has none, so the call warns and answers false.
    lua("plain = Attack.cam_shake(0.4, 'quake'); late = Attack.cam_shake(" + ref(u) + ", 0.2, 'quake')");
    EXPECT_EQ(text("plain"), "true");
    EXPECT_EQ(text("late"), "false");
    EXPECT_TRUE(worldtest::world_warned_with("[camshake] no sequence initialized for requested unit"));
    std::vector<std::string> shakes;
    for (const auto& e : arena->running_events)
        if (auto* s = dynamic_cast<move_event_camshake_s*>(e.get())) shakes.push_back(s->name);
    // A single entry shows that the refused call queued no shake of its own.
    EXPECT_EQ(shakes, (std::vector<std::string>{"quake"}));

    set_test_engine_c engine;
    set_arena_engine_port(&engine);
    lua("cam = Attack.angleto({cell = 33})");
    // The engine is a local object, so the global pointer is released as soon as the one call that
    // needs it is done.
    set_arena_engine_port(nullptr);
    const float expected = chesscell_c::heading(30.0f - cell(33)->centre[0], -4.0f - cell(33)->centre[2]);
    // The script's angle is kept within half a turn either way, so the expected one is brought
    // there too by whole turns: 4.0 would become 4.0 - 6.2831853 = -2.2831853.
    float wrapped = expected;
    while (wrapped > 3.14159265f) wrapped -= 6.2831853f;
    while (wrapped < -3.14159265f) wrapped += 6.2831853f;
    EXPECT_NEAR(number("cam"), wrapped, 1e-4);
}

}  // namespace

namespace {

// The text of the last fatal error of a chunk: the hook throws, so the chunk
// ends there and the test goes on.
std::string g_set_fatal_text;
// The text is saved before the throw, because fatal() drops the error value Lua leaves behind
// without reading it.
void set_test_fatal_unwind(const char* text) {
    g_set_fatal_text = text;
    throw std::runtime_error(text);
}

// A location of another class than the arena.
class set_test_plain_location_c final : public game_location_c {
public:
    set_test_plain_location_c() : game_location_c(nullptr) {}
    // Neither this nor load_root does any work: the test only needs an object whose class is not
    // the arena.
    location_data_c* bind_location_data() override { return nullptr; }
    bool load_root(const servlib::storage_folder_c&, std::uint32_t) override { return true; }
};

class AttackSetFatalTest : public AttackSetTest {
protected:
    void TearDown() override {
        // Hooks go back to their defaults before the base tears down, so a fatal error during the
        // teardown does not meet a throwing hook.
        SetFatalErrorHooks(FatalErrorHooks{});
        AttackSetTest::TearDown();
    }
    // The fatal error the chunk ends in ("" when it runs to its end).
    std::string fatal(const std::string& source) {
        FatalErrorHooks hooks;
        hooks.unwind = &set_test_fatal_unwind;
        SetFatalErrorHooks(hooks);
        // Emptied for each chunk, so a text left by an earlier one cannot be taken for this one's.
        g_set_fatal_text.clear();
        // The record becomes the attack context before the scope opens, so the functions the chunk
        // calls work on this test's record.
        session->lua.push_context_ptr(lua_context_e::ATTACK, record.get());
        int status = 0;
        {
            lua_context_scope_c scope(session->lua, lua_context_e::ATTACK);
            lua_State* L = session->lua.GetLuaStateMachine();
            status = luaL_dostring(L, source.c_str());
            // A failed chunk leaves one error value on the Lua stack. It is popped so that
            // repeated calls in one test keep the stack level.
            if (status != 0) lua_pop(L, 1);
        }
        SetFatalErrorHooks(FatalErrorHooks{});
        if (status == 0) return "";
        return g_set_fatal_text;
    }
};

TEST_F(AttackSetFatalTest, FailedCastsStopTheScript) {
    // A cell's bonus must be a pawn.
    matest::unit_s piece = unit(4, 12);
    // find() giving 0 means that the text starts with this phrase. An empty text, from a chunk
    // that ran to its end, would give npos and fail the check.
    EXPECT_EQ(fatal("Attack.cell_bonus({cell = 13}, " + ref(piece) + ")").find("NULL pointer conversion"), 0u);
    EXPECT_EQ(cell(13)->get_bonus_client(), nullptr);
    // A pawn is taken.
    matest::unit_s pawn = unit(4, -1, 5, CELL_ATOM_PAWN);
    EXPECT_EQ(fatal("Attack.cell_bonus({cell = 13}, " + ref(pawn) + ")"), "");
    EXPECT_EQ(cell(13)->get_bonus_client(), pawn.client);
    cell(13)->bonus.clear();

    // The armour a piece wears must be an arena unit.
    damage("3");
    matest::unit_s worn = animated(4, 44);
    atom_create_params_s p;
    // An animated atom that can be linked as armour but is not an arena unit, so the link holds
    // while the cast behind it fails.
    matest::animated_piece_c bare(p);
    static_cast<client_chesspiece_c*>(worn.client)->armour.set_target(&bare);
    EXPECT_EQ(fatal("Attack.act_damage(" + ref(worn) + ")").find("NULL pointer conversion"), 0u);
    static_cast<client_chesspiece_c*>(worn.client)->armour.clear();
    // The collecting list was never opened.
    EXPECT_EQ(arena->collect_list, nullptr);
    // The same call on the same piece runs through once the link is gone, so the armour was what
    // stopped it.
    EXPECT_EQ(fatal("Attack.act_damage(" + ref(worn) + ")"), "");

    // A cured unit must be animated to show its number.
    matest::unit_s plain = unit(1, 24);
    plain.block->top_health = 4;
    EXPECT_EQ(fatal("Attack.act_cure(" + ref(plain) + ", 3)").find("NULL pointer conversion"), 0u);
    // The chunk stopped before any healing was applied, so the failed cast leaves no half-done
    // cure behind.
    EXPECT_EQ(plain.block->top_health, 4);
}

TEST_F(AttackSetFatalTest, ABattleOnALocationThatIsNoArenaStopsTheScript) {
    // The same chunk runs on the real arena first, so the later failure can only come from the
    // changed location.
    EXPECT_EQ(fatal("n = Attack.cell_count()"), "");
    EXPECT_EQ(number("n"), static_cast<double>(arena->board->cells.size()));
    set_test_plain_location_c elsewhere;
    data->location = &elsewhere;
    const std::string text = fatal("n = Attack.cell_count()");
    // Put back before the result is checked: the other location is a local object, and the fixture
    // still needs the arena when it tears down.
    data->location = arena.get();
    EXPECT_EQ(text.find("NULL pointer conversion"), 0u) << text;
}

}  // namespace
