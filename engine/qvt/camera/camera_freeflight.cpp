/*
 * Moves cameras that have no subject: input changes a position and a viewing direction, which go
 * to the camera with a short fade. The free and utility cameras hold yaw and pitch and share one
 * stored format; the first flies by mouse alone, the second by mouse and keyboard. The rolling
 * camera holds forward and up vectors instead of angles, so it can tilt freely. Its rotations rely
 * on those two being perpendicular unit vectors, which SyncFromCamera sets up and the order of
 * steps in Update preserves.
 */
#include "engine/qvt/camera/camera_freeflight.h"

#include "engine/qvt/camera/camera.h"
#include "engine/qvt/camera/camera_input.h"
#include "engine/qvt/camera/camera_serialize.h"
#include "engine/qvt/geom/matrix.h"
#include "engine/qvt/input/input_module.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/kernel/data/serializer.h"

#include <cmath>

using namespace camera_input;
using platform::DIK_A;
using platform::DIK_COMMA;
using platform::DIK_D;
using platform::DIK_DOWN;
using platform::DIK_E;
using platform::DIK_LEFT;
using platform::DIK_PERIOD;
using platform::DIK_Q;
using platform::DIK_RIGHT;
using platform::DIK_S;
using platform::DIK_UP;
using platform::DIK_W;
using platform::DIK_X;
using platform::DIK_Z;

namespace {

CamCtlFactory_T<CamCtl_FreeCamera_c> g_freeCameraFactory("CamCtl_FreeCamera_c");
CamCtlFactory_T<CamCtl_Utility_c> g_utilityCameraFactory("CamCtl_Utility_c");

// The body shared by the free and the utility camera, behind their labels.
void SerializeFreeFlightBody(Serializeable_c& archive, CamCtl_c** object, const char* label, CamCtl_c* (*make)()) {
    // The label and the make function are the only differences between the two classes. When
    // reading, make runs only if the caller passed a null *object; otherwise the given one is
    // filled in place.
    if (!archive.Label(label)) return;
    if (archive.IsReading() && *object == nullptr) {
        *object = make();
        CameraNoteCreated(*object, CameraObjectKind::Controller, &CameraDeleteController);
    }
    // The cast also serves the utility camera, so that class must stay derived from
    // CamCtl_FreeCamera_c. Fields added to it alone would not be stored by this function.
    auto* self = static_cast<CamCtl_FreeCamera_c*>(*object);
    archive.Serialize(&self->position, 16);
    archive.Serialize(&self->forward, 16);
    archive.Serialize(&self->yaw, 4);
    archive.Serialize(&self->pitch, 4);
    self->CamCtl_c::Serialize(archive);
}

}  // namespace

// ---- free camera ------------------------------------------------------------------

Serializer_c* CamCtl_FreeCamera_c::GetSerializer() { return &g_freeCameraFactory; }

void CamCtl_FreeCamera_c::Serialize(Serializeable_c& archive, CamCtl_c** object) {
    SerializeFreeFlightBody(archive, object, "CamCtl_FreeCamera_c", [] { return static_cast<CamCtl_c*>(new CamCtl_FreeCamera_c); });
}

void CamCtl_FreeCamera_c::Update(double dt) {
    if (InputDeviceMouse_c* mouse = InputGetMouse()) {
        const InputDeviceMouse_c::Vec2 d = mouse->GetDelta();
        const std::uint32_t buttons = mouse->GetButtons();
        // Looking comes before moving, so with the left button and another held the camera flies
        // along the direction just turned to.
        if (buttons & 1u) {
            yaw = std::fmod(static_cast<float>(yaw + d.x * dt * g_cl_mouse_sens), kTwoPi);
            pitch = std::fmod(static_cast<float>(pitch + d.y * dt * g_cl_mouse_sens), kTwoPi);
        }
        // The mask 6 means right or middle. Right moves forwards, middle backwards, and right wins
        // when both are down. forward is refreshed only here, not on a turn without movement.
        if (buttons & 6u) {
            forward = LookRow(yaw, pitch);
            const float step = static_cast<float>(speed_ * dt);
            AddScaled(&position, forward, (buttons & 2u) ? step : -step);
        }
    }
    if (camera_ == nullptr) return;
    camera_->SetPosition(position, kFade);
    camera_->SetOrientation(yaw, pitch, 0.0f, kFade);
}

void CamCtl_FreeCamera_c::SyncFromCamera() {
    if (camera_ == nullptr) return;
    camera_->GetCurrentPosition(&position);
    D3DXMATRIX view, world;
    camera_->GetViewMatrix(&view);
    // Inverting the view matrix gives the camera's world matrix, from which the angles are read.
    // Taking them over lets the flight continue from the present view, while any roll is
    // discarded.
    MatrixInverse(&world, &view);
    float roll = 0.0f;
    MatrixToYawPitchRoll(&world, &yaw, &pitch, &roll);
    camera_->SetOrientation(yaw, pitch, 0.0f, kFade);
}

