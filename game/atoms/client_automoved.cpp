/*
 * Walks a client across its location in straight segments and reports what it touches on the way.
 * A caller starts a segment with a direction and distance, each update turns the client, steps it
 * and slides it along obstacles, and the end goes to the segment's handler first and then to the
 * head brain. New positions pass through one transform step to the atom and the bound logic unit.
 * Contact tracking compares the touches found now with those recorded last and posts the
 * differences to the logic server. Reports and events can destroy the client, so such calls are
 * followed by a hook check.
 */
#include "game/atoms/client_automoved.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/memory/buf.h"
#include "engine/servlib/shape/shape.h"
#include "engine/servlib/storage/storage.h"
#include "game/atoms/atom.h"
#include "game/atoms/brain.h"
#include "game/core/achtung.h"
#include "game/core/module_core.h"
#include "game/location/game_location.h"
#include "game/location/landscape.h"
#include "game/location/location_map.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"

namespace {

constexpr float kWalkPi = 3.14159265358979323846f;
constexpr float kWalkTwoPi = 2.0f * kWalkPi;
// Longest step of one update. The field is tested only where a step ends, so a slow tick with an
// uncapped step could carry the client over a thin obstacle. Positions round to whole cells, which
// makes this half a cell.
constexpr float kWalkMaxStep = 0.5f;
constexpr float kWalkNoProgress = 0.001f;

constexpr std::uint32_t kAtomBoatKind = 15;

// "amfl" bits and the client flags they keep.
struct walk_packed_flag_s {
    std::uint32_t packed;
    std::uint32_t flag;
};
// Save format of the client flags: the packed values are what "amfl" holds, independent of the
// runtime bits. Renumbering a packed value changes the meaning of existing saves. A disabled
// client that has arrived, for example, stores 0x40 | 0x100 = 0x140.
constexpr walk_packed_flag_s kWalkPackedFlags[] = {
    {0x2, CLIENT_KEPT_SHAPE_ACTIVE}, {0x4, CLIENT_KEPT_DISABLED}, {0x8, CLIENT_COLLISIONS_OFF},
    {0x40, CLIENT_DISABLED},         {0x80, CLIENT_ABOARD},       {0x100, CLIENT_ARRIVED},
    {0x200, CLIENT_NO_SLIDE},        {0x400, CLIENT_TURNING},     {0x800, CLIENT_FROZEN},
    {0x1000, CLIENT_BASE_POINT},
};
// Kept apart from the table because it mirrors COLSHAPE_ACTIVE in the atom's flags, not a flag of
// the client.
constexpr std::uint32_t kWalkPackedShapeActive = 0x20;

// Into (-pi, pi].
float walk_wrap_pi(float a) {
    // Infinity and NaN go back unchanged, so callers must not count on the range for such input.
    if (!std::isfinite(a)) return a;
    // fmod leaves a value strictly between -2 pi and 2 pi with the sign of the input, so one
    // correction by 2 pi is enough: 3.5 pi becomes 1.5 pi and then -0.5 pi.
    a = std::fmod(a, kWalkTwoPi);
    if (a <= -kWalkPi) a += kWalkTwoPi;
    if (a > kWalkPi) a -= kWalkTwoPi;
    return a;
}

// Into [0, 2 pi).
float walk_wrap_positive(float a) {
    a = walk_wrap_pi(a);
    // Only the negative half moves up: -0.5 pi becomes 1.5 pi.
    return a < 0.0f ? a + kWalkTwoPi : a;
}

void walk_add_float(servlib::storage_folder_c& folder, const char* key, float value) {
    folder.add(new servlib::storage_float_c(key, value));
}

// The client's contacts now, copied out of the shared buffer (a report may
// run a script that queries contacts into it), with a hook on each other
// client (a report may destroy it).
struct walk_contacts_s {
    // The other pointers in these entries can dangle once a report has run. Reach the client
    // through the hook of the same index in others, and use the entry only for its hits.
    std::vector<client_contact_s> entries;
    std::vector<servlib::hook_s> others;
};
walk_contacts_s walk_contacts_now(client_c& client) {
    servlib::buf_granula_c& buffer = client_contact_buffer();
    client.collect_contacts(buffer);
    walk_contacts_s now;
    now.entries.assign(contact_entries(buffer), contact_entries(buffer) + contact_count(buffer));
    now.others.reserve(now.entries.size());
    for (const client_contact_s& e : now.entries) now.others.emplace_back(e.other);
    return now;
}

}  // namespace

// Used for a client read back from a save. Without an atom there are no speeds to read and no
// location to register with.
client_automoved_c::client_automoved_c() { flags |= CLIENT_WALKING; }

