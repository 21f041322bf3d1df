// The spirit attack: the Lua cells and cursor, the spirit's place on the
// board, the ends of its action (true, false, a Lua error) with their
// events, the rest it takes, and the spirit experience with its bracket
// width and its three log lines.
#include <gtest/gtest.h>

#include <sstream>

#include "engine/qvt/lua/lua_api.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_attack_events.h"
#include "game/arena/attack_framework.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_spirit.h"
#include "game/atoms/atom_spirit.h"
#include "game/attacks/attack_respawn.h"
#include "game/attacks/attack_scripted.h"
#include "game/attacks/attack_spirit.h"
#include "game/core/game_ui_port.h"
#include "game/logic/logic_unit.h"
#include "tests/game/attacks/attack_queue_probe.h"
#include "tests/game/attacks/moveattack_fixture.h"

namespace {

// The battle's session with a hero (or none).
class SpiritSession final : public session_port_c {
public:
    // The state is a member of the session, so the pointer handed out is good only as long as the
    // session that core holds.
    lua_funcset_c* lua_state() override { return &lua; }
    game_location_c* current_location() const override { return location; }
    logic_unit_c* get_hero_lu() override { return hero; }
    lua_funcset_c lua;
    game_location_c* location = nullptr;
    // Borrowed, not owned. Tests that lend a hero from their own stack set this back to null
    // before they return, because TearDown runs after that hero is gone.
    logic_unit_c* hero = nullptr;
};

class SpiritForm final : public arena_form_port_c {
public:
    void set_info_hint(const char16_t*) override {}
    float spirit_rest(const char*) override { return 0.0f; }
    void set_spirit_used(bool on) override { used = on; }
    servlib::storage_folder_c* spirit_rest_folder() override { return &rest; }
    void set_mark_flag(bool on) override { mark = on ? 1 : 0; }
    bool used = false;
    // Starts at -1 so that a test can tell "never set" from an explicit false (0) or true (1).
    int mark = -1;
    // The same folder is handed out at each call, so a test can put an entry in beforehand and
    // read what the attack wrote afterwards.
    servlib::storage_folder_c rest{"rest"};
};

class SpiritUi final : public game_ui_port_c {
public:
    arena_form_port_c* get_arena_form() override { return &form; }
    std::span<const std::int32_t> hero_exp_table() const override { return table; }
    float difficulty_factor() const override { return factor; }
    SpiritForm form;
    // Empty unless a test fills it, and with an empty table the bracket width is the experience
    // value itself.
    std::vector<std::int32_t> table;
    float factor = 1.0f;
};

// exp(n): the run's experience counter; dirflag(): the direction flag;
// mark(id...): cells join the run's target list; where(): the spirit's
// place as x, z, angle in globals.
int spirittest_exp(lua_State* L) {
    // The record is looked up through the Lua state, and without one the call does nothing. The 0
    // returned is the number of Lua results, not a status.
    if (attack_context_s* r = scripted_attack_framework_s::context(L, true))
        r->experience = static_cast<std::int32_t>(lua_tonumber(L, 1));
    return 0;
}
int spirittest_resort(lua_State* L) {
    // This is the byte that a later test expects to find in the computer's move-done event.
    if (attack_context_s* r = scripted_attack_framework_s::context(L, true)) r->resort = 1;
    return 0;
}
int spirittest_dirflag(lua_State* L) {
    if (attack_context_s* r = scripted_attack_framework_s::context(L, true)) r->direction_flag = 1;
    return 0;
}
int spirittest_mark(lua_State* L) {
    attack_context_s* r = scripted_attack_framework_s::context(L, true);
    for (int i = 1; i <= lua_gettop(L); ++i) {
        // An id that names no cell gives null and is skipped below. The list is not searched
        // first, so an id passed twice is pushed twice.
        chesscell_c* c = scripted_attack_framework_s::arena()->board->get_cell_by_id(
            static_cast<std::int32_t>(lua_tonumber(L, i)));
        if (r != nullptr && r->target_list != nullptr && c != nullptr) r->target_list->push_back(c);
    }
    return 0;
}

class SpiritAttackTest : public matest::MoveAttackTest {
protected:
    void SetUp() override {
        MoveAttackTest::SetUp();
        auto made = std::make_unique<SpiritSession>();
        // The raw pointer is taken before ownership moves to core, because the local pointer is
        // empty after the move.
        spirit_session = made.get();
        spirit_session->location = arena.get();
        core->session = std::move(made);
        ASSERT_TRUE(spirit_session->lua.OpenStdLibs());
        lua_State* L = spirit_session->lua.GetLuaStateMachine();
        lua_register(L, "exp", &spirittest_exp);
        lua_register(L, "dirflag", &spirittest_dirflag);
        lua_register(L, "resort", &spirittest_resort);
        lua_register(L, "mark", &spirittest_mark);
        auto ui_made = std::make_unique<SpiritUi>();
        ui = ui_made.get();
        core->ui = std::move(ui_made);
        SetGameUiExists(true);
        atom_create_params_s p;
        p.uid = 777;
        spirit_atom = std::make_unique<atom_spirit_c>(p);
        spirit_atom->set_name(servlib::str_c("sp_bear"));
        spirit = dynamic_cast<client_spirit_c*>(spirit_atom->client());
        ASSERT_NE(spirit, nullptr);
        // owned_params keeps the object alive and logic_params is the plain pointer set to it, so
        // the two have to be set together and in this order.
        spirit->owned_params = std::make_unique<arena_actor_logic_params_s>(spirit);
        spirit->logic_params = spirit->owned_params.get();
        // The spirit's own rest of 3 is the number that should land in the form's rest folder once
        // it has acted.
        spirit->spirit_data.add(new servlib::storage_int_c("rest", 3));
        // The class is found in two steps: entry 0 of "heroclasses" gives the name, and the block
        // "hero_" plus that name holds k_spirit_up. The 1 keeps this factor neutral in the sums of
        // the experience tests.
        game_config().config_table().add_block(u"heroclasses")->set_par(u"0", u"knight");
        game_config().config_table().add_block(u"hero_knight")->set_par(u"k_spirit_up", u"1");
        // The previous stream is remembered because the log setting lies outside the fixture and
        // has to be put back.
        log_before = set_spirit_experience_log(&log);
    }
    void TearDown() override {
        // The log stream is a member of this fixture, so the setting must stop pointing at it
        // before the fixture is destroyed.
        set_spirit_experience_log(log_before);
        // Queued events go first, while the spirit they act on still exists. The atom then leaves
        // the arena if it is still there, and the attacks go before the atom because they were
        // built on its client.
        arena->running_events.clear();
        if (spirit_atom->location() != nullptr) arena->remove_atom(spirit_atom.get(), false);
        attacks_.clear();
        spirit_atom.reset();
        SetGameUiExists(false);
        // This destroys the SpiritUi and puts a plain port in its place, so the ui pointer must
        // not be used from here on.
        core->ui.reset(new game_ui_port_c());
        MoveAttackTest::TearDown();
    }
    void lua(const std::string& source) {
        // ASSERT leaves only this helper when a script does not load or run, and the calling test
        // goes on with its next line.
        ASSERT_EQ(luaL_dostring(spirit_session->lua.GetLuaStateMachine(), source.c_str()), 0) << source;
    }
    aa_attack_spirit_c* ability(std::initializer_list<std::pair<const char*, const char*>> keys) {
        auto f = attacktest::folder("roar", keys);
        attacks_.push_back(std::make_unique<aa_attack_spirit_c>(spirit, f.get()));
        return attacks_.back().get();
    }
    // The selection is left at its default, which lets the attack run without the check that the
    // chosen cell is its own. The computer flag decides whether a successful action also queues a
    // move-done event.
    attack_execute_params_s act(bool computer) {
        attack_execute_params_s p;
        p.arena = arena.get();
        p.side = 1;
        p.computer = computer ? 1 : 0;
        return p;
    }
    // The sum covers three kinds of context a run can push. Zero after a run means that they were
    // popped again, which the tests also check after a Lua error.
    std::size_t lua_depths() const {
        return spirit_session->lua.depth(lua_context_e::LOGIC) + spirit_session->lua.depth(lua_context_e::ATTACK) +
               spirit_session->lua.depth(lua_context_e::PARAM_BLOCK);
    }
    bool on_board() const { return spirit_atom->location() == arena.get(); }

