#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/lua/lua_api.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/actions/switch_location_action.h"
#include "game/arena/arena_belligerent.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_attack.h"
#include "game/arena/arena_commands.h"
#include "game/arena/arena_location.h"
#include "game/arena/chesscell.h"
#include "game/arena/arena_turns.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/battle_end.h"
#include "game/arena/client_arena_actor.h"
#include "game/arena/win_bonus.h"
#include "game/atoms/client_hero.h"
#include "game/army/item_builder.h"
#include "game/attacks/attack_lua_units.h"
#include "game/attacks/attack_moveattack.h"
#include "game/atoms/atom_box.h"
#include "game/atoms/atom_hollow.h"
#include "game/atoms/atom_throwable.h"
#include "game/atoms/atom_pawn.h"
#include "game/atoms/atom_registry.h"
#include "game/attacks/attack_respawn.h"
#include "game/attacks/attack_scripted.h"
#include "game/attacks/attack_spirit.h"
#include "game/attacks/attack_throw.h"
#include "game/arena/client_spirit.h"
#include "game/arena/combat_values.h"
#include "game/arena/arena_screen_state.h"
#include "game/atoms/atom_spirit.h"
#include <sstream>
#include "game/attacks/attack_set_support.h"
#include "game/atoms/arena_port.h"
#include "game/atoms/anim_desc.h"
#include "game/atoms/atom_animated.h"
#include "game/atoms/brain.h"
#include "game/atoms/brain_run_anim_seq.h"
#include "game/atoms/client.h"
#include "game/core/core_hooks.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/core/settings.h"
#include "game/location/location_map.h"
#include "game/logic/actor.h"
#include "game/logic/army.h"
#include "game/logic/battle_port.h"
#include "game/logic/item_templates.h"
#include "game/army/item_use.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/msg_inpool.h"
#include "tests/game/arena/blow_attack.h"
#include "tests/game/arena/sample_battle_rig.h"
#include "tests/game/arena/item_templates_fixture.h"
#include "tests/game/atoms/atom_fixture.h"

namespace {

// ---- the rules ---------------------------------------------------------------------------------

TEST(BattleEndRules, CompensationRoundsUpToTheNextHundred) {
    struct case_s {
        std::int64_t total;
        std::optional<float> factor;
        std::int32_t paid;
    };
    const case_s cases[] = {
        {250, 0.5f, 200},    // 125 -> 200
        {0, 0.5f, 100},      // 0 -> 1 -> 100
        {1000, 0.7f, 700},   // 0.7f x 1000 is 699.99998: 699 -> 700
        {300, std::nullopt, 300},
        {300, 1.0f, 300},
        {101, std::nullopt, 200},
        {5000000000LL, 1.0f, 2147483600},  // beyond 32 bits: the last multiple of 100 below the limit
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.total);
        EXPECT_EQ(compensation_amount(c.total, c.factor), c.paid);
    }
    // The product is not rounded to a float: 0.7f x 1000.0f truncates to 699.
    EXPECT_EQ(compensation_amount(1000, 0.7f) - 100, 600);
}

TEST(BattleEndRules, FactorsAreDecimalTextWithOnePoint) {
    struct case_s {
        const char16_t* text;
        std::optional<float> factor;
    };
    const case_s cases[] = {
        {u"0.5", 0.5f}, {u"-0.25", -0.25f}, {u"7", 7.0f}, {u"1.2.3", std::nullopt},
        {u"0,5", std::nullopt}, {u"", std::nullopt}, {u"-", std::nullopt}, {u"1-", std::nullopt},
    };
    for (const case_s& c : cases) {
        const std::u16string text(c.text);
        const std::optional<float> got = parse_compensation_factor(text.c_str(), static_cast<std::uint32_t>(text.size()));
        EXPECT_EQ(got.has_value(), c.factor.has_value()) << std::string(text.begin(), text.end());
        if (got && c.factor) {
            EXPECT_FLOAT_EQ(*got, *c.factor);
        }
    }
}

TEST(BattleEndRules, WinStreak) {
    struct case_s {
        std::optional<std::int32_t> wins;
        bool victory;
        std::int32_t after;
    };
    const case_s cases[] = {
        {3, false, 0}, {0, false, -1}, {-3, false, -4}, {-2, true, 0},
        {4, true, 5},  {0, true, 1},   {std::nullopt, true, 1}, {std::nullopt, false, -1},
    };
    for (const case_s& c : cases) EXPECT_EQ(win_streak_after(c.wins, c.victory), c.after);
}

TEST(BattleEndRules, ResultFormByLostTypesAndEnemyHero) {
    battle_losses_s five;
    five.kinds_lost[0] = 5;
    five.kinds_lost[1] = 5;
    battle_losses_s six_own = five;
    six_own.kinds_lost[1] = 6;
    battle_losses_s six_enemy = five;
    six_enemy.kinds_lost[0] = 6;
    EXPECT_EQ(battle_result_form(true, five, false), "victory_few");
    EXPECT_EQ(battle_result_form(false, five, false), "lose_few");
    EXPECT_EQ(battle_result_form(true, six_own, false), "victory_many");
    EXPECT_EQ(battle_result_form(false, six_enemy, false), "lose_many");
    EXPECT_EQ(battle_result_form(true, six_enemy, true), "victory_many_hero");
    EXPECT_EQ(battle_result_form(false, five, true), "lose_few");
}

TEST(BattleLosses, LinesMergeByUnitNameHeroSideFirst) {
    battle_armies_s before;
    battle_armies_s after;
    const auto put = [](battle_armies_s::entry_s* half, int i, const char* name, std::int32_t count) {
        half[i].name = name;
        half[i].count = count;
    };
    put(before.allies, 0, "knight", 10);
    put(after.allies, 0, "knight", 7);
    put(before.allies, 1, "archer", 5);
    put(after.allies, 1, "archer", 5);  // no loss: no line
    put(before.allies, 2, "knight", 4);
    put(after.allies, 2, "knight", 0);
    put(before.allies, 3, "ghost", 2);
    put(after.allies, 3, "ghost", 3);  // grew: no line
    put(before.enemies, 2, "orc", 9);
    put(before.enemies, 5, "imp", 1);
    put(after.enemies, 5, "imp", 0);
    battle_losses_s losses;
    losses.add_losses(before, after);
    EXPECT_EQ(losses.kinds_lost[1], 1);
    EXPECT_EQ(losses.units.allies[0].name, "knight");
    EXPECT_EQ(losses.units.allies[0].count, 7);  // 3 + 4
    EXPECT_EQ(losses.kinds_lost[0], 2);
    EXPECT_EQ(losses.units.enemies[0].name, "orc");
    EXPECT_EQ(losses.units.enemies[0].count, 9);
    EXPECT_EQ(losses.units.enemies[1].name, "imp");
    EXPECT_EQ(losses.units.enemies[1].count, 1);
    EXPECT_TRUE(losses.units.enemies[2].name.empty());
}

// ---- a battle to decide and end ------------------------------------------------------------------

using battlerig::end_atom_c;

// Item scripts and the item notification, noted.
class end_templates_c final : public item_template_if_c {
public:
    end_templates_c() { set_item_templates(this); }
    ~end_templates_c() override { set_item_templates(nullptr); }
    item_use_ctx_s* make_use_context(void*, logic_unit_c* owner, std::uint32_t value) override {
        contexts.push_back(std::make_unique<item_use_ctx_s>(owner, nullptr, static_cast<std::int32_t>(value), true, 1));
        return contexts.back().get();
    }
    void free_use_context(item_use_ctx_s*) override {}
    const item_builder_c* find(const char* name) const override {
        const auto it = known.find(name);
        return it != known.end() ? it->second.get() : nullptr;
    }
    void add(const char* name) {
        servlib::block_par_c block;
        known[name] = std::make_unique<item_builder_c>(name, &block);
    }
    // Plain counters: the entry's "count".
    const char* name(const item_builder_c* item) const override { return item->name().c_str(); }
    std::int32_t kind(const item_builder_c*) const override { return item_kind_counter; }
    bool has_counter(const item_builder_c*) const override { return true; }
    std::int32_t get_counter(const item_builder_c*, const servlib::storage_folder_c& entry,
                             std::int32_t index) const override {
        return index == 0 ? entry.get_int("count", 0) : 0;
    }
    void set_counter(item_counter_change_s& record, logic_unit_c*, const item_builder_c*,
                     servlib::storage_folder_c& entry, std::int32_t value, std::int32_t index, bool) const override {
        record = item_counter_change_s{};
        if (index != 0) return;
        entry.remove_all("count");
        entry.put(new servlib::storage_int_c("count", value));
    }
    servlib::storage_folder_c* make_entry(const item_builder_c* item, logic_unit_c*, std::int32_t, bool) const override {
        return new servlib::storage_folder_c(item->name().c_str());
    }
    void run_item_scripts(std::int32_t kind, logic_unit_c* unit, void*) const override {
        if (kind == 4) {
            runs.push_back(std::string("bfight:") + (unit != nullptr ? unit->name().c_str() : "none"));
            return;
        }
        runs.push_back(kind == 5 ? "afight" : kind == 6 ? "aafight" : "?");
    }
    void run_apacify(item_use_ctx_s& context, void*) const override {
        runs.push_back("apacify:" + std::to_string(context.id));
    }
    std::map<std::string, std::unique_ptr<item_builder_c>> known;
    std::vector<std::unique_ptr<item_use_ctx_s>> contexts;
    mutable std::vector<std::string> runs;
};

class BattleEndTest : public ::testing::Test, protected battlerig::battle_rig_c {
protected:
    void SetUp() override { set_up(); }
    void TearDown() override { tear_down(); }
};

// ---- the decision --------------------------------------------------------------------------------

TEST_F(BattleEndTest, BothSidesGoneInOneActionIsADefeat) {
    // The last blow killed both stacks.
    stack(1, 1, 0, 0, "knight");
    stack(4, 1, 0, 0, "orc");
    ASSERT_TRUE(data->check_battle_over());
    EXPECT_EQ(data->outcome, ARENA_OUTCOME_DEFEAT);
    EXPECT_DOUBLE_EQ(remaining(1), 1.0);
    EXPECT_EQ(data->battle_over, 1);
    EXPECT_NE(arena_screen_state().flags & ARENA_SCREEN_END_SHOWN, 0u);
    EXPECT_EQ(data->enemy_army_gone, 1);  // no orc of an army slot stands
    // Shown once: the next check decides nothing.
    EXPECT_FALSE(data->check_battle_over());
}

TEST_F(BattleEndTest, VictoryAddsTheRageOnlyWhenThereIsSome) {
    end_templates_c items;
    items.add("rage");
    for (std::int32_t rage : {0, 7}) {
        SCOPED_TRACE(rage);
        arena_screen_state() = arena_screen_state_s{};
        data->units.clear();
        const std::int32_t had = session->hero->item_count_by_name("rage");
        stack(1, 1, 5, 10, "knight");
        stack(4, 1, 3, 0, "orc");
        data->last_rage = rage;
        ASSERT_TRUE(data->check_battle_over());
        EXPECT_EQ(data->outcome, ARENA_OUTCOME_VICTORY);
        EXPECT_EQ(session->hero->item_count_by_name("rage") - had, rage);
    }
}

TEST_F(BattleEndTest, GilfordsPhaseChangeRunsOnlyWhileHeIsTheLastHostileUnit) {
    script("calls = 0 function gilford_boss_to_phase_2() calls = calls + 1 return true end");
    struct case_s {
        const char* name;
        std::int32_t phase;  // 0: no entry
        bool other_enemy;
        int calls;
    };
    const case_s cases[] = {
        {"gilford", 1, false, 1},
        {"gilford", 2, false, 0},
        {"gilford", 0, false, 0},
        {"gilford", 1, true, 0},
        {"giford", 1, false, 0},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.phase) + (c.other_enemy ? " +orc" : ""));
        script("calls = 0");
        arena_screen_state() = arena_screen_state_s{};
        data->units.clear();
        stack(1, 1, 5, 10, "knight");
        client_pawn_c* boss = pawn(c.name, 50, CLIENT_FLAG_MUST_DIE);
        if (c.phase != 0) boss->values.put(new servlib::storage_int_c("giford_phase", c.phase));
        data->boss = boss;
        if (c.other_enemy) stack(4, 2, 1, 5, "orc");
        EXPECT_FALSE(data->check_battle_over());  // the boss still stands
        lua_State* L = session->lua.GetLuaStateMachine();
        lua_getglobal(L, "calls");
        EXPECT_EQ(static_cast<int>(lua_tonumber(L, -1)), c.calls);
        lua_pop(L, 1);
        data->boss = nullptr;
    }
}

