// The pet's ability menu: one entry per ability of the pet's atom
// definition ("arena_params") that the hero owns at least one upgrade of
// (".spirits" "pet" "upgs", "ability.suffix" joined by "/"), its parameters
// after those upgrades (passes repeat while one applies, so dependent
// upgrades apply in any order), its texts and pictures from the "pet"
// configuration block, sorted by the ability's "level". In battle an entry
// whose "rage" exceeds the hero's is short of rage. A form driven by the
// menu gets buttons "b1".. (a click uses the ability; hover shows its
// hint), tags "t"/"n"/"r" + digit and pictures "_a_" + number.
#pragma once

#include "engine/servlib/storage/storage.h"
#include "game/core/form_processing.h"
#include "game/core/info_container.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class aa_attack_c;
class client_arena_actor_c;

struct pet_menu_entry_s {
    pet_menu_entry_s();
    ~pet_menu_entry_s();
    std::string name;
    // The ability's own "scripted" attack made from its folder; null in a
    // battle with the pet (the pet's attacks serve) or when none was made.
    std::unique_ptr<aa_attack_c> attack;
    std::u16string label, header, text, hint_config;
    std::string picture, picture_no_rage, name4, name5;
    std::int32_t place = 0;
    std::int32_t level = 0;
    servlib::storage_folder_c params;
    bool short_of_rage = false;
};

// "<color=r,g,b>" in decimal.
std::u16string make_color_tag(std::int32_t r, std::int32_t g, std::int32_t b);

class pet_processing_c final : public form_custom_processing_c, public interface_info_container_c {
public:
    pet_processing_c();
    ~pet_processing_c() override;

    bool on_close(close_reason_e) override { return true; }
    bool event(game_form_c& form, form_event_t event, const char* control) override;
    // Disables "b" + (i + 1) of every entry short of rage.
    void start(game_form_c& form) override;
    servlib::storage_wstr_t text(const char* tag) override;
    std::string picture(const char* tag) override;

    bool has_usable_entry() const;
    pet_menu_entry_s* find_entry(const char* name);
    // The entry's own attack; else, in a battle with the hero's pet, the
    // pet's attack named like the entry; else null.
    aa_attack_c* entry_attack(const pet_menu_entry_s& entry) const;
    // The current battle's pet (null outside battle or without one).
    static client_arena_actor_c* battle_pet();

    const std::vector<std::unique_ptr<pet_menu_entry_s>>& entries() const { return entries_; }
    const std::array<std::int32_t, 6>& text_colors() const { return text_colors_; }
    const std::array<std::int32_t, 6>& number_colors() const { return number_colors_; }
    std::int32_t hovered() const { return hovered_; }

private:
    std::vector<std::unique_ptr<pet_menu_entry_s>> entries_;
    std::array<std::int32_t, 6> text_colors_{};
    std::array<std::int32_t, 6> number_colors_{};
    std::int32_t hovered_ = -1;
};
