// Viewport navigation as in 3D modelling tools. The Maya-style controller
// orbits, pans and dollies round a pivot while Alt is held; the Max-style one
// orbits, pans, dollies and looks around with the middle and right buttons
// and the wheel, and flies with the keyboard. Both need the mouse and the
// keyboard and set their camera at once.
#pragma once

#include "engine/qvt/camera/camera_controller.h"

#include <bit>

class CamCtl_Maya_c : public CamCtl_c {
public:
    enum Mode : int { ModeNone = 0, ModeOrbit = 1, ModePan = 2, ModeDolly = 3 };

    CamCtl_Maya_c() = default;

    void Update(double dt) override;
    // Takes the camera's eye and its turn.
    void SyncFromCamera() override;
    Serializer_c* GetSerializer() override;
    virtual bool IsMouseLook() const;

    void SetOrbitSpeed(float v) { orbitSpeed = v; }
    void SetPanSpeed(float v) { panSpeed = v; }
    void SetZoomSpeed(float v) { zoomSpeed = v; }
    void SetPivot(const Vec4_t& pivot, float distance);
    // The eye at v (plus `extra` further out) looking at the origin.
    void SetFromVector(const Vec4_t& v, float extra);
    void ResetPivot() { pivot = {0.0f, 0.0f, 0.0f, 1.0f}; }
    void GetPivot(Vec4_t* out) const { *out = pivot; }
    bool IsCountdownRunning() const { return countdown > 0.0f; }
    // The mode of the buttons held now.
    int GetButtonMode() const;

    // Only the eye, forward and the synchronised angles are stored.
    static void Serialize(Serializeable_c& archive, CamCtl_c** object);

    Vec4_t eye{0.0f, 0.0f, 0.0f, 0.0f};
    Vec4_t forward{0.0f, 0.0f, 0.0f, 0.0f};
    float syncYaw = 0.0f;
    float syncPitch = 0.0f;
    float roll = 0.0f;
    float orbitSign = 1.0f;
    float yaw = 0.0f;
    float pitch = 0.0f;
    float distance = 1.0f;
    // One float step inside -pi/2 and pi/2, so the orbit never flips over.
    float minPitch = std::bit_cast<float>(0xBFC90FDAu);
    float maxPitch = std::bit_cast<float>(0x3FC90FDAu);
    float orbitSpeed = 1.0f;
    float panSpeed = 1.0f;
    float zoomSpeed = 1.0f;
    Vec4_t pivot{0.0f, 0.0f, 0.0f, 1.0f};
    float countdown = 0.0f;
};

class CamCtl_Max_c : public CamCtl_c {
public:
    CamCtl_Max_c() = default;

    void Update(double dt) override;
    void SyncFromCamera() override;
    Serializer_c* GetSerializer() override;
    virtual bool IsMouseLook() const;

    // The speeds are not stored.
    static void Serialize(Serializeable_c& archive, CamCtl_c** object);

    Vec4_t eye{0.0f, 0.0f, 0.0f, 0.0f};
    float yaw = 0.0f;
    float pitch = 0.0f;
    float distance = 1.0f;  // the orbit distance ahead of the eye
    Vec4_t pan{0.0f, 0.0f, 0.0f, 0.0f};  // x and y used
    float rotationSpeed = 1.0f;
    float zoomSpeed = 4.0f;

private:
    // The pan offset that puts the orbit point where the eye now looks.
    void DerivePan();
};
