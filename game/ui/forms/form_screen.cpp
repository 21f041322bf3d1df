/*
 * Helpers that front-end screens call from their own input, hover, update and activation handlers.
 * Splash input, hover and update each run inside a scoped switch of the GUI to video mode pixels,
 * which is undone when the call ends. Hover passes record their result in the form's pointer-over
 * bit, and the cursor choice reads that bit later. Deferred work is owned by a list in this file
 * and merely watched by the caller's hook, so a posted action can outlive its screen. Each action
 * must take itself out of that list when it runs.
 */
#include "game/ui/forms/form_screen.h"

#include "game/ui/forms/form_generic.h"
#include "game/ui/form_effects.h"
#include "game/ui/ui_text.h"
#include "game/ui/ui_game.h"

#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_frameobject.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_space.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/render/render_device.h"
#include "game/core/core_delayed_code.h"
#include "game/core/game_camera_port.h"
#include "game/core/module_core.h"

#include <memory>
#include <vector>

#include <cstring>
#include <string>

namespace front_screen {

bool on_input_close(game_form_c& form, bool down, std::int32_t key) {
    gui_frame_c* frame = form.get_frame();
    if (frame != nullptr && frame->on_mouse_button(down, key)) return true;
    if (!down) return false;
    UI_Game_c* ui = game_ui();
    // Without a game UI nothing can be closed, yet the press still counts as handled.
    if (ui == nullptr) return true;
    // The form is gone once closed: nothing of it is read after.
    const std::string name = form.description_name() != nullptr ? form.description_name() : "";
    ui->close_form(name.c_str());
    // The flags are read after the close, so a return bit set while the form was closing counts
    // too. Clearing it before the menu call makes one request return once.
    if ((ui->flags() & kReturnToMainMenu) != 0) {
        ui->set_flag_bits(kReturnToMainMenu, false);
        ui->return_to_main_menu();
    }
    return true;
}

screen_pixel_space_c::screen_pixel_space_c(bool with_projection)
    : saved_width_(gui_virtual_width()), saved_height_(gui_virtual_height()), with_projection_(with_projection) {
    const RenderMode_t* mode = RenderGetVideoMode();
    // With no video mode the pixel size falls back to the current virtual size, so the switch
    // leaves the layout unchanged.
    pixel_width_ = mode != nullptr ? static_cast<std::int32_t>(mode->width) : saved_width_;
    pixel_height_ = mode != nullptr ? static_cast<std::int32_t>(mode->height) : saved_height_;
    gui_set_virtual_resolution(pixel_width_, pixel_height_);
    if (with_projection_) {
        saved_projection_ = gui_projection();
        platform::D3DXMATRIX pixels;
        // Bottom is the height and top is 0, so y grows downwards: in a 1920 by 1080 mode, (0, 0)
        // is the top left corner and (1920, 1080) the bottom right.
        platform::D3DXMatrixOrthoOffCenterLH(&pixels, 0.0f, static_cast<float>(pixel_width_),
                                             static_cast<float>(pixel_height_), 0.0f, -1000.0f, 1000.0f);
        gui_set_projection(pixels);
    }
}

screen_pixel_space_c::~screen_pixel_space_c() {
    // A call that changed the GUI size (a new video mode) keeps its size.
    if (gui_virtual_width() == pixel_width_ && gui_virtual_height() == pixel_height_) {
        gui_set_virtual_resolution(saved_width_, saved_height_);
        if (with_projection_) gui_set_projection(saved_projection_);
    }
}

void activate_splash(game_form_generic_c& form, std::int32_t state) {
    // The qualified name bypasses virtual dispatch, so an activate override can call this helper
    // without recursing into itself.
    form.game_form_generic_c::activate(state);
    if (state != 1 && state != 3) return;
    if (UI_Game_c* ui = game_ui()) ui->set_pause_flags(kSplashPause, true);
    if (g_core != nullptr) g_core->flags |= kCoreSplashShown;
    game_camera_port().tracker_stop_following();
}

bool on_input_splash(game_form_c& form, bool down, std::int32_t key) {
    if (down && key == kKeyEscape) return true;
    gui_frame_c* frame = form.get_frame();
    if (frame == nullptr) return false;
    // Lives until the return value has been computed, so the whole button call sees pixel sizes.
    screen_pixel_space_c space;
    return frame->on_mouse_button(down, key);
}

bool on_mouse_move_splash(game_form_c& form) {
    gui_frame_c* frame = form.get_frame();
    bool over = false;
    if (frame != nullptr) {
        screen_pixel_space_c space;
        over = frame->update_hover();
    }
    form.placement_flags = over ? form.placement_flags | game_form_c::kPointerOver
                                : form.placement_flags & ~game_form_c::kPointerOver;
    return over;
}

void update_splash(game_form_c::super_frame_c& frame, double dt) {
    screen_pixel_space_c space(true);
    // Qualified for the same reason as in activate_splash: an overriding update may call this
    // function.
    frame.super_frame_c::update(dt);
}

void start_star_effects(game_form_c& form) {
    if (form.frame == nullptr) return;
    form_effect_manager_c& effects = form_effects(form);
    for (std::int32_t i = 1;; ++i) {
        const std::string number = std::to_string(i);
        // Passing false makes a missing star an ordinary null, which ends the loop. With stars_1,
        // stars_2 and stars_4 present, two effects are added.
        const FrameObject_c* star = form.frame->find_object(("stars_" + number).c_str(), false);
        if (star == nullptr) break;
        effects.add_effect(std::make_unique<form_effect_manager_c::delayed_effect_c>(
            form.frame, star->x + star->w / 2.0f, star->y + star->h / 2.0f,
            u"credits_stars_" + ui_shell::widen(number.c_str()), nullptr));
    }
}

bool forwarding_frame_c::handle_event_or_forward(control_events_e event, const char* control_name) {
    if (form == nullptr) return false;
    if (super_frame_c::handle_event(event, control_name)) return true;
    return form->process_event(event, control_name != nullptr ? control_name : "");
}

}  // namespace front_screen

