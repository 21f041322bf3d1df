// The water held together as engine objects: the one projected-grid surface
// for the current water quality and the render object that re-creates its
// device objects across device loss and reset (MyObjClass), the per-frame
// surface update, and the day-phase key lookup that picks the sky maps.
#pragma once

#include "engine/hw3d/render_object.h"
#include "engine/qvt/scene/spotlit.h"
#include "engine/qvt/world/software_noisemaker.h"

#include <cstdint>

class grid_surface_c;

// The quality levels' surface parameters: level 1 (5, 4, 256, 512, 512),
// level 2 (6, 4, 256, 512, 1024); any other level is read as 1.
WaterQualityParams_t WaterQualityParams(std::int32_t level);

// Re-creates the current surface for the water quality, keeping its mask
// list, and a new device-object holder whose reset makes the surface's
// device objects at once.
void WaterCreateSurface();
// Deletes the holder (releasing the surface's device objects) and the
// surface; nothing current afterwards.
void WaterReleaseSurface();
// True while the surface is being rebuilt: the water pass draws nothing.
bool WaterSurfaceBusy();

// The device-object holder: on the render-object list like every GPU
// object; it always acts on the current surface.
class MyObjClass : public hw3d::RenderObject {
public:
    ~MyObjClass() override;
    void deviceLost(bool all) override;
    void deviceReset() override;
};
MyObjClass* WaterSurfaceHolder();

// The frame's surface update: with water kinds or the forced surface, the
// surface takes the light colours, the water values and the camera, and
// prepares its projector, noise and corners; then, always, the full-screen
// quad is bound to stream 0 and blending off, alpha test off, z-write on,
// z-function less-or-equal are set.
void WaterSurfaceUpdate(const platform::D3DXMATRIX& view, const platform::D3DXMATRIX& projection,
                        const platform::D3DXMATRIX& viewProjection);

// The two lighting keys around the current hour on the day-phase table and
// the fraction between them.
void WaterGetDayPhaseKeys(std::int32_t* keyA, std::int32_t* keyB, float* fraction);
// Pure form of the lookup over eight (hour, key) entries.
void WaterDayPhaseKeysAt(float hour, const float hours[8], const std::int32_t keys[8], std::int32_t* keyA,
                         std::int32_t* keyB, float* fraction);

// The water plane as an object of the world's tile grid (class "water"): its
// box spans the whole world 0.1 above and below the water level, so it is in
// every tile. It is re-placed at construction (when a world exists) and by
// the update after the water parameters changed, which also refreshes every
// tile's bounds.
class SceneWater_c : public SceneSpotlitObject_c {
public:
    SceneWater_c();
    void UpdatePlacement() override;
    Serializer_c* GetSerializer() override;
    void Update(double dt) override;
    const BoundingBox_t* GetBoundingBox() override { return &ownBox; }
    void Serialize(Serializeable_c& archive);

    BoundingBox_t ownBox{};
};
