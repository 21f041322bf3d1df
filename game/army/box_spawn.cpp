// A box's map object: the atom of the record's label (or the world
// record's), its logic unit cloned from the atom's template, the location's
// traps for the record, the spawn point's variables and the record's
// content; buried boxes ("btr") join the location's unit list and carry
// their dig item.
#include "game/army/box_content.h"
#include "game/army/embryo_box.h"
#include "game/army/embryo_world.h"
#include "game/army/item_builder.h"

#include "game/atoms/atom.h"
#include "game/atoms/atom_box.h"
#include "game/atoms/client.h"
#include "game/atoms/minimap_mark.h"
#include "game/core/achtung.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/location/game_location.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lu_storage.h"

#include "engine/servlib/storage/storage.h"

#include <algorithm>
#include <cstring>
#include <string>

using servlib::storage_folder_c;

namespace {

// The core's flag for a buried box being spawned: set for the spawn,
// cleared on every way out.
class box_buried_scope_c {
public:
    explicit box_buried_scope_c(bool buried) {
        if (g_core == nullptr) return;
        if (buried)
            g_core->interaction_flags |= CORE_INTERACTION_BOX_SPAWN;
        else
            g_core->interaction_flags &= ~CORE_INTERACTION_BOX_SPAWN;
    }
    ~box_buried_scope_c() {
        if (g_core != nullptr) g_core->interaction_flags &= ~CORE_INTERACTION_BOX_SPAWN;
    }
    box_buried_scope_c(const box_buried_scope_c&) = delete;
    box_buried_scope_c& operator=(const box_buried_scope_c&) = delete;
};

}  // namespace

void box_fill_unit(embpg_base_pregen_s& record, const embryo_box_c& box, atom_c* atom, logic_unit_c& unit) {
    if (auto* common = dynamic_cast<embpg_bcommon_pregen_s*>(&record)) {
        common->write_taken(&unit);
        const item_builder_c* item = common->item;
        // The object shows the item's map texts (templates applied, labels
        // expanded), not the label names its definition gives.
        const item_builder_c::text_t* hint_text = item != nullptr ? item->map_hint_text() : nullptr;
        const item_builder_c::text_t* info_text = item != nullptr ? item->map_info_text() : nullptr;
        if (atom != nullptr && (hint_text != nullptr || info_text != nullptr)) {
            const servlib::wstr_c hint = hint_text != nullptr ? *hint_text : servlib::wstr_c();
            const servlib::wstr_c info = info_text != nullptr ? *info_text : servlib::wstr_c();
            atom->infobox_update(hint, info);  // made when the object has none
        }
        common->write_messages(box, &unit);
        return;
    }
    if (auto* deferred = dynamic_cast<embpg_box_ondemand_s*>(&record)) {
        storage_folder_c* temp = unit.lock_temp_folder();
        if (temp != nullptr) {
            temp->remove_all("embdiff");
            temp->remove_all("embox");
            temp->add(new servlib::storage_uint_c("embdiff", deferred->difficulty));
            auto* copy = new storage_folder_c(deferred->definition);
            copy->set_name("embox");
            temp->add(copy);
        }
        unit.unlock_temp_folder();
        return;
    }
    if (auto* units = dynamic_cast<embpg_units_s*>(&record)) {
        units->write_taken(&unit);
        units->write_messages(box, &unit);
        return;
    }
    if (dynamic_cast<embpg_empty_s*>(&record) != nullptr) {
        box_unit_set_wstr(unit, "taken", box_config_label(u"taken_empty"));
        box_unit_set_wstr(unit, "template", u"taken_empty");
        record.write_messages(box, &unit);
    }
}

