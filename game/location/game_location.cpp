/*
 * Keeps one location's atoms, levels pieces and box units, and answers height and cursor queries
 * against its engine world. A joining atom goes into the uid map and its kind list, learns its
 * location and transform, and only then enters the engine world. Removal undoes these steps and,
 * when deletion is wanted, parks the atom on the dead list, so its memory stays valid until
 * flush_dead_atoms. The kind lists and the dead list share one pair of links in the atom, and
 * their changes are counted so that a running walk_atoms notices them. Collision queries fall back
 * to plain landscape values or to no pick while there is no engine world.
 */
#include "game/location/game_location.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/qvt/scene/col_world.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "game/location/atom_mesh_objects.h"
#include "game/location/engine_world.h"
#include "game/location/game_scene_objects.h"
#include "engine/servlib/storage/storage.h"
#include "game/atoms/atom_static.h"
#include "game/atoms/atom_boat.h"
#include "game/atoms/atom_chesspiece.h"
#include "game/atoms/atom_hero.h"
#include "game/atoms/client.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/core/session_port.h"
#include "game/core/settings.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/location/levels_object.h"
#include "game/core/daytime.h"
#include "game/location/location_data.h"
#include "game/logic/logic_unit.h"

game_location_c::game_location_c(session_port_c* owner_in, bool with_field)
    : owner(owner_in), landscape_(this, 4, 4, with_field, with_field) {}

// The order matters: removal still needs the engine world to take pictures and pieces out of it,
// so the world is released after the atoms and levels pieces are gone. The virtual remove_atom
// resolves to this class's own version here, because the derived part has already been destroyed.
game_location_c::~game_location_c() {
    // The data outlives the location; its live clients go with the atoms.
    if (location_data != nullptr && location_data->location == this) {
        // Done while the atoms still exist, since the clients end together with them.
        location_data->forget_live_clients();
        location_data->location = nullptr;
    }
    // Groups are not dissolved atom by atom while everything goes.
    flags |= LOCATION_DESTROYING;
    // The core's countdown holds the address of instance_layout_, a member of this object, so it
    // must not fire after the destructor.
    cancel_instancing_rebuild();
    remove_all_atoms();
    remove_all_scene_objects();
    // Removal only moved the atoms to the dead list; here they are really deleted.
    flush_dead_atoms();
    release_engine_world();
    // Atoms that never reached a kind list but still point here forget us.
    while (active_head_ != nullptr) unlink_active_atom(active_head_);
}

// ---- lists -------------------------------------------------------------------------------------

void game_location_c::list_append(atom_list_s& list, atom_c* atom) {
    // walk_atoms compares this count before and after each step; a list change that left it alone
    // would let a walk follow stale links or a stale order array.
    ++list_changes_;
    // A walk never marks with 0, so a running walk treats the atom as not yet visited.
    atom->visited = 0;
    // The largest value is below no slot bound, so the atom cannot be mistaken for one already
    // visited through the order array.
    atom->walk_slot = ~0u;
    atom->kind_prev = list.tail;
    atom->kind_next = nullptr;
    if (list.tail != nullptr)
        list.tail->kind_next = atom;
    else
        list.head = atom;
    list.tail = atom;
}

// The atom must be on the list passed in. The end tests keep head and tail right: with A, B, C,
// removing A makes B the head and clears B's kind_prev, while removing B only joins A and C.
void game_location_c::list_remove(atom_list_s& list, atom_c* atom) {
    ++list_changes_;
    if (atom->kind_prev != nullptr)
        atom->kind_prev->kind_next = atom->kind_next;
    else if (list.head == atom)
        list.head = atom->kind_next;
    if (atom->kind_next != nullptr)
        atom->kind_next->kind_prev = atom->kind_prev;
    else if (list.tail == atom)
        list.tail = atom->kind_prev;
    // Cleared links are how unlink_kind later tells that the atom is on no list.
    atom->kind_prev = nullptr;
    atom->kind_next = nullptr;
}

// The choice rests on ATOM_REMOVED alone, so that flag has to change in step with the list the
// atom is really on. A kind outside the range has no list and gives null.
game_location_c::atom_list_s* game_location_c::list_of(atom_c* atom) {
    if ((atom->flags & ATOM_REMOVED) != 0) return &dead_;
    return atom->kind() < ATOM_KIND_COUNT ? &kinds_[atom->kind()] : nullptr;
}

