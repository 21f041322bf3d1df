/*
 * Puts a levels piece into the scene and keeps it on the ground. Creation loads the mesh and looks
 * up its ground shape text. Activation then places the piece, enters it into the scene world and
 * gives it its landscape materials. Placement is the centre: it asks levels_shape.cpp for the base
 * and the nine heights, builds the world matrix, and leaves the heights in the piece, where the
 * animation source reads them whenever a bone's transform is asked for. Materials depend on that
 * matrix, so they come after it.
 */
#include "game/location/levels_object.h"

#include <cctype>
#include <array>
#include <map>
#include <memory>
#include <string>

#include "engine/qvt/render/texture_quality.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/skeleton.h"
#include "engine/servlib/storage/storage.h"
#include "game/atoms/atom.h"
#include "game/core/achtung.h"
#include "game/core/module_core.h"
#include "game/location/atom_mesh_objects.h"
#include "game/location/engine_world.h"
#include "game/location/game_location.h"
#include "game/location/material_params.h"
#include "platform/d3d9_base/d3dx_math.h"

namespace levels_object_impl {

// The in-world bit of the piece's flag word (as an atom's).
constexpr std::uint32_t kInWorld = 0x800;

SceneObjectClass_c* levels_class() { return SceneClassRegistry().GetClass("lvls"); }

}  // namespace levels_object_impl

// ---- animation ------------------------------------------------------------------------------

BoneTransform_t* levels_animation_c::GetTransform(BoneTransform_t* out, std::int32_t bone) {
    // A null bone goes on as a null name, for which levels_bone_key answers its rest key.
    const SkeletonBone_t* b =
        object_ != nullptr && object_->instance != nullptr ? object_->instance->GetBoneByIndex(bone) : nullptr;
    const levels_bone_key_s key = levels_bone_key(b != nullptr ? b->name : nullptr, object_->heights());
    for (int k = 0; k < 4; ++k) out->rotation[k] = key.rotation[k];
    for (int k = 0; k < 3; ++k) out->translation[k] = key.translation[k];
    out->stepFlag = 0;
    return out;
}

std::int32_t levels_animation_c::GetBoneCount() {
    return object_ != nullptr && object_->instance != nullptr ? object_->instance->GetBoneCount() : 0;
}

// ---- object ---------------------------------------------------------------------------------

levels_object_c::levels_object_c(MeshInstance_c* mesh_instance, game_location_c* location, const char* shape_text,
                                 const char* mesh_name, std::int32_t x, std::int32_t y, float angle,
                                 const levels_shape_s& shape)
    : SceneAnimMesh_c(mesh_instance, levels_object_impl::levels_class()),
      colshape_object_c(location, shape_text != nullptr ? shape_text : ""),
      mesh_name_(mesh_name != nullptr ? mesh_name : ""),
      x_(x),
      y_(y),
      angle_(angle),
      shape_(shape) {
    // The caller's word may carry the pending bit; the piece's own copy starts without it, and the
    // other bits are kept.
    shape_.word &= ~LEVELS_PLACE_PENDING;
}

levels_object_c::~levels_object_c() {
    // This body runs before the base classes are destroyed, so their flag word and instance can
    // still be used here.
    objectFlags |= SceneFlag_Disabled;
    if (instance != nullptr) instance->ClearParams();
}

void levels_object_c::draw_colmesh() { draw_collision_mesh(colMesh, reinterpret_cast<const float*>(&world)); }

void levels_object_c::get_position(float out[4]) const {
    out[0] = world._41;
    out[1] = world._42;
    out[2] = world._43;
    out[3] = world._44;
}

void levels_object_c::place() {
    const game_location_c* location = colshape_object_c::location();
    // Without a location the base and the heights keep their last values, zero for a piece not yet
    // placed.
    if (location != nullptr) base_ = levels_place_heights(location->landscape(), x_, y_, angle_, shape_, heights_);
    D3DXMATRIX m;
    D3DXMatrixRotationY(&m, angle_);
    // The origin is the centre of the 2 x 2 block: x = 5 covers 10 to 12 and gives 11. Doubling in
    // 64 bits keeps a large x from overflowing before the conversion to float.
    m._41 = static_cast<float>(2 * static_cast<std::int64_t>(x_) + 1);
    m._42 = base_;
    m._43 = static_cast<float>(2 * static_cast<std::int64_t>(y_) + 1);
    if (location != nullptr && (location->flags & LOCATION_ARENA) == 0) {
        // The ground shape is taken out while the old matrix still stands, and update_transform
        // follows once the new one is set. Changing this order would unregister the shape under a
        // matrix it was not registered with. In an arena, or with no location, the matrix alone is
        // set.
        unregister();
        SetTransform(&m);
        update_transform(1.0f, angle_);
    } else {
        SetTransform(&m);
    }
    refresh_in_world();
    // One source serves for the piece's life: it holds a pointer to the piece, not a copy of the
    // heights, so a later place() reaches the bones without a new animation.
    if (animation == nullptr) SetAnimation(new levels_animation_c(this), 0.0f, false);
    shape_.word &= ~LEVELS_PLACE_PENDING;
}