client_automoved_c::client_automoved_c(atom_c* atom_in) : client_c(atom_in) {
    flags |= CLIENT_WALKING;
    reload_speeds(atom_in);
    if (atom_in != nullptr && atom_in->location() != nullptr) register_with_location(atom_in->location());
}

// The brains go first, while this class's members and overrides still exist for a brain that calls
// back during its deletion. After the base destructor starts, such calls would reach client_c's
// versions.
client_automoved_c::~client_automoved_c() {
    clear_brains();
    unregister_from_location();
    contacts_.clear();
}

// Without a "walk_speed" the walk speed is 0.5, and without a "run_speed" running equals walking:
// a definition with only walk_speed 1.2 runs at 1.2 too. A segment copies its speed when it
// starts, so a reload does not change one already under way.
void client_automoved_c::reload_speeds(const atom_c* source) {
    walk_speed = source != nullptr ? source->get_main_float("walk_speed", 0.5f) : 0.5f;
    run_speed = source != nullptr ? source->get_main_float("run_speed", walk_speed) : walk_speed;
}

// Answers false and leaves both outputs untouched while no base point is set.
bool client_automoved_c::get_base_point(float out[4], float& out_angle) const {
    if ((flags & CLIENT_BASE_POINT) == 0) return false;
    std::memcpy(out, base_point, sizeof base_point);
    out_angle = base_angle;
    return true;
}

// ---- location registration -------------------------------------------------------------------

void client_automoved_c::unregister_from_location() {
    // The hook yields null when the location is already gone, and the cast then skips the removal.
    auto* location = location_hook.get<game_location_c>();
    location_hook.clear();
    if (auto* map = dynamic_cast<game_location_map_c*>(location)) map->remove_walker(this);
}

