// Camera controllers drive one camera from input or from a rule: each frame
// that their camera is the input camera (and the main window has the focus,
// or the game runs in the background) they read the mouse and keyboard and
// hand new targets to the camera's fades. CamCtl_c is the base of the
// engine's controllers and of the game's cameras; CamCtl_LookAt_c circles a
// fixed target point.
//
// Other names: callers also know ProcessUpdate as Tick or Update.
#pragma once

#include "engine/qvt/geom/records.h"
#include "engine/qvt/kernel/data/serializer.h"

#include <cstddef>

class Camera_c;

class CamCtl_c {
public:
    // The creation time is the engine time source's reading.
    CamCtl_c();
    virtual ~CamCtl_c() = default;
    CamCtl_c(const CamCtl_c&) = delete;
    CamCtl_c& operator=(const CamCtl_c&) = delete;

    // One frame of control.
    virtual void Update(double /*dt*/) {}
    // Takes over the camera's current state.
    virtual void SyncFromCamera() {}
    // The point looked at (x, y, z); false when there is none.
    virtual bool GetTarget(Vec4_t* /*out*/) { return false; }
    // The class factory; controllers without one of their own answer the
    // base's "CamCtl_c".
    virtual Serializer_c* GetSerializer();

    static void* operator new(std::size_t size);
    static void operator delete(void* block);

    void SetCamera(Camera_c* camera) { camera_ = camera; }
    Camera_c* GetCamera() const { return camera_; }
    float GetSpeed() const { return speed_; }
    void SetSpeed(float speed) { speed_ = speed; }
    double GetCreationTime() const { return creationTime_; }

    // The focus gate, then Update.
    void ProcessUpdate(double dt);

    // The base block: "CamCtl_c", speed, creation time.
    void Serialize(Serializeable_c& archive);

    // The factory a camera set stores this controller with: null for classes
    // without a factory of their own, which cannot be made again on loading
    // and so are stored as no controller.
    Serializer_c* GetStoredSerializer();

protected:
    double creationTime_;
    Camera_c* camera_ = nullptr;
    float speed_ = 1.0f;
};

// Orbits `target` at `distance`, turned by yaw and pitch; the left mouse
// button turns, the right one moves in and out (never closer than 1).
class CamCtl_LookAt_c : public CamCtl_c {
public:
    CamCtl_LookAt_c(const Vec4_t* target, float distance);

    void Update(double dt) override;
    // The distance becomes the camera's current distance to the target.
    void SyncFromCamera() override;
    bool GetTarget(Vec4_t* out) override;
    Serializer_c* GetSerializer() override;
    // Stores the camera and sets its zoom to the distance at once.
    virtual void AttachCamera(Camera_c* camera);

    static void Serialize(Serializeable_c& archive, CamCtl_c** object);

    Vec4_t target;
    float distance;
    float yaw = 0.0f;
    float pitch = 0.0f;
};

// The factory of a controller class T with a static
// Serialize(Serializeable_c&, CamCtl_c**) body.
template <class T>
class CamCtlFactory_T : public Serializer_c {
public:
    explicit CamCtlFactory_T(const char* name) : Serializer_c(name) {}
    void SerializeObject(Serializeable_c& archive, void** object) override {
        CamCtl_c* controller = static_cast<CamCtl_c*>(*object);
        T::Serialize(archive, &controller);
        *object = controller;
    }
};

// Deletes a controller made while reading (for CameraNoteCreated).
void CameraDeleteController(void* object);
