// Levels pieces as scene objects: levels_object_c is a skinned mesh over a
// 2 x 2 block of landscape cells (class "lvls") whose nine bones follow the
// ground under it less its step shape (levels_shape.h), and the collision
// object of the location that the piece's ground shape belongs to. Its
// bones are posed by a levels_animation_c, an animation source that never
// runs and answers each bone's key from the piece's heights.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/qvt/scene/animation.h"
#include "engine/qvt/scene/scene_mesh_object.h"
#include "engine/servlib/files/path.h"
#include "game/atoms/colshape_object.h"
#include "game/location/levels_shape.h"

namespace servlib {
class storage_folder_c;
}
class game_location_c;
class levels_object_c;
struct ramp_correction_table_s;

// A piece's ramp correction table as last found, with the load of the
// records it was found in (ramp_corrections_c::generation; 0: never found).
struct ramp_table_cache_s {
    std::uint64_t generation = 0;
    const ramp_correction_table_s* table = nullptr;
};

class levels_animation_c final : public Animation_c {
public:
    explicit levels_animation_c(levels_object_c* object) : object_(object) {}
    bool Advance(double) override { return false; }
    // The key of the bone's name (levels_bone_key) from the piece's heights.
    BoneTransform_t* GetTransform(BoneTransform_t* out, std::int32_t bone) override;
    std::int32_t GetFrameCount() override { return 0; }
    std::int32_t GetBoneCount() override;
    const char* GetName() override { return "levels"; }
    Animation_c* Clone() override { return nullptr; }
    AnimationData_i* GetData() override { return nullptr; }
    std::int32_t GetKind() override { return 0; }
    std::int32_t GetLength() override { return -1; }
    void SetFrameRate(float) override {}
    float GetFrameRate() override { return 0.0f; }
    void SetFrame(float) override {}
    float GetFrame() override { return 0.0f; }

private:
    levels_object_c* object_;
};

class levels_object_c final : public SceneAnimMesh_c, public colshape_object_c {
public:
    // Takes over the instance; shape_text is the ground shape (empty: none).
    levels_object_c(MeshInstance_c* instance, game_location_c* location, const char* shape_text,
                    const char* mesh_name, std::int32_t x, std::int32_t y, float angle, const levels_shape_s& shape);
    ~levels_object_c() override;

    // Debug drawing of the piece's collision mesh under its world matrix.
    void draw_colmesh() override;
    // The translation row of the world matrix.
    void get_position(float out[4]) const override;

    // Lays the piece on the landscape: base height, bone heights, world
    // matrix (the ground shape re-registered unless the location is an
    // arena), a move in the current scene world while in it, the levels
    // animation on first placement; clears the pending bit.
    void place();
    // The landscape texture's material parameters (material_params.h), when
    // the mesh's first material takes them: a flat piece (ramp code 0) with
    // "vTex0" is drawn once with the texture of the tile under its origin; a
    // ramp with "vClipBounds" once per tile it covers, clipped to the tile.
    // Otherwise nothing changes.
    void setup_materials();
    // Into the current scene world (placed first, then its materials set
    // up) and out of it.
    void activate();
    void deactivate();
    // Its place in the current scene world is brought up to date (nothing
    // while out of it).
    void refresh_in_world();

    const servlib::str_c& mesh_name() const { return mesh_name_; }
    std::int32_t column() const { return x_; }
    std::int32_t row() const { return y_; }
    float angle() const { return angle_; }
    const levels_shape_s& shape() const { return shape_; }
    float base_height() const { return base_; }
    const float (&heights() const)[3][3] { return heights_; }
    // The tile normal pass asks for the piece's ramp table on every tile
    // build; the name search is done once per load of the records.
    ramp_table_cache_s& ramp_table_cache() const { return ramp_cache_; }

private:
    mutable ramp_table_cache_s ramp_cache_;
    servlib::str_c mesh_name_;
    std::int32_t x_ = 0;
    std::int32_t y_ = 0;
    float angle_ = 0.0f;
    levels_shape_s shape_;
    float heights_[3][3] = {};
    float base_ = 0.0f;
};

// The piece of a mesh (textures in category 4), its ground shape from the
// core's levels shape table by the lower-cased name (none in an arena).
// Null, with "levels mesh %s not found!", when the mesh cannot be had.
levels_object_c* create_levels_object(const char* mesh_name, std::int32_t x, std::int32_t y, float angle,
                                      const levels_shape_s& shape, game_location_c* location);
// One "lelems" record: the mesh name is entry "nam" of names. Null for a
// record whose "nam" lies past the names (reported) or a missing mesh.
levels_object_c* read_levels_element(const std::vector<servlib::str_c>& names,
                                     const servlib::storage_folder_c& element, game_location_c* location);