TEST_F(BattleEndTest, PetEmotionsPlayByChance) {
    auto figure_atom = std::make_unique<end_atom_c>(CELL_ATOM_PAWN);
    auto figure = std::make_unique<client_pawn_c>(figure_atom.get());
    data->pet_figure = figure.get();
    servlib::block_par_c* block = game_config().config_table().add_block(u"petemotions");
    block->set_par(u"11", u"dance,100");
    block->set_par(u"12", u"sulk,0");
    block->set_par(u"5", u"wag,100");
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(data->play_pet_emotion(11));
        EXPECT_FALSE(data->play_pet_emotion(12));
    }
    EXPECT_EQ(figure_atom->played, std::vector<std::string>(20, "dance"));
    EXPECT_FALSE(data->play_pet_emotion(7));  // not listed
    ui->screen.may_react = false;
    EXPECT_FALSE(data->play_pet_emotion(5));  // the screen says no
    EXPECT_TRUE(data->play_pet_emotion(11));  // victory and defeat never ask
    ui->shown = false;
    EXPECT_FALSE(data->play_pet_emotion(11));  // no battle screen
    data->pet_figure = nullptr;
}

TEST_F(BattleEndTest, NameIndexAddAppendsOnce) {
    std::vector<std::string> list = {"enemy_face"};
    EXPECT_EQ(name_index_add(list, "enemy_mana"), 1);
    EXPECT_EQ(name_index_add(list, "enemy_mana"), 1);
    EXPECT_EQ(name_index_add(list, "enemy_face"), 0);
    EXPECT_EQ(list, (std::vector<std::string>{"enemy_face", "enemy_mana"}));
}

// ---- the end ---------------------------------------------------------------------------------

TEST_F(BattleEndTest, DefeatWithALivingOwnUnitLogsBothLinesAndSettles) {
    unit_type("knight", "10", "2");
    unit_type("orc", "5", "1");
    stack(1, 1, 5, 10, "knight");
    client_chesspiece_c* ooc = stack(1, 2, 4, 0, "knight");
    (void)ooc;
    stack(4, 1, 9, 10, "orc");
    data->record_armies_before();
    data->armies_before.allies[1].count = 8;  // the second stack had lost 4 before
    data->round = 6;
    data->outcome = ARENA_OUTCOME_DEFEAT;
    data->finish_battle(1);
    EXPECT_EQ(ui->screen.lines, (std::vector<std::string>{"<label=battle_end_ooc>", "<label=battle_end_lose>"}));
    EXPECT_EQ(ui->forms, std::vector<std::string>{"lose_few"});
    EXPECT_EQ(runs_of(ui->calls, "fight_lose"), std::vector<std::string>{"fight_lose(6)"});
    EXPECT_EQ(stat("battles_loose"), 1);
    EXPECT_EQ(stat("battles_count"), 1);
    EXPECT_EQ(stat("own_units_dead"), 4);
    EXPECT_EQ(stat("own_units_leadership"), 8);
    ASSERT_NE(data->win_bonus, nullptr);
    EXPECT_EQ(data->win_bonus->outcome, WIN_BONUS_DEFEAT);
    ASSERT_EQ(ui->queued.size(), 1u);
    // The default dialog closed at once: the defeat exit is armed.
    EXPECT_DOUBLE_EQ(remaining(4), 0.001);
    EXPECT_EQ(stat("wins"), -1);
}

TEST_F(BattleEndTest, VictoryCountsLossesAndChoosesTheForm) {
    unit_type("knight", "10", "2");
    unit_type("orc", "5", "3");
    unit_type("troll", "50", "20", true);
    stack(1, 1, 5, 10, "knight");
    stack(4, 1, 6, 10, "orc");
    stack(4, 2, 1, 10, "troll");
    stack(4, 3, 4, 10, "wisp");  // no definition: counted only by name
    data->record_armies_before();
    for (client_arena_actor_c* u : data->units)
        if (u->get_belligerent() == 4) u->logic_params->count = 0, u->logic_params->top_health = 0;
    data->outcome = ARENA_OUTCOME_VICTORY;
    script("won = '' function bonus_script() won = 'ran' end");
    arena->boscript = "bonus_script";
    data->finish_battle(1);
    EXPECT_EQ(ui->forms, std::vector<std::string>{"victory_few"});
    EXPECT_EQ(ui->screen.lines, std::vector<std::string>{"<label=battle_end_win>"});
    EXPECT_EQ(stat("clear_wins"), 1);
    EXPECT_EQ(stat("enemy_units_killed"), 7);       // 6 orcs + 1 troll; the wisps are unknown
    EXPECT_EQ(stat("enemy_units_leadership"), 38);  // 6 x 3 + 20
    EXPECT_EQ(stat("bosses_defeated"), 1);
    EXPECT_EQ(ui->stat_get_in("units_killed", "wisp"), 4);
    EXPECT_EQ(ui->stat_get_in("units_killed", "orc"), 6);
    EXPECT_EQ(ui->info_container("bns") != nullptr, true);
    lua_State* L = session->lua.GetLuaStateMachine();
    lua_getglobal(L, "won");
    EXPECT_STREQ(lua_tostring(L, -1), "ran");
    lua_pop(L, 1);
    // Settled at once by the default dialog: streak, won battles, the exit.
    EXPECT_EQ(stat("wins"), 1);
    EXPECT_DOUBLE_EQ(remaining(2), 0.001);
    EXPECT_EQ(data->win_bonus, nullptr);
    EXPECT_EQ(core->fights_won, 1u);
    EXPECT_EQ(core->fights, 1u);
}

TEST_F(BattleEndTest, SixLostTypesOrAHeroLedEnemyChangeTheVictoryForm) {
    const char* types[] = {"a1", "a2", "a3", "a4", "a5", "a6"};
    stack(1, 1, 5, 10, "knight");
    for (int i = 0; i < 6; ++i) stack(4, i + 1, 2, 0, types[i]);
    data->record_armies_before();
    for (client_arena_actor_c* u : data->units)
        if (u->get_belligerent() == 4) u->logic_params->count = 0;
    data->outcome = ARENA_OUTCOME_VICTORY;
    data->finish_battle(1);
    EXPECT_EQ(ui->forms, std::vector<std::string>{"victory_many"});
}

TEST_F(BattleEndTest, HeroLedEnemyOpensTheHeroVariant) {
    logic_unit_c* enemy = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "army"));
    enemy->set_var_int(".ehero", 42);
    session->actor_list.push_back(std::make_unique<actor_c>(42));
    data->enemy_unit = enemy;
    stack(1, 1, 5, 10, "knight");
    stack(4, 1, 3, 10, "orc");
    data->record_armies_before();
    data->units.back()->logic_params->count = 0;
    data->outcome = ARENA_OUTCOME_VICTORY;
    data->finish_battle(1);
    EXPECT_EQ(ui->forms, std::vector<std::string>{"victory_few_hero"});
    EXPECT_EQ(stat("enemy_heroes_killed"), 1);
}

TEST_F(BattleEndTest, SettlementPaysCompensationAndKeepsTheStreak) {
    end_templates_c items;
    items.add("money");
    unit_type("knight", "25", "2");
    game_config().config_table().set_par(u"compensation_pay_limit", u"1");
    game_config().config_table().set_par(u"i_wanna_compensation_for_my_army_defeated_k", u"0.5");
    game_config().config_table().set_par(u"compensation_after_limit_reached", u"0.7");
    data->armies_before.allies[0] = {"knight", 10};  // worth 250
    data->armies_before.allies[3] = {"knight", 0};   // no count: nothing
    data->armies_before.allies[4] = {"nobody", 9};   // no definition: nothing
    ui->stat_set("wins", 3);
    data->settle_battle(false, false);
    EXPECT_EQ(session->hero->get_var_int("compensation_for_lose"), 200);
    EXPECT_EQ(session->hero->get_var_int("compensation_pay_times"), 1);
    EXPECT_EQ(session->hero->item_count_by_name("money"), 200);
    EXPECT_EQ(stat("wins"), 0);
    EXPECT_DOUBLE_EQ(remaining(4), 0.001);
    // The limit reached: the other factor, and the count stays.
    data->armies_before.allies[0] = {"knight", 40};  // worth 1000: 699 -> 700
    data->settle_battle(false, false);
    EXPECT_EQ(session->hero->get_var_int("compensation_for_lose"), 700);
    EXPECT_EQ(session->hero->get_var_int("compensation_pay_times"), 1);
    EXPECT_EQ(stat("wins"), -1);
    // A defeat with the "@tdf" flag shows the splash instead.
    data->tdf = 1;
    data->settle_battle(false, false);
    EXPECT_DOUBLE_EQ(remaining(3), 0.001);
    EXPECT_EQ(ui->pacified_cleared, 3);
    // The splash opens once: a second countdown finds it open.
    data->finish_battle(3);
    data->finish_battle(3);
    EXPECT_EQ(ui->forms, std::vector<std::string>{"splash_defeat"});
}

TEST_F(BattleEndTest, TheRewardContainerShowsItsPossessionsAndGivesThemToTheHeroOnce) {
    end_templates_c items;
    items.add("money");
    items.add("crystals");
    items.add("experience");
    auto* bonus = new win_arena_bouns_s(WIN_BONUS_VICTORY, data->armies_before, data->armies_after);
    bonus->label = "won_label";
    bonus->exp_gained = 40;
    bonus->reward_unit->item_add_amount_by_name("money", 250);
    bonus->reward_unit->item_add_amount_by_name("crystals", 3);
    ASSERT_EQ(bonus->reward_unit->possessions_count(), 2);
    const auto text_of = [&](const char* tag) {
        const servlib::storage_wstr_t t = bonus->text(tag);
        return std::string(t.c_str(), t.c_str() + t.length());
    };
    // One count per possession, in the reward unit's order.
    std::vector<std::string> counts{text_of("itemc0"), text_of("itemc1")};
    std::sort(counts.begin(), counts.end());
    EXPECT_EQ(counts, (std::vector<std::string>{"250", "3"}));
    const struct {
        const char* tag;
        const char* text;
    } cases[] = {{"label", "<label=won_label>"}, {"exp", "40"},        {"itemc2", ""},
                 {"itemc7", ""},                 {"itemc", "?bns?itemc?"}, {"face", "?bns?face?"}};
    for (const auto& c : cases) EXPECT_EQ(text_of(c.tag), c.text) << c.tag;

    // Without a hero nothing is given and the reward stays to be taken.
    logic_unit_c* hero = session->hero;
    session->hero = nullptr;
    bonus->give(true);
    EXPECT_FALSE(bonus->taken);
    session->hero = hero;
    bonus->give(true);
    EXPECT_TRUE(bonus->taken);
    EXPECT_EQ(hero->item_count_by_name("money"), 250);
    EXPECT_EQ(hero->item_count_by_name("crystals"), 3);
    EXPECT_EQ(hero->item_count_by_name("experience"), 40);
    bonus->give(true);  // a taken reward gives nothing again
    EXPECT_EQ(hero->item_count_by_name("money"), 250);
    EXPECT_EQ(hero->item_count_by_name("experience"), 40);

    // Without experience only the possessions go.
    auto* second = new win_arena_bouns_s(WIN_BONUS_VICTORY, data->armies_before, data->armies_after);
    second->exp_gained = 15;
    second->reward_unit->item_add_amount_by_name("money", 5);
    second->give(false);
    EXPECT_EQ(hero->item_count_by_name("money"), 255);
    EXPECT_EQ(hero->item_count_by_name("experience"), 40);
    second->release();
    bonus->release();
}

TEST_F(BattleEndTest, EscapeBuildsAnEscapeRewardAndTakesTheDefeatExit) {
    ui->stat_set("wins", -2);
    data->settle_battle(true, false);
    ASSERT_NE(data->win_bonus, nullptr);
    EXPECT_EQ(data->win_bonus->outcome, WIN_BONUS_ESCAPE);
    EXPECT_DOUBLE_EQ(remaining(4), 0.001);
    EXPECT_EQ(stat("wins"), -3);
    EXPECT_EQ(stat("battles_loose"), 1);
    ASSERT_EQ(ui->queued.size(), 1u);
    auto* note = dynamic_cast<notify_af_items_s*>(ui->queued[0].get());
    ASSERT_NE(note, nullptr);
    EXPECT_FALSE(note->won);
    EXPECT_EQ(note->reward, data->win_bonus);
}

