/*
 * Loads skill files from a temporary folder into a skill_table_c and checks the groups, level
 * places, dependencies and warnings that result. The later tests work on a loaded table:
 * missing_dependencies and a skill_view_c judge what a unit may learn, and run_script calls into
 * the Lua state of a session double. Levels are zero-based places in level(), missing_dependencies
 * and can_learn, but one-based numbers in the file and in run_script. A file has to be registered
 * before load(), and the fixture's teardown unregisters it.
 */
#include "game/logic/skill_table.h"

#include "game/core/core_hooks.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_hooks.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/logic/lua_funcset.h"

#include "engine/qvt/kernel/files/file_system.h"
#include "tests/engine/qvt/lua/lua_fixture.h"
#include "tests/engine/zv/temp_folder.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The text as UTF-16 LE with its byte-order mark, converted by iconv.
std::string skill_test_utf16(const std::string& text) {
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // One UTF-8 byte never needs more than two bytes in UTF-16, so four for each is ample, plus
    // two for the mark. For "ab" this reserves 10 bytes, and the final resize keeps 6.
    std::string out(text.size() * 4 + 2, '\0');
    out[0] = '\xFF';
    out[1] = '\xFE';
    char* in = const_cast<char*>(text.data());
    std::size_t in_left = text.size();
    char* to = out.data() + 2;
    std::size_t to_left = out.size() - 2;
    EXPECT_NE(iconv(cd, &in, &in_left, &to, &to_left), static_cast<std::size_t>(-1));
    iconv_close(cd);
    out.resize(out.size() - to_left);
    return out;
}

// Borrows its table and does not own it. The default class of -1 matches no skill group, since
// groups count from 0.
struct SkillTestUi : game_ui_port_c {
    const skill_table_c* skill_table() const override { return table; }
    std::int32_t hero_class() const override { return hero_class_number; }
    const skill_table_c* table = nullptr;
    std::int32_t hero_class_number = -1;
};

struct SkillTestSession : session_port_c {
    lua_funcset_c* lua_state() override { return &lua; }
    logic_unit_c* get_hero_lu() override { return hero; }
    lua_funcset_c lua;
    logic_unit_c* hero = nullptr;
};

class SkillTableTest : public testing::Test {
protected:
    // The UI flag, hooks and file list are global and would otherwise leak into the next test. Not
    // every test needs the module core, hence the null check.
    void TearDown() override {
        SetGameUiExists(false);
        if (g_core != nullptr) ModuleCore_c::Destroy();
        CoreHooks() = core_hooks_s{};
        FileRemoveAll();
    }
    // A failed ASSERT_TRUE leaves this helper but not the calling test, which carries on without
    // the file.
    void write_skills(const std::string& bytes) {
        folder.write("skills.txt", bytes);
        ASSERT_TRUE(FileAddOneFile(folder.at("skills.txt").c_str()));
    }
    // Lists the places in order with "-" for a null one, so a gap between levels shows up in the
    // comparison.
    std::vector<std::string> level_map(const skill_c& skill) const {
        std::vector<std::string> map;
        for (const auto& level : skill.levels) map.push_back(level == nullptr ? "-" : level->pars);
        return map;
    }

    luatest::Warnings warnings;
    zvtest::TempFolder folder;
    lu_storage_c registry;
};

