// The hero's skills: their definitions read from "skills.txt" (view groups,
// the skills of each sorted by name, per-level costs and effects), the view
// of one unit's skills the hero screen builds, and what learning a level
// runs. The game UI owns the table the running game uses; the core module
// keeps one of its own through the load hook installed here; code that
// needs skills while no game UI exists takes a temporary one (skills_ref_s).
#pragma once

#include "game/core/core_owned.h"

#include "engine/servlib/storage/storage.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class logic_unit_c;

// One level of a skill.
class skill_level_c {
public:
    // Entry i: the level dependency i needs (0 past the list's end).
    std::vector<std::uint32_t> required;
    // Might, mind, magic: compared with "rune_might", "rune_mind", "rune_magic".
    std::array<std::uint32_t, 3> runes{};
    // Buy, sell and sell-scroll coefficients.
    std::array<float, 3> trade{};
    float spell_upgrade = 0.0f;
    // Magic school and the spell level this level opens in it.
    std::array<std::uint32_t, 2> msl{};
    std::uint32_t upgreb = 0;
    servlib::storage_folder_c fight;
    std::string pars;

    std::uint32_t required_level(std::size_t dependency) const {
        return dependency < required.size() ? required[dependency] : 0;
    }
};

class skill_c {
public:
    // The highest level a file may define: 255 is what a saved level of
    // "unset" holds.
    static constexpr std::uint32_t kMaxLevel = 254;

    skill_c(const std::string& name, std::int32_t group) : name(name), group(group) {}

    std::string name;
    std::string script;
    std::int32_t group;
    // Skills of the same group, each once, in the order "deps" names them.
    std::vector<const skill_c*> dependencies;
    // Entry L - 1 holds level L; levels the file skips are null.
    std::vector<std::unique_ptr<skill_level_c>> levels;
    std::array<std::int32_t, 2> pos{};
    std::array<std::string, 6> pictures;
    std::u16string name_label;
    std::u16string hint_header;
    std::u16string hint_text;

    std::uint32_t level_count() const { return static_cast<std::uint32_t>(levels.size()); }
    // The record at the index, null when out of range or skipped.
    const skill_level_c* level(std::int64_t index) const;
    // "dep/level/dep/level...": the dependencies whose level on the unit is
    // below what the level at that index needs; empty when all are met or
    // the index is not below the level count.
    std::string missing_dependencies(const logic_unit_c& unit, std::int32_t level_index) const;
    // What learning the level does for the hero: the first level of a skill
    // of the hero's class counts in "ma_inspired"; the script (when named)
    // runs with the hero as the Logic context, given the name (at most 255
    // characters) and the level, and must answer a boolean.
    void run_script(std::int32_t level) const;
};

class skill_group_c {
public:
    explicit skill_group_c(std::int32_t number) : number(number) {}
    std::int32_t number;
    // Sorted by name, bytes compared unsigned.
    std::vector<std::unique_ptr<skill_c>> skills;

    skill_c* find(const char* name) const;
};

class skill_table_c final : public core_owned_c {
public:
    skill_table_c() = default;
    ~skill_table_c() override;

    // Replaces the contents by "skills.txt" (no file: empty). Problems are
    // reported and skipped; a missing group ends the loading there.
    void load();
    // The first skill of that name, the groups searched in order.
    const skill_c* find_skill(const char* name) const;

    std::uint32_t group_count() const { return static_cast<std::uint32_t>(groups_.size()); }
    const skill_group_c& group(std::uint32_t index) const { return *groups_[index]; }

private:
    void clear();
    std::vector<std::unique_ptr<skill_group_c>> groups_;
};

// The skills of one unit as the hero screen shows them: every skill of the
// table, sorted by name, at the unit's level (0 when it has none).
class skill_view_c {
public:
    struct entry_s {
        const skill_c* skill;
        std::int32_t level;
    };

    skill_view_c(const skill_table_c& table, logic_unit_c* unit);

    const std::vector<entry_s>& entries() const { return entries_; }
    // The entry of that skill, or null.
    entry_s* find(const skill_c* skill);
    const entry_s* find(const skill_c* skill) const;
    // The level record at min(index, count - 1) exists and every dependency
    // is in the view at the level that record needs.
    bool can_learn(const skill_c& skill, std::int32_t level_index) const;
    // The unit's ".skills" replaced by the view's levels (0: none stored).
    void apply();

private:
    logic_unit_c* unit_;
    std::vector<entry_s> entries_;
};

// The skills table to read: the game UI's when it has one, otherwise a
// temporary table loaded from "skills.txt" and deleted with the handle.
struct skills_ref_s {
    skills_ref_s();
    skills_ref_s(const skills_ref_s&) = delete;
    skills_ref_s& operator=(const skills_ref_s&) = delete;
    const skill_table_c& table() const { return *table_; }
    const skill_table_c* operator->() const { return table_; }

private:
    std::unique_ptr<skill_table_c> owned_;
    const skill_table_c* table_;
};

// The share of a crystal cost the hero's "alchemist" skill takes off: at
// the hero's level n >= 1 of it, level n's "pars" read as a whole percent
// of the cost (in single precision, nearest with ties to even); 0 without a
// hero, the skill or that level record. The table is the game UI's, or
// "skills.txt" read for the call.
std::int32_t alchemist_crystal_discount(const logic_unit_c* hero, std::int32_t cost);

// The core module's load hook for its own skills table.
core_owned_c* skill_table_create_loaded();
