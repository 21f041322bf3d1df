// The 3D layer's camera: a named eye with a look direction, an up vector, a
// vertical field of view and a zoom, each of which fades to a new value over
// a given time, plus near and far distances, an aspect ratio, a pitch offset,
// a projection shift that eases in and out, an ordered list of limits that
// correct its view, and at most one controller that drives it while it is
// the input camera.
//
// Other names: callers also know SetOrientation as SetYawPitchRoll,
// SetController as camera_set_controller, GetCurrentPosition as the
// "current" GetPosition, GetForward as the unit look direction.
#pragma once

#include "engine/qvt/camera/value_fader.h"
#include "engine/qvt/geom/records.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CamCtl_c;
class CameraLimits_c;
class Serializer_c;
class Serializeable_c;

class Camera_c {
public:
    static constexpr std::size_t kNameSize = 32;

    // A null name gives an empty one; longer names keep 31 characters.
    explicit Camera_c(const char* name);
    // Deletes the controller, then every limit from the head.
    virtual ~Camera_c();
    Camera_c(const Camera_c&) = delete;
    Camera_c& operator=(const Camera_c&) = delete;

    // Advances the fades and the projection shift, then runs the controller
    // when this is the input camera.
    virtual void Update(double dt);
    // The "Camera_c" factory.
    virtual Serializer_c* GetSerializer();

    // Cameras live in 16-byte aligned blocks of the program-wide allocator.
    static void* operator new(std::size_t size);
    static void operator delete(void* block);

    const char* GetName() const { return name_; }

    // Replaces (and deletes) the controller; the camera owns the new one.
    void SetController(CamCtl_c* controller);
    CamCtl_c* GetController() const { return controller_; }
    // Pushes the limit at the head of the list; the camera owns it.
    void AddLimit(CameraLimits_c* limit);
    // Head first.
    const std::vector<CameraLimits_c*>& GetLimits() const { return limits_; }

    void AddRef() { ++lockCount_; }
    std::int32_t Release() { return --lockCount_; }
    std::int32_t GetLockCount() const { return lockCount_; }

    // Fades; time <= 0 jumps at once.
    void SetFov(float target, double time);
    void SetZoom(float target, double time);
    void SetPosition(const Vec4_t& target, double time);
    void SetDirection(const Vec4_t& target, double time);
    void SetUp(const Vec4_t& target, double time);
    // Direction and up fade to the third and second rows of the yaw-pitch-
    // roll rotation.
    void SetOrientation(float yaw, float pitch, float roll, double time);

    // far becomes the horizontal diagonal of the current engine world when
    // one is current.
    void SetNearFar(float nearDistance, float farDistance);
    void SetPitchOffset(float angle) { pitchOffset_ = angle; }
    // Eases the shift (clip-space units) from where it is to `target`.
    void SetProjectionShift(const float target[2], double duration);
    void SetAspect(float aspect) { aspect_ = aspect; }
    void SetOrthographic(bool on) { orthographic_ = on ? 1 : 0; }
    // A roll about the view axis applied after the look-at, before the
    // limits; the game's cameras shake with it. Not stored.
    void SetShakeAngle(float angle) { shakeAngle_ = angle; }

    // The fade target of the eye (where it is going), w 1.
    void GetPosition(Vec4_t* out) const;
    // Where the eye is now, w 1.
    void GetCurrentPosition(Vec4_t* out) const;
    // The eye's fade rate: its velocity while a position fade runs, w 1.
    void GetPositionRate(Vec4_t* out) const;
    // The current look direction as a unit vector, w 1.
    void GetForward(Vec4_t* out) const;
    void GetViewMatrix(D3DXMATRIX* out) const;
    // The current field of view through every limit's clamp.
    float GetFov() const;
    // far, near, field of view (unclamped), aspect.
    void GetProjectionParams(float out[4]) const;
    const float* GetProjectionShift() const { return shift_; }

    float GetNear() const { return near_; }
    float GetFar() const { return far_; }
    float GetAspect() const { return aspect_; }
    bool IsOrthographic() const { return orthographic_ != 0; }
    float GetPitchOffset() const { return pitchOffset_; }
    float GetShakeAngle() const { return shakeAngle_; }

    const ValueFader& FovFader() const { return fov_; }
    const ValueFader& ZoomFader() const { return zoom_; }
    ValueFader& ZoomFader() { return zoom_; }
    const Vec4Fader& PositionFader() const { return position_; }
    const Vec4Fader& DirectionFader() const { return direction_; }
    const Vec4Fader& UpFader() const { return up_; }

    // The body of the "Camera_c" factory: reading into a null *object makes
    // a camera with the name read.
    static void Serialize(Serializeable_c& archive, Camera_c** object);

private:
    char name_[kNameSize];
    ValueFader fov_;
    Vec4Fader position_;
    Vec4Fader direction_;
    Vec4Fader up_;
    ValueFader zoom_;
    float near_ = 0.15f;
    float far_ = 300.0f;
    float aspect_;
    std::int32_t lockCount_ = 0;
    CamCtl_c* controller_ = nullptr;
    std::vector<CameraLimits_c*> limits_;  // head first
    std::uint8_t orthographic_ = 0;
    float pitchOffset_ = 0.0f;
    float shift_[2] = {0.0f, 0.0f};
    float shiftStart_[2] = {0.0f, 0.0f};
    float shiftTarget_[2] = {0.0f, 0.0f};
    float shiftDuration_ = 0.0f;
    float shiftElapsed_ = 0.0f;
    float shakeAngle_ = 0.0f;
};