void game_location_c::unlink_kind(atom_c* atom) {
    atom_list_s* list = list_of(atom);
    if (list == nullptr) return;
    // The only atom of a list has two null links, so the head is compared as well.
    const bool linked = atom->kind_prev != nullptr || atom->kind_next != nullptr || list->head == atom;
    if (linked) list_remove(*list, atom);
    watch_grid_.invalidate();
}

// Membership is read from the links: a member either has a predecessor or is the head. Adding a
// member again therefore does nothing.
void game_location_c::link_active_atom(atom_c* atom) {
    if (atom->active_prev != nullptr || active_head_ == atom) return;
    atom->active_prev = active_tail_;
    atom->active_next = nullptr;
    if (active_tail_ != nullptr)
        active_tail_->active_next = atom;
    else
        active_head_ = atom;
    active_tail_ = atom;
}

// Uses the same membership test as link_active_atom, so it may be called for an atom that was
// never active.
void game_location_c::unlink_active_atom(atom_c* atom) {
    if (atom->active_prev == nullptr && active_head_ != atom) return;
    if (atom->active_prev != nullptr)
        atom->active_prev->active_next = atom->active_next;
    else
        active_head_ = atom->active_next;
    if (atom->active_next != nullptr)
        atom->active_next->active_prev = atom->active_prev;
    else
        active_tail_ = atom->active_prev;
    atom->active_prev = nullptr;
    atom->active_next = nullptr;
}

// ---- bookkeeping ---------------------------------------------------------------------------------

bool game_location_c::add_atom(atom_c* atom, const servlib::storage_folder_c* record) {
    if (atom == nullptr) return true;
    // The hero takes the model this location wants (a stand-in kind of
    // another class, as tools and tests make, has no models to switch).
    if (atom->kind() == ATOM_KIND_HERO && GameUiExists())
        if (auto* hero = dynamic_cast<atom_hero_c*>(atom)) hero->update_model(this);
    enter_uid(atom);
    if (atom->kind() < ATOM_KIND_COUNT) list_append(kinds_[atom->kind()], atom);
    watch_grid_.invalidate();
    // The location and the transform come before attach_atom, so the atom enters the engine world
    // already knowing its owner and its place.
    atom->set_location(this);
    if (record != nullptr) atom->read_transform_params(*record);
    attach_atom(atom);
    atom->set_light_params(biases);
    return true;
}

bool game_location_c::insert_atom(atom_c* atom, const float transform[16]) {
    if (atom == nullptr) return true;
    // Uid 0 stands for no uid: find_atom refuses it, so no entry is made.
    if (atom->uid() != 0) enter_uid(atom);
    if (atom->kind() < ATOM_KIND_COUNT) list_append(kinds_[atom->kind()], atom);
    watch_grid_.invalidate();
    atom->set_location(this);
    if (transform != nullptr) atom->set_transform_matrix(transform);
    attach_atom(atom);
    atom->set_light_params(biases);
    return true;
}

// May be called from inside a walk_atoms step, because the list change is counted and the atom's
// memory outlives the call. A caller that passes delete_it as false has to keep track of the atom
// itself, since no list here holds it afterwards.
void game_location_c::remove_atom(atom_c* atom, bool delete_it) {
    if (atom == nullptr) return;
    // While the location is being destroyed the whole layout goes anyway, so groups are left
    // alone.
    if (atom->kind() == ATOM_KIND_STATIC && (atom->flags & ATOM_INSTANCED) != 0 && (flags & LOCATION_DESTROYING) == 0)
        instance_layout_.remove_group(atom->uid());
    // The drawn list holds plain pointers, so a departing atom must be taken out or the list would
    // point at freed memory.
    if ((atom->flags & ATOM_DRAWN) != 0) forget_drawn(atom);
    atom->flags = (atom->flags & ~ATOM_DRAWN) | ATOM_MOVED;
    auto found = uids_.find(atom->uid());
    // With two atoms loaded under one uid, the entry may belong to the other one; only this atom's
    // own entry is erased.
    if (found != uids_.end() && found->second.get<atom_c>() == atom) uids_.erase(found);
    // Must run before ATOM_REMOVED is set: list_of would otherwise look on the dead list and leave
    // the kind list pointing at this atom.
    unlink_kind(atom);
    unlink_active_atom(atom);
    // Its footprint leaves the field while the location is still known.
    atom->unregister();
    // An instanced static atom has no picture of its own in the world.
    if (!(atom->kind() == ATOM_KIND_STATIC && (atom->flags & ATOM_INSTANCED) != 0)) detach_atom(atom);
    if (delete_it) {
        atom->flags |= ATOM_REMOVED;
        list_append(dead_, atom);
    }
    atom->set_location(nullptr);
}

