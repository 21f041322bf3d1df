// Binding a logic unit's items to its containers, the containers' take-off
// of one body slot, and equipping a copy into a randomly drawn slot.
#include "game/logic/logic_unit.h"

#include "game/logic/item_containers.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_support.h"

#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"

#include "engine/servlib/maths/random.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using servlib::storage_folder_c;
using servlib::storage_item_base_c;
using servlib::storage_name_t;

namespace unit_containers_local {

// Carries a unit's items between their stored form, the folder entries marked "slbody" or
// "slruck", and the body and rucksack containers. Both binds follow one path: marked entries are
// copied out, the copies are put into the container, and if a put reports a change the markers of
// the items it holds are dropped and written again from its slots. That write-back runs between
// lock and unlock of the items variable. Taking an item off a slot edits the entries directly,
// while the random equip binds a body, picks a slot and moves what was worn there into the
// rucksack.
constexpr std::uint32_t kEffectBits = 0x3008;
constexpr std::uint32_t kLiving = 0x10;

// Gives null for a child that is no folder, so callers can skip it. The index must be below the
// folder's count, because the child is used unchecked.
storage_folder_c* entry_at(storage_folder_c* folder, std::uint32_t i) {
    storage_item_base_c* child = folder->get(i);
    return child->kind() == servlib::storage_kind_folder ? static_cast<storage_folder_c*>(child) : nullptr;
}

// A copy held by an entry, taken out before the container is filled (the
// fill may write the entries back, so no entry is held across it).
struct bound_copy_s {
    item_state_s state;
    std::string place;  // a body slot name
    std::int32_t slot = 0;
    std::int32_t count = 0;
};

// The ordinary items that are no effect items and carry the marker.
std::vector<bound_copy_s> collect_copies(const logic_unit_c& unit, const char* marker) {
    std::vector<bound_copy_s> copies;
    const item_template_if_c* t = item_templates();
    const storage_folder_c* folder = unit.items_folder();
    if (t == nullptr || folder == nullptr) return copies;
    // The marker decides how its value is read. "slbody" lists slot names and gives one copy per
    // name, so an item worn in two slots yields two copies with the same state; the other form is
    // a slot and a count and gives a single copy.
    const bool body = std::strcmp(marker, "slbody") == 0;
    for (std::uint32_t i = 0; i < folder->count(); ++i) {
        const storage_item_base_c* child = folder->get(i);
        if (child->kind() != servlib::storage_kind_folder) continue;
        const auto* entry = static_cast<const storage_folder_c*>(child);
        const storage_item_base_c* value = entry->find_item(marker);
        if (value == nullptr) continue;
        const item_builder_c* item = t->find(entry->name().c_str());
        if (item == nullptr || t->kind(item) != item_kind_object || (t->props(item) & kEffectBits) != 0) continue;
        bound_copy_s copy;
        copy.state = t->read_state(item, *entry);
        if (body) {
            for (const std::string& slot : item_slot_list(value->get_str())) {
                if (slot.empty()) continue;  // a damaged list names no slot
                copy.place = slot;
                copies.push_back(copy);
            }
        } else if (item_rucksack_place(value->get_str(), &copy.slot, &copy.count)) {
            copies.push_back(copy);
        }
    }
    return copies;
}

// Drops the marker from every entry of that name (an entry left with no
// marker at all goes).
void drop_marker(storage_folder_c& folder, const char* name, const char* marker, const char* other) {
    // The index moves on only past an entry that stays. After entry 2 is deleted, the former entry
    // 3 sits at index 2 and has to be looked at next.
    for (std::uint32_t i = 0; i < folder.count();) {
        storage_folder_c* entry = entry_at(&folder, i);
        if (entry != nullptr && std::strcmp(entry->name().c_str(), name) == 0 && entry->find_item(marker) != nullptr) {
            entry->remove_all(marker);
            // One entry can be worn and lie in the rucksack at once, so it is deleted only when
            // the other marker is gone too.
            if (entry->find_item(other) == nullptr) {
                folder.delete_item(entry);
                continue;
            }
        }
        ++i;
    }
}

// The one entry of a stacking item, or null (not stacking, or none yet).
storage_folder_c* stack_entry(storage_folder_c& folder, const item_builder_c* item) {
    const item_template_if_c* t = item_templates();
    if (t == nullptr || (t->props(item) & logic_unit_c::kItemStacking) == 0) return nullptr;
    return folder.find_folder(t->name(item));
}

storage_folder_c* folder_of_var(logic_var_c* var) {
    storage_item_base_c* value = var->value();
    return value != nullptr && value->kind() == servlib::storage_kind_folder ? static_cast<storage_folder_c*>(value)
                                                                            : nullptr;
}

}  // namespace unit_containers_local

