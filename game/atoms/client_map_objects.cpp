/*
 * Drives armies, characters, boxes, castles and multistate objects on the map through the hooks of
 * their base clients. Each frame, armies and characters pass one shared step that walks them or
 * ends their segment, and then track interactions; an army also checks whether its unit still has
 * stacks. Engaging an army stores its motion, which saving swaps in briefly and releasing puts
 * back. Boxes and castles share one collision suspension, held partly in client flags and partly
 * in the atom's shape flag, and packed into one saved word. Binding a unit refreshes an object's
 * look, texts or map label.
 */
#include "game/atoms/client_map_objects.h"

#include <cmath>
#include <string>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/storage.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_army.h"
#include "game/atoms/atom_box.h"
#include "game/atoms/atom_npc.h"
#include "game/core/module_core.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/msg_inpool.h"

namespace {

constexpr std::uint32_t kMapObjectArmyKind = 3;
constexpr std::uint32_t kMapObjectNpcKind = 6;
// The unit flag of a box that has been emptied (shown open when bound).
constexpr std::uint32_t kMapObjectBoxEmptied = 0x4;
constexpr float kMapObjectPi = 3.14159265358979323846f;
// The turning speed of an army toward the hero and back (radians a second).
constexpr float kMapObjectEngageTurn = -8.3f;

// "cafl" bits and the client flags they keep.
struct box_packed_flag_s {
    std::uint32_t packed;
    std::uint32_t flag;
};
// Saving and loading both walk this table, so the two directions cannot drift apart. The saved
// bits differ from the runtime ones: 0x8000 in the client's flags is stored as 0x2. Changing a
// packed value changes how existing saves are read.
constexpr box_packed_flag_s kBoxPackedFlags[] = {
    {0x2, CLIENT_BOX_KEPT_SHAPE_ACTIVE},
    {0x4, CLIENT_BOX_KEPT_DISABLED},
    {0x8, CLIENT_BOX_COLLISIONS_OFF},
    {0x40, CLIENT_DISABLED},
};
// Kept out of the table because it mirrors a flag of the atom, not of the client.
constexpr std::uint32_t kBoxPackedShapeActive = 0x20;

// The caller passes its own line so that the fatal message points at the failing update rather
// than at this helper.
void map_object_require_kind(const atom_c* atom, std::uint32_t kind, int line) {
    if (atom == nullptr || atom->kind() != kind) FatalError("NULL pointer conversion: %s:%i", __FILE__, line);
}

// An army or a character whose logic is switched off stands: it ends its
// segment every frame instead of walking.
bool map_object_standing(atom_c* atom) {
    // An atom that is not a map actor fails the cast and counts as not standing, so it walks.
    auto* actor = dynamic_cast<atom_map_actor_c*>(atom);
    return actor != nullptr && (actor->state & SPECIAL_LOGIC_OFF) != 0;
}

// The walking step of an army or a character, or the end of its segment
// while it stands.
void map_object_walk_or_stand(client_automoved_c& client, float dt) {
    // The qualified call bypasses virtual dispatch. A plain client.update(dt) would enter the
    // army's or character's own update again and recurse without end.
    if (map_object_standing(client.atom))
        client.finish_segment(0, false);
    else
        client.client_automoved_c::update(dt);
}

}  // namespace

// One of the four bits is enough; without a core the answer is false.
bool hero_interaction_mode() {
    return g_core != nullptr && (g_core->flags & (0x20000u | 0x4000000u | 0x8000000u | 0x100u)) != 0;
}

// ---- armies ------------------------------------------------------------------------------

client_army_c::client_army_c(atom_c* atom_in) : client_automoved_c(atom_in) {}
client_army_c::client_army_c() = default;
client_army_c::~client_army_c() = default;

// The motion is captured before the turn starts, so that the turn is not part of what release
// restores. Without a core the army still counts as engaged but does not turn.
void client_army_c::engage() {
    if (saved_motion == nullptr) saved_motion = std::make_unique<client_motion_s>();
    get_motion_state(*saved_motion, true);
    if (g_core == nullptr) return;
    const float dx = g_core->hero_spot[0] - position[0];
    const float dz = g_core->hero_spot[2] - position[2];
    // atan2 plus pi lies in 0 to 2 pi, and values above pi are wrapped back. With the hero
    // straight along +x, atan2 gives pi/2, the sum is 3 pi/2 and the result is -pi/2; straight
    // along +z the result stays pi.
    float direction = std::atan2(dx, dz) + kMapObjectPi;
    if (direction > kMapObjectPi) direction -= 2.0f * kMapObjectPi;
    turn_to(direction, kMapObjectEngageTurn);
}

