/*
 * Runs calls to the "Logic" skill functions as small Lua chunks and compares what they return,
 * count and types included, as one string. The fixture registers a short skill file, puts session
 * and UI doubles into the module core and pushes a logic context whose unit is also the hero. A
 * generator for skill "s", set as that context's parameter, stands in when a call names no skill.
 * The rows of a case table run in order on one unit, so an earlier row can decide what a later one
 * reads.
 */
#include "game/logic/skill_lua.h"

#include "game/core/core_hooks.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_lua_set.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/logic/lua_funcset.h"
#include "tests/game/logic/item_templates_double.h"

#include "engine/qvt/kernel/files/file_system.h"
#include "tests/engine/qvt/lua/lua_fixture.h"
#include "tests/engine/zv/temp_folder.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

class SkillLuaSession final : public session_port_c {
public:
    lua_funcset_c* lua_state() override { return &lua; }
    logic_unit_c* get_hero_lu() override { return hero; }
    lua_funcset_c lua;
    logic_unit_c* hero = nullptr;
};

class SkillLuaUi final : public game_ui_port_c {
public:
    void skill_learned(const char* skill, std::int32_t level) override {
        learned.push_back(std::string(skill) + " " + std::to_string(level));
    }
    void set_hero_changed() override { ++hero_changes; }
    std::uint32_t hero_changes = 0;
    std::vector<std::string> learned;
};

// The rune counters, their counts set by the test (a unit without entries
// reads the template's default count).
class SkillLuaRunes final : public itemdouble::PlainCounters {
public:
    SkillLuaRunes() : PlainCounters({"rune_might", "rune_mind", "rune_magic"}) {}
    std::int32_t default_count(const item_builder_c* item) const override {
        auto at = counts.find(name(item));
        return at != counts.end() ? at->second : 0;
    }
    std::map<std::string, std::int32_t> counts;
};

// "p" leaves out level 2 to make a gap between its records. "s" costs one rune_might at level 1
// and nothing at level 2, where it needs "a" at 2 instead.
const char* const kSkillLuaFile =
    "0 {\n"
    "  a {\n"
    "    levels {\n"
    "      1 {\n"
    "      }\n"
    "      2 {\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "  p {\n"
    "    levels {\n"
    "      1 {\n"
    "        pars=10\n"
    "      }\n"
    "      3 {\n"
    "        pars=fire,2\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "  s {\n"
    "    deps=a\n"
    "    levels {\n"
    "      1 {\n"
    "        runes=1,0,0\n"
    "      }\n"
    "      2 {\n"
    "        deps=2\n"
    "        runes=0,0,0\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "}\n";

class SkillLua : public testing::Test {
protected:
    // session and ui are noted as plain pointers before the core takes ownership, and they stay
    // valid until ModuleCore_c::Destroy(). The unit belongs to the registry.
    void SetUp() override {
        lua_funcset_c::install_set(lua_set_e::LOGIC, nullptr);
        install_logic_lua_set();
        install_skill_lua_bodies();
        folder.write("skills.txt", kSkillLuaFile);
        ASSERT_TRUE(FileAddOneFile(folder.at("skills.txt").c_str()));
        ModuleCore_c* core = ModuleCore_c::Instance();
        auto made = std::make_unique<SkillLuaSession>();
        session = made.get();
        core->session = std::move(made);
        auto ui_made = std::make_unique<SkillLuaUi>();
        ui = ui_made.get();
        core->ui = std::move(ui_made);
        SetGameUiExists(true);
        session->lua.init();
        unit = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "hero"));
        session->hero = unit;
        session->lua.push_logic_context(unit);
        generator.skill = "s";
        generator.number = 42;
        // With every cost at -1 first, a row counts as empty unless a cell is set below: row 0
        // becomes 1,-1,-1, row 1 becomes -1,4,-1, and row 2 yields no costs.
        for (auto& row : generator.costs)
            for (auto& cost : row) cost = -1;
        generator.costs[0][0] = 1;
        generator.costs[1][1] = 4;
        generator.costs[5][2] = 9;  // the sixth row is never offered
        // An address is passed, so the generator must outlive the context; as a fixture member it
        // lasts past the pop in TearDown.
        session->lua.set_logic_context_param(&generator);
    }
    void TearDown() override {
        // Comes first because session points into the core and dangles once Destroy() has run.
        session->lua.pop_logic_context();
        lua_funcset_c::install_set(lua_set_e::LOGIC, nullptr);
        SetGameUiExists(false);
        ModuleCore_c::Destroy();
        CoreHooks() = core_hooks_s{};
        FileRemoveAll();
    }
    // Describes the results as a count, then each value behind the first letter of its type: false
    // and an empty string give "2: bfalse s", the text "10" gives "1: s10". The count comes from
    // select('#'), which includes nils, so no result ("0:") stays distinct from a returned nil
    // ("1: nnil").
    std::string results(const std::string& call) {
        const std::string chunk = "local function pack(...) return select('#', ...), {...} end"
                                  " local n, t = pack(" + call + ") r = n .. ':'"
                                  " for i = 1, n do local v = t[i] r = r .. ' ' .. type(v):sub(1, 1) .. tostring(v) end";
        luatest::Run(session->lua, chunk.c_str());
        return luatest::GlobalText(session->lua, "r");
    }

    luatest::Warnings warnings;
    zvtest::TempFolder folder;
    SkillLuaSession* session = nullptr;
    SkillLuaUi* ui = nullptr;
    lu_storage_c registry;
    logic_unit_c* unit = nullptr;
    gen_text_skill_s generator;
    SkillLuaRunes runes;
};

}  // namespace

