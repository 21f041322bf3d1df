// The ability menu of one of the hero's spirits: one entry per ability the
// hero owns an upgrade of, with its texts and pictures from the spirit's
// sub-block of the "spirits" configuration block, its parameters and
// whether, in battle, the hero's rage falls short of it. The menu makes the
// spirit's atom on the current location (its client holds the spirit's
// attacks, which the upgrades change too) and holds it until a click
// summons the spirit or take_spirit_atom hands it over. The spirits casket
// keeps one per spirit position and reads the entries; a form driven by the
// menu gets buttons "b1".. (a click summons the spirit with the ability,
// hover shows its hint), tags "t"/"n"/"r" + digit and pictures "_a_" +
// number.
//
// Counted through its info-container base: the maker holds the first
// reference, and the last release deletes the menu (and an atom it still
// holds).
#pragma once

#include "engine/servlib/storage/storage.h"
#include "game/core/form_processing.h"
#include "game/core/info_container.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class atom_c;
class client_spirit_c;

struct spirit_menu_entry_s {
    spirit_menu_entry_s();
    ~spirit_menu_entry_s();
    std::string name;
    std::u16string label, header, text, hint_config;
    std::string picture, picture_no_rage, name4, name5;
    std::int32_t level = 0;
    servlib::storage_folder_c params;
    bool short_of_rage = false;
};

class spirit_menu_processing_c final : public form_custom_processing_c, public interface_info_container_c {
public:
    // The menu of the named spirit, its definition from the game UI's
    // cached spirit definitions (use_ui_definitions) or the core's atom
    // definitions: none (or an empty name) leaves the menu empty without a
    // message; without a hero "No spirits available" is logged, without
    // the "spirits" block or the spirit's sub-block their messages; the
    // menu is empty then.
    spirit_menu_processing_c(const char* spirit, bool use_ui_definitions);
    ~spirit_menu_processing_c() override;

    bool on_close(close_reason_e) override { return true; }
    bool event(game_form_c& form, form_event_t event, const char* control) override;
    // Disables "b" + (i + 1) of every entry short of rage.
    void start(game_form_c& form) override;
    servlib::storage_wstr_t text(const char* tag) override;
    std::string picture(const char* tag) override;

    const std::string& spirit() const { return spirit_; }
    bool has_usable_entry() const;
    spirit_menu_entry_s* find_entry(const char* name);
    const std::vector<std::unique_ptr<spirit_menu_entry_s>>& entries() const { return entries_; }
    // Appends an entry (the screens' fixtures).
    void add_entry(std::unique_ptr<spirit_menu_entry_s> entry);
    const std::array<std::int32_t, 6>& text_colors() const { return text_colors_; }
    const std::array<std::int32_t, 6>& number_colors() const { return number_colors_; }
    std::int32_t hovered() const { return hovered_; }

    // The spirit atom the menu made (null when none, or handed over).
    atom_c* spirit_atom() const { return spirit_atom_.get(); }
    // Its client; a client of another kind is fatal (null without an atom
    // or a client).
    client_spirit_c* spirit_client() const;
    // Hands the spirit atom over (null afterwards, and without one). Made
    // from the game UI's definitions, the atom handed over is a new one of
    // the core's definition of that name (null when there is none) whose
    // client takes over the menu atom's attacks, with their upgrades; the
    // menu's atom goes.
    std::unique_ptr<atom_c> take_spirit_atom();

private:
    std::string spirit_;
    bool use_ui_definitions_ = false;
    std::unique_ptr<atom_c> spirit_atom_;
    std::vector<std::unique_ptr<spirit_menu_entry_s>> entries_;
    std::array<std::int32_t, 6> text_colors_{};
    std::array<std::int32_t, 6> number_colors_{};
    std::int32_t hovered_ = -1;
};

// Drops one counted reference of a menu.
struct menu_release_s {
    void operator()(interface_info_container_c* menu) const {
        if (menu != nullptr) menu->release();
    }
};
