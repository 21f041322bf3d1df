/*
 * Keeps a camera's eye, direction, up vector, field of view and zoom as faders, and builds view
 * data from them on request. The setters start fades, and Update moves them forward and then runs
 * the controller if this camera takes the input. The targets a controller sets with a positive
 * time are therefore first advanced by the next Update. GetViewMatrix and GetFov pass their
 * results through the limits without changing the faders. Serialize is one routine for both
 * directions, so its sequence of calls is the stored format; the camera owns the controller and
 * limits it reads back.
 */
#include "engine/qvt/camera/camera.h"

#include "engine/qvt/camera/camera_controller.h"
#include "engine/qvt/camera/camera_limits.h"
#include "engine/qvt/camera/camera_registry.h"
#include "engine/qvt/camera/camera_serialize.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/scene_world.h"
#include "engine/qvt/scene/scene_object.h"
#include "engine/zv/memory.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

class CameraFactory_c : public Serializer_c {
public:
    CameraFactory_c() : Serializer_c("Camera_c") {}
    void SerializeObject(Serializeable_c& archive, void** object) override {
        // A typed local is needed because Serialize may replace a null pointer with a new camera,
        // which then goes back through the untyped one.
        Camera_c* camera = static_cast<Camera_c*>(*object);
        Camera_c::Serialize(archive, &camera);
        *object = camera;
    }
};

CameraFactory_c g_cameraFactory;

void DeleteCameraObject(void* object) { delete static_cast<Camera_c*>(object); }

constexpr float kCameraPi = 3.14159265358979323846f;

}  // namespace

Camera_c::Camera_c(const char* name)
    : fov_(ValueFader_Make(kCameraPi / 2.0f)),
      position_(Vec4Fader_Make({0.0f, 0.0f, 0.0f, 1.0f})),
      direction_(Vec4Fader_Make({0.0f, 0.0f, 1.0f, 1.0f})),
      up_(Vec4Fader_Make({0.0f, 1.0f, 0.0f, 1.0f})),
      zoom_(ValueFader_Make(1.0f)),
      aspect_(g_r_aspect) {
    std::size_t n = 0;
    if (name != nullptr)
        for (; n < kNameSize - 1 && name[n] != 0; ++n) name_[n] = name[n];
    // Zeroes the rest of the array, terminator included, because Serialize writes all 32 bytes and
    // not just the text.
    std::memset(name_ + n, 0, kNameSize - n);
}

Camera_c::~Camera_c() {
    delete controller_;
    for (CameraLimits_c* limit : limits_) delete limit;
}

void* Camera_c::operator new(std::size_t size) { return SceneAllocAligned(size); }

void Camera_c::operator delete(void* block) { zv::freeAligned(block); }

Serializer_c* Camera_c::GetSerializer() { return &g_cameraFactory; }

// The early return matters: setting the controller already held would otherwise delete it and keep
// a dangling pointer. Null simply removes the controller.
void Camera_c::SetController(CamCtl_c* controller) {
    if (controller_ == controller) return;
    delete controller_;
    controller_ = controller;
    if (controller_ != nullptr) controller_->SetCamera(this);
}

// Inserting at the front means the limit added last is the first to act in GetViewMatrix and
// GetFov.
void Camera_c::AddLimit(CameraLimits_c* limit) { limits_.insert(limits_.begin(), limit); }

void Camera_c::SetFov(float target, double time) { ValueFader_Start(&fov_, target, time); }
void Camera_c::SetZoom(float target, double time) { ValueFader_Start(&zoom_, target, time); }
void Camera_c::SetPosition(const Vec4_t& target, double time) { Vec4Fader_Start(&position_, target, time); }
void Camera_c::SetDirection(const Vec4_t& target, double time) { Vec4Fader_Start(&direction_, target, time); }
void Camera_c::SetUp(const Vec4_t& target, double time) { Vec4Fader_Start(&up_, target, time); }

// Zero angles give direction (0, 0, 1) and up (0, 1, 0), the same as a new camera. Both fades get
// the same time so that the two vectors arrive together.
void Camera_c::SetOrientation(float yaw, float pitch, float roll, double time) {
    D3DXMATRIX r;
    platform::D3DXMatrixRotationYawPitchRoll(&r, yaw, pitch, roll);
    Vec4Fader_Start(&direction_, {r._31, r._32, r._33, 1.0f}, time);
    Vec4Fader_Start(&up_, {r._21, r._22, r._23, 1.0f}, time);
}

