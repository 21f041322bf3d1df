/*
 * Reads and writes one variant of a box's content in two forms, text blocks and storage folders,
 * and answers what a variant offers. Both forms use parallel key tables, so a slot or list index
 * means the same on either path, and lists travel as one text joined with '/'. Either write first
 * drops unusable pairs from the item list, so writing can change the variant. Resource amounts
 * stay texts; one that starts with '*' is a bit mask into a preset table, which the game
 * configuration holds and parpresets_load builds.
 */
#include "game/army/box_variant.h"

#include "game/army/army_items.h"
#include "game/army/box_text.h"
#include "game/army/embryo_army.h"
#include "game/army/item_table.h"

#include "game/core/module_config.h"

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/number_text.h"

#include <cstring>

using servlib::block_par_c;
using servlib::storage_folder_c;

// The position here is the slot number shared by the "bp" keys, a variant's resources and the
// preset rows, so entries can't be reordered alone. "mana" stands at 10 and 12 and "rage" at 11
// and 13, so a search by name must not stop at its first match.
const box_resource_kind_s kBoxResourceKind[kBoxResourceKinds] = {
    {"leadership", 0}, {"money", 0},  {"crystals", 0}, {"rune_might", 0}, {"rune_mind", 0},
    {"rune_magic", 0}, {"experience", 0}, {"attack", 0}, {"defense", 0}, {"intellect", 0},
    {"mana", 0},       {"rage", 0},   {"mana", 1},     {"rage", 1},
};

namespace {

const char* const kVariantLists[] = {"items", "ir_type", "ir_level", "ir_race", "sr_school", "sr_level"};
// The same keys as a text block names them (every box read and write looks
// each one up).
const char16_t* const kVariantListKeys[] = {u"items", u"ir_type", u"ir_level", u"ir_race", u"sr_school", u"sr_level"};
// Only the lengths are compared. The order of both tables must also follow the cases of
// variant_list, or one list would be read into another.
static_assert(std::size(kVariantListKeys) == std::size(kVariantLists));

// The last case takes index 5 and anything above it, so a further key needs its own case here, or
// it would share sr_level.
std::vector<std::string>* variant_list(box_variant_s& variant, std::size_t i) {
    switch (i) {
        case 0: return &variant.items;
        case 1: return &variant.ir_type;
        case 2: return &variant.ir_level;
        case 3: return &variant.ir_race;
        case 4: return &variant.sr_school;
        default: return &variant.sr_level;
    }
}

// The resource slots' keys, "bp" and the slot, narrow for storage and wide
// for text blocks.
const char* const kResourceKeys[] = {"bp0", "bp1", "bp2",  "bp3",  "bp4",  "bp5",  "bp6",
                                     "bp7", "bp8", "bp9", "bp10", "bp11", "bp12", "bp13"};
const char16_t* const kResourceTextKeys[] = {u"bp0", u"bp1", u"bp2",  u"bp3",  u"bp4",  u"bp5",  u"bp6",
                                             u"bp7", u"bp8", u"bp9", u"bp10", u"bp11", u"bp12", u"bp13"};
// Catches a missing or extra key but not a swapped one: the key at position 3 must be "bp3" in
// both tables.
static_assert(std::size(kResourceKeys) == kBoxResourceKinds && std::size(kResourceTextKeys) == kBoxResourceKinds);

// A listed count that reads as an unsigned number above 0.
bool variant_count_positive(const std::string& text) {
    std::uint32_t value = 0;
    return servlib::str_to_uint(text.c_str(), value) && value > 0;
}

// A comparison of texts, not numbers: only an empty text and exactly "0" mean no amount, so a
// preset text such as "*3" counts as one.
bool variant_slot_has_amount(const std::string& text) { return !text.empty() && text != "0"; }

// Gives null when the configuration has no "parpresets" block or holds presets of another type, so
// callers must check. A table built here is kept in the configuration and found there by later
// calls.
const parameter_presets* variant_presets() {
    game_config_c& config = game_config();
    if (!config.presets) {
        // Built the first time one is needed when the tables were read
        // before the builder was installed.
        if (const block_par_c* block = config.config_table().get_block(u"parpresets"))
            config.presets = parpresets_load(*block);
    }
    return dynamic_cast<const parameter_presets*>(config.presets.get());
}

}  // namespace

// Defined where embryo_army_c is a complete type, which destroying the army member may need.
box_variant_s::box_variant_s() = default;
box_variant_s::~box_variant_s() = default;

