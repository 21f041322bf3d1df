/*
 * Posts an achievement to a social network from a form that embeds a browser page. Once the page
 * exists it gets its view size and a first share request goes out without credentials; a redirect
 * carrying an authorisation fragment stops the load and repeats the request with the token and
 * user found in it. Outcomes meet in showPostResult, which reports one result and leaves the form.
 * The frame hands the page and the request a reference to itself, so shut() must end both before
 * the frame goes: leaving, rebuilding the frame and destroying the form all call it.
 */
#include "game/ui/forms/form_post_achievement.h"

#include "game/ui/dprocessing/achievement_processing.h"
#include "game/ui/forms/form_new_achievement.h"
#include "game/ui/forms/form_registry.h"
#include "game/ui/forms/form_screen.h"
#include "game/ui/layout.h"
#include "game/ui/ui_game.h"

#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_space.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/zv/log.h"
#include "game/core/settings.h"
#include "platform/window/input_view.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// GetAsyncKeyState sets the high bit, 0x8000, while a key is down. The mask drops the low bit,
// which can be set for a key already released.
bool post_modifier_held() {
    for (int key : {platform::VK_SHIFT, platform::VK_CONTROL, platform::VK_MENU})
        if ((platform::GetAsyncKeyState(key) & 0x8000) != 0) return true;
    return false;
}

game_form_c::super_frame_c* make_post_frame(game_form_generic_c* owner, const char* layout) {
    return new game_form_post_achievement_c::fr_c(owner, layout);
}

}  // namespace

// ---- frame ------------------------------------------------------------------------------------

game_form_post_achievement_c::fr_c::fr_c(game_form_generic_c* owner, const char* layout)
    : generic_form_frame_c(owner, layout) {
    refresh_objects(nullptr);
    gui_frameobject_c& browser = front_screen::require_control(this, "browser");
    browser_ = &browser;
    // The picture takes the control's position at the time of creation. It has to exist before the
    // page is used, because page_created sizes the view from it and page_painted copies into it.
    page_picture_ = gui_picture_c::create(this, "raw800x600.png", browser.x, browser.y, true, nullptr);
    browser.set_alpha(255);
    page_ = app_services_port().create_page(*this);
    // The frame stays inactive while the posting runs; showPostResult activates it again.
    set_active(false);
}

game_form_post_achievement_c::fr_c::~fr_c() { shut(); }

// Can run more than once for one frame, for example from leave() and then from both destructors:
// after the first pass page_ is empty and the close is skipped.
void game_form_post_achievement_c::fr_c::shut() {
    request_.cancel();
    if (page_) page_->close();
    page_.reset();
}

// Called with empty strings from page_created and with the parsed credentials from
// page_redirected. What is posted is read anew from the processor each time, so the second request
// describes the same posting with only the credentials added.
void game_form_post_achievement_c::fr_c::postShare(const std::string& access_token, const std::string& user_id) {
    auto* owner = static_cast<game_form_post_achievement_c*>(form);
    post_achievement_processing_c* posting = owner != nullptr ? owner->posting() : nullptr;
    if (posting == nullptr) return;
    share::post_s post;
    post.kind = posting->kind();
    post.subject = posting->subject();
    post.network = posting->network();
    post.steam_id = app_services_port().steam_user_id();
    const app_config_c* app = g_app_config();
    // An empty configured language counts as none, so the request carries "eng" in both cases.
    post.language = app != nullptr && app->language[0] != '\0' ? app->language : "eng";
    post.access_token = access_token;
    post.user_id = user_id;
    // Without a usable address the player sees the failure at once.
    if (!request_.start(*this, post, share::read_settings())) showPostResult(false);
}

void game_form_post_achievement_c::fr_c::showPostResult(bool success) {
    if (result_shown_ || form == nullptr) return;
    // Set before the message box and leave(), so a further result arriving from the page or the
    // request returns at the check above.
    result_shown_ = true;
    request_.forget();
    set_active(true);
    UI_Game_c* ui = game_ui();
    if (ui == nullptr) return;
    const std::u16string text = success ? u"<label=achievement_posted_success>" : u"<label=achievement_posted_fail>";
    ui->message_box("warning", text.c_str(), 0x100, nullptr, nullptr, nullptr, false, false);
    static_cast<game_form_post_achievement_c*>(form)->leave();
}

