#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/lua/lua_api.h"
#include "engine/servlib/storage/storage.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_belligerent.h"
#include "game/arena/arena_commands.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_setup.h"
#include "game/arena/arena_spawn.h"
#include "game/arena/arena_turns.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/client_arena_actor.h"
#include "game/arena/morale.h"
#include "game/army/item_builder.h"
#include "game/atoms/anim_desc.h"
#include "game/atoms/atom_chesspiece.h"
#include "game/atoms/atom_registry.h"
#include "game/atoms/mutator.h"
#include "tests/game/atoms/atom_fixture.h"
#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/core/settings.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/logic/lua_funcset.h"
#include "tests/game/arena/attack_fixture.h"
#include "tests/game/arena/board_fixture.h"
#include "tests/game/arena/item_templates_fixture.h"

namespace {

class TurnsSession final : public session_port_c {
public:
    lua_funcset_c* lua_state() override { return &lua; }
    game_location_c* current_location() const override { return location; }
    lu_storage_c* units() override { return registry; }
    lua_funcset_c lua;
    game_location_c* location = nullptr;
    lu_storage_c* registry = nullptr;  // none unless a test gives one
};

// An item maker whose items are "fire" (each-turn attack too) and "ice";
// made attacks are probes that count their runs.
struct turns_items_s {
    static inline int made = 0;
    static inline std::vector<std::string> names;  // every item an attack was made of
    static std::unique_ptr<aa_attack_c> make(const char* item, client_arena_actor_c* owner, bool, std::int32_t) {
        const std::string name(item);
        if (name != "fire" && name != "ice") return nullptr;
        ++made;
        names.push_back(name);
        auto attack = std::make_unique<attacktest::probe_attack_c>(owner, nullptr);
        attack->acts = true;
        return attack;
    }
    static bool per_turn(const char* item) { return std::string(item) == "fire"; }
};

// A location that is no arena.
class plain_location_c final : public game_location_c {
public:
    plain_location_c() : game_location_c(nullptr) {}
    location_data_c* bind_location_data() override { return nullptr; }
    bool load_root(const servlib::storage_folder_c&, std::uint32_t) override { return true; }
};

class TurnsTest : public boardtest::board_test_c {
protected:
    void SetUp() override {
        board_test_c::SetUp();
        game_config().config_table().set_par(u"resistances", u"physical");
        boardtest::grid_s g;
        g.rows = 4;
        g.columns = 6;
        build(g);
        data = std::make_unique<location_arena_data_c>(nullptr, "t0");
        arena->location_data = data.get();
        data->location = arena.get();
        auto made = std::make_unique<TurnsSession>();
        session = made.get();
        session->location = arena.get();
        core->session = std::move(made);
        ASSERT_TRUE(session->lua.OpenStdLibs());
        set_arena_port(&arena_effects_port());
        for (std::uint32_t id : {1u, 4u}) {
            data->sides.push_back(std::make_unique<arena_belligerent_c>(id, side_hostility_mask(id)));
            data->sides.back()->data = data.get();
        }
        arena_screen_state() = arena_screen_state_s{};
        turns_items_s::made = 0;
        turns_items_s::names.clear();
        set_item_attack_maker({&turns_items_s::make, &turns_items_s::per_turn});
        GAchtungEnable(true);
    }
    void TearDown() override {
        set_item_attack_maker({});
        arena_screen_state() = arena_screen_state_s{};
        data->executed_attacks.clear();
        arena->running_events.clear();
        blocks_.clear();
        for (auto& a : atoms_) a->set_location(nullptr);
        atoms_.clear();
        arena.reset();
        data.reset();
        core->session.reset();
        game_config().config_table().clear();
        board_test_c::TearDown();
    }

    struct spec_s {
        std::uint32_t side = 1;
        std::int32_t initiative = 5;
        std::int32_t speed = 5;
        std::uint8_t level = 1;
        std::int32_t health = 10;
        bool pawn = false;
        bool attacks = true;
        bool chess_atom = false;
    };
    client_arena_actor_c* add(std::uint32_t uid, const spec_s& s, bool listed = true) {
        atom_create_params_s p;
        p.uid = uid;
        std::unique_ptr<atom_c> atom;
        client_arena_actor_c* client = nullptr;
        if (s.chess_atom) {
            auto piece = std::make_unique<client_chesspiece_c>(nullptr);
            client = piece.get();
            atom = std::make_unique<atom_chesspiece_c>(p, std::move(piece));
            client->atom = atom.get();
        } else {
            atom = std::make_unique<worldtest::test_atom_c>(p, s.pawn ? CELL_ATOM_PAWN : CELL_ATOM_CHESSPIECE);
            std::unique_ptr<client_arena_actor_c> c;
            if (s.pawn)
                c = std::make_unique<client_pawn_c>(atom.get());
            else
                c = std::make_unique<client_chesspiece_c>(atom.get());
            client = c.get();
            atom->set_client(std::move(c));
        }
        atom->set_name(servlib::str_c(("u" + std::to_string(uid)).c_str()));
        if (auto* piece = dynamic_cast<client_chesspiece_c*>(client))
            piece->set_belligerent(s.side);
        else
            client->side = s.side;
        auto block = std::make_unique<arena_actor_logic_params_s>(client);
        block->params[PARAM_INITIATIVE].base = s.initiative;
        block->params[PARAM_SPEED].base = s.speed;
        block->params[PARAM_HEALTH].base = s.health;
        for (std::int32_t i : {PARAM_SKIPMOVE, PARAM_AUTOFIGHT, PARAM_DISSPEC}) block->params[i].base = 0;
        block->level = s.level;
        block->top_health = s.health;
        block->count = 1;
        if (s.attacks) block->attacks.push_back(std::make_unique<attacktest::probe_attack_c>(client, nullptr));
        client->logic_params = block.get();
        blocks_.push_back(std::move(block));
        atoms_.push_back(std::move(atom));
        if (listed) {
            data->units.push_back(client);
            if (arena_belligerent_c* side = data->get_belligerent(s.side)) side->add_unit(client);
        }
        return client;
    }
    void script(const std::string& source) {
        ASSERT_EQ(luaL_dostring(session->lua.GetLuaStateMachine(), source.c_str()), 0) << source;
    }
    std::string lua_text(const char* global) {
        lua_State* L = session->lua.GetLuaStateMachine();
        lua_getglobal(L, global);
        std::string out = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
        lua_pop(L, 1);
        return out;
    }
    std::vector<std::string> names(const std::vector<client_arena_actor_c*>& list) {
        std::vector<std::string> out;
        for (auto* u : list) out.emplace_back(u->atom->name().c_str());
        return out;
    }
    std::string current() {
        client_arena_actor_c* c = data->get_current_actor(true);
        return c != nullptr ? c->atom->name().c_str() : "none";
    }
    // Ends the current unit's completed action.
    void act() { data->next_move(false, false, true, true); }

    TurnsSession* session = nullptr;
    std::unique_ptr<location_arena_data_c> data;
    std::vector<std::unique_ptr<arena_actor_logic_params_s>> blocks_;
    std::vector<std::unique_ptr<atom_c>> atoms_;
};

// ---- initiative order ---------------------------------------------------------------------

TEST_F(TurnsTest, InitiativeOrderKeys) {
    struct case_s {
        const char* name;
        spec_s first;
        spec_s second;
    };
    const case_s cases[] = {
        {"initiative", {1, 6, 1}, {1, 5, 80}},
        {"unclamped speed", {1, 5, 100}, {1, 5, 90}},
        {"level", {1, 5, 5, 3}, {1, 5, 5, 2}},
        {"lower base health", {1, 5, 5, 1, 8}, {1, 5, 5, 1, 9}},
        {"higher uid", {1, 5, 5, 1, 10}, {1, 5, 5, 1, 10}},
    };
    std::uint32_t uid = 100;
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        data->units.clear();
        data->round_queue.clear();
        // The expected winner gets the lower uid, except where the uid decides.
        const bool by_uid = std::string(c.name) == "higher uid";
        client_arena_actor_c* second = add(by_uid ? uid : uid + 1, c.second);
        client_arena_actor_c* first = add(by_uid ? uid + 1 : uid, c.first);
        uid += 2;
        data->start_round();
        ASSERT_EQ(data->round_queue.size(), 2u);
        EXPECT_EQ(data->round_queue[0], first);
        EXPECT_EQ(data->round_queue[1], second);
    }
}

// ---- rounds, waiting, numbers -------------------------------------------------------------

TEST_F(TurnsTest, RoundStartAndTheSecondPassServesTheLastWaiterFirst) {
    script("calls = '' function on_round_start(r, t) calls = calls .. r .. '@' .. t .. ';' return true end");
    add(1, {1, 9});
    add(2, {1, 8});
    add(3, {4, 7});
    EXPECT_EQ(data->get_current_actor(true), nullptr);  // no round yet, none started
    EXPECT_EQ(data->round, 0);
    EXPECT_EQ(current(), "none");
    EXPECT_EQ(data->get_current_actor(false)->atom->name(), servlib::str_c("u1"));
    EXPECT_EQ(data->round, 1);
    EXPECT_EQ(lua_text("calls"), "1@0;");

    data->pass_or_defend(false);  // u1 waits
    EXPECT_EQ(current(), "u2");
    data->pass_or_defend(false);  // u2 waits
    EXPECT_EQ(current(), "u3");
    EXPECT_EQ(names(data->wait_queue), (std::vector<std::string>{"u1", "u2"}));
    act();
    EXPECT_EQ(current(), "u2");
    act();
    EXPECT_EQ(current(), "u1");
    EXPECT_EQ(data->round, 1);
    act();  // the round is over: the next one starts
    EXPECT_EQ(data->round, 2);
    EXPECT_EQ(current(), "u1");
    EXPECT_EQ(lua_text("calls"), "1@0;2@0;");
}

TEST_F(TurnsTest, RoundHookNeedsBothSidesAlive) {
    script("calls = 0 function on_round_start(r, t) calls = calls + 1 return true end");
    add(1, {1, 9});
    client_arena_actor_c* foe = add(2, {4, 8});
    foe->logic_params->top_health = 0;
    data->get_current_actor(false);
    EXPECT_EQ(data->round, 1);
    EXPECT_EQ(lua_text("calls"), "0");
}

TEST_F(TurnsTest, QueueNumbersSkipPawnsAndCountWaitersFromTheTail) {
    client_arena_actor_c* a = add(1, {});
    client_arena_actor_c* pawn = add(2, {0, 5, 5, 1, 10, true});
    client_arena_actor_c* b = add(3, {});
    client_arena_actor_c* w1 = add(4, {});
    client_arena_actor_c* w2 = add(5, {});
    client_arena_actor_c* w3 = add(6, {});
    data->round_queue = {a, pawn, b};
    data->wait_queue = {w1, w2, w3};
    data->renumber_queue();
    EXPECT_EQ(a->order_number, 1);
    EXPECT_EQ(pawn->order_number, 0);
    EXPECT_EQ(b->order_number, 2);
    EXPECT_EQ(w3->order_number, 3);
    EXPECT_EQ(w2->order_number, 4);
    EXPECT_EQ(w1->order_number, 5);
}

// Skip counter 3: two lost turns, the third acts without the turn-start work;
// a unit without it does that work every turn.
TEST_F(TurnsTest, SkipCounterLosesTurnsThenActsWithoutTurnStart) {
    script("starts = '' function turn_start(t) starts = starts .. 'x' return true end");
    client_arena_actor_c* sleeper = add(1, {1, 9});
    client_arena_actor_c* other = add(2, {4, 5});
    for (client_arena_actor_c* u : {sleeper, other}) {
        u->logic_params->each_turn_script = "turn_start";
        param_modificator_desc_s desc;
        desc.set_name("defenseup");
        desc.flat = 3;
        u->logic_params->add_modificator(PARAM_DEFENSE, desc);
    }
    sleeper->logic_params->skip_counter = 3;
    data->get_current_actor(false);  // round 1: the sleeper loses its turn at once
    EXPECT_EQ(current(), "u2");
    EXPECT_EQ(sleeper->logic_params->skip_counter, 2);
    EXPECT_FALSE(other->logic_params->has_modificator("defenseup"));
    EXPECT_NE(other->values.find_item("was_action"), nullptr);
    EXPECT_EQ(lua_text("starts"), "x");
    act();  // round 2: lost again
    EXPECT_EQ(data->round, 2);
    EXPECT_EQ(current(), "u2");
    EXPECT_EQ(sleeper->logic_params->skip_counter, 1);
    act();  // round 3: the sleeper acts, no turn-start work
    EXPECT_EQ(data->round, 3);
    EXPECT_EQ(current(), "u1");
    EXPECT_EQ(sleeper->logic_params->skip_counter, 0);
    EXPECT_TRUE(sleeper->logic_params->has_modificator("defenseup"));
    EXPECT_EQ(sleeper->values.find_item("was_action"), nullptr);
    EXPECT_EQ(lua_text("starts"), "xx");  // the other unit's two turns only
}

