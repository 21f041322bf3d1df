// The options screen on its real class over a test layout and the null
// display device with scripted modes: the controls filled from the
// configuration (sizes, refresh rates, volumes, gamma, quality combo boxes,
// languages, tag texts), the preview of every change, Cancel restoring what
// was previewed, OK applying the display settings and writing game.ini at
// the next tick, one apply however often it is asked, the keys, and the
// recommended settings of the default button and of the first start.
#include "engine/gui/gui_button_check.h"
#include "engine/gui/gui_combobox.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_slider.h"
#include "engine/gui/gui_text.h"
#include "engine/hw3d/manager.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/texture_quality.h"
#include "game/core/app_state.h"
#include "game/core/audio_port.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"
#include "game/ui/forms/form_options.h"
#include "game/ui/forms/hardware_profile.h"
#include "game/ui/ui_text.h"
#include "platform/d3d9/null_device.h"
#include "platform/d3d9/video_memory.h"
#include "platform/win/registry.h"
#include "platform/win/system.h"
#include "tests/engine/qvt/render/render_test_support.h"
#include "tests/game/ui/ui_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace uitest {
namespace {

// Each volume the game sends goes to the end of its list, so back() is the latest one. The lists
// also hold what came before a test's own step: a test that wants only later reports clears the
// list first.
class volume_recorder_c final : public game_audio_port_c {
public:
    void set_effects_volume(float volume) override { effects.push_back(volume); }
    void set_music_volume(float volume) override { music.push_back(volume); }
    std::vector<float> effects;
    std::vector<float> music;
};

// The rectangle is written as two corners, not as a position and a size: x 200, y 394, w 100, h 12
// give "200 394 300 406". The extra text goes in just before the object's end and has to bring its
// own line feed.
std::string object(const char* kind, const char* name, int x, int y, int w = 30, int h = 20,
                   const std::string& extra = "") {
    return std::string("gui_object_begin ") + kind + "\ngui_object_name " + name + "\ngui_object_position " +
           std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(x + w) + " " + std::to_string(y + h) +
           "\n" + extra + "gui_object_end\n";
}

std::string options_layout() {
    std::string layout = "gui_begin 1024 768\n";
    int y = 10;
    // Adds before it returns, so the first control is at y 34 and each further one 24 lower. With
    // heights of at most 20 no two rows touch, and the last text ends at 726, inside the 768 lines
    // of the screen.
    auto next = [&] { return y += 24; };
    for (const char* name : {"b_ok", "b_cancel", "b_default", "res_combo_button", "refresh_open", "slider_gamma_left",
                             "slider_gamma_right", "volume_sound_right"})
        layout += object("button", name, 10, next());
    for (const char* name : {"onof_fsaa", "onof_vsync", "onof_radar", "onof_mouse_invert_x", "onof_sound",
                             "onof_music", "onof_shadow"})
        layout += object("button_check", name, 100, next());
    // Takes y as it stands instead of calling next(), so this picture shares the row of the last
    // switch, onof_shadow. The quotes keep the name with its blank one word in the layout.
    layout += object("picture", "\"onof_mouse_invert_x _hit\"", 140, y);  // the blank is the layouts' own
    for (const char* name : {"volume_sound", "volume_music", "slider_gamma", "mouse_sens"})
        layout += object("slider", name, 200, next(), 100, 12);
    for (const char* name : {"combo_box_res", "combo_box_refresh", "combo_box_shadows", "combo_box_water",
                             "combo_box_language", "combo_box_mipland", "combo_box_mipother"})
        layout += object("combo_box", name, 400, next(), 200, 20, "gui_object_combobox 0\n");
    for (const char* name : {"sound_vol_text", "gamma_text", "text_comp_info"})
        layout += object("simple_text", name, 700, next(), 200, 20);
    return layout + "gui_end\n";
}

// A file that cannot be opened gives an empty list, the same as an empty file. Callers therefore
// assert that the list is not empty before they index it.
std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();  // game.ini has CR LF lines
        lines.push_back(line);
    }
    return lines;
}

class OptionsScreen : public GenericFormsTest {
protected:
    void SetUp() override {
        GenericFormsTest::SetUp();
        using namespace platform;
        selectWindowBackend(true);
        // Settings a former test scripted on the null device are dropped first. The modes then
        // have to be in place before start_windowed_device below, and the device before any screen
        // asks for its sizes and rates.
        d3d9null::reset();
        // 800 x 600 is too small; 1280 x 1024 comes at three rates.
        d3d9null::set_adapter_modes({{1920, 1080, 60, D3DFMT_X8R8G8B8},
                                     {800, 600, 60, D3DFMT_X8R8G8B8},
                                     {1280, 1024, 60, D3DFMT_X8R8G8B8},
                                     {1280, 1024, 85, D3DFMT_X8R8G8B8},
                                     {1024, 768, 60, D3DFMT_X8R8G8B8},
                                     {1280, 1024, 75, D3DFMT_X8R8G8B8}});
        window = render_test::open_render_window(u"options_test");
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(render_test::start_windowed_device());
        personal = root.path() + "/personal/";
        // The folder has to exist before game.ini can be written into it; the tests look for the
        // file under this path.
        std::filesystem::create_directories(personal);
        set_personal_folder(personal.c_str());
        set_game_audio_port(&audio);
        // Taken before a test's configuration reaches the engine, since these are globals that a
        // later test in the same process would inherit. TearDown hands them back.
        saved_engine_ = engine_settings_s::take();
        // game.ini's table (the defaults; tests change values after this).
        game_config().declare();
        // With 512 MiB of video memory and 4 GiB of system memory no memory rule applies (see
        // MemoryRulesFollowTheByteLimits). A test that wants the rules lowers one of the two sizes
        // itself.
        platform::SetVideoControllerMemory(0, {512ull << 20});
        platform::setPhysicalMemoryForTest(4ull << 30);
    }
    // The order matters: the audio port points at a member of this fixture and goes first, then
    // the screens and the gui module, then the renderer and the device they draw with, and the
    // window last.
    void TearDown() override {
        set_game_audio_port(nullptr);
        set_personal_folder("");
        // The engine's settings outlive the configuration: later tests draw with them.
        saved_engine_.put_back();
        platform::SetVideoControllerMemory(0, {256ull << 20});
        platform::setPhysicalMemoryForTest(0);
        // The screens and the gui module give their textures back first.
        GenericFormsTest::TearDown();
        delete gui_module_c::instance();
        RenderShutdown();
        hw3d::Manager::term();
        Render_SetMainWindow(nullptr);
        platform::DestroyWindow(window);
    }
    std::vector<const char*> probe_kinds() const override { return {"map", "building", "reserve", "arena", "hero"}; }

