/*
 * Loads economy rows from a parameter block and finds them by key. Reading empties the table, then
 * makes a row of each sub-block: its name gives the key, and its parameters are laid over a full
 * set of defaults. Look-ups scan all rows, so they need no sorting, and fall back to the last row
 * or a default one. The reference they return points into the table and should not be kept across
 * a clear or another read.
 */
#include "game/core/economy_table.h"

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/number_text.h"

#include <algorithm>
#include <string>

namespace {

constexpr const char* kDefaultEcmoney = "100:100:500";

void economy_read_float(const servlib::block_par_c& block, const char16_t* name, float& value) {
    if (const servlib::bp_str_t* text = block.get_par(name)) value = text->to_float(0.0f);
}

}  // namespace

void emb_loc_specific_data_s::reset() {
    k_lead = k_money = k_mana = k_rage = k_exp = 1.0f;
    ecmoney = servlib::str_template_c<char>(kDefaultEcmoney);
    for (std::int32_t& p : profit) p = 100;
}

void emb_loc_specific_data_s::read(const servlib::block_par_c& block) {
    // Clears what an earlier read left, since absent parameters do not touch their fields.
    reset();
    economy_read_float(block, u"k_lead", k_lead);
    economy_read_float(block, u"k_money", k_money);
    economy_read_float(block, u"k_mana", k_mana);
    economy_read_float(block, u"k_rage", k_rage);
    economy_read_float(block, u"k_exp", k_exp);
    if (const servlib::bp_str_t* text = block.get_par(u"ecmoney")) ecmoney = servlib::str_template_c<char>(*text);
    if (const servlib::bp_str_t* text = block.get_par(u"profit")) {
        std::u16string rest(text->c_str(), text->length());
        // "120,x,80" gives 120, 0, 80, 100, 100; pieces after the fifth are ignored.
        for (int i = 0; i < kProfitLevels; ++i) {
            const std::size_t comma = rest.find(u',');
            const std::u16string piece = rest.substr(0, comma);
            std::int32_t value = 0;
            if (!servlib::wstr_to_int(piece.c_str(), value)) value = 0;
            profit[i] = value;
            if (comma == std::u16string::npos) break;
            rest.erase(0, comma + 1);
        }
    }
}

std::int32_t emb_loc_specific_data_s::profit_for_level(std::int32_t level) const {
    return level >= 1 && level <= kProfitLevels ? profit[level - 1] : 100;
}

void economy_table_c::clear() {
    rows_.clear();
    largest_key_ = 0;
    largest_quest_ = 0;
}

std::uint32_t economy_table_c::row_key(const char16_t* name, bool* quest, std::uint32_t* number) {
    const bool is_quest = name != nullptr && name[0] == u'q';
    std::uint32_t n = 0;
    if (name == nullptr || !servlib::wstr_to_uint(is_quest ? name + 1 : name, n)) n = 0;
    if (quest != nullptr) *quest = is_quest;
    if (number != nullptr) *number = n;
    // "q3" gives key 1027 but number 3, and "3" gives 3 for both.
    return is_quest ? kQuestKeyBase + n : n;
}

void economy_table_c::read_difficulty_records(const servlib::block_par_c* block) {
    clear();
    if (block == nullptr) return;
    for (const servlib::block_par_entry_c* e = block->first_entry(); e != nullptr; e = e->next()) {
        const servlib::block_par_c* sub = e->block();
        if (sub == nullptr) continue;
        const servlib::bp_str_t* name = &e->name();
        bool quest = false;
        std::uint32_t number = 0;
        row_s row;
        row.key = row_key(name->c_str(), &quest, &number);
        row.data.read(*sub);
        if (quest)
            largest_quest_ = std::max(largest_quest_, number);
        else
            largest_key_ = std::max(largest_key_, number);
        rows_.push_back(std::move(row));
    }
}

const emb_loc_specific_data_s& economy_table_c::find_table_row(std::uint32_t key) const {
    if (rows_.empty()) return default_row_;
    // As a signed number 0xFFFFFFFF is -1, so it lies below every key from 0 up and finds the
    // smallest of them.
    const auto wanted = static_cast<std::int32_t>(key);
    const row_s* best = nullptr;
    // With keys 1, 5 and 1026, a look-up of 3 finds 5, and 6 runs on into the quest row 1026. The
    // strict comparison keeps the first of equal keys.
    for (const row_s& row : rows_) {
        const auto k = static_cast<std::int32_t>(row.key);
        if (k < wanted) continue;
        if (best == nullptr || k < static_cast<std::int32_t>(best->key)) best = &row;
    }
    // The fallback is the last row in table order, which need not have the largest key.
    return best != nullptr ? best->data : rows_.back().data;
}
