// Two small screens whose content is their layout: the buy screen ("buy"),
// a host for a purchase dialog processor that closes on "b_ok" when the
// processor agrees and hands every other control event to it, and the
// building movie screen ("building_movie"), which takes the pointer
// exclusively.
#pragma once

#include "game/ui/forms/form_generic.h"

#include <cstdint>
#include <string>

class game_form_buy_c final : public game_form_generic_c {
public:
    // The game UI's state bit held from activation to destruction.
    static constexpr std::uint32_t kUiStateBit = 0x100;

    game_form_buy_c(form_custom_processing_c* processor, const char* name, const char* kind,
                    const std::string& param, const servlib::block_par_c* description);
    ~game_form_buy_c() override;

    void activate(std::int32_t mode) override;
    std::int32_t update_cursor(std::int32_t) override { return cursor_when_over(); }
    void get_tag_picture(std::string& result, const char*) override { result = "face_00.png"; }
    void get_tag_text(std::u16string& result, const char*, const std::u16string&, const std::u16string&) override {
        result.clear();
    }
    // Fatal for a control that is not there.
    gui_frameobject_c* find_control(const char* control) override;
    // Escape pressed closes the screen without asking the processor.
    bool input(bool down, std::int32_t virtual_key, std::int32_t scan_code) override;
    bool frame_event(control_events_e event, const char* control) override;
};

class game_form_building_movie_c final : public game_form_generic_c {
public:
    game_form_building_movie_c(form_custom_processing_c* processor, const char* name, const char* kind,
                               const std::string& param, const servlib::block_par_c* description);
    // "uiarrow" over the screen, "nothing" elsewhere.
    std::int32_t update_cursor(std::int32_t) override { return update_cursor_exclusive(); }
    bool input(bool down, std::int32_t virtual_key, std::int32_t scan_code) override;
};

// Fills the registry slots of "buy" and "building_movie".
void register_buy_forms();
