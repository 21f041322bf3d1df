// The credits, the end-of-game screen and the developer entry on their real
// classes over test layouts: the credits cut into pieces and scroll in
// whole pixels, a key closes them (back to the main menu after a victory);
// the end-of-game summary takes the screen's style tags and the records
// table's newest game, a key from the input feed closes it, its buttons lead
// to the credits; the developer entry lists categories and locations and
// starts the game in the chosen one.
#include "tests/game/ui/ui_fixture.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_font_texture.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_multitext.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_text.h"
#include "engine/qvt/frames/frame_text.h"
#include "engine/qvt/frames/frames_module.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "engine/servlib/servlib.h"
#include "game/core/app_state.h"
#include "game/core/module_config.h"
#include "game/core/my_file.h"
#include "game/ui/ui_records.h"
#include "game/ui/form_effects.h"
#include "engine/gui/gui_particle.h"
#include "game/session/session_desc.h"
#include "game/ui/forms/form_credits.h"
#include "game/ui/forms/form_bigmap.h"
#include "game/ui/forms/form_deventry.h"
#include "game/ui/ui_text.h"
#include "game/ui/forms/form_endgame.h"
#include "game/ui/forms/form_new_achievement.h"
#include "game/ui/forms/form_post_achievement.h"
#include "game/logic/logic_ports.h"
#include "platform/browser/browser_seam.h"
#include "platform/dinput/input_feed.h"
#include "platform/window/input_view.h"
#include "platform/dinput/dik.h"
#include "engine/input/manager.h"
#include "engine/input/window_lists.h"
#include "engine/zv/events.h"
#include "game/ui/ui_forwarder.h"
#include "tests/game/ui/share_server.h"
#include "game/ui/dprocessing/achievement_processing.h"
#include "game/ui/forms/form_screen.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace uitest {
namespace {

// A body of n lines after the prefix line, each ending in "<br>".
std::u16string credits_text(int n) {
    std::u16string text = u"<font=ft1_20>";
    // Pass 0 adds only the break that closes the prefix line, and pass 1 already writes "line b".
    // So credits_text(2) gives "<font=ft1_20><br>line b<br>line c<br>", which is n + 1 breaks for
    // n body lines. The letters start over after 26 lines.
    for (int i = 0; i <= n; ++i) text += (i == 0 ? u"" : u"line " + std::u16string(1, u'a' + i % 26)) + u"<br>";
    return text;
}

int count_breaks(const std::u16string& text) {
    int n = 0;
    // Each search starts one character past the last hit, which is enough because "<br>" cannot
    // overlap itself. The npos test comes before the next search, so the + 1 is not applied to
    // npos.
    for (std::size_t at = text.find(u"<br>"); at != std::u16string::npos; at = text.find(u"<br>", at + 1)) ++n;
    return n;
}

// The split works from a line height, measured height over measured lines, and puts as many whole
// lines into a piece as 1024 px hold. The first row gives 2500 / 100 = 25 px and 1024 / 25 = 40
// lines, so 100 lines fall into 40, 40 and 20. A text that is cut loses the prefix line's own
// break, because the pieces get the prefix without it; hence the sum of 100 and not 101.
TEST(CreditsText, PiecesHoldWholeLinesAndStartWithThePrefix) {
    struct case_s {
        const char* what;
        int lines;            // body lines
        int height;           // measured height
        int measured_lines;   // measured line count
        std::vector<int> breaks;  // "<br>" per piece
    };
    // The second and fourth rows come back whole, so the prefix line's break still counts: 30 + 1
    // and 5 + 1. The third row has lines of 3000 / 3 = 1000 px, and one of them fits a piece. With
    // zero measured lines no line height can be worked out, so even 5000 px stay in one piece.
    const case_s cases[] = {
        {"100 lines of 25 px", 100, 2500, 100, {40, 40, 20}},
        {"at most 1024 px: one piece", 30, 1024, 31, {31}},
        {"a line taller than a piece: one line each", 3, 3000, 3, {1, 1, 1}},
        {"no lines measured: one piece", 5, 5000, 0, {6}},
    };
    for (const case_s& c : cases) {
        const std::u16string text = credits_text(c.lines);
        const std::vector<std::u16string> pieces = credits::split_text(text, c.height, c.measured_lines);
        // The counts must agree before the loop runs, because c.breaks is indexed by the piece's
        // number.
        ASSERT_EQ(pieces.size(), c.breaks.size()) << c.what;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(count_breaks(pieces[i]), c.breaks[i]) << c.what << " piece " << i;
            // rfind with start position 0 can match at index 0 and nowhere else, so this tests
            // "begins with" without searching the rest of the piece.
            EXPECT_EQ(pieces[i].rfind(u"<font=ft1_20>", 0), 0u) << c.what << " piece " << i;
        }
    }
    // The body's last line without "<br>" still lands in the last piece;
    // an empty body leaves the prefix alone.
    EXPECT_EQ(credits::split_text(u"P<br>a<br>b", 2000, 2), (std::vector<std::u16string>{u"Pa<br>", u"Pb"}));
    EXPECT_EQ(credits::split_text(u"P<br>", 2000, 1), (std::vector<std::u16string>{u"P"}));
    // With no "<br>" there is no prefix line to take off and no place to cut, so the text comes
    // back as it is, although 5000 px over three lines would otherwise ask for more than one
    // piece.
    EXPECT_EQ(credits::split_text(u"no breaks", 5000, 3), (std::vector<std::u16string>{u"no breaks"}));
}

// scroll_step adds speed times seconds to the caller's remainder. While the sum is below one pixel
// it returns 0 and keeps the sum; from one pixel on it returns the rounded sum and sets the
// remainder back to zero.
TEST(CreditsText, ScrollingMovesWholePixelsAndDropsTheFraction) {
    float remainder = 0.0f;
    std::vector<int> steps;
    // 40 px/s over 1/60 s is 0.667. The first frame stores it and moves nothing, the second
    // reaches 1.333, moves 1 and forgets the 0.333, and the third starts again from nothing. If
    // the 0.333 were carried over, the third frame would reach about 1.0 and move as well.
    for (int frame = 0; frame < 6; ++frame) steps.push_back(credits::scroll_step(remainder, 40, 1.0f / 60.0f));
    // 0.667 a frame: a pixel every second frame, 30 px/s in effect.
    EXPECT_EQ(steps, (std::vector<int>{0, 1, 0, 1, 0, 1}));
    // Ties go to the even count.
    remainder = 0.0f;
    // 5 px/s over half a second is 2.5, halfway between 2 and 3, and goes to 2.
    EXPECT_EQ(credits::scroll_step(remainder, 5, 0.5f), 2);
    remainder = 0.0f;
    // 3.5 lies between 3 and 4 and goes up to 4. The pair with 2.5 tells this rounding from plain
    // "half up", which would give 3 and 4, and from cutting off, which would give 2 and 3.
    EXPECT_EQ(credits::scroll_step(remainder, 7, 0.5f), 4);
    EXPECT_EQ(remainder, 0.0f);
    remainder = 0.0f;
    EXPECT_EQ(credits::scroll_step(remainder, 0, 10.0f), 0);
}

// Common ground for the test classes below. start() writes the layouts, labels and logos and then
// starts the UI with a form list that names the screens under test. A derived class adds its own
// screen's layout before it calls start(), sets up its services after this SetUp and takes them
// down before this TearDown.
class FrontScreens : public GenericFormsTest {
protected:
    // The list in start() uses "dialog" for the main menu. A derived class that needs one more
    // kind has to repeat the whole list, because its override replaces this one.
    std::vector<const char*> probe_kinds() const override { return {"map", "dialog"}; }
    void SetUp() override {
        GenericFormsTest::SetUp();
        // Registration takes the command's address and SetUp runs before each test, so the object
        // is static to stay alive between tests, and the lookup keeps it from being registered a
        // second time.
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
    }
    // Files first, UI last: the layouts and labels must be in place when the UI starts and the
    // forms open. The extra text goes behind the closed forms block, so it can hold top-level
    // settings such as "credits_speed=60" or blocks such as "effects { ... }".
    UI_Game_c& start(const std::string& labels, const std::string& extra = "") {
        use_screen_1024();
        // There is no stars_3 here. The gap between 2 and 4 is what the test of the star effects
        // relies on, so adding the missing control or renumbering would empty that test of
        // meaning.
        add("credits.txt", layout({{"picture", "logo"}, {"multitext", "text_credits"}, {"picture", "stars_1"},
                                   {"picture", "stars_2"}, {"picture", "stars_4"}}));
        add("endgame.txt",
            layout({{"simple_text", "text_1"}, {"picture", "logo_qx"}, {"simple_text", "text_class"},
                    {"simple_text", "text_heroname"}, {"simple_text", "text_level"}, {"simple_text", "text_score"},
                    {"simple_text", "text_difficulty"}, {"simple_text", "text_days"}, {"simple_text", "text_kills"},
                    {"simple_text", "text_losses"}, {"button", "b_cansel"}, {"button", "b_post_wallpaper"},
                    {"simple_text", "text_question"}}));
        add("eng.lng", labels);
        // The credits and the end-of-game screen each ask for a logo under a name of their own;
        // one sample picture is stored under both names, so a test tells them apart by the texture
        // name.
        for (const char* logo : {"start_qxlogo_eng.png", "wallpaper_qxlogo_eng.png"}) {
            std::ifstream in(std::string(ULM_SAMPLE_DIR) + "/sessions/base/interface/start_qxlogo_eng.png",
                             std::ios::binary);
            add(logo, std::string(std::istreambuf_iterator<char>(in), {}));
        }
        // Starts each test without a main menu to return to. The test that wants the menu after
        // the credits writes the name in itself.
        coretest::copy(app->main_menu_form, sizeof app->main_menu_form, "");
        game_config().cl_movies = false;
        // EXPECT and not ASSERT, because ASSERT leaves the function with a plain return and this
        // one must return a reference.
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        // The main menu borrows the credits' layout, since the tests only ask whether it is open.
        // The layouts dentry.txt, na.txt and post.txt are named here but written by the derived
        // classes, so a test that opens one of those screens has to go through that class's own
        // start function.
        return start_ui("forms {\nmain_menu {\nform=dialog\nui=credits.txt\n}\n"
                        "game_credits {\nform=game_credits\nui=credits.txt\n}\n"
                        "end_game {\nform=end_game\nui=endgame.txt\n}\n"
                        "dentry {\nform=dentry\nui=dentry.txt\n}\n"
                        "new_achievement {\nform=new_achievement\nui=na.txt\n}\n"
                        "post_achievement {\nform=post_achievement\nui=post.txt\n}\n"
                        "message_box {\nform=mb\n}\n}\n" +
                        extra);
    }
    // Builds a layout from pairs of kind and name, one below the other in steps of 25. The first
    // object gets the position "100 0 600 20" and the second "100 25 600 45", so neighbouring rows
    // do not touch.
    static std::string layout(const std::vector<std::pair<std::string, std::string>>& objects) {
        std::string text = "gui_begin 1024 768\n";
        int y = 0;
        for (const auto& [kind, name] : objects) {
            text += "gui_object_begin " + kind + "\ngui_object_name " + name + "\ngui_object_position 100 " +
                    std::to_string(y) + " 600 " + std::to_string(y + 20) + "\ngui_object_end\n";
            y += 25;
        }
        return text + "gui_end\n";
    }
    // Cuts each 16-bit unit down to one char, so it suits ASCII text such as credits_text() makes;
    // other characters would be damaged.
    static std::string lng_text(const std::u16string& text) { return std::string(text.begin(), text.end()); }
};

