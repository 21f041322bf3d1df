// What the camera controllers share: the fade time they send their camera,
// the modifier keys, the look direction of a yaw and pitch, and the small
// vector steps of their updates.
#pragma once

#include "engine/qvt/geom/records.h"
#include "engine/qvt/input/input_device.h"

namespace camera_input {

// 0.1 s as a float, widened.
constexpr double kFade = static_cast<double>(0.1f);
constexpr float kTwoPi = 6.28318530717958647692f;

bool ShiftHeld(const InputDeviceKeyboard_c& keys);
bool CtrlHeld(const InputDeviceKeyboard_c& keys);
bool AltHeld(const InputDeviceKeyboard_c& keys);
// 4 with Shift, else 0.1 with Ctrl, else 1.
float MoveFactor(const InputDeviceKeyboard_c& keys);
// 0.15 with Alt, else 1.
float TurnFactor(const InputDeviceKeyboard_c& keys);

// The third row of the yaw-pitch rotation (w 1), and the same normalised.
Vec4_t LookRow(float yaw, float pitch);
Vec4_t LookUnit(float yaw, float pitch);
// (v.x, 0, v.z) normalised.
Vec4_t Level(const Vec4_t& v);
Vec4_t CrossXYZ(const Vec4_t& a, const Vec4_t& b);
float LengthXYZ(const Vec4_t& v);
// p + v * s on x, y and z; w kept.
void AddScaled(Vec4_t* p, const Vec4_t& v, float s);

}  // namespace camera_input
