// The commander actions the computer player tries before a unit decides:
// the player's hero spell, spirits and pet, the enemy hero's spell and the
// scripted ally's spell.
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/servlib/storage/storage.h"
#include "game/arena/attack_framework.h"
#include "game/arena/client_spirit.h"
#include "game/arena/computer_hero_actions.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lua_value.h"
#include "game/logic/lu_storage.h"
#include "tests/engine/qvt/kernel/expect_fatal.h"
#include "tests/game/arena/computer_player_fixture.h"
#include "tests/game/arena/item_templates_fixture.h"

namespace {

using aitest::ai_menu_entry_s;
using aitest::atom_holding;
using aitest::ai_unit_s;
using aitest::AiTest;
using aitest::reported;
using aitest::reported_prefix;
using attacktest::probe_attack_c;

// What the casting hooks were asked, one line per cast.
std::vector<std::string>& casts() {
    static std::vector<std::string> lines;
    return lines;
}
void record_cast_now(const char* spell, std::int32_t level, std::uint32_t side, std::int32_t first,
                     std::int32_t second, client_arena_actor_c*) {
    casts().push_back(std::string(spell) + " L" + std::to_string(level) + " S" + std::to_string(side) + " " +
                      std::to_string(first) + "," + std::to_string(second));
}
void record_cast_at(aa_attack_c* attack, const item_builder_c* spell, std::uint32_t side, std::int32_t first,
                    std::int32_t second, client_arena_actor_c*) {
    casts().push_back(attack->name + ":" + spell->name().c_str() + " S" + std::to_string(side) + " " +
                      std::to_string(first) + "," + std::to_string(second));
}
// A spell's table as scripts receive it: here only its attack's name.
void record_spell_table(lua_TableValue& table, aa_attack_c* attack, std::uint32_t, bool) {
    lua_slot_set(table.slot_by_name("attack"), attack->name.c_str());
}

const char* kSpellLevels = "category=s\nprofit=2\nlevels {\n1=1,1\n2=5,1\n3=%d,1\n}\n";

class CommanderActions : public AiTest {
protected:
    void SetUp() override {
        AiTest::SetUp();
        make_battle(3, 4);
        casts().clear();
        arena_cast_hooks() = arena_cast_hooks_s{&record_cast_now, &record_cast_at, &record_spell_table};
        items.add("mana", "");
        items.counters["mana"] = 10;
        arena_screen_state().flags |= ARENA_SCREEN_FIGHT_STARTED;
        hero = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "hero"));
        enemy = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "enemy"));
        data->hero_unit = hero;
        data->enemy_unit = enemy;
        // What the scripts were given lands in globals as "key=shown value"
        // texts, sorted; a script that is not told otherwise answers
        // nothing.
        script("function sorted_text(t, show)\n"
               "  local keys = {}\n"
               "  for k, v in pairs(t) do keys[#keys + 1] = k .. '=' .. show(v) end\n"
               "  table.sort(keys)\n"
               "  return table.concat(keys, ' ')\n"
               "end\n"
               "function spell_auto_cast(levels, spells, unit)\n"
               "  LEVELS = sorted_text(levels, tostring)\n"
               "  SPELLS = spells ~= nil and sorted_text(spells, function(v) return v.attack end) or 'nil'\n"
               "  UNIT = type(unit)\n"
               "  return SPELL_ANSWER\n"
               "end\n");
    }
    void TearDown() override {
        arena_cast_hooks() = arena_cast_hooks_s{};
        AiTest::TearDown();
    }
    const item_builder_c* spell(const char* name, int level3_cost = 8) {
        char text[128];
        std::snprintf(text, sizeof text, kSpellLevels, level3_cost);
        return items.add(name, text);
    }
    void give_spirits(logic_unit_c* unit, std::vector<const char*> names) {
        auto var = std::make_unique<logic_var_c>(servlib::storage_name_t(".spirits"), logic_var_c::kUnitData);
        std::unique_ptr<servlib::storage_item_base_c> folder = std::make_unique<servlib::storage_folder_c>(".spirits");
        for (const char* n : names) static_cast<servlib::storage_folder_c&>(*folder).add(new servlib::storage_folder_c(n));
        var->set_item(unit, folder);
        unit->vars().add(std::move(var));
    }
    // The side's current unit decides once; true when a commander action
    // was issued (the side waits, nothing else happened).
    bool act(std::uint32_t side_id, const ai_unit_s& u) {
        make_current(u);
        arena_belligerent_c* side = data->get_belligerent(side_id);
        side->wait = 0.0f;
        return computer_hero_actions(*side, u.client, session->lua);
    }

    itemtest::templates_c items;
    lu_storage_c registry;
    logic_unit_c* hero = nullptr;
    logic_unit_c* enemy = nullptr;
};

