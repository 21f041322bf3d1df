// The platform atom: construction, states and their animations, placement
// at a station, trips along a route with a carried unit, and the saved
// state the monorail network keeps. The contact events are in
// atom_platform_contacts.cpp.
#include "game/atoms/atom_platform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/shape/shape.h"
#include "engine/servlib/storage/storage.h"
#include "game/atoms/atom_dynamic.h"
#include "game/atoms/atom_registry.h"
#include "game/atoms/client_automoved.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/location/game_location.h"
#include "game/location/game_scene_objects.h"
#include "game/location/monorails.h"
#include "game/logic/logic_unit.h"
#include "platform/d3d9_base/d3dx_math.h"

namespace atom_platform_impl {

// Stands in wherever an atom has no matrix yet, so that matrix code need not deal with null.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// The longest stretch of route, at each end of a trip, over which step_travel changes speed.
constexpr double kRamp = 10.0;

// The mesh class has to be set before the animated base is constructed, so the base gets a changed
// copy and the caller's parameters stay as they were.
atom_create_params_s platform_params(const atom_create_params_s& in) {
    atom_create_params_s params = in;
    params.mesh_class = ATOM_ANIMMESH_PLATFORM;
    return params;
}

// A shape text of the folder: "0", empty or absent give none.
std::unique_ptr<servlib::shape_c> shape_of(const servlib::storage_folder_c& folder, const char* key) {
    const servlib::storage_item_base_c* item = folder.find_item(key);
    if (item == nullptr) return nullptr;
    return std::unique_ptr<servlib::shape_c>(servlib::shape_c::create(item->get_str().c_str(), 0.0f, 0.0f));
}

bool same_text(const servlib::str_c& a, const servlib::str_c& b) {
    // Lengths are compared first, which keeps memcmp inside both buffers.
    return a.length() == b.length() && std::memcmp(a.c_str(), b.c_str(), a.length()) == 0;
}

// A binary item of exactly 64 bytes into m; false (m untouched) otherwise.
bool read_matrix(const servlib::storage_folder_c& folder, const char* key, float m[16]) {
    const servlib::storage_item_base_c* item = folder.find_item(key);
    // The kind test is what makes the static_cast below valid.
    if (item == nullptr || item->kind() != servlib::storage_kind_file) return false;
    std::uint32_t size = 0;
    const void* data = static_cast<const servlib::storage_file_c*>(item)->get_data(size);
    if (size != 64 || data == nullptr) return false;
    std::memcpy(m, data, 64);
    return true;
}

atom_c* make_platform(const atom_create_params_s& params) { return new atom_platform_c(params); }

}  // namespace atom_platform_impl

using namespace atom_platform_impl;

void atom_platform_c::listeners_c::added(bool contact_before) {
    // The contact list is rebuilt only when no contact listener was there before, and this comes
    // ahead of the new tracking reason.
    if (!contact_before) owner_.rebuild_contacts();
    owner_.update_tracking_reason();
}

atom_platform_c::atom_platform_c(const atom_create_params_s& params)
    : atom_animated_c(platform_params(params), false) {
    kind_ = kKind;
    contact_members_.reserve(128);
    adhesion_members_.reserve(128);
    const servlib::storage_folder_c* def = definition();
    if (def != nullptr) {
        if (const servlib::storage_folder_c* collisions = def->find_folder("collisions")) {
            contact_shape_ = shape_of(*collisions, "contact");
            adhesion_shape_ = shape_of(*collisions, "adhesion");
        }
        if (const servlib::storage_folder_c* states = def->find_folder("states")) {
            for (std::uint32_t i = 0; i < states->count(); ++i) {
                const servlib::storage_item_base_c* child = states->get(i);
                // A child that is not a folder still becomes a state, with a name but no
                // animations or shape. Indexes in states_ therefore follow the order of the
                // children, and the saved "curstate" relies on that order.
                auto state = std::make_unique<platform_state_s>();
                state->name = child->name();
                if (child->kind() == servlib::storage_kind_folder) {
                    const auto* folder = static_cast<const servlib::storage_folder_c*>(child);
                    state->anim_on = folder->get_str("anim_on");
                    state->anim_off = folder->get_str("anim_off");
                    state->anim_idle = folder->get_str("anim_idle");
                    state->shape = shape_of(*folder, "colshape");
                }
                states_.push_back(std::move(state));
            }
        }
    }
    atom_dynamic_c::apply_blend(*this);
    spawn_scale_ = get_main_float("spawnscale", 1.0f);
}

