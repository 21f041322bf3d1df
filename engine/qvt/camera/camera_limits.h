// Limits correct the view a camera produces: each time the camera builds its
// view matrix, every limit (head of its list first) may rewrite the matrix,
// and each time its field of view is read, every limit may change it. A
// sphere limit keeps the eye between two distances from a centre; a game
// limit keeps the camera looking down by at least an angle and the eye in a
// band above the ground. Limits are owned by their camera and come into
// being through their factories when a camera set is loaded.
#pragma once

#include "engine/qvt/geom/records.h"

#include <cstddef>

class Serializer_c;
class Serializeable_c;

class CameraLimits_c {
public:
    CameraLimits_c() = default;
    virtual ~CameraLimits_c() = default;
    CameraLimits_c(const CameraLimits_c&) = delete;
    CameraLimits_c& operator=(const CameraLimits_c&) = delete;

    virtual void ClampView(D3DXMATRIX& /*view*/) {}
    virtual void ClampFov(float* /*fov*/) {}
    // The factory of the concrete kind; none for the base.
    virtual Serializer_c* GetSerializer() { return nullptr; }

    static void* operator new(std::size_t size);
    static void operator delete(void* block);
};

class CameraLimits_Sphere_c : public CameraLimits_c {
public:
    CameraLimits_Sphere_c() = default;
    CameraLimits_Sphere_c(const Vec4_t* centre, float minRadius, float maxRadius);

    // Keeps the length of the view's translation row (less the centre)
    // between the radii; the centre is not added back.
    void ClampView(D3DXMATRIX& view) override;
    Serializer_c* GetSerializer() override;

    static void Serialize(Serializeable_c& archive, CameraLimits_c** object);

    Vec4_t centre{0.0f, 0.0f, 0.0f, 0.0f};
    float minRadius = 0.0f;
    float maxRadius = 0.0f;
};

// Ground height under a horizontal point.
using CameraGroundHeightFn = float (*)(float x, float z);

class CameraLimits_Game_c : public CameraLimits_c {
public:
    CameraLimits_Game_c() = default;
    // Angles in degrees, stored in radians.
    CameraLimits_Game_c(float pitchDegrees, float minHeight, float maxHeight, CameraGroundHeightFn height,
                        float angleDegrees);

    // Turns the view down to the minimum pitch, keeps the eye in the height
    // band, and rebuilds the view with the world's up (any roll is lost).
    void ClampView(D3DXMATRIX& view) override;
    Serializer_c* GetSerializer() override;

    // The height function is stored by its index among the serializer's
    // registered static pointers.
    static void Serialize(Serializeable_c& archive, CameraLimits_c** object);

    float angle = 0.0f;  // stored, not used by the clamp
    float minPitch = 0.0f;
    float minHeight = 0.0f;
    float maxHeight = 0.0f;
    CameraGroundHeightFn height = nullptr;
};
