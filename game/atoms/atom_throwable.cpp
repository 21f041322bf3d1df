/*
 * Flies an atom from one point to another, steps through its animation sequence and takes it out
 * of its location when either is done. start_throw stores the end points and the length of the
 * flight; takt then shortens what remains and rebuilds the transform from those end points. start
 * plays the first sequence step through on_animation_end, which applies the options of the step
 * just finished before it plays the next. Without a model the transform lives in own_matrix_, and
 * the overrides choose between it and the animated base.
 */
#include "game/atoms/atom_throwable.h"

#include <cmath>
#include <cstring>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/storage.h"
#include "game/atoms/arena_port.h"
#include "game/atoms/atom_registry.h"
#include "game/atoms/atom_static.h"
#include "game/core/game_math.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/location/game_location.h"

namespace atom_throwable_impl {

constexpr float kThrowPi = 3.14159265358979323846f;
// Bits of state_flags that start sets or clears by the atom's present state.
constexpr std::uint32_t kReasonAttachPoints = 0x2;
constexpr std::uint32_t kReasonModel = 0x8;
constexpr std::uint32_t kReasonTtl = 0x10;
constexpr std::uint32_t kReasonSpeed = 0x20;
constexpr std::uint32_t kPlacementShift = 8;

atom_c* make_throwable(const atom_create_params_s& params) { return new atom_throwable_c(params); }

// -0.0f compares equal to 0.0f, so the sign bit has to be tested too; a plain zero does not count.
bool negative_zero(float value) { return value == 0.0f && std::signbit(value); }

// How many cell distances a placement kind moves along the heading.
float placement_steps(std::uint32_t kind) {
    // A kind without a case gives 0, which on_animation_end takes as no move.
    switch (kind) {
    case 1: return 1.0f;
    case 2: return 0.5f;
    case 3: return 3.0f;
    case 4: return 1.5f;
    default: return 0.0f;
    }
}

}  // namespace atom_throwable_impl

using namespace atom_throwable_impl;

atom_throwable_c::atom_throwable_c(const atom_create_params_s& params) : atom_animated_c(params, false) {
    kind_ = ATOM_KIND_THROWABLE;
    if (const servlib::storage_folder_c* main = main_folder()) speed = main->get_float("speed", 0.0f);
    if (current() == nullptr) {
        own_matrix_ = std::make_unique<std::array<float, 16>>();
        own_matrix_->fill(0.0f);
        // k * 5 gives 0, 5, 10 and 15, the diagonal, so the matrix starts as the identity.
        for (int k = 0; k < 4; ++k) (*own_matrix_)[static_cast<std::size_t>(k * 5)] = 1.0f;
    }
    read_ttl(ttl, false);
    if (GameUiExists()) set_alpha(get_main_float("blend", 1.0f));
    flags |= ATOM_CONSTRUCTED;
}

atom_throwable_c::~atom_throwable_c() = default;

// ---- transform without a model --------------------------------------------------------------

void atom_throwable_c::get_position(float out[4]) const {
    if (own_matrix_ == nullptr) {
        atom_animated_c::get_position(out);
        return;
    }
    out[0] = (*own_matrix_)[12];
    out[1] = (*own_matrix_)[13];
    out[2] = (*own_matrix_)[14];
    out[3] = 1.0f;
}

void atom_throwable_c::set_transform_matrix(const float m[16]) {
    // Where both exist both are written, because get_position prefers the own matrix while
    // get_matrix and get_bbox prefer the model.
    if (current() != nullptr) atom_animated_c::set_transform_matrix(m);
    if (own_matrix_ != nullptr) std::memcpy(own_matrix_->data(), m, 16 * sizeof(float));
}

void atom_throwable_c::get_bbox(float out[8]) {
    if (current() != nullptr || own_matrix_ == nullptr) {
        atom_animated_c::get_bbox(out);
        return;
    }
    atom_unit_cube_box(own_matrix_->data(), out);
}

void atom_throwable_c::update_view(float x, float y, float z) {
    if (current() != nullptr || own_matrix_ == nullptr) {
        atom_animated_c::update_view(x, y, z);
        return;
    }
    (*own_matrix_)[12] += x;
    (*own_matrix_)[13] += y;
    (*own_matrix_)[14] += z;
}

