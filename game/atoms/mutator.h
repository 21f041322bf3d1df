// Mutators: small time-driven changes of one atom property (opacity, colour,
// scale, one position coordinate, heading, a frame counter, the dimming
// factor). An atom keeps at most one per channel in a table of nine
// (atom_c::set_mutator) and applies them once a frame
// (atom_c::apply_mutators). A mutator whose time is up hands its channel to
// the result of finish(): a final mutator holding the end value, applied
// once more and gone a frame later.
#pragma once

#include <cfloat>
#include <cstdint>
#include <memory>

class atom_c;

enum : std::uint32_t {
    MUTATOR_ALPHA = 0,
    MUTATOR_COLOR = 1,
    MUTATOR_SCALE = 2,
    MUTATOR_POS_X = 3,
    MUTATOR_POS_Z = 4,  // the horizontal axis the data calls "y"
    MUTATOR_POS_Y = 5,  // vertical; the data calls it "z"
    MUTATOR_HEADING = 6,
    MUTATOR_FRAMES = 7,
    MUTATOR_DIMMING = 8,
    MUTATOR_CHANNELS = 9,
};

// `remaining` of a mutator that never runs out.
constexpr float MUTATOR_FOREVER = FLT_MAX;

class mutator_c {
public:
    mutator_c(std::uint32_t channel_in, float value_in, float remaining_in)
        : value(value_in), remaining(remaining_in), channel(channel_in) {}
    mutator_c(const mutator_c&) = delete;
    mutator_c& operator=(const mutator_c&) = delete;
    // Recomputes the value for the current `remaining`; true when the
    // mutator is not limited by time.
    virtual bool update(float dt) = 0;
    virtual ~mutator_c() = default;
    // Called once when installed: captures the starting state.
    virtual void start(atom_c& atom);
    virtual void rewind();
    // The successor that takes the channel, or null.
    virtual std::unique_ptr<mutator_c> finish();
    // Whether the atom is to leave its location once this mutator has
    // handed over (the fade-out with removal).
    virtual bool removes_atom() const { return false; }

    // One frame: a finished mutator (remaining below 0) is not updated.
    void step(float dt);
    bool finished() const { return remaining < 0.0f; }

    float value;
    std::uint32_t colour = 0;
    float remaining;
    std::uint32_t channel;
};

// The end value of a finished mutator: applied once, gone at the next step.
class mutator_final_c final : public mutator_c {
public:
    mutator_final_c(std::uint32_t channel, float value, std::uint32_t colour);
    bool update(float) override { return false; }
};

// Linear from -> to over the duration (opacity on channel 0, scale on 2).
class mutator_linear_c : public mutator_c {
public:
    mutator_linear_c(std::uint32_t channel, float from, float to, float duration);
    bool update(float dt) override;
    std::unique_ptr<mutator_c> finish() override;

protected:
    float from_;
    float to_;
    float inverse_;
};

class mutator_alpha_c final : public mutator_linear_c {
public:
    mutator_alpha_c(float from, float to, float duration) : mutator_linear_c(MUTATOR_ALPHA, from, to, duration) {}
};

class mutator_scale_c final : public mutator_linear_c {
public:
    mutator_scale_c(float from, float to, float duration) : mutator_linear_c(MUTATOR_SCALE, from, to, duration) {}
};

// Fades the atom out from its opacity; once faded, the atom leaves its
// location (never from the atom's own destruction).
class mutator_alpha_rip_c final : public mutator_linear_c {
public:
    mutator_alpha_rip_c(atom_c& atom, float duration);
    bool removes_atom() const override { return true; }
};

// Each of the four colour bytes linearly.
class mutator_color_c final : public mutator_c {
public:
    mutator_color_c(std::uint32_t from, std::uint32_t to, float duration);
    bool update(float dt) override;
    std::unique_ptr<mutator_c> finish() override;

private:
    std::uint32_t from_;
    std::uint32_t to_;
    float inverse_;
};