// Drops the earlier registration first, so the client is listed with one location at a time. A
// null location or an arena therefore just ends registered nowhere, while any other location that
// is not a map is a fatal error.
void client_automoved_c::register_with_location(game_location_c* location) {
    unregister_from_location();
    if (location == nullptr || (location->flags & LOCATION_ARENA) != 0) return;
    auto* map = dynamic_cast<game_location_map_c*>(location);
    if (map == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    location_hook.set_target(map);
    map->add_walker(this);
}

// ---- positioning -----------------------------------------------------------------------------

void client_automoved_c::apply_transform() {
    if (atom != nullptr) {
        const float at[3] = {position[0], position[1], position[2]};
        atom->set_transform_parts(1 | 2 | 4, at, scale, angle, 0.0f, 0.0f);
        atom->refresh_in_world();
    }
    flags &= ~CLIENT_TRANSFORM_CHANGED;
    if (unit != nullptr) unit->set_position(position[0], position[1], position[2]);
}

// Takes the height from the ground under (x, z), with the atom's water flag choosing how it is
// read. Without an atom or location the old height stays.
void client_automoved_c::set_position(float x, float z) {
    float y = position[1];
    if (atom != nullptr && atom->location() != nullptr)
        y = atom->location()->ground_height(x, z, (atom->flags & ATOM_IN_WATER) != 0);
    set_position3(x, z, y);
}

// The height comes last in the arguments but goes into position[1]; x and z fill slots 0 and 2.
void client_automoved_c::set_position3(float x, float z, float y) {
    position[0] = x;
    position[1] = y;
    position[2] = z;
    position[3] = 1.0f;
    apply_transform();
}

// ---- segments ----------------------------------------------------------------------------------

void client_automoved_c::start_segment(float angle_in, float distance_in, next_m0ve_handler_c* handler_in, bool run,
                                       bool no_slide) {
    // Clearing the arrived flag rearms the arrival event, which is sent once per segment.
    flags &= ~CLIENT_ARRIVED;
    if (no_slide)
        flags |= CLIENT_NO_SLIDE;
    else
        flags &= ~CLIENT_NO_SLIDE;
    handler = handler_in;
    // A frozen client ends the segment on the spot: the handler is dropped without being asked,
    // and a head brain still gets its arrival event, so it does not wait for a walk that cannot
    // happen.
    if (is_frozen()) {
        distance = 0.0f;
        finish_segment(0, true);
        return;
    }
    distance = distance_in;
    move_angle = angle_in;
    speed = run ? run_speed : walk_speed;
}

// Ends the current segment. The handler may take over by answering true, and then its own changes
// to distance and speed stand. Otherwise it is released, the head brain gets event 2 once, and a
// client sent to the hero with a pending scenario runs it. Pass skip_handler when the handler has
// already answered or must not continue the walk. The client may be destroyed on return, so
// callers that go on need a hook.
void client_automoved_c::finish_segment(std::int32_t param, bool skip_handler) {
    if (!skip_handler && handler != nullptr && handler->on_segment_end(this, distance)) {
        apply_if_changed();
        return;
    }
    handler = nullptr;
    apply_if_changed();
    if (brains != nullptr && (flags & CLIENT_ARRIVED) == 0) {
        // Read before the event, since the brain may change these flags while handling it. Both
        // bits are required.
        const bool run_scenario = (flags & (CLIENT_RUN_SCENARIO | CLIENT_TO_HERO)) ==
                                  (CLIENT_RUN_SCENARIO | CLIENT_TO_HERO);
        flags |= CLIENT_ARRIVED;
        // The event may destroy this client (a brain that removes its atom).
        servlib::hook_s self(this);
        brains->on_event(2, -1);
        if (self.target == nullptr) return;
        if (run_scenario) {
            flags &= ~CLIENT_RUN_SCENARIO;
            // The text is taken out of the member before it runs, so a scenario that sets a new
            // arrival text does not lose it. An empty text falls back to the atom's "scenario"
            // script.
            servlib::str_c text = arrival_scenario;
            arrival_scenario = servlib::str_c();
            if (text.length() == 0 && atom != nullptr) text = atom->script_name("scenario");
            run_scenario_brain(reinterpret_cast<void*>(static_cast<std::intptr_t>(param)), text.c_str(), false);
            if (self.target == nullptr) return;
        }
    }
    apply_if_changed();
    distance = 0.0f;
    speed = 0.0f;
}

void client_automoved_c::update(float dt) {
    // The brain chain is served first, so a segment begun by a newly woken brain already moves in
    // this tick.
    client_c::update(dt);

    // Shifting by pi makes the direction (-sin, -cos) of move_angle, so angle 0 walks towards
    // negative z. It is taken before the turning below and this tick's step uses the heading from
    // the previous one.
    float dir_x = std::sin(move_angle - kWalkPi);
    float dir_z = std::cos(move_angle - kWalkPi);
    const float dir_len = std::sqrt(dir_x * dir_x + dir_z * dir_z);
    if (dir_len > 0.0f) {
        dir_x /= dir_len;
        dir_z /= dir_len;
    }
    const float end_x = position[0] + distance * dir_x;
    const float end_z = position[2] + distance * dir_z;

    // Without a target angle turn_speed rotates the client endlessly and the walking direction
    // follows the facing. With a target, move_angle is left alone, so the client can turn its body
    // while walking on in the segment's direction.
    if ((flags & CLIENT_TURNING) == 0) {
        const float step = turn_speed * dt;
        angle += step;
        move_angle = angle;
        if (step != 0.0f) flags |= CLIENT_TRANSFORM_CHANGED;
    } else {
        angle = walk_wrap_positive(angle);
        target_angle = walk_wrap_positive(target_angle);
        // Takes the short way round through zero: from 6.2 to 0.1 the raw difference is -6.1,
        // which becomes about 0.18.
        float diff = target_angle - angle;
        if (diff > kWalkPi) diff -= kWalkTwoPi;
        if (diff < -kWalkPi) diff += kWalkTwoPi;
        const float step = turn_speed * dt;
        // The turn ends when the next step would pass the target, or when the speed points away
        // from it because the target is already behind. Snapping to the exact angle prevents
        // swinging around it.
        if (step * diff < 0.0f || std::fabs(diff) < std::fabs(step)) {
            angle = target_angle;
            flags &= ~CLIENT_TURNING;
            turn_speed = 0.0f;
            flags |= CLIENT_TRANSFORM_CHANGED;
        } else if (step != 0.0f) {
            angle += step;
            flags |= CLIENT_TRANSFORM_CHANGED;
        }
    }

    // Written as a negation so that a NaN distance also counts as no segment.
    if (!(distance > 0.0f)) {
        distance = 0.0f;
        apply_if_changed();
        return;
    }
    if (is_frozen()) return;

    // The ground height under the step is read after the field tests; its
    // landscape cells are fetched meanwhile.
    if (atom != nullptr && atom->location() != nullptr)
        atom->location()->landscape().prefetch_heights(position[0], position[2]);

    float step = speed * dt;
    // At speed 4 and dt 0.25 the step of 1.0 is cut to 0.5. The second limit makes the last step
    // equal the distance, so the subtraction below reaches exactly zero and the segment ends.
    if (step > kWalkMaxStep) step = kWalkMaxStep;
    if (step > distance) step = distance;
    float cand_x = position[0] + step * dir_x;
    float cand_z = position[2] + step * dir_z;

    passfield_c* field = atom != nullptr ? atom->field() : nullptr;
    bool moved = false;
    if (field == nullptr || atom == nullptr) {
        // No field (an arena): nothing blocks.
        distance -= step;
        moved = true;
    } else {
        servlib::shape_contact_s push{0.0f, 0.0f, 1e30};
        if (!field->touches_at({cand_x, cand_z}, *atom, push)) {
            distance -= step;
            moved = true;
        } else if ((flags & CLIENT_NO_SLIDE) == 0) {
            // The contact lives in the shape plane, whose second axis is world z.
            const double nx = push.nx;
            const double nz = push.ny;
            const double length = std::sqrt(nx * nx + nz * nz);
            // A zero or unusable push cannot slide: the segment ends.
            if (!(length > 0.0) || !std::isfinite(push.depth) || !std::isfinite(length)) {
                finish_segment(0, false);
                return;
            }
            // Moves the candidate out of the obstacle by the contact depth along the normalized
            // push: depth 0.1 with push (3, 4) shifts it by (-0.06, -0.08). The result is tested
            // again, since leaving one obstacle may run into another.
            cand_x -= static_cast<float>(push.depth * nx / length);
            cand_z -= static_cast<float>(push.depth * nz / length);
            servlib::shape_contact_s again{0.0f, 0.0f, 1e30};
            if (field->touches_at({cand_x, cand_z}, *atom, again)) {
                finish_segment(0, false);
                return;
            }
            // After a slide the client is off its straight line, so the distance is measured anew
            // to the planned end. The heading stays the same.
            const float rx = end_x - cand_x;
            const float rz = end_z - cand_z;
            const float remaining = std::sqrt(rx * rx + rz * rz);
            // Ends a walk that only rubs along a wall. With 2.0 left before and 1.9995 after, the
            // gain of 0.0005 is below the limit; a slide that leads away gives a negative gain and
            // ends it too.
            if (distance - remaining < kWalkNoProgress) {
                finish_segment(0, false);
                return;
            }
            distance = remaining;
            moved = true;
        }
    }

    if (moved) {
        flags |= CLIENT_TRANSFORM_CHANGED;
        // The position must round to a cell of the field. With a width of 64, x = 63.4 rounds to
        // 63 and is accepted, while 63.6 rounds to 64: the client then stays where it is and the
        // segment ends.
        const float cell_x = std::nearbyint(cand_x);
        const float cell_z = std::nearbyint(cand_z);
        const bool inside = field == nullptr || (cell_x >= 0.0f && cell_z >= 0.0f &&
                                                 cell_x <= static_cast<float>(field->szx() - 1) &&
                                                 cell_z <= static_cast<float>(field->szy() - 1));
        if (inside) {
            set_position(cand_x, cand_z);
            if (distance > 0.0f) return;
        }
    }

    // Reached when the distance is used up, the field's edge is hit, or an obstacle blocks a
    // client that may not slide. In the last two cases the handler sees the distance still left.
    if (handler != nullptr && handler->on_segment_end(this, distance)) {
        apply_if_changed();
        return;
    }
    // The handler has just declined, so it must not be asked a second time.
    finish_segment(0, true);
}

// ---- turning ---------------------------------------------------------------------------------

void client_automoved_c::set_turn_speed(float s) {
    // Drops any target angle, which turns the speed into an endless rotation.
    turn_speed = s;
    flags &= ~CLIENT_TURNING;
}

// Turns to an angle by the shorter way. A positive t is the time the turn takes, otherwise its
// absolute value is the speed and the sign comes from the direction. From 0.5 to 6.0 the
// difference 5.5 becomes about -0.78, so t = 2 gives a speed of -0.39 and t = -8.3 gives -8.3.
void client_automoved_c::turn_to(float angle_in, float t) {
    target_angle = angle_in;
    float a = angle;
    float b = angle_in;
    while (a < 0.0f) a += kWalkTwoPi;
    while (b < 0.0f) b += kWalkTwoPi;
    float diff = b - a;
    if (a < kWalkPi && diff > kWalkPi) diff -= kWalkTwoPi;
    if (a >= kWalkPi && diff < -kWalkPi) diff += kWalkTwoPi;
    if (t > 0.0f)
        turn_speed = diff / t;
    else
        turn_speed = std::copysign(std::fabs(t), diff);
    flags |= CLIENT_TURNING;
}

void client_automoved_c::set_angle(float angle_in, bool stop_turning) {
    angle = angle_in;
    move_angle = angle_in;
    if (stop_turning) turn_speed = 0.0f;
    // With the target dropped, a turn speed that was not zeroed goes on as endless rotation, so
    // pass stop_turning to hold the new angle.
    flags &= ~CLIENT_TURNING;
    flags |= CLIENT_TRANSFORM_CHANGED;
}

void client_automoved_c::get_motion_state(client_motion_s& record, bool stop) {
    record.angle = angle;
    record.turn_speed = turn_speed;
    record.target_angle = target_angle;
    record.move_angle = move_angle;
    record.speed = speed;
    record.distance = distance;
    record.turning = (flags & CLIENT_TURNING) != 0 ? 1 : 0;
    // Only the speed is cleared; the distance stays, and the client stands still with its segment
    // open.
    if (stop) speed = 0.0f;
}

void client_automoved_c::set_motion_state(const client_motion_s& record, bool smooth) {
    turn_speed = record.turn_speed;
    target_angle = record.target_angle;
    if (record.turning != 0)
        flags |= CLIENT_TURNING;
    else
        flags &= ~CLIENT_TURNING;
    // A smooth restore replaces the target, turn speed and turning flag set just above with a turn
    // to the recorded facing at speed 8.3.
    if (smooth) {
        turn_to(record.angle, -8.3f);
    } else {
        angle = record.angle;
        flags |= CLIENT_TRANSFORM_CHANGED;
    }
    move_angle = record.move_angle;
    speed = record.speed;
    distance = record.distance;
    kick();
}

// Makes sure a segment is under way. At distance zero an update returns before it asks the
// handler, so a tiny segment of 0.01 is needed to bring the walk to its normal end.
void client_automoved_c::kick() {
    if (speed == 0.0f || distance == 0.0f) {
        speed = walk_speed;
        distance = 0.01f;
    }
}

// ---- collisions and boarding ---------------------------------------------------------------------

void client_automoved_c::set_collision_active(bool on) {
    if (!on) {
        if (atom != nullptr) {
            if ((atom->flags & COLSHAPE_ACTIVE) != 0)
                flags |= CLIENT_KEPT_SHAPE_ACTIVE;
            else
                flags &= ~CLIENT_KEPT_SHAPE_ACTIVE;
        }
        if ((flags & CLIENT_DISABLED) != 0)
            flags |= CLIENT_KEPT_DISABLED;
        else
            flags &= ~CLIENT_KEPT_DISABLED;
        if (atom != nullptr) {
            atom->unregister();
            atom->flags &= ~COLSHAPE_ACTIVE;
        }
        flags |= CLIENT_COLLISIONS_OFF | CLIENT_DISABLED;
        return;
    }
    if (atom != nullptr) {
        // The shape becomes active again only if it was before and the atom has a ground. This is
        // settled before update_transform runs below.
        if ((flags & CLIENT_KEPT_SHAPE_ACTIVE) != 0 && atom->ground() != nullptr) {
            atom->flags |= COLSHAPE_ACTIVE;
        } else {
            atom->unregister();
            atom->flags &= ~COLSHAPE_ACTIVE;
        }
    }
    if ((flags & CLIENT_KEPT_DISABLED) != 0)
        flags |= CLIENT_DISABLED;
    else
        flags &= ~CLIENT_DISABLED;
    if (atom != nullptr) atom->update_transform(atom->scale(), atom->angle_z());
    flags &= ~CLIENT_COLLISIONS_OFF;
}

// Takes the client out of play while a carrier holds it: no collisions, not drawn, no brains,
// standing at the carrier's position. A frozen client refuses to board.
void client_automoved_c::board(client_c* carrier) {
    if (is_frozen() || carrier == nullptr) return;
    flags &= ~CLIENT_TO_HERO;
    set_collision_active(false);
    if (atom != nullptr) atom->set_nodraw(true);
    while (brains != nullptr) {
        if (brains->type == 3) {
            brain_msg_s stop{};
            stop.code = 9;
            brains->command(stop);
            // The command may have emptied the chain, and popping needs a head.
            if (brains == nullptr) break;
        }
        pop_head();
    }
    set_position(carrier->position[0], carrier->position[2]);
    flags |= CLIENT_ABOARD;
}

void client_automoved_c::unboard(client_c*) {
    set_collision_active(true);
    if (atom != nullptr) atom->set_nodraw(false);
    flags &= ~CLIENT_ABOARD;
}

void client_automoved_c::set_frozen(bool freeze) {
    // Done before the early return, so the core's flag follows the request even when the client is
    // already in that state.
    if ((flags & CLIENT_HERO) != 0 && g_core != nullptr) {
        if (freeze)
            g_core->flags |= CORE_HERO_FROZEN;
        else
            g_core->flags &= ~CORE_HERO_FROZEN;
    }
    if (freeze == is_frozen()) return;
    // The units touched so far get their off reports before collisions go and the frozen flag
    // stops further tracking.
    if (!is_frozen()) end_interactions();
    set_collision_active(!freeze);
    if (freeze) {
        flags |= CLIENT_FROZEN;
        brain_c* idle = brain_create(BRAIN_MAP_IDLE);
        if (idle != nullptr) {
            // Marked before it is installed: while this brain is the unfinished head, set_brain
            // refuses other brains, which keeps the client idle until it is thawed.
            idle->flags |= BRAIN_UNINTERRUPTIBLE;
            set_brain(idle, true);
        }
        return;
    }
    flags &= ~CLIENT_FROZEN;
    // Finishes the idle brain put in by freezing. The chain is checked again afterwards, and
    // whichever brain is then the head gets message 7.
    if (brains != nullptr && brains->type == 0 && (brains->flags & BRAIN_UNINTERRUPTIBLE) != 0) {
        brain_msg_s finish{};
        finish.code = 12;
        brains->command(finish);
    }
    if (brains != nullptr) {
        brain_msg_s stop{};
        stop.code = 7;
        brains->command(stop);
    }
    if (atom != nullptr) {
        // Takes up the atom's own x and z again and reads the ground height anew.
        float at[4];
        atom->get_position(at);
        set_position(at[0], at[2]);
    }
}

// ---- interactions ----------------------------------------------------------------------------

void client_automoved_c::report_on(logic_unit_c* other, std::uint32_t bit) {
    if (unit == nullptr || other == nullptr) return;
    ModuleLogicServer_c::instance()->post_interaction_on(unit, other, bit);
}

void client_automoved_c::report_off(logic_unit_c* other, std::uint32_t bit) {
    if (unit == nullptr || other == nullptr) return;
    ModuleLogicServer_c::instance()->post_interaction_off(unit, other, bit);
}

// Both watches fire once, on the given client and layer together. The stop watch ends the segment
// without asking the handler; the goal watch marks a head brain of type 2. The client may be gone
// on return, so callers check their hook.
void client_automoved_c::check_goal_contacts(std::uint32_t other_uid, std::int32_t layer) {
    if ((flags & CLIENT_STOP_ON_TOUCH) != 0 && layer == stop_layer && other_uid == stop_uid) {
        flags &= ~CLIENT_STOP_ON_TOUCH;
        // Arrival may destroy this client (its brain removes the atom).
        servlib::hook_s self(this);
        finish_segment(0, true);
        if (self.target == nullptr) return;
    }
    if ((flags & CLIENT_GOAL_WATCH) != 0 && layer == goal_layer && other_uid == goal_uid) {
        flags &= ~CLIENT_GOAL_WATCH;
        if (brains != nullptr && brains->type == 2) brains->flags |= 0x100;
    }
}

void client_automoved_c::add_contact_record(client_c* other, std::uint32_t hits) {
    if (other == nullptr) return;
    contacts_.push_back(std::make_unique<client_contact_record_s>(other, hits));
}

// Reports the end of the recorded region and of every recorded contact whose client still exists,
// then sends message 10 to the head brain. The region and the records are emptied before the
// reports, so a nested call does not report them again.
void client_automoved_c::end_interactions() {
    servlib::hook_s self(this);
    if (region != CLIENT_NO_REGION && atom != nullptr) {
        const std::uint32_t old = region;
        region = CLIENT_NO_REGION;
        report_off(client_region_unit(atom->location(), old), CLIENT_REGION_LAYER);
        if (self.target == nullptr) return;
    }
    // Reports may change the records: take them first.
    std::vector<std::unique_ptr<client_contact_record_s>> records;
    records.swap(contacts_);
    for (auto& record : records) {
        client_c* other = record->get();
        if (other == nullptr) continue;
        for (std::uint32_t n = 0; n <= 8; ++n) {
            if ((record->hits & (1u << n)) == 0) continue;
            report_off(other->unit, 1u << n);
            if (self.target == nullptr) return;
        }
    }
    records.clear();
    if (brains != nullptr) {
        brain_msg_s done{};
        done.code = 10;
        brains->command(done);
    }
}

// Posts only what changed since the last call. Contacts found now are matched with their old
// records, and each matched record is removed, so end_interactions reports off just the clients no
// longer touched. The list is then rebuilt from the present contacts. A due request is used up
// here, while CLIENT_INTERACT_ALWAYS keeps tracking on.
void client_automoved_c::track_interactions() {
    if ((flags & (CLIENT_FROZEN | CLIENT_INTERACT_PAUSED)) != 0) return;
    if ((flags & (CLIENT_INTERACT_DUE | CLIENT_INTERACT_ALWAYS)) == 0) return;
    flags &= ~CLIENT_INTERACT_DUE;
    std::erase_if(contacts_, [](const auto& r) { return r->get() == nullptr; });
    servlib::hook_s self(this);
    game_location_c* location = atom != nullptr ? atom->location() : nullptr;

    std::uint32_t current = region;
    if (!skips_regions() && location != nullptr) {
        logic_unit_c* region_unit = nullptr;
        current = client_region_at(location, position[0], position[2], &region_unit);
        if (current != region && region_unit != nullptr) {
            report_on(region_unit, CLIENT_REGION_LAYER);
            if (self.target == nullptr) return;
        } else if (current == region) {
            // Hides an unchanged region from end_interactions, which would otherwise report it as
            // left. The value is put back from current afterwards.
            region = CLIENT_NO_REGION;
        }
    }

    walk_contacts_s now = walk_contacts_now(*this);
    const std::vector<client_contact_s>& entries = now.entries;
    std::vector<servlib::hook_s>& others = now.others;

    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto* other = others[i].get<client_c>();
        if (other == nullptr) continue;
        std::uint32_t on_bits = entries[i].hits;
        std::uint32_t off_bits = 0;
        for (auto it = contacts_.begin(); it != contacts_.end(); ++it) {
            if ((*it)->get() != other) continue;
            // With old hits 6 and new hits 3, on_bits is 3 & ~6 = 1 and off_bits is 6 & ~3 = 4;
            // the shared layer bit 2 is not reported.
            on_bits = entries[i].hits & ~(*it)->hits;
            off_bits = (*it)->hits & ~entries[i].hits;
            contacts_.erase(it);
            break;
        }
        for (std::uint32_t n = 0; n <= 8; ++n) {
            const std::uint32_t bit = 1u << n;
            if ((on_bits & bit) != 0) {
                check_goal_contacts(other->uid, static_cast<std::int32_t>(n));
                if (self.target == nullptr) return;
                // The other client may have been destroyed by the arrival handling, so its hook is
                // checked before its unit is read.
                if (others[i].target == nullptr) break;
                report_on(other->unit, bit);
                if (self.target == nullptr) return;
            }
            if (others[i].target == nullptr) break;
            if ((off_bits & bit) != 0) {
                report_off(other->unit, bit);
                if (self.target == nullptr) return;
            }
        }
    }

    end_interactions();
    if (self.target == nullptr) return;
    region = current;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (auto* other = others[i].get<client_c>()) add_contact_record(other, entries[i].hits);
}