atom_platform_c::~atom_platform_c() {
    // The ground slot may hold a state's shape: it goes back before the
    // states go, so that the base destroys only what it owns.
    if (ground_state_ >= 0) {
        // Has to come before the swap, while the ground slot still holds the shape that was
        // registered.
        unregister();
        std::unique_ptr<servlib::shape_c> lent = swap_ground(std::move(base_ground_), scale_, 0.0f);
        states_[static_cast<std::size_t>(ground_state_)]->shape = std::move(lent);
        ground_state_ = -1;
    }
    rider_.clear();
}

// ---- atom slots ----------------------------------------------------------------------------

void atom_platform_c::remove_from_world(void* world) {
    // Gives a lent state shape back and puts the base shape in its place before the atom leaves
    // the world.
    lend_ground(-1);
    stamp_pass(false);
    atom_animated_c::remove_from_world(world);
}

servlib::str_c atom_platform_c::get_cursor_name() {
    return cursor.length() != 0 ? cursor : servlib::str_c("platform");
}

void atom_platform_c::takt(float, bool full) {
    if ((state_flags & ATOM_REASON_MUTATORS) != 0) apply_mutators();
    if ((flags & ATOM_DRAWN) != 0) update_attachments();
    step_clipper();
    if (full) {
        // Travel comes before contact tracking, so contacts are measured at the position the
        // platform reaches in this tick.
        step_travel();
        if ((state_flags & ATOM_REASON_CONTACTS) != 0) track_contacts();
    }
    step_animation(full);
}

void atom_platform_c::start(std::uint32_t) {
    const servlib::storage_folder_c* def = definition();
    if (GameUiExists() && def != nullptr)
        if (const servlib::storage_folder_c* mutators = def->find_folder("mutators")) read_mutators(*mutators);
    state_flags = has_attach_points() ? state_flags | ATOM_REASON_ATTACH_POINTS : state_flags & ~ATOM_REASON_ATTACH_POINTS;
    // Joins the active list only when some reason bit is set; a platform without one needs no
    // ticks.
    if ((state_flags & ATOM_REASON_MASK) != 0) join_active_list();
    // A platform that stands nowhere has no station default: it opens.
    const monorail_station_s* at = is_standing() && network() != nullptr ? network()->station(station_) : nullptr;
    set_state(at != nullptr && at->default_state.length() != 0 ? at->default_state.c_str() : "open");
}

// Plays the rest of the chain that set_state began: the old state's off animation, then the new
// state's on, then its idle. current_state_ already names the new state while the off animation
// runs, so anim_on and anim_idle are read from the right state. Returns whether a further
// animation was started.
bool atom_platform_c::on_animation_end() {
    if (current_state_ < 0) return false;
    const platform_state_s& state = *states_[static_cast<std::size_t>(current_state_)];
    if ((flags_ & PLATFORM_PLAYING_OFF) != 0) {
        flags_ &= ~PLATFORM_PLAYING_OFF;
        const bool started = state.anim_on.length() != 0 && play_animation(state.anim_on.c_str(), false, false);
        flags_ = started ? flags_ | PLATFORM_PLAYING_ON : flags_ & ~PLATFORM_PLAYING_ON;
        if (started) return true;
    }
    flags_ &= ~PLATFORM_PLAYING_ON;
    if (state.anim_idle.length() != 0) return play_animation(state.anim_idle.c_str(), false, false);
    return false;
}

// ---- states ---------------------------------------------------------------------------------