void levels_object_c::refresh_in_world() {
    if ((colshape_object_c::flags & levels_object_impl::kInWorld) != 0 && g_currentSceneWorld != nullptr)
        g_currentSceneWorld->MoveObject(this);
}

void levels_object_c::setup_materials() {
    if (instance == nullptr) return;
    const game_location_c* location = colshape_object_c::location();
    // The world of the piece's own location comes first; the current world stands in when the
    // location has none.
    DevirWorld_c* engine = location != nullptr && location->engine_world() != nullptr
                              ? static_cast<DevirWorld_c*>(location->engine_world())
                              : DevirWorld_c::Current();
    if (engine == nullptr) return;
    // The ramp code is the second byte of the word: 0x0305 is ramp 3 with corner mask 5.
    const std::uint32_t ramp = (shape_.word >> 8) & 0xFFu;
    if (ramp == 0) {
        if (!mesh_has_constant(*instance, "vTex0")) return;
        // Tiles are 16 units wide, so a piece at x_ = 18 has its origin at 37 and belongs to tile
        // column 2 (37 / 16 = 2.3, cut).
        const auto column = static_cast<std::int32_t>(world._41 / 16.0f);
        const auto row = static_cast<std::int32_t>(world._43 / 16.0f);
        // Old parameters go first, so that setting up again on a later activation replaces them
        // instead of adding a second set.
        instance->ClearParams();
        instance->AddMaterialParam(std::make_unique<mat_param_vector4>(
                                       "vTex0", std::array<float, 4>{1.0f / 16.0f, 1.0f / 16.0f,
                                                                     static_cast<float>(column), static_cast<float>(row)})
                                       .release());
        instance->AddMaterialParam(
            std::make_unique<mat_param_texmap>("texLandscape", landscape_tile_texture(*engine, column, row)).release());
        instance->layerCount = 1;
        return;
    }
    if (!mesh_has_constant(*instance, "vClipBounds")) return;
    set_tile_clip_params(*instance, *this, *engine, 16.0f);
}

// The order counts: setup_materials reads the origin from the matrix that place() sets, and the
// in-world bit goes up last, so the refresh inside place() does not try to move a piece the world
// has yet to receive.
void levels_object_c::activate() {
    objectFlags &= ~SceneFlag_Disabled;
    place();
    AddRef();
    if (g_currentSceneWorld != nullptr) g_currentSceneWorld->AddLightObject(this);
    setup_materials();
    colshape_object_c::flags |= levels_object_impl::kInWorld;
}

// Heights, matrix and animation stay as they are; with the bit cleared, a place() made meanwhile
// updates them without touching the scene world. A later activate() lays the piece out afresh.
void levels_object_c::deactivate() {
    unregister();
    if (g_currentSceneWorld != nullptr) g_currentSceneWorld->DisableObject(this);
    colshape_object_c::flags &= ~levels_object_impl::kInWorld;
}

// ---- creation -------------------------------------------------------------------------------

levels_object_c* create_levels_object(const char* mesh_name, std::int32_t x, std::int32_t y, float angle,
                                      const levels_shape_s& shape, game_location_c* location) {
    const char* name = mesh_name != nullptr ? mesh_name : "";
    RenderSetLoadQualityClass(4);
    MeshInstance_c* instance = MeshInstance_c::Create(name, 0);
    // The quality class is cleared before the null test, so a mesh that fails to load does not
    // leave it set for the next load.
    RenderClearLoadQualityClass();
    if (instance == nullptr) {
        DAchtung("levels mesh %s not found!", name);
        return nullptr;
    }
    std::string shape_text;
    // A null location counts as no arena, so the shape is still looked up.
    if (location == nullptr || (location->flags & LOCATION_ARENA) == 0) {
        std::string key(name);
        // Keys of the shape table must be lower case to be found here, while the mesh itself was
        // loaded by the name as given. The cast to unsigned char is needed because tolower is
        // undefined for negative char values.
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (g_core != nullptr && g_core->level_shapes != nullptr) {
            // A name without an entry is no failure: the text stays empty and the piece is made
            // without a ground shape.
            const auto found = g_core->level_shapes->find(key);
            if (found != g_core->level_shapes->end()) shape_text = found->second;
        }
    }
    return new levels_object_c(instance, location, shape_text.c_str(), name, x, y, angle, shape);
}

levels_object_c* read_levels_element(const std::vector<servlib::str_c>& names,
                                     const servlib::storage_folder_c& element, game_location_c* location) {
    levels_element_s e;
    // A true answer guarantees that name_index lies below names.size(), which the indexing after
    // it relies on.
    if (!read_levels_element_record(element, names, location != nullptr ? location->name.c_str() : "", e))
        return nullptr;
    return create_levels_object(names[e.name_index].c_str(), e.x, e.y, e.angle, e.shape, location);
}
