// Material parameters the game attaches to mesh instances: a named shader
// constant with one value per pass of the instance. The mesh drawing applies
// each parameter in each of the instance's passes (MeshInstance_c's layer
// count): texture and vector parameters before the material binds its pass
// (mode 1), the alpha test after it (mode 2), so the parameter's render
// states win over the material's own.
//
// Tile parameters: a mesh laid over the landscape is drawn once per
// landscape tile it covers, clipped to the tile and textured with the tile's
// landscape texture (land parts of static atoms, levels pieces).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/qvt/scene/mesh_instance.h"

class DevirWorld_c;
class RenderTextureObject_c;
class SceneObject_c;

enum : std::uint32_t {
    MAT_PARAM_MODE_CONSTANT = 1,  // applied before the material's pass
    MAT_PARAM_MODE_STATE = 2,     // applied after it
};

class mat_param_base_c : public MeshMaterialParam_c {
public:
    // Every parameter reserves room for 1024 passes.
    static constexpr std::size_t kReserve = 1024;

    // The name is not copied: it must outlive the parameter.
    mat_param_base_c(const char* name, std::uint32_t mode);

    // The value of pass `pass` (counted from 1) into the material.
    virtual void apply(FXMaterial_c* material, std::int32_t pass) = 0;
    virtual std::int32_t count() const = 0;

    const char* name() const { return name_; }
    std::uint32_t mode() const { return phase; }

    void Apply(FXMaterial_c* material, std::int32_t value) final { apply(material, value); }

private:
    const char* name_;
};

// A texture per pass. A pass past the values sets nothing.
class mat_param_texmap final : public mat_param_base_c {
public:
    mat_param_texmap(const char* name, RenderTextureObject_c* first);
    void add(RenderTextureObject_c* texture) { values_.push_back(texture); }
    // No values; the room stays.
    void clear() { values_.clear(); }
    void apply(FXMaterial_c* material, std::int32_t pass) override;
    std::int32_t count() const override { return static_cast<std::int32_t>(values_.size()); }
    RenderTextureObject_c* value(std::int32_t i) const { return values_[static_cast<std::size_t>(i)]; }

private:
    std::vector<RenderTextureObject_c*> values_;  // not owned
};

// Four floats per pass. A pass past the values sets nothing.
class mat_param_vector4 final : public mat_param_base_c {
public:
    mat_param_vector4(const char* name, const std::array<float, 4>& first);
    void add(const std::array<float, 4>& value) { values_.push_back(value); }
    void clear() { values_.clear(); }
    void apply(FXMaterial_c* material, std::int32_t pass) override;
    std::int32_t count() const override { return static_cast<std::int32_t>(values_.size()); }
    const std::array<float, 4>& value(std::int32_t i) const { return values_[static_cast<std::size_t>(i)]; }

private:
    std::vector<std::array<float, 4>> values_;
};

// An alpha reference per pass (entry 0 for a pass past the values): alpha
// blending off, alpha testing on with "greater" against the reference.
// Without values it sets nothing.
class mat_param_alpha_test final : public mat_param_base_c {
public:
    mat_param_alpha_test(const char* name, std::uint32_t first);
    void add(std::uint32_t reference) { values_.push_back(reference); }
    void clear() { values_.clear(); }
    void apply(FXMaterial_c* material, std::int32_t pass) override;
    std::int32_t count() const override { return static_cast<std::int32_t>(values_.size()); }
    std::uint32_t value(std::int32_t i) const { return values_[static_cast<std::size_t>(i)]; }

private:
    std::vector<std::uint32_t> values_;
};

// The landscape texture of tile (column, row) of the world (its land
// object's texture index), null without one.
RenderTextureObject_c* landscape_tile_texture(DevirWorld_c& world, std::int32_t column, std::int32_t row);

// The per-tile parameters of an object over the landscape: the instance's
// parameters replaced by one pass per scene tile the object occupies (its
// tile links, in link order): "vTex0" = (1/16, 1/16, -row, -column),
// "vClipBounds" = (16 column, 16 column + extent, 16 row, 16 row + extent),
// "texLandscape" = the tile's landscape texture, and one "alphaTest" with
// reference 0; the pass count becomes the tile count. The passes. The
// parameters an earlier call made are refilled in place, so that a part
// drawn every frame allocates nothing.
std::int32_t set_tile_clip_params(MeshInstance_c& instance, const SceneObject_c& object, DevirWorld_c& world,
                                  float extent);

// Whether the first material of the instance's mesh has the named constant.
bool mesh_has_constant(const MeshInstance_c& instance, const char* constant);