    // Brings the UI up with the options screen described but closed. Values a test puts into the
    // configuration beforehand are the ones the start applies. extra_config is appended after the
    // forms block, which is how a test adds its autoconf rows.
    UI_Game_c& start(const std::string& extra_config = "") {
        use_screen_1024();
        add("options.txt", options_layout());
        // The language box is filled from the names of the registered .lng files, so these have to
        // be added before the screen opens. Their content plays no part, so they are empty.
        for (const char* lng : {"eng_a.lng", "eng_b.lng", "ger_menu.lng", "plain.lng", "_odd.lng"}) add(lng, "");
        coretest::copy(app->main_menu_form, sizeof app->main_menu_form, "main_menu");
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        // The command object is static because it stays registered after this test. A later test
        // finds "exec" and skips the registration.
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        UI_Game_c& ui = start_ui("forms {\nmain_menu {\nform=dialog\n}\noptions {\nform=options\nui=options.txt\n}\n}\n" +
                                 extra_config);
        ui.close_forms_except(nullptr);
        // The start applied the configuration itself: the screen's count from here.
        rebuilds_at_start = ui.options_rebuilds;
        return ui;
    }
    // Tests compare ui.options_rebuilds minus this number, so that 0 means no rebuild since the
    // start and 1 means exactly one.
    std::int32_t rebuilds_at_start = 0;
    // The form is looked up by name after the opening. The result is nullptr if no form of that
    // class is open under the name, so callers assert on it before use.
    game_form_options_c* open(UI_Game_c& ui) {
        ui.open_form_by_name("options");
        return dynamic_cast<game_form_options_c*>(ui.find_form("options"));
    }
    // The cast gives nullptr when the control found is of another class than T.
    template <class T>
    static T* control(game_form_c* form, const char* name) {
        return dynamic_cast<T*>(form->find_control(name));
    }
    // A label without '>' is returned whole: find gives npos, and npos + 1 wraps round to 0.
    static std::vector<std::u16string> item_texts(gui_combobox_c* box) {
        std::vector<std::u16string> out;
        // Each row's text follows the style's label tag.
        for (const auto& item : box->items()) out.push_back(item->label.substr(item->label.find(u'>') + 1));
        return out;
    }
    // -1 stands for no selection. It cannot be 0, since 0 is the value of real rows, such as the
    // default refresh rate and shadows off.
    static std::int32_t selected_value(gui_combobox_c* box) {
        const gui_combo_item_s* item = box->selected_item();
        return item != nullptr ? item->data : -1;
    }
    // A combo box row chosen as a click on it would: selected, then its event.
    static void choose(game_form_c* form, const char* combo, std::int32_t value) {
        auto* box = control<gui_combobox_c>(form, combo);
        // A failed ASSERT leaves only this helper, not the test that called it, so the test runs
        // on after a missing box.
        ASSERT_NE(box, nullptr);
        box->select_by_data(value);
        EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_ROW_DOWN, combo));
    }
    // Runs the realtime timers once. The screen puts off its closing, the applying of display
    // settings and the refilling of the rate list to this point, so tests check the state both
    // before and after the call.
    void next_tick() { core->realtime_timers.update(0.01); }

    // The engine settings the options reach, as they were before a test.
    struct engine_settings_s {
        // The initialiser list in take() relies on this order of fields; a field added or moved
        // here has to be added or moved there too.
        std::int32_t filter, fsaa, refresh, quality[4];
        bool vsync, shadow_mesh, shadowmap_4sample;
        float gamma;
        static engine_settings_s take() {
            engine_settings_s e{g_r_filter, g_r_fsaa, g_r_refreshrate, {}, g_r_vsync, g_r_shadow_mesh,
                                g_r_shadowmap_4sample, g_r_gamma};
            // The engine counts its texture classes from 1 to 4, the array from 0 to 3.
            for (std::int32_t i = 0; i < 4; ++i) e.quality[i] = RenderGetTextureQuality(i + 1);
            return e;
        }
        void put_back() const {
            g_r_filter = filter;
            g_r_fsaa = fsaa;
            g_r_refreshrate = refresh;
            g_r_vsync = vsync;
            g_r_shadow_mesh = shadow_mesh;
            g_r_shadowmap_4sample = shadowmap_4sample;
            g_r_gamma = gamma;
            for (std::int32_t i = 0; i < 4; ++i) {
                // Setting a quality can mark its class as changed. The mark is cleared after the
                // set, not before, so that putting the old value back leaves nothing pending for
                // the next test.
                RenderSetTextureQuality(i + 1, quality[i]);
                RenderClearTextureQualityChanged(i + 1);
            }
        }
    };

    platform::HWND window = nullptr;
    std::string personal;
    // Installed in SetUp as the game's audio port and taken out first in TearDown, because it
    // lives only as long as the test's fixture object.
    volume_recorder_c audio;
    engine_settings_s saved_engine_{};
};

