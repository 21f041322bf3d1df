// A unit's companions: items worn in the body slots "wife0" (the primary)
// to "wife2", each opening further slots for its own items, and the hero's
// slot overrides in ".temp" "hsl".
#include "game/logic/item_containers.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_support.h"
#include "game/logic/logic_unit.h"

#include "game/core/game_ui_port.h"
#include "game/core/hero_companion_event.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/zv/log.h"
#include "engine/zv/text.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

using servlib::storage_folder_c;
using servlib::storage_item_base_c;

namespace {

// Manages the companions a unit wears: finding them, placing, levelling, swapping and removing
// them, and answering what a hero slot is worth. Template names end in a level and a slot form, as
// in "aria_2_b", and the code reads the level from the third character from the end. Lookups walk
// the items folder and compare each entry's "slbody", while moves go through body and rucksack
// views bound to the unit. Whoever moves a companion must also take care of the items in the slots
// it opens, before or right after it leaves. Hero slot values come first from the overrides in
// "hsl", then from the worn companions' templates.
constexpr const char* kCompanionSlots[] = {"wife0", "wife1", "wife2"};

const storage_folder_c* companion_entry_folder(const storage_item_base_c* child) {
    return child != nullptr && child->kind() == servlib::storage_kind_folder ? static_cast<const storage_folder_c*>(child)
                                                                            : nullptr;
}

}  // namespace

// Reads the digits after the first four characters without checking those four: "wife2" gives 2,
// but "ring1" gives 1 as well. Callers have to make sure that they hold a companion slot. Null, a
// text under five characters or a non-digit gives -1.
std::int32_t logic_unit_c::companion_slot_number(const char* slot) {
    if (slot == nullptr || std::strlen(slot) < 5) return -1;
    std::int32_t value = 0;
    for (const char* p = slot + 4; *p != 0; ++p) {
        // The limit is tested before the next digit is added, so the largest possible result is
        // 1000009 and the multiplication cannot overflow.
        if (*p < '0' || *p > '9' || value > 100000) return -1;
        value = value * 10 + (*p - '0');
    }
    return value;
}

// "aria_2" becomes "aria_2_a" for "wife0" and "aria_2_b" for "wife1". An unreadable slot has
// number -1 and so gets "_b" too.
std::string logic_unit_c::companion_template_name(const char* slot, const char* base_and_level) {
    std::string name = base_and_level != nullptr ? base_and_level : "";
    name += companion_slot_number(slot) == 0 ? "_a" : "_b";
    return name;
}

// Takes the third character from the end, so "aria_2_b" gives 2. A character above '3', letters
// included, is logged and gives 0; one below '0' or a name under three characters gives 0
// silently.
std::int32_t logic_unit_c::companion_level_of(const char* template_name) {
    const std::size_t length = template_name != nullptr ? std::strlen(template_name) : 0;
    if (length < 3) return 0;
    const std::int32_t level = template_name[length - 3] - '0';
    if (level > 3) {
        QXE_LOG(zv::LOG_ERROR, u"logic_unit_c::hero_get_companion_level", "invalid companion level (max 3)");
        return 0;
    }
    return level < 0 ? 0 : level;
}

// Counts companion entries whether or not they have a body slot, unlike companion_template, which
// skips those without "slbody".
std::uint32_t logic_unit_c::companion_count() const {
    const storage_folder_c* folder = items_folder();
    if (folder == nullptr) return 0;
    std::uint32_t count = 0;
    for (std::uint32_t i = 0; i < folder->count(); ++i)
        if (const storage_folder_c* entry = companion_entry_folder(folder->get(i)))
            if (item_entry_is_companion(*entry)) ++count;
    return count;
}

