// The ability menu of one of the hero's spirits: one entry per ability the
// hero owns an upgrade of, with its texts and pictures from the spirit's
// sub-block of the "spirits" configuration block, its parameters and
// whether, in battle, the hero's rage falls short of it. The spirits casket
// keeps one per spirit position and reads the entries; the menu also holds
// the spirit's battle actor until the casket hands it to the battle screen.
//
// Counted through its info-container base: the maker holds the first
// reference, and the last release deletes the menu (and an actor it still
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

class client_arena_actor_c;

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
    // The menu of the named spirit: without a hero "No spirits available"
    // is logged, without the "spirits" block or the spirit's sub-block
    // their messages; the menu is empty then.
    spirit_menu_processing_c(const char* spirit, bool use_ui_definitions);
    ~spirit_menu_processing_c() override;

    bool on_close(std::int32_t) override { return true; }
    void start(game_form_c& form) override;
    servlib::storage_wstr_t text(const char* tag) override;

    const std::string& spirit() const { return spirit_; }
    bool has_usable_entry() const;
    spirit_menu_entry_s* find_entry(const char* name);
    const std::vector<std::unique_ptr<spirit_menu_entry_s>>& entries() const { return entries_; }
    // Appends an entry (the upgrade pass and the screens' fixtures).
    void add_entry(std::unique_ptr<spirit_menu_entry_s> entry);

    // The spirit's battle actor: handed over once (null afterwards, and
    // without one).
    std::unique_ptr<client_arena_actor_c> take_actor();
    void set_actor(std::unique_ptr<client_arena_actor_c> actor);
    bool has_actor() const { return actor_ != nullptr; }

private:
    std::string spirit_;
    bool use_ui_definitions_ = false;
    std::unique_ptr<client_arena_actor_c> actor_;
    std::vector<std::unique_ptr<spirit_menu_entry_s>> entries_;
};

// Drops one counted reference of a menu.
struct menu_release_s {
    void operator()(interface_info_container_c* menu) const {
        if (menu != nullptr) menu->release();
    }
};
