// The game's frame: clock, input, the world (skipped while there is nothing
// to show or the device cannot draw), the interface, the present and every
// module's update, in that order. The game UI puts qx::frameCallback on the
// frame list while it exists; the message loop runs the list.
//
// The helpers below are the frame's arithmetic, kept apart so they can be
// checked on their own.
#pragma once

#include "platform/d3d9_base/d3dx_math.h"

#include <cstdint>

class ModuleCore_c;
class game_location_c;

namespace qx {

void frameCallback();

// Second state word bits the frame reads.
enum : std::uint32_t {
    FRAME_SKIP_WORLD_FLAGS = 0x10 | 0x8 | 0x20,
    FRAME_FLUSH_INPUT = 0x400000,
    FRAME_SHOW_FPS = 0x10000000,
};

// The light state's colour (r, g, b, a) as the clear colour: each channel
// 255 at 1 or above, 0 at 0 or below, else c * 255 + 0.5 cut to an integer;
// packed alpha, red, green, blue from the high byte down.
std::uint32_t clearColourFromLight(const float colour[4]);

// The vector scaled to length 1; a zero vector stays zero.
platform::D3DXVECTOR3 normalize3(const platform::D3DXVECTOR3& v);

// Stereo output: the distance along the view to the horizontal plane at
// height 1024, the eye offset normalise(up x forward) * eyes distance, and
// the off-axis shift (third row, first column of the projection) of the
// first eye: eyes distance * _11 / distance (the second eye takes its
// negation).
float stereoConvergence(const platform::D3DXVECTOR3& cameraPosition, const platform::D3DXVECTOR3& forward);
platform::D3DXVECTOR3 stereoEyeOffset(const platform::D3DXVECTOR3& up, const platform::D3DXVECTOR3& forward,
                                      float eyesDistance);
float stereoShift(const platform::D3DXMATRIX& projection, float eyesDistance, float convergence);

// The delayed input flush's countdown (0 when none runs).
std::int32_t inputFlushCountdown();

// The hero spot of a world frame: one unit above the hero, or above the
// boat it sits in, which gets the hero-spot render flag; none in a battle,
// while the core says so (second state word 0x100) or without a hero. An
// open full-screen form takes the spot's state bit away again.
void placeHeroSpot(ModuleCore_c& core, const game_location_c& location);

// Lets the stereo image go (before the render device shuts down).
void releaseStereoTarget();

}  // namespace qx
