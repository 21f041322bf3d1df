/*
 * Checks the pass that works out the morale of an army's stacks from race and unit rules, the
 * hero's items and skills, spells, scripts and the leadership check. The fixture builds each stack
 * as a record pointing to a parameter block, with or without a client, and runs the whole array
 * through one call. Without a client the result is read from the record; with one it is read from
 * the block, where morale, attack and defense are changed by modificators. Several tests run the
 * pass twice, because a repeated run must replace its earlier results and not add to them.
 */
#include "game/arena/army_morale.h"

#include "game/arena/arena_unit_params.h"
#include "game/arena/client_arena_actor.h"
#include "game/arena/morale.h"
#include "game/army/item_builder.h"
#include "game/core/achtung.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lu_storage.h"
#include "game/logic/lua_funcset.h"

#include "engine/qvt/kernel/files/file_system.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "tests/engine/qvt/lua/lua_fixture.h"
#include "tests/engine/zv/temp_folder.h"
#include "tests/game/arena/item_templates_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Gives the code under test its Lua state and hero through the core's session. The hero stays null
// until make_hero is called.
struct ArmyMoraleSession final : session_port_c {
    lua_funcset_c* lua_state() override { return &lua; }
    logic_unit_c* get_hero_lu() override { return hero; }
    lua_funcset_c lua;
    logic_unit_c* hero = nullptr;
};

// Race 0 is "human" and race 1 "elf" in the stacks below. An all-human army of imps can collect 1
// + 2 + 3 from the race rules and -1 from unit2unit, whose last field is a condition on the hero's
// "lore".
const char* const k_army_morale_rules =
    "onerace {\n"
    "human=1,or_h\n"
    "}\n"
    "race2race {\n"
    "human {\n"
    "human=2,rr\n"
    "}\n"
    "}\n"
    "race2unit {\n"
    "human {\n"
    "imp=3,ru\n"
    "}\n"
    "}\n"
    "unit2unit {\n"
    "imp {\n"
    "imp=-1,lx,lore>0\n"
    "}\n"
    "}\n"
    "5 {\n"
    "attack=20\n"
    "defence=-10\n"
    "}\n"
    "-1 {\n"
    "attack=-50\n"
    "}\n";

// The configuration comes before the blocks, which read the damage types.
struct ArmyMoraleConfig {
    ArmyMoraleConfig() {
        game_config().config_table().set_par(u"resistances", u"physical");
        game_config().config_table().set_par(u"races", u"human,elf");
    }
};