// A skip counter of 0 on the current unit's side step: "death", and the turn
// passes after the sequence plus 0.1 s; -100 never takes that way.
TEST_F(TurnsTest, OutOfTurnsPlaysDeathAndPassesAfterTheSequence) {
    client_arena_actor_c* doomed = add(1, {1, 9, 5, 1, 10, false, true, true});
    client_arena_actor_c* next = add(2, {4, 5});
    data->get_current_actor(false);
    ASSERT_EQ(data->get_current_actor(true), doomed);
    doomed->logic_params->skip_counter = 0;
    data->get_belligerent(1)->step(0);
    EXPECT_EQ(data->get_current_actor(true), next);
    std::vector<std::string> queued;
    const move_event_s* done = nullptr;
    for (const auto& e : arena->running_events) {
        queued.emplace_back(e->class_name());
        if (dynamic_cast<const move_event_move_done_s*>(e.get()) != nullptr) done = e.get();
    }
    EXPECT_EQ(queued, (std::vector<std::string>{"move_event_run_sequence_s", "move_event_move_done_s"}));
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(static_cast<double>(done->start), 0.10000000149011612);  // a sequence without steps lasts 0

    arena->running_events.clear();
    next->logic_params->skip_counter = -100;
    arena_screen_state().all_human = true;  // the human side acts only on the screen's action
    data->get_belligerent(4)->step(0);
    EXPECT_TRUE(arena->running_events.empty());
    EXPECT_EQ(data->get_current_actor(true), next);
}

// Both rules on one unit: a skip counter of 3 loses two turns, the third
// comes with the counter at 0, and that turn's side step plays "death"
// (here one second long) and passes the turn after the sequence plus the
// float 0.1 taken as a double.
TEST_F(TurnsTest, SkipCounterThreeEndsInDeathOnTheThirdTurn) {
    anim_desc_install();
    auto definition = std::make_unique<servlib::storage_folder_c>("u1");
    auto* main = new servlib::storage_folder_c("main");
    main->add(new servlib::storage_str_c("class", servlib::str_c("chesspiece")));
    definition->add(main);
    auto* animations = new servlib::storage_folder_c("animations");
    animations->add(new servlib::storage_str_c("death", "/mo/r:0:30/fr:30"));  // 31 frames at 30 a second
    definition->add(animations);
    core->atoms.insert_owned("u1", definition.release());

    client_arena_actor_c* sleeper = add(1, {1, 9, 5, 1, 10, false, true, true});
    client_arena_actor_c* other = add(2, {4, 5});
    sleeper->logic_params->skip_counter = 3;
    data->get_current_actor(false);  // round 1: lost
    act();                           // round 2: lost
    act();                           // round 3: the sleeper's turn
    ASSERT_EQ(data->round, 3);
    ASSERT_EQ(data->get_current_actor(true), sleeper);
    ASSERT_EQ(sleeper->logic_params->skip_counter, 0);
    EXPECT_TRUE(arena->running_events.empty());

    data->drive_turn(0);
    EXPECT_EQ(data->get_current_actor(true), other);
    EXPECT_EQ(data->round, 3);
    std::vector<std::string> queued;
    const move_event_s* done = nullptr;
    for (const auto& e : arena->running_events) {
        queued.emplace_back(e->class_name());
        if (dynamic_cast<const move_event_move_done_s*>(e.get()) != nullptr) done = e.get();
    }
    EXPECT_EQ(queued, (std::vector<std::string>{"move_event_run_sequence_s", "move_event_move_done_s"}));
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->start, static_cast<float>(1.0 + 0.10000000149011612));
}

TEST_F(TurnsTest, UnitsThatCannotActLoseTheirTurnUnlessOutOfOrder) {
    client_arena_actor_c* idle = add(1, {1, 9, 5, 1, 10, false, false});
    client_arena_actor_c* stuck = add(2, {1, 8});
    client_arena_actor_c* able = add(3, {4, 7});
    param_modificator_desc_s desc;
    desc.set_name("stun");
    desc.flat = 1;
    stuck->logic_params->add_modificator(PARAM_SKIPMOVE, desc);
    data->get_current_actor(false);
    EXPECT_EQ(current(), "u3");
    EXPECT_FALSE(data->unit_can_act(idle));
    EXPECT_FALSE(data->unit_can_act(stuck));
    EXPECT_TRUE(data->unit_can_act(able));

    // An out-of-order action: taken from action_queue even without attacks,
    // and the interrupted unit is current again afterwards.
    data->action_queue.push_back(idle);
    data->next_move(false, false, false, false);
    EXPECT_EQ(current(), "u1");
    act();
    EXPECT_EQ(current(), "u3");
    EXPECT_TRUE(data->action_queue.empty());
    EXPECT_EQ(data->round, 1);
}

TEST_F(TurnsTest, ActAgainKeepsTheCurrentUnitOrSortsAnotherBackIn) {
    client_arena_actor_c* a = add(1, {1, 9});
    client_arena_actor_c* b = add(2, {1, 8});
    client_arena_actor_c* c = add(3, {4, 7});
    data->get_current_actor(false);
    act();  // a has acted
    ASSERT_EQ(current(), "u2");
    // On the current unit: bit 26, in the pool, still at the head.
    data->act_again(b, false);
    EXPECT_NE(b->logic_params->rule_word & RULE_SKIP_NEXT_END_OF_TURN, 0u);
    EXPECT_EQ(data->reentry_pool, (std::vector<client_arena_actor_c*>{b}));
    EXPECT_EQ(current(), "u2");
    act();
    EXPECT_EQ(current(), "u2");  // acts again this round
    EXPECT_EQ(b->logic_params->rule_word & RULE_SKIP_NEXT_END_OF_TURN, 0u);
    act();
    EXPECT_EQ(current(), "u3");
    // On another unit: out of the passes, into the pool, sorted back in.
    data->act_again(a, false);
    EXPECT_FALSE(data->in_round_queue(a));
    EXPECT_EQ(data->reentry_pool, (std::vector<client_arena_actor_c*>{a}));
    EXPECT_EQ((a->logic_params->state_flags & STATE_TURN_TAKEN), 0u);
    act();
    EXPECT_EQ(current(), "u1");
    EXPECT_EQ(data->round, 1);
    (void)c;
}

// Each completed move counts one use of the attack in hand, and a use
// counted between the unit's turns (a strike back in another unit's turn)
// does not stand for the move of its next turn.
TEST_F(TurnsTest, AUseCountedBetweenTurnsDoesNotStandForTheNextMove) {
    client_arena_actor_c* a = add(1, {1, 9});
    add(2, {4, 8});
    aa_attack_c& hit = *a->logic_params->attacks[0];
    hit.moves = hit.moves_left = 5;
    data->get_current_actor(false);
    ASSERT_EQ(current(), "u1");
    act();
    EXPECT_EQ(hit.moves_left, 4);
    ASSERT_EQ(current(), "u2");
    hit.use();  // a strikes back
    EXPECT_EQ(hit.moves_left, 3);
    act();  // the round ends: a's turn
    ASSERT_EQ(current(), "u1");
    act();
    EXPECT_EQ(hit.moves_left, 2);
}

// A unit still waiting for its turn in either pass: act_again takes it out
// of that pass, into the pool once however often it is asked, and it acts
// once more this round in initiative order.
TEST_F(TurnsTest, ActAgainOnAUnitStillInAPassMovesItToThePoolOnce) {
    struct case_s {
        const char* pass;
        bool waiting;  // the unit waited first (wait_queue), else still in round_queue
        const char* unit;
        std::vector<std::string> turns;  // the current units after each act, round 1
    };
    const case_s cases[] = {
        {"round queue", false, "u3", {"u2", "u3"}},
        {"wait queue", true, "u1", {"u1", "u3"}},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.pass);
        data->units.clear();
        data->round_queue.clear();
        data->wait_queue.clear();
        data->reentry_pool.clear();
        data->round = 0;
        for (const auto& s : data->sides) s->units.clear();
        add(1, {1, 9});
        add(2, {1, 8});
        add(3, {4, 7});
        data->get_current_actor(false);
        if (c.waiting) data->pass_or_defend(false);  // u1 waits, u2 acts
        client_arena_actor_c* unit = nullptr;
        for (client_arena_actor_c* u : data->units)
            if (u->atom->name() == servlib::str_c(c.unit)) unit = u;
        ASSERT_NE(unit, nullptr);
        ASSERT_TRUE(data->in_round_queue(unit) || data->in_wait_queue(unit));
        data->act_again(unit, false);
        data->act_again(unit, false);
        EXPECT_FALSE(data->in_round_queue(unit));
        EXPECT_FALSE(data->in_wait_queue(unit));
        EXPECT_EQ(data->reentry_pool, (std::vector<client_arena_actor_c*>{unit}));
        std::vector<std::string> turns;
        for (std::size_t i = 0; i < c.turns.size(); ++i) {
            act();
            turns.push_back(current());
        }
        EXPECT_EQ(turns, c.turns);
        EXPECT_EQ(data->round, 1);
        act();  // nobody is left: the next round
        EXPECT_EQ(data->round, 2);
    }
}

// A script that changed initiatives asks for a new turn order: the units
// still to act are sorted anew behind the acting one; without the request
// the old order stands; a named unit that has acted gains no turn.
class ResortTest : public TurnsTest {
protected:
    // u1 acts; u3's initiative rises above u2's; the next two turns.
    std::vector<std::string> turns_after_change(bool request) {
        client_arena_actor_c* a = add(1, {1, 9});
        add(2, {1, 8});
        client_arena_actor_c* c = add(3, {4, 7});
        data->get_current_actor(false);  // the round starts
        EXPECT_EQ(current(), "u1");
        c->logic_params->params[PARAM_INITIATIVE].base = 10;
        if (request) {
            data->resort_units = {c, a};
            data->resort_turn_order();
            EXPECT_TRUE(data->resort_units.empty());
            EXPECT_EQ(current(), "u1");  // the acting unit keeps its turn
            EXPECT_EQ(c->order_number, 2);
        }
        std::vector<std::string> turns;
        for (int i = 0; i < 2; ++i) {
            act();
            turns.push_back(current());
        }
        EXPECT_EQ(data->round, 1);  // nobody gained a turn this round
        return turns;
    }
};

TEST_F(ResortTest, TheRequestSortsTheUnitsStillToActBehindTheActingOne) {
    EXPECT_EQ(turns_after_change(true), (std::vector<std::string>{"u3", "u2"}));
}

// The end of a move spends the script's list: no unit named in one action
// stays listed (and held) into the next.
TEST_F(ResortTest, TheMoveDoneEventSpendsTheList) {
    client_arena_actor_c* a = add(1, {1, 9});
    add(2, {1, 8});
    client_arena_actor_c* c = add(3, {4, 7});
    data->get_current_actor(false);
    for (const std::uint8_t byte : {std::uint8_t{0}, std::uint8_t{1}}) {
        data->resort_units = {c, a};
        move_event_move_done_s done(0.0f, nullptr, nullptr);
        done.resort = byte;
        done.execute(arena.get());
        EXPECT_TRUE(data->resort_units.empty()) << int(byte);
    }
}

TEST_F(ResortTest, WithoutTheRequestTheOrderStands) {
    EXPECT_EQ(turns_after_change(false), (std::vector<std::string>{"u2", "u3"}));
}

TEST_F(TurnsTest, MergeKeepsTheHeadFirstAndSortsTheRest) {
    client_arena_actor_c* head = add(1, {1, 1});
    client_arena_actor_c* a = add(2, {1, 3});
    client_arena_actor_c* b = add(3, {1, 6});
    client_arena_actor_c* c = add(4, {4, 4});
    client_arena_actor_c* d = add(5, {4, 9});
    data->round_queue = {head, c};
    data->reentry_pool = {a, b, d};
    data->turn_transition(true);
    EXPECT_EQ(data->round_queue, (std::vector<client_arena_actor_c*>{head, d, b, c, a}));
    EXPECT_TRUE(data->reentry_pool.empty());
    EXPECT_EQ(head->order_number, 1);
    EXPECT_EQ(a->order_number, 5);
}

TEST_F(TurnsTest, NoUnitThatCanActStopsAfterAHundredRounds) {
    add(1, {1, 9, 5, 1, 10, false, false});
    add(2, {4, 9, 5, 1, 10, false, false});
    worldtest::warnings().clear();
    DAchtungRecentTexts().clear();
    data->next_move(false, false, false, true);
    EXPECT_EQ(data->round, location_arena_data_c::kMaxRoundsPerMove);
    EXPECT_TRUE(warned_with("rounds started without a turn"));
}

// The stall is reported once per battle, not once per call.
TEST_F(TurnsTest, TheStallWarningIsLoggedOnceOverTwoCalls) {
    add(1, {1, 9, 5, 1, 10, false, false});
    add(2, {4, 9, 5, 1, 10, false, false});
    worldtest::warnings().clear();
    // The log's own filter of repeated texts forgets between the calls.
    for (int call = 0; call < 2; ++call) {
        DAchtungRecentTexts().clear();
        data->next_move(false, false, false, true);
    }
    EXPECT_EQ(data->round, 2 * location_arena_data_c::kMaxRoundsPerMove);  // the second call stalled too
    EXPECT_EQ(std::count_if(worldtest::warnings().begin(), worldtest::warnings().end(),
                            [](const std::string& w) { return w.find("rounds started without a turn") != std::string::npos; }),
              1);
}