TEST_F(BattleEndTest, AfterFightScriptsRunByOutcome) {
    end_templates_c templates;
    templates.add("crystal");
    struct case_s {
        const char* item;  // the hero's ".temp" "item_id"; null: none
        bool won;
        std::vector<std::string> runs;
    };
    const case_s cases[] = {
        {nullptr, true, {"afight", "aafight"}},
        {nullptr, false, {"aafight"}},
        {"crystal", true, {"apacify:17", "aafight"}},
        {"crystal", false, {"aafight"}},
        {"stone", true, {"afight", "aafight"}},  // unknown item: no notification
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(std::string(c.item != nullptr ? c.item : "none") + (c.won ? " won" : " lost"));
        templates.runs.clear();
        ui->queued.clear();
        servlib::storage_folder_c* temp = session->hero->temp_folder();
        temp->remove_all("item_id");
        if (c.item != nullptr) {
            auto* list = new servlib::storage_folder_c("item_id");
            list->put(new servlib::storage_int_c(c.item, 17));
            temp->put(list);
        }
        data->notify_found_items(nullptr, c.won);
        ASSERT_EQ(ui->queued.size(), 1u);
        EXPECT_EQ(ui->queued[0]->priority, 40);
        ui->queued[0]->run();
        EXPECT_EQ(templates.runs, c.runs);
    }
    ui->queued.clear();
    // Without the hero's client nothing is queued.
    core->hero_atom = nullptr;
    data->notify_found_items(nullptr, true);
    EXPECT_TRUE(ui->queued.empty());
}

TEST_F(BattleEndTest, DefeatExitGoesWhereTheScriptOrTheHomePortalSays) {
    struct case_s {
        const char* script_answer;
        const char* homeportal;  // null: absent
        const char* gone_to;
        bool warned;
    };
    const case_s cases[] = {
        {"gate.town", nullptr, "town", false},
        {"", "home.castle", "castle", false},
        {"", nullptr, "village", true},  // back where the battle was entered
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.gone_to);
        if (!store->record) fresh_record("duel0");
        worldtest::warnings().clear();
        DAchtungRecentTexts().clear();
        game_config().config_table().clear();
        if (c.homeportal != nullptr) {
            const std::string text(c.homeportal);
            const std::u16string wide(text.begin(), text.end());
            game_config().config_table().set_par(u"homeportal", wide.c_str());
        }
        ui->answers["fight_lose"] = c.script_answer;
        session->gone_to.clear();
        data->arm_countdown(0.001, 4);
        run_timers(0.002);  // the record is dropped inside its own countdown
        EXPECT_FALSE(store->record);
        EXPECT_EQ(arena->location_data, nullptr);
        EXPECT_EQ(session->gone_to, std::vector<std::string>{c.gone_to});
        EXPECT_EQ(warned_with("home portal not defined"), c.warned);
    }
}

// Leaving a lost battle (or one a script ended) the hero lets its boat go:
// the session keeps it where the battle was entered, never where the arena
// sends the hero.
TEST_F(BattleEndTest, TheDefeatExitLeavesTheHerosBoatWhereTheBattleWasEntered) {
    auto made = std::make_unique<client_hero_c>(hero_atom);
    client_hero_c* hero = made.get();
    hero_atom->set_client(std::move(made));
    atom_c* boat_atom = atoms.make(15, 0);
    boat_atom->set_uid(901);
    auto boat_client = std::make_unique<client_boat_c>(boat_atom);
    client_boat_c* boat = boat_client.get();
    boat_atom->set_client(std::move(boat_client));
    arena->came_from = servlib::str_c("bay");
    game_config().config_table().set_par(u"homeportal", u"home.castle");
    game_config().config_table().set_par(u"aftergilford", u"gate.town");
    ui->answers["fight_lose"] = "";
    struct case_s {
        const char* what;
        std::uint32_t code;
        bool aboard;
        const char* gone_to;
    } cases[] = {
        {"a defeat, in a boat", 4, true, "castle"},
        {"a script's end, in a boat", 5, true, "town"},
        {"a defeat on foot", 4, false, "castle"},
    };
    for (const case_s& c : cases) {
        if (!store->record) fresh_record("duel0");
        store->boats.clear();
        session->gone_to.clear();
        hero->boat_hook.clear();
        if (c.aboard) hero->boat_hook.set_target(boat);
        data->arm_countdown(0.001, c.code);
        run_timers(0.002);
        EXPECT_FALSE(store->record) << c.what;
        EXPECT_EQ(session->gone_to, std::vector<std::string>{c.gone_to}) << c.what;
        EXPECT_EQ(hero->get_boat(), nullptr) << c.what;
        const std::vector<std::pair<std::string, std::uint32_t>> kept =
            c.aboard ? std::vector<std::pair<std::string, std::uint32_t>>{{"bay", 901u}}
                     : std::vector<std::pair<std::string, std::uint32_t>>{};
        EXPECT_EQ(store->boats, kept) << c.what;
    }
    hero_atom->set_client(std::make_unique<client_c>(hero_atom));
    game_config().config_table().clear();
}

TEST_F(BattleEndTest, ScriptEndLeavesForAftergilford) {
    script("function end_now() end");
    game_config().config_table().set_par(u"aftergilford", u"pit.hell");
    data->end_battle_by_script();
    EXPECT_EQ(core->fights, 1u);
    EXPECT_EQ(ui->pacified_cleared, 1);
    EXPECT_DOUBLE_EQ(remaining(5), 0.001);
    run_timers(0.002);
    EXPECT_FALSE(store->record);
    EXPECT_EQ(session->gone_to, std::vector<std::string>{"hell"});
}

// An event that queues another while the battle end flushes the queue.
struct chain_event_s final : move_event_s {
    chain_event_s(int depth_in, std::vector<int>* log_in) : depth(depth_in), log(log_in) { start = 5.0f; }
    void execute(game_location_c* where) override {
        log->push_back(depth);
        if (depth < 3) static_cast<game_location_arena_c*>(where)->add_move_event(std::make_unique<chain_event_s>(depth + 1, log));
    }
    const char* class_name() const override { return "chain_event_s"; }
    int depth;
    std::vector<int>* log;
};

TEST_F(BattleEndTest, BattleEndRunsEveryPendingEventAndTheEventsTheyQueue) {
    std::vector<int> log;
    stack(1, 1, 5, 10, "knight");
    stack(4, 1, 3, 0, "orc");
    arena->add_move_event(std::make_unique<chain_event_s>(1, &log));
    arena->event_horizon = 4.0f;
    data->outcome = ARENA_OUTCOME_VICTORY;
    data->finish_battle(1);
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(arena->running_events.empty());
    EXPECT_TRUE(arena->is_idle());
    EXPECT_EQ(arena->flags & ARENA_EVENT_RUNNING, 0u);
}

}  // namespace

namespace {

// A won battle granted without fighting: the arena's battle port makes the
// reward container from the unit's and the hero's armies, runs the bonus
// script with it on the Bonus stack, registers it as "bns" and opens the
// retreat dialog; off the adventure map nothing is granted.
TEST_F(BattleEndTest, FakeWinMakesTheRewardContainerOnTheMap) {
    logic_unit_c* guard = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "guard"));
    army_c guard_army;
    guard_army.attach(guard);
    guard_army.set_definition("archer|5|imp|3", true, false, true);
    army_c hero_army;
    hero_army.attach(session->hero);
    hero_army.set_definition("knight|2", true, false, true);
    script("seen = '' function gold() seen = 'gold ran' end");

    // On the arena: refused, nothing registered.
    EXPECT_FALSE(guard->army_fake_win("gold"));
    EXPECT_EQ(ui->info_container("bns"), nullptr);
    EXPECT_EQ(stat("clear_wins"), 0);

    game_location_map_c map(nullptr);
    session->location = &map;
    ASSERT_TRUE(guard->army_fake_win("gold"));
    auto* bonus = dynamic_cast<win_arena_bouns_s*>(ui->info_container("bns"));
    ASSERT_NE(bonus, nullptr);
    EXPECT_EQ(bonus->armies_before.enemies[0].name, "archer");
    EXPECT_EQ(bonus->armies_before.enemies[1].count, 3);
    EXPECT_EQ(bonus->armies_before.allies[0].name, "knight");
    EXPECT_EQ(bonus->armies_after.allies[0].count, 2);
    EXPECT_EQ(bonus->armies_after.enemies[0].count, 0);
    EXPECT_EQ(ui->forms, std::vector<std::string>{"retreat"});
    EXPECT_EQ(stat("clear_wins"), 1);
    lua_State* L = session->lua.GetLuaStateMachine();
    lua_getglobal(L, "seen");
    EXPECT_STREQ(lua_tostring(L, -1), "gold ran");
    lua_pop(L, 1);
    session->location = arena.get();
}

}  // namespace