// Some values are chosen to miss what the controls can show: 512 has no row in the shadow box, a
// gamma of 0.4 lies below the slider's lowest value of 0.5, and 0.29f is a little less than 0.29.
// The record keeps the configuration's value until a slider reports.
TEST_F(OptionsScreen, ControlsShowTheConfigurationAndSlidersWriteBackTheirWholeValues) {
    game_config().ScreenResoultionX = 1280;
    game_config().ScreenResoultionY = 1024;
    game_config().r_refresh_rate = 75;
    game_config().cl_sounds_vol = 0.29f;
    game_config().r_gamma = 0.4f;
    game_config().r_water_quality = 0;
    game_config().shadowresolution = 512;
    UI_Game_c& ui = start();
    game_form_options_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    EXPECT_NE(ui.pause_flags & game_form_options_c::kPause, 0u);

    // The six scripted modes give three rows: 800 x 600 is left out, the three 1280 x 1024 modes
    // share one row, and the rows run from small to large although the script lists 1920 x 1080
    // first.
    EXPECT_EQ(item_texts(control<gui_combobox_c>(form, "combo_box_res")),
              (std::vector<std::u16string>{u"1024x768", u"1280x1024", u"1920x1080"}));
    // A size row carries width * 65536 + height in one number: 1280 x 1024 is 83887104. Tests use
    // the same packing to choose a row.
    EXPECT_EQ(selected_value(control<gui_combobox_c>(form, "combo_box_res")), 1280 * 65536 + 1024);
    auto* refresh = control<gui_combobox_c>(form, "combo_box_refresh");
    const std::vector<std::u16string> rates = item_texts(refresh);
    // One default row and the three rates of the chosen size, highest first. ASSERT is needed
    // because the next lines index into the list.
    ASSERT_EQ(rates.size(), 4u);
    EXPECT_EQ(std::vector<std::u16string>(rates.begin() + 1, rates.end()),
              (std::vector<std::u16string>{u"85Hz", u"75Hz", u"60Hz"}));
    // The default row has the value 0, which is also what r_refresh_rate holds when no particular
    // rate is wanted.
    EXPECT_EQ(refresh->items()[0]->data, 0);
    EXPECT_EQ(selected_value(refresh), 75);
    // The row's value is not the configuration's number: a water quality of 0 selects the row with
    // the value 1.
    EXPECT_EQ(selected_value(control<gui_combobox_c>(form, "combo_box_water")), 1);
    // 512 matches no row, so nothing is selected rather than a neighbouring size, while the shadow
    // switch below is still on because the resolution is not 0.
    EXPECT_EQ(control<gui_combobox_c>(form, "combo_box_shadows")->selected_item(), nullptr);
    EXPECT_TRUE(control<gui_button_check_c>(form, "onof_shadow")->checked());
    // Two "eng_" files give one item; names without "_" or starting with it none.
    auto* language = control<gui_combobox_c>(form, "combo_box_language");
    ASSERT_EQ(language->items().size(), 2u);
    EXPECT_EQ(language->items()[0]->id, "eng");
    EXPECT_EQ(language->items()[1]->id, "ger");
    EXPECT_EQ(language->selected_item()->id, "eng");
    EXPECT_EQ(control<gui_button_check_c>(form, "onof_mouse_invert_x")->linked_object_name(),
              u"onof_mouse_invert_x _hit");

    auto* sound = control<gui_slider_c>(form, "volume_sound");
    auto* gamma = control<gui_slider_c>(form, "slider_gamma");
    // The slider cuts to a whole value instead of rounding: 0.29f is just under 29 hundredths and
    // shows as 28. The first report then writes 0.28 back, so merely opening the screen can move a
    // volume by one step.
    EXPECT_EQ(sound->get_value(), 28);
    EXPECT_EQ(gamma->get_value(), 0);
    // The sliders report once on their next step; the record takes their values.
    form->frame->takt(0.01);
    EXPECT_FLOAT_EQ(form->edited().sound_volume, 0.28f);
    EXPECT_FLOAT_EQ(form->edited().gamma, 0.5f);
    EXPECT_FLOAT_EQ(game_config().cl_sounds_vol, 0.28f);  // previewed at once
    ASSERT_FALSE(audio.effects.empty());
    EXPECT_FLOAT_EQ(audio.effects.back(), 0.28f);
    // Lists by name the texts that wait to be drawn anew, in the order they were queued. Names are
    // queued whether or not the layout has the control: this one has no music_vol_text and no
    // mouse_sens_num.
    EXPECT_EQ(form->pending_refresh,
              (std::vector<std::string>{"sound_vol_text", "music_vol_text", "gamma_text", "mouse_sens_num"}));

    // The key is taken at once, but the screen closes only on the next tick. The pause bit set by
    // the opening is dropped with the closing.
    EXPECT_TRUE(form->input(true, game_form_options_c::kKeyEscape, 1));
    next_tick();
    EXPECT_FALSE(ui.is_form_open("options"));
    EXPECT_EQ(ui.pause_flags & game_form_options_c::kPause, 0u);
}

// A knob dragged between two whole values rests on the nearer one, and the
// record takes that value.
TEST_F(OptionsScreen, ADraggedSliderSnapsToWholeValues) {
    UI_Game_c& ui = start();
    game_form_options_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    auto* music = control<gui_slider_c>(form, "volume_music");
    ASSERT_NE(music, nullptr);
    // The slider is 100 wide and the knob 10, which leaves the 90 pixels of travel.
    music->set_knob("", "", 10, 8);  // 90 pixels of travel: 0.9 per whole value
    // Lets the slider make its opening report first, so that the step after the drag shows the
    // drag's own value.
    form->frame->takt(0.01);
    // 26 pixels in is 28.9 steps: the knob goes to step 29.
    music->drag_to(static_cast<std::int32_t>(music->x) + 26 + music->slider_grab_offset(),
                   static_cast<std::int32_t>(music->y));
    form->frame->takt(0.01);
    // The knob rests at 29 x 0.9 = 26.1 pixels and not at the 26 it was dragged to: position,
    // whole value and record have to agree on 29.
    EXPECT_NEAR(music->knob().x - music->x, 29.0f * 0.9f, 1e-3f);
    EXPECT_FLOAT_EQ(music->position(), 0.29f);
    EXPECT_EQ(music->get_value(), 29);
    EXPECT_FLOAT_EQ(form->edited().music_volume, 0.29f);
}

