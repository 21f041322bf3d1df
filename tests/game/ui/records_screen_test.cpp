// The hall of records on its real class over a layout with every control
// it names: the preselected row, the held arrow keys' repeat, the slot and
// tab names, the two pages' visibility, the hero page's experience bar,
// the medal pictures, the unit shares, the custom tags, and the ways out
// (from the main menu, and after the final victory on to the credits with
// the score sent).
#include "tests/game/ui/ui_fixture.h"

#include "engine/gui/gui_frameobject.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_slider.h"
#include "engine/gui/gui_text.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/servlib/servlib.h"
#include "game/core/app_state.h"
#include "game/core/module_config.h"
#include "game/core/my_file.h"
#include "game/core/settings.h"
#include "game/logic/logic_ports.h"
#include "game/ui/forms/form_records.h"
#include "game/ui/forms/form_screen.h"
#include "game/ui/forms/form_splash.h"
#include "game/ui/ui_records.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace uitest {

namespace {

// Returns the layout as text, one object for each name given to the lambda. The y position steps
// by 7 modulo 700, so the hundredth object lands at 0 and the ones after it share places with the
// first. That does no harm here because the tests reach controls by name, not by screen position.
std::string records_layout() {
    std::string text = "gui_begin 1024 768\n";
    int y = 0;
    auto object = [&](const char* kind, const std::string& name) {
        y = (y + 7) % 700;
        text += std::string("gui_object_begin ") + kind + "\ngui_object_name \"" + name + "\"\ngui_object_position 10 " +
                std::to_string(y) + " 60 " + std::to_string(y + 5) + "\ngui_object_end\n";
    };
    // Names that start with "1_" or "2_" belong to page 0 or page 1 of the hall. Names without
    // such a number, like this one and the slots, belong to no page and stay visible on both.
    object("button", "b_ok");
    object("picture", "1_bookmark_onmouse");
    object("picture", "2_bookmark_onmouse");
    object("picture", "1_progress_pos");
    object("picture", "1_hero_class_icon");
    object("picture", "1_portrait");
    object("picture", "1_heraldry");
    for (int n = 1; n <= 9; ++n) {
        object("button", "slot" + std::to_string(n));
        object("picture", "slot" + std::to_string(n) + "_icon");
        object("simple_text", "text_slot" + std::to_string(n) + "_points");
        object("simple_text", "text_slot" + std::to_string(n) + "_heroname");
    }
    for (int i = 1; i <= 15; ++i) {
        object("picture", "2_reward_" + std::to_string(i));
        object("picture", "2_reward_level_" + std::to_string(i));
    }
    for (const char* name : {"1_text_heroname", "1_text_class", "1_text_level", "1_text_date", "1_text_quest",
                             "1_text_wife_number", "text_titul", "1_text_leadership", "1_text_difficult",
                             "1_text_attack", "1_text_defence", "1_text_intellect", "1_text_rage", "1_text_mana",
                             "1_text_runes1", "1_text_runes2", "1_text_runes3", "1_text_money", "1_text_crystal",
                             "2_text_battle_num", "2_text_enemy_killed", "2_text_body_count", "2_text_heroes_killed",
                             "2_text_bosses_killed", "2_text_damage_units", "2_text_damage_magic",
                             "2_text_damage_pet"})
        object("simple_text", name);
    for (int k = 1; k <= 7; ++k) {
        object("picture", "2_unit" + std::to_string(k));
        object("simple_text", "2_text_unit" + std::to_string(k) + "_num");
        object("simple_text", "2_text_unit" + std::to_string(k) + "_percent");
    }
    return text + "gui_end\n";
}

// Makes one brace-delimited record. Type 2 marks the row of the newest game, which the hall
// preselects, and the tests use type 1 for the player's other rows. The closing brace is appended
// straight after extra, so extra has to end with a line break when it isn't empty.
std::string record_block(const std::string& name, int type, const std::string& extra) {
    return "{\ntype=" + std::to_string(type) + "\nhero_name=" + name + "\nhero_picture=face.png\n" + extra + "}\n";
}

// Writes the FF FE byte order mark and then each byte followed by a zero byte, which is UTF-16
// little endian. This holds for ASCII text only: a multi-byte UTF-8 character would be split into
// several wrong code units.
std::string utf16(const std::string& text) {
    std::string out = "\xFF\xFE";
    for (char c : text) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

// Keeps every score submitted, in order, so a test can tell "nothing sent" from "zero sent" and
// would also notice a score sent twice.
class score_sink_c final : public app_services_port_c {
public:
    void submit_final_score(std::int32_t score) override { scores.push_back(score); }
    std::vector<std::int32_t> scores;
};

// Points the game's global hooks (personal folder, file provider, services port) at objects of
// this fixture. The port holds the address of the sink member, so TearDown has to clear it before
// the fixture is destroyed. The hooks are undone in reverse order, ahead of the base class's own
// TearDown.
class RecordsScreen : public GenericFormsTest {
protected:
    void SetUp() override {
        GenericFormsTest::SetUp();
        set_personal_folder((player.path() + "/").c_str());
        servlib::set_file_provider(std::make_unique<my_file_c>());
        set_app_services_port(&sink);
    }
    void TearDown() override {
        set_app_services_port(nullptr);
        servlib::set_file_provider(nullptr);
        set_personal_folder("");
        GenericFormsTest::TearDown();
    }
    // game_records is left out of this list so that the tests get the real hall. The credits are
    // in it, so the tests see them only as a "make" entry in the log.
    std::vector<const char*> probe_kinds() const override {
        return {"map", "building", "reserve", "arena", "hero", "game_credits", "dialog"};
    }
    // The player's rows (records.dat) and the score: each row's hero_rank.
    UI_Game_c& start(const std::string& player_rows) {
        use_screen_1024();
        add("records.txt", "");
        // The score is simply the hero's rank, so a test sets the order of the rows through
        // hero_rank: rank 9 comes above rank 5 whatever their order in the file.
        add("records_score_calc.txt", "function calc_record_score(t) return t.hero_rank end\n");
        add("records.lay", records_layout());
        // Pictures the screen names, so that they load (the sample's logo).
        std::ifstream logo(std::string(ULM_SAMPLE_DIR) + "/sessions/base/interface/start_qxlogo_eng.png",
                           std::ios::binary);
        const std::string png((std::istreambuf_iterator<char>(logo)), {});
        for (const char* name : {"a.png", "b.png", "reward_lvl2.png", "Save_Load_icon_.png"}) add(name, png);
        // The count label has no <par1>, yet the unit text expected further down is "x4", so the
        // number is added after the label instead of being put into it.
        add("eng.lng", "rec_units_percent=<par1>%\r\nrec_slot_ponts=pts <par1>\r\nrec_units_count=x\r\n");
        // The stream is a temporary that closes at the end of this statement, so records.dat is
        // complete on disk before the UI starts below.
        std::ofstream(player.at("records.dat"), std::ios::binary) << utf16(player_rows);
        coretest::copy(app->main_menu_form, sizeof app->main_menu_form, "main_menu");
        game_config().cl_movies = false;
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        // The command is registered by address and can outlast one test, hence the static object.
        // The lookup by name keeps a later test in the same process, or the other place that
        // registers "exec", from adding it a second time.
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        // There is no heroclasses block here, so the slot icons fall back to Save_Load_icon_.png,
        // which the first test checks.
        UI_Game_c& ui = start_ui(config("game_records {\nform=game_records\nui=records.lay\n}\n"
                                        "game_credits {\nform=game_credits\n}\n"));
        // The level thresholds have to be in place before a test opens the hall. With 300 as the
        // last one, a hero with 300 experience sits exactly at the top end of the bar.
        ui.rules.hero_exp = {100, 300};
        return ui;
    }
    // Looks the form up again by name after opening it. The result is null when the form is absent
    // or of another class, so callers assert on it before use.
    game_form_records_c* open(UI_Game_c& ui) {
        ui.open_form_by_name("game_records");
        return dynamic_cast<game_form_records_c*>(ui.find_form("game_records"));
    }
    static gui_frameobject_c& control(game_form_c* form, const std::string& name) {
        return front_screen::require_control(form->get_frame(), name.c_str());
    }
    // A control of another kind gives a marker text, so the comparison in the test fails with a
    // readable value instead of dereferencing a null pointer. picture_of below works the same way.
    static std::u16string text_of(game_form_c* form, const std::string& name) {
        auto* text = dynamic_cast<gui_text_c*>(&control(form, name));
        return text != nullptr ? text->text() : u"(no text)";
    }
    static std::string picture_of(game_form_c* form, const std::string& name) {
        auto* picture = dynamic_cast<gui_picture_c*>(&control(form, name));
        return picture != nullptr ? picture->texture_name() : "(no picture)";
    }
    // The output starts as "stale", so an empty result proves that get_tag_text cleared the string
    // and did not merely leave it alone.
    static std::u16string tag(game_form_c* form, const char16_t* kind, const char16_t* name) {
        std::u16string out = u"stale";
        form->get_tag_text(out, "x", kind, name);
        return out;
    }
    // Sets the frame time by hand and ticks only this form, so the time a key has been held is the
    // sum of the dt values passed in.
    void hold_tick(game_form_c* form, double dt) {
        core->frame_dt = dt;
        form->tick();
    }
    zvtest::TempFolder player;
    score_sink_c sink;
};

// Neither record is of type 2, so there is no newest game to preselect. Bob is second in the file
// but comes first with his score of 9.
TEST_F(RecordsScreen, FromTheMainMenuWithoutANewestGameRowZeroAndPageZero) {
    UI_Game_c& ui = start(record_block("Ann", 1, "hero_rank=5\n") + record_block("Bob", 1, "hero_rank=9\n"));
    game_form_records_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->selected_row(), 0);
    EXPECT_EQ(form->page(), 0);
    EXPECT_EQ(text_of(form, "text_slot1_points"), u"pts 9");
    EXPECT_EQ(text_of(form, "text_slot1_heroname"), u"Bob");
    EXPECT_EQ(text_of(form, "text_slot3_points"), u"pts 0") << "empty rows are filled alike";
    EXPECT_EQ(picture_of(form, "slot1_icon"), "Save_Load_icon_.png") << "no heroclasses block";
    ASSERT_NE(form->level_bar(), nullptr);
    EXPECT_EQ(control(form, "1_bookmark_onmouse").alpha(), game_form_records_c::kFaded);
}

// The table is empty, which shows that the selection also moves over rows without a record.
TEST_F(RecordsScreen, HeldDownActsAtOnceThenAfterAPauseThenSteadilyAndStopsAtTheLastRow) {
    UI_Game_c& ui = start("");
    game_form_records_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    // Key codes 37, 38 and 40 are the Left, Up and Down arrows. The key is never released in this
    // test, so the repeats come from the ticks alone.
    EXPECT_TRUE(form->input(true, 40, 0));
    hold_tick(form, 0.01);
    EXPECT_EQ(form->selected_row(), 1) << "at once";
    // Even counted together with the first 0.01 s this makes 0.39 s, just short of the pause. The
    // next 0.03 s goes past 0.4 s and gives the second step.
    hold_tick(form, 0.38);
    EXPECT_EQ(form->selected_row(), 1);
    hold_tick(form, 0.03);
    EXPECT_EQ(form->selected_row(), 2) << "after 0.4 s";
    // Each round lasts 0.045 s: 0.02 s is too short for a step and the further 0.025 s passes 0.04
    // s. The excess must not be carried over between steps, or it would grow by 0.005 s a round
    // and within four rounds the short tick would already move the row.
    for (int step = 3; step <= 8; ++step) {
        hold_tick(form, 0.02);
        EXPECT_EQ(form->selected_row(), step - 1);
        hold_tick(form, 0.025);
        EXPECT_EQ(form->selected_row(), step) << "one row per 0.04 s";
    }
    // Row 8 is the last of the nine. The tick is longer than the repeat interval, so only the end
    // of the list can hold the row back, and the form itself drops the held bit.
    hold_tick(form, 0.05);
    EXPECT_EQ(form->selected_row(), 8);
    EXPECT_EQ(form->held_keys() & game_form_records_c::kHeldDown, 0u) << "cleared at the last row";
    // Up at row 0 and Right on page 1 do nothing.
    form->select_row(0);
    form->input(true, 38, 0);
    hold_tick(form, 0.01);
    EXPECT_EQ(form->selected_row(), 0);
}

// The form accepts the click on each malformed name but leaves the row alone. A lenient number
// parser would take "slot03" and "slot3x" for row 2, which the check against row 0 would catch.
TEST_F(RecordsScreen, SlotNamesSelectOnlyOneToNineWrittenPlainly) {
    UI_Game_c& ui = start("");
    game_form_records_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    for (const char* name : {"slot10", "slot0", "slot03", "slot3x", "slot"}) {
        EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_CLICK, name)) << name;
        EXPECT_EQ(form->selected_row(), 0) << name;
    }
    EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_CLICK, "slot3"));
    EXPECT_EQ(form->selected_row(), 2);
    // The page is the leading number minus one. A prefix that isn't a number counts as 0 and gives
    // -1, while a name without the full "_bookmark_onmouse" ending is no tab at all and gives
    // nullopt.
    EXPECT_EQ(records_bookmark_page("2_bookmark_onmouse"), 1);
    EXPECT_EQ(records_bookmark_page("x_bookmark_onmouse"), -1);
    EXPECT_EQ(records_bookmark_page("_bookmark_onmous"), std::nullopt);
    // A tab numbered -1 is still a tab (of no page), and numbers past 32
    // bits stay in range.
    EXPECT_EQ(records_bookmark_page("-1_bookmark_onmouse"), -2);
    // The number is clamped to 32 bits instead of wrapping. The lower bound stays at INT32_MIN,
    // since taking one off would overflow, while the upper bound becomes INT32_MAX and then loses
    // one.
    EXPECT_EQ(records_bookmark_page("-99999999999_bookmark_onmouse"), INT32_MIN);
    EXPECT_EQ(records_bookmark_page("99999999999_bookmark_onmouse"), INT32_MAX - 1);
    EXPECT_EQ(records_slot_row("slot99999999999"), -1);
    // Pages outside 0..1 change nothing.
    EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_LEFT_DOWN, "7_bookmark_onmouse"));
    EXPECT_EQ(form->page(), 0);
}

