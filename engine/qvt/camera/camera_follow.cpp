/*
 * Places a camera on a line of sight through a subject, so that position and orientation come from
 * the same yaw, pitch and distance. The turntable only advances its yaw. The follower first
 * refreshes the subject's pose, then applies its timed swing back and the user's input, then
 * clamps pitch and distance, and only after that places the camera. Its yaw is the subject's
 * heading plus a separate look-around offset, which lets the view return without disturbing the
 * heading.
 */
#include "engine/qvt/camera/camera_follow.h"

#include "engine/qvt/camera/camera.h"
#include "engine/qvt/camera/camera_input.h"
#include "engine/qvt/camera/camera_serialize.h"
#include "engine/qvt/input/input_module.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/kernel/data/serializer.h"

#include <cmath>

using namespace camera_input;

namespace {

CamCtlFactory_T<CamCtl_Auto_Presentation_c> g_turntableFactory("CamCtl_Auto_Presentation_c");
CamCtlFactory_T<CamCtl_LookAtObject_c> g_followerFactory("CamCtl_LookAtObject_c");

// Pi as rounded to single precision, held in a double so that the arithmetic stays in double until
// the final narrowing.
constexpr double kFollowPi = 3.1415927410125732;
// The turntable constructor divides this by the period, so the period must not be zero. A period
// of 10 seconds gives about 0.628 radians per second.
constexpr double kFollowTwoPi = 6.2831854820251465;

// The eye `distance` behind `target` on the line of sight of yaw and pitch.
Vec4_t FollowEye(const Vec4_t& target, float yaw, float pitch, float distance) {
    const Vec4_t f = LookUnit(yaw, pitch);
    return {target.x - f.x * distance, target.y - f.y * distance, target.z - f.z * distance, 1.0f};
}

}  // namespace

// ---- turntable --------------------------------------------------------------------

CamCtl_Auto_Presentation_c::CamCtl_Auto_Presentation_c(const Vec4_t* c, float d, float p, double period)
    : centre(*c), distance(d), angularSpeed(static_cast<float>(kFollowTwoPi / period)), pitch(p) {}

Serializer_c* CamCtl_Auto_Presentation_c::GetSerializer() { return &g_turntableFactory; }

bool CamCtl_Auto_Presentation_c::GetTarget(Vec4_t* out) {
    *out = centre;
    return true;
}

void CamCtl_Auto_Presentation_c::Update(double dt) {
    // The angle advances even while no camera is attached, so a camera attached later joins the
    // turn in progress.
    yaw = static_cast<float>(yaw + angularSpeed * dt);
    if (camera_ == nullptr) return;
    camera_->SetPosition(FollowEye(centre, yaw, pitch, distance), 0.0);
    camera_->SetOrientation(yaw, pitch, 0.0f, 0.0);
}

void CamCtl_Auto_Presentation_c::Serialize(Serializeable_c& archive, CamCtl_c** object) {
    if (!archive.Label("CamCtl_Auto_Presentation_c")) return;
    if (archive.IsReading() && *object == nullptr) {
        *object = new CamCtl_Auto_Presentation_c;
        CameraNoteCreated(*object, CameraObjectKind::Controller, &CameraDeleteController);
    }
    auto* self = static_cast<CamCtl_Auto_Presentation_c*>(*object);
    archive.Serialize(&self->distance, 4);
    archive.Serialize(&self->pitch, 4);
    archive.Serialize(&self->yaw, 4);
    // The speed is stored, not the period it was computed from.
    archive.Serialize(&self->angularSpeed, 4);
    archive.Serialize(&self->centre, 16);
    self->CamCtl_c::Serialize(archive);
}

// ---- follower ---------------------------------------------------------------------

CamCtl_LookAtObject_c::CamCtl_LookAtObject_c() : yawOffset(ValueFader_Make(0.0f)) {}

CamCtl_LookAtObject_c::CamCtl_LookAtObject_c(void* o, CameraObjectQuery q)
    : object(o), query(q), yawOffset(ValueFader_Make(0.0f)), minDistance(2.5f), maxDistance(20.0f) {
    // Gives the target a value before the first frame if the query answers. The distance is still
    // 0 here; unless a sync sets it, the first Update raises it to the minimum of 2.5.
    UpdateTarget();
}

Serializer_c* CamCtl_LookAtObject_c::GetSerializer() { return &g_followerFactory; }

bool CamCtl_LookAtObject_c::GetTarget(Vec4_t* out) {
    *out = target;
    return true;
}

// When there is no query or it returns false, the last known target and heading stay in force, so
// the camera holds its place.
void CamCtl_LookAtObject_c::UpdateTarget() {
    ObjectPose_t pose;
    if (query != nullptr && query(object, &pose)) {
        target = pose.position;
        baseYaw = static_cast<float>(kFollowPi - pose.heading);
    }
}

