// What the front-end screens share beyond the generic forms: a form closed
// by any key nobody took (the credits and end-of-game screens), the splash
// screens' work in screen-pixel GUI space, a frame that hands what its
// control scripts declined to the dialog processor, and the fatal lookup
// of a control the screen cannot do without.
#pragma once

#include "game/ui/forms/super_frame.h"

#include "engine/servlib/memory/hook.h"
#include "platform/d3d9_base/d3dx_math.h"
#include "engine/zv/gui_listener.h"
#include "game/core/core_delayed_code.h"

#include <cstdint>
#include <memory>
#include <string>

class gui_frameobject_c;
class game_form_generic_c;

namespace front_screen {

// Game UI state bit: the screen now closing returns to the main menu.
inline constexpr std::uint32_t kReturnToMainMenu = 0x4000;
inline constexpr std::int32_t kKeyEscape = 27;

// The frame's controls first (handled: true); a release does nothing more
// (false); an unhandled press closes the form by its description name and,
// with the return bit set, clears it and returns to the main menu (true).
bool on_input_close(game_form_c& form, bool down, std::int32_t key);

// For the duration of one call the GUI lays out in the video mode's pixels;
// the virtual size comes back afterwards unless the call itself changed the
// GUI size (a new video mode stays in force).
// With the projection, the GUI projection is an orthographic one of the
// video mode's pixels (left 0, top 0, depth -1000 .. 1000) for the call and
// comes back with the size.
class screen_pixel_space_c {
public:
    explicit screen_pixel_space_c(bool with_projection = false);
    ~screen_pixel_space_c();
    screen_pixel_space_c(const screen_pixel_space_c&) = delete;
    screen_pixel_space_c& operator=(const screen_pixel_space_c&) = delete;

private:
    std::int32_t saved_width_ = 0;
    std::int32_t saved_height_ = 0;
    std::int32_t pixel_width_ = 0;
    std::int32_t pixel_height_ = 0;
    bool with_projection_ = false;
    platform::D3DXMATRIX saved_projection_{};
};

// Game UI pause bit and core flag the splash screens set while they show
// (the frame then clears the screen instead of drawing the world).
inline constexpr std::uint32_t kSplashPause = 0x8000;
inline constexpr std::uint32_t kCoreSplashShown = 0x8;

// The splash activation: the shared one, and for states 1 and 3 the pause
// bit, the core's splash flag and the tracking camera no longer following
// the hero.
void activate_splash(game_form_generic_c& form, std::int32_t state);

// The splash bodies: Escape pressed is taken and does nothing; other input
// goes to the frame's controls in screen pixels. The hover pass in screen
// pixels sets or clears the form's pointer-over bit only. The update runs
// the frame's own in screen pixels.
bool on_input_splash(game_form_c& form, bool down, std::int32_t key);
bool on_mouse_move_splash(game_form_c& form);
void update_splash(game_form_c::super_frame_c& frame, double dt);

// The star effects of a front screen: for "stars_1", "stars_2", ... of the
// form's frame (the first missing number ends them) a delayed form effect
// "credits_stars_<i>" at the control's centre joins the form's effects.
void start_star_effects(game_form_c& form);

// A frame whose control events go to the control scripts, then to the
// form's dialog processor; nothing once it has lost its form.
class forwarding_frame_c : public game_form_c::super_frame_c {
public:
    forwarding_frame_c(game_form_c* owner, const char* layout) : super_frame_c(owner, layout) {}
    bool handle_event(control_events_e event, const char* control_name) override {
        return handle_event_or_forward(event, control_name);
    }
    bool handle_event_or_forward(control_events_e event, const char* control_name);
};

// The control of the form's frame: fatal when the frame has no object of
// that name ("UI: Frame object [...] not found ...") or the object is no
// gui control ("NULL pointer conversion").
gui_frameobject_c& require_control(gui_frame_c* frame, const char* name);
// The grey picture over the whole GUI at the head of the frame's objects
// (at the negated frame position, so it covers the screen wherever the
// frame sits); nothing without a frame or the picture.
void add_grey_backdrop(gui_frame_c* frame);

// The screens' cursor while the pointer is over them: "uiarrow" and 2 with
// the form's pointer-over bit, else 0.
std::int32_t pointer_cursor(const game_form_c& form);
// The hover pass over the frames (null ones skipped): any hovered control
// sets, else clears, the form's pointer-over bit and the game UI's flag.
bool update_hover_state(game_form_c& form, gui_frame_c* first, gui_frame_c* second = nullptr);

// Posts the action for the core's next timer tick unless the holder's
// action is still waiting (false then): a screen posts one however often it
// is asked before the tick. The posted action is kept until it runs, and
// then takes itself back with take_posted (null when it was not posted).
bool post_once(servlib::hook_s& pending, std::unique_ptr<core_delayed_code_c> action);
std::unique_ptr<core_delayed_code_c> take_posted(core_delayed_code_c* action);

// A listener that holds a form through a hook and calls one member of it;
// nothing once the form is gone. Its answer is always false.
template <class Form, void (Form::*Member)()>
class form_call_listener_c final : public gui_listener_c {
public:
    explicit form_call_listener_c(Form& form) : form_(&form) {}
    bool answer() override {
        if (Form* form = form_.template get<Form>()) (form->*Member)();
        return false;
    }

private:
    servlib::hook_s form_;
};

// A slot button's listener: holds the list form through a hook and selects
// the slot (its entry and its row shown) on a click; nothing once the form
// is gone. Its answer is always false.
template <class Form>
class slot_click_listener_c final : public gui_listener_c {
public:
    slot_click_listener_c(Form& form, std::int32_t entry, std::int32_t row) : form_(&form), entry_(entry), row_(row) {}
    bool answer() override {
        if (Form* form = form_.template get<Form>()) form->select_slot(entry_, row_);
        return false;
    }

private:
    servlib::hook_s form_;
    std::int32_t entry_;
    std::int32_t row_;
};

// Posts the deferred start of a new game from the game UI's start
// parameters at the core's next timer tick, unless the holder's start is
// still waiting: a screen starts one game however often it is asked before
// the tick. The start outlives the screen that posted it.
void post_game_start(servlib::hook_s& pending);

// Whether the name begins with the prefix.
bool starts_with(const char* name, const char* prefix);

}  // namespace front_screen