// The third row raises "s" from 0 to 2. The call without arguments then drops from five results to
// two, because the current level picks its cost row; cur_lu_skill2 takes the row as its argument
// and can still read row 1.
TEST_F(SkillLua, SkillLevelsCostsAndLearning) {
    struct {
        const char* call;
        const char* expected;
    } cases[] = {
        {"Logic.cur_lu_skill()", "5: n0 n42 n1 n-1 n-1"},  // level 0: row 0's costs
        {"Logic.cur_lu_skill('a')", "1: n0"},
        {"Logic.cur_lu_skill('s', 1.6)", "1: n-1"},           // set to 2 (rounded), learned
        {"Logic.cur_lu_skill('s')", "1: n2"},
        {"Logic.cur_lu_skill()", "2: n2 n42"},                // row 2 is all negative
        {"Logic.cur_lu_skill2(1)", "3: n-1 n4 n-1"},
        {"Logic.cur_lu_skill2(2)", "0:"},
        {"Logic.cur_lu_skill2(5)", "0:"},                     // no sixth row
        {"Logic.cur_lu_skill2(-1)", "0:"},
        {"Logic.src_lu_skill()", "1: n-1"},                   // no source unit
        {"Logic.src_lu_skill2(1)", "1: n-1"},
        {"Logic.src_lu_skill_upg()", "2: bfalse s"},
        {"Logic.hero_lu_skill('s')", "1: n2"},
    };
    for (const auto& c : cases) EXPECT_EQ(results(c.call), c.expected) << c.call;
    // The write is announced once, with 1.6 already rounded to 2, and the reads announce nothing.
    EXPECT_EQ(ui->learned, (std::vector<std::string>{"s 2"}));
    EXPECT_EQ(unit->skill_level("s"), 2);
}