void Camera_c::SetNearFar(float nearDistance, float farDistance) {
    near_ = nearDistance;
    far_ = farDistance;
    // With a current world the caller's far distance is dropped: extents of 300 by 400 give 500.
    // This is worked out only here, so a later change of world leaves far_ alone until the next
    // call.
    if (const SceneWorld_c* world = g_currentEngineWorld) {
        const float x = static_cast<float>(world->CountX() * world->SizeX());
        const float z = static_cast<float>(world->CountZ() * world->SizeZ());
        far_ = std::sqrt(x * x + z * z);
    }
}

void Camera_c::SetProjectionShift(const float target[2], double duration) {
    // Starting from the present shift, not the old target, keeps the picture from jumping when a
    // new shift interrupts a running one.
    shiftStart_[0] = shift_[0];
    shiftStart_[1] = shift_[1];
    shiftTarget_[0] = target[0];
    shiftTarget_[1] = target[1];
    shiftDuration_ = static_cast<float>(duration);
    shiftElapsed_ = 0.0f;
}

void Camera_c::Update(double dt) {
    ValueFader_Advance(&fov_, dt);
    Vec4Fader_Advance(&position_, dt);
    Vec4Fader_Advance(&direction_, dt);
    Vec4Fader_Advance(&up_, dt);
    ValueFader_Advance(&zoom_, dt);

    // A duration of 0 marks that no shift is running.
    if (shiftDuration_ > 0.0f) {
        // The eased value is taken before the clock moves, so the first
        // update after a new shift leaves it at its start.
        shiftElapsed_ = std::min(shiftElapsed_, shiftDuration_);
        // Half a cosine wave, slow at both ends: a quarter of the way through the time t is about
        // 0.15, at half it is 0.5, at the end 1.
        float t = (1.0f - std::cos(kCameraPi * shiftElapsed_ / shiftDuration_)) * 0.5f;
        t = std::clamp(t, 0.0f, 1.0f);
        shift_[0] = shiftStart_[0] + (shiftTarget_[0] - shiftStart_[0]) * t;
        shift_[1] = shiftStart_[1] + (shiftTarget_[1] - shiftStart_[1]) * t;
        // The end is reached only after a pass with the elapsed time clamped to the duration, so
        // the target is really applied before the clock stops. With duration 1 and dt 0.4 the
        // passes use 0, 0.4, 0.8 and 1.0.
        if (shiftElapsed_ >= shiftDuration_) {
            shiftDuration_ = 0.0f;
            shiftElapsed_ = 0.0f;
        } else {
            shiftElapsed_ += static_cast<float>(dt);
        }
    }

    // Without a chosen input camera the current one takes the input. Other cameras still advance
    // their fades but leave their controllers idle.
    if (controller_ != nullptr) {
        Camera_c* input = CameraGetInputCamera();
        if (input == nullptr) input = CameraGetCurrent();
        if (input == this) controller_->ProcessUpdate(dt);
    }
}

void Camera_c::GetPosition(Vec4_t* out) const {
    *out = {position_.target.x, position_.target.y, position_.target.z, 1.0f};
}

void Camera_c::GetCurrentPosition(Vec4_t* out) const {
    *out = {position_.value.x, position_.value.y, position_.value.z, 1.0f};
}

void Camera_c::GetPositionRate(Vec4_t* out) const {
    *out = {position_.rate.x, position_.rate.y, position_.rate.z, 1.0f};
}

void Camera_c::GetForward(Vec4_t* out) const {
    // A fading direction need not have unit length, so it is normalised on each read; it must not
    // be the zero vector.
    const Vec4_t& d = direction_.value;
    const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    *out = {d.x / len, d.y / len, d.z / len, 1.0f};
}

