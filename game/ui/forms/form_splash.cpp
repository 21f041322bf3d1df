/*
 * Builds and runs the screens shown when a game is lost or won. A registered factory makes the
 * defeat or victory form, whose constructor ends in fill(): it places the controls, looks up the
 * video, mutes the effects and switches the music theme. A click on the continue button sets
 * quit_request_, the form's tick() turns that into a posted quit_delayed_c, and its run() calls
 * the quit() of the concrete form. The destructor releases the pause, the core flag and the
 * camera, and brings the effects volume back.
 */
#include "game/ui/forms/form_splash.h"

#include "game/ui/forms/form_registry.h"
#include "game/ui/forms/form_screen.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_records.h"
#include "game/ui/ui_text.h"

#include "engine/display/render_mode.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_frameobject.h"
#include "engine/gui/gui_picture.h"
#include "engine/qvt/render/render_device.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/sound/sound_manager.h"
#include "game/core/core_delayed_code.h"
#include "game/core/game_camera_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"
#include "game/sound/music_manager.h"
#include "platform/window/window.h"

#include <memory>

namespace {

// The splash frame: its update runs in screen pixels; events go to the
// control scripts, then to the form.
class splash_frame_c final : public generic_form_frame_c {
public:
    splash_frame_c(game_form_generic_c* owner, const char* layout) : generic_form_frame_c(owner, layout) {}
    // Replaces the generic frame's update and does not call it, so whatever a splash needs per
    // frame has to happen in update_splash.
    void update(double dt) override { front_screen::update_splash(*this, dt); }
};

// Passed to the game_form_generic_c constructor as a function pointer, because a virtual call made
// during base construction could not reach an override in the splash class.
game_form_c::super_frame_c* make_splash_frame(game_form_generic_c* owner, const char* layout) {
    return new splash_frame_c(owner, layout);
}

// Does nothing without a sound manager, so fill() and the destructor need no check of their own.
void set_effects_volume(float volume) {
    if (qx::SoundManager* sound = qx::SoundManager::instance()) sound->setEffectsVolume(volume);
}

game_form_c* make_defeat(form_custom_processing_c* processor, const char* name, const char* kind,
                         const std::string& param, const servlib::block_par_c* description) {
    return new game_form_splash_defeat_c(processor, name, kind, param, description);
}

game_form_c* make_victory(form_custom_processing_c* processor, const char* name, const char* kind,
                          const std::string& param, const servlib::block_par_c* description) {
    return new game_form_splash_victory_c(processor, name, kind, param, description);
}

}  // namespace

// The posted quit: runs the screen's quit at the next tick, while the
// screen still exists.
class game_form_splash_c::quit_delayed_c final : public core_delayed_code_c {
public:
    explicit quit_delayed_c(game_form_splash_c& form) { form_.set_target(&form); }
    void run() override {
        // Ownership of this object moves into self, which deletes it when run() returns and not
        // before: form_ is a member and is still read below.
        const std::unique_ptr<core_delayed_code_c> self = front_screen::take_posted(this);
        if (auto* form = form_.get<game_form_splash_c>()) form->quit();
    }

private:
    servlib::hook_s form_;
};

// No layout happens here. The two final classes call fill() as the last step of their own
// constructors, when victory_ is already set and can choose the video, the theme and the buttons.
game_form_splash_c::game_form_splash_c(form_custom_processing_c* processor, const char* name, const char* kind,
                                       const std::string& param, const servlib::block_par_c* description,
                                       bool victory)
    : game_form_generic_c(processor, name, kind, param, description, &make_splash_frame), victory_(victory) {}

// The volume is restored under the same cl_sounds condition under which fill() mutes it; with the
// setting off, neither of them touches the effects volume.
game_form_splash_c::~game_form_splash_c() {
    if (UI_Game_c* ui = game_ui()) ui->set_pause_flags(front_screen::kSplashPause, false);
    if (g_core != nullptr) g_core->flags &= ~front_screen::kCoreSplashShown;
    game_camera_port().tracker_start_following();
    if (qx::MusicManager* music = qx::MusicManager::instance()) music->stop(kMusicFade);
    if (game_config().cl_sounds) set_effects_volume(game_config().cl_sounds_vol);
}