// Does nothing unless engaged. Dropping the stored motion is what ends the engaged state, so it
// comes after the restore.
void client_army_c::release() {
    if (saved_motion == nullptr) return;
    set_motion_state(*saved_motion, true);
    saved_motion.reset();
}

bool client_army_c::save(servlib::storage_folder_c* pfd, servlib::storage_folder_c* parent,
                         servlib::storage_folder_c& folder, std::uint32_t full) {
    if (saved_motion == nullptr) return client_automoved_c::save(pfd, parent, folder, full);
    // The save holds the motion from before the engagement; the current one
    // is put back on every path.
    client_motion_s current;
    get_motion_state(current, false);
    // The turning bit, speed and distance are noted apart from the motion swap and written back
    // last, so a save in the middle of a turn leaves them as they were. The stored motion stays in
    // place and the army remains engaged.
    const std::uint32_t turning = flags & CLIENT_TURNING;
    set_motion_state(*saved_motion, false);
    const bool ok = client_automoved_c::save(pfd, parent, folder, full);
    set_motion_state(current, false);
    speed = current.speed;
    distance = current.distance;
    flags = (flags & ~CLIENT_TURNING) | turning;
    return ok;
}

void client_army_c::update(float dt) {
    map_object_require_kind(atom, kMapObjectArmyKind, __LINE__);
    map_object_walk_or_stand(*this, dt);
    if (!hero_interaction_mode()) track_interactions();
    // An army left without stacks asks its unit to remove it; a unit whose
    // traps are pending or expanded, or that is already dead, is not asked.
    logic_unit_c* bound = unit;
    if (bound == nullptr) return;
    constexpr std::uint32_t kKeep =
        logic_unit_c::kTrapsPending | logic_unit_c::kTrapsRestored | logic_unit_c::kRemoved;
    // Tested on each update, so the request is posted again for as long as the unit stays bound,
    // empty and free of these flags.
    if ((bound->flags() & kKeep) != 0 || bound->has_units(true)) return;
    ModuleLogicServer_c* server = ModuleLogicServer_c::instance();
    if (server == nullptr) return;
    auto* message = new msg_inpool_c(CLIENT_MSG_REMOVE_UNIT, MSG_TO_TARGET);
    message->set_source(bound);
    message->set_target(bound);
    server->post_message(message);
}

// ---- characters --------------------------------------------------------------------------

client_npc_c::client_npc_c(atom_c* atom_in) : client_automoved_c(atom_in) {}
client_npc_c::client_npc_c() = default;

// Characters without the map icon flag, or whose atom is of another kind, are passed over
// silently, unlike in update, where a wrong kind is fatal.
void client_npc_c::on_logic_unit(logic_unit_c* bound) {
    if (bound != nullptr && atom != nullptr && atom->kind() == kMapObjectNpcKind &&
        (atom->flags & ATOM_NPC_MAP_ICON) != 0)
        bound->refresh_atom_texts();
}

void client_npc_c::update(float dt) {
    map_object_require_kind(atom, kMapObjectNpcKind, __LINE__);
    map_object_walk_or_stand(*this, dt);
    track_interactions();
}

// ---- boxes and castles ---------------------------------------------------------------------

client_box_c::client_box_c(atom_c* atom_in) : client_c(atom_in) {}
client_box_c::client_box_c() = default;

// A missing definition, a missing "main" or a zero value clears the flag, so a repeated init
// leaves no old setting behind.
void client_box_c::init(const servlib::storage_folder_c* definition) {
    client_c::init(definition);
    const servlib::storage_folder_c* main = definition != nullptr ? definition->find_folder("main") : nullptr;
    if (main != nullptr && main->get_int("selfdestruct", 0) != 0)
        flags |= CLIENT_BOX_SELF_DESTRUCT;
    else
        flags &= ~CLIENT_BOX_SELF_DESTRUCT;
}

