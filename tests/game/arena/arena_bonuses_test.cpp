/*
 * Checks which arena bonuses reach a stack's parameters, and with what numbers. One test feeds
 * bonus folders straight to apply_arena_bonus_folders and reads back the attached modifier nodes
 * and effective values. The other builds a hero, an enemy hero and a third side, runs
 * apply_bonus_tables once over one stack per side, and compares stats, health and attack flags
 * with a table. Both rely on the global config table and, in the second test, on the module core
 * and added files, so the fixture fills the table before each test and clears all of it
 * afterwards.
 */
#include "game/arena/arena_bonuses.h"

#include "game/arena/arena_data.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/client_arena_actor.h"
#include "game/army/item_builder.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/actor.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lu_storage.h"

#include "engine/qvt/kernel/files/file_system.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "tests/engine/qvt/lua/lua_fixture.h"
#include "tests/engine/zv/temp_folder.h"
#include "tests/game/arena/attack_fixture.h"
#include "tests/game/arena/item_templates_fixture.h"
#include "game/arena/combat_values.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using bonus_keys_t = std::vector<std::pair<const char*, const char*>>;

// Builds a folder of string keys under the parent; the pointer to the new folder is returned as
// well, for callers that want to add more to it.
servlib::storage_folder_c* arena_bonus_folder(servlib::storage_folder_c& parent, const char* name,
                                              const bonus_keys_t& keys) {
    auto* f = new servlib::storage_folder_c(name);
    for (const auto& [k, v] : keys) f->add(new servlib::storage_str_c(k, v));
    parent.add(f);
    return f;
}

// The attached registered nodes as "name:flat/percent".
std::string arena_bonus_nodes(const arena_actor_logic_params_s& params) {
    // Text follows the order of the modificators list. Registered but unattached nodes are
    // skipped, so the result is empty when no bonus holds.
    std::string out;
    for (const param_modificator_s* n : params.modificators) {
        if (!n->attached) continue;
        if (!out.empty()) out += ' ';
        out += std::string(n->name) + ":" + std::to_string(n->flat) + "/" + std::to_string(n->percent_base);
    }
    return out;
}

// As a base class it is constructed before the fixture's members and the test body, so the table
// is ready before any bonus is applied. The order of names in logic_bits matters: water, forest
// and cave become bits 1, 2 and 4.
struct ArenaBonusConfig {
    ArenaBonusConfig() {
        game_config().config_table().set_par(u"resistances", u"physical");
        game_config().config_table().add_block(u"arenacommon")->set_par(u"logic_bits", u"water,forest,cave");
    }
};

// Owns the heroes in its list, while hero is a plain pointer to a unit kept by the test's own
// registry.
struct ArenaBonusSession final : session_port_c {
    const std::vector<std::unique_ptr<hero_c>>* hero_list() const override { return &heroes; }
    logic_unit_c* get_hero_lu() override { return hero; }
    std::vector<std::unique_ptr<hero_c>> heroes;
    logic_unit_c* hero = nullptr;
};

class ArenaBonuses : public testing::Test, private ArenaBonusConfig {
protected:
    // The core is destroyed only if a test created it. Added files and config keys are global, and
    // would otherwise leak into the next test.
    void TearDown() override {
        if (g_core != nullptr) ModuleCore_c::Destroy();
        FileRemoveAll();
        game_config().config_table().clear();
    }
    luatest::Warnings warnings;
};

}  // namespace