void logic_unit_c::bind_body_items(ic_herobody_c* body) {
    using namespace unit_containers_local;
    // A body that refuses to attach ends the bind before any entry is read or changed.
    if (body == nullptr || !body->attach(this)) return;
    bool changed = false;
    // put_item stands left of the ||, so it runs for every copy. With the operands swapped, the
    // first change would keep the remaining copies from being put.
    for (const bound_copy_s& copy : collect_copies(*this, "slbody"))
        changed = body->put_item(copy.state, copy.place.c_str(), false) || changed;
    item_template_if_c* t = item_templates();
    if (!changed || t == nullptr) return;
    // Ids were made unique on the way: the worn entries follow the container.
    logic_var_c* var = items_var();
    var->lock();
    if (storage_folder_c* folder = folder_of_var(var)) {
        const std::int32_t slots = body->slot_count();
        // Dropping is a pass of its own because one template can fill several slots. If slots 0
        // and 3 hold the same item, dropping inside the next loop would erase at slot 3 the marker
        // just written for slot 0.
        for (std::int32_t i = 0; i < slots; ++i)
            if (const item_builder_c* item = body->get_template_at(i)) drop_marker(*folder, t->name(item), "slbody", "slruck");
        for (std::int32_t i = 0; i < slots; ++i) {
            item_state_s state;
            const char* slot = body->get_state_at(i, &state);
            if (slot == nullptr) continue;
            // A stack keeps its one entry (its rucksack count stayed on it).
            storage_folder_c* entry = stack_entry(*folder, state.item);
            if (entry != nullptr) {
                std::vector<std::string> list;
                // The slots already written for this stack are read back and the new one is
                // appended, so the entry ends up naming all slots the stack is worn in.
                if (const storage_item_base_c* worn = entry->find_item("slbody")) list = item_slot_list(worn->get_str());
                list.erase(std::remove(list.begin(), list.end(), std::string()), list.end());
                list.emplace_back(slot);
                entry->put(new servlib::storage_str_c("slbody", storage_name_t(item_slot_join(list).c_str())));
                continue;
            }
            // A stacking item whose entry was dropped above also gets here for its first slot. Its
            // later slots then find the new entry through stack_entry.
            entry = t->make_entry(state.item, this, 1, false);
            if (entry == nullptr) continue;
            t->write_state(state, *entry);
            entry->put(new servlib::storage_str_c("slbody", storage_name_t(slot)));
            folder->add(entry);
        }
    }
    // Reached with or without a folder, so the lock is released on both paths.
    var->unlock(this);
}

// The rucksack counterpart of bind_body_items. Places are slot indexes with a count instead of
// slot names, and the rewritten marker is "slruck".
void logic_unit_c::bind_rucksack_items(ic_rucksack_c* rucksack) {
    using namespace unit_containers_local;
    if (rucksack == nullptr || !rucksack->attach(this)) return;
    bool changed = false;
    for (const bound_copy_s& copy : collect_copies(*this, "slruck"))
        changed = rucksack->put_at(copy.state, copy.count, copy.slot, false) || changed;
    item_template_if_c* t = item_templates();
    if (!changed || t == nullptr) return;
    logic_var_c* var = items_var();
    var->lock();
    if (storage_folder_c* folder = folder_of_var(var)) {
        const std::int32_t slots = rucksack->slot_count();
        // With the markers swapped, a stack that is still worn keeps its entry and loses just its
        // rucksack place.
        for (std::int32_t i = 0; i < slots; ++i)
            if (const item_builder_c* item = rucksack->get_template_at(i))
                drop_marker(*folder, t->name(item), "slruck", "slbody");
        for (std::int32_t i = 0; i < slots; ++i) {
            item_state_s state;
            if (!rucksack->get_state_at(i, &state)) continue;
            char place[32];
            // Slot 3 holding 2 pieces becomes "3,2", the form collect_copies reads back. Two
            // 32-bit numbers, the comma and the terminator need at most 24 bytes.
            std::snprintf(place, sizeof place, "%d,%d", i, rucksack->get_count(i));
            storage_folder_c* entry = stack_entry(*folder, state.item);
            // An entry found here belongs to a stack and keeps its stored state; only its place is
            // written below.
            if (entry == nullptr) {
                entry = t->make_entry(state.item, this, 1, false);
                if (entry == nullptr) continue;
                t->write_state(state, *entry);
                folder->add(entry);
            }
            entry->put(new servlib::storage_str_c("slruck", storage_name_t(place)));
        }
    }
    var->unlock(this);
}

