// The end of a game on the sample's files (config, records.txt, score
// script, layouts, labels) with every click and key from the one input
// feed, routed as the window procedure routes them: a won game through the
// scenario action's ending, its splash, the hall over it and on to the
// credits with the score sent; a lost game's splash loading through the F3
// binding and leaving for the main menu; the hall from the main menu, its
// tabs under the pointer, its slots and held arrow keys; the end-of-game
// screen's buttons and the credits on their sample layouts. Then the screens'
// fatal ends for layouts that lack a control they need.
#include "tests/game/ui/ui_fixture.h"
#include "tests/game/ui/window_feed.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_frameobject.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_space.h"
#include "engine/qvt/input/input_device.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/servlib/servlib.h"
#include "game/actions/run_scenario_action.h"
#include "game/core/app_state.h"
#include "game/core/module_config.h"
#include "game/core/my_file.h"
#include "game/core/settings.h"
#include "game/logic/logic_ports.h"
#include "game/sound/music_manager.h"
#include "game/ui/forms/form_credits.h"
#include "game/ui/forms/form_endgame.h"
#include "game/ui/forms/form_records.h"
#include "game/ui/forms/form_screen.h"
#include "game/ui/forms/form_splash.h"
#include "game/ui/ui_records.h"
#include "platform/window/input_view.h"
#include "platform/window/window.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace uitest {

namespace {

class score_seam_c final : public app_services_port_c {
public:
    void submit_final_score(std::int32_t score) override { scores.push_back(score); }
    std::vector<std::int32_t> scores;
};

// DirectInput scan codes.
constexpr unsigned kDikDown = 0xD0;

class RecordsOnTheSample : public GenericFormsTest {
protected:
    void SetUp() override {
        GenericFormsTest::SetUp();
        set_personal_folder((player.path() + "/").c_str());
        servlib::set_file_provider(std::make_unique<my_file_c>());
        set_app_services_port(&seam);
        ASSERT_TRUE(qx::MusicManager::create());
    }
    void TearDown() override {
        stop_window_feed();
        qx::MusicManager::destroy();
        set_app_services_port(nullptr);
        servlib::set_file_provider(nullptr);
        set_personal_folder("");
        GenericFormsTest::TearDown();
    }
    // The credits, the save screen and the main menu stand in as probes:
    // what matters here is that they are asked for.
    std::vector<const char*> probe_kinds() const override {
        return {"map", "building", "reserve", "arena", "hero", "game_credits", "save_load", "dialog"};
    }

    // The sample's files over a 1280 x 720 window, its UI started and
    // listening to the window's key and pointer messages.
    UI_Game_c& start() {
        use_screen(1280, 720);
        gui_update_projection();
        EXPECT_TRUE(start_window_feed(1280, 720));
        const std::string base = std::string(ULM_SAMPLE_DIR) + "/sessions/base/";
        FileSetDataRoot(base.c_str());
        for (const char* file : {"config/config.txt", "config/records.txt", "config/records_score_calc.txt",
                                 "interface/game_records.txt", "interface/splash_defeat.txt",
                                 "interface/splash_victory.txt", "interface/new_achievement.txt", "interface/mmenu.txt",
                                 "texts/common.lng", "texts/eng.lng"})
            EXPECT_TRUE(FileAddOneFile((base + file).c_str())) << file;
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        coretest::copy(app->main_menu_form, sizeof app->main_menu_form, "main_menu");
        game_config().cl_movies = false;
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        EXPECT_TRUE(core->Initialize());
        auto* ui = dynamic_cast<UI_Game_c*>(core->ui.get());
        EXPECT_NE(ui, nullptr);
        ui->start();
        drain();
        return *ui;
    }