TEST_F(RecordsScreen, TabsLightUnderThePointerAndPagesShowTheirOwnControls) {
    UI_Game_c& ui = start("");
    game_form_records_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    // Hovering lights only a tab that would switch the page, so the tab of page 0 stays faded
    // while that page is shown. Moving on to another control fades a lit tab again.
    form->frame->handle_event(GUI_EVENT_HOVERED, "1_bookmark_onmouse");
    EXPECT_EQ(control(form, "1_bookmark_onmouse").alpha(), game_form_records_c::kFaded) << "the page shown";
    form->frame->handle_event(GUI_EVENT_HOVERED, "2_bookmark_onmouse");
    EXPECT_EQ(control(form, "2_bookmark_onmouse").alpha(), 255);
    form->frame->handle_event(GUI_EVENT_HOVERED, "b_ok");
    EXPECT_EQ(control(form, "2_bookmark_onmouse").alpha(), game_form_records_c::kFaded);

    EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_LEFT_DOWN, "2_bookmark_onmouse"));
    EXPECT_EQ(form->page(), 1);
    // A control of the hidden page becomes invisible and also gets GUI_FRIGID. The tabs go the
    // other way round: the flag is on the tab of the page shown, and the other tab stays free of
    // it so that it can be used to switch back.
    EXPECT_FALSE(control(form, "1_text_level").visible());
    EXPECT_NE(control(form, "1_text_level").gui_flags & GUI_FRIGID, 0u);
    EXPECT_TRUE(control(form, "2_text_battle_num").visible());
    EXPECT_EQ(control(form, "2_text_battle_num").gui_flags & GUI_FRIGID, 0u);
    EXPECT_NE(control(form, "2_bookmark_onmouse").gui_flags & GUI_FRIGID, 0u) << "the shown page's tab";
    EXPECT_EQ(control(form, "1_bookmark_onmouse").gui_flags & GUI_FRIGID, 0u);
    EXPECT_TRUE(control(form, "b_ok").visible()) << "controls of no page stay";
    EXPECT_TRUE(form->input(true, 37, 0));
    hold_tick(form, 0.01);
    EXPECT_EQ(form->page(), 0) << "Left";
}