void game_location_c::schedule_instancing_rebuild() {
    if (g_core != nullptr) g_core->realtime_timers.subscribe(&instance_layout_, 2.0, 0, true);
}

// Names the same object and number 0 as schedule_instancing_rebuild, which is how the pending
// request is found.
void game_location_c::cancel_instancing_rebuild() {
    if (g_core != nullptr) g_core->realtime_timers.unsubscribe(&instance_layout_, 0);
}

atom_c* game_location_c::find_atom(std::uint32_t uid) const {
    if (uid == 0) return nullptr;
    auto found = uids_.find(uid);
    return found != uids_.end() ? found->second.get<atom_c>() : nullptr;
}

atom_c* game_location_c::find_atom_of_kind(std::uint32_t kind, std::uint32_t uid) const {
    atom_c* atom = find_atom(uid);
    return atom != nullptr && atom->kind() == kind ? atom : nullptr;
}

atom_c* game_location_c::atom_list_head(std::uint32_t kind) const {
    return kind < ATOM_KIND_COUNT ? kinds_[kind].head : nullptr;
}

atom_c* game_location_c::first_atom() const {
    for (const atom_list_s& list : kinds_)
        if (list.head != nullptr) return list.head;
    return nullptr;
}

// The atom must still be on its kind list; on the dead list kind_next would lead through dead
// atoms. After the last atom of kind 3, with kinds 4 and 5 empty, the answer is the head of kind
// 6.
atom_c* game_location_c::next_atom(const atom_c* atom) const {
    if (atom == nullptr) return nullptr;
    if (atom->kind_next != nullptr) return atom->kind_next;
    for (std::uint32_t k = atom->kind() + 1; k < ATOM_KIND_COUNT; ++k)
        if (kinds_[k].head != nullptr) return kinds_[k].head;
    return nullptr;
}

// The tail is read afresh each round and unlinked before the delete, so an atom that joins the
// dead list while another is being destroyed is deleted too.
void game_location_c::flush_dead_atoms() {
    while (dead_.tail != nullptr) {
        atom_c* atom = dead_.tail;
        list_remove(dead_, atom);
        delete atom;
    }
}

// The head is read again after each removal instead of following links, because remove_atom
// rewrites the links for the dead list.
void game_location_c::remove_atoms_of_kind(std::uint32_t kind) {
    if (kind >= ATOM_KIND_COUNT) return;
    while (kinds_[kind].head != nullptr) remove_atom(kinds_[kind].head, true);
}

void game_location_c::unhighlight_atoms(std::uint32_t kind) {
    if (kind >= ATOM_KIND_COUNT) return;
    // Follows the links directly, without the protection of walk_atoms, so clear_highlights must
    // not take atoms off the kind list.
    for (atom_c* atom = kinds_[kind].head; atom != nullptr; atom = atom->kind_next) atom->clear_highlights();
}

void game_location_c::hide_infoboxes() {
    walk_atoms([](atom_c* atom) {
        if (atom->has_infobox()) atom->show_infobox(false);
    });
}

void game_location_c::remove_all_atoms() {
    for (std::uint32_t k = 0; k < ATOM_KIND_COUNT; ++k) remove_atoms_of_kind(k);
}

// Keeps new_uid, which increments first, clear of a uid taken elsewhere. With last_uid 7,
// reserving 10 sets it to 11 and the next new uid is 12; reserving 7 changes nothing and the next
// is 8.
void game_location_c::reserve_uid(std::uint32_t uid) {
    if (uid > last_uid) last_uid = uid + 1;
}

// Call it after the atom has taken its new uid. If a living atom already holds that uid, enter_uid
// leaves the entry with the earlier holder.
void game_location_c::rekey_atom(atom_c* atom, std::uint32_t old_uid) {
    auto found = uids_.find(old_uid);
    if (found != uids_.end() && found->second.get<atom_c>() == atom) uids_.erase(found);
    if (atom->uid() != 0) enter_uid(atom);
}

