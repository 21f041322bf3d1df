// Bonus tables: a folder of battle bonuses (an item template's or a skill
// level's "fight" block, a hero's fight folder) turned into changes of one
// arena unit's parameter block after another. Each child folder is one
// entry: an optional condition filter ("filter") and up to five lists, each
// a comma-separated text:
//   "pbonus"      parameter name, then a modificator description
//   "dbonus"      damage type, then a description (every base attack)
//   "rbonus"      resistance (damage type), then a description
//   "attack_on"   attack names enabled
//   "attack_off"  attack names disabled (wins over attack_on)
// A description is flat (default 1), percent of base, percent of current,
// duration (0 or absent: permanent), expire on damage, group, name.
//
// Build one table per bonus source and owner side, then set_unit and apply
// for each unit. The folder is mod content: unknown names are reported and
// skipped.
#pragma once

#include "game/arena/condition_filter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class arena_belligerent_c;
class item_builder_c;
class logic_unit_c;
class client_arena_actor_c;
struct arena_actor_logic_params_s;
struct param_modificator_desc_s;
namespace servlib {
class storage_folder_c;
}

// Load flags.
enum : std::uint32_t {
    BONUS_DROP_MORALE = 1u,   // an entry's "moral" pbonus is dropped
    BONUS_MORALE_ONLY = 2u,   // only "moral" pbonuses are kept
};

struct bonus_entry_s {
    bonus_entry_s();
    // True when any of the five lists is not empty (a filter alone does not
    // count).
    bool load(const servlib::storage_folder_c& folder, std::uint32_t flags);

    std::unique_ptr<cl_filter_c> filter;
    std::vector<std::string> pbonus;
    std::vector<std::string> dbonus;
    std::vector<std::string> rbonus;
    std::vector<std::string> attack_on;
    std::vector<std::string> attack_off;
};

class bonus_table_c {
public:
    bonus_table_c(const arena_belligerent_c* owner_side, const servlib::storage_folder_c& folder, std::uint32_t flags);
    ~bonus_table_c();
    bonus_table_c(const bonus_table_c&) = delete;
    bonus_table_c& operator=(const bonus_table_c&) = delete;

    // The unit the next apply changes: its parameter block, its atom's name
    // and its side as a chess piece (0 otherwise).
    void set_unit(const client_arena_actor_c* unit);
    // The same set directly (a stack without a unit on the arena).
    void set_unit_direct(arena_actor_logic_params_s* params, const std::string& unit_name, std::uint32_t side);
    // Every entry whose filter the unit passes; the label names the source
    // in messages.
    void apply(const char* label);

    bool empty() const { return entries_.empty(); }
    const std::vector<std::unique_ptr<bonus_entry_s>>& entries() const { return entries_; }

private:
    arena_actor_logic_params_s* params_ = nullptr;
    std::string unit_name_;
    std::uint32_t side_ = 0;
    const arena_belligerent_c* owner_side_ = nullptr;
    std::vector<std::unique_ptr<bonus_entry_s>> entries_;
};

// The templates of the hero's worn items whose "fight" blocks give battle
// bonuses, in collection order: a template with morale only while the
// copy's morale is at least 1.
std::vector<const item_builder_c*> bonus_fight_items(const logic_unit_c& hero);

// The process-wide number of the next morale bonus ("@mo@mod" + number): it
// only names modificators and only grows.
std::uint32_t bonus_morale_counter();

// Adds the description to the minimum and maximum damage of the type in
// every base attack of the block (with throw_only, throw attacks only):
// named ones as name + ".min" / ".max" + the attack's digit, updating an
// attached pair in place.
void add_damage_modificator(arena_actor_logic_params_s& params, const char* type,
                            const param_modificator_desc_s& desc, bool throw_only);
