/*
 * Makes boats in a location in two ways: from a saved descriptor, or new beside the hero. Both
 * create the atom, give it a location and a transform so that the free-place search can test its
 * shape, add it to the location, then bind a logic unit through bind_boat_unit, and only after
 * that set the number and start it. The order decides the clean-up: until add_atom succeeds the
 * atom is deleted directly, afterwards it leaves through remove_atom. The descriptor itself moves
 * between an atom record, its own fields and a save folder, and spawning writes the place found
 * back into its record.
 */
#include "game/atoms/boat_descriptor.h"

#include <cmath>
#include <vector>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/text/servlang.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_boat.h"
#include "game/atoms/client_automoved.h"
#include "game/atoms/client_hero.h"
#include "game/atoms/server_command.h"
#include "game/core/achtung.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/location/game_location.h"
#include "game/location/passfield.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"

namespace {

// A new boat's own unit: cloned from the atom's main "lutemplate", bound to
// its client and added to the server. An empty or unknown template, a failed
// clone or a refused add-client command take the atom out of the location
// again (the template cases and the command reported); false then. (The item
// effects a unit refreshes on binding are the hero's only: a boat has none.)
bool bind_boat_unit(game_location_c& location, atom_c& atom) {
    // On false the atom has already been taken out through remove_atom, so both callers just
    // return null and neither touch nor delete it.
    const servlib::storage_folder_c* main = atom.main_folder();
    const servlib::str_c lutemplate = main != nullptr ? main->get_str("lutemplate") : servlib::str_c();
    if (lutemplate.length() == 0) {
        DAchtung("boat spawn failed : Template logic unit not defined: %s", atom.name().c_str());
        location.remove_atom(&atom, true);
        return false;
    }
    // A location without an owner gives no unit storage; that ends in the same "not found" branch
    // as an unknown name, so units is never null past the model test.
    lu_storage_c* units = location.owner != nullptr ? location.owner->units() : nullptr;
    const logic_unit_c* model = units != nullptr ? units->find_by_name(lutemplate.c_str()) : nullptr;
    if (model == nullptr) {
        DAchtung("army embryo spawn failed : Template logic unit not found: %s", lutemplate.c_str());
        location.remove_atom(&atom, true);
        return false;
    }
    logic_unit_c* unit = units->create_dynamic_unit(*model, location.get_name().c_str(), nullptr);
    auto* client = dynamic_cast<client_c*>(atom.client());
    if (unit == nullptr || client == nullptr) {
        location.remove_atom(&atom, true);
        return false;
    }
    client->bind_unit(unit);
    unit->poll_qchange_traps();
    cmd_server_addclient_c add(client, &location, nullptr);
    // Without a server module the command is executed directly and its own result field read, so
    // both paths are judged by the same limit below.
    const std::int32_t result = ModuleLogicServer_c::existing() != nullptr
                                    ? ModuleLogicServer_c::existing()->execute_command(&add)
                                    : (add.execute(), add.result);
    // Runs before the result is tested, so a refused client has had this call too.
    client->on_logic_unit(unit);  // the map label
    // Results from 0 to 5 keep the boat; 6 and above count as a refusal.
    if (result >= 6) {
        Warning("client not added to server!");
        location.remove_atom(&atom, true);
        return false;
    }
    return true;
}

}  // namespace

// Each child is cloned, so the record shares nothing with the source folder. Don't pass this
// object's own record: it is cleared before the loop reads the folder. Number and location keep
// their old values.
void boat_descriptor_c::from_atom_record(const servlib::storage_folder_c& folder) {
    record.clear();
    for (std::uint32_t i = 0; i < folder.count(); ++i) record.add(folder.get(i)->clone());
    uid = record.get_uint("uid", 0);
}