void game_form_splash_c::activate(std::int32_t state) { front_screen::activate_splash(*this, state); }

// The click handler only leaves a request, and even the tick does not quit directly: the defeat's
// quit() destroys the form, which must not happen while one of its own methods is still running.
// The pending_quit_ hook is what post_once uses to recognise a quit that is already posted.
void game_form_splash_c::tick() {
    if (!quit_request_) return;
    front_screen::post_once(pending_quit_, std::make_unique<quit_delayed_c>(*this));
    quit_request_ = false;
}

void game_form_splash_c::create_frame(const char* layout) {
    // The old frame owns the video picture, so the pointer is dropped before that frame is
    // replaced; otherwise video() could return a dangling pointer in between.
    video_ = nullptr;
    game_form_generic_c::create_frame(layout);
    if (processor() != nullptr) processor()->frame_rebuilt(*this);
    fill();
}

bool game_form_splash_c::input(bool down, std::int32_t virtual_key, std::int32_t) {
    return front_screen::on_input_splash(*this, down, virtual_key);
}

bool game_form_splash_c::hover() { return front_screen::on_mouse_move_splash(*this); }

// The name must match "b_continue" exactly. Other events go to process_event, with a null control
// name turned into an empty string.
bool game_form_splash_c::frame_event(control_events_e event, const char* control) {
    if (event == GUI_EVENT_CLICK && control != nullptr && std::string(control) == "b_continue") {
        quit_request_ = true;
        return true;
    }
    return process_event(event, control != nullptr ? control : "");
}

// Needs an existing frame. In a 1600x1200 mode the band is 800 high, so y0 is 200 and y1 is 1000.
// Without a video mode both sizes count as 0.
void game_form_splash_c::fill() {
    const RenderMode_t* mode = RenderGetVideoMode();
    const float W = mode != nullptr ? static_cast<float>(mode->width) : 0.0f;
    const float H = mode != nullptr ? static_cast<float>(mode->height) : 0.0f;
    // The band W wide and W/2 high, centred vertically.
    const float y0 = (H - W * 0.5f) * 0.5f;
    const float y1 = y0 + W * 0.5f;

    gui_frameobject_c& top = front_screen::require_control(frame, "top_picture");
    // The picture's lower edge lands 10 pixels inside the band (210 in the example); the bottom
    // picture reaches in by the same amount from y1, starting at 990.
    top.set_position((W - top.w) * 0.5f, y0 + 10.0f - top.h);
    gui_frameobject_c& title = front_screen::require_control(frame, "title_text");
    // The title's lower edge sits in the middle of the upper margin. At 1920x1080 that margin is
    // 60, so a title 40 high would start at -10 and is held at 0 instead.
    const float title_y = y0 * 0.5f - title.h;
    title.set_position((W - title.w) * 0.5f, title_y > 0.0f ? title_y : 0.0f);
    gui_frameobject_c& bottom = front_screen::require_control(frame, "bottom_picture");
    bottom.set_position((W - bottom.w) * 0.5f, y1 - 10.0f);
    // The continue button's right edge and its centre in the lower margin.
    gui_frameobject_c& next = front_screen::require_control(frame, "b_continue");
    // At a width of 1600 the button's right edge comes to about 1543.6; at a height of 1200 its
    // centre is 1000 + 100 = 1100.
    const double right = static_cast<double>(W) * 0.9424999952316284 + 35.599998474121094;
    const float centre_y = y1 + y0 * 0.5f;
    next.set_position(static_cast<float>(right - next.w), centre_y - next.h * 0.5f);
    // The load button hangs 12 pixels left of the continue button, so that one must be placed
    // first. The victory skips the lookup altogether.
    if (!victory_) {
        gui_frameobject_c& load = front_screen::require_control(frame, "b_load");
        load.set_position(next.x - 12.0f - load.w, centre_y - load.h * 0.5f);
    }
    gui_frameobject_c& background = front_screen::require_control(frame, "background");
    background.set_size(W, H);
    background.set_position(0.0f, 0.0f);

    video_ = nullptr;
    game_config_c& config = game_config();
    // The tables are loaded before config_table() is read. Without a video entry video_ stays null
    // and the rest of the layout stands.
    config.load_tables();
    if (const servlib::bp_str_t* file = config.config_table().get_par(victory_ ? u"victory_video" : u"defeat_video")) {
        const std::string name = ui_shell::narrow(std::u16string(file->c_str(), file->length()));
        // The top edge is cut to a whole pixel: at 1366x768 y0 is 42.5 and the picture starts at
        // 42.
        video_ = gui_picture_c::create_from_texture_file(frame, name.c_str(), 0.0f,
                                                         static_cast<float>(static_cast<std::int32_t>(y0)), false,
                                                         false, false);
        if (video_ != nullptr) {
            frame->insert_object_before(video_, &background);
            video_->set_size(W, W * 0.5f);
        }
    }

    // Effects stay silent while the splash is open; the destructor sets the configured volume
    // again.
    if (config.cl_sounds) set_effects_volume(0.0f);
    if (qx::MusicManager* music = qx::MusicManager::instance()) {
        music->stop(kMusicFade);
        music->switchTheme(zv::FixedString<128>(victory_ ? u"victory" : u"defeat"), kMusicFade, kMusicFade);
    }
}

