// The two screens that end a game: the defeat splash ("splash_defeat") and
// the victory splash ("splash_victory"). Both pause the game while open,
// play their own music and show a full-width video between two pictures,
// laid out in screen pixels for any window size. Continuing posts the
// screen's quit action for the core's next tick (however often it is
// clicked before): the defeat returns to the main menu, the victory opens
// the hall of records above itself (which closes it later). The defeat's
// "b_load" simulates an F3 press for the key bindings. The victory writes
// the finished game into the records table when it is made, and only then
// (a rebuilt frame refills, restarts the music and the video, writes
// nothing).
#pragma once

#include "game/ui/forms/form_generic.h"

#include "engine/servlib/memory/hook.h"

#include <cstdint>
#include <string>

class gui_picture_c;

class game_form_splash_c : public game_form_generic_c {
public:
    // The music both screens stop and start with.
    static constexpr float kMusicFade = 0.5f;
    // The simulated F3 press of "b_load": virtual key and message parameter
    // (repeat count 1, scan code 0x3D).
    static constexpr std::uintptr_t kF3Key = 114;
    static constexpr std::intptr_t kF3Param = 0x3D0001;

    ~game_form_splash_c() override;

    void activate(std::int32_t state) override;
    // With a quit request: the quit action is posted once and the request
    // cleared.
    void tick() override;
    std::int32_t update_cursor(std::int32_t) override { return cursor_when_over(); }
    // The frame of the layout replaces the old one, then the fill runs again.
    void create_frame(const char* layout) override;
    void get_tag_picture(std::string& result, const char*) override { result.clear(); }
    void get_tag_text(std::u16string& result, const char*, const std::u16string&, const std::u16string&) override {
        result.clear();
    }
    bool input(bool down, std::int32_t virtual_key, std::int32_t scan_code) override;
    bool hover() override;
    bool frame_event(control_events_e event, const char* control) override;

    bool quit_requested() const { return quit_request_; }
    // The video picture of the band, or null without one.
    gui_picture_c* video() const { return video_; }

protected:
    game_form_splash_c(form_custom_processing_c* processor, const char* name, const char* kind,
                       const std::string& param, const servlib::block_par_c* description, bool victory);
    // Places the controls for the current video mode, makes the video
    // picture and restarts the music.
    void fill();
    // What continuing does, at the tick after the click.
    virtual void quit() = 0;

private:
    class quit_delayed_c;
    bool victory_;
    bool quit_request_ = false;
    servlib::hook_s pending_quit_;
    gui_picture_c* video_ = nullptr;  // owned by the frame
};

class game_form_splash_defeat_c final : public game_form_splash_c {
public:
    game_form_splash_defeat_c(form_custom_processing_c* processor, const char* name, const char* kind,
                              const std::string& param, const servlib::block_par_c* description);
    bool frame_event(control_events_e event, const char* control) override;

private:
    // Closes the splash and returns to the main menu.
    void quit() override;
};

class game_form_splash_victory_c final : public game_form_splash_c {
public:
    // Builds the record of the running game, reloads the UI's records table,
    // inserts the record and saves the player's rows, then lays out.
    game_form_splash_victory_c(form_custom_processing_c* processor, const char* name, const char* kind,
                               const std::string& param, const servlib::block_par_c* description);

private:
    // Sets the return-to-main-menu bit and opens "game_records".
    void quit() override;
};

// Fills the registry slots "splash_defeat" and "splash_victory".
void register_splash_forms();