// The configuration is a base class because bases are constructed before members: the tables are
// filled before the registry, the item templates or any block exists.
class ArmyMorale : public testing::Test, private ArmyMoraleConfig {
protected:
    void SetUp() override {
        DAchtungRecentTexts().clear();
        auto made = std::make_unique<ArmyMoraleSession>();
        // The core owns the session after the move; this pointer serves the tests and is dead once
        // TearDown destroys the core.
        session = made.get();
        ModuleCore_c::Instance()->session = std::move(made);
        session->lua.init();
        set_rules(k_army_morale_rules);
    }
    // Goes from users to used: records point to clients and blocks, and clients point to blocks,
    // so the blocks are freed last. The shared rules, files and configuration are emptied for the
    // next test.
    void TearDown() override {
        records.clear();
        clients.clear();
        blocks.clear();
        arena_morale() = moral_holder_s{};
        if (g_core != nullptr) ModuleCore_c::Destroy();
        FileRemoveAll();
        game_config().config_table().clear();
    }
    // Replaces the current rules by those in the text; an empty text leaves no rules. The race
    // names are given in index order and must match the numbers passed to add_stack.
    void set_rules(const char* text) {
        servlib::block_par_c root;
        root.load_from_buffer(text, static_cast<std::uint32_t>(std::strlen(text)), false);
        arena_morale().load(&root, {"human", "elf"});
    }
    // The registry owns the hero. The leadership counter is copied from the field only when the
    // template is first added, so a test must set "leadership" before its first call.
    logic_unit_c* make_hero() {
        session->hero = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "hero"));
        if (items.find("leadership") == nullptr) {
            items.add("leadership", "");
            items.counters["leadership"] = leadership;
        }
        return session->hero;
    }
    // A stack: unit name, race, count, leadership cost, with a client or not.
    moral_record_s& add_stack(const char* name, std::int8_t race, std::int32_t count, bool client,
                              std::int32_t cost = 1) {
        blocks.push_back(std::make_unique<arena_actor_logic_params_s>());
        arena_actor_logic_params_s* block = blocks.back().get();
        block->load(12, nullptr, count, 1, false, name);
        // These values are set after load, which would otherwise overwrite them. Bases of 10 and
        // 15 make the level's percentages easy to follow: 20 % of 10 is 2, and -10 % of 15 is
        // -1.5, cut to -1.
        block->race = race;
        block->leadership_value = cost;
        block->params[PARAM_ATTACK].base = 10;
        block->params[PARAM_DEFENSE].base = 15;
        moral_record_s r;
        r.unit_name = name;
        r.params = block;
        r.count = count;
        r.total_count = count;
        if (client) {
            clients.push_back(std::make_unique<client_chesspiece_c>(nullptr));
            clients.back()->logic_params = block;
            r.client = clients.back().get();
        }
        records.push_back(std::move(r));
        return records.back();
    }
    void run(logic_unit_c* hero) {
        calc_army_moral(hero, records.data(), static_cast<std::int32_t>(records.size()));
    }
    // A stack with a client has its reasons written to its block, one without keeps them in its
    // record. The narrowing to char is enough for the plain ASCII keys used here.
    std::string reasons(std::size_t i) const {
        const std::u16string r = records[i].client != nullptr ? records[i].params->morale_reasons
                                                              : records[i].joined_reasons();
        return std::string(r.begin(), r.end());
    }
    // The morale including all modificators, not held to the range of the level entries, so it can
    // be above 5.
    std::int32_t chain(std::size_t i) const { return records[i].params->params[PARAM_MORAL].effective(); }
    // What the modificators add to the base, so a test can check the bonus apart from the
    // parameter itself.
    std::int32_t bonus(std::size_t i, std::int32_t index) const {
        const arena_actor_logic_params_s& b = *records[i].params;
        return b.params[index].effective() - b.params[index].base;
    }

    // High enough that the leadership check does not interfere unless a test lowers it.
    std::int32_t leadership = 10000;
    luatest::Warnings warnings;
    ArmyMoraleSession* session = nullptr;
    lu_storage_c registry;
    itemtest::templates_c items;
    std::vector<std::unique_ptr<arena_actor_logic_params_s>> blocks;
    std::vector<std::unique_ptr<client_chesspiece_c>> clients;
    std::vector<moral_record_s> records;
};

}  // namespace

TEST_F(ArmyMorale, StacksOfOneUnitShareTheLeadershipCheck) {
    records.reserve(8);
    leadership = 100;
    logic_unit_c* hero = make_hero();
    // Each imp stack costs 30 x 2 = 60, which the hero's 100 would cover, but the two together
    // cost 120 and both are flagged. The elflings cost 10 and are judged apart.
    add_stack("imp", 0, 30, true, 2);
    add_stack("imp", 0, 30, true, 2);
    add_stack("elfling", 1, 10, true, 1);
    // Plants a bonus under the name the pass itself uses, as if left from an earlier run. A stack
    // over the limit must lose it, not merely get no new one.
    blocks[0]->add_modificator(PARAM_ATTACK, [] {
        param_modificator_desc_s d = param_modificator_desc_s::from_value(3);
        d.set_name("attack_moral_bonus");
        return d;
    }());
    run(hero);
    for (std::size_t i : {0u, 1u}) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(records[i].leadership_exceeded);
        EXPECT_NE(blocks[i]->state_flags & STATE_LEADERSHIP_EXCEEDED, 0u);
        EXPECT_FALSE(blocks[i]->has_modificator("attack_moral_bonus"));
        // The total covers all stacks of the unit, 30 + 30, and is written to both records, while
        // each keeps its own count.
        EXPECT_EQ(records[i].total_count, 60);
        EXPECT_EQ(reasons(i).substr(reasons(i).size() - 3), "bad");
    }
    EXPECT_FALSE(records[2].leadership_exceeded);
    EXPECT_TRUE(blocks[2]->has_modificator("attack_moral_bonus"));

    // 2 x 50 is not more than 100: the flag goes, the bonuses come back.
    records[0].count = records[1].count = 25;
    run(hero);
    EXPECT_FALSE(records[0].leadership_exceeded);
    EXPECT_EQ(blocks[0]->state_flags & STATE_LEADERSHIP_EXCEEDED, 0u);
    EXPECT_TRUE(blocks[0]->has_modificator("attack_moral_bonus"));
}