const item_builder_c* logic_unit_c::companion_template(std::int32_t i) const {
    const storage_folder_c* folder = items_folder();
    if (folder == nullptr) return nullptr;
    for (std::uint32_t n = 0; n < folder->count(); ++n) {
        const storage_folder_c* entry = companion_entry_folder(folder->get(n));
        // The companion test has to come before the number is compared, since an item on "ring1"
        // would also read as number 1.
        if (entry == nullptr || !item_entry_is_companion(*entry) || entry->find_item("slbody") == nullptr) continue;
        if (companion_slot_number(entry->get_str("slbody").c_str()) == i) return item_template_find(entry->name().c_str());
    }
    return nullptr;
}

std::string logic_unit_c::item_body_slot(const char* item) const {
    const storage_folder_c* entry = item_entry(item);
    if (entry == nullptr || entry->find_item("slbody") == nullptr) return {};
    return entry->get_str("slbody").c_str();
}

// Returns the first entry whose "slbody" lists the slot. The entry still belongs to the items
// folder, so the pointer is good only until that entry is removed or replaced.
storage_folder_c* logic_unit_c::body_slot_entry(const char* slot) const {
    storage_folder_c* folder = items_folder();
    if (folder == nullptr || slot == nullptr) return nullptr;
    for (std::uint32_t n = 0; n < folder->count(); ++n) {
        storage_item_base_c* child = folder->get(n);
        if (child->kind() != servlib::storage_kind_folder) continue;
        auto* entry = static_cast<storage_folder_c*>(child);
        if (entry->find_item("slbody") != nullptr && item_slot_listed(entry->get_str("slbody"), slot)) return entry;
    }
    return nullptr;
}

// Tries the slots in order, so the first companion a unit gets becomes the primary. An empty
// string means that all three are taken.
std::string logic_unit_c::free_companion_slot() const {
    for (const char* slot : kCompanionSlots)
        if (body_slot_entry(slot) == nullptr) return slot;
    return {};
}

// Goes from the item to its body slot, then reads the level from the name of the entry found on
// that slot. An item that is not worn gives 0.
std::int32_t logic_unit_c::hero_get_companion_level(const char* item) const {
    const std::string slot = item_body_slot(item);
    const storage_folder_c* worn = slot.empty() ? nullptr : body_slot_entry(slot.c_str());
    return worn != nullptr ? companion_level_of(worn->name().c_str()) : 0;
}

// Answers from the overrides first. After that, "comp_item_" keys are asked of the primary's
// template, and "comp1_item" and "comp2_item" of the companion with that number. An unknown key or
// an empty companion slot gives 0.
std::uint32_t logic_unit_c::hero_slot_value(const char* key) const {
    if (key == nullptr) return 0;
    const logic_var_c* temp = vars_.find(reserved_var_name(kTempVar));
    if (temp != nullptr && temp->value() != nullptr && temp->value()->kind() == servlib::storage_kind_folder) {
        const auto* folder = static_cast<const storage_folder_c*>(temp->value());
        // The presence of the key decides, not its value, so an override of 0 also hides what the
        // template says.
        if (const storage_folder_c* overrides = folder->find_folder("hsl"))
            if (overrides->find_item(key) != nullptr) return overrides->get_uint(key);
    }
    const item_template_if_c* templates = item_templates();
    if (templates == nullptr) return 0;
    if (std::strncmp(key, "comp_item_", 10) == 0) {
        const item_builder_c* primary = companion_template(0);
        return primary != nullptr ? templates->slot_value(primary, key) : 0;
    }
    const std::int32_t position = std::strcmp(key, "comp1_item") == 0 ? 1 : (std::strcmp(key, "comp2_item") == 0 ? 2 : 0);
    if (position == 0) return 0;
    const item_builder_c* companion = companion_template(position);
    // A secondary companion has a single item slot, and its template describes it under
    // "comp_item_0" whichever position it is worn in.
    return companion != nullptr ? templates->slot_value(companion, "comp_item_0") : 0;
}

