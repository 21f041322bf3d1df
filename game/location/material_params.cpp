/*
 * Stores one value per drawing pass for named shader constants and the alpha test, and builds the
 * set that draws a mesh once per landscape tile. set_tile_clip_params reuses or creates four
 * parameters on the instance, walks the object's placement cells, appends one value per tile and
 * sets the pass count to the number of tiles. Passes count from 1 and stored values from 0. The
 * two vector lists and the texture list must be filled in step, because one pass number picks the
 * entry in each.
 */
#include "game/location/material_params.h"

#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/scene/mesh.h"
#include "engine/qvt/scene/scene_world.h"
#include "engine/qvt/world/devir_world.h"

#include <cstring>
#include <memory>

mat_param_base_c::mat_param_base_c(const char* name, std::uint32_t mode) : name_(name) { phase = mode; }

mat_param_texmap::mat_param_texmap(const char* name, RenderTextureObject_c* first)
    : mat_param_base_c(name, MAT_PARAM_MODE_CONSTANT) {
    values_.reserve(kReserve);
    values_.push_back(first);
}

void mat_param_texmap::apply(FXMaterial_c* material, std::int32_t pass) {
    // With three values, passes 1 to 3 read entries 0 to 2. Pass 0 and pass 4 return here, before
    // the subtraction could index outside the list.
    if (material == nullptr || pass < 1 || pass > count()) return;
    material->SetParamTexture(name(), values_[static_cast<std::size_t>(pass - 1)]);
}

mat_param_vector4::mat_param_vector4(const char* name, const std::array<float, 4>& first)
    : mat_param_base_c(name, MAT_PARAM_MODE_CONSTANT) {
    values_.reserve(kReserve);
    values_.push_back(first);
}

void mat_param_vector4::apply(FXMaterial_c* material, std::int32_t pass) {
    if (material == nullptr || pass < 1 || pass > count()) return;
    material->SetParamFloat4(name(), values_[static_cast<std::size_t>(pass - 1)].data());
}

mat_param_alpha_test::mat_param_alpha_test(const char* name, std::uint32_t first)
    : mat_param_base_c(name, MAT_PARAM_MODE_STATE) {
    values_.reserve(kReserve);
    values_.push_back(first);
}

void mat_param_alpha_test::apply(FXMaterial_c*, std::int32_t pass) {
    if (values_.empty()) return;
    // The fallback to entry 0 lets one reference serve every pass; set_tile_clip_params relies on
    // it and stores a single reference however many tiles there are.
    const std::uint32_t reference = values_[pass >= 1 && pass <= count() ? static_cast<std::size_t>(pass - 1) : 0];
    RenderSetRenderState(platform::D3DRS_ALPHABLENDENABLE, 0);
    RenderSetRenderState(platform::D3DRS_ALPHATESTENABLE, 1);
    RenderSetRenderState(platform::D3DRS_ALPHAFUNC, platform::D3DCMP_GREATER);
    RenderSetRenderState(platform::D3DRS_ALPHAREF, reference);
}

RenderTextureObject_c* landscape_tile_texture(DevirWorld_c& world, std::int32_t column, std::int32_t row) {
    DevirLandObject_c* land = world.LockTileLandObject(column, row);
    if (land == nullptr) return nullptr;
    // The index is copied while the land object is locked; the pointer is not read again after the
    // unlock.
    const std::int32_t index = land->textureIndex;
    world.UnlockTileLandObject(land, false);
    const DevirTextureObject_t* record = index >= 0 ? world.GetTextureRecord(index) : nullptr;
    return record != nullptr ? record->texture : nullptr;
}

namespace {

bool mat_param_named(const MeshMaterialParam_c* param, const char* name) {
    const auto* p = dynamic_cast<const mat_param_base_c*>(param);
    return p != nullptr && std::strcmp(p->name(), name) == 0;
}

}  // namespace

