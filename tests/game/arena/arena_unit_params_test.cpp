/*
 * Checks how the parameters of a unit type travel from its "arena_params" folder in the core's
 * atom data into a record, and from there to the army totals, the battle port and the tables that
 * Lua hint scripts read. The fixture registers a few types as owned atom data and then installs
 * the arena; the tests ask through the installed ports or load blocks by hand. Loading a block has
 * side effects that are checked too: it edits language texts and takes the defend bonus from the
 * configuration. Ports, hooks, configuration and morale rules are shared by the whole process, so
 * whatever a test sets has to be reset when it ends.
 */
#include "game/arena/arena_unit_params.h"
#include "game/arena/arena_spawn.h"
#include "game/arena/client_arena_actor.h"
#include "game/arena/combat_values.h"
#include "game/arena/morale.h"
#include "game/atoms/arena_port.h"

#include "game/logic/army.h"
#include "game/logic/battle_port.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"

#include "game/core/core_hooks.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"

#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/lua/lua_api.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "engine/servlib/text/servlang.h"

#include "tests/engine/zv/temp_folder.h"
#include "tests/game/arena/attack_fixture.h"
#include "tests/game/atoms/atom_fixture.h"
#include "tests/game/location/world_fixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class ArenaUnitParams : public worldtest::WorldTest {
protected:
    // The race list has stray spaces around "demon" on purpose: the imp must still get its race,
    // and later "demon" must count as the second race. "rock" has a "main" folder but no
    // "arena_params", which gives the case of atom data that is no unit type.
    void SetUp() override {
        WorldTest::SetUp();
        game_config().config_table().set_par(u"races", u"human, demon ,elf");
        add_unit_type("archer", {{"leadership", "30"}, {"level", "2"}, {"race", "human"}});
        add_unit_type("imp", {{"leadership", "15"}, {"level", "300"}, {"race", "demon"}});
        add_unit_type("ghoul", {{"race", "undead"}, {"arenaonly", "1"}});
        add_unit_type("peasant", {});
        auto rock = std::make_unique<servlib::storage_folder_c>("rock");
        rock->add(new servlib::storage_folder_c("main"));
        core->atoms.insert_owned("rock", rock.release());
        arena_install();
    }
    // The ports, the hooks and the configuration table outlive the fixture, so they are cleared
    // here while the base fixture's world still stands. Without this the next test would start
    // with this one's races and installed arena.
    void TearDown() override {
        set_arena_port(nullptr);
        set_logic_battle_port(nullptr);
        set_army_leadership_source(nullptr);
        CoreHooks() = core_hooks_s{};
        game_config().config_table().clear();
        WorldTest::TearDown();
    }
    // Builds a definition with an empty "main" folder and the values under "arena_params". The
    // definition is held by a unique_ptr until insert_owned takes the released pointer; the raw
    // pointers given to add are not freed here, the folders keep them.
    void add_unit_type(const char* name, std::initializer_list<std::pair<const char*, const char*>> values) {
        auto definition = std::make_unique<servlib::storage_folder_c>(name);
        definition->add(new servlib::storage_folder_c("main"));
        auto* params = new servlib::storage_folder_c("arena_params");
        // Unit definitions keep their numbers as text.
        for (const auto& [key, value] : values) params->add(new servlib::storage_str_c(key, value));
        definition->add(params);
        core->atoms.insert_owned(name, definition.release());
    }
};

}  // namespace

