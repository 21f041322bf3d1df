// A logic unit's item entries: adding copies (the general add and its
// special cases), placing them on body slots and in the rucksack, taking
// them off and away, and the small questions asked of them.
#include "game/logic/logic_unit.h"

#include "game/logic/item_containers.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_support.h"

#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/zv/log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using servlib::storage_folder_c;
using servlib::storage_item_base_c;
using servlib::storage_name_t;

namespace unit_items_local {

// Adds, places and removes item copies in the ".items" folder, where an entry is named after its
// template. Its "slbody" lists the body slots it is worn on and its "slruck" holds a rucksack slot
// and count; taking a copy off or out deletes the entry once neither is left. item_add builds a
// state and item_add_state picks the one way that suits the item, whether counter, body slot,
// location or rucksack. Changes to the folder are made between lock and unlock, and where counters
// are recomputed this comes after the unlock.
storage_folder_c* folder_of(logic_var_c* var) {
    storage_item_base_c* value = var->value();
    return value != nullptr && value->kind() == servlib::storage_kind_folder ? static_cast<storage_folder_c*>(value)
                                                                            : nullptr;
}

// Null and children of other kinds both become null, so the loops below need a single test before
// they read an entry.
storage_folder_c* as_entry(storage_item_base_c* child) {
    return child != nullptr && child->kind() == servlib::storage_kind_folder ? static_cast<storage_folder_c*>(child)
                                                                            : nullptr;
}

// Base for new ids: callers add 1, so stored ids 3 and 7 lead to 8, and an empty or missing folder
// leads to 1. Starting from 0 keeps new ids positive and leaves 0 free to mean that a copy has no
// id yet.
std::int32_t highest_id(const storage_folder_c* folder) {
    std::int32_t highest = 0;
    if (folder == nullptr) return 0;
    for (std::uint32_t i = 0; i < folder->count(); ++i)
        if (const storage_folder_c* entry = as_entry(folder->get(i))) highest = std::max(highest, entry->get_int("id", 0));
    return highest;
}

// The first entry of that name in folder order.
storage_folder_c* first_entry(storage_folder_c* folder, const char* name) {
    for (std::uint32_t i = 0; i < folder->count(); ++i) {
        storage_folder_c* entry = as_entry(folder->get(i));
        if (entry != nullptr && std::strcmp(entry->name().c_str(), name) == 0) return entry;
    }
    return nullptr;
}

// The entry of that name holding the copy of that id.
storage_folder_c* entry_with_id(storage_folder_c* folder, const char* name, std::int32_t id) {
    for (std::uint32_t i = 0; i < folder->count(); ++i) {
        storage_folder_c* entry = as_entry(folder->get(i));
        if (entry != nullptr && std::strcmp(entry->name().c_str(), name) == 0 && entry->get_int("id", 0) == id)
            return entry;
    }
    return nullptr;
}

void set_rucksack_place(storage_folder_c& entry, std::int32_t slot, std::int32_t count) {
    char text[32];
    // Slot 4 with 12 pieces becomes "4,12", the form item_rucksack_place reads back. Two 32-bit
    // numbers, the comma and the end mark need at most 24 characters, so the buffer always
    // suffices.
    std::snprintf(text, sizeof text, "%d,%d", slot, count);
    entry.put(new servlib::storage_str_c("slruck", storage_name_t(text)));
}

void announce_views(bool body, bool rucksack) {
    game_ui_port_c* ui = logic_game_ui();
    if (ui == nullptr) return;
    if (body) ui->announce_body_changed();
    if (rucksack) ui->announce_rucksack_changed();
}

void request_hero_army_refresh(const logic_unit_c* unit) {
    if (unit != logic_hero_lu()) return;
    if (game_ui_port_c* ui = logic_game_ui()) ui->request_army_refresh();
}

}  // namespace unit_items_local