void CamCtl_LookAtObject_c::SyncFromCamera() {
    if (camera_ != nullptr) {
        Vec4_t eye;
        camera_->GetCurrentPosition(&eye);
        const float dx = target.x - eye.x, dy = target.y - eye.y, dz = target.z - eye.z;
        // Measured to the last known target, without asking the object again. The limits are not
        // applied here but in the next Update.
        distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    idle = 0.0;
    yawOffset = ValueFader_Make(0.0f);
}

void CamCtl_LookAtObject_c::Update(double dt) {
    UpdateTarget();
    ValueFader_Advance(&yawOffset, dt);
    // The timer is armed by a look-around turn below and counts down from the following frame.
    // Zero means no swing back is pending.
    if (idle > 0.0) {
        idle -= dt;
        if (idle <= 0.0) {
            // Swing back to the object's heading in a straight half second.
            yawOffset.value = std::fmod(yawOffset.value, kTwoPi);
            // The fmod limits the swing to less than one turn. An offset of 7.0 becomes about
            // 0.717, and the rate of about -1.434 per second brings it to 0 in the half second;
            // ValueFader_Advance carries this out from the next frame on.
            yawOffset.target = 0.0f;
            yawOffset.remaining = 0.5;
            yawOffset.rate = static_cast<float>(-yawOffset.value / 0.5);
            idle = 0.0;
        }
    }
    if (InputDeviceJoystick_c* joystick = InputGetJoystick()) {
        const double v = joystick->GetAxis(0);
        // An axis value of 32768 is the rest position and adds nothing. A full 65535 gives almost
        // 8, in radians per second at sensitivity 1.
        pitch = static_cast<float>(std::fmod(pitch + (v - 32768.0) / 4096.0 * dt * g_cl_mouse_sens, kFollowTwoPi));
        const std::uint32_t buttons = joystick->GetButtons();
        if (buttons & 1u) distance = static_cast<float>(distance - dt * 20.0 * speed_);
        if (buttons & 2u) distance = static_cast<float>(distance + dt * 20.0 * speed_);
    }
    if (InputDeviceMouse_c* mouse = InputGetMouse()) {
        const InputDeviceMouse_c::Vec2 d = mouse->GetDelta();
        const float wheel = mouse->GetWheelDelta();
        if (mouse->GetButtons() & 2u) {
            pitch = std::fmod(static_cast<float>(pitch + d.y * dt * g_cl_mouse_sens), kTwoPi);
            const float h = static_cast<float>(d.x * dt * g_cl_mouse_sens);
            // Smaller sideways movements neither turn the view nor restart the timer. With dt
            // 0.016 and sensitivity 1, a delta of 10 gives 0.16 and counts, while 3 gives 0.048
            // and is ignored.
            if (std::fabs(h) >= 0.05f) {
                const float turned = yawOffset.value + h;
                ValueFader_SetTarget(&yawOffset, &turned, 0.0);
                idle = 5.0;
            }
        }
        distance = static_cast<float>(distance - wheel * dt * speed_ * 0.125);
    }
    if (camera_ != nullptr) {
        // The lower pitch limit follows the field of view, so zooming moves it: a value of 0.6
        // gives 0.55. The upper limit is pi/3, or 60 degrees.
        const float low = camera_->FovFader().value * 11.0f / 12.0f;
        const float high = 1.0471975803375244f;
        if (low > pitch)
            pitch = low;
        else if (pitch > high)
            pitch = high;
    }
    // Runs after the joystick, buttons and wheel, so none of them can leave the range. With the
    // default constructor both limits are 0 and hold the distance at 0 until SetDistanceLimits is
    // called.
    if (distance < minDistance) distance = minDistance;
    if (distance > maxDistance) distance = maxDistance;
    const float yaw = baseYaw + yawOffset.value;
    if (camera_ == nullptr) return;
    // The position is given kFade while the orientation is given no fade time.
    camera_->SetPosition(FollowEye(target, yaw, pitch, distance), kFade);
    camera_->SetOrientation(yaw, pitch, 0.0f, 0.0);
}

void CamCtl_LookAtObject_c::Serialize(Serializeable_c& archive, CamCtl_c** object) {
    if (!archive.Label("CamCtl_LookAtObject_c")) return;
    if (archive.IsReading() && *object == nullptr) {
        *object = new CamCtl_LookAtObject_c;
        CameraNoteCreated(*object, CameraObjectKind::Controller, &CameraDeleteController);
    }
    auto* self = static_cast<CamCtl_LookAtObject_c*>(*object);
    archive.Serialize(&self->target, 16);
    archive.Serialize(&self->baseYaw, 4);
    archive.Serialize(&self->pitch, 4);
    archive.Serialize(&self->distance, 4);
    archive.Serialize(&self->idle, 8);
    archive.Serialize(&self->minDistance, 4);
    archive.Serialize(&self->maxDistance, 4);
    archive.Serialize(&self->yawOffset, sizeof(ValueFader));
    // The pointers go through local copies, so the members change only once the checks below have
    // passed.
    void* fn = reinterpret_cast<void*>(self->query);
    Serializer_c::FixupPointer(archive, &fn);
    void* subject = self->object;
    Serializer_c::FixupPointer(archive, &subject);
    // Null is accepted for either pointer. On a rejected one the members keep their old values and
    // the base class part is not read.
    if (archive.IsReading() && !archive.HasError()) {
        // Only registered pointers may be called or handed to the query.
        if ((fn != nullptr && !Serializer_c::IsStaticPointer(fn)) ||
            (subject != nullptr && !Serializer_c::IsStaticPointer(subject))) {
            archive.Damaged("CamCtl_LookAtObject_c: the query or its object in '%s' file is not a registered one",
                            archive.GetName());
            return;
        }
        self->query = reinterpret_cast<CameraObjectQuery>(fn);
        self->object = subject;
    }
    self->CamCtl_c::Serialize(archive);
}