// The oddities here are what the checks rely on. "trade" skips level 2 and lists "order" twice
// with loose spaces, "haggle" depends on a skill of another group, and "order" stands in two
// groups and repeats its level 2. The jump from group 1 to 3 leaves "lost" unloaded. The "deps"
// numbers also decide the expected results of the dependency and learnability test.
const char* const kSkillTestFile =
    "0 {\n"
    "  trade {\n"
    "    pos=3, 4\n"
    "    script=on_trade\n"
    "    pic=trade_\n"
    "    name=skill_trade\n"
    "    deps=order, haggle , order\n"
    "    levels {\n"
    "      1 {\n"
    "        deps=2\n"
    "        runes=1,2,3\n"
    "        trade=0.1,0.2\n"
    "        spupskill=-0.25\n"
    "        msl=2,3\n"
    "        upgreb=4\n"
    "        pars=one\n"
    "        fight {\n"
    "          attack=5\n"
    "        }\n"
    "      }\n"
    "      3 {\n"
    "        deps=1,1\n"
    "        runes=1,2\n"
    "        msl=7\n"
    "        pars=three\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "  order {\n"
    "    levels {\n"
    "      2 {\n"
    "        pars=first\n"
    "      }\n"
    "      2 {\n"
    "        pars=second\n"
    "      }\n"
    "      0 {\n"
    "      }\n"
    "      x {\n"
    "      }\n"
    "      255 {\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "  haggle {\n"
    "    deps=magic\n"
    "  }\n"
    "}\n"
    "1 {\n"
    "  magic {\n"
    "    levels {\n"
    "      1 {\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "  order {\n"
    "  }\n"
    "}\n"
    "3 {\n"
    "  lost {\n"
    "  }\n"
    "}\n";

}  // namespace

TEST_F(SkillTableTest, LoadsGroupsSkillsAndLevelsAndReportsWhatItSkips) {
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "UTF-16" : "8-bit");
        // Without this, warnings from the 8-bit pass could satisfy the checks of the UTF-16 pass.
        warnings.forgetRecent();
        write_skills(wide ? skill_test_utf16(kSkillTestFile) : std::string(kSkillTestFile));
        skill_table_c table;
        table.load();

        // Groups 0 and 1; a missing group 2 ends the loading before "3".
        ASSERT_EQ(table.group_count(), 2u);
        EXPECT_TRUE(warnings.contains("Skill view group 2 not found"));
        EXPECT_EQ(table.find_skill("lost"), nullptr);
        // A loaded group is in name order; the file has trade, order, haggle.
        std::vector<std::string> names;
        for (const auto& skill : table.group(0).skills) names.push_back(skill->name);
        EXPECT_EQ(names, (std::vector<std::string>{"haggle", "order", "trade"}));
        // The first group holding the name answers.
        ASSERT_NE(table.find_skill("order"), nullptr);
        EXPECT_EQ(table.find_skill("order")->group, 0);
        EXPECT_EQ(table.find_skill("magic")->group, 1);

        const skill_c& trade = *table.find_skill("trade");
        EXPECT_EQ(trade.script, "on_trade");
        EXPECT_EQ(trade.pos, (std::array<std::int32_t, 2>{3, 4}));
        // "pic" is a prefix, completed by the picture's index and ".png".
        EXPECT_EQ(trade.pictures[0], "trade_0.png");
        EXPECT_EQ(trade.pictures[5], "trade_5.png");
        EXPECT_EQ(trade.name_label, u"<label=skill_trade>");
        // The file sets no hint for "trade", yet the label markup is still built, around an empty
        // name.
        EXPECT_EQ(trade.hint_text, u"<label=>");
        // Same-group dependencies, each once, in file order.
        ASSERT_EQ(trade.dependencies.size(), 2u);
        EXPECT_EQ(trade.dependencies[0]->name, "order");
        EXPECT_EQ(trade.dependencies[1]->name, "haggle");
        // Dependencies are looked up within the skill's own group: "magic" exists in group 1, but
        // for "haggle" in group 0 it is reported and left out.
        EXPECT_TRUE(warnings.contains("Dep skill not found: skill: haggle, dep: magic"));
        EXPECT_TRUE(table.find_skill("haggle")->dependencies.empty());

        // Levels 1 and 3: three places, the second empty.
        EXPECT_EQ(level_map(trade), (std::vector<std::string>{"one", "-", "three"}));
        const skill_level_c& one = *trade.level(0);
        // Requirements pair with dependencies by position. The single 2 belongs to "order";
        // "haggle" has no number at this level, which missing_dependencies treats as 0.
        EXPECT_EQ(one.required, (std::vector<std::uint32_t>{2}));
        EXPECT_EQ(one.runes, (std::array<std::uint32_t, 3>{1, 2, 3}));
        EXPECT_FLOAT_EQ(one.trade[0], 0.1f);
        EXPECT_FLOAT_EQ(one.trade[1], 0.2f);
        EXPECT_FLOAT_EQ(one.trade[2], 0.0f);
        EXPECT_FLOAT_EQ(one.spell_upgrade, -0.25f);
        EXPECT_EQ(one.msl, (std::array<std::uint32_t, 2>{2, 3}));
        EXPECT_EQ(one.upgreb, 4u);
        EXPECT_EQ(one.fight.get_str("attack"), servlib::storage_name_t("5"));
        // Runes need exactly three values, "msl" exactly two.
        EXPECT_EQ(trade.level(2)->runes, (std::array<std::uint32_t, 3>{0, 0, 0}));
        // Level 3 gives two runes and one "msl" value; a list of the wrong length is dropped
        // whole, not filled in part.
        EXPECT_EQ(trade.level(2)->msl, (std::array<std::uint32_t, 2>{0, 0}));

        // A repeated level keeps the later record; levels 0, "x" and 255
        // name no place and are reported.
        const skill_c& order = *table.find_skill("order");
        // A place is the level number minus one, so level 2 alone makes two places, the first of
        // them null.
        EXPECT_EQ(level_map(order), (std::vector<std::string>{"-", "second"}));
        EXPECT_TRUE(warnings.contains("[skills.txt] Non uniq level defs"));
        EXPECT_TRUE(warnings.contains("[skills.txt] Bad level def: skill: order, level: 0"));
        EXPECT_TRUE(warnings.contains("[skills.txt] Bad level def: skill: order, level: x"));
        EXPECT_TRUE(warnings.contains("[skills.txt] Bad level def: skill: order, level: 255"));
        // Empties the file list so that the next pass registers its own encoding of the same file
        // name.
        FileRemoveAll();
    }
}

