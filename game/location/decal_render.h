// The scene classes of landscape decals: "dfrg" holds the decal fragments
// (decals.h) and "decl" the decals themselves, which draw nothing. Both are
// registered with the game's other scene classes.
//
// The fragments' drawing with the alpha decal materials (render states, the
// light state's fog, the tile's texture placement and omni lights) needs the
// decal materials of the shader layer, which do not exist yet: until then
// the fragment class draws nothing. Its vertex declaration is made with the
// drawing (a render object may not outlive the render layer, which the
// scene classes do at shutdown).
#pragma once

#include <cstdint>

#include "engine/qvt/scene/scene_object.h"
#include "platform/d3d9/d3d9_types.h"

// The decal vertex (decal_vertex_s) as the device reads it: four signed
// shorts of position at 0, the packed normal as a colour at 8, two floats of
// texture coordinate 0 at 12; stride 20.
extern const platform::D3DVERTEXELEMENT9 kDecalVertexElements[4];

class decal_frag_object_class_c final : public SceneObjectClass_c {
public:
    // "dfrg", class flags 0x3000.
    decal_frag_object_class_c();
    void DrawObjects(std::uint32_t, SceneCameraInfo_t*, SceneObject_c**, std::int32_t) override {}
};

class decal_object_class_c final : public SceneObjectClass_c {
public:
    // "decl", class flags 0x3000.
    decal_object_class_c();
    void DrawObjects(std::uint32_t, SceneCameraInfo_t*, SceneObject_c**, std::int32_t) override {}
};
