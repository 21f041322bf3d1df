// Unit offers: which units a map object offers and how many (a box
// variant's "bshop", a castle's or character's unit shop). An offer is a
// list of slots; each slot is a list of weighted unit choices. Making
// the offer draws one choice per slot and turns it into at most one
// (unit, count) pair: a unit of the game's unit list that matches the
// choice's races and level, or one of the units it names.
//
// Text form: one sub-block per slot (written with empty names), each holding
// a sub-block "units" with one sub-block per choice: "races" and
// "units" (joined with ','), "level", "kolvo", "prob". Storage form: the
// same as unnamed child folders, "prob" an unsigned item. A missing "prob"
// weighs 10 in text and 0 in storage.
//
// Draws come from the current generation state (embryo.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace servlib {
class block_par_c;
class storage_folder_c;
}  // namespace servlib

struct unit_spec_s {
    std::uint32_t prob = 10;
    std::vector<std::string> races;  // "*" is every race
    std::vector<std::string> units;  // name, count pattern, ...
    std::string level;               // a value pattern; empty: any level
    std::string kolvo;               // a count pattern; empty: 1
};

struct unit_offer_slot_s {
    std::vector<unit_spec_s> specs;
};

struct unit_offer_s {
    std::vector<unit_offer_slot_s> slots;
};

void unit_spec_read_text(unit_spec_s& spec, const servlib::block_par_c& block);
void unit_slot_read_text(unit_offer_slot_s& slot, const servlib::block_par_c& block);
// Cleared; a null block leaves the offer empty.
void unit_offer_read_text(unit_offer_s& offer, const servlib::block_par_c* block);
void unit_spec_read_storage(unit_spec_s& spec, const servlib::storage_folder_c& folder);
void unit_slot_read_storage(unit_offer_slot_s& slot, const servlib::storage_folder_c& folder);
void unit_offer_read_storage(unit_offer_s& offer, const servlib::storage_folder_c* folder);
// Empties the block (folder: appends) and writes the offer.
void unit_offer_write_text(const unit_offer_s& offer, servlib::block_par_c& block);
void unit_offer_write_storage(const unit_offer_s& offer, servlib::storage_folder_c& folder);

// Appends at most one pair (unit name, count text) per slot, in slot order.
void unit_offer_generate(const unit_offer_s& offer, std::vector<std::string>& out);
void unit_slot_generate(const unit_offer_slot_s& slot, std::vector<std::string>& out);