TEST_F(TurnsTest, DeathLeavesTheQueuesAndFreesTheTurn) {
    client_arena_actor_c* a = add(1, {1, 9});
    client_arena_actor_c* b = add(2, {4, 8});
    client_arena_actor_c* ghost = add(3, {4, 7});
    ghost->logic_params->attacks.back()->flags |= ATTACK_DEADONLY;
    ghost->logic_params->attacks.push_back(std::make_unique<attacktest::probe_attack_c>(ghost, nullptr));
    data->get_current_actor(false);
    data->on_unit_death(a);
    EXPECT_EQ(current(), "u2");
    EXPECT_EQ(std::count(data->units.begin(), data->units.end(), a), 0);
    EXPECT_TRUE(data->get_belligerent(1)->units.empty());
    data->on_unit_death(ghost);  // stays, its dead-only attack usable, the other not
    EXPECT_EQ(std::count(data->units.begin(), data->units.end(), ghost), 1);
    EXPECT_FALSE(data->in_round_queue(ghost));
    EXPECT_FALSE(ghost->logic_params->attacks[0]->has_flag(ATTACK_DISABLED));
    EXPECT_TRUE(ghost->logic_params->attacks[1]->has_flag(ATTACK_DISABLED));
    (void)b;
}

// ---- the driver ---------------------------------------------------------------------------

TEST_F(TurnsTest, BattleStartQueuesTheFirstMove) {
    script("calls = 0 function on_round_start(r, t) calls = calls + 1 return true end");
    add(1, {1, 9});
    add(2, {4, 8});
    data->drive_turn(3);
    EXPECT_EQ(data->round, 1);
    EXPECT_EQ(lua_text("calls"), "1");
    ASSERT_EQ(arena->running_events.size(), 1u);
    EXPECT_STREQ(arena->running_events[0]->class_name(), "move_event_initnextmove_s");
    EXPECT_EQ(arena->running_events[0]->start, 0.0f);
    EXPECT_NE(arena_screen_state().flags & ARENA_SCREEN_AUTOFIGHT, 0u);  // no screen: the computer plays side 1

    // With events pending, the first move waits for them.
    arena->running_events.clear();
    data->round_queue.clear();
    data->round = 0;
    arena->add_move_event(std::make_unique<move_event_initnextmove_s>(2.0f));
    data->drive_turn(3);
    ASSERT_EQ(arena->running_events.size(), 2u);
    EXPECT_STREQ(arena->running_events[1]->class_name(), "move_event_move_done_s");
    EXPECT_FLOAT_EQ(arena->running_events[1]->start, 2.001f);
}

TEST_F(TurnsTest, TickChangesNothingWhileOverOrClosed) {
    client_arena_actor_c* u1 = add(1, {1, 9});
    add(2, {4, 8});
    data->get_current_actor(false);
    u1->logic_params->attacks.clear();  // it cannot act any more
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        if (c == 0) data->battle_over = 1;
        if (c == 1) {
            data->battle_over = 0;
            arena->flags |= ARENA_CLOSED;
        }
        data->drive_turn(0);
        EXPECT_EQ(current(), "u1");
        EXPECT_EQ(arena->event_horizon, std::numeric_limits<float>::lowest());
    }
    // Open again: a unit that cannot act passes its turn, the horizon rises.
    arena->flags &= ~ARENA_CLOSED;
    data->drive_turn(0);
    EXPECT_EQ(current(), "u2");
    EXPECT_EQ(arena->event_horizon, 0.0f);
}

TEST_F(TurnsTest, ItemAttacksRunAtOnceOrWaitBehindEvents) {
    client_arena_actor_c* u = add(1, {1, 9});
    attack_selection_s none;
    data->exec_item_attack("nosuch", u, none, 1, false, 0);
    EXPECT_EQ(turns_items_s::made, 0);
    EXPECT_TRUE(arena->running_events.empty());
    data->exec_item_attack("ice", u, none, 1, false, 0);
    EXPECT_EQ(turns_items_s::made, 1);
    ASSERT_EQ(data->executed_attacks.size(), 1u);
    EXPECT_EQ(static_cast<attacktest::probe_attack_c*>(data->executed_attacks[0].get())->executed, 1);

    // Events pending: deferred behind them...
    arena->add_move_event(std::make_unique<move_event_initnextmove_s>(1.5f));
    data->exec_item_attack("ice", u, none, 1, false, 0);
    EXPECT_EQ(turns_items_s::made, 1);
    ASSERT_EQ(arena->running_events.size(), 2u);
    EXPECT_TRUE(arena->running_events[1]->is_spell_event());
    EXPECT_FLOAT_EQ(arena->running_events[1]->start, 1.501f);
    // ...but at once from inside a running event.
    arena->flags |= ARENA_EVENT_RUNNING;
    data->exec_item_attack("ice", u, none, 1, false, 0);
    arena->flags &= ~ARENA_EVENT_RUNNING;
    EXPECT_EQ(turns_items_s::made, 2);
}

// The arena's start spell (no owner, side 1, no targets) and then every
// unit's start attack (the unit, its side, its cell) run at battle start
// only; with events pending they wait behind them as spell events, one
// after the other, and the first move waits behind those.
TEST_F(TurnsTest, StartSpellsRunOnlyAtBattleStartOrWaitBehindEvents) {
    add(1, {1, 9});
    client_arena_actor_c* caster = add(2, {4, 8});
    arena->startspell = servlib::str_c("ice");
    caster->logic_params->startspell = "fire";
    cell(5)->atom = caster->atom;
    data->drive_turn(3);
    EXPECT_EQ(turns_items_s::names, (std::vector<std::string>{"ice", "fire"}));
    ASSERT_EQ(data->executed_attacks.size(), 2u);
    EXPECT_EQ(cell(5)->cell_attack, data->executed_attacks[1].get());  // aimed at the caster's cell
    for (std::int32_t code : {4, 5}) {
        data->drive_turn(code);
        EXPECT_EQ(turns_items_s::names, (std::vector<std::string>{"ice", "fire"})) << code;
    }

    turns_items_s::names.clear();
    arena->running_events.clear();
    data->round_queue.clear();
    data->wait_queue.clear();
    data->round = 0;
    arena->add_move_event(std::make_unique<move_event_initnextmove_s>(1.5f));
    data->drive_turn(3);
    EXPECT_TRUE(turns_items_s::names.empty());  // nothing ran at once
    ASSERT_EQ(arena->running_events.size(), 4u);
    const auto* ice = dynamic_cast<const move_event_execspell_s*>(arena->running_events[1].get());
    const auto* fire = dynamic_cast<const move_event_execspell_s*>(arena->running_events[2].get());
    ASSERT_NE(ice, nullptr);
    ASSERT_NE(fire, nullptr);
    EXPECT_EQ(ice->item, "ice");
    EXPECT_EQ(ice->item_owner, nullptr);
    EXPECT_EQ(ice->side, 1u);
    EXPECT_EQ(ice->targets.count, 0);
    EXPECT_FLOAT_EQ(ice->start, 1.501f);
    EXPECT_EQ(fire->item, "fire");
    EXPECT_EQ(fire->item_owner, caster);
    EXPECT_EQ(fire->side, 4u);
    EXPECT_EQ(fire->targets.count, 1);
    EXPECT_EQ(fire->targets.cells[0], cell(5));
    EXPECT_FLOAT_EQ(fire->start, 1.502f);
    EXPECT_STREQ(arena->running_events[3]->class_name(), "move_event_move_done_s");
    EXPECT_FLOAT_EQ(arena->running_events[3]->start, 1.503f);

    // Their time come, they run as made.
    arena->flags |= ARENA_EVENT_RUNNING;
    arena->running_events[1]->execute(arena.get());
    arena->running_events[2]->execute(arena.get());
    arena->flags &= ~ARENA_EVENT_RUNNING;
    EXPECT_EQ(turns_items_s::names, (std::vector<std::string>{"ice", "fire"}));
    cell(5)->atom = nullptr;
}

// A script's spell through the arena port: the record's value is the side,
// a the second flag; the caster (a unit or its parameter block, as the
// script contexts hold either) becomes the owner only when it is a unit of
// this battle; only this board's cells are aimed at.
TEST_F(TurnsTest, ScriptSpellsRunAsItemAttacksOfTheirCaster) {
    client_arena_actor_c* u = add(1, {1, 9});
    client_arena_actor_c* stranger = add(2, {4, 5}, false);  // not in the battle
    int junk = 0;
    struct case_s {
        const char* what;
        const char* spell;
        void* caster;
        client_arena_actor_c* owner;
    } cases[] = {
        {"the unit", "ice", u, u},
        {"its parameter block", "ice", u->logic_params, u},
        {"a unit of no battle", "ice", stranger, nullptr},
        {"anything else", "ice", &junk, nullptr},
        {"no caster", "fire", nullptr, nullptr},
    };
    for (const case_s& c : cases) {
        data->executed_attacks.clear();
        turns_items_s::names.clear();
        for (const auto& cell : arena->board->cells) cell->cell_attack = nullptr;
        lua_param_block_s block{};
        block.targets[0] = cell(2);
        block.targets[1] = &junk;  // no cell of this board
        block.targets[2] = cell(3);
        block.target_count = 3;
        block.extra = static_cast<std::uint32_t>(-1);
        arena_port().exec_spell(arena.get(), c.spell, c.caster, block, 4, 7);
        ASSERT_EQ(data->executed_attacks.size(), 1u) << c.what;
        auto* made = static_cast<attacktest::probe_attack_c*>(data->executed_attacks[0].get());
        EXPECT_EQ(turns_items_s::names, std::vector<std::string>{c.spell}) << c.what;
        EXPECT_EQ(made->owner, c.owner) << c.what;
        EXPECT_EQ(made->executed, 1) << c.what;
        EXPECT_EQ(made->last_params.side, 4u) << c.what;
        EXPECT_EQ(made->last_params.selection.count, 3) << c.what;
        EXPECT_EQ(made->last_params.selection.cells[0], cell(2)) << c.what;
        EXPECT_EQ(made->last_params.selection.cells[1], nullptr) << c.what;
        EXPECT_EQ(made->last_params.selection.cells[2], cell(3)) << c.what;
        EXPECT_EQ(made->last_params.selection.direction, -1) << c.what;
        EXPECT_EQ(cell(2)->cell_attack, made) << c.what;
    }
    // More targets than a record holds: the first 19.
    data->executed_attacks.clear();
    lua_param_block_s wide{};
    wide.target_count = 40;
    arena_port().exec_spell(arena.get(), "ice", nullptr, wide, 1, 0);
    ASSERT_EQ(data->executed_attacks.size(), 1u);
    EXPECT_EQ(static_cast<attacktest::probe_attack_c*>(data->executed_attacks[0].get())->last_params.selection.count,
              attack_selection_s::kMaxCells);
    // An unknown spell, or a location that is no arena: nothing.
    data->executed_attacks.clear();
    arena_port().exec_spell(arena.get(), "nosuch", u, wide, 1, 0);
    plain_location_c plain;
    arena_port().exec_spell(&plain, "ice", u, wide, 1, 0);
    arena_port().exec_spell(nullptr, "ice", u, wide, 1, 0);
    EXPECT_TRUE(data->executed_attacks.empty());
    // Events pending: the spell waits behind them as a spell event.
    arena->add_move_event(std::make_unique<move_event_initnextmove_s>(1.5f));
    arena_port().exec_spell(arena.get(), "ice", u, wide, 1, 0);
    EXPECT_TRUE(data->executed_attacks.empty());
    ASSERT_EQ(arena->running_events.size(), 2u);
    EXPECT_TRUE(arena->running_events[1]->is_spell_event());
}

// What the world objects below the arena ask of the running battle.
TEST_F(TurnsTest, ThePortAnswersWhatTheBattleKnowsOfItself) {
    arena_port_c& port = arena_port();
    plain_location_c plain;
    // Running while the session stands on an arena.
    EXPECT_TRUE(port.battle_running());
    session->location = &plain;
    EXPECT_FALSE(port.battle_running());
    session->location = nullptr;
    EXPECT_FALSE(port.battle_running());
    session->location = arena.get();

    // The map the battle was entered from: the return name the location
    // keeps, never the arena's own exit.
    arena->retloc = servlib::str_c("exit_map");
    EXPECT_EQ(port.map_location_name(arena.get()), nullptr);
    arena->came_from = servlib::str_c("map01");
    ASSERT_NE(port.map_location_name(arena.get()), nullptr);
    EXPECT_STREQ(port.map_location_name(arena.get()), "map01");
    plain.came_from = servlib::str_c("map02");
    EXPECT_EQ(port.map_location_name(&plain), nullptr);

    // The enemy's strength at the start and its ratio to the player's.
    data->enemy_strength = 1234;
    data->strength_ratio = 2.5f;
    std::int32_t number = -1;
    float value = -1.0f;
    ASSERT_TRUE(port.fight_params(arena.get(), number, value));
    EXPECT_EQ(number, 1234);
    EXPECT_FLOAT_EQ(value, 2.5f);
    number = -1;
    value = -1.0f;
    EXPECT_FALSE(port.fight_params(&plain, number, value));
    EXPECT_FALSE(port.fight_params(nullptr, number, value));
    EXPECT_EQ(number, -1);
    EXPECT_EQ(value, -1.0f);

    // Ending while the after-action horizon is set.
    const float none = std::numeric_limits<float>::lowest();
    EXPECT_EQ(port.battle_end_time(arena.get()), none);
    arena->raise_max_time(3.0f);
    EXPECT_EQ(port.battle_end_time(arena.get()), 3.0f);
    EXPECT_EQ(port.battle_end_time(&plain), none);
    arena->event_horizon = none;
}