TEST_F(ArenaUnitParams, RecordsOfTheUnitTypesAnswerTheArmiesAndTheLogicSide) {
    // A row with known set to false is checked for its leadership of 0 and the failed lookup only;
    // its other columns are not compared.
    struct case_s {
        const char* type;
        bool known;
        std::int32_t leadership;
        std::int32_t level;
        const char* race;
        bool arena_only = false;
    };
    const case_s cases[] = {
        {"archer", true, 30, 2, "human"},
        {"imp", true, 15, 44, "demon"},    // the level's low 8 bits
        {"ghoul", true, 0, 1, "", true},   // a race the list lacks; never on the map
        {"peasant", true, 0, 1, ""},       // defaults
        {"rock", false, 0, 0, ""},         // atom data without "arena_params"
        {"nobody", false, 0, 0, ""},       // no atom data
    };
    for (const case_s& c : cases) {
        EXPECT_EQ(army_unit_leadership(c.type), c.leadership) << c.type;
        unit_type_data_s data;
        // No row expects -5, so a known type whose level the lookup forgot to write would show up.
        // The imp's 300 comes back as 300 - 256 = 44.
        data.level = -5;
        // The lookup has to tell a type without data from one with defaults: "peasant" has an
        // empty "arena_params" folder and is known, "rock" has none and is not.
        ASSERT_EQ(logic_battle_port().unit_type_data(c.type, data), c.known) << c.type;
        if (!c.known) continue;
        EXPECT_EQ(data.level, c.level) << c.type;
        EXPECT_EQ(data.race, c.race) << c.type;
        EXPECT_EQ(data.arena_only, c.arena_only) << c.type;
    }
    // One record per type, kept by the core.
    EXPECT_EQ(arena_unit_params("archer"), arena_unit_params("archer"));
    // No battle runs: the enemy and the battle side's intellect are none.
    logic_unit_c* enemy = nullptr;
    EXPECT_FALSE(logic_battle_port().enemy_unit(enemy));
}

TEST_F(ArenaUnitParams, TheWorldObjectsReachTheArenasEffects) {
    // Compares addresses, not behaviour: after the install both accessors must hand out the same
    // object.
    EXPECT_EQ(&arena_port(), &arena_effects_port());
}

TEST_F(ArenaUnitParams, LeadershipOfARecordForAnOwner) {
    const arena_actor_logic_params_s* archer = arena_unit_params("archer");
    ASSERT_NE(archer, nullptr);
    lu_storage_c registry;
    logic_unit_c* hero = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "hero"));
    // The record answers with either argument null: first no name, then no owner. The hero has no
    // items or skills here, so each call returns the plain 30.
    EXPECT_EQ(archer->leadership(nullptr, hero), 30);
    EXPECT_EQ(archer->leadership("archer", nullptr), 30);
    EXPECT_EQ(archer->leadership("archer", hero), 30);  // no item bonuses
    // The army's leadership totals read the records.
    army_c army;
    army.attach(hero);
    // The definition string alternates unit type and count: 3 archers and 2 imps, which makes 90 +
    // 30 = 120.
    army.set_definition("archer|3|imp|2", true, false, true);
    EXPECT_EQ(army.leadership_total(), 3 * 30 + 2 * 15);
}

TEST_F(ArenaUnitParams, FeatureLabelsStartWithTheFeaturesIcon) {
    // Loading a block rewrites the label's text in the core's language object, so the test needs
    // one of its own with known texts.
    core->language = std::make_unique<servlib::servlang_c>();
    servlib::servlang_base_c& language = *core->language;
    language.set_label(nullptr, u"feat_plain", u"Flies");
    language.set_label(nullptr, u"feat_iconed", u"<image=x.png>Swims");
    language.set_label(nullptr, u"feat_nohints", u"Digs");
    struct case_s {
        const char16_t* label;
        const char16_t* hints;
        const char16_t* text;
    };
    // The icon is put in front only when label and hints are both given and the text does not
    // already begin with an image. A label without a text still gets one, made of the icon alone.
    const case_s cases[] = {
        {u"feat_plain", u"h", u"<image=features_icon.png>Flies"},
        {u"feat_iconed", u"h", u"<image=x.png>Swims"},
        {u"feat_nohints", u"", u"Digs"},               // both texts are needed
        {u"feat_missing", u"h", u"<image=features_icon.png>"},
    };
    for (const case_s& c : cases) {
        servlib::storage_folder_c folder("arena_params");
        folder.add(new servlib::storage_wstr_c("features_label", c.label));
        folder.add(new servlib::storage_wstr_c("features_hints", c.hints));
        arena_actor_logic_params_s block;
        block.load(12, &folder, 1, -1, false, "unit");
        // The block keeps the label's key unchanged; it is the text behind the key that gains the
        // icon.
        EXPECT_EQ(block.features_label, std::u16string(c.label));
        const servlib::lang_str_t* text = language.find_text(c.label);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::u16string(text->c_str()), std::u16string(c.text));
    }
    // Loading again does not add the icon twice.
    servlib::storage_folder_c folder("arena_params");
    // The language object is the one the loop used, so "feat_plain" already carries the icon from
    // its first row when this block loads it.
    folder.add(new servlib::storage_wstr_c("features_label", u"feat_plain"));
    folder.add(new servlib::storage_wstr_c("features_hints", u"h"));
    arena_actor_logic_params_s block;
    block.load(12, &folder, 1, -1, false, "unit");
    EXPECT_EQ(std::u16string(language.find_text(u"feat_plain")->c_str()), u"<image=features_icon.png>Flies");
}