void atom_platform_c::set_state(const char* name) {
    // Cleared before the name is even looked up, so an unknown name or the current state's own
    // name also ends the wait for an off animation.
    flags_ &= ~(PLATFORM_PLAYING_ON | PLATFORM_PLAYING_OFF);
    std::int32_t index = -1;
    for (std::size_t i = 0; i < states_.size(); ++i)
        if (std::strcmp(states_[i]->name.c_str(), name != nullptr ? name : "") == 0) {
            index = static_cast<std::int32_t>(i);
            break;
        }
    // An unknown name leaves the state, its shape and its animation as they are.
    if (index < 0 || index == current_state_) return;
    const platform_state_s& next = *states_[static_cast<std::size_t>(index)];
    // With no current state this refers to next just to have something to bind to; the off branch
    // tests current_state_ before it uses old.
    const platform_state_s& old = current_state_ >= 0 ? *states_[static_cast<std::size_t>(current_state_)] : next;
    // Not during a trip: lend_ground would set COLSHAPE_ACTIVE again, which collision_off cleared
    // for the journey.
    if ((flags_ & PLATFORM_TRAVELLING) == 0) lend_ground(index);
    // An animation that was the last one asked for is not started again; the code moves on to the
    // next in the chain.
    if (current_state_ >= 0 && old.anim_off.length() != 0 && !same_text(old.anim_off, last_animation_)) {
        flags_ |= PLATFORM_PLAYING_OFF;
        last_animation_ = old.anim_off;
        if (play_animation(old.anim_off.c_str(), false, false)) {
            // Set already at the start of the off animation, because on_animation_end looks up the
            // following animations through it.
            current_state_ = index;
            return;
        }
    }
    if (next.anim_on.length() != 0 && !same_text(next.anim_on, last_animation_)) {
        flags_ |= PLATFORM_PLAYING_ON;
        last_animation_ = next.anim_on;
        if (play_animation(next.anim_on.c_str(), false, false)) {
            current_state_ = index;
            return;
        }
    }
    if (next.anim_idle.length() != 0) {
        last_animation_ = next.anim_idle;
        play_animation(next.anim_idle.c_str(), true, false);
    }
    current_state_ = index;
}

servlib::str_c atom_platform_c::next_state_name() const {
    // Also keeps the modulo below from dividing by zero.
    if (states_.empty()) return servlib::str_c();
    // Wraps round: with three states, state 2 is followed by (2 + 1) % 3 = 0. Without a current
    // state the first one comes next.
    const std::size_t next = current_state_ < 0 ? 0 : (static_cast<std::size_t>(current_state_) + 1) % states_.size();
    return states_[next]->name;
}

// Swaps the ground shape between the base and the states so that each shape has one owner at a
// time. ground_state_ tells whose shape is in the slot, -1 meaning the base's, and the lender's
// own pointer is empty meanwhile. Going from -1 to 2 parks the base shape in base_ground_ and
// empties state 2; going on to 0 first returns state 2's shape to it.
void atom_platform_c::lend_ground(std::int32_t state) {
    // Needed, not just a shortcut: the lender's pointer is already empty, so a repeat would swap
    // in nothing and leave the platform without its ground.
    if (state == ground_state_) return;
    std::unique_ptr<servlib::shape_c> incoming =
        state >= 0 ? std::move(states_[static_cast<std::size_t>(state)]->shape) : std::move(base_ground_);
    // Out of the field with the shape it was registered with; active by the
    // shape it now has.
    unregister();
    flags = incoming != nullptr ? flags | COLSHAPE_ACTIVE : flags & ~COLSHAPE_ACTIVE;
    std::unique_ptr<servlib::shape_c> previous = swap_ground(std::move(incoming), scale_, angle_z_);
    if (ground_state_ >= 0)
        states_[static_cast<std::size_t>(ground_state_)]->shape = std::move(previous);
    else
        base_ground_ = std::move(previous);
    // Updated last, because the lines above still need the old value to know where the previous
    // shape goes.
    ground_state_ = state;
}

// ---- placement and travel --------------------------------------------------------------------

location_monorails_c* atom_platform_c::network() const {
    return location_ != nullptr ? &location_->monorails() : nullptr;
}

monorail_route_c* atom_platform_c::travel_route() const {
    return network() != nullptr ? network()->route(route_) : nullptr;
}

