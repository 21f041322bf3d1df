// The battle data's own bookkeeping: the seeds and sides of a battle's
// start, side records and their masks, moving a unit to another side, the
// enemy-strength answer and the boss in both army snapshots.
#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/qvt/kernel/fatal_error.h"
#include "game/arena/arena_belligerent.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/client_arena_actor.h"
#include "game/core/achtung.h"
#include "game/logic/actor.h"
#include "game/logic/item_templates.h"
#include "game/logic/battle_port.h"
#include "game/army/item_builder.h"
#include "engine/servlib/storage/blockpar.h"
#include <map>
#include "game/logic/logic_unit.h"
#include "game/logic/lua_funcset.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/chesscell.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/atoms/client_base.h"
#include "tests/game/atoms/atom_fixture.h"
#include "tests/game/arena/battle_fixture.h"

namespace {

class BattleDataTest : public battletest::battle_test_c {
protected:
    void SetUp() override {
        board_test_c::SetUp();
        start_battle(arena_effects_port(), "bd0");
        data->sides.clear();
        DAchtungRecentTexts().clear();
    }
    void TearDown() override {
        for (auto& b : blocks) b.reset();
        end_battle(figures);
    }
    // An army stack of the side: leadership per creature, count, slot.
    client_chesspiece_c* stack(std::uint32_t side, std::int32_t leadership = 1, std::int32_t count = 1,
                               std::int8_t slot = -1, const char* name = "unit") {
        atom_c* atom = atoms.make(CELL_ATOM_CHESSPIECE, 0, side);
        atom->set_name(servlib::str_c(name));
        auto* piece = static_cast<client_chesspiece_c*>(atom->client());
        piece->set_belligerent(side);
        blocks.push_back(std::make_unique<arena_actor_logic_params_s>(piece));
        arena_actor_logic_params_s& b = *blocks.back();
        b.load(12, nullptr, count, slot, false, name);
        b.leadership_value = leadership;
        b.count = count;
        b.top_health = 1;
        piece->logic_params = &b;
        data->units.push_back(piece);
        return piece;
    }
    std::uint32_t mask_of(std::uint32_t id) const {
        const arena_belligerent_c* s = data->get_belligerent(id);
        return s != nullptr ? s->hostility : 0xFFFFFFFFu;
    }
    bool listed(std::uint32_t id, const client_arena_actor_c* u) const {
        const arena_belligerent_c* s = data->get_belligerent(id);
        return s != nullptr && std::find(s->units.begin(), s->units.end(), u) != s->units.end();
    }