const float* atom_throwable_c::get_matrix() {
    if (current() != nullptr || own_matrix_ == nullptr) return atom_animated_c::get_matrix();
    return own_matrix_->data();
}

void atom_throwable_c::update_attachments() {
    if (current() != nullptr || own_matrix_ == nullptr) {
        atom_animated_c::update_attachments();
        return;
    }
    motionless_update_attachments(*this, ttl, nullptr);
}

// ---- flight ----------------------------------------------------------------------------------

float atom_throwable_c::heading_of(const float d[3]) const {
    // A purely vertical direction has no yaw, so the atom keeps the way it faces.
    if (d[0] == 0.0f && d[2] == 0.0f) return angle_z_;
    return wrap_angle_pi(d[0], d[2]);
}

void atom_throwable_c::leave_location() {
    if (location_ != nullptr && (location_->flags & LOCATION_DESTROYING) == 0) location_->remove_atom(this, true);
}

void atom_throwable_c::start_throw(const float start[4], const float target[4], float arc_height, float scale) {
    flags |= ATOM_THROWABLE_FLYING;
    std::memcpy(start_, start, sizeof start_);
    std::memcpy(target_, target, sizeof target_);
    const float d[3] = {target[0] - start[0], target[1] - start[1], target[2] - start[2]};
    const float distance = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // The straight length, not that of the arc: a higher arc makes the missile faster on its path,
    // not longer under way. Distance 10 at speed 5 takes 2 units of dt.
    remaining = distance;
    // Start and target alike: nothing to divide by; the missile stays put.
    inverse_distance = distance > 0.0f ? 1.0f / distance : 0.0f;
    arc = arc_height;
    set_transform_parts(0x1F, start, scale, heading_of(d), 0.0f, 0.0f);
}

// sequence_index_ is left as it is; start resets it, and also picks "idle" if no sequence is there
// yet, so hand the sequence over before start.
void atom_throwable_c::set_sequence(std::unique_ptr<anim_sequence_s> sequence) { sequence_ = std::move(sequence); }

void atom_throwable_c::takt(float dt, bool flag) {
    // Only a positive life time counts down; the default -1 and the special -0.0 pass by.
    if (ttl > 0.0f && tick_ttl(ttl)) {
        leave_location();
        return;
    }
    if (flying() && flag) {
        remaining -= dt * speed;
        // Exactly 0 still gets a frame at the target; the atom leaves once the path is overrun.
        if (remaining < 0.0f) {
            leave_location();
            return;
        }
        // t runs from 0 at the start to 1 at the target. With distance 10 and 7.5 remaining t is
        // 0.25, and the sine lifts the atom by about 0.71 of arc; the lift is greatest at t = 0.5
        // and fades out at both ends.
        const float t = 1.0f - remaining * inverse_distance;
        const float h = std::sin(t * kThrowPi) * arc;
        const float d[3] = {target_[0] - start_[0], target_[1] - start_[1], target_[2] - start_[2]};
        const float position[3] = {start_[0] + t * d[0], start_[1] + t * d[1] + h, start_[2] + t * d[2]};
        // The launch scale stays for the whole flight (a scale of 1 here
        // would drop it after the first frame).
        set_transform_parts(0x1F, position, scale_, heading_of(d), 0.0f, 0.0f);
    }
    if ((state_flags & ATOM_REASON_MUTATORS) != 0) apply_mutators();
    update_attachments();
    // The attachment step can take the atom out of its location, so the flag is read again before
    // animating.
    if ((flags & ATOM_REMOVED) != 0 || current() == nullptr) return;
    const bool ended = step_animation(flag);
    if ((flags & ATOM_REMOVED) != 0) return;
    if (ended && !flag && negative_zero(ttl)) leave_location();
}