TEST(CommanderLevels, EnemyHeroSpellLevelsFollowItsBand) {
    struct case_s {
        std::int32_t max_level, hero_level;
        std::size_t spells;
        std::vector<std::int32_t> levels;
    };
    const case_s cases[] = {
        {10, 7, 4, {3, 2, 2, 2}},     // half 5: base 2, one spell ahead
        {10, 15, 4, {3, 3, 3, 3}},    // base 4, capped
        {10, 4, 5, {2, 2, 2, 2, 1}},  // base 1, four fifths ahead
        {10, 0, 2, {1, 1}},
        {9, 9, 3, {3, 3, 2}},         // half 5 again: base 2, extra 2
        {0, 1, 2, {2, 2}},            // below 1 taken as 1: half 1, base 2
        {-4, 0, 1, {1}},
        {10, 7, 0, {}},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(std::to_string(c.max_level) + "/" + std::to_string(c.hero_level));
        EXPECT_EQ(enemy_hero_spell_levels(c.max_level, c.hero_level, c.spells), c.levels);
    }
}

TEST(CommanderLevels, AllySpellsText) {
    using list_t = std::vector<std::pair<std::string, std::int32_t>>;
    EXPECT_EQ(parse_ally_spells("a=2,b"), (list_t{{"a", 2}, {"b", 0}}));
    EXPECT_EQ(parse_ally_spells(""), list_t{});
    EXPECT_EQ(parse_ally_spells("fire=x,,ice=3=4"), (list_t{{"fire", 0}, {"ice", 3}}));
}

// The enemy hero (level 7 of 10, four spells): its affordable known spells
// reach the script at their levels, the answer is cast by name for side 4,
// the book use is counted and the casting effect shown.
TEST_F(CommanderActions, EnemyHeroCastsAtItsLevels) {
    game_config().config_table().set_par(u"enemy_heroes_max_level", u"10");
    spell("bolt");
    spell("haste");
    spell("dear", 50);  // level 3 unaffordable with 10 mana
    auto record = std::make_unique<hero_c>();
    record->id = 12;
    record->le = 7;
    for (const char* s : {"dear", "bolt", "haste", "unknown"}) record->sp.emplace_back(s);
    session->heroes.push_back(std::move(record));
    enemy->set_ehero(12);
    enemy->set_var_int("book_times", 2);
    const ai_unit_s orc = add_unit("orc", 4, 1);
    add_attack(orc, "hit", {});
    script("SPELL_ANSWER = {spell = 'bolt', target = {cell = 5}, target2 = 7}");

    EXPECT_TRUE(act(4, orc));
    EXPECT_EQ(lua_text("LEVELS"), "bolt=2 haste=2");
    EXPECT_EQ(lua_text("SPELLS"), "nil");
    EXPECT_EQ(lua_text("UNIT"), "userdata");
    EXPECT_EQ(casts(), std::vector<std::string>{"bolt L2 S4 5,0"});
    EXPECT_EQ(enemy->get_var_int("book_times"), 1);
    EXPECT_GT(data->get_belligerent(4)->wait, 0.0f);
    EXPECT_EQ(ui->form.cast_effects, std::vector<std::string>{"enemy_face"});

    // No casts left, or no answer: the unit decides.
    casts().clear();
    enemy->set_var_int("book_times", 0);
    EXPECT_FALSE(act(4, orc));
    enemy->set_var_int("book_times", 1);
    script("SPELL_ANSWER = {target = {cell = 5}}");
    EXPECT_FALSE(act(4, orc));
    EXPECT_TRUE(casts().empty());

    // Through the computer player: an "autofight" unit never asks.
    script("SPELL_ANSWER = {spell = 'haste'}; LEVELS = 'untouched'");
    orc.block->params[PARAM_AUTOFIGHT].base = 1;
    make_current(orc);
    data->get_belligerent(4)->computer_move();
    EXPECT_EQ(lua_text("LEVELS"), "untouched");
    orc.block->params[PARAM_AUTOFIGHT].base = 0;
    make_current(orc);
    data->get_belligerent(4)->computer_move();
    EXPECT_EQ(casts(), std::vector<std::string>{"haste L2 S4 -1,-1"});
}