// ---- defeat ----------------------------------------------------------------------------

game_form_splash_defeat_c::game_form_splash_defeat_c(form_custom_processing_c* processor, const char* name,
                                                     const char* kind, const std::string& param,
                                                     const servlib::block_par_c* description)
    : game_form_splash_c(processor, name, kind, param, description, false) {
    fill();
}

bool game_form_splash_defeat_c::frame_event(control_events_e event, const char* control) {
    if (event == GUI_EVENT_CLICK && control != nullptr && std::string(control) == "b_load") {
        // The key bindings open the save screen on F3; while it is open the
        // press would only close it again.
        UI_Game_c* ui = game_ui();
        // The click counts as handled even when the save screen is already open, so it never
        // reaches the base class.
        if (ui == nullptr || ui->find_form("save_load") == nullptr) {
            platform::PostMessageW(Render_GetMainWindow(), platform::WM_KEYDOWN, kF3Key, kF3Param);
            platform::PostMessageW(Render_GetMainWindow(), platform::WM_KEYUP, kF3Key, kF3Param);
        }
        return true;
    }
    return game_form_splash_c::frame_event(event, control);
}

// Closing destroys this object, so ui and name are locals and no member may be used after
// close_form.
void game_form_splash_defeat_c::quit() {
    UI_Game_c* ui = game_ui();
    if (ui == nullptr) return;
    // The form is gone after the close: its name is copied first.
    const std::string name = description_name();
    ui->close_form(name.c_str());
    ui->return_to_main_menu();
}

// ---- victory ---------------------------------------------------------------------------

game_form_splash_victory_c::game_form_splash_victory_c(form_custom_processing_c* processor, const char* name,
                                                       const char* kind, const std::string& param,
                                                       const servlib::block_par_c* description)
    : game_form_splash_c(processor, name, kind, param, description, true) {
    // Done here and not in fill(), which runs again for a rebuilt frame and would enter the same
    // game twice. Saving comes last so that the new record is part of what is written.
    if (UI_Game_c* ui = game_ui()) {
        game_record_s record;
        record.build_from_game();
        ui->records_table.load();
        ui->records_table.insert(record);
        ui->records_table.save_player_file();
    }
    fill();
}

// The splash does not close itself here, so its destructor has not run yet and the pause and the
// muted effects last beyond this call. The bit is set first so that it is in place while the
// records form is being opened.
void game_form_splash_victory_c::quit() {
    UI_Game_c* ui = game_ui();
    if (ui == nullptr) return;
    ui->set_flag_bits(front_screen::kReturnToMainMenu, true);
    ui->open_form_by_name("game_records");
}

void register_splash_forms() {
    game_form_registry::set_factory("splash_defeat", &make_defeat);
    game_form_registry::set_factory("splash_victory", &make_victory);
}
