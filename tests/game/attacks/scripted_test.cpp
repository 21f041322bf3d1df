// The scripted attack with small Lua scripts: the cells a script marks, the
// cell filter, the end of the move after the attack script's answer, the
// cursor, the distance factor, and the contexts around every call.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/qvt/lua/lua_stack.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_attack_events.h"
#include "game/arena/arena_commands.h"
#include "game/arena/attack_framework.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/attacks/attack_scripted.h"
#include "game/attacks/attack_throw.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/logic/logic_unit.h"
#include "tests/game/attacks/attack_queue_probe.h"
#include "tests/game/attacks/moveattack_fixture.h"

namespace {

// Script helpers standing in for the "Attack" set's functions: they act on
// the run record on top of the Attack stack.
attack_context_s* scripted_test_record(lua_State* L) { return scripted_attack_framework_s::context(L, true); }

// mark(id, ...): the cells join the run's target list.
int scripted_test_mark(lua_State* L) {
    attack_context_s* record = scripted_test_record(L);
    LuaStack_c stack(L);
    // At entry the Lua stack holds just the arguments, so its top is their number. mark(35, 36)
    // runs the loop twice and keeps the script's order, which the tests on the list's order rely
    // on.
    const int n = lua_gettop(L);
    for (int i = 1; i <= n; ++i) {
        chesscell_c* cell = scripted_attack_framework_s::arena()->board->get_cell_by_id(
            static_cast<std::int32_t>(lua_tonumber(L, i)));
        // An id without a cell is skipped. During an attack script the record has no target list,
        // so a mark() made there does nothing instead of writing through a null pointer.
        if (record != nullptr && record->target_list != nullptr && cell != nullptr) record->target_list->push_back(cell);
    }
    return 0;
}

// mode(n), railgun(), direction(), next(t), later(t): the record's fields.
int scripted_test_mode(lua_State* L) {
    // lua_tonumber gives 0 for a missing or non-numeric argument, so mode() without a number
    // selects mode 0 and does not keep the record's starting value.
    if (attack_context_s* r = scripted_test_record(L)) r->selection_mode = static_cast<std::int32_t>(lua_tonumber(L, 1));
    return 0;
}
int scripted_test_railgun(lua_State* L) {
    if (attack_context_s* r = scripted_test_record(L)) r->railgun = 1;
    return 0;
}
int scripted_test_direction(lua_State* L) {
    if (attack_context_s* r = scripted_test_record(L)) r->direction_flag = 1;
    return 0;
}
int scripted_test_next(lua_State* L) {
    if (attack_context_s* r = scripted_test_record(L)) {
        // The request and its time belong together: the flag tells the attack to wait for another
        // target, and the time becomes the start of the event that asks for it.
        r->next_selection_request = 1;
        r->next_selection_time = static_cast<float>(lua_tonumber(L, 1));
    }
    return 0;
}
int scripted_test_later(lua_State* L) {
    // Keeps the larger of the two times, so later(0.5) followed by later(0.2) leaves 0.5. The end
    // of the move is placed after this value.
    if (attack_context_s* r = scripted_test_record(L))
        r->latest_event_time = std::max(r->latest_event_time, static_cast<float>(lua_tonumber(L, 1)));
    return 0;
}

// depths(): the Logic, Attack and parameter-block stack depths and whether
// the run record knows this call's attack, as seen from inside a call.
std::vector<std::string> g_scripted_seen;
int scripted_test_depths(lua_State* L) {
    lua_funcset_c* lua = lua_funcset_c::of(L);
    attack_context_s* r = scripted_test_record(L);
    // The line reads Logic/Attack/parameter block/target count/has a target list. A cell script
    // gives "1/1/1/0/1" and an attack script run without cells gives "1/1/1/0/0"; a count of -1
    // would mean that there was no run record at all.
    std::string line = std::to_string(lua->depth(lua_context_e::LOGIC)) + "/" +
                       std::to_string(lua->depth(lua_context_e::ATTACK)) + "/" +
                       std::to_string(lua->depth(lua_context_e::PARAM_BLOCK)) + "/" +
                       std::to_string(r != nullptr ? r->targets.count : -1) + "/" +
                       std::to_string(r != nullptr && r->target_list != nullptr ? 1 : 0);
    g_scripted_seen.push_back(line);
    return 0;
}

// report(): the run record's mode, railgun and direction flags as seen
// from inside a call.
int scripted_test_report(lua_State* L) {
    attack_context_s* r = scripted_test_record(L);
    if (r != nullptr)
        g_scripted_seen.push_back(std::to_string(r->selection_mode) + "/" + std::to_string(r->railgun) + "/" +
                                  std::to_string(r->direction_flag));
    return 0;
}

// Takes the place of the battle screen and keeps what the attack code tells it: the marked cell,
// the mark flag and the logic events sent. The tests read these fields back after a call.
class ScriptedForm final : public arena_form_port_c {
public:
    void set_info_hint(const char16_t*) override {}
    float spirit_rest(const char*) override { return 0.0f; }
    void set_marked_cell(chesscell_c* cell) override { marked = cell; }
    void set_mark_flag(bool on) override { mark_flag = on ? 1 : 0; }
    bool send_logic_event(std::int32_t code, bool flag) override {
        // The sign holds the flag, so code 0 sent with false is kept as "0-" and the same code
        // sent with true as "0+".
        sent.push_back(std::to_string(code) + (flag ? "+" : "-"));
        return true;
    }
    // Neither null nor a real cell, so a test can tell a call with nullptr from no call at all. It
    // is compared and must not be dereferenced. The -1 in mark_flag does the same for a flag that
    // is otherwise 0 or 1.
    chesscell_c* marked = reinterpret_cast<chesscell_c*>(1);
    int mark_flag = -1;
    std::vector<std::string> sent;
};

class ScriptedUi final : public game_ui_port_c {
public:
    arena_form_port_c* get_arena_form() override { return &form; }
    ScriptedForm form;
};

// Runs scripted attacks of a side 1 unit on cell 33 against the session's real Lua state. SetUp
// registers the helpers, a test defines its script functions with lua(), builds an attack with
// scripted(), and then drives it through cells_of() for the cell script or v_execute(run()) for
// the attack script. The results are read from the arena's event queue, the form and the global
// list of seen lines.
class ScriptedTest : public matest::MoveAttackTest {
protected:
    void SetUp() override {
        MoveAttackTest::SetUp();
        // The list is global because the plain C functions given to Lua have no fixture object to
        // write to. Without this, a test would also see the lines of the one before it.
        g_scripted_seen.clear();
        lua_State* L = session->lua.GetLuaStateMachine();
        lua_register(L, "mark", &scripted_test_mark);
        lua_register(L, "mode", &scripted_test_mode);
        lua_register(L, "railgun", &scripted_test_railgun);
        lua_register(L, "direction", &scripted_test_direction);
        lua_register(L, "next", &scripted_test_next);
        lua_register(L, "later", &scripted_test_later);
        lua_register(L, "depths", &scripted_test_depths);
        lua_register(L, "report", &scripted_test_report);
        owner = unit(1, 33);
    }
    void TearDown() override {
        // The port exists only in tests that called form(), so it is taken down only then.
        // Resetting core->ui destroys the object ui_ points at, and the global "UI exists" mark
        // has to go back to false with it, or later tests would run as if a screen were there.
        if (ui_ != nullptr) {
            core->ui.reset();
            SetGameUiExists(false);
        }
        // The attacks hold a raw pointer to the owner's client, so they are destroyed before the
        // base fixture takes down the arena side.
        scripted_.clear();
        MoveAttackTest::TearDown();
    }
    void lua(const std::string& source) {
        // Running the chunk defines its functions as globals, and a second chunk with the same
        // names replaces them. A syntax error fails the test here with the source printed, but a
        // fatal assertion leaves just this helper, so the calling test goes on.
        ASSERT_EQ(luaL_dostring(session->lua.GetLuaStateMachine(), source.c_str()), 0) << source;
    }
    aa_attack_scripted_c* scripted(std::initializer_list<std::pair<const char*, const char*>> keys, bool with_owner = true) {
        auto f = attacktest::folder("ability", keys);
        // The vector owns the attacks through pointers, so an attack returned earlier stays where
        // it is when a test builds more of them. Without an owner the attack acts as a spell cast
        // by no unit.
        scripted_.push_back(std::make_unique<aa_attack_scripted_c>(with_owner ? owner.client : nullptr, f.get()));
        return scripted_.back().get();
    }
    ScriptedForm& form() {
        // The screen is made on first use, so tests that never ask for it run the attack code
        // without a battle screen. Later calls return the same form with what it has recorded so
        // far.
        if (ui_ == nullptr) {
            auto made = std::make_unique<ScriptedUi>();
            ui_ = made.get();
            core->ui = std::move(made);
            SetGameUiExists(true);
        }
        return ui_->form;
    }
    std::int32_t cells_of(aa_attack_c* a, chessboard_cell_array_c& available, chessboard_cell_array_c* last,
                          std::uint32_t side = 1) {
        attack_cell_query_s q;
        q.arena = arena.get();
        q.side = side;
        q.available = &available;
        q.last = last;
        // The owner's cell is written as 33 because SetUp places the owner there; a test that
        // moved the unit would have to change this too. An attack without an owner gets null.
        q.owner_cell = a->owner != nullptr ? cell(33) : nullptr;
        q.battle_data = data.get();
        return a->calc_cells(q);
    }
    const move_event_s* first_of(const std::string& name) const { return queueprobe::first_of(*arena, name); }
    std::size_t count_of(const std::string& name) const { return queueprobe::count_of(*arena, name); }
    std::size_t all_depths() const {
        // Adds the depths of the four context stacks. A sum of 0 after a call shows that each
        // context pushed for it was popped again, also when the script failed.
        return session->lua.depth(lua_context_e::LOGIC) + session->lua.depth(lua_context_e::ATTACK) +
               session->lua.depth(lua_context_e::PARAM_BLOCK) + session->lua.depth(lua_context_e::OBJ);
    }
    attack_execute_params_s run(int cell_id = -1, bool retaliation = false, bool computer = false) {
        attack_execute_params_s p;
        p.arena = arena.get();
        p.side = 1;
        // With the default of -1 the selection stays as the params build it, which is how an
        // attack that needs no cells is run. For a real cell the attack must already be in that
        // cell's cell_attack, or v_execute refuses.
        if (cell_id >= 0) p.selection = select(cell_id);
        p.is_retaliation = retaliation ? 1 : 0;
        p.computer = computer ? 1 : 0;
        return p;
    }

