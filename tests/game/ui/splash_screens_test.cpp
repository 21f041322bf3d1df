// The defeat and victory splashes on their real classes over test layouts at
// 1280 x 720: the layout in screen pixels, the pause and the core's splash
// bit while open, the music, the victory's record in records.dat, one quit
// action however often continue is clicked before the tick, the hall of
// records over the victory, the defeat's way back to the main menu and its
// simulated F3. Clicks come as the pointer and button messages the game UI
// reads from the input module over the one input feed.
#include "tests/game/ui/ui_fixture.h"
#include "tests/game/ui/window_feed.h"

#include "tests/engine/av/script_track.h"
#include "tests/engine/sound/sound_files.h"

#include "engine/av/manager.h"
#include "engine/gui/gui_frameobject.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_space.h"
#include "engine/qvt/input/input_device.h"
#include "engine/qvt/input/input_module.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "engine/servlib/servlib.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/core/app_state.h"
#include "game/core/module_config.h"
#include "game/core/my_file.h"
#include "game/core/settings.h"
#include "game/sound/music_manager.h"
#include "game/ui/forms/form_screen.h"
#include "game/ui/forms/form_splash.h"
#include "game/ui/ui_records.h"
#include "platform/dinput/input_feed.h"
#include "platform/window/window.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace uitest {

