/*
 * Converts unit offers between text blocks, storage folders and structs, and draws concrete units
 * with counts from them. Readers and writers walk the same nesting from offer to slot to choice,
 * and the slot and offer readers empty their list before filling it. Counts and levels stay
 * patterns until an offer is generated; then a slot picks one choice by weight, gathers the units
 * that fit it and takes one of them evenly. All draws go through one shared random state, so the
 * order and number of draws decide every later result.
 */
#include "game/army/unit_offer.h"

#include "game/army/army_generation.h"
#include "game/army/box_text.h"
#include "game/army/embryo.h"

#include "game/core/app_state.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/logic/battle_port.h"

#include "engine/qvt/lua/lua_stack.h"
#include "engine/servlib/maths/random.h"
#include "engine/servlib/text/nameset.h"

#include <algorithm>
#include <span>

using servlib::block_par_c;
using servlib::storage_folder_c;

namespace {

// Not null for any caller: without a current generation state the draws use a static one, which
// starts at 0 and keeps advancing through the life of the program.
std::uint32_t* offer_state() {
    static std::uint32_t fallback = 0;
    std::uint32_t* state = embryo_rng_state();
    return state != nullptr ? state : &fallback;
}

// The pattern is drawn as a float and rounded afterwards. The default differs by caller: 1 for the
// choice's own count, 0 for a named unit, which the callers' test for at least 1 then leaves out.
std::int32_t offer_count(const std::string& spec, float default_value) {
    return LuaRoundToInt(
        servlib::random_float_from_spec(offer_state(), servlib::str_template_c<char>(spec.c_str()), default_value));
}

// The unit's race is one the choice asks for.
struct offer_races_s {
    // When this is set the mask stays empty and must not be indexed. Otherwise the mask has one
    // flag per known race, in the order of the race names.
    bool all = false;
    std::vector<bool> mask;
};

offer_races_s offer_race_mask(const std::vector<std::string>& races) {
    offer_races_s out;
    out.all = std::find(races.begin(), races.end(), "*") != races.end();
    if (out.all) return out;
    // Declared outside the branches because the span below may point into it and must not outlive
    // it.
    std::vector<std::string> loaded;
    std::span<const std::string> names;
    if (GameUiExists() && g_core != nullptr && g_core->ui) {
        names = g_core->ui->race_names();
    } else {
        loaded = load_race_names();
        names = loaded;
    }
    // For known races a, b, c and a choice of c the mask is false, false, true. An unknown race
    // name sets no flag, and an empty race list leaves all flags false, so that such a choice
    // offers only the units it names.
    out.mask.assign(names.size(), false);
    for (const std::string& race : races)
        for (std::size_t k = 0; k < names.size(); ++k)
            if (names[k] == race) out.mask[k] = true;
    return out;
}

// Collects candidates from two sources, the game's unit list and the names in the choice. A unit
// found through both is entered twice and so has two chances in the later even draw. Without a
// core only the named units remain.
void offer_options(const unit_spec_s& spec, std::vector<std::pair<std::string, std::int32_t>>& options) {
    if (g_core != nullptr) {
        const offer_races_s races = offer_race_mask(spec.races);
        const servlib::str_array_c& list = g_core->chesspiece_names;
        for (std::uint32_t i = 0; i < list.count(); ++i) {
            unit_type_data_s data;
            if (!logic_battle_port().unit_type_data(list.get(i).c_str(), data) || data.arena_only) continue;
            // The index is checked against both ends before the mask is read; a unit whose race
            // index is out of range passes only when every race is asked for.
            const bool in_race = races.all || (data.race_index >= 0 &&
                                               static_cast<std::size_t>(data.race_index) < races.mask.size() &&
                                               races.mask[static_cast<std::size_t>(data.race_index)]);
            if (!in_race) continue;
            if (!spec.level.empty() &&
                !servlib::float_matches_spec(spec.level.c_str(), static_cast<float>(data.level), 0.1f))
                continue;
            // Drawn for each matching unit, not just for the one finally taken. Moving this behind
            // the final pick would shift the random state and change later results from the same
            // start.
            const std::int32_t count = offer_count(spec.kolvo, 1.0f);
            if (count >= 1) options.emplace_back(list.get(i).c_str(), count);
        }
    }
    // Names and count patterns alternate, so "a,2,b,3" means two of a or three of b. These units
    // skip the race, level and arena checks above, and a last name without a count is ignored.
    for (std::size_t i = 0; i + 1 < spec.units.size(); i += 2) {
        const std::int32_t count = offer_count(spec.units[i + 1], 0.0f);
        if (count >= 1) options.emplace_back(spec.units[i], count);
    }
}

}  // namespace

void unit_spec_read_text(unit_spec_s& spec, const block_par_c& block) {
    spec.races = boxtext::split(boxtext::par_str(block, u"races"), ',');
    spec.units = boxtext::split(boxtext::par_str(block, u"units"), ',');
    spec.level = boxtext::par_str(block, u"level");
    spec.kolvo = boxtext::par_str(block, u"kolvo");
    spec.prob = boxtext::par_uint(block, u"prob", 10);
}

void unit_slot_read_text(unit_offer_slot_s& slot, const block_par_c& block) {
    slot.specs.clear();
    // Without this block the slot stays in the offer with no choices.
    const block_par_c* units = block.get_block(u"units");
    if (units == nullptr) return;
    for (std::uint32_t i = 0; i < units->block_count(); ++i) {
        const block_par_c* sub = units->get_block_at(i);
        if (sub == nullptr) continue;
        unit_spec_read_text(slot.specs.emplace_back(), *sub);
    }
}