TEST_F(FrontScreens, CreditsStackTheirPiecesInFrontOfTheTextAndScrollWithoutEnd) {
    // 120 body lines are there to make more than one piece, and 60 px/s makes the arithmetic below
    // come out as one pixel for a frame of 1/60 s.
    UI_Game_c& ui = start("credits1=" + lng_text(credits_text(120)) + "\r\n", "credits_speed=60\n");
    auto* credits = dynamic_cast<game_form_credits_c*>(ui.open_form_by_name("game_credits"));
    ASSERT_NE(credits, nullptr);
    EXPECT_EQ(credits->speed(), 60);
    auto* logo = dynamic_cast<gui_picture_c*>(credits->find_control("logo"));
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->texture_name(), "start_qxlogo_eng.png");

    // The pieces as the measured text asks for them.
    auto* pane = dynamic_cast<gui_multitext_c*>(credits->find_control("text_credits"));
    ASSERT_NE(pane, nullptr);
    // The test measures the text again by itself, with the first font and the pane's width, since
    // the width decides where lines wrap. Feeding that height and line count to split_text gives
    // the number of pieces the form should have made.
    gui_font_texture_c measure;
    std::int32_t w = 0, h = 0;
    const std::u16string text = credits_text(120);
    const std::int32_t lines = measure.measure_text(credits->frame, gui_font_texture_c::first_font(), text, w, h,
                                                    static_cast<std::int32_t>(pane->w), false);
    // Guards the test's own premise: a text of up to 1024 px would be one piece, and the checks on
    // stacking would then compare a piece with itself.
    ASSERT_GT(h, 1024) << "the test text must need more than one piece";
    const auto& pieces = credits->pieces();
    ASSERT_EQ(pieces.size(), credits::split_text(text, h, lines).size());
    ASSERT_GE(pieces.size(), 2u);
    float top = pieces.front()->screen_rect()[1];
    float total = 0.0f;
    for (gui_picture_c* piece : pieces) {
        EXPECT_TRUE(credits->frame->holds(piece));
        EXPECT_NE(piece->picture_flags & GUI_PICTURE_SCREEN_SPACE, 0u);
        EXPECT_FLOAT_EQ(piece->screen_rect()[1], top);  // stacked without gaps
        EXPECT_LE(piece->screen_rect()[3] - piece->screen_rect()[1], 1024.0f);
        // Heights are rounded to whole pixels before they are added, for the next piece's top and
        // for the total alike. Adding the raw heights would let the expected tops drift away from
        // the screen by fractions that grow with each piece.
        top += std::nearbyint(piece->h);
        total += std::nearbyint(piece->h);
    }
    EXPECT_FLOAT_EQ(credits->total_height(), total);

    // 60 px/s at 60 frames: a pixel a frame.
    const float first_top = pieces.front()->screen_rect()[1];
    credits->scroll(1.0f / 60.0f);
    EXPECT_FLOAT_EQ(pieces.front()->screen_rect()[1], first_top - 1.0f);
    // One pixel past the end: every piece goes back down by the total.
    credits->scroll((total - 1.0f) / 60.0f);
    // The two scrolls add up to 1 + (total - 1) = total, and standing exactly at the total is not
    // yet past it. The position is noted here because the next pixel causes the jump.
    const float before_jump = pieces.back()->screen_rect()[1];
    EXPECT_FLOAT_EQ(credits->scrolled(), total);
    credits->scroll(1.0f / 60.0f);
    EXPECT_FLOAT_EQ(credits->scrolled(), 0.0f);
    // The pixel that crosses the end is not applied on top of the jump: the piece lands at its old
    // place plus the total, not one pixel higher, and the scrolled distance starts again at 0.
    EXPECT_FLOAT_EQ(pieces.back()->screen_rect()[1], before_jump + total);

    // A key closes them; after a victory the main menu comes back.
    coretest::copy(app->main_menu_form, sizeof app->main_menu_form, "main_menu");
    // Closing the credits looks at this bit to decide whether the form named in main_menu_form is
    // opened afterwards.
    ui.set_flag_bits(front_screen::kReturnToMainMenu, true);
    // The arguments are pressed, virtual key and scan code, here for the A key; the credits do not
    // care which key it is.
    EXPECT_TRUE(ui.on_input(true, 65, 30));
    EXPECT_FALSE(ui.is_form_open("game_credits"));
    EXPECT_TRUE(ui.is_form_open("main_menu"));
    // The bit is used up by the one return, so credits opened later from elsewhere close without
    // bringing the menu.
    EXPECT_EQ(ui.flags() & front_screen::kReturnToMainMenu, 0u);
}

// A speed that is not a number is read as 0, and without the label credits1 no pieces are made and
// the total height is 0. Even a scroll of five seconds must then leave the scrolled distance at 0.
TEST_F(FrontScreens, CreditsWithoutTheirTextOrWithABadSpeedStandStill) {
    UI_Game_c& ui = start("other=x\r\n", "credits_speed=abc\n");
    auto* credits = dynamic_cast<game_form_credits_c*>(ui.open_form_by_name("game_credits"));
    ASSERT_NE(credits, nullptr);
    EXPECT_EQ(credits->speed(), 0);
    EXPECT_TRUE(credits->pieces().empty());
    EXPECT_EQ(credits->total_height(), 0.0f);
    credits->scroll(5.0f);
    EXPECT_EQ(credits->scrolled(), 0.0f);
    // Without the return bit a key only closes.
    EXPECT_TRUE(ui.on_input(true, 65, 30));
    // An empty stack means that the credits closed and that no main menu was put in their place.
    EXPECT_EQ(stack_names(ui), std::vector<std::string>{});
}

TEST_F(FrontScreens, CreditsStarsAreEffectsAtTheirControlsUpToTheFirstMissingNumber) {
    // Stars 1, 2 and 4: number 3 is missing, so number 4 gets no effect.
    UI_Game_c& ui = start("other=x\r\n", "effects {\ncredits_stars_1 {\nparticle=sparks\n}\n"
                                          "credits_stars_2 {\nparticle=sparks\n}\n"
                                          "credits_stars_4 {\nparticle=sparks\n}\n}\n");
    // Each effect named credits_stars_N belongs to the control stars_N. The numbers are tried
    // upwards from 1 and the first one without a control ends the search, so the effect for 4 is
    // configured and its control exists, yet it is not started.
    auto* credits = dynamic_cast<game_form_credits_c*>(ui.open_form_by_name("game_credits"));
    ASSERT_NE(credits, nullptr);
    ASSERT_TRUE(credits->effects);
    EXPECT_EQ(credits->effects->delayed_count(), 2u);
    // Opening the form only queues the effects. The particles join the frame when the realtime
    // timers next run, so walking the frame before this call would find none.
    core->realtime_timers.update(0.01);
    EXPECT_EQ(credits->effects->delayed_count(), 0u);
    std::vector<std::string> started;
    for (FrameObject_c* o = credits->frame->head(); o != nullptr; o = o->next())
        if (auto* particle = dynamic_cast<gui_particle_c*>(o)) {
            started.push_back(o->name());
            // "credits_stars_" has 14 characters, so what follows is the number: "credits_stars_2"
            // leads to the control "stars_2". The particle must sit at that control's centre, its
            // corner plus half its width and height.
            const FrameObject_c* star =
                credits->frame->find_object(("stars_" + std::string(o->name()).substr(14)).c_str(), false);
            ASSERT_NE(star, nullptr) << o->name();
            // The particle keeps its point as a share of the 1024 x 768 layout.
            EXPECT_NEAR(particle->position_x() * 1024.0f, star->x + star->w / 2.0f, 0.01f) << o->name();
            EXPECT_NEAR(particle->position_y() * 768.0f, star->y + star->h / 2.0f, 0.01f) << o->name();
        }
    // The order of the objects in the frame is not what is tested, so the names are sorted before
    // they are compared.
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started, (std::vector<std::string>{"credits_stars_1", "credits_stars_2"}));
}

// The prefix line and one body line stay far below 1024 px, so the text is not cut. A height above
// zero shows that the piece was measured and not merely created.
TEST_F(FrontScreens, AShortCreditsTextIsOnePieceWithItsFirstLine) {
    UI_Game_c& ui = start("credits1=<font=ft1_20><br>only line<br>\r\n");
    auto* credits = dynamic_cast<game_form_credits_c*>(ui.open_form_by_name("game_credits"));
    ASSERT_NE(credits, nullptr);
    ASSERT_EQ(credits->pieces().size(), 1u);
    EXPECT_GT(credits->total_height(), 0.0f);
}

// ---- end of game ------------------------------------------------------------------------------

std::u16string text_of(game_form_c* form, const char* name) {
    auto* text = dynamic_cast<gui_text_c*>(form->find_control(name));
    return text != nullptr ? text->text() : u"<none>";
}