TEST_F(ArmyMorale, RulesAddToRecordsAndChainsWithAndWithoutHero) {
    records.reserve(8);
    add_stack("imp", 0, 5, false);
    add_stack("imp", 0, 5, true);
    // Without a hero: onerace and unit2unit (its skill condition holds), no
    // race2race or race2unit.
    run(nullptr);
    EXPECT_EQ(records[0].moral, 0);
    EXPECT_EQ(reasons(0), "1.or_h,-1.lx");
    // -1 marks the first stack of a unit; a later one holds the index of that first stack, here 0.
    EXPECT_EQ(records[0].first_stack, -1);
    EXPECT_EQ(records[1].first_stack, 0);
    EXPECT_EQ(chain(1), 0);
    EXPECT_EQ(reasons(1), "1.or_h,-1.lx");

    // With a hero of lore 0 the unit2unit condition fails; the others apply.
    logic_unit_c* hero = make_hero();
    run(hero);
    EXPECT_EQ(records[0].moral, 5);  // 1 + 2 + 3, clamped
    EXPECT_EQ(reasons(0), "1.or_h,2.rr,3.ru");
    EXPECT_EQ(chain(1), 6);  // the chain keeps the sum; the level entry clamps
    EXPECT_EQ(bonus(1, PARAM_ATTACK), 2);    // level +5: 20 % of 10
    EXPECT_EQ(bonus(1, PARAM_DEFENSE), -1);  // -10 % of 15, toward zero
    // A second run removes its own modificators first: the same values, and
    // its chains do not grow.
    auto linked = [&] {
        // Counts every node of the morale chain: the outer loop steps through the groups, the
        // inner one through the members of each. Equal values could hide a pair of old and new
        // nodes that cancel out, the count does not.
        std::size_t n = 0;
        for (const param_modificator_s* g = blocks[1]->params[PARAM_MORAL].chain; g != nullptr; g = g->next_group)
            for (const param_modificator_s* m = g; m != nullptr; m = m->next_in_group) ++n;
        return n;
    };
    const std::size_t nodes = linked();
    run(hero);
    EXPECT_EQ(linked(), nodes);
    EXPECT_EQ(chain(1), 6);
    EXPECT_EQ(reasons(1), "1.or_h,2.rr,3.ru");
    EXPECT_EQ(bonus(1, PARAM_ATTACK), 2);

    // A stack of another race takes the onerace rule away from all.
    add_stack("elfling", 1, 5, false);
    // With an elf in the army there is no single race left, so the imps lose the 1 and keep 2 + 3.
    // No rule names the elflings, so their list is empty.
    run(hero);
    EXPECT_EQ(reasons(0), "2.rr,3.ru");
    EXPECT_EQ(reasons(2), "");
}