// The root folder is chosen by logbits and the numbered ones by daytime, each independently of the
// others, so one call can attach several nodes.
TEST_F(ArenaBonuses, FoldersHoldByLogicBitsOrPartOfTheDay) {
    servlib::storage_folder_c bonuses("arena_bonuses");
    bonuses.add(new servlib::storage_str_c("logbits", "cave"));
    bonuses.add(new servlib::storage_str_c("attack", "25%"));
    bonuses.add(new servlib::storage_str_c("zap", "1"));
    arena_bonus_folder(bonuses, "1", {{"daytime", "15"}, {"defense", "25"}});
    // The value "x%" has no number in it: the node is still attached when the folder holds, but as
    // 0/0, and speed stays at its base.
    arena_bonus_folder(bonuses, "2", {{"daytime", "2"}, {"speed", "x%"}});
    arena_bonus_folder(bonuses, "4", {{"daytime", "15"}, {"initiative", "9"}});  // no "3": never read
    struct case_s {
        // A mask tested against the folder's logbits: 4 contains cave, while 3 is water and
        // forest, so the root folder's attack bonus drops out.
        std::uint32_t logic_bits;
        // An index, whereas daytime is a mask of such parts. Part 1 is bit 2, so daytime 2 holds;
        // part 2 is bit 4, so it does not. Daytime 15 covers parts 0 to 3.
        std::int32_t day_part;
        const char* nodes;
        std::int32_t attack;
    };
    const case_s cases[] = {
        {4, 1, "arenacave:0/25 time15:25/0 time2:0/0", 10},  // 25 % of 8, away from zero
        {3, 2, "time15:25/0", 8},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.nodes);
        arena_actor_logic_params_s params;
        params.load(12, nullptr, 5, 1, false, "imp");
        // Set after load, so the base is 8 whatever load stores; 25 % of it is 2, giving 10.
        params.params[PARAM_ATTACK].base = 8;
        apply_arena_bonus_folders(bonuses, params, "imp", c.logic_bits, c.day_part);
        EXPECT_EQ(arena_bonus_nodes(params), c.nodes);
        EXPECT_EQ(params.params[PARAM_ATTACK].effective(), c.attack);
        EXPECT_EQ(params.params[PARAM_DEFENSE].effective(), params.params[PARAM_DEFENSE].base + 25);
        EXPECT_EQ(params.params[PARAM_SPEED].effective(), params.params[PARAM_SPEED].base);
        // Unchanged although folder "4" has a daytime that would hold, because the numbering
        // breaks off at "3".
        EXPECT_EQ(params.params[PARAM_INITIATIVE].effective(), params.params[PARAM_INITIATIVE].base);
    }
    // Counted over both cases: the root folder with the unknown key holds only in the first.
    EXPECT_EQ(std::count(warnings.texts().begin(), warnings.texts().end(), "imp, arena_bonuses: unknown param 'zap'"),
              1);

    // A folder whose bits miss the arena and whose daytime is 0 never holds.
    servlib::storage_folder_c never("arena_bonuses");
    never.add(new servlib::storage_str_c("logbits", "water"));
    never.add(new servlib::storage_str_c("attack", "25"));
    for (std::int32_t part = 0; part < 4; ++part) {
        arena_actor_logic_params_s params;
        apply_arena_bonus_folders(never, params, "imp", 4, part);
        EXPECT_EQ(arena_bonus_nodes(params), "") << part;
    }
}