    static void drain() { drain_window_messages(); }
    // The control's centre in window pixels: splashes lay out in them, the
    // other screens in the layouts' virtual GUI.
    static platform::POINT centre_of(game_form_c* form, const char* name, bool screen_pixels) {
        const gui_frameobject_c& c = front_screen::require_control(form->get_frame(), name);
        float x = form->frame->x + c.x + c.w * 0.5f, y = form->frame->y + c.y + c.h * 0.5f;
        if (!screen_pixels) {
            x *= 1280.0f / static_cast<float>(gui_virtual_width());
            y *= 720.0f / static_cast<float>(gui_virtual_height());
        }
        return {static_cast<platform::LONG>(std::lround(x)), static_cast<platform::LONG>(std::lround(y))};
    }
    // The pointer moved onto the control; the (shared) mouse device reads
    // the cursor as its frame update does, and the move message runs the
    // hover pass.
    static void point_at(game_form_c* form, const char* name, bool screen_pixels = false) {
        const platform::POINT p = centre_of(form, name, screen_pixels);
        platform::FeedMouseMove(nullptr, 1, 1, p.x, p.y);
        if (InputDeviceMouse_c* mouse = InputGetMouse()) mouse->QueryCursorPosition();
        drain();
    }
    static void click(game_form_c* form, const char* name, bool screen_pixels = false) {
        point_at(form, name, screen_pixels);
        platform::FeedMouseButton(nullptr, 0, true);
        drain();
        platform::FeedMouseButton(nullptr, 0, false);
        drain();
    }
    static void key(unsigned dik, bool down) {
        platform::FeedKey(nullptr, dik, down);
        drain();
    }
    // The core's next tick: deferred actions run.
    static void next_tick() { ModuleCore_c::Instance()->realtime_timers.update(0.01); }

    // The hero a won game needs (its items and spirit are empty).
    void give_hero(UI_Game_c& ui) {
        auto made = std::make_unique<script_session_s>();
        session = made.get();
        core->session = std::move(made);
        session->hero = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "hero"));
        session->hero->set_var_int("hrank", 2);
        ui.start_params.hero_name = u"Brann";
        ui.start_params.nickname = u"Olaf";
        ui.stat_set("battles_count", 40);
        ui.stat_set("damage_army", 5000);
    }
    // records.dat read back by Python as UTF-16 LE: its "type=2" lines.
    int newest_rows_by_python() const {
        const std::string command = "python3 -c \"import sys; t = open(sys.argv[1], 'rb').read(); "
                                    "assert t[:2] == b'\\xff\\xfe'; "
                                    "print(sum(1 for l in t[2:].decode('utf-16-le').splitlines() "
                                    "if l.strip() == 'type=2'))\" " +
                                    player.at("records.dat");
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return -1;
        int n = -1;
        if (std::fscanf(pipe, "%d", &n) != 1) n = -1;
        return pclose(pipe) == 0 ? n : -1;
    }

    zvtest::TempFolder player;
    score_seam_c seam;
    script_session_s* session = nullptr;
};

TEST_F(RecordsOnTheSample, AWonGameEndsInTheHallThenTheCreditsWithItsScoreSent) {
    UI_Game_c& ui = start();
    ASSERT_FALSE(HasFatalFailure());
    give_hero(ui);

    // The scenario's ending shows the won game's achievement first; its
    // close opens the victory splash.
    lars_core_s scenario;
    scenario.id = logic_action_run_scenario_c::SCN_VICTORY;
    la_execute_params_s params;
    params.self = session->hero;
    logic_action_run_scenario_c::raw_exec(scenario, params);
    game_form_c* achievement = ui.find_form("new_achievement");
    ASSERT_NE(achievement, nullptr);
    click(achievement, "b_cansel");
    ASSERT_EQ(ui.find_form("new_achievement"), nullptr);
    auto* splash = dynamic_cast<game_form_splash_victory_c*>(ui.find_form("splash_victory"));
    ASSERT_NE(splash, nullptr);

    EXPECT_EQ(newest_rows_by_python(), 1);
    EXPECT_NE(ui.pause_flags & 0x8000u, 0u);
    EXPECT_NE(core->flags & 8u, 0u);
    EXPECT_EQ(std::u16string(qx::MusicManager::instance()->requestedTheme().c_str()), u"victory");
    // The sample's own layout, placed for 1280 x 720.
    const gui_frameobject_c& top = front_screen::require_control(splash->frame, "top_picture");
    EXPECT_FLOAT_EQ(top.y + top.h, 50.0f);
    EXPECT_FLOAT_EQ(front_screen::require_control(splash->frame, "bottom_picture").y, 670.0f);
    const gui_frameobject_c& next = front_screen::require_control(splash->frame, "b_continue");
    EXPECT_FLOAT_EQ(next.y + next.h * 0.5f, 700.0f);
    EXPECT_FLOAT_EQ(next.x + next.w, 1242.0f);

    // Two clicks before the frame's tick: one quit, at the core's next tick.
    click(splash, "b_continue", true);
    click(splash, "b_continue", true);
    splash->tick();
    splash->tick();
    EXPECT_EQ(ui.find_form("game_records"), nullptr);
    next_tick();
    next_tick();
    EXPECT_NE(ui.flags() & front_screen::kReturnToMainMenu, 0u);
    auto* hall = dynamic_cast<game_form_records_c*>(ui.find_form("game_records"));
    ASSERT_NE(hall, nullptr);
    EXPECT_EQ(stack_names(ui), (std::vector<std::string>{"main_menu", "splash_victory", "game_records"}));
    const std::int32_t newest = ui.records_table.selslot;
    ASSERT_GE(newest, 0);
    EXPECT_EQ(hall->selected_row(), newest);
    const game_record_s& won = ui.records_table.rows[static_cast<std::size_t>(newest)];
    EXPECT_EQ(won.type, 2);
    EXPECT_EQ(won.hero_name, u"Brann Olaf");

    log().clear();
    click(hall, "b_ok");
    EXPECT_EQ(seam.scores, std::vector<std::int32_t>{won.score});
    EXPECT_EQ(ui.find_form("game_records"), nullptr);
    EXPECT_EQ(ui.find_form("splash_victory"), nullptr);
    EXPECT_EQ(logged("make"), std::vector<std::string>{"game_credits"});
}