// A unit's idle script runs on a record of the unit: its side (none for a
// pawn), its script values, the battle; no attack.
TEST_F(TurnsTest, TheIdleScriptRecordNamesTheUnitAndItsBattle) {
    spec_s piece_spec;
    piece_spec.side = 4;
    client_arena_actor_c* piece = add(1, piece_spec);
    spec_s pawn_spec;
    pawn_spec.side = 4;
    pawn_spec.pawn = true;
    client_arena_actor_c* pawn = add(2, pawn_spec);
    client_c plain;
    struct case_s {
        const char* what;
        client_c* client;
        client_arena_actor_c* attacker;
        std::uint32_t side;
        servlib::storage_folder_c* values;
    } cases[] = {
        {"a chess piece", piece, piece, 4u, &piece->values},
        {"a pawn", pawn, pawn, 0u, &pawn->values},
        {"no battle unit", &plain, nullptr, 0u, nullptr},
        {"no client", nullptr, nullptr, 0u, nullptr},
    };
    for (const case_s& c : cases) {
        std::unique_ptr<arena_attack_context_c> made = arena_port().idle_attack_context(c.client, data.get());
        ASSERT_NE(made, nullptr) << c.what;
        const auto* record = static_cast<const attack_context_s*>(made->record());
        EXPECT_EQ(record->attacker, c.attacker) << c.what;
        EXPECT_EQ(record->attack, nullptr) << c.what;
        EXPECT_EQ(record->battle_data, data.get()) << c.what;
        EXPECT_EQ(record->side, c.side) << c.what;
        EXPECT_EQ(record->stored_values, c.values) << c.what;
    }
    // Without battle data nothing goes on the stack.
    EXPECT_EQ(arena_port().idle_attack_context(piece, nullptr), nullptr);
    EXPECT_EQ(arena_port().idle_attack_context(piece, arena.get()), nullptr);
}

// A cell's top corpse lies dimmed under a standing unit and is shown in full
// on an empty cell; a piece set off the board takes its cells again.
TEST_F(TurnsTest, CorpseDisplaysAndPiecesBackOnTheBoard) {
    spec_s real;
    real.chess_atom = true;
    client_arena_actor_c* dead = add(1, real, false);
    client_arena_actor_c* below = add(2, real, false);
    client_arena_actor_c* standing = add(3, real);
    chesscell_c* c = cell(1);
    c->corpses = {below->atom, dead->atom};
    const auto target = [](atom_c* atom) {
        mutator_c* fade = atom->mutator(MUTATOR_ALPHA);
        if (fade == nullptr) return -1.0f;
        fade->remaining = 0.0f;  // the fade's end
        fade->update(0.0f);
        return fade->value;
    };
    // A fade the display must replace (its value stays 0.5).
    const auto mark = [](atom_c* atom) { atom->set_mutator(std::make_unique<mutator_alpha_c>(0.5f, 0.5f, 1.0f)); };
    arena_port_c& port = arena_port();
    struct case_s {
        const char* what;
        atom_c* on_cell;
        float top;  // the top corpse's fade target (-1: none)
    } cases[] = {
        {"a unit stands on it", standing->atom, 0.2f},
        {"nothing stands on it", nullptr, 1.1f},
        {"its top corpse stands on it", dead->atom, 1.1f},
    };
    for (const case_s& k : cases) {
        c->atom = k.on_cell;
        mark(dead->atom);
        port.update_corpse_display(c);
        EXPECT_FLOAT_EQ(target(dead->atom), k.top) << k.what;
        EXPECT_EQ(target(below->atom), -1.0f) << k.what;  // only the top is shown
    }
    c->atom = nullptr;
    c->corpses.clear();
    port.update_corpse_display(c);  // no corpse: nothing to show
    port.update_corpse_display(nullptr);

    auto* piece = static_cast<atom_chesspiece_c*>(standing->atom);
    piece->set_off_board(true);
    ASSERT_NE(piece->piece_flags() & PIECE_OFF_BOARD, 0u);
    port.leave_special_display(piece);
    EXPECT_EQ(piece->piece_flags() & PIECE_OFF_BOARD, 0u);
    port.leave_special_display(nullptr);
}

TEST_F(TurnsTest, SpellEventsWaitForEveryOtherKind) {
    add(1, {1, 9});
    attack_selection_s none;
    arena->add_move_event(std::make_unique<move_event_execspell_s>(0.0f, "ice", nullptr, none, 1, false, 0));
    arena->add_move_event(std::make_unique<move_event_initnextmove_s>(0.5f));
    arena->event_clock = 0.2f;
    arena->run_due_events();
    EXPECT_EQ(turns_items_s::made, 0);  // the later event of another kind holds it
    EXPECT_EQ(arena->running_events.size(), 2u);
}

// ---- sides --------------------------------------------------------------------------------

TEST(SidesTest, HostilityMasks) {
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {{1, 28}, {2, 28}, {4, 19}, {8, 19}, {16, 15}, {3, 0}, {0, 0}};
    for (const auto& [id, mask] : cases) EXPECT_EQ(side_hostility_mask(id), mask) << id;
}

TEST_F(TurnsTest, ArmySummaryBySlot) {
    struct case_s {
        std::uint32_t side;
        std::int8_t slot;
        std::int32_t count;
    };
    battle_armies_s record;
    const case_s cases[] = {{1, 1, 5}, {1, 1, 2}, {1, 10, 3}, {1, -1, 9}, {1, 11, 4}, {1, 0, 8}, {4, 3, 6}, {16, 2, 7},
                            {2, 4, 11}, {8, 5, 12}};
    std::uint32_t uid = 1;
    for (const case_s& c : cases) {
        client_arena_actor_c* u = add(uid++, {c.side});
        u->logic_params->slot = c.slot;
        u->logic_params->count = c.count;
    }
    for (std::uint32_t id : {1u, 2u, 4u, 8u, 16u}) {
        arena_belligerent_c side(id, side_hostility_mask(id));
        for (client_arena_actor_c* u : data->units)
            if (u->get_belligerent() == id) side.units.push_back(u);
        side.fill_army(record);
    }
    EXPECT_EQ(record.allies[0].count, 7);
    EXPECT_EQ(record.allies[0].name, "u2");
    EXPECT_EQ(record.allies[9].count, 3);
    EXPECT_EQ(record.enemies[2].count, 6);
    EXPECT_EQ(record.allies[1].count, 0);  // side 16 writes nothing
    EXPECT_EQ(record.allies[3].count, 11);  // an ally side
    EXPECT_EQ(record.allies[3].name, "u9");
    EXPECT_EQ(record.enemies[4].count, 12);  // an enemy side
    EXPECT_EQ(record.enemies[4].name, "u10");
    int total = 0;
    for (const auto& e : record.allies) total += e.count;
    for (const auto& e : record.enemies) total += e.count;
    EXPECT_EQ(total, 39);  // slots -1 (255), 0 and 11 are ignored
}

TEST_F(TurnsTest, ComputerPauseAndWhoPlays) {
    client_arena_actor_c* knight = add(1, {1, 9});
    add(2, {4, 8});
    data->get_current_actor(false);
    arena_belligerent_c& player = *data->get_belligerent(1);
    for (std::int32_t speed : {0, 1, 2}) {
        game_config().r_anim_speed = speed;
        EXPECT_FLOAT_EQ(arena_computer_pause(), speed == 0 ? 0.3f : 0.15f) << speed;
    }
    game_config().r_anim_speed = 0;
    EXPECT_TRUE(player.is_human_controlled());
    EXPECT_FALSE(data->get_belligerent(4)->is_human_controlled());
    param_modificator_desc_s desc;
    desc.set_name("ooc_af");
    desc.flat = 1;
    knight->logic_params->add_modificator(PARAM_AUTOFIGHT, desc);
    EXPECT_FALSE(player.is_human_controlled());  // this unit fights on its own
    knight->logic_params->remove_modificators("ooc_af", false);
    knight->logic_params->purge_detached();
    EXPECT_TRUE(player.is_human_controlled());
    arena_screen_state().flags |= ARENA_SCREEN_AUTOFIGHT;
    EXPECT_FALSE(player.is_human_controlled());

    // The computer waits its pause, counted by the frame time, then decides
    // (with no target-choice script it defends).
    knight->logic_params->movement_left = 1;
    knight->atom->set_location(arena.get());
    cell(0)->atom = knight->atom;
    player.wait = 0.25f;
    core->frame_dt = 0.1;
    player.step(0);
    EXPECT_FLOAT_EQ(player.wait, 0.15f);
    player.step(1);  // not its turn
    EXPECT_FLOAT_EQ(player.wait, 0.15f);
    player.step(0);
    player.step(0);  // 0.05 left before: now below 0
    EXPECT_EQ(current(), "u1");
    player.step(0);
    EXPECT_EQ(current(), "u2");
    core->frame_dt = 0.0;
}

// The skip-move value as the tick reads it: a base or floor set without
// any modificator counts as much as one a modificator brings.
TEST_F(TurnsTest, SkipMoveStopsTheUnitWhetherFromItsBaseFloorOrAModificator) {
    client_arena_actor_c* u = add(1, {4, 7});
    struct case_s {
        std::int32_t base, floor, flat;
        bool can_act;
    } const cases[] = {{0, 0, 0, true}, {1, 0, 0, false}, {0, 1, 0, false}, {0, 0, 1, false},
                       {1, 0, -1, true}, {-1, 0, 0, true}, {-1, 0, 1, true}};
    param_slot_s& slot = u->logic_params->params[PARAM_SKIPMOVE];
    for (const case_s& c : cases) {
        slot.base = c.base;
        slot.floor = c.floor;
        if (c.flat != 0) {
            param_modificator_desc_s desc;
            desc.set_name("stun");
            desc.flat = c.flat;
            u->logic_params->add_modificator(PARAM_SKIPMOVE, desc);
        }
        EXPECT_EQ(data->unit_can_act(u), c.can_act) << c.base << " " << c.floor << " " << c.flat;
        u->logic_params->remove_modificators("stun", false);
        u->logic_params->purge_detached();
    }
}

// The tick hands the pause to the current unit's side only, and a move of
// the turn order between ticks hands it to the new unit's side.
TEST_F(TurnsTest, TheTickPausesOnlyTheCurrentUnitsSideAndFollowsTheOrder) {
    add(1, {1, 9});
    add(2, {4, 8});
    data->get_current_actor(false);
    ASSERT_EQ(current(), "u1");
    arena_belligerent_c& player = *data->get_belligerent(1);
    arena_belligerent_c& enemy = *data->get_belligerent(4);
    arena_screen_state().flags |= ARENA_SCREEN_AUTOFIGHT;  // both sides are the computer's
    player.wait = 1.0f;
    enemy.wait = 1.0f;
    core->frame_dt = 0.25;
    data->drive_turn(0);
    EXPECT_FLOAT_EQ(player.wait, 0.75f);
    EXPECT_FLOAT_EQ(enemy.wait, 1.0f);
    data->pass_or_defend(true);  // the order moves on
    ASSERT_EQ(current(), "u2");
    enemy.wait = 1.0f;
    player.wait = 1.0f;
    data->drive_turn(0);
    EXPECT_FLOAT_EQ(player.wait, 1.0f);
    EXPECT_FLOAT_EQ(enemy.wait, 0.75f);
    core->frame_dt = 0.0;
    arena_screen_state().flags &= ~ARENA_SCREEN_AUTOFIGHT;
}