// The record is copied before it is renamed to "i", the name load searches for, so the live record
// keeps its own name. The caller owns the returned folder.
std::unique_ptr<servlib::storage_folder_c> boat_descriptor_c::save() const {
    auto out = std::make_unique<servlib::storage_folder_c>();
    out->add(new servlib::storage_uint_c("o", uid));
    out->add(new servlib::storage_uint_c("u", number));
    out->add(new servlib::storage_str_c("l", servlib::storage_name_t(location.c_str())));
    auto* copy = new servlib::storage_folder_c(record);
    copy->set_name("i");
    out->add(copy);
    return out;
}

// A missing key passes, because load has a fallback for each; only a present key of another kind
// fails. The keys are tried in the order o, u, l, i and the first mismatch ends the check: with
// "u" and "l" both of the wrong kind, where becomes "u". It may be null.
bool boat_descriptor_c::check_folder(const servlib::storage_folder_c& folder, std::string* where) {
    struct {
        const char* key;
        std::uint32_t kind;
    } const items[] = {{"o", servlib::storage_kind_uint},
                       {"u", servlib::storage_kind_uint},
                       {"l", servlib::storage_kind_str},
                       {"i", servlib::storage_kind_folder}};
    for (const auto& item : items) {
        const servlib::storage_item_base_c* found = folder.find_item(item.key);
        if (found != nullptr && found->kind() != item.kind) {
            if (where != nullptr) *where = item.key;
            return false;
        }
    }
    return true;
}

// The uid comes from "o", not from the "uid" inside the record. Without an "i" folder the record
// stays empty, and spawn then returns null for want of a "tag".
void boat_descriptor_c::load(const servlib::storage_folder_c& folder) {
    uid = folder.get_uint("o", 0);
    number = folder.get_uint("u", 0);
    location = folder.get_str("l").c_str();
    record.clear();
    if (const servlib::storage_folder_c* i = folder.find_folder("i")) {
        record.copy_from(*i);
        record.set_name("i");
    }
}