// An answer is a flag and a text naming the dependencies that fall short; the text is empty when
// runes, a missing level or the arguments are the cause. The level tested is the one after the
// unit's own: with s=1 that is level 2, so a=1 gives "a/2".
TEST_F(SkillLua, UpgradesNeedRunesDependenciesAndALevel) {
    struct {
        std::int32_t a;
        std::int32_t s;
        std::int32_t might;
        const char* call;
        const char* expected;
    } cases[] = {
        {0, 0, 1, "Logic.cur_lu_skill_upg('s')", "2: btrue s"},        // level 1: one might rune, no dependency level
        {0, 0, 0, "Logic.cur_lu_skill_upg('s')", "2: bfalse s"},       // a rune short
        {0, 0, 0, "Logic.cur_lu_skill_upg()", "2: bfalse s"},          // the generator's row 0 costs one might rune
        {0, 0, 1, "Logic.cur_lu_skill_upg()", "2: btrue s"},
        {1, 1, 0, "Logic.cur_lu_skill_upg('s')", "2: bfalse sa/2"},    // level 2 needs a at 2
        {2, 1, 0, "Logic.cur_lu_skill_upg('s')", "2: btrue s"},
        {2, 2, 5, "Logic.cur_lu_skill_upg('s')", "2: bfalse s"},       // no third level
        {0, 0, 5, "Logic.cur_lu_skill_upg('nothing')", "2: bfalse s"},  // unknown skill
        {0, 0, 5, "Logic.cur_lu_skill_upg('s', 1)", "2: bfalse s"},     // two arguments
    };
    // Levels and rune count are written anew for each row, so these rows do not depend on their
    // order.
    for (const auto& c : cases) {
        unit->set_skill("a", c.a);
        unit->set_skill("s", c.s);
        runes.counts["rune_might"] = c.might;
        EXPECT_EQ(results(c.call), c.expected) << c.call << " a=" << c.a << " s=" << c.s << " might=" << c.might;
    }
}

TEST_F(SkillLua, TitleSpellBonusAndSpirits) {
    struct {
        const char* call;
        const char* expected;
    } cases[] = {
        {"Logic.hero_lu_title()", "1: s"},
        {"Logic.hero_lu_title('Knight', 1)", "1: n-1"},
        {"Logic.hero_lu_title()", "1: sKnight"},
        {"Logic.hero_lu_title('Squire')", "1: n-1"},  // one argument changes nothing
        {"Logic.hero_lu_title()", "1: sKnight"},
        {"Logic.hero_lu_title('Knight', 0)", "1: n-1"},
        {"Logic.hero_lu_title()", "1: s"},
        {"Logic.cur_lu_spbonus('spbonus')", "1: n0"},
        {"Logic.hero_spirit()", "1: bfalse"},
        {"Logic.hero_spirit('a')", "1: bfalse"},
    };
    for (const auto& c : cases) EXPECT_EQ(results(c.call), c.expected) << c.call;
    // The two changes are the title being set and being removed; the 'Squire' call and the reads
    // must not notify.
    EXPECT_EQ(ui->hero_changes, 2u);

    // The context still holds its unit, so these answers show that the hero functions go by the
    // session's hero.
    session->hero = nullptr;
    EXPECT_EQ(results("Logic.hero_lu_title()"), "1: s");
    EXPECT_EQ(results("Logic.hero_spirit()"), "1: bfalse");
    EXPECT_EQ(results("Logic.hero_lu_skill('s')"), "1: n-1");
}

// A string argument names the skill, a number is a zero-based level index for reading "pars", and
// a call without an index counts the level places. "p" has levels 1 and 3, so it counts 3, and
// index 2 reads "fire,2". An unknown name counts 0 but gives no value at all when indexed.
TEST_F(SkillLua, SkillTableFunctions) {
    struct case_s {
        const char* call;
        const char* expected;
    };
    const case_s cases[] = {
        {"Logic.skill()", "1: n2"},            // the generator's skill "s"
        {"Logic.skill('p')", "1: n3"},         // level 2 missing still counts
        {"Logic.skill('none')", "1: n0"},
        {"Logic.skill(0)", "1: s"},            // "s" has no "pars"
        {"Logic.skill('p', 0)", "1: s10"},
        {"Logic.skill('p', 1)", "1: s"},       // the missing record
        {"Logic.skill('p', 2)", "1: sfire,2"},
        {"Logic.skill('p', 3)", "1: s"},       // past the records
        {"Logic.skill('p', -1)", "1: s"},
        {"Logic.skill('none', 0)", "0:"},
        {"Logic.skill_name()", "1: ss"},
    };
    for (const case_s& c : cases) EXPECT_EQ(results(c.call), c.expected) << c.call;
    // Without a generator its forms give nothing; the named ones still read.
    session->lua.set_logic_context_param(nullptr);
    for (const case_s& c : {case_s{"Logic.skill()", "0:"}, case_s{"Logic.skill(0)", "0:"},
                            case_s{"Logic.skill_name()", "1: s"}, case_s{"Logic.skill('p', 0)", "1: s10"}})
        EXPECT_EQ(results(c.call), c.expected) << c.call;
}
