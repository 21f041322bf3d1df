/*
 * Turns the modifier keys into speed factors and a yaw and pitch into look vectors for the camera
 * controllers. The functions keep no state: key helpers read the keyboard passed in, and vector
 * helpers work on x, y and z.
 */
#include "engine/qvt/camera/camera_input.h"

#include <cmath>

namespace camera_input {

bool ShiftHeld(const InputDeviceKeyboard_c& keys) {
    return keys.IsKeyDown(platform::DIK_LSHIFT) || keys.IsKeyDown(platform::DIK_RSHIFT);
}
bool CtrlHeld(const InputDeviceKeyboard_c& keys) {
    return keys.IsKeyDown(platform::DIK_LCONTROL) || keys.IsKeyDown(platform::DIK_RCONTROL);
}
bool AltHeld(const InputDeviceKeyboard_c& keys) {
    return keys.IsKeyDown(platform::DIK_LMENU) || keys.IsKeyDown(platform::DIK_RMENU);
}
float MoveFactor(const InputDeviceKeyboard_c& keys) {
    if (ShiftHeld(keys)) return 4.0f;
    if (CtrlHeld(keys)) return 0.1f;
    return 1.0f;
}
float TurnFactor(const InputDeviceKeyboard_c& keys) { return AltHeld(keys) ? 0.15f : 1.0f; }

// With no roll this is (sin yaw · cos pitch, -sin pitch, cos yaw · cos pitch), so a positive pitch
// looks down.
Vec4_t LookRow(float yaw, float pitch) {
    D3DXMATRIX r;
    platform::D3DXMatrixRotationYawPitchRoll(&r, yaw, pitch, 0.0f);
    return {r._31, r._32, r._33, 1.0f};
}

Vec4_t LookUnit(float yaw, float pitch) {
    const Vec4_t f = LookRow(yaw, pitch);
    const float len = LengthXYZ(f);
    return {f.x / len, f.y / len, f.z / len, 1.0f};
}

// Needs a horizontal part to divide by: (3, 4, 4) gives (0.6, 0, 0.8).
Vec4_t Level(const Vec4_t& v) {
    const float len = std::sqrt(v.x * v.x + v.z * v.z);
    return {v.x / len, 0.0f, v.z / len, v.w};
}

// Argument order sets the sign: up (0, 1, 0) with forward (0, 0, 1) gives (1, 0, 0).
Vec4_t CrossXYZ(const Vec4_t& a, const Vec4_t& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}

float LengthXYZ(const Vec4_t& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

void AddScaled(Vec4_t* p, const Vec4_t& v, float s) {
    p->x += v.x * s;
    p->y += v.y * s;
    p->z += v.z * s;
}

}  // namespace camera_input