namespace {

// ---- a whole battle --------------------------------------------------------------------------

// A damage command's line in a battle's blow digest: the event's class, its
// start (exact), the attack's kind and owner, the struck unit and the
// damage. Any other event: empty.
std::string battle_blow_line(const move_event_s& event) {
    if (typeid(event) != typeid(move_event_command_s)) return {};
    const auto& queued = static_cast<const move_event_command_s&>(event);
    const cmd_server_c* command = queued.command.get();
    if (command == nullptr || typeid(*command) != typeid(cmd_server_arena_actor_damage_c)) return {};
    const auto& blow = static_cast<const cmd_server_arena_actor_damage_c&>(*command);
    const auto unit_name = [](const client_arena_actor_c* unit) {
        if (unit == nullptr || unit->atom == nullptr) return std::string("none");
        return std::to_string(unit->atom->uid()) + ":" + unit->atom->name().c_str();
    };
    const aa_attack_c* attack = blow.attack.get<aa_attack_c>();
    char start[32];
    std::snprintf(start, sizeof start, "%.9g", static_cast<double>(event.start));
    return std::string(event.class_name()) + " " + start + " " + (attack != nullptr ? attack->type_name : "none") + " " +
           unit_name(attack != nullptr ? attack->owner : nullptr) + " -> " +
           unit_name(blow.target.get<client_arena_actor_c>()) + " " + std::to_string(blow.blow.damage);
}

class BattleRunTest : public BattleEndTest {
public:
    struct fighter_s {
        std::uint32_t side;
        std::int32_t slot;
        std::int32_t count;
        std::int32_t health;  // of one creature
        std::int32_t initiative;
        std::int32_t damage;
        const char* name;
        int cell;
    };

protected:
    // Sets the battle up on the arena: the hero's army, the enemy unit that
    // fought the hero, the stacks on their cells; then the battle start.
    void begin(const std::vector<fighter_s>& fighters) {
        digest.clear();
        blows.clear();
        // The real blow deals physical damage.
        if (real_attacks) ui->resistances = {"physical"};
        army_c hero_army;
        hero_army.attach(session->hero);
        hero_army.set_definition("knight|4|archer|6", true, false, true);
        if (enemy == nullptr) {
            enemy = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "raiders"));
            ASSERT_NE(enemy, nullptr);
            enemy->temp_folder()->put(new servlib::storage_uint_c("fhuid", 77));
        }
        data->enemy_unit = enemy;
        std::uint32_t uid = 500;
        std::vector<client_arena_actor_c*> all;
        for (const fighter_s& f : fighters) {
            client_chesspiece_c* piece = stack(f.side, f.slot, f.count, f.health, f.name, real_attacks);
            piece->atom->set_uid(++uid);
            piece->atom->set_location(arena.get());
            piece->army_slot = f.slot;
            piece->count = f.count;
            arena_actor_logic_params_s& block = *piece->logic_params;
            block.params[PARAM_HEALTH].base = f.health;
            block.params[PARAM_INITIATIVE].base = f.initiative;
            block.params[PARAM_SPEED].base = f.initiative;
            for (std::int32_t i : {PARAM_SKIPMOVE, PARAM_AUTOFIGHT, PARAM_DISSPEC}) block.params[i].base = 0;
            block.movement_left = 1;
            if (real_attacks) {
                // The game's own melee blow: walk up and strike, the target
                // striking back once.
                block.params[PARAM_SPEED].base = real_speed;
                block.params[PARAM_HITBACK].base = 1;
                for (std::int32_t i : {PARAM_DISMOVE, PARAM_KRIT}) block.params[i].base = 0;
                block.unit_flags |= UNIT_FLAG_TAKEDMG;
                piece->unit_flags |= UNIT_FLAG_TAKEDMG;
                servlib::storage_folder_c folder("hit");
                auto* damage = new servlib::storage_folder_c("damage");
                damage->add(new servlib::storage_str_c("physical", std::to_string(f.damage).c_str()));
                folder.add(damage);
                block.attacks.push_back(std::make_unique<aa_attack_moveattack_c>(piece, &folder));
                if (javelin_unit != nullptr && std::strcmp(javelin_unit, f.name) == 0) {
                    // The sample's scripted javelin, twice a battle.
                    servlib::storage_folder_c ability("javelin");
                    ability.add(new servlib::storage_str_c("script_calccells", "javelin_cells"));
                    ability.add(new servlib::storage_str_c("script_attack", "javelin"));
                    ability.add(new servlib::storage_int_c("moves", 2));
                    // The throw leaves the turn open: it spends one of its two uses.
                    ability.add(new servlib::storage_int_c("endmove", 0));
                    auto* hurt = new servlib::storage_folder_c("damage");
                    hurt->add(new servlib::storage_str_c("physical", std::to_string(f.damage).c_str()));
                    ability.add(hurt);
                    block.attacks.push_back(std::make_unique<aa_attack_scripted_c>(piece, &ability));
                }
                if (more_attacks) more_attacks(*piece, f);
            } else {
                // Each blow is a digest line.
                auto attack = std::make_unique<attacktest::blow_attack_c>(piece, f.damage);
                attack->on_blow = [this, attack = attack.get()](const chesscell_c& struck, const location_arena_data_c& at) {
                    const client_arena_actor_c* owner = attack->owner;
                    std::string line = "r" + std::to_string(at.round) + " " + std::to_string(owner->atom->uid()) + ":" +
                                       owner->atom->name().c_str() + " " + attack->type_name + " @" +
                                       std::to_string(struck.id) + " |";
                    for (client_arena_actor_c* u : attack->all)
                        line += " " + std::string(u->atom->name().c_str()) + "=" +
                                std::to_string(u->logic_params->count) + "/" + std::to_string(u->logic_params->top_health);
                    digest.push_back(line);
                };
                attacks.push_back(attack.get());
                block.attacks.push_back(std::move(attack));
            }
            cell(f.cell)->atom = piece->atom;
            all.push_back(piece);
        }
        for (attacktest::blow_attack_c* a : attacks) a->all = all;
        fighting = all;
        pending_line.clear();
        ui->screen.on_action = [this](std::int32_t, const attack_execute_params_s* params, client_c* unit, aa_attack_c* attack) {
            if (!real_attacks || params == nullptr || unit == nullptr || attack == nullptr) return;
            close_action_line();
            pending_line = "r" + std::to_string(data->round) + " " + std::to_string(unit->atom->uid()) + ":" +
                           unit->atom->name().c_str() + " " + attack->type_name + " @";
            for (std::int32_t i = 0; i < params->selection.count; ++i)
                pending_line += (i > 0 ? "," : "") +
                                std::to_string(params->selection.cells[i] != nullptr ? params->selection.cells[i]->id : -1);
        };
        session->leaving = arena.get();
        data->drive_turn(3);
    }
    // A real attack's digest line carries the stacks as the action left
    // them: written when the next action starts, or when the battle ends.
    void close_action_line() {
        if (pending_line.empty()) return;
        pending_line += " |";
        for (client_arena_actor_c* u : fighting)
            pending_line += " " + std::string(u->atom->name().c_str()) + "=" + std::to_string(u->logic_params->count) + "/" +
                            std::to_string(u->logic_params->top_health);
        // What the sample's scripted javelin kept on its unit, after a throw.
        for (client_arena_actor_c* u : fighting) {
            const servlib::storage_item_base_c* kept = u->values.find_item("javelin");
            const std::string name = u->atom->name().c_str();
            if (kept != nullptr && pending_line.find(":" + name + " scripted @") != std::string::npos)
                pending_line += " [" + name + " javelin " + kept->get_str().c_str() + "]";
        }
        digest.push_back(pending_line);
        pending_line.clear();
    }
    // The player's side strikes the first standing enemy stack.
    void play_side_1() {
        arena_screen_state_s& screen = arena_screen_state();
        if (!store->record || (screen.flags & ARENA_SCREEN_ACTION_PENDING) != 0) return;
        if (hand) {
            hand();
            return;
        }
        client_arena_actor_c* current = data->get_current_actor(true);
        if (current == nullptr || current->get_belligerent() != 1) return;
        for (client_arena_actor_c* u : data->units)
            if (u->get_belligerent() == 4 && u->top_health() > 0) {
                screen.flags |= ARENA_SCREEN_ACTION_PENDING;
                screen.pending_action = attack_selection_s{};
                screen.pending_action.cells[0] = aa_attack_c::unit_cell(arena.get(), u);
                screen.pending_action.count = 1;
                return;
            }
    }
    // Fixed steps of the one clock until the arena is left (at most two
    // minutes of battle); the rounds fought.
    std::int32_t run(double step, bool computer_side_1 = false) {
        std::int32_t rounds = 0;
        for (int frame = 0; frame < static_cast<int>(120.0 / step) && store->record; ++frame) {
            rounds = data->round;
            core->frame_dt = step;
            if (!computer_side_1) play_side_1();
            arena->takt(true, true);
            // The pieces are stepped as the location steps its atoms.
            for (client_arena_actor_c* u : fighting)
                if (store->record && u->atom != nullptr) u->atom->takt(static_cast<float>(step), true);
            core->log_timers.update(step);
        }
        close_action_line();
        return rounds;
    }

    // A battle with both sides computer-played (the screen's autofight for
    // side 1) in a fresh record when the last one ended: the digest, the
    // script calls and a closing line.
    std::vector<std::string> computer_battle(const std::vector<fighter_s>& fighters, const char* name, double step,
                                             std::int32_t anim_speed, std::int32_t& rounds) {
        if (!store->record) {
            fresh_record(name);
            arena->flags &= ~ARENA_CLOSED;
            for (auto& c : arena->board->cells) c->atom = nullptr;
            attacks.clear();
        }
        ui->calls.clear();
        ui->forms.clear();
        session->gone_to.clear();
        ModuleLogicServer_c::instance()->clear_messages();
        const std::int32_t speed = game_config().r_anim_speed;
        game_config().r_anim_speed = anim_speed;
        arena_screen_state().flags |= ARENA_SCREEN_AUTOFIGHT;
        begin(fighters);
        rounds = run(step, true);
        game_config().r_anim_speed = speed;
        std::vector<std::string> lines = digest;
        for (const std::string& c : ui->calls) lines.push_back(c);
        lines.push_back((ui->forms.empty() ? std::string("undecided") : ui->forms.back()) + " rounds " +
                        std::to_string(rounds) + " to " + (session->gone_to.empty() ? "" : session->gone_to.back()));
        return lines;
    }

    // Every damage command a battle queues goes into blows (the events of
    // an action, its reactions and the blows they strike back, as each is
    // queued: a digest of the frames would miss those that run within the
    // frame that queued them).
    void watch_blows() {
        arena->queue_watch = [this](const move_event_s& event) {
            if (std::string line = battle_blow_line(event); !line.empty()) blows.push_back(std::move(line));
        };
    }
    void TearDown() override {
        if (arena) arena->queue_watch = nullptr;
        BattleEndTest::TearDown();
    }

    std::vector<attacktest::blow_attack_c*> attacks;
    std::vector<std::string> blows;
    bool real_attacks = false;
    std::int32_t real_speed = 2;
    // The stack that also has the sample's scripted javelin (none: null).
    const char* javelin_unit = nullptr;
    // Attacks a test adds to a stack after its move-attack (real attacks).
    std::function<void(client_chesspiece_c&, const fighter_s&)> more_attacks;
    // The player's own choice for side 1 in place of the first-enemy blow.
    std::function<void()> hand;
};

const std::vector<BattleRunTest::fighter_s> kDuel = {
    {1, 1, 4, 10, 6, 12, "knight", 0},  // 4 knights strike 12
    {1, 2, 6, 5, 3, 4, "archer", 1},
    {4, 1, 5, 8, 5, 0, "orc", 6},  // the enemy only defends
    {4, 2, 3, 6, 4, 0, "goblin", 7},
};

TEST_F(BattleRunTest, ABattleRunsToItsEndAndTheArenaIsLeft) {
    unit_type("knight", "10", "2");
    unit_type("archer", "5", "1");
    unit_type("orc", "5", "3");
    unit_type("goblin", "2", "1");
    end_templates_c templates;
    begin(kDuel);
    // The items' battle-start scripts ran against the raiders, once.
    EXPECT_EQ(templates.runs, std::vector<std::string>{"bfight:raiders"});
    const std::int32_t rounds = run(0.05);
    ASSERT_FALSE(store->record) << "the battle did not end";
    EXPECT_LE(rounds, 50);
    EXPECT_GE(digest.size(), 4u);
    // Decided, ended one second later, settled by the closing dialog, left.
    EXPECT_EQ(ui->forms, std::vector<std::string>{"victory_few"});
    EXPECT_EQ(ui->screen.lines, std::vector<std::string>{"<label=battle_end_win>"});
    EXPECT_EQ(session->gone_to, std::vector<std::string>{"village"});
    EXPECT_EQ(stat("wins"), 1);
    EXPECT_EQ(stat("clear_wins"), 1);
    EXPECT_EQ(stat("enemy_units_killed"), 8);
    EXPECT_EQ(arena->location_data, nullptr);
    // The after-fight notification waits in the message-box queue.
    EXPECT_EQ(templates.runs, std::vector<std::string>{"bfight:raiders"});
    ASSERT_EQ(ui->queued.size(), 1u);
    ui->queued[0]->run();
    EXPECT_EQ(templates.runs, (std::vector<std::string>{"bfight:raiders", "afight", "aafight"}));
    // The survivors are back in the hero's army; the raiders heard of it.
    army_c hero_army;
    hero_army.attach(session->hero);
    std::string name;
    std::int32_t count = 0;
    hero_army.get_slot(1, &name, &count);
    EXPECT_EQ(name + "*" + std::to_string(count), "knight*4");
    hero_army.get_slot(2, &name, &count);
    EXPECT_EQ(name + "*" + std::to_string(count), "archer*6");
    servlib::storage_folder_c queue("q");
    msg_pool_c& pool = ModuleLogicServer_c::instance()->messages();
    pool.save_queue(pool.current(), queue);
    ASSERT_EQ(queue.count(), 1u);
    const auto* message = static_cast<const servlib::storage_folder_c*>(queue.get(0));
    EXPECT_STREQ(message->get_str("msg").c_str(), "ARENA_WIN");
    EXPECT_STREQ(message->get_str("tlu").c_str(), "raiders");
}

// The player's side plays through the screen's pending action with the
// game's move-attack; the enemy's stacks strike back.
TEST_F(BattleRunTest, APlayedBattleWithTheMoveAttackIsWon) {
    // The whole "Attack" set the sample's round-start script calls (bodies
    // are installed once per process, so a test run alone needs them too).
    attacks_install_script_functions();
    install_attack_unit_lua_bodies();
    install_attack_param_lua_bodies();
    install_attack_spell_lua_bodies();
    session->lua.init();
    const std::string scripts = std::string(ULM_SAMPLE_DIR) + "/sessions/base/scripts/arena.lua";
    ASSERT_EQ(luaL_dofile(session->lua.GetLuaStateMachine(), scripts.c_str()), 0) << scripts;
    real_attacks = true;
    real_speed = 6;
    begin(kDuel);
    const std::int32_t rounds = run(0.05);
    ASSERT_FALSE(store->record) << "the battle did not end";
    EXPECT_LE(rounds, 50);
    EXPECT_EQ(ui->forms, std::vector<std::string>{"victory_few"});
    ASSERT_FALSE(digest.empty());
    // Every blow of the player's side was a stack of side 1 striking a cell
    // of the enemy's.
    bool struck = false;
    for (const std::string& line : digest) {
        struck |= line.find(":knight moveattack @6") != std::string::npos ||
                  line.find(":knight moveattack @7") != std::string::npos;
        EXPECT_EQ(line.find("=-"), std::string::npos) << line;
    }
    EXPECT_TRUE(struck);
}

// The digest: every blow with every stack's count and top health, the
// defences and script calls in their order, and a closing line.
TEST_F(BattleRunTest, TheSameBattleAtAnotherFrameStep) {
    const auto close = [this](std::int32_t rounds) {
        for (const std::string& c : ui->calls) digest.push_back(c);
        ui->calls.clear();
        digest.push_back((ui->forms.empty() ? std::string("undecided") : ui->forms.back()) + " rounds " +
                         std::to_string(rounds) + " to " + (session->gone_to.empty() ? "" : session->gone_to.back()));
        ui->forms.clear();
    };
    begin(kDuel);
    close(run(0.016));
    ASSERT_FALSE(store->record);
    const std::vector<std::string> first = digest;
    ASSERT_GE(first.size(), 10u);

    ModuleLogicServer_c::instance()->clear_messages();
    fresh_record("duel1");
    arena->flags &= ~ARENA_CLOSED;
    for (auto& c : arena->board->cells) c->atom = nullptr;
    attacks.clear();
    // At 50 ms frames, with the faster animations (a shorter computer pause).
    const std::int32_t speed = game_config().r_anim_speed;
    game_config().r_anim_speed = 2;
    begin(kDuel);
    const std::int32_t again = run(0.05);
    game_config().r_anim_speed = speed;
    ASSERT_FALSE(store->record);
    close(again);
    EXPECT_EQ(digest, first);
}

}  // namespace

