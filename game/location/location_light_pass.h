// The location's light pass: the frame's sky drawing, hung on the engine
// world's drawing event (DevirOnWater) by the location loader. It draws the
// current location's sky with the world's hour of day and the frame's
// copies of the camera's view and projection (kept in the core by the
// frame).
#pragma once

namespace qx {

// Empties the world's drawing event and, when enabled, puts the light pass
// on it.
void setLocationLightPass(bool enabled);
// The pass itself: nothing without a core, a session or a current location.
void locationLightPass();

}  // namespace qx
