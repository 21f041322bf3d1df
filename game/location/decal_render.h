// The scene classes of landscape decals: "dfrg" draws the decal fragments
// (decals.h) with the alpha decal materials, "decl" is the class of the
// decals themselves and draws nothing. Both are registered with the game's
// other scene classes.
//
// The fragment class draws in every pass but the shadow pass (1): alpha
// blended over the landscape without depth writes, fogged by the light
// state's fog, each fragment with its tile's landscape texture placement
// and the omni lights that reach its tile.
#pragma once

#include <cstdint>

#include "engine/qvt/scene/scene_object.h"
#include "platform/d3d9_base/d3d9_types.h"

class FXMaterial_c;
class RenderFormatDeclaration_c;

// The decal vertex (decal_vertex_s) as the device reads it: four signed
// shorts of position at 0, the packed normal as a colour at 8, two floats of
// texture coordinate 0 at 12; stride 20.
extern const platform::D3DVERTEXELEMENT9 kDecalVertexElements[4];

// The fog colour render state of a fog record's colour channels: each
// clamped to 0..1, times 255 plus 0.5, truncated; packed A8R8G8B8.
std::uint32_t decal_fog_colour(float red, float green, float blue, float alpha);

class decal_frag_object_class_c final : public SceneObjectClass_c {
public:
    // "dfrg", class flags 0x3000.
    decal_frag_object_class_c();

    // Every pass but 1: the render states, the FX globals and the
    // material's constants, then each fragment with its tile's texture
    // placement and omni lights. The declaration is bound for the call and
    // the previous vertex format restored afterwards.
    void DrawObjects(std::uint32_t pass, SceneCameraInfo_t* camera, SceneObject_c** objects,
                     std::int32_t count) override;

    // The drawing's render objects: 0 the plain alpha decal material, 1 the
    // height-fog one (fog type 4); the decal vertex declaration. Made at the
    // first call (the render layer is up then) and owned by a render object
    // of their own, which the render layer's shutdown releases with them:
    // the scene classes outlive the render layer. Null before the first
    // draw and after the render layer went.
    static FXMaterial_c* material(std::int32_t index);
    static RenderFormatDeclaration_c* declaration();
};

class decal_object_class_c final : public SceneObjectClass_c {
public:
    // "decl", class flags 0x3000.
    decal_object_class_c();
    void DrawObjects(std::uint32_t, SceneCameraInfo_t*, SceneObject_c**, std::int32_t) override {}
};