namespace {

// Both sides computer-played (the screen's autofight for side 1) with the
// battle scripts' own target choice: every unit strikes the first enemy it
// is offered.
const std::vector<BattleRunTest::fighter_s> kBrawl = {
    {1, 1, 4, 10, 6, 12, "knight", 0},
    {1, 2, 6, 5, 3, 4, "archer", 1},
    {4, 1, 5, 8, 5, 9, "orc", 6},
    {4, 2, 3, 6, 4, 3, "goblin", 7},
};

TEST_F(BattleRunTest, TheComputerPlaysBothSidesToTheSameEndAtAnyFrameStep) {
    script("function ai_choose_target(U, E, MV) return {target = E[1], attack = 1} end");
    std::int32_t rounds_fought = 0;
    const auto one_battle = [this, &rounds_fought](const char* name, double step, std::int32_t anim_speed) {
        return computer_battle(kBrawl, name, step, anim_speed, rounds_fought);
    };
    const std::vector<std::string> first = one_battle("brawl0", 0.016, 0);
    ASSERT_FALSE(store->record) << "the battle did not end";
    EXPECT_LE(rounds_fought, 50);
    EXPECT_GE(digest.size(), 4u);
    EXPECT_EQ(session->gone_to, std::vector<std::string>{"village"});
    // The result reached the raiders.
    servlib::storage_folder_c queue("q");
    msg_pool_c& pool = ModuleLogicServer_c::instance()->messages();
    pool.save_queue(pool.current(), queue);
    ASSERT_EQ(queue.count(), 1u);
    const auto* message = static_cast<const servlib::storage_folder_c*>(queue.get(0));
    EXPECT_STREQ(message->get_str("tlu").c_str(), "raiders");

    EXPECT_EQ(one_battle("brawl1", 0.05, 2), first);
    EXPECT_EQ(one_battle("brawl2", 0.05, 0), first);
}

}  // namespace

namespace {

// A blow's digest line tells apart blows that differ in any one of start,
// attack owner, target or damage; events of other kinds have none.
TEST_F(BattleRunTest, TheBlowDigestTellsEachFieldApart) {
    begin(kDuel);
    ASSERT_EQ(attacks.size(), kDuel.size());
    struct blow_s {
        const char* what;
        float start;
        std::size_t attack;  // of the stack in kDuel's order
        std::size_t target;
        std::int32_t damage;
    };
    const blow_s recorded = {"as recorded", 0.5f, 0, 2, 12};
    const blow_s faults[] = {
        {"a later start", 0.5625f, 0, 2, 12},
        {"another owner", 0.5f, 1, 2, 12},
        {"another target", 0.5f, 0, 3, 12},
        {"another damage", 0.5f, 0, 2, 13},
    };
    const auto line = [this](const blow_s& b) {
        damage_result_s result;
        result.target = fighting[b.target];
        result.damage = b.damage;
        const move_event_command_s event(
            b.start, std::make_unique<cmd_server_arena_actor_damage_c>(attacks[b.attack], result, false, false, false));
        return battle_blow_line(event);
    };
    const std::string base = line(recorded);
    ASSERT_FALSE(base.empty());
    EXPECT_EQ(line(recorded), base);
    for (const blow_s& f : faults) {
        SCOPED_TRACE(f.what);
        const std::string faulty = line(f);
        EXPECT_FALSE(faulty.empty());
        EXPECT_NE(faulty, base);
    }
    const move_event_move_done_s done(0.5f, fighting[0], nullptr);
    EXPECT_EQ(battle_blow_line(done), "");
    const move_event_command_s empty(0.5f, nullptr);
    EXPECT_EQ(battle_blow_line(empty), "");
}

// The sample's own battle scripts (data/sample) choose for both sides: the
// nearest enemy in reach, else the solver's walk towards the nearest one.
// The digest (every blow with every stack, the closing handlers, the
// outcome line) is the same at any frame step and animation speed, and
// equals the recorded one: ULM_UPDATE_GOLDEN=1 re-records it when the
// battle changed on purpose.
const std::vector<BattleRunTest::fighter_s> kSampleArmies = {
    {1, 1, 4, 10, 6, 12, "knight", 0},
    {1, 2, 6, 5, 3, 4, "archer", 4},
    {4, 1, 5, 8, 5, 9, "orc", 3},
    {4, 2, 3, 6, 4, 3, "goblin", 7},
};

// The warnings a battle gave (the battle's scripts fail only through them).
std::vector<std::string> g_sample_warnings;
void sample_keep_warning(const char* text) { g_sample_warnings.emplace_back(text != nullptr ? text : ""); }

std::vector<std::string> sample_golden_read(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_F(BattleRunTest, TheSampleScriptsFightTheRecordedBattle) {
    // The battle-script functions, for the knight's scripted javelin, and
    // the unit queries the sample's round-start script calls.
    attacks_install_script_functions();
    install_attack_unit_lua_bodies();
    install_attack_param_lua_bodies();
    install_attack_spell_lua_bodies();
    session->lua.init();
    const atom_factory_t hollow_before = atom_kind_factory(ATOM_KIND_HOLLOW);
    atom_hollow_install();
    core->atoms.insert_owned("spark", worldtest::make_definition("spark", "hollow").release());
    javelin_unit = "knight";
    // The script names a loaded arena has when its file names none: the
    // blows go through the sample's damage formula.
    arena->set_disable_captains();
    ASSERT_STREQ(arena->adscript.c_str(), "apply_damage");
    const std::string scripts = std::string(ULM_SAMPLE_DIR) + "/sessions/base/scripts/arena.lua";
    ASSERT_EQ(luaL_dofile(session->lua.GetLuaStateMachine(), scripts.c_str()), 0) << scripts;
    // The game's move-attack, one step a turn: no enemy is in reach at the
    // start, so the solver walks the stacks up first.
    real_attacks = true;
    real_speed = 1;
    std::int32_t rounds_fought = 0;
    const auto one_battle = [this, &rounds_fought](const char* name, double step, std::int32_t anim_speed) {
        return computer_battle(kSampleArmies, name, step, anim_speed, rounds_fought);
    };
    watch_blows();
    g_sample_warnings.clear();
    WarningCallbacks().Add(&sample_keep_warning);
    const std::vector<std::string> first = one_battle("sample0", 0.016, 0);
    WarningCallbacks().Remove(&sample_keep_warning);
    const std::vector<std::string> blows_16 = blows;
    // Every script the battle calls is the sample's own and runs.
    for (const std::string& w : g_sample_warnings) EXPECT_EQ(w.find("execution failed"), std::string::npos) << w;
    ASSERT_FALSE(store->record) << "the battle did not end";
    EXPECT_LE(rounds_fought, 50);
    EXPECT_EQ(session->gone_to, std::vector<std::string>{"village"});
    // Both sides struck: the solver's walk and the nearest-enemy choice
    // brought every side's stacks into the fight.
    bool side_1_struck = false, side_4_struck = false;
    for (const std::string& line : digest) {
        side_1_struck |= line.find(":knight ") != std::string::npos || line.find(":archer ") != std::string::npos;
        side_4_struck |= line.find(":orc ") != std::string::npos || line.find(":goblin ") != std::string::npos;
    }
    EXPECT_TRUE(side_1_struck);
    EXPECT_TRUE(side_4_struck);
    // A killed stack dies with its last step: no blow lands on it later.
    for (const std::string& line : digest) EXPECT_EQ(line.find("=-"), std::string::npos) << line;
    // Nobody is in melee reach at first: the knight opens with its javelin
    // at the orc, two cells off.
    ASSERT_FALSE(digest.empty());
    EXPECT_NE(digest[0].find(":knight scripted @3 | knight=4/10 archer=6/5 orc=5/7 goblin=3/6"), std::string::npos)
        << digest[0];
    // The survivors, as the last blow left them, are back in the hero's army;
    // the raiders heard of their defeat; the record is gone.
    const std::string& last = digest.back();
    const auto left = [&last](const std::string& name) {
        const std::size_t at = last.find(" " + name + "=");
        return at == std::string::npos ? -1 : std::atoi(last.c_str() + at + name.size() + 2);
    };
    army_c hero_army;
    hero_army.attach(session->hero);
    std::int32_t slot = 1;
    for (const char* name : {"knight", "archer"}) {
        std::string kept;
        std::int32_t count = 0;
        hero_army.get_slot(slot++, &kept, &count);
        if (left(name) > 0) {
            EXPECT_EQ(kept + "*" + std::to_string(count), std::string(name) + "*" + std::to_string(left(name)));
        } else {
            EXPECT_EQ(count, 0) << name;
        }
    }
    servlib::storage_folder_c queue("q");
    msg_pool_c& pool = ModuleLogicServer_c::instance()->messages();
    pool.save_queue(pool.current(), queue);
    ASSERT_EQ(queue.count(), 1u);
    const auto* message = static_cast<const servlib::storage_folder_c*>(queue.get(0));
    EXPECT_STREQ(message->get_str("msg").c_str(), "ARENA_WIN");
    EXPECT_STREQ(message->get_str("tlu").c_str(), "raiders");
    EXPECT_EQ(arena->location_data, nullptr);

    // The blows account for every stack's losses: the damage commands
    // queued against a surviving stack add up to the health it lost, against
    // a killed one to at least all it had.
    ASSERT_FALSE(blows_16.empty());
    for (const fighter_s& f : kSampleArmies) {
        SCOPED_TRACE(f.name);
        std::int32_t dealt = 0;
        for (const std::string& b : blows_16) {
            const std::size_t to = b.rfind(" -> ");
            ASSERT_NE(to, std::string::npos) << b;
            const std::size_t damage_at = b.rfind(' ');
            const std::string target = b.substr(to + 4, damage_at - to - 4);  // uid:name
            if (target.substr(target.find(':') + 1) == f.name) dealt += std::atoi(b.c_str() + damage_at + 1);
        }
        const std::size_t at = last.find(" " + std::string(f.name) + "=");
        ASSERT_NE(at, std::string::npos) << last;
        const char* numbers = last.c_str() + at + std::strlen(f.name) + 2;
        const std::int32_t count = std::atoi(numbers);
        const std::int32_t top = std::atoi(std::strchr(numbers, '/') + 1);
        const std::int32_t had = f.count * f.health;
        if (count > 0) {
            EXPECT_EQ(dealt, had - ((count - 1) * f.health + top));
        } else {
            EXPECT_GE(dealt, had);
        }
    }

    EXPECT_EQ(one_battle("sample1", 0.05, 2), first);
    const std::vector<std::string> blows_50_fast = blows;
    EXPECT_EQ(one_battle("sample2", 0.05, 0), first);
    const std::vector<std::string> blows_50 = blows;
    // Second runs at both steps, from the same start: the same blows. Each
    // blow's start counts on the queue's clock from the frame that queued
    // it, so the steps and the fast animations give the same ones too.
    EXPECT_EQ(one_battle("sample4", 0.016, 0), first);
    EXPECT_EQ(blows, blows_16);
    EXPECT_EQ(one_battle("sample5", 0.05, 0), first);
    EXPECT_EQ(blows, blows_50);
    EXPECT_EQ(blows_50, blows_16);
    EXPECT_EQ(blows_50_fast, blows_16);

    const std::string golden = std::string(ULM_ARENA_GOLDEN_DIR) + "/sample_battle.txt";
    if (const char* update = std::getenv("ULM_UPDATE_GOLDEN"); update != nullptr && std::strcmp(update, "1") == 0) {
        std::ofstream out(golden);
        for (const std::string& line : first) out << line << '\n';
    }
    EXPECT_EQ(sample_golden_read(golden), first) << "re-record with ULM_UPDATE_GOLDEN=1 when the battle changed on purpose";

    // The knight threw both its javelins, each through the battle-script
    // functions: the stored count came back, the trace, spark and shake
    // answered, the blow landed.
    std::vector<std::string> throws;
    for (const std::string& line : first)
        if (line.find(":knight scripted @") != std::string::npos) throws.push_back(line);
    ASSERT_EQ(throws.size(), 2u);
    EXPECT_NE(throws[0].find("[knight javelin 1 line "), std::string::npos) << throws[0];
    EXPECT_NE(throws[1].find("[knight javelin 2 line "), std::string::npos) << throws[1];
    EXPECT_NE(throws[0].find(" spark 1000 shake true]"), std::string::npos) << throws[0];

    // A javelin that strikes nobody fights another battle: the record catches it.
    script("function javelin() Attack.val_store('javelins', 1) return true end");
    EXPECT_NE(one_battle("sample3", 0.05, 0), first);
    EXPECT_NE(blows, blows_16);
    atom_register_kind(ATOM_KIND_HOLLOW, hollow_before);
}

}  // namespace

TEST_F(BattleEndTest, LeavingTheArenaGoesByItsReturnName) {
    // A name beginning with '$' goes to the location-switch action (which
    // finds no portal "$nowhere" here and goes nowhere); any other name to
    // the session's location change.
    const std::pair<const char*, std::vector<std::string>> cases[] = {{"village", {"village"}}, {"$nowhere", {}}};
    for (const auto& [retloc, gone_to] : cases) {
        SCOPED_TRACE(retloc);
        if (!store->record) fresh_record("duel0");
        arena->retloc = retloc;
        session->gone_to.clear();
        data->leave_arena();
        EXPECT_FALSE(store->record);
        EXPECT_EQ(session->gone_to, gone_to);
    }
}

namespace {

// The sample battle entered as the game enters it (sample_battle_rig.h).
class SampleEntryTest : public ::testing::Test, protected battlerig::sample_entry_rig_c {
protected:
    void SetUp() override { set_up(); }
    void TearDown() override { tear_down(); }