// Adds fresh copies by template name, for object items only. Unknown names and items of other
// kinds, counters included, are logged and dropped; a counter has to come in through
// item_add_state or item_add_amount.
void logic_unit_c::item_add(const char* name, std::int32_t count) {
    item_template_if_c* t = item_templates();
    const item_builder_c* item = t != nullptr && name != nullptr ? t->find(name) : nullptr;
    if (item == nullptr || t->kind(item) != item_kind_object) {
        QXE_LOG(zv::LOG_ERROR, u"logic_unit_c::item_add", "Cant add item to lu: %s: Item not found",
                name != nullptr ? name : "");
        return;
    }
    // The -1 stands for no particular rucksack slot.
    item_add_state(t->new_state(item, this), count, -1);
}

// The cases are tried in order and the first that fits ends the call, so their order decides for
// items with several properties. The count matters for counters, the two medal statistics and the
// rucksack; the ring, companion and effect cases place one copy whatever it says. The slot is used
// by the rucksack alone.
void logic_unit_c::item_add_state(const item_state_s& state, std::int32_t count, std::int32_t slot) {
    using namespace unit_items_local;
    item_template_if_c* t = item_templates();
    const item_builder_c* item = state.item;
    if (t == nullptr || item == nullptr) return;
    if (t->kind(item) == item_kind_counter) {
        item_add_amount(item, count, 0);
        return;
    }
    if (t->kind(item) != item_kind_object) return;
    const char* name = t->name(item);
    const std::uint32_t props = t->props(item);
    const bool hero = this == logic_hero_lu();
    if (hero) {
        // These statistics come before the placing cases because those return early. With a count
        // of 3 the medals rise by 3, while "ma_munchkin" rises by 1 per call.
        if (std::strcmp(name, "addon3_quest_princess") == 0) logic_ui_stat_add("gvar_medal_like_princess", count);
        if (std::strcmp(name, "addon3_quest_pow") == 0) logic_ui_stat_add("gvar_medal_gracious_winner", count);
        if ((props & kItemMunchkin) != 0) logic_ui_stat_add("ma_munchkin", 1);
    }
    // Only one rage ring is ever worn: a second one replaces it on "power".
    if (std::strcmp(name, "rage_ring") == 0) {
        ic_herobody_c body;
        bind_body_items(&body);
        bool worn = false;
        // Templates are compared by pointer, and the search ends at the first slot that holds the
        // ring.
        for (std::int32_t i = 0; i < body.slot_count() && !worn; ++i) worn = body.get_template_at(i) == item;
        if (worn) body.remove_item("power");
        body.put_item(state, "power", true);
        announce_views(true, false);
        return;
    }
    if ((props & kItemCompanion) != 0) {
        // No upper bound: the first "wifeN" nobody wears.
        ic_herobody_c body;
        bind_body_items(&body);
        for (std::int32_t n = 0;; ++n) {
            // The loop has no other way out: it ends when a companion number is accepted, and
            // views are announced only then.
            if (!place_new_companion(body, n, state)) continue;
            announce_views(true, false);
            return;
        }
    }
    // Effects are placed this way for the hero only. On any other unit the same item falls through
    // to the cases below and may end up in the rucksack.
    if ((props & (kItemEffect | kItemKeyedEffect)) != 0 && (props & kItemNoEffect) == 0 && hero) {
        const char* key = t->set_name(item);
        // A keyed effect with a non-empty set name replaces its earlier entries, so they must go
        // before the new copy is placed; afterwards the new one would be removed as well.
        if ((props & kItemKeyedEffect) != 0 && key != nullptr && key[0] != '\0') item_remove_entry_by_name(name);
        std::int32_t pseudo = 0;
        // Raised before use, so that each effect gets a pseudo slot of its own: a counter at 7
        // gives "@8". Without a core the slot is "@0".
        if (g_core != nullptr) pseudo = static_cast<std::int32_t>(++g_core->uniqs[CORE_UNIQ_PSEUDO_SLOT]);
        char text[16];
        std::snprintf(text, sizeof text, "@%d", pseudo);
        item_put_on_body_slot(state, text);
        if (game_ui_port_c* ui = logic_game_ui()) ui->last_effect_item = name;
        return;
    }
    // Reached only by items that no case above has placed; such an item is dropped without a
    // message.
    if ((props & kItemNotStored) != 0) return;
    if ((props & kItemOpensLocation) != 0) {
        const char* map = t->open_map(item);
        // Only a non-empty map name uses the item up. Without one it goes into the rucksack like
        // an ordinary item.
        if (map != nullptr && map[0] != '\0') {
            logic_open_location(map, false);
            return;
        }
    }
    ic_rucksack_c rucksack;
    bind_rucksack_items(&rucksack);
    rucksack.add_item(state, count, slot);
    announce_views(false, true);
}

