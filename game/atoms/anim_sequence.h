// Animation sequences: a chain of prepared animation steps of one animated
// atom (turn towards the target, swing, be hit, turn back), built whole
// before it is played and measured by the battle code to time damage and
// reactions. Each step holds what an animation description chose for it
// (the animation instance, the variant, the clipper, the model index and
// the frame events); the atom plays a step with play_prepared. The
// operations that build and measure sequences are the animated atom's
// (atom_animated_c::aseq_*).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/servlib/files/path.h"
#include "game/atoms/anim_frame_event.h"

class Animation_c;
class anim_description_s;

// Option word bits of a step (the low byte is the signed turn).
enum : std::uint32_t {
    ANIM_OPTION_VALUE_MASK = 0x700,  // bits 8-10: the caller's 3-bit value
    ANIM_OPTION_HEADINGS = 0x800,    // the three headings are valid
    ANIM_OPTION_LINKED = 0x2000,     // linked to the unit's client
    ANIM_OPTION_SECOND = 0x4000,     // the caller's second flag
    ANIM_OPTION_FAST = 0x8000,       // fast animation choice
};

struct anim_options_s {
    anim_options_s() = default;
    // A turn in hexagon directions (-2..2, 3 a half turn) with the caller's
    // 3-bit value; bits 11-15 clear.
    static anim_options_s turning(std::int8_t turn, std::uint32_t value);
    // No turn; bit 13 from linked, bit 14 from second.
    static anim_options_s flagged(bool linked, bool second);
    // A fine turn (no hexagon steps) with its three headings (bit 11).
    static anim_options_s headings(float from, float via, float to);

    std::int8_t turn() const { return static_cast<std::int8_t>(word & 0xFF); }
    void set_turn(std::int8_t turn) { word = (word & ~0xFFu) | static_cast<std::uint8_t>(turn); }

    float heading_from = 0.0f;
    float heading_via = 0.0f;
    float heading_to = 0.0f;
    std::uint32_t word = 0;
};

// One step: owns its animation instance until it is played (play_prepared
// takes it), and one reference of each frame event.
struct anim_step_s {
    anim_step_s() = default;
    anim_step_s(const anim_step_s&) = delete;
    anim_step_s& operator=(const anim_step_s&) = delete;
    ~anim_step_s();

    Animation_c* animation = nullptr;
    servlib::str_c name;
    servlib::str_c variant;
    servlib::str_c clipper;
    std::int32_t model = -1;
    anim_description_s* description = nullptr;  // borrowed from the core's cache
    anim_frame_event_list_c events;
    anim_options_s options;
    // The board cell the run-sequence brain places the unit on (option bit
    // 0x1000).
    std::uint16_t cell = 0;
};

struct anim_sequence_s {
    anim_sequence_s() { steps.reserve(32); }
    // Frees the steps (their animations and event references).
    void clear_steps() { steps.clear(); }

    // -1 when made, and again whenever a step of another name than the last
    // one is added.
    std::int32_t status = -1;
    std::vector<std::unique_ptr<anim_step_s>> steps;
    // 1 once a linked step was taken for a unit that allows only one.
    std::uint32_t linked_taken = 0;
};