TEST_F(ArmyMorale, SpellsBalanceAndForeignModificatorsBecomeReasons) {
    // Leaves one rule, a fixed -1 without a condition, so that the spells and the potion account
    // for the rest of the sum.
    set_rules("unit2unit {\nimp {\nimp=-1,lx\n}\n}\n");
    struct case_s {
        std::int32_t bonus_spells, penalty_spells;
        const char* reasons;
        std::int32_t chain;
    };
    // No spells give no "buffs" entry, but one bonus against two penalties is still listed, with
    // 0. Three penalties cost 2, not 3: the chain is 2 - 1 - 2 = -1.
    const case_s cases[] = {
        {0, 0, "2.$potion,-1.lx", 1},
        {0, 1, "2.$potion,-1.lx,-1.buffs", 0},
        {0, 3, "2.$potion,-1.lx,-2.buffs", -1},
        {1, 2, "2.$potion,-1.lx,0.buffs", 1},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.reasons);
        records.clear();
        add_stack("imp", 0, 5, true);
        param_modificator_desc_s potion = param_modificator_desc_s::from_value(2);
        // The reason is built from the modificator's name: "potion@par@1" appears as "$potion",
        // without the part from the first "@" on.
        potion.set_name("potion@par@1");
        records[0].params->add_modificator(PARAM_MORAL, potion);
        records[0].client->bonus_spells = c.bonus_spells;
        records[0].client->penalty_spells = c.penalty_spells;
        run(nullptr);
        EXPECT_EQ(reasons(0), c.reasons);
        EXPECT_EQ(chain(0), c.chain);
    }
}

TEST_F(ArmyMorale, MoraleScriptsReplaceAddOrFail) {
    // A script returns a value and two flags. The first flag makes the value replace the sum and
    // drops the reasons, and 3.5 becomes 4; the second adds the value to the rules' 1 - 1 and
    // keeps them. "ms_bad" returns a string in place of a flag.
    luatest::Run(session->lua,
                 "function ms_fix(u) return 3.5, true, false end\n"
                 "function ms_add(u) return 2, false, true end\n"
                 "function ms_bad(u) return 2, 'x', true end\n");
    struct case_s {
        const char* script;
        bool client;
        std::int32_t value;  // the record's moral, or the chain with a client
        const char* reasons;
    };
    const case_s cases[] = {
        {"ms_fix", false, 4, ""},
        {"ms_fix", true, 4, ""},
        {"ms_add", false, 2, "1.or_h,-1.lx"},
        {"ms_add", true, 3, "1.or_h,-1.lx"},  // base 1, +1 -1, +2
        {"ms_bad", false, 0, "1.or_h,-1.lx"},
        {"ms_none", false, 0, "1.or_h,-1.lx"},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(std::string(c.script) + (c.client ? " client" : ""));
        records.clear();
        // The messages are cleared for each row, otherwise a failure reported by an earlier row
        // could be taken for this one's.
        DAchtungRecentTexts().clear();
        add_stack("imp", 0, 5, c.client);
        records[0].params->morale = c.script;
        // A client's block holds an earlier chain value the script replaces.
        if (c.client) records[0].params->params[PARAM_MORAL].base = 1;
        run(nullptr);
        EXPECT_EQ(c.client ? chain(0) : records[0].moral, c.value);
        EXPECT_EQ(reasons(0), c.reasons);
        // A script that is missing or returns the wrong types is reported, and the stack keeps the
        // result of the rules, 1 - 1 = 0.
        const bool failed = std::strcmp(c.script, "ms_bad") == 0 || std::strcmp(c.script, "ms_none") == 0;
        EXPECT_EQ(DAchtungRecentTexts().contains(
                      ("[calc_army_moral] morale script failed: " + std::string(c.script)).c_str()),
                  failed);
        // The Lua stack must be empty after each run, also after a failed script, or leftovers
        // would pile up over the battles.
        EXPECT_EQ(lua_gettop(session->lua.GetLuaStateMachine()), 0);
    }
}