    SpiritSession* spirit_session = nullptr;
    SpiritUi* ui = nullptr;
    std::unique_ptr<atom_spirit_c> spirit_atom;
    client_spirit_c* spirit = nullptr;
    std::vector<std::unique_ptr<aa_attack_spirit_c>> attacks_;
    std::ostringstream log;
    std::ostream* log_before = nullptr;
};

TEST_F(SpiritAttackTest, TheRecordAndTheTypeItRegistersUnder) {
    aa_attack_spirit_c* a = ability({{"script_calccells", "cells"}, {"script_attack", "act"}, {"framekey", "x"}});
    EXPECT_STREQ(a->type_name, "spirit");
    EXPECT_EQ(a->name, "roar");
    EXPECT_EQ(a->framekey, "x");
    EXPECT_FALSE(a->has_flag(ATTACK_AD_FACTOR));
    EXPECT_TRUE(a->has_flag(ATTACK_NO_OWNER_CELL));
    // A value other than 0 is put in first so that the reset done by is_instant() can be seen:
    // with a cell script it answers false and takes cycle from 4 to 0.
    a->cycle = 4;
    EXPECT_FALSE(a->is_instant());
    EXPECT_EQ(a->cycle, 0);
    // Without "script_calccells" there are no cells to choose from, and the ability counts as
    // instant.
    EXPECT_TRUE(ability({{"script_attack", "act"}})->is_instant());
    // The spirit client makes its abilities through the installed maker.
    attacks_install_respawn_spell_spirit();
    servlib::storage_folder_c definition("def");
    definition.add(new servlib::storage_folder_c("slogic"));
    // Each folder inside "spirit" describes one ability, so the single "howl" should give exactly
    // one attack.
    auto* abilities = new servlib::storage_folder_c("spirit");
    abilities->add(new servlib::storage_folder_c("howl"));
    definition.add(abilities);
    client_spirit_c other(nullptr);
    other.init(&definition);
    ASSERT_EQ(other.logic_params->attacks.size(), 1u);
    EXPECT_NE(dynamic_cast<aa_attack_spirit_c*>(other.logic_params->attacks[0].get()), nullptr);
    EXPECT_TRUE(client_spirit_c::is_spirit_attack(other.logic_params->attacks[0].get()));
    // The maker is a static setting shared by all spirit clients, so it is cleared here and does
    // not carry over into later tests.
    client_spirit_c::set_attack_maker(nullptr);
}

TEST_F(SpiritAttackTest, CellsComeFromTheScriptAndSetTheCursor) {
    lua("function cells() mark(40, 41) return true end function aimed() mark(40) dirflag() return true end");
    aa_attack_spirit_c* a = ability({{"script_calccells", "cells"}});
    chessboard_cell_array_c available, last;
    attack_cell_query_s q;
    q.arena = arena.get();
    q.side = 1;
    q.available = &available;
    q.last = &last;
    // Cell 12 is a leftover that must be gone afterwards: the list ends as 40 and 41 alone, so it
    // is emptied before the script's cells go in.
    last.push_back(cell(12));
    EXPECT_EQ(a->calc_cells(q), 1);
    EXPECT_EQ(ids(last), (std::vector<int>{40, 41}));
    // When the query has a last list the cells go there and available stays untouched. The second
    // half of the test sets last to null, and the cells land in available instead.
    EXPECT_TRUE(available.empty());
    EXPECT_EQ(cell(40)->cell_attack, a);
    EXPECT_EQ(ui->form.mark, 0);
    EXPECT_EQ(lua_depths(), 0u);
    std::string cursor;
    // Direction 2 is given but has no effect, because this script never raised the direction flag.
    // The cursor is the plain "sptarget".
    EXPECT_TRUE(a->get_cursor(cursor, arena.get(), select(40, 2)));
    EXPECT_EQ(cursor, "sptarget");
    EXPECT_FALSE(a->get_cursor(cursor, arena.get(), select(42)));  // not its cell

    aa_attack_spirit_c* aimed = ability({{"script_calccells", "aimed"}});
    q.last = nullptr;
    aimed->calc_cells(q);
    EXPECT_EQ(ids(available), std::vector<int>{40});
    EXPECT_EQ(ui->form.mark, 1);
    // The flag raised inside the script outlives the run as a flag of the attack, and get_cursor()
    // reads the direction only because of it. So calc_cells() has to come before the cursor calls.
    EXPECT_TRUE(aimed->has_flag(SPIRIT_DIRECTION_CURSOR));
    // With direction -1 there is no neighbour to aim from, and the cursor falls back to "spirit"
    // without an angle.
    EXPECT_TRUE(aimed->get_cursor(cursor, arena.get(), select(40, -1)));
    EXPECT_EQ(cursor, "spirit");
    // From the neighbour in the selection's direction towards the cell,
    // turned half a circle further: the angle of the opposite vector.
    for (int d = 0; d < 6; ++d) {
        chesscell_c* beside = cell(40)->neighbour(d);
        // A direction that leads off the board has no neighbour and so no angle to compare.
        if (beside == nullptr) continue;
        ASSERT_TRUE(aimed->get_cursor(cursor, arena.get(), select(40, d)));
        const std::string expected = "attack" + std::to_string(scripted_cursor_angle(cell(40)->centre, beside->centre));
        EXPECT_EQ(cursor, expected) << d;
    }
}

TEST_F(SpiritAttackTest, AFailedCellScriptIsOnlyReported) {
    lua("function broken() error('no') end");
    aa_attack_spirit_c* a = ability({{"script_calccells", "broken"}});
    chessboard_cell_array_c available;
    attack_cell_query_s q;
    q.arena = arena.get();
    q.side = 1;
    q.available = &available;
    // The result is 1 even though the script raised an error. The failure shows only in the
    // warning, which names the spirit, the ability and the function in that order.
    EXPECT_EQ(a->calc_cells(q), 1);
    EXPECT_TRUE(worldtest::world_warned_with("script execution tragical error: sp_bear, roar, broken"));
    EXPECT_EQ(lua_depths(), 0u);
}

TEST_F(SpiritAttackTest, TheSpiritStandsOnTheSpiritCellElseOnCellZero) {
    lua("function act() return false end");
    aa_attack_spirit_c* a = ability({{"script_attack", "act"}});
    arena->board->spirit_cell_id = 44;
    arena->board->spirit_angle = 1.5f;
    EXPECT_TRUE(a->v_execute(act(false)));
    EXPECT_FLOAT_EQ(spirit->position[0], cell(44)->centre[0]);
    EXPECT_FLOAT_EQ(spirit->position[2], cell(44)->centre[2]);
    EXPECT_FLOAT_EQ(spirit->angle, 1.5f);
    EXPECT_FLOAT_EQ(spirit->scale, 1.0f);
    // The first run's events are dropped so that the second run starts from an empty queue.
    arena->running_events.clear();
    // With -1 no spirit cell is set. The board's angle is still 1.5 at this point, yet the spirit
    // ends at 0.0, so the angle is taken from the board only together with its cell.
    arena->board->spirit_cell_id = -1;
    EXPECT_TRUE(a->v_execute(act(false)));
    EXPECT_FLOAT_EQ(spirit->position[0], cell(0)->centre[0]);
    EXPECT_FLOAT_EQ(spirit->position[2], cell(0)->centre[2]);
    EXPECT_FLOAT_EQ(spirit->angle, 0.0f);
}

TEST_F(SpiritAttackTest, TrueLeavesAfterTheActionAndTheSpiritRests) {
    lua("function act() exp(4) return true end");
    aa_attack_spirit_c* a = ability({{"script_attack", "act"}});
    // An older entry of 9 is already there. One entry with the value 3 afterwards proves that it
    // was overwritten and not joined by a second one.
    ui->form.rest.add(new servlib::storage_int_c("sp_bear", 9));
    EXPECT_TRUE(a->v_execute(act(true)));
    EXPECT_TRUE(on_board());
    EXPECT_TRUE(a->has_flag(ATTACK_BASE_ATTACK));
    // No hero: no experience event; the computer's move-done after the
    // spirit leaves.
    EXPECT_EQ(events(), (std::vector<std::string>{"move_event_unspirit_s@1.01", "move_event_move_done_s@1.02"}));
    EXPECT_TRUE(ui->form.used);
    EXPECT_EQ(ui->form.rest.count(), 1u);
    EXPECT_EQ(ui->form.rest.get_int("sp_bear", 0), 3);
    EXPECT_EQ(lua_depths(), 0u);
    // Acting again before it left adds it to the arena once.
    EXPECT_TRUE(a->v_execute(act(true)));
    // The arena's list of this kind of atom is walked to the end, since a spirit added twice would
    // show as a count of 2 while on_board() would still be true.
    std::size_t listed = 0;
    for (atom_c* at = arena->atom_list_head(spirit_atom->kind()); at != nullptr; at = arena->next_atom(at))
        listed += at == spirit_atom.get() ? 1u : 0u;
    EXPECT_EQ(listed, 1u);
    // The leaving event takes it off the board.
    arena->running_events.front()->execute(arena.get());
    EXPECT_FALSE(on_board());
}

TEST_F(SpiritAttackTest, WithAHeroThePlayersSpiritEarnsExperienceAtTheEnd) {
    logic_unit_c hero(nullptr, "hero");
    hero.set_var_int("level", 2);
    spirit_session->hero = &hero;
    lua("function act() exp(10) return true end");
    aa_attack_spirit_c* a = ability({{"script_attack", "act"}});
    EXPECT_TRUE(a->v_execute(act(false)));
    // E 10, first action F 1, no kills, skill 1, LeadK 0.5 (no enemy army),
    // k 1, level ratio 2 / 1: 10.
    const auto* earned = dynamic_cast<const move_event_add_exp_s*>(queueprobe::first_of(*arena, "move_event_add_exp_s"));
    ASSERT_NE(earned, nullptr);
    EXPECT_EQ(earned->amount, 10);
    EXPECT_EQ(earned->spirit, "sp_bear");
    EXPECT_EQ(earned->hero, &hero);
    // The experience is due at 1.00, just ahead of the leaving event, which stands at 1.01 in the
    // test above.
    EXPECT_FLOAT_EQ(earned->start, 1.0f);
    EXPECT_EQ(queueprobe::count_of(*arena, "move_event_move_done_s"), 0u);  // the player's own
    EXPECT_EQ(queueprobe::count_of(*arena, "move_event_unspirit_s"), 1u);
    // The hero is a local of this test, so the session must let go of it before the test returns.
    spirit_session->hero = nullptr;
}

TEST_F(SpiritAttackTest, FalseLeavesAtOnceAndEndsTheMoveAndAnErrorFails) {
    // Only a boolean counts as an answer: "odd" returns the number 1 and is treated as a failure,
    // just like the function that raises an error and the name "missing", which is never defined.
    lua("function refuse() return false end function broken() error('boom') end function odd() return 1 end");
    aa_attack_spirit_c* no = ability({{"script_attack", "refuse"}});
    EXPECT_TRUE(no->v_execute(act(false)));
    EXPECT_FALSE(on_board());
    // A refusal ends the move at time 0.00 even for the player, whereas a successful action of the
    // player queues no move-done event at all.
    EXPECT_EQ(events(), std::vector<std::string>{"move_event_move_done_s@0.00"});
    EXPECT_FALSE(ui->form.used);
    arena->running_events.clear();
    for (const char* function : {"broken", "odd", "missing"}) {
        SCOPED_TRACE(function);
        aa_attack_spirit_c* bad = ability({{"script_attack", function}});
        // A failed run must leave no trace: the spirit is off the board again, no event is queued,
        // no context stays pushed and the form does not count the spirit as used.
        EXPECT_FALSE(bad->v_execute(act(false)));
        EXPECT_FALSE(on_board());
        EXPECT_TRUE(arena->running_events.empty());
        EXPECT_EQ(lua_depths(), 0u);
    }
    EXPECT_FALSE(ui->form.used);
}

TEST_F(SpiritAttackTest, TheComputersMoveDoneCarriesTheRunsResortByte) {
    lua("function plain() return true end function sorted() resort() return true end "
        "function sorted_no() resort() return false end function plain_no() return false end");
    struct case_s {
        // "plain_no" runs right after "sorted", so its 0 also shows that the byte belongs to a
        // single run and is not carried into the next one.
        const char* function;
        std::uint8_t resort;
    } cases[] = {{"plain", 0}, {"sorted", 1}, {"plain_no", 0}, {"sorted_no", 1}};
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.function);
        // first_of() would otherwise find the event of the case before.
        arena->running_events.clear();
        aa_attack_spirit_c* a = ability({{"script_attack", c.function}});
        EXPECT_TRUE(a->v_execute(act(true)));
        const auto* done =
            dynamic_cast<const move_event_move_done_s*>(queueprobe::first_of(*arena, "move_event_move_done_s"));
        ASSERT_NE(done, nullptr);
        EXPECT_EQ(done->resort, c.resort);
    }
    arena->running_events.clear();
}