// A name given twice: the first parameter (or sub-block) of that name counts;
// a parameter never stands for a sub-block of its name, nor the reverse.
TEST_F(SkillTableTest, RepeatedEntriesTakeTheFirstOfTheirNameAndKind) {
    write_skills(
        "0 {\n"
        "  stray=1\n"
        "  twice {\n"
        "    levels=9\n"
        "    pic {\n"
        "    }\n"
        "    pic=first_\n"
        "    pic=second_\n"
        "    script=on_first\n"
        "    script=on_second\n"
        "    name=one\n"
        "    name=two\n"
        "    deps=other\n"
        "    deps=twice\n"
        "    levels {\n"
        "      1 {\n"
        "        fight=7\n"
        "        pars=a\n"
        "        trade=0.5\n"
        "        fight {\n"
        "          attack=1\n"
        "        }\n"
        "        fight {\n"
        "          attack=2\n"
        "        }\n"
        "        pars=b\n"
        "        trade=0.75\n"
        "      }\n"
        "    }\n"
        "    levels {\n"
        "      2 {\n"
        "        pars=c\n"
        "      }\n"
        "    }\n"
        "  }\n"
        "  other {\n"
        "  }\n"
        "}\n");
    skill_table_c table;
    table.load();
    ASSERT_EQ(table.group_count(), 1u);
    // "stray" is a parameter directly inside the group and makes no skill.
    ASSERT_EQ(table.group(0).skills.size(), 2u);
    const skill_c& twice = *table.find_skill("twice");
    // The "pic" block comes first in the file but is passed over, because the prefix has to be a
    // parameter.
    EXPECT_EQ(twice.pictures[3], "first_3.png");
    EXPECT_EQ(twice.script, "on_first");
    EXPECT_EQ(twice.name_label, u"<label=one>");
    ASSERT_EQ(twice.dependencies.size(), 1u);
    EXPECT_EQ(twice.dependencies[0]->name, "other");
    // "levels=9" is passed over as a parameter, and the second "levels" block is ignored rather
    // than merged, so its level 2 makes no place.
    EXPECT_EQ(level_map(twice), (std::vector<std::string>{"a"}));
    EXPECT_FLOAT_EQ(twice.level(0)->trade[0], 0.5f);
    EXPECT_EQ(twice.level(0)->fight.get_str("attack"), servlib::storage_name_t("1"));
}