atom_c* boat_descriptor_c::spawn(game_location_c* location) {
    if (location == nullptr || g_core == nullptr) return nullptr;
    // 1.-3. The atom of the record's class.
    const servlib::str_c tag = record.get_str("tag");
    if (tag.length() == 0) return nullptr;
    servlib::storage_folder_c* definition = g_core->find_atom_data(tag.c_str());
    if (definition == nullptr) return nullptr;
    const servlib::storage_folder_c* overrides = record.find_folder("ovs");
    atom_c* atom = atom_c::create(location, uid, tag, definition, overrides, nullptr, nullptr);
    if (atom == nullptr) return nullptr;
    auto* boat = dynamic_cast<atom_boat_c*>(atom);
    // 4. On a map: a boat, at a free place near its recorded one.
    if ((location->flags & LOCATION_ARENA) == 0) {
        // Only a map insists on a boat. On an arena the pointer may stay null, which is why the
        // number is set under a test further down.
        if (boat == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
        float pos[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        record.get_binary16("pos", pos);
        if (passfield_c* field = location->landscape().passfield()) {
            passfield_position_s near;
            near.x = pos[0], near.y = pos[1], near.z = pos[2];
            // The search starts from the boat: it stands at its recorded
            // place for it (add_atom places it again).
            atom->set_location(location);
            atom->read_transform_params(record);
            const passfield_position_s free = field->find_free_point_near(near, *atom);
            // Only x and z move to the free place; the height and the fourth float stay as read.
            pos[0] = free.x, pos[2] = free.z;
        }
        // This changes the descriptor's own record, so a later save holds the new place, even if
        // adding the atom fails below. Without a passfield the values go back as they were read.
        record.put(new servlib::storage_file_c("pos", pos, 16));
    }
    // 5.
    if (!location->add_atom(atom, &record)) {
        // The location did not take the atom, so it is still ours to delete.
        delete atom;
        return nullptr;
    }
    // 6., 7.
    if (!bind_boat_unit(*location, *atom)) return nullptr;
    // 8.
    const servlib::wstr_c hint = record.get_wstr("txth");
    const servlib::wstr_c message = record.get_wstr("txtm");
    // An empty text is not set, so the atom keeps what it had.
    if (hint.length() != 0) atom->set_infobox_hint(servlib::make_label_tag(hint));
    if (message.length() != 0) atom->set_infobox_msgbox(servlib::make_label_tag(message));
    // 9., 10.
    if (boat != nullptr) boat->number = number;
    atom->start(0);
    atom->spawn_show_hide_fx(true);
    return atom;
}

atom_boat_c* spawn_hero_boat(game_location_c& location, client_hero_c& hero,
                             const std::function<std::uint32_t()>& owner_id) {
    if ((location.flags & LOCATION_ARENA) != 0 || (hero.flags & CLIENT_ABOARD) != 0 || g_core == nullptr)
        return nullptr;
    const char* tag = "boat_heroship01.atom";
    servlib::storage_folder_c* definition = g_core->find_atom_data(tag);
    if (definition == nullptr) {
        // The fallback also replaces tag, because the atom must be created under the name its
        // definition was found by.
        tag = g_core->boat_atom_name.c_str();
        definition = g_core->find_atom_data(tag);
    }
    if (definition == nullptr) return nullptr;
    atom_c* atom = atom_c::create(&location, location.new_uid(), servlib::str_c(tag), definition, nullptr, nullptr,
                                  nullptr);
    if (atom == nullptr) return nullptr;
    auto* boat = dynamic_cast<atom_boat_c*>(atom);
    if (boat == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    // The free place nearest the hero, tested with the boat as it will
    // stand (its scale widens its shape).
    const float hx = hero.position[0], hy = hero.position[1], hz = hero.position[2];
    const servlib::storage_folder_c* main = atom->main_folder();
    const servlib::storage_item_base_c* spawnscale = main != nullptr ? main->find_item("spawnscale") : nullptr;
    servlib::storage_folder_c placement("spawn");
    float pos[4] = {hx, hy, hz, 1.0f};
    placement.add_binary16("pos", pos);
    placement.add(new servlib::storage_float_c("scale", spawnscale != nullptr ? spawnscale->get_float() : 1.0f));
    // The search below tests the atom itself, so location, position and scale must be set first.
    atom->set_location(&location);
    atom->read_transform_params(placement);
    passfield_c* field = location.landscape().passfield();
    passfield_point_s place{};
    if (field == nullptr || !field->find_nearest_free_point({hx, hz}, 10.0f, *atom, place)) {
        // Nothing has been added to the location yet, so a plain delete is enough.
        delete atom;
        return nullptr;
    }
    // Facing the hero: atan2 of the plane's two differences (x first), a
    // quarter turn on.
    pos[0] = place.x, pos[2] = place.z;
    placement.put(new servlib::storage_file_c("pos", pos, 16));
    // With the hero at x 0, z 0 and the boat at x 3, z 0 the differences are -3 and 0, atan2 gives
    // minus a quarter turn and the sum is 0. With the boat at x 0, z -4 they are 0 and 4, and the
    // angle is the quarter turn alone.
    placement.add(new servlib::storage_float_c("angz", std::atan2(hx - place.x, hz - place.z) + 1.5707963705062866f));
    if (!location.add_atom(atom, &placement)) {
        delete atom;
        return nullptr;
    }
    if (!bind_boat_unit(location, *atom)) return nullptr;
    // An empty callback gives owner 0, and the sweep below then matches the other boats whose
    // number is 0.
    const std::uint32_t owner = owner_id ? owner_id() : 0;
    boat->number = owner;
    atom->start(0);
    atom->spawn_show_hide_fx(true);
    // The hero owns one boat: the others of this owner go.
    std::vector<atom_c*> others;
    // Matches are collected first, because removing an atom during the walk could break the
    // kind_next chain being followed. The static cast relies on this list holding boats only.
    for (atom_c* other = location.atom_list_head(ATOM_KIND_BOAT); other != nullptr;
         other = other->kind_next)
        if (other != atom && static_cast<atom_boat_c*>(other)->number == owner) others.push_back(other);
    for (atom_c* other : others) {
        other->deactivate(ATOM_REASON_MASK);
        if ((location.flags & LOCATION_DESTROYING) == 0) location.remove_atom(other, true);
    }
    return boat;
}
