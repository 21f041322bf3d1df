// atom_throwable_c: an animated atom that flies (kind 9: a missile, a thrown
// object, a short-lived effect body). Battle code launches it from one point
// to another along a vertical arc at the speed of its definition and hands
// it a sequence of animation steps; its location removes it when it
// arrives, when its life time runs out, when its sequence says "finish"
// (or a finishing step), or, for a life time of exactly -0.0, when its
// animation ends outside a full update. A throwable without a model of its
// own keeps its transform in a matrix of its own.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "game/atoms/anim_sequence.h"
#include "game/atoms/atom_animated.h"

constexpr std::uint32_t ATOM_KIND_THROWABLE = 9;

// Atom flag-word bit of the throwable: flying.
constexpr std::uint32_t ATOM_THROWABLE_FLYING = 0x8000000u;

// Step option bits the throwable reads besides the turn and the placement
// kind (bits 8-10).
constexpr std::uint32_t ANIM_STEP_FINISH = 0x2000;  // the step removes the atom

class atom_throwable_c final : public atom_animated_c {
public:
    // The animated construction, kind 9, main "speed" (0), main "ttl" in the
    // running game, an own matrix when no model loaded, "blend" as the
    // opacity in the running game.
    explicit atom_throwable_c(const atom_create_params_s& params);
    ~atom_throwable_c() override;

    void get_position(float out[4]) const override;
    void set_transform_matrix(const float m[16]) override;
    void get_bbox(float out[8]) override;
    void update_view(float x, float y, float z) override;
    const float* get_matrix() override;
    void takt(float dt, bool flag) override;
    void update_info() override {}
    void update_attachments() override;
    void start(std::uint32_t start_flags) override;
    // Advances the sequence; true when a step was started or the atom left.
    bool on_animation_end() override;

    // Launch: from start to target with the arc's peak height, placed at
    // the start with the scale, heading along the flight.
    void start_throw(const float start[4], const float target[4], float arc_height, float scale);
    // Replaces the sequence (the old one is freed).
    void set_sequence(std::unique_ptr<anim_sequence_s> sequence);

    bool flying() const { return (flags & ATOM_THROWABLE_FLYING) != 0; }
    bool bodiless() const { return own_matrix_ != nullptr; }
    const anim_sequence_s* sequence() const { return sequence_.get(); }
    std::int32_t sequence_index() const { return sequence_index_; }

    float ttl = -1.0f;
    float speed = 0.0f;
    float remaining = 0.0f;
    float inverse_distance = 0.0f;
    float arc = 0.0f;

private:
    // The heading of the ground direction d (the yaw of d); without a
    // ground direction the current heading.
    float heading_of(const float d[3]) const;
    // Leaves the location unless it is being torn down.
    void leave_location();

    float start_[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    float target_[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    std::unique_ptr<std::array<float, 16>> own_matrix_;
    std::unique_ptr<anim_sequence_s> sequence_;
    std::int32_t sequence_index_ = -1;
};

// Fills the registry row of kind 9 ("throwable").
void atom_throwable_install();