TEST_F(RecordsScreen, RowDetailsBarMedalsSharesAndCustomTags) {
    UI_Game_c& ui = start(record_block("Ann", 2,
                                       "hero_rank=5\nhero_experience=300\nmedals=a.png/2/b.png/0\nplay_time=7385\n"
                                       "battles_count=10\nbattles_loose=3\ndamage_army=1000\n"
                                       "most_effective_army0=knight,4,452\nmost_effective_army1=archer,0,0\n") +
                          record_block("Bob", 1, "hero_rank=9\n"));
    game_form_records_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    // Ann's score of 5 puts her below Bob's 9, so the newest game is in row 1 and not at the top.
    EXPECT_EQ(form->selected_row(), 1) << "the newest game's row";
    ASSERT_NE(form->level_bar(), nullptr);
    EXPECT_FLOAT_EQ(form->level_bar()->progress(), 0.999f) << "exactly at the last threshold";
    // The medals field holds pairs of picture and level. "a.png/2" fills the first place and its
    // level picture, "b.png/0" shows a medal without a level picture, and the places after the
    // last pair are emptied.
    EXPECT_EQ(picture_of(form, "2_reward_1"), "a.png");
    EXPECT_EQ(picture_of(form, "2_reward_level_1"), "reward_lvl2.png");
    EXPECT_EQ(picture_of(form, "2_reward_2"), "b.png");
    EXPECT_EQ(picture_of(form, "2_reward_level_2"), "");
    for (int i = 3; i <= 15; ++i) EXPECT_EQ(picture_of(form, "2_reward_" + std::to_string(i)), "") << i;
    // The play time is in seconds: 7385 is 2 hours, 3 minutes and 5 seconds. The battles won are
    // derived as 10 fought less 3 lost. An unknown name gives an empty text, and so does a kind in
    // the wrong letter case.
    EXPECT_EQ(tag(form, u"custom", u"play_h"), u"2");
    EXPECT_EQ(tag(form, u"custom", u"play_m"), u"3");
    EXPECT_EQ(tag(form, u"custom", u"btl_win"), u"7");
    EXPECT_EQ(tag(form, u"custom", u"nope"), u"");
    EXPECT_EQ(tag(form, u"Custom", u"play_h"), u"");

    form->show_page(1);
    // The knights did 452 of the 1000 damage, hence 45.2 with one decimal. The archers' count of
    // zero is left out after the "x", but their share is still written as 0.0.
    EXPECT_EQ(text_of(form, "2_text_unit1_percent"), u"45.2%");
    EXPECT_EQ(text_of(form, "2_text_unit1_num"), u"x4");
    EXPECT_EQ(text_of(form, "2_text_unit2_percent"), u"0.0%");
    EXPECT_EQ(text_of(form, "2_text_unit2_num"), u"x");

    // A row of the whole army's damage shows 100.0.
    ui.records_table.rows[1].most_effective_army[0].share = 100.0f;
    // Row 1 is already selected, so this also shows that selecting the same row again refills the
    // texts from the table.
    form->select_row(1);
    EXPECT_EQ(text_of(form, "2_text_unit1_percent"), u"100.0%");
    EXPECT_EQ(form->page(), 1) << "a new row keeps the page";
}