// The arena's idle frames count a computer pause down through a remembered
// side and unit; any change the full step reads must be honoured by the very
// next frame exactly as the full step would (the same frame run through
// drive_turn(0), which never takes the short way, gives the same outcome).
TEST_F(TurnsTest, TheIdleFrameCountsThePauseDownOnlyWhileNothingItReadsChanged) {
    struct case_s {
        const char* change;
        float enemy_wait;   // after the frame
        float player_wait;
        const char* current;
    };
    const case_s cases[] = {
        {"nothing", 0.25f, 1.0f, "u2"},
        {"all human", 0.0f, 1.0f, "u2"},    // the player's now: the pause is dropped
        {"battle over", 0.5f, 1.0f, "u2"},  // nothing moves
        {"arena closed", 0.5f, 1.0f, "u2"},
        {"skip move", 0.5f, 1.0f, "u1"},    // cannot act: the order moves on
        {"skip move below its floor", 0.25f, 1.0f, "u2"},  // its floor 0 still lets it act
        {"order moved", 0.5f, 0.0f, "u1"},  // the player's unit, a human step
        {"side changed", 0.5f, 0.0f, "u2"}, // the unit now steps for side 1
        {"out-of-order unit", 0.5f, 0.0f, "u1"},
    };
    for (const bool through_tick : {true, false})
        for (const case_s& c : cases) {
            SCOPED_TRACE(std::string(c.change) + (through_tick ? " (tick_turn)" : " (drive_turn)"));
            TearDown();
            SetUp();
            client_arena_actor_c* u1 = add(1, {1, 9});
            client_arena_actor_c* u2 = add(2, {4, 8});
            data->get_current_actor(false);
            data->pass_or_defend(true);
            ASSERT_EQ(current(), "u2");
            arena_belligerent_c& player = *data->get_belligerent(1);
            arena_belligerent_c& enemy = *data->get_belligerent(4);
            player.wait = 1.0f;
            enemy.wait = 1.0f;
            core->frame_dt = 0.25;
            arena->tick_turn(true);
            arena->tick_turn(true);
            ASSERT_FLOAT_EQ(enemy.wait, 0.5f);
            const std::string change = c.change;
            if (change == "all human") arena_screen_state().all_human = true;
            if (change == "battle over") data->battle_over = 1;
            if (change == "arena closed") arena->flags |= ARENA_CLOSED;
            if (change == "skip move") u2->logic_params->params[PARAM_SKIPMOVE].base = 1;
            if (change == "skip move below its floor") {
                u2->logic_params->params[PARAM_SKIPMOVE].base = -1;
                u2->logic_params->params[PARAM_SKIPMOVE].floor = 0;
            }
            if (change == "order moved") data->pass_or_defend(true);
            if (change == "side changed") static_cast<client_chesspiece_c*>(u2)->set_belligerent(1);
            if (change == "out-of-order unit") data->action_queue.push_back(u1);
            if (through_tick)
                arena->tick_turn(true);
            else
                data->drive_turn(0);
            EXPECT_FLOAT_EQ(enemy.wait, c.enemy_wait);
            EXPECT_FLOAT_EQ(player.wait, c.player_wait);
            EXPECT_EQ(current(), c.current);
            arena->flags &= ~ARENA_CLOSED;
            core->frame_dt = 0.0;
        }
}

// A battle screen that ends an ending autofight when a unit's step begins,
// as the game's battle screen does.
class EndingAutofightScreen final : public arena_form_port_c {
public:
    void set_info_hint(const char16_t*) override {}
    float spirit_rest(const char*) override { return 0.0f; }
    void begin_step_ui() override {
        arena_screen_state_s& state = arena_screen_state();
        if ((state.flags & ARENA_SCREEN_AUTOFIGHT_ENDING) != 0)
            state.flags &= ~(ARENA_SCREEN_AUTOFIGHT_ENDING | ARENA_SCREEN_AUTOFIGHT);
    }
};

class EndingAutofightUi final : public game_ui_port_c {
public:
    arena_form_port_c* get_arena_form() override { return &screen; }
    EndingAutofightScreen screen;
};

// The player switches the autofight off while a computer side pauses: the
// very next idle frame ends it, before the pausing side's control is read,
// so side 1's unit takes a human step at once (its pause dropped, the turn's
// effect unit) while another side's unit pauses on. The idle frame's short
// way and the full step agree.
TEST_F(TurnsTest, AnEndingAutofightEndsOnTheNextIdleFrameBeforeTheSideIsAsked) {
    struct case_s {
        std::uint32_t pausing_side;
        float wait;        // the pausing side's, after the frame
        bool human_step;   // the paused unit became the turn's effect unit
    };
    const case_s cases[] = {
        {1, 0.0f, true},
        {4, 0.25f, false},
    };
    for (const bool through_tick : {true, false})
        for (const case_s& c : cases) {
            SCOPED_TRACE("side " + std::to_string(c.pausing_side) + (through_tick ? " (tick_turn)" : " (drive_turn)"));
            TearDown();
            SetUp();
            std::unique_ptr<game_ui_port_c> saved_ui = std::move(core->ui);
            core->ui = std::make_unique<EndingAutofightUi>();
            SetGameUiExists(true);
            client_arena_actor_c* u1 = add(1, {1, 9});
            client_arena_actor_c* u2 = add(2, {4, 8});
            data->get_current_actor(false);
            if (c.pausing_side == 4) data->pass_or_defend(true);
            client_arena_actor_c* const paused = c.pausing_side == 1 ? u1 : u2;
            ASSERT_EQ(data->get_current_actor(true), paused);
            arena_turn_effect_unit() = nullptr;
            arena_screen_state().flags |= ARENA_SCREEN_AUTOFIGHT;  // the computer plays side 1
            arena_belligerent_c& side = *data->get_belligerent(c.pausing_side);
            side.wait = 1.0f;
            core->frame_dt = 0.25;
            arena->tick_turn(true);
            arena->tick_turn(true);
            ASSERT_FLOAT_EQ(side.wait, 0.5f);
            arena_screen_state().flags |= ARENA_SCREEN_AUTOFIGHT_ENDING;
            if (through_tick)
                arena->tick_turn(true);
            else
                data->drive_turn(0);
            EXPECT_EQ(arena_screen_state().flags & (ARENA_SCREEN_AUTOFIGHT | ARENA_SCREEN_AUTOFIGHT_ENDING), 0u);
            EXPECT_FLOAT_EQ(side.wait, c.wait);
            EXPECT_EQ(arena_turn_effect_unit() == paused, c.human_step);
            EXPECT_EQ(data->get_current_actor(true), paused);
            arena_turn_effect_unit() = nullptr;
            core->frame_dt = 0.0;
            SetGameUiExists(false);
            core->ui = std::move(saved_ui);
        }
}

TEST_F(TurnsTest, NothingToDoWaitsWhenOthersRemainElseDefends) {
    client_arena_actor_c* a = add(1, {1, 9});
    client_arena_actor_c* b = add(2, {1, 8});
    add(3, {4, 7});
    data->get_current_actor(false);
    arena_screen_state().all_human = true;
    a->logic_params->top_health = 0;
    data->get_belligerent(1)->step(0);
    EXPECT_EQ(names(data->wait_queue), (std::vector<std::string>{"u1"}));  // waited
    EXPECT_FLOAT_EQ(data->get_belligerent(1)->wait, 0.0f);  // human: the pause is dropped again
    act();  // b
    act();  // the enemy: round_queue empty, u1 from the wait queue
    ASSERT_EQ(current(), "u1");
    data->get_belligerent(1)->step(0);  // alone in its pass: defends
    EXPECT_TRUE(data->wait_queue.empty());
    (void)b;
}

// A unit at top health 0 that still has a usable special attack neither
// waits nor defends; "disspec" takes that attack away and it waits again.
TEST_F(TurnsTest, ASpecialAttackKeepsTheTurnOfAUnitAtNoHealthUnlessDisabled) {
    client_arena_actor_c* a = add(1, {1, 9});
    add(2, {1, 8});
    add(3, {4, 7});
    auto special = std::make_unique<attacktest::probe_attack_c>(a, nullptr);
    special->flags &= ~ATTACK_BASE_ATTACK;
    a->logic_params->attacks.push_back(std::move(special));
    data->get_current_actor(false);
    arena_screen_state().all_human = true;
    a->logic_params->top_health = 0;
    data->get_belligerent(1)->step(0);
    EXPECT_EQ(current(), "u1");
    EXPECT_TRUE(data->wait_queue.empty());

    a->logic_params->params[PARAM_DISSPEC].base = 1;
    data->get_belligerent(1)->step(0);
    EXPECT_EQ(names(data->wait_queue), (std::vector<std::string>{"u1"}));
    EXPECT_EQ(current(), "u2");
}

// ---- chess pieces -------------------------------------------------------------------------

class PieceUi final : public game_ui_port_c {
public:
    std::int32_t difficulty_index() const override { return difficulty; }
    void message_box(const char* kind, const char16_t* text, std::uint32_t, std::unique_ptr<gui_listener_c>,
                     std::unique_ptr<gui_listener_c>, const char*, bool, bool) override {
        boxes.push_back(std::string(kind) + ":" + std::string(text, text + std::char_traits<char16_t>::length(text)));
    }
    std::int32_t difficulty = 0;
    std::vector<std::string> boxes;
};

class PieceTest : public TurnsTest {
protected:
    void SetUp() override {
        TurnsTest::SetUp();
        auto made = std::make_unique<PieceUi>();
        ui = made.get();
        core->ui = std::move(made);
        SetGameUiExists(true);
    }
    void TearDown() override {
        SetGameUiExists(false);
        TurnsTest::TearDown();
    }
    client_chesspiece_c* piece(std::uint32_t uid, std::uint32_t side, int cell_id) {
        auto* p = static_cast<client_chesspiece_c*>(add(uid, {side}));
        chesscell_c* c = cell(cell_id);
        c->atom = p->atom;
        p->atom->set_location(arena.get());
        std::memcpy(p->position, c->centre, sizeof p->position);
        return p;
    }
    PieceUi* ui = nullptr;
};

TEST_F(PieceTest, TargetFunctionFromTheDefinition) {
    client_chesspiece_c* p = piece(1, 1, 0);
    struct case_s {
        const char* scripts_key;  // null: no "scripts" folder
        const char* value;
        const char* expected;
    };
    const case_s cases[] = {{nullptr, "", "ai_choose_target"},
                            {"other", "x", "ai_choose_target"},
                            {"choose_target", "hunt", "hunt"},
                            {"choose_target", "", ""}};
    for (const case_s& c : cases) {
        servlib::storage_folder_c definition("def");
        if (c.scripts_key != nullptr) {
            auto* scripts = new servlib::storage_folder_c("scripts");
            scripts->add(new servlib::storage_str_c(c.scripts_key, c.value));
            definition.add(scripts);
        }
        p->target_function = "stale";
        p->init(&definition);
        EXPECT_EQ(p->target_function, c.expected) << (c.scripts_key ? c.scripts_key : "none");
    }
}

TEST_F(PieceTest, FailingAfterMoveHookIsLoggedAndTheTurnEnds) {
    script("function broken(w) error('no') end\nfunction numeric(w) return 1 end\n"
           "seen = 'none' function fine(w) seen = tostring(w) return true end");
    for (const char* hook : {"broken", "numeric", "missing", "fine"}) {
        SCOPED_TRACE(hook);
        auto definition = std::make_unique<servlib::storage_folder_c>("def");
        auto* scripts = new servlib::storage_folder_c("scripts");
        scripts->add(new servlib::storage_str_c("after_move", hook));
        definition->add(scripts);
        atom_create_params_s params;
        params.uid = 50;
        params.definition = definition.get();
        worldtest::test_atom_c atom(params, CELL_ATOM_CHESSPIECE);
        client_chesspiece_c client(&atom);
        arena_actor_logic_params_s block(&client);
        client.logic_params = &block;
        worldtest::warnings().clear();
        DAchtungRecentTexts().clear();
        lua_State* L = session->lua.GetLuaStateMachine();
        const int height = lua_gettop(L);
        client.end_turn(false, true, false);
        EXPECT_EQ(lua_gettop(L), height);
        EXPECT_EQ(warned_with(std::string("[after move] LUA function execution failed: ") + hook),
                  std::string(hook) != "fine");
        EXPECT_EQ(block.movement_left, 0);  // a wait ends the turn without a new move
        client.end_turn(false, false, true);
        EXPECT_NE(block.state_flags & STATE_TURN_TAKEN, 0u);  // the base end of turn ran
    }
    EXPECT_EQ(lua_text("seen"), "false");
}

TEST_F(PieceTest, LeadershipControl) {
    struct case_s {
        const char* name;
        std::int32_t difficulty;
        std::int32_t count;  // leadership 1000 each; no hero: 100000 + 2000 is the line
        bool exceeded;
        std::uint32_t side;
        bool ooc_af;
    };
    const case_s cases[] = {
        {"easy, within the margin", 0, 101, true, 1, true},
        {"second difficulty, within", 1, 101, true, 1, true},
        {"easy, past the margin", 0, 102, true, 16, false},
        {"hard", 2, 101, true, 16, false},
        {"covered again", 2, 101, false, 1, false},
    };
    client_chesspiece_c* p = piece(1, 1, 0);
    p->logic_params->leadership_value = 1000;
    bool out = false;
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        ui->difficulty = c.difficulty;
        p->logic_params->count = c.count;
        p->logic_params->state_flags = c.exceeded ? STATE_LEADERSHIP_EXCEEDED : 0u;
        const bool changed = p->update_out_of_control(data.get());
        const bool now_out = (p->logic_params->unit_flags & UNIT_FLAG_OUT_OF_CONTROL) != 0;
        EXPECT_EQ(changed, now_out != out);
        out = now_out;
        EXPECT_EQ(p->current_side(), c.side);
        EXPECT_EQ(p->get_first_side(), 1u);
        EXPECT_EQ(p->logic_params->has_modificator("ooc_af"), c.ooc_af);
        ASSERT_NE(data->get_belligerent(c.side), nullptr);
        EXPECT_EQ(std::count(data->get_belligerent(c.side)->units.begin(), data->get_belligerent(c.side)->units.end(), p), 1);
    }
    EXPECT_EQ(data->get_belligerent(16)->hostility, 15u);
    // A stack that started with the enemy is never touched.
    client_chesspiece_c* foe = piece(2, 4, 1);
    foe->logic_params->state_flags = STATE_LEADERSHIP_EXCEEDED;
    EXPECT_FALSE(foe->update_out_of_control(data.get()));
    EXPECT_EQ(foe->current_side(), 4u);
}