// Adds an entry made by the template with the given count, but only if no entry of that name
// exists. A second call for the same item logs an error and leaves the first entry unchanged.
// Neither counters nor views are updated here.
void logic_unit_c::serv_add_item(const item_builder_c* item, std::int32_t count) {
    using namespace unit_items_local;
    item_template_if_c* t = item_templates();
    if (t == nullptr || item == nullptr) return;
    logic_var_c* var = items_var();
    var->lock();
    if (storage_folder_c* folder = folder_of(var)) {
        if (folder->find_folder(t->name(item)) != nullptr) {
            QXE_LOG(zv::LOG_ERROR, u"logic_unit_c::serv_add_item", "Ask const - wtf?");
        } else if (storage_folder_c* entry = t->make_entry(item, this, count, false)) {
            folder->add(entry);
        }
    }
    var->unlock(this);
}

// Wears a copy on one more slot and returns its id, which is a new one if the state had none. The
// id also comes back when the slot was already listed and nothing was added.
std::int32_t logic_unit_c::item_put_on_body_slot(const item_state_s& state, const char* slot) {
    using namespace unit_items_local;
    item_template_if_c* t = item_templates();
    if (t == nullptr || state.item == nullptr || slot == nullptr) return 0;
    item_state_s copy = state;
    // The new id is one above the highest of all entries, not just those of this item: with 4 as
    // the highest, the copy gets 5.
    if (copy.id == 0) copy.id = highest_id(items_folder()) + 1;
    logic_var_c* var = items_var();
    var->lock();
    bool changed = false;
    if (storage_folder_c* folder = folder_of(var)) {
        // A stacking item has one entry; any other copy keeps the entry of
        // its id (a copy put on again is not doubled).
        storage_folder_c* entry = (t->props(state.item) & kItemStacking) != 0
                                      ? folder->find_folder(t->name(state.item))
                                      : (state.id != 0 ? entry_with_id(folder, t->name(state.item), state.id) : nullptr);
        if (entry == nullptr) {
            entry = t->make_entry(state.item, this, 1, false);
            if (entry != nullptr) folder->add(entry);
        }
        if (entry != nullptr) {
            // Written to found entries as well, so a copy that is put on again takes over the
            // state passed in.
            t->write_state(copy, *entry);
            const storage_item_base_c* slbody = entry->find_item("slbody");
            if (slbody == nullptr) {
                entry->put(new servlib::storage_str_c("slbody", storage_name_t(slot)));
                changed = true;
            } else if (!item_slot_listed(slbody->get_str(), slot)) {
                std::vector<std::string> slots = item_slot_list(slbody->get_str());
                slots.emplace_back(slot);
                entry->put(new servlib::storage_str_c("slbody", storage_name_t(item_slot_join(slots).c_str())));
                changed = true;
            }
        }
    }
    var->unlock(this);
    if (changed) {
        request_hero_army_refresh(this);
        recompute_item_counters();
    }
    return copy.id;
}