bool logic_unit_c::item_take_off_slot(const item_builder_c* item, const char* slot) {
    using namespace unit_containers_local;
    item_template_if_c* t = item_templates();
    // Looked up directly rather than through items_var(), which would create the variable for a
    // unit that has no items.
    logic_var_c* var = vars_.find(".items");
    if (t == nullptr || item == nullptr || slot == nullptr || var == nullptr) return false;
    const char* name = t->name(item);
    bool taken = false;
    var->lock();
    if (storage_folder_c* folder = folder_of_var(var)) {
        // The loop ends at the first success, so of several copies listing this slot one is taken
        // off.
        for (std::uint32_t i = 0; i < folder->count() && !taken; ++i) {
            storage_folder_c* entry = entry_at(folder, i);
            if (entry == nullptr || std::strcmp(entry->name().c_str(), name) != 0) continue;
            const storage_item_base_c* slbody = entry->find_item("slbody");
            if (slbody == nullptr || !item_slot_listed(slbody->get_str(), slot)) continue;
            taken = item_take_off_body_slot(*folder, entry, slot);
        }
    }
    var->unlock(this);
    // The rebuild takes the same lock itself, so it comes after the unlock, and it is skipped when
    // nothing was taken off.
    if (taken) recompute_item_counters();
    return taken;
}

bool logic_unit_c::equip_random_slot(const item_builder_c* source, const item_builder_c* item, std::uint32_t* seed) {
    item_template_if_c* t = item_templates();
    if (t == nullptr || source == nullptr || item == nullptr || seed == nullptr) return false;
    ic_herobody_c body;
    bind_body_items(&body);
    std::vector<std::string> candidates;
    for (const std::string& slot : t->opened_slots(source)) {
        item_state_s worn;
        // An item with this property would have to go to the rucksack if displaced, so its slot is
        // no candidate. Empty slots and slots with other items are.
        if (body.find_item(slot.c_str(), &worn) && (t->props(worn.item) & kItemNotStored) != 0) continue;
        candidates.push_back(slot);
    }
    if (candidates.empty()) return false;
    // The seed advances once, and only when there is a candidate. With three candidates, a drawn 7
    // gives 7 % 3 = 1, the second one.
    const std::string& slot = candidates[servlib::mix_next(seed) % candidates.size()];
    item_state_s displaced;
    // The worn item's state is copied out first, because the slot is emptied before the copy goes
    // to the rucksack. The rucksack is bound only in this case.
    if (body.find_item(slot.c_str(), &displaced)) {
        ic_rucksack_c rucksack;
        bind_rucksack_items(&rucksack);
        body.put_item(item_state_s{}, slot.c_str(), false);  // off the slot, the slot stays
        rucksack.add_item(displaced, 1, -1);
        if (game_ui_port_c* ui = logic_game_ui()) ui->announce_rucksack_changed();
    }
    item_state_s state = t->new_state(item, this);
    state.moral = (t->props(item) & unit_containers_local::kLiving) != 0 ? t->default_moral(item) : 100;
    // The counter is raised before it is read, so a stored 41 gives the new item id 42. Without a
    // core the id is 0.
    state.id = g_core != nullptr ? static_cast<std::int32_t>(++g_core->uniqs[CORE_UNIQ_ITEM_ID]) : 0;
    body.put_item(state, slot.c_str(), true);
    if (game_ui_port_c* ui = logic_game_ui()) ui->announce_body_changed();
    return true;
}
