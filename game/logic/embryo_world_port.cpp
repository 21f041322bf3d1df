/*
 * Carries out scenario requests on embryo records: switching on or off, aggression and shop
 * assortment. A request is stored in the record, and when the record belongs to the current
 * location its placed object is changed at once through the world port. The gauid links the two,
 * and it is set to 0 when the port no longer finds a fitting object under it.
 */
#include "game/logic/embryo_world_port.h"

#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_unit.h"

#include <cstring>

namespace {

// Map-object kinds the requests touch.
constexpr std::int32_t kKindArmy = 3;
constexpr std::int32_t kKindBox = 4;
constexpr std::int32_t kKindCastle = 5;
constexpr std::int32_t kKindCharacter = 6;
// The logic unit's flag of an aggressive castle or character.
constexpr std::uint32_t kUnitAggressive = 32;

// Whether the record's name is the current location's name followed by ".".
bool embryo_record_here(const embryo_world_record_s& record) {
    const char* here = g_core != nullptr && g_core->session ? g_core->session->current_location_name() : nullptr;
    if (here == nullptr || *here == '\0') return false;
    const std::size_t length = std::strlen(here);
    // With "town" as the location, "town.box" matches and "town2.box" fails on the "2". Equal
    // prefixes mean the name is at least that long, so reading the next character stays within it.
    return std::strncmp(record.name.c_str(), here, length) == 0 && record.name.c_str()[length] == '.';
}

bool castle_or_character(std::int32_t kind) { return kind == kKindCastle || kind == kKindCharacter; }

}  // namespace

void embryo_world_if_c::switch_state(embryo_world_record_s& record, bool off) {
    record.flags = off ? (record.flags | embryo_world_record_s::kSwitchedOff)
                       : (record.flags & ~embryo_world_record_s::kSwitchedOff);
    if (!embryo_record_here(record)) return;
    if (record.gauid == 0) {
        // The switch flag is already updated at this point, and generation is requested for either
        // value of off.
        if ((record.flags & embryo_world_record_s::kNoGeneration) == 0) generate_now(record);
        return;
    }
    std::int32_t kind = -1;
    logic_unit_c* unit = nullptr;
    if (logic_world_port().current_object(record.gauid, kind, unit) &&
        (kind == kKindArmy || kind == kKindBox || castle_or_character(kind)))
        logic_world_port().switch_current_object(record.gauid, off);
    else
        record.gauid = 0;
}

void embryo_world_if_c::set_aggressive(embryo_world_record_s& record, bool on) {
    record.flags = on ? (record.flags | embryo_world_record_s::kAggressive)
                      : (record.flags & ~embryo_world_record_s::kAggressive);
    // An unplaced record, or one of another location, keeps just the flag.
    if (record.gauid == 0 || !embryo_record_here(record)) return;
    std::int32_t kind = -1;
    logic_unit_c* unit = nullptr;
    if (!logic_world_port().current_object(record.gauid, kind, unit) || !castle_or_character(kind)) {
        record.gauid = 0;
        return;
    }
    if (unit != nullptr) unit->set_flags(kUnitAggressive, on);
}

void embryo_world_if_c::set_assortment(embryo_world_record_s& record, const char* shop_name,
                                       std::uint32_t refresh_flags) {
    if (record.gauid != 0 && embryo_record_here(record)) {
        std::int32_t kind = -1;
        logic_unit_c* unit = nullptr;
        if (!logic_world_port().current_object(record.gauid, kind, unit) || !castle_or_character(kind)) {
            record.gauid = 0;
            return;
        }
        // Applied now: the shop name is used once, the refresh flags stay.
        record.shop_name = shop_name != nullptr ? shop_name : "";
        record.refresh_flags = refresh_flags;
        // The shop name and flags must be in the record before this call, since they are not
        // passed to it.
        update_assortment(record, unit);
        record.shop_name = "";
        return;
    }
    // Nothing is placed here to restock, so the request waits in the record.
    record.shop_name = shop_name != nullptr ? shop_name : "";
    record.refresh_flags = refresh_flags;
}