// Player bonuses come from item counters, a worn sword and a skill level; enemy ones from the hero
// record found by id. Filters then decide which sides' stacks receive them.
TEST_F(ArenaBonuses, OwnerBonusesOfTheHeroAndOfEnemyHeroes) {
    auto made = std::make_unique<ArenaBonusSession>();
    // The raw pointer is taken before the move, since the core owns the session from then on and
    // the test still has to fill it.
    ArenaBonusSession* session = made.get();
    ModuleCore_c::Instance()->session = std::move(made);
    auto enemy_hero = std::make_unique<hero_c>();
    enemy_hero->id = 7;
    enemy_hero->atk = 3;
    enemy_hero->de = 1;
    auto* entry = new servlib::storage_folder_c("b");
    entry->add(new servlib::storage_str_c("pbonus", "speed,1"));
    entry->add(new servlib::storage_folder_c("filter"));
    entry->find_folder("filter")->add(new servlib::storage_str_c("belligerent", "ally"));  // sides 4 and 8 for side 4
    enemy_hero->fi.add(entry);
    session->heroes.push_back(std::move(enemy_hero));

    zvtest::TempFolder folder;
    // Only level 2 carries bonuses. Its defense entry has flat 0 and 50 percent, turning the base
    // 4 into 6; its moral entry must not show up in the stack's moral parameter.
    folder.write("skills.txt",
                 "0 {\n  tactics {\n    levels {\n      1 {\n      }\n"
                 "      2 {\n        fight {\n          b {\n            pbonus=defense,0,50\n            filter {\n              belligerent=player\n            }\n          }\n"
                 "          m {\n            pbonus=moral,3\n          }\n        }\n      }\n"
                 "      3 {\n      }\n    }\n  }\n}\n");
    ASSERT_TRUE(FileAddOneFile(folder.at("skills.txt").c_str()));
    itemtest::templates_c items;
    items.add("attack", "");
    items.add("defense", "");
    // The attack counter supplies the 2 in the player's 5 + 2 + 3, and the zero one leaves defense
    // to the skill alone.
    items.counters = {{"attack", 2}, {"defense", 0}};
    items.add("sword",
              "category=o\nfight {\nb {\npbonus=attack,3\nfilter {\nbelligerent=player\n}\n}\n"
              "c {\npbonus=health,5\nfilter {\nbelligerent=player\n}\n}\n}\n");
    lu_storage_c registry;
    logic_unit_c* hero = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "hero"));
    auto* worn = static_cast<servlib::storage_folder_c*>(hero->items_var()->value());
    auto* sword = new servlib::storage_folder_c("sword");
    sword->add(new servlib::storage_str_c("slbody", "hand"));
    worn->add(sword);
    // Level 2 selects the matching block of skills.txt and also decides which require_skill
    // attacks open below.
    hero->set_skill("tactics", 2);
    session->hero = hero;
    logic_unit_c* enemy = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "enemy"));
    logic_unit_c* stranger = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "stranger"));
    // Matches the id of the enemy hero in the session's list. The stranger gets no such variable,
    // so no hero record is applied for it.
    enemy->set_var_int(".ehero", 7);

    struct stack_s {
        std::uint32_t side;
        // Expected values after the call. Speed 3 on side 8 is the base 2 plus 1 from side 4's
        // "ally" bonus, not something its own side gives.
        std::int32_t attack, defense, speed, health, top;
    };
    const stack_s stacks[] = {
        {1, 10, 6, 2, 15, 15},  // 5 + 2 + 3; 4 + 0 + 50 %; health 10 + 5
        {4, 8, 5, 3, 10, 10},   // the enemy hero: 5 + 3, 4 + 1, speed + 1
        {8, 5, 4, 3, 10, 10},   // the stranger's side (no enemy hero) gives nothing
    };
    // Pieces and attacks keep raw pointers to these objects; holding them by unique_ptr keeps the
    // addresses fixed while the vectors grow.
    std::vector<std::unique_ptr<arena_actor_logic_params_s>> blocks;
    std::vector<std::unique_ptr<client_chesspiece_c>> pieces;
    std::vector<client_arena_actor_c*> units;
    for (const stack_s& st : stacks) {
        blocks.push_back(std::make_unique<arena_actor_logic_params_s>());
        blocks.back()->load(12, nullptr, 5, 1, false, "imp");
        blocks.back()->params[PARAM_ATTACK].base = 5;
        blocks.back()->params[PARAM_DEFENSE].base = 4;
        // Deliberately below full health: the expected 15 and 10 show that the top creature is
        // refilled to the new health, even where no health bonus applies.
        blocks.back()->top_health = 4;
        pieces.push_back(std::make_unique<client_chesspiece_c>(nullptr));
        pieces.back()->side = st.side;
        pieces.back()->logic_params = blocks.back().get();
        units.push_back(pieces.back().get());
        // Two attacks asking for the hero's tactics: the level the hero has,
        // and one above it.
        for (const char* need : {"tactics:2", "tactics:3"}) {
            servlib::storage_folder_c attack_folder("skilled");
            attack_folder.add(new servlib::storage_str_c("require_skill", need));
            blocks.back()->attacks.push_back(
                std::make_unique<attacktest::probe_attack_c>(pieces.back().get(), &attack_folder));
            // Both attacks must start disabled, otherwise the final check could not tell that
            // apply_bonus_tables opened the first one.
            ASSERT_TRUE(blocks.back()->attacks.back()->has_flag(ATTACK_DISABLED));
        }
    }
    const arena_belligerent_c player(1, 28), foe(4, 19), other(8, 19);
    // All stacks go in together with all three owners, because an owner's bonus may land on
    // another side's stack.
    apply_bonus_tables({{&player, hero}, {&foe, enemy}, {&other, stranger}}, units, nullptr);
    for (std::size_t i = 0; i < units.size(); ++i) {
        SCOPED_TRACE(i);
        const arena_actor_logic_params_s& b = *blocks[i];
        EXPECT_EQ(b.params[PARAM_ATTACK].effective(), stacks[i].attack);
        EXPECT_EQ(b.params[PARAM_DEFENSE].effective(), stacks[i].defense);
        EXPECT_EQ(b.params[PARAM_SPEED].effective(), stacks[i].speed);
        EXPECT_EQ(get_health(b), stacks[i].health);
        EXPECT_EQ(b.top_health, stacks[i].top);
        EXPECT_EQ(b.params[PARAM_MORAL].effective(), 0);  // morale bonuses are the morale computation's
        // The stack's reference values are taken again with the bonuses.
        EXPECT_EQ(pieces[i]->init_pars.get_int("a", -1), stacks[i].attack);
        // The default -1 differs from every expected value, so a missing key fails the check.
        EXPECT_EQ(pieces[i]->init_pars.get_int("d", -1), stacks[i].defense);
        // Only the player's stacks open the attacks the hero's skills allow.
        EXPECT_EQ(b.attacks[0]->has_flag(ATTACK_DISABLED), stacks[i].side != 1);
        // Level 3 is above the hero's 2, so this attack stays closed even for the player.
        EXPECT_TRUE(b.attacks[1]->has_flag(ATTACK_DISABLED));
    }
}
