/*
 * Turns mouse and keyboard input into a viewport camera under two navigation schemes. The Maya
 * controller's state is a pivot, two angles and a distance: Update edits those, then derives the
 * eye from them. The Max controller keeps the eye itself, with pan and distance describing its
 * place relative to the world origin, so code that moves the eye or turns the view has to bring
 * pan and distance along before the next orbit rebuilds the eye from them. In both, a positive
 * pitch looks up, and the sign is flipped when the angle goes to the camera.
 */
#include "engine/qvt/camera/camera_editor.h"

#include "engine/qvt/camera/camera.h"
#include "engine/qvt/camera/camera_input.h"
#include "engine/qvt/camera/camera_serialize.h"
#include "engine/qvt/geom/matrix.h"
#include "engine/qvt/input/input_module.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/scene/animation.h"

#include <cmath>

using namespace camera_input;

namespace {

// GetSerializer hands out the addresses of these objects. The names are the same strings that the
// Serialize functions pass to Label, so keep the two in step.
CamCtlFactory_T<CamCtl_Maya_c> g_mayaFactory("CamCtl_Maya_c");
CamCtlFactory_T<CamCtl_Max_c> g_maxFactory("CamCtl_Max_c");

// The rows of the editors' rotation: yaw and the negated pitch.
D3DXMATRIX EditorRotation(float yaw, float pitch) {
    // Direct3D matrices are row-major with row vectors, so rows 0, 1 and 2 are the view's right,
    // up and forward axes. With the pitch negated, row 2 is (sin yaw cos pitch, sin pitch, cos yaw
    // cos pitch).
    D3DXMATRIX r;
    platform::D3DXMatrixRotationYawPitchRoll(&r, yaw, -pitch, 0.0f);
    return r;
}
Vec4_t EditorRow(const D3DXMATRIX& r, int row) { return {r.m[row][0], r.m[row][1], r.m[row][2], 0.0f}; }

}  // namespace

// ---- Maya -------------------------------------------------------------------------

Serializer_c* CamCtl_Maya_c::GetSerializer() { return &g_mayaFactory; }

bool CamCtl_Maya_c::IsMouseLook() const {
    const InputDeviceMouse_c* mouse = InputGetMouse();
    return mouse != nullptr && (mouse->GetButtons() & 2u) != 0;
}

// Compares the whole button mask, not single bits, so an extra button cancels the mode: 1 orbits,
// but 1 with 2 also held gives 3 and ModeNone.
int CamCtl_Maya_c::GetButtonMode() const {
    const InputDeviceMouse_c* mouse = InputGetMouse();
    switch (mouse != nullptr ? mouse->GetButtons() : 0u) {
        case 1u: return ModeOrbit;
        case 4u: return ModePan;
        case 5u: return ModeDolly;
        default: return ModeNone;
    }
}

void CamCtl_Maya_c::SetPivot(const Vec4_t& p, float d) {
    distance = d;
    yaw = pitch = 0.0f;
    pivot = p;
}

// The line of sight is -v, hence the negated components. For v = (0, 0, -5) and extra 1 this gives
// distance 6 and both angles 0, which Update turns into an eye at z = -6. A v of length 0.0001 or
// less has no usable direction and falls back to zero angles.
void CamCtl_Maya_c::SetFromVector(const Vec4_t& v, float extra) {
    const float len = LengthXYZ(v);
    if (len > 0.0001f) {
        distance = len + extra;
        yaw = std::atan2(-v.x / len, -v.z / len);
        pitch = std::asin(-v.y / len);
    } else {
        distance = extra;
        yaw = pitch = 0.0f;
    }
    ResetPivot();
}

void CamCtl_Maya_c::SyncFromCamera() {
    if (camera_ == nullptr) return;
    camera_->GetCurrentPosition(&eye);
    D3DXMATRIX view, world;
    camera_->GetViewMatrix(&view);
    // The inverse of the view matrix is the camera's world matrix, whose rotation yields the
    // angles. The roll is dropped, so the camera is levelled.
    MatrixInverse(&world, &view);
    float unusedRoll = 0.0f;
    MatrixToYawPitchRoll(&world, &syncYaw, &syncPitch, &unusedRoll);
    camera_->SetOrientation(syncYaw, syncPitch, 0.0f, kFade);
}