// The control check computes both armies' morale first: the player's army
// leaves its "ram" out, the enemy's counts it. With the onerace rule for
// an army of humans alone, a "ram" (another race) that counted would cancel
// the rule for its whole army.
TEST_F(PieceTest, ControlCheckComputesMoraleWithoutThePlayersRam) {
    servlib::block_par_c root;
    const char* rules = "onerace {\nhuman=2,pure\n}\n2 {\nattack=50\ndefence=-20\n}\n0 {\nattack=10\n}\n";
    root.load_from_buffer(rules, static_cast<std::uint32_t>(std::strlen(rules)), false);
    arena_morale().load(&root, {"human", "siege"});
    struct stack_s {
        const char* name;
        std::uint32_t side;
        std::int8_t race;
        std::int32_t moral;    // the moral chain value after the check
        const char* reasons;   // null: the stack was left out of its army
        std::int32_t attack;   // attack 10 with its morale bonus
    };
    const stack_s stacks[] = {
        {"knight", 1, 0, 2, "2.pure", 15},
        {"ram", 1, 1, 0, nullptr, 10},
        {"knight", 4, 0, 0, "", 11},
        {"ram", 4, 1, 0, "", 11},
    };
    std::vector<client_chesspiece_c*> pieces;
    for (std::size_t i = 0; i < std::size(stacks); ++i) {
        client_chesspiece_c* p = piece(static_cast<std::uint32_t>(i + 1), stacks[i].side, static_cast<int>(i));
        p->atom->set_name(servlib::str_c(stacks[i].name));
        p->logic_params->race = stacks[i].race;
        p->logic_params->params[PARAM_ATTACK].base = 10;
        p->logic_params->params[PARAM_DEFENSE].base = 10;
        p->logic_params->params[PARAM_MORAL].base = 0;
        p->logic_params->count = 5;
        pieces.push_back(p);
    }
    data->check_control();
    for (std::size_t i = 0; i < std::size(stacks); ++i) {
        const stack_s& s = stacks[i];
        SCOPED_TRACE(std::string(s.name) + " of side " + std::to_string(s.side));
        arena_actor_logic_params_s& p = *pieces[i]->logic_params;
        EXPECT_EQ(p.params[PARAM_MORAL].effective(), s.moral);
        EXPECT_EQ(p.has_modificator("attack_moral_bonus"), s.reasons != nullptr);
        EXPECT_EQ(p.params[PARAM_ATTACK].effective(), s.attack);
        const std::string reasons(p.morale_reasons.begin(), p.morale_reasons.end());
        EXPECT_EQ(reasons, s.reasons != nullptr ? s.reasons : "");
        EXPECT_EQ(pieces[i]->current_side(), s.side);
    }
    // A second check gives the same values (the run's own nodes replaced).
    data->check_control();
    EXPECT_EQ(pieces[0]->logic_params->params[PARAM_MORAL].effective(), 2);
    EXPECT_EQ(pieces[0]->logic_params->params[PARAM_ATTACK].effective(), 15);
    arena_morale() = moral_holder_s{};
}

// Side 1's hero leads the player's army: two stacks of one unit together
// exceed the hero's leadership and leave control; the "ram", far beyond
// it, is no part of the army and stays.
TEST_F(PieceTest, ControlCheckMeasuresThePlayersArmyAgainstSide1sHero) {
    itemtest::templates_c items;
    items.add("leadership", "");
    items.counters["leadership"] = 100;
    lu_storage_c registry;
    logic_unit_c* hero = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "hero"));
    data->get_belligerent(1)->logic_unit = hero;
    ui->difficulty = 2;
    struct stack_s {
        const char* name;
        std::int32_t count;
        std::int32_t cost;
        std::uint32_t side;  // after the check
        bool bad;
    };
    const stack_s stacks[] = {
        {"knight", 30, 2, 16, true},  // 2 x (30 + 30) > 100
        {"knight", 30, 2, 16, true},
        {"archer", 50, 2, 1, false},  // 100, not above
        {"ram", 1000, 1, 1, false},
    };
    std::vector<client_chesspiece_c*> pieces;
    for (std::size_t i = 0; i < std::size(stacks); ++i) {
        client_chesspiece_c* p = piece(static_cast<std::uint32_t>(i + 1), 1, static_cast<int>(i));
        p->atom->set_name(servlib::str_c(stacks[i].name));
        p->logic_params->count = stacks[i].count;
        p->logic_params->leadership_value = stacks[i].cost;
        pieces.push_back(p);
    }
    data->check_control();
    for (std::size_t i = 0; i < std::size(stacks); ++i) {
        const stack_s& s = stacks[i];
        SCOPED_TRACE(std::string(s.name) + " " + std::to_string(i));
        const arena_actor_logic_params_s& p = *pieces[i]->logic_params;
        EXPECT_EQ((p.state_flags & STATE_LEADERSHIP_EXCEEDED) != 0, s.bad);
        EXPECT_EQ((p.unit_flags & UNIT_FLAG_OUT_OF_CONTROL) != 0, s.bad);
        EXPECT_EQ(p.morale_reasons, s.bad ? u"bad" : u"");
        EXPECT_EQ(pieces[i]->current_side(), s.side);
    }
    // Out of control the stacks still belong to the player's army: with
    // more leadership they come back.
    items.counters["leadership"] = 120;
    data->check_control();
    for (client_chesspiece_c* p : pieces) EXPECT_EQ(p->current_side(), 1u);
    data->get_belligerent(1)->logic_unit = nullptr;
}

// Stacks whose control changes get the configured spell on their cells,
// 19 cells a cast: 21 stacks leaving control take two casts of "ice", and
// coming back two of "fire". Without the keys nothing is cast.
TEST_F(PieceTest, ControlChangesCastTheConfiguredSpellsInBatchesOfNineteen) {
    itemtest::templates_c items;
    items.add("leadership", "");
    items.counters["leadership"] = 100;
    lu_storage_c registry;
    logic_unit_c* hero = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "hero"));
    data->get_belligerent(1)->logic_unit = hero;
    ui->difficulty = 2;
    std::vector<client_chesspiece_c*> pieces;
    for (int i = 0; i < 21; ++i) {
        client_chesspiece_c* p = piece(static_cast<std::uint32_t>(i + 1), 1, i);
        p->atom->set_name(servlib::str_c("knight"));
        p->logic_params->count = 10;
        p->logic_params->leadership_value = 20;
        pieces.push_back(p);
    }
    struct round_s {
        const char16_t* ooc;  // null: the key is absent
        const char16_t* buc;
        std::int32_t leadership;
        std::vector<std::string> cast;
        std::vector<std::int32_t> counts;
    };
    const round_s rounds[] = {
        {nullptr, nullptr, 100, {}, {}},           // out of control, nothing configured
        {u"", u"", 100000, {}, {}},                // back, empty names
        {u"ice", u"fire", 100, {"ice", "ice"}, {19, 2}},
        {u"ice", u"fire", 100, {}, {}},            // no change, no cast
        {u"ice", u"fire", 100000, {"fire", "fire"}, {19, 2}},
    };
    for (const round_s& r : rounds) {
        SCOPED_TRACE(r.leadership);
        game_config().config_table().clear();
        game_config().config_table().set_par(u"resistances", u"physical");
        if (r.ooc != nullptr) {
            servlib::block_par_c* common = game_config().config_table().add_block(u"arenacommon");
            common->set_par(u"spell_ooc", r.ooc);
            common->set_par(u"spell_buc", r.buc);
        }
        items.counters["leadership"] = r.leadership;
        turns_items_s::names.clear();
        data->executed_attacks.clear();
        data->check_control();
        EXPECT_EQ(turns_items_s::names, r.cast);
        ASSERT_EQ(data->executed_attacks.size(), r.counts.size());
        std::vector<chesscell_c*> seen;
        for (std::size_t i = 0; i < r.counts.size(); ++i) {
            const auto* probe = static_cast<attacktest::probe_attack_c*>(data->executed_attacks[i].get());
            EXPECT_EQ(probe->executed, 1);
            EXPECT_EQ(probe->last_params.side, 1u);
            ASSERT_EQ(probe->last_params.selection.count, r.counts[i]);
            for (std::int32_t k = 0; k < r.counts[i]; ++k) seen.push_back(probe->last_params.selection.cells[k]);
        }
        if (!r.counts.empty()) {
            // Every stack's own cell, once, in unit order.
            ASSERT_EQ(seen.size(), pieces.size());
            for (std::size_t i = 0; i < pieces.size(); ++i) EXPECT_EQ(seen[i], cell(static_cast<int>(i)));
        }
    }
    data->executed_attacks.clear();
    data->get_belligerent(1)->logic_unit = nullptr;
}

TEST_F(PieceTest, TimeReturnSlotsAndCells) {
    client_chesspiece_c* p = piece(1, 1, 0);
    // Before any save.
    EXPECT_FALSE(p->time_return(false, false, nullptr));
    ASSERT_EQ(ui->boxes.size(), 1u);
    EXPECT_NE(ui->boxes[0].find("time_return_err1"), std::string::npos);

    ASSERT_TRUE(p->time_return(true, false, nullptr));
    EXPECT_EQ(p->snapshot_slot, 1);
    EXPECT_TRUE(p->time_return_slots[1].written);
    // Move the stack to cell 3 and save again: slot 0.
    cell(0)->atom = nullptr;
    cell(3)->atom = p->atom;
    std::memcpy(p->position, cell(3)->centre, sizeof p->position);
    p->values.put(new servlib::storage_int_c("mark", 7));
    ASSERT_TRUE(p->time_return(true, false, nullptr));
    EXPECT_EQ(p->snapshot_slot, 0);

    // A restore reads slot 1 (cell 0, no "mark"); check-only changes nothing.
    EXPECT_TRUE(p->time_return(false, true, nullptr));
    EXPECT_EQ(p->position[0], cell(3)->centre[0]);
    EXPECT_NE(p->values.find_item("mark"), nullptr);
    // The saved cell taken by another stack: refused, nothing changed.
    client_chesspiece_c* other = piece(2, 4, 0);
    ui->boxes.clear();
    EXPECT_FALSE(p->time_return(false, false, nullptr));
    ASSERT_EQ(ui->boxes.size(), 1u);
    EXPECT_NE(ui->boxes[0].find("time_return_err2"), std::string::npos);
    EXPECT_EQ(p->position[0], cell(3)->centre[0]);
    // Blocked by an obstacle layer: refused too.
    cell(0)->atom = nullptr;
    cell(0)->set_layer(1);
    EXPECT_FALSE(p->time_return(false, false, nullptr));
    cell(0)->set_layer(0);
    // Free again: restored.
    EXPECT_TRUE(p->time_return(false, false, nullptr));
    EXPECT_EQ(p->position[0], cell(0)->centre[0]);
    EXPECT_EQ(p->values.find_item("mark"), nullptr);
    EXPECT_EQ(p->current_side(), 1u);
    (void)other;
}

// A restore brings back the stack's look with its state: the attack hook,
// the kept scale of the half size, scale and heading, the attached atoms it
// had (one attached since leaves), and the spell marks counted again over
// the restored spells.
TEST_F(PieceTest, TimeReturnBringsBackTheLookAndCountsTheSpellMarksAgain) {
    client_chesspiece_c* p = piece(1, 1, 0);
    const auto spell = [](const char* name, const char16_t* type) {
        servlib::block_par_c definition;
        servlib::block_par_c* params = definition.add_block(u"params");
        if (type != nullptr) params->set_par(u"type", type);
        return std::make_unique<item_builder_c>(name, &definition);
    };
    const auto haste = spell("haste", u"bonus");
    const auto curse = spell("curse", u"penalty");
    const auto plain = spell("plain", nullptr);
    p->logic_params->add_spell(haste.get(), 3, 0);
    p->logic_params->add_spell(curse.get(), 2, 0);
    p->logic_params->add_spell(plain.get(), 2, 0);
    ASSERT_EQ(p->bonus_spells, 1);
    ASSERT_EQ(p->penalty_spells, 1);
    p->onattack_script = "strike";
    p->saved_scale = 2.0f;
    p->scale = 1.5f;
    p->angle = 0.25f;
    ASSERT_TRUE(p->time_return(true, false, nullptr));

    p->onattack_script.clear();
    p->saved_scale = 1.0f;
    p->scale = 1.0f;
    p->angle = 2.0f;
    p->bonus_spells = 7;
    p->penalty_spells = -3;
    ASSERT_TRUE(p->time_return(true, false, nullptr));  // a restore reads the save before the last
    worldtest::test_atom_c glow(atom_create_params_s{}, 0);
    glow.set_name(servlib::str_c("glow"));
    p->attached_atoms.emplace_back(&glow);
    ASSERT_TRUE(p->time_return(false, false, nullptr));
    EXPECT_EQ(p->onattack_script, "strike");
    EXPECT_FLOAT_EQ(p->saved_scale, 2.0f);
    EXPECT_FLOAT_EQ(p->scale, 1.5f);
    EXPECT_FLOAT_EQ(p->angle, 0.25f);
    EXPECT_TRUE(p->attached_atoms.empty());
    EXPECT_EQ(p->logic_params->spells.size(), 3u);
    EXPECT_EQ(p->bonus_spells, 1);
    EXPECT_EQ(p->penalty_spells, 1);
    EXPECT_EQ(p->atom->name(), servlib::str_c("u1"));  // the same tag: no new body
}

