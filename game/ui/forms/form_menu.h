// The in-game menu ("menu"): continue, save, load, options and quit to the
// main menu, over the dimmed game with the hero's heraldry. The game stays
// paused and the tracking camera holds while it is open.
#pragma once

#include "game/ui/forms/form_generic.h"

#include <cstdint>
#include <string>

class game_form_menu_c final : public game_form_generic_c {
public:
    static constexpr std::uint32_t kPause = 0x8;
    static constexpr std::uint32_t kQuitQuestionPause = 0x100;

    game_form_menu_c(form_custom_processing_c* processor, const char* name, const char* kind,
                     const std::string& param, const servlib::block_par_c* description);
    ~game_form_menu_c() override;

    // Mode 1 or 3 pauses the game and stops the camera following.
    void activate(std::int32_t mode) override;
    // A confirmed quit returns to the main menu here, outside the answer.
    void tick() override;
    std::int32_t update_cursor(std::int32_t) override { return update_cursor_exclusive(); }
    void get_tag_picture(std::string& result, const char*) override { result.clear(); }
    bool input(bool down, std::int32_t virtual_key, std::int32_t scan_code) override;
    bool frame_event(control_events_e event, const char* control) override;

    // Set by the quit question's yes.
    void confirm_quit() { quit_ = true; }
    bool quit_confirmed() const { return quit_; }

private:
    bool quit_ = false;
};

// Fills the registry slot of "menu".
void register_menu_form();