// Changes the rucksack count of a copy by change, which may be negative, and returns the copy's
// id. Adding a non-stacking item makes a new entry even if the state brings an id; only stacks,
// and takings with an id, look for an existing one.
std::int32_t logic_unit_c::item_put_in_rucksack(const item_state_s& state, std::int32_t slot, std::int32_t change) {
    using namespace unit_items_local;
    item_template_if_c* t = item_templates();
    if (t == nullptr || state.item == nullptr) return 0;
    item_state_s copy = state;
    if (copy.id == 0) copy.id = highest_id(items_folder()) + 1;
    logic_var_c* var = items_var();
    var->lock();
    if (storage_folder_c* folder = folder_of(var)) {
        const char* name = t->name(state.item);
        storage_folder_c* entry = nullptr;
        if ((t->props(state.item) & kItemStacking) != 0)
            entry = folder->find_folder(name);
        else if (change < 0 && state.id != 0)
            entry = entry_with_id(folder, name, state.id);  // taking from that very copy
        if (entry == nullptr) {
            entry = t->make_entry(state.item, this, 1, false);
            if (entry != nullptr) {
                // The state is written only into an entry made here; one that was found keeps its
                // own and has just its place changed.
                t->write_state(copy, *entry);
                folder->add(entry);
            }
        }
        if (entry != nullptr) {
            // A copy not yet in the rucksack has none there (a worn stack
            // gains only the change).
            std::int32_t stored_slot = 0;
            std::int32_t stored_count = 0;
            if (const storage_item_base_c* slruck = entry->find_item("slruck"))
                item_rucksack_place(slruck->get_str(), &stored_slot, &stored_count);
            // Summed in 64 bits so that a large stack cannot overflow: 2147483640 plus 100 is
            // stored as 2147483647.
            const std::int64_t total = static_cast<std::int64_t>(stored_count) + change;
            if (total > 0) {
                // A slot of 0 or more moves the stack there, a negative one leaves it where it
                // was. For an entry without "slruck" that means slot 0.
                set_rucksack_place(*entry, slot >= 0 ? slot : stored_slot,
                                   static_cast<std::int32_t>(std::min<std::int64_t>(total, INT32_MAX)));
            } else {
                entry->remove_all("slruck");
                // With 5 held and a change of -5 nothing is left. A copy that is still worn keeps
                // its entry, any other is deleted, and entry must not be used after that.
                if (entry->find_item("slbody") == nullptr) folder->delete_item(entry);
            }
        }
    }
    var->unlock(this);
    return copy.id;
}

// Takes a copy off one slot or off all: null clears them all, an empty string means the first one
// listed, and any other text must name a listed slot. Returns whether something was taken off. It
// does not lock, so the caller must hold the lock on ".items", and since the entry may be deleted,
// the caller must not touch it afterwards.
bool logic_unit_c::item_take_off_body_slot(storage_folder_c& folder, storage_folder_c* entry, const char* slot) {
    if (entry == nullptr) return false;
    const storage_item_base_c* slbody = entry->find_item("slbody");
    if (slbody == nullptr) return false;
    if (slot != nullptr) {
        std::vector<std::string> slots = item_slot_list(slbody->get_str());
        const std::string wanted = slot[0] != '\0' ? std::string(slot) : slots.front();
        const auto found = std::find(slots.begin(), slots.end(), wanted);
        if (found == slots.end()) return false;
        slots.erase(found);
        // While other slots remain the copy is still worn, so only the list is shortened and the
        // entry stays.
        if (!slots.empty()) {
            entry->put(new servlib::storage_str_c("slbody", storage_name_t(item_slot_join(slots).c_str())));
            return true;
        }
    }
    entry->remove_all("slbody");
    // A copy that also lies in the rucksack keeps its entry; otherwise nothing refers to it any
    // more.
    if (entry->find_item("slruck") == nullptr) folder.delete_item(entry);
    return true;
}

// Removes all entries of the name, worn or in the rucksack, whatever their ids. It needs no
// template, which lets item_take_by_name clear items whose template is gone. Counters and views
// are left to the caller.
void logic_unit_c::item_remove_entry_by_name(const char* name) {
    using namespace unit_items_local;
    logic_var_c* var = vars_.find(".items");
    if (var == nullptr || name == nullptr) return;
    var->lock();
    if (storage_folder_c* folder = folder_of(var)) folder->remove_all(name);
    var->unlock(this);
}