void CamCtl_Maya_c::Update(double dt) {
    InputDeviceMouse_c* mouse = InputGetMouse();
    const InputDeviceKeyboard_c* keys = InputGetKeyboard();
    if (mouse == nullptr || keys == nullptr) return;
    const int mode = GetButtonMode();
    if (countdown > 0.0f) countdown = static_cast<float>(countdown - dt);
    float px = 0.0f, py = 0.0f;
    if (AltHeld(*keys)) {
        const float w = mouse->GetWheelDelta();
        const InputDeviceMouse_c::Vec2 d = mouse->GetDelta();
        const float sens = g_cl_mouse_sens;
        if (mode == ModeOrbit) {
            // dt is a double, so the sum is formed in double and narrowed once. A negative
            // orbitSign reverses both drag directions, matching the half-turn roll set further
            // down.
            yaw = static_cast<float>(yaw + sens * d.x * 0.5f * dt * orbitSpeed * orbitSign);
            pitch = static_cast<float>(pitch - sens * d.y * 0.5f * dt * orbitSpeed * orbitSign);
            // Keeps cos(pitch) above zero with the default limits; past a pole the eye would cross
            // to the other side of the pivot.
            pitch = ClampFloat(&pitch, &minPitch, &maxPitch);
            yaw = std::fmod(yaw, kTwoPi);
        } else if (mode == ModePan) {
            // Scales the pan with the orbit distance, so a drag shifts the picture by a similar
            // amount near and far: distance 10 gives 1.5, distance 2 gives 0.3.
            const float f = distance * 0.15f;
            px = static_cast<float>(-panSpeed * sens * f * d.x * dt);
            py = static_cast<float>(panSpeed * sens * f * d.y * dt);
        } else if (mode == ModeDolly) {
            distance = static_cast<float>(distance + -zoomSpeed * d.x * dt * sens);
        } else if (w != 0.0f) {
            const float factor = ShiftHeld(*keys) ? 1.0f : 0.2f;
            distance = static_cast<float>(distance + w * factor * dt * sens * zoomSpeed);
        }
    }
    const D3DXMATRIX r = EditorRotation(yaw, pitch);
    // px and py are zero except in pan mode. The pivot has to move before the eye is computed, so
    // that the eye follows it in the same frame.
    AddScaled(&pivot, EditorRow(r, 0), px);
    AddScaled(&pivot, EditorRow(r, 1), py);
    // The eye is the pivot minus forward times distance. At yaw 0, pitch 30 degrees and distance
    // 10, h is 8.66 and the eye sits 5 below the pivot and 8.66 behind it on z.
    const float h = std::cos(pitch) * distance;
    eye.y = pivot.y - std::sin(pitch) * distance;
    eye.x = pivot.x - std::sin(yaw) * h;
    eye.z = pivot.z - std::cos(yaw) * h;
    forward = {std::sin(yaw) * std::cos(pitch), std::sin(pitch), std::cos(yaw) * std::cos(pitch), forward.w};
    roll = orbitSign < 0.0f ? 3.14159265358979323846f : 0.0f;
    if (camera_ == nullptr) return;
    camera_->SetPosition(eye, 0.0);
    camera_->SetOrientation(yaw, -pitch, roll, 0.0);
}

void CamCtl_Maya_c::Serialize(Serializeable_c& archive, CamCtl_c** object) {
    // When reading, a null *object makes a new controller and a non-null one is filled in place;
    // when writing, *object must already be set. The order and sizes of the calls below are the
    // stored format, with the base class part last.
    if (!archive.Label("CamCtl_Maya_c")) return;
    if (archive.IsReading() && *object == nullptr) {
        *object = new CamCtl_Maya_c;
        CameraNoteCreated(*object, CameraObjectKind::Controller, &CameraDeleteController);
    }
    auto* self = static_cast<CamCtl_Maya_c*>(*object);
    archive.Serialize(&self->eye, 16);
    archive.Serialize(&self->forward, 16);
    archive.Serialize(&self->syncYaw, 4);
    archive.Serialize(&self->syncPitch, 4);
    self->CamCtl_c::Serialize(archive);
}