// Replaces the whole set of overrides, so a key missing from the new block falls back to the
// templates. An empty block leaves an empty "hsl", which overrides nothing.
void logic_unit_c::set_hero_slots(const servlib::block_par_c& block) {
    storage_folder_c* temp = lock_temp_folder();
    temp->remove_all("hsl");
    auto* overrides = new storage_folder_c("hsl");
    for (std::uint32_t n = 0; n < block.par_count(); ++n) {
        const servlib::bp_str_t* name = block.get_par_name(n);
        const servlib::bp_str_t* value = block.get_par_at(n);
        if (name == nullptr || value == nullptr) continue;
        char narrow[256];
        zv::wideToAnsi(name->c_str(), narrow, sizeof narrow);
        overrides->put(new servlib::storage_uint_c(narrow, value->to_uint(0, 0)));
    }
    temp->add(overrides);
    unlock_temp_folder();
}

// ---- placing, levelling, swapping and removing companions ------------------------------------

namespace unit_companions_local {

// The four item slots of the primary companion; "comp<N>_item" is the one
// of the companion in "wife<N>".
constexpr const char* kPrimaryItemSlots[] = {"comp_item_0", "comp_item_1", "comp_item_2", "comp_item_3"};

std::string secondary_item_slot(std::int32_t n) { return "comp" + std::to_string(n) + "_item"; }

// The body and rucksack views the moves work through, bound at the start;
// every change through them reaches ".items" at once.
struct companion_views_s {
    explicit companion_views_s(logic_unit_c& unit) {
        unit.bind_body_items(&body);
        unit.bind_rucksack_items(&rucksack);
    }
    // Takes the copy off the slot; false (state empty) when it held none.
    bool take_out(const char* slot, item_state_s* state) {
        if (!body.find_item(slot, state)) return false;
        body.remove_item(slot);
        return true;
    }
    void to_rucksack(const item_state_s& state) { rucksack.add_item(state, 1, -1); }

    ic_herobody_c body;
    ic_rucksack_c rucksack;
};

// The companion worn under the item name: its "wife<N>" slot, number and
// template. False when the item is not on a companion slot.
struct worn_companion_s {
    std::string slot;
    std::int32_t number = -1;
    const item_builder_c* item = nullptr;
};
bool find_worn_companion(const logic_unit_c& unit, const char* name, worn_companion_s* found) {
    if (name == nullptr) return false;
    found->slot = unit.item_body_slot(name);
    // Only a companion slot names a companion: another item worn elsewhere
    // ("ring1") must not be taken for companion 1.
    if (found->slot.compare(0, 4, "wife") != 0) return false;
    found->number = logic_unit_c::companion_slot_number(found->slot.c_str());
    // A slot with nothing readable after "wife" has number -1 and is refused here.
    return found->number >= 0;
}

// The template name without its slot form ("aria_1_a" gives "aria_1").
std::string without_slot_form(const item_builder_c* item) {
    const item_template_if_c* t = item_templates();
    std::string name = t != nullptr && item != nullptr ? t->name(item) : "";
    // Cuts the last two characters, and a shorter or missing name gives an empty string.
    return name.size() >= 2 ? name.substr(0, name.size() - 2) : std::string();
}

const char* title_picture_of(const item_builder_c* item) {
    const item_template_if_c* t = item_templates();
    return t != nullptr && item != nullptr ? t->param(item, "titlescreen_image") : nullptr;
}

void announce_body() {
    if (game_ui_port_c* ui = logic_game_ui()) ui->announce_body_changed();
}

}  // namespace unit_companions_local

// Puts a newly made state of the template on the slot, so nothing from an earlier state is carried
// over. The template is checked before the body is touched, and a failure changes nothing.
// Announcing the new body is left to the caller.
bool logic_unit_c::place_companion(const char* slot, const char* base_and_level) {
    using namespace unit_companions_local;
    item_template_if_c* t = item_templates();
    if (t == nullptr || slot == nullptr || slot[0] == '\0') return false;
    const std::string name = companion_template_name(slot, base_and_level);
    const item_builder_c* item = t->find(name.c_str());
    if (item == nullptr || t->kind(item) != item_kind_object) return false;
    ic_herobody_c body;
    bind_body_items(&body);
    body.put_item(t->new_state(item, this), slot, true);
    logic_title_picture(title_picture_of(item), true);
    return true;
}