void atom_throwable_c::start(std::uint32_t start_flags) {
    const servlib::storage_folder_c* def = definition();
    if (GameUiExists() && def != nullptr)
        if (const servlib::storage_folder_c* mutators = def->find_folder("mutators")) read_mutators(*mutators);
    // Clears as well as sets, so a second start leaves no outdated reason behind.
    const auto reason = [this](std::uint32_t bit, bool on) { state_flags = on ? state_flags | bit : state_flags & ~bit; };
    reason(kReasonAttachPoints, has_attach_points());
    reason(kReasonTtl, ttl > 0.0f);
    reason(kReasonSpeed, speed > 0.0f);
    reason(kReasonModel, current() != nullptr);
    if (current() != nullptr) {
        if (sequence_ != nullptr) {
            // At -1 there is no finished step whose options could be applied, and the increment
            // leads to step 0.
            sequence_index_ = -1;
            on_animation_end();
        } else {
            play_animation("idle", false, (start_flags & 0x80) != 0);
        }
    }
    // One reason is enough; an atom without any stays off the list.
    if ((state_flags & ATOM_REASON_MASK) != 0) join_active_list();
    state_flags |= ATOM_STATE_ANIM_CHANGED;
}

// The options of a step take effect when it ends, not when it begins. With two steps the index
// goes from -1 to 0, 1 and 2; the call that reaches 2 still applies the options of step 1 but
// returns false, and later calls stop at the range check.
bool atom_throwable_c::on_animation_end() {
    if (negative_zero(ttl) || std::strcmp(animation_.c_str(), "finish") == 0) {
        leave_location();
        return true;
    }
    if (std::strcmp(animation_.c_str(), "turnoff") == 0) flags |= ATOM_HIDDEN;
    if (sequence_ == nullptr) return false;
    const std::int32_t count = static_cast<std::int32_t>(sequence_->steps.size());
    if (sequence_index_ >= count) return false;
    if (sequence_index_ >= 0) {
        const anim_step_s& step = *sequence_->steps[static_cast<std::size_t>(sequence_index_)];
        const std::uint32_t word = step.options.word;
        // Finishing comes first, so a turn or placement in the same step is not carried out.
        if ((word & ANIM_STEP_FINISH) != 0) {
            leave_location();
            return true;
        }
        std::uint32_t mask = 0;
        float position[4];
        get_position(position);
        // Kept apart from new_heading so that a placement moves along the old heading even if the
        // step also turns.
        const float heading = angle_z_;
        float new_heading = heading;
        if (const std::int8_t turn = step.options.turn(); turn != 0) {
            arena_port_c& port = arena_port();
            new_heading = port.direction_to_angle(location_, port.direction_from_angle(location_, heading) + turn);
            mask |= 0x4;
        }
        if (const std::uint32_t kind = (word & ANIM_OPTION_VALUE_MASK) >> kPlacementShift; kind != 0) {
            // Cell distances need an arena, so this is checked for every nonzero kind, even one
            // that moves nothing.
            if (location_ == nullptr || (location_->flags & LOCATION_ARENA) == 0)
                FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
            if (const float k = placement_steps(kind); k != 0.0f) {
                // Kind 3 with a cell distance of 2 moves the atom 6 units forward.
                const float along = k * arena_port().cell_distance(location_);
                const game_vec4_s forward = direction_from_angle(heading);
                position[0] += along * forward.x;
                position[1] += along * forward.y;
                position[2] += along * forward.z;
                mask |= 0x1;
            }
        }
        // Comes after the turn and replaces its result with an absolute heading.
        if ((word & ANIM_OPTION_HEADINGS) != 0) {
            new_heading = step.options.heading_to;
            mask |= 0x4;
        }
        // The mask gathers what changed, 0x1 for the position and 0x4 for the heading; with
        // neither, the transform and the world stay untouched.
        if (mask != 0) {
            set_transform_parts(mask, position, 0.0f, new_heading, 0.0f, 0.0f);
            refresh_in_world();
        }
    }
    ++sequence_index_;
    if (sequence_index_ >= count) return false;
    play_prepared(*sequence_->steps[static_cast<std::size_t>(sequence_index_)]);
    return true;
}

void atom_throwable_install() { atom_register_kind(ATOM_KIND_THROWABLE, make_throwable); }