void game_form_post_achievement_c::fr_c::loadPostRequest(const std::string& address, const std::string& body) {
    if (page_) page_->post_form(address, body);
}

// The view gets its size before the first request, so that a form loaded by loadPostRequest is
// laid out at the picture's dimensions.
void game_form_post_achievement_c::fr_c::page_created() {
    if (page_picture_ != nullptr && page_)
        page_->set_view_size(static_cast<int>(page_picture_->w), static_cast<int>(page_picture_->h));
    postShare({}, {});
}

void game_form_post_achievement_c::fr_c::page_painted(const void* pixels, int width, int height) {
    if (page_picture_ == nullptr || pixels == nullptr || width <= 0 || height <= 0) return;
    // A page larger than the picture is copied at the picture's size.
    const int picture_w = page_picture_->natural_width();
    const int picture_h = page_picture_->natural_height();
    if (width > picture_w || height > picture_h) {
        width = picture_w;
        height = picture_h;
    }
    // The lock supplies the texture's row pitch in bytes, which may exceed width * 4. Destination
    // rows therefore step by pitch, and the pixels are copied row by row instead of in one block.
    std::int32_t pitch = 0;
    std::uint8_t* bits = page_picture_->lock_first_texture(pitch);
    if (bits == nullptr) return;
    const auto* source = static_cast<const std::uint8_t*>(pixels);
    for (int row = 0; row < height; ++row)
        std::memcpy(bits + static_cast<std::ptrdiff_t>(row) * pitch,
                    source + static_cast<std::ptrdiff_t>(row) * width * 4, static_cast<std::size_t>(width) * 4);
    page_picture_->unlock_first_texture();
}

// Runs for each redirect reported; addresses without an authorisation fragment are left to load
// normally. With one, the login is over, so the load is stopped before the request goes out again.
void game_form_post_achievement_c::fr_c::page_redirected(const std::string& address) {
    std::string fragment;
    if (!share::auth_fragment_of(address, fragment)) return;
    std::string token, user;
    share::parseAuthFragment(fragment, token, user);
    if (page_) page_->stop_load();
    postShare(token, user);
}

// An empty answer is no verdict and the posting keeps waiting. Otherwise only the exact text "OK"
// is success: "ok" or "OK " would be shown as a failure.
void game_form_post_achievement_c::fr_c::page_answered(const std::string& post_result) {
    if (post_result.empty()) return;
    const bool success = post_result == "OK";
    if (success)
        ZV_LOG(zv::LOG_REPORT, u"QXE", u"onResourceResponse", u"Successfully posted to the wall");
    else
        ZV_LOG(zv::LOG_ERROR, u"QXE", u"onResourceResponse", u"Failed to post to the wall");
    showPostResult(success);
}

// ---- input for the page ------------------------------------------------------------------------

void game_form_post_achievement_c::fr_c::to_frame_point(float (&out)[2], float screen_x, float screen_y) {
    // Rounded to whole window pixels first, since the conversion to GUI units works on an integer
    // point. If it gives (500, 300) with the frame at (100, 50) and the control at (20, 30) inside
    // it, the page pixel is (380, 220).
    gui_point_s point{static_cast<std::int32_t>(std::lround(screen_x)), static_cast<std::int32_t>(std::lround(screen_y))};
    gui_screen_to_virtual(point);
    out[0] = static_cast<float>(point.x) - x - (browser_ != nullptr ? browser_->x : 0.0f);
    out[1] = static_cast<float>(point.y) - y - (browser_ != nullptr ? browser_->y : 0.0f);
}

bool game_form_post_achievement_c::fr_c::hit_test(std::int32_t screen_x, std::int32_t screen_y) {
    (void)screen_x, (void)screen_y;
    return page_ && page_picture_ != nullptr;
}

bool game_form_post_achievement_c::fr_c::on_button_down(std::int32_t button, std::int32_t x, std::int32_t y) {
    if (page_) page_->send_mouse_down(button, x, y);
    return false;
}

bool game_form_post_achievement_c::fr_c::on_button_up(std::int32_t button, std::int32_t x, std::int32_t y) {
    if (page_) page_->send_mouse_up(button, x, y);
    return false;
}

