// The game UI's rule tables read from config.txt, the keyed-row look-up, the
// spirit levels, the statistics writes and the effect requests.
#include "tests/engine/input/log_capture.h"
#include "tests/game/ui/ui_fixture.h"

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/core/module_config.h"
#include "game/logic/logic_support.h"
#include "game/ui/ui_text.h"

#include <gtest/gtest.h>

namespace uitest {
namespace {

// Rule tables read from a table of parameters (top level; "arenacommon/"
// and "difficulty_k/" put a parameter in that block).
std::unique_ptr<ui_rule_tables_s> read_rules(const std::vector<std::pair<std::u16string, std::u16string>>& pars,
                            const char* language = "eng") {
    // The table is local and gone when the function returns, so the rules must hold their own
    // copies of everything they read from it.
    servlib::block_par_c config;
    for (const auto& [key, value] : pars) {
        // The first slash splits the block from the parameter: "arenacommon/exptable" becomes the
        // parameter "exptable" in the block "arenacommon". A key without a slash stays at the top
        // level.
        const std::size_t slash = key.find(u'/');
        if (slash == std::u16string::npos) {
            config.add_par(key.c_str(), value.c_str());
            continue;
        }
        const std::u16string block = key.substr(0, slash);
        // An existing block is looked for first, so that several keys with the same prefix end up
        // in one block.
        servlib::block_par_c* b = config.get_block(block.c_str());
        if (b == nullptr) b = config.add_block(block.c_str());
        b->add_par(key.substr(slash + 1).c_str(), value.c_str());
    }
    auto rules = std::make_unique<ui_rule_tables_s>();
    rules->read(config, language);
    return rules;
}

TEST(UiRuleTables, ExperienceTablesParseAndExtend) {
    // Blanks around a number are skipped, and an entry that is no number counts as 0 instead of
    // being dropped, which keeps the later rows in place.
    EXPECT_EQ(read_rules({{u"exptable", u"100, 250, x"}})->hero_exp, (std::vector<std::int32_t>{100, 250, 0}));

    // "nextexp=a,b" appends 1000 rows to the two given ones. The first step is a and each later
    // one is b larger: 300 + 500 = 800, 800 + 600 = 1400, 1400 + 700 = 2100.
    const auto extended_rules = read_rules({{u"exptable", u"100,300"}, {u"nextexp", u"500,100"}});
    ASSERT_EQ(extended_rules->hero_exp.size(), 1002u);
    EXPECT_EQ(extended_rules->hero_exp[2], 800);
    EXPECT_EQ(extended_rules->hero_exp[3], 1400);
    EXPECT_EQ(extended_rules->hero_exp[4], 2100);
    // The step grows by b each time: 500, 600, ..., 500 + 999 * 100.
    EXPECT_EQ(extended_rules->hero_exp.back(), 300 + 1000 * 500 + 100 * (999 * 1000 / 2));

    // Without "exptable" the extension starts from 0 rather than from a
    // threshold that is not there.
    const auto from_zero_rules = read_rules({{u"nextexp", u"10"}});
    ASSERT_EQ(from_zero_rules->hero_exp.size(), 1000u);
    EXPECT_EQ(from_zero_rules->hero_exp[0], 10);
    EXPECT_EQ(from_zero_rules->hero_exp[999], 10000);

    // Huge steps saturate instead of wrapping into negative thresholds.
    const auto huge_rules = read_rules({{u"exptable", u"2000000000"}, {u"nextexp", u"2000000000,2000000000"}});
    EXPECT_EQ(huge_rules->hero_exp.back(), INT32_MAX);

    // The battle table is the block's own; the hero table is not extended
    // into it.
    const auto battle_rules = read_rules({{u"arenacommon/exptable", u"5,7"}, {u"nextexp", u"1,1"}});
    EXPECT_EQ(battle_rules->battle_exp, (std::vector<std::int32_t>{5, 7}));
    // A missing "leadtable" leaves the table empty; no default rows are filled in.
    EXPECT_EQ(battle_rules->leadership, std::vector<std::int32_t>{});
}

TEST(UiRuleTables, ClampedNumbersAndDefaults) {
    struct case_s {
        std::u16string key;
        std::u16string value;  // empty: the key is absent
        double expected;
    };
    // The radius is held within 0 and 100 and the layers within 0 and 7. An absent key takes its
    // own default, while text that is no number gives 0: "visual_contact_layer" is 3 when absent
    // but 0 for "x". The dispersion may be negative.
    const case_s cases[] = {
        {u"hero_lighting_radius", u"150", 100.0}, {u"hero_lighting_radius", u"-3", 0.0},
        {u"hero_lighting_radius", u"", 8.0},      {u"hero_lighting_radius", u"42.5", 42.5},
        {u"visual_contact_layer", u"9", 7.0},     {u"visual_contact_layer", u"", 3.0},
        {u"visual_contact_layer", u"x", 0.0},     {u"visual_contact_layer", u"5", 5.0},
        {u"hero_boat_layer", u"", 0.0},           {u"hero_army_layer", u"12", 7.0},
        {u"camera_eye_radius", u"", 3.0},         {u"camera_eye_radius", u"x", 0.0},
        {u"object_timer_period", u"", 10.0},      {u"leadcalcdispersion", u"-15", -15.0},
    };
    for (const case_s& c : cases) {
        // An empty value stands for a missing parameter, so nothing is added to the table; a
        // parameter with empty text is not covered here.
        const auto tables = c.value.empty() ? read_rules({}) : read_rules({{c.key, c.value}});
        const ui_rule_tables_s& r = *tables;
        // One double carries fields of different types. A key added to the cases needs its own
        // line below, or got stays 0 and says nothing about the field.
        double got = 0.0;
        if (c.key == u"hero_lighting_radius") got = r.hero_lighting_radius;
        if (c.key == u"visual_contact_layer") got = r.visual_contact_layer;
        if (c.key == u"hero_boat_layer") got = r.hero_boat_layer;
        if (c.key == u"hero_army_layer") got = r.hero_army_layer;
        if (c.key == u"camera_eye_radius") got = r.camera_eye_radius;
        if (c.key == u"object_timer_period") got = r.object_timer_period;
        if (c.key == u"leadcalcdispersion") got = r.lead_dispersion;
        EXPECT_DOUBLE_EQ(got, c.expected) << ui_shell::narrow(c.key) << " = '" << ui_shell::narrow(c.value) << "'";
    }
}

TEST(UiRuleTables, ListsPropertyBitsIconsAndDifficultyRows) {
    servlib::block_par_c config;
    // Spaces, tabs and line ends around an entry are cut off, but the empty entry between two
    // commas is kept, so "poison" stays at index 3.
    config.add_par(u"resistances", u" fire ,\tcold\r\n,,poison");
    config.add_par(u"worldmap", u"atlas");
    // The value is a mask and the name goes to the index of its lowest set bit: 1 gives 0, 4 gives
    // 2, and 0x30 has bits 4 and 5 and gives 4. A mask of 0 or text that is no number places no
    // name.
    servlib::block_par_c* bits = config.add_block(u"propbits");
    bits->add_par(u"heavy", u"4");
    bits->add_par(u"light ", u"1");
    bits->add_par(u"none", u"0");
    bits->add_par(u"bad", u"x");
    bits->add_par(u"high", u"0x30");
    // Icons are read by number from 0 up to one less than the number of entries. Three entries
    // mean 0, 1 and 2, so the missing "1" leaves an empty name.
    servlib::block_par_c* icons = config.add_block(u"mapicons");
    icons->add_par(u"0", u"castle");
    icons->add_par(u"2", u"mine");
    icons->add_par(u"9", u"beyond");  // past the entry count: not read
    servlib::block_par_c* k = config.add_block(u"difficulty_k");
    // A row has four columns. Columns not given and those that are no number become 1, and a fifth
    // number is ignored, so "0.5|x|2|3|4" reads as 0.5, 1, 2, 3.
    k->add_par(u"money", u"1|1.5");
    k->add_par(u"rage", u"0.5|x|2|3|4");
    servlib::block_par_c* captives = config.add_block(u"canbe_captive_list");
    captives->add_par(u"peasant", u"");
    captives->add_par(u"Sprite", u"");

    ui_rule_tables_s r;
    r.read(config, "ger");
    EXPECT_EQ(r.resistances, (std::vector<std::string>{"fire", "cold", "", "poison"}));
    // The language is appended to a configured map name only; the default "world" further down
    // stays without it.
    EXPECT_EQ(r.world_map, "atlas_ger");
    // The count is the highest used index plus one, with empty names in the gaps.
    ASSERT_EQ(r.propbits.count(), 5u);
    EXPECT_STREQ(r.propbits[0].c_str(), "light");
    EXPECT_STREQ(r.propbits[1].c_str(), "");
    EXPECT_STREQ(r.propbits[2].c_str(), "heavy");
    EXPECT_STREQ(r.propbits[4].c_str(), "high");  // the lowest set bit of 0x30
    EXPECT_EQ(r.map_icons, (std::vector<std::string>{"castle", "", "mine"}));
    EXPECT_EQ(r.difficulty_k[0], (std::array<float, 4>{1.0f, 1.5f, 1.0f, 1.0f}));
    EXPECT_EQ(r.difficulty_k[4], (std::array<float, 4>{0.5f, 1.0f, 2.0f, 3.0f}));
    // A row with no parameter in the block is all ones, so multiplying by it changes nothing.
    EXPECT_EQ(r.difficulty_k[1], (std::array<float, 4>{1.0f, 1.0f, 1.0f, 1.0f}));
    EXPECT_FLOAT_EQ(r.coefficient(difficulty_row_e::money, 1), 1.5f);
    // Column 7 is beyond the four stored ones and answers the neutral 1 instead of reading past
    // the row.
    EXPECT_FLOAT_EQ(r.coefficient(difficulty_row_e::money, 7), 1.0f);
    EXPECT_EQ(r.captives, (std::vector<std::u16string>{u"peasant", u"Sprite"}));

    // Read again without them: nothing of the first reading stays.
    testing_support::LogCapture log;
    // The same object is read again on purpose: a fresh one could not show leftovers. The capture
    // starts just before, so the count of one belongs to this reading alone.
    r.read(servlib::block_par_c(), "ger");
    EXPECT_TRUE(r.resistances.empty());
    EXPECT_EQ(r.world_map, "world");
    EXPECT_EQ(r.propbits.count(), 0u);
    EXPECT_TRUE(r.map_icons.empty());
    EXPECT_TRUE(r.captives.empty());
    EXPECT_FLOAT_EQ(r.coefficient(difficulty_row_e::money, 1), 1.0f);
    EXPECT_EQ(log.count(u"config.txt: block 'canbe_captive_list' not found; no unit can be taken captive"), 1);
}

TEST(UiRuleTables, KeyedRowLookUp) {
    struct row_s {
        std::int32_t key;
        char payload;
    };
    const std::vector<row_s> rows = {{10, 'a'}, {20, 'b'}, {30, 'c'}};
    const std::span<const row_s> table(rows);
    // The row with the smallest key at or above the value answers. 15 takes 20 although 10 is just
    // as near, and 35 is above every key, so the last row stands in.
    const std::pair<std::int32_t, char> cases[] = {{15, 'b'}, {35, 'c'}, {20, 'b'}, {-100, 'a'}, {10, 'a'}};
    for (const auto& [value, payload] : cases) {
        const row_s* row = UI_Game_c::find_table_row(table, value);
        ASSERT_NE(row, nullptr) << value;
        EXPECT_EQ(row->payload, payload) << value;
    }
    // The first of two equal keys wins; unordered keys are searched whole.
    const std::vector<row_s> ties = {{40, 'x'}, {20, 'y'}, {20, 'z'}, {90, 'w'}};
    // 40 comes first in the table but 20 is closer above 11, so the search cannot stop at the
    // first key that is large enough.
    EXPECT_EQ(UI_Game_c::find_table_row(std::span<const row_s>(ties), 11)->payload, 'y');
    // A key farther than the search's first distance is never chosen: the
    // last row answers.
    const std::vector<row_s> far = {{200000000, 'f'}, {5, 'g'}};
    // Key 5 is below 10 and is no match by itself; 'g' is returned only because it is the last
    // row.
    EXPECT_EQ(UI_Game_c::find_table_row(std::span<const row_s>(far), 10)->payload, 'g');
    EXPECT_EQ(UI_Game_c::find_table_row(std::span<const row_s>(), 10), nullptr);
}

// ---- on the running game UI ----------------------------------------------------------------

const char* const kRuleConfig =
    "exptable=100,300\n"
    "nextexp=500,100\n"
    "leadtable=10,20\n"
    "races=human, elf\n"
    "sporder=sleem,reaper\n"
    "arenacommon {\nexptable=100,200\nlogic_bits=fly,shoot\n}\n"
    "difficulty_k {\nexp=1|2\nspexp=1|1.5\nalead=1|0.8\nmoney=2|3\n}\n"
    "difficulty {\n1 {\nk_money=2\n}\n5 {\nk_money=3\n}\n}\n"
    "canbe_captive_list {\npeasant=\n}\n";

TEST_F(UiTest, TheRunningUiAnswersTheRuleSideFromItsTables) {
    UI_Game_c& ui = start_ui(config("", kRuleConfig));
    // The same object seen through its port, which is how the rule side calls it; start_params is
    // set on the UI itself.
    game_ui_port_c& port = ui;
    EXPECT_EQ(port.hero_exp_table().size(), 1002u);
    EXPECT_EQ(port.leadership_table().size(), 2u);
    ASSERT_EQ(port.race_names().size(), 2u);
    EXPECT_EQ(port.race_names()[1], "elf");
    EXPECT_EQ(port.spirit_order(), (std::vector<std::string>{"sleem", "reaper"}));
    EXPECT_EQ(port.logic_bit_names(), (std::vector<std::string>{"fly", "shoot"}));
    EXPECT_EQ(port.economy_table().rows().size(), 2u);
    // The keys are the block names "1" and "5" under "difficulty", so the largest key is not the
    // number of rows.
    EXPECT_EQ(port.economy_table().largest_key(), 5u);

    // Difficulty 1 picks the second column of each "difficulty_k" row, such as 3 from "2|3". It is
    // set after the tables were read, so the factors must look at it on every call. "rage" has no
    // row here and gives 1.
    ui.start_params.difficulty = 1;
    EXPECT_FLOAT_EQ(port.spirit_exp_factor(), 1.5f);
    EXPECT_FLOAT_EQ(port.difficulty_factor(), 2.0f);
    EXPECT_FLOAT_EQ(port.lead_difficulty_factor(), 0.8f);
    EXPECT_FLOAT_EQ(port.money_coefficient(), 3.0f);
    EXPECT_FLOAT_EQ(port.rage_coefficient(), 1.0f);
    EXPECT_EQ(port.difficulty_index(), 1);

    // Spirit thresholds 150, 300 at this difficulty.
    struct level_case_s {
        std::int32_t experience, level, next, start;
    };
    // The battle thresholds 100 and 200 times the factor 1.5 give 150 and 300. Reaching a
    // threshold exactly counts, so 150 is level 1 and 149 is level 0. Past the last threshold the
    // next one stays at 300, and so does the start of the level.
    const level_case_s levels[] = {
        {150, 1, 300, 150}, {149, 0, 150, 0}, {0, 0, 150, 0}, {299, 1, 300, 150}, {300, 2, 300, 300}, {9999, 2, 300, 300},
    };
    for (const level_case_s& c : levels) {
        EXPECT_EQ(ui.spirit_level_by_exp(c.experience), std::make_pair(c.level, c.next)) << c.experience;
        EXPECT_EQ(ui.spirit_level_start_exp(c.experience), c.start) << c.experience;
    }

    // A script that changes the tables makes the UI read them again.
    game_config().config_table().set_par(u"leadtable", u"1,2,3");
    port.reload_config_tables();
    EXPECT_EQ(port.leadership_table().size(), 3u);
}

TEST_F(UiTest, StatisticsKeepTheFolderSortedAndAskForAMedalCheck) {
    UI_Game_c& ui = start_ui();
    // Cleared first, so that the equality below shows that the write raised the medal bit and no
    // other.
    ui.requests = 0;
    ui.stat_set("zeta", 1);
    EXPECT_EQ(ui.requests, UI_Game_c::kRequestMedals);
    ui.stat_set("alpha", 2);
    // Adds to the stored 1 and gives 5, without a second "zeta" in the folder.
    ui.stat_add("zeta", 4);
    // A zero is stored as an item of its own and counts towards the three, although it reads as
    // false just like an absent name.
    ui.stat_set("mid", 0);
    // This pointer is used again after the group has been added, so the statistics folder itself
    // must not be replaced by a write.
    const servlib::storage_folder_c* stats = ui.stats_folder();
    ASSERT_NE(stats, nullptr);
    ASSERT_EQ(stats->count(), 3u);
    EXPECT_EQ(std::string(stats->get(0)->name().c_str()), "alpha");
    EXPECT_EQ(std::string(stats->get(1)->name().c_str()), "mid");
    EXPECT_EQ(std::string(stats->get(2)->name().c_str()), "zeta");
    EXPECT_EQ(ui.stat_get("zeta"), 5);
    EXPECT_TRUE(ui.stat_get_bool("zeta"));
    EXPECT_FALSE(ui.stat_get_bool("mid"));
    EXPECT_FALSE(ui.stat_get_bool("absent"));

    ui.requests = 0;
    // The group does not exist yet; the write creates it among the plain statistics, where it
    // sorts between "mid" and "zeta".
    ui.stat_set_in("units_kupleno", "archer", 3);
    EXPECT_EQ(ui.requests, UI_Game_c::kRequestMedals);
    EXPECT_EQ(ui.stat_get_in("units_kupleno", "archer"), 3);
    EXPECT_EQ(ui.stat_get_in("units_kupleno", "knight"), 0);
    // "zeta" holds a number and not a folder, and the look-up has to answer 0 instead of treating
    // it as a group.
    EXPECT_EQ(ui.stat_get_in("zeta", "archer"), 0);  // not a group
    ASSERT_EQ(stats->count(), 4u);
    EXPECT_EQ(std::string(stats->get(2)->name().c_str()), "units_kupleno");  // at its name's place

    ui.requests = 0;
    // Game variables raise the medal request too, just as the statistics do.
    ui.set_game_var("quest_done", "yes");
    EXPECT_EQ(ui.requests, UI_Game_c::kRequestMedals);
    EXPECT_EQ(ui.get_game_var("quest_done"), "yes");
}

// A form that logs the effects played on it as "<form> <effect> <control>".
class effect_form_c final : public probe_form_c {
public:
    using probe_form_c::probe_form_c;
    void play_screen_effect(const char* effect, const char* control) override {
        // The leading word "effect" is what logged("effect") selects by; the lists expected below
        // hold the rest of the line.
        log().push_back("effect " + std::string(description_name()) + " " + effect + " " + control);
    }
};

// The parameters must match what the form registry passes to a factory. The form is returned as a
// plain new object, so the caller takes ownership.
game_form_c* make_effect_form(form_custom_processing_c* processor, const char* name, const char* kind,
                              const std::string& param, const servlib::block_par_c* description) {
    return new effect_form_c(processor, name, kind, param, description);
}

class UiEffectTest : public UiTest {
protected:
    UI_Game_c& start() {
        // The factories are set before the UI starts, so that each "map", "hero" or "reserve" form
        // opened later is one that logs its effects.
        for (const char* kind : {"map", "hero", "reserve"}) game_form_registry::set_factory(kind, &make_effect_form);
        UI_Game_c& ui = start_ui(config("hero {\nform=hero\n}\n"));
        // With this bit set, the pass would drop the requests instead of playing them, and the
        // tests would log nothing.
        ui.set_flag_bits(UI_Game_c::kDiscardEffects, false);
        return ui;
    }
};

TEST_F(UiEffectTest, RequestsSetTheirBitPairsAndNothingElse) {
    UI_Game_c& ui = start();
    // None of these four may leave a trace: an amount of zero, an unknown name, and the slots 7
    // and -1 outside the range 0 to 6.
    ui.set_ui_override_by_name("mana", 0);
    ui.set_ui_override_by_name("gold", 5);
    ui.set_ui_override(7, true);
    ui.set_ui_override(-1, true);
    EXPECT_EQ(ui.effect_requests, 0u);
    ui.set_ui_override(0, true);
    ui.set_ui_override(6, false);
    ui.set_ui_override_by_name("money", 3);
    ui.set_ui_override_by_name("leadership", -1);
    // Each request owns two bits: the lower says it was made, the upper holds the choice, such as
    // a gain. Slot n starts at bit 4 + 2n, so slot 6 is at 16; "money" is at 18 and "leadership"
    // at 30. Only the sign of an amount counts, so 3 sets the same bits as 1.
    EXPECT_EQ(ui.effect_requests, (3u << 4) | (1u << 16) | (3u << 18) | (1u << 30));
    // A loss request after a gain turns the choice bit off; a clear drops both.
    ui.set_ui_override_by_name("money", -2);
    EXPECT_EQ(ui.effect_requests & (3u << 18), 1u << 18);
    // Both clearing calls take a name and drop the pair of bits for that name, leaving the slot
    // requests as they were.
    ui.clear_ui_override_by_name("money");
    ui.clear_ui_override("leadership");
    EXPECT_EQ(ui.effect_requests, (3u << 4) | (1u << 16));
}

TEST_F(UiEffectTest, TheHeroWindowPlaysEveryRequestInItsOrder) {
    UI_Game_c& ui = start();
    ui.open_form_by_name("map");
    // The hero form is opened over the map, and with both open every effect goes to the hero form.
    ui.open_form_by_name("hero");
    log().clear();
    // The requests are made in a mixed order on purpose. Playing follows the order of the bits:
    // slots first, then money, defense, mana and leadership. The second "money" sets bits that are
    // already set, so its effect plays once.
    ui.set_ui_override_by_name("leadership", 1);
    ui.set_ui_override_by_name("money", 1);
    ui.set_ui_override_by_name("money", 1);
    ui.set_ui_override_by_name("mana", -1);
    ui.set_ui_override_by_name("defense", 1);
    // Slots 0 to 4 are the controls hero_unit_1 to hero_unit_5, and slots 5 and 6 are
    // reserve_unit_1 and reserve_unit_2. False chooses the buying effect, true the joining one.
    ui.set_ui_override(5, false);
    ui.set_ui_override(2, true);
    ui.apply_ui_overrides();
    EXPECT_EQ(logged("effect"), (std::vector<std::string>{
                                    "hero join_army hero_unit_3",
                                    "hero buying_army_to_reserve reserve_unit_1",
                                    "hero money_increase her_face",
                                    "hero defence_increase her_face",
                                    "hero mana_decrease mana_pos",
                                    "hero leadership_increase her_face",
                                }));
    EXPECT_EQ(ui.effect_requests, 0u);
    log().clear();
    // The word is empty after the first call, so a second call has nothing left to repeat.
    ui.apply_ui_overrides();
    EXPECT_TRUE(logged("effect").empty());
}

TEST_F(UiEffectTest, TheMapPlaysItsShareAndTheReserveOnTopItsSlots) {
    UI_Game_c& ui = start();
    ui.open_form_by_name("map");
    // Even slots ask for the joining effect and odd ones for the buying effect, which makes a
    // mix-up of neighbouring slots visible.
    for (std::int32_t n = 0; n < 7; ++n) ui.set_ui_override(n, n % 2 == 0);
    for (const char* name : {"money", "rage", "mana", "attack", "defense", "intellect", "leadership"})
        ui.set_ui_override_by_name(name, -1);
    log().clear();
    ui.apply_ui_overrides();
    // Numbers 5 and 6 need the reserve form on top; the fighting values are
    // the hero window's alone.
    EXPECT_EQ(logged("effect"), (std::vector<std::string>{
                                    "map join_army hero_unit_1",
                                    "map buying_army hero_unit_2",
                                    "map join_army hero_unit_3",
                                    "map buying_army hero_unit_4",
                                    "map join_army hero_unit_5",
                                    "map money_decrease money_pos",
                                    "map mana_decrease mana_pos",
                                    "map rage_decrease rage_pos",
                                    "map leadership_map_decrease hero_ldrshp",
                                }));
    ui.open_form_by_name("reserve");
    // The reserve effects depend on which form is on top, so the test stops here if the reserve
    // did not open above the map.
    ASSERT_EQ(ui.open_forms().back()->class_key(), "reserve");
    ui.set_ui_override(5, true);
    ui.set_ui_override(6, false);
    log().clear();
    ui.apply_ui_overrides();
    EXPECT_EQ(logged("effect"), (std::vector<std::string>{
                                    "reserve join_army_to_reserve reserve_unit_1",
                                    "reserve buying_army_to_reserve reserve_unit_2",
                                }));
    // With neither screen open the word is cleared all the same.
    ui.close_forms_except(nullptr);
    ui.set_ui_override_by_name("rage", 1);
    ui.apply_ui_overrides();
    EXPECT_EQ(ui.effect_requests, 0u);
}

TEST_F(UiEffectTest, TheDiscardBitDropsTheRequestsOfThatFrame) {
    UI_Game_c& ui = start();
    ui.open_form_by_name("map");
    log().clear();
    ui.set_flag_bits(UI_Game_c::kDiscardEffects, true);
    // The request is made while the bit is set, and the pass then clears both: the bit lasts for a
    // single frame.
    ui.set_ui_override_by_name("money", 1);
    ui.update_passes(0.0);  // the frame's pass
    EXPECT_TRUE(logged("effect").empty());
    EXPECT_EQ(ui.effect_requests, 0u);
    EXPECT_EQ(ui.flags() & UI_Game_c::kDiscardEffects, 0u);
    // The same request plays on the next pass, which shows that the first one was dropped because
    // of the bit and not for want of a form to play it on.
    ui.set_ui_override_by_name("money", 1);
    ui.update_passes(0.0);
    EXPECT_EQ(logged("effect"), std::vector<std::string>{"map money_increase money_pos"});
}

}  // namespace
}  // namespace uitest