void game_location_c::enter_uid(atom_c* atom) {
    // A living atom keeps its entry: of two atoms loaded with one uid the
    // first stays findable until renumber_atoms gives the second a new uid.
    servlib::hook_s& entry = uids_[atom->uid()];
    // The lookup above creates an empty entry for an unknown uid, and an entry whose atom has
    // ended is empty too, so both cases are filled here.
    if (entry.target == nullptr) entry.set_target(atom);
}

// The counter is raised in a walk of its own, before any duplicate is renewed. Uids 5, 9 and 9
// with last_uid 3 raise it to 6 and then 10; the second 9 leaves it at 10.
void game_location_c::renumber_atoms(bool resolve) {
    walk_atoms([this](atom_c* atom) {
        if (atom->uid() >= last_uid) last_uid = atom->uid() + 1;
    });
    if (!resolve) return;
    std::map<std::uint32_t, atom_c*> seen;
    std::vector<atom_c*> duplicates;
    duplicates.reserve(128);
    walk_atoms([&](atom_c* atom) {
        // Atoms without a uid all share 0 and are no duplicates of each other.
        if (atom->uid() == 0) return;
        // The first atom in walk order keeps the uid. If three share one, the second and third are
        // both collected, and each is compared with the first for pairing.
        const auto [at, entered] = seen.emplace(atom->uid(), atom);
        if (entered) return;
        pair_hero_and_boat(at->second, atom);
        duplicates.push_back(atom);
    });
    // Renewed only after the walk, so the comparison above sees the uids as they were loaded.
    for (atom_c* atom : duplicates) atom->renew_uid();
}

void game_location_c::pair_hero_and_boat(atom_c* a, atom_c* b) {
    if (a == nullptr || b == nullptr) return;
    atom_c* hero = a->kind() == ATOM_KIND_HERO ? a : (b->kind() == ATOM_KIND_HERO ? b : nullptr);
    atom_c* boat = a->kind() == ATOM_KIND_BOAT ? a : (b->kind() == ATOM_KIND_BOAT ? b : nullptr);
    if (hero == nullptr || boat == nullptr) return;
    client_c* hero_client = hero->client() != nullptr ? hero->client()->as_client() : nullptr;
    client_c* boat_client = boat->client() != nullptr ? boat->client()->as_client() : nullptr;
    if (hero_client == nullptr || boat_client == nullptr) return;
    // Both units are read before either is bound, because the first bind_unit below changes what
    // the hero's client holds.
    logic_unit_c* hero_unit = hero_client->unit;
    logic_unit_c* boat_unit = boat_client->unit;
    // Only the start of the name counts, so "boat2" matches "boat"; a client without a unit never
    // matches.
    auto begins = [](const logic_unit_c* unit, const char* prefix) {
        return unit != nullptr && std::strncmp(unit->name().c_str(), prefix, std::strlen(prefix)) == 0;
    };
    // One crossed side is enough for the exchange; the pair is left alone only when neither name
    // is out of place.
    if (!begins(hero_unit, "boat") && !begins(boat_unit, "hero")) return;
    // Crossed: each unit goes to the other object's client, quietly.
    hero_client->bind_unit(boat_unit, false);
    boat_client->bind_unit(hero_unit, false);
}

void game_location_c::clear_tracker_flags() {
    walk_atoms([](atom_c* atom) {
        if (const auto* piece = dynamic_cast<const atom_chesspiece_c*>(atom);
            piece != nullptr && (piece->status() == CPS_SOFT_DEAD || piece->status() == CPS_BURIED))
            return;
        atom->flags &= ~ATOM_NEVER_DIM;
    });
}

void game_location_c::refresh_flagged_atoms() {
    walk_atoms([](atom_c* atom) {
        if ((atom->flags & ATOM_IN_WORLD) != 0) atom->refresh_in_world();
    });
    for (levels_object_c* piece : levels_) piece->refresh_in_world();
}

// ---- levels pieces ------------------------------------------------------------------------

void game_location_c::add_scene_object(levels_object_c* piece) {
    if (piece == nullptr) return;
    // Keeps one piece per slot: the previous holder is released before the new one is listed.
    remove_scene_object_at(piece->column(), piece->row());
    levels_.push_back(piece);
    // Without an engine world the piece is only listed; there is nothing to join yet.
    if (engine_world_ != nullptr) piece->activate();
}