TEST_F(RecordsScreen, AfterTheFinalVictoryOkSendsTheScoreAndGoesOnToTheCredits) {
    UI_Game_c& ui = start(record_block("Ann", 2, "hero_rank=42\n"));
    ui.set_flag_bits(front_screen::kReturnToMainMenu, true);
    game_form_records_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    // Clearing the log here leaves only the forms made by the click, so the check below proves
    // that the credits were the one form opened.
    log().clear();
    EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_CLICK, "b_ok"));
    // The whole list is compared, so the score must be sent exactly once. It is 42 because the
    // test's script returns hero_rank.
    EXPECT_EQ(sink.scores, std::vector<std::int32_t>{42});
    EXPECT_EQ(ui.find_form("game_records"), nullptr);
    EXPECT_EQ(logged("make"), std::vector<std::string>{"game_credits"});
    EXPECT_NE(ui.flags() & front_screen::kReturnToMainMenu, 0u) << "the credits clear it";
}

TEST_F(RecordsScreen, EscapeClosesOnlyTheRecordsAndFromTheMenuOkSendsNothing) {
    UI_Game_c& ui = start(record_block("Ann", 2, "hero_rank=42\n"));
    ui.set_flag_bits(front_screen::kReturnToMainMenu, true);
    game_form_records_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    // Escape leaves the final victory's path unfinished: the hall closes, but no score goes out
    // and the flag stays set.
    EXPECT_TRUE(form->input(true, front_screen::kKeyEscape, 1));
    EXPECT_EQ(ui.find_form("game_records"), nullptr);
    EXPECT_NE(ui.flags() & front_screen::kReturnToMainMenu, 0u);
    EXPECT_TRUE(sink.scores.empty());

    // With the flag off, the same OK button just closes the hall, without sending a score or
    // making another form.
    ui.set_flag_bits(front_screen::kReturnToMainMenu, false);
    form = open(ui);
    ASSERT_NE(form, nullptr);
    log().clear();
    EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_CLICK, "b_ok"));
    EXPECT_TRUE(sink.scores.empty());
    EXPECT_TRUE(logged("make").empty());
    EXPECT_EQ(ui.find_form("game_records"), nullptr);
}

}  // namespace