// How much goes depends on the item. A keyed effect loses all entries of its name; another effect,
// or a call without a copy, loses the first entry whole; otherwise the copy with the given id is
// only taken off the body, and its rucksack part stays.
void logic_unit_c::item_remove(const item_builder_c* item, const item_state_s* copy) {
    using namespace unit_items_local;
    item_template_if_c* t = item_templates();
    logic_var_c* var = vars_.find(".items");
    if (t == nullptr || item == nullptr || var == nullptr) return;
    const char* name = t->name(item);
    const std::uint32_t props = t->props(item);
    const char* key = t->set_name(item);
    var->lock();
    if (storage_folder_c* folder = folder_of(var)) {
        if ((props & kItemKeyedEffect) != 0 && key != nullptr && key[0] != '\0') {
            folder->remove_all(name);
            if (game_ui_port_c* ui = logic_game_ui()) ui->effect_item_removed(name);
        } else if ((props & kItemEffect) != 0 || copy == nullptr) {
            if (storage_folder_c* entry = first_entry(folder, name)) folder->delete_item(entry);
        } else {
            // By index: taking a copy off may delete its entry.
            for (std::uint32_t i = 0; i < folder->count();) {
                storage_folder_c* entry = as_entry(folder->get(i));
                const std::uint32_t before = folder->count();
                if (entry != nullptr && std::strcmp(entry->name().c_str(), name) == 0 &&
                    entry->get_int("id", 0) == copy->id)
                    item_take_off_body_slot(*folder, entry, nullptr);
                // The index moves on only if nothing was deleted. When entry 1 of 3 goes, the
                // former entry 2 takes its place, and stepping on would pass over it.
                if (folder->count() == before) ++i;
            }
        }
    }
    request_hero_army_refresh(this);
    var->unlock(this);
    // This and the announcement run even if no entry matched.
    recompute_item_counters();
    announce_views(true, true);
}

// Takes up to count pieces and returns how many it got, which may be fewer than asked. An unknown
// template has its leftover entries cleared and gives 0. Rucksack stacks go first, worn copies
// only if take_worn is set and pieces are still missing.
std::int32_t logic_unit_c::item_take_by_name(const char* name, std::int32_t count, bool take_worn) {
    using namespace unit_items_local;
    item_template_if_c* t = item_templates();
    if (name == nullptr) return 0;
    const item_builder_c* item = t != nullptr ? t->find(name) : nullptr;
    if (item == nullptr) {
        item_remove_entry_by_name(name);
        return 0;
    }
    if (count <= 0) return 0;
    if (t->kind(item) == item_kind_counter) {
        // Counters keep no stack to walk through: the amount is lowered and the full count is
        // returned.
        item_add_amount(item, -count, 0);
        return count;
    }
    logic_var_c* var = vars_.find(".items");
    if (var == nullptr) return 0;
    std::int32_t left = count;
    bool worn_taken = false;
    var->lock();
    if (storage_folder_c* folder = folder_of(var)) {
        // Rucksack stacks first; by index, since an emptied entry may go.
        for (std::uint32_t i = 0; i < folder->count() && left > 0;) {
            storage_folder_c* entry = as_entry(folder->get(i));
            const std::uint32_t before = folder->count();
            const storage_item_base_c* slruck = entry != nullptr ? entry->find_item("slruck") : nullptr;
            std::int32_t slot = 0;
            std::int32_t held = 0;
            // The place must parse and hold at least one piece, otherwise the entry is passed over
            // and left as it is.
            if (slruck != nullptr && std::strcmp(entry->name().c_str(), name) == 0 &&
                item_rucksack_place(slruck->get_str(), &slot, &held) && held > 0) {
                // With 5 wanted and stacks of 3 and 4, the first gives 3 and is emptied, the
                // second gives 2 and keeps 2.
                const std::int32_t taken = std::min(held, left);
                left -= taken;
                if (held - taken > 0) {
                    set_rucksack_place(*entry, slot, held - taken);
                } else {
                    entry->remove_all("slruck");
                    if (entry->find_item("slbody") == nullptr) folder->delete_item(entry);
                }
            }
            if (folder->count() == before) ++i;
        }
        for (std::uint32_t i = 0; take_worn && i < folder->count() && left > 0;) {
            storage_folder_c* entry = as_entry(folder->get(i));
            const std::uint32_t before = folder->count();
            if (entry != nullptr && std::strcmp(entry->name().c_str(), name) == 0 &&
                item_take_off_body_slot(*folder, entry, nullptr)) {
                // A worn entry counts as one piece, however many slots it covers, because the null
                // slot takes it off all of them at once.
                --left;
                worn_taken = true;
            }
            if (folder->count() == before) ++i;
        }
    }
    var->unlock(this);
    // Taking from the rucksack alone does not cause a recount; only a copy that left the body
    // does.
    if (worn_taken) recompute_item_counters();
    return count - left;
}