namespace {

client_c* box_record_spawn(embpg_base_pregen_s& record, army_embryo_record_s& world_record, const embryo_box_c& box,
                           game_location_c& location, embryo_instance_s& point) {
    if (auto* common = dynamic_cast<embpg_bcommon_pregen_s*>(&record); common != nullptr && common->item == nullptr)
        return nullptr;
    const std::string atom_name = !record.label.empty() ? record.label : std::string(world_record.aa.c_str());
    storage_folder_c* definition = g_core != nullptr ? g_core->find_atom_data(atom_name.c_str()) : nullptr;
    if (definition == nullptr) {
        DAchtung("atom [%s] not found for embryo [%s]", atom_name.c_str(), world_record.name.c_str());
        return nullptr;
    }
    if (point.uid == 0)
        point.uid = location.new_uid();
    else
        location.reserve_uid(point.uid);
    atom_c* atom = atom_c::create(&location, point.uid, servlib::str_c(atom_name.c_str()), definition,
                                  &world_record.aov, nullptr, nullptr);
    if (atom == nullptr) return nullptr;
    // A buried box keeps out of the world's passability until dug up.
    if (g_core != nullptr && (g_core->interaction_flags & CORE_INTERACTION_BOX_SPAWN) != 0) atom->flags &= ~1u;

    const storage_folder_c placement = embryo_spawn_placement(*atom, point);
    if ((location.flags & LOCATION_ARENA) != 0) atom->flags |= 0x10000u;

    const std::string template_name = embryo_spawn_template_name(*atom);
    if (template_name.empty()) {
        DAchtung("box embryo spawn failed : Template logic unit not defined in atom: %s", atom_name.c_str());
        delete atom;
        return nullptr;
    }
    if (!location.add_atom(atom, &placement)) {
        GAchtung("Atom not added to location! <%s>", atom_name.c_str());
        delete atom;
        return nullptr;
    }
    lu_storage_c* registry = g_core != nullptr && g_core->session ? g_core->session->units() : nullptr;
    const logic_unit_c* model = registry != nullptr ? registry->find_by_name(template_name.c_str()) : nullptr;
    logic_unit_c* unit = model != nullptr ? registry->create_dynamic_unit(*model, location.name.c_str(), nullptr) : nullptr;
    if (unit == nullptr) {
        DAchtung("box embryo spawn failed : Template logic unit not found: %s", template_name.c_str());
        location.remove_atom(atom, true);
        return nullptr;
    }
    if (const trap_c::list_t* traps = embryo_location_find_traps(world_record, location))
        embryo_spawn_copy_traps(*traps, *unit, registry);
    client_c* client = atom->client() != nullptr ? atom->client()->as_client() : nullptr;
    if (client != nullptr) {
        // The box's client stands at the spawn point, so that its bound unit
        // (placed where its client stands) is found there: a buried box is
        // searched for by its unit's position.
        std::copy(std::begin(point.position), std::begin(point.position) + 3, client->position);
        client->angle = point.angle;
        unit->attach_client(client);
    }
    unit->vars().merge(unit, point.variables);
    unit->poll_qchange_traps();
    box_fill_unit(record, box, atom, *unit);
    atom->start(0);
    return client;
}

}  // namespace

client_c* embryo_box_c::spawn(embryo_world_record_s& world_record, pregen_c* pregen, game_location_c& location,
                              embryo_instance_s& point) {
    client_c* client = nullptr;
    {
        box_buried_scope_c buried((flags & kBuried) != 0);
        auto* record = dynamic_cast<embpg_base_pregen_s*>(pregen);
        if (record == nullptr) FatalError("NULL pointer conversion: %s:%i", "embryo_box", __LINE__);
        client = box_record_spawn(*record, static_cast<army_embryo_record_s&>(world_record), *this, location, point);
    }
    if (client == nullptr) return nullptr;
    logic_unit_c* unit = client->unit;
    const bool buried = (flags & kBuried) != 0 && unit != nullptr;
    if (buried) {
        unit->set_flags(8, true);
        unit->set_flags(16, (flags & kCbg) != 0);
        location.add_box(unit, true);
        if (!digi.empty() && (flags & kCbg) == 0) box_unit_set_str(*unit, "digitem", digi);
    }
    if ((world_record.flags & embryo_world_record_s::kSwitchedOff) != 0) {
        if (client->atom != nullptr) client->atom->set_offline(true);
        return client;
    }
    if (!buried) {
        auto* box = dynamic_cast<atom_box_c*>(client->atom);
        if (box == nullptr) FatalError("NULL pointer conversion: %s:%i", "embryo_box", __LINE__);
        // The mark setter ignores an empty size: the box's mark is an item
        // of item size, as the box atom gives it itself.
        box->set_mark_class("ITEM", "ITEM");
    }
    return client;
}

void embryo_box_c::bind_spawn_point(embryo_world_record_s&, pregen_c*, embryo_instance_s& point) {
    if ((flags & kBuried) == 0 || digi.empty() || (flags & kCbg) != 0) return;
    const logic_var_c* map = point.variables.find("map");
    if (map == nullptr || map->value() == nullptr) return;
    ModuleLogicServer_c* server = ModuleLogicServer_c::existing();
    server_session_data_c* data = server != nullptr ? server->session_data() : nullptr;
    if (data != nullptr) data->set_map_init(digi.c_str(), map->value()->get_str().c_str());
}