// Reports every present touch as on and at once off, and records none of them, so the next
// tracking pass sees them as new. Earlier interactions are closed first.
void client_automoved_c::pulse_interactions() {
    if ((flags & (CLIENT_FROZEN | CLIENT_INTERACT_PAUSED)) != 0) return;
    servlib::hook_s self(this);
    end_interactions();
    if (self.target == nullptr) return;
    game_location_c* location = atom != nullptr ? atom->location() : nullptr;
    if (!skips_regions() && location != nullptr) {
        logic_unit_c* region_unit = nullptr;
        client_region_at(location, position[0], position[2], &region_unit);
        if (region_unit != nullptr) {
            report_on(region_unit, CLIENT_REGION_LAYER);
            if (self.target == nullptr) return;
            report_off(region_unit, CLIENT_REGION_LAYER);
            if (self.target == nullptr) return;
        }
    }
    walk_contacts_s now = walk_contacts_now(*this);
    const std::vector<client_contact_s>& entries = now.entries;
    std::vector<servlib::hook_s>& others = now.others;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        for (std::uint32_t n = 0; n <= 8; ++n) {
            const std::uint32_t bit = 1u << n;
            if ((entries[i].hits & bit) == 0) continue;
            auto* other = others[i].get<client_c>();
            if (other == nullptr) break;
            check_goal_contacts(other->uid, static_cast<std::int32_t>(n));
            if (self.target == nullptr) return;
            // Each report can destroy the other client, so it is fetched from its hook again
            // before each use.
            if ((other = others[i].get<client_c>()) == nullptr) break;
            report_on(other->unit, bit);
            if (self.target == nullptr) return;
            if ((other = others[i].get<client_c>()) == nullptr) break;
            report_off(other->unit, bit);
            if (self.target == nullptr) return;
        }
    }
}