// Without the configured scale the hero experience table's length is taken;
// a scale below 1 is taken as 1 and reported once.
TEST_F(CommanderActions, EnemyHeroScaleDefaultsAndFloor) {
    spell("bolt");
    auto record = std::make_unique<hero_c>();
    record->id = 3;
    record->le = 1;
    record->sp.emplace_back("bolt");
    session->heroes.push_back(std::move(record));
    enemy->set_ehero(3);
    enemy->set_var_int("book_times", 5);
    const ai_unit_s orc = add_unit("orc", 4, 1);
    EXPECT_FALSE(act(4, orc));  // the test UI has no experience table: half 1
    EXPECT_EQ(lua_text("LEVELS"), "bolt=2");
    EXPECT_TRUE(reported_prefix("enemy_heroes_max_level 0 is below 1"));
    game_config().config_table().set_par(u"enemy_heroes_max_level", u"4");  // half 2: level 1 of band 0
    EXPECT_FALSE(act(4, orc));
    EXPECT_EQ(lua_text("LEVELS"), "bolt=1");
}

// The player's hero: affordable, leveled, not ignored spells reach the
// script with their tables; the answer is cast with the list's attack, the
// book use counted and the list marked stale. An unknown answer warns and
// the spirits come next; a failing script skips the spells only.
TEST_F(CommanderActions, HeroSpellFromTheList) {
    hero->set_var_int("book_times", 2);
    const ai_unit_s knight = add_unit("knight", 1, 2);
    arena_screen_state_s& screen = arena_screen_state();
    struct entry_s {
        const char* name;
        std::int32_t level;
        int cost3;
        bool ignored;
    };
    for (const entry_s& e : {entry_s{"fire", 2, 8, false}, entry_s{"ice", 3, 80, false}, entry_s{"wind", 0, 8, false},
                             entry_s{"hold", 1, 8, true}, entry_s{"mist", 3, 8, false}}) {
        hero_spell_s entry;
        auto folder = attacktest::folder((std::string("sp_") + e.name).c_str(), {});
        entry.attack = std::make_unique<probe_attack_c>(nullptr, folder.get());
        entry.attack->name = std::string("sp_") + e.name;
        if (e.ignored) entry.attack->flags |= ATTACK_AI_IGNORE;
        entry.spell = spell(e.name, e.cost3);
        entry.level = e.level;
        entry.owner = hero;
        screen.hud_attacks.push_back(std::move(entry));
    }
    screen.flags |= ARENA_SCREEN_SPELLS_STALE;
    script("SPELL_ANSWER = {spell = 'mist', target = {cell = 4}}");
    EXPECT_TRUE(act(1, knight));
    EXPECT_EQ(ui->form.spell_list_rebuilds, 1);
    EXPECT_EQ(lua_text("LEVELS"), "fire=2 mist=3");
    EXPECT_EQ(lua_text("SPELLS"), "fire=sp_fire mist=sp_mist");
    EXPECT_EQ(casts(), std::vector<std::string>{"sp_mist:mist S1 4,-1"});
    EXPECT_EQ(hero->get_var_int("book_times"), 1);
    EXPECT_NE(screen.flags & ARENA_SCREEN_SPELLS_STALE, 0u);

    casts().clear();
    script("SPELL_ANSWER = {spell = 'ice'}");  // listed but unaffordable
    EXPECT_FALSE(act(1, knight));
    EXPECT_TRUE(reported("Spell auto caster error. Non-existent spell selected 'ice'"));
    script("function spell_auto_cast() error('broken') end");
    EXPECT_FALSE(act(1, knight));
    EXPECT_TRUE(reported_prefix("Error executing lua function 'spell_auto_cast'"));
    EXPECT_TRUE(casts().empty());
    EXPECT_EQ(hero->get_var_int("book_times"), 1);
}