bool logic_unit_c::add_companion(const char* base, std::int32_t level) {
    using namespace unit_companions_local;
    const std::string slot = free_companion_slot();
    if (slot.empty()) {
        QXE_LOG(zv::LOG_WARNING, u"logic_unit_c::add_companion", "No free companion slot for %s",
                base != nullptr ? base : "");
        return false;
    }
    // Base "aria" with level 2 gives "aria_2"; place_companion then adds the slot's form, making
    // "aria_2_b" on "wife1".
    const std::string base_and_level = std::string(base != nullptr ? base : "") + "_" + std::to_string(level);
    if (!place_companion(slot.c_str(), base_and_level.c_str())) return false;
    announce_body();
    return true;
}

// Places a given state on "wife<n>" and refuses a slot already in use. The statistic grows only
// when the companion was really placed.
bool logic_unit_c::place_new_companion(ic_herobody_c& body, std::int32_t n, const item_state_s& state) {
    const std::string slot = "wife" + std::to_string(n);
    if (body.find_item(slot.c_str(), nullptr)) return false;
    body.put_item(state, slot.c_str(), true);
    logic_ui_stat_add("hero_companion_count", 1);
    return true;
}

// Replaces the worn template by the one a level higher on the same slot, so "aria_1_b" becomes
// "aria_2_b". The items in the companion's own slots are not touched.
bool logic_unit_c::serv_levelup_companion(const char* item) {
    using namespace unit_companions_local;
    item_template_if_c* t = item_templates();
    worn_companion_s worn;
    if (t == nullptr || !find_worn_companion(*this, item, &worn)) return false;
    companion_views_s views(*this);
    item_state_s state;
    if (!views.body.find_item(worn.slot.c_str(), &state)) return false;
    std::string name = t->name(state.item);
    if (name.size() < 3) return false;
    const char level = name[name.size() - 3];
    // Level 3 is the last one, so a companion already there is refused before a new name is made.
    if (level - '0' >= 3) {
        QXE_LOG(zv::LOG_ERROR, u"logic_unit_c::serv_levelup_companion", "Attempt to set invalid level (max 3)");
        return false;
    }
    std::replace(name.begin(), name.end(), level, static_cast<char>(level + 1));
    const item_builder_c* next = t->find(name.c_str());
    // Checked before the body is changed: when the next template is missing, the present companion
    // stays worn.
    if (next == nullptr || t->kind(next) != item_kind_object) {
        QXE_LOG(zv::LOG_ERROR, u"logic_unit_c::serv_levelup_companion", "Companion template %s not found",
                name.c_str());
        return false;
    }
    views.body.put_item(t->new_state(next, this), worn.slot.c_str(), true);
    return true;
}