namespace {

// Builds the layout text for one splash. The controls share their names across both splashes, and
// only the defeat adds b_load.
std::string splash_layout(bool defeat) {
    std::string text = "gui_begin 1024 768\n";
    // Each object is written at position 0 0 with only its size, so every other position the tests
    // read back was worked out by the form and not taken from the layout.
    auto object = [&](const char* kind, const char* name, int w, int h) {
        text += std::string("gui_object_begin ") + kind + "\ngui_object_name " + name +
                "\ngui_object_position 0 0 " + std::to_string(w) + " " + std::to_string(h) + "\ngui_object_end\n";
    };
    object("picture", "background", 10, 10);
    object("picture", "top_picture", 600, 30);
    object("simple_text", "title_text", 400, 16);
    object("picture", "bottom_picture", 600, 30);
    object("button", "b_continue", 120, 40);
    if (defeat) object("button", "b_load", 100, 40);
    return text + "gui_end\n";
}

// Holds the process-wide state the splashes need: the personal folder, the file provider, the
// music manager and the window feed. TearDown releases these in the reverse order of their setup,
// with the base fixture last, so that nothing leaks into the next test.
class SplashScreens : public GenericFormsTest {
protected:
    void SetUp() override {
        GenericFormsTest::SetUp();
        // The folder is passed with a trailing slash. records.dat then lands in this test's own
        // temporary folder, where the tests look for it through player.at.
        set_personal_folder((player.path() + "/").c_str());
        servlib::set_file_provider(std::make_unique<my_file_c>());
        ASSERT_TRUE(qx::MusicManager::create());
    }
    void TearDown() override {
        stop_window_feed();
        qx::MusicManager::destroy();
        servlib::set_file_provider(nullptr);
        set_personal_folder("");
        GenericFormsTest::TearDown();
    }
    // The two splash kinds are left out of this list because they must open as their real classes,
    // which the dynamic_cast in the first victory test checks. The hall of records and the save
    // screen are in it, so the tests only watch them being opened.
    std::vector<const char*> probe_kinds() const override {
        return {"map", "building", "reserve", "arena", "hero", "game_records", "save_load", "dialog"};
    }
    // Brings up the screen, the input feed, the test files and the GUI module before the game UI,
    // which is built last from the small form config. Call it once in a test, before opening a
    // form.
    UI_Game_c& start() {
        use_screen(1280, 720);
        gui_update_projection();
        EXPECT_TRUE(start_window_feed(1280, 720));
        add("splash_victory.txt", splash_layout(false));
        add("splash_defeat.txt", splash_layout(true));
        // The score script returns battles_count unchanged, so a test can choose the score:
        // setting the stat to 12 must give a record with score 12.
        add("records_score_calc.txt", "function calc_record_score(t) return t.battles_count end\n");
        coretest::copy(app->main_menu_form, sizeof app->main_menu_form, "main_menu");
        game_config().cl_movies = false;
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        // Static, because the registered command has to outlive this call. The lookup keeps a
        // later test in the same process from registering it a second time.
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        // Neither splash has a video key, which is why video() is expected to be null. The main
        // menu named above becomes the bottom of the form stack.
        return start_ui(config("splash_victory {\nform=splash_victory\nui=splash_victory.txt\n}\n"
                               "splash_defeat {\nform=splash_defeat\nui=splash_defeat.txt\n}\n"
                               "game_records {\nform=game_records\n}\nsave_load {\nform=save_load\n}\n"));
    }
    static gui_frameobject_c& control(game_form_c* form, const char* name) {
        return front_screen::require_control(form->get_frame(), name);
    }
    // The pointer on the control's centre and the left button pressed and
    // released there, through the window messages the game UI reads.
    static void click(UI_Game_c& ui, game_form_c* form, const char* name) {
        const gui_frameobject_c& target = control(form, name);
        // Control coordinates are relative to the frame, so the frame's origin is added to reach
        // screen pixels. With the frame at 0 0, b_continue spans x 1122 to 1242 and y 680 to 720,
        // and the click lands at 1182, 700. The position is set first because the messages below
        // are sent with 0 and carry no point.
        if (InputDeviceMouse_c* mouse = InputGetMouse())
            mouse->SetPosition(form->frame->x + target.x + target.w * 0.5f, form->frame->y + target.y + target.h * 0.5f);
        // Pointer move, left button down, left button up, in the order a real click produces them.
        ui.on_mouse_message(0x0200, 0);
        ui.on_mouse_message(0x0201, 0);
        ui.on_mouse_message(0x0202, 0);
    }
    // Advances the real-time timers by 0.01 s. The action behind continue waits for this, not for
    // the form's own tick(), and the tests call both to show the difference.
    static void next_tick() {
        ModuleCore_c::Instance()->realtime_timers.update(0.01);
    }
    // Loads a fresh table from the file instead of reading the UI's table, so it proves what was
    // really saved. Rows of type 2 are the ones marked newest.
    int newest_rows_in_file() const {
        game_records_table_s table;
        table.load_player_file();
        int n = 0;
        for (const game_record_s& r : table.rows) n += r.type == 2;
        return n;
    }
    // Removes the key messages from this thread's queue and returns them in order as message and
    // key pairs. The filter range runs from WM_KEYDOWN to WM_KEYUP, which are adjacent values, so
    // other messages stay queued. The lParam of each removed message is checked here, since it is
    // not returned.
    static std::vector<std::pair<platform::UINT, platform::WPARAM>> posted_keys() {
        std::vector<std::pair<platform::UINT, platform::WPARAM>> keys;
        platform::MSG msg{};
        while (platform::PeekMessageW(&msg, nullptr, platform::WM_KEYDOWN, platform::WM_KEYUP, platform::PM_REMOVE)) {
            keys.emplace_back(msg.message, msg.wParam);
            EXPECT_EQ(msg.lParam, game_form_splash_c::kF3Param);
        }
        return keys;
    }
    zvtest::TempFolder player;
};

TEST_F(SplashScreens, VictoryWritesOneNewestRecordPausesAndLaysOutInScreenPixels) {
    UI_Game_c& ui = start();
    // Must come before the form opens, because opening the victory is what computes and writes the
    // record.
    ui.stat_set("battles_count", 12);
    ui.open_form(nullptr, 0, "splash_victory", nullptr);
    game_form_c* form = ui.find_form("splash_victory");
    ASSERT_NE(form, nullptr);
    EXPECT_NE(dynamic_cast<game_form_splash_victory_c*>(form), nullptr);

    EXPECT_EQ(newest_rows_in_file(), 1);
    EXPECT_EQ(ui.records_table.rows[0].score, 12);
    EXPECT_NE(ui.pause_flags & 0x8000u, 0u);
    EXPECT_NE(core->flags & 8u, 0u);
    EXPECT_EQ(std::u16string(qx::MusicManager::instance()->requestedTheme().c_str()), u"victory");

    // Y0 = 40, Y1 = 680.
    EXPECT_FLOAT_EQ(control(form, "top_picture").y + control(form, "top_picture").h, 50.0f);
    // Centred: (1280 - 600) / 2 = 340. Both pictures overlap their band edge by 10 pixels, the top
    // one ending at 40 + 10 = 50 and the bottom one starting at 680 - 10 = 670.
    EXPECT_FLOAT_EQ(control(form, "top_picture").x, 340.0f);
    EXPECT_FLOAT_EQ(control(form, "bottom_picture").y, 670.0f);
    gui_frameobject_c& next = control(form, "b_continue");
    // The button is centred in the strip below Y1: (680 + 720) / 2 = 700. Its right edge stays 38
    // pixels inside the screen, 1280 - 38 = 1242.
    EXPECT_FLOAT_EQ(next.y + next.h * 0.5f, 700.0f);
    EXPECT_FLOAT_EQ(next.x + next.w, 1242.0f);
    EXPECT_FLOAT_EQ(control(form, "title_text").y, 4.0f);
    // The layout gives the background only 10 by 10, so the full screen size shows that the form
    // stretched it.
    EXPECT_FLOAT_EQ(control(form, "background").w, 1280.0f);
    EXPECT_FLOAT_EQ(control(form, "background").h, 720.0f);
    EXPECT_EQ(static_cast<game_form_splash_c*>(form)->video(), nullptr) << "no video key";

    // Escape does nothing on a splash.
    EXPECT_TRUE(form->input(true, front_screen::kKeyEscape, 1));
    EXPECT_NE(ui.find_form("splash_victory"), nullptr);
}

TEST_F(SplashScreens, TwoClicksMakeOneQuitThatOpensTheHallOverTheVictory) {
    UI_Game_c& ui = start();
    ui.open_form(nullptr, 0, "splash_victory", nullptr);
    game_form_c* form = ui.find_form("splash_victory");
    ASSERT_NE(form, nullptr);
    click(ui, form, "b_continue");
    click(ui, form, "b_continue");
    // The form's own ticks must not carry out the quit, however many of them run.
    form->tick();
    form->tick();
    EXPECT_EQ(ui.flags() & front_screen::kReturnToMainMenu, 0u) << "nothing before the next tick";
    // Cleared so that the log holds only forms made by the timer ticks. The second tick is there
    // to expose a second queued action, which would make game_records twice.
    log().clear();
    next_tick();
    next_tick();
    EXPECT_NE(ui.flags() & front_screen::kReturnToMainMenu, 0u);
    EXPECT_EQ(logged("make"), std::vector<std::string>{"game_records"}) << "one quit action";
    EXPECT_EQ(stack_names(ui), (std::vector<std::string>{"main_menu", "splash_victory", "game_records"}));
}

TEST_F(SplashScreens, TwoVictoriesAddTwoRecordsTheLaterNewest) {
    UI_Game_c& ui = start();
    ui.start_params.nickname = u"First";
    ui.open_form(nullptr, 0, "splash_victory", nullptr);
    ui.close_form("splash_victory");
    ui.start_params.nickname = u"Second";
    ui.open_form(nullptr, 0, "splash_victory", nullptr);
    game_records_table_s table;
    table.load_player_file();
    // Rows fill from the front, so two victories occupy rows 0 and 1 and leave row 2 empty.
    ASSERT_TRUE(table.rows[0].present());
    ASSERT_TRUE(table.rows[1].present());
    EXPECT_FALSE(table.rows[2].present());
    int newest = 0;
    // Writing the second record must take the newest mark away from the first, so exactly one row
    // keeps type 2 and it carries the second nickname.
    for (const game_record_s& r : table.rows)
        if (r.type == 2) {
            ++newest;
            EXPECT_EQ(r.hero_name, u"Brann Second");
        }
    EXPECT_EQ(newest, 1);
}

TEST_F(SplashScreens, ClosingUndoesThePauseAndTheCoreBit) {
    UI_Game_c& ui = start();
    ui.open_form(nullptr, 0, "splash_defeat", nullptr);
    ASSERT_NE(ui.find_form("splash_defeat"), nullptr);
    EXPECT_NE(ui.pause_flags & 0x8000u, 0u);
    EXPECT_EQ(std::u16string(qx::MusicManager::instance()->requestedTheme().c_str()), u"defeat");
    ui.close_form("splash_defeat");
    EXPECT_EQ(ui.pause_flags & 0x8000u, 0u);
    EXPECT_EQ(core->flags & 8u, 0u);
    EXPECT_FALSE(std::filesystem::exists(player.at("records.dat"))) << "a defeat writes no record";
}

TEST_F(SplashScreens, DefeatLaysLoadLeftOfContinueAndReturnsToTheMainMenu) {
    UI_Game_c& ui = start();
    ui.open_form(nullptr, 0, "splash_defeat", nullptr);
    game_form_c* form = ui.find_form("splash_defeat");
    ASSERT_NE(form, nullptr);
    gui_frameobject_c& next = control(form, "b_continue");
    gui_frameobject_c& load = control(form, "b_load");
    // Load ends 12 pixels left of continue: with continue starting at 1242 - 120 = 1122, its right
    // edge is at 1110.
    EXPECT_FLOAT_EQ(load.x + load.w, next.x - 12.0f);
    EXPECT_FLOAT_EQ(load.y + load.h * 0.5f, 700.0f);

    // Empties the queue first, so that the two messages counted below can only come from the
    // click.
    posted_keys();
    click(ui, form, "b_load");
    const auto keys = posted_keys();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].first, platform::WM_KEYDOWN);
    EXPECT_EQ(keys[1].first, platform::WM_KEYUP);
    EXPECT_EQ(keys[0].second, game_form_splash_c::kF3Key);
    ui.open_form_by_name("save_load");
    click(ui, form, "b_load");
    EXPECT_TRUE(posted_keys().empty()) << "nothing while the save screen is open";
    ui.close_form("save_load");

    click(ui, form, "b_continue");
    form->tick();
    EXPECT_NE(ui.find_form("splash_defeat"), nullptr);
    // The timer tick closes the splash, so form must not be used after this line; the checks go
    // through find_form instead.
    next_tick();
    EXPECT_EQ(ui.find_form("splash_defeat"), nullptr);
    // This bit is in flags(), a different word from pause_flags, where the same value is the
    // splash's pause bit.
    EXPECT_NE(ui.flags() & 0x8000u, 0u) << "back at the main menu";
}