TEST_F(RecordsOnTheSample, EscapeInTheHallAfterAVictoryClosesOnlyTheHall) {
    UI_Game_c& ui = start();
    ASSERT_FALSE(HasFatalFailure());
    give_hero(ui);
    ui.open_form(nullptr, 0, "splash_victory", nullptr);
    game_form_c* splash = ui.find_form("splash_victory");
    ASSERT_NE(splash, nullptr);
    click(splash, "b_continue", true);
    splash->tick();
    next_tick();
    ASSERT_NE(ui.find_form("game_records"), nullptr);
    key(1, true);  // Escape
    key(1, false);
    EXPECT_EQ(ui.find_form("game_records"), nullptr);
    EXPECT_NE(ui.find_form("splash_victory"), nullptr);
    EXPECT_NE(ui.flags() & front_screen::kReturnToMainMenu, 0u);
    EXPECT_TRUE(seam.scores.empty());
}

TEST_F(RecordsOnTheSample, ALostGameLoadsThroughTheF3BindingOrLeavesForTheMainMenu) {
    UI_Game_c& ui = start();
    ASSERT_FALSE(HasFatalFailure());
    ui.open_form(nullptr, 0, "splash_defeat", nullptr);
    game_form_c* defeat = ui.find_form("splash_defeat");
    ASSERT_NE(defeat, nullptr);
    EXPECT_EQ(std::u16string(qx::MusicManager::instance()->requestedTheme().c_str()), u"defeat");

    // The simulated F3 reaches the key bindings, which open the save screen.
    log().clear();
    click(defeat, "b_load", true);
    EXPECT_TRUE(ui.is_form_open("save_load"));
    EXPECT_EQ(logged("make"), std::vector<std::string>{"save_load"});
    // Again while it is open: nothing (the binding would close it).
    click(defeat, "b_load", true);
    EXPECT_TRUE(ui.is_form_open("save_load"));
    EXPECT_EQ(logged("make"), std::vector<std::string>{"save_load"});
    ui.close_form("save_load");

    ui.set_flag_bits(front_screen::kReturnToMainMenu, false);
    click(defeat, "b_continue", true);
    defeat->tick();
    EXPECT_TRUE(ui.is_form_open("splash_defeat")) << "not before the next tick";
    next_tick();
    EXPECT_FALSE(ui.is_form_open("splash_defeat"));
    EXPECT_TRUE(ui.is_form_open("main_menu"));
    EXPECT_NE(ui.flags() & 0x8000u, 0u) << "the main menu's bit";
    EXPECT_FALSE(std::filesystem::exists(player.at("records.dat"))) << "a defeat writes no record";
}