    // The sample's trap and chest between the armies, and a boss among the
    // traps (a pawn of the test's own that keeps to its cell, as the trap
    // does; with an attack or without); the group draws twice.
    void add_traps_and_boss(bool boss_attacks) {
        with_traps_and_boxes_ = true;
        servlib::storage_folder_c* main = nullptr;
        auto boss = worldtest::make_definition("sample_boss", "pawn", &main);
        main->add(new servlib::storage_str_c("isboss", "1"));
        main->add(new servlib::storage_str_c("isenemy", "1"));
        auto* boss_params = new servlib::storage_folder_c("arena_params");
        boss_params->add(new servlib::storage_str_c("hitpoint", "10"));
        if (boss_attacks) boss_params->add(new servlib::storage_str_c("attack", "3"));
        boss_params->add(new servlib::storage_str_c("skipmove", "-100"));
        boss->add(boss_params);
        core->atoms.insert_owned("sample_boss", boss.release());
        servlib::block_par_c* group = game_config().config_table().get_block(u"arenapawns")->add_block(u"traps_and_boss");
        group->add_par(u"1", u"spike_trap,");
        group->add_par(u"2", u"sample_boss,");
        pawn_group_ = u"traps_and_boss";
        pawn_count_ = 2;
    }
};

TEST_F(SampleEntryTest, TheSampleBattleEnteredAsTheGameEntersItIsFoughtToItsEnd) {
    std::int32_t rounds = 0;
    g_sample_warnings.clear();
    WarningCallbacks().Add(&sample_keep_warning);
    const std::vector<std::string> first = entered_battle("entry0", 1234, 0.016, 0, rounds);
    WarningCallbacks().Remove(&sample_keep_warning);
    std::string all;
    for (const std::string& l : first) all += l + "\n";
    for (const std::string& w : g_sample_warnings) EXPECT_EQ(w.find("execution failed"), std::string::npos) << w;
    // The enemy fighting the hero was found by its mark.
    EXPECT_EQ(entered_enemy, enemy);
    ASSERT_FALSE(store->record) << "the battle did not end\n" << all;
    EXPECT_LE(rounds, 50) << all;
    // The stacks stand on their slots' cells, the rocks between them.
    const std::vector<std::string> stacks(first.begin(), first.begin() + 8);
    const auto obstacles = std::count_if(stacks.begin(), stacks.end(), [](const std::string& l) {
        return l.rfind("setup ", 0) == 0 && l.find(':') == std::string::npos;
    });
    // Up to three: a drawn one that finds no room is dropped.
    EXPECT_GE(obstacles, 1) << all;
    EXPECT_LE(obstacles, 3) << all;
    EXPECT_NE(std::find(first.begin(), first.end(), "setup 3:knight side 1 x6 @0"), first.end()) << all;
    EXPECT_NE(std::find(first.begin(), first.end(), "setup 5:orc side 4 x3 @18"), first.end()) << all;
    // Decided, closed, settled, left: the result reached the raiders.
    ASSERT_EQ(ui->forms.size(), 1u);
    const bool won = ui->forms[0] == "victory_few";
    EXPECT_TRUE(won || ui->forms[0] == "lose_few") << ui->forms[0];
    EXPECT_EQ(session->gone_to, std::vector<std::string>{"village"});
    EXPECT_EQ(arena->location_data, nullptr);
    servlib::storage_folder_c queue("q");
    msg_pool_c& pool = ModuleLogicServer_c::instance()->messages();
    pool.save_queue(pool.current(), queue);
    ASSERT_EQ(queue.count(), 1u);
    const auto* message = static_cast<const servlib::storage_folder_c*>(queue.get(0));
    EXPECT_STREQ(message->get_str("msg").c_str(), won ? "ARENA_WIN" : "ARENA_LOOSE");
    EXPECT_STREQ(message->get_str("tlu").c_str(), "raiders");
    // The hero's survivors, as the last action left them, are in the hero's
    // army (its two stacks are the first two of every action line).
    std::string last;
    for (const std::string& l : first)
        if (l.rfind("r", 0) == 0 && l.find(" | ") != std::string::npos) last = l;
    ASSERT_FALSE(last.empty()) << all;
    std::vector<std::int32_t> left;
    for (std::size_t at = last.find('='); at != std::string::npos; at = last.find('=', at + 1))
        left.push_back(std::atoi(last.c_str() + at + 1));
    ASSERT_EQ(left.size(), 5u) << last;
    army_c hero_army;
    hero_army.attach(session->hero);
    for (std::int32_t slot = 1; slot <= 2; ++slot) {
        std::string name;
        std::int32_t count = 0;
        hero_army.get_slot(slot, &name, &count);
        EXPECT_EQ(count, left[static_cast<std::size_t>(slot - 1)]) << slot << " " << last;
    }
    hero_army.detach();

    // The same seed fights the same battle at another frame step and
    // animation speed; it equals the recorded one (ULM_UPDATE_GOLDEN=1
    // re-records it when the battle changed on purpose).
    EXPECT_EQ(entered_battle("entry1", 1234, 0.05, 0, rounds), first);
    EXPECT_EQ(entered_battle("entry2", 1234, 0.05, 2, rounds), first);
    const std::string golden = std::string(ULM_ARENA_GOLDEN_DIR) + "/sample_entry_battle.txt";
    if (const char* update = std::getenv("ULM_UPDATE_GOLDEN"); update != nullptr && std::strcmp(update, "1") == 0) {
        std::ofstream out(golden);
        for (const std::string& line : first) out << line << '\n';
    }
    EXPECT_EQ(sample_golden_read(golden), first) << "re-record with ULM_UPDATE_GOLDEN=1 when the battle changed on purpose";

    // Another seed scatters the rocks elsewhere.
    const std::vector<std::string> other = entered_battle("entry3", 99, 0.05, 0, rounds);
    std::vector<std::string> rocks_first, rocks_other;
    for (const std::string& l : first)
        if (l.rfind("setup ", 0) == 0 && l.find(':') == std::string::npos) rocks_first.push_back(l);
    for (const std::string& l : other)
        if (l.rfind("setup ", 0) == 0 && l.find(':') == std::string::npos) rocks_other.push_back(l);
    EXPECT_NE(rocks_other, rocks_first);
}

// What the approach filters ask of a cell, worked out from its atom and
// property word: open (0), closed (top bit) or a boss part with nothing
// standing (the top two bits).
std::uint32_t occupancy_from_cell(const chesscell_c& c) {
    const atom_c* standing = c.atom;
    const std::uint32_t props = c.props;
    if (standing != nullptr) return 0x80000000u;
    if ((props & CELL_PROP_BOSS_MASK) != 0) return 0xC0000000u;
    return (props >> CELL_PROP_LAYER_SHIFT) != 0 ? 0x80000000u : 0u;
}

// Every frame of a battle fought to its end (units walking, blows, deaths
// leaving corpses, the trap pawns and the boss standing, the chest), every
// cell's occupancy record equals what its atom and properties say, and the
// approach filter's one pass keeps the cells the list operations keep.
TEST_F(SampleEntryTest, EveryCellsOccupancyRecordFollowsItsAtomAndPropertiesThroughTheBattle) {
    add_traps_and_boss(false);
    if (logic_unit_c* chest = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "chest")))
        chest->set_flags(chest->flags() | logic_unit_c::kTemplate);

    std::vector<std::string> wrong;
    std::map<std::int32_t, std::uint32_t> last;  // cell id: record last seen
    std::int32_t changes = 0, frames = 0, asking_elsewhere = 0;
    each_frame_ = [&] {
        if (arena == nullptr || arena->board == nullptr) return;
        ++frames;
        chessboard_cell_array_c all, none, packed, exact;
        std::int32_t asking = 0;
        for (const auto& c : arena->board->cells) {
            all.push_back(c.get());
            const std::uint32_t want = occupancy_from_cell(*c);
            if (c->occupancy != want && wrong.size() < 10)
                wrong.push_back("frame " + std::to_string(frames) + " cell " + std::to_string(c->id) + ": " +
                                std::to_string(c->occupancy) + " for " + std::to_string(want));
            if (c->open_cell != (want == 0 ? 1u : 0u) && wrong.size() < 10)
                wrong.push_back("frame " + std::to_string(frames) + " cell " + std::to_string(c->id) +
                                ": open flag " + std::to_string(c->open_cell) + " for record " + std::to_string(want));
            if (want == 0xC0000000u) ++asking;
            const auto seen = last.find(c->id);
            if (seen != last.end() && seen->second != want) ++changes;
            last[c->id] = want;
        }
        // The live cells that ask, other than this board's, stay the same
        // all through the battle: the count follows this board's.
        if (frames == 1) asking_elsewhere = chesscell_c::ask_cells() - asking;
        if (chesscell_c::ask_cells() - asking != asking_elsewhere && wrong.size() < 10)
            wrong.push_back("frame " + std::to_string(frames) + ": " + std::to_string(chesscell_c::ask_cells()) +
                            " cells ask, " + std::to_string(asking) + " of them on the board");
        // The one pass keeps what the list operations keep, whatever the
        // battle did to the cells.
        for (const std::uint32_t mask : {~1u, ~4u}) {
            packed.assign_open_cells(all, none, mask);
            exact.assign(all);
            exact.remove_side_units(mask);
            exact.remove_undamageable();
            exact.remove_unstandable();
            exact.remove_occupied();
            exact.remove_boxes();
            std::vector<chesscell_c*> a = packed.cells, b = exact.cells;
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
            if (a != b && wrong.size() < 10)
                wrong.push_back("frame " + std::to_string(frames) + ": the one pass and the list operations differ");
        }
    };
    std::int32_t rounds = 0;
    entered_battle("entry0", 1234, 0.016, 0, rounds);
    each_frame_ = nullptr;
    EXPECT_TRUE(wrong.empty()) << wrong.front();
    // The battle moved things about: cells were taken and left many times.
    EXPECT_GT(frames, 50);
    EXPECT_GT(changes, 10);
}

// The sample battle with the sample's trap, a boss and the sample's chest
// scattered between the armies: the pawns are battle units, the box stands
// on the board, the battle is fought to its end, and the same seed fights
// it the same at another frame step.
TEST_F(SampleEntryTest, ATrapPawnABossAndABoxOnTheSampleBoardFightToOneEnd) {
    add_traps_and_boss(true);
    ASSERT_NE(piece_definition("sample_boss"), nullptr);
    // The raiders are led by a hero of level 3 of 10 whose book holds one
    // spell, the fire bolt of the sample's battle scripts; his mana is lent
    // to the raiders, who may open the book once a battle.
    end_templates_c spells;
    spells.add("mana");
    const std::string bolt_text =
        "category=spell\nclass=scripted\nattack=firebolt\nlevels {\n1=2,1\n2=3,1\n3=4,1\n}\n"
        "firebolt {\nscript_attack=firebolt\ndamage {\nphysical=4\n}\n}\n";
    servlib::block_par_c bolt;
    ASSERT_GT(bolt.load_from_buffer(bolt_text.data(), static_cast<std::uint32_t>(bolt_text.size()), false), 0u);
    spells.known["spell_firebolt"] = std::make_unique<item_builder_c>("spell_firebolt", &bolt);
    auto leader = std::make_unique<hero_c>();
    leader->id = 40;
    leader->le = 3;
    leader->ma = 20;
    leader->sp.emplace_back("spell_firebolt");
    session->heroes.push_back(std::move(leader));
    game_config().config_table().set_par(u"enemy_heroes_max_level", u"10");
    const auto lead_the_raiders = [this] {
        if (enemy == nullptr) {
            enemy = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "raiders"));
            enemy->temp_folder()->put(new servlib::storage_uint_c("fhuid", 77));
        }
        enemy->set_ehero(40);
        enemy->set_var_int("book_times", 1);
        // Every run starts from the same streak: a lost battle's negative
        // streak keeps the boxes off the next board.
        ui->stat_set("wins", 0);
        // The screen's fight start opens the books.
        arena_screen_state().flags |= ARENA_SCREEN_FIGHT_STARTED;
    };
    // The chest's unit template (a box without one is not placed).
    if (logic_unit_c* chest = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "chest")))
        chest->set_flags(chest->flags() | logic_unit_c::kTemplate);
    std::int32_t rounds = 0;
    g_sample_warnings.clear();
    WarningCallbacks().Add(&sample_keep_warning);
    lead_the_raiders();
    const std::vector<std::string> first = entered_battle("traps0", 1234, 0.016, 0, rounds);
    WarningCallbacks().Remove(&sample_keep_warning);
    std::string all;
    for (const std::string& l : first) all += l + "\n";
    for (const std::string& w : g_sample_warnings) all += "warning: " + w + "\n";
    ASSERT_FALSE(store->record) << "the battle did not end\n" << all;
    EXPECT_LE(rounds, 50) << all;
    const auto set_up = [&](const char* name) {
        return std::any_of(first.begin(), first.end(), [&](const std::string& l) {
            return l.rfind(std::string("setup ") + name + " @", 0) == 0;
        });
    };
    EXPECT_TRUE(set_up("spike_trap")) << all;
    EXPECT_TRUE(set_up("sample_boss")) << all;
    EXPECT_TRUE(set_up("sample_chest")) << all;
    // Both pawns are battle units: their lines are in every action's.
    const auto unit_line = [&](const char* name) {
        return std::any_of(first.begin(), first.end(), [&](const std::string& l) {
            return l.rfind("setup ", 0) == 0 && l.find(std::string(":") + name + " side ") != std::string::npos;
        });
    };
    EXPECT_TRUE(unit_line("spike_trap")) << all;
    EXPECT_TRUE(unit_line("sample_boss")) << all;
    // The raiders' hero cast his one spell: its bolt struck a stack of the
    // hero's side, and the book is closed for the rest of the battle.
    const auto casts = std::count_if(first.begin(), first.end(), [](const std::string& l) {
        return l.find(":orc scripted @") != std::string::npos;
    });
    EXPECT_EQ(casts, 1) << all;
    EXPECT_EQ(enemy->get_var_int("book_times"), 0);
    // The bolt hurt a stack: the stacks after the cast differ from those
    // after the action before it.
    const auto cast = std::find_if(first.begin(), first.end(),
                                   [](const std::string& l) { return l.find(":orc scripted @") != std::string::npos; });
    ASSERT_NE(cast, first.end());
    ASSERT_NE(cast, first.begin());
    const auto stacks_of = [](const std::string& l) {
        const std::size_t bar = l.find(" |");
        return bar != std::string::npos ? l.substr(bar) : std::string();
    };
    EXPECT_NE(stacks_of(*cast), stacks_of(*(cast - 1))) << all;
    lead_the_raiders();
    EXPECT_EQ(entered_battle("traps1", 1234, 0.05, 0, rounds), first);
    arena_screen_state().flags &= ~ARENA_SCREEN_FIGHT_STARTED;
}

