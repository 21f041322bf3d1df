/*
 * Moves one property of an atom over time: step() counts the remaining time down, update() turns
 * it into a value or colour, and finish() supplies the successor. The timed blends work from the
 * time left instead of adding up steps, so the frame rate does not change where they end. start()
 * has to run before the first step, since moves, turns and falls read their starting point from
 * the atom there. Frame counting and dimming renew their own time and end by other rules.
 */
#include "game/atoms/mutator.h"

#include <algorithm>
#include <cmath>

#include "engine/qvt/kernel/fatal_error.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_chesspiece.h"

namespace mutator_impl {

constexpr float kPi = 3.14159265358979323846f;

// 1 / duration, kept finite for a zero or negative duration.
float inverse_of(float duration) { return 1.0f / std::max(duration, 0.001f); }

// The coordinate of the atom's position a position channel drives.
float coordinate_of(atom_c& atom, std::uint32_t channel) {
    float position[4];
    atom.get_position(position);
    // Channel order differs from the order in the position: channel 4 is Z at index 2, channel 5
    // is Y at index 1.
    switch (channel) {
        case MUTATOR_POS_X: return position[0];
        case MUTATOR_POS_Z: return position[2];
        case MUTATOR_POS_Y: return position[1];
        default: return 0.0f;
    }
}

float wrap_angle(float a) {
    if (!std::isfinite(a)) return a;
    // Shifting by pi lets fmod work on one full turn; a result of 0 or less moves up a turn, so
    // -pi comes out as pi. 1.5 pi becomes 2.5 pi, then 0.5 pi, and ends at -0.5 pi.
    double w = std::fmod(double{a} + kPi, 2.0 * kPi);
    if (w <= 0.0) w += 2.0 * kPi;
    return static_cast<float>(w - kPi);
}

}  // namespace mutator_impl

void mutator_c::start(atom_c&) {}
void mutator_c::rewind() {}
std::unique_ptr<mutator_c> mutator_c::finish() { return nullptr; }

void mutator_c::step(float dt) {
    if (finished()) return;
    const float r = remaining - dt;
    // update() sees the time cut off at 0, so a blend lands on its target; the true, negative rest
    // is stored afterwards to mark the end. With 0.25 left and a step of 0.5, the blend is
    // computed at 0 and -0.25 is kept. When update() returns true, the time it leaves stands.
    remaining = std::max(r, 0.0f);
    if (!update(dt)) remaining = r;
}

// Born finished with -1, so step() leaves its value alone.
mutator_final_c::mutator_final_c(std::uint32_t channel_in, float value_in, std::uint32_t colour_in)
    : mutator_c(channel_in, value_in, -1.0f) {
    colour = colour_in;
}

// ---- linear ----

mutator_linear_c::mutator_linear_c(std::uint32_t channel_in, float from, float to, float duration)
    : mutator_c(channel_in, from, duration), from_(from), to_(to), inverse_(mutator_impl::inverse_of(duration)) {}

bool mutator_linear_c::update(float) {
    // The fraction left runs from 1 to 0. From 0 to 1 over 2 seconds with 0.5 left, it is 0.25 and
    // the value 0.75.
    const float f = remaining * inverse_;
    value = to_ + (from_ - to_) * f;
    return false;
}

std::unique_ptr<mutator_c> mutator_linear_c::finish() { return std::make_unique<mutator_final_c>(channel, to_, 0); }

// The opacity is read at construction, not in start(), and scaled from a byte: 51 becomes 0.2.
mutator_alpha_rip_c::mutator_alpha_rip_c(atom_c& atom, float duration)
    : mutator_linear_c(MUTATOR_ALPHA, static_cast<float>(atom.get_alpha()) / 255.0f, 0.0f, duration) {}

mutator_color_c::mutator_color_c(std::uint32_t from, std::uint32_t to, float duration)
    : mutator_c(MUTATOR_COLOR, 0.0f, duration), from_(from), to_(to), inverse_(mutator_impl::inverse_of(duration)) {
    colour = from;
}