// A route has a fixed first and last station, and driving it backwards swaps their roles: a route
// from 2 to 7 then starts at 7. Without a trip or a route the answer is -1.
std::int32_t atom_platform_c::trip_start_station() const {
    const monorail_route_c* r = is_moving() ? travel_route() : nullptr;
    if (r == nullptr) return -1;
    return (flags_ & PLATFORM_BACKWARDS) != 0 ? r->last_station() : r->first_station();
}

std::int32_t atom_platform_c::trip_target_station() const {
    const monorail_route_c* r = is_moving() ? travel_route() : nullptr;
    if (r == nullptr) return -1;
    return (flags_ & PLATFORM_BACKWARDS) != 0 ? r->first_station() : r->last_station();
}

// The third row is where the model's z axis points, and its x and z parts give the heading: a row
// of (1, 0, 0) gives atan2(1, 0), a quarter turn. When that axis points straight up or down both
// parts vanish, so the heading is taken from the first two rows instead, with the sign depending
// on the direction.
float atom_platform_c::matrix_heading(const float m[16]) {
    const float m21 = m[2 * 4 + 1];
    if (m21 > -1.0f && m21 < 1.0f) return std::atan2(m[2 * 4 + 0], m[2 * 4 + 2]);
    if (m21 <= -1.0f) return std::atan2(m[1 * 4 + 0], m[0 * 4 + 0]);
    return std::atan2(-m[1 * 4 + 0], m[0 * 4 + 0]);
}

const float* atom_platform_c::world_matrix() {
    const float* m = get_matrix();
    return m != nullptr ? m : kIdentity;
}

// Builds the matrix as scale, then rotation, then translation. With these row-vector matrices that
// is the order of the multiplications; any other order would scale or turn the position too. The
// contact and adhesion shapes are placed afresh afterwards, since they do not follow the matrix by
// themselves.
void atom_platform_c::place_model(const float p[4], const platform::D3DXQUATERNION& q) {
    platform::D3DXMATRIX s, r, t, sr, m;
    platform::D3DXMatrixScaling(&s, spawn_scale_, spawn_scale_, spawn_scale_);
    platform::D3DXMatrixRotationQuaternion(&r, &q);
    platform::D3DXMatrixTranslation(&t, p[0], p[1], p[2]);
    platform::D3DXMatrixMultiply(&sr, &s, &r);
    platform::D3DXMatrixMultiply(&m, &sr, &t);
    apply_transform(m.f, spawn_scale_, matrix_heading(m.f), 0.0f, 0.0f);
    update_shape_transforms();
}

void atom_platform_c::update_shape_transforms() {
    if (contact_shape_ != nullptr) contact_shape_->place(scale_, angle_z_);
    if (adhesion_shape_ != nullptr) adhesion_shape_->place(scale_, angle_z_);
}

// Puts the platform down without a trip. An empty name or an unknown station returns false with
// nothing changed. The travel bits and station_ must be set before settle, which picks the default
// state and notifies by station_.
bool atom_platform_c::put_at_station(const servlib::str_c& name, std::int32_t index) {
    monorail_station_s* at = name.length() != 0 && network() != nullptr ? network()->station(index) : nullptr;
    if (at == nullptr) return false;
    speed_ = 1.0f;
    station_ = index;
    route_ = -1;
    flags_ = (flags_ & ~(PLATFORM_TRAVELLING | PLATFORM_BACKWARDS)) | PLATFORM_ON_NETWORK;
    name_ = name;
    at->flags |= MONORAIL_STATION_OCCUPIED;
    place_model(at->way_point.position, at->way_point.orientation);
    settle();
    refresh_in_world();
    return true;
}