TEST_F(RecordsOnTheSample, TheHallFromTheMainMenuAnswersThePointerAndHeldKeys) {
    UI_Game_c& ui = start();
    ASSERT_FALSE(HasFatalFailure());
    ui.set_flag_bits(front_screen::kReturnToMainMenu, false);
    auto* hall = dynamic_cast<game_form_records_c*>(ui.open_form_by_name("game_records"));
    ASSERT_NE(hall, nullptr);
    EXPECT_EQ(hall->selected_row(), 0) << "no newest game";
    EXPECT_EQ(hall->page(), 0);
    auto alpha = [&](const char* name) { return front_screen::require_control(hall->frame, name).alpha(); };

    // The other page's tab lights under the pointer; another control fades
    // both.
    point_at(hall, "2_bookmark_onmouse");
    EXPECT_EQ(alpha("2_bookmark_onmouse"), game_form_records_c::kLit);
    point_at(hall, "slot5");
    EXPECT_EQ(alpha("2_bookmark_onmouse"), game_form_records_c::kFaded);
    EXPECT_EQ(alpha("1_bookmark_onmouse"), game_form_records_c::kFaded);

    // A press on the tab turns the page; a click on a slot picks its row.
    click(hall, "2_bookmark_onmouse");
    EXPECT_EQ(hall->page(), 1);
    EXPECT_FALSE(front_screen::require_control(hall->frame, "1_portrait").visible());
    click(hall, "slot3");
    EXPECT_EQ(hall->selected_row(), 2);
    EXPECT_EQ(hall->page(), 1) << "a new row keeps the page";

    // Down held from the keyboard: a step at once, the next after 0.4 s.
    key(kDikDown, true);
    core->frame_dt = 0.01;
    hall->tick();
    EXPECT_EQ(hall->selected_row(), 3);
    core->frame_dt = 0.39;
    hall->tick();
    EXPECT_EQ(hall->selected_row(), 3);
    core->frame_dt = 0.02;
    hall->tick();
    EXPECT_EQ(hall->selected_row(), 4);
    key(kDikDown, false);
    hall->tick();
    EXPECT_EQ(hall->selected_row(), 4) << "released";

    click(hall, "b_ok");
    EXPECT_EQ(ui.find_form("game_records"), nullptr);
    EXPECT_TRUE(seam.scores.empty()) << "from the main menu nothing is sent";
    EXPECT_TRUE(ui.is_form_open("main_menu"));
}

// The sample's end-of-game screen and credits on their own layouts: every
// control has a size (the layouts give corners), and the buttons take the
// feed's clicks, where a click beside them would only close the screen.
TEST_F(RecordsOnTheSample, TheEndGameButtonsTakeClicksAndLeadToTheCreditsWhichAClickCloses) {
    UI_Game_c& ui = start();
    ASSERT_FALSE(HasFatalFailure());
    const std::string base = std::string(ULM_SAMPLE_DIR) + "/sessions/base/";
    for (const char* file : {"interface/end_game.txt", "interface/credits.txt"})
        ASSERT_TRUE(FileAddOneFile((base + file).c_str())) << file;
    register_credits_form();
    ui.set_flag_bits(front_screen::kReturnToMainMenu, false);
    const auto expect_sized = [](game_form_c* form, std::initializer_list<const char*> names) {
        for (const char* name : names) {
            const gui_frameobject_c& c = front_screen::require_control(form->frame, name);
            EXPECT_GT(c.w, 0.0f) << name;
            EXPECT_GT(c.h, 0.0f) << name;
        }
    };

    auto* endgame = dynamic_cast<game_form_endgame_c*>(ui.open_form_by_name("end_game"));
    ASSERT_NE(endgame, nullptr);
    expect_sized(endgame, {"text_1", "logo_qx", "text_class", "text_heroname", "text_level", "text_score",
                           "text_difficulty", "text_days", "text_kills", "text_losses", "text_question", "b_cansel",
                           "b_post_wallpaper"});
    click(endgame, "b_cansel");
    EXPECT_FALSE(ui.is_form_open("end_game"));
    auto* credits = dynamic_cast<game_form_credits_c*>(ui.find_form("game_credits"));
    ASSERT_NE(credits, nullptr) << "the button took the click";
    expect_sized(credits, {"logo", "text_credits", "stars_1"});
    click(credits, "text_credits");
    EXPECT_FALSE(ui.is_form_open("game_credits"));

    // The wallpaper button clears itself, the other button and the question
    // off the picture; the credits come on the screen's next tick.
    endgame = dynamic_cast<game_form_endgame_c*>(ui.open_form_by_name("end_game"));
    ASSERT_NE(endgame, nullptr);
    click(endgame, "b_post_wallpaper");
    for (const char* name : {"b_post_wallpaper", "b_cansel", "text_question"})
        EXPECT_EQ(endgame->find_control(name)->alpha(), 0) << name;
    auto* cancel = dynamic_cast<gui_button_c*>(endgame->find_control("b_cansel"));
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->state(), gui_button_c::STATE_DISABLED);
    EXPECT_TRUE(endgame->leave_pending());
    EXPECT_TRUE(ui.is_form_open("end_game"));
    endgame->tick();
    EXPECT_FALSE(ui.is_form_open("end_game"));
    EXPECT_TRUE(ui.is_form_open("game_credits"));
}

// ---- layouts that lack a control the screens need ---------------------------------------