// Swaps the named companion with the one on "wife0". Everything is taken off first, then both are
// placed with their new forms, and the items come last. Naming the primary itself counts as
// success and changes nothing.
bool logic_unit_c::serv_make_primary_companion(const char* item) {
    using namespace unit_companions_local;
    worn_companion_s worn;
    if (!find_worn_companion(*this, item, &worn)) {
        QXE_LOG(zv::LOG_WARNING, u"logic_unit_c::serv_make_primary_companion",
                "Could not find secondary companion for swap: %s", item != nullptr ? item : "");
        return false;
    }
    if (worn.number == 0) {
        QXE_LOG(zv::LOG_REPORT, u"logic_unit_c::serv_make_primary_companion",
                "Attempt to swap companion with self - ignoring");
        return true;
    }
    const item_template_if_c* t = item_templates();
    const item_builder_c* old_primary = companion_template(0);
    // Read before the swap, because "wife0" holds the other companion afterwards and the broadcast
    // needs the former one's name.
    const std::string old_primary_name = old_primary != nullptr && t != nullptr ? t->name(old_primary) : "";
    const std::string own_item_slot = secondary_item_slot(worn.number);
    companion_views_s views(*this);
    item_state_s primary;
    item_state_s secondary;
    const bool has_primary = views.body.find_item("wife0", &primary);
    const bool has_secondary = views.body.find_item(worn.slot.c_str(), &secondary);
    item_state_s primary_first;  // the former primary's "comp_item_0"
    item_state_s secondary_own;  // the swapped companion's own item slot
    bool kept_primary_first = false;
    bool kept_secondary_own = false;
    if (has_primary) {
        item_state_s taken[4];
        bool held[4] = {};
        // The item slots belong to the primary, so they are emptied while it is still worn.
        for (int i = 0; i < 4; ++i) held[i] = views.take_out(kPrimaryItemSlots[i], &taken[i]);
        views.body.remove_item("wife0");
        // Only the first item can follow the former primary, which will have a single slot as a
        // secondary. The items from the other three slots go to the rucksack.
        for (int i = 1; i < 4; ++i)
            if (held[i]) views.to_rucksack(taken[i]);
        primary_first = taken[0];
        kept_primary_first = held[0];
    }
    if (has_secondary) {
        kept_secondary_own = views.take_out(own_item_slot.c_str(), &secondary_own);
        views.body.remove_item(worn.slot.c_str());
    }
    // Both slots are empty by now. The old form is cut off and place_companion adds the new one,
    // so "aria_1_a" moving from "wife0" to "wife2" is placed as "aria_1_b".
    if (has_primary) place_companion(worn.slot.c_str(), without_slot_form(primary.item).c_str());
    if (has_secondary) place_companion("wife0", without_slot_form(secondary.item).c_str());
    // Each kept item follows its companion, also when the other one is
    // missing (it would be lost otherwise).
    if (kept_secondary_own) views.body.put_item(secondary_own, "comp_item_0", true);
    // Items go back only after the companions that open their slots. After a swap with "wife2",
    // the former primary's first item lands in "comp2_item".
    if (kept_primary_first) views.body.put_item(primary_first, own_item_slot.c_str(), true);
    const std::string secondary_name = has_secondary && t != nullptr ? t->name(secondary.item) : "";
    // A side that had no companion is sent as null, not as an empty name.
    qx::IHeroCompanionEvent::broadcast(old_primary != nullptr ? old_primary_name.c_str() : nullptr,
                                       has_secondary ? secondary_name.c_str() : nullptr);
    announce_body();
    return true;
}

// Takes the companion off and moves the items from the slots it opened to the rucksack, where they
// stay with the unit. A name that is not on a companion slot is logged and refused.
bool logic_unit_c::serv_remove_companion(const char* item) {
    using namespace unit_companions_local;
    worn_companion_s worn;
    if (!find_worn_companion(*this, item, &worn)) {
        QXE_LOG(zv::LOG_WARNING, u"logic_unit_c::serv_remove_companion", "Could not find companion for removal: %s",
                item != nullptr ? item : "");
        return false;
    }
    companion_views_s views(*this);
    item_state_s companion;
    // The template is needed to know which title picture to take down, so the state is read before
    // the slot is emptied.
    if (views.body.find_item(worn.slot.c_str(), &companion)) logic_title_picture(title_picture_of(companion.item), false);
    views.body.remove_item(worn.slot.c_str());
    std::vector<std::string> own_slots;
    // The primary has four item slots to empty, a secondary only its own: removing the companion
    // on "wife2" empties "comp2_item" alone.
    if (worn.number != 0)
        own_slots.push_back(secondary_item_slot(worn.number));
    else
        own_slots.assign(std::begin(kPrimaryItemSlots), std::end(kPrimaryItemSlots));
    for (const std::string& slot : own_slots) {
        item_state_s state;
        // An empty slot gives false and is passed over, so no blank state reaches the rucksack.
        if (views.take_out(slot.c_str(), &state)) views.to_rucksack(state);
    }
    return true;
}