TEST_F(SpiritAttackTest, CellsNamedByTheCallerMustBeItsOwn) {
    lua("function act() return true end");
    aa_attack_spirit_c* a = ability({{"script_attack", "act"}});
    attack_execute_params_s p = act(false);
    // Naming a cell turns the ownership check on: the same call fails while the cell's cell_attack
    // is null and succeeds once it points at this attack.
    p.selection = select(40);
    cell(40)->cell_attack = nullptr;
    EXPECT_FALSE(a->v_execute(p));
    EXPECT_FALSE(on_board());
    cell(40)->cell_attack = a;
    EXPECT_TRUE(a->v_execute(p));
}

// ---- experience ---------------------------------------------------------------------------

TEST(SpiritBracket, TheWidthOfTheScaledBracketHoldingTheValue) {
    // These thresholds give widths of 10 below 10, 20 from 10 up to 30 and 30 from 30 up to 60. A
    // value on a threshold belongs to the bracket above, so 10 gives 20. Past the last one the
    // width is the distance to it: 70 - 60 = 10. A factor of 1.5 moves the thresholds to 15, 45
    // and 90 first, so 16 gives 45 - 15 = 30 and 95 gives 5.
    const std::int32_t table[] = {10, 30, 60};
    struct case_s {
        std::int32_t value;
        float factor;
        std::int32_t expected;
    } cases[] = {{5, 1.0f, 10},  {10, 1.0f, 20}, {45, 1.0f, 30}, {70, 1.0f, 10}, {0, 1.0f, 10},
                 {29, 1.0f, 20}, {16, 1.5f, 30}, {14, 1.5f, 15}, {-3, 1.0f, 10}, {95, 1.5f, 5}};
    for (const case_s& c : cases)
        EXPECT_EQ(level_bracket_width(c.value, c.factor, table), c.expected) << c.value << " x" << c.factor;
    // Without thresholds the value comes back unchanged, which is why the experience tests that
    // leave the table empty use the spirit's experience itself as the bracket.
    EXPECT_EQ(level_bracket_width(17, 1.0f, {}), 17);
    // Scaled thresholds round to nearest: 10 x 1.25 = 12.5 -> 13.
    EXPECT_EQ(level_bracket_width(12, 1.25f, table), 13);
}