// Starts a trip, or returns false when it is already travelling, already at the target, has no
// route there, or find_rider refuses. Station marks, route_, station_ and the distance change only
// once the last check has passed, so a refused trip leaves the platform standing where it was.
bool atom_platform_c::travel_to(std::int32_t target, float speed) {
    if ((flags_ & PLATFORM_TRAVELLING) != 0 || target == station_ || network() == nullptr) return false;
    bool reverse = false;
    const std::int32_t index = network()->find_route_index(station_, target, &reverse);
    if (index < 0) return false;
    client_automoved_c* rider = nullptr;
    if (!find_rider(&rider)) return false;
    flags_ = reverse ? flags_ | PLATFORM_BACKWARDS : flags_ & ~PLATFORM_BACKWARDS;
    monorail_route_c* r = network()->route(index);
    // Length is later the range the travelled distance runs over, so a route of fewer than two
    // points or almost no length is refused.
    if (r->indexes().size() < 2 || !r->build() || r->length() <= 0.001) return false;
    monorail_station_s* from = network()->station(reverse ? r->last_station() : r->first_station());
    monorail_station_s* to = network()->station(reverse ? r->first_station() : r->last_station());
    if (from != nullptr) from->flags &= ~MONORAIL_STATION_OCCUPIED;
    // The target is only awaited for now; step_travel turns this mark into occupied on arrival.
    if (to != nullptr) to->flags |= MONORAIL_STATION_AWAITED;
    route_ = index;
    station_ = -1;
    // A speed of zero or less asks for the configured "run_speed", held to at least 0.01 so that
    // the value stays positive.
    speed_ = speed > 0.0f ? speed : std::max(get_main_float("run_speed", 1.0f), 0.01f);
    flags_ |= PLATFORM_TRAVELLING;
    distance_ = 0.0;
    state_flags |= ATOM_REASON_TRAVEL;
    // station_ is -1 by now, so the notification sent from depart carries -1.
    depart(rider);
    if ((state_flags & ATOM_REASON_MASK) != 0) join_active_list();
    return true;
}

// Looks for the one atom that would ride along. An empty platform gives true with a null rider.
// Two atoms inside the contact shape give false, and so does a single one that touches the contact
// shape but stands outside the adhesion shape, that is, half on the platform. Without both shapes
// or a location the answer is false too, so such a platform cannot leave through travel_to.
bool atom_platform_c::find_rider(client_automoved_c** rider) {
    *rider = nullptr;
    if (contact_shape_ == nullptr || adhesion_shape_ == nullptr || location_ == nullptr) return false;
    float here[4];
    get_position(here);
    atom_c* found = nullptr;
    servlib::shape_point_s found_offset{0.0f, 0.0f};
    for (std::uint32_t kind : {6u, 3u, 2u}) {
        for (atom_c* a = location_->atom_list_head(kind); a != nullptr; a = a->kind_next) {
            float at[4];
            a->get_position(at);
            // Ground-plane offset from the platform, since the shapes are placed by scale and
            // angle only and hold no position.
            const servlib::shape_point_s offset{at[0] - here[0], at[2] - here[2]};
            if (!contact_shape_->contains_point(offset)) continue;
            if (found != nullptr) return false;
            // Stops on an atom of these kinds without an automoved client; the static_cast at the
            // end relies on this check.
            if (dynamic_cast<client_automoved_c*>(a->client()) == nullptr)
                FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
            found = a;
            found_offset = offset;
        }
    }
    if (found == nullptr) return true;
    if (!adhesion_shape_->contains_point(found_offset)) return false;
    *rider = static_cast<client_automoved_c*>(found->client());
    return true;
}

client_automoved_c* atom_platform_c::rider() const { return rider_.get<client_automoved_c>(); }

void atom_platform_c::hook_rider(client_automoved_c* rider) {
    if (rider != nullptr)
        rider_.set_target(rider);
    else
        rider_.clear();
}

// COLSHAPE_ACTIVE is first brought in line with the ground shape and cleared only after
// unregister. Keep that order when changing this, and pair each call with collision_on.
void atom_platform_c::collision_off() {
    flags = ground() != nullptr ? flags | COLSHAPE_ACTIVE : flags & ~COLSHAPE_ACTIVE;
    unregister();
    flags &= ~COLSHAPE_ACTIVE;
    stamp_pass(false);
    atom_model_collision(*this, false);
}

void atom_platform_c::collision_on() {
    // Taken from the ground shape rather than simply set, so a platform without one stays
    // inactive.
    flags = ground() != nullptr ? flags | COLSHAPE_ACTIVE : flags & ~COLSHAPE_ACTIVE;
    update_transform(scale_, angle_z_);
    stamp_pass(true);
    atom_model_collision(*this, true);
}