// The end-of-game screen reads the records table: a player's folder of its
// own for records.dat, the preset file empty, the score a row's hero_rank.
class EndOfGame : public FrontScreens {
protected:
    // The folder needs the trailing slash because records.dat is found by joining folder and file
    // name. The real file class is installed as the provider so that the table is read from the
    // temporary folder.
    void SetUp() override {
        FrontScreens::SetUp();
        set_personal_folder((player.path() + "/").c_str());
        servlib::set_file_provider(std::make_unique<my_file_c>());
    }
    // The file provider and the folder setting are global, so both are put back before the base
    // class takes the UI down; otherwise the next test would look into a folder that has been
    // deleted.
    void TearDown() override {
        servlib::set_file_provider(nullptr);
        set_personal_folder("");
        FrontScreens::TearDown();
    }
    // Writes the files behind the records table and starts the UI. player_rows holds blocks such
    // as "{ type=2 ... }"; an empty string gives a table file without games. The files are written
    // before the start, so they are there when a screen reads the table.
    UI_Game_c& start_records(const std::string& player_rows, const std::string& labels,
                             const std::string& extra = "") {
        add("records.txt", "");
        // The score script returns hero_rank unchanged, so a row with hero_rank=50 shows "Score
        // 50" and a test sets the order of the rows directly.
        add("records_score_calc.txt", "function calc_record_score(t) return t.hero_rank end\n");
        std::string bytes = "\xFF\xFE";
        // records.dat is UTF-16 with the low byte first: after the mark FF FE each character is
        // followed by a zero byte, so "t" becomes 74 00. The braces matter, as they make a string
        // of two characters; with parentheses the first argument would be taken as a length. This
        // works for ASCII rows only.
        for (char c : player_rows) bytes += std::string{c, '\0'};
        // The stream is a temporary and closes at the end of this statement, so the bytes are on
        // disk before the UI starts.
        std::ofstream(player.at("records.dat"), std::ios::binary) << bytes;
        UI_Game_c& ui = start(labels, extra);
        ui.rules.hero_exp = {100, 300};
        return ui;
    }
    zvtest::TempFolder player;
};

// Style tags inside a label give way to those of the screen. rec_level carries its tags at both
// ends and gets the screen's at both ends; rec_slot_ponts has its font, colour and shadow
// exchanged; rec_date has no tags and stays plain "Day 40". The parameters are filled in as well:
// <par1> and <par2> of rec_level become 7 and 1234.
TEST_F(EndOfGame, SummaryTakesTheScreensStyleTags) {
    UI_Game_c& ui = start(
        "rec_level=<font=ft1_14><color=0,0,0><align=left>Level <par1>, <par2> xp<font=ft1_14><color=0,0,0><align=left>\r\n"
        "rec_slot_ponts=<font=ft1_15><color=255,215,54><shadow=on>Score <par1>\r\n"
        "rec_difficult=<font=ft1_14><color=0,0,0><align=left>Difficulty <par1>\r\n"
        "rec_date=Day <par1>\r\nrec_enemy_killed=Killed <par1>\r\n",
        "heroclasses {\n2=Mage\n}\n");
    auto* endgame = dynamic_cast<game_form_endgame_c*>(ui.open_form_by_name("end_game"));
    ASSERT_NE(endgame, nullptr);
    auto* logo = dynamic_cast<gui_picture_c*>(endgame->find_control("logo_qx"));
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->texture_name(), "wallpaper_qxlogo_eng.png");
    EXPECT_EQ(dynamic_cast<gui_text_c*>(endgame->find_control("text_1"))->label(), u"load_screen_tips_55");

    // The record is built by hand and handed to show_summary, so each line can be checked against
    // a known value without going through the records table. Class 2 is looked up in heroclasses
    // and gives "Mage".
    game_record_s record;
    record.hero_name = u"Ann";
    record.hero_class = 2;
    record.hero_level = 7;
    record.hero_experience = 1234;
    record.score = 99;
    record.game_difficult = 3;
    record.game_over_date = 40;
    record.enemy_units_killed = 500;
    record.own_units_dead = 6;
    endgame->show_summary(record);
    const std::u16string screen = u"<font=ft1_16b><color=255,255,255><align=center>";
    EXPECT_EQ(text_of(endgame, "text_class"), u"<font=ft1_20><color=255,255,255><align=right>Mage");
    EXPECT_EQ(text_of(endgame, "text_heroname"), u"<font=ft1_20><color=255,255,255><align=left>Ann");
    EXPECT_EQ(text_of(endgame, "text_level"), screen + u"Level 7, 1234 xp" + screen);
    EXPECT_EQ(text_of(endgame, "text_score"), u"<font=ft1_16b><color=255,255,255><shadow=off>Score 99");
    EXPECT_EQ(text_of(endgame, "text_difficulty"), screen + u"Difficulty <label=rec_level_insane>");
    EXPECT_EQ(text_of(endgame, "text_days"), u"Day 40");
    EXPECT_EQ(text_of(endgame, "text_kills"), u"Killed 500");
    EXPECT_EQ(text_of(endgame, "text_losses"), u"");  // a missing label: an empty line

    // Difficulty 4 and a negative class leave their lines as they were.
    record.game_difficult = 4;
    record.hero_class = -1;
    // The first summary has already filled both lines. Fresh marker texts are needed to tell "left
    // alone" from "written again with the same words" or "cleared".
    endgame->set_control_text("text_class", u"layout class");
    endgame->set_control_text("text_difficulty", u"layout difficulty");
    endgame->show_summary(record);
    EXPECT_EQ(text_of(endgame, "text_difficulty"), u"layout difficulty");
    EXPECT_EQ(text_of(endgame, "text_class"), u"layout class");
}

TEST_F(EndOfGame, ItShowsTheNewestGameOfTheRecordsTable) {
    const std::string labels = "rec_slot_ponts=Score <par1>\r\nrec_date=Day <par1>\r\nrec_body_count=Lost <par1>\r\n";
    // The newest game (type 2) is not the best: the screen shows it all the same.
    UI_Game_c& ui = start_records(
        "{\ntype=1\nhero_name=Old\nhero_picture=a.png\nhero_rank=900\ngame_over_date=3\n}\n"
        "{\ntype=2\nhero_name=New\nhero_picture=b.png\nhero_rank=50\ngame_over_date=40\n"
        "own_units_dead=6\nhero_class=-1\n}\n",
        labels);
    auto* endgame = dynamic_cast<game_form_endgame_c*>(ui.open_form_by_name("end_game"));
    ASSERT_NE(endgame, nullptr);
    // Rows are ordered by score, so the game with 900 points is row 0 and the newest one with 50
    // points is row 1. The selected row, not the first one, is what the screen shows.
    EXPECT_EQ(ui.records_table.selslot, 1);
    EXPECT_EQ(text_of(endgame, "text_heroname"), u"<font=ft1_20><color=255,255,255><align=left>New");
    EXPECT_EQ(text_of(endgame, "text_score"), u"Score 50");
    EXPECT_EQ(text_of(endgame, "text_days"), u"Day 40");
    EXPECT_EQ(text_of(endgame, "text_losses"), u"Lost 6");
    EXPECT_EQ(text_of(endgame, "text_class"), u"");  // a negative class: the layout's text
}

TEST_F(EndOfGame, WithoutANewestGameOnlyTheLogoAndTheTipAreSet) {
    // Only earlier games: the table has no selected row.
    UI_Game_c& ui = start_records("{\ntype=1\nhero_name=Old\nhero_picture=a.png\nhero_rank=900\n}\n",
                                  "rec_slot_ponts=Score <par1>\r\nrec_date=Day <par1>\r\n",
                                  "heroclasses {\n0=Warrior\n}\n");
    auto* endgame = dynamic_cast<game_form_endgame_c*>(ui.open_form_by_name("end_game"));
    ASSERT_NE(endgame, nullptr);
    // No row has type 2, so nothing is selected and no summary is written. Class 0 is given the
    // name "Warrior" in the settings on purpose: a summary filled from an empty record of class 0
    // would put that word into text_class, and the loop below would catch it.
    EXPECT_EQ(ui.records_table.selslot, -1);
    EXPECT_EQ(dynamic_cast<gui_picture_c*>(endgame->find_control("logo_qx"))->texture_name(),
              "wallpaper_qxlogo_eng.png");
    EXPECT_EQ(dynamic_cast<gui_text_c*>(endgame->find_control("text_1"))->label(), u"load_screen_tips_55");
    for (const char* name : {"text_class", "text_heroname", "text_level", "text_score", "text_difficulty",
                             "text_days", "text_kills", "text_losses"})
        EXPECT_EQ(text_of(endgame, name), u"") << name;
}

// Takes the long way that a real key takes: the feed posts window messages, the drain hands them
// to the key listeners, and the UI is one of those listeners after ui.start(). Calling on_input
// directly would skip all of that.
TEST_F(EndOfGame, AKeyFromTheFeedClosesTheScreen) {
    UI_Game_c& ui = start_records("", "");
    platform::InputFeed::instance().reset();
    platform::InputFeed::instance().addKeyboard(u"Keyboard");
    ui.start();  // joins the window's key lists
    ASSERT_NE(ui.open_form_by_name("end_game"), nullptr);
    // Runs the posted key messages as the window procedure does.
    auto drain = [] {
        platform::MSG msg{};
        while (platform::PeekMessageW(&msg, nullptr, 0, 0, platform::PM_REMOVE)) {
            zv::MessageData_s data{msg.message, msg.wParam, msg.lParam};
            // 0x0100 to 0x0105 is the Windows range from WM_KEYDOWN to WM_SYSKEYUP. Other messages
            // are taken from the queue and dropped, since this test has no use for them.
            if (msg.message >= 0x0100 && msg.message <= 0x0105) input::KeyMessageList().Call(&data);
        }
    };
    // Messages left from before are used up first, and the screen must still be open afterwards;
    // only then does its closing prove anything about the key fed next.
    drain();
    ASSERT_TRUE(ui.is_form_open("end_game"));
    platform::FeedKey(nullptr, 30, true);  // A
    drain();
    platform::FeedKey(nullptr, 30, false);
    drain();
    EXPECT_FALSE(ui.is_form_open("end_game"));
    // The feed and the message queue outlive this test, so they are emptied for whatever runs
    // next.
    platform::InputFeed::instance().reset();
    drain();
}

