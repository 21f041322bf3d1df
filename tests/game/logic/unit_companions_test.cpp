/*
 * Checks the companions a hero wears in the slots "wife0" to "wife2": their names and levels, the
 * free slot, the slot values they give and the Lua functions that expose all this. The fixture
 * puts a session with its own Lua state into the module core and keeps a hero unit in a registry.
 * Tests dress the hero by adding entries to its ".items" folder, then ask the unit directly or run
 * a Lua chunk and compare its results as text. Scripts find the hero through the session, so the
 * hero must be set there before a script can reach it.
 */
#include "game/logic/logic_lua_set.h"

#include "game/core/core_hooks.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/core/settings.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lu_storage.h"
#include "game/logic/lua_funcset.h"

#include "engine/servlib/storage/blockpar.h"

#include "tests/engine/qvt/lua/lua_fixture.h"
#include "tests/game/logic/item_templates_double.h"
#include "tests/engine/zv/log_capture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using CompanionTemplates = itemdouble::Templates;

// An ordinary item, a companion (definition flag 1) or not, with its slot table.
itemdouble::Templates::template_s companion(const char* name, bool is_companion,
                                            std::map<std::string, std::uint32_t> slots = {}) {
    itemdouble::Templates::template_s t;
    t.name = name;
    t.props = is_companion ? 1u : 0u;
    t.slots = std::move(slots);
    return t;
}

// Serves its own Lua state and whichever hero a test has set. The hero starts as null, which is
// how the "Hero not found" answers are tested.
class CompanionSession final : public session_port_c {
public:
    lua_funcset_c* lua_state() override { return &lua; }
    logic_unit_c* get_hero_lu() override { return hero; }
    lua_funcset_c lua;
    logic_unit_c* hero = nullptr;
};

class Companions : public testing::Test {
protected:
    void SetUp() override {
        // The LOGIC set is emptied and installed afresh before the Lua state is initialised, so no
        // set from an earlier test is in place.
        lua_funcset_c::install_set(lua_set_e::LOGIC, nullptr);
        install_logic_lua_set();
        auto made = std::make_unique<CompanionSession>();
        // The core takes over the session in the next step, so a raw pointer is kept for the
        // tests. It is valid until TearDown destroys the core.
        session = made.get();
        ModuleCore_c::Instance()->session = std::move(made);
        session->lua.init();
        hero = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "hero"));
    }
    void TearDown() override {
        lua_funcset_c::install_set(lua_set_e::LOGIC, nullptr);
        game_config().config_table().clear();
        if (g_core != nullptr) ModuleCore_c::Destroy();
        // The hooks are global and outlive the core, so they are put back to their default values
        // here.
        CoreHooks() = core_hooks_s{};
    }
    // Wears an item of that template in the slots (comma-separated).
    void wear(const char* item, const char* slots) {
        logic_var_c* items = hero->vars().find(".items");
        // The first item worn creates the ".items" variable, and later ones reuse it. The variable
        // is looked up again after the move because made is empty by then.
        if (items == nullptr) {
            auto made = std::make_unique<logic_var_c>(servlib::storage_name_t(".items"), 0u);
            std::unique_ptr<servlib::storage_item_base_c> folder = std::make_unique<servlib::storage_folder_c>(".items");
            made->set_item(hero, folder);
            hero->vars().add(std::move(made));
            items = hero->vars().find(".items");
        }
        auto* entry = new servlib::storage_folder_c(item);
        // The entry carries the template's name, and "slbody" holds the slots it is worn in. The
        // hero's slot queries are answered from these entries.
        entry->put(new servlib::storage_str_c("slbody", servlib::storage_name_t(slots)));
        static_cast<servlib::storage_folder_c*>(items->value())->add(entry);
    }
    // Runs a Lua call and writes its results as text: their number, a colon, then for each one the
    // first letter of its type and its value. A single true gives "1: btrue", the number 2 gives
    // "1: n2" and no result gives "0:". The count comes from select('#'), so nil results are
    // counted too.
    std::string results(const std::string& call) {
        const std::string chunk = "local function pack(...) return select('#', ...), {...} end"
                                  " local n, t = pack(" + call + ") r = n .. ':'"
                                  " for i = 1, n do local v = t[i] r = r .. ' ' .. type(v):sub(1, 1) .. tostring(v) end";
        luatest::Run(session->lua, chunk.c_str());
        return luatest::GlobalText(session->lua, "r");
    }

    CompanionSession* session = nullptr;
    lu_storage_c registry;
    logic_unit_c* hero = nullptr;
};