// The sample's spike trap laid by its battle script: at the first round
// spikes are laid (lying on their cells, standing on none) on the free cells
// next to the enemy stacks; the first enemy whose walk reaches one stops on
// it, the spikes strike it once and break (the cell holds no trap, the
// trap's unit is spent), and the battle goes on to its end the same at
// another frame step.
TEST_F(SampleEntryTest, ALaidSpikeTrapSpringsUnderTheUnitThatWalksOntoIt) {
    with_traps_and_boxes_ = true;
    if (logic_unit_c* chest = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "chest")))
        chest->set_flags(chest->flags() | logic_unit_c::kTemplate);
    struct laid_s {
        std::int32_t cell = -1;
        servlib::hook_s trap;
    };
    struct sprung_s {
        std::int32_t cell = -1;
        servlib::hook_s walker;
        std::string name;
        std::int32_t health_before = 0;
        std::int32_t trap_count = -1, trap_health = -1;  // the trap's unit as it left the cell
    };
    std::vector<laid_s> laid;
    std::vector<sprung_s> sprung;
    std::vector<std::int32_t> enemy_cells;  // where the enemy stacks stood at the start
    std::int32_t health_after = -1;
    each_frame_ = [&] {
        if (!store->record) return;
        for (const auto& c : arena->board->cells) {
            const bool known = std::any_of(laid.begin(), laid.end(), [&](const laid_s& l) { return l.cell == c->id; });
            if (c->trap != nullptr && !known)
                laid.push_back({c->id, servlib::hook_s(dynamic_cast<client_arena_actor_c*>(c->trap->client()))});
        }
        for (laid_s& l : laid) {
            chesscell_c* c = cell(l.cell);
            if (c->trap != nullptr || l.trap.get<client_arena_actor_c>() == nullptr) continue;
            if (std::any_of(sprung.begin(), sprung.end(), [&](const sprung_s& s) { return s.cell == l.cell; })) continue;
            auto* walker = c->atom != nullptr ? dynamic_cast<client_arena_actor_c*>(c->atom->client()) : nullptr;
            const auto* trap = l.trap.get<client_arena_actor_c>();
            sprung.push_back({l.cell, servlib::hook_s(walker), walker != nullptr ? walker->atom->name().c_str() : "",
                              walker != nullptr ? walker->logic_params->total_health() : 0, trap->logic_params->count,
                              trap->logic_params->top_health});
        }
        // The first sprung trap's walker once its move has played out (the
        // spikes' blow; no other unit has acted yet).
        if (!sprung.empty() && health_after < 0 && arena->is_idle()) {
            const auto* w = sprung.front().walker.get<client_arena_actor_c>();
            health_after = w != nullptr && w->logic_params != nullptr ? w->logic_params->total_health() : 0;
        }
        if (enemy_cells.empty())
            for (client_arena_actor_c* u : data->units)
                if (u->get_belligerent() == 4 && !u->is_pawn())
                    if (const chesscell_c* at = aa_attack_c::unit_cell(arena.get(), u)) enemy_cells.push_back(at->id);
    };
    std::int32_t rounds = 0;
    g_sample_warnings.clear();
    WarningCallbacks().Add(&sample_keep_warning);
    ui->stat_set("wins", 0);
    const std::vector<std::string> first = entered_battle("spikes0", 1234, 0.016, 0, rounds);
    WarningCallbacks().Remove(&sample_keep_warning);
    std::string all;
    for (const std::string& l : first) all += l + "\n";
    for (const std::string& w : g_sample_warnings) all += "warning: " + w + "\n";
    for (const std::string& w : g_sample_warnings) EXPECT_EQ(w.find("execution failed"), std::string::npos) << w;
    ASSERT_FALSE(store->record) << "the battle did not end\n" << all;
    // Spikes lie next to the enemy stacks (the orcs on 18, 19 and 20).
    EXPECT_EQ(enemy_cells, (std::vector<std::int32_t>{18, 19, 20})) << all;
    ASSERT_FALSE(laid.empty()) << all;
    for (const laid_s& l : laid)
        EXPECT_TRUE(std::any_of(enemy_cells.begin(), enemy_cells.end(), [&](std::int32_t e) {
            return arena->board->cell_distance(cell(e), cell(l.cell)) == 1;
        })) << l.cell;
    // One of them sprang under an enemy stack that walked onto its cell:
    // the walker stood on the trap's cell when the trap left it, lost health
    // to the spikes, and the trap's unit is spent.
    ASSERT_FALSE(sprung.empty()) << all;
    const sprung_s& s = sprung.front();
    EXPECT_EQ(s.name, "orc") << "on cell " << s.cell << "\n" << all;
    EXPECT_GT(s.health_before, 0) << all;
    EXPECT_GE(health_after, 0) << all;
    EXPECT_LT(health_after, s.health_before) << s.name << " on cell " << s.cell << "\n" << all;
    EXPECT_EQ(s.trap_count, 0);
    EXPECT_EQ(s.trap_health, 0);
    // Again at another step: the same battle.
    laid.clear();
    sprung.clear();
    enemy_cells.clear();
    health_after = -1;
    ui->stat_set("wins", 0);
    EXPECT_EQ(entered_battle("spikes1", 1234, 0.05, 0, rounds), first);
    EXPECT_FALSE(sprung.empty());
    each_frame_ = nullptr;
}

// The sample battle with archers and a shaman, entered as the game enters
// it: the sample's archers shoot arrows (a missile atom of the throwable
// class) that lose half their force beyond three cells and splash half a
// blow onto the target's neighbours; the sample's shaman sounds its war cry,
// an ability without target cells, once, before its first walk; both sides
// are played by the sample's battle scripts. The digest (every action with
// every stack and the log texts its ability left, the closing handlers, the
// outcome) is the same twice at one frame step, at another step at both
// animation speeds, and equals the recorded one (ULM_UPDATE_GOLDEN=1
// re-records it).
class ArcherEntryTest : public SampleEntryTest {
protected:
    void SetUp() override {
        more_files_ = {"atoms/archer.atom", "atoms/arrow.atom", "atoms/shaman.atom", "config/ignorecp.txt"};
        hero_stacks_ = "archer|3|knight|4|archer|3";
        enemy_stacks_ = "orc|3|shaman|2|orc|2";
        damage_script_ = "apply_damage_heavy";
        SampleEntryTest::SetUp();
        saved_throwable_ = atom_kind_factory(ATOM_KIND_THROWABLE);
        atom_throwable_install();
        attacks_install_throw_scripted();
        for (const char* atom : {"archer", "shaman"}) ASSERT_NE(piece_definition(atom), nullptr);
    }
    void TearDown() override {
        SampleEntryTest::TearDown();
        atom_register_kind(ATOM_KIND_THROWABLE, saved_throwable_);
    }
    atom_factory_t saved_throwable_ = nullptr;
};

TEST_F(ArcherEntryTest, ArchersAndAShamansWarCryFightTheRecordedBattle) {
    // Every arrow in flight on the board: its uid, where it was first and
    // last seen.
    struct flight_s {
        float first[4] = {};
        float last[4] = {};
    };
    std::map<std::uint32_t, flight_s> flights;
    each_frame_ = [this, &flights]() {
        for (atom_c* a = arena->first_atom(); a != nullptr; a = arena->next_atom(a)) {
            if (dynamic_cast<atom_throwable_c*>(a) == nullptr || std::strcmp(a->name().c_str(), "arrow") != 0) continue;
            const bool fresh = flights.find(a->uid()) == flights.end();
            flight_s& f = flights[a->uid()];
            a->get_position(f.last);
            if (fresh) std::copy(f.last, f.last + 4, f.first);
        }
    };
    // The battle's own stacks stay out of the chess pieces the game draws
    // generated armies and offered units from.
    std::vector<std::string> drawn;
    for (std::uint32_t i = 0; i < core->chesspiece_names.count(); ++i)
        drawn.emplace_back(core->chesspiece_names[i].c_str());
    std::sort(drawn.begin(), drawn.end());
    EXPECT_EQ(drawn, (std::vector<std::string>{"knight", "orc"}));
    std::int32_t rounds = 0;
    g_sample_warnings.clear();
    WarningCallbacks().Add(&sample_keep_warning);
    const std::vector<std::string> first = entered_battle("archers0", 1234, 0.016, 0, rounds);
    WarningCallbacks().Remove(&sample_keep_warning);
    std::string all;
    for (const std::string& l : first) all += l + "\n";
    for (const std::string& w : g_sample_warnings) all += "warning: " + w + "\n";
    for (const std::string& w : g_sample_warnings) EXPECT_EQ(w.find("execution failed"), std::string::npos) << w;
    ASSERT_FALSE(store->record) << "the battle did not end\n" << all;
    EXPECT_LE(rounds, 50) << all;
    ASSERT_EQ(ui->forms.size(), 1u) << all;
    EXPECT_EQ(session->gone_to, std::vector<std::string>{"village"});
    // The arrows' own frame key and animations were found.
    for (const std::string& w : g_sample_warnings) {
        EXPECT_EQ(w.find("framekey"), std::string::npos) << w;
        EXPECT_EQ(w.find("animation <"), std::string::npos) << w;
    }
    const auto lines_with = [&first](const std::string& part) {
        std::vector<std::string> found;
        for (const std::string& l : first)
            if (l.find(part) != std::string::npos) found.push_back(l);
        return found;
    };
    // Out of reach at its first turn, the shaman cries once, on no cell, and
    // its ability's log text is the attack's.
    const std::vector<std::string> cries = lines_with(":shaman scripted @");
    ASSERT_EQ(cries.size(), 1u) << all;
    EXPECT_EQ(cries[0].rfind("r1 7:shaman scripted @ | ", 0), 0u) << cries[0];
    EXPECT_NE(cries[0].find(" [log war cry/]"), std::string::npos) << cries[0];
    // The first arrow flies three cells, beyond its two: the orc loses half
    // the blow (8 x 0.5 = 4, 14 -> 10), its neighbour the shaman half of
    // that (8 x 0.5 x 0.5 = 2, 10 -> 8); the orc two cells off is untouched.
    const std::vector<std::string> arrows = lines_with(":archer throw @");
    ASSERT_GE(arrows.size(), 2u) << all;
    EXPECT_EQ(arrows[0], "r1 5:archer throw @18 | archer=3/6 knight=4/12 archer=3/6 orc=3/10 shaman=2/8 orc=2/14")
        << all;
    EXPECT_EQ(arrows[1], "r1 3:archer throw @18 | archer=3/6 knight=4/12 archer=3/6 orc=3/6 shaman=2/6 orc=2/14")
        << all;
    // Each throw flew its own arrow atom across the board.
    EXPECT_EQ(flights.size(), arrows.size()) << all;
    for (const auto& [uid, f] : flights)
        EXPECT_GT(std::hypot(f.last[0] - f.first[0], f.last[1] - f.first[1], f.last[2] - f.first[2]), 1.0f) << uid;
    each_frame_ = nullptr;

    EXPECT_EQ(entered_battle("archers1", 1234, 0.016, 0, rounds), first);
    EXPECT_EQ(entered_battle("archers2", 1234, 0.05, 0, rounds), first);
    EXPECT_EQ(entered_battle("archers3", 1234, 0.05, 2, rounds), first);
    const std::string golden = std::string(ULM_ARENA_GOLDEN_DIR) + "/sample_archers_battle.txt";
    if (const char* update = std::getenv("ULM_UPDATE_GOLDEN"); update != nullptr && std::strcmp(update, "1") == 0) {
        std::ofstream out(golden);
        for (const std::string& line : first) out << line << '\n';
    }
    EXPECT_EQ(sample_golden_read(golden), first) << "re-record with ULM_UPDATE_GOLDEN=1 when the battle changed on purpose";
}

}  // namespace

