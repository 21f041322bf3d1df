// Condition filters: a set of conditions read from a data folder ("filter"
// of a bonus entry, "conditions" of an attack) that an arena unit either
// passes or not. Every condition must hold; any can be negated ("~" in front
// of its key). A filter is built once and checked many times.
//
// Folder format: each child is one condition, its name the key, its text the
// argument (a child that is no text reads as the empty text):
//   "belligerent"  side names "player", "ally", "enemy"
//   "daytime"      "morning", "day", "evening", "night"
//   "loctype"      names of the arena's logic bits
//   "unit"         unit-type names (pieces kept untrimmed)
//   other keys     a named value of the unit ("level", "count",
//                  "leadership", "race") against alternatives: "<N", ">N"
//                  or an exact text
// The folder is mod content: unknown names are ignored and nothing is
// reported.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class arena_belligerent_c;
class client_arena_actor_c;
struct arena_actor_logic_params_s;
namespace servlib {
class storage_folder_c;
}

// The names of the arena logic bits (bit i named by entry i): the game UI's
// list while one exists, else the "logic_bits" of the configuration's
// "arenacommon" block, split at commas and trimmed (empty when absent).
std::vector<std::string> load_logic_bit_names();

class cl_filter_c {
public:
    // What a check reads: the unit's type name, its side id as a chess piece
    // (0 for other units), its parameter block and the side against which
    // "ally" and "enemy" are judged (null: hostility 28, sides 4, 8, 16).
    struct subject_s {
        std::string unit_name;
        std::uint32_t side = 0;
        const arena_actor_logic_params_s* params = nullptr;
        const arena_belligerent_c* reference_side = nullptr;
    };

    struct condparsed_s {
        virtual ~condparsed_s() = default;
        virtual bool check(const cl_filter_c& filter, const subject_s& subject) const = 0;
        // Writes the condition back as one text item (the key with "~" when
        // negated).
        virtual void save(servlib::storage_folder_c& folder) const = 0;
        std::uint8_t negated = 0;

    protected:
        void save_text(servlib::storage_folder_c& folder, const char* key, const std::string& text) const;
    };
    struct condparsed_bel_s;
    struct condparsed_daytime_s;
    struct condparsed_loctype_s;
    struct condparsed_unit_s;
    struct condparsed_par_s;

    cl_filter_c();
    ~cl_filter_c();
    cl_filter_c(const cl_filter_c&) = delete;
    cl_filter_c& operator=(const cl_filter_c&) = delete;

    // Appends one condition per child of the folder, in order.
    void load(const servlib::storage_folder_c& folder);
    // Every condition holds (an empty filter passes).
    bool check(const subject_s& subject) const;
    // The subject made from an arena unit: its atom's name, its side as a
    // chess piece, its parameter block.
    bool check_unit(const arena_belligerent_c* reference_side, const client_arena_actor_c* unit) const;
    // Every condition written back into the folder.
    void save(servlib::storage_folder_c& folder) const;

    std::size_t size() const { return conditions_.size(); }

private:
    std::vector<std::unique_ptr<condparsed_s>> conditions_;
};

// The text trimmed of spaces, tabs, CR and LF.
std::string arena_trim_blanks(const std::string& text);
// The bits (entry index, below 32) of the comma-separated names, each piece
// trimmed; unknown pieces are ignored.
std::uint32_t arena_names_to_mask(const std::string& text, const std::vector<std::string>& names);

// The part of the day now (0 morning, 1 day, 2 evening, 3 night).
std::int32_t arena_current_day_part();
// The current location's arena logic-bit word; false when the current
// location is no arena.
bool arena_current_logic_bits(std::uint32_t& bits);