TEST_F(Companions, NamesSlotsAndLevels) {
    // Slot 0 takes the ending "_a" and the other slots take "_b", whatever the level in the name.
    EXPECT_EQ(logic_unit_c::companion_template_name("wife0", "aria_1"), "aria_1_a");
    EXPECT_EQ(logic_unit_c::companion_template_name("wife1", "aria_1"), "aria_1_b");
    EXPECT_EQ(logic_unit_c::companion_template_name("wife2", "aria_3"), "aria_3_b");
    struct slot_s {
        const char* slot;
        std::int32_t number;
    };
    // The number is what follows "wife", and may have several digits. Without digits, with a
    // letter there, or with a name that is too short, the answer is -1.
    for (const slot_s& k : {slot_s{"wife0", 0}, slot_s{"wife2", 2}, slot_s{"wife12", 12}, slot_s{"wife", -1},
                            slot_s{"wi", -1}, slot_s{"wifex", -1}})
        EXPECT_EQ(logic_unit_c::companion_slot_number(k.slot), k.number) << k.slot;

    zvtest::CaptureTracer log;
    struct level_s {
        const char* name;
        std::int32_t level;
    };
    // The level is the number before the last underscore part, so "aria_2_a" gives 2. Names too
    // short to hold one give 0 without a log message.
    for (const level_s& k : {level_s{"aria_2_a", 2}, level_s{"aria_0_b", 0}, level_s{"aria_3_a", 3}, level_s{"a_", 0},
                             level_s{"", 0}})
        EXPECT_EQ(logic_unit_c::companion_level_of(k.name), k.level) << k.name;
    EXPECT_EQ(log.count(u"invalid companion level (max 3)"), 0);
    // A level above 3 also gives 0 but is reported, which tells it from a real level 0.
    EXPECT_EQ(logic_unit_c::companion_level_of("aria_7_a"), 0);
    EXPECT_EQ(log.count(u"invalid companion level (max 3)"), 1);
}

TEST_F(Companions, WornCompanionsAndFreeSlots) {
    CompanionTemplates templates({companion("aria_2_a", true), companion("bea_1_b", true), companion("cyra_1_b", true),
                                  companion("sword", false)});
    EXPECT_EQ(hero->companion_count(), 0u);
    EXPECT_EQ(hero->free_companion_slot(), "wife0");
    // The sword is worn but its template lacks the companion flag, so it does not raise the
    // companion count.
    wear("sword", "rhand");
    wear("aria_2_a", "wife0");
    EXPECT_EQ(hero->companion_count(), 1u);
    EXPECT_TRUE(hero->has_items());
    EXPECT_EQ(hero->free_companion_slot(), "wife1");
    wear("cyra_1_b", "wife2");
    // With slots 0 and 2 taken, the first gap is offered, not the slot after the last one used.
    EXPECT_EQ(hero->free_companion_slot(), "wife1");
    wear("bea_1_b", "wife1");
    EXPECT_EQ(hero->free_companion_slot(), "");
    EXPECT_EQ(hero->companion_count(), 3u);
    EXPECT_EQ(templates.name(hero->companion_template(0)), std::string("aria_2_a"));
    // The index is the slot number, not the order of wearing: "cyra_1_b" was put on before
    // "bea_1_b" but is found at 2.
    EXPECT_EQ(templates.name(hero->companion_template(2)), std::string("cyra_1_b"));
    EXPECT_EQ(hero->companion_template(3), nullptr);
    EXPECT_EQ(hero->item_body_slot("bea_1_b"), "wife1");
    EXPECT_EQ(hero->item_body_slot("shield"), "");
    EXPECT_EQ(hero->hero_get_companion_level("aria_2_a"), 2);
    // An item that is not worn gives level 0 here, where the script function returns false without
    // a hero.
    EXPECT_EQ(hero->hero_get_companion_level("shield"), 0);
}

TEST_F(Companions, HeroSlotValues) {
    CompanionTemplates templates({companion("aria_2_a", true, {{"comp_item_2", 5}, {"comp_item_0", 9}}),
                                  companion("bea_1_b", true, {{"comp_item_0", 7}})});
    wear("aria_2_a", "wife0");
    wear("bea_1_b", "wife1");
    struct case_s {
        const char* key;
        std::uint32_t value;
    };
    // "comp_item_2" is read from the table of the companion in slot 0. "comp1_item" is the
    // "comp_item_0" of the one in slot 1, so 7 and not 9. An unknown key or an empty slot gives 0.
    const case_s before[] = {{"comp_item_2", 5}, {"comp_item_3", 0}, {"comp1_item", 7}, {"comp2_item", 0}, {"helmet", 0}};
    for (const case_s& k : before) EXPECT_EQ(hero->hero_slot_value(k.key), k.value) << k.key;

    // Overrides from a block win over the companions' tables.
    servlib::block_par_c block;
    block.add_par(u"comp_item_2", u"11");
    block.add_par(u"helmet", u"1");
    hero->set_hero_slots(block);
    const case_s after[] = {{"comp_item_2", 11}, {"helmet", 1}, {"comp1_item", 7}};
    for (const case_s& k : after) EXPECT_EQ(hero->hero_slot_value(k.key), k.value) << k.key;
    // A second block replaces the first whole.
    servlib::block_par_c other;
    other.add_par(u"comp1_item", u"3");
    hero->set_hero_slots(other);
    // "helmet" was known from the first block alone and falls back to 0, while "comp_item_2" falls
    // back to the companion's own 5.
    EXPECT_EQ(hero->hero_slot_value("helmet"), 0u);
    EXPECT_EQ(hero->hero_slot_value("comp_item_2"), 5u);
    EXPECT_EQ(hero->hero_slot_value("comp1_item"), 3u);
}