class SpiritExperienceTest : public SpiritAttackTest {
protected:
    float earn(std::int32_t e, float skill, std::int32_t level, std::int32_t spirit_exp) {
        // Each call gets a fresh run record but shares the battle's data, so a second call within
        // one test is no longer the spirit's first action.
        attack_context_s context(spirit, nullptr, data.get(), 1, nullptr, nullptr);
        context.experience = e;
        return context.calc_spirit_experience(skill, level, spirit_exp);
    }
    // A blow of the run that killed count units costing leadership each.
    void kill(attack_context_s& context, const matest::unit_s& victim, std::int32_t count, std::int32_t leadership) {
        // The cost is written to the unit's own block, while the blow carries only the target and
        // the number killed.
        victim.block->leadership_value = leadership;
        auto d = std::make_unique<aseq_description_s>();
        d->damage.target = victim.client;
        d->damage.killed = count;
        context.aseq_descriptions.push_back(std::move(d));
    }
};

TEST_F(SpiritExperienceTest, TheFirstActionCountsWholeAndLaterOnesAtMostWhole) {
    // The factor is the battle's leadership ratio now, not the one taken at
    // its start: the start's ratio must not be read.
    data->strength_ratio = 100.0f;
    matest::unit_s ours = unit(1, 10);
    matest::unit_s theirs = unit(4, 50);
    // 10 is the count a unit gets when the test names none.
    ours.block->leadership_value = 5;    // 5 x 10 = 50
    theirs.block->leadership_value = 2;  // 2 x 10 = 20: ratio 0.4
    // E 10, bracket 5 (no table), MaxExp 5 / 2.2, LeadK 0.5, k 1, ratio 1.
    EXPECT_FLOAT_EQ(earn(10, 1.0f, 1, 5), 5.0f);  // F 1.0
    // The first call entered the spirit's name in the battle data, so F is now the leadership
    // ratio 20 / 50 = 0.4, and 10 x 0.4 x LeadK 0.5 = 2.
    EXPECT_FLOAT_EQ(earn(10, 1.0f, 1, 5), 2.0f);  // F 0.4
    theirs.block->leadership_value = 15;          // 150 / 50
    // The ratio is now 150 / 50 = 3 but is cut to 1, which brings back 10 x 1 x 0.5 = 5.
    EXPECT_FLOAT_EQ(earn(10, 1.0f, 1, 5), 5.0f);  // never above 1.0
    // Three calls leave a single entry, so a name that is already listed is not added again.
    EXPECT_EQ(data->spirit_exp_names, std::vector<std::string>{"sp_bear"});
}