TEST_F(OptionsScreen, OnlyCustomTagsAreAnsweredFromTheConfiguration) {
    game_config_c& c = game_config();
    c.cl_music_vol = 0.9f;
    // Texts round where the slider cuts: 0.286 is answered as "29%".
    c.cl_sounds_vol = 0.286f;
    c.r_gamma = 1.0f;
    // A negative sensitivity means an inverted axis. The text shows only its size, so -0.35 gives
    // "0.35".
    c.map_camera_sens_x = -0.35f;
    c.StereoEyesDist = 0.1f;
    const struct {
        const char16_t* tag;
        const char16_t* parameter;
        const char16_t* text;
    } cases[] = {
        {u"custom", u"musvol", u"90%"},   {u"custom", u"sndvol", u"29%"},  {u"custom", u"gamma", u"1.00"},
        {u"custom", u"msens", u"0.35"},   {u"custom", u"stereo", u"0.10"}, {u"custom", u"other", u""},
        {u"var", u"musvol", u""},         {u"lab", u"x", u""},
    };
    UI_Game_c& ui = start();
    game_form_options_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    for (const auto& k : cases) {
        // Starts with a text of its own to prove that a tag without an answer empties the string
        // instead of leaving the old text in it.
        std::u16string text = u"stale";
        form->get_tag_text(text, "music_vol_text", k.tag, k.parameter);
        EXPECT_EQ(text, k.text) << ui_shell::narrow(k.parameter);
    }
}

TEST_F(OptionsScreen, CancelRestoresEveryPreviewedValueAndDisplaySettingsWaitForOk) {
    game_config_c& c = game_config();
    c.ScreenResoultionX = 1024;
    c.ScreenResoultionY = 768;
    c.cl_music_vol = 0.9f;
    c.r_gamma = 1.0f;
    // All four sensitivities start positive and equal, so the sign of the x values below shows the
    // inversion alone, and 0.2 after Cancel shows that sign and size both came back.
    c.map_camera_sens_x = c.map_camera_sens_y = c.arena_camera_sens_x = c.arena_camera_sens_y = 0.2f;
    c.set_shadowmap_4sample(false);
    UI_Game_c& ui = start();
    game_form_options_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    form->frame->takt(0.01);  // the sliders' first reports
    // Drops what the start and the first reports sent, so that the check below can only see the
    // volume set by this test.
    audio.music.clear();

    // Music and gamma by their sliders, camera inversion by its switch: at once.
    control<gui_slider_c>(form, "volume_music")->set_value(40);
    EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_CLICK, "slider_gamma_right"));
    form->frame->takt(0.01);
    EXPECT_FLOAT_EQ(c.cl_music_vol, 0.4f);
    ASSERT_FALSE(audio.music.empty());
    EXPECT_FLOAT_EQ(audio.music.back(), 0.4f);
    EXPECT_GT(c.r_gamma, 1.0f);
    EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_CHECKED, "onof_mouse_invert_x"));
    EXPECT_LT(c.map_camera_sens_x, 0.0f);
    EXPECT_LT(c.arena_camera_sens_x, 0.0f);
    // A size and antialiasing wait for OK.
    choose(form, "combo_box_res", 1920 * 65536 + 1080);
    EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_CHECKED, "onof_fsaa"));
    // The chosen size and antialiasing are only in the screen's record so far; the configuration
    // keeps its old values until OK. The 4-sample shadow map is the exception: it follows the
    // antialiasing switch into the configuration right away, so Cancel has to undo it.
    EXPECT_EQ(c.ScreenResoultionX, 1024);
    EXPECT_FALSE(c.r_fsaa);
    EXPECT_TRUE(c.shadowmap_4sample());  // taken along, at once

    EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_CLICK, "b_cancel"));
    EXPECT_TRUE(ui.is_form_open("options"));  // closes on the next tick
    next_tick();
    EXPECT_FALSE(ui.is_form_open("options"));
    EXPECT_FLOAT_EQ(c.cl_music_vol, 0.9f);
    EXPECT_FLOAT_EQ(c.r_gamma, 1.0f);
    EXPECT_FLOAT_EQ(c.map_camera_sens_x, 0.2f);
    EXPECT_FLOAT_EQ(c.arena_camera_sens_x, 0.2f);
    EXPECT_FALSE(c.shadowmap_4sample());
    EXPECT_EQ(c.ScreenResoultionX, 1024);
    // Nothing that needs a rebuild had reached the configuration, so Cancel has no reason to cause
    // one.
    EXPECT_EQ(ui.options_rebuilds - rebuilds_at_start, 0);
    // Cancel writes game.ini as well, after the old values are back.
    EXPECT_TRUE(std::filesystem::exists(personal + "game.ini"));
}

// The radar's rotation is previewed at once by its switch and put back by
// Cancel; a second switch event in the other direction undoes it too.
TEST_F(OptionsScreen, TheRadarSwitchTurnsTheRadarAtOnceAndCancelPutsItBack) {
    game_config_c& c = game_config();
    c.RotateRadar = false;
    UI_Game_c& ui = start();
    game_form_options_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    // Gets the sliders' first reports out of the way before the switch events.
    form->frame->takt(0.01);
    EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_CHECKED, "onof_radar"));
    EXPECT_TRUE(c.RotateRadar);
    EXPECT_TRUE(form->edited().rotate_radar);
    EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_UNCHECKED, "onof_radar"));
    EXPECT_FALSE(c.RotateRadar);
    EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_CHECKED, "onof_radar"));
    EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_CLICK, "b_cancel"));
    next_tick();
    EXPECT_FALSE(ui.is_form_open("options"));
    EXPECT_FALSE(c.RotateRadar);
}

