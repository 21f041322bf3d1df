// Morale rules and levels: the four rule tables of "morale.txt" (onerace,
// race2race, race2unit, unit2unit), the eleven morale level entries (-5 to
// +5) and the critical power, and the look-ups the morale computation makes
// while it walks an army.
//
// A set of races is a 32-bit mask with bit (index mod 32) of each race of
// the race list; a unit whose race is not in the list (index -1) tests and
// sets bit 31. Names are compared exactly. The file is mod content: every
// rule that cannot be used is reported (DAchtung) and left out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace servlib {
class block_par_c;
}
class logic_unit_c;

// The condition of a rule: holds without a skill, without a session hero,
// or when the hero's level in the skill compares with value by op ('<', '=',
// '>').
struct moral_condition_s {
    std::string skill;
    char16_t op = 0;
    std::int16_t value = 0;

    bool holds() const;
};

// A rule keyed by races.
struct moral_race_def_s {
    std::uint32_t races = 0;
    std::int32_t mod = 0;
    std::u16string label;
    moral_condition_s condition;
};

// A rule keyed by unit names.
struct moral_unit_def_s {
    std::vector<std::string> units;
    std::int32_t mod = 0;
    std::u16string label;
    moral_condition_s condition;
};

// A block of "race2race" (race_rules) or "race2unit" (unit_rules): the race
// that must serve in the army and its rules in file order.
struct moral_race_entry_s {
    std::int32_t race = -1;
    std::vector<moral_race_def_s> race_rules;
    std::vector<moral_unit_def_s> unit_rules;
};

// A block of "unit2unit": the trigger units and their rules.
struct moral_units_entry_s {
    std::vector<std::string> trigger_units;
    std::vector<moral_unit_def_s> rules;
};

// One answer of a look-up.
struct moral_answer_s {
    std::int32_t mod = 0;
    std::u16string label;
};

// The value of a rule: "mod,label[,skill<op>value]". Without a ',' nothing
// is taken (mod 0, empty label, no condition).
void parse_moral_def(const std::u16string& value, std::int32_t& mod, std::u16string& label,
                     moral_condition_s& condition);

// The race mask of a comma-separated list of race names (each trimmed);
// names not in the list are dropped.
std::uint32_t moral_race_mask(const std::string& names, const std::vector<std::string>& races);
// The mask bit of a race index (-1: bit 31).
inline std::uint32_t moral_race_bit(std::int32_t race) {
    return 1u << (static_cast<std::uint32_t>(race) & 31u);
}

struct moral_tables_s {
    std::vector<moral_race_def_s> onerace;
    std::vector<moral_race_entry_s> race2race;
    std::vector<moral_race_entry_s> race2unit;
    std::vector<moral_units_entry_s> unit2unit;

    // Empties and refills the four tables from the file's root block (null:
    // all four empty).
    void load(const servlib::block_par_c* root, const std::vector<std::string>& races);
    void clear();

    // The first onerace rule whose races equal the army's exactly.
    bool find_onerace(std::uint32_t army_races, moral_answer_s& answer) const;
    // The next entry from iterator on that answers for the unit: at most one
    // rule per entry (its first that applies and whose condition holds); the
    // iterator moves past that entry. Start with iterator 0.
    bool find_race2race(std::size_t& iterator, std::uint32_t army_races, std::int32_t unit_race,
                        moral_answer_s& answer) const;
    bool find_race2unit(std::size_t& iterator, std::uint32_t army_races, const std::string& unit,
                        moral_answer_s& answer) const;
    bool find_unit2unit(std::size_t& iterator, const std::vector<std::string>& army_units, const std::string& unit,
                        moral_answer_s& answer) const;
};

// One morale level: the critical-hit factor (not below 0) and the attack and
// defence percents given as bonuses.
struct moral_level_s {
    float krit_prob = 0.0f;
    std::int32_t attack = 0;
    std::int32_t defence = 0;
};

// Everything "morale.txt" holds.
struct moral_holder_s {
    moral_tables_s tables;
    moral_level_s levels[11];
    float krit_power = 1.0f;

    // The level entry of a morale level, clamped to -5..5.
    const moral_level_s& moral_level(std::int32_t level) const;
    // Tables, levels and critical power from the parsed root block (null or
    // empty: no rules, zero levels, power 1.0). A power below 1.0 is kept
    // and reported.
    void load(const servlib::block_par_c* root, const std::vector<std::string>& races);
    // Reads the file whole (its bytes parsed as a parameter block; a file
    // that cannot be opened reads as an empty block, silently) and loads it.
    void load_file(const char* path, const std::vector<std::string>& races);
};

// The running game's morale data (filled by arena_load_morale, empty until
// then).
moral_holder_s& arena_morale();
// Loads "morale.txt" into arena_morale against the race list.
void arena_load_morale(const std::vector<std::string>& races);
// The same against the current race list (the game UI's, else the
// configuration's): what the game data loading runs.
void arena_load_current_morale();