std::unique_ptr<aa_attack_c> commander_spirit_maker(client_arena_actor_c* owner, const servlib::storage_folder_c* f) {
    return std::make_unique<probe_attack_c>(owner, f, "spirit");
}

// Resting spirits and unavailable abilities are not offered; the chosen
// ability's folder goes to the spirit, its attack acts on the answered
// cell; the spirit stays with the screen state.
TEST_F(CommanderActions, SpiritAbilityChosenByScript) {
    give_spirits(hero, {"wolf", "bear", "owl"});
    arena_screen_state().countdowns->add(new servlib::storage_int_c("bear", 2));
    ui->form.spirit_menus["wolf"] = {{"bite", "rage", 1, false}, {"howl", "", 0, true}};
    ui->form.spirit_menus["owl"] = {{"peck", "rage", 3, false}, {"hoot", "rage", 4, false}};
    auto spirit = std::make_unique<client_spirit_c>(nullptr);
    spirit->owned_params = std::make_unique<arena_actor_logic_params_s>(spirit.get());
    spirit->logic_params = spirit->owned_params.get();
    for (const char* n : {"peck", "hoot"}) {
        auto folder = attacktest::folder(n, {});
        spirit->logic_params->attacks.push_back(commander_spirit_maker(spirit.get(), folder.get()));
        spirit->logic_params->attacks.back()->name = n;
        spirit->logic_params->attacks.back()->flags |= ATTACK_CHAIN_HEAD;
        static_cast<probe_attack_c&>(*spirit->logic_params->attacks.back()).acts = true;
    }
    client_spirit_c* sent = spirit.get();
    ui->form.spirit_atom = atom_holding(std::move(spirit));
    const ai_unit_s knight = add_unit("knight", 1, 2);
    script("function demonbox_controller(abilities)\n"
           "  ABILITIES = sorted_text(abilities, function(v) return v[1] .. '/' .. v[2] .. '/' .. v[3] end)\n"
           "  return DEMON_ANSWER\n"
           "end\n"
           "DEMON_ANSWER = {attack = {'hoot', 'owl', 1}, target = 6}");

    EXPECT_TRUE(act(1, knight));
    EXPECT_EQ(lua_text("ABILITIES"), "bite=bite/wolf/0 hoot=hoot/owl/1 peck=peck/owl/0");
    EXPECT_EQ(ui->form.menu_calls, (std::vector<std::string>{"wolf/1", "owl/1", "owl/0"}));
    ASSERT_NE(arena_screen_state().computer_spirit, nullptr);
    EXPECT_EQ(arena_screen_state().computer_spirit->client(), sent);
    EXPECT_EQ(sent->spirit_data.get_int("rage", 0), 4);
    EXPECT_EQ(sent->logic_params->current_attack, 1);
    const auto& hoot = static_cast<const probe_attack_c&>(*sent->logic_params->attacks[1]);
    ASSERT_EQ(hoot.executed, 1);
    EXPECT_EQ(hoot.last_params.side, 1u);
    EXPECT_EQ(hoot.last_params.computer, 1);
    ASSERT_EQ(hoot.last_params.selection.count, 1);
    EXPECT_EQ(hoot.last_params.selection.cells[0], cell(6));
    EXPECT_EQ(hoot.last_params.selection.direction, -1);

    // An answer without an attack table, or a menu without its spirit
    // atom (already handed over): nothing issued.
    script("DEMON_ANSWER = {target = 6}");
    EXPECT_FALSE(act(1, knight));
    script("DEMON_ANSWER = {attack = {'hoot', 'owl', 1}, target = 6}");
    EXPECT_FALSE(act(1, knight));
    EXPECT_EQ(hoot.executed, 1);

    // A menu whose atom's client is no spirit stops the game.
    ui->form.spirit_atom = atom_holding(std::make_unique<client_arena_actor_c>(nullptr));
    fataltest::expect_fatal("no spirit", [&] { act(1, knight); });
}