TEST_F(OptionsScreen, OkAppliesOnceAtTheNextTickRebuildsOnceAndWritesGameIni) {
    game_config_c& c = game_config();
    c.ScreenResoultionX = 1280;
    c.ScreenResoultionY = 1024;
    c.r_refresh_rate = 85;
    UI_Game_c& ui = start();
    game_form_options_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    form->frame->takt(0.01);
    // game.ini as it stands before the screen changes anything.
    ASSERT_TRUE(save_game_ini());
    // The text to compare with later. The file itself is removed below, so that a game.ini found
    // at the end can only come from OK.
    const std::vector<std::string> before = lines_of(personal + "game.ini");
    ASSERT_FALSE(before.empty());
    std::filesystem::remove(personal + "game.ini");

    // 1920 x 1080 has no 85 Hz: the rate goes back to the default, and the
    // list follows on the next tick.
    choose(form, "combo_box_res", 1920 * 65536 + 1080);
    // The record drops the rate within the event itself, while the list still has the four rows of
    // 1280 x 1024. Between the event and the next tick the box and the record may therefore
    // disagree.
    EXPECT_EQ(form->edited().refresh_rate, 0);
    EXPECT_EQ(control<gui_combobox_c>(form, "combo_box_refresh")->items().size(), 4u);
    next_tick();
    auto* refresh = control<gui_combobox_c>(form, "combo_box_refresh");
    // 1920 x 1080 comes at one rate only, which leaves the default row and 60 Hz.
    EXPECT_EQ(item_texts(refresh).size(), 2u);
    EXPECT_EQ(item_texts(refresh)[1], u"60Hz");
    EXPECT_EQ(selected_value(refresh), 0);

    // A release of Escape does nothing; OK twice and Enter in one frame: one apply.
    EXPECT_FALSE(form->input(false, game_form_options_c::kKeyEscape, 1));
    EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_CLICK, "b_ok"));
    EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_CLICK, "b_ok"));
    // Escape in the same frame is still taken, but it does not turn the pending OK into a Cancel:
    // the new size is applied below.
    EXPECT_TRUE(form->input(true, game_form_options_c::kKeyEscape, 1));
    // The two clicks and the key have only asked for the apply; the configuration changes on the
    // tick.
    EXPECT_EQ(c.ScreenResoultionX, 1280);
    // Cleared right before the tick, so the check after it sees only messages from this one save.
    DAchtungRecentTexts().clear();
    next_tick();
    EXPECT_FALSE(DAchtungRecentTexts().contains("Unable to write game.ini"));
    EXPECT_FALSE(ui.is_form_open("options"));
    EXPECT_EQ(c.ScreenResoultionX, 1920);
    EXPECT_EQ(c.ScreenResoultionY, 1080);
    EXPECT_EQ(c.r_refresh_rate, 0);
    EXPECT_EQ(ui.options_rebuilds - rebuilds_at_start, 1);
    // A second tick shows that the repeated requests left no further apply waiting.
    next_tick();
    EXPECT_EQ(ui.options_rebuilds - rebuilds_at_start, 1);
    const std::vector<std::string> lines = lines_of(personal + "game.ini");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[1], "setf ~screenresoultionx 1920");
    EXPECT_EQ(lines[2], "setf ~screenresoultiony 1080");
    char refresh_line[64];
    std::snprintf(refresh_line, sizeof refresh_line, "setf ~r_refresh_rate %d", 0);
    EXPECT_NE(std::find(lines.begin(), lines.end(), refresh_line), lines.end());
    // Line by line: the file before, with exactly the three changed values
    // printed anew; nothing else moved or changed.
    std::vector<std::string> expected = before;
    // Counts the rewritten lines. Without the count, a key missing from the old file would go
    // unnoticed here, because both texts would simply lack it.
    int replaced = 0;
    for (std::string& line : expected) {
        char printed[64] = "";
        if (line.rfind("setf ~screenresoultionx ", 0) == 0)
            std::snprintf(printed, sizeof printed, "setf ~screenresoultionx %d", 1920);
        else if (line.rfind("setf ~screenresoultiony ", 0) == 0)
            std::snprintf(printed, sizeof printed, "setf ~screenresoultiony %d", 1080);
        else if (line.rfind("setf ~r_refresh_rate ", 0) == 0)
            std::snprintf(printed, sizeof printed, "setf ~r_refresh_rate %d", 0);
        // An empty buffer means that the line has none of the three keys and is expected
        // unchanged.
        if (printed[0] == '\0') continue;
        line = printed;
        ++replaced;
    }
    EXPECT_EQ(replaced, 3);
    // Has to be an ASSERT: the loop below indexes both lists by the length of one.
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;
}

TEST_F(OptionsScreen, AnUnwritableGameIniIsLoggedAndTheScreenStillCloses) {
    UI_Game_c& ui = start();
    // The personal folder is a file: nothing can be written below it.
    const std::string blocked = root.path() + "/blocked";
    std::ofstream(blocked) << "x";
    set_personal_folder((blocked + "/").c_str());
    game_form_options_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    DAchtungRecentTexts().clear();
    // Enter asks for the same apply as the OK button.
    EXPECT_TRUE(form->input(true, game_form_options_c::kKeyEnter, 28));
    next_tick();
    // A failed save is reported in the log and does not hold the screen open.
    EXPECT_FALSE(ui.is_form_open("options"));
    EXPECT_TRUE(DAchtungRecentTexts().contains("Unable to write game.ini"));
}

// ---- recommended settings ----------------------------------------------------------------------

const char* kSysIndexScript = "function get_sys_index(t) return t.vidmem / 1048576 end\n";

// The rows bring their own line feeds. The result is a whole block that can be appended to a
// configuration text.
std::string autoconf_block(const std::string& rows) { return "autoconf {\n" + rows + "}\n"; }

// The first half picks a row by index, the second applies a row to a record. They share no data,
// and neither needs a screen or a device.
TEST(AutoconfRows, TheClosestMinimumWinsAndEveryValueIsCutToItsLimit) {
    servlib::block_par_c block;
    const std::string text =
        "a {\nMinSystemPerfomanceIndex=10\n}\nnone {\nShadowResolution=1024\n}\nb {\nMinSystemPerfomanceIndex=20\n}\n"
        "c {\nMinSystemPerfomanceIndex=30\n}\n";
    ASSERT_GT(block.load_from_buffer(text.data(), static_cast<std::uint32_t>(text.size()), false), 0u);
    // The minimums are 10, 20 and 30. 25 is as far from 20 as from 30 and gives b, 100 gives c,
    // and 0 and -5, below the lowest minimum, still give a. The row "none" has no minimum and is
    // not picked for any of these.
    const struct {
        std::int32_t index;
        const char16_t* row;
    } picks[] = {{25, u"b"}, {100, u"c"}, {0, u"a"}, {-5, u"a"}, {20, u"b"}};
    for (const auto& p : picks) {
        const servlib::block_par_c* row = choose_autoconf_row(block, p.index);
        ASSERT_NE(row, nullptr) << p.index;
        EXPECT_EQ(std::u16string(row->name_in_parent()->c_str()), p.row) << p.index;
    }
    servlib::block_par_c empty;
    // Without a row there is nothing to recommend, so callers have to expect nullptr.
    EXPECT_EQ(choose_autoconf_row(empty, 5), nullptr);

    servlib::block_par_c row;
    // The values cover each way a row can miss: above the limit (4096 becomes 2048, 9 becomes 6, 3
    // becomes 2), empty, not a number, and a flag of 7 that counts as on.
    const std::string values = "ShadowResolution=4096\nTextureFiltering=9\nClipDistance=3\nWaterQuality=\n"
                               "SkipMipUnits=x1\nScreenAntialiasing=7\n";
    ASSERT_GT(row.load_from_buffer(values.data(), static_cast<std::uint32_t>(values.size()), false), 0u);
    game_options_s o;
    // These start away from 0, so a 0 afterwards proves that the row wrote it, and an unchanged 1
    // proves that a missing name writes nothing.
    o.skipmip_landscape = 1;
    o.water_quality = 2;
    o.skipmip_units = 2;
    // The result has a bit for the options the row named. With it a caller can tell a value the
    // row set from one that was there before.
    const std::uint32_t set = apply_autoconf_row(row, o);
    EXPECT_EQ(o.shadow_resolution, 2048);
    EXPECT_EQ(o.filter, 6);
    EXPECT_EQ(o.clip_distance, 2);
    EXPECT_EQ(o.water_quality, 0);      // empty
    EXPECT_EQ(o.skipmip_units, 0);  // not a number
    EXPECT_EQ(o.skipmip_landscape, 1);  // missing: unchanged
    EXPECT_TRUE(o.fsaa);
    EXPECT_EQ(set & AUTOCONF_MIP_LANDSCAPE, 0u);
    EXPECT_NE(set & AUTOCONF_SHADOWS, 0u);
}

