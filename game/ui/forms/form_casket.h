// The spirits casket ("casket"): the hero's war spirits (up to four) with
// their faces, levels, experience bars and state lines, and each spirit's
// abilities as buttons. In battle a click on an ability hands the spirit's
// actor and the ability to the battle screen and closes the casket; outside
// battle the buttons only show.
#pragma once

#include "game/ui/dprocessing/spirit_menu_processing.h"
#include "game/ui/forms/spirit_panels.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class game_form_casket_c final : public front_form_c {
public:
    class fr_c;
    static constexpr std::int32_t kPositions = 4;
    static constexpr std::int32_t kAbilitiesPerSpirit = 4;

    game_form_casket_c(form_custom_processing_c* processor, const char* name, const char* kind,
                       const std::string& param, const servlib::block_par_c* description);
    ~game_form_casket_c() override;

    // State 1 activates the frame and sets the spirit buttons; every state
    // marks the pointer over the form and asks for the arrow.
    void activate(std::int32_t mode) override;
    void create_frame(const char* layout) override;
    bool input(bool down, std::int32_t key, std::int32_t scan) override {
        return spirit_screen_input(*this, down, key, scan);
    }
    bool frame_event(control_events_e event, const char* control) override;

    // Rebuilds the four records, every spirit's state line and abilities,
    // then refreshes the controls that show "sp" tags.
    void update_spirit_panels();
    // The faces of the hero's spirits; the positions past them hidden.
    void update_spirit_buttons();
    // The battle use of ability `ability` of the spirit at `slot`.
    void use_ability(std::int32_t slot, std::int32_t ability);

    const spirit_slot_s& slot(std::int32_t index) const { return spirit_slots_[static_cast<std::size_t>(index)]; }
    const std::vector<std::string>& spirit_names() const { return spirit_names_; }
    spirit_menu_processing_c* menu(std::int32_t slot) const { return spirit_menus_[static_cast<std::size_t>(slot)].get(); }
    // Takes over one reference to the menu of the slot (the one made on
    // demand otherwise).
    void set_menu(std::int32_t slot, spirit_menu_processing_c* menu);
    const std::array<std::int32_t, 6>& text_colours() const { return text_colours_; }
    const std::array<std::int32_t, 6>& number_colours() const { return number_colours_; }
    std::int32_t hovered_ability() const { return hovered_ability_; }
    // The state label of each slot's line, as drawn ("" when none).
    const std::u16string& state_text(std::int32_t slot) const { return states_[static_cast<std::size_t>(slot)]; }
    fr_c* casket_frame() const;

private:
    void build_records();
    void create_ability(std::int32_t slot);
    void set_spirit_button(std::int32_t position, const std::string* spirit);
    void hover_ability(std::int32_t k);
    void leave_ability(std::int32_t k);
    gui_frameobject_c* lookup(const std::string& name) const;

    std::array<spirit_slot_s, kPositions> spirit_slots_;
    std::array<std::u16string, kPositions> states_;
    std::vector<std::string> spirit_names_;
    std::array<std::unique_ptr<spirit_menu_processing_c, menu_release_s>, kPositions> spirit_menus_;
    std::array<std::int32_t, 6> text_colours_{};
    std::array<std::int32_t, 6> number_colours_{};
    std::int32_t hovered_ability_ = -1;
};

// The casket's frame: the "sp" tag, and its controls' events.
class game_form_casket_c::fr_c final : public generic_form_frame_c {
public:
    fr_c(game_form_generic_c* owner, const char* layout) : generic_form_frame_c(owner, layout) {}
    void resolve_tag_text(std::u16string& result, const char* control_name, const std::u16string& tag,
                          const std::u16string& param) override;
    // The names of the controls that showed an "sp" tag, each once.
    std::vector<std::string> sp_tag_controls;
};

// The casket, pet, pet rename and visa rows of the registry.
void register_spirit_forms();