namespace {

// Stands in for the arena form and keeps each logged defense as a pair of unit and bonus, so the
// test can count the lines and see who wrote them.
class defend_log_form_c final : public arena_form_port_c {
public:
    void set_info_hint(const char16_t*) override {}
    float spirit_rest(const char*) override { return 0.0f; }
    void log_defense(client_c* unit, std::int32_t bonus) override { lines.push_back({unit, bonus}); }
    std::vector<std::pair<client_c*, std::int32_t>> lines;
};

// The form is a member, so the pointer handed out is good only as long as this object, which the
// core owns once the test has moved it there.
class defend_log_ui_c final : public game_ui_port_c {
public:
    arena_form_port_c* get_arena_form() override { return &form; }
    defend_log_form_c form;
};

}  // namespace

TEST_F(ArenaUnitParams, WithAGameUiDefendingIsLoggedAndTheDefendBonusComesFromTheTables) {
    auto made = std::make_unique<defend_log_ui_c>();
    // Ownership moves to the core in the next step; the raw pointer stays behind to read the
    // logged lines and must not be used after core->ui is reset.
    defend_log_ui_c* ui = made.get();
    core->ui = std::move(made);
    SetGameUiExists(true);
    servlib::storage_folder_c folder("arena_params");

    // No "arenacommon": the bonus is 0 and defending adds nothing.
    client_chesspiece_c piece(nullptr);
    arena_actor_logic_params_s block(&piece);
    block.load(12, &folder, 1, -1, false, "unit");
    EXPECT_EQ(block.params[PARAM_DEFENSEUP].base, 0);

    // The bonus is read while loading, not when the unit defends, so the same block is loaded
    // again after the table has changed. The second load puts 7 in place of the earlier 0.
    game_config().config_table().add_block(u"arenacommon")->set_par(u"defenseup_def", u"7");
    block.load(12, &folder, 1, -1, false, "unit");
    EXPECT_EQ(block.params[PARAM_DEFENSEUP].base, 7);
    // Ending the turn in defence raises the effective defense to 9, while the logged line carries
    // only the bonus of 7.
    block.end_turn(true, false, true);
    EXPECT_EQ(block.params[PARAM_DEFENSE].effective(), 9);
    ASSERT_EQ(ui->form.lines.size(), 1u);
    EXPECT_EQ(ui->form.lines[0].first, &piece);
    EXPECT_EQ(ui->form.lines[0].second, 7);

    // Only chess pieces write the line.
    client_pawn_c pawn(nullptr);
    // The pawn goes through the same load and end of turn and gets the same defense of 9, but the
    // count of lines stays at the one the chess piece wrote.
    arena_actor_logic_params_s object(&pawn);
    object.load(13, &folder, 1, 0, false, "box");
    object.end_turn(true, false, true);
    EXPECT_EQ(object.params[PARAM_DEFENSE].effective(), 9);
    EXPECT_EQ(ui->form.lines.size(), 1u);

    // The flag and the object are set apart from each other, so both have to be taken back; a flag
    // left on would claim a UI that the core no longer has.
    SetGameUiExists(false);
    core->ui.reset();
}