bool logic_unit_c::body_has_rage_ring() const {
    const storage_folder_c* folder = items_folder();
    if (folder == nullptr) return false;
    bool worn = false;
    folder->for_each_named("rage_ring", [&](const storage_item_base_c* child) {
        worn = child->kind() == servlib::storage_kind_folder &&
               static_cast<const storage_folder_c*>(child)->find_item("slbody") != nullptr;
        // worn is set anew for each ring, so the walk has to end at the first worn one, or a later
        // ring in the rucksack would overwrite the answer. Returning false is what stops it.
        return !worn;
    });
    return worn;
}

// Reads each object item's state and writes it straight back, so that the entries take the form
// write_state gives them. Entries without a known template stay as they are.
void logic_unit_c::write_item_states() {
    using namespace unit_items_local;
    item_template_if_c* t = item_templates();
    logic_var_c* var = vars_.find(".items");
    if (t == nullptr || var == nullptr) return;
    var->lock();
    if (storage_folder_c* folder = folder_of(var)) {
        for (std::uint32_t i = 0; i < folder->count(); ++i) {
            storage_folder_c* entry = as_entry(folder->get(i));
            const item_builder_c* item = entry != nullptr ? t->find(entry->name().c_str()) : nullptr;
            if (item == nullptr || t->kind(item) != item_kind_object) continue;
            t->write_state(t->read_state(item, *entry), *entry);
        }
    }
    var->unlock(this);
}

// Starts from the template's default and lets stored values override it. Where several entries
// have a "moral", the last in folder order wins; entries without one change nothing.
std::int32_t logic_unit_c::item_morale(const item_builder_c* item) const {
    const item_template_if_c* t = item_templates();
    if (t == nullptr || item == nullptr) return 0;
    std::int32_t morale = std::clamp(t->default_moral(item), -100, 100);
    if (const storage_folder_c* folder = items_folder()) {
        folder->for_each_named(t->name(item), [&](const storage_item_base_c* child) {
            if (child->kind() != servlib::storage_kind_folder) return true;
            if (const storage_item_base_c* moral = static_cast<const storage_folder_c*>(child)->find_item("moral"))
                morale = moral->get_int(0);
            return true;
        });
    }
    // Stored values are not limited when read, hence the second clamp: with a default of 20 and
    // entries of 40 and 150, the result is 100.
    return std::clamp(morale, -100, 100);
}

// Asks special_item_at for one index after another until it gives null, so both always agree on
// what counts. Each question walks the folder from the start, so the cost grows quickly with many
// such items.
std::int32_t logic_unit_c::special_item_count() const {
    std::int32_t count = 0;
    while (special_item_at(count) != nullptr) ++count;
    return count;
}

// The index counts only object items marked kItemNotStored, not folder positions. Two entries of
// one template count twice, and an index stays valid only while the folder is unchanged.
const item_builder_c* logic_unit_c::special_item_at(std::int32_t index) const {
    const item_template_if_c* t = item_templates();
    const storage_folder_c* folder = items_folder();
    if (t == nullptr || folder == nullptr || index < 0) return nullptr;
    for (std::uint32_t i = 0; i < folder->count(); ++i) {
        const storage_item_base_c* child = folder->get(i);
        if (child->kind() != servlib::storage_kind_folder) continue;
        const item_builder_c* item = t->find(child->name().c_str());
        if (item == nullptr || t->kind(item) != item_kind_object || (t->props(item) & kItemNotStored) == 0) continue;
        // The index drops by one at each match: with 1, the first match lowers it to 0 and the
        // second is returned.
        if (index-- == 0) return item;
    }
    return nullptr;
}
