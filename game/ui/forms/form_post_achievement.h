// The posting screen ("post_achievement"): publishes an achievement, a hero
// title or the end of the game on a social network. It hosts an embedded
// browser page (drawn into a picture on the "browser" control) and sends
// the share request in the background once the page exists. An answer of
// the service shows the result in a message box and closes the screen; a
// redirect to the network's authorisation loads the same request into the
// page, where the player logs in, and the network's redirect back with an
// access token sends the request again with it. "b_leave", "b_ok" and
// Escape leave at any time; leaving cancels the running request. The frame
// takes the player's pointer over the page and every key message for the
// page (gameui::IFrame): presses, releases, moves and the wheel at the
// page's pixels, and keys, all through the page port.
#pragma once

#include "game/ui/forms/form_generic.h"
#include "game/ui/forms/share_request.h"
#include "game/ui/ui_forwarder.h"

#include "game/logic/logic_ports.h"

#include <cstdint>
#include <memory>
#include <string>

class gui_picture_c;
class post_achievement_processing_c;

class game_form_post_achievement_c final : public front_form_c {
public:
    class fr_c final : public generic_form_frame_c,
                       public embedded_page_events_c,
                       public share::share_target_c,
                       public gameui::IFrame {
    public:
        using generic_form_frame_c::on_wheel;
        // Fatal without a "browser" control.
        fr_c(game_form_generic_c* owner, const char* layout);
        ~fr_c() override;

        // The share request with the credentials (empty on the first).
        void postShare(const std::string& access_token, const std::string& user_id);
        // Shows the result in a message box and closes the screen; only the
        // first result of a posting is shown.
        void showPostResult(bool success) override;
        void loadPostRequest(const std::string& address, const std::string& body) override;

        void page_created() override;
        void page_painted(const void* pixels, int width, int height) override;
        void page_redirected(const std::string& address) override;
        void page_answered(const std::string& post_result) override;

        // The page gets the pointer's buttons, moves and wheel and answers
        // false: the game UI still sees them.
        bool on_button_down(std::int32_t button, std::int32_t x, std::int32_t y) override;
        bool on_button_up(std::int32_t button, std::int32_t x, std::int32_t y) override;
        bool on_mouse_move(float x, float y) override;
        bool on_wheel(float x, float y, std::int32_t delta_x, std::int32_t delta_y) override;
        // The page takes every key message: true.
        bool on_key_message(std::int32_t kind, bool system, bool ime, platform::WPARAM w, platform::LPARAM l) override;
        // While there is a page, it takes the pointer wherever it is, as a
        // browser window holding the capture would: a press beside it comes
        // at a page pixel outside the page.
        bool hit_test(std::int32_t screen_x, std::int32_t screen_y) override;
        // A window pixel to the page's pixel: GUI units less the frame's and
        // the "browser" control's positions.
        void to_frame_point(float (&out)[2], float screen_x, float screen_y) override;

        // The page and the request end; no notification reaches the screen.
        void shut();
        gui_picture_c* page_picture() const { return page_picture_; }
        embedded_page_c* page() const { return page_.get(); }
        bool request_running() const { return request_.running(); }

    private:
        gui_picture_c* page_picture_ = nullptr;  // owned by the frame
        gui_frameobject_c* browser_ = nullptr;   // the layout's "browser" control
        std::unique_ptr<embedded_page_c> page_;
        share::share_request_c request_;
        bool result_shown_ = false;
    };

    // Pauses the game; fatal unless the processor is a posting processor.
    game_form_post_achievement_c(form_custom_processing_c* processor, const char* name, const char* kind,
                                 const std::string& param, const servlib::block_par_c* description);
    // Cancels the request, closes the page, resumes.
    ~game_form_post_achievement_c() override;

    // One pass of the browser framework's message loop.
    void tick() override;
    void create_frame(const char* layout) override;
    bool input(bool down, std::int32_t virtual_key, std::int32_t scan_code) override;
    bool frame_event(control_events_e event, const char* control) override;

    post_achievement_processing_c* posting() const;
    fr_c* post_frame() const { return static_cast<fr_c*>(frame); }
    // Leaves: the request cancelled, the screen closed.
    void leave();
};

// Fills the registry slot of "post_achievement".
void register_post_achievement_form();