// ---- save and load -----------------------------------------------------------------------------

void client_automoved_c::save_contacts(servlib::storage_folder_c* pfd, std::uint32_t full) {
    if (pfd == nullptr || contacts_.empty()) return;
    servlib::storage_folder_c* list = pfd->find_folder("amprevimps");
    if (list == nullptr) {
        list = new servlib::storage_folder_c("amprevimps");
        pfd->add(list);
    }
    // One list is shared by the clients being saved. An "m" item holding this client's uid opens
    // its run, and the items after it are named by the touched client's uid: client 12 touching
    // client 7 with hits 5 writes "m" = 12, then "7" = 5. The order of the items therefore
    // matters.
    list->add(new servlib::storage_uint_c("m", uid));
    for (const auto& record : contacts_) {
        client_c* other = record->get();
        if (other == nullptr || !other->is_persistent()) continue;
        // A save that is not full leaves out contacts with heroes and with atoms of kind
        // kAtomBoatKind.
        if (full == 0 && ((other->flags & CLIENT_HERO) != 0 ||
                          (other->atom != nullptr && other->atom->kind() == kAtomBoatKind)))
            continue;
        char name[16];
        std::snprintf(name, sizeof name, "%u", other->uid);
        list->add(new servlib::storage_uint_c(name, record->hits));
    }
}