// Two ways lead out of this screen. The wallpaper button hides the controls, marks the leave as
// pending and lets the next tick change to the credits; b_cansel changes to them within the click
// itself.
TEST_F(EndOfGame, ButtonsLeadToTheCredits) {
    UI_Game_c& ui = start("credits1=x\r\n");
    auto* endgame = dynamic_cast<game_form_endgame_c*>(ui.open_form_by_name("end_game"));
    ASSERT_NE(endgame, nullptr);
    // The wallpaper: exactly the buttons and the question go; the credits
    // come at the next tick.
    EXPECT_TRUE(endgame->frame->handle_event(GUI_EVENT_CLICK, "b_post_wallpaper"));
    // These controls are hidden by alpha and not removed, so find_control still returns them and
    // can be followed directly.
    for (const char* name : {"b_post_wallpaper", "b_cansel", "text_question"})
        EXPECT_EQ(endgame->find_control(name)->alpha(), 0) << name;
    for (const char* name : {"text_1", "logo_qx", "text_heroname", "text_losses"})
        EXPECT_EQ(endgame->find_control(name)->alpha(), 255) << name;
    // Between click and tick the form is still on the stack, now without its buttons. A change
    // that opened the credits straight from the click would fail on the next two lines.
    EXPECT_TRUE(endgame->leave_pending());
    EXPECT_TRUE(ui.is_form_open("end_game"));
    EXPECT_FALSE(ui.is_form_open("game_credits"));
    endgame->tick();
    EXPECT_EQ(stack_names(ui), std::vector<std::string>{"game_credits"});

    ui.close_form("game_credits");
    // The first form gave way to the credits, so its pointer must not be used any more; the screen
    // is opened anew and looked up again.
    endgame = dynamic_cast<game_form_endgame_c*>(ui.open_form_by_name("end_game"));
    ASSERT_NE(endgame, nullptr);
    EXPECT_TRUE(endgame->frame->handle_event(GUI_EVENT_CLICK, "b_cansel"));
    EXPECT_EQ(stack_names(ui), std::vector<std::string>{"game_credits"});
}

// ---- developer entry ---------------------------------------------------------------------------

// A session that records where games were sent.
struct travel_session_s final : session_port_c {
    bool goto_location(const char* name, std::unique_ptr<get_entry_point_c>) override {
        // A null name is stored as an empty string, because building a std::string from a null
        // pointer is undefined. The entry point is taken by value and ends with the call; the
        // tests look at the names alone.
        trips.emplace_back(name != nullptr ? name : "");
        return true;
    }
    std::vector<std::string> trips;
};

// Adds a small world of locations to the front screens. session.txt sorts them into categories,
// the empty .loc files make them exist, and travel() exchanges the core's session so that a
// started game leaves a name in a list and loads nothing.
class DeveloperEntry : public FrontScreens {
protected:
    void SetUp() override {
        FrontScreens::SetUp();
        // The counter of the loading frames is shared by all forms of this class. A count left
        // over from another test would make the location be taken after fewer frames than
        // expected.
        game_form_deventry_c::wait_counter() = 0;
    }
    void TearDown() override {
        // Only start_entry brings the frame module up, so it is shut down only if it runs, and
        // before the base class takes the rest down.
        if (ModuleFrames_c::get()->IsInitialized()) ModuleFrames_c::get()->Shutdown();
        FrontScreens::TearDown();
    }
    UI_Game_c& start_entry(const std::string& layout_text) {
        add("dentry.txt", layout_text);
        // Each name covers one case: w has a map and an arena, d has one map, and x has nothing
        // and must not be listed. loose.map.loc appears in neither section, so it lands under
        // UNCATEGORIZED with the name "loose".
        add("session.txt", "cats {\nw=Woods\nd=Desert\nx=Unused\n}\nmaps {\nmap01=w\nmap02=d\n}\narenas {\narena01=w\n}\n");
        for (const char* loc : {"map01.loc", "map02.loc", "arena01.loc", "loose.map.loc"}) add(loc, "");
        // map01 alone has a label, so the others show "<no name>" in front of their name in
        // brackets.
        UI_Game_c& ui = start("map01=First map\r\n", "");
        EXPECT_TRUE(ModuleFrames_c::get()->Initialize());
        return ui;
    }
    // The form finds its parts by these names, so the names matter and the order does not. Without
    // "cats" the form cannot be built, which the last test of this group uses.
    static std::string entry_layout() {
        return "frame_begin\n"
               "frame_object_begin list_text\nframe_object_name cats\nframe_object_end\n"
               "frame_object_begin list_text\nframe_object_name locations\nframe_object_end\n"
               "frame_object_begin picture\nframe_object_name run\nframe_object_end\n"
               "frame_object_begin picture\nframe_object_name loading\nframe_object_end\n"
               "frame_end\n";
    }
    // The core's session becomes one that records where games were sent.
    travel_session_s* travel() {
        auto made = std::make_unique<travel_session_s>();
        // The raw pointer is taken before the move, since made is empty afterwards. The core owns
        // the session, so the pointer is good as long as the core keeps this session.
        travel_session_s* session = made.get();
        core->session = std::move(made);
        return session;
    }
    game_form_deventry_c* open_entry(UI_Game_c& ui) {
        return dynamic_cast<game_form_deventry_c*>(ui.open_form_by_name("dentry"));
    }
    // Turns each row into "text/value", so one comparison checks the order, the shown text and the
    // number behind it.
    static std::vector<std::string> lines(const FrameTextList_c& list) {
        std::vector<std::string> out;
        for (std::int32_t i = 0; i < list.get_line_count(); ++i)
            out.push_back(std::string(list.line(i).text) + "/" + std::to_string(list.line(i).value));
        return out;
    }
};


// Control moves in two steps: the frame's update() counts the frames and settles the location, and
// the form's tick() sees a settled location and starts the game. The test drives both by hand to
// check that neither does the other's work.
TEST_F(DeveloperEntry, ListsCategoriesAndLocationsAndStartsInTheChosenOne) {
    UI_Game_c& ui = start_entry(entry_layout());
    travel_session_s* session = travel();
    game_form_deventry_c* entry = open_entry(ui);
    ASSERT_NE(entry, nullptr);
    game_form_deventry_c::fr_c* frame = entry->entry_frame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(lines(frame->cats()), (std::vector<std::string>{"Woods/0", "Desert/0", "UNCATEGORIZED/0"}));
    EXPECT_TRUE(lines(frame->locations()).empty());
    EXPECT_EQ(frame->run().alpha(), 0);
    EXPECT_EQ(frame->loading().alpha(), 0);

    // A category lists its maps, then its arenas, with their display names.
    frame->cats().select_line(0, false);
    // select_line only marks the line; the click is what makes the form read the selection and
    // fill the second list, so both calls are needed each time.
    EXPECT_TRUE(frame->on_click("cats"));
    // The value behind a line counts through the joined list: the map gets 0 and the arena, which
    // follows it, gets 1.
    EXPECT_EQ(lines(frame->locations()),
              (std::vector<std::string>{"First map (map01)/0", "<no name> (arena01)/1"}));
    frame->cats().select_line(2, false);
    EXPECT_TRUE(frame->on_click("cats"));
    EXPECT_EQ(lines(frame->locations()), (std::vector<std::string>{"<no name> (loose)/0"}));

    // "run" shows once a location is chosen; any click hides it.
    frame->cats().select_line(0, false);
    frame->on_click("cats");
    // Filling the list again takes the chosen location away, so "run" has to stay hidden until a
    // line of the new list is clicked.
    EXPECT_EQ(frame->run().alpha(), 0);
    frame->locations().select_line(1, false);
    EXPECT_TRUE(frame->on_click("locations"));
    EXPECT_EQ(frame->run().alpha(), 255);
    EXPECT_FALSE(frame->on_click("empty_area"));
    EXPECT_EQ(frame->run().alpha(), 0);
    // Clicked while hidden it does nothing.
    EXPECT_FALSE(frame->on_click("run"));
    EXPECT_EQ(frame->loading().alpha(), 0);
    frame->on_click("locations");
    // on_click returns false for "run" whether it acted or not. Only the two alpha values tell
    // this click from the one on the hidden button above, which left "loading" at 0.
    EXPECT_FALSE(frame->on_click("run"));
    EXPECT_EQ(frame->run().alpha(), 0);
    EXPECT_EQ(frame->loading().alpha(), 255);

    // Ten frames of "loading", then the location is taken; the next tick
    // starts the game there with the default settings.
    for (int i = 0; i < game_form_deventry_c::kLoadingFrames; ++i) {
        // The count must be used up completely first: after kLoadingFrames updates the location is
        // still empty, and the one update after the loop sets it.
        frame->update(0.016);
        EXPECT_TRUE(entry->chosen_location().empty()) << i;
    }
    // A tick without a chosen location must not start anything, even though "loading" is already
    // on the screen.
    entry->tick();
    EXPECT_TRUE(session->trips.empty());
    frame->update(0.016);
    EXPECT_EQ(entry->chosen_location(), "arena01");
    // Changing the name just before the start proves that the tick puts the start parameters back
    // to their defaults and does not merely leave them untouched.
    ui.start_params.hero_name = u"Changed";
    entry->tick();
    EXPECT_EQ(session->trips, std::vector<std::string>{"arena01"});
    EXPECT_EQ(ui.start_params.hero_name, hero_start_params_s{}.hero_name);
    EXPECT_EQ(ui.draw_skip, 10);
    // The new game replaced the front-end forms, this one with them.
    EXPECT_FALSE(ui.is_form_open("dentry"));
}

// A location's label is found whatever case its name is written in; without
// the label the text is left as it was.
TEST_F(DeveloperEntry, LocationLabelsAreFoundByTheLowerCasedName) {
    // The UI is started for its labels alone: map01 has one and map02 has none. That gives both
    // outcomes for the narrow and the wide version of the lookup.
    start_entry(entry_layout());
    struct case_s {
        const char* name;
        bool found;
        const char16_t* text;
    };
    for (const case_s& c : {case_s{"map01", true, u"First map"}, case_s{"MAP01", true, u"First map"},
                            case_s{"Map01", true, u"First map"}, case_s{"map02", false, u"kept"},
                            case_s{"", false, u"kept"}}) {
        SCOPED_TRACE(c.name);
        // Both texts start as "kept", so a lookup that clears its output before it fails would be
        // noticed.
        std::u16string narrow_text = u"kept", wide_text = u"kept";
        EXPECT_EQ(label_text_of_cname(c.name, narrow_text), c.found);
        EXPECT_EQ(narrow_text, c.text);
        EXPECT_EQ(label_text_of_name(ui_shell::widen(c.name).c_str(), wide_text), c.found);
        EXPECT_EQ(wide_text, c.text);
    }
    std::u16string untouched = u"kept";
    // A null name counts as not found and must leave the text alone, like the empty name in the
    // table above.
    EXPECT_FALSE(label_text_of_cname(nullptr, untouched));
    EXPECT_EQ(untouched, u"kept");
}