bool game_location_c::remove_scene_object_at(std::int32_t column, std::int32_t row) {
    const auto found = std::find_if(levels_.begin(), levels_.end(), [column, row](const levels_object_c* piece) {
        return piece->column() == column && piece->row() == row;
    });
    if (found == levels_.end()) return false;
    // The pointer is copied out because erase invalidates the iterator. Dropping the list's
    // reference comes last, since it may end the piece.
    levels_object_c* piece = *found;
    levels_.erase(found);
    if (engine_world_ != nullptr) piece->deactivate();
    piece->ReleaseRef();
    return true;
}

// Each round searches for the slot of a listed piece, so it always finds one and the list shrinks
// until it is empty.
void game_location_c::remove_all_scene_objects() {
    while (!levels_.empty()) remove_scene_object_at(levels_.back()->column(), levels_.back()->row());
}

void game_location_c::refresh_scene_objects(bool all) {
    for (levels_object_c* piece : levels_)
        if (all || (piece->shape().word & LEVELS_PLACE_PENDING) != 0) piece->place();
}

// ---- pointers -----------------------------------------------------------------------------

atom_c* game_location_c::spawn_pointer(const char* name, const float position[3], const float direction[3]) {
    game_config_c* config = g_game_config();
    const servlib::block_par_c* pointers = config != nullptr ? config->config_table().get_block(u"pointers") : nullptr;
    if (pointers == nullptr || name == nullptr || g_core == nullptr) return nullptr;
    // The configuration's keys are wide text, so the narrow name is converted before the lookup.
    const std::u16string key = servlib::storage_str_c("", servlib::str_c(name)).get_wstr().c_str();
    const servlib::bp_str_t* entry = pointers->get_par(key.c_str());
    if (entry == nullptr || entry->length() == 0) return nullptr;
    const servlib::str_c definition_name(*entry);
    servlib::storage_folder_c* definition = g_core->find_atom_data(definition_name.c_str());
    if (definition == nullptr) return nullptr;
    atom_c* atom = atom_c::create(this, new_uid(), definition_name, definition, nullptr, nullptr, nullptr);
    if (atom == nullptr) return nullptr;
    // Returns the length from before the division, which the test for a vertical direction relies
    // on. A zero vector is left as it is.
    auto normalised = [](float (&v)[3]) {
        const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (length > 0.0f)
            for (float& c : v) c /= length;
        return length;
    };
    auto cross = [](const float (&a)[3], const float (&b)[3], float (&out)[3]) {
        out[0] = a[1] * b[2] - a[2] * b[1];
        out[1] = a[2] * b[0] - a[0] * b[2];
        out[2] = a[0] * b[1] - a[1] * b[0];
    };
    // The direction need not have unit length, but it must not be zero, or no axes can be derived
    // from it.
    float forward[3] = {direction[0], direction[1], direction[2]};
    normalised(forward);
    float lateral[3];
    // The axes follow from cross products: forward (1, 0, 0) gives lateral (0, 0, 1) and then
    // third (0, -1, 0).
    cross(forward, {0.0f, 1.0f, 0.0f}, lateral);
    // Straight up or down: the lateral axis comes from z instead.
    if (normalised(lateral) < 0.05f) {
        // The length tested is the sine of the angle between forward and the vertical, so 0.05
        // means within about 3 degrees. Forward (0, 1, 0) crossed with z gives lateral (1, 0, 0).
        cross(forward, {0.0f, 0.0f, 1.0f}, lateral);
        normalised(lateral);
    }
    float third[3];
    cross(forward, lateral, third);
    normalised(third);
    const float transform[16] = {forward[0], forward[1], forward[2], 0.0f, lateral[0],  lateral[1],
                                 lateral[2], 0.0f,       third[0],   third[1], third[2], 0.0f,
                                 position[0], position[1], position[2], 1.0f};
    // Inserted before start, so the atom has its location and transform when it starts.
    insert_atom(atom, transform);
    atom->start(0);
    return atom;
}