// The pet: each available ability with its attack's cells; the answer's
// ability takes its folder, becomes current and acts; a missing numeric
// target moves it with an empty record.
TEST_F(CommanderActions, PetAbilityChosenByScript) {
    give_spirits(hero, {"pet", "wolf"});  // a list starting with the pet sends no spirit
    ui->form.spirit_menus["wolf"] = {{"bite", "", 0, false}};
    const ai_unit_s pet = add_unit("pet", 1, 0);
    data->units.pop_back();
    data->get_belligerent(1)->remove_unit(pet.client);
    data->pet = pet.client;
    probe_attack_c* claw = add_attack(pet, "claw", {4, 5});
    probe_attack_c* roar = add_attack(pet, "roar", {9});
    add_attack(pet, "tail", {});
    ui->form.has_pet_menu = true;
    ui->form.pet_menu = {{"roar", "power", 3, false}, {"tail", "", 0, true}, {"claw", "power", 7, false}};
    const ai_unit_s knight = add_unit("knight", 1, 2);
    script("function pet_brain(pet)\n"
           "  PET = sorted_text(pet, function(v)\n"
           "    local cells = {}\n"
           "    for i = 1, v.cells.n do cells[i] = v.cells[i].cell end\n"
           "    return v[1] .. '/' .. v[2] .. '/' .. table.concat(cells, ',')\n"
           "  end)\n"
           "  return PET_ANSWER\n"
           "end\n"
           "PET_ANSWER = {attack = {'claw', 2}, target = 'x'}");

    // Not available: nothing asked.
    EXPECT_FALSE(act(1, knight));
    EXPECT_EQ(lua_text("PET"), "nil");
    pet.client->values.add(new servlib::storage_int_c("available", 1));
    EXPECT_TRUE(act(1, knight));
    EXPECT_EQ(lua_text("PET"), "claw=claw/2/4,5 roar=roar/0/9");
    EXPECT_EQ(pet.block->current_attack, 0);
    EXPECT_EQ(claw->custom_params.get_int("power", 0), 7);
    ASSERT_EQ(claw->executed, 1);
    EXPECT_EQ(claw->last_params.selection.count, 0);
    EXPECT_EQ(claw->last_params.selection.direction, -1);

    script("PET_ANSWER = {attack = {'roar', 0}, target = 9, dir = 2}");
    EXPECT_TRUE(act(1, knight));
    EXPECT_EQ(pet.block->current_attack, 1);
    ASSERT_EQ(roar->executed, 1);
    ASSERT_EQ(roar->last_params.selection.count, 1);
    EXPECT_EQ(roar->last_params.selection.cells[0], cell(9));
    EXPECT_EQ(roar->last_params.selection.direction, 2);
    EXPECT_EQ(roar->custom_params.get_int("power", 0), 3);

    // An index the menu does not hold: nothing.
    script("PET_ANSWER = {attack = {'roar', 5}}");
    EXPECT_FALSE(act(1, knight));

    // A cell id the board does not have: the ability acts with no target.
    script("PET_ANSWER = {attack = {'roar', 0}, target = 999}");
    EXPECT_TRUE(act(1, knight));
    ASSERT_EQ(roar->executed, 2);
    EXPECT_EQ(roar->last_params.selection.count, 0);
    EXPECT_EQ(roar->last_params.selection.cells[0], nullptr);
}

