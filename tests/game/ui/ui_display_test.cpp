// The main window for the configured size on the headless window: full
// screen a pop-up at the origin; windowed grown by what the frame takes.
#include "engine/display/render_mode.h"
#include "game/core/settings.h"
#include "platform/dinput/input_feed.h"
#include "platform/window/input_view.h"
#include "platform/window/backend.h"
#include "platform/window/placement.h"
#include "platform/window/window.h"
#include "engine/gui/gui_module.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "game/core/audio_port.h"
#include "game/core/game_math.h"
#include "game/core/module_core.h"
#include "game/core/screen_port.h"
#include "game/location/game_render_classes.h"
#include "game/location/location_light.h"
#include "game/ui/forms/form_registry.h"
#include "tests/game/ui/ui_fixture.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

namespace ui_display_test {

// The window class needs a procedure of its own, but the tests need no special behaviour, so every
// message takes the default handling.
platform::LRESULT display_test_proc(platform::HWND h, platform::UINT m, platform::WPARAM w, platform::LPARAM l) {
    return platform::DefWindowProcW(h, m, w, l);
}

// Gives each test a fresh framed window of 800 x 600 at 40, 30. It does not become the main window
// by itself; a test hands it over with Render_SetMainWindow.
class UiWindowTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        using namespace platform;
        // The backend is chosen before the class is registered and the window created, because
        // both calls go through it.
        selectWindowBackend(true);
        // A class name can be registered only once, so a second attempt by a later test would
        // fail. The static runs the registration for the first test and keeps its result for the
        // others.
        static const bool registered = [] {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = display_test_proc;
            wc.lpszClassName = u"display_test";
            return RegisterClassExW(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        window = CreateWindowExW(0, u"display_test", u"display", WS_OVERLAPPEDWINDOW, 40, 30, 800, 600, nullptr,
                                 nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override {
        // The renderer lets go of the window before it is destroyed, so it never holds the handle
        // of a dead window.
        Render_SetMainWindow(nullptr);
        platform::DestroyWindow(window);
        UiTest::TearDown();
    }
    platform::HWND window = nullptr;
};

TEST_F(UiWindowTest, TheWindowTakesTheConfiguredSize) {
    UI_Game_c& ui = start_ui();
    // apply_window_size takes no window as an argument; it works on the one registered here.
    Render_SetMainWindow(window);
    game_config_c* config = g_game_config();
    ASSERT_NE(config, nullptr);
    config->ScreenResoultionX = 1280;
    config->ScreenResoultionY = 960;

    // Windowed: the client the frame leaves at that size (1264 x 922 for a
    // frame of 16 x 38 gives 1296 x 998) decides the outer size.
    config->windowed = true;
    // A measuring step: the window gets the configured size as its outer size, so whatever the
    // client area lacks is what the frame takes.
    platform::MoveWindow(window, 0, 0, 1280, 960, platform::TRUE);
    platform::RECT client{};
    platform::GetClientRect(window, &client);
    // A client rectangle starts at 0, 0, so right and bottom are its width and height. With a
    // client of 1264 x 922 the frame is 1280 - 1264 = 16 by 960 - 922 = 38.
    const int frame_x = 1280 - client.right, frame_y = 960 - client.bottom;
    // Without a frame the outer and client sizes would be equal, and the checks below could not
    // tell a grown window from one that was not.
    ASSERT_GT(frame_x, 0);
    ASSERT_GT(frame_y, 0);
    // Puts the window back at another place and size, so that the position and size checked below
    // must come from apply_window_size and not from the measurement.
    platform::MoveWindow(window, 40, 30, 800, 600, platform::TRUE);
    ui.apply_window_size();
    platform::RECT outer{};
    platform::GetWindowRect(window, &outer);
    EXPECT_EQ(outer.left, 0);
    EXPECT_EQ(outer.top, 0);
    // This is the configured width plus the frame: 2 * 1280 - 1264 = 1296, and likewise 2 * 960 -
    // 922 = 998. The client variable must still hold the measurement here, so it is read again
    // only after these two checks.
    EXPECT_EQ(outer.right, 2 * 1280 - client.right);
    EXPECT_EQ(outer.bottom, 2 * 960 - client.bottom);
    platform::GetClientRect(window, &client);
    EXPECT_EQ(client.right, 1280);
    EXPECT_EQ(client.bottom, 960);

    // Full screen: a pop-up of exactly the size.
    config->windowed = false;
    ui.apply_window_size();
    // The whole style is compared, not just one bit, so any frame or caption style left over from
    // the windowed state fails the test. The cast drops the upper half of the pointer-sized value.
    EXPECT_EQ(static_cast<platform::DWORD>(platform::GetWindowLongPtrW(window, platform::GWL_STYLE)),
              platform::WS_POPUP);
    platform::GetWindowRect(window, &outer);
    EXPECT_EQ(outer.right, 1280);
    EXPECT_EQ(outer.bottom, 960);
    platform::GetClientRect(window, &client);
    EXPECT_EQ(client.right, 1280);
    EXPECT_EQ(client.bottom, 960);
}

}  // namespace ui_display_test

// ---- the options and the display mode ----------------------------------------------------------

namespace ui_options_apply_test {

// Records the mode sets; the device reports the last size asked for less
// what a window frame takes (16 x 38 windowed, nothing full screen).
class mode_port_c final : public screen_port_c {
public:
    // A windowed request for 1280 x 960 is logged as "1280x960 w" and leaves 1264 x 922 to report;
    // the same request full screen leaves 1280 x 960. A mode set never fails here.
    bool change_video_mode(std::int32_t width, std::int32_t height, bool windowed) override {
        modes.push_back(std::to_string(width) + "x" + std::to_string(height) + (windowed ? " w" : " f"));
        last_width = width - (windowed ? frame_x : 0);
        last_height = height - (windowed ? frame_y : 0);
        return true;
    }
    bool video_mode_size(std::int32_t* width, std::int32_t* height) override {
        // There is no size to report until a mode was set. Clearing the log brings this state
        // back, even though last_width and last_height keep their old values.
        if (modes.empty()) return false;
        *width = last_width;
        *height = last_height;
        return true;
    }
    std::vector<std::string> modes;
    std::int32_t frame_x = 16, frame_y = 38;
    std::int32_t last_width = 0, last_height = 0;
};

// Logs each call as a word, a space and the volume with six decimals, such as "music 0.000000".
// Tests compare either the whole entry or just the word before the space.
class volume_log_c final : public game_audio_port_c {
public:
    void set_master_volume(float volume) override { calls.push_back("master " + std::to_string(volume)); }
    void set_effects_volume(float volume) override { calls.push_back("effects " + std::to_string(volume)); }
    void set_music_volume(float volume) override { calls.push_back("music " + std::to_string(volume)); }
    std::vector<std::string> calls;
};

// Counts how a countdown ends.
class countdown_probe_c final : public servlib::timer_subscriber_c {
public:
    void on_timer(std::uint32_t) override { ++fired; }
    void on_timer_removed() override { ++removed; }
    // The two endings are counted apart, so a test can tell a countdown that ran out from one that
    // was dropped.
    int fired = 0, removed = 0;
};

// A form that logs the layouts it is given.
class layout_probe_c final : public uitest::probe_form_c {
public:
    using probe_form_c::probe_form_c;
    // The base version is not called, so a layout request leaves only its log entry.
    void create_frame(const char* layout) override { uitest::log().push_back(std::string("layout ") + layout); }
};

// Has the signature that the form registry expects of a factory. The test keeps no pointer to the
// form and follows it through the shared log.
game_form_c* make_layout_probe(form_custom_processing_c* processor, const char* name, const char* kind,
                               const std::string& param, const servlib::block_par_c* description) {
    return new layout_probe_c(processor, name, kind, param, description);
}

// Puts recording ports in place of the screen and the sound, so that a test sees which mode sets
// and volumes the options cause.
class UiOptionsTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        set_screen_port(&port);
        set_game_audio_port(&audio);
    }
    void TearDown() override {
        // The ports are members of this fixture, so the global pointers to them must be cleared
        // before it dies. Doing so before the base tear-down also keeps its work out of the ports.
        set_game_audio_port(nullptr);
        set_screen_port(nullptr);
        UiTest::TearDown();
    }
    // A started UI whose start left nothing behind in the logs.
    UI_Game_c& started() {
        UI_Game_c& ui = start_ui();
        forget();
        return ui;
    }
    void forget() {
        port.modes.clear();
        audio.calls.clear();
        // The rebuild counter runs on for the life of the UI, so its present value is kept as a
        // baseline and tests compare the difference. Without a UI the baseline is 0.
        ui_rebuilds_before = core->ui ? static_cast<UI_Game_c*>(core->ui.get())->options_rebuilds : 0;
    }
    mode_port_c port;
    volume_log_c audio;
    std::int32_t ui_rebuilds_before = 0;
};

// Compares through tuples of references, so nothing is copied, and floats must match exactly. A
// field added to the record has to be added to this list too, or a difference in it goes
// unnoticed.
bool same_options(const game_options_s& a, const game_options_s& b) {
    const auto fields = [](const game_options_s& o) {
        return std::tie(o.screen_width, o.screen_height, o.fsaa, o.vsync, o.shadow_resolution,
                        o.shadowmap_4sample, o.master_volume, o.sound_volume, o.sound_on, o.music_volume, o.music_on,
                        o.gamma, o.anim_speed, o.clip_distance, o.water_quality, o.refresh_rate, o.rotate_radar,
                        o.movies, o.invert_x, o.invert_y, o.mouse_sens, o.stereo,
                        o.unit_shadow, o.stereo_effect, o.filter, o.skipmip_landscape,
                        o.skipmip_units, o.skipmip_particles, o.skipmip_other, o.language);
    };
    return fields(a) == fields(b);
}

TEST_F(UiOptionsTest, ApplyingTheCurrentOptionsWithBothFlagsKeepsEveryConfiguredValue) {
    UI_Game_c& ui = started();
    game_config_c& c = game_config();
    // Values the record holds only scaled, and axes of their own.
    c.map_camera_sens_x = -0.3f;
    // The four axes differ in size and sign, while the record has a single mouse_sens and two
    // invert flags. Writing them back from the record alone would level them.
    c.map_camera_sens_y = 0.45f;
    c.arena_camera_sens_x = 0.5f;
    c.arena_camera_sens_y = -0.6f;
    c.StereoEyesDist = 0.333f;
    c.r_water_quality = 3;
    c.r_gamma = 1.3f;
    c.cl_music_vol = 0.25f;
    // The volume stays at 0.25 while the music is off, so the sound check at the end can tell the
    // stored volume from the one sent.
    c.cl_music = false;
    c.r_filter = 4;
    game_options_s before;
    ui.get_options(before);
    // With both flags set the options are applied even though nothing differs, which is where a
    // lossy conversion would damage the configuration.
    ui.apply_options(before, true, true);
    EXPECT_FLOAT_EQ(c.map_camera_sens_x, -0.3f);
    EXPECT_FLOAT_EQ(c.map_camera_sens_y, 0.45f);
    EXPECT_FLOAT_EQ(c.arena_camera_sens_x, 0.5f);
    EXPECT_FLOAT_EQ(c.arena_camera_sens_y, -0.6f);
    EXPECT_FLOAT_EQ(c.StereoEyesDist, 0.333f);
    EXPECT_EQ(c.r_water_quality, 3);
    EXPECT_EQ(c.r_filter, 4);
    EXPECT_FALSE(c.cl_music);
    game_options_s after;
    ui.get_options(after);
    EXPECT_TRUE(same_options(before, after));
    // The sound system heard the stored values (the music switched off).
    EXPECT_NE(std::find(audio.calls.begin(), audio.calls.end(), "music 0.000000"), audio.calls.end());
}

TEST_F(UiOptionsTest, TheTwoFlagsDecideWhatIsSetAgainAndWhenTheDisplayModeIsTouched) {
    struct case_s {
        const char* what;
        // The first two are the flags passed to apply_options; reset_pending sets
        // CORE_DISPLAY_MODE_CHANGED beforehand.
        bool at_start, apply_device, reset_pending;
        std::int32_t width;        // of the record (the configuration has 1024)
        float music;               // of the record (the configuration has 0.5)
        std::vector<std::string> modes;
        std::vector<std::string> sounds;
        bool filter_set, callback_installed, answer;
        std::int32_t rebuilds;  // a size or a language laid the forms out
    };
    // The last two rows ask for the same width. At start, 1280 against 1024 gives one mode set,
    // "1280x768 f", and one rebuild; as a preview it touches nothing and only the answer turns
    // true. A pending reset causes a mode set even with the size unchanged.
    const std::vector<case_s> cases = {
        {"unchanged, at start", true, false, false, 1024, 0.5f, {}, {"master", "music", "effects"}, true, false, false, 0},
        {"unchanged, nothing", false, false, false, 1024, 0.5f, {}, {}, false, false, false, 0},
        {"music only", false, false, false, 1024, 0.25f, {}, {"music"}, false, false, false, 0},
        {"unchanged, device", false, true, false, 1024, 0.5f, {}, {}, true, true, false, 1},
        {"unchanged, device, reset pending", false, true, true, 1024, 0.5f, {"1024x768 f"}, {}, true, true, false, 1},
        {"new size, at start", true, false, false, 1280, 0.5f, {"1280x768 f"}, {"master", "music", "effects"}, true,
         true, false, 1},
        {"new size, preview", false, false, false, 1280, 0.5f, {}, {}, false, false, true, 0},
    };
    UI_Game_c& ui = started();
    game_config_c& c = game_config();
    for (const case_s& k : cases) {
        SCOPED_TRACE(k.what);
        c.windowed = false;
        c.ScreenResoultionX = 1024;
        c.ScreenResoultionY = 768;
        c.cl_music_vol = 0.5f;
        c.cl_music = true;
        core->flags = k.reset_pending ? (core->flags | CORE_DISPLAY_MODE_CHANGED) : (core->flags & ~CORE_DISPLAY_MODE_CHANGED);
        // A callback installed by an earlier row would otherwise be counted in this one.
        core_display_mode_callbacks().ReleaseList();
        // The value marks the filter as untouched. The check below relies on c.r_filter holding
        // something else.
        g_r_filter = -7;  // set_filter writes it back from r_filter
        game_options_s o;
        ui.get_options(o);
        // The record was just read from the configuration, so these two fields are the only ones
        // that can differ from it.
        o.screen_width = k.width;
        o.music_volume = k.music;
        forget();
        EXPECT_EQ(ui.apply_options(o, k.at_start, k.apply_device), k.answer);
        EXPECT_EQ(port.modes, k.modes);
        std::vector<std::string> sounds;
        // Only the kind and order of the calls matter here: "master 0.500000" is cut to "master".
        for (const std::string& call : audio.calls) sounds.push_back(call.substr(0, call.find(' ')));
        EXPECT_EQ(sounds, k.sounds);
        EXPECT_EQ(g_r_filter == c.r_filter, k.filter_set);
        EXPECT_EQ(core_display_mode_callbacks().size(), k.callback_installed ? 1u : 0u);
        EXPECT_EQ(ui.options_rebuilds - ui_rebuilds_before, k.rebuilds);
        // The configured width follows the record only in rows that set a mode, so the preview of
        // 1280 must leave 1024.
        EXPECT_EQ(c.ScreenResoultionX, k.modes.empty() ? 1024 : k.width);
        // The "music only" row expects 0.25: a changed volume is stored even with neither flag
        // set, unlike a changed size.
        EXPECT_FLOAT_EQ(c.cl_music_vol, k.at_start || k.music != 0.5f ? k.music : 0.5f);
    }
}

TEST_F(UiOptionsTest, AWindowedSizeIsAskedAgainWithWhatTheFrameTookAndTheCallbackFollowsTheConfiguration) {
    UI_Game_c& ui = started();
    game_config_c& c = game_config();
    c.windowed = true;
    game_options_s o;
    ui.get_options(o);
    o.screen_width = 1280;
    o.screen_height = 960;
    ui.apply_options(o, true, false);
    // The device got 1264 x 922 for 1280 x 960: 1296 x 998 gives the size.
    EXPECT_EQ(port.modes, (std::vector<std::string>{"1280x960 w", "1296x998 w"}));
    // The mode sets leave this flag raised, the same one the table above raises by hand as a
    // pending reset.
    EXPECT_NE(core->flags & CORE_DISPLAY_MODE_CHANGED, 0u);
    ASSERT_EQ(core_display_mode_callbacks().size(), 1u);

    // The device went full screen by itself: the configured size again, in
    // that kind of window, once (nothing is taken by a frame there).
    port.modes.clear();
    // The other fields stay zero, so a size of 1280 x 960 in the log can only come from the
    // configuration. The kind of window comes from the mode: c.windowed is still true, yet a
    // full-screen set is expected.
    RenderMode_t mode{};
    mode.windowed = 0;
    core_display_mode_callbacks().Call(&mode);
    EXPECT_EQ(port.modes, (std::vector<std::string>{"1280x960 f"}));
    // The open forms are laid out for it.
    game_form_registry::set_factory("dialog", &make_layout_probe);
    // The factory has to be replaced before the form is opened, since it decides which class is
    // built. The log is cleared afterwards, so that only layouts caused by the callback are
    // counted.
    ASSERT_NE(ui.open_form_by_name("main_menu"), nullptr);
    uitest::log().clear();
    core_display_mode_callbacks().Call(&mode);
    EXPECT_EQ(uitest::logged("layout"), (std::vector<std::string>{"main.txt"}));

    // The UI's end takes its callback off the list.
    core->Shutdown();
    EXPECT_EQ(core_display_mode_callbacks().size(), 0u);
}

TEST_F(UiOptionsTest, InitAppliesTheConfigurationAndInstallsTheCallbackAndStartReadsTheVisibilityTable) {
    // Each distance in Model gives one enabled entry that ends there and starts to fade BlendDelta
    // earlier: 30 gives 25 to 30, and 40 gives 35 to 40.
    UI_Game_c& ui = start_ui(config("", "gamecamera {\nClipDist {\ntrees {\nModel=30,40\nBlendDelta=5\n}\n}\n}\n"));
    EXPECT_EQ(core_display_mode_callbacks().size(), 1u);
    const clip_dist_table_c* table = game_clip_table();
    ASSERT_NE(table, nullptr);
    // The start read "gamecamera"/"ClipDist": its first block is also slots
    // 0 to 2; the table keeps its default length.
    const auto expect_trees = [table](std::int32_t first) {
        SCOPED_TRACE(first);
        // A failed ASSERT leaves only this lambda, not the whole test.
        ASSERT_EQ(table->count(), clip_dist_table_c::kDefaultCount);
        EXPECT_TRUE(table->entry(first).enabled);
        EXPECT_FLOAT_EQ(table->entry(first).fade_start, 25.0f);
        EXPECT_FLOAT_EQ(table->entry(first).fade_end, 30.0f);
        EXPECT_TRUE(table->entry(first + 1).enabled);
        EXPECT_FLOAT_EQ(table->entry(first + 1).fade_start, 35.0f);
        EXPECT_FLOAT_EQ(table->entry(first + 1).fade_end, 40.0f);
        EXPECT_FALSE(table->entry(first + 2).enabled);
    };
    expect_trees(0);
    // A block takes three slots, so the same trees entries stand at 0 to 2 and at 3 to 5, and slot
    // 6 is the first one left disabled.
    expect_trees(3);
    EXPECT_FALSE(table->entry(6).enabled);
    // Whatever the table took since, a new init and its start read it again.
    *const_cast<clip_dist_table_c*>(table) = clip_dist_table_c();
    // Proves that the table really was emptied, so that the entries found after the second init
    // must have been read again. The table is overwritten in place, which keeps its address valid
    // for the comparison below.
    ASSERT_FALSE(table->entry(3).enabled);
    ui.init("");  // a second init installs nothing twice
    EXPECT_EQ(core_display_mode_callbacks().size(), 1u);
    EXPECT_EQ(game_clip_table(), table);
    expect_trees(3);
    // The UI gone, the mesh classes clip nothing.
    core->Shutdown();
    ModuleCore_c::Destroy();
    // Destroy ends the old core, so the pointer has to be fetched again before anything else uses
    // it.
    core = ModuleCore_c::Instance();
    EXPECT_EQ(game_clip_table(), nullptr);
}

TEST_F(UiOptionsTest, ANewLanguageReachesTheGuiWithTheReloadedTable) {
    UI_Game_c& ui = started();
    gui_module_c* gui = gui_module_c::instance();
    ASSERT_NE(gui, nullptr);
    ASSERT_TRUE(core->language);
    // The GUI starts with the present table, so the check below shows that it follows when the
    // core replaces its own.
    gui->set_language_table(core->language.get());
    game_options_s o;
    ui.get_options(o);
    o.language = "ger";
    const std::int32_t rebuilds = ui.options_rebuilds;
    ui.apply_options(o, false, false);  // a preview leaves the language
    EXPECT_STREQ(app->language, "eng");
    ui.apply_options(o, true, false);
    EXPECT_STREQ(app->language, "ger");
    EXPECT_EQ(gui->language_table(), core->language.get());
    // The count was taken before the preview, so one rebuild in total means that the preview
    // caused none.
    EXPECT_EQ(ui.options_rebuilds, rebuilds + 1);
    // The GUI holds a plain pointer to a table that the core owns, so it is taken away before the
    // core goes.
    gui->set_language_table(nullptr);
}

TEST_F(UiOptionsTest, ReturningToTheMainMenuEndsTheGameAndOpensTheMenuAlone) {
    // The name of the menu form has to be in place before the UI starts.
    coretest::copy(app->main_menu_form, sizeof app->main_menu_form, "main_menu");
    UI_Game_c& ui = started();
    ASSERT_NE(ui.open_form_by_name("map"), nullptr);
    ASSERT_NE(ui.open_form_by_name("info"), nullptr);
    countdown_probe_c waiting, logged_wait;
    // The two countdowns sit on different timer lists, so both lists must be emptied. The probes
    // are locals and may not stay subscribed after the test.
    core->realtime_timers.subscribe(&waiting, 5.0, 0, false);
    core->log_timers.subscribe(&logged_wait, 5.0, 0, false);
    // Values other than 0, and the flag cleared below, make sure that the state found afterwards
    // was set by the return to the menu.
    ui.book_school_tab = 3;
    ui.book_page = 2;
    ui.set_flag_bits(UI_Game_c::kDiscardEffects, false);
    uitest::log().clear();

    ui.return_to_main_menu();
    // The forms go from the top of the stack down. The old main_menu goes as well, so the one left
    // on the stack is newly opened.
    EXPECT_EQ(uitest::logged("gone"), (std::vector<std::string>{"info", "map", "main_menu"}));
    EXPECT_EQ(stack_names(ui), (std::vector<std::string>{"main_menu"}));
    // The countdowns are dropped, not run out: no firing, and one removal for each probe.
    EXPECT_EQ(waiting.fired + logged_wait.fired, 0);
    EXPECT_EQ(waiting.removed + logged_wait.removed, 2);
    EXPECT_FALSE(core->realtime_timers.has_subscriber(&waiting));
    EXPECT_EQ(ui.book_school_tab, 0);
    EXPECT_EQ(ui.book_page, 0);
    EXPECT_NE(ui.flags() & UI_Game_c::kDiscardEffects, 0u);
}

}  // namespace ui_options_apply_test