gui_frameobject_c* front_form_c::find_control(const char* control) {
    return &front_screen::require_control(frame, control);
}

namespace front_screen {

gui_frameobject_c& require_control(gui_frame_c* frame, const char* name) {
    if (frame == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    FrameObject_c* object = frame->find_object(name, true);
    // The cast of a null object is null too, so the check below covers both a missing object and
    // one of the wrong type.
    auto* control = dynamic_cast<gui_frameobject_c*>(object);
    if (control == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    return *control;
}

void add_grey_backdrop(gui_frame_c* frame) {
    if (frame == nullptr) return;
    gui_picture_c* grey = gui_picture_c::create(frame, "GreyPixel.png", 0.0f, 0.0f, false, nullptr);
    if (grey == nullptr) return;
    grey->set_size(static_cast<float>(gui_virtual_width()), static_cast<float>(gui_virtual_height()));
    // Object positions are relative to the frame: for a frame at (200, 150) the picture goes to
    // (-200, -150), the screen's corner.
    grey->set_position(-frame->x, -frame->y);
    frame->add_object(grey, false);
    frame->refresh_object_order();
}

std::int32_t pointer_cursor(const game_form_c& form) {
    if ((form.placement_flags & game_form_c::kPointerOver) == 0) return 0;
    if (g_core != nullptr) g_core->set_cursor("uiarrow", false);
    return 2;
}

bool update_hover_state(game_form_c& form, gui_frame_c* first, gui_frame_c* second) {
    bool over = false;
    // The loop does not stop at the first hit, so the second frame's hover pass runs even when the
    // first is hovered.
    for (gui_frame_c* frame : {first, second})
        if (frame != nullptr && frame->update_hover()) over = true;
    if (over)
        form.placement_flags |= game_form_c::kPointerOver;
    else
        form.placement_flags &= ~game_form_c::kPointerOver;
    if (UI_Game_c* ui = game_ui()) ui->set_flag_bits(UI_Game_c::kPointerOverForm, over);
    return over;
}

namespace {

// The posted actions wait here and each leaves once it ran.
std::vector<std::unique_ptr<core_delayed_code_c>>& pending_actions() {
    static std::vector<std::unique_ptr<core_delayed_code_c>> pending;
    return pending;
}

// The deferred game start.
class start_delayed_c final : public core_delayed_code_c {
public:
    void run() override {
        // Leaves the list before the game starts, and the local owner keeps this object alive
        // until run returns.
        const std::unique_ptr<core_delayed_code_c> self = take_posted(this);
        // No location named: the new game begins at the session's start location.
        if (UI_Game_c* ui = game_ui()) ui->game_start(ui->start_params, nullptr);
    }
};

}  // namespace

bool post_once(servlib::hook_s& pending, std::unique_ptr<core_delayed_code_c> action) {
    // A refused action is destroyed on return, because the parameter owns it.
    if (pending.target != nullptr || g_core == nullptr || !action) return false;
    pending.set_target(action.get());
    g_core->post_deferred(action.get());
    // The move comes last since it empties action, which the two calls above still read. Growth of
    // the list moves just the owning pointers, so the address given to the core and the hook stays
    // valid.
    pending_actions().push_back(std::move(action));
    return true;
}

std::unique_ptr<core_delayed_code_c> take_posted(core_delayed_code_c* action) {
    auto& pending = pending_actions();
    for (auto it = pending.begin(); it != pending.end(); ++it)
        if (it->get() == action) {
            // Ownership moves out before the erase; otherwise erasing the entry would destroy the
            // action while it is running.
            std::unique_ptr<core_delayed_code_c> self = std::move(*it);
            pending.erase(it);
            return self;
        }
    return nullptr;
}

void post_game_start(servlib::hook_s& pending) { post_once(pending, std::make_unique<start_delayed_c>()); }

// A null name matches nothing, and an empty prefix matches any other name. The prefix itself must
// not be null.
bool starts_with(const char* name, const char* prefix) {
    return name != nullptr && std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

}  // namespace front_screen