// Records where the rider stands relative to the platform, as the rider's matrix times the inverse
// of the platform's. With no rotation, a rider at x = 12 on a platform at x = 10 gets an offset of
// 2; carry_rider multiplies it back, so at x = 25 the rider is at 27. A null rider leaves the hook
// and the offset untouched, which settle depends on.
void atom_platform_c::depart(client_automoved_c* rider) {
    collision_off();
    if (rider != nullptr && GameUiExists() && rider->atom != nullptr) {
        // Frozen for the whole trip; release_rider lifts this.
        rider->set_frozen(true);
        platform::D3DXMATRIX inverse, rider_world, offset;
        std::memcpy(rider_world.f, rider->atom->get_matrix() != nullptr ? rider->atom->get_matrix() : kIdentity, 64);
        platform::D3DXMATRIX platform_world;
        std::memcpy(platform_world.f, world_matrix(), 64);
        platform::D3DXMatrixInverse(&inverse, nullptr, &platform_world);
        platform::D3DXMatrixMultiply(&offset, &rider_world, &inverse);
        std::memcpy(rider_offset_, offset.f, 64);
        hook_rider(rider);
    }
    fire(1, is_standing() ? station_ : -1);
}

// Hands the rider back to its own movement. During the trip the atom was given the platform's
// angle, so its real heading is now read from its matrix and written to both atom and client.
void atom_platform_c::release_rider() {
    client_automoved_c* carried = rider();
    if (carried == nullptr) return;
    atom_c* atom = carried->atom;
    if (atom != nullptr) {
        float m[16];
        std::memcpy(m, atom->get_matrix() != nullptr ? atom->get_matrix() : kIdentity, 64);
        const float heading = matrix_heading(m);
        atom->apply_transform(m, atom->scale(), heading, atom->angle_x(), atom->angle_y());
        float at[4];
        atom->get_position(at);
        std::memcpy(carried->position, at, sizeof carried->position);
        carried->angle = heading;
    }
    // Unfreezes only after position and angle are copied, so the client starts from where the atom
    // stands. A client without an atom is still unfrozen and unhooked.
    carried->set_frozen(false);
    rider_.clear();
}

// Shared by put_at_station and the end of a trip. depart(nullptr) runs first for its side effects,
// so listeners get the 1 notification before the closing 0. Callers must have set station_ and
// cleared PLATFORM_TRAVELLING, otherwise set_state would not swap the ground shape.
void atom_platform_c::settle() {
    depart(nullptr);
    collision_on();
    release_rider();
    const monorail_station_s* at = network() != nullptr ? network()->station(station_) : nullptr;
    if (at != nullptr && at->default_state.length() != 0) set_state(at->default_state.c_str());
    fire(0, station_);
}

void atom_platform_c::carry_rider(client_automoved_c& rider) {
    atom_c* atom = rider.atom;
    if (atom == nullptr) return;
    // Remembers just the bits that were set; they are off while the transform is applied and come
    // back unchanged afterwards.
    const std::uint32_t sloping = atom->state_flags & (ATOM_STATE_SLOPING_V | ATOM_STATE_SLOPING_H);
    atom->state_flags &= ~sloping;
    platform::D3DXMATRIX offset, platform_world, m;
    std::memcpy(offset.f, rider_offset_, 64);
    std::memcpy(platform_world.f, world_matrix(), 64);
    platform::D3DXMatrixMultiply(&m, &offset, &platform_world);
    atom->apply_transform(m.f, atom->scale(), angle_z_, atom->angle_x(), angle_y_);
    atom->state_flags |= sloping;
    float at[4];
    atom->get_position(at);
    // The client keeps its own copy of position and angle, which has to follow the atom on each
    // step.
    std::memcpy(rider.position, at, sizeof rider.position);
    rider.angle = atom->angle_z();
    atom->refresh_in_world();
}