TEST_F(DeveloperEntry, APendingStartLocationStartsAtOnceAndEscapeCloses) {
    UI_Game_c& ui = start_entry(entry_layout());
    travel_session_s* session = travel();
    game_form_deventry_c* entry = open_entry(ui);
    ASSERT_NE(entry, nullptr);
    // A location set this way skips the lists and the loading frames: one update switches the
    // frame off, and the next tick starts the game.
    entry->set_start_save("map02");
    entry->entry_frame()->update(0.016);
    EXPECT_EQ(entry->entry_frame()->flags(), 0u);  // switched off: no list work
    entry->tick();
    EXPECT_EQ(session->trips, std::vector<std::string>{"map02"});
    EXPECT_FALSE(ui.is_form_open("dentry"));

    // Escape (scan code 1) closes it through the feed; other keys pass.
    entry = open_entry(ui);
    ASSERT_NE(entry, nullptr);
    // The pending location belongs to the form that was closed. If the new form took it over,
    // opening the developer entry again would start the same game at once.
    EXPECT_FALSE(entry->pending_start().has_value());
    // False means that the form does not use the key and others may have it. The release of Escape
    // counts as such a key too; only its press closes the form.
    EXPECT_FALSE(entry->input(true, 65, 30));
    EXPECT_FALSE(entry->input(false, 27, 1));
    EXPECT_TRUE(ui.on_input(true, 27, 1));
    EXPECT_FALSE(ui.is_form_open("dentry"));
}

TEST_F(DeveloperEntry, ALayoutWithoutItsListsIsFatal) {
    UI_Game_c& ui = start_entry("frame_begin\nframe_object_begin picture\nframe_object_name run\nframe_object_end\nframe_end\n");
    // EXPECT_DEATH runs the statement in a child process, so the fatal error does not end the test
    // program. The expected text is a regular expression, hence the escaped brackets, with the
    // backslash doubled for the C++ string.
    EXPECT_DEATH(ui.open_form_by_name("dentry"), "UI: Frame object \\[cats\\] not found");
}

}  // namespace
}  // namespace uitest