    boardtest::atoms_c atoms;
    std::vector<atom_c*> figures;
    std::vector<std::unique_ptr<arena_actor_logic_params_s>> blocks;
};

TEST_F(BattleDataTest, SeedsOfABattleStart) {
    // (seed, battle count, seed1, seed2), worked out apart from this code.
    struct case_s {
        std::uint32_t seed, count, seed1, seed2;
    };
    const case_s cases[] = {
        {0x00000000u, 0, 0xEBA5E172u, 0x0298092Du},   {0x00000001u, 1, 0x0E1E37F1u, 0x6E202D17u},
        {0x00003039u, 7, 0xDDC7FEF2u, 0x90A6D475u},   {0xFFFFFFFFu, 300, 0x726DEDDFu, 0xECEB4ABFu},
        {0x80000000u, 2, 0x29FBC6BCu, 0x4930D168u},
    };
    for (const case_s& c : cases) {
        std::uint32_t seed1 = 0, seed2 = 0;
        location_arena_data_c::battle_seeds(c.seed, c.count, seed1, seed2);
        EXPECT_EQ(seed1, c.seed1) << c.seed;
        EXPECT_EQ(seed2, c.seed2) << c.seed;
    }
}

TEST_F(BattleDataTest, BeginBattleMakesThePlayerAndTheEnemyOnce) {
    logic_unit_c hero(nullptr), enemy(nullptr);
    session->hero = &hero;
    data->enemy_unit = &enemy;
    data->battle_over = 1;
    data->begin_battle(arena.get(), 5);
    EXPECT_EQ(data->battle_over, 0);
    ASSERT_EQ(data->sides.size(), 2u);
    EXPECT_EQ(mask_of(1), 28u);
    EXPECT_EQ(mask_of(4), 19u);
    EXPECT_EQ(data->get_belligerent(1)->logic_unit, &hero);
    EXPECT_EQ(data->get_belligerent(4)->logic_unit, &enemy);
    data->get_belligerent(1)->hostility = 3;
    data->begin_battle(arena.get(), 5);
    EXPECT_EQ(mask_of(1), 3u);  // sides are kept
    EXPECT_EQ(data->save(nullptr, 0), nullptr);  // a battle record is never saved
    session->hero = nullptr;
}

TEST_F(BattleDataTest, SideRecordsMadeOnFirstUse) {
    logic_unit_c enemy(nullptr);
    data->enemy_unit = &enemy;
    // Made by add_to_side, side 1 fights nobody.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {{1, 0}, {2, 28}, {8, 19}, {16, 15}};
    for (const auto& [id, mask] : cases) {
        client_chesspiece_c* u = stack(id);
        data->add_to_side(u);
        data->add_to_side(u);  // listed once
        EXPECT_EQ(mask_of(id), mask) << id;
        EXPECT_EQ(data->get_belligerent(id)->units.size(), 1u) << id;
    }
    EXPECT_EQ(data->get_belligerent(8)->logic_unit, &enemy);
    EXPECT_EQ(data->get_belligerent(2)->logic_unit, nullptr);
    // Room for four: the fifth side is refused and named.
    client_chesspiece_c* fifth = stack(4);
    data->add_to_side(fifth);
    EXPECT_EQ(data->get_belligerent(4), nullptr);
    EXPECT_EQ(data->sides.size(), 4u);
    const recent_text_table_s& t = DAchtungRecentTexts();
    ASSERT_GE(t.count, 1u);
    EXPECT_STREQ(t.texts[t.count - 1], "add_to_side: no room for side 4");
}

TEST_F(BattleDataTest, AUnitChangesSides) {
    data->begin_battle(arena.get(), 0);
    client_chesspiece_c* u = stack(1);
    data->add_to_side(u);
    data->set_unit_side(u, 16);
    EXPECT_EQ(u->current_side(), 16u);
    EXPECT_EQ(u->get_first_side(), 1u);
    EXPECT_FALSE(listed(1, u));
    EXPECT_TRUE(listed(16, u));
    EXPECT_EQ(mask_of(16), 15u);
    // Back: side 1's record (mask 28, made by the battle start) takes it.
    data->set_unit_side(u, 1);
    EXPECT_TRUE(listed(1, u));
    EXPECT_FALSE(listed(16, u));
    EXPECT_EQ(mask_of(1), 28u);
    // A unit no record lists only changes its side.
    client_chesspiece_c* loose = stack(4);
    data->set_unit_side(loose, 8);
    EXPECT_EQ(loose->current_side(), 8u);
    EXPECT_EQ(data->get_belligerent(8), nullptr);
    EXPECT_FALSE(listed(4, loose));
}

TEST_F(BattleDataTest, EnemyMuchStrongerKeepsItsFirstAnswer) {
    stack(1, 10, 3);  // 30
    client_chesspiece_c* orc = stack(4, 10, 7);  // 70 > 2 x 30
    EXPECT_TRUE(data->is_enemy_much_stronger());
    orc->logic_params->count = 1;
    EXPECT_TRUE(data->is_enemy_much_stronger());
}

TEST_F(BattleDataTest, TheBossTakesEnemyEntryZeroOfBothSnapshots) {
    data->begin_battle(arena.get(), 0);
    for (client_chesspiece_c* u : {stack(4, 1, 6, 1, "orc"), stack(4, 1, 2, 1, "orc"), stack(4, 1, 9, 2, "troll"),
                                   stack(4, 1, 5, -1, "wisp"), stack(1, 1, 4, 3, "knight")})
        data->add_to_side(u);
    data->record_armies_before();
    EXPECT_EQ(data->armies_before.enemies[0].count, 8);  // one slot, counts added
    EXPECT_EQ(data->armies_before.allies[2].name, "knight");
    atom_c* boss_atom = atoms.make(CELL_ATOM_PAWN, 0, 4);
    boss_atom->set_name(servlib::str_c("dragon"));
    ASSERT_TRUE(data->set_boss(static_cast<client_pawn_c*>(boss_atom->client())));
    data->record_armies_before();
    data->record_armies_after();
    for (const battle_armies_s* record : {&data->armies_before, &data->armies_after}) {
        EXPECT_EQ(record->enemies[0].name, "dragon");
        EXPECT_EQ(record->enemies[0].count, 1);
        EXPECT_EQ(record->enemies[1].count, 9);
    }
    data->boss = nullptr;
}

TEST_F(BattleDataTest, OneBossAndAUnitLeavingTheBattle) {
    client_chesspiece_c* a = stack(1);
    client_chesspiece_c* b = stack(4);
    auto* pawn = static_cast<client_pawn_c*>(atoms.make(CELL_ATOM_PAWN, 0, 4)->client());
    auto* other = static_cast<client_pawn_c*>(atoms.make(CELL_ATOM_PAWN, 0, 4)->client());
    data->units.push_back(pawn);
    data->units.push_back(other);
    data->round_queue = {a, pawn, b};
    data->wait_queue = {pawn, other};
    EXPECT_TRUE(data->set_boss(pawn));
    EXPECT_NE(data->flags & location_arena_data_c::kBossFlag, 0u);
    EXPECT_FALSE(data->set_boss(other));
    EXPECT_EQ(data->boss, pawn);
    // Not the boss: it leaves the lists, the boss stays.
    EXPECT_FALSE(data->remove_unit(other));
    EXPECT_EQ(data->units, (std::vector<client_arena_actor_c*>{a, b, pawn}));
    EXPECT_EQ(data->wait_queue, (std::vector<client_arena_actor_c*>{pawn}));
    EXPECT_EQ(data->boss, pawn);
    // The boss: the lists keep their order, the battle forgets it.
    EXPECT_TRUE(data->remove_unit(pawn));
    EXPECT_EQ(data->boss, nullptr);
    EXPECT_EQ(data->units, (std::vector<client_arena_actor_c*>{a, b}));
    EXPECT_EQ(data->round_queue, (std::vector<client_arena_actor_c*>{a, b}));
    EXPECT_TRUE(data->wait_queue.empty());
    // A pawn dropping its boss role on the arena leaves the battle too.
    atom_c* figure = atoms.make(CELL_ATOM_PAWN, 0, 4);
    figure->set_location(arena.get());
    figures.push_back(figure);
    auto* third = static_cast<client_pawn_c*>(figure->client());
    data->units.push_back(third);
    ASSERT_TRUE(data->set_boss(third));
    third->flags |= CLIENT_FLAG_BOSS;
    third->drop_boss();
    EXPECT_EQ(data->boss, nullptr);
    EXPECT_EQ(third->flags & CLIENT_FLAG_BOSS, 0u);
    EXPECT_EQ(data->units, (std::vector<client_arena_actor_c*>{a, b}));
}

// Counters whose entries keep their count and limit as given.
class bd_counters_c final : public item_template_if_c {
public:
    bd_counters_c() { set_item_templates(this); }
    ~bd_counters_c() override { set_item_templates(nullptr); }
    item_use_ctx_s* make_use_context(void*, logic_unit_c*, std::uint32_t) override { return nullptr; }
    void free_use_context(item_use_ctx_s*) override {}
    const item_builder_c* find(const char* name) const override {
        const auto it = known.find(name);
        return it != known.end() ? it->second.get() : nullptr;
    }
    void add(const char* name) {
        servlib::block_par_c block;
        known[name] = std::make_unique<item_builder_c>(name, &block);
    }
    const char* name(const item_builder_c* item) const override { return item->name().c_str(); }
    std::int32_t kind(const item_builder_c*) const override { return item_kind_counter; }
    bool has_counter(const item_builder_c*) const override { return true; }
    std::int32_t get_counter(const item_builder_c*, const servlib::storage_folder_c& entry,
                             std::int32_t index) const override {
        return entry.get_int(index == 0 ? "count" : "limit", 0);
    }
    void set_counter(item_counter_change_s& record, logic_unit_c*, const item_builder_c*,
                     servlib::storage_folder_c& entry, std::int32_t value, std::int32_t index, bool) const override {
        record = item_counter_change_s{};
        const char* key = index == 0 ? "count" : "limit";
        entry.remove_all(key);
        entry.put(new servlib::storage_int_c(key, value));
    }
    servlib::storage_folder_c* make_entry(const item_builder_c* item, logic_unit_c*, std::int32_t, bool) const override {
        return new servlib::storage_folder_c(item->name().c_str());
    }
    std::map<std::string, std::unique_ptr<item_builder_c>> known;
};

TEST_F(BattleDataTest, TheEnemyHeroLendsManaAndEachSideHasItsIntellect) {
    bd_counters_c counters;
    counters.add("mana");
    counters.add("intellect");
    hero_list_c heroes;
    heroes.push_back(std::make_unique<hero_c>());
    heroes.back()->id = 7;
    heroes.back()->in = 6;
    heroes.back()->ma = 40;
    session->heroes = &heroes;
    logic_unit_c enemy(nullptr), hero(nullptr), loner(nullptr);
    hero.item_count_change_by_name("intellect", 3);
    data->begin_battle(arena.get(), 0);

    // Without a hero the enemy keeps its mana; with one, limit and count.
    data->set_enemy_unit(&loner);
    EXPECT_EQ(data->get_belligerent(4)->logic_unit, &loner);
    EXPECT_EQ(data->get_enemy_hero(), nullptr);
    EXPECT_EQ(loner.item_count_by_name("mana"), 0);
    enemy.set_ehero(7);
    data->set_enemy_unit(&enemy);
    EXPECT_EQ(data->get_enemy_unit(), &enemy);
    EXPECT_EQ(data->get_belligerent(4)->logic_unit, &enemy);
    ASSERT_NE(data->get_enemy_hero(), nullptr);
    EXPECT_EQ(enemy.item_limit_by_name("mana"), 40);
    EXPECT_EQ(enemy.item_count_by_name("mana"), 40);

    auto* smart = static_cast<client_pawn_c*>(atoms.make(CELL_ATOM_PAWN, 0, 4)->client());
    smart->values.add(new servlib::storage_int_c("intellect", 4));
    auto* plain = static_cast<client_pawn_c*>(atoms.make(CELL_ATOM_PAWN, 0, 4)->client());
    client_chesspiece_c* own = stack(1);
    client_chesspiece_c* ally = stack(2);
    client_chesspiece_c* foe = stack(8);
    client_chesspiece_c* lost = stack(16);
    struct case_s {
        client_arena_actor_c* given;
        client_arena_actor_c* current;
        logic_unit_c* hero;
        logic_unit_c* enemy;
        std::int32_t intellect;
    } cases[] = {
        {smart, own, &hero, &enemy, 4},   // a given pawn counts
        {plain, own, &hero, &enemy, 1},   // "intellect" absent
        {nullptr, smart, &hero, &enemy, 4},
        {own, foe, &hero, &enemy, 6},     // a given chess piece does not count
        {nullptr, own, &hero, &enemy, 3}, // the hero's items
        {nullptr, ally, nullptr, &enemy, 1},
        {nullptr, foe, &hero, &loner, 1},  // no enemy hero
        {nullptr, lost, &hero, &enemy, 1},
        {nullptr, nullptr, &hero, &enemy, 1},
    };
    for (const case_s& c : cases) {
        session->hero = c.hero;
        data->enemy_unit = c.enemy;
        data->action_queue.clear();
        data->round_queue.clear();
        if (c.current != nullptr) data->action_queue.push_back(c.current);
        EXPECT_EQ(data->get_intellect(c.given), c.intellect) << (&c - cases);
    }
    session->hero = nullptr;
    session->heroes = nullptr;
    data->enemy_unit = nullptr;
}

TEST_F(BattleDataTest, TheLogicSideAsksTheBattleOnTheCurrentLocation) {
    arena_install();
    bd_counters_c counters;
    counters.add("intellect");
    hero_list_c heroes;
    heroes.push_back(std::make_unique<hero_c>());
    heroes.back()->id = 5;
    heroes.back()->le = 9;
    heroes.back()->au = 31;
    heroes.back()->in = 2;
    session->heroes = &heroes;
    logic_unit_c enemy(nullptr);
    enemy.set_ehero(5);
    data->enemy_unit = &enemy;
    logic_battle_port_c& port = logic_battle_port();

    logic_unit_c* unit = nullptr;
    ASSERT_TRUE(port.enemy_unit(unit));
    EXPECT_EQ(unit, &enemy);
    std::int32_t level = 0, actor = 0;
    ASSERT_TRUE(port.enemy_hero(level, actor));
    EXPECT_EQ(level, 9);
    EXPECT_EQ(actor, 31);

    // The Attack context names the unit whose intellect counts; a record of
    // no side in selection mode 1 leaves the answer to the hero's counter.
    client_chesspiece_c* foe = stack(4);
    std::int32_t intellect = 0;
    EXPECT_TRUE(port.battle_intellect(intellect));  // no record: the current unit, none here
    EXPECT_EQ(intellect, 1);
    attack_context_s run(foe, nullptr, data.get(), 4, nullptr, nullptr);
    session->lua.push_context_ptr(lua_context_e::ATTACK, &run);
    EXPECT_TRUE(port.battle_intellect(intellect));
    EXPECT_EQ(intellect, 1);  // a chess piece given is not taken: the current unit is
    data->action_queue = {foe};
    EXPECT_TRUE(port.battle_intellect(intellect));
    EXPECT_EQ(intellect, 2);
    run.side = 0;
    EXPECT_FALSE(port.battle_intellect(intellect));
    session->lua.pop_context(lua_context_e::ATTACK);

    // Off an arena: no battle at all.
    session->location = nullptr;
    EXPECT_FALSE(port.enemy_unit(unit));
    EXPECT_FALSE(port.enemy_hero(level, actor));
    EXPECT_FALSE(port.battle_intellect(intellect));
    session->location = arena.get();
    session->heroes = nullptr;
    data->enemy_unit = nullptr;
}

class bd_screen_c final : public arena_form_port_c {
public:
    void set_info_hint(const char16_t*) override {}
    float spirit_rest(const char*) override { return 0.0f; }
};

// A game UI counting medal checks, with a battle screen while one is given.
class bd_ui_c final : public game_ui_port_c {
public:
    void request_medal_check() override { ++medal_checks; }
    arena_form_port_c* get_arena_form() override { return form; }
    int medal_checks = 0;
    arena_form_port_c* form = nullptr;
};

TEST_F(BattleDataTest, ClientsJoinAndLeaveTheBattle) {
    auto ui_made = std::make_unique<bd_ui_c>();
    bd_ui_c* ui = ui_made.get();
    core->ui = std::move(ui_made);
    SetGameUiExists(true);
    data->begin_battle(arena.get(), 0);
    // Not through stack(): the joining lists the unit.
    auto piece = [&](std::uint32_t side, std::int32_t count, const char* name, bool named) {
        client_chesspiece_c* u = stack(side, 1, count, 1, name);
        data->units.pop_back();
        if (named) {
            u->logic_params->unit_flags |= UNIT_FLAG_NAMED;
            u->block_name = servlib::str_c("hero_guard");
        }
        return u;
    };
    client_chesspiece_c* knight = piece(1, 5, "knight", false);
    client_chesspiece_c* guard = piece(1, 2, "knight", true);
    client_chesspiece_c* orc = piece(4, 9, "orc", false);
    client_chesspiece_c* pet = piece(1, 1, "cat", false);
    data->pet = pet;
    for (client_chesspiece_c* u : {knight, guard, orc, pet}) data->add_client(u);
    data->add_client(orc);  // joining twice: listed and counted once
    std::int32_t linked = 0;
    for (const client_base_c* c = data->client_head(); c != nullptr && linked < 10; c = c->next) ++linked;
    EXPECT_EQ(linked, 4);
    EXPECT_EQ(data->units, (std::vector<client_arena_actor_c*>{knight, guard, orc}));  // the pet is no unit
    EXPECT_TRUE(data->is_listed(pet));
    EXPECT_TRUE(listed(1, knight));
    EXPECT_TRUE(listed(4, orc));
    EXPECT_EQ(ui->stat_get_in("latest_battle_units", "knight"), 5);
    EXPECT_EQ(ui->stat_get_in("latest_battle_units", "hero_guard"), 2);
    EXPECT_EQ(ui->stat_get_in("latest_battle_units", "orc"), 0);
    EXPECT_EQ(ui->medal_checks, 3);  // the player's three stacks
    data->pet = nullptr;

    // A boss pawn joining becomes the battle's boss.
    servlib::storage_folder_c definition("def");
    auto* main = new servlib::storage_folder_c("main");
    main->add(new servlib::storage_str_c("isboss", "1"));
    definition.add(main);
    atom_create_params_s params;
    params.definition = &definition;
    worldtest::test_atom_c dragon_atom(params, CELL_ATOM_PAWN);
    dragon_atom.set_client(std::make_unique<client_pawn_c>(&dragon_atom));
    auto* dragon = static_cast<client_pawn_c*>(dragon_atom.client());
    dragon_atom.set_location(arena.get());
    data->add_client(dragon);
    EXPECT_EQ(data->boss, dragon);
    EXPECT_EQ(data->units.back(), dragon);

    // Leaving: the queues and pools keep their order; a trap and an armour
    // mark on the unit's cell go.
    chesscell_c* here = cell(0);
    orc->atom->set_location(arena.get());  // a unit on the arena has a cell
    orc->position[0] = here->centre[0];
    orc->position[1] = here->centre[1];
    orc->position[2] = here->centre[2];
    here->trap = orc->atom;
    here->atom = knight->atom;
    knight->armour.set_target(orc->atom);
    data->round_queue = {knight, orc, guard};
    data->action_queue = {orc, dragon};
    data->reentry_pool = {orc};
    data->remove_client(orc);
    EXPECT_FALSE(data->is_listed(orc));
    EXPECT_EQ(data->units, (std::vector<client_arena_actor_c*>{knight, guard, dragon}));
    EXPECT_EQ(data->round_queue, (std::vector<client_arena_actor_c*>{knight, guard}));
    EXPECT_EQ(data->action_queue, (std::vector<client_arena_actor_c*>{dragon}));
    EXPECT_TRUE(data->reentry_pool.empty());
    EXPECT_FALSE(listed(4, orc));
    EXPECT_EQ(here->trap, nullptr);
    EXPECT_EQ(knight->armour.get<atom_c>(), nullptr);
    here->atom = nullptr;
    orc->atom->set_location(nullptr);

    // The boss leaving: the battle forgets it.
    data->action_queue.clear();
    data->remove_client(dragon);
    EXPECT_EQ(data->boss, nullptr);
    EXPECT_EQ(dragon->flags & CLIENT_FLAG_BOSS, 0u);

    // The passes empty with units left: a new round only with the battle
    // screen open, and the current unit leaving opens the event horizon.
    struct case_s {
        bool screen;
        std::int32_t rounds;
        float horizon;
    } cases[] = {{false, 0, -3.4028235e38f}, {true, 1, 0.0f}};
    bd_screen_c screen;
    for (const case_s& c : cases) {
        ui->form = c.screen ? &screen : nullptr;
        arena->event_horizon = -3.4028235e38f;
        const std::int32_t round_before = data->round;
        data->round_queue = {guard};
        data->wait_queue.clear();
        data->remove_client(guard);
        EXPECT_EQ(data->round - round_before, c.rounds) << c.screen;
        EXPECT_EQ(arena->event_horizon, c.horizon) << c.screen;
        data->add_client(guard);
    }
    ui->form = nullptr;
    for (client_chesspiece_c* u : {knight, guard, pet}) data->remove_client(u);
    dragon_atom.set_location(nullptr);
    SetGameUiExists(false);
    core->ui.reset();
}

TEST_F(BattleDataTest, ARecordGoingAwayLetsItsClientsGo) {
    auto ui_made = std::make_unique<bd_ui_c>();
    bd_ui_c* ui = ui_made.get();
    core->ui = std::move(ui_made);
    bd_screen_c screen;
    ui->form = &screen;
    auto record = std::make_unique<location_arena_data_c>(nullptr, "bd1");
    arena->location_data = record.get();
    record->location = arena.get();
    // An orc on a trapped cell, a boss pawn and a stored record.
    client_chesspiece_c* orc = stack(4, 1, 3, 1, "orc");
    data->units.clear();
    atom_c* dragon_atom = atoms.make(CELL_ATOM_PAWN, 0, 4);
    auto* dragon = static_cast<client_pawn_c*>(dragon_atom->client());
    chesscell_c* here = cell(0);
    for (int i = 0; i < 3; ++i) orc->position[i] = here->centre[i];
    here->trap = orc->atom;
    for (client_arena_actor_c* u : std::initializer_list<client_arena_actor_c*>{orc, dragon}) {
        u->atom->set_location(arena.get());
        record->location_data_c::add_client(u);
        record->units.push_back(u);
    }
    dragon->flags |= CLIENT_FLAG_BOSS;
    record->boss = dragon;
    record->location_data_c::add_client(
        std::make_unique<client_anabiosis_c>(std::make_unique<servlib::storage_folder_c>("c")).release());
    // The current unit leaves first with the screen open: still no new
    // round (the camera bit stays) and no event horizon opens.
    record->round_queue = {orc};
    arena->event_horizon = -1.0f;
    core->flags |= CORE_ACTION_CAMERA;
    record.reset();  // the stored record goes with it (LeakSanitizer)
    EXPECT_EQ(here->trap, nullptr);
    EXPECT_EQ(dragon->flags & CLIENT_FLAG_BOSS, 0u);
    EXPECT_EQ(orc->flags & CLIENT_LISTED, 0u);
    EXPECT_EQ(dragon->flags & CLIENT_LISTED, 0u);
    EXPECT_EQ(orc->prev, nullptr);
    EXPECT_EQ(dragon->next, nullptr);
    EXPECT_NE(core->flags & CORE_ACTION_CAMERA, 0u);
    EXPECT_EQ(arena->event_horizon, -1.0f);
    core->flags &= ~CORE_ACTION_CAMERA;
    for (client_arena_actor_c* u : std::initializer_list<client_arena_actor_c*>{orc, dragon})
        u->atom->set_location(nullptr);
    arena->location_data = data.get();
    ui->form = nullptr;
    core->ui.reset();
}

TEST_F(BattleDataTest, ABattleStartTakesInTheClientsOnTheArena) {
    client_chesspiece_c* orc = stack(4, 1, 3, 1, "orc");
    data->units.clear();
    client_chesspiece_c* listed_before = stack(4, 1, 2, 2, "goblin");
    data->units.clear();
    data->location_data_c::add_client(listed_before);  // listed already: left alone
    atom_c* box = atoms.make(CELL_ATOM_BOX, 0);
    box->set_client(std::make_unique<client_c>(box));  // no logic unit, none to bind
    atom_c* bare = atoms.make(CELL_ATOM_BOX, 0);        // no client
    const std::vector<atom_c*> placed = {orc->atom, listed_before->atom, box, bare};
    for (atom_c* a : placed) arena->insert_atom(a, nullptr);
    data->location_data_c::flags = 0;
    data->begin_battle(arena.get(), 0);
    // The arena's state is taken into the record (each part marked pending).
    EXPECT_EQ(data->location_data_c::flags & (LOCDATA_TIMERS_PENDING | LOCDATA_MONORAILS_PENDING |
                                              LOCDATA_PASSABILITY_PENDING | LOCDATA_OFFLINE_PENDING),
              LOCDATA_TIMERS_PENDING | LOCDATA_MONORAILS_PENDING | LOCDATA_PASSABILITY_PENDING |
                  LOCDATA_OFFLINE_PENDING);
    EXPECT_EQ(data->flags, 0u);  // the battle's own flags are another word
    EXPECT_EQ(data->units, std::vector<client_arena_actor_c*>{orc});
    EXPECT_TRUE(data->is_listed(orc));
    EXPECT_FALSE(data->is_listed(box->client()));
    EXPECT_TRUE(listed(4, orc));
    // The orc's side record came first: made by the joining, it is kept.
    EXPECT_EQ(data->sides.size(), 1u);
    // Taken off the arena with no game UI (no server to tell): the record
    // lets the unit go all the same.
    arena->remove_atom(orc->atom, false);
    EXPECT_FALSE(data->is_listed(orc));
    EXPECT_TRUE(data->units.empty());
    EXPECT_FALSE(listed(4, orc));
    for (atom_c* a : {listed_before->atom, box, bare}) arena->game_location_c::remove_atom(a, false);
    data->location_data_c::remove_client(listed_before);
}

}  // namespace