std::int32_t set_tile_clip_params(MeshInstance_c& instance, const SceneObject_c& object, DevirWorld_c& world,
                                  float extent) {
    mat_param_vector4* tex0 = nullptr;
    mat_param_vector4* clip = nullptr;
    mat_param_texmap* texture = nullptr;
    mat_param_alpha_test* alpha = nullptr;
    // The set an earlier frame made: refilled in place.
    if (instance.materialParamCount == 4 && mat_param_named(instance.materialParams[0], "vTex0") &&
        mat_param_named(instance.materialParams[1], "vClipBounds") &&
        mat_param_named(instance.materialParams[2], "texLandscape") &&
        mat_param_named(instance.materialParams[3], "alphaTest")) {
        // A matching name does not prove the class, so the cast results are tested again below,
        // and one failure rebuilds the whole set.
        tex0 = dynamic_cast<mat_param_vector4*>(instance.materialParams[0]);
        clip = dynamic_cast<mat_param_vector4*>(instance.materialParams[1]);
        texture = dynamic_cast<mat_param_texmap*>(instance.materialParams[2]);
        alpha = dynamic_cast<mat_param_alpha_test*>(instance.materialParams[3]);
    }
    if (tex0 != nullptr && clip != nullptr && texture != nullptr && alpha != nullptr) {
        tex0->clear();
        clip->clear();
        texture->clear();
        alpha->clear();
        alpha->add(0);
    } else {
        // Some casts may have succeeded, so the pointers are dropped before ClearParams removes
        // the parameters they name. The null tex0 then tells the tile loop to build a new set at
        // its first tile.
        tex0 = nullptr;
        clip = nullptr;
        texture = nullptr;
        instance.ClearParams();
    }
    std::int32_t tiles = 0;
    for (const ScenePlacementCell_t* cell = object.placement; cell != nullptr; cell = cell->objectNext) {
        const std::int32_t column = cell->tile->x;
        const std::int32_t row = cell->tile->z;
        // One sixteenth is the inverse of the 16-unit tile size and the last two values are minus
        // the tile numbers. Scaled and then offset, a coordinate runs from 0 to 1 across its tile:
        // for column 3, 56 / 16 - 3 = 0.5.
        const std::array<float, 4> t{1.0f / 16.0f, 1.0f / 16.0f, -static_cast<float>(row), -static_cast<float>(column)};
        const float x0 = 16.0f * static_cast<float>(column);
        const float z0 = 16.0f * static_cast<float>(row);
        const std::array<float, 4> bounds{x0, x0 + extent, z0, z0 + extent};
        // This may be null and is still stored, so that each texture keeps the same pass number as
        // its clip bounds.
        RenderTextureObject_c* tile_texture = landscape_tile_texture(world, column, row);
        ++tiles;
        if (tex0 == nullptr) {
            // The instance owns its parameters.
            auto owned_tex0 = std::make_unique<mat_param_vector4>("vTex0", t);
            auto owned_clip = std::make_unique<mat_param_vector4>("vClipBounds", bounds);
            auto owned_texture = std::make_unique<mat_param_texmap>("texLandscape", tile_texture);
            auto owned_alpha = std::make_unique<mat_param_alpha_test>("alphaTest", 0);
            tex0 = owned_tex0.get();
            clip = owned_clip.get();
            texture = owned_texture.get();
            // The order of these four calls fixes the slots that the reuse test above checks by
            // position. Changing one without the other would rebuild the set at every call.
            instance.AddMaterialParam(owned_tex0.release());
            instance.AddMaterialParam(owned_clip.release());
            instance.AddMaterialParam(owned_texture.release());
            instance.AddMaterialParam(owned_alpha.release());
        } else {
            tex0->add(t);
            clip->add(bounds);
            texture->add(tile_texture);
        }
    }
    // Covering no tile, the part has nothing to be drawn on.
    if (tiles == 0) instance.ClearParams();
    // One pass per tile matches the length of the per-tile lists, so no pass runs past their
    // values.
    instance.layerCount = tiles;
    return tiles;
}

bool mesh_has_constant(const MeshInstance_c& instance, const char* constant) {
    if (instance.mesh == nullptr || instance.mesh->body.materials.empty()) return false;
    const FXMaterial_c* first = instance.mesh->body.materials[0];
    return first != nullptr && first->GetConstantIndex(constant) >= 0;
}