TEST_F(ArmyMorale, HeroItemsAndSkillsGiveMoraleBonuses) {
    // With no rules left, morale can come only from the hero's items and skills.
    set_rules("");
    zvtest::TempFolder folder;
    folder.write("skills.txt",
                 "0 {\n"
                 "  lead {\n"
                 "    levels {\n"
                 "      1 {\n"
                 "      }\n"
                 "      2 {\n"
                 "      }\n"
                 "      3 {\n"
                 "        fight {\n"
                 "          b {\n"
                 "            pbonus=moral,2\n"
                 "          }\n"
                 "        }\n"
                 "      }\n"
                 "    }\n"
                 "  }\n"
                 "}\n");
    ASSERT_TRUE(FileAddOneFile(folder.at("skills.txt").c_str()));
    logic_unit_c* hero = make_hero();
    items.add("sword", "category=o\nfight {\nb {\npbonus=moral,1\n}\nc {\npbonus=attack,1\n}\n}\n");
    item_builder_c* charm = items.add("charm", "category=o\nfight {\nb {\npbonus=moral,5\n}\n}\n");
    // The charm is a living item whose own "moral" entry below is 0. Its bonus of 5 must then stay
    // out, so the total is 1 + 2 = 3 and the reasons do not name it.
    charm->object()->props = item_prop_living;
    items.add("boots", "category=o\n");
    auto* folder_items = static_cast<servlib::storage_folder_c*>(hero->items_var()->value());
    for (const char* name : {"sword", "charm", "boots"}) {
        auto* entry = new servlib::storage_folder_c(name);
        entry->add(new servlib::storage_str_c("slbody", "hand"));
        if (std::strcmp(name, "charm") == 0) entry->add(new servlib::storage_int_c("moral", 0));
        folder_items->add(entry);
    }
    // The file defines three levels for "lead" and nothing for "old". The run brings 4 down to 3,
    // the level that carries the bonus, and "old" ends at -1.
    hero->set_skill("lead", 4);
    hero->set_skill("old", 255);

    records.reserve(4);
    add_stack("imp", 0, 5, false);
    add_stack("imp", 0, 5, true);
    add_stack("gnome", 0, 5, true);
    // The second pass starts with the skills already corrected and the first pass's modificators
    // in place, and must come to the same 3.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        run(hero);
        EXPECT_EQ(records[0].moral, 3);
        EXPECT_EQ(reasons(0), "1.$sword,2.skill_lead");
        // The second imp stack copies the first's reasons.
        EXPECT_EQ(reasons(1), "1.$sword,2.skill_lead");
        EXPECT_EQ(chain(2), 3);
        EXPECT_EQ(reasons(2), "1.$sword,2.skill_lead");
        // Morale bonuses only: the sword's attack entry is not applied.
        EXPECT_EQ(bonus(2, PARAM_ATTACK), 0);
        EXPECT_EQ(hero->skill_level("lead"), 3);
        EXPECT_EQ(hero->skill_level("old"), -1);
    }
}

// A stack measured at the battle start ("a" and "d" of its reference
// values) takes its morale bonus from those values, not from its bases.
TEST_F(ArmyMorale, TheStacksReferenceValuesReplaceItsBasesForTheMoraleBonus) {
    struct case_s {
        const char* name;
        bool with_a, with_d;
        std::int32_t attack_bonus, defense_bonus;  // level 5: attack +20 %, defence -10 %
    };
    const case_s cases[] = {
        {"bases", false, false, 2, -1},  // 10 x 20 %, 15 x -10 % truncated
        {"both", true, true, 6, -2},     // 30 x 20 %, 25 x -10 % truncated
        {"attack only", true, false, 6, -1},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        records.clear();
        moral_record_s& r = add_stack("wolf", 1, 5, true);
        // No rule applies to a wolf of race "elf" when there is no hero, so a base of 5 alone puts
        // the stack on level 5.
        r.params->params[PARAM_MORAL].base = 5;
        auto* piece = static_cast<client_chesspiece_c*>(r.client);
        if (c.with_a) piece->init_pars.add(new servlib::storage_int_c("a", 30));
        if (c.with_d) piece->init_pars.add(new servlib::storage_int_c("d", 25));
        run(nullptr);
        EXPECT_EQ(bonus(0, PARAM_ATTACK), c.attack_bonus);
        EXPECT_EQ(bonus(0, PARAM_DEFENSE), c.defense_bonus);
    }
}