TEST(PerformanceIndex, TheScriptSeesTheProfileAndBadAnswersGiveZero) {
    // Versions hold the major number in the high byte, so 0x0200 reaches the script as 2.0, and
    // times 10 gives 20. Video memory is passed in bytes.
    hardware_profile_s p;
    p.pixel_shader_version = 0x0200;
    p.vertex_shader_version = 0x0300;
    p.cpu_name = u"Test CPU";
    p.video_memory = 256ull << 20;
    // Answers become whole numbers by C rules with limits: '42abc' gives its leading 42, -7.9 is
    // cut toward zero to -7, 1e20 stops at the largest 32-bit value and 0/0 gives 0. A script that
    // raises an error, lacks the function or does not compile gives 0 too. The last case shows
    // that scripts see neither io nor os.
    const struct {
        const char* script;
        std::int32_t index;
    } cases[] = {
        {"function get_sys_index(t) return t.psver * 10 end", 20},
        {"function get_sys_index(t) return t.vsver * 10 end", 30},
        {"function get_sys_index(t) if t.cpuname == 'Test CPU' then return 7 end return 1 end", 7},
        {"function get_sys_index(t) return t.vidmem / 1048576 end", 256},
        {"function get_sys_index(t) return '42abc' end", 42},
        {"function get_sys_index(t) return 0/0 end", 0},
        {"function get_sys_index(t) return 1e20 end", 2147483647},
        {"function get_sys_index(t) return -7.9 end", -7},
        {"function get_sys_index(t) error('broken') end", 0},
        {"function other() return 5 end", 0},
        {"this is not lua", 0},
        {"function get_sys_index(t) return io == nil and os == nil and 9 or 1 end", 9},
    };
    for (const auto& k : cases) {
        const std::string script = k.script;
        EXPECT_EQ(performance_index(p, &script), k.index) << k.script;
    }
    // No registered script at all.
    EXPECT_EQ(performance_index(p), 0);
}

// The script's text is kept between runs: an edit on disk must still count,
// whether it changes the size, the write time or both, and a file gone from
// disk must not be answered from what was kept.
TEST_F(OptionsScreen, TheRegisteredScriptIsReadAgainOnceTheFileOnDiskChanges) {
    hardware_profile_s p;
    // Index 11, 12 and 17 give texts of equal length and 130 one character more; the cases below
    // rely on that.
    const auto script = [](int index) { return "function get_sys_index(t) return " + std::to_string(index) + " end\n"; };
    add("getsysindex.txt", script(11));
    const std::string path = root.at("getsysindex.txt");
    EXPECT_EQ(performance_index(p), 11);
    EXPECT_EQ(performance_index(p), 11) << "a second run of the unchanged file";
    const auto first_write = std::filesystem::last_write_time(path);
    // The order matters, because each case is compared with the text kept from the one before. The
    // third has the size and time of the very first file, yet differs from the kept 130 text by
    // its size.
    const struct {
        const char* what;
        int index;
        int seconds_later;
    } cases[] = {
        {"same size, later write time", 12, 1},
        {"another size, the first write time", 130, 0},
        {"the first size again, the same write time", 17, 0},
    };
    for (const auto& k : cases) {
        root.write("getsysindex.txt", script(k.index));
        // Writing the file sets its time to now, so the time has to be put where the case wants it
        // before the script runs again.
        std::filesystem::last_write_time(path, first_write + std::chrono::seconds(k.seconds_later));
        EXPECT_EQ(performance_index(p), k.index) << k.what;
    }
    std::filesystem::remove(path);
    EXPECT_EQ(performance_index(p), 0) << "the file is gone";
}

