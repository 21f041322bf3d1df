// Box variants: one weighted possibility of what a treasure box holds:
// resource amounts, listed items and scrolls with their counts, rules for
// random items and scrolls, a unit offer, an optional guard army, the texts
// of the taken messages and the atom that shows the box. The box embryo
// keeps a list of them and picks one by weight; the box records read the
// picked one to roll the concrete content; a box generation script may
// build one at run time.
//
// Text form: a parameter block ("prob" absent 10, present but empty or no
// number 0). Storage form: a folder named by the weight, so that variants
// of one weight are same-named folders: lists of them are appended and read
// by position. Lists are one text joined with '/'. Writing either form first
// drops the listed pairs whose name is no item template or whose count is
// no positive number, from the variant itself.
//
// The resource presets: the "parpresets" block of config.txt, one sub-block
// per resource name with up to five texts "0".."4"; a resource text '*' m
// stands for the presets of the bits of m joined with ','.
#pragma once

#include "game/army/unit_offer.h"

#include "game/core/settings.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class embryo_army_c;
class item_builder_c;

// The resource kinds by slot: item template name and whether the amount
// raises the maximum ("mana" and "rage" are there twice).
constexpr std::uint32_t kBoxResourceKinds = 14;
struct box_resource_kind_s {
    const char* name;
    std::uint32_t limit;
};
extern const box_resource_kind_s kBoxResourceKind[kBoxResourceKinds];

struct box_variant_s {
    box_variant_s();
    ~box_variant_s();
    box_variant_s(const box_variant_s&) = delete;
    box_variant_s& operator=(const box_variant_s&) = delete;

    unit_offer_s units;
    std::uint32_t weight = 10;
    std::string script;
    std::string atom;
    std::u16string tak;
    std::u16string ntak;
    std::u16string btq;
    std::array<std::string, kBoxResourceKinds> resources;
    std::vector<std::string> items;  // name, count pattern, ...
    std::vector<std::string> ir_type;
    std::vector<std::string> ir_level;
    std::vector<std::string> ir_race;
    std::vector<std::string> sr_school;
    std::vector<std::string> sr_level;
    std::string sr_count;
    std::unique_ptr<embryo_army_c> army;
    std::string arena;
    bool cmc = false;
};

using box_variant_list_t = std::vector<std::unique_ptr<box_variant_s>>;

void box_variant_read_text(box_variant_s& variant, const servlib::block_par_c& block);
void box_variant_read_storage(box_variant_s& variant, const servlib::storage_folder_c& folder);
// Empties the block and writes the text form (the items list cleaned first).
void box_variant_write_text(box_variant_s& variant, servlib::block_par_c& block);
// Empties the folder, names it by the weight and writes the storage form.
void box_variant_write_storage(box_variant_s& variant, servlib::storage_folder_c& folder);

struct box_variant_summary_s {
    std::uint32_t resources = 0;  // set slots
    std::uint32_t objects = 0;    // listed names that are objects
    std::uint32_t spells = 0;     // listed names that are spells
    bool random_items = false;
    bool random_scrolls = false;
};
box_variant_summary_s box_variant_summary(const box_variant_s& variant);
// A slot holds an amount other than "" and "0".
bool box_variant_has_resources(const box_variant_s& variant);
// No listed item, no amount, no random rule (the units do not count).
bool box_variant_offers_nothing(const box_variant_s& variant);
// The slot's amount text: itself when raw or not '*' m; else the presets.
std::string box_variant_resource_text(const box_variant_s& variant, std::uint32_t slot, bool raw);
// Drops the pairs whose name is no template or whose count is no positive
// number (both elements), keeping the order of the rest.
void box_variant_clean_items(box_variant_s& variant);
void box_variant_list_clear(box_variant_list_t& list);

// The session's item template of that name, or null.
const item_builder_c* box_item_template(const std::string& name);

// The preset table: 14 rows of five texts.
class parameter_presets final : public parameter_presets_c {
public:
    std::array<std::array<std::string, 5>, kBoxResourceKinds> rows;
};
// The table built from a "parpresets" block (the game configuration's
// builder: army_install_presets sets it).
std::unique_ptr<parameter_presets_c> parpresets_load(const servlib::block_par_c& block);
void army_install_presets();