// Null means either an unknown name or no template table at all. Since box_variant_clean_items
// drops names that give null, the table must be in place before a variant is written.
const item_builder_c* box_item_template(const std::string& name) {
    const item_table_c* table = army_item_templates().table();
    return table != nullptr ? table->find(name.c_str()) : nullptr;
}

// Fields are set even when their keys are absent, so a variant that is read again keeps no old
// value in them.
void box_variant_read_text(box_variant_s& variant, const block_par_c& block) {
    variant.atom = boxtext::par_str(block, u"atom");
    variant.script = boxtext::par_str(block, u"script");
    variant.weight = boxtext::par_uint(block, u"prob", 10);
    variant.tak = boxtext::par_wstr(block, u"tak");
    variant.ntak = boxtext::par_wstr(block, u"ntak");
    variant.btq = boxtext::par_wstr(block, u"btq");
    const servlib::bp_str_t* cmc = block.get_par(u"cmc");
    variant.cmc = cmc != nullptr && servlib::str_to_bool(servlib::str_template_c<char16_t>(cmc->c_str()), false);
    variant.arena = boxtext::par_str(block, u"arena");
    // Dropped before the lookup, or a variant read again from a block with no army would keep its
    // former one.
    variant.army.reset();
    if (const block_par_c* army = block.get_block(u"army")) {
        variant.army = std::make_unique<embryo_army_c>(0, 0);
        variant.army->init_text(*army);
    }
    for (std::uint32_t i = 0; i < kBoxResourceKinds; ++i)
        variant.resources[i] = boxtext::par_str(block, kResourceTextKeys[i]);
    // A text "sword/2/ring/1" under "items" becomes four pieces, names and counts in turn; an
    // absent key gives an empty list.
    for (std::size_t i = 0; i < std::size(kVariantLists); ++i) {
        *variant_list(variant, i) = boxtext::split(boxtext::par_str(block, kVariantListKeys[i]), '/');
    }
    variant.sr_count = boxtext::par_str(block, u"sr_count");
    unit_offer_read_text(variant.units, block.get_block(u"bshop"));
}

void box_variant_read_storage(box_variant_s& variant, const storage_folder_c& folder) {
    std::uint32_t weight = 0;
    // The weight is the folder's own name, as box_variant_write_storage sets it: "25" gives 25. A
    // name that is no number gives 0, not the default of 10 that a text block without "prob" gets.
    variant.weight = servlib::str_to_uint(folder.name().c_str(), weight) ? weight : 0;
    variant.atom = boxtext::stored_str(folder, "atom");
    variant.script = boxtext::stored_str(folder, "script");
    variant.arena = boxtext::stored_str(folder, "arena");
    variant.sr_count = boxtext::stored_str(folder, "sr_count");
    variant.tak = boxtext::stored_wstr(folder, "tak");
    variant.ntak = boxtext::stored_wstr(folder, "ntak");
    variant.btq = boxtext::stored_wstr(folder, "btq");
    variant.cmc = false;
    if (const servlib::storage_item_base_c* cmc = folder.find_item("cmc")) {
        // The writer here stores an unsigned number, but other number kinds and texts are accepted
        // too. Any remaining kind leaves the flag false.
        switch (cmc->kind()) {
            case servlib::storage_kind_int:
            case servlib::storage_kind_uint: variant.cmc = cmc->get_uint() != 0; break;
            case servlib::storage_kind_float:
            case servlib::storage_kind_double: variant.cmc = cmc->get_double() != 0.0; break;
            case servlib::storage_kind_str:
                variant.cmc = servlib::str_to_bool(cmc->get_str(), false);
                break;
            case servlib::storage_kind_wstr:
                variant.cmc = servlib::str_to_bool(cmc->get_wstr(), false);
                break;
            default: break;
        }
    }
    for (std::uint32_t i = 0; i < kBoxResourceKinds; ++i)
        variant.resources[i] = boxtext::stored_str(folder, kResourceKeys[i]);
    for (std::size_t i = 0; i < std::size(kVariantLists); ++i)
        *variant_list(variant, i) = boxtext::split(boxtext::stored_str(folder, kVariantLists[i]), '/');
    variant.army.reset();
    if (const storage_folder_c* army = boxtext::stored_folder(folder, "army")) {
        variant.army = std::make_unique<embryo_army_c>(0, 0);
        variant.army->init(*army);
    }
    unit_offer_read_storage(variant.units, boxtext::stored_folder(folder, "bshop"));
}