TEST_F(SpiritExperienceTest, LeadershipTotalsFollowTheUnitsSides) {
    // The rows together show the grouping: units of sides 1 and 2 add to the friendly total, those
    // of 4 and 8 to the enemy one. With one of each, both totals are 2 x 30 = 60.
    struct case_s {
        std::vector<std::uint32_t> sides;  // each a unit of leadership 3, count 10
        std::int64_t enemy, friendly;
        float ratio;
    } cases[] = {
        {{}, 0, 0, 0.0f},
        {{4}, 30, 0, 30.0f},  // no friends: divided by 1, never infinite
        {{1, 2, 4, 8}, 60, 60, 1.0f},
        {{1, 16, 4}, 30, 30, 1.0f},  // side 16 counts for nobody
        {{1, 1, 1, 8}, 30, 90, 1.0f / 3.0f},
    };
    int cell_id = 0;
    for (const case_s& c : cases) {
        // Only the units of the current case may count. cell_id runs on across the cases, so no
        // two units are placed on the same cell.
        data->units.clear();
        for (std::uint32_t side : c.sides) {
            matest::unit_s u = unit(side, cell_id++);
            u.block->leadership_value = 3;
        }
        // Starting at -1 shows that both totals are written even when they come out as 0.
        std::int64_t enemy = -1;
        std::int64_t friendly = -1;
        EXPECT_FLOAT_EQ(data->get_leadership_totals(enemy, friendly), c.ratio) << c.sides.size();
        EXPECT_EQ(enemy, c.enemy);
        EXPECT_EQ(friendly, c.friendly);
    }
    data->units.clear();
    // The count of the block is the one counted, and a unit without a block
    // is skipped.
    matest::unit_s big = unit(4, cell_id++, 5, CELL_ATOM_CHESSPIECE, 7);
    // 2 x 7 = 14 for the enemy. The hollow unit adds nothing to the friendly side, so the division
    // is by 1 and the ratio is 14 too.
    big.block->leadership_value = 2;
    matest::unit_s hollow = unit(1, cell_id++);
    hollow.client->logic_params = nullptr;
    std::int64_t enemy = 0;
    std::int64_t friendly = 0;
    EXPECT_FLOAT_EQ(data->get_leadership_totals(enemy, friendly), 14.0f);
    EXPECT_EQ(friendly, 0);
    // The block is hung back on the client so that the fixture takes down a complete unit.
    hollow.client->logic_params = hollow.block;
}

