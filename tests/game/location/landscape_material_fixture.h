// For tests of meshes drawn over the landscape: a material with the
// landscape shader's constants put in place of a mesh's first material, and
// landscape textures given to the tiles of an engine world's first row.
#pragma once

#include <cstdint>

#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/scene/mesh.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/world/devir_world.h"

#include <gtest/gtest.h>

namespace landtest {

class landscape_material_c final : public FXMaterial_c {
public:
    const char* GetClassName() const override { return "k_landscapetest"; }
    FXMaterial_c* Clone() const override {
        auto* m = new landscape_material_c;
        m->AssignBase(*this);
        return m;
    }
    std::int32_t GetParamCount() const override { return 3; }
    const char* GetParamName(std::int32_t i) const override {
        static const char* const names[] = {"vTex0", "vClipBounds", "texLandscape"};
        return names[i];
    }
    std::int32_t GetParamKind(std::int32_t i) const override { return i == 2 ? FXParam_Texture : FXParam_Vector; }
};

// The instance's mesh (and so every instance of it) takes the landscape
// material as its first, with the first one's shared fields.
inline void give_landscape_material(MeshInstance_c& instance) {
    FXMaterial_c*& first = instance.mesh->body.materials[0];
    auto* replacement = new landscape_material_c;
    replacement->AssignBase(*first);
    first->Release();
    first = replacement;
}

// Tile (column, 0) gets textures[column] as its landscape texture.
inline void give_tile_textures(DevirWorld_c& world, RenderTextureObject_c* const* textures, std::int32_t count) {
    for (std::int32_t column = 0; column < count; ++column) {
        DevirTextureObject_t record;
        record.texture = textures[column];
        const std::int32_t index = world.AddLandscapeTexture(record);
        DevirLandObject_c* land = world.LockTileLandObject(column, 0);
        ASSERT_NE(land, nullptr);
        land->textureIndex = index;
        world.UnlockTileLandObject(land, false);
    }
}

}  // namespace landtest
