/*
 * Keeps, per kind of platform event, the units waiting for it, and turns a raised event into
 * custom-event messages. Firing walks one list, posts through the logic server and drops spent
 * entries in the same pass; the units react later, when the server dispatches. Saving and loading
 * go by unit name, so the units must be in the registry before the lists are loaded, or their
 * entries stay without a unit.
 */
#include "game/logic/platform_listeners.h"

#include "engine/servlib/storage/storage.h"
#include "engine/servlib/text/number_text.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/logic/msg_inpool.h"

#include <algorithm>
#include <string>

void platform_listeners_c::add(int k, logic_unit_c* unit, std::int32_t station, std::int32_t value, bool once) {
    if (k < 0 || k >= kLists || unit == nullptr) return;
    // Read before the append, so that the owner can tell in added whether this entry is the first
    // contact listener.
    const bool contact_before = contact_listened();
    std::vector<platform_listener_s>& list = lists_[k];
    // All four values must match: the same unit and station with another value, or with once
    // changed, makes a second entry. Entries whose unit has gone never match, as unit is not null
    // here.
    for (const platform_listener_s& entry : list)
        if (entry.unit.get<logic_unit_c>() == unit && entry.station == station && entry.value == value &&
            entry.once == once)
            return;
    platform_listener_s& entry = list.emplace_back();
    entry.unit.set_target(unit);
    entry.station = station;
    entry.value = value;
    entry.once = once;
    added(contact_before);
}

bool platform_listeners_c::contact_listened() const {
    for (int k = 2; k < kLists; ++k)
        if (!lists_[k].empty()) return true;
    return false;
}

// A null unit matches the entries whose unit has gone and so clears those out.
void platform_listeners_c::remove(int k, const logic_unit_c* unit) {
    if (k < 0 || k >= kLists) return;
    std::erase_if(lists_[k], [unit](const platform_listener_s& e) { return e.unit.get<logic_unit_c>() == unit; });
}

bool platform_listeners_c::fire(int k, std::int32_t station) {
    if (k < 0 || k >= kLists) return true;
    // Posting only queues messages, so the list cannot change under the walk.
    std::vector<platform_listener_s>& list = lists_[k];
    // The predicate both posts and decides on removal. It is called exactly once per entry, so no
    // listener is told twice.
    std::erase_if(list, [station](const platform_listener_s& entry) {
        // Tested before the unit, so an entry for another station stays even if its unit has gone.
        // Firing station 5 passes over an entry for 3 and takes those for 5 and -1.
        if (entry.station >= 0 && entry.station != station) return false;
        logic_unit_c* unit = entry.unit.get<logic_unit_c>();
        if (unit == nullptr) return true;
        auto* message = new msg_inpool_c(MSG_CUSTOM_EVENT, MSG_TO_TARGET);
        message->set_target(unit);
        message->set_source(unit);
        message->parameter = static_cast<std::uint32_t>(entry.value);
        // The message's first reference goes with the post, so nothing is released here.
        ModuleLogicServer_c::instance()->post_message(message);
        return entry.once;
    });
    return list.empty();
}

void platform_listeners_c::save(servlib::storage_folder_c& folder) const {
    for (int k = 0; k < kLists; ++k) {
        // A list whose units are all gone writes nothing: a kind folder
        // without records would read back as an empty list and be left out
        // of the next save.
        servlib::storage_folder_c* kind = nullptr;
        for (const platform_listener_s& entry : lists_[k]) {
            const logic_unit_c* unit = entry.unit.get<logic_unit_c>();
            if (unit == nullptr) continue;
            if (kind == nullptr) {
                kind = new servlib::storage_folder_c(std::to_string(k).c_str());
                folder.add(kind);
            }
            auto* record = new servlib::storage_folder_c();
            record->add(new servlib::storage_int_c("st", entry.station));
            record->add(new servlib::storage_int_c("ev", entry.value));
            record->add(new servlib::storage_uint_c("auns", entry.once ? 1u : 0u));
            record->add(new servlib::storage_str_c("sbs", unit->name()));
            kind->add(record);
        }
    }
}

void platform_listeners_c::load(const servlib::storage_folder_c& folder, const lu_storage_c* registry) {
    for (std::uint32_t i = 0; i < folder.count(); ++i) {
        const servlib::storage_item_base_c* child = folder.get(i);
        // The kind is checked first because the static_cast below does no check of its own.
        if (child->kind() != servlib::storage_kind_folder) continue;
        std::int32_t k = 0;
        if (!servlib::str_to_int(child->name().c_str(), k)) k = 0;
        if (k < 0 || k >= kLists) continue;
        const auto* records = static_cast<const servlib::storage_folder_c*>(child);
        for (std::uint32_t j = 0; j < records->count(); ++j) {
            const servlib::storage_item_base_c* item = records->get(j);
            if (item->kind() != servlib::storage_kind_folder) continue;
            const auto* record = static_cast<const servlib::storage_folder_c*>(item);
            // Appended directly and not through add: stored duplicates are kept, and the owner is
            // not told through added, so it has to ask contact_listened itself after loading.
            platform_listener_s& entry = lists_[k].emplace_back();
            entry.station = record->get_int("st", 0);
            entry.value = record->get_int("ev", 0);
            entry.once = record->get_uint("auns", 0) != 0;
            const servlib::storage_name_t name = record->get_str("sbs");
            // The true here, unlike the false used when loading messages, limits the search to
            // units that are not templates.
            if (registry != nullptr && name.length() != 0)
                entry.unit.set_target(registry->find_by_id(name.c_str(), true));
        }
    }
}