void Camera_c::GetViewMatrix(D3DXMATRIX* out) const {
    const Vec4_t& d = direction_.value;
    const float dl = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    platform::D3DXVECTOR3 n{d.x / dl, d.y / dl, d.z / dl};
    const Vec4_t& u = up_.value;
    const float ul = std::sqrt(u.x * u.x + u.y * u.y + u.z * u.z);
    const platform::D3DXVECTOR3 up{u.x / ul, u.y / ul, u.z / ul};
    // Treats n.y as the cosine of the angle from the vertical and adds the offset to that angle,
    // so a positive offset tilts a level view down: n.y 0 with offset 0.1 becomes about -0.1. This
    // needs the unit vector made above. Afterwards n is no longer of unit length, which is
    // harmless since the look-at normalises its axis.
    if (pitchOffset_ != 0.0f) n.y = std::cos(std::acos(n.y) + pitchOffset_);
    const platform::D3DXVECTOR3 eye{position_.value.x, position_.value.y, position_.value.z};
    const platform::D3DXVECTOR3 at{eye.x + n.x, eye.y + n.y, eye.z + n.z};
    platform::D3DXMatrixLookAtLH(out, &eye, &at, &up);
    if (shakeAngle_ != 0.0f) {
        // Roll about the view axis: turn the image after the look-at.
        D3DXMATRIX roll;
        platform::D3DXMatrixRotationZ(&roll, shakeAngle_);
        platform::D3DXMatrixMultiply(out, out, &roll);
    }
    // Runs last, so the limits see the matrix with pitch offset and roll already in it.
    for (CameraLimits_c* limit : limits_) limit->ClampView(*out);
}

float Camera_c::GetFov() const {
    // Clamps a copy; the fader, and with it GetProjectionParams, keeps the unclamped angle.
    float f = fov_.value;
    for (CameraLimits_c* limit : limits_) limit->ClampFov(&f);
    return f;
}

void Camera_c::GetProjectionParams(float out[4]) const {
    out[0] = far_;
    out[1] = near_;
    out[2] = fov_.value;
    out[3] = aspect_;
}

void Camera_c::Serialize(Serializeable_c& archive, Camera_c** object) {
    if (!archive.Label("Camera_c")) return;
    char name[kNameSize] = {};
    if (archive.IsReading()) {
        if (!archive.SerializeString(name, kNameSize)) return;
        // An existing camera is filled in place and keeps its own name; the name read then only
        // moves the archive forward.
        if (*object == nullptr) {
            *object = new Camera_c(name);
            CameraNoteCreated(*object, CameraObjectKind::Camera, &DeleteCameraObject);
        }
    } else {
        std::memcpy(name, (*object)->name_, kNameSize);
        archive.SerializeString(name, kNameSize);
    }
    Camera_c* self = *object;
    // The faders go out as whole raw structures, so a change to their layout changes the stored
    // data. Zoom, aspect, pitch offset and projection shift are not written, and a newly made
    // camera has the constructor's values for them.
    archive.Serialize(&self->fov_, sizeof(ValueFader));
    archive.Serialize(&self->direction_, sizeof(Vec4Fader));
    archive.Serialize(&self->position_, sizeof(Vec4Fader));
    archive.Serialize(&self->up_, sizeof(Vec4Fader));
    archive.Serialize(&self->far_, 4);
    archive.Serialize(&self->near_, 4);
    archive.Serialize(&self->lockCount_, 4);

    if (!archive.IsReading()) {
        CamCtl_c* ctl = self->controller_;
        CameraWriteRef(archive, ctl != nullptr ? ctl->GetStoredSerializer() : nullptr, ctl);
        std::uint32_t count = static_cast<std::uint32_t>(self->limits_.size());
        archive.Serialize(&count, 4);
        for (CameraLimits_c* limit : self->limits_) CameraWriteRef(archive, limit->GetSerializer(), limit);
        return;
    }
    // After an error the references are not read; the camera stays as filled so far.
    if (archive.HasError()) return;
    if (void* ctl = CameraReadOwned(archive, CameraObjectKind::Controller))
        self->SetController(static_cast<CamCtl_c*>(ctl));
    const std::uint32_t count = archive.ReadU32();
    // The count comes from the archive, so the error test also ends the loop early when the data
    // runs out before the count does.
    for (std::uint32_t i = 0; i < count && !archive.HasError(); ++i) {
        if (void* limit = CameraReadOwned(archive, CameraObjectKind::Limit))
            self->AddLimit(static_cast<CameraLimits_c*>(limit));
    }
}