void unit_offer_read_text(unit_offer_s& offer, const block_par_c* block) {
    offer.slots.clear();
    if (block == nullptr) return;
    for (std::uint32_t i = 0; i < block->block_count(); ++i)
        if (const block_par_c* sub = block->get_block_at(i)) unit_slot_read_text(offer.slots.emplace_back(), *sub);
}

void unit_spec_read_storage(unit_spec_s& spec, const storage_folder_c& folder) {
    spec.races = boxtext::split(boxtext::stored_str(folder, "races"), ',');
    spec.units = boxtext::split(boxtext::stored_str(folder, "units"), ',');
    spec.level = boxtext::stored_str(folder, "level");
    spec.kolvo = boxtext::stored_str(folder, "kolvo");
    // A folder of this name counts as missing, since only a value item can be asked for a number.
    const servlib::storage_item_base_c* prob = folder.find_item("prob");
    spec.prob = prob != nullptr && prob->kind() != servlib::storage_kind_folder ? prob->get_uint() : 0;
}

void unit_slot_read_storage(unit_offer_slot_s& slot, const storage_folder_c& folder) {
    slot.specs.clear();
    const storage_folder_c* units = boxtext::stored_folder(folder, "units");
    if (units == nullptr) return;
    for (std::uint32_t i = 0; i < units->count(); ++i) {
        const servlib::storage_item_base_c* item = units->get(i);
        if (item == nullptr || item->kind() != servlib::storage_kind_folder) continue;
        unit_spec_read_storage(slot.specs.emplace_back(), *static_cast<const storage_folder_c*>(item));
    }
}

void unit_offer_read_storage(unit_offer_s& offer, const storage_folder_c* folder) {
    offer.slots.clear();
    if (folder == nullptr) return;
    for (std::uint32_t i = 0; i < folder->count(); ++i) {
        const servlib::storage_item_base_c* item = folder->get(i);
        if (item == nullptr || item->kind() != servlib::storage_kind_folder) continue;
        unit_slot_read_storage(offer.slots.emplace_back(), *static_cast<const storage_folder_c*>(item));
    }
}

void unit_offer_write_text(const unit_offer_s& offer, block_par_c& block) {
    block.clear();
    for (const unit_offer_slot_s& slot : offer.slots) {
        block_par_c* slot_block = block.add_block(u"");
        // When a block cannot be added, only that slot or choice is left out and the rest is still
        // written.
        if (slot_block == nullptr) continue;
        block_par_c* units = slot_block->add_block(u"units");
        if (units == nullptr) continue;
        for (const unit_spec_s& spec : slot.specs) {
            block_par_c* sub = units->add_block(u"");
            if (sub == nullptr) continue;
            // Joining undoes the reader's split, which holds only while no name or pattern
            // contains a comma itself.
            sub->add_par(u"races", boxtext::widen(boxtext::join(spec.races, ',')).c_str());
            sub->add_par(u"units", boxtext::widen(boxtext::join(spec.units, ',')).c_str());
            sub->add_par(u"level", boxtext::widen(spec.level).c_str());
            sub->add_par(u"kolvo", boxtext::widen(spec.kolvo).c_str());
            sub->add_par(u"prob", boxtext::widen(std::to_string(spec.prob)).c_str());
        }
    }
}

void unit_offer_write_storage(const unit_offer_s& offer, storage_folder_c& folder) {
    for (const unit_offer_slot_s& slot : offer.slots) {
        auto* slot_folder = new storage_folder_c("");
        folder.add(slot_folder);
        auto* units = new storage_folder_c("units");
        slot_folder->add(units);
        for (const unit_spec_s& spec : slot.specs) {
            auto* sub = new storage_folder_c("");
            units->add(sub);
            boxtext::add_str(*sub, "races", boxtext::join(spec.races, ','));
            boxtext::add_str(*sub, "units", boxtext::join(spec.units, ','));
            boxtext::add_str(*sub, "level", spec.level);
            boxtext::add_str(*sub, "kolvo", spec.kolvo);
            // Written even when it is 0, so the differing weights for a missing "prob" do not
            // matter when a saved offer is read back.
            boxtext::add_uint(*sub, "prob", spec.prob);
        }
    }
}

void unit_slot_generate(const unit_offer_slot_s& slot, std::vector<std::string>& out) {
    std::vector<std::uint32_t> weights;
    weights.reserve(slot.specs.size());
    // The weights keep the order of the choices, so the picked number indexes the choices
    // directly; a negative pick means that none can be taken.
    for (const unit_spec_s& spec : slot.specs) weights.push_back(spec.prob);
    const std::int32_t picked = embryo_weighted_pick(offer_state(), weights);
    if (picked < 0) return;
    std::vector<std::pair<std::string, std::int32_t>> options;
    offer_options(slot.specs[static_cast<std::size_t>(picked)], options);
    // Must come before the draw, which needs at least one option to point at. The slot then yields
    // nothing; no other choice is tried in its place.
    if (options.empty()) return;
    const auto& chosen = options[servlib::rand_below(offer_state(), options.size())];
    // Name and count go in as neighbours, the same flat pairs that embcomon_assortment_apply walks
    // two at a time.
    out.push_back(chosen.first);
    out.push_back(std::to_string(chosen.second));
}

// The slots share one random state, so changing their order also changes what each of them draws.
void unit_offer_generate(const unit_offer_s& offer, std::vector<std::string>& out) {
    for (const unit_offer_slot_s& slot : offer.slots) unit_slot_generate(slot, out);
}