bool mutator_color_c::update(float) {
    const float f = remaining * inverse_;
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const float a = static_cast<float>((from_ >> shift) & 0xFFu);
        const float b = static_cast<float>((to_ >> shift) & 0xFFu);
        // Blending the packed number as a whole would carry between channels, so each byte is
        // taken alone. The clamp keeps the result within its eight bits before it is shifted back.
        const float v = std::clamp(std::nearbyint(b + (a - b) * f), 0.0f, 255.0f);
        out |= static_cast<std::uint32_t>(v) << shift;
    }
    colour = out;
    return false;
}

std::unique_ptr<mutator_c> mutator_color_c::finish() { return std::make_unique<mutator_final_c>(channel, 0.0f, to_); }

// ---- eased ----

mutator_nonlinear_c::mutator_nonlinear_c(std::uint32_t channel_in, float to, float duration)
    : mutator_c(channel_in, 0.0f, duration), inverse_(mutator_impl::inverse_of(duration)), to_(to) {}

bool mutator_nonlinear_c::update(float) {
    // Progress runs from 0 to 1 and the cosine makes both ends slow: from 0 to 10, a quarter of
    // the time gives about 1.46, half gives 5.
    const float p = 1.0f - remaining * inverse_;
    value = from_ + (to_ - from_) * (1.0f - std::cos(mutator_impl::kPi * p)) / 2.0f;
    return false;
}

std::unique_ptr<mutator_c> mutator_nonlinear_c::finish() {
    return std::make_unique<mutator_final_c>(channel, to_, 0);
}

void mutator_move_to_c::start(atom_c& atom) { from_ = mutator_impl::coordinate_of(atom, channel); }

void mutator_move_to_noupd_c::start(atom_c& atom) {
    from_ = mutator_impl::coordinate_of(atom, channel);
    if (auto* piece = dynamic_cast<atom_chesspiece_c*>(&atom)) {
        piece->set_off_board(true);
        // Set only after the cast succeeded, which is what makes the static_cast in finish()
        // valid.
        piece_ = piece;
    }
}

std::unique_ptr<mutator_c> mutator_move_to_noupd_c::finish() {
    if (auto* piece = static_cast<atom_chesspiece_c*>(piece_)) {
        // Forgotten first, so a second finish() does not set the piece down again. The piece is
        // back on the board before it is refreshed.
        piece_ = nullptr;
        piece->set_off_board(false);
        piece->refresh_in_world();
    }
    return mutator_nonlinear_c::finish();
}

void mutator_rotate_to_c::start(atom_c& atom) { from_ = atom.angle_z(); }

std::unique_ptr<mutator_c> mutator_rotate_to_c::finish() {
    // The turn itself runs unwrapped, so going from 3 to 4 passes pi directly instead of swinging
    // back; just the final heading is wrapped, here to about -2.28.
    return std::make_unique<mutator_final_c>(channel, mutator_impl::wrap_angle(to_), 0);
}

void mutator_transform_to_c::start(atom_c& atom) { from_ = mutator_impl::coordinate_of(atom, channel); }

bool mutator_transform_to_c::update(float) {
    const float f = remaining * inverse_;
    value = to_ + (from_ - to_) * f;
    // Returning true leaves the time at 0 and not below, so the mutator never finishes by time and
    // keeps giving the target.
    return true;
}

mutator_falldown_c::mutator_falldown_c(float to, float duration)
    : mutator_nonlinear_c(MUTATOR_POS_Y, to, duration), duration_(std::max(duration, 0.0f)) {}

void mutator_falldown_c::start(atom_c& atom) {
    from_ = mutator_impl::coordinate_of(atom, MUTATOR_POS_Y);
    const float d = std::max(duration_, 0.001f);
    // The factor already includes the usual half. Falling from 10 to 2 in 2 seconds gives 8 / 4 =
    // 2, so the height is 8 after 1 second and 2 at the end. The floor on the duration avoids a
    // division by zero.
    acceleration_ = (from_ - to_) / (d * d);
}