TEST_F(Companions, ScriptFunctions) {
    CompanionTemplates templates({companion("aria_2_a", true), companion("bea_1_b", true), companion("cyra_1_b", true)});
    session->lua.push_logic_context(nullptr);
    lua_context_scope_c scope(session->lua, lua_context_e::LOGIC);
    {
        zvtest::CaptureTracer log;
        // Without a hero the answer is "full", the opposite of what a wrong argument count gives,
        // and it has its own log message.
        EXPECT_EQ(results("Logic.hero_full_of_companions()"), "1: btrue");
        EXPECT_EQ(log.count(u"Hero not found, telling he is full"), 1);
        EXPECT_EQ(results("Logic.hero_get_companion_level('aria_2_a')"), "1: bfalse");
        // The message of the previous call begins with the same words, so a count of 1 shows that
        // whole messages are compared.
        EXPECT_EQ(log.count(u"Hero not found"), 1);
        EXPECT_EQ(results("Logic.hero_full_of_companions(1)"), "1: bfalse");
        EXPECT_EQ(results("Logic.hero_has_companion('aria')"), "1: bfalse");
        EXPECT_EQ(log.count(u"Invalid argument count"), 2);
    }
    session->hero = hero;
    wear("aria_2_a", "wife0");
    wear("bea_1_b", "wife2");
    struct case_s {
        const char* call;
        const char* expected;
    };
    // "primary" matches slot 0 and "secondary" matched slot 2 here, while "any" takes either. The
    // name may be given with or without level and ending. An unknown kind such as 'first' gives
    // false. Slot 1 is still free, so the hero is not full.
    const case_s cases[] = {
        {"Logic.hero_full_of_companions()", "1: bfalse"},
        {"Logic.hero_get_companion_level('aria_2_a')", "1: n2"},
        {"Logic.hero_get_companion_level('aria_2_a', 1)", "1: bfalse"},
        {"Logic.hero_has_companion('aria', 'primary')", "1: btrue"},
        {"Logic.hero_has_companion('aria', 'secondary')", "1: bfalse"},
        {"Logic.hero_has_companion('bea', 'secondary')", "1: btrue"},
        {"Logic.hero_has_companion('bea_1_b', 'any')", "1: btrue"},
        {"Logic.hero_has_companion('cyra', 'any')", "1: bfalse"},
        {"Logic.hero_has_companion('aria', 'first')", "1: bfalse"},
    };
    for (const case_s& k : cases) EXPECT_EQ(results(k.call), k.expected) << k.call;
    wear("cyra_1_b", "wife1");
    EXPECT_EQ(results("Logic.hero_full_of_companions()"), "1: btrue");
}

TEST_F(Companions, HeroSlotsFromTheConfigTable) {
    session->hero = hero;
    servlib::block_par_c* outer = game_config().config_table().add_block(u"heroes");
    servlib::block_par_c* inner = outer->add_block(u"paladin");
    inner->add_par(u"comp_item_1", u"4");
    session->lua.push_logic_context(nullptr);
    lua_context_scope_c scope(session->lua, lua_context_e::LOGIC);
    zvtest::CaptureTracer log;
    // The slash steps into nested blocks: "paladin" inside "heroes". The function returns nothing,
    // so success shows in the hero's slot value.
    EXPECT_EQ(results("Logic.hi_slots('heroes/paladin')"), "0:");
    EXPECT_EQ(hero->hero_slot_value("comp_item_1"), 4u);
    for (const char* bad : {"'heroes/knight'", "'knight'", "''", "nil"}) {
        EXPECT_EQ(results(std::string("Logic.hi_slots(") + bad + ")"), "0:") << bad;
    }
    EXPECT_EQ(log.count(u"[hi_slots] bad parameter"), 4);
    // A bad path is logged and leaves the slots from the last good call in place.
    EXPECT_EQ(hero->hero_slot_value("comp_item_1"), 4u);
}

}  // namespace