TEST_F(OptionsScreen, TheDefaultButtonPreviewsTheRowAndCancelKeepsOnlyTheMemoryRules) {
    platform::SetVideoControllerMemory(0, {128ull << 20});
    game_config_c& c = game_config();
    c.r_vsync = false;
    c.shadowresolution = 1024;
    c.cl_sounds_vol = 0.3f;
    // Remembers the value the test began with, to show at the end that Cancel did not bring it
    // back.
    const std::int32_t book = c.bookquality;
    UI_Game_c& ui = start(autoconf_block("low {\nMinSystemPerfomanceIndex=100\nShadowResolution=2048\n"
                                         "ScreenAntialiasing=1\nSkipMipOther=0\n}\n"
                                         "high {\nMinSystemPerfomanceIndex=500\nShadowResolution=4096\n}\n"));
    // Added after the start, which is early enough: the script is needed only when the default
    // button is pressed.
    add("getsysindex.txt", kSysIndexScript);
    game_form_options_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_CLICK, "b_default"));
    // 128 MiB: index 128 picks "low", and the memory rules override it.
    EXPECT_EQ(form->edited().shadow_resolution, 0);
    EXPECT_FALSE(form->edited().fsaa);
    EXPECT_EQ(form->edited().skipmip_landscape, 2);
    EXPECT_EQ(form->edited().skipmip_other, 1);
    // Neither the row nor the memory rules explain vsync and the volume of 0.75: the button has
    // values of its own for options that no row names.
    EXPECT_TRUE(form->edited().vsync);
    EXPECT_FLOAT_EQ(form->edited().sound_volume, 0.75f);
    EXPECT_EQ(control<gui_slider_c>(form, "volume_sound")->get_value(), 75);
    EXPECT_EQ(selected_value(control<gui_combobox_c>(form, "combo_box_shadows")), 0);
    EXPECT_EQ(selected_value(control<gui_combobox_c>(form, "combo_box_mipland")), 2);
    // These three are not part of the screen's record but go straight into the configuration.
    // Cancel puts back what the record covers, so they stay.
    EXPECT_EQ(c.bookquality, 3);
    EXPECT_EQ(c.in_mem_maps, 1);
    EXPECT_EQ(c.in_mem_arenas, 1);
    EXPECT_FLOAT_EQ(c.cl_sounds_vol, 0.75f);  // previewed
    EXPECT_FALSE(c.r_vsync);                   // a device setting: only on OK

    EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_CLICK, "b_cancel"));
    next_tick();
    EXPECT_FALSE(ui.is_form_open("options"));
    EXPECT_EQ(c.shadowresolution, 1024);
    EXPECT_FLOAT_EQ(c.cl_sounds_vol, 0.3f);
    EXPECT_FALSE(c.r_vsync);
    // If the test had begun with 3, the check below would pass without proving anything; this line
    // rules that out.
    EXPECT_NE(c.bookquality, book);
    EXPECT_EQ(c.bookquality, 3);
    EXPECT_EQ(c.in_mem_maps, 1);
}

TEST_F(OptionsScreen, MemoryRulesFollowTheByteLimits) {
    // Both limits include their own value. 128 MiB counts as small video memory and 129 MiB does
    // not; 1 GiB of system memory sets the in-memory counts to 1 and a single byte more does not.
    // Video memory of 256 MiB sets them to 1 as well, however much system memory there is.
    const struct {
        std::uint64_t video;
        std::uint64_t system;
        bool small_video;
        bool in_memory_one;
    } cases[] = {
        {128ull << 20, 4ull << 30, true, true},
        {129ull << 20, 4ull << 30, false, true},
        {256ull << 20, 4ull << 30, false, true},
        {512ull << 20, 1ull << 30, false, true},
        {512ull << 20, (1ull << 30) + 1, false, false},
        {512ull << 20, 4ull << 30, false, false},
    };
    // Started without autoconf rows, so what changes below comes from the memory rules alone.
    UI_Game_c& ui = start();
    (void)ui;
    for (const auto& k : cases) {
        game_config_c& c = game_config();
        // Set anew in each pass, because autoconfigure writes into the same configuration and one
        // case would otherwise colour the next.
        c.bookquality = 5;
        c.in_mem_maps = c.in_mem_arenas = 2;
        c.shadowresolution = 2048;
        platform::SetVideoControllerMemory(0, {k.video});
        platform::setPhysicalMemoryForTest(k.system);
        // Built directly, without a layout and without being opened: autoconfigure has to work
        // with no controls to update.
        game_form_options_c form(nullptr, "", "options", "", nullptr);
        form.autoconfigure();
        EXPECT_EQ(c.bookquality, k.small_video ? 3 : 5) << k.video << " " << k.system;
        EXPECT_EQ(c.shadowresolution, k.small_video ? 0 : 2048) << k.video;
        EXPECT_EQ(c.in_mem_maps, k.in_memory_one ? 1 : 2) << k.video << " " << k.system;
        EXPECT_EQ(c.in_mem_arenas, k.in_memory_one ? 1 : 2);
    }
}

TEST_F(OptionsScreen, TheFirstStartAppliesTheRecommendationsForGoodAndWritesNothing) {
    game_config_c& c = game_config();
    // Both start as off, so finding them on afterwards shows that the run set them: antialiasing
    // from the row, vsync without the row naming it.
    c.r_vsync = false;
    c.r_fsaa = false;
    // No script is registered in this test, so the index is 0, and a row with the minimum 0 fits
    // it.
    UI_Game_c& ui = start(autoconf_block("only {\nMinSystemPerfomanceIndex=0\nScreenAntialiasing=1\n"
                                         "TextureFiltering=4\n}\n"));
    ui.run_first_configuration();
    // The device settings too: the apply is final.
    EXPECT_TRUE(c.r_vsync);
    EXPECT_TRUE(c.r_fsaa);
    EXPECT_EQ(c.r_filter, 4);
    // Unlike OK and Cancel on the open screen, this path saves nothing, neither in the personal
    // folder nor in its data folder.
    EXPECT_FALSE(std::filesystem::exists(personal + "game.ini"));
    EXPECT_FALSE(std::filesystem::exists(personal + "data/game.ini"));
    EXPECT_EQ(ui.pause_flags & game_form_options_c::kPause, 0u);
}

TEST_F(OptionsScreen, ShaderVersionsComeFromTheDeviceCapsAndAFailedQueryGivesZero) {
    platform::D3DCAPS9 caps = platform::d3d9null::default_caps();
    // Direct3D marks the kind of shader in the upper 16 bits, 0xFFFF for pixel and 0xFFFE for
    // vertex shaders. The profile keeps only the lower 16, the version.
    caps.PixelShaderVersion = 0xFFFF0200;
    caps.VertexShaderVersion = 0xFFFE0300;
    platform::d3d9null::set_caps(caps);
    hardware_profile_s p;
    read_hardware_profile(p);
    EXPECT_EQ(p.pixel_shader_version, 0x0200);
    EXPECT_EQ(p.vertex_shader_version, 0x0300);
    EXPECT_EQ(p.video_memory, 512ull << 20);
    EXPECT_EQ(p.physical_memory, 4ull << 30);
    const std::string script = "function get_sys_index(t) return t.psver * 10 + t.vsver end";
    // 2.0 * 10 + 3.0 = 23.
    EXPECT_EQ(performance_index(p, &script), 23);
    // Fails only the next query. The same profile is read into again, so the zeros show that the
    // old versions are overwritten and not left standing.
    platform::d3d9null::fail_next("GetDeviceCaps", platform::D3DERR_NOTAVAILABLE);
    read_hardware_profile(p);
    EXPECT_EQ(p.pixel_shader_version, 0);
    EXPECT_EQ(p.vertex_shader_version, 0);
}