bool client_automoved_c::save(servlib::storage_folder_c* pfd, servlib::storage_folder_c* parent,
                              servlib::storage_folder_c& folder, std::uint32_t full) {
    // A failure of the base fails the save before any key of this class is written.
    if (!client_c::save(pfd, parent, folder, full)) return false;
    if ((flags & CLIENT_BASE_POINT) != 0) {
        folder.add_binary16("ambp", base_point);
        walk_add_float(folder, "amsa", base_angle);
    }
    std::uint32_t packed = 0;
    for (const walk_packed_flag_s& f : kWalkPackedFlags)
        if ((flags & f.flag) != 0) packed |= f.packed;
    if (atom != nullptr && (atom->flags & COLSHAPE_ACTIVE) != 0) packed |= kWalkPackedShapeActive;
    folder.add(new servlib::storage_uint_c("amfl", packed));
    auto* path = new servlib::storage_folder_c("ampa");
    folder.add(path);
    path_request.save(*path);
    walk_add_float(folder, "amrs", turn_speed);
    walk_add_float(folder, "amta", target_angle);
    walk_add_float(folder, "amma", move_angle);
    walk_add_float(folder, "amsp", speed);
    walk_add_float(folder, "amds", distance);
    folder.add(new servlib::storage_int_c("ampi", static_cast<std::int32_t>(region)));
    folder.add(new servlib::storage_int_c("amst", stop_layer));
    folder.add(new servlib::storage_uint_c("amsu", stop_uid));
    folder.add(new servlib::storage_int_c("amg2", goal_layer));
    folder.add(new servlib::storage_uint_c("amg2u", goal_uid));
    if (arrival_scenario.length() != 0) folder.add(new servlib::storage_str_c("amscn", arrival_scenario));
    save_contacts(pfd, full);
    return true;
}

