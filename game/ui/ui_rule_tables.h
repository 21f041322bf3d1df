// The rule tables the game UI reads once from the game tables (config.txt)
// and keeps for battle, map, hero and reward code, with the small parsers
// they share. UI_Game_c::read_rule_tables fills them; the port's look-ups
// (hero_exp_table, leadership_table, race_names, propbit_names, ...) answer
// from them.
#pragma once

#include "engine/servlib/text/str_array.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace servlib {
class block_par_c;
}

// The per-difficulty coefficient rows of "difficulty_k", in file order.
enum class difficulty_row_e : std::uint32_t { money, exp, spexp, alead, rage, bossatk, bosshp, boxradar };

struct ui_rule_tables_s {
    static constexpr std::size_t kDifficulties = 4;
    static constexpr std::size_t kDifficultyRows = 8;
    static constexpr const char16_t* kDifficultyRowNames[kDifficultyRows] = {
        u"money", u"exp", u"spexp", u"alead", u"rage", u"bossatk", u"bosshp", u"boxradar"};
    // How many thresholds "nextexp" appends to the hero table.
    static constexpr std::size_t kGeneratedLevels = 1000;
    static constexpr std::uint32_t kLayerMax = 7;
    static constexpr float kLightingRadiusMax = 100.0f;

    // The object timer's period (the timer itself is the item-effect
    // table's; reading the tables restarts it).
    float object_timer_period = 10.0f;
    std::vector<std::int32_t> hero_exp;
    std::vector<std::int32_t> battle_exp;
    std::vector<std::int32_t> leadership;
    std::vector<std::string> resistances;
    std::vector<std::string> spell_order;
    std::string world_map = "world";
    std::uint32_t visual_contact_layer = 3;
    std::uint32_t hero_boat_layer = 0;
    std::uint32_t hero_army_layer = 0;
    float camera_eye_radius = 3.0f;
    std::int32_t lead_dispersion = 0;
    float hero_lighting_radius = 8.0f;
    std::vector<std::string> races;
    std::vector<std::string> features;
    std::vector<std::string> logic_bits;
    // The names of the units that can be taken captive, as written.
    std::vector<std::u16string> captives;
    servlib::str_array_c propbits;
    std::array<std::array<float, kDifficulties>, kDifficultyRows> difficulty_k{};
    std::vector<std::string> map_icons;

    ui_rule_tables_s() { reset_difficulty(); }
    void reset_difficulty();
    // The row's coefficient of a difficulty (1.0 outside 0..3).
    float coefficient(difficulty_row_e row, std::int32_t difficulty) const;

    // Reads every table from the game tables (the language gives the world
    // map picture its suffix). A missing "canbe_captive_list" is reported
    // and leaves the capture list empty.
    void read(const servlib::block_par_c& config, const char* language);
};

namespace ui_rules {

// A comma-separated list of integers, each piece trimmed; a piece that is no
// number gives 0. An empty text gives no entry.
std::vector<std::int32_t> parse_int_list(std::u16string_view text);
// Appends count thresholds: from the last one t (0 for an empty table) and
// the step d = first, each t = t + d is appended and d grows by increment.
// Sums saturate at the 32-bit limits.
void extend_thresholds(std::vector<std::int32_t>& table, std::uint32_t first, std::uint32_t increment,
                       std::size_t count);
// The text split at "," with every piece trimmed (spaces, tabs, CR, LF).
std::vector<std::string> parse_name_list(std::u16string_view text);
// An unsigned number clamped to the maximum; text that is no number gives 0.
std::uint32_t parse_clamped_uint(std::u16string_view text, std::uint32_t maximum);
// Up to four numbers separated by "|"; missing or bad ones give 1.0.
std::array<float, ui_rule_tables_s::kDifficulties> parse_difficulty_row(std::u16string_view text);

// The row of a keyed table chosen by the value: among the rows whose key is
// at least the value, the nearest (the first on a tie); when none is, the
// last row. An empty table has none.
std::optional<std::size_t> find_table_row_index(std::span<const std::int32_t> keys, std::int32_t value);

}  // namespace ui_rules
