// The arena unit client: its side by the battle's rules, the post-hit
// functions, the critical chance, the knock-out script; and the events that
// change a unit: time return and the flying numbers.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/lua/lua_api.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/arena/arena_attack.h"
#include "game/arena/arena_attack_events.h"
#include "game/arena/arena_damage_events.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/client_arena_actor.h"
#include "game/arena/client_spirit.h"
#include "game/arena/morale.h"
#include "game/army/item_builder.h"
#include "game/core/game_ui_port.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lua_value.h"
#include "game/arena/arena_display_unit.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/combat_values.h"
#include "game/atoms/arena_port.h"
#include "game/atoms/atom_animated.h"
#include "tests/engine/qvt/kernel/expect_fatal.h"
#include "tests/game/arena/battle_fixture.h"

namespace {

// A game UI that records the flying texts it is asked for.
class ffo_ui_c final : public game_ui_port_c {
public:
    // Copies the name, text, anchor and config into the record, so a test can read them after the
    // caller's buffers are gone. It answers true, as if the text had been shown.
    bool add_ffo(std::int32_t kind, const char* name, const char16_t* text, const float anchor[3],
                 const char* config) override {
        shown.push_back({kind, name, text, {anchor[0], anchor[1], anchor[2]}, config});
        return true;
    }
    struct ffo_s {
        std::int32_t kind;
        std::string name;
        std::u16string text;
        float anchor[3];
        std::string config;
    };
    std::vector<ffo_s> shown;
};

// Shared set-up for the tests below: a started battle, units that each have a parameter block, and
// helpers to run Lua and read back what it left. Units are added through unit(), which also
// records them for TearDown.
class UnitClientTest : public battletest::battle_test_c {
protected:
    void SetUp() override {
        board_test_c::SetUp();
        start_battle(arena_effects_port(), "uc0");
        GAchtungEnable(true);
        // The recent texts are global. Clearing them here means warned() finds messages of the
        // current test and not those of an earlier one.
        GAchtungRecentTexts().clear();
    }
    // Puts back the globals a test may have changed: the warning switch, the morale table that
    // CriticalChance writes to, and the UI that FlyingNumbers installs. The slots in blocks are
    // emptied one by one, and the figures are handed to end_battle last.
    void TearDown() override {
        GAchtungEnable(false);
        arena_morale() = moral_holder_s{};
        core->ui.reset();
        for (auto& b : blocks) b.reset();
        end_battle(figures);
    }
    // A unit of the kind on the arena with a block: krit 7, moral 0.
    client_arena_actor_c* unit(std::uint32_t kind, std::uint32_t side = 0) {
        atom_c* atom = atoms.make(kind, 0, side);
        atom->set_location(arena.get());
        figures.push_back(atom);
        auto* u = dynamic_cast<client_arena_actor_c*>(atom->client());
        blocks.push_back(std::make_unique<arena_actor_logic_params_s>(u));
        blocks.back()->load(12, nullptr, 5, 1, false, "unit");
        blocks.back()->params[PARAM_KRIT].base = 7;
        u->logic_params = blocks.back().get();
        return u;
    }
    // luaL_dostring returns 0 on success. On an error it leaves the message on the stack, so the
    // message is reported and popped to keep the stack level. Callers wrap this in ASSERT_TRUE,
    // because a test without its Lua functions has nothing to check.
    bool run(const char* chunk) {
        lua_State* L = session->lua.GetLuaStateMachine();
        if (luaL_dostring(L, chunk) == 0) return true;
        ADD_FAILURE() << lua_tostring(L, -1);
        lua_pop(L, 1);
        return false;
    }
    std::string lua_text(const char* global) {
        lua_State* L = session->lua.GetLuaStateMachine();
        lua_getglobal(L, global);
        // lua_tostring gives null for a global that is nil, which becomes an empty string here.
        // The text is copied before the pop because Lua may free the string once it is off the
        // stack.
        const char* text = lua_tostring(L, -1);
        std::string out = text != nullptr ? text : "";
        lua_pop(L, 1);
        return out;
    }
    // Compares whole texts, not parts of them, and looks at the first count entries of the table
    // only.
    bool warned(const std::string& text) const {
        const recent_text_table_s& t = GAchtungRecentTexts();
        for (std::uint32_t i = 0; i < t.count; ++i)
            if (text == t.texts[i]) return true;
        return false;
    }