struct fatal_case_s {
    const char* layout;
    const char* form;
    const char* from;
    const char* to;
    const char* message;  // the start of the fatal text; empty: the form opens
    const char* where;    // a piece of the text naming the place
};

class RecordsFatalLayouts : public GenericFormsTest, public ::testing::WithParamInterface<fatal_case_s> {
protected:
    void SetUp() override {
        GenericFormsTest::SetUp();
        set_personal_folder((player.path() + "/").c_str());
        servlib::set_file_provider(std::make_unique<my_file_c>());
        FatalErrorHooks hooks;
        hooks.unwind = [](const char* text) { throw std::runtime_error(text); };
        SetFatalErrorHooks(hooks);
    }
    void TearDown() override {
        SetFatalErrorHooks(FatalErrorHooks{});
        servlib::set_file_provider(nullptr);
        set_personal_folder("");
        GenericFormsTest::TearDown();
    }
    // The sample's layout with one object renamed, or made another kind of
    // control.
    UI_Game_c& start(const fatal_case_s& c) {
        use_screen_1024();
        const std::string base = std::string(ULM_SAMPLE_DIR) + "/sessions/base/";
        std::ifstream in(base + "interface/" + c.layout, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        const std::size_t at = text.find(c.from);
        EXPECT_NE(at, std::string::npos) << c.from;
        if (at != std::string::npos) text.replace(at, std::string(c.from).size(), c.to);
        add("broken.txt", text);
        add("records_score_calc.txt", "function calc_record_score(t) return 0 end\n");
        add("records.txt", "");
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        coretest::copy(app->main_menu_form, sizeof app->main_menu_form, "");
        game_config().cl_movies = false;
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        return start_ui(config("splash_defeat {\nform=splash_defeat\nui=broken.txt\n}\n"
                               "splash_victory {\nform=splash_victory\nui=broken.txt\n}\n"
                               "game_records {\nform=game_records\nui=broken.txt\n}\n"));
    }
    zvtest::TempFolder player;
};

TEST_P(RecordsFatalLayouts, AMissingOrWrongControlEndsTheGameNamingIt) {
    const fatal_case_s& c = GetParam();
    UI_Game_c& ui = start(c);
    std::string text;
    try {
        ui.open_form(nullptr, 0, c.form, nullptr);
    } catch (const std::runtime_error& e) {
        text = e.what();
    }
    if (std::string(c.message).empty()) {
        EXPECT_EQ(text, "");
        EXPECT_NE(ui.find_form(c.form), nullptr);
        return;
    }
    EXPECT_EQ(text.rfind(c.message, 0), 0u) << text;
    EXPECT_NE(text.find(c.where), std::string::npos) << text;
    EXPECT_EQ(ui.find_form(c.form), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, RecordsFatalLayouts,
    ::testing::Values(
        fatal_case_s{"splash_defeat.txt", "splash_defeat", "gui_object_name b_load", "gui_object_name b_lode",
                     "UI: Frame object [b_load] not found on the frame [", "please check your media"},
        fatal_case_s{"splash_victory.txt", "splash_victory", "gui_object_name title_text", "gui_object_name title",
                     "UI: Frame object [title_text] not found on the frame [", "please check your media"},
        fatal_case_s{"game_records.txt", "game_records", "gui_object_name \"1_portrait\"",
                     "gui_object_name \"1_portrai\"", "UI: Frame object [1_portrait] not found on the frame [",
                     "please check your media"},
        fatal_case_s{"game_records.txt", "game_records", "gui_object_name \"2_bookmark_onmouse\"",
                     "gui_object_name \"2_bookmark\"",
                     "UI: Frame object [2_bookmark_onmouse] not found on the frame [", "please check your media"},
        // A page picture that is a button, a slot text that is a picture.
        fatal_case_s{"game_records.txt", "game_records", "gui_object_begin picture\ngui_object_name \"1_portrait\"",
                     "gui_object_begin button\ngui_object_name \"1_portrait\"", "NULL pointer conversion: ",
                     "form_records"},
        fatal_case_s{"game_records.txt", "game_records",
                     "gui_object_begin simple_text\ngui_object_name \"text_slot2_points\"",
                     "gui_object_begin picture\ngui_object_name \"text_slot2_points\"", "NULL pointer conversion: ",
                     "form_records"},
        // A slot button of another kind is only passed over.
        fatal_case_s{"game_records.txt", "game_records", "gui_object_begin button\ngui_object_name \"slot4\"",
                     "gui_object_begin picture\ngui_object_name \"slot4\"", "", ""}));

}  // namespace

}  // namespace uitest