namespace uitest {
namespace {

// ---- new achievement --------------------------------------------------------------------------

class heard_listener_c final : public gui_listener_c {
public:
    // Keeps a reference to the caller's counter. The listener is handed over to a processor and
    // may live as long as that does, so the counter has to outlive both.
    explicit heard_listener_c(int& count) : count_(count) {}
    bool answer() override {
        ++count_;
        return false;
    }

private:
    int& count_;
};

// The real processor, its events written down.
class recording_achievement_c final : public new_achievement_processing_c {
public:
    using new_achievement_processing_c::new_achievement_processing_c;
    bool event(game_form_c&, form_event_t event, const char* control) override {
        // Writes the event's number and the control as one string, so a click that the dialog
        // passes on reads "14 b_cancel". True reports the event as handled, and the real
        // processing is not run.
        events.push_back(std::to_string(event) + " " + control);
        return true;
    }
    std::vector<std::string> events;
};

class NewAchievement : public FrontScreens {
protected:
    // "post_achievement" is in the list here and not in the one of Posting. The publish buttons
    // can therefore open it without a post.txt, a browser page or a server.
    std::vector<const char*> probe_kinds() const override { return {"map", "dialog", "post_achievement"}; }
    UI_Game_c& start_dialog() {
        // Both b_cansel and b_cancel are laid out, since the dialog has to treat them differently:
        // the first closes it and the second goes to the processor.
        add("na.txt", layout({{"picture", "achievement_ico"}, {"button", "b_cansel"}, {"button", "b_cancel"},
                              {"button", "b_publish_fb"}, {"button", "b_publish_tw"}, {"button", "b_publish_vk"}}));
        return start("", "");
    }
    game_form_new_achievement_c* open_dialog(UI_Game_c& ui, recording_achievement_c*& processor) {
        processor = new recording_achievement_c(1, "titul_knight", std::make_unique<heard_listener_c>(heard));
        ui.register_info_container("nap", processor);
        // The UI took its own hold on the processor when it was registered, so the test gives up
        // the one it got from new. The order matters: released first, the object would be gone
        // before the UI could take it.
        processor->release();
        ui.open_form(processor, 0, "new_achievement", "");
        return dynamic_cast<game_form_new_achievement_c*>(ui.find_form("new_achievement"));
    }
    int heard = 0;
};

TEST_F(NewAchievement, PublishButtonsOpenThePostingScreenAndOnlyCanselCloses) {
    UI_Game_c& ui = start_dialog();
    recording_achievement_c* processor = nullptr;
    game_form_new_achievement_c* dialog = open_dialog(ui, processor);
    ASSERT_NE(dialog, nullptr);
    EXPECT_NE(ui.pause_flags & kAchievementPause, 0u);

    // Escape and Enter are taken and close nothing.
    EXPECT_TRUE(ui.on_input(true, 27, 1));
    EXPECT_TRUE(ui.on_input(true, 13, 28));
    EXPECT_TRUE(ui.is_form_open("new_achievement"));

    // Each publish button: a posting processor for its network as "pap"
    // (a later one replacing the earlier), the posting screen above.
    const char* buttons[] = {"b_publish_fb", "b_publish_tw", "b_publish_vk"};
    // Remembers the processor of the round before, so each round can show that "pap" was replaced
    // and not reused.
    interface_info_container_c* previous = nullptr;
    for (std::int32_t network = 0; network < 3; ++network) {
        EXPECT_TRUE(dialog->frame->handle_event(GUI_EVENT_CLICK, buttons[network]));
        auto* posting = dynamic_cast<post_achievement_processing_c*>(ui.find_info_container("pap"));
        ASSERT_NE(posting, nullptr) << network;
        EXPECT_NE(posting, previous);
        previous = posting;
        EXPECT_EQ(posting->network(), network);
        EXPECT_EQ(posting->kind(), 1);
        EXPECT_EQ(posting->subject(), "titul_knight");
        EXPECT_EQ(posting->source(), processor);
        EXPECT_EQ(stack_names(ui), (std::vector<std::string>{"new_achievement", "post_achievement"}));
        // Closed in each round, so the next button again starts with the dialog on top and the
        // expected stack is the same three times.
        ui.close_form("post_achievement");
    }
    // "b_cancel" is not the dialog's: the processor gets it.
    EXPECT_TRUE(dialog->frame->handle_event(GUI_EVENT_CLICK, "b_cancel"));
    EXPECT_EQ(processor->events, std::vector<std::string>{"14 b_cancel"});
    EXPECT_TRUE(ui.is_form_open("new_achievement"));
    // A click that is passed on to the processor must not count as an answer; the listener hears
    // only the closing by b_cansel.
    EXPECT_EQ(heard, 0);

    // open_dialog opens the form directly, so the bit is set by hand here. Without that, the check
    // that closing clears it would hold in any case.
    ui.set_flag_bits(game_form_new_achievement_c::kDialogShowingBit, true);
    EXPECT_TRUE(dialog->frame->handle_event(GUI_EVENT_CLICK, "b_cansel"));
    EXPECT_EQ(heard, 1);
    EXPECT_FALSE(ui.is_form_open("new_achievement"));
    EXPECT_EQ(ui.flags() & game_form_new_achievement_c::kDialogShowingBit, 0u);
    EXPECT_EQ(ui.pause_flags & kAchievementPause, 0u);
}

TEST_F(NewAchievement, TheGameUiOpensTheDialogWithItsProcessorAsNap) {
    UI_Game_c& ui = start_dialog();
    // This call builds the processor, registers it and opens the dialog in one go, where
    // open_dialog above does the three steps by hand.
    ui.show_new_achievement(2, "", std::make_unique<heard_listener_c>(heard));
    auto* dialog = dynamic_cast<game_form_new_achievement_c*>(ui.find_form("new_achievement"));
    ASSERT_NE(dialog, nullptr);
    auto* processor = dynamic_cast<new_achievement_processing_c*>(ui.find_info_container("nap"));
    ASSERT_NE(processor, nullptr);
    EXPECT_EQ(dialog->achievement(), processor);
    EXPECT_EQ(processor->kind(), 2);
    EXPECT_TRUE(dialog->frame->handle_event(GUI_EVENT_CLICK, "b_cansel"));
    EXPECT_EQ(heard, 1);
}

TEST_F(NewAchievement, AnotherProcessorIsFatal) {
    UI_Game_c& ui = start_dialog();
    // The dialog needs the achievement's own processor type. With another one the conversion gives
    // null, and that is treated as fatal when the form opens, not later at the first click.
    EXPECT_DEATH(ui.open_form(new probe_processor_c, 0, "new_achievement", ""), "NULL pointer conversion");
}

// The dialog's four controls and the publish buttons after start, by mode.
class NewAchievementModes : public NewAchievement {
protected:
    // The program's services with Steam up or not.
    struct steam_services_c final : app_services_port_c {
        bool steam_available() const override { return up; }
        bool up = false;
    };
    void SetUp() override {
        NewAchievement::SetUp();
        set_app_services_port(&steam_);
    }
    void TearDown() override {
        // The port points at a member of this object, so it is withdrawn before the base class
        // shuts the UI down.
        set_app_services_port(nullptr);
        NewAchievement::TearDown();
    }
    steam_services_c steam_;
    UI_Game_c& start_full() {
        add("na.txt", layout({{"picture", "achievement_ico"}, {"simple_text", "achievement_description"},
                              {"simple_text", "achievement_unlocked"}, {"simple_text", "achievement_name"},
                              {"button", "b_cansel"}, {"button", "b_publish_fb"}, {"button", "b_publish_tw"},
                              {"button", "b_publish_vk"}}));
        // The pictures the modes and the publish buttons name.
        const std::string picture = share_picture_png();
        for (const char* name : {"fanfare_100x100.png", "endgame.png", "fb_normal_32.png", "tw_normal_32.png",
                                 "vk_normal_32.png"})
            add(name, picture);
        return start("", "");
    }
    static std::string share_picture_png() {
        std::ifstream in(std::string(ULM_SAMPLE_DIR) + "/sessions/base/interface/menu_item.png", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    game_form_new_achievement_c* open(UI_Game_c& ui, std::int32_t mode, const char* name) {
        // Closes the dialog of the call before, so each call returns a form built anew for its
        // mode and Steam state; an open one would still show the old settings.
        ui.close_form("new_achievement");
        ui.show_new_achievement(mode, name, std::make_unique<heard_listener_c>(heard));
        return dynamic_cast<game_form_new_achievement_c*>(ui.find_form("new_achievement"));
    }
    static std::u16string text_of(game_form_c* form, const char* name) {
        auto* text = dynamic_cast<gui_text_c*>(gui_frameobject_c::find_child(form->frame, name, false, nullptr));
        // "(missing)" keeps an absent control apart from one with an empty text. Inside this class
        // the function hides the free text_of above.
        return text != nullptr ? text->text() : u"(missing)";
    }
    static std::string icon_of(game_form_c* form) {
        auto* icon =
            dynamic_cast<gui_picture_c*>(gui_frameobject_c::find_child(form->frame, "achievement_ico", false, nullptr));
        return icon != nullptr ? icon->texture_name() : "(missing)";
    }
    static gui_button_c* button(game_form_c* form, const char* name) {
        return dynamic_cast<gui_button_c*>(gui_frameobject_c::find_child(form->frame, name, false, nullptr));
    }
};

TEST_F(NewAchievementModes, EachModeFillsItsLabels) {
    UI_Game_c& ui = start_full();
    // As laid out: what a mode without content leaves.
    game_form_new_achievement_c* laid_out = open(ui, 3, "anything");
    ASSERT_NE(laid_out, nullptr);
    // One text stands for all three labels in the rows without content, because layout() gives
    // none of the text controls a text of its own.
    const std::u16string plain = text_of(laid_out, "achievement_name");
    const std::string plain_icon = icon_of(laid_out);
    // Mode 1 builds its labels from the name, so "hero_titul_knight" gives
    // <label=hero_titul_knight_desc> for the description. Mode 2 has fixed labels and needs no
    // name. Modes 3 and 7, and mode 0 without a hero, change nothing, so the icon and texts must
    // equal those read from the plain dialog.
    struct case_s {
        std::int32_t mode;
        const char* name;
        std::string icon;
        std::u16string description, unlocked, title;
    } const cases[] = {
        {1, "hero_titul_knight", "fanfare_100x100.png",
         u"<label=achievement_description><label=hero_titul_knight_desc>", u"<label=titul_unlocked>",
         u"<label=achievement_name><label=hero_titul_knight>"},
        {2, "", "endgame.png", u"<label=achievement_description><label=end_game_win_description>",
         u"<label=end_gane_win>", u"<label=achievement_name><label=end_game_win_name>"},
        {3, "hero_titul_knight", plain_icon, plain, plain, plain},
        {7, "hero_titul_knight", plain_icon, plain, plain, plain},
        // No hero: an achievement leaves the layout as it is.
        {0, "achievement_winner_1", plain_icon, plain, plain, plain},
    };
    for (const case_s& c : cases) {
        game_form_new_achievement_c* dialog = open(ui, c.mode, c.name);
        ASSERT_NE(dialog, nullptr) << c.mode;
        EXPECT_EQ(icon_of(dialog), c.icon) << c.mode;
        EXPECT_EQ(text_of(dialog, "achievement_description"), c.description) << c.mode;
        EXPECT_EQ(text_of(dialog, "achievement_unlocked"), c.unlocked) << c.mode;
        EXPECT_EQ(text_of(dialog, "achievement_name"), c.title) << c.mode;
        // The pause is set in each mode, also where the dialog stays as it was laid out.
        EXPECT_NE(ui.pause_flags & kAchievementPause, 0u) << c.mode;
    }
    // A caller's buffer reused for the next title leaves the open dialog's
    // name alone.
    char buffer[32] = "hero_titul_knight";
    ui.show_new_achievement(1, buffer, std::make_unique<heard_listener_c>(heard));
    std::snprintf(buffer, sizeof buffer, "hero_titul_jester");
    auto* processor = dynamic_cast<new_achievement_processing_c*>(ui.find_info_container("nap"));
    ASSERT_NE(processor, nullptr);
    EXPECT_EQ(processor->subject(), "hero_titul_knight");
}

TEST_F(NewAchievementModes, PublishButtonsAreOfferedOnlyWithSteam) {
    UI_Game_c& ui = start_full();
    game_form_new_achievement_c* dialog = open(ui, 2, "");
    ASSERT_NE(dialog, nullptr);
    // Without Steam the buttons exist but are both disabled and invisible, so each of the two
    // states is checked for itself.
    for (const char* name : {"b_publish_fb", "b_publish_tw", "b_publish_vk"}) {
        gui_button_c* b = button(dialog, name);
        ASSERT_NE(b, nullptr) << name;
        EXPECT_EQ(b->state(), gui_button_c::STATE_DISABLED) << name;
        EXPECT_FALSE(b->visible()) << name;
    }
    // The dialog reads the Steam state when it opens. Changing the flag does not touch the open
    // one, so a new one is opened.
    steam_.up = true;
    dialog = open(ui, 2, "");
    ASSERT_NE(dialog, nullptr);
    const char* codes[] = {"fb", "tw", "vk"};
    for (const char* code : codes) {
        gui_button_c* b = button(dialog, (std::string("b_publish_") + code).c_str());
        ASSERT_NE(b, nullptr) << code;
        EXPECT_NE(b->state(), gui_button_c::STATE_DISABLED) << code;
        EXPECT_TRUE(b->visible()) << code;
        EXPECT_EQ(b->picture(gui_button_c::STATE_NORMAL).texture_name(), std::string(code) + "_normal_32.png");
    }
}

// A book of our own with the refill the posting asks for.
class book_probe_c final : public form_custom_processing_c {
public:
    bool on_close(close_reason_e) override { return true; }
    void start(game_form_c&) override {}
    // Counting is all it does, so fills tells exactly how often the posting asked for a refill.
    void fill_pages() { ++fills; }
    int fills = 0;
};

TEST_F(NewAchievementModes, APostFromTheBookRefillsItAndThePauseIsOneBit) {
    UI_Game_c& ui = start_full();
    auto book = std::make_unique<book_probe_c>();
    // No dialog is behind this posting, so its source is null, and the book comes as a plain
    // pointer while the test goes on owning it. The last argument is the network, here 1.
    auto* from_book = new post_achievement_processing_c(0, "achievement_winner_1", book.get(), 1);
    EXPECT_TRUE(from_book->has_book());
    EXPECT_EQ(from_book->network(), 1);
    EXPECT_EQ(from_book->source(), nullptr);
    game_form_c form;
    from_book->start(form);
    EXPECT_EQ(from_book->form(), &form);
    EXPECT_NE(ui.pause_flags & kAchievementPause, 0u);
    // The form going (3) leaves the pause and the book alone.
    EXPECT_TRUE(from_book->on_close(close_destroyed));
    EXPECT_NE(ui.pause_flags & kAchievementPause, 0u);
    EXPECT_EQ(book->fills, 0);
    // A close with close_ok, unlike close_destroyed before it, clears the pause and refills the
    // book once. If both refilled, a form that closes and is then destroyed would do the work
    // twice.
    EXPECT_TRUE(from_book->on_close(close_ok));
    EXPECT_EQ(ui.pause_flags & kAchievementPause, 0u);
    EXPECT_EQ(book->fills, 1);
    from_book->refresh_book();
    EXPECT_EQ(book->fills, 2);
    // The processor must notice that the book is gone: the next refresh and the next close then do
    // nothing to it. Here the book ends before the posting does.
    book.reset();  // the book gone: nothing to refill, nothing touched
    from_book->refresh_book();
    EXPECT_TRUE(from_book->on_close(close_ok));
    from_book->release();

    // From the dialog: no book. Its close clears the one pause bit though
    // the dialog is still open.
    game_form_new_achievement_c* dialog = open(ui, 1, "hero_titul_knight");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->frame->handle_event(GUI_EVENT_CLICK, "b_publish_fb"));
    auto* posting = dynamic_cast<post_achievement_processing_c*>(ui.find_info_container("pap"));
    ASSERT_NE(posting, nullptr);
    EXPECT_FALSE(posting->has_book());
    EXPECT_NE(ui.pause_flags & kAchievementPause, 0u);
    // What the posting form passes when it goes (its own close, then 3).
    EXPECT_TRUE(posting->on_close(close_ok));
    // Closing the form afterwards must not bring the pause back. The dialog and the posting set
    // the same bit and nothing counts the holders, so the first regular close ends the pause for
    // both.
    ui.close_form("post_achievement");
    EXPECT_TRUE(ui.is_form_open("new_achievement"));
    EXPECT_EQ(ui.pause_flags & kAchievementPause, 0u);
}

}  // namespace
}  // namespace uitest

namespace uitest {
namespace {

// ---- posting screen ---------------------------------------------------------------------------

class fake_page_c final : public embedded_page_c {
public:
    // The log belongs to the port and not to the page, so a test can still read the final "close"
    // after the page has been destroyed.
    explicit fake_page_c(std::vector<std::string>& log) : log_(log) {}
    void set_view_size(int width, int height) override {
        log_.push_back("size " + std::to_string(width) + "x" + std::to_string(height));
    }
    void post_form(const std::string& address, const std::string& body) override {
        log_.push_back("post " + address + " " + body);
    }
    void stop_load() override { log_.push_back("stop"); }
    void close() override { log_.push_back("close"); }
    void send_mouse_down(int button, int x, int y) override {
        log_.push_back("down " + std::to_string(button) + " " + std::to_string(x) + " " + std::to_string(y));
    }
    void send_mouse_up(int button, int x, int y) override {
        log_.push_back("up " + std::to_string(button) + " " + std::to_string(x) + " " + std::to_string(y));
    }
    void send_mouse_move(int x, int y) override {
        log_.push_back("move " + std::to_string(x) + " " + std::to_string(y));
    }
    void send_mouse_wheel(int x, int y, int delta_x, int delta_y) override {
        log_.push_back("wheel " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(delta_x) + " " +
                       std::to_string(delta_y));
    }
    void send_key_event(int kind, bool system, bool ime, int key_code, int modifiers) override {
        // One line holds kind, system flag, IME flag, key code and modifiers in this order. The
        // input tests compare these lines by their beginning, so changing the order breaks them.
        log_.push_back("key " + std::to_string(kind) + " " + (system ? "1" : "0") + " " + (ime ? "1" : "0") + " " +
                       std::to_string(key_code) + " " + std::to_string(modifiers));
    }

private:
    std::vector<std::string>& log_;
};

// Stands in for the program's services: it hands out fake pages, and through events it lets a test
// play the browser's part and report page_created, page_redirected or page_answered itself.
class page_port_c final : public app_services_port_c {
public:
    std::string steam_user_id() const override { return "76561197960287930"; }
    std::unique_ptr<embedded_page_c> create_page(embedded_page_events_c& made_for) override {
        // Noted before the no_browser check, so the receiver is known even if no page is made. The
        // pointer is good only while the screen that asked for the page exists.
        events = &made_for;
        if (no_browser) return nullptr;
        return std::make_unique<fake_page_c>(log);
    }
    embedded_page_events_c* events = nullptr;
    bool no_browser = false;  // the framework cannot make one
    std::vector<std::string> log;
};

class Posting : public FrontScreens {
protected:
    std::vector<const char*> probe_kinds() const override { return {"map", "dialog", "mb"}; }
    // The browser framework and the local server start before the port is set, and no screen is
    // open yet. A port number above zero shows that the server came up and can be addressed.
    void SetUp() override {
        FrontScreens::SetUp();
        folder_ = root.at("cef");
        std::filesystem::create_directories(folder_);
        platform::CefSettings settings;
        settings.size = platform::kCefSettingsSize;
        settings.cache_path = platform::toUtf16(folder_);
        settings.log_file = platform::toUtf16(folder_ + "/browser.log");
        ASSERT_TRUE(platform::CefInitialize(settings, nullptr));
        server = std::make_unique<share_test::python_server_c>(folder_ + "/posted.txt");
        ASSERT_GT(server->port(), 0);
        set_app_services_port(&port);
    }
    // Goes back in the opposite order: first no more pages can be asked for, then the framework
    // stops, then the server goes, and the UI comes last.
    void TearDown() override {
        set_app_services_port(nullptr);
        platform::CefShutdown();
        server.reset();
        FrontScreens::TearDown();
    }
    // The mode picks the address on the local server and with it the kind of answer. An empty mode
    // leaves the share address empty, which is the case without any address. A layout given here
    // replaces the plain one with the three controls.
    UI_Game_c& start_posting(const std::string& mode, const std::string& post_layout = "") {
        add("post.txt", !post_layout.empty() ? post_layout
                                             : layout({{"picture", "browser"}, {"button", "b_leave"}, {"button", "b_ok"}}));
        coretest::copy(app->share_address, sizeof app->share_address, mode.empty() ? "" : server->address(mode).c_str());
        coretest::copy(app->share_signature, sizeof app->share_signature, "sig-42");
        return start("", "");
    }
    game_form_post_achievement_c* open_posting(UI_Game_c& ui, std::int32_t kind = 0) {
        auto* posting = new post_achievement_processing_c(kind, "medal_x", nullptr, 1);
        ui.register_info_container("pap", posting);
        // As with the dialog's processor, the UI holds it after the registration, so the test's
        // own hold is dropped before the form opens.
        posting->release();
        ui.open_form(posting, 0, "post_achievement", "");
        return dynamic_cast<game_form_post_achievement_c*>(ui.find_form("post_achievement"));
    }
    // Ticks the screen (each tick one pass of the framework's loop) until it
    // has closed; the wait only guards against a hang.
    bool tick_until_closed(UI_Game_c& ui) {
        // The form is looked up again in each pass, because a tick may close it and leave an old
        // pointer behind. Two things end a wait without result: 200 passes, or ten seconds in
        // which no work arrives.
        for (int i = 0; i < 200 && ui.is_form_open("post_achievement"); ++i) {
            if (!platform::browser_seam::waitForWork(10000)) break;
            ui.find_form("post_achievement")->tick();
        }
        return !ui.is_form_open("post_achievement");
    }
    static std::u16string box_text(UI_Game_c& ui) {
        game_form_c* box = ui.find_form("message_box");
        auto* processor = box != nullptr ? dynamic_cast<mb_processing_c*>(box->processor()) : nullptr;
        // The marker tells "no box open" from a box with an empty text.
        return processor != nullptr ? processor->text() : u"<no box>";
    }
    page_port_c port;
    std::unique_ptr<share_test::python_server_c> server;
    std::string folder_;
};

TEST_F(Posting, TheFirstRequestWaitsForThePageAndItsAnswerClosesTheScreen) {
    struct case_s {
        const char* mode;
        const char16_t* box;
    };
    for (const case_s& c : {case_s{"ok", u"<label=achievement_posted_success>"},
                            case_s{"lower", u"<label=achievement_posted_fail>"}}) {
        UI_Game_c& ui = start_posting(c.mode);
        game_form_post_achievement_c* screen = open_posting(ui);
        ASSERT_NE(screen, nullptr) << c.mode;
        EXPECT_NE(ui.pause_flags & kAchievementPause, 0u);
        ASSERT_NE(port.events, nullptr);
        EXPECT_TRUE(server->posted().empty());  // nothing before the page exists
        // The fake page does not report itself. This call plays the browser's message that the
        // page is ready, and it sets off the first request.
        port.events->page_created();
        ASSERT_TRUE(tick_until_closed(ui)) << c.mode;
        EXPECT_EQ(box_text(ui), c.box) << c.mode;
        ASSERT_EQ(server->posted().size(), 1u);
        EXPECT_EQ(server->posted()[0].fields[0], (std::pair<std::string, std::string>{"action", "achievement"}));
        EXPECT_EQ(server->posted()[0].fields[1].second, "76561197960287930");
        EXPECT_EQ(port.log.back(), "close");
        EXPECT_EQ(ui.pause_flags & kAchievementPause, 0u);
        // Ends the program's core inside the loop, so the second mode gets a fresh UI without a
        // second SetUp.
        core->Shutdown();
        // The server writes its requests to this file. Left in place, the request of the first
        // mode would be counted again and the second would find two instead of one.
        std::filesystem::remove(folder_ + "/posted.txt");
        // The new value is put into the same object, so the address given to the services stays
        // right, while the log and the pointer to the closed screen are gone.
        port = page_port_c{};
    }
}

TEST_F(Posting, TheAuthorisationReturnSendsTheTokenAndLeavingCancels) {
    UI_Game_c& ui = start_posting("none");
    game_form_post_achievement_c* screen = open_posting(ui, 2);
    ASSERT_NE(screen, nullptr);
    port.events->page_created();
    // Unlike tick_until_closed, this waits for a number of requests, because with the mode "none"
    // the screen stays open and its pointer can be kept.
    auto posted_reach = [&](std::size_t n) {
        for (int i = 0; i < 200 && server->posted().size() < n; ++i) {
            if (!platform::browser_seam::waitForWork(10000)) break;
            screen->tick();
        }
        return server->posted().size() >= n;
    };
    ASSERT_TRUE(posted_reach(1));
    // An address without "/blank.html#" is ignored.
    port.events->page_redirected("https://net.example/other.html#access_token=X&user_id=Y");
    port.events->page_redirected("https://net.example/blank.html#access_token=T&user_id=U");
    EXPECT_NE(std::find(port.log.begin(), port.log.end(), "stop"), port.log.end());
    ASSERT_TRUE(posted_reach(2));
    const auto posted = server->posted();
    // Exactly two: the first request and the one with the token. The other address, which also
    // carried a token, must not have caused a third.
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[1].fields[0].second, "endgame");
    // The parts behind the "#" are taken by name and sent along: access_token=T and user_id=U turn
    // up as fields of their own next to is_vk.
    EXPECT_EQ(posted[1].fields[5], (std::pair<std::string, std::string>{"is_vk", "true"}));
    EXPECT_EQ(posted[1].fields[6], (std::pair<std::string, std::string>{"access_token", "T"}));
    EXPECT_EQ(posted[1].fields[7], (std::pair<std::string, std::string>{"user_id", "U"}));
    // The page's own answer counts as well; without one nothing shows.
    port.events->page_answered("");
    EXPECT_TRUE(ui.is_form_open("post_achievement"));
    // Leaving cancels; later notifications do nothing.
    EXPECT_TRUE(screen->frame->handle_event(GUI_EVENT_CLICK, "b_leave"));
    EXPECT_FALSE(ui.is_form_open("post_achievement"));
    EXPECT_FALSE(ui.is_form_open("message_box"));
    // Gives the framework up to five more passes, so a request still under way could report back.
    // The box must stay away even then, since the screen that asked has gone.
    for (int i = 0; i < 5 && platform::browser_seam::waitForWork(10000); ++i) platform::CefDoMessageLoopWork();
    EXPECT_FALSE(ui.is_form_open("message_box"));
}

TEST_F(Posting, LeavingBeforeThePageExistsSendsNothingAndNoAddressFails) {
    UI_Game_c& ui = start_posting("ok");
    ASSERT_NE(open_posting(ui), nullptr);
    // Escape arrives while the page has not reported ready, so there is no request to stop: the
    // log holds the one "close" and the server saw nothing.
    EXPECT_TRUE(ui.on_input(true, 27, 1));
    EXPECT_FALSE(ui.is_form_open("post_achievement"));
    EXPECT_TRUE(server->posted().empty());
    EXPECT_EQ(port.log, std::vector<std::string>{"close"});
    core->Shutdown();

    port = page_port_c{};
    UI_Game_c& again = start_posting("");
    ASSERT_NE(open_posting(again), nullptr);
    port.events->page_created();
    // No tick was needed. With an empty address the failure is known as soon as the page is ready,
    // so the screen closes within that call and the box is there at once.
    EXPECT_FALSE(again.is_form_open("post_achievement"));
    EXPECT_EQ(box_text(again), u"<label=achievement_posted_fail>");
}

// The page's input as the player gives it: pointer, buttons, wheel and keys
// only through the one input feed, then what the program's loop does with
// them (the window procedure's listener walk for the posted messages, the
// input drivers' new frame, the forwarder dialog given the merged state).
// The window has two pixels a GUI unit, so the page's pixel is the GUI
// point less the frame's and the "browser" control's positions.
class PostingInput : public Posting {
protected:
    void SetUp() override {
        Posting::SetUp();
        std::ifstream in(std::string(ULM_SAMPLE_DIR) + "/sessions/base/interface/start_qxlogo_eng.png",
                         std::ios::binary);
        add("raw800x600.png", std::string(std::istreambuf_iterator<char>(in), {}));
    }
    void TearDown() override {
        // The forwarder goes before the manager it works with, and the pointer is cleared because
        // pass() looks at it: the last pass then only empties the message queue for the next test
        // and leaves the input layer, already shut down, alone.
        delete forwarder_;
        forwarder_ = nullptr;
        gameui::UIManager::destroy();
        input::Manager::shutdown();
        platform::InputFeed::instance().reset();
        pass();
        Posting::TearDown();
    }
    // The screen open over a 2048 x 1536 window, the feed and the engine's
    // input layer started. The centring moves the layout's objects.
    game_form_post_achievement_c* open_with_input() {
        // The names of the controls are those of the plain layout, but with positions and sizes
        // that leave a page area large enough to point into.
        UI_Game_c& ui = start_posting("none", "gui_begin 1024 768\n" +
                                                  layout_object("picture", "browser", 40, 30, 500, 300) +
                                                  layout_object("button", "b_leave", 40, 400, 100, 30) +
                                                  layout_object("button", "b_ok", 200, 400, 100, 30) + "gui_end\n");
        // This has to follow start_posting, since start() sets the 1024 screen. 2048 window pixels
        // over 1024 units give the factor 2 that window_point uses.
        use_screen(2048, 1536);
        game_form_post_achievement_c* screen = open_posting(ui);
        platform::InputFeed& feed = platform::InputFeed::instance();
        // The devices are added before the input manager starts, so that it finds a keyboard and a
        // mouse when it looks for them.
        feed.reset();
        feed.addKeyboard(u"Keyboard");
        feed.addMouse(u"Mouse", 3);
        feed.setClientSize(2048, 1536);
        EXPECT_TRUE(input::Manager::init());
        gameui::UIManager::create();
        forwarder_ = new gameui::UIForwarder();
        // Takes up what the start itself has put into the queue; a test then clears the log and
        // sees its own input only.
        pass();
        return screen;
    }
    // One pass of the program's loop over what the feed holds.
    void pass() {
        platform::MSG msg{};
        while (platform::PeekMessageW(&msg, nullptr, 0, 0, platform::PM_REMOVE)) {
            zv::WindowMessage message{msg.hwnd, msg.message, msg.wParam, msg.lParam};
            platform::LRESULT result = 0;
            zv::IWindowMsg::dispatch(&message, &result);
        }
        // Without the forwarder there is nobody to give the state to, so the pass ends once the
        // messages are handled. This is how TearDown and the moments before the setup is complete
        // use it.
        if (forwarder_ == nullptr) return;
        // The drivers must take their new frame before the state is read, or the forwarder would
        // get the state of the frame before.
        zv::INewFrame::notifyAll();
        forwarder_->onKey(input::Manager::getState());
    }
    // The window pixel of the page's pixel (x, y).
    static std::pair<platform::LONG, platform::LONG> window_point(game_form_post_achievement_c& screen, int x, int y) {
        const gui_frameobject_c* browser = screen.find_control("browser");
        const Frame_c* frame = screen.get_frame();
        // The reverse of what the screen does with the pointer. With the frame at x = 0 and the
        // control at x = 100, page pixel 30 lies at window pixel 2 * (0 + 100 + 30) = 260.
        // Negative values give points left of or above the page.
        return {static_cast<platform::LONG>(2 * (frame->x + browser->x + static_cast<float>(x))),
                static_cast<platform::LONG>(2 * (frame->y + browser->y + static_cast<float>(y)))};
    }
    void point_at(game_form_post_achievement_c& screen, int x, int y) {
        const auto [wx, wy] = window_point(screen, x, y);
        // The feed wants the movement as well as the target, so the difference from the present
        // cursor is worked out first and both describe the same move.
        const platform::InputFeed::Point was = platform::InputFeed::instance().cursor();
        platform::FeedMouseMove(nullptr, wx - was.x, wy - was.y, wx, wy);
        pass();
    }
    // One pass after the press and one after the release. Fed together in a single frame, the two
    // changes could cancel each other out in the state that is read once a frame.
    void click(int button) {
        platform::FeedMouseButton(nullptr, button, true);
        pass();
        platform::FeedMouseButton(nullptr, button, false);
        pass();
    }
    gameui::UIForwarder* forwarder_ = nullptr;
};

TEST_F(PostingInput, ThePointerReachesThePageAtThePagesPixelOnItAndBesideIt) {
    game_form_post_achievement_c* screen = open_with_input();
    ASSERT_NE(screen, nullptr);
    // If centring left the control at 40, the test would also pass with a conversion that uses the
    // layout's position and not the real one.
    ASSERT_NE(screen->find_control("browser")->x, 40.0f);  // centring moved the page away from its layout place
    const gui_picture_c* picture = screen->post_frame()->page_picture();
    ASSERT_NE(picture, nullptr);
    const int page_w = static_cast<int>(picture->w), page_h = static_cast<int>(picture->h);
    // Makes sure that the point (30, 8) used below lies on the page.
    ASSERT_GT(page_w, 40);
    ASSERT_GT(page_h, 20);
    port.log.clear();

    point_at(*screen, 30, 8);
    click(0);
    click(1);
    // Nine entries: one move for the pointing and, for each of the four button changes, the change
    // followed by that frame's move. The move comes each frame, whether or not the pointer has
    // moved.
    EXPECT_EQ(port.log, (std::vector<std::string>{"move 30 8", "down 0 30 8", "move 30 8", "up 0 30 8", "move 30 8",
                                                  "down 1 30 8", "move 30 8", "up 1 30 8", "move 30 8"}));
    // The game UI still sees every button: the page takes none.
    port.log.clear();
    platform::FeedMouseButton(nullptr, 0, true);
    // pass() would drop the answer, so its last two steps are done by hand to see what
    // forward_input returns. False means that the page has not used the button up.
    zv::INewFrame::notifyAll();
    EXPECT_FALSE(gameui::UIManager::instance()->forward_input(input::Manager::getState()));
    platform::FeedMouseButton(nullptr, 0, false);
    // The release is passed on as well, so the button does not stay down in the checks that
    // follow.
    pass();
    port.log.clear();

    // The wheel, a notch forward and one back.
    platform::FeedMouseWheel(nullptr, 120);
    pass();
    platform::FeedMouseWheel(nullptr, -120);
    pass();
    // One notch of 120 reaches the page as 12 on the vertical axis, and the sign is kept. In a
    // wheel frame the move comes before the wheel entry.
    EXPECT_EQ(port.log, (std::vector<std::string>{"move 30 8", "wheel 30 8 0 12", "move 30 8", "wheel 30 8 0 -12"}));

    // Beside the page on each side and just past its far corner: the page
    // still gets the pointer, at its own pixel outside it.
    struct case_s {
        int x, y;
    };
    // Pixels on the page run from 0 to page_w - 1 and from 0 to page_h - 1. So -1 is the last
    // place outside on one side, and page_w or page_h the first on the other; an error of one
    // pixel in the conversion would show here.
    for (const case_s& c : {case_s{-1, 8}, case_s{30, -1}, case_s{page_w, 8}, case_s{30, page_h}}) {
        port.log.clear();
        point_at(*screen, c.x, c.y);
        click(0);
        const std::string at = std::to_string(c.x) + " " + std::to_string(c.y);
        EXPECT_EQ(port.log, (std::vector<std::string>{"move " + at, "down 0 " + at, "move " + at, "up 0 " + at,
                                                      "move " + at}))
            << c.x << "," << c.y;
    }
}

TEST_F(PostingInput, KeysReachThePageWhereverThePointerIs) {
    game_form_post_achievement_c* screen = open_with_input();
    ASSERT_NE(screen, nullptr);
    point_at(*screen, -20, -20);  // off the page
    port.log.clear();
    // Press, character and release are queued together and handled by one pass, so the three log
    // lines also show that their order is kept.
    platform::FeedKey(nullptr, platform::DIK_A, true);
    platform::FeedChar(nullptr, u'a');
    platform::FeedKey(nullptr, platform::DIK_A, false);
    pass();
    // The pointer's place goes too, each frame; only the keys matter here.
    std::erase_if(port.log, [](const std::string& line) { return line.rfind("move ", 0) == 0; });
    // The count comes before the entries are read by index. As the log shows, press, character and
    // release have the kinds 1, 2 and 0, and the character brings 97 for "a" where the key brings
    // 65.
    ASSERT_EQ(port.log.size(), 3u);
    // Kind, system and IME flags, the virtual key or character, the
    // message's long word.
    EXPECT_EQ(port.log[0].rfind("key 1 0 0 65 ", 0), 0u) << port.log[0];
    EXPECT_EQ(port.log[1].rfind("key 2 0 0 97 ", 0), 0u) << port.log[1];
    EXPECT_EQ(port.log[2].rfind("key 0 0 0 65 ", 0), 0u) << port.log[2];
    // The scan code travels in bits 16 to 23 of the long word.
    const int modifiers = std::stoi(port.log[0].substr(std::string("key 1 0 0 65 ").size()));
    // Shifting by 16 and keeping 8 bits takes the scan code out of the long word: 0x1E0000 would
    // give 0x1E, which is 30, the code of the A key.
    EXPECT_EQ((modifiers >> 16) & 0xFF, platform::DIK_A);
    // The page takes the key; the screen stays open.
    EXPECT_TRUE(screen->post_frame()->on_key_message(1, false, false, 66, 0));
}

TEST_F(PostingInput, AClosedOrMissingPageDropsTheInput) {
    // Three states without a page: it was shut while the screen stays, it could not be made at
    // all, or the screen itself has been left. The same input goes in each time and must leave the
    // log empty.
    for (const char* how : {"closed", "no browser", "screen left"}) {
        port = page_port_c{};
        port.no_browser = std::string(how) == "no browser";
        game_form_post_achievement_c* screen = open_with_input();
        ASSERT_NE(screen, nullptr) << how;
        if (std::string(how) == "closed") screen->post_frame()->shut();
        // Worked out while the screen still exists, because leave() may end it and its controls
        // with it. For the same reason the check on page() is made only in the two cases where the
        // screen stays.
        const auto [wx, wy] = window_point(*screen, 30, 8);
        if (std::string(how) == "screen left")
            screen->leave();
        else
            EXPECT_EQ(screen->post_frame()->page(), nullptr) << how;
        // Closing may have written entries of its own, so the log is emptied just before the input
        // begins.
        port.log.clear();
        platform::FeedMouseMove(nullptr, 1, 1, wx, wy);
        pass();
        click(0);
        platform::FeedMouseWheel(nullptr, 120);
        platform::FeedKey(nullptr, platform::DIK_A, true);
        platform::FeedKey(nullptr, platform::DIK_A, false);
        pass();
        EXPECT_EQ(port.log, std::vector<std::string>{}) << how;
        // open_with_input builds the forwarder, the input layer and the UI anew in each round, so
        // they are taken down here in the order TearDown uses, and the pointer is cleared so that
        // TearDown does not delete it again.
        delete forwarder_;
        forwarder_ = nullptr;
        gameui::UIManager::destroy();
        input::Manager::shutdown();
        core->Shutdown();
    }
}

}  // namespace
}  // namespace uitest
