// The new-achievement dialog ("new_achievement"): announces what the player
// has just earned (an achievement, a hero title or the end of the game) and
// offers to publish it on a social network: each publish button opens the
// posting screen above the dialog, which stays open until "b_cansel".
#pragma once

#include "game/ui/forms/form_generic.h"

#include <cstdint>
#include <string>

class new_achievement_processing_c;

class game_form_new_achievement_c final : public game_form_generic_c {
public:
    // UI flags-word bit cleared when the dialog goes, so the next queued
    // message may show.
    static constexpr std::uint32_t kDialogShowingBit = 0x400;

    // Fatal unless the processor is a new_achievement_processing_c.
    game_form_new_achievement_c(form_custom_processing_c* processor, const char* name, const char* kind,
                                const std::string& param, const servlib::block_par_c* description);
    ~game_form_new_achievement_c() override;

    std::int32_t update_cursor(std::int32_t) override { return update_cursor_exclusive(); }
    gui_frameobject_c* find_control(const char* control) override;
    bool input(bool down, std::int32_t virtual_key, std::int32_t scan_code) override;
    bool frame_event(control_events_e event, const char* control) override;

    // The attached processor while it lives.
    new_achievement_processing_c* achievement() const;

private:
    // The posting screen for the network, its processor registered as "pap".
    void publish(std::int32_t network);
};

// Centres the form's frame on the GUI (each coordinate truncated to a pixel),
// its vertical centre moved by the offset.
void center_form_frame(game_form_c& form, float vertical_offset);

// Fills the registry slot of "new_achievement".
void register_new_achievement_form();
