// Linear fades: a value that moves at a constant rate to a target over a
// given time. Cameras fade their field of view, zoom, eye, direction and up
// vector with them; the UI toolkit and the world renderer fade plain floats.
// Both records are stored byte for byte in camera sets, so their layouts are
// fixed.
#pragma once

#include "engine/qvt/geom/records.h"

#include <cstddef>
#include <cstdint>

struct ValueFader {
    float value;
    float rate;  // units per second
    float target;
    std::uint32_t unused;
    double remaining;  // seconds
};
static_assert(sizeof(ValueFader) == 24);
static_assert(offsetof(ValueFader, remaining) == 16);

struct alignas(16) Vec4Fader {
    Vec4_t value;
    Vec4_t rate;
    Vec4_t target;
    double remaining;
    std::uint64_t unused;
};
static_assert(sizeof(Vec4Fader) == 64);
static_assert(offsetof(Vec4Fader, remaining) == 48);

// A fader resting at `value`.
ValueFader ValueFader_Make(float value);
Vec4Fader Vec4Fader_Make(const Vec4_t& value);

// Advances by dt; true while time remains afterwards. The step that reaches
// the end lands exactly on the target.
bool ValueFader_Advance(ValueFader* fader, double dt);
bool Vec4Fader_Advance(Vec4Fader* fader, double dt);

// Starts a fade: time <= 0 jumps at once. A running fade to the same target
// that ends no later than `time` is left alone, so repeating a request does
// not slow it down.
void ValueFader_SetTarget(ValueFader* fader, const float* target, double time);

// Starts a fade unconditionally (the cameras' setters): time <= 0 jumps.
void ValueFader_Start(ValueFader* fader, float target, double time);
void Vec4Fader_Start(Vec4Fader* fader, const Vec4_t& target, double time);