void client_automoved_c::load(const servlib::storage_folder_c& folder) {
    client_c::load(folder);
    const std::uint32_t packed = folder.get_uint("amfl", 0);
    // Bits missing from the record are cleared as well, so the saved state replaces whatever the
    // client had. This comes before the base point and collision steps below, which depend on
    // these flags.
    for (const walk_packed_flag_s& f : kWalkPackedFlags) {
        if ((packed & f.packed) != 0)
            flags |= f.flag;
        else
            flags &= ~f.flag;
    }
    if (atom != nullptr) {
        if ((packed & kWalkPackedShapeActive) != 0 && atom->ground() != nullptr) {
            atom->flags |= COLSHAPE_ACTIVE;
        } else {
            atom->unregister();
            atom->flags &= ~COLSHAPE_ACTIVE;
        }
    }
    if ((flags & CLIENT_BASE_POINT) != 0) {
        // A missing "ambp" keeps the present point silently; one of the wrong size keeps it with a
        // message.
        if (folder.find_item("ambp") != nullptr && !folder.get_binary16("ambp", base_point))
            DAchtung("client %u: \"ambp\" is not a 16-byte point; base point kept", uid);
        base_angle = folder.get_float("amsa", 0.0f);
    }
    if (atom != nullptr) {
        // Leaves the old registration before taking the loaded transform. A client saved with
        // collisions off stays unregistered until they are switched on.
        atom->unregister();
        if ((flags & CLIENT_COLLISIONS_OFF) == 0) atom->update_transform(atom->scale(), atom->angle_z());
    }
    // The kind is checked because the cast below is unchecked; an item of another kind leaves the
    // path request as it is.
    if (const servlib::storage_item_base_c* path = folder.find_item("ampa");
        path != nullptr && path->kind() == servlib::storage_kind_folder)
        path_request.load(static_cast<const servlib::storage_folder_c&>(*path));
    turn_speed = folder.get_float("amrs", 0.0f);
    target_angle = folder.get_float("amta", 0.0f);
    move_angle = folder.get_float("amma", 0.0f);
    speed = folder.get_float("amsp", 0.0f);
    distance = folder.get_float("amds", 0.0f);
    region = static_cast<std::uint32_t>(folder.get_int("ampi", 0));
    stop_layer = folder.get_int("amst", 0);
    stop_uid = folder.get_uint("amsu", 0);
    goal_layer = folder.get_int("amg2", 0);
    goal_uid = folder.get_uint("amg2u", 0);
    arrival_scenario = folder.get_str("amscn");
}