// A hero spell answer that casts nothing (a script error, a spell the list
// does not hold, an answer without a spell) does not end the call: the
// spirits are asked next, and the pet when no spirit acts.
TEST_F(CommanderActions, AFailedSpellAnswerGoesOnToTheSpiritsAndThePet) {
    hero->set_var_int("book_times", 2);
    give_spirits(hero, {"owl", "pet"});
    ui->form.spirit_menus["owl"] = {{"hoot", "rage", 4, false}};
    hero_spell_s entry;
    auto spell_folder = attacktest::folder("sp_fire", {});
    entry.attack = std::make_unique<probe_attack_c>(nullptr, spell_folder.get());
    entry.attack->name = "sp_fire";
    entry.spell = spell("fire");
    entry.level = 1;
    entry.owner = hero;
    arena_screen_state().hud_attacks.push_back(std::move(entry));
    const ai_unit_s pet = add_unit("pet", 1, 0);
    data->units.pop_back();
    data->get_belligerent(1)->remove_unit(pet.client);
    data->pet = pet.client;
    pet.client->values.add(new servlib::storage_int_c("available", 1));
    probe_attack_c* claw = add_attack(pet, "claw", {4});
    ui->form.has_pet_menu = true;
    ui->form.pet_menu = {{"claw", "", 0, false}};
    const ai_unit_s knight = add_unit("knight", 1, 2);
    script("function spell_auto_cast() CALLS = CALLS .. 'spell ' if SPELL_FAILS then error('broken') end "
           "return SPELL_ANSWER end\n"
           "function demonbox_controller() CALLS = CALLS .. 'spirits ' return DEMON_ANSWER end\n"
           "function pet_brain() CALLS = CALLS .. 'pet ' return PET_ANSWER end\n");
    struct case_s {
        const char* what;
        const char* answers;  // Lua setting SPELL_FAILS, SPELL_ANSWER, DEMON_ANSWER, PET_ANSWER
        const char* calls;
        bool issued;
        bool spirit_acted;
        bool pet_acted;
    };
    const case_s cases[] = {
        {"script error, a spirit acts", "SPELL_FAILS = true DEMON_ANSWER = {attack = {'hoot', 'owl', 0}, target = 6}",
         "spell spirits ", true, true, false},
        {"unknown spell, a spirit acts", "SPELL_ANSWER = {spell = 'ice'} DEMON_ANSWER = {attack = {'hoot', 'owl', 0}}",
         "spell spirits ", true, true, false},
        {"script error, the pet acts", "SPELL_FAILS = true PET_ANSWER = {attack = {'claw', 0}, target = 4}",
         "spell spirits pet ", true, false, true},
        {"no spell named, the pet acts", "SPELL_ANSWER = {target = {cell = 4}} PET_ANSWER = {attack = {'claw', 0}}",
         "spell spirits pet ", true, false, true},
        {"nothing answered", "SPELL_ANSWER = {spell = 'ice'}", "spell spirits pet ", false, false, false},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        script(std::string("CALLS = '' SPELL_FAILS = false SPELL_ANSWER = nil DEMON_ANSWER = nil PET_ANSWER = nil ") +
               c.answers);
        // The menu hands its spirit over with each use.
        auto spirit = std::make_unique<client_spirit_c>(nullptr);
        spirit->owned_params = std::make_unique<arena_actor_logic_params_s>(spirit.get());
        spirit->logic_params = spirit->owned_params.get();
        auto folder = attacktest::folder("hoot", {});
        spirit->logic_params->attacks.push_back(commander_spirit_maker(spirit.get(), folder.get()));
        spirit->logic_params->attacks.back()->name = "hoot";
        spirit->logic_params->attacks.back()->flags |= ATTACK_CHAIN_HEAD;
        auto* hoot = static_cast<probe_attack_c*>(spirit->logic_params->attacks.back().get());
        hoot->acts = true;
        ui->form.spirit_atom = atom_holding(std::move(spirit));
        const int claws = claw->executed;
        EXPECT_EQ(act(1, knight), c.issued);
        EXPECT_EQ(lua_text("CALLS"), c.calls);
        EXPECT_EQ(hoot->executed, c.spirit_acted ? 1 : 0);
        EXPECT_EQ(claw->executed - claws, c.pet_acted ? 1 : 0);
        EXPECT_TRUE(casts().empty());
    }
}

