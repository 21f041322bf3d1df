/*
 * Carries out two scripted actions, one that puts a new map object beside the acting unit and one
 * that takes a unit away. Spawning builds the atom first, places it in the acting unit's location,
 * then clones a logic unit from a template and binds the two, and last registers and starts the
 * atom. Removal goes either through a message on the logic server or through the world port's
 * dying sequence. Both reach the map through action_world_port() and do nothing without a game UI.
 * The registration function at the end makes the two kinds creatable by the action table.
 */
#include "game/actions/spawn_actions.h"

#include "game/actions/action_ui.h"
#include "game/actions/action_world_port.h"

#include "game/scenario/scenario_port.h"

#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/logic/msg_inpool.h"

#include "engine/servlib/maths/random.h"

using servlib::storage_folder_c;

// ---- SPAWN_CLIENT ---------------------------------------------------------------------------

void logic_action_spawn_client_c::load(const storage_folder_c& folder) {
    luname = folder.get_str("luname");
    atom = folder.get_str("atom");
    scale = folder.get_str("scale");
    angle = folder.get_str("angle");
    anim = folder.get_str("anim");
    blend = folder.get_float("blend", 1.0f);
    // Bits above the low three are dropped here and again in save(), so a stored 13 is kept as 5.
    flags = folder.get_uint("flags", 0) & kStoredFlags;
    const servlib::storage_item_base_c* table = folder.find_item("vars");
    // An item named "vars" of another kind is skipped, which also makes the cast on the next line
    // valid.
    if (table != nullptr && table->kind() == servlib::storage_kind_folder)
        vars.load(*static_cast<const storage_folder_c*>(table));
}

std::unique_ptr<storage_folder_c> logic_action_spawn_client_c::save() const {
    auto folder = logic_action_c::save();
    folder->add(new servlib::storage_str_c("luname", luname));
    folder->add(new servlib::storage_str_c("atom", atom));
    folder->add(new servlib::storage_str_c("angle", angle));
    folder->add(new servlib::storage_str_c("scale", scale));
    folder->add(new servlib::storage_str_c("anim", anim));
    folder->add(new servlib::storage_float_c("blend", blend));
    folder->add(new servlib::storage_uint_c("flags", flags & kStoredFlags));
    auto* table = new storage_folder_c("vars");
    vars.save(*table);
    folder->add(table);
    return folder;
}

void logic_action_spawn_client_c::execute(la_execute_params_s& params) {
    game_ui_port_c* ui = action_game_ui();
    logic_unit_c* self = params.self;
    if (ui == nullptr || self == nullptr || g_core == nullptr) return;
    action_world_port_c& world = action_world_port();
    const char* location = self->location().c_str();
    // Nothing can be placed in a location that is not loaded, so a unit with no location or an
    // unloaded one ends the action before an atom is made.
    if (self->location().length() == 0 || !world.location_loaded(location)) return;
    const storage_folder_c* data = atom.length() != 0 ? g_core->find_atom_data(atom.c_str()) : nullptr;
    if (data == nullptr) {
        DAchtung("atom not found: %s", atom.c_str());
        return;
    }
    if (const client_c* client = world.create_atom(location, atom.c_str(), *data)) {
        // The scale is drawn before the angle.
        const float drawn_scale = servlib::random_float_from_spec(&g_core->random_state, scale, 0.0f);
        // Both draws take the same random state from the core, so swapping them would give other
        // results for the same state. The text is in degrees: a drawn 90 becomes about 1.5708
        // radians.
        const float yaw = servlib::random_float_from_spec(&g_core->random_state, angle, 0.0f) * kDegree;
        float position[4];
        for (int i = 0; i < 4; ++i) position[i] = self->position()[i];
        const client_c* self_client = action_unit_client(self);
        // The new atom takes over the inherited mark of the acting unit's own atom; a unit without
        // a client passes false.
        const bool inherited =
            self_client != nullptr && (world.atom_flags(*self_client) & action_world_port_c::kAtomInherited) != 0;
        servlib::storage_name_t name;
        // A refused atom ends the action here, before a logic unit is cloned or the client is
        // registered.
        if (!world.add_new_atom(*client, position, drawn_scale, yaw, inherited, &name)) {
            DAchtung("Atom not added to location! <%s>", name.c_str());
            return;
        }
        // The acting unit's own registry is preferred, with the session's as the fallback. If both
        // are null, model is null too, so the branch that uses registry below needs no test of its
        // own.
        lu_storage_c* registry = self->registry() != nullptr ? self->registry() : scenario_port().session_registry();
        const logic_unit_c* model = registry != nullptr ? registry->find_by_name(luname.c_str()) : nullptr;
        if (model == nullptr) {
            DAchtung("LOGIC_ACTION_SPAWN_CLIENT : Template logic unit not found: %s", luname.c_str());
        } else {
            if ((world.client_flags(*client) & action_world_port_c::kClientHero) != 0)
                DAchtung("%s", "Old hero detected!");
            // The client is attached first, then the action's variables are merged over those of
            // the template. If no unit comes back, the atom still goes on the map without one.
            if (logic_unit_c* unit = registry->create_dynamic_unit(*model, location, nullptr)) {
                world.attach_client(*unit, *client);
                unit->vars().merge(unit, vars);
                // "$spwn" of the new unit reads the spawner link.
                self->set_master(unit);
                unit->set_spawner(self);
                // Comes after the client, the variables and both links are set, so the traps are
                // polled on a finished unit.
                unit->poll_qchange_traps();
            }
        }
        // Reached with or without a logic unit: a missing template costs the object its unit, not
        // its place on the map.
        world.register_client(*client);
        world.start_atom(*client, blend, anim.c_str());
    }
    if (map_form_port_c* map = ui->get_map_form()) map->refresh_hero_panel();
}

// ---- SELFDESTRUCT ---------------------------------------------------------------------------

void logic_action_selfdestruct_c::load(const storage_folder_c& folder) { sdo = folder.get_int("sdo", 0); }

std::unique_ptr<storage_folder_c> logic_action_selfdestruct_c::save() const {
    auto folder = logic_action_c::save();
    folder->add(new servlib::storage_int_c("sdo", sdo));
    return folder;
}

void logic_action_selfdestruct_c::execute(la_execute_params_s& params) {
    if (action_game_ui() == nullptr) return;
    if (sdo == kRemoveMessage) {
        // The unit removes itself when the message is delivered.
        auto* message = new msg_inpool_c(MSG_REMOVING, MSG_TO_TARGET);
        // The target is preferred over the acting unit here, while the dying sequence below looks
        // at the acting unit alone.
        logic_unit_c* unit = params.target != nullptr ? params.target : params.self;
        if (unit != nullptr) message->set_target(unit);
        ModuleLogicServer_c::instance()->post_message(message);
        return;
    }
    if (sdo < 1 || sdo > 3) return;
    const client_c* client = action_unit_client(params.self);
    if (client == nullptr) return;
    action_world_port_c& world = action_world_port();
    const std::int32_t kind = world.client_atom_kind(*client);
    // Other atom kinds are left untouched, so a scripted dying sequence on them has no effect.
    if (kind != kAtomArmy && kind != kAtomNpc) return;
    world.start_dying(*client, sdo + 1);
}

void register_spawn_actions() {
    // Each factory returns an action with its default field values.
    logic_action_register_kind(logic_action_c::kind_spawn_client,
                               [] { return std::unique_ptr<logic_action_c>(new logic_action_spawn_client_c); });
    logic_action_register_kind(logic_action_c::kind_selfdestruct,
                               [] { return std::unique_ptr<logic_action_c>(new logic_action_selfdestruct_c); });
}
