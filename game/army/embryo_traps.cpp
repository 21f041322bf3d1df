// Traps of the objects embryos placed: a unit made for such an object takes
// the traps of the location's own record of it (else its template's), when
// it is restored lazily and when a saved game is read back.
#include "game/army/embryo_records.h"
#include "game/army/embryo_world.h"

#include "game/atoms/atom.h"
#include "game/atoms/client.h"
#include "game/core/achtung.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/location/game_location.h"
#include "game/location/location_map.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/logic/unit_traps.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

// The registry a unit's template is looked up in: its own, else the global.
const lu_storage_c* embryo_traps_registry(const logic_unit_c& unit) {
    return unit.registry() != nullptr ? unit.registry() : lu_storage_c::global();
}

// Location tags are kept lower-case; location names need not be.
bool embryo_traps_same_location(const char* tag, const char* name) {
    for (; *tag != 0 && *name != 0; ++tag, ++name)
        if (std::tolower(static_cast<unsigned char>(*tag)) != std::tolower(static_cast<unsigned char>(*name)))
            return false;
    return *tag == *name;
}

}  // namespace

bool embryo_copy_traps_to_unit(const trap_c::list_t* location_traps, logic_unit_c& unit) {
    const lu_storage_c* registry = embryo_traps_registry(unit);
    if (location_traps != nullptr) {
        embryo_spawn_copy_traps(*location_traps, unit, registry);
    } else {
        std::string base(unit.name().c_str());
        base = base.substr(0, base.find('@'));
        const logic_unit_c* model = registry != nullptr ? registry->find_by_name(base.c_str()) : nullptr;
        if (model == nullptr) return false;
        servlib::storage_folder_c scratch("traps");
        if (model->traps() != nullptr) unit_traps_port().save(*model->traps(), scratch);
        unit.set_traps(unit_traps_port().load(unit, scratch, nullptr));
        unit.include_traps(model->registry());
        unit.set_flags(unit.flags() | logic_unit_c::kTrapsRestored);
    }
    unit.poll_qchange_traps();
    return true;
}

void embryo_location_apply_traps(const embryo_location_record_s& list, game_location_c& location) {
    ModuleLogicServer_c* server = ModuleLogicServer_c::existing();
    if (server == nullptr) return;
    for (const auto& own : list.records) {
        if ((own->flags & army_embryo_record_s::kTakesPart) == 0) continue;
        const embryo_world_record_s* record =
            server->find_location_embryo(location.name.c_str(), own->name.c_str());
        if (record == nullptr || record->gauid == 0) continue;
        atom_c* atom = location.find_atom(record->gauid);
        client_c* client = atom != nullptr && atom->client() != nullptr ? atom->client()->as_client() : nullptr;
        if (client == nullptr || client->unit == nullptr) continue;
        embryo_copy_traps_to_unit(own->traps.get(), *client->unit);
    }
}

bool army_embryo_world_c::restore_unit(embryo_world_record_s& record, logic_unit_c& unit) {
    game_location_c* location = g_core != nullptr && g_core->session ? g_core->session->current_location() : nullptr;
    // The location's own records are read only for the location in play.
    const trap_c::list_t* traps = nullptr;
    if (location != nullptr && embryo_traps_same_location(unit.location().c_str(), location->name.c_str()))
        traps = embryo_location_find_traps(record, *location);
    return embryo_copy_traps_to_unit(traps, unit);
}

void army_embryo_world_c::rebind_current_location() {
    game_location_c* location = g_core != nullptr && g_core->session ? g_core->session->current_location() : nullptr;
    if (location == nullptr || (location->flags & LOCATION_ARENA) != 0) return;
    if (dynamic_cast<game_location_map_c*>(location) == nullptr)
        FatalError("NULL pointer conversion: %s:%i", "logic/logicserver", __LINE__);
    if (const auto* list = dynamic_cast<const army_location_embryos_c*>(location->embryos.get()))
        embryo_location_apply_traps(list->list, *location);
}