void client_box_c::on_logic_unit(logic_unit_c* bound) {
    // A box whose unit is marked emptied shows itself open.
    if (bound == nullptr || !bound->test_flags(kMapObjectBoxEmptied)) return;
    // The cast is checked only once the unit is known to be emptied; for other units the atom's
    // class does not matter.
    auto* box = dynamic_cast<atom_box_c*>(atom);
    if (box == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    if (!box->play_animation("empty", false, false)) box->play_animation("finish", false, false);
}

// Switching off records the shape and disabled states before overwriting them, and switching on
// restores from those records. Calls should therefore alternate: a second switch-off would record
// the suspended state itself.
void client_box_c::set_collision_active(bool on) {
    if (!on) {
        if (atom != nullptr && (atom->flags & COLSHAPE_ACTIVE) != 0)
            flags |= CLIENT_BOX_KEPT_SHAPE_ACTIVE;
        else
            flags &= ~CLIENT_BOX_KEPT_SHAPE_ACTIVE;
        if ((flags & CLIENT_DISABLED) != 0)
            flags |= CLIENT_BOX_KEPT_DISABLED;
        else
            flags &= ~CLIENT_BOX_KEPT_DISABLED;
        if (atom != nullptr) {
            atom->unregister();
            atom->flags &= ~COLSHAPE_ACTIVE;
        }
        flags |= CLIENT_BOX_COLLISIONS_OFF;
        flags |= CLIENT_DISABLED;
        return;
    }
    if (atom != nullptr) {
        // The shape becomes active again only if it was active before and the atom still has a
        // ground shape; otherwise the atom is unregistered.
        if ((flags & CLIENT_BOX_KEPT_SHAPE_ACTIVE) != 0 && atom->ground() != nullptr) {
            atom->flags |= COLSHAPE_ACTIVE;
        } else {
            atom->unregister();
            atom->flags &= ~COLSHAPE_ACTIVE;
        }
    }
    if ((flags & CLIENT_BOX_KEPT_DISABLED) != 0)
        flags |= CLIENT_DISABLED;
    else
        flags &= ~CLIENT_DISABLED;
    if (atom != nullptr) atom->update_transform(atom->scale(), atom->angle_z());
    flags &= ~CLIENT_BOX_COLLISIONS_OFF;
}

// A box that was active and enabled before its suspension saves 0x2 + 0x8 + 0x40 = 0x4a; 0x20 is
// absent because suspending cleared the atom's shape flag.
bool client_box_c::save(servlib::storage_folder_c* pfd, servlib::storage_folder_c* parent,
                        servlib::storage_folder_c& folder, std::uint32_t full) {
    if (!client_c::save(pfd, parent, folder, full)) return false;
    std::uint32_t packed = 0;
    for (const box_packed_flag_s& f : kBoxPackedFlags)
        if ((flags & f.flag) != 0) packed |= f.packed;
    if (atom != nullptr && (atom->flags & COLSHAPE_ACTIVE) != 0) packed |= kBoxPackedShapeActive;
    folder.add(new servlib::storage_uint_c("cafl", packed));
    return true;
}

void client_box_c::load(const servlib::storage_folder_c& folder) {
    client_c::load(folder);
    // Without "cafl" the word is 0, which clears all four table flags and leaves the shape
    // inactive.
    const std::uint32_t packed = folder.get_uint("cafl", 0);
    for (const box_packed_flag_s& f : kBoxPackedFlags) {
        if ((packed & f.packed) != 0)
            flags |= f.flag;
        else
            flags &= ~f.flag;
    }
    if (atom == nullptr) return;
    if ((packed & kBoxPackedShapeActive) != 0 && atom->ground() != nullptr) {
        atom->flags |= COLSHAPE_ACTIVE;
    } else {
        atom->unregister();
        atom->flags &= ~COLSHAPE_ACTIVE;
    }
    // The atom is unregistered in either case, and its transform is updated only when collisions
    // are not suspended, so a box saved while suspended stays out until it is switched on.
    atom->unregister();
    if ((flags & CLIENT_BOX_COLLISIONS_OFF) == 0) atom->update_transform(atom->scale(), atom->angle_z());
}

client_castle_c::client_castle_c(atom_c* atom_in) : client_box_c(atom_in) {}
client_castle_c::client_castle_c() = default;

void map_label_from_infobox(atom_c& atom, logic_unit_c& unit) {
    if (!atom.has_infobox()) return;
    const servlib::wstr_c& hint = atom.get_infobox()->hint;
    // The hint goes first and the kind letter second; kind 0 gives "A" and kind 3 gives "D".
    const std::u16string sources[] = {std::u16string(hint.c_str(), hint.length()),
                                      std::u16string(1, static_cast<char16_t>(u'A' + atom.kind()))};
    unit.make_map_label(sources);
}

void client_castle_c::on_logic_unit(logic_unit_c* bound) {
    if (bound == nullptr) return;
    // A "name" variable that exists but yields an empty string counts as unnamed.
    const logic_var_c* name = bound->vars().find("name");
    const bool named = name != nullptr && name->get_string(bound).length() != 0;
    if (named || atom == nullptr || !atom->has_infobox())
        bound->make_map_label();
    else
        map_label_from_infobox(*atom, *bound);
}

client_multistate_c::client_multistate_c(atom_c* atom_in) : client_c(atom_in) {}
client_multistate_c::client_multistate_c() = default;

void client_multistate_c::on_logic_unit(logic_unit_c* bound) {
    if (bound != nullptr) bound->refresh_atom_texts();
}

// Calls the base client directly and passes over the box's init, so "selfdestruct" in a castle's
// definition is not read.
void client_castle_c::init(const servlib::storage_folder_c* definition) { client_c::init(definition); }