TEST_F(SkillTableTest, NoFileGivesAnEmptyTableAndTheCoreHookLoadsOne) {
    skill_table_c table;
    table.load();
    EXPECT_EQ(table.group_count(), 0u);
    EXPECT_EQ(table.find_skill("trade"), nullptr);

    write_skills(kSkillTestFile);
    logic_install_core_hooks();
    ASSERT_NE(CoreHooks().load_skills, nullptr);
    // The hook returns a raw pointer that the caller has to own, so it goes straight into a
    // unique_ptr.
    std::unique_ptr<core_owned_c> owned(CoreHooks().load_skills());
    const auto* loaded = dynamic_cast<const skill_table_c*>(owned.get());
    ASSERT_NE(loaded, nullptr);
    EXPECT_NE(loaded->find_skill("trade"), nullptr);

    // Without a game UI the handle loads a table of its own; a game UI with
    // a table hands out that one.
    const skills_ref_s temporary;
    EXPECT_NE(temporary->find_skill("trade"), nullptr);
    EXPECT_NE(&temporary.table(), loaded);
    auto ui = std::make_unique<SkillTestUi>();
    ui->table = loaded;
    ModuleCore_c::Instance()->ui = std::move(ui);
    SetGameUiExists(true);
    const skills_ref_s shared;
    EXPECT_EQ(&shared.table(), loaded);
}

TEST_F(SkillTableTest, NamesBeyondAsciiGoThroughTheCodePage) {
    // UTF-16 so the name reaches the table as "caf" + U+00E9.
    write_skills(skill_test_utf16("0 {\n  caf\u00e9 {\n    script=on_caf\u00e9\n  }\n}\n"));
    skill_table_c table;
    table.load();
    // The expected bytes come from storage_name_t's own conversion instead of being spelled out,
    // so the test does not fix what the code page makes of U+00E9.
    const servlib::storage_name_t name(u"caf\u00e9");
    const skill_c* skill = table.find_skill(name.c_str());
    ASSERT_NE(skill, nullptr);
    EXPECT_EQ(skill->name, std::string(name.c_str()));
    EXPECT_EQ(skill->script, "on_" + std::string(name.c_str()));
}

TEST_F(SkillTableTest, DependenciesAndLearnabilityFollowTheUnitsLevels) {
    write_skills(kSkillTestFile);
    skill_table_c table;
    table.load();
    logic_unit_c* unit = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "hero"));
    const skill_c& trade = *table.find_skill("trade");

    // The missing text is a run of name/level pairs joined by slashes. Index 2 is level 3, whose
    // deps=1,1 asks for both skills at 1: with neither learned it reads "order/1/haggle/1", and
    // once "order" is at 1 just "haggle/1" is left.
    struct {
        std::int32_t order;
        std::int32_t haggle;
        std::int32_t level_index;
        std::string missing;
    } cases[] = {
        {0, 0, 0, "order/2"},        // level 1 needs order 2; haggle has no requirement there (0)
        {2, 0, 0, ""},               //
        {0, 0, 2, "order/1/haggle/1"},
        {1, 0, 2, "haggle/1"},
        {0, 0, 1, ""},               // a skipped level needs nothing
        {0, 0, 3, ""},               // past the last level
        {0, 0, -1, ""},
    };
    for (const auto& c : cases) {
        unit->set_skill("order", c.order);
        unit->set_skill("haggle", c.haggle);
        EXPECT_EQ(trade.missing_dependencies(*unit, c.level_index), c.missing)
            << c.order << "/" << c.haggle << " at " << c.level_index;
    }

    // The view starts every skill at 0 and takes the unit's levels.
    unit->clear_skills();
    unit->set_skill("order", 2);
    unit->set_skill("unknown", 5);
    skill_view_c view(table, unit);
    std::vector<std::string> entries;
    for (const auto& entry : view.entries()) entries.push_back(entry.skill->name + "=" + std::to_string(entry.level));
    // "order" of group 1 is a skill of its own: the unit's level is found
    // for the first one of the name.
    EXPECT_EQ(entries, (std::vector<std::string>{"haggle=0", "magic=0", "order=2", "order=0", "trade=0"}));
    EXPECT_TRUE(view.can_learn(trade, 0));
    // can_learn is stricter than an empty missing_dependencies text: the skipped level and index
    // -1 gave an empty text above, yet both are refused here.
    EXPECT_FALSE(view.can_learn(trade, 1));  // the skipped level
    EXPECT_FALSE(view.can_learn(trade, 2));  // haggle 0 < 1
    EXPECT_FALSE(view.can_learn(trade, 7));  // past the end: the last level's needs
    // Raises the level in the view's own entry, which can_learn reads. Index 7 falls back to level
    // 3, and "order" at 2 with "haggle" at 1 now meets its 1,1.
    view.find(table.find_skill("haggle"))->level = 1;
    EXPECT_TRUE(view.can_learn(trade, 7));
    EXPECT_FALSE(view.can_learn(trade, -1));
    // A skill without levels has nothing to learn.
    EXPECT_FALSE(view.can_learn(*table.find_skill("haggle"), 0));

    // apply replaces ".skills" by the view's levels: "unknown" goes, 0 is
    // not stored.
    view.apply();
    // The two are "haggle" and "order". The second "order" entry stands at 0 and must not wipe the
    // first one's level 2, since the unit knows both by one name.
    EXPECT_EQ(unit->skill_count(), 2);
    EXPECT_EQ(unit->skill_level("haggle"), 1);
    EXPECT_EQ(unit->skill_level("order"), 2);
    EXPECT_EQ(unit->skill_level("unknown"), 0);
}