// Eased (half a cosine wave) from the start value to the target.
class mutator_nonlinear_c : public mutator_c {
public:
    mutator_nonlinear_c(std::uint32_t channel, float to, float duration);
    bool update(float dt) override;
    std::unique_ptr<mutator_c> finish() override;
    // The value the mutator ends at.
    float target() const { return to_; }

protected:
    float inverse_;
    float to_;
    float from_ = 0.0f;
};

// Eased to a coordinate (channels 3, 4, 5), from where the atom stands.
class mutator_move_to_c final : public mutator_nonlinear_c {
public:
    mutator_move_to_c(std::uint32_t channel, float to, float duration) : mutator_nonlinear_c(channel, to, duration) {}
    void start(atom_c& atom) override;
};

// As mutator_move_to_c, for a move the unit's client must not follow: a
// chess piece is lifted off its board cell while it moves and set down
// again (refreshed in the world) when the move is over.
class mutator_move_to_noupd_c final : public mutator_nonlinear_c {
public:
    mutator_move_to_noupd_c(std::uint32_t channel, float to, float duration)
        : mutator_nonlinear_c(channel, to, duration) {}
    void start(atom_c& atom) override;
    std::unique_ptr<mutator_c> finish() override;

private:
    // The piece held off the board (the atom owns this mutator, so it
    // outlives it); null for other atoms.
    atom_c* piece_ = nullptr;
};
// Eased to a heading; the final heading is brought into (-pi, pi].
class mutator_rotate_to_c final : public mutator_nonlinear_c {
public:
    mutator_rotate_to_c(float to, float duration) : mutator_nonlinear_c(MUTATOR_HEADING, to, duration) {}
    void start(atom_c& atom) override;
    std::unique_ptr<mutator_c> finish() override;
};

// Linear to a coordinate, then holding it until replaced.
class mutator_transform_to_c final : public mutator_nonlinear_c {
public:
    mutator_transform_to_c(std::uint32_t channel, float to, float duration)
        : mutator_nonlinear_c(channel, to, duration) {}
    void start(atom_c& atom) override;
    bool update(float dt) override;
};

// Falls to a height under constant acceleration over the duration.
class mutator_falldown_c final : public mutator_nonlinear_c {
public:
    mutator_falldown_c(float to, float duration);
    void start(atom_c& atom) override;
    bool update(float dt) override;

private:
    float acceleration_ = 0.0f;
    float duration_;
};

// Constant speed along a coordinate for dist / speed seconds.
class mutator_move_c final : public mutator_c {
public:
    mutator_move_c(std::uint32_t channel, float speed, float dist);
    void start(atom_c& atom) override;
    bool update(float dt) override;

private:
    float speed_;
};

// A frame counter looping from the first frame to end - 1 (read by the
// static and land kinds).
class mutator_frames_c final : public mutator_c {
public:
    mutator_frames_c(float rate, float first, float end);
    bool update(float dt) override;
    void rewind() override;
    // 1 changed, 257 wrapped and changed.
    std::uint32_t state() const { return state_; }
    // The reader took the changed and wrapped flags.
    void clear_state() { state_ = 0; }

private:
    float rate_;
    float first_;
    float last_;
    std::uint32_t state_ = 1;
};

// The dimming factor of an atom that hides the hero: fades to the target
// while the hiding flag is set each frame, back to 1 afterwards.
class mutator_dimming_c final : public mutator_c {
public:
    mutator_dimming_c(float target, float fade, float delay);
    void start(atom_c& atom) override;
    bool update(float dt) override;
    // Ends the dimming: factor 1, the atom's opacity back to channel 0's.
    void stop();
    // Factor 1 and no time left, the opacity as it is (what a location's
    // saved state keeps of a dimming).
    void reset() { end_now(); }
    void set_hiding() { hiding_ = true; }
    float target() const { return target_; }
    float fade() const { return fade_; }
    float delay() const { return delay_; }

private:
    void end_now();

    atom_c* atom_ = nullptr;
    float target_;
    float phase_ = 0.0f;
    float fade_;
    float delay_;
    bool hiding_ = true;
};

// The folded-in rotation is written to the debug log.
void mutator_log_rotation(float angle);
