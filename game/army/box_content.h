// What a box's records roll (the generation constructors of the resource,
// item, scroll, unit, empty and on-demand records live in box_content.cpp):
// the label tier of an amount, the amount hook, the money rounding and the
// rules that pick items and scrolls.
//
// Every draw comes from the generation context's state. Amount patterns
// read as servlib::random_float_from_spec reads them and are rounded to the
// nearest integer, ties to even, in single precision.
#pragma once

#include "game/army/pregen.h"

#include <cstdint>
#include <string>

struct emb_loc_specific_data_s;
class logic_unit_c;

// The tier of the item's "atoms" whose threshold is the amount, else the
// first tier replaced by each later one above the amount and nearer than
// the current choice. Sets label, taken_label (the key's text) and
// lu_template; answers the tier's "ffo" + key text. Nothing for an item
// without tiers or a tier that is no folder.
std::u16string pregen_label_tier(embpg_bcommon_pregen_s& record, std::int32_t amount, const char* key);
// The box's amount hook: the function called with (counter, amount) under
// the hero's Logic context and an item context of the resource; a number
// answer, rounded, becomes the amount. A failure is reported once and the
// amount kept.
void pregen_amount_script(embpg_bcommon_pregen_s& record, const std::string& function, const char* counter,
                          std::int32_t& amount);
// Money only: the difficulty's coefficient (with a game UI), then rounded
// up to a multiple of 10, 50, 100 or 500 by size.
void pregen_round_money(embpg_bpregen_s& record);

// A text variable of the unit (made, kind 0, when missing).
void box_unit_set_str(logic_unit_c& unit, const char* name, const std::string& value);
void box_unit_set_wstr(logic_unit_c& unit, const char* name, const std::u16string& value);
// An entry of the configuration's "labels" block, as it stands.
std::u16string box_config_label(const char16_t* key);
// The economy row of a difficulty word (defaults without a game UI), as a
// copy: a row kept in a static would hold text from the servlib heaps past
// their shutdown (freed again at exit, and stale in a second game started by
// the same process).
emb_loc_specific_data_s box_economy_row(std::uint32_t difficulty);
// The world's pregeneration folder ("gd"), where the "box" counts live.
servlib::storage_folder_c& box_pregen_folder();