// The casts drop the fraction, so 12.9 reaches the page as 12.
bool game_form_post_achievement_c::fr_c::on_mouse_move(float x, float y) {
    if (page_) page_->send_mouse_move(static_cast<int>(x), static_cast<int>(y));
    return false;
}

bool game_form_post_achievement_c::fr_c::on_wheel(float x, float y, std::int32_t delta_x, std::int32_t delta_y) {
    if (page_) page_->send_mouse_wheel(static_cast<int>(x), static_cast<int>(y), delta_x, delta_y);
    return false;
}

bool game_form_post_achievement_c::fr_c::on_key_message(std::int32_t kind, bool system, bool ime, platform::WPARAM w,
                                                        platform::LPARAM l) {
    if (page_) page_->send_key_event(kind, system, ime, static_cast<int>(w), static_cast<int>(l));
    // True even after shut() has removed the page, so key messages are still taken until the frame
    // itself is gone.
    return true;
}

// ---- form -------------------------------------------------------------------------------------

game_form_post_achievement_c::game_form_post_achievement_c(form_custom_processing_c* processor, const char* name,
                                                           const char* kind, const std::string& param,
                                                           const servlib::block_par_c* description)
    : front_form_c(processor, name, kind, param, description, &make_post_frame) {
    center_form_frame(*this, static_cast<float>(game_form_c::get_resolution_offset("book")));
    // posting() is null both for a missing processor and for one of another type, so either ends
    // here.
    if (posting() == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    if (UI_Game_c* ui = game_ui()) ui->set_pause_flags(kAchievementPause, true);
}

game_form_post_achievement_c::~game_form_post_achievement_c() {
    // The page and request are ended while the frame is still whole, before the base class
    // destructor runs.
    if (frame != nullptr) post_frame()->shut();
    // Clears the same flag the constructor set; the two must stay paired or the game remains
    // paused.
    if (UI_Game_c* ui = game_ui()) ui->set_pause_flags(kAchievementPause, false);
}

post_achievement_processing_c* game_form_post_achievement_c::posting() const {
    return dynamic_cast<post_achievement_processing_c*>(processor());
}

void game_form_post_achievement_c::create_frame(const char* layout) {
    // The old frame's page and request must end before the base call builds a new frame, which
    // starts its own page. On first creation there is no frame to shut.
    if (frame != nullptr) post_frame()->shut();
    game_form_generic_c::create_frame(layout);
    if (form_custom_processing_c* linked = processor()) linked->frame_rebuilt(*this);
}

// CefDoMessageLoopWork does the pending browser work and returns without blocking, so the page
// advances with the form's ticks.
void game_form_post_achievement_c::tick() { platform::CefDoMessageLoopWork(); }

void game_form_post_achievement_c::leave() {
    if (frame != nullptr) post_frame()->shut();
    close_self();
}

bool game_form_post_achievement_c::input(bool down, std::int32_t virtual_key, std::int32_t scan_code) {
    // The frame has first claim on the key; Escape leaves the form only if the frame did not take
    // it.
    if (route_to_frame(down, virtual_key)) return true;
    // Escape with Shift, Ctrl or Alt held is not taken and returns false, so combinations such as
    // Alt+Escape do not close the form.
    if (down && scan_code == kScanEscape && !post_modifier_held()) {
        leave();
        return true;
    }
    return false;
}

bool game_form_post_achievement_c::frame_event(control_events_e event, const char* control) {
    if (event == GUI_EVENT_CLICK && (std::strcmp(control, "b_leave") == 0 || std::strcmp(control, "b_ok") == 0)) {
        leave();
        return true;
    }
    // Clicks on other controls and all other events go on to the general handling.
    return process_event(event, control);
}

namespace {

game_form_c* make_post_achievement(form_custom_processing_c* processor, const char* name, const char* kind,
                                   const std::string& param, const servlib::block_par_c* description) {
    return new game_form_post_achievement_c(processor, name, kind, param, description);
}

}  // namespace

// Must run before a form named "post_achievement" is requested from the registry.
void register_post_achievement_form() {
    game_form_registry::set_factory("post_achievement", &make_post_achievement);
}
