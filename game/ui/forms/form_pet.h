// The pet screen ("pet"): the hero's pet with its name, level and
// experience bar, and its abilities as buttons; in battle a click uses the
// ability and abilities still recovering show a cooldown overlay. And the
// pet rename screen ("pet_rename"): a modal box in which the player types
// the pet's new name.
#pragma once

#include "game/ui/dprocessing/pet_processing.h"
#include "game/ui/dprocessing/spirit_menu_processing.h"
#include "game/ui/forms/spirit_panels.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class gui_editbox_c;

class game_form_pet_c final : public front_form_c {
public:
    class fr_c;

    game_form_pet_c(form_custom_processing_c* processor, const char* name, const char* kind, const std::string& param,
                    const servlib::block_par_c* description);
    ~game_form_pet_c() override;

    void create_frame(const char* layout) override;
    bool input(bool down, std::int32_t key, std::int32_t scan) override {
        return spirit_screen_input(*this, down, key, scan);
    }
    bool frame_event(control_events_e event, const char* control) override;

    // The record, the bar, the level text and the ability buttons afresh.
    void create_dynamics();
    // The battle use of ability i of the menu.
    void use_ability(std::int32_t ability);

    const spirit_slot_s& slot() const { return slot_; }
    pet_processing_c* menu() const { return menu_.get(); }
    // Takes over one reference to the menu (the one made on demand
    // otherwise).
    void set_menu(pet_processing_c* menu) { menu_.reset(menu); }
    std::int32_t hovered_ability() const { return hovered_ability_; }

private:
    void init_gui_controls();
    void create_ability();
    gui_frameobject_c* lookup(const std::string& name) const;

    spirit_slot_s slot_;
    std::unique_ptr<pet_processing_c, menu_release_s> menu_;
    std::array<std::int32_t, 6> text_colours_{};
    std::array<std::int32_t, 6> number_colours_{};
    std::int32_t hovered_ability_ = -1;
};

// The pet screen's frame: the "sp" tag without a slot number.
class game_form_pet_c::fr_c final : public generic_form_frame_c {
public:
    fr_c(game_form_generic_c* owner, const char* layout) : generic_form_frame_c(owner, layout) {}
    void resolve_tag_text(std::u16string& result, const char* control_name, const std::u16string& tag,
                          const std::u16string& param) override;
    std::vector<std::string> sp_tag_controls;
};

class game_form_pet_rename_c final : public game_form_generic_c {
public:
    static constexpr std::uint32_t kModalPause = 0x100;
    static constexpr std::int32_t kNameChars = 25;

    game_form_pet_rename_c(form_custom_processing_c* processor, const char* name, const char* kind,
                           const std::string& param, const servlib::block_par_c* description);

    std::int32_t update_cursor(std::int32_t) override { return cursor_when_over(); }
    void create_frame(const char* layout) override;
    // Fatal for a control that is not there.
    gui_frameobject_c* find_control(const char* control) override;
    bool input(bool down, std::int32_t key, std::int32_t scan) override;
    bool frame_event(control_events_e event, const char* control) override;

    gui_editbox_c* edit_box() const { return edit_box_; }
    // The game UI's pet name becomes the text and, with a hero, its wide
    // variable "petname" (made when missing).
    static void apply_name(const std::u16string& text);

private:
    void create_edit_box();
    // Clears the modal pause bit and closes the form.
    void finish();
    static void clear_modal_pause();

    gui_editbox_c* edit_box_ = nullptr;
};

void register_pet_forms();
