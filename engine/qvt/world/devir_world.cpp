#include "engine/qvt/world/devir_world.h"

#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/scene_module.h"

#include <new>
#include <string_view>

namespace {

DevirWorld_c* g_devirCurrentWorld = nullptr;

}  // namespace

// ---- land objects ---------------------------------------------------------------------

DevirLandObject_c::DevirLandObject_c(std::int32_t x, std::int32_t z)
    : SceneSpotlitObject_c(SceneClassRegistry().GetClass("landobject")),
      tileX(static_cast<std::uint32_t>(x)),
      tileZ(static_cast<std::uint32_t>(z)),
      originX(static_cast<std::uint32_t>(x) * DevirWorld_c::kTileSize),
      originZ(static_cast<std::uint32_t>(z) * DevirWorld_c::kTileSize) {
    box = &bounds;
    UpdatePlacement();
}

void DevirLandObject_c::UpdatePlacement() {
    SceneSpotlitObject_c::UpdatePlacement();
    const float x0 = static_cast<float>(originX);
    const float z0 = static_cast<float>(originZ);
    bounds.min = {x0, 0.0f, z0, 1.0f};
    bounds.max = {x0 + DevirWorld_c::kTileSize, 0.002f, z0 + DevirWorld_c::kTileSize, 1.0f};
}

// ---- classes ----------------------------------------------------------------------------

DevirObjectClass_LandObject_c::DevirObjectClass_LandObject_c()
    : SceneObjectClass_c("landobject", SceneClassRegistry().NextClassIndex(), &SceneClassRegistry()) {
    flags_ = 8;
}

DevirObjectClass_Mesh_c::DevirObjectClass_Mesh_c(const char* name) : SceneObjectClass_Mesh_c(name) {
    if (std::string_view(name) == "mesh") SceneSetClassFlag(index_);
}

void DevirObjectClass_Mesh_c::DrawObjects(std::uint32_t pass, SceneCameraInfo_t*, SceneObject_c** objects,
                                          std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) {
        auto* object = static_cast<SceneStaticMesh_c*>(objects[i]);
        if (object->objectFlags & SceneFlag_Hidden) continue;
        if (pass == 2) {
            Vec4_t centre;
            object->GetCenter(&centre);
            SceneSetupMeshLights(object, object->instance, centre, object->instance->GetBoundingBox());
        }
        object->instance->Draw(0, 0);
    }
}

DevirObjectClass_StaticMesh_c::DevirObjectClass_StaticMesh_c(const char* name) : DevirObjectClass_Mesh_c(name) {
    if (std::string_view(name) == "staticmesh") SceneSetClassFlag(index_);
}

// ---- the world --------------------------------------------------------------------------

DevirWorld_c::DevirWorld_c(std::int32_t tilesX, std::int32_t tilesZ)
    : SceneLightWorld_c(kTileSize, 2047, kTileSize, 180000, 40000), tiles_(kTilePool) {
    landClassIndex_ = SceneClassRegistry().GetClass("landobject")->GetIndex();
    freeTiles_.reserve(kTilePool);
    for (std::int32_t i = kTilePool - 1; i >= 0; --i) freeTiles_.push_back(i);
    Setup(tilesX, 1, tilesZ);
}

DevirWorld_c::~DevirWorld_c() {
    if (g_devirCurrentWorld == this) {
        // A world that goes while current leaves no dangling current pointers.
        g_devirCurrentWorld = nullptr;
        g_currentSceneWorld = nullptr;
        g_currentEngineWorld = nullptr;
    }
    Clear();
    DeleteAllTiles();
}

void DevirWorld_c::Setup(std::int32_t tilesX, std::int32_t tilesY, std::int32_t tilesZ) {
    Clear();
    SceneLightWorld_c::Setup(tilesX, tilesY, tilesZ);
    CreateLandObjects();
}

SceneTile_c* DevirWorld_c::NewTile(std::int32_t x, std::int32_t y, std::int32_t z) {
    if (freeTiles_.empty()) return nullptr;
    const std::int32_t i = freeTiles_.back();
    freeTiles_.pop_back();
    return new (&tiles_[static_cast<std::size_t>(i)]) SceneTile_c(x, y, z);
}

void DevirWorld_c::DeleteTile(SceneTile_c* tile) {
    const auto i = static_cast<std::int32_t>(reinterpret_cast<TileStorage_t*>(tile) - tiles_.data());
    tile->~SceneTile_c();
    freeTiles_.push_back(i);
}

void DevirWorld_c::CreateLandObjects() {
    for (std::int32_t z = 0; z < CountZ(); ++z)
        for (std::int32_t x = 0; x < CountX(); ++x) {
            auto* land = new DevirLandObject_c(x, z);
            SceneLightWorld_c::AddObject(land);
            MoveObject(land);
        }
}

DevirLandObject_c* DevirWorld_c::LockTileLandObject(std::int32_t x, std::int32_t z) {
    SceneTile_c* tile = LockTile(x, 0, z);
    if (tile == nullptr) return nullptr;
    ScenePlacementCell_t* cell = tile->lists[landClassIndex_];
    if (cell == nullptr) {
        UnlockTile(tile, false);
        return nullptr;
    }
    return static_cast<DevirLandObject_c*>(cell->object);
}

void DevirWorld_c::UnlockTileLandObject(DevirLandObject_c* landObject, bool modified) {
    if (landObject == nullptr || landObject->placement == nullptr) return;
    SceneTile_c* tile = landObject->placement->tile;
    if (modified && changed != 0) {
        landObject->UpdatePlacement();
        UnlockTile(tile, true);
        MoveObject(landObject);
    } else {
        UnlockTile(tile, false);
    }
}

void DevirWorld_c::SetCurrent(DevirWorld_c* world) {
    if (world != nullptr) world->AddRef();
    DevirWorld_c* old = g_devirCurrentWorld;
    g_devirCurrentWorld = world;
    g_currentSceneWorld = world;
    g_currentEngineWorld = world;
    g_currentColWorld = nullptr;
    if (old != nullptr) old->ReleaseRef();
}

DevirWorld_c* DevirWorld_c::Current() { return g_devirCurrentWorld; }

std::int32_t DevirWorld_c::AddLandscapeTexture(const DevirTextureObject_t& record) {
    landscapeTextures_.push_back(record);
    return static_cast<std::int32_t>(landscapeTextures_.size()) - 1;
}

const DevirTextureObject_t* DevirWorld_c::GetTextureRecord(std::int32_t index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= landscapeTextures_.size()) return nullptr;
    return &landscapeTextures_[static_cast<std::size_t>(index)];
}