bool mutator_falldown_c::update(float) {
    const float t = duration_ - remaining;
    value = from_ - acceleration_ * t * t;
    return false;
}

// ---- move, frames ----

mutator_move_c::mutator_move_c(std::uint32_t channel_in, float speed, float dist)
    : mutator_c(channel_in, 0.0f, speed != 0.0f ? dist / speed : 0.0f), speed_(speed) {
    // Speed and distance need the same sign: -6 at -2 takes 3 seconds, while opposite signs give a
    // negative time, cut to 0. The negated test also catches NaN.
    if (!(remaining >= 0.0f) || !std::isfinite(remaining)) remaining = 0.0f;
}

void mutator_move_c::start(atom_c& atom) { value = mutator_impl::coordinate_of(atom, channel); }

bool mutator_move_c::update(float dt) {
    value += speed_ * dt;
    return false;
}

mutator_frames_c::mutator_frames_c(float rate, float first, float end)
    : mutator_c(MUTATOR_FRAMES, first, 1000.0f), rate_(rate), first_(first), last_(end - 1.0f) {}

bool mutator_frames_c::update(float dt) {
    // Renewed at each step, so the counter does not run out.
    remaining = 1000.0f;
    value += rate_ * dt;
    if (value >= last_) {
        value = first_;
        // 257 is the changed flag 1 plus the wrapped flag 256. With frames 0 to 10 the last is 9,
        // so 8.5 plus 1 restarts at 0. The next step overwrites the state, so it must be read
        // before then.
        state_ = 257;
    } else {
        state_ = 1;
    }
    return true;
}

void mutator_frames_c::rewind() {
    value = first_;
    state_ = 1;
}

// ---- dimming ----

mutator_dimming_c::mutator_dimming_c(float target, float fade, float delay)
    : mutator_c(MUTATOR_DIMMING, 1.0f, MUTATOR_FOREVER), target_(target), fade_(fade), delay_(delay) {}

void mutator_dimming_c::start(atom_c& atom) { atom_ = &atom; }

void mutator_dimming_c::end_now() {
    remaining = -1.0f;
    value = 1.0f;
}

bool mutator_dimming_c::update(float dt) {
    const bool hiding = hiding_;
    // The flag is used up here and must be set again before the next step for the atom to count as
    // hiding.
    hiding_ = false;
    if (atom_ == nullptr || !atom_->can_dim()) {
        end_now();
    } else if (delay_ > 0.0f) {
        // If the hiding stops during the delay, the dimming ends without having started.
        if (!hiding) {
            end_now();
        } else {
            value = 1.0f;
            delay_ -= dt;
        }
    } else if (phase_ < 0.0f) {
        // Faded back: the first pass sets the factor to 1 and lets it be applied, the next one
        // ends the mutator.
        const bool was_one = value == 1.0f;
        value = 1.0f;
        if (was_one) remaining = -1.0f;
    } else {
        remaining = MUTATOR_FOREVER;
        // Capping the phase lets the fade back begin at once, however long the atom was hiding.
        phase_ = std::min(phase_, fade_);
        // A zero fade dims at once.
        const float k = fade_ > 0.0f ? phase_ / fade_ : 1.0f;
        // With target 0.3, fade 1 and phase 0.5 the factor is 0.65. The phase moves after this, so
        // the first dimming step still gives 1.
        value = target_ * k + (1.0f - k);
        phase_ += hiding ? dt : -dt;
    }
    return true;
}

void mutator_dimming_c::stop() {
    remaining = -1.0f;
    value = 1.0f;
    if (atom_ == nullptr) return;
    // The opacity is written directly, taking the running alpha mutator's value if there is one,
    // so a fade in progress is not reset to 1.
    const mutator_c* alpha = atom_->mutator(MUTATOR_ALPHA);
    atom_->set_alpha(alpha != nullptr ? alpha->value : 1.0f);
}

void mutator_log_rotation(float angle) {
    QXE_LOG(zv::LOG_DEBUG, u"atom_c::apply_mutators", "mutator rotate: angle %.2f",
            double{angle} * 180.0 / 3.14159265358979323846);
}