float game_location_c::ground_height(float x, float z, bool use_water) const {
    const float start = use_water ? landscape_.water_height_at(x, z) : landscape_.height_at(x, z, false);
    ColWorld_c* collision = engine_world_ != nullptr ? engine_world_->CollisionWorld() : nullptr;
    // Without a collision world, or with a height that is not finite, no segment can be traced and
    // the landscape's value is returned unchanged.
    if (collision == nullptr || g_core == nullptr || !std::isfinite(start)) return start;
    // What can be stood on: the landscape's land objects, bridges, platforms
    // and levels pieces. The segment runs down, so the highest surface
    // within reach is the one stood on.
    const ModuleCore_c::scene_masks_s& masks = g_core->scene_masks;
    ColFilter_t filter = ColDefaultFilter();
    filter.classMask = masks.landobject | masks.bridge | masks.platform | masks.lvls;
    // With none of these classes in the mask there is nothing to search for.
    if (filter.classMask == 0) return start;
    ColHit_t hit;
    // With a start of 10 the segment runs from 510 down to 10: a bridge at 14 gives 14, while one
    // at 520 is out of reach and the answer stays 10.
    if (!collision->TraceSegment(Vec4_t{x, start + 500.0f, z, 1.0f}, Vec4_t{x, start, z, 1.0f}, &hit, &filter))
        return start;
    const float y = hit.contact.point.y;
    // Over water the answer never drops below the water height, even if the contact point comes
    // out slightly lower.
    return use_water && start > y ? start : y;
}

void game_location_c::set_pick(bool hit, atom_c* atom, const float point[3]) {
    flags = hit ? flags | LOCATION_PICK_HIT : flags & ~LOCATION_PICK_HIT;
    // A weak reference: picked_atom gives null once the atom has ended.
    picked_.set_target(atom);
    if (point != nullptr) {
        pick_point_[0] = point[0];
        pick_point_[1] = point[1];
        pick_point_[2] = point[2];
        pick_point_[3] = 1.0f;
    }
}