// ---- Max --------------------------------------------------------------------------

Serializer_c* CamCtl_Max_c::GetSerializer() { return &g_maxFactory; }

bool CamCtl_Max_c::IsMouseLook() const {
    const InputDeviceMouse_c* mouse = InputGetMouse();
    return mouse != nullptr && (mouse->GetButtons() & 2u) != 0;
}

// Stores the orbit point's components along the view's right and up axes, x negated, which is the
// form the orbit branch of Update reads. With zero angles, distance 10 and eye (3, 2, -10), the
// point is (3, 2, 0) and pan is (-3, 2); orbiting from there gives the same eye back.
void CamCtl_Max_c::DerivePan() {
    const D3DXMATRIX r = EditorRotation(yaw, pitch);
    Vec4_t p = eye;
    AddScaled(&p, EditorRow(r, 2), distance);
    // The rotation is orthonormal: its inverse is its transpose.
    const auto along = [&p](const Vec4_t& axis) { return p.x * axis.x + p.y * axis.y + p.z * axis.z; };
    pan.x = -along(EditorRow(r, 0));
    pan.y = along(EditorRow(r, 1));
}

void CamCtl_Max_c::SyncFromCamera() {
    if (camera_ == nullptr) return;
    camera_->GetCurrentPosition(&eye);
    // The orbit is centred on the world origin, so the eye's length is the distance. It must be
    // set before DerivePan, which reads it.
    distance = LengthXYZ(eye);
    const Vec4_t& d = camera_->DirectionFader().value;
    yaw = std::atan2(d.x, d.z);
    // The elevation that the update's rotation turns back into d.
    pitch = std::asin(d.y / LengthXYZ(d));
    DerivePan();
    const float zoom = camera_->ZoomFader().value;
    camera_->SetPosition(eye, 0.0);
    camera_->SetDirection({d.x * zoom, d.y * zoom, d.z * zoom, d.w * zoom}, 0.0);
}

