// The hall of records: at most nine finished games, ranked by score. The
// table is rebuilt from two files whenever it is shown: the preset rows of
// the game data's "records.txt" (type 0, never written back) and the
// player's own games of "records.dat" in the player's folder (type 1, and
// type 2 for the newest). Only the player's rows are ever written.
//
// A record's derived fields (level, damage shares, unit shares, pet level,
// score) are never stored; derive recomputes them, running the game data's
// score script "records_score_calc.txt" in a Lua state of its own each
// time, so a changed script or level table re-scores every row, presets
// included. A record with an empty hero_picture is an empty row: derive and
// the merge leave it alone.
//
// records.dat is UTF-16 LE parameter-block text with its byte-order mark.
// It is written to a temporary sibling, flushed and renamed over the old
// file, so a crash or a full disk never loses the records already there; a
// file that exists but holds nothing a records file writes is kept as
// "records.dat.bad" before the first write replaces it.
//
// (Other places name medal_entry_s::icon_name medal_picture_name.)
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace servlib {
class block_par_c;
}

// One of the seven unit types that dealt the most damage.
struct effective_army_entry_s {
    std::string name;
    std::int32_t bought = 0;
    float share = 0.0f;  // percent of damage_army (derived)
    std::int32_t damage = 0;
};

struct game_record_s {
    static constexpr std::size_t kArmyEntries = 7;

    std::int32_t type = 0;  // 0 preset, 1 an earlier game, 2 the newest game
    std::u16string hero_name;
    std::int32_t hero_class = 0;
    std::string hero_picture;
    std::string hero_title;
    std::int32_t hero_rank = 0;
    std::string hero_heraldry;
    std::int32_t hero_level = 0;  // derived
    std::int32_t hero_experience = 0;
    std::int32_t game_over_date = 0;
    std::int32_t quests_completed = 0;
    std::int32_t quests_failed = 0;
    std::int32_t quests_ready = 0;
    std::int32_t hero_leadership = 0;
    std::int32_t hero_companion_count = 0;
    std::int32_t hero_attack = 0;
    std::int32_t hero_defence = 0;
    std::int32_t hero_intellect = 0;
    std::int32_t hero_rage = 0;
    std::int32_t hero_mana = 0;
    std::int32_t runes_might_received = 0;
    std::int32_t runes_mind_received = 0;
    std::int32_t runes_magic_received = 0;
    std::int32_t res_money_received = 0;
    std::int32_t res_crystals_received = 0;
    std::int32_t battles_count = 0;
    std::int32_t battles_loose = 0;
    std::int32_t enemy_units_killed = 0;
    std::int32_t enemy_units_lead = 0;
    std::int32_t own_units_dead = 0;
    std::int32_t own_units_lead = 0;
    std::int32_t enemy_heroes_killed = 0;
    std::int32_t bosses_defeated = 0;
    std::int32_t damage_army_share = 0;  // derived
    std::int32_t damage_army = 0;
    std::int32_t damage_magic_share = 0;  // derived
    std::int32_t damage_magic = 0;
    std::int32_t damage_pet_share = 0;  // derived
    std::int32_t damage_pet = 0;
    std::string medals;  // picture "/" stage "/" picture "/" stage ...
    std::u16string pet_name;
    std::int32_t game_difficult = 0;
    std::int32_t play_time = 0;
    std::int32_t score = 0;  // derived
    std::array<effective_army_entry_s, kArmyEntries> most_effective_army{};
    std::int32_t pet_level = 0;  // derived
    std::int32_t pet_info = 0;

    // An empty hero_picture marks an empty row.
    bool present() const { return !hero_picture.empty(); }
    // Type 0, every text empty, every number 0, the entries emptied.
    void clear();

    // The stored fields by key (any order; missing keys give 0 or empty),
    // then sort_effective_army.
    void read_block(const servlib::block_par_c& block);
    // Appends the stored fields in the file's key order.
    void write_block(servlib::block_par_c& block) const;
    // Entries 0..6 by damage, descending, stopping at the first empty name
    // after entry 0 (equal damages keep their order).
    void sort_effective_army();

    // Clears the record and fills it from the running game as type 2, then
    // derives it. Whatever is missing (a hero unit, a statistic, the quest
    // pool) gives 0 or empty fields; the record is built all the same.
    void build_from_game();
    // The derived fields of a present record; an absent one is left alone.
    void derive();
    // Runs "calc_record_score" of records_score_calc.txt in a fresh Lua
    // state on the record's numbers; 0 when anything fails.
    std::int32_t calc_score() const;
    std::int32_t pet_damage_share() const { return 100 - damage_army_share - damage_magic_share; }
};

// Whether a comes before b in the table: greater score; then greater
// hero_name by unsigned UTF-16 units (a prefix is the smaller); then smaller
// game_over_date.
bool record_comes_before(const game_record_s& a, const game_record_s& b);

// The level of a value in a level table: the smallest k (1..n) whose
// threshold scaled by the multiplier lies above it, n + 1 when none does.
std::int32_t record_table_level(std::span<const std::int32_t> thresholds, std::int32_t value, float multiplier);

// A double to a score: NaN or infinite gives 0, beyond 32 bits clamps, else
// truncated toward zero.
std::int32_t record_score_from_number(double value);

struct game_records_table_s {
    static constexpr std::int32_t kRows = 9;

    std::array<game_record_s, kRows> rows{};
    std::int32_t selslot = 0;

    // Every row cleared, selslot 0.
    void clear();
    // Presets from records.txt (first nine sub-blocks, type 0), sorted, then
    // the present rows of records.dat merged in by insert; selslot = the
    // row the newest game took, -1 without one.
    void load();
    // The table from records.dat alone (player's folder), sorted; selslot as
    // the file stored it.
    void load_player_file();
    // The same from the file's bytes (what load_player_file read).
    void load_player_bytes(std::span<const std::uint8_t> bytes);
    // The same from the file's text (the mark skipped, in UTF-16 units).
    void load_player_text(std::u16string_view text);
    // Writes the rows of type 1 and 2 and selslot to records.dat; false
    // (logged, the old file kept) when it could not be written.
    bool save_player_file() const;
    // The text records.dat gets: byte-order mark and UTF-16 LE block text.
    std::string player_file_bytes() const;
    // Inserts in table order, the last row dropped: the row taken, or -1
    // when a record of type 1 or 0 comes after all nine. A type 2 record
    // demotes the old type 2 row and always enters (at worst in row 8).
    std::int32_t insert(const game_record_s& record);
    // The same, moving the record in (the load merges rows it then drops).
    std::int32_t insert(game_record_s&& record);
    // Derives every row, then orders the nine rows (a stable sort: equal rows keep their order).
    void sort();
};

// The path of records.dat: the player's folder with the name appended.
std::string records_player_file_path();

// Writes the block as UTF-16 LE text with its byte-order mark to the path,
// through a temporary sibling renamed over it; split-off parts go to the
// folder under their own (lower-cased) names the same way. A file there
// that is not a parameter-block text of this kind is kept as path + ".bad"
// first. False, with the path and the error logged and the old file kept,
// when the main file could not be written.
bool save_block_par_utf16(const servlib::block_par_c& block, const std::string& folder, const std::string& path);