// The list holds pairs of name and count. A pair stays only if the name has a template and the
// count is above 0; otherwise both pieces go, so that later pairs keep their alignment.
void box_variant_clean_items(box_variant_s& variant) {
    std::vector<std::string>& items = variant.items;
    std::size_t i = 0;
    while (i < items.size()) {
        // The bound is tested first because it guards the read of the count; a lone name at the
        // end fails it and is dropped.
        const bool keep = i + 1 < items.size() && box_item_template(items[i]) != nullptr &&
                          variant_count_positive(items[i + 1]);
        if (keep) {
            i += 2;
            continue;
        }
        // The index stays put, as the next pair moves into this place. With "sword" and "ring"
        // known, sword/2/nosuch/1/ring loses "nosuch" and its count at index 2, then the lone
        // "ring", where the minimum keeps the end of the range inside the list, and sword/2
        // remains.
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(i),
                    items.begin() + static_cast<std::ptrdiff_t>(std::min(i + 2, items.size())));
    }
}

void box_variant_write_text(box_variant_s& variant, block_par_c& block) {
    block.clear();
    boxtext::set_par(block, u"atom", variant.atom);
    boxtext::set_par(block, u"script", variant.script);
    boxtext::set_par(block, u"prob", std::to_string(variant.weight));
    const std::pair<const char16_t*, const std::u16string*> labels[] = {
        {u"tak", &variant.tak}, {u"ntak", &variant.ntak}, {u"btq", &variant.btq}};
    // An empty label leaves no key, which box_variant_read_text turns back into an empty text.
    for (const auto& [key, text] : labels) {
        if (text->empty())
            block.remove_par(key);
        else
            block.set_par(key, text->c_str());
    }
    block.set_par(u"cmc", variant.cmc ? u"1" : u"0");
    for (std::uint32_t i = 0; i < kBoxResourceKinds; ++i)
        boxtext::set_par(block, kResourceTextKeys[i], variant.resources[i]);
    // Must come before the lists are joined below, or the dropped pairs would still reach the
    // block.
    box_variant_clean_items(variant);
    for (std::size_t i = 0; i < std::size(kVariantLists); ++i)
        boxtext::set_par(block, kVariantListKeys[i], boxtext::join(*variant_list(variant, i), '/'));
    boxtext::set_par(block, u"sr_count", variant.sr_count);
    block_par_c* shop = block.get_block(u"bshop");
    if (shop == nullptr) shop = block.add_block(u"bshop");
    if (shop != nullptr) unit_offer_write_text(variant.units, *shop);
    if (variant.arena.empty())
        block.remove_par(u"arena");
    else
        boxtext::set_par(block, u"arena", variant.arena);
    // The block is added only for a variant that has an army, since its mere presence makes the
    // reader create one.
    if (variant.army)
        if (block_par_c* army = block.add_block(u"army")) variant.army->write_text(*army);
}

void box_variant_write_storage(box_variant_s& variant, storage_folder_c& folder) {
    folder.clear();
    folder.set_name(std::to_string(variant.weight).c_str());
    boxtext::add_str(folder, "atom", variant.atom);
    boxtext::add_str(folder, "script", variant.script);
    boxtext::add_wstr(folder, "tak", variant.tak);
    boxtext::add_wstr(folder, "ntak", variant.ntak);
    boxtext::add_wstr(folder, "btq", variant.btq);
    boxtext::add_uint(folder, "cmc", variant.cmc ? 1 : 0);
    for (std::uint32_t i = 0; i < kBoxResourceKinds; ++i)
        boxtext::add_str(folder, kResourceKeys[i], variant.resources[i]);
    box_variant_clean_items(variant);
    for (std::size_t i = 0; i < std::size(kVariantLists); ++i)
        boxtext::add_str(folder, kVariantLists[i], boxtext::join(*variant_list(variant, i), '/'));
    boxtext::add_str(folder, "sr_count", variant.sr_count);
    auto* shop = new storage_folder_c("bshop");
    // The new folder is handed over before it is filled, so the pointer is only borrowed from here
    // on. The army folder below works the same way.
    folder.add(shop);
    unit_offer_write_storage(variant.units, *shop);
    boxtext::add_str(folder, "arena", variant.arena);
    if (variant.army) {
        auto* army = new storage_folder_c("army");
        folder.add(army);
        variant.army->write_storage(*army);
    }
}

