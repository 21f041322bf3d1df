// The battle statistics screen ("victory_details"): opened under the
// battle's result dialog, it shows the mana and rage spent, the pet's and
// magic's shares of the damage, the five units that dealt the most, and the
// pet's experience bar running from its experience before the battle to
// its experience now, level by level. It keeps in the statistic
// "battle_details_opened" whether the player leaves it open.
#pragma once

#include "game/ui/forms/form_generic.h"
#include "game/ui/forms/level_bar_run.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

class gui_filler_c;
class gui_picture_c;

namespace servlib {
class storage_folder_c;
}

// One unit kind of the player's army in the battle.
struct unit_damage_s {
    std::string name;
    std::int32_t count = 0;
    std::int32_t damage = 0;
};

// What the statistics folder holds of the last battle. Missing values
// count 0; the total at least 1; shares are floor(d / (total / 100) + 0.5)
// clamped into 32 bits; units by damage, largest first (ties in folder
// order).
struct battle_statistics_s {
    std::int32_t mana_spent = 0;
    std::int32_t rage_spent = 0;
    float total_damage = 1.0f;
    std::int32_t pet_share = 0;
    std::int32_t magic_share = 0;
    std::vector<unit_damage_s> units;
    std::vector<std::int32_t> unit_shares;
};
battle_statistics_s read_battle_statistics(const servlib::storage_folder_c* stats);
std::int32_t damage_share(double damage, float one_percent);
// "13%", or "-" for a share of 0.
std::u16string share_text(std::int32_t share);

class game_form_victory_details_c final : public game_form_generic_c {
public:
    game_form_victory_details_c(form_custom_processing_c* processor, const char* name, const char* kind,
                                const std::string& param, const servlib::block_par_c* description);
    ~game_form_victory_details_c() override;

    void tick() override;
    std::int32_t update_cursor(std::int32_t) override { return cursor_when_over(); }
    void get_tag_picture(std::string& result, const char*) override { result.clear(); }
    void get_tag_text(std::u16string& result, const char* control, const std::u16string& tag,
                      const std::u16string& argument) override;
    // Fatal for a missing control.
    gui_frameobject_c* find_control(const char* control) override;
    bool input(bool down, std::int32_t key, std::int32_t) override { return route_to_frame(down, key); }
    bool frame_event(control_events_e event, const char* control) override;

    const level_bar_run_s& pet_bar() const { return run_; }
    gui_filler_c* progress_bar() const { return progress_bar_.get(); }
    gui_picture_c* old_progress() const { return old_progress_; }
    const battle_statistics_s& statistics() const { return statistics_; }

private:
    void place_under_opener();
    void show_statistics();
    void build_pet_bar();
    void set_prefixed(const char* control, const std::u16string& value);

    battle_statistics_s statistics_;
    level_bar_run_s run_;
    std::int32_t pet_level_ = 0;
    std::unique_ptr<gui_filler_c> progress_bar_;
    gui_picture_c* old_progress_ = nullptr;  // owned by the frame
};

// Fills the registry slot of "victory_details".
void register_victory_details_form();
