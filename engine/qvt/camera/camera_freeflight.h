// Free-flight controllers for development and inspection: the free camera
// flies with the mouse alone, the utility camera with the keyboard and
// mouse-look, the rolling camera in six degrees of freedom with its own up
// vector. Each frame they send their camera a 0.1 s fade to their state.
#pragma once

#include "engine/qvt/camera/camera_controller.h"

// Left drag turns; the right button flies forward, the middle one back.
class CamCtl_FreeCamera_c : public CamCtl_c {
public:
    CamCtl_FreeCamera_c() = default;

    void Update(double dt) override;
    // Takes the camera's position and its turn (the roll is dropped).
    void SyncFromCamera() override;
    Serializer_c* GetSerializer() override;

    static void Serialize(Serializeable_c& archive, CamCtl_c** object);

    Vec4_t position{0.0f, 0.0f, 0.0f, 0.0f};
    Vec4_t forward{0.0f, 0.0f, 1.0f, 0.0f};  // the last forward vector used
    float yaw = 0.0f;
    float pitch = 0.0f;
};

// The right button looks around; W/S/A/D, the arrows and Q/E move (Shift
// faster, Ctrl slower, Alt slows the arrow turns; Z or the left button keep
// W/S level).
class CamCtl_Utility_c : public CamCtl_FreeCamera_c {
public:
    void Update(double dt) override;
    Serializer_c* GetSerializer() override;
    virtual bool IsMouseLook() const;

    static void Serialize(Serializeable_c& archive, CamCtl_c** object);
};

// Six degrees of freedom: the right button turns about the camera's own up
// and strafe axes, Z and X roll. Stored only as the base class.
class CamCtl_Rolling_c : public CamCtl_c {
public:
    CamCtl_Rolling_c() = default;

    void Update(double dt) override;
    // Takes the camera's position and turns it back to the default
    // orientation.
    void SyncFromCamera() override;

    Vec4_t position{0.0f, 0.0f, 0.0f, 1.0f};
    Vec4_t forward{0.0f, 0.0f, 1.0f, 1.0f};
    Vec4_t up{0.0f, 1.0f, 0.0f, 1.0f};
};
