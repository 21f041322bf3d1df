// The camera module: every engine camera registered by name, eight blend
// slots that fade cameras in and out, the current and input cameras, the
// per-frame advance, the saved camera set, and the frame's matrices (one
// camera as it is, two cross-fading ones interpolated), which a caller may
// replace through the view override.
//
// Other names: callers also know CameraAdd as CameraRegister or
// camera_register, CameraDelete as CameraDestroy or camera_delete,
// CameraActivate as CameraSwitchTo or camera_activate, CameraFind and
// CameraRelease as camera_find and camera_release, CameraUpdate as
// CamerasAdvance, CameraSerialize as CameraSerializeAll.
#pragma once

#include "engine/qvt/geom/records.h"
#include "engine/qvt/kernel/module.h"

#include <cstdint>

class Camera_c;
class Serializeable_c;

// One blend slot: a camera (not owned; null = free) with a weight in 0..1
// that changes by `speed` per second.
struct CameraFader_t {
    Camera_c* camera;
    float weight;
    float speed;

    static void Serialize(Serializeable_c& archive, CameraFader_t* slot);
};

constexpr int kCameraSlotCount = 8;

// The matrices a frame is drawn with.
struct CameraMatrices_t {
    D3DXMATRIX view;
    D3DXMATRIX world;  // the inverse of view
    D3DXMATRIX projection;

    // Identity view, its inverse, and a π/3 perspective at r_aspect, 0.15..300.
    static void Reset(CameraMatrices_t* record);
};

// Registry. CameraAdd owns the camera from the call on: a taken name (or a
// full table) deletes it and answers false.
bool CameraAdd(Camera_c* camera);
// The registered camera of that name with one more lock, or null.
Camera_c* CameraFind(const char* name);
void CameraRelease(Camera_c* camera);
// Unregisters and deletes a registered camera; frees its slot and stops it
// being the current or the input camera.
void CameraDelete(Camera_c* camera);
void CameraResetAll();
// Whether the pointer is a registered camera.
bool CameraIsRegistered(const void* camera);
// Head (newest) first; null past the end.
Camera_c* CameraGetRegistered(int index);

// Makes the camera current and fades it in over `time` seconds (0: cuts to
// it). With all slots taken by other cameras, the lightest slot is reused.
bool CameraActivate(const char* name, double time);
Camera_c* CameraGetActive();
void CameraGetActiveName(char out[32]);
Camera_c* CameraGetCurrent();
void CameraSetInputCamera(Camera_c* camera);
Camera_c* CameraGetInputCamera();
// dt = -1 measures the time since the last such call (1 s the first time).
void CameraUpdate(double dt);
void CameraClearSlots();
CameraFader_t* CameraFindFreeSlot();
CameraFader_t* CameraFindSlot(const Camera_c* camera);
CameraFader_t* CameraGetSlot(int index);

// Null while locked; otherwise locks and lends the override record.
CameraMatrices_t* CameraLockViewOverride();
bool CameraUnlockViewOverride(CameraMatrices_t* record);

// The frame's matrices: the override while locked, else the composition of
// the two heaviest slots; null (record unchanged) when no slot weighs more
// than 0.001.
CameraMatrices_t* CameraComposeFrame();

// Saves or loads the registered cameras, the slots and the current camera.
void CameraSerialize(Serializeable_c& archive);

class ModuleCamera_c : public Module_c {
public:
    ModuleCamera_c() : Module_c("ModuleCamera_c") {}
    static ModuleCamera_c* Instance();
    bool Initialize() override;
    // Frees the camera tracks, then every camera.
    void Shutdown() override;
};