    matest::unit_s owner;
    std::vector<std::unique_ptr<aa_attack_scripted_c>> scripted_;
    ScriptedUi* ui_ = nullptr;
};

// ---- record and instant attacks -----------------------------------------------------------

TEST_F(ScriptedTest, WithoutACellScriptTheAttackIsInstantAndRunsWithoutCells) {
    lua("function act() depths() return true end");
    aa_attack_scripted_c* a = scripted({{"script_attack", "act"}, {"penalty", "0.25"}, {"attack_cursor", "magic"}});
    EXPECT_TRUE(a->has_flag(ATTACK_SCRIPTED));
    EXPECT_FLOAT_EQ(a->penalty, 0.25f);
    EXPECT_EQ(a->attack_cursor, "magic");
    // The cycle is set to 4 so that the side effect shows: is_instant() not only answers, it also
    // puts the cycle of an instant attack back to 0.
    a->cycle = 4;
    EXPECT_TRUE(a->is_instant());
    EXPECT_EQ(a->cycle, 0);
    chessboard_cell_array_c available;
    available.push_back(cell(1));
    EXPECT_EQ(cells_of(a, available, nullptr), 0);
    EXPECT_EQ(available.size(), 1u);  // untouched: the attack needs no cells
    ASSERT_TRUE(a->v_execute(run()));
    // Inside the call: hero (a temporary unit), the record, the parameter
    // block; no cells, no target list.
    EXPECT_EQ(g_scripted_seen, std::vector<std::string>{"1/1/1/0/0"});
    EXPECT_EQ(all_depths(), 0u);

    aa_attack_scripted_c* needs = scripted({{"script_calccells", "cells"}});
    EXPECT_FALSE(needs->is_instant());
    // Null for both owner and folder must be accepted: the penalty then falls back to 1.0, which
    // changes no damage, and the scripted flag is set all the same.
    aa_attack_scripted_c bare(nullptr, nullptr);
    EXPECT_FLOAT_EQ(bare.penalty, 1.0f);
    EXPECT_TRUE(bare.has_flag(ATTACK_SCRIPTED));
}

TEST_F(ScriptedTest, TheTypeTableMakesScriptedAttacks) {
    attacks_install_throw_scripted();
    std::unique_ptr<aa_attack_c> made = aa_attack_c::create_by_type("scripted", nullptr, nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_NE(dynamic_cast<aa_attack_scripted_c*>(made.get()), nullptr);
}

// ---- cells --------------------------------------------------------------------------------

TEST_F(ScriptedTest, MarkedCellsBecomeTheLastListAndNameTheAttack) {
    lua("function cells() depths() mark(35, 36) mode(3) return true end");
    aa_attack_scripted_c* a = scripted({{"script_calccells", "cells"}});
    chessboard_cell_array_c available, last;
    available.push_back(cell(1));
    // The 3 is the mode the script chose with mode(3), not a number of cells; two were marked.
    // With a last list given, the marks go there and the available list is emptied, so cell 1 is
    // gone.
    EXPECT_EQ(cells_of(a, available, &last), 3);
    EXPECT_EQ(ids(last), (std::vector<int>{35, 36}));
    EXPECT_TRUE(available.empty());
    EXPECT_EQ(cell(35)->cell_attack, a);
    EXPECT_EQ(cell(36)->cell_attack, a);
    ASSERT_NE(a->own_cells(), nullptr);
    EXPECT_EQ(a->own_cells()->size(), 2u);
    EXPECT_EQ(g_scripted_seen, std::vector<std::string>{"1/1/1/0/1"});
    // Without a last list: the available one, the old cells gone.
    EXPECT_EQ(cells_of(a, available, nullptr), 3);
    EXPECT_EQ(ids(available), (std::vector<int>{35, 36}));
    EXPECT_EQ(all_depths(), 0u);
}

TEST_F(ScriptedTest, AFalseAnswerOrAnErrorGivesNoMode) {
    lua("function no() mark(35) return false end\n"
        "function broken() error('boom') end\n"
        "function text() return 'yes' end");
    chessboard_cell_array_c available;
    // The script marked cell 35 before it returned false, yet the answer is -1: the return value
    // decides, not the marks. A refusal of this kind is a normal answer and leaves no message,
    // unlike the errors that follow.
    EXPECT_EQ(cells_of(scripted({{"script_calccells", "no"}}), available, nullptr), -1);
    EXPECT_FALSE(warned_with("tragical"));  // a false answer is no failure
    EXPECT_EQ(cells_of(scripted({{"script_calccells", "broken"}}), available, nullptr), -1);
    EXPECT_TRUE(warned_with("script execution tragical error: unit33, broken"));
    // A string counts as true in a Lua condition but is not accepted here: the script has to
    // return a real boolean.
    EXPECT_EQ(cells_of(scripted({{"script_calccells", "text"}}), available, nullptr), -1);
    EXPECT_EQ(cells_of(scripted({{"script_calccells", "missing"}}, false), available, nullptr), -1);
    // Without an owner the message names just the function. With one, the unit comes first, as in
    // "unit33, broken" above.
    EXPECT_TRUE(warned_with("script execution tragical error: missing"));
    EXPECT_EQ(all_depths(), 0u);
}

TEST_F(ScriptedTest, TheRailgunAndDirectionFlagsReachTheBattleScreen) {
    ScriptedForm& f = form();
    lua("function rail() mark(36) railgun() direction() return true end\n"
        "function plain() mark(36) return true end");
    chessboard_cell_array_c available;
    ASSERT_EQ(cells_of(scripted({{"script_calccells", "rail"}}), available, nullptr), 1);
    EXPECT_EQ(f.marked, cell(33));
    EXPECT_EQ(f.mark_flag, 1);
    ASSERT_EQ(cells_of(scripted({{"script_calccells", "plain"}}), available, nullptr), 1);
    // Each cell calculation reports to the screen, also when the script asked for nothing. The
    // plain script therefore clears the cell and flag left by the railgun one.
    EXPECT_EQ(f.marked, nullptr);
    EXPECT_EQ(f.mark_flag, 0);
    // Without an owner nothing is marked even for a railgun.
    ASSERT_EQ(cells_of(scripted({{"script_calccells", "rail"}}, false), available, nullptr), 1);
    EXPECT_EQ(f.marked, nullptr);
}

TEST_F(ScriptedTest, InvisibleEnemiesLeaveTheList) {
    matest::unit_s ghost = unit(4, 36);
    const auto invisibility = spell("spell_invisibility");
    ghost.block->add_spell(invisibility.get(), 3, 0);
    lua("function cells() mark(36, 37) return true end");
    aa_attack_scripted_c* a = scripted({{"script_calccells", "cells"}});
    chessboard_cell_array_c available;
    cells_of(a, available, nullptr);
    EXPECT_EQ(ids(available), std::vector<int>{37});
    // The second bit of the first feature byte lets the owner see invisible units, so cell 36 now
    // stays. The array is resized first because the byte has to exist before it is written.
    owner.block->features.resize(1);
    owner.block->features.bytes()[0] = 0x2;  // "eyeless"
    cells_of(a, available, nullptr);
    EXPECT_EQ(ids(available), (std::vector<int>{36, 37}));
}

TEST_F(ScriptedTest, AnInvisibleEnemyLeavesTheListAsTheOtherFiltersRemoveCells) {
    // The last cell takes a removed one's place; empty cells around it
    // keep theirs, whether they come before or after it.
    matest::unit_s ghost = unit(4, 36);
    const auto invisibility = spell("spell_invisibility");
    ghost.block->add_spell(invisibility.get(), 3, 0);
    const struct {
        const char* marks;
        std::vector<int> kept;
    } cases[] = {
        {"36, 30, 31", {31, 30}},
        {"30, 31, 36, 32, 34", {30, 31, 34, 32}},
        {"30, 31, 32, 36", {30, 31, 32}},
        {"30, 31, 32", {30, 31, 32}},
        {"36", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.marks);
        // Every row defines cells() anew under the same global name, so the attack built next
        // finds this row's marks. For "30, 31, 36, 32, 34" the ghost at index 2 is replaced by the
        // last cell, 34, and the list shrinks to 30, 31, 34, 32.
        lua(std::string("function cells() mark(") + c.marks + ") return true end");
        chessboard_cell_array_c available;
        cells_of(scripted({{"script_calccells", "cells"}}), available, nullptr);
        std::vector<int> in_order;
        for (const chesscell_c* kept : available) in_order.push_back(kept->id);
        EXPECT_EQ(in_order, c.kept);
    }
}

TEST_F(ScriptedTest, EachCallHasAFreshRunRecord) {
    lua("function cells() report() mode(5) railgun() direction() mark(36) return true end\n"
        "function act() report() return true end");
    aa_attack_scripted_c* a = scripted({{"script_calccells", "cells"}, {"script_attack", "act"}});
    chessboard_cell_array_c available;
    // report() runs before the script changes anything, so it shows the values a record starts
    // with: mode 1, no railgun, no direction. A reused record would make the second line read
    // "5/1/1".
    ASSERT_EQ(cells_of(a, available, nullptr), 5);
    ASSERT_EQ(cells_of(a, available, nullptr), 5);
    ASSERT_TRUE(a->v_execute(run(36)));
    // Nothing the first call set reaches the later ones.
    EXPECT_EQ(g_scripted_seen, (std::vector<std::string>{"1/0/0", "1/0/0", "1/0/0"}));
}

// ---- selection ----------------------------------------------------------------------------

TEST_F(ScriptedTest, TheFilterDropsCellsItRefusesAndKeepsTheCount) {
    lua("function cells() mark(35, 36) return true end\n"
        "function listed(c, inlist) return inlist end\n"
        "function broken(c, inlist) error('filter') end");
    aa_attack_scripted_c* a = scripted({{"script_calccells", "cells"}, {"script_filter", "listed"}});
    // The selection has a hole at index 2 and a count of 4, so the count covers slots and not
    // cells. The filter must step over the null, and a refused cell becomes null in its place: 40
    // was never marked, gets inlist false and leaves slot 1 empty, while 36 stays in slot 3.
    attack_selection_s s;
    s.cells[0] = cell(35);
    s.cells[1] = cell(40);
    s.cells[2] = nullptr;
    s.cells[3] = cell(36);
    s.count = 4;
    EXPECT_FALSE(a->check_selection(arena.get(), 0, s));  // no own list yet
    chessboard_cell_array_c available;
    cells_of(a, available, nullptr);
    ASSERT_TRUE(a->check_selection(arena.get(), 0, s));
    EXPECT_EQ(s.count, 4);
    EXPECT_EQ(s.cells[0], cell(35));
    EXPECT_EQ(s.cells[1], nullptr);
    EXPECT_EQ(s.cells[3], cell(36));
    a->script_filter = "broken";
    // An error inside the filter counts as a refusal of that cell and is reported, but the check
    // itself still succeeds with empty slots. With no filter name at all the selection is refused
    // as a whole.
    ASSERT_TRUE(a->check_selection(arena.get(), 0, s));
    EXPECT_EQ(s.cells[0], nullptr);
    EXPECT_TRUE(warned_with("script execution tragical error: unit33, broken"));
    a->script_filter.clear();
    EXPECT_FALSE(a->check_selection(arena.get(), 0, s));
    EXPECT_EQ(all_depths(), 0u);
}

TEST_F(ScriptedTest, APetsForbiddenDirectionTurnsToTheNearestAllowed) {
    data->pet = owner.client;
    unit(4, 36);
    aa_attack_scripted_c* a = scripted({});
    cell(36)->cell_attack = a;
    // Bit d of the mask allows direction d, and the search goes outwards from the given one round
    // the six directions. 0x04 with 1 gives 2, and 0x20 with 0 wraps back to 5. With 0x01 and 0x04
    // both set, 0 and 2 are each one step from 1 and the higher one wins. 0x10 with 1 has to go
    // three steps, to 4.
    struct case_s {
        std::uint32_t bits;
        std::int32_t given;
        std::int32_t expected;
    } cases[] = {{0x02, 1, 1}, {0x04, 1, 2}, {0x01, 1, 0}, {0x08, 1, 3}, {0x20, 2, 5},
                 {0x10, 1, 4}, {0x01 | 0x04, 1, 2}, {0x20, 0, 5}};
    for (const case_s& c : cases) {
        cell(36)->approach_bits = c.bits;
        attack_selection_s s = select(36, c.given);
        ASSERT_TRUE(a->check_selection(arena.get(), 0, s)) << c.bits;
        EXPECT_EQ(s.direction, c.expected) << c.bits << " " << c.given;
    }
    // No allowed direction and no filter: refused; another attack's cell too.
    cell(36)->approach_bits = 0;
    attack_selection_s none = select(36, 1);
    EXPECT_FALSE(a->check_selection(arena.get(), 0, none));
    // All six directions are allowed again, so the refusal below can come just from the missing
    // cell_attack.
    cell(36)->approach_bits = 0x3F;
    cell(36)->cell_attack = nullptr;
    attack_selection_s other = select(36, 1);
    EXPECT_FALSE(a->check_selection(arena.get(), 0, other));
}

// ---- execution ----------------------------------------------------------------------------

TEST_F(ScriptedTest, ASuccessEndsTheMoveAfterTheScriptsEvents) {
    lua("function quick() return true, 'first text', 'second text' end\n"
        "function slow() later(0.5) return true end");
    aa_attack_scripted_c* a = scripted({{"script_attack", "quick"}, {"moves", "3"}, {"endmove", "0"}});
    ASSERT_TRUE(a->v_execute(run()));
    const auto* done = static_cast<const move_event_move_done_s*>(first_of("move_event_move_done_s"));
    ASSERT_NE(done, nullptr);
    // The move ends 0.001 after the latest event time, which counts as at least 0.2: with no
    // later() call that is 0.2 + 0.001 = 0.201. The slow script asks for 0.5, above that floor,
    // and ends at 0.501.
    EXPECT_FLOAT_EQ(done->start, 0.201f);  // at least 0.2
    EXPECT_EQ(done->unit.get<client_arena_actor_c>(), nullptr);  // without endmove: no actor
    EXPECT_EQ(a->moves_left, 2);  // and the attack is used
    EXPECT_EQ(a->special_log, u"first text");
    EXPECT_EQ(a->special_log2, u"second text");

    // first_of returns the earliest match, so the first attack's event has to leave the queue
    // before the second run is checked.
    arena->running_events.clear();
    aa_attack_scripted_c* b = scripted({{"script_attack", "slow"}, {"moves", "3"}});
    ASSERT_TRUE(b->has_flag(ATTACK_ENDMOVE));
    ASSERT_TRUE(b->v_execute(run()));
    done = static_cast<const move_event_move_done_s*>(first_of("move_event_move_done_s"));
    ASSERT_NE(done, nullptr);
    EXPECT_FLOAT_EQ(done->start, 0.501f);
    EXPECT_EQ(done->unit.get<client_arena_actor_c>(), owner.client);
    // With "endmove" the run does not count itself. The use is taken when the owner's move ends,
    // which this test does not reach, so 3 stays.
    EXPECT_EQ(b->moves_left, 3);
    EXPECT_TRUE(b->special_log.empty());  // no texts: none set
}

// A successful run is one use of the attack, whether the run counted it
// (no "endmove") or the end of the owner's completed move does; a failed
// run counts nothing unless the move is completed.
TEST_F(ScriptedTest, TheEndOfTheOwnersMoveCountsTheRunOnce) {
    lua("function hit() return true end\nfunction miss() return false end");
    struct case_s {
        const char* what;
        const char* script;
        const char* endmove;
        bool completed;
        std::int32_t moves_left;
    };
    // Each attack starts with 3 moves. In the first row the run leaves 3 and the completed move
    // takes one; in the second the run itself takes one and the completed move must not take
    // another, so both end at 2. The failed run loses nothing because its move was not completed.
    const case_s cases[] = {
        {"endmove", "hit", "1", true, 2},
        {"no endmove", "hit", "0", true, 2},
        {"endmove, not completed", "hit", "1", false, 3},
        {"no endmove, not completed", "hit", "0", false, 2},
        {"failed run, not completed", "miss", "0", false, 3},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        auto f = attacktest::folder("ability", {{"script_attack", c.script}, {"moves", "3"}, {"endmove", c.endmove}});
        owner.block->attacks.clear();
        // The attack goes into the owner's block and not into the fixture's list, because end_turn
        // counts the use on the block's current attack. current_attack must therefore be 0, the
        // one entry.
        owner.block->add_attack(std::make_unique<aa_attack_scripted_c>(owner.client, f.get()));
        owner.block->current_attack = 0;
        aa_attack_c* a = owner.block->attacks[0].get();
        owner.block->start_round();
        ASSERT_TRUE(a->v_execute(run()));
        owner.block->end_turn(false, false, c.completed);
        EXPECT_EQ(a->moves_left, c.moves_left);
        arena->running_events.clear();
    }
}

TEST_F(ScriptedTest, ARetaliationEndsTheMoveOfTheUnitOnTheFirstTarget) {
    matest::unit_s other = unit(4, 36);
    lua("function act() return true end");
    aa_attack_scripted_c* a = scripted({{"script_attack", "act"}});
    // The cell has to carry this attack, or the run would be refused before the script is called.
    // The event then ends the move of the unit on cell 36 and names the attack's owner as the
    // second.
    cell(36)->cell_attack = a;
    ASSERT_TRUE(a->v_execute(run(36, true)));
    const auto* done = static_cast<const move_event_move_done_s*>(first_of("move_event_move_done_s"));
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->unit.get<client_arena_actor_c>(), other.client);
    EXPECT_EQ(done->second.get<client_arena_actor_c>(), owner.client);
}

TEST_F(ScriptedTest, ANextSelectionRequestWaitsForTheNextTarget) {
    lua("function again() next(0.75) return true end");
    aa_attack_scripted_c* a = scripted({{"script_attack", "again"}});
    // The params are kept in a variable because v_execute writes back to them: spare becomes 1
    // when the script asked for another target. That event starts at exactly the script's 0.75,
    // and no end of move is queued, so the move stays open.
    attack_execute_params_s p = run();
    ASSERT_TRUE(a->v_execute(p));
    EXPECT_EQ(p.spare, 1);
    const move_event_s* next = first_of("move_event_move_next_selection_s");
    ASSERT_NE(next, nullptr);
    EXPECT_FLOAT_EQ(next->start, 0.75f);
    EXPECT_EQ(count_of("move_event_move_done_s"), 0u);
    // The computer player chooses its next target itself.
    arena->running_events.clear();
    attack_execute_params_s q = run(-1, false, true);
    ASSERT_TRUE(a->v_execute(q));
    EXPECT_EQ(q.spare, 1);
    EXPECT_EQ(count_of("move_event_move_next_selection_s"), 0u);
}

TEST_F(ScriptedTest, AFalseAnswerEndsTheMoveAtOnce) {
    lua("function fails() return false end");
    aa_attack_scripted_c* a = scripted({{"script_attack", "fails"}});
    // The run still returns true, since the script worked and merely said no. The end of the move
    // is then queued at 0.0 and not after the 0.2 floor, and it is the one event in the queue.
    ASSERT_TRUE(a->v_execute(run()));
    const move_event_s* done = first_of("move_event_move_done_s");
    ASSERT_NE(done, nullptr);
    EXPECT_FLOAT_EQ(done->start, 0.0f);
    EXPECT_EQ(arena->running_events.size(), 1u);

    // Without an owner: the battle screen hears of it and the cast ends.
    arena->running_events.clear();
    ScriptedForm& f = form();
    aa_attack_scripted_c* spell = scripted({{"script_attack", "fails"}}, false);
    // There is no unit whose move could end, so a different path is taken: the screen gets code 0
    // with false, and the unmagic event is queued at 0.001 in place of a move end.
    ASSERT_TRUE(spell->v_execute(run()));
    EXPECT_EQ(f.sent, std::vector<std::string>{"0-"});
    const move_event_s* unmagic = first_of("move_event_unmagic_s");
    ASSERT_NE(unmagic, nullptr);
    EXPECT_FLOAT_EQ(unmagic->start, 0.001f);
    EXPECT_EQ(count_of("move_event_move_done_s"), 0u);
}

TEST_F(ScriptedTest, ALuaErrorRefusesAndRestoresEveryContext) {
    lua("function broken() depths() error('boom') end");
    aa_attack_scripted_c* a = scripted({{"script_attack", "broken"}});
    // A Lua error makes v_execute return false and queue nothing, unlike a script that answers
    // false. depths() runs before the error, so the one seen line proves that the contexts were in
    // place; the sum of 0 afterwards proves that they were popped.
    EXPECT_FALSE(a->v_execute(run()));
    EXPECT_EQ(g_scripted_seen.size(), 1u);
    EXPECT_EQ(all_depths(), 0u);
    EXPECT_TRUE(arena->running_events.empty());
    EXPECT_TRUE(warned_with("script execution tragical error: unit33, broken"));
    // Cells the attack did not offer: refused before any call.
    cell(36)->cell_attack = nullptr;
    g_scripted_seen.clear();
    EXPECT_FALSE(a->v_execute(run(36)));
    EXPECT_TRUE(g_scripted_seen.empty());
}

// ---- cursor and factor --------------------------------------------------------------------

int scripted_test_learn(lua_State* L) {
    if (attack_context_s* r = scripted_test_record(L)) r->experience = static_cast<std::int32_t>(lua_tonumber(L, 1));
    return 0;
}

TEST_F(ScriptedTest, ThePetsActionEarnsThePetExperience) {
    lua_register(session->lua.GetLuaStateMachine(), "learn", &scripted_test_learn);
    game_config().config_table().add_block(u"heroclasses")->set_par(u"0", u"knight");
    game_config().config_table().add_block(u"hero_knight")->set_par(u"k_spirit_up", u"1");
    // The 10 given to learn() is the E of the sum below. With LeadK 0.5, k 1 and the levels 2 over
    // 1 it comes to 10 * 0.5 * 1 * 2 = 10.
    lua("function fetch() learn(10) return true end");
    logic_unit_c hero(nullptr, "hero");
    hero.set_var_int("level", 2);
    struct case_s {
        bool pet;
        bool hero;
        bool earns;
    } cases[] = {{true, true, true}, {false, true, false}, {true, false, false}};
    for (const case_s& c : cases) {
        arena->running_events.clear();
        data->pet = c.pet ? owner.client : nullptr;
        // The names of actions already rewarded are forgotten for each row, so that every run
        // counts as the pet's first action and the expected amount holds.
        data->spirit_exp_names.clear();
        session->hero = c.hero ? &hero : nullptr;
        aa_attack_scripted_c* a = scripted({{"script_attack", "fetch"}});
        ASSERT_TRUE(a->v_execute(run()));
        const auto* earned = dynamic_cast<const move_event_add_exp_s*>(first_of("move_event_add_exp_s"));
        ASSERT_EQ(earned != nullptr, c.earns) << c.pet << c.hero;
        if (earned == nullptr) continue;
        // E 10, its first action, no kills, LeadK 0.5 (no enemy army), k 1,
        // the hero's level 2 over the pet's level (none: 1): 10.
        EXPECT_EQ(earned->amount, 10);
        EXPECT_EQ(earned->spirit, "pet");
        EXPECT_EQ(earned->hero, &hero);
        EXPECT_FLOAT_EQ(earned->start, 0.0f);
    }
    // hero is a local of this test while the session outlives it, so the pointer is taken back
    // before the test returns.
    session->hero = nullptr;
    data->pet = nullptr;
}

TEST_F(ScriptedTest, CursorsByDistanceAndName) {
    aa_attack_scripted_c* a = scripted({{"attack_cursor", "attack"}});
    // The angle is measured from the unit's position and not from its cell, so the position is put
    // on the centre of cell 33 to match the cells used below.
    std::memcpy(owner.client->position, cell(33)->centre, sizeof owner.client->position);
    for (const auto& c : arena->board->cells) c->cell_attack = a;
    std::string cursor;
    for (int id : {34, 43, 44, 32, 23, 22, 35, 53, 10, 79}) {
        ASSERT_TRUE(a->get_cursor(cursor, arena.get(), select(id))) << id;
        ASSERT_EQ(cursor.rfind("attack", 0), 0u);
        // The six letters of "attack" are skipped and the rest is read as the angle. It has to be
        // a multiple of 15 from 0 to 345, since a cursor is looked up by its full name and a value
        // such as -15 or 360 would name another one.
        const int k = std::stoi(cursor.substr(6));
        EXPECT_EQ(k % 15, 0) << cursor;
        EXPECT_GE(k, 0) << cursor;
        EXPECT_LT(k, 360) << cursor;
        EXPECT_EQ(cursor.find('-'), std::string::npos);
    }
    // The same axes as the melee cursor's.
    ASSERT_TRUE(a->get_cursor(cursor, arena.get(), select(34)));
    EXPECT_EQ(cursor, "attack" + std::to_string(moveattack_cursor_angle(*cell(33), *cell(34))));

    a->attack_cursor = "spellcursor";
    // A name other than "attack" is returned as it stands, without an angle. An empty name gives
    // no cursor for a melee attack, but a ranged one does not need a name, as the checks below
    // show.
    ASSERT_TRUE(a->get_cursor(cursor, arena.get(), select(34)));
    EXPECT_EQ(cursor, "spellcursor");
    a->attack_cursor.clear();
    EXPECT_FALSE(a->get_cursor(cursor, arena.get(), select(34)));
    // Ranged: the archer's cursors.
    a->distance = 3;
    ASSERT_TRUE(a->get_cursor(cursor, arena.get(), select(36)));
    EXPECT_EQ(cursor, "archer_arrow");
    // With a distance of 3, cell 36 is three steps from 33 and gets the whole arrow; cell 37 is
    // four steps away and gets the broken one. The attack is still allowed there, at its penalty.
    ASSERT_TRUE(a->get_cursor(cursor, arena.get(), select(37)));
    EXPECT_EQ(cursor, "archer_arrow_broken");
    // A cell of another attack.
    cell(37)->cell_attack = nullptr;
    EXPECT_FALSE(a->get_cursor(cursor, arena.get(), select(37)));
}

TEST_F(ScriptedTest, APetAimsFromTheCellItApproachesFrom) {
    data->pet = owner.client;
    aa_attack_scripted_c* a = scripted({{"attack_cursor", "attack"}});
    for (const auto& c : arena->board->cells) c->cell_attack = a;
    // The pet is put on cell 10, away from the target and its neighbours. For directions 0 to 5
    // the angle must come from the neighbour of cell 44 on that side, and just -1 falls back to
    // this position.
    std::memcpy(owner.client->position, cell(10)->centre, sizeof owner.client->position);
    std::string cursor;
    for (int d = 0; d < 6; ++d) {
        ASSERT_TRUE(a->get_cursor(cursor, arena.get(), select(44, d)));
        EXPECT_EQ(cursor, "attack" + std::to_string(moveattack_cursor_angle(*cell(44)->neighbour(d), *cell(44)))) << d;
    }
    // No direction: from the pet's own position.
    ASSERT_TRUE(a->get_cursor(cursor, arena.get(), select(44, -1)));
    EXPECT_EQ(cursor, "attack" + std::to_string(moveattack_cursor_angle(*cell(10), *cell(44))));
}

TEST_F(ScriptedTest, FactorIsOneForMeleeAndThePenaltyBeyondTheDistance) {
    aa_attack_scripted_c* a = scripted({{"penalty", "0.5"}});
    EXPECT_FLOAT_EQ(a->get_damage_factor(cell(30), cell(39), -1), 1.0f);  // distance 1
    a->distance = 3;
    // The limit itself still counts as near: 30 to 33 is three steps and gives 1.0, 30 to 34 is
    // four and gives the penalty of 0.5. Before the distance was set, the penalty had no effect
    // even between cells 30 and 39.
    EXPECT_FLOAT_EQ(a->get_damage_factor(cell(30), cell(33), -1), 1.0f);
    EXPECT_FLOAT_EQ(a->get_damage_factor(cell(30), cell(34), -1), 0.5f);
}

TEST_F(ScriptedTest, TheCellFilterCallReportsMissingFunctionsAndErrors) {
    lua("function yes(c, f) return f end\nfunction bad(c, f) error('x') end");
    lua_funcset_c& L = session->lua;
    bool result = true;
    // Two answers come back: the return value says whether the call worked, and result holds what
    // the filter said. result starts as true, so the false passed through "yes" shows that it was
    // written.
    EXPECT_TRUE(scripted_attack_framework_s::call_cell_filter(L, result, "yes", cell(3), false));
    EXPECT_FALSE(result);
    EXPECT_TRUE(scripted_attack_framework_s::call_cell_filter(L, result, "yes", cell(3), true));
    EXPECT_TRUE(result);
    EXPECT_FALSE(scripted_attack_framework_s::call_cell_filter(L, result, "bad", cell(3), true));
    EXPECT_FALSE(scripted_attack_framework_s::call_cell_filter(L, result, "absent", cell(3), true));
    // Failed calls have to take their error value off the Lua stack too, or it would grow with
    // each cell that is filtered.
    EXPECT_EQ(lua_gettop(L.GetLuaStateMachine()), 0);
}

}  // namespace