namespace {

// Without any game UI, loading the game data reads "morale.txt" against the
// configured race list; reading it again (as the game UI does at its start)
// replaces the rules rather than adding to them.
TEST_F(ArenaUnitParams, MoraleLoadsWithTheGameDataWithoutAGameUi) {
    ASSERT_FALSE(GameUiExists());
    // The rules are one shared object; starting from an empty one makes sure that what is found
    // below came from this file.
    arena_morale() = moral_holder_s{};
    zvtest::TempFolder folder;
    folder.write("morale.txt",
                 "onerace {\n  demon=2,pure\n}\n"
                 "race2race {\n  elf {\n    demon=-1,fear\n  }\n}\n"
                 "5 {\n  krit_prob=1.5\n  attack=20\n  defence=10\n}\n"
                 "-5 {\n  attack=-30\n}\n"
                 "krit_power=2.5\n");
    ASSERT_TRUE(FileAddOneFile(folder.at("morale.txt").c_str()));
    // The first pass loads through the core, the second calls the morale loader directly with the
    // current race names. Both passes run the same checks, so rules that piled up would show in
    // the second.
    for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE(load);
        if (load == 0)
            core->load_game_data();
        else
            arena_load_morale(arena_current_race_names());
        const moral_holder_s& morale = arena_morale();
        // Levels past the last entry use that entry: 9 is answered by the rules of level 5.
        EXPECT_FLOAT_EQ(morale.moral_level(9).krit_prob, 1.5f);
        EXPECT_EQ(morale.moral_level(5).attack, 20);
        EXPECT_EQ(morale.moral_level(5).defence, 10);
        EXPECT_EQ(morale.moral_level(-5).attack, -30);
        EXPECT_FLOAT_EQ(morale.krit_power, 2.5f);
        // "demon" is the second configured race: an army of demons alone.
        moral_answer_s answer;
        ASSERT_TRUE(morale.tables.find_onerace(moral_race_bit(1), answer));
        EXPECT_EQ(answer.mod, 2);
        EXPECT_EQ(answer.label, u"pure");
        // Only "demon" has a onerace rule, so an army of the first race, "human", finds none.
        EXPECT_FALSE(morale.tables.find_onerace(moral_race_bit(0), answer));
        // A demon among elves: one answer, however often the file was read.
        std::size_t it = 0;
        const std::uint32_t army = moral_race_bit(1) | moral_race_bit(2);
        // The position in "it" is carried from call to call. The first call finds the demon's -1
        // for having elves in the army, and the next goes on behind it and must find nothing.
        ASSERT_TRUE(morale.tables.find_race2race(it, army, 1, answer));
        EXPECT_EQ(answer.mod, -1);
        EXPECT_FALSE(morale.tables.find_race2race(it, army, 1, answer));
    }
    arena_morale() = moral_holder_s{};
    FileRemoveAll();
}

}  // namespace