// ---- utility camera ---------------------------------------------------------------

Serializer_c* CamCtl_Utility_c::GetSerializer() { return &g_utilityCameraFactory; }

void CamCtl_Utility_c::Serialize(Serializeable_c& archive, CamCtl_c** object) {
    SerializeFreeFlightBody(archive, object, "CamCtl_Utility_c", [] { return static_cast<CamCtl_c*>(new CamCtl_Utility_c); });
}

bool CamCtl_Utility_c::IsMouseLook() const {
    const InputDeviceMouse_c* mouse = InputGetMouse();
    return mouse != nullptr && (mouse->GetButtons() & 2u) != 0;
}

void CamCtl_Utility_c::Update(double dt) {
    bool leftHeld = false;
    if (InputDeviceMouse_c* mouse = InputGetMouse()) {
        const InputDeviceMouse_c::Vec2 d = mouse->GetDelta();
        // IsMouseLook is virtual, so a derived class can change when the mouse turns the view
        // without replacing Update.
        if (IsMouseLook()) {
            yaw = std::fmod(static_cast<float>(yaw + d.x * dt * g_cl_mouse_sens), kTwoPi);
            pitch = std::fmod(static_cast<float>(pitch + d.y * dt * g_cl_mouse_sens), kTwoPi);
        }
        leftHeld = (mouse->GetButtons() & 1u) != 0;
    }
    if (const InputDeviceKeyboard_c* keys = InputGetKeyboard()) {
        const float m = MoveFactor(*keys);
        const float k = TurnFactor(*keys);
        const float step = static_cast<float>(speed_ * dt * m);
        const Vec4_t f = LookRow(yaw, pitch);
        const Vec4_t h = Level(f);
        // Z or the left button keeps W and S on the level direction, so the height stays put while
        // looking up or down. The arrow keys below use the level direction regardless, and add to
        // W and S when both are held.
        const Vec4_t& along = (keys->IsKeyDown(DIK_Z) || leftHeld) ? h : f;
        if (keys->IsKeyDown(DIK_W))
            AddScaled(&position, along, step);
        else if (keys->IsKeyDown(DIK_S))
            AddScaled(&position, along, -step);
        if (keys->IsKeyDown(DIK_UP))
            AddScaled(&position, h, step);
        else if (keys->IsKeyDown(DIK_DOWN))
            AddScaled(&position, h, -step);
        // The movement factor m scales turning as well as travel. f was taken before this turn, so
        // a key turn affects the movement directions from the next frame.
        const float turn = static_cast<float>(g_cl_mouse_sens * dt * m * k);
        if (keys->IsKeyDown(DIK_RIGHT))
            yaw += turn;
        else if (keys->IsKeyDown(DIK_LEFT))
            yaw -= turn;
        if (keys->IsKeyDown(DIK_E))
            position.y += step;
        else if (keys->IsKeyDown(DIK_Q))
            position.y -= step;
        if (camera_ != nullptr) {
            // The strafe axis needs the camera's up vector, so sideways movement works only with a
            // camera attached. For f = (0, 0, 1) and up = (0, 1, 0) the cross product is (-1, 0,
            // 0), the left side, which is why A adds the step and D subtracts it.
            const Vec4_t strafe = CrossXYZ(f, camera_->UpFader().value);
            if (keys->IsKeyDown(DIK_A) || keys->IsKeyDown(DIK_COMMA))
                AddScaled(&position, strafe, step);
            else if (keys->IsKeyDown(DIK_D) || keys->IsKeyDown(DIK_PERIOD))
                AddScaled(&position, strafe, -step);
        }
    }
    if (camera_ == nullptr) return;
    camera_->SetPosition(position, kFade);
    camera_->SetOrientation(yaw, pitch, 0.0f, kFade);
}

// ---- rolling camera ---------------------------------------------------------------

void CamCtl_Rolling_c::SyncFromCamera() {
    if (camera_ == nullptr) return;
    camera_->GetCurrentPosition(&position);
    // Only the position is taken from the camera. The view restarts along +z with +y up, giving
    // Update the perpendicular unit pair it depends on.
    forward = {0.0f, 0.0f, 1.0f, 1.0f};
    up = {0.0f, 1.0f, 0.0f, 1.0f};
    camera_->SetDirection(forward, kFade);
    camera_->SetUp(up, kFade);
}