box_variant_summary_s box_variant_summary(const box_variant_s& variant) {
    box_variant_summary_s summary;
    // Counts filled slots, "0" included, so this number can be above zero while
    // box_variant_has_resources answers false.
    for (const std::string& amount : variant.resources)
        if (!amount.empty()) ++summary.resources;
    // Steps over the counts and looks at names only: sword/5 adds one object, not five. Names
    // without a template add nothing.
    for (std::size_t i = 0; i < variant.items.size(); i += 2) {
        const item_builder_c* item = box_item_template(variant.items[i]);
        if (item == nullptr) continue;
        if (item->category() == item_kind_object) ++summary.objects;
        if (item->category() == item_kind_spell) ++summary.spells;
    }
    // Random items need a type, a level and a race, and random scrolls a school and a level; one
    // empty list rules the group out. The scroll count isn't consulted.
    summary.random_items = !variant.ir_type.empty() && !variant.ir_level.empty() && !variant.ir_race.empty();
    summary.random_scrolls = !variant.sr_school.empty() && !variant.sr_level.empty();
    return summary;
}

bool box_variant_has_resources(const box_variant_s& variant) {
    for (const std::string& amount : variant.resources)
        if (variant_slot_has_amount(amount)) return true;
    return false;
}

// Tests the item list itself and not the summary's counts, so even an unknown item name counts as
// an offer. Units, army and script aren't considered: a variant with nothing but an army gives
// true.
bool box_variant_offers_nothing(const box_variant_s& variant) {
    const box_variant_summary_s summary = box_variant_summary(variant);
    return variant.items.empty() && !box_variant_has_resources(variant) && !summary.random_items &&
           !summary.random_scrolls;
}

std::string box_variant_resource_text(const box_variant_s& variant, std::uint32_t slot, bool raw) {
    if (slot >= kBoxResourceKinds) return {};
    const std::string& text = variant.resources[slot];
    // Plain amounts return here unchanged, and raw also returns a preset text with its '*'.
    if (raw || text.empty() || text[0] != '*') return text;
    std::uint32_t mask = 0;
    if (!servlib::str_to_uint(text.c_str() + 1, mask)) mask = 0;
    const parameter_presets* presets = variant_presets();
    std::string joined;
    bool first = true;
    // Bit n picks column n of the slot's row: "*5" has bits 0 and 2 set and gives the first and
    // third presets with a comma between. Higher bits are ignored, so "*33" gives the first preset
    // alone.
    for (std::uint32_t bit = 0; bit < 5; ++bit) {
        if ((mask & (1u << bit)) == 0) continue;
        // Tracked by a flag and not by whether the text is empty, so a chosen preset that is
        // empty, or a missing table, still leaves its comma.
        if (!first) joined.push_back(',');
        first = false;
        if (presets != nullptr) joined += presets->rows[slot][bit];
    }
    return joined;
}

void box_variant_list_clear(box_variant_list_t& list) {
    while (!list.empty()) list.pop_back();
    // Shrinking is only a request to the library; the reserve after it makes sure there is room
    // for one variant.
    list.shrink_to_fit();
    list.reserve(1);
}

// Expects one sub-block for each resource name, with keys "0" to "4" for the five mask bits.
// Sub-blocks with other names match no row and are passed over.
std::unique_ptr<parameter_presets_c> parpresets_load(const block_par_c& block) {
    auto table = std::make_unique<parameter_presets>();
    for (std::uint32_t b = 0; b < block.block_count(); ++b) {
        const block_par_c* sub = block.get_block_at(b);
        const servlib::bp_str_t* name = block.get_block_name(b);
        if (sub == nullptr || name == nullptr) continue;
        const std::string kind = boxtext::narrow(name->c_str());
        // Runs on after a match, so a "mana" block fills rows 10 and 12 alike. A second block of
        // the same name replaces all five entries, and its absent keys leave empty texts.
        for (std::uint32_t row = 0; row < kBoxResourceKinds; ++row) {
            if (kind != kBoxResourceKind[row].name) continue;
            for (std::uint32_t k = 0; k < 5; ++k) {
                const std::u16string key = boxtext::widen(std::to_string(k));
                table->rows[row][k] = boxtext::par_str(*sub, key.c_str());
            }
        }
    }
    return table;
}

// Only registers the loader; no table is built by this call.
void army_install_presets() { set_presets_builder(&parpresets_load); }