// A spirit answer naming a cell id the board does not have: the ability
// acts with no target.
TEST_F(CommanderActions, SpiritAnswerWithACellOffTheBoardHasNoTarget) {
    give_spirits(hero, {"owl"});
    ui->form.spirit_menus["owl"] = {{"hoot", "rage", 4, false}};
    auto spirit = std::make_unique<client_spirit_c>(nullptr);
    spirit->owned_params = std::make_unique<arena_actor_logic_params_s>(spirit.get());
    spirit->logic_params = spirit->owned_params.get();
    auto folder = attacktest::folder("hoot", {});
    spirit->logic_params->attacks.push_back(commander_spirit_maker(spirit.get(), folder.get()));
    spirit->logic_params->attacks.back()->name = "hoot";
    spirit->logic_params->attacks.back()->flags |= ATTACK_CHAIN_HEAD;
    static_cast<probe_attack_c&>(*spirit->logic_params->attacks.back()).acts = true;
    client_spirit_c* sent = spirit.get();
    ui->form.spirit_atom = atom_holding(std::move(spirit));
    const ai_unit_s knight = add_unit("knight", 1, 2);
    script("function demonbox_controller(abilities) return {attack = {'hoot', 'owl', 0}, target = 999} end");

    EXPECT_TRUE(act(1, knight));
    const auto& hoot = static_cast<const probe_attack_c&>(*sent->logic_params->attacks[0]);
    ASSERT_EQ(hoot.executed, 1);
    EXPECT_EQ(hoot.last_params.selection.count, 0);
    EXPECT_EQ(hoot.last_params.selection.cells[0], nullptr);
}

// The ally of its own battle casts once a round from "erig_spells"; the
// notification "erig_on_cast" runs with every ask.
TEST_F(CommanderActions, AllyCastsOncePerRound) {
    data->add_belligerent(2, side_hostility_mask(2))->data = data.get();
    game_config().config_table().set_par(u"erig_spells", u"a=2,b");
    const ai_unit_s erig = add_unit("erig", 2, 3);
    script("NOTIFIED = 0\nfunction erig_on_cast() NOTIFIED = NOTIFIED + 1; return 'ignored' end\n"
           "SPELL_ANSWER = {spell = 'a', target = {cell = 8}}");

    EXPECT_FALSE(act(2, erig));  // another arena
    EXPECT_EQ(lua_number("NOTIFIED"), 0.0);
    arena->name = servlib::str_c(kAllyBattleLocation);
    EXPECT_TRUE(act(2, erig));
    EXPECT_EQ(lua_text("LEVELS"), "a=2 b=0");
    EXPECT_EQ(lua_number("NOTIFIED"), 1.0);
    EXPECT_EQ(casts(), std::vector<std::string>{"a L2 S2 8,-1"});
    EXPECT_NE(data->flags & kAllyHasCastFlag, 0u);
    EXPECT_EQ(ui->form.cast_effects, std::vector<std::string>{"erig_rekt"});
    EXPECT_FALSE(act(2, erig));  // cast this round already
    EXPECT_EQ(lua_number("NOTIFIED"), 1.0);
    data->flags &= ~kAllyHasCastFlag;
    script("SPELL_ANSWER = nil");
    EXPECT_FALSE(act(2, erig));
    EXPECT_EQ(lua_number("NOTIFIED"), 2.0);
    EXPECT_EQ(casts().size(), 1u);
}

}  // namespace