TEST_F(SpiritExperienceTest, NoExperienceCounterOrNoClassFactorEarnsNothing) {
    matest::unit_s victim = unit(4, 50);
    attack_context_s context(spirit, nullptr, data.get(), 1, nullptr, nullptr);
    // The run has a real kill to its name, 5 units at leadership 100, and still earns nothing,
    // because a counter of 0 ends the matter before kills can add anything.
    kill(context, victim, 5, 100);
    context.experience = 0;
    EXPECT_FLOAT_EQ(context.calc_spirit_experience(2.0f, 1, 5), 0.0f);
    // A counter of 10 in the same battle does earn something, so the later zero comes from the
    // changed class and not from the setup.
    EXPECT_GT(earn(10, 1.0f, 1, 5), 0.0f);
    // A hero class whose block lacks "k_spirit_up".
    game_config().config_table().get_block(u"heroclasses")->set_par(u"0", u"mage");
    game_config().config_table().add_block(u"hero_mage")->set_par(u"other", u"5");
    EXPECT_FLOAT_EQ(earn(10, 1.0f, 1, 5), 0.0f);
}

TEST_F(SpiritExperienceTest, TheLeadershipFactorAndTheLevelRatioStayBounded) {
    logic_unit_c hero(nullptr, "hero");
    spirit_session->hero = &hero;  // no leadership: counted as 1
    hero.set_var_int("level", 30);
    // Equal leadership on both sides: a factor of 1 after the first action.
    unit(1, 10).block->leadership_value = 4;
    unit(4, 11).block->leadership_value = 4;
    // Each expected value is LeadK times the level ratio. LeadK is held between 0.5 and 2.0, and
    // the ratio of the hero's 30 to the given level is at most 3: level 15 gives 2, while level 1
    // would give 30 and is cut to 3.
    struct case_s {
        std::int64_t enemy;
        std::int32_t level;
        float expected;
    } cases[] = {
        {0, 30, 0.5f * 1.0f},       // LeadK up to 0.5; 30 / 30
        {7, 1, 1.4f * 3.0f},        // 7 / 5; 30 / 1 capped at 3
        {1000000, 1, 2.0f * 3.0f},  // LeadK down to 2.0
        {7, 15, 1.4f * 2.0f},
        {7, 0, 1.4f * 3.0f},        // level 0 divides as 1
    };
    for (const case_s& c : cases) {
        // LeadK follows this stored enemy strength and not the leadership of the units on the
        // board, which feeds only F.
        data->enemy_strength = c.enemy;
        // E 1: BattleExp 1 (F 1, no kills), k 1.
        EXPECT_NEAR(earn(1, 1.0f, c.level, 100), c.expected, 1e-5f) << c.enemy << " " << c.level;
    }
    spirit_session->hero = nullptr;
}