void atom_platform_c::step_travel() {
    // Both bits are required, and together they make 0x3. The trip also waits here until the old
    // state's off animation has finished.
    if ((flags_ & (PLATFORM_ON_NETWORK | PLATFORM_TRAVELLING)) != 0x3 || (flags_ & PLATFORM_PLAYING_OFF) != 0) return;
    monorail_route_c* r = travel_route();
    if (r == nullptr) return;
    const double length = r->length();
    // On a short route the two ramps meet in the middle: a length of 12 gives ramps of 6 instead
    // of 10.
    const double ramp = std::min(0.5 * length, kRamp);
    const double dt = g_core != nullptr ? g_core->frame_dt : 0.0;
    double d = distance_;
    // Distance to the nearer end, held to the ramp, so the same formula serves for speeding up and
    // slowing down.
    const double near_end = ramp > 0.0 ? std::clamp(std::min(length - d, d), 0.0, ramp) : 0.0;
    const double s = ramp > 0.0 ? std::sin(near_end / ramp * std::numbers::pi / 2.0) : 1.0;
    // Mixes speed_ with a speed of 1 by weight s. At the very ends s is 0 and the platform still
    // moves at 1, so it cannot get stuck at distance 0. With length 100, distance 5 and speed_ 4,
    // s is sin(45 degrees), about 0.71, and the speed is about 3.1.
    d = d + s * dt * speed_ + (1.0 - s) * dt;
    const bool arrived = d >= length;
    if (arrived) {
        d = length;
        flags_ &= ~PLATFORM_TRAVELLING;
    }
    distance_ = d;
    float position[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    platform::D3DXQUATERNION orientation{0.0f, 0.0f, 0.0f, 1.0f};
    if (!arrived) {
        // distance_ counts from the start of the trip while the route is measured from its first
        // station: 30 along a backward trip of 100 is the point at 70.
        r->place_at((flags_ & PLATFORM_BACKWARDS) != 0 ? length - d : d, position, &orientation);
    } else {
        deactivate(ATOM_REASON_TRAVEL);
        const std::int32_t target = (flags_ & PLATFORM_BACKWARDS) != 0 ? r->first_station() : r->last_station();
        monorail_station_s* at = network()->station(target);
        if (at != nullptr) {
            at->flags = (at->flags & ~MONORAIL_STATION_AWAITED) | MONORAIL_STATION_OCCUPIED;
            // Uses the station's own position and orientation, so that the platform ends exactly
            // where put_at_station would place it.
            std::memcpy(position, at->way_point.position, sizeof position);
            orientation = at->way_point.orientation;
        }
        station_ = target;
        route_ = -1;
    }
    place_model(position, orientation);
    // Before settle, which lets the rider go: it must first be moved to the final position.
    if (client_automoved_c* carried = rider()) carry_rider(*carried);
    if (arrived) settle();
    refresh_in_world();
}

// Hooks a client using the rider_offset_ already stored, for example one read by restore_state,
// where depart would work out a new one.
void atom_platform_c::attach_rider(client_automoved_c* client) {
    if (client == nullptr) return;
    hook_rider(client);
    carry_rider(*client);
}

void atom_platform_c::apply_state_shape() {
    // An index outside states_ falls back to the base shape.
    lend_ground(current_state_ >= 0 && current_state_ < static_cast<std::int32_t>(states_.size()) ? current_state_ : -1);
    collision_on();
}

// ---- saved state ---------------------------------------------------------------------------

servlib::storage_folder_c* atom_platform_c::save_state(servlib::storage_folder_c& parent,
                                                      servlib::storage_folder_c& data) {
    auto* record = new servlib::storage_folder_c(name());
    // The parent takes the record over here; the pointer returned below is only for further use by
    // the caller.
    parent.add(record);
    record->add(new servlib::storage_uint_c("flags", flags_));
    record->add(new servlib::storage_uint_c("nlflags", state_flags));
    record->add(new servlib::storage_uint_c("uid", uid()));
    record->add(new servlib::storage_float_c("speed", speed_));
    record->add(new servlib::storage_float_c("scale", spawn_scale_));
    record->add(new servlib::storage_float_c("ax", angle_x_));
    record->add(new servlib::storage_float_c("ay", angle_y_));
    record->add(new servlib::storage_float_c("az", angle_z_));
    // 64 bytes, the one size that read_matrix accepts when the record is loaded.
    record->add(new servlib::storage_file_c("tr", world_matrix(), 64));
    record->add(new servlib::storage_int_c("station", station_));
    record->add(new servlib::storage_int_c("route", route_));
    record->add(new servlib::storage_str_c("name", name_));
    record->add(new servlib::storage_str_c("lastan", last_animation_));
    record->add(new servlib::storage_double_c("plength", distance_));
    record->add(new servlib::storage_file_c("mdelta", rider_offset_, 64));
    record->add(new servlib::storage_int_c("curstate", current_state_));
    auto* subscriptions = new servlib::storage_folder_c("sbs");
    listeners_.save(*subscriptions);
    record->add(subscriptions);
    const auto joined = [](const std::vector<servlib::hook_s>& members) {
        std::string text;
        for (const servlib::hook_s& member : members)
            if (const logic_unit_c* unit = member.get<logic_unit_c>()) {
                if (!text.empty()) text += '/';
                text += unit->name().c_str();
            }
        return text;
    };
    const std::string adhesion = joined(adhesion_members_);
    const std::string contact = joined(contact_members_);
    if (!adhesion.empty()) record->add(new servlib::storage_str_c("piA", servlib::str_c(adhesion.c_str())));
    if (!contact.empty()) record->add(new servlib::storage_str_c("piC", servlib::str_c(contact.c_str())));
    // The rider goes into data, not into the record: one "prilip" folder is shared by the
    // platforms saved there, with the platform's uid as key and the client's uid as value.
    // restore_state does not read it and leaves the platform without a rider.
    if (const client_automoved_c* carried = rider()) {
        servlib::storage_folder_c* prilip = data.find_folder("prilip");
        if (prilip == nullptr) {
            prilip = new servlib::storage_folder_c("prilip");
            data.add(prilip);
        }
        prilip->add(new servlib::storage_uint_c(std::to_string(uid()).c_str(), carried->uid));
    }
    return record;
}

void atom_platform_c::restore_state(const servlib::storage_folder_c& record) {
    flags_ = record.get_uint("flags", 0);
    state_flags = record.get_uint("nlflags", 0);
    speed_ = record.get_float("speed", 0.0f);
    spawn_scale_ = record.get_float("scale", 0.0f);
    station_ = record.get_int("station", 0);
    route_ = record.get_int("route", 0);
    name_ = record.get_str("name");
    last_animation_ = record.get_str("lastan");
    const servlib::storage_item_base_c* plength = record.find_item("plength");
    distance_ = plength != nullptr ? plength->get_double() : 0.0;
    // An absent or wrongly sized item leaves rider_offset_ as it was, while "tr" below falls back
    // to the identity matrix.
    read_matrix(record, "mdelta", rider_offset_);
    float m[16];
    std::memcpy(m, kIdentity, sizeof m);
    read_matrix(record, "tr", m);
    apply_transform(m, spawn_scale_, record.get_float("az", 0.0f), record.get_float("ax", 0.0f),
                    record.get_float("ay", 0.0f));
    update_shape_transforms();
    refresh_in_world();
    rider_.clear();
    current_state_ = record.get_int("curstate", 0);
    // Saved indexes may not fit the states this platform now has; -1 means no state and keeps
    // later lookups in states_ within range.
    if (current_state_ >= static_cast<std::int32_t>(states_.size()) || current_state_ < -1) current_state_ = -1;
    // A platform in mid-trip gets its collision off, as depart left it. A standing one gets the
    // shape of its state, so current_state_ has to be restored and checked before this point.
    if (is_moving())
        collision_off();
    else
        apply_state_shape();
    lu_storage_c* units = g_core != nullptr && g_core->session != nullptr ? g_core->session->units() : nullptr;
    if (const servlib::storage_folder_c* subscriptions = record.find_folder("sbs")) listeners_.load(*subscriptions, units);
    read_members(record, "piA", adhesion_members_);
    read_members(record, "piC", contact_members_);
    if ((state_flags & ATOM_REASON_MASK) != 0) join_active_list();
    if (is_moving())
        if (monorail_route_c* r = travel_route()) r->build();
}

void atom_platform_install() { atom_register_kind(atom_platform_c::kKind, &atom_platform_impl::make_platform); }
