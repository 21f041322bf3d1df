// The economy table of the game UI: per difficulty, the coefficients of
// generated resources, the money of boxes with no content and the weights of
// item and scroll levels. Rows come from the "difficulty" block of the game
// tables in their order; a row named n has key n, a row named "q" n (a quest
// row) key 1024 + n. World records carry their location's difficulty, quest
// rewards 1024 + the quest's difficulty, and find the row at or above it.
//
// (Other places call emb_loc_specific_data_s difficulty_record_s.)
#pragma once

#include "engine/servlib/text/str.h"

#include <cstdint>
#include <vector>

namespace servlib {
class block_par_c;
}

struct emb_loc_specific_data_s {
    static constexpr int kProfitLevels = 5;

    emb_loc_specific_data_s() { reset(); }
    virtual ~emb_loc_specific_data_s() = default;
    emb_loc_specific_data_s(const emb_loc_specific_data_s&) = default;
    emb_loc_specific_data_s& operator=(const emb_loc_specific_data_s&) = default;

    void reset();
    // The defaults, then every parameter present: the five coefficients
    // ("k_lead", "k_money", "k_mana", "k_rage", "k_exp"), "ecmoney" and
    // "profit" (up to five comma-separated integers; a piece that is no
    // number is 0, missing ones stay 100).
    void read(const servlib::block_par_c& block);
    // profit[level - 1] for levels 1..5, else 100.
    std::int32_t profit_for_level(std::int32_t level) const;

    float k_lead = 1.0f;
    float k_money = 1.0f;
    float k_mana = 1.0f;
    float k_rage = 1.0f;
    float k_exp = 1.0f;
    servlib::str_template_c<char> ecmoney;
    std::int32_t profit[kProfitLevels] = {};
};

class economy_table_c {
public:
    static constexpr std::uint32_t kQuestKeyBase = 1024;

    struct row_s {
        std::uint32_t key = 0;
        emb_loc_specific_data_s data;
    };

    // Empties the table, then one row per sub-block of the block (null: none).
    void read_difficulty_records(const servlib::block_par_c* block);
    // The row whose key is the nearest at or above the key (keys compared as
    // signed 32-bit numbers; the first such in table order), the last row
    // when the key is above every row's. An empty table answers a row of
    // defaults, so that content is generated at the plain rates.
    const emb_loc_specific_data_s& find_table_row(std::uint32_t key) const;
    // The key of a row name: "q" n is 1024 + n, else n (not a number: 0).
    static std::uint32_t row_key(const char16_t* name, bool* quest, std::uint32_t* number);

    const std::vector<row_s>& rows() const { return rows_; }
    std::uint32_t largest_key() const { return largest_key_; }
    std::uint32_t largest_quest() const { return largest_quest_; }
    void clear();

private:
    std::vector<row_s> rows_;
    std::uint32_t largest_key_ = 0;
    std::uint32_t largest_quest_ = 0;
    emb_loc_specific_data_s default_row_;
};
