/*
 * Turns a stored selector text into a logic unit, and reads and writes that text. Texts starting
 * with $ are fixed words answered from the context or the scenario port; others are looked up in a
 * unit registry, first by id, then by name. A null result has two meanings, so callers must look
 * at single as well.
 */
#include "game/scenario/luselected.h"

#include "game/scenario/scenario_port.h"

#include "game/core/achtung.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"

#include <cstring>

const servlib::storage_folder_c* scenario_folder_cast(const servlib::storage_item_base_c* item, const char* source,
                                                      int line) {
    // Null passes through, so an absent item is not an error, while an item of another kind is
    // fatal.
    if (item == nullptr) return nullptr;
    if (item->kind() != servlib::storage_kind_folder) FatalError("NULL pointer conversion: %s:%i", source, line);
    return static_cast<const servlib::storage_folder_c*>(item);
}

// Only $all turns single false; with single true, null means that no unit was found.
logic_unit_c* luselected_s::get_lu(bool* single, const condition_ctx_s& context) const {
    *single = true;
    const char* t = text.c_str();
    scenario_port_c& port = scenario_port();
    if (t[0] == '$') {
        if (std::strcmp(t, "$self") == 0) return context.self;
        if (std::strcmp(t, "$send") == 0) return context.sender;
        if (std::strcmp(t, "$hero") == 0) return port.hero_unit();
        if (std::strcmp(t, "$all") == 0) {
            *single = false;
            return nullptr;
        }
        if (std::strcmp(t, "$spwn") == 0) return context.self != nullptr ? context.self->spawner_unit() : nullptr;
        if (std::strcmp(t, "$tz") == 0) {
            if (port.location_is_arena()) {
                DAchtung("%s", "[luselected_s::get_lu] No trigger zones in arenas");
                return nullptr;
            }
            if (context.self == nullptr) {
                DAchtung("%s", "[luselected_s::get_lu] No owner");
                return nullptr;
            }
            return port.trigger_zone_unit(*context.self);
        }
        // For $bye$gate the port is asked for gate. The message depends on found, so a null unit
        // with found set is returned silently.
        if (std::strncmp(t, "$bye$", 5) == 0) {
            bool found = false;
            logic_unit_c* unit = port.embryo_unit(t + 5, &found);
            if (!found) DAchtung("can't find embryo: %s", t + 5);
            return unit;
        }
        return nullptr;
    }
    lu_storage_c* registry = port.session_registry();
    logic_unit_c* unit = registry != nullptr ? registry->find_by_id(t, false) : nullptr;
    if (unit == nullptr) {
        // The global registry is used only when there is no session registry, and then by name
        // alone.
        if (registry != nullptr)
            unit = registry->find_by_name(t);
        else if (lu_storage_c* global = lu_storage_c::global())
            unit = global->find_by_name(t);
    }
    if (unit == nullptr) DAchtung("can't find logic unit: %s", t);
    return unit;
}

void luselected_s::load(const servlib::storage_item_base_c* item) {
    text = item != nullptr ? item->get_str() : servlib::storage_name_t("$self");
}

void luselected_s::save(servlib::storage_folder_c& folder, const char* key) const {
    folder.add(new servlib::storage_str_c(key, text));
}
