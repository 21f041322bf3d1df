// Controllers that keep their camera pointed at a subject: a turntable that
// circles a fixed centre once per period, and a follower that asks a moving
// object for its pose every frame, looks at it from behind, lets the user
// look around and swings back five seconds after the last turn.
#pragma once

#include "engine/qvt/camera/camera_controller.h"
#include "engine/qvt/camera/value_fader.h"

class CamCtl_Auto_Presentation_c : public CamCtl_c {
public:
    CamCtl_Auto_Presentation_c() = default;
    // One full turn per `period` seconds.
    CamCtl_Auto_Presentation_c(const Vec4_t* centre, float distance, float pitch, double period);

    void Update(double dt) override;
    bool GetTarget(Vec4_t* out) override;
    Serializer_c* GetSerializer() override;

    static void Serialize(Serializeable_c& archive, CamCtl_c** object);

    Vec4_t centre{0.0f, 0.0f, 0.0f, 0.0f};
    float distance = 0.0f;
    float yaw = 0.0f;
    float angularSpeed = 0.0f;  // radians per second
    float pitch = 0.0f;
};

// What the follower asks its object for.
struct ObjectPose_t {
    Vec4_t position;
    float heading;  // radians
};

using CameraObjectQuery = bool (*)(void* object, ObjectPose_t* out);

class CamCtl_LookAtObject_c : public CamCtl_c {
public:
    // Every field 0, the distance limits included.
    CamCtl_LookAtObject_c();
    // Distances 2.5..20; the target comes from the query when it answers.
    CamCtl_LookAtObject_c(void* object, CameraObjectQuery query);

    void Update(double dt) override;
    // The distance becomes the camera's; the look-around offset is dropped.
    void SyncFromCamera() override;
    bool GetTarget(Vec4_t* out) override;
    Serializer_c* GetSerializer() override;

    void SetDistanceLimits(float minimum, float maximum) {
        minDistance = minimum;
        maxDistance = maximum;
    }
    // Asks the object for its pose (step one of the update).
    void UpdateTarget();

    // The query and the object are stored as registered static pointers.
    static void Serialize(Serializeable_c& archive, CamCtl_c** object);

    Vec4_t target{0.0f, 0.0f, 0.0f, 0.0f};
    float baseYaw = 0.0f;  // pi minus the object's heading
    float pitch = 0.0f;
    float distance = 0.0f;
    void* object = nullptr;
    CameraObjectQuery query = nullptr;
    ValueFader yawOffset;
    double idle = 0.0;  // seconds until the offset swings back
    float minDistance = 0.0f;
    float maxDistance = 0.0f;
};