TEST_F(SkillTableTest, LearningALevelCountsTheClassAndRunsTheScript) {
    write_skills(kSkillTestFile);
    skill_table_c table;
    table.load();
    ModuleCore_c* core = ModuleCore_c::Instance();
    auto ui = std::make_unique<SkillTestUi>();
    SkillTestUi* game_ui = ui.get();
    // Makes "trade", in group 0, a skill of the hero's class, while "magic" in group 1 is not.
    game_ui->hero_class_number = 0;
    core->ui = std::move(ui);
    SetGameUiExists(true);
    auto made = std::make_unique<SkillTestSession>();
    SkillTestSession* session = made.get();
    core->session = std::move(made);
    session->lua.init();
    logic_unit_c* hero = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "hero"));

    // Without a hero the class statistic still counts; no script runs.
    luatest::Run(session->lua, "calls = 0 function on_trade(name, level) calls = calls + 1 return true end");
    const skill_c& trade = *table.find_skill("trade");
    trade.run_script(1);
    EXPECT_EQ(game_ui->stat_get("ma_inspired"), 1);
    trade.run_script(2);                                   // only the first level counts
    table.find_skill("magic")->run_script(1);              // another class
    EXPECT_EQ(game_ui->stat_get("ma_inspired"), 1);
    lua_State* state = session->lua.GetLuaStateMachine();
    lua_getglobal(state, "calls");
    // on_trade is defined and would have raised the counter, so 0 shows that the missing hero kept
    // it from running.
    EXPECT_EQ(lua_tonumber(state, -1), 0.0);  // no script ran
    lua_pop(state, 1);

    session->hero = hero;
    luatest::Run(session->lua,
                 "function on_trade(name, level) got_name = name got_level = level return true end");
    warnings.forgetRecent();  // the fixture file's own complaints are not the script's
    trade.run_script(3);
    // The list was emptied just before the run, so this shows that a script returning true counts
    // as a success and reports nothing.
    EXPECT_TRUE(warnings.texts().empty()) << ::testing::PrintToString(warnings.texts());
    lua_getglobal(state, "got_level");
    EXPECT_EQ(lua_tonumber(state, -1), 3.0);
    lua_pop(state, 1);
    EXPECT_FALSE(session->lua.has_logic_context());  // popped again

    // A script that answers no boolean, or none at all, fails.
    struct {
        const char* source;
    } failures[] = {{"function on_trade() return 1 end"}, {"function on_trade() error('no') end"}, {"on_trade = nil"}};
    // A wrong return type, a raised error and a missing function all end in the same warning.
    // Forgetting the recent ones each time keeps one source's message from passing for the next
    // one's.
    for (const auto& f : failures) {
        warnings.forgetRecent();
        luatest::Run(session->lua, f.source);
        trade.run_script(2);
        EXPECT_TRUE(warnings.contains("LUA function execution failed: on_trade")) << f.source;
    }

    // The name arrives cut to 255 characters.
    const std::string long_name(300, 'n');
    // Built by hand, because a script run needs no loaded table. Of the 300 characters the script
    // sees 255.
    skill_c named(long_name, 0);
    named.script = "on_trade";
    luatest::Run(session->lua, "function on_trade(name) got_length = string.len(name) return true end");
    named.run_script(2);
    lua_getglobal(state, "got_length");
    EXPECT_EQ(lua_tonumber(state, -1), 255.0);
    lua_pop(state, 1);
}
