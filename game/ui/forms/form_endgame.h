// The end-of-game screen ("end_game"): a wallpaper of the finished game,
// the logo in the player's language and a summary of the newest record
// (hero, level, score, difficulty, days, kills, losses), with a question
// and two buttons that lead to the credits; "b_post_wallpaper" first clears
// the buttons and the question off the picture.
#pragma once

#include "game/ui/forms/form_generic.h"

#include <cstdint>
#include <string>

struct game_record_s;

class game_form_endgame_c final : public front_form_c {
public:
    game_form_endgame_c(form_custom_processing_c* processor, const char* name, const char* kind,
                        const std::string& param, const servlib::block_par_c* description);

    void tick() override;
    void create_frame(const char* layout) override;
    bool input(bool down, std::int32_t virtual_key, std::int32_t scan_code) override;
    bool frame_event(control_events_e event, const char* control) override;

    // The summary lines of a records-table row (the controls keep their
    // layout text where the row gives nothing).
    void show_summary(const game_record_s& record);
    // Sets the text of a text control (fatal for another kind).
    void set_control_text(const char* control, const std::u16string& text);
    bool leave_pending() const { return leave_pending_; }

private:
    // "text_1" and the logo; then the records table is loaded and, when it
    // has a selected row (the newest game), its summary.
    void fill();
    void leave_to_credits();

    bool leave_pending_ = false;
};

// Fills the registry slot of "end_game".
void register_endgame_form();