// The attack-parameter table of a hint script: the attack's four fields,
// and the unit type's parameter folder of the attack behind them.
TEST_F(ArenaUnitParams, TheAttackParameterTableReadsTheAttackAndItsUnitTypesFolder) {
    // The new "volley" folder is hung into the archer's live definition. The pointer to the
    // parameter folder is kept, because the end of the test removes "volley" through it.
    servlib::storage_folder_c* params = core->find_atom_data("archer")->find_folder("arena_params");
    ASSERT_NE(params, nullptr);
    auto* volley = new servlib::storage_folder_c("volley");
    // "distance" is stored as text and "count" as an integer, which lets the table below show that
    // a text value stays a string in Lua.
    volley->add(new servlib::storage_str_c("distance", "6"));
    volley->add(new servlib::storage_int_c("count", -4));
    auto* power = new servlib::storage_folder_c("power");
    power->add(new servlib::storage_str_c("fire", "3,5"));
    volley->add(power);
    params->add(volley);

    worldtest::test_atom_c archer(atom_create_params_s{}, CELL_ATOM_CHESSPIECE);
    archer.set_name(servlib::str_c("archer"));
    client_chesspiece_c owner(&archer);
    // No atom data exists under "ram". The first such piece names "archer" as its initial tag and
    // finds the folder through it; the second has no tag and finds nothing.
    worldtest::test_atom_c ram(atom_create_params_s{}, CELL_ATOM_CHESSPIECE);
    ram.set_name(servlib::str_c("ram"));
    client_chesspiece_c battering(&ram);
    battering.values.add(new servlib::storage_str_c("initial_tag", "archer"));
    client_chesspiece_c untagged(&ram);

    attacktest::probe_attack_c attack(&owner, nullptr);
    attack.name = "volley";
    attack.moves_left = 2;
    attack.reload_countdown = 3;
    attack.hide_moves = 1;
    attacktest::probe_attack_c rams(&battering, nullptr);
    rams.name = "volley";
    attacktest::probe_attack_c bare_ram(&untagged, nullptr);
    bare_ram.name = "volley";
    attacktest::probe_attack_c other(&owner, nullptr);
    other.name = "bite";
    attacktest::probe_attack_c ownerless(nullptr, nullptr);
    ownerless.name = "volley";

    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    // Pushes the table for one attack, stores it as the global t and returns the expression's
    // value as text, so nil, numbers and strings compare alike. The global stays set after the
    // call, which the end of the test uses.
    const auto read = [L](const aa_attack_c& a, const char* expression) {
        const int height = lua_gettop(L);
        EXPECT_EQ(logic_battle_port().push_attack_params(L, &a), 1);
        lua_setglobal(L, "t");
        const std::string source = "return tostring(" + std::string(expression) + ")";
        if (luaL_dostring(L, source.c_str()) != 0) {
            // The message is copied before the stack is cut back, since Lua may free a string once
            // it has left the stack.
            const std::string error = lua_tostring(L, -1);
            lua_settop(L, height);
            return "error: " + error;
        }
        std::string out = lua_tostring(L, -1);
        lua_settop(L, height);
        return out;
    };
    // The sum packs three fields into one number: 2 + 3 x 10 + 1 x 100 = 132. A nil metatable
    // means that no parameter folder stands behind the table; the attack's own fields are there
    // all the same.
    struct case_s {
        const aa_attack_c* attack;
        const char* expression;
        const char* expected;
    } cases[] = {
        {&attack, "t.name", "volley"},
        {&attack, "t.moves_left + t.reload_left * 10 + t.hide_moves * 100", "132"},
        {&attack, "t.distance .. type(t.distance)", "6string"},
        {&attack, "t.count", "-4"},
        {&attack, "t.power.fire", "3,5"},
        {&attack, "t.nosuch", "nil"},
        {&attack, "t.power.nosuch", "nil"},
        {&attack, "t[1]", "nil"},
        {&attack, "rawget(t, 'distance')", "nil"},  // looked up, not copied
        {&rams, "t.distance", "6"},                   // a ram stands for its initial tag
        {&rams, "t.hide_moves", "0"},
        {&bare_ram, "getmetatable(t)", "nil"},
        {&other, "getmetatable(t)", "nil"},  // the unit type has no folder for it
        {&other, "t.name", "bite"},
        {&ownerless, "getmetatable(t)", "nil"},
        {&ownerless, "t.moves_left", "-100"},  // unlimited
    };
    for (const case_s& c : cases) EXPECT_EQ(read(*c.attack, c.expression), c.expected) << c.expression;

    // A table kept by a script finds nothing once its folder is gone.
    EXPECT_EQ(read(attack, "t.power.fire"), "3,5");
    // Uses the global t that the read just before left behind, so the two lines must stay in this
    // order.
    luaL_dostring(L, "kept = t.power");
    params->remove("volley");
    EXPECT_EQ(read(attack, "getmetatable(t)"), "nil");
    // The kept table was made while "volley" still existed. Reading from it now must run without a
    // Lua error and give nil instead of reaching into the removed folder.
    ASSERT_EQ(luaL_dostring(L, "return tostring(kept.fire)"), 0);
    EXPECT_STREQ(lua_tostring(L, -1), "nil");
    lua_close(L);
}