    boardtest::atoms_c atoms;
    // Plain pointers to figures that atoms holds. A test that destroys the atoms itself must also
    // empty this list, or TearDown would pass dead figures to end_battle.
    std::vector<atom_c*> figures;
    // Held by unique_ptr so that a block keeps its address when the vector grows; the units point
    // straight at it.
    std::vector<std::unique_ptr<arena_actor_logic_params_s>> blocks;
};

TEST_F(UnitClientTest, SidesByTheFirstRuleThatApplies) {
    struct case_s {
        const char* what;
        std::uint32_t kind;
        std::uint32_t flags;
        std::vector<std::pair<const char*, std::int32_t>> script_data;
        bool pet;
        std::uint32_t with_bonus;
        std::uint32_t without_bonus;
    };
    // Listed from the strongest rule down: boss or enemy flag gives 4, an army stack its own side,
    // then the bonus rule, spirit or pet 1, plain script data, and 0 at the end. The argument of
    // get_belligerent switches the bonus rule. A bonus spirit without belligerent shows the
    // difference: with the rule on it stops there and answers 0, with it off it falls through to
    // the spirit rule and answers 1.
    const case_s cases[] = {
        {"a boss over its script data", CELL_ATOM_PAWN, CLIENT_FLAG_BOSS, {{"belligerent", 2}}, false, 4, 4},
        {"an enemy pawn", CELL_ATOM_PAWN, CLIENT_FLAG_ENEMY, {}, false, 4, 4},
        {"an army stack has its side", CELL_ATOM_CHESSPIECE, 0, {{"belligerent", 2}}, false, 8, 8},
        {"a bonus pawn: its belligerent", CELL_ATOM_PAWN, 0, {{"bonus", 1}, {"belligerent", 2}}, false, 2, 2},
        {"a bonus spirit without belligerent", CELL_ATOM_PAWN, CLIENT_FLAG_SPIRIT, {{"bonus", 1}}, false, 0, 1},
        {"a spirit", CELL_ATOM_PAWN, CLIENT_FLAG_SPIRIT, {{"belligerent", 4}}, false, 1, 1},
        {"the pet", CELL_ATOM_PAWN, 0, {{"belligerent", 4}}, true, 1, 1},
        {"script data", CELL_ATOM_PAWN, 0, {{"belligerent", 16}}, false, 16, 16},
        {"no rule", CELL_ATOM_PAWN, 0, {}, false, 0, 0},
    };
    // Each case takes a new unit, since flags and script data would otherwise carry over and let a
    // stronger rule hide the one being tested.
    for (const case_s& c : cases) {
        client_arena_actor_c* u = unit(c.kind, c.kind == CELL_ATOM_CHESSPIECE ? 8 : 0);
        u->flags |= c.flags;
        for (const auto& [key, value] : c.script_data) u->values.put(new servlib::storage_int_c(key, value));
        // The pet is battle-wide state, so it is set again in each pass, to null where the case
        // has none. Otherwise a pet from one case could still be known in the next.
        data->pet = c.pet ? u : nullptr;
        EXPECT_EQ(u->get_belligerent(true), c.with_bonus) << c.what;
        EXPECT_EQ(u->get_belligerent(false), c.without_bonus) << c.what;
    }
    data->pet = nullptr;
}

// The settings sit one level down, in arena_params, with script_data as a folder inside it. Labels
// are numbered from 1 in the definition and from 0 in the array, so repl_label2 lands in slot 1.
// Hooks and labels that are not given stay empty.
TEST_F(UnitClientTest, InitTakesTheScriptDataHooksAndLabels) {
    client_arena_actor_c* u = unit(CELL_ATOM_CHESSPIECE, 1);
    servlib::storage_folder_c definition("def");
    auto* params = new servlib::storage_folder_c("arena_params");
    auto* script = new servlib::storage_folder_c("script_data");
    script->add(new servlib::storage_int_c("belligerent", 2));
    params->add(script);
    params->add(new servlib::storage_str_c("ondamage", "hurt"));
    params->add(new servlib::storage_str_c("repl_label2", "two"));
    definition.add(params);
    u->init(&definition);
    EXPECT_EQ(u->values.get_int("belligerent"), 2);
    EXPECT_EQ(u->get_belligerent(), 1u);  // an army stack's own side comes first
    EXPECT_EQ(u->ondamage_script, "hurt");
    EXPECT_EQ(u->onmakedamage_script, "");
    EXPECT_EQ(u->replacement_labels[1], "two");
    EXPECT_EQ(u->replacement_labels[0], "");
}

// A function gets the damage and the second value and returns the new damage, with a new second
// value if it likes. The Lua helpers each trigger one way of reading that answer.
TEST_F(UnitClientTest, PostHitFunctionsRunLastFirstAndShapeTheHit) {
    ASSERT_TRUE(run(R"(
        function zero(d, s) return 0 end
        function neg(d, s) return -5 end
        function big(d, s) return 3000000 end
        function pair(d, s) return 3, 9 end
        function bad(d, s) return "x" end
        function add1(d, s) return d + 1, s end
        function twice(d, s) return d * 2, s end
        function args(d, s, a, t, n, p, b1, b0)
            seen = table.concat({string.format("%g", d), string.format("%g", s), tostring(a ~= nil), tostring(t ~= nil),
                                 string.format("%g", n), p,
                                 tostring(b1), tostring(b0)}, ",")
            return d
        end
    )"));
    client_arena_actor_c* attacker = unit(CELL_ATOM_CHESSPIECE, 1);
    client_arena_actor_c* target = unit(CELL_ATOM_CHESSPIECE, 4);
    struct case_s {
        const char* what;
        std::vector<const char*> functions;  // list order
        float damage, second;
        std::uint32_t flags;
        float damage_after, second_after;
        std::uint32_t flags_after;
    };
    // When no second value comes back, the old one is scaled by returned damage over old damage,
    // using the raw return before it is reshaped. For "neg" that is 4 * -5 / 10 = -2, while the
    // damage becomes 5. For "big" it is 4 * 3000000 / 10 = 1200000, while the damage becomes 0. An
    // old damage of 0 gives 0 instead of a division. In the last case twice makes 1 into 2 and
    // add1 makes that 3; list order would have given 4.
    const case_s cases[] = {
        {"nil second on damage 0", {"zero"}, 0.0f, 7.0f, 1, 0.0f, 0.0f, 1},
        {"nil second scales", {"zero"}, 10.0f, 4.0f, 1, 0.0f, 0.0f, 1},
        {"negative: its opposite, bit 0 cleared", {"neg"}, 10.0f, 4.0f, 3, 5.0f, -2.0f, 2},
        {"3000000: 0 and bit 2", {"big"}, 10.0f, 4.0f, 1, 0.0f, 1200000.0f, 5},
        {"a number second replaces", {"pair"}, 10.0f, 4.0f, 1, 3.0f, 9.0f, 1},
        {"no number: unchanged", {"bad"}, 10.0f, 4.0f, 1, 10.0f, 4.0f, 1},
        {"missing: unchanged", {"nosuch"}, 10.0f, 4.0f, 1, 10.0f, 4.0f, 1},
        {"the last entry first", {"add1", "twice"}, 1.0f, 0.0f, 1, 3.0f, 0.0f, 1},
    };
    for (const case_s& c : cases) {
        std::vector<posthit_entry_s> list;
        for (const char* f : c.functions) {
            posthit_entry_s e;
            e.function = f;
            list.push_back(e);
        }
        hit_info_s hit;
        hit.damage = c.damage;
        hit.rage = c.second;
        hit.flags = c.flags;
        client_arena_actor_c::do_posthit(hit, attacker, target, list, 3);
        EXPECT_FLOAT_EQ(hit.damage, c.damage_after) << c.what;
        EXPECT_FLOAT_EQ(hit.rage, c.second_after) << c.what;
        EXPECT_EQ(hit.flags, c.flags_after) << c.what;
    }
    // Both failures leave the hit as it was, so the warning is what tells them from a function
    // that changed nothing. A missing function and a result that is not a number give the same
    // text, with the function's name at the end.
    EXPECT_TRUE(warned("[do_posthit] LUA function execution failed: nosuch"));
    EXPECT_TRUE(warned("[do_posthit] LUA function execution failed: bad"));

    // The eight arguments; the stack as it was.
    lua_State* L = session->lua.GetLuaStateMachine();
    const int height = lua_gettop(L);
    posthit_entry_s e;
    e.function = "args";
    e.parameter = "p1";
    hit_info_s hit;
    hit.damage = 6.0f;
    hit.rage = 2.0f;
    // With flags 2, bit 1 is set and bit 0 is clear, so the last two script arguments must come
    // out as true, then false. Swapping them would show in the text.
    hit.flags = 2;
    client_arena_actor_c::do_posthit(hit, attacker, target, {e}, 4);
    EXPECT_EQ(lua_text("seen"), "6,2,true,true,4,p1,true,false");
    EXPECT_EQ(lua_gettop(L), height);
}

TEST_F(UnitClientTest, CriticalChance) {
    // The morale table is indexed with an offset of 5, so a morale of 2 reads entry 7. Both units
    // reach 2 through the modifier added below, from a base of 0, and so differ in side alone.
    arena_morale().levels[5 + 2].krit_prob = 1.5f;
    client_arena_actor_c* enemy = unit(CELL_ATOM_CHESSPIECE, 4);
    client_arena_actor_c* player = unit(CELL_ATOM_CHESSPIECE, 1);
    for (client_arena_actor_c* u : {enemy, player}) {
        param_modificator_desc_s desc;
        desc.set_name("cheer");
        desc.flat = 2;
        u->logic_params->add_modificator(PARAM_MORAL, desc);
    }
    // The out value is checked for the enemy, whose chance stays at the plain 7: the morale factor
    // of 1.5 shows up as 0.5 here without changing the returned chance.
    float out = 0.0f;
    EXPECT_EQ(enemy->get_krit_chance(out), 7);
    EXPECT_FLOAT_EQ(out, 0.5f);
    EXPECT_EQ(player->get_krit_chance(out), 7);  // no hero
    logic_unit_c hero(nullptr);
    session->hero = &hero;
    // The factor applies to the player's side once a hero exists: 7 * 1.5 = 10.5 gives 10. With
    // the base of 9 below, 9 * 1.5 = 13.5 gives 14. The pair is needed to pin the rounding, since
    // cutting off would give 13 for the second and rounding halves up would give 11 for the first.
    EXPECT_EQ(player->get_krit_chance(out), 10);  // 10.5, halves to even
    EXPECT_EQ(enemy->get_krit_chance(out), 7);
    player->logic_params->params[PARAM_KRIT].base = 9;
    EXPECT_EQ(player->get_krit_chance(out), 14);  // 13.5
    // The hero is a local of this test, so the session must let go of it before it is destroyed.
    session->hero = nullptr;
}

// The script receives the attacker's knock-out count, already raised for this one, then the target
// and the time the queued events still need. It stores them in a global for lua_text to read.
TEST_F(UnitClientTest, KnockOutRunsItsScriptBalancedAndEndsAnIdleMove) {
    ASSERT_TRUE(run(R"(
        function on_knockout(n, target, t)
            ko = string.format("%g,%s,%g", n, tostring(target ~= nil), t)
            return true
        end
    )"));
    client_arena_actor_c* attacker = unit(CELL_ATOM_CHESSPIECE, 1);
    client_arena_actor_c* target = unit(CELL_ATOM_CHESSPIECE, 4);
    lua_State* L = session->lua.GetLuaStateMachine();
    const int height = lua_gettop(L);
    // Running the script may enter Lua contexts of several kinds. The depths are taken beforehand
    // and compared one by one afterwards, so a context that is entered and not left is reported by
    // its index.
    const lua_context_e kinds[] = {lua_context_e::PARAM_BLOCK, lua_context_e::LOGIC, lua_context_e::AU,
                                   lua_context_e::ATTACK};
    std::vector<std::size_t> depths;
    for (lua_context_e k : kinds) depths.push_back(session->lua.depth(k));

    attacker->on_knockout(target, nullptr);
    EXPECT_EQ(lua_text("ko"), "1,true,0");
    EXPECT_EQ(attacker->logic_params->knockouts, 1);
    EXPECT_EQ(lua_gettop(L), height);
    for (std::size_t i = 0; i < depths.size(); ++i) EXPECT_EQ(session->lua.depth(kinds[i]), depths[i]) << i;
    EXPECT_TRUE(arena->running_events.empty());  // ended without a move-done event

    // With events queued the script sees how long they still take.
    arena->add_move_event(std::make_unique<move_event_time_return_s>(2.5f, nullptr));
    // The count goes on from the first call, giving 2, and the time is the 2.5 of the event just
    // queued.
    attacker->on_knockout(target, nullptr);
    EXPECT_EQ(lua_text("ko"), "2,true,2.5");
}

TEST_F(UnitClientTest, TimeReturnTakesTheTotemsAndMarksAway) {
    client_arena_actor_c* u = unit(CELL_ATOM_PAWN);
    arena_actor_logic_params_s& block = *u->logic_params;
    std::vector<std::unique_ptr<item_builder_c>> spells;
    // Two of these names are there to be spared. "totemic" begins like a totem but lacks the
    // underscore, so it guards against a match on "totem" alone, and "haste" is unrelated.
    for (const char* name : {"haste", "totem_life", "totem_death", "totemic"}) {
        servlib::block_par_c definition;
        definition.add_block(u"params");
        spells.push_back(std::make_unique<item_builder_c>(name, &definition));
        block.add_spell(spells.back().get(), 3, 0);
    }
    // The marks are matched by more than their exact names, as "shroud_2" and "totem_life_x" must
    // go as well. "keep" appears both here and among the script values, to show that neither list
    // is simply emptied.
    for (const char* name : {"defenseup", "shroud_2", "blood_rune", "totem_life_x", "keep"}) {
        param_modificator_desc_s desc;
        desc.set_name(name);
        desc.flat = 1;
        block.add_modificator(PARAM_DEFENSE, desc);
    }
    for (const char* key : {"shroud", "totem_life", "keep"}) u->values.put(new servlib::storage_int_c(key, 1));

    // The event is executed directly, without going through the arena's queue, so its delay plays
    // no part.
    move_event_time_return_s event(0.0f, u);
    event.execute(arena.get());
    std::vector<std::string> left;
    for (const auto& s : block.spells) left.push_back(s->spell->name().c_str());
    EXPECT_EQ(left, (std::vector<std::string>{"haste", "totemic"}));
    EXPECT_TRUE(block.has_modificator("keep"));
    for (const char* gone : {"defenseup", "shroud_2", "blood_rune", "totem_life_x"})
        EXPECT_FALSE(block.has_modificator(gone)) << gone;
    EXPECT_EQ(u->values.find_item("shroud"), nullptr);
    EXPECT_EQ(u->values.find_item("totem_life"), nullptr);
    EXPECT_NE(u->values.find_item("keep"), nullptr);
    // The block's spell entries refer to item builders owned by this test, while the block itself
    // would live until TearDown. It is therefore destroyed here, and the unit's pointer to it is
    // cleared first so that it does not dangle.
    u->logic_params = nullptr;
    blocks.clear();  // before the spells' definitions go

    // A unit gone first: nothing happens.
    auto* pending = new move_event_time_return_s(0.0f, u);
    // held owns the event and pending is just a view of it. The event is made while the unit is
    // alive and executed after the unit is destroyed, so it has to notice that its unit is gone
    // and not use the stored pointer.
    std::unique_ptr<move_event_s> held(pending);
    for (atom_c* a : figures) a->set_location(nullptr);
    // Emptied before the atoms are destroyed, so that TearDown has no dead figures to work on.
    figures.clear();
    atoms.clear();
    pending->execute(arena.get());
}

TEST_F(UnitClientTest, FlyingNumbers) {
    // The number gets a space on both sides, and a negative one keeps its sign.
    EXPECT_EQ(move_event_cure_numbers_s::number_text(-7), u" -7 ");
    EXPECT_EQ(move_event_cure_numbers_s::number_text(12), u" 12 ");
    auto ui = std::make_unique<ffo_ui_c>();
    // The UI object passes to core below. This pointer stays good for reading the records until
    // TearDown resets core->ui.
    ffo_ui_c* shown = ui.get();
    core->ui = std::move(ui);
    SetGameUiExists(true);
    client_arena_actor_c* u = unit(CELL_ATOM_CHESSPIECE, 1);
    u->position[0] = 3.0f;
    u->position[2] = 5.0f;
    move_event_cure_numbers_s(0.0f, u, 12).execute(arena.get());
    ASSERT_EQ(shown->shown.size(), 1u);
    EXPECT_EQ(shown->shown[0].kind, 12);
    EXPECT_EQ(shown->shown[0].name, "FFO_FLYING_UP_TEXT");
    EXPECT_EQ(shown->shown[0].text, u" 12 ");
    EXPECT_EQ(shown->shown[0].config, "ffo_config");
    EXPECT_FLOAT_EQ(shown->shown[0].anchor[0], 3.0f);
    EXPECT_FLOAT_EQ(shown->shown[0].anchor[2], 5.0f);
    // Hidden highlights: no number.
    shown->flag_word |= game_ui_port_c::kNoHighlights;
    move_event_cure_numbers_s(0.0f, u, 3).execute(arena.get());
    EXPECT_EQ(shown->shown.size(), 1u);
    SetGameUiExists(false);
}

// An animated unit figure whose "dead" animation exists when told.
class uc_figure_c final : public atom_animated_c {
public:
    explicit uc_figure_c(const atom_create_params_s& params) : atom_animated_c(params, false) { kind_ = 12; }
    void takt(float, bool) override {}
    void update_info() override {}
    void start(std::uint32_t) override {}
    // The name is recorded before the answer is given, so a request for an animation that does not
    // exist is still seen in played.
    bool play_animation(const char* name, bool, bool) override {
        played.emplace_back(name);
        return has_dead && std::strcmp(name, "dead") == 0;
    }
    bool has_dead = false;
    std::vector<std::string> played;
};

// Run once with the animation and once without: the answer of on_dead follows play_animation,
// while leaving the carrier and dropping the carried unit must happen in both cases.
TEST_F(UnitClientTest, DeathLeavesCarrierAndCarriedAndAnswersTheDeadAnimation) {
    for (const bool has_dead : {true, false}) {
        auto figure = std::make_unique<uc_figure_c>(atom_create_params_s{});
        figure->has_dead = has_dead;
        auto owned = std::make_unique<client_chesspiece_c>(figure.get());
        client_chesspiece_c* dying = owned.get();
        // The figure now owns the client, and both go at the end of the pass while the carrier
        // lives on until TearDown. By then the carrier must no longer list the dying unit.
        figure->set_client(std::move(owned));
        client_arena_actor_c* carrier = unit(CELL_ATOM_CHESSPIECE, 1);
        client_arena_actor_c* before = unit(CELL_ATOM_CHESSPIECE, 1);
        client_arena_actor_c* carried = unit(CELL_ATOM_CHESSPIECE, 1);
        carrier->attach_unit(before);
        carrier->attach_unit(dying);
        // A third unit puts the dying one in the middle of the list. Its removal must close the
        // gap and leave the first and third, in that order.
        carrier->attach_unit(unit(CELL_ATOM_CHESSPIECE, 1));
        dying->attach_unit(carried);
        EXPECT_EQ(dying->on_dead(), has_dead);
        EXPECT_EQ(figure->played, std::vector<std::string>{"dead"});
        EXPECT_EQ(dying->carrier, nullptr);
        ASSERT_EQ(carrier->attached_units.size(), 2u);
        EXPECT_EQ(carrier->attached_units[0], before);  // order kept
        EXPECT_EQ(carried->carrier, nullptr);
        EXPECT_TRUE(dying->attached_units.empty());
    }
    // A figure that is not animated: fatal.
    client_arena_actor_c* plain = unit(CELL_ATOM_CHESSPIECE, 1);
    fataltest::expect_fatal("not animated", [&] { plain->on_dead(); });
}

// A dying piece's effects go through the port: its spells and their
// bonuses end; a client that is no battle unit is left alone.
TEST_F(UnitClientTest, DroppedEffectsEndTheSpellsAndTheirBonuses) {
    client_arena_actor_c* u = unit(CELL_ATOM_CHESSPIECE, 1);
    arena_actor_logic_params_s& block = *u->logic_params;
    // The value before any bonus. The test returns to it at the end instead of to a fixed number,
    // so it does not depend on what load sets.
    const std::int32_t defense = block.params[PARAM_DEFENSE].effective();
    servlib::block_par_c definition;
    definition.add_block(u"params");
    item_builder_c haste("haste", &definition);
    block.add_spell(&haste, 3, 0);
    param_modificator_desc_s desc;
    // The name ties the bonus to the spell: it begins with the spell's name, followed by "@".
    // Dropping the spell has to take the bonus along, bringing defense from +4 back to its start.
    desc.set_name("haste@par@1");  // the spell's own bonus
    desc.flat = 4;
    block.add_modificator(PARAM_DEFENSE, desc);
    ASSERT_EQ(block.spells.size(), 1u);
    ASSERT_EQ(block.params[PARAM_DEFENSE].effective(), defense + 4);
    client_c plain;
    arena_port().drop_effects(&plain);
    arena_port().drop_effects(u);
    EXPECT_TRUE(block.spells.empty());
    EXPECT_EQ(block.params[PARAM_DEFENSE].effective(), defense);
}

TEST_F(UnitClientTest, CellsOfAUnitBetweenTwo) {
    client_arena_actor_c* u = unit(CELL_ATOM_CHESSPIECE, 1);
    chesscell_c* a = cell(0);
    // The second argument leaves a itself out of the search; otherwise the nearest cell to its own
    // centre would be a.
    chesscell_c* b = arena->board->get_nearest_cell(a->centre, a);
    ASSERT_NE(b, nullptr);
    const float size = arena->board->cell_size;
    // The distance between the two centres on the ground, from x and z. It turns offsets given in
    // cell sizes into shares of the way.
    const float gap = std::sqrt((b->centre[0] - a->centre[0]) * (b->centre[0] - a->centre[0]) +
                                (b->centre[2] - a->centre[2]) * (b->centre[2] - a->centre[2]));
    ASSERT_GT(size, 0.0f);
    struct case_s {
        const char* what;
        float along;  // share of the way from a to b
        chesscell_c* first;
        chesscell_c* second;
    } cases[] = {
        {"on the centre", 0.0f, a, nullptr},
        {"closer by more than half a cell", 0.5f - 0.3f * size / gap, a, nullptr},
        {"closer by less than half a cell", 0.5f - 0.2f * size / gap, a, b},
        {"past the middle", 0.6f, b, a},
    };
    for (const case_s& c : cases) {
        for (int i = 0; i < 3; ++i) u->position[i] = a->centre[i] + (b->centre[i] - a->centre[i]) * c.along;
        chesscell_c* first = nullptr;
        chesscell_c* second = cell(3);  // must be overwritten
        u->get_cells(first, second);
        EXPECT_EQ(first, c.first) << c.what;
        EXPECT_EQ(second, c.second) << c.what;
        EXPECT_EQ(u->get_cell(), c.first) << c.what;  // the nearest alone
        // The run-sequence brain walks from these cells (the port's answer),
        // not from a cell the unit's move already booked elsewhere.
        cell(5)->atom = figures.back();
        EXPECT_EQ(arena_port().unit_cell(u, false), c.first) << c.what;
        EXPECT_EQ(arena_port().unit_cell(u, true), c.second) << c.what;
        cell(5)->atom = nullptr;
    }
    // No battle unit, or a unit off an arena: no cell.
    client_c plain;
    EXPECT_EQ(arena_port().unit_cell(&plain, false), nullptr);
    // Off the arena the port answers with null, while the unit's own get_cells and get_cell,
    // checked below, end in a fatal error. Callers that cannot be sure of the arena have to go
    // through the port.
    figures.back()->set_location(nullptr);
    EXPECT_EQ(arena_port().unit_cell(u, false), nullptr);
    // Off an arena: fatal.
    figures.back()->set_location(nullptr);
    fataltest::expect_fatal("off an arena", [&] {
        chesscell_c* first = nullptr;
        chesscell_c* second = nullptr;
        u->get_cells(first, second);
    });
    fataltest::expect_fatal("off an arena", [&] { (void)u->get_cell(); });
}

// The block is declared before the clients that point to it, so it outlives them. No figure or
// arena is involved: healing works on the block alone.
TEST_F(UnitClientTest, ADetachedUnitReadsItsOutsideBlockAndHealsIt) {
    arena_actor_logic_params_s outside;
    outside.load(12, nullptr, 4, 2, false, "orc");
    outside.params[PARAM_HEALTH].base = 10;
    outside.top_health = 3;
    client_arena_actor_c detached(&outside, "orc");
    EXPECT_EQ(detached.atom, nullptr);
    EXPECT_EQ(detached.logic_params, &outside);
    EXPECT_EQ(client_arena_actor_c::get_unit_name(&detached), "orc");
    detached.heal(4);
    EXPECT_EQ(outside.top_health, 7);
    // 7 + 50 is cut to the health of 10. The surplus does not bring back stack members, which is
    // why the count is checked to be still 4.
    detached.heal(50);
    EXPECT_EQ(outside.top_health, 10);  // not past the maximum
    EXPECT_EQ(outside.count, 4);
    // The display unit is one: the same block, its numbers carried.
    std::unique_ptr<client_arena_actor_c> shown = make_display_arena_unit(&outside, "orc");
    EXPECT_EQ(shown->logic_params, &outside);
    EXPECT_EQ(shown->count, 4);
    // With neither block nor name, healing does nothing and the name reads as empty text.
    client_arena_actor_c empty(nullptr, nullptr);
    empty.heal(5);  // no block: nothing
    EXPECT_EQ(client_arena_actor_c::get_unit_name(&empty), "");
}

}  // namespace