void CamCtl_Max_c::Update(double dt) {
    InputDeviceMouse_c* mouse = InputGetMouse();
    const InputDeviceKeyboard_c* keys = InputGetKeyboard();
    if (mouse == nullptr || keys == nullptr) return;
    const float w = mouse->GetWheelDelta();
    const bool alt = AltHeld(*keys);
    const bool ctrl = CtrlHeld(*keys);
    const std::uint32_t buttons = mouse->GetButtons();
    const InputDeviceMouse_c::Vec2 d = mouse->GetDelta();
    const float sens = g_cl_mouse_sens;
    float z = 0.0f, px = 0.0f, py = 0.0f;
    const auto turn = [&] {
        yaw = std::fmod(static_cast<float>(yaw + d.x * 0.5f * dt * sens * rotationSpeed), kTwoPi);
        pitch = std::fmod(static_cast<float>(pitch - d.y * 0.5f * dt * sens * rotationSpeed), kTwoPi);
    };
    // The most specific chord is tested first: without this order, Ctrl+Alt+middle would be taken
    // as an orbit and Alt+middle as a pan.
    if ((buttons & 4u) && ctrl && alt) {
        z = static_cast<float>(-d.y * dt * sens * 2.0f * zoomSpeed);
        // The eye advances by z further down; taking z off the distance leaves the orbit point
        // where it was.
        distance -= z;
    } else if ((buttons & 4u) && alt) {
        turn();
        const D3DXMATRIX r = EditorRotation(yaw, pitch);
        // Rebuilds the eye from scratch out of pan and distance, along the axes just turned. Only
        // w is carried over.
        eye = {0.0f, 0.0f, 0.0f, eye.w};
        AddScaled(&eye, EditorRow(r, 0), -pan.x);
        AddScaled(&eye, EditorRow(r, 1), pan.y);
        AddScaled(&eye, EditorRow(r, 2), -distance);
    } else if (buttons & 4u) {
        // Pan speed grows with the eye's distance from the origin: at length 50 each mouse count
        // moves 0.1 units, or 0.02 with Ctrl. The delta is not multiplied by dt here.
        const float k = LengthXYZ(eye) * 0.002f * (ctrl ? 0.2f : 1.0f);
        px = k * d.x;
        py = k * d.y;
    } else if (buttons & 2u) {
        turn();
        // Looking around turns the view with the eye fixed, so pan must be recomputed against the
        // new axes.
        DerivePan();
    } else if (w != 0.0f) {
        z = static_cast<float>(dt * w * sens * zoomSpeed);
        distance -= z;
    }
    const Vec4_t f = LookUnit(yaw, -pitch);
    const Vec4_t u = camera_ != nullptr ? camera_->UpFader().value : Vec4_t{0.0f, 1.0f, 0.0f, 1.0f};
    const Vec4_t side = CrossXYZ(f, u);
    AddScaled(&eye, f, z);
    AddScaled(&eye, side, px);
    AddScaled(&eye, u, py);
    pan.x += px;
    pan.y += py;

    const float m = MoveFactor(*keys);
    const float k = TurnFactor(*keys);
    const float step = static_cast<float>(speed_ * dt * m);
    const Vec4_t level = Level(f);
    const Vec4_t& along = keys->IsKeyDown(platform::DIK_Z) ? level : f;
    // Flying moves the eye towards or away from the orbit point, so the distance changes by the
    // length moved: a unit direction and step 2 take distance 10 to 8 forwards or 12 backwards.
    // The length of dir is included because it need not be 1.
    const auto fly = [this, step](const Vec4_t& dir, float sign) {
        AddScaled(&eye, dir, sign * step);
        const float moved = LengthXYZ(dir) * step;
        distance -= sign * moved;
    };
    if (keys->IsKeyDown(platform::DIK_W))
        fly(along, 1.0f);
    else if (keys->IsKeyDown(platform::DIK_S))
        fly(along, -1.0f);
    if (keys->IsKeyDown(platform::DIK_UP))
        fly(level, 1.0f);
    else if (keys->IsKeyDown(platform::DIK_DOWN))
        fly(level, -1.0f);
    if (keys->IsKeyDown(platform::DIK_E)) {
        eye.y += step;
        pan.y += step;
    } else if (keys->IsKeyDown(platform::DIK_Q)) {
        eye.y -= step;
        pan.y -= step;
    }
    const float turnStep = static_cast<float>(sens * dt * m * k);
    if (keys->IsKeyDown(platform::DIK_RIGHT)) {
        yaw += turnStep;
        // Turns in place as the right button does, so pan is derived again. The strafe below still
        // uses the side axis from before this turn.
        DerivePan();
    } else if (keys->IsKeyDown(platform::DIK_LEFT)) {
        yaw -= turnStep;
        DerivePan();
    }
    if (keys->IsKeyDown(platform::DIK_A) || keys->IsKeyDown(platform::DIK_COMMA)) {
        AddScaled(&eye, side, step);
        pan.x += step;
    } else if (keys->IsKeyDown(platform::DIK_D) || keys->IsKeyDown(platform::DIK_PERIOD)) {
        AddScaled(&eye, side, -step);
        pan.x -= step;
    }
    if (camera_ == nullptr) return;
    camera_->SetPosition(eye, 0.0);
    camera_->SetOrientation(yaw, -pitch, 0.0f, 0.0);
}

void CamCtl_Max_c::Serialize(Serializeable_c& archive, CamCtl_c** object) {
    if (!archive.Label("CamCtl_Max_c")) return;
    if (archive.IsReading() && *object == nullptr) {
        *object = new CamCtl_Max_c;
        CameraNoteCreated(*object, CameraObjectKind::Controller, &CameraDeleteController);
    }
    auto* self = static_cast<CamCtl_Max_c*>(*object);
    archive.Serialize(&self->eye, 16);
    archive.Serialize(&self->distance, 4);
    archive.Serialize(&self->pan, 16);
    archive.Serialize(&self->yaw, 4);
    archive.Serialize(&self->pitch, 4);
    self->CamCtl_c::Serialize(archive);
}