TEST_F(SplashScreens, ARebuiltFrameIsFilledAgainAndWritesNoRecord) {
    UI_Game_c& ui = start();
    ui.open_form(nullptr, 0, "splash_victory", nullptr);
    game_form_c* form = ui.find_form("splash_victory");
    ASSERT_NE(form, nullptr);
    // Deleting the file and requesting another theme make the rebuild's effects visible: a record
    // written again would bring the file back, and the theme returns to victory only if the
    // rebuilt frame requests it.
    std::filesystem::remove(player.at("records.dat"));
    qx::MusicManager::instance()->switchTheme(zv::FixedString<128>(u"other"), 0.5f, 0.5f);
    form->create_frame("splash_victory.txt");
    EXPECT_FALSE(std::filesystem::exists(player.at("records.dat")));
    EXPECT_FLOAT_EQ(control(form, "bottom_picture").y, 670.0f);
    EXPECT_EQ(std::u16string(qx::MusicManager::instance()->requestedTheme().c_str()), u"victory");
}

// The music on scripted tracks: the theme playing when the victory opens
// is heard fading out over 0.5 s (20 music updates of 0.025 s), then
// "victory" starts; closing the splash fades that out the same way and
// nothing follows it.
TEST_F(SplashScreens, TheVictoryFadesTheMusicOutBeforeItsOwnTrack) {
    soundtest::TempCwd cwd;
    cwd.write("data/music/town.ogg", "100");
    cwd.write("data/music/victory.ogg", "100");
    avtest::ScriptTrack::install();
    ASSERT_TRUE(av::Manager::createWithoutWorker());
    qx::MusicManager& music = *qx::MusicManager::instance();
    // One step of the music. The manager has no worker thread here, so the test runs the worker's
    // pass itself before each update, which keeps the fades exact to the frame.
    auto frame = [&music] {
        static_cast<av::ManagerImplWin*>(av::Manager::instance())->workerPass();
        music.update();
    };
    // Reads the current track at each call, so it follows a change of track. It needs a track to
    // be present.
    auto volume = [&music] { return static_cast<avtest::ScriptTrack*>(music.track())->volume; };
    music.setVolume(1.0f);
    ASSERT_TRUE(music.switchTheme(zv::FixedString<128>(u"town"), 0.5f, 0.5f));
    for (int i = 0; i < 20; ++i) frame();
    av::Track* town = music.track();
    // 50 is the track's full level in this test; the town theme has to reach it before the splash
    // opens, so that the fade-out starts from the top.
    ASSERT_EQ(volume(), 50);

    UI_Game_c& ui = start();
    ui.open_form(nullptr, 0, "splash_victory", nullptr);
    ASSERT_NE(ui.find_form("splash_victory"), nullptr);
    EXPECT_EQ(music.track(), town);
    EXPECT_EQ(town->getState(), av::TRACK_PLAYING) << "heard while it fades";
    EXPECT_EQ(std::u16string(music.requestedTheme().c_str()), u"victory");
    std::int32_t last = volume();
    // Nineteen of the twenty fade steps: the old track stays current and gets quieter at each one.
    // The twentieth, after the loop, brings in the new track.
    for (int i = 1; i < 20; ++i) {
        frame();
        ASSERT_EQ(music.track(), town) << i;
        EXPECT_LT(volume(), last) << i;
        last = volume();
    }
    frame();
    ASSERT_NE(music.track(), nullptr);
    EXPECT_NE(music.track(), town);
    EXPECT_EQ(std::u16string(music.currentTheme().c_str()), u"victory");
    EXPECT_EQ(music.track()->getState(), av::TRACK_PLAYING);
    for (int i = 0; i < 20; ++i) frame();
    EXPECT_EQ(volume(), 50);

    av::Track* victory = music.track();
    ui.close_form("splash_victory");
    ASSERT_EQ(ui.find_form("splash_victory"), nullptr);
    // The stop is reported as soon as the splash closes, although the track goes on playing until
    // its fade ends.
    EXPECT_TRUE(music.stopped());
    EXPECT_EQ(victory->getState(), av::TRACK_PLAYING);
    for (int i = 1; i < 20; ++i) frame();
    EXPECT_EQ(music.track(), victory);
    frame();
    EXPECT_EQ(music.track(), nullptr);
    // Fifty more updates cover 1.25 s, well past a whole fade, so a queued theme would have shown
    // up.
    for (int i = 0; i < 50; ++i) frame();
    EXPECT_EQ(music.track(), nullptr) << "nothing follows the splash's stop";

    // The music manager goes before the track manager whose tracks it uses. A new one is created
    // because TearDown destroys it once more, and the global track maker is reset for the tests
    // that follow.
    qx::MusicManager::destroy();
    ASSERT_TRUE(qx::MusicManager::create());
    av::Manager::destroy();
    av::setTrackMaker(nullptr);
}

}  // namespace

}  // namespace uitest
