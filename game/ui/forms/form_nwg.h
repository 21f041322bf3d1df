// The new-game screen ("nwg"): the hero's class (three buttons), the
// nickname box, the difficulty (four check buttons) and the heraldry
// (arrows). Continue (or Enter) writes the choices into the game UI's
// start parameters and opens "game_intro" when it is described, else
// starts the game at the core's next timer tick: once, however often it is
// pressed before then.
#pragma once

#include "game/ui/forms/form_generic.h"

#include "engine/servlib/memory/hook.h"

#include <cstdint>
#include <string>

class gui_editbox_c;

class game_form_nwg_c final : public game_form_generic_c {
public:
    static constexpr std::int32_t kNameChars = 15;
    static constexpr std::int32_t kClasses = 3;
    // The style flags of the screen's hints.
    static constexpr std::uint32_t kHintFlags = 0x328C;

    game_form_nwg_c(form_custom_processing_c* processor, const char* name, const char* kind, const std::string& param,
                    const servlib::block_par_c* description);
    ~game_form_nwg_c() override;

    std::int32_t update_cursor(std::int32_t) override { return update_cursor_exclusive(); }
    bool input(bool down, std::int32_t virtual_key, std::int32_t scan_code) override;
    bool frame_event(control_events_e event, const char* control) override;

    void select_class(std::int32_t number);
    void set_heraldry(std::int32_t number);
    void select_difficulty(const char* control);
    // The settings into the game UI, then the intro or the deferred start.
    void start();

    std::int32_t hero_class() const { return class_; }
    std::int32_t heraldry() const { return heraldry_; }
    const std::string& heraldry_picture() const { return heraldry_picture_; }
    gui_editbox_c* name_box() const { return name_box_; }
    bool start_pending() const { return pending_start_.target != nullptr; }

private:
    void set_up();
    void set_label_text(const char* control, const std::u16string& label);

    std::int32_t class_ = 0;
    std::int32_t heraldry_ = 0;
    std::string heraldry_picture_;
    gui_editbox_c* name_box_ = nullptr;  // owned by the frame
    // The box's text as the screen last set it: another text was typed.
    std::u16string preset_text_;
    // The start this screen posted, until it runs.
    servlib::hook_s pending_start_;
};

// Fills the registry slot of "nwg".
void register_nwg_form();