void CamCtl_Rolling_c::Update(double dt) {
    // a collects the turn and b the pitch, in radians, from mouse and keys together; both are
    // applied once at the end.
    float a = 0.0f, b = 0.0f;
    bool leftHeld = false, middleHeld = false;
    if (InputDeviceMouse_c* mouse = InputGetMouse()) {
        const InputDeviceMouse_c::Vec2 d = mouse->GetDelta();
        const std::uint32_t buttons = mouse->GetButtons();
        if (buttons & 2u) {
            a = static_cast<float>(-d.x * dt * g_cl_mouse_sens);
            b = static_cast<float>(-d.y * dt * g_cl_mouse_sens);
        }
        leftHeld = (buttons & 1u) != 0;
        middleHeld = (buttons & 4u) != 0;
    }
    if (const InputDeviceKeyboard_c* keys = InputGetKeyboard()) {
        // Shift or the middle button is tested first, so it wins over Ctrl. The same factor scales
        // travel, key turns and roll.
        const float m = (ShiftHeld(*keys) || middleHeld) ? 4.0f : (CtrlHeld(*keys) ? 0.1f : 1.0f);
        const float k = TurnFactor(*keys);
        const float step = static_cast<float>(speed_ * dt * m);
        const Vec4_t level = Level(forward);
        const Vec4_t& along = leftHeld ? level : forward;
        if (keys->IsKeyDown(DIK_W))
            AddScaled(&position, along, step);
        else if (keys->IsKeyDown(DIK_S))
            AddScaled(&position, along, -step);
        if (keys->IsKeyDown(DIK_UP))
            AddScaled(&position, level, step);
        else if (keys->IsKeyDown(DIK_DOWN))
            AddScaled(&position, level, -step);
        const float turn = static_cast<float>(g_cl_mouse_sens * dt * m * k);
        if (keys->IsKeyDown(DIK_RIGHT))
            a -= turn;
        else if (keys->IsKeyDown(DIK_LEFT))
            a += turn;
        // Climbs along the camera's own up vector, not the world's y axis, so the direction
        // follows the roll.
        if (keys->IsKeyDown(DIK_E))
            AddScaled(&position, up, step);
        else if (keys->IsKeyDown(DIK_Q))
            AddScaled(&position, up, -step);
        const Vec4_t strafe = CrossXYZ(forward, up);
        if (keys->IsKeyDown(DIK_A) || keys->IsKeyDown(DIK_COMMA))
            AddScaled(&position, strafe, step);
        else if (keys->IsKeyDown(DIK_D) || keys->IsKeyDown(DIK_PERIOD))
            AddScaled(&position, strafe, -step);
        // Rolls about the forward axis.
        const float roll = static_cast<float>(speed_ * dt * m);
        // Z and X run as two separate rolls, so holding both cancels out. The side vector is
        // recomputed inside the loop because the first roll has already changed up.
        for (float r : {keys->IsKeyDown(DIK_Z) ? -roll : 0.0f, keys->IsKeyDown(DIK_X) ? roll : 0.0f}) {
            if (r == 0.0f) continue;
            const Vec4_t s = CrossXYZ(forward, up);
            const float c = std::cos(r), sn = std::sin(r);
            // Rotates up within the plane of up and side, leaving forward alone. With forward +z,
            // up +y and r = 0.1, up becomes about (0.0998, 0.995, 0), a tilt towards +x.
            up = {up.x * c - s.x * sn, up.y * c - s.y * sn, up.z * c - s.z * sn, up.w};
        }
    }
    // Turn about the up vector, then pitch in the plane of forward and up.
    const Vec4_t strafe = CrossXYZ(forward, up);
    // A positive a turns towards the strafe axis, the left side: from +z with a = 0.1, turned is
    // about (-0.0998, 0, 0.995). The axis is recomputed above because the roll may have moved up
    // since the keys were read.
    const float ca = std::cos(a), sa = std::sin(a);
    const Vec4_t turned{forward.x * ca + strafe.x * sa, forward.y * ca + strafe.y * sa, forward.z * ca + strafe.z * sa,
                        forward.w};
    const float cb = std::cos(b), sb = std::sin(b);
    // Both results must come from the old up and from turned, so forward is written first and the
    // next line reads turned, not forward. Using the same angle for both keeps the pair
    // perpendicular and of unit length.
    forward = {up.x * sb + turned.x * cb, up.y * sb + turned.y * cb, up.z * sb + turned.z * cb, forward.w};
    up = {up.x * cb - turned.x * sb, up.y * cb - turned.y * sb, up.z * cb - turned.z * sb, up.w};
    if (camera_ == nullptr) return;
    camera_->SetPosition(position, kFade);
    // The direction and the up vector are passed separately because the roll lives in up; yaw and
    // pitch alone would lose it.
    camera_->SetDirection(forward, kFade);
    camera_->SetUp(up, kFade);
}
