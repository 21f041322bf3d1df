// The front-end screens' shared bodies: a key nobody took closes the
// credits-like screen on its press (and returns to the main menu when the
// end screen asked for it), the splash bodies lay out in screen pixels for
// the one call only, Escape on a splash does nothing, and a forwarding
// frame hands its events to the processor.
#include "tests/game/ui/ui_fixture.h"

#include "engine/gui/gui_frameobject.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_space.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "game/ui/forms/form_generic.h"
#include "game/ui/forms/form_screen.h"
#include "game/core/game_camera_port.h"
#include "engine/display/render_mode.h"

#include <string>
#include <vector>

namespace uitest {

namespace {

// A control that takes one button and records the GUI size it saw.
class size_probe_c final : public gui_frameobject_c {
public:
    // The size is recorded before change_mode takes effect, so seen holds what the caller had set
    // up and never the 800x600 that this call itself switches to.
    bool mouse_button(bool down, std::int32_t button) override {
        seen.push_back({gui_virtual_width(), gui_virtual_height()});
        if (change_mode) gui_set_virtual_resolution(800, 600);
        // A release is answered false whatever take holds. A press is taken only when its code
        // equals take, so with take at 65 a press of 65 gives true and a press of 66 gives false.
        return down && button == take;
    }
    // Both the projection and the size are captured before the base update runs, so the records
    // show the state the caller prepared for drawing.
    void update(double dt) override {
        projections.push_back(gui_projection());
        seen.push_back({gui_virtual_width(), gui_virtual_height()});
        gui_frameobject_c::update(dt);
    }
    std::vector<platform::D3DXMATRIX> projections;
    // One entry for each mouse_button or update call, which lets the tests use its length to count
    // how often the control was reached.
    std::vector<std::pair<std::int32_t, std::int32_t>> seen;
    // With -1 the probe declines the codes these tests send, so an event passes through it
    // unhandled but is still recorded.
    std::int32_t take = -1;
    bool change_mode = false;
};

// A screen closed by any key its controls do not take.
class closing_form_c final : public game_form_generic_c {
public:
    closing_form_c(form_custom_processing_c* processor, const char* name, const char* kind, const std::string& param,
                   const servlib::block_par_c* description)
        : game_form_generic_c(processor, name, kind, param, description) {}
    // The third argument is dropped here, so the 30 that a test passes for it has no influence on
    // the outcome.
    bool input(bool down, std::int32_t key, std::int32_t) override {
        return front_screen::on_input_close(*this, down, key);
    }
};

// A splash screen's input.
class splash_form_c final : public game_form_generic_c {
public:
    splash_form_c(form_custom_processing_c* processor, const char* name, const char* kind, const std::string& param,
                  const servlib::block_par_c* description)
        : game_form_generic_c(processor, name, kind, param, description) {}
    bool input(bool down, std::int32_t key, std::int32_t) override { return front_screen::on_input_splash(*this, down, key); }
    // The base activate is not called from here; the state goes unchanged to activate_splash,
    // which does all the work.
    void activate(std::int32_t state) override { front_screen::activate_splash(*this, state); }
};

// The tracker's calls as the splash makes them.
class splash_camera_c final : public game_camera_port_c {
public:
    // Counts the calls instead of setting a flag, so a test can tell one stop from a repeated one.
    void tracker_stop_following() override { ++stops; }
    int stops = 0;
};

game_form_c* make_closing(form_custom_processing_c* processor, const char* name, const char* kind,
                          const std::string& param, const servlib::block_par_c* description) {
    return new closing_form_c(processor, name, kind, param, description);
}

game_form_c* make_splash(form_custom_processing_c* processor, const char* name, const char* kind,
                         const std::string& param, const servlib::block_par_c* description) {
    return new splash_form_c(processor, name, kind, param, description);
}

class ScreenScaffold : public GenericFormsTest {
protected:
    // These are the kinds that the main_menu and box forms name in the description in start(); the
    // credits and victory forms get their kinds from the factories registered there.
    std::vector<const char*> probe_kinds() const override { return {"map", "dialog"}; }
    // Each test calls this first. The screen, the layout file, the console command, the main
    // menu's name and the form factories are all in place before start_ui reads the form
    // description, which refers to them by name.
    UI_Game_c& start() {
        use_screen_1024();
        // The layout has no controls of its own, so a probe added later is the only control that
        // can take or record an event.
        add("empty.txt", "gui_begin 1024 768\ngui_end\n");
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        // Static because its address is handed to the console and has to stay valid after this
        // function returns. The lookup below keeps a later test in the same process from
        // registering the command a second time.
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        coretest::copy(app->main_menu_form, sizeof app->main_menu_form, "main_menu");
        game_form_registry::set_factory("game_credits", &make_closing);
        game_form_registry::set_factory("splash_victory", &make_splash);
        return start_ui("forms {\nmain_menu {\nform=map\n}\ncredits {\nform=game_credits\nui=empty.txt\n}\n"
                        "victory {\nform=splash_victory\nui=empty.txt\n}\nbox {\nform=dialog\n}\n}\n");
    }
    // The control goes into the form's frame, while the returned pointer lets the test steer it
    // through take and change_mode and read back what it saw.
    static size_probe_c* probe(game_form_c* form) {
        auto* control = new size_probe_c();
        control->set_name("probe");
        form->frame->add_object(control, true);
        return control;
    }
};

TEST_F(ScreenScaffold, AnUntakenPressClosesAndTheReturnBitBringsTheMainMenuBack) {
    UI_Game_c& ui = start();
    ui.close_forms_except(nullptr);
    // The answer is what input() returns, and stack lists the names of the forms open afterwards.
    struct case_s {
        const char* what;
        bool down;
        bool taken_by_control;
        bool return_bit;
        bool answer;
        std::vector<std::string> stack;
    };
    // Only an untaken press closes the form: the first two cases keep credits open, the third
    // leaves nothing, and the fourth leaves main_menu in its place.
    const case_s cases[] = {
        {"release", false, false, false, false, {"credits"}},
        {"press a control takes", true, true, false, true, {"credits"}},
        {"press", true, false, false, true, {}},
        {"press with the return bit", true, false, true, true, {"main_menu"}},
    };
    for (const case_s& c : cases) {
        // The release and taken-press cases leave credits open, and without this it would show up
        // in the next case's stack.
        ui.close_forms_except(nullptr);
        game_form_c* form = ui.open_form_by_name("credits");
        ASSERT_NE(form, nullptr) << c.what;
        size_probe_c* control = probe(form);
        // The key code reaches the control as its button number, so take has to be the same 65
        // that input() is given below.
        control->take = c.taken_by_control ? 65 : -1;
        ui.set_flag_bits(front_screen::kReturnToMainMenu, c.return_bit);
        EXPECT_EQ(form->input(c.down, 65, 30), c.answer) << c.what;
        EXPECT_EQ(stack_names(ui), c.stack) << c.what;
        // Holds in each case, including the one that set the bit: the request to return is used up
        // by the close that honours it.
        EXPECT_EQ(ui.flags() & front_screen::kReturnToMainMenu, 0u) << c.what;
        ui.delete_marked_frames();
    }
}

TEST_F(ScreenScaffold, SplashInputRunsInScreenPixelsForTheCallOnly) {
    UI_Game_c& ui = start();
    // The video mode is made different from the 1024x768 GUI size, so a recorded size shows
    // plainly which of the two was in force. The view and full sizes get equal values, so the
    // result does not depend on which pair is read.
    RenderGetVideoMode()->viewWidth = RenderGetVideoMode()->width = 1280;
    RenderGetVideoMode()->viewHeight = RenderGetVideoMode()->height = 720;
    gui_set_virtual_resolution(1024, 768);
    game_form_c* form = ui.open_form_by_name("victory");
    ASSERT_NE(form, nullptr);
    size_probe_c* control = probe(form);
    form->input(true, 1, 0);
    ASSERT_EQ(control->seen.size(), 1u);
    EXPECT_EQ(control->seen[0], (std::pair<std::int32_t, std::int32_t>{1280, 720}));
    EXPECT_EQ(gui_virtual_width(), 1024);
    EXPECT_EQ(gui_virtual_height(), 768);

    // A call that changes the mode keeps the new size.
    control->change_mode = true;
    // Restoring without a check would put 1024x768 back here. The probe switches to 800x600 in the
    // middle of the call, and that newer size has to win.
    form->input(true, 1, 0);
    EXPECT_EQ(gui_virtual_width(), 800);
    EXPECT_EQ(gui_virtual_height(), 600);

    // Escape reaches nothing and closes nothing.
    control->seen.clear();
    // The answer is true although no control saw the key: the splash itself counts the press as
    // handled.
    EXPECT_TRUE(form->input(true, front_screen::kKeyEscape, 1));
    EXPECT_TRUE(control->seen.empty());
    EXPECT_TRUE(ui.is_form_open("victory"));
    // Its release goes to the controls as any key.
    form->input(false, front_screen::kKeyEscape, 1);
    EXPECT_EQ(control->seen.size(), 1u);
}

// Activation with states 1 and 3 pauses, marks the core and stops the
// camera following the hero; state 2 only activates.
TEST_F(ScreenScaffold, SplashActivationPausesMarksTheCoreAndHoldsTheCamera) {
    UI_Game_c& ui = start();
    splash_camera_c camera;
    set_game_camera_port(&camera);
    struct case_s {
        std::int32_t state;
        bool marks;
    } cases[] = {{1, true}, {2, false}, {3, true}};
    for (const case_s& c : cases) {
        ui.close_forms_except(nullptr);
        ui.delete_marked_frames();
        game_form_c* form = ui.open_form_by_name("victory");
        ASSERT_NE(form, nullptr);
        // The pause bit, the core bit, the stop count and the pointer bit are reset before each
        // activation. State 1 leaves the first two set, so without this state 2 would seem to have
        // set them itself.
        ui.set_pause_flags(front_screen::kSplashPause, false);
        core->flags &= ~front_screen::kCoreSplashShown;
        camera.stops = 0;
        form->placement_flags &= ~game_form_c::kPointerOver;
        form->activate(c.state);
        // Expected for each state, so it also shows that state 2 did activate the form and did not
        // merely return early.
        EXPECT_NE(form->placement_flags & game_form_c::kPointerOver, 0u) << c.state;
        EXPECT_EQ((ui.pause_flags & front_screen::kSplashPause) != 0, c.marks) << c.state;
        EXPECT_EQ((core->flags & front_screen::kCoreSplashShown) != 0, c.marks) << c.state;
        EXPECT_EQ(camera.stops, c.marks ? 1 : 0) << c.state;
    }
    // The port was given the address of a local object, so it is cleared while the camera still
    // exists.
    set_game_camera_port(nullptr);
    ui.set_pause_flags(front_screen::kSplashPause, false);
    core->flags &= ~front_screen::kCoreSplashShown;
}

// The splash update draws in the video mode's pixels with a projection of
// them, and both come back after the call.
TEST_F(ScreenScaffold, SplashUpdateProjectsScreenPixelsForTheCallOnly) {
    UI_Game_c& ui = start();
    RenderGetVideoMode()->viewWidth = RenderGetVideoMode()->width = 1280;
    RenderGetVideoMode()->viewHeight = RenderGetVideoMode()->height = 720;
    gui_set_virtual_resolution(1024, 768);
    // Brings the projection in line with 1024x768 before the copy is taken; otherwise the copy
    // might hold a matrix left from an earlier size.
    gui_update_projection();
    const platform::D3DXMATRIX before = gui_projection();
    game_form_c* form = ui.open_form_by_name("victory");
    ASSERT_NE(form, nullptr);
    size_probe_c* control = probe(form);
    front_screen::update_splash(*form->frame, 0.0);
    ASSERT_EQ(control->projections.size(), 1u);
    const auto& m = control->projections[0].m;
    // The four values map pixels to the range -1 to 1 with y pointing down: x = 0 gives -1 and x =
    // 1280 gives 1280 * 2/1280 - 1 = 1, while y = 0 gives 1 and y = 720 gives -1.
    EXPECT_FLOAT_EQ(m[0][0], 2.0f / 1280.0f);
    EXPECT_FLOAT_EQ(m[1][1], -2.0f / 720.0f);
    EXPECT_FLOAT_EQ(m[3][0], -1.0f);
    EXPECT_FLOAT_EQ(m[3][1], 1.0f);
    EXPECT_EQ(control->seen[0], (std::pair<std::int32_t, std::int32_t>{1280, 720}));
    EXPECT_EQ(gui_virtual_width(), 1024);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_FLOAT_EQ(gui_projection().m[i][j], before.m[i][j]);
}

TEST_F(ScreenScaffold, TheSplashHoverSetsTheFormBitOnly) {
    UI_Game_c& ui = start();
    game_form_c* form = ui.open_form_by_name("victory");
    ASSERT_NE(form, nullptr);
    // Both bits are switched on beforehand, so the checks can show that the call clears the form's
    // own bit and leaves the interface's bit alone.
    ui.set_flag_bits(UI_Game_c::kPointerOverForm, true);
    form->placement_flags |= game_form_c::kPointerOver;
    EXPECT_FALSE(front_screen::on_mouse_move_splash(*form));
    EXPECT_EQ(form->placement_flags & game_form_c::kPointerOver, 0u);
    EXPECT_NE(ui.flags() & UI_Game_c::kPointerOverForm, 0u);
}

TEST_F(ScreenScaffold, AForwardingFrameHandsEventsToTheProcessorWhileItHasAForm) {
    UI_Game_c& ui = start();
    struct recording_c final : probe_processor_c {
        // Stores the event number and control name as one string, then returns whatever the test
        // has put in answer, so both directions of the hand-over can be checked.
        bool event(game_form_c&, form_event_t event, const char* control) override {
            events.push_back(std::to_string(event) + " " + control);
            return answer;
        }
        std::vector<std::string> events;
        bool answer = true;
    };
    recording_c recording;
    recording_c* recorder = &recording;
    game_form_c* form = ui.open_form(recorder, 0, "box", "", 0, 0);
    ASSERT_NE(form, nullptr);
    add("fwd.txt", "gui_begin 1024 768\ngui_end\n");
    front_screen::forwarding_frame_c frame(form, root.at("fwd.txt").c_str());
    EXPECT_TRUE(frame.handle_event(GUI_EVENT_CLICK, "b_ok"));
    recorder->answer = false;
    EXPECT_FALSE(frame.handle_event(GUI_EVENT_CLICK, "b_x"));
    // The 14 is the numeric value of GUI_EVENT_CLICK, so this comparison also pins that number.
    // Both events arrive, whichever answer the processor gave.
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"14 b_ok", "14 b_x"}));
    frame.form = nullptr;
    EXPECT_FALSE(frame.handle_event(GUI_EVENT_CLICK, "b_ok"));
    // The processor's answer is already false at this point, so the unchanged count of 2 is what
    // shows that it was not asked once the form was gone.
    EXPECT_EQ(recorder->events.size(), 2u);
    // The open form was given the local recorder as its processor, so it is closed before the
    // recorder goes out of scope.
    ui.close_forms_except(nullptr);
}

}  // namespace

}  // namespace uitest