namespace {

// The sample's battle with casters: the archer heals with a respawn attack,
// the knight casts a spell whose battle attack is the sample's javelin, and
// the hero's bear spirit strikes once. Side 1 is played by a fixed hand that
// reads only the board; side 4 by the sample's battle scripts. The digest
// (every action with every stack, the spirit experience lines, the closing
// handlers, the outcome) is the same at any frame step and animation speed
// and equals the recorded one (ULM_UPDATE_GOLDEN=1 re-records it).
const std::vector<BattleRunTest::fighter_s> kCasterArmies = {
    {1, 1, 4, 10, 6, 12, "knight", 0},
    {1, 2, 6, 5, 3, 4, "archer", 4},
    {4, 1, 5, 8, 5, 9, "orc", 3},
    {4, 2, 3, 6, 4, 3, "goblin", 7},
};

class CasterBattleTest : public BattleRunTest {
protected:
    void SetUp() override {
        BattleRunTest::SetUp();
        attacks_install_script_functions();
        attacks_install_throw_scripted();
        attacks_install_respawn_spell_spirit();
        session->lua.init();
        hollow_before = atom_kind_factory(ATOM_KIND_HOLLOW);
        atom_hollow_install();
        core->atoms.insert_owned("spark", worldtest::make_definition("spark", "hollow").release());
        arena->set_disable_captains();
        const std::string scripts = std::string(ULM_SAMPLE_DIR) + "/sessions/base/scripts/arena.lua";
        ASSERT_EQ(luaL_dofile(session->lua.GetLuaStateMachine(), scripts.c_str()), 0) << scripts;
        // The spell: its battle attack is the sample's javelin.
        servlib::block_par_c definition;
        definition.set_par(u"category", u"spell");
        definition.set_par(u"class", u"scripted");
        definition.set_par(u"attack", u"bolt");
        servlib::block_par_c* bolt = definition.add_block(u"bolt");
        bolt->set_par(u"script_calccells", u"javelin_cells");
        bolt->set_par(u"script_attack", u"javelin");
        bolt->add_block(u"damage")->set_par(u"physical", u"7");
        items.known["spell_bolt"] = std::make_unique<item_builder_c>("spell_bolt", &definition);
        // The archer heals a wounded stack of its side; the knight has the
        // spell once a battle.
        more_attacks = [](client_chesspiece_c& piece, const fighter_s& f) {
            arena_actor_logic_params_s& block = *piece.logic_params;
            if (std::strcmp(f.name, "archer") == 0) {
                servlib::storage_folder_c heal("heal");
                heal.add(new servlib::storage_str_c("cure", "1"));
                heal.add(new servlib::storage_str_c("rephits", "3"));
                heal.add(new servlib::storage_str_c("animation", "special"));
                block.attacks.push_back(aa_attack_c::create_by_type("respawn", &piece, &heal));
            } else if (std::strcmp(f.name, "knight") == 0) {
                servlib::storage_folder_c spell("bolt");
                spell.add(new servlib::storage_str_c("spell", "spell_bolt"));
                spell.add(new servlib::storage_int_c("level", 1));
                block.attacks.push_back(aa_attack_c::create_by_type("spell", &piece, &spell));
            }
        };
        hand = [this]() { play_casters(); };
        log_before = set_spirit_experience_log(&spirit_log);
    }
    void TearDown() override {
        set_spirit_experience_log(log_before);
        arena_screen_state().spirit_action = nullptr;
        if (bear_atom && bear_atom->location() != nullptr) arena->remove_atom(bear_atom.get(), false);
        bear_atom.reset();
        atom_register_kind(ATOM_KIND_HOLLOW, hollow_before);
        BattleRunTest::TearDown();
    }

    // The hero's bear spirit with its one ability, the sample's strike.
    void make_bear() {
        if (bear_atom && bear_atom->location() != nullptr) arena->remove_atom(bear_atom.get(), false);
        atom_create_params_s p;
        p.uid = 600;
        bear_atom = std::make_unique<atom_spirit_c>(p);
        bear_atom->set_name(servlib::str_c("sp_bear"));
        bear = dynamic_cast<client_spirit_c*>(bear_atom->client());
        ASSERT_NE(bear, nullptr);
        bear->owned_params = std::make_unique<arena_actor_logic_params_s>(bear);
        bear->logic_params = bear->owned_params.get();
        bear->spirit_data.add(new servlib::storage_int_c("rest", 2));
        servlib::storage_folder_c ability("strike");
        ability.add(new servlib::storage_str_c("script_calccells", "bear_cells"));
        ability.add(new servlib::storage_str_c("script_attack", "bear_strike"));
        auto* hurt = new servlib::storage_folder_c("damage");
        hurt->add(new servlib::storage_str_c("physical", "5"));
        ability.add(hurt);
        bear->logic_params->add_attack(std::make_unique<aa_attack_spirit_c>(bear, &ability));
        ASSERT_NE(bear->find_attack("strike", true), nullptr);
    }

    // The attack of that type among the unit's attacks made current, with the
    // battle's target cells worked out for it; whether the cell is one of them.
    bool aim(client_chesspiece_c* unit, const char* type, const chesscell_c* target) {
        arena_actor_logic_params_s& block = *unit->logic_params;
        block.select_base_attack();
        for (std::size_t i = 0; i < block.attacks.size(); ++i)
            if (block.attacks[i] != nullptr && std::strcmp(block.attacks[i]->type_name, type) == 0 &&
                block.select_attack(side_hostility_mask(1), static_cast<std::int32_t>(i)))
                break;
        if (std::strcmp(block.current_attack_record()->type_name, type) != 0) return false;
        data->available_cells.clear();
        data->avlast_cells.clear();
        aa_attack_c::calc_avcells(block.current_attack_record(), arena.get(), 1, data->available_cells,
                                  &data->avlast_cells, false);
        const auto listed = [target](const chessboard_cell_array_c& list) {
            return std::find(list.begin(), list.end(), target) != list.end();
        };
        return listed(data->available_cells) || listed(data->avlast_cells);
    }
    void commit(chesscell_c* cell) {
        arena_screen_state_s& screen = arena_screen_state();
        screen.flags |= ARENA_SCREEN_ACTION_PENDING;
        screen.pending_action = attack_selection_s{};
        screen.pending_action.cells[0] = cell;
        screen.pending_action.count = 1;
    }

    // Side 1's hand: from round 2 the spirit strikes the first standing enemy
    // once; the archer heals the knight while it is wounded; the knight casts
    // its spell while an enemy stands beyond its reach of one cell; else the
    // first standing enemy is struck.
    void play_casters() {
        arena_screen_state_s& screen = arena_screen_state();
        if (arena->is_busy()) return;
        if (screen.spirit_action != nullptr) screen.spirit_action = nullptr;
        auto* current = dynamic_cast<client_chesspiece_c*>(data->get_current_actor(true));
        if (current == nullptr || current->get_belligerent() != 1) return;
        client_chesspiece_c* enemy = nullptr;
        client_chesspiece_c* knight = nullptr;
        for (client_arena_actor_c* u : data->units) {
            auto* piece = dynamic_cast<client_chesspiece_c*>(u);
            if (piece == nullptr || piece->top_health() <= 0) continue;
            if (enemy == nullptr && piece->get_belligerent() == 4) enemy = piece;
            if (std::strcmp(piece->atom->name().c_str(), "knight") == 0) knight = piece;
        }
        if (enemy == nullptr) return;
        chesscell_c* enemy_cell = aa_attack_c::unit_cell(arena.get(), enemy);
        if (!spirit_used && data->round >= 2) {
            spirit_used = true;
            make_bear();
            data->available_cells.clear();
            data->avlast_cells.clear();
            aa_attack_c::calc_avcells(bear->logic_params->current_attack_record(), arena.get(), 1,
                                      data->available_cells, &data->avlast_cells, false);
            screen.spirit_action = bear;
            commit(enemy_cell);
            return;
        }
        const std::string name = current->atom->name().c_str();
        if (name == "archer" && knight != nullptr && is_wounded(*knight->logic_params)) {
            chesscell_c* wounded = aa_attack_c::unit_cell(arena.get(), knight);
            if (aim(current, "respawn", wounded)) {
                commit(wounded);
                return;
            }
        }
        if (name == "knight" && !spell_cast && aim(current, "spell", enemy_cell)) {
            spell_cast = true;
            commit(enemy_cell);
            return;
        }
        aim(current, "moveattack", enemy_cell);
        commit(enemy_cell);
    }

    std::vector<std::string> hand_battle(const char* name, double step, std::int32_t anim_speed) {
        if (!store->record) {
            fresh_record(name);
            arena->flags &= ~ARENA_CLOSED;
            for (auto& c : arena->board->cells) c->atom = nullptr;
            attacks.clear();
        }
        spirit_used = false;
        spell_cast = false;
        spirit_log.str("");
        ui->calls.clear();
        ui->forms.clear();
        session->gone_to.clear();
        ModuleLogicServer_c::instance()->clear_messages();
        arena_screen_state() = arena_screen_state_s{};
        const std::int32_t speed = game_config().r_anim_speed;
        game_config().r_anim_speed = anim_speed;
        begin(kCasterArmies);
        const std::int32_t rounds = run(step, false);
        game_config().r_anim_speed = speed;
        std::vector<std::string> lines = digest;
        std::istringstream logged(spirit_log.str());
        for (std::string line; std::getline(logged, line);) lines.push_back(line);
        for (const std::string& c : ui->calls) lines.push_back(c);
        lines.push_back((ui->forms.empty() ? std::string("undecided") : ui->forms.back()) + " rounds " +
                        std::to_string(rounds) + " to " + (session->gone_to.empty() ? "" : session->gone_to.back()));
        return lines;
    }

    end_templates_c items;
    atom_factory_t hollow_before = nullptr;
    std::unique_ptr<atom_spirit_c> bear_atom;
    client_spirit_c* bear = nullptr;
    bool spirit_used = false;
    bool spell_cast = false;
    std::ostringstream spirit_log;
    std::ostream* log_before = nullptr;
};

TEST_F(CasterBattleTest, AHealerASpellAndASpiritFightTheRecordedBattle) {
    real_attacks = true;
    real_speed = 6;
    const std::vector<std::string> first = hand_battle("casters0", 0.016, 0);
    ASSERT_FALSE(store->record) << "the battle did not end";
    // The three casters each acted through their own attack kind.
    const auto acted = [&first](const std::string& what) {
        return std::any_of(first.begin(), first.end(),
                           [&what](const std::string& l) { return l.find(what) != std::string::npos; });
    };
    EXPECT_TRUE(acted(":archer respawn @0 |"));
    EXPECT_TRUE(acted(":knight spell @3 |"));
    EXPECT_TRUE(acted(":sp_bear spirit @"));
    for (const std::string& line : first) EXPECT_EQ(line.find("=-"), std::string::npos) << line;

    EXPECT_EQ(hand_battle("casters1", 0.016, 0), first);
    EXPECT_EQ(hand_battle("casters2", 0.05, 2), first);
    EXPECT_EQ(hand_battle("casters3", 0.05, 0), first);

    const std::string golden = std::string(ULM_ARENA_GOLDEN_DIR) + "/sample_casters_battle.txt";
    if (const char* update = std::getenv("ULM_UPDATE_GOLDEN"); update != nullptr && std::strcmp(update, "1") == 0) {
        std::ofstream out(golden);
        for (const std::string& line : first) out << line << '\n';
    }
    EXPECT_EQ(sample_golden_read(golden), first) << "re-record with ULM_UPDATE_GOLDEN=1 when the battle changed on purpose";
}

}  // namespace