TEST(SnapshotStreamTest, BytesAcrossChunksReadBackEqual) {
    snapshot_stream_s stream;
    std::vector<std::uint8_t> out(3000), back(3000);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 7 + 3);
    stream.begin(true);
    ASSERT_TRUE(stream.transfer(out.data(), 1000));
    ASSERT_TRUE(stream.transfer(out.data() + 1000, 2000));
    EXPECT_EQ(stream.chunks.size(), 3u);
    std::string text = "knight";
    ASSERT_TRUE(stream.transfer_text(text));
    stream.begin(false);
    ASSERT_TRUE(stream.transfer(back.data(), 3000));
    EXPECT_EQ(back, out);
    std::string read;
    ASSERT_TRUE(stream.transfer_text(read));
    EXPECT_EQ(read, "knight");
    // Writing again reuses the chunks.
    stream.begin(true);
    ASSERT_TRUE(stream.transfer(out.data(), 10));
    EXPECT_EQ(stream.chunks.size(), 3u);
    // Reading past the last chunk fails without reading outside it.
    stream.begin(false);
    std::vector<std::uint8_t> big(3 * snapshot_stream_s::kChunk + 1, 0xAA);
    EXPECT_FALSE(stream.transfer(big.data(), big.size()));
}

// ---- the set-up ---------------------------------------------------------------------------

TEST(ArmyLineTest, SidesRowsAndTruncation) {
    struct stack_s {
        std::uint32_t side;
        std::int32_t row, slot;
        const char* name;
        std::int32_t count;
    };
    struct case_s {
        const char* line;
        bool tdf;
        std::vector<stack_s> stacks;
    };
    const case_s cases[] = {
        {"@hero/1/knight/10/@enemy/7/orc/5", false, {{1, 0, 1, "knight", 10}, {4, 4, 7, "orc", 5}}},
        {"2/knight/3", false, {{1, 0, 2, "knight", 3}}},  // before any marker: the hero's
        {"@hero/6/knight/1/2/archer/4", false, {{1, 1, 6, "knight", 1}, {1, 1, 2, "archer", 4}}},
        // After "@tdf" the side stays selected but a high slot no longer makes it large.
        {"@enemy/1/orc/2/@tdf/9/orc/3", true, {{4, 3, 1, "orc", 2}, {4, 3, 9, "orc", 3}}},
        {"@hero/x/knight/y/1/orc", false, {{1, 0, 0, "knight", 0}}},  // the cut stack is dropped
        {"", false, {}},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.line);
        const army_line_s parsed = parse_army_line(c.line);
        EXPECT_EQ(parsed.tdf, c.tdf);
        ASSERT_EQ(parsed.stacks.size(), c.stacks.size());
        for (std::size_t i = 0; i < c.stacks.size(); ++i) {
            EXPECT_EQ(parsed.stacks[i].side, c.stacks[i].side) << i;
            EXPECT_EQ(parsed.stacks[i].row, c.stacks[i].row) << i;
            EXPECT_EQ(parsed.stacks[i].slot, c.stacks[i].slot) << i;
            EXPECT_EQ(parsed.stacks[i].name, c.stacks[i].name) << i;
            EXPECT_EQ(parsed.stacks[i].count, c.stacks[i].count) << i;
        }
    }
}

TEST(WeightedDrawTest, SameSeedSameDrawsAndZeroWeightsNever) {
    servlib::block_par_c block;
    block.add_par(u"10", u"tree,2");
    block.add_par(u"x", u"never,0");
    block.add_par(u"5", u"rock,1");
    block.add_par(u"1", u"bush,3");
    const auto draws = [&block](std::uint32_t seed) {
        weighted_list_s group;
        read_weighted_list3(&block, group);
        std::vector<std::string> out;
        std::uint32_t state = seed;
        setup_random_scope_c scope(&state);
        std::string name, parameter;
        while (draw_weighted3(group, name, parameter)) out.push_back(name + ":" + parameter);
        EXPECT_EQ(group.total, 0);
        EXPECT_EQ(group.names, (std::vector<std::string>{"x"}));  // weight 0: left in the group
        return out;
    };
    const std::vector<std::string> first = draws(1234);
    EXPECT_EQ(first.size(), 3u);
    EXPECT_EQ(draws(1234), first);
    EXPECT_EQ(std::count(first.begin(), first.end(), "never:0"), 0);
    EXPECT_EQ(setup_random_state(), nullptr);  // cleared with the scope

    servlib::block_par_c zeros;
    zeros.add_par(u"0", u"a");
    zeros.add_par(u"none", u"b");
    weighted_list_s group;
    read_weighted_list(&zeros, group);
    std::uint32_t state = 7;
    setup_random_scope_c scope(&state);
    std::string name;
    EXPECT_FALSE(draw_weighted(group, name));
}

// Pawns and boxes of the set-up: test atoms with a pawn client or a plain one.
atom_c* setup_make_object(const atom_create_params_s& params) {
    const std::int32_t kind = atom_kind_index(params.definition->find_folder("main")->get_str("class").c_str());
    auto* atom = new worldtest::test_atom_c(params, static_cast<std::uint32_t>(kind));
    if (kind == atom_kind_index("pawn"))
        atom->set_client(std::make_unique<client_pawn_c>(atom));
    else
        atom->set_client(std::make_unique<client_c>(atom));
    return atom;
}

class SetupTest : public TurnsTest {
protected:
    void SetUp() override {
        TurnsTest::SetUp();
        saved_piece_ = atom_register_kind(CELL_ATOM_CHESSPIECE, &boardtest::make_real_piece);
        statics_ = std::make_unique<worldtest::test_kind_scope_c>(std::initializer_list<std::uint32_t>{
            static_cast<std::uint32_t>(atom_kind_index("static"))});
        for (int row = 0; row < 6; ++row)
            for (int col = 0; col < 10; ++col)
                arena->board->placement[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)] =
                    row < 4 && col < 6 ? row * 6 + col : -1;
        define("knight", "chesspiece");
        define("orc", "chesspiece");
        define("tree", "static");
        session->location = arena.get();
        game_location_arena_c::set_current(arena.get());
    }
    void TearDown() override {
        game_location_arena_c::set_current(nullptr);
        // The placed atoms belong to the arena: they go with it.
        for (const auto& c : arena->board->cells) c->atom = nullptr;
        data->units.clear();
        data->sides.clear();
        arena->running_events.clear();
        arena->remove_atoms_of_kind(CELL_ATOM_CHESSPIECE);
        TurnsTest::TearDown();
        statics_.reset();
        atom_register_kind(CELL_ATOM_CHESSPIECE, saved_piece_);
    }
    atom_factory_t saved_piece_ = nullptr;
    std::unique_ptr<worldtest::test_kind_scope_c> statics_;
    void define(const char* name, const char* cls) {
        auto definition = std::make_unique<servlib::storage_folder_c>(name);
        auto* main = new servlib::storage_folder_c("main");
        main->add(new servlib::storage_str_c("class", servlib::str_c(cls)));
        definition->add(main);
        definition->add(new servlib::storage_folder_c("arena_params"));
        core->atoms.insert_owned(name, definition.release());
    }
    std::string on(int id) {
        const atom_c* a = cell(id)->atom;
        return a != nullptr ? a->name().c_str() : "";
    }
};

TEST_F(SetupTest, ArmyLinePlacesStacksAndReportsWhatItSkips) {
    worldtest::warnings().clear();
    DAchtungRecentTexts().clear();
    // The duplicate slot comes before slot 0, which moves the hero's row.
    arena->setup_battle("@hero/1/knight/10/1/knight/2/2/ghost/3/3/tree/1/0/knight/1/@enemy/7/orc/5/@tdf/5/orc");
    std::string reported;
    for (const auto& w : worldtest::warnings()) reported += w + "|";
    EXPECT_EQ(on(0), "knight") << reported;
    EXPECT_TRUE(warned_with("slot 0 not found for chesspiece knight"));
    EXPECT_TRUE(warned_with("atom data for atom <ghost> not found"));
    EXPECT_TRUE(warned_with("atom ghost not added to arena"));
    EXPECT_TRUE(warned_with("atom is not a chesspiece: tree"));
    EXPECT_TRUE(warned_with("slot 1 already full! Check layers!"));
    EXPECT_TRUE(warned_with("slot 7 not found for chesspiece orc"));
    EXPECT_EQ(data->tdf, 1);
    auto* knight = dynamic_cast<client_chesspiece_c*>(cell(0)->atom->client());
    ASSERT_NE(knight, nullptr);
    ASSERT_NE(knight->logic_params, nullptr);
    EXPECT_EQ(knight->logic_params->count, 10);
    EXPECT_EQ(knight->current_side(), 1u);
    EXPECT_EQ(data->units.size(), 1u);
    EXPECT_GE(data->round, 1);  // the battle started
    EXPECT_EQ(setup_random_state(), nullptr);
    const std::vector<std::pair<std::uint32_t, std::int32_t>> unplaced = {{1, 1}, {1, 2}, {1, 3}, {1, 0}, {4, 7}};
    EXPECT_EQ(arena->unplaced_slots, unplaced);
}

// A time return gives the stack the armour it wore: made anew from its
// name (the one worn since leaves the arena), or none.
TEST_F(SetupTest, TimeReturnMakesTheArmourAnewOrTakesItOff) {
    define("shell", "static");
    define("bark", "static");
    arena->setup_battle("@hero/1/knight/10");
    auto* knight = dynamic_cast<client_chesspiece_c*>(cell(0)->atom->client());
    ASSERT_NE(knight, nullptr);
    const auto wear = [&](const char* name) {
        atom_c* made = atom_c::create(arena.get(), arena->new_uid(), servlib::str_c(name), core->find_atom_data(name),
                                      nullptr, nullptr, nullptr);
        EXPECT_NE(made, nullptr) << name;
        arena->insert_atom(made, nullptr);
        knight->armour = servlib::hook_s(made);
        return made != nullptr ? made->uid() : 0u;
    };
    const std::uint32_t shell = wear("shell");
    ASSERT_TRUE(knight->time_return(true, false, nullptr));  // with the shell
    const std::uint32_t bark = wear("bark");
    ASSERT_TRUE(knight->time_return(true, false, nullptr));  // with the bark
    ASSERT_TRUE(knight->time_return(false, false, nullptr));
    const atom_c* worn = knight->armour.get<atom_c>();
    ASSERT_NE(worn, nullptr);
    EXPECT_EQ(worn->name(), servlib::str_c("shell"));
    EXPECT_NE(worn->uid(), shell);  // a new one
    EXPECT_EQ(worn->location(), arena.get());
    EXPECT_EQ(arena->find_atom(bark), nullptr);  // the bark left the arena
    const std::uint32_t restored = worn->uid();

    knight->armour = servlib::hook_s();
    ASSERT_TRUE(knight->time_return(true, false, nullptr));  // without armour
    wear("bark");
    ASSERT_TRUE(knight->time_return(true, false, nullptr));
    const std::uint32_t second_bark = knight->armour.get<atom_c>()->uid();
    ASSERT_TRUE(knight->time_return(false, false, nullptr));
    EXPECT_EQ(knight->armour.get<atom_c>(), nullptr);
    EXPECT_EQ(arena->find_atom(second_bark), nullptr);
    EXPECT_NE(arena->find_atom(restored), nullptr);  // not worn then, left alone
}

TEST_F(SetupTest, LargeEnemyUsesTheBackRow) {
    for (int row = 0; row < 6; ++row)
        for (int col = 0; col < 10; ++col)
            arena->board->placement[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)] = -1;
    arena->board->placement[0][0] = 0;
    arena->board->placement[4][6] = 23;
    arena->board->placement[3][1] = 20;
    arena->setup_battle("@hero/1/knight/10/@enemy/7/orc/5/2/orc/1");
    EXPECT_EQ(on(0), "knight");
    EXPECT_EQ(on(23), "orc");
    EXPECT_EQ(on(20), "");  // the large enemy's slot 2 looks in row 4, which has none
    EXPECT_EQ(std::count_if(data->units.begin(), data->units.end(),
                            [](const client_arena_actor_c* u) { return u->get_belligerent() == 4; }),
              1);
}

TEST_F(SetupTest, TestLineUpFromActors) {
    game_config().config_table().add_block(u"actors")->add_par(u"knight", u"");
    game_config().config_table().get_block(u"actors")->add_par(u"orc", u"");
    arena->setup_battle("");
    std::int32_t sides[2] = {0, 0};
    for (const client_arena_actor_c* u : data->units) {
        ASSERT_NE(u->logic_params, nullptr);
        EXPECT_GE(u->logic_params->count, 1);
        EXPECT_LE(u->logic_params->count, 20);
        ++sides[u->get_belligerent() == 1 ? 0 : 1];
    }
    EXPECT_EQ(sides[0], 5);
    EXPECT_EQ(sides[1], 5);
}