TEST_F(SpiritExperienceTest, KillsAddUpToTheirCapsAndTheThreeLinesAreWritten) {
    matest::unit_s wolf = unit(4, 50);
    // The name is needed because the log line for a kill identifies the unit by it.
    wolf.atom->set_name(servlib::str_c("wolf"));
    attack_context_s context(spirit, nullptr, data.get(), 1, nullptr, nullptr);
    kill(context, wolf, 2, 5);  // 2 x 5 x 0.1 = 1
    auto missed = std::make_unique<aseq_description_s>();
    missed->damage.killed = 9;  // no target: not counted
    context.aseq_descriptions.push_back(std::move(missed));
    context.experience = 3;
    // The bracket comes from this table, so it has to be filled before the calculation below.
    ui->table = {10, 30, 60};
    // Experience 40 stands in the bracket 30..60: MaxExp 30 / 2.2; the
    // kills' 1 is under both caps: (3 + 1) x skill 2 x LeadK 0.5 x k 1 = 4.
    EXPECT_FLOAT_EQ(context.calc_spirit_experience(2.0f, 1, 40), 4.0f);
    const std::string text = log.str();
    EXPECT_NE(text.find("[spirit exp] kHeroSkill(2.000000), ExpBlowType(3), ExpCurLevel(40), CurLevel(1), LeadK(0.500000)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[spirit exp] by unit(wolf): KillUnit(2), UnitExp(1.000000), TotalUnitExpAdd(1.000000)\n"),
              std::string::npos)
        << text;
    // BattleExp is the sum after the skill factor but before LeadK: (3 + 1) x 2 = 8. MaxExp shows
    // float precision, since 30 / 2.2 in double would print as 13.636364.
    EXPECT_NE(text.find("[spirit exp] full: TotalUnitExp(1.000000), BattleExp (8.000000), MaxExp(13.636363)\n"),
              std::string::npos)
        << text;
    // Lines in order: the heading, one per killed unit, the total.
    EXPECT_LT(text.find("kHeroSkill"), text.find("by unit"));
    EXPECT_LT(text.find("by unit"), text.find("full:"));
}

}  // namespace