// Read as binary, so line ends arrive unchanged. A file that cannot be opened gives an empty
// string, without an error of its own.
std::string sample_file(const char* relative) {
    std::ifstream in(std::string(ULM_SAMPLE_DIR) + "/sessions/base/" + relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(OptionsScreen, TheSampleLayoutAndScriptRecommendTheMiddleRow) {
    // Index: 512 MiB / 16 MiB + 20 (shader model 3) + 4 processors x 2 + 2000 MHz / 1000 = 62.
    const std::string cpuinfo = "processor\t: 0\nmodel name\t: Sample CPU\ncpu MHz\t\t: 2000.0\n\n";
    platform::setProcessorInfoForTest(&cpuinfo);
    platform::setProcessorCountForTest(4);
    // These steps repeat what start() does, because here the layout, the script and the
    // configuration come from the sample instead of the test's own texts.
    use_screen_1024();
    add("options.txt", sample_file("interface/options.txt"));
    std::ifstream script(std::string(ULM_SAMPLE_DIR) + "/data/getsysindex.txt", std::ios::binary);
    add("getsysindex.txt", std::string(std::istreambuf_iterator<char>(script), std::istreambuf_iterator<char>()));
    // The sample's configuration with the screen described and three rows.
    std::string config = sample_file("config/config.txt");
    const std::size_t forms = config.find("forms {\n");
    ASSERT_NE(forms, std::string::npos);
    // 8 is the length of "forms {\n", so the new block becomes the first one inside it. The ASSERT
    // above is needed because npos + 8 would wrap round to 7 and put the block in a wrong place.
    config.insert(forms + 8, "options {\nform=options\nui=options.txt\n}\n");
    config += autoconf_block(
        "low {\nMinSystemPerfomanceIndex=0\nShadowResolution=0\nTextureFiltering=2\nClipDistance=2\n}\n"
        "middle {\nMinSystemPerfomanceIndex=50\nShadowResolution=1024\nTextureFiltering=4\nClipDistance=1\n}\n"
        "high {\nMinSystemPerfomanceIndex=100\nShadowResolution=2048\nTextureFiltering=5\nClipDistance=0\n}\n");
    coretest::copy(app->main_menu_form, sizeof app->main_menu_form, "main_menu");
    EXPECT_TRUE(gui_module_c::get()->Initialize());
    static ConCmdExec_c exec;
    if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
    UI_Game_c& ui = start_ui(config);
    game_form_options_c* form = open(ui);
    ASSERT_NE(form, nullptr);
    // The hit zone with a blank in its name belongs to its switch.
    EXPECT_EQ(control<gui_button_check_c>(form, "onof_mouse_invert_x")->linked_object_name(),
              u"onof_mouse_invert_x _hit");
    EXPECT_NE(form->find_control("onof_mouse_invert_x _hit"), nullptr);
    EXPECT_TRUE(form->frame->handle_event(GUI_EVENT_CLICK, "b_default"));
    // The three rows differ in every one of these values, so the numbers prove which row was
    // taken: 62 gives the one with the minimum 50, not 0 or 100.
    EXPECT_EQ(form->edited().shadow_resolution, 1024);
    EXPECT_EQ(form->edited().filter, 4);
    EXPECT_EQ(form->edited().clip_distance, 1);
    EXPECT_EQ(selected_value(control<gui_combobox_c>(form, "combo_box_shadows")), 1024);
    // TearDown resets the memory sizes but not these two, so the test has to do it.
    platform::setProcessorInfoForTest(nullptr);
    platform::setProcessorCountForTest(0);
}

TEST(HardwareProfile, TheRealMachineAnswersWhatTheSystemFilesSay) {
    // 0 ends the override, so the size comes from the system itself.
    platform::setPhysicalMemoryForTest(0);
    hardware_profile_s p;
    read_hardware_profile(p);
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string model;
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("model name", 0) != 0) continue;
        model = line.substr(line.find(':') + 1);
        // Trims blanks and tabs from both ends, since the profile's name is expected trimmed as
        // well.
        model.erase(0, model.find_first_not_of(" \t"));
        model.erase(model.find_last_not_of(" \t\r") + 1);
        break;
    }
    // Some machines have no "model name" line at all, and names of 64 characters or more are left
    // out of the comparison.
    if (!model.empty() && model.size() < 64) {
        EXPECT_EQ(ui_shell::narrow(p.cpu_name), model);
    }
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    // MemTotal is the first entry of /proc/meminfo and is given in units of 1024 bytes; the key is
    // checked so that another order would be noticed.
    meminfo >> key >> kib;
    ASSERT_EQ(key, "MemTotal:");
    EXPECT_EQ(p.physical_memory, kib * 1024);
    EXPECT_EQ(p.processor_count, static_cast<std::uint32_t>(::sysconf(_SC_NPROCESSORS_ONLN)));
}

TEST(HardwareSummary, ThePlaceholdersTakeNameMemoryAndVideoMemory) {
    hardware_profile_s p;
    p.cpu_name = u"Quad";
    p.physical_memory = 3ull << 29;  // 1.5 GiB
    p.video_memory = 256ull << 20;
    // Sizes are printed with two decimals in at least six characters: 1.50 gets a blank in front,
    // which together with the template's own makes two, while 256.00 fills the width. A
    // placeholder may occur more than once.
    EXPECT_EQ(fill_hardware_summary(u"<par1>: <par2> GB, <par3> MB; <par1>", p),
              u"Quad:  1.50 GB, 256.00 MB; Quad");
    // An unknown placeholder and one that is cut off at the end of the text stay as they are.
    EXPECT_EQ(fill_hardware_summary(u"<par4> <par", p), u"<par4> <par");
}

}  // namespace
}  // namespace uitest
