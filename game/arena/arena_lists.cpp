#include "game/arena/arena_lists.h"

#include "engine/servlib/storage/storage.h"
#include "game/atoms/client.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/logic/msg_inpool.h"

namespace arena_lists_impl {

bool fights(logic_unit_c& unit, std::uint32_t uid) {
    const servlib::storage_item_base_c* value = unit.get_temp_value("fhuid");
    return value != nullptr && value->kind() != servlib::storage_kind_folder && value->get_uint() == uid;
}

// A unit bound to a map object whose client is flagged 0x400 does not
// count as the fighting unit.
bool excluded(const logic_unit_c& unit) {
    if ((unit.flags() & logic_unit_c::kBound) == 0) return false;
    const client_c* client = unit.client();
    return client != nullptr && (client->flags & 0x400u) != 0;
}

bool find(const lu_storage_c* units, std::uint32_t uid, logic_unit_c*& out, bool drop_item) {
    if (units == nullptr) return false;
    for (std::uint32_t i = 0; i < units->count(); ++i) {
        logic_unit_c* unit = units->at(i);
        if (unit == nullptr || !fights(*unit, uid)) continue;
        if (drop_item) unit->remove_temp_value("item_id");
        if (excluded(*unit)) continue;
        out = unit;
        return true;
    }
    return false;
}

}  // namespace arena_lists_impl

bool lu_array_find_by_fhuid(const lu_storage_c* units, std::uint32_t uid, logic_unit_c*& out) {
    return arena_lists_impl::find(units, uid, out, false);
}

bool lu_array_find_by_fhuid_drop_item(const lu_storage_c* units, std::uint32_t uid, logic_unit_c*& out) {
    return arena_lists_impl::find(units, uid, out, true);
}

void lu_array_post_by_fhuid(const lu_storage_c* units, std::uint32_t uid, const arena_poster_s& poster) {
    if (units == nullptr) return;
    for (std::uint32_t i = 0; i < units->count(); ++i)
        if (logic_unit_c* unit = units->at(i); unit != nullptr && arena_lists_impl::fights(*unit, uid))
            post_message_to_unit(poster, unit);
}

bool post_message_to_unit(const arena_poster_s& poster, logic_unit_c* unit) {
    auto* message = new msg_inpool_c(poster.id, MSG_TO_TARGET);
    message->set_target(unit);
    message->set_source(poster.source);
    ModuleLogicServer_c::instance()->post_message(message);
    return true;
}