namespace {

// ---- a spell's attack ---------------------------------------------------------------------

std::unique_ptr<item_builder_c> scripted_test_spell(const char* name, const char* attack_block, const char* klass) {
    servlib::block_par_c definition;
    definition.set_par(u"category", u"spell");
    definition.set_par(u"profit", u"2");
    if (klass != nullptr) definition.set_par(u"class", boardtest::wide(klass).c_str());
    definition.set_par(u"attack", boardtest::wide(attack_block).c_str());
    servlib::block_par_c* attack = definition.add_block(boardtest::wide(attack_block).c_str());
    attack->set_par(u"script_attack", u"cast_it");
    // The each-turn attack has a block of its own with a distance of 2, a value the main block
    // does not set. A test can tell by it which of the two blocks an attack was built from.
    definition.set_par(u"each_turn_attack", u"tick");
    definition.add_block(u"tick")->set_par(u"distance", u"2");
    return std::make_unique<item_builder_c>(name, &definition);
}

TEST_F(ScriptedTest, ASpellsScriptedAttackKnowsItsSpellAndLevel) {
    const auto spell_record = scripted_test_spell("spell_fire", "fireball", "scripted");
    std::unique_ptr<aa_attack_c> made;
    // The maker is global and another test may have installed one, so it is removed first. This
    // way the refusal does not depend on the order in which tests run.
    set_item_attack_maker(nullptr);
    EXPECT_FALSE(spell_record->create_attack(made, owner.client, 2, false));  // no maker yet
    attacks_install_throw_scripted();
    ASSERT_TRUE(spell_record->create_attack(made, owner.client, 2, false));
    auto* scripted = dynamic_cast<aa_attack_scripted_c*>(made.get());
    ASSERT_NE(scripted, nullptr);
    EXPECT_EQ(scripted->owner, owner.client);
    EXPECT_EQ(scripted->spell_item, spell_record.get());
    EXPECT_EQ(scripted->spell_level, 2);
    EXPECT_EQ(scripted->script_attack, "cast_it");
    EXPECT_TRUE(scripted->has_flag(ATTACK_SCRIPTED));
    // The each-turn attack: the same class from its own folder.
    ASSERT_TRUE(spell_record->create_attack(made, nullptr, 1, true));
    // The last argument chose the each-turn block, so the 2 comes from "tick". The class is still
    // the spell's own, which is why the cast below can read the spell level.
    EXPECT_EQ(made->distance, 2);
    EXPECT_EQ(static_cast<aa_attack_scripted_c*>(made.get())->spell_level, 1);

    // A class no kind makes: reported, no attack.
    const auto odd = scripted_test_spell("spell_odd", "oddity", "nosuchkind");
    EXPECT_FALSE(odd->create_attack(made, owner.client, 1, false));
    // A failed call also empties the pointer, so the each-turn attack from the call before is not
    // left there to be taken for a result.
    EXPECT_EQ(made, nullptr);
    EXPECT_TRUE(warned_with("Attack not found: nosuchkind"));
    // Other kinds know nothing of spells.
    const auto thrown = scripted_test_spell("spell_axe", "axe", "throw");
    ASSERT_TRUE(thrown->create_attack(made, owner.client, 3, false));
    EXPECT_NE(dynamic_cast<aa_attack_throw_c*>(made.get()), nullptr);
    // Not a spell: no class, no attack.
    item_builder_c plain("potion", nullptr);
    EXPECT_FALSE(plain.create_attack(made, owner.client, 1, false));
}

}  // namespace
