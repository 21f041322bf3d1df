// Camera tracks and shakes that battle scripts queue.
#include "game/arena/arena_camera_events.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "engine/qvt/kernel/fatal_error.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/atom.h"
#include "game/core/achtung.h"
#include "game/core/camera_shaker.h"
#include "game/core/camera_track_budget.h"
#include "game/core/game_camera_port.h"

namespace {

// Four rows of four; the place sits in elements 12 to 14, where camera_look_along and
// queue_camtrack write it.
constexpr float k_camera_identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The target's place: its cell's centre, else its unit's position, else its
// ground point; w = 1.
void camera_target_position(script_target_s& target, float out[4]) {
    if (target.cell != nullptr) {
        std::memcpy(out, target.cell->centre, sizeof(float) * 3);
    } else if (client_arena_actor_c* unit = target.get_unit()) {
        std::memcpy(out, unit->position, sizeof(float) * 3);
    } else {
        std::memcpy(out, target.position, sizeof(float) * 3);
    }
    out[3] = 1.0f;
}

// The negated test also catches a length that is not a number. On failure the vector is left as it
// was.
bool camera_normalise(float v[3]) {
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (!(length > 0.0f)) return false;
    for (int i = 0; i < 3; ++i) v[i] /= length;
    return true;
}

// The order of the operands sets the sign: (0, 0, 1) with (1, 0, 0) gives (0, 1, 0), and swapped
// it gives (0, -1, 0). out must not be a or b, because it is written while they are still read.
void camera_cross(const float a[3], const float b[3], float out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// A frame (rows: side, up, forward, place) looking along the direction,
// with (1, 0, 0) as the reference axis, placed at the point.
void camera_look_along(const float direction[3], const float at[4], float out[16]) {
    float forward[3] = {direction[0], direction[1], direction[2]};
    std::memcpy(out, k_camera_identity, sizeof k_camera_identity);
    // Direction (0, 0, 5) gives forward (0, 0, 1), up (0, 1, 0) and side (1, 0, 0). A zero
    // direction keeps the identity rotation, and only the place is filled in.
    if (camera_normalise(forward)) {
        const float reference[3] = {1.0f, 0.0f, 0.0f};
        float up[3];
        camera_cross(forward, reference, up);
        if (!camera_normalise(up)) {
            // Looking along the reference axis itself: any up will do.
            up[0] = 0.0f, up[1] = 1.0f, up[2] = 0.0f;
        }
        float side[3];
        camera_cross(up, forward, side);
        camera_normalise(side);
        for (int i = 0; i < 3; ++i) {
            out[i] = side[i];
            out[4 + i] = up[i];
            out[8 + i] = forward[i];
        }
    }
    out[12] = at[0];
    out[13] = at[1];
    out[14] = at[2];
    out[15] = 1.0f;
}

// The data's own arena comes first, then the current one. With neither the error is fatal, so
// callers use the reference without a check.
game_location_arena_c& camera_arena(location_arena_data_c* data) {
    game_location_arena_c* arena = data != nullptr ? data->arena_location() : nullptr;
    if (arena == nullptr) arena = game_location_arena_c::current();
    if (arena == nullptr) FatalError("NULL pointer conversion: %s:%i", "aaa_framework", __LINE__);
    return *arena;
}

}  // namespace

// ---- the events ---------------------------------------------------------------------------------

move_event_camtrack_s::move_event_camtrack_s(float start_time, const float matrix_in[16], const float position_in[4],
                                             float from_in, float to_in, const char* name_in, float duration_in)
    : name(name_in != nullptr ? name_in : ""), from(from_in), to(to_in), duration(duration_in) {
    start = start_time;
    // Both arrays are copied, since the event runs later than the call that builds it and
    // queue_camtrack passes its own locals. The pointers must reach 16 and 4 floats.
    std::memcpy(matrix, matrix_in, sizeof matrix);
    std::memcpy(position, position_in, sizeof position);
    no_dimming.reserve(4);
}

void move_event_camtrack_s::execute(game_location_c* arena) {
    (void)arena;
    camera_track_s frame;
    std::memcpy(frame.M, matrix, sizeof frame.M);
    std::memcpy(frame.V, position, sizeof frame.V);
    frame.t0 = from;
    frame.t1 = to;
    frame.lifetime = duration;
    game_camera_port().start_tracker(name.c_str(), &frame, 0);
    // The flag is set when the track starts, not when it is queued. The units are held through
    // hooks, and an entry that yields no unit, or a unit without an atom, is skipped.
    for (servlib::hook_s& h : no_dimming)
        if (auto* unit = h.get<client_arena_actor_c>(); unit != nullptr && unit->atom != nullptr)
            unit->atom->flags |= ATOM_CAMERA_FOLLOW;
    no_dimming.clear();
}

move_event_camshake_s::move_event_camshake_s(float start_time, const char* name_in)
    : name(name_in != nullptr ? name_in : "") {
    start = start_time;
}

void move_event_camshake_s::execute(game_location_c* arena) {
    (void)arena;
    // No owner: the event is gone once it ran, and a shake must not be
    // tied to an address a later object may take.
    CameraShaker_Add(game_camera_shaker(), name.c_str(), nullptr, 0.0f);
}

// ---- the run's requests -----------------------------------------------------------------------------

bool attack_context_s::queue_camtrack(float start, float from, float to, script_target_s& first,
                                      script_target_s& second, const char* name, std::int32_t priority,
                                      float duration) {
    camera_track_budget_s& budget = camera_track_budget();
    // An equal priority still passes: with current at 3, a request of 3 is queued and one of 2 is
    // refused. The refusal also empties no_dimming, so its units do not end up in the next track.
    if (priority < budget.current) {
        no_dimming.clear();
        budget.lower();
        return false;
    }
    float p1[4] = {}, p2[4] = {};
    camera_target_position(first, p1);
    camera_target_position(second, p2);
    float matrix[16];
    float position[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    const bool differ = p1[0] != p2[0] || p1[1] != p2[1] || p1[2] != p2[2];
    // A track between two places needs two different points, or there is no direction to look
    // along, and a range that starts at 0 or later and is not empty. A range of 0.2 to 0.8 passes,
    // 0.5 to 0.5 does not.
    if (differ && from >= 0.0f && from < to) {
        // Points from the second target to the first. With the first at (0, 0, 5) and the second
        // at the origin, forward is (0, 0, 1), the matrix is placed at (0, 0, 5) and position is
        // the origin.
        const float direction[3] = {p1[0] - p2[0], p1[1] - p2[1], p1[2] - p2[2]};
        camera_look_along(direction, p1, matrix);
        std::memcpy(position, p2, sizeof position);
    } else {
        // Both ends become -1 so that the event carries no range, and position stays at the
        // origin. The matrix is that of the first target's unit, else the identity placed at its
        // cell, else the plain identity.
        from = to = -1.0f;
        client_arena_actor_c* unit = first.get_unit();
        const float* world = unit != nullptr && unit->atom != nullptr ? unit->atom->get_matrix() : nullptr;
        if (world != nullptr) {
            std::memcpy(matrix, world, sizeof matrix);
        } else {
            std::memcpy(matrix, k_camera_identity, sizeof matrix);
            if (chesscell_c* cell = first.get_cell()) {
                matrix[12] = cell->centre[0];
                matrix[13] = cell->centre[1];
                matrix[14] = cell->centre[2];
            }
        }
    }
    auto event = std::make_unique<move_event_camtrack_s>(start, matrix, position, from, to, name, duration);
    event->no_dimming = std::move(no_dimming);
    // A moved-from vector has no promised content, so it is emptied before the next request fills
    // it.
    no_dimming.clear();
    camera_arena(battle_data).add_move_event(std::move(event));
    // Done only once the event is queued; the refusal above calls lower instead.
    budget.reset();
    return true;
}

bool attack_context_s::queue_camshake(script_target_s& target, float delay, const char* name) {
    aseq_description_s* d = find_aseq_description(target, false, false);
    if (d == nullptr) {
        GAchtung("%s", "[camshake] no sequence initialized for requested unit");
        return false;
    }
    // The delay counts from the time shift of the target's sequence: a shift of 1.5 and a delay of
    // 0.5 start the shake at 2.0. Without a sequence there is no such time, so nothing is queued.
    camera_arena(battle_data).add_move_event(std::make_unique<move_event_camshake_s>(d->time_shift + delay, name));
    return true;
}

// Takes the start time as given and needs no target or sequence. The result is always true,
// because a missing arena ends in a fatal error.
bool attack_context_s::queue_camshake(float start, const char* name) {
    camera_arena(battle_data).add_move_event(std::make_unique<move_event_camshake_s>(start, name));
    return true;
}