// Slots past the ten pairs or not a number are reported and skipped; the
// next stack is placed.
TEST_F(SetupTest, SlotsOutsideOneToTenAreReportedAndSkipped) {
    worldtest::warnings().clear();
    arena->setup_battle("@hero/11/knight/2/x/orc/3/2/knight/4");
    EXPECT_TRUE(warned_with("slot 11 not found for chesspiece knight"));
    EXPECT_TRUE(warned_with("slot 0 not found for chesspiece orc"));
    const std::vector<std::pair<std::uint32_t, std::int32_t>> unplaced = {{1, 11}, {1, 0}};
    EXPECT_EQ(arena->unplaced_slots, unplaced);
    ASSERT_EQ(data->units.size(), 1u);
    ASSERT_NE(data->units[0]->logic_params, nullptr);
    EXPECT_EQ(data->units[0]->atom->name(), servlib::str_c("knight"));
    EXPECT_EQ(data->units[0]->logic_params->count, 4);
}

// The test line-up on a board with fewer than ten free cells fills exactly
// the free ones.
TEST_F(SetupTest, TestLineUpFillsTheFreeCellsWhenFewerThanTen) {
    game_config().config_table().add_block(u"actors")->add_par(u"knight", u"");
    const std::vector<int> free_ids = {2, 9, 17};
    for (const auto& c : arena->board->cells) {
        if (std::find(free_ids.begin(), free_ids.end(), c->id) != free_ids.end()) continue;
        atom_create_params_s p;
        p.uid = 500 + static_cast<std::uint32_t>(c->id);
        atoms_.push_back(std::make_unique<worldtest::test_atom_c>(p, static_cast<std::uint32_t>(atom_kind_index("static"))));
        c->atom = atoms_.back().get();
    }
    arena->setup_battle("");
    std::vector<int> taken;
    for (const client_arena_actor_c* u : data->units)
        for (const auto& c : arena->board->cells)
            if (c->atom == u->atom) taken.push_back(c->id);
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(taken, free_ids);
}

TEST_F(SetupTest, SameSeedScattersTheSameObjects) {
    const auto pawn_kind = static_cast<std::uint32_t>(atom_kind_index("pawn"));
    const auto box_kind = static_cast<std::uint32_t>(atom_kind_index("box"));
    const atom_factory_t saved_pawn = atom_register_kind(pawn_kind, &setup_make_object);
    const atom_factory_t saved_box = atom_register_kind(box_kind, &setup_make_object);
    define("rock", "static");
    define("bush", "static");
    define("trap", "pawn");
    define("spikes", "pawn");
    define("chest", "box");
    servlib::block_par_c& tables = game_config().config_table();
    servlib::block_par_c* obstacles = tables.add_block(u"arenaobstacles")->add_block(u"forest");
    obstacles->add_par(u"10", u"tree");
    obstacles->add_par(u"5", u"rock");
    obstacles->add_par(u"x", u"never");
    obstacles->add_par(u"3", u"bush");
    servlib::block_par_c* pawns = tables.add_block(u"arenapawns")->add_block(u"traps");
    pawns->add_par(u"2", u"trap,trap_unit");
    pawns->add_par(u"1", u"spikes,");
    tables.add_block(u"arenaboxes")->add_block(u"loot")->add_par(u"1", u"chest,no_such_template");
    arena->obgroup = servlib::wstr_c(u"forest");
    arena->obcount = 4;
    arena->obchance = 100;
    arena->pagroup = servlib::wstr_c(u"traps");
    arena->pacount = 3;
    arena->pachance = 100;
    arena->bxgroup = servlib::wstr_c(u"loot");
    arena->bxcount = 1;
    arena->bxchance = 100;
    for (int id = 6; id < 18; ++id) cell(id)->props |= id < 12 ? CELL_PROP_OBSTACLE : CELL_PROP_PAWN | CELL_PROP_BOX;

    const auto run = [this](std::uint32_t seed) {
        for (atom_c* a : arena->spawned_atoms) arena->remove_atom(a, true);
        for (const auto& c : arena->board->cells) {
            c->atom = nullptr;
            c->set_layer(0);
        }
        data->seed2 = seed;
        worldtest::warnings().clear();
        DAchtungRecentTexts().clear();
        arena->setup_battle("@hero/1/knight/1");
        std::vector<std::string> placed;
        for (atom_c* a : arena->spawned_atoms) {
            float where[4];
            a->get_position(where);
            const chesscell_c* at = arena->board->get_nearest_cell(where, nullptr);
            placed.push_back(std::string(a->name().c_str()) + "@" + std::to_string(at != nullptr ? at->id : -1));
        }
        return placed;
    };
    const std::vector<std::string> first = run(42);
    // Three obstacles (the zero-weight entry never), two pawns; the box has no
    // logic-unit template and is reported instead.
    std::string all;
    for (const std::string& p : first) all += p + " ";
    for (const auto& w : worldtest::warnings()) all += "|" + w;
    EXPECT_EQ(first.size(), 5u) << all;
    EXPECT_TRUE(warned_with("box not added to server!"));
    for (const std::string& p : first) EXPECT_EQ(p.find("never"), std::string::npos) << p;
    EXPECT_EQ(run(42), first);

    // A negative "wins" statistic keeps the boxes away.
    auto ui_made = std::make_unique<PieceUi>();
    ui_made->stat_set("wins", -1);
    core->ui = std::move(ui_made);
    SetGameUiExists(true);
    run(42);
    EXPECT_FALSE(warned_with("box not added to server!"));
    SetGameUiExists(false);
    for (atom_c* a : arena->spawned_atoms) arena->remove_atom(a, true);
    arena->spawned_atoms.clear();
    atom_register_kind(pawn_kind, saved_pawn);
    atom_register_kind(box_kind, saved_box);
}


// The set-up with the sample's own content: its knight and orc stacks, its
// "rocks", "traps" and "chests" groups and its "actors" line-up, read from
// data/sample as the game reads them.
class SampleSetupTest : public SetupTest {
protected:
    void SetUp() override {
        SetupTest::SetUp();
        pawn_kind_ = static_cast<std::uint32_t>(atom_kind_index("pawn"));
        box_kind_ = static_cast<std::uint32_t>(atom_kind_index("box"));
        saved_pawn_ = atom_register_kind(pawn_kind_, &setup_make_object);
        saved_box_ = atom_register_kind(box_kind_, &setup_make_object);
        const std::string base = std::string(ULM_SAMPLE_DIR) + "/sessions/base/";
        std::ifstream in(base + "config/config.txt", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(text.empty());
        servlib::block_par_c& tables = game_config().config_table();
        tables.clear();
        ASSERT_GT(tables.load_from_buffer(text.data(), static_cast<std::uint32_t>(text.size()), false), 0u);
        if (tables.get_par(u"resistances") == nullptr) tables.set_par(u"resistances", u"physical");
        FileSetDataRoot(base.c_str());
        for (const char* atom : {"knight", "orc", "rock", "tree", "spike_trap", "sample_chest"})
            ASSERT_TRUE(FileAddOneFile((base + "atoms/" + atom + ".atom").c_str())) << atom;
        core->load_atoms();
        // The sample's "chest" unit template (units/chest.lu).
        chest_ = registry_.insert_unit(std::make_unique<logic_unit_c>(&registry_, "chest"));
        chest_->set_flags(chest_->flags() | logic_unit_c::kTemplate);
        session->registry = &registry_;
    }
    void TearDown() override {
        for (atom_c* a : arena->spawned_atoms) arena->remove_atom(a, true);
        arena->spawned_atoms.clear();
        session->registry = nullptr;
        atom_register_kind(pawn_kind_, saved_pawn_);
        atom_register_kind(box_kind_, saved_box_);
        SetupTest::TearDown();
        FileRemoveAll();
    }
    // The sample arena's groups, each placing for sure.
    void use_sample_groups() {
        arena->obgroup = servlib::wstr_c(u"rocks");
        arena->obcount = 3;
        arena->obchance = 100;
        arena->pagroup = servlib::wstr_c(u"traps");
        arena->pacount = 1;
        arena->pachance = 100;
        arena->bxgroup = servlib::wstr_c(u"chests");
        arena->bxcount = 1;
        arena->bxchance = 100;
        for (int id = 6; id < 18; ++id)
            cell(id)->props |= id < 12 ? CELL_PROP_OBSTACLE : CELL_PROP_PAWN | CELL_PROP_BOX;
    }
    std::vector<std::string> placed_objects() {
        std::vector<std::string> placed;
        for (atom_c* a : arena->spawned_atoms) {
            float where[4];
            a->get_position(where);
            const chesscell_c* at = arena->board->get_nearest_cell(where, nullptr);
            placed.push_back(std::string(a->name().c_str()) + "@" + std::to_string(at != nullptr ? at->id : -1));
        }
        return placed;
    }
    std::uint32_t pawn_kind_ = 0, box_kind_ = 0;
    atom_factory_t saved_pawn_ = nullptr, saved_box_ = nullptr;
    lu_storage_c registry_;
    logic_unit_c* chest_ = nullptr;
};

TEST_F(SampleSetupTest, TheSampleArmyLineAndGroupsPlaceTheSamplesUnitsAndObjects) {
    arena->board->placement[4][6] = 23;
    use_sample_groups();
    data->seed2 = 42;
    worldtest::warnings().clear();
    arena->setup_battle("@hero/1/knight/10/@enemy/7/orc/5");
    std::string reported;
    for (const auto& w : worldtest::warnings()) reported += w + "|";
    // The knights on row 0 column 0; the orcs (7 > 5: a large enemy) on row
    // 4 column 6, with the sample's own numbers.
    EXPECT_EQ(on(0), "knight") << reported;
    EXPECT_EQ(on(23), "orc") << reported;
    struct stack_s {
        int cell;
        std::uint32_t side;
        std::int32_t count, attack, defense, health;
    };
    for (const stack_s& s : {stack_s{0, 1, 10, 6, 5, 12}, stack_s{23, 4, 5, 5, 4, 14}}) {
        SCOPED_TRACE(s.cell);
        ASSERT_NE(cell(s.cell)->atom, nullptr);
        auto* piece = dynamic_cast<client_chesspiece_c*>(cell(s.cell)->atom->client());
        ASSERT_NE(piece, nullptr);
        ASSERT_NE(piece->logic_params, nullptr);
        EXPECT_EQ(piece->current_side(), s.side);
        EXPECT_EQ(piece->logic_params->count, s.count);
        EXPECT_EQ(piece->logic_params->params[PARAM_ATTACK].base, s.attack);
        EXPECT_EQ(piece->logic_params->params[PARAM_DEFENSE].base, s.defense);
        EXPECT_EQ(piece->logic_params->params[PARAM_HEALTH].base, s.health);
    }
    // The groups' objects: obstacles of "rocks" (up to three: a drawn one
    // that finds no room is dropped), the trap pawn and the chest with a
    // unit made from the sample's "chest" template.
    const std::vector<std::string> first = placed_objects();
    std::map<std::string, int> kinds;
    for (const std::string& p : first) ++kinds[p.substr(0, p.find('@'))];
    EXPECT_GE(kinds["rock"] + kinds["tree"], 1) << reported;
    EXPECT_LE(kinds["rock"] + kinds["tree"], 3) << reported;
    EXPECT_EQ(kinds["spike_trap"], 1) << reported;
    EXPECT_EQ(kinds["sample_chest"], 1) << reported;
    EXPECT_EQ(first.size(), static_cast<std::size_t>(kinds["rock"] + kinds["tree"] + 2)) << reported;
    EXPECT_FALSE(warned_with("box not added to server!"));
    EXPECT_EQ(data->units.size(), 2u);  // the stacks; the pawn and the box join through the server

    // The same seed scatters the same objects on the same cells.
    for (atom_c* a : arena->spawned_atoms) arena->remove_atom(a, true);
    arena->spawned_atoms.clear();
    for (const auto& c : arena->board->cells) {
        c->atom = nullptr;
        c->set_layer(0);
    }
    data->units.clear();
    data->sides.clear();
    for (std::uint32_t id : {1u, 4u}) {
        data->sides.push_back(std::make_unique<arena_belligerent_c>(id, side_hostility_mask(id)));
        data->sides.back()->data = data.get();
    }
    arena->remove_atoms_of_kind(CELL_ATOM_CHESSPIECE);
    data->seed2 = 42;
    arena->setup_battle("@hero/1/knight/10/@enemy/7/orc/5");
    EXPECT_EQ(placed_objects(), first);
}

TEST_F(SampleSetupTest, AnEmptyLineFieldsTheSamplesActors) {
    arena->setup_battle("");
    std::int32_t sides[2] = {0, 0};
    std::map<std::string, int> names;
    for (const client_arena_actor_c* u : data->units) {
        ASSERT_NE(u->logic_params, nullptr);
        EXPECT_GE(u->logic_params->count, 1);
        EXPECT_LE(u->logic_params->count, 20);
        ++sides[u->get_belligerent() == 1 ? 0 : 1];
        ++names[u->atom->name().c_str()];
    }
    EXPECT_EQ(sides[0], 5);
    EXPECT_EQ(sides[1], 5);
    // The line-up takes the "actors" in turn.
    EXPECT_EQ(names["knight"], 5);
    EXPECT_EQ(names["orc"], 5);
}

}  // namespace