// The sample's records files, layouts and labels together: its presets are
// scored by its script and ordered, the hall shows them through its labels,
// and the defeat splash opens over its layout.
TEST_F(RecordsScreen, TheSampleRecordsScriptLayoutsAndLabelsWorkTogether) {
    // This test doesn't call start(): the sample's own config, script and labels take the place of
    // the small test files. The personal folder holds no records.dat, so only the sample's presets
    // can appear.
    use_screen_1024();
    const std::string base = std::string(ULM_SAMPLE_DIR) + "/sessions/base/";
    FileSetDataRoot(base.c_str());
    for (const char* file : {"config/config.txt", "config/records.txt", "config/records_score_calc.txt",
                             "interface/game_records.txt", "interface/splash_defeat.txt",
                             "interface/splash_victory.txt", "texts/common.lng", "texts/eng.lng"})
        ASSERT_TRUE(FileAddOneFile((base + file).c_str())) << file;
    static ConCmdExec_c exec;
    if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
    coretest::copy(app->main_menu_form, sizeof app->main_menu_form, "");
    game_config().cl_movies = false;
    ASSERT_TRUE(gui_module_c::get()->Initialize());
    ASSERT_TRUE(core->Initialize());
    auto* ui = dynamic_cast<UI_Game_c*>(core->ui.get());
    ASSERT_NE(ui, nullptr);

    game_form_records_c* form = open(*ui);
    ASSERT_NE(form, nullptr);
    const auto& rows = ui->records_table.rows;
    // The file lists them out of order; the script's sums put them in order.
    const std::pair<std::u16string, std::int32_t> expected[] = {
        {u"Sir Aldric", 1660}, {u"Lady Maren", 785}, {u"Old Tovar", 223}};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(rows[i].hero_name, expected[i].first) << i;
        EXPECT_EQ(rows[i].score, expected[i].second) << i;
        // Type 0 marks a preset row, as opposed to the types 1 and 2 in the player's records.
        EXPECT_EQ(rows[i].type, 0) << i;
    }
    // Three presets fill rows 0 to 2, and the rows after them exist but hold no record.
    EXPECT_FALSE(rows[3].present());
    EXPECT_EQ(form->selected_row(), 0);
    EXPECT_EQ(text_of(form, "text_slot1_points"), u"Score: 1660");
    EXPECT_EQ(text_of(form, "text_slot2_points"), u"Score: 785");
    // Sir Aldric's damage: army 72000, magic 24000, pet 8000.
    form->show_page(1);
    // The total is 104000, so the shares are 69.2, 23.1 and 7.7 percent. They are rounded to the
    // nearest whole number, since cutting off the decimals would give the pet 7.
    EXPECT_EQ(text_of(form, "2_text_damage_units"), u"Damage by the army: 69%");
    EXPECT_EQ(text_of(form, "2_text_damage_magic"), u"Damage by magic: 23%");
    EXPECT_EQ(text_of(form, "2_text_damage_pet"), u"Damage by the pet: 8%");
    EXPECT_EQ(text_of(form, "2_text_battle_num"), u"Battles: 80");
    ui->close_form("game_records");

    ui->open_form(nullptr, 0, "splash_defeat", nullptr);
    auto* defeat = dynamic_cast<game_form_splash_c*>(ui->find_form("splash_defeat"));
    ASSERT_NE(defeat, nullptr);
    EXPECT_EQ(control(defeat, "b_load").w, 160.0f);
}

}  // namespace uitest