void game_location_c::update_pick() {
    // Cleared first, so each early return below leaves no hit and no atom; the null point keeps
    // the last hit point.
    set_pick(false, nullptr, nullptr);
    ColWorld_c* collision = engine_world_ != nullptr ? engine_world_->CollisionWorld() : nullptr;
    if (collision == nullptr || g_core == nullptr) return;
    const ModuleCore_c::scene_masks_s& m = g_core->scene_masks;
    const float* o = g_core->pick_ray.origin;
    const float* d = g_core->pick_ray.direction;
    ColFilter_t filter = ColDefaultFilter();
    filter.classMask = m.acamcoll | m.scamcoll | m.landobject | m.amesh | m.smesh_land | m.bridge | m.platform | m.lvls;
    ColHit_t hit;
    const Vec4_t start{o[0], o[1], o[2], 1.0f};
    const Vec4_t end{o[0] + 127.0f * d[0], o[1] + 127.0f * d[1], o[2] + 127.0f * d[2], 1.0f};
    // A hit without an owning object counts as nothing hit, because its class cannot be told.
    if (!collision->TraceSegment(start, end, &hit, &filter) || hit.owner == nullptr) return;
    const float point[3] = {hit.contact.point.x, hit.contact.point.y, hit.contact.point.z};
    const SceneObjectClass_c* cls = hit.owner->objectClass;
    const std::uint32_t word = cls != nullptr ? cls->GetBit() : 0u;
    // Ground needs its class bit alone, hence equality and not a mask test. A word of 0 is
    // excluded because it would equal a mask that is itself 0.
    if (word != 0 && (word == m.landobject || word == m.lvls)) {
        set_pick(true, nullptr, point);
        return;
    }
    // The camera-collision classes come in both kinds: "scamcoll" holds
    // static meshes, "acamcoll" animated ones; each is taken as what it is.
    if ((word & (m.scamcoll | m.smesh_land)) != 0) {
        // The class bit promises a mesh type that knows its atom; an object breaking that promise
        // is fatal, since there would be no owner to pick.
        auto* mesh = dynamic_cast<atom_engine_staticmesh_c*>(hit.owner);
        if (mesh == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
        set_pick(true, mesh->owner, point);
    } else if ((word & (m.acamcoll | m.amesh | m.platform | m.bridge)) != 0) {
        auto* mesh = dynamic_cast<atom_engine_animmesh_c*>(hit.owner);
        if (mesh == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
        set_pick(true, mesh->owner, point);
    }
}

// Bound on first use and then kept; if binding gives null, the next call tries again.
location_data_c* game_location_c::get_location_data() {
    if (location_data == nullptr) location_data = bind_location_data();
    return location_data;
}

void game_location_c::update_atoms(float x, float y, float z) {
    walk_atoms([&](atom_c* atom) { atom->update_view(x, y, z); });
}

void game_location_c::load_current(const servlib::storage_folder_c& folder) {
    set_world_time_of_day(folder.get_float("time", 0.0f));
}

bool game_location_c::save_current(servlib::storage_folder_c& save_folder) {
    write_curloc(save_folder);
    return true;
}

servlib::storage_folder_c* game_location_c::write_curloc(servlib::storage_folder_c& save_folder) {
    auto* curloc = new servlib::storage_folder_c("curloc");
    curloc->add(new servlib::storage_str_c("tag", name));
    curloc->add(new servlib::storage_float_c("time", world_time_of_day()));
    // The new folder is handed to the save folder, and the pointer returned lets the caller go on
    // filling it.
    save_folder.add(curloc);
    return curloc;
}

// ---- box units -------------------------------------------------------------------------------

void game_location_c::add_box(logic_unit_c* unit, bool purge) {
    box_spots_stale_ = true;  // the purge moves entries too
    if (purge) {
        // Purging moves later entries down, so an index taken before this call may name a
        // different unit afterwards.
        std::erase_if(boxes_, [](const std::unique_ptr<servlib::hook_s>& hook) { return hook->target == nullptr; });
        // Duplicates are looked for only with purge; without it the unit is appended
        // unconditionally.
        for (const auto& hook : boxes_)
            if (hook->get<logic_unit_c>() == unit) return;
    }
    boxes_.push_back(std::make_unique<servlib::hook_s>(unit));
    if (unit != nullptr) unit->mark_box_listed();
}

// The result is a cache that a later call may rebuild in place, so the reference should not be
// kept across changes to the list or to the units.
const std::vector<game_location_c::box_spot_s>& game_location_c::box_spots() const {
    const std::uint64_t moves = logic_unit_c::box_moves();
    // Reused only when the list is unchanged and the count of box moves is the one seen at the
    // last rebuild.
    if (!box_spots_stale_ && box_spots_moves_ == moves) return box_spots_;
    box_spots_.clear();
    for (std::uint32_t i = 0; i < boxes_.size(); ++i)
        if (const logic_unit_c* unit = boxes_[i]->get<logic_unit_c>()) {
            const float* at = unit->position();
            // The index is the place in boxes_, not in the packed array: with units 0 and 2 alive
            // and 1 ended, the two spots carry 0 and 2, which box_unit accepts directly.
            box_spots_.push_back({{at[0], at[1], at[2]}, i});
        }
    box_spots_moves_ = moves;
    box_spots_stale_ = false;
    return box_spots_;
}

// Null has two meanings here: the index is past the end, or the unit listed there has ended.
logic_unit_c* game_location_c::box_unit(std::uint32_t index) const {
    return index < boxes_.size() ? boxes_[index]->get<logic_unit_c>() : nullptr;
}

logic_unit_c* game_location_c::diggable_box(std::uint32_t index) const {
    logic_unit_c* unit = box_unit(index);
    if (unit == nullptr || !unit->test_flags(logic_unit_c::behaviour_flag_bit("BURRIED"))) return nullptr;
    // "CANDIG" skips the whole item test, so such a box needs no hero and no "digitem".
    if (!unit->test_flags(logic_unit_c::behaviour_flag_bit("CANDIG"))) {
        // Only with the item the box asks for in the hero's hands.
        const logic_var_c* wanted = unit->vars().find("digitem");
        logic_unit_c* hero = g_core != nullptr && g_core->session ? g_core->session->get_hero_lu() : nullptr;
        if (wanted == nullptr || hero == nullptr) return nullptr;
        const servlib::storage_name_t item = wanted->get_str_value();
        // An empty "digitem" counts as no item at all, so the box stays closed.
        if (item.length() == 0 || hero->item_entry(item.c_str()) == nullptr) return nullptr;
    }
    client_c* client = unit->client();
    // A bound unit is represented by its client's atom; otherwise, or without a client, the object
    // placed for the unit is used.
    atom_c* object = client != nullptr && (unit->flags() & logic_unit_c::kBound) != 0 ? client->atom
                                                                                     : unit->placed_object();
    return object != nullptr && !object->is_offline() ? unit : nullptr;
}
