/*
 * Runs a landscape world: a grid of 16-unit tiles over one array of 16-bit height samples, with
 * one land object per tile and a collision world over the same area. Setup sizes the heights, the
 * collision world and the tile grid in that order, then makes the land objects, which take their
 * boxes from the samples. SetCurrent switches the globals that the rest of the engine reads, and
 * only a current world's land objects can create their colliders. After heights change, the land
 * objects must be placed again, through UnlockTileLandObject or ReplaceLandObjects. Height
 * lookups, triangle collection and ray traces lock each tile while they use it.
 */
#include "engine/qvt/world/devir_world.h"

#include "engine/qvt/geom/ray_tests.h"
#include "engine/qvt/geom/vec.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/particles/particle_effect.h"
#include "engine/qvt/particles/particle_module.h"
#include "engine/qvt/world/devir_heights.h"
#include "engine/qvt/world/tile_geometry.h"

#include "engine/qvt/camera/scene_camera.h"
#include "engine/qvt/particles/scenefx/scene_particles.h"
#include "engine/qvt/scene/col_mesh_class.h"
#include "engine/qvt/scene/col_world.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/scene_light.h"
#include "engine/qvt/scene/scene_module.h"
#include "engine/qvt/scene/scene_scatters.h"
#include "engine/qvt/scene/scene_sound.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

namespace {

// Holds one reference, taken in SetCurrent. The scene, engine, collision and land-tile globals
// change together with it, so code that alters one must alter all five.
DevirWorld_c* g_devirCurrentWorld = nullptr;

}  // namespace

// ---- land objects ---------------------------------------------------------------------

DevirLandObject_c::DevirLandObject_c(std::int32_t x, std::int32_t z, DevirWorld_c* landWorld)
    : SceneSpotlitObject_c(SceneClassRegistry().GetClass("landobject")),
      tileX(static_cast<std::uint32_t>(x)),
      tileZ(static_cast<std::uint32_t>(z)),
      originX(static_cast<std::uint32_t>(x) * DevirWorld_c::kTileSize),
      originZ(static_cast<std::uint32_t>(z) * DevirWorld_c::kTileSize),
      world(landWorld) {
    box = &bounds;
    // A sample never written stands at the top of the height range.
    if (world != nullptr && world->HeightsWidth() > 0)
        for (std::uint32_t gz = originZ; gz < originZ + DevirWorld_c::kTileSize; ++gz) {
            // The tile must lie inside the grid, since neither row nor column is checked here. A
            // sample of 0 counts as unwritten and becomes 16383, which is a height of 1023.9375 at
            // 16 steps per unit.
            std::int16_t* row = world->Heights() + static_cast<std::size_t>(gz) * static_cast<std::size_t>(world->HeightsWidth());
            for (std::uint32_t gx = originX; gx < originX + DevirWorld_c::kTileSize; ++gx)
                if (row[gx] == 0) row[gx] = 16383;
        }
    // The colliders are still null here, so only the box is computed. That box also reads the
    // first row and column of the next tiles. While a fresh world is being filled those are still
    // 0, so tile (0, 0) of a 2 x 2 world first spans heights 0 to 1023.9375, until
    // ReplaceLandObjects or a modified unlock computes it again.
    UpdatePlacement();
}

// The colliders were built with a pointer to this object, so they have to leave before it goes.
DevirLandObject_c::~DevirLandObject_c() { DestroyCollision(); }

void DevirLandObject_c::UpdatePlacement() {
    SceneSpotlitObject_c::UpdatePlacement();
    const float x0 = static_cast<float>(originX);
    const float z0 = static_cast<float>(originZ);
    std::int32_t lowest = 0, highest = 0;
    if (world != nullptr && world->HeightsWidth() > 0) {
        const std::int32_t width = world->HeightsWidth(), depth = world->HeightsDepth();
        const std::int32_t gx0 = static_cast<std::int32_t>(originX), gz0 = static_cast<std::int32_t>(originZ);
        // The upper limit is inclusive because a tile's last cells end on the next tile's first
        // samples. In a grid 32 samples wide, tile 0 reads columns 0 to 16, while tile 1 stops at
        // column 31.
        const std::int32_t gx1 = std::min(gx0 + DevirWorld_c::kTileSize, width - 1);
        const std::int32_t gz1 = std::min(gz0 + DevirWorld_c::kTileSize, depth - 1);
        lowest = 0x7FFF;
        highest = -0x8000;
        for (std::int32_t gz = gz0; gz <= gz1; ++gz) {
            const std::int16_t* row = world->HeightRow(gz);
            for (std::int32_t gx = gx0; gx <= gx1; ++gx) {
                lowest = std::min<std::int32_t>(lowest, row[gx]);
                highest = std::max<std::int32_t>(highest, row[gx]);
            }
        }
    }
    bounds.min = {x0, static_cast<float>(lowest) * 0.0625f, z0, 1.0f};
    bounds.max = {x0 + DevirWorld_c::kTileSize, static_cast<float>(highest) * 0.0625f, z0 + DevirWorld_c::kTileSize,
                  1.0f};
    // A flat tile gets a little thickness so that its box has a height above zero.
    if (bounds.min.y == bounds.max.y) bounds.max.y += 0.002f;
    // The colliders are placed in the collision world they were linked into, which need not be the
    // current one by now.
    for (ColLand_c* collider : colliders) {
        if (collider == nullptr) continue;
        collider->UpdatePlacement();
        if (collidersIn_ != nullptr) collidersIn_->PlaceObject(collider);
    }
}

void DevirLandObject_c::CreateCollision() {
    // The colliders read the current landscape: only this object's world,
    // while its collision world is the current one.
    if (colliders[0] != nullptr || world == nullptr || g_currentColWorld == nullptr ||
        g_currentColWorld != static_cast<SceneWorld_c*>(world->CollisionWorld()) ||
        g_currentLandTiles != static_cast<SceneLandTiles_i*>(world))
        return;
    // Remembered so that later placement and removal reach the right collision world even after
    // another one has become current.
    collidersIn_ = g_currentColWorld;
    std::int32_t next = 0;
    for (const std::int32_t zOffset : {0, 8})
        for (const std::int32_t xOffset : {0, 8}) {
            // With z as the outer loop, colliders 0 to 3 get the (x, z) offsets (0, 0), (8, 0),
            // (0, 8) and (8, 8).
            auto* collider = new ColLand_c(xOffset, zOffset, this);
            // Ours stays in colliders; the collision world takes the first.
            collider->AddRef();
            collidersIn_->AddObject(collider);
            collider->UpdatePlacement();
            collidersIn_->PlaceObject(collider);
            colliders[next++] = collider;
        }
}

void DevirLandObject_c::DestroyCollision() {
    for (ColLand_c*& collider : colliders) {
        if (collider == nullptr) continue;
        // Our own reference keeps the collider alive while it is being unlinked, so the removal
        // has to come before ReleaseRef. Clearing the pointer makes a second call harmless and
        // lets CreateCollision run again.
        if (collidersIn_ != nullptr) collidersIn_->RemoveObject(collider);
        collider->ReleaseRef();
        collider = nullptr;
    }
    collidersIn_ = nullptr;
}

// ---- classes ----------------------------------------------------------------------------

DevirObjectClass_LandObject_c::DevirObjectClass_LandObject_c()
    : SceneObjectClass_c("landobject", SceneClassRegistry().NextClassIndex(), &SceneClassRegistry()) {
    flags_ = 8;
}

DevirObjectClass_Mesh_c::DevirObjectClass_Mesh_c(const char* name) : SceneObjectClass_Mesh_c(name) {
    // The name test keeps a derived class from setting the bit here: "staticmesh" passes through
    // this constructor with its own name and sets its bit in its own constructor.
    if (std::string_view(name) == "mesh") SceneSetClassFlag(index_);
}

void DevirObjectClass_Mesh_c::DrawObjects(std::uint32_t pass, SceneCameraInfo_t*, SceneObject_c** objects,
                                          std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) {
        auto* object = static_cast<SceneStaticMesh_c*>(objects[i]);
        if (object->objectFlags & SceneFlag_Hidden) continue;
        // The lights are set up just before the draw call of the same object, and only in pass 2;
        // the other passes draw the instance without this step.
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

void DevirCreateObjectClasses() {
    // The mask is cleared before any class is made, because the two mesh classes add their bits
    // while they are constructed. Classes take the next free index as they are created, so
    // changing the order below changes the indices, and with them the bits used in trace class
    // masks.
    SceneClearClassFlagMask();
    ObjectClassRegistrator_c* registry = &SceneClassRegistry();
    new DevirObjectClass_LandObject_c();
    new SceneObjectClass_Sound_c(registry->NextClassIndex(), registry);
    new SceneObjectClass_Light_c(registry->NextClassIndex(), registry);
    new SceneObjectClass_ParticleSystem_c(nullptr, registry->NextClassIndex(), registry);
    new SceneObjectClass_AttractorSystem_c(nullptr, registry->NextClassIndex(), registry);
    new DevirObjectClass_Mesh_c();
    new DevirObjectClass_StaticMesh_c();
    new SceneObjectClass_Scatters_c();
    new SceneObjectClass_InstancedMesh_c();
    new SceneObjectClass_Camera_c(registry->NextClassIndex(), registry);
    ColClassesRegister();
    new ColObjectClass_Land_c();
}

// ---- the world --------------------------------------------------------------------------

void DevirWorld_c::TilePoolFree_t::operator()(TileStorage_t* block) const {
    // The size must match the one given to SceneAllocPool in the constructor. No tile destructors
    // run here, so the tiles have to be deleted before the pool goes.
    SceneFreePool(block, sizeof(TileStorage_t) * kTilePool);
}

DevirWorld_c::DevirWorld_c(std::int32_t tilesX, std::int32_t tilesZ)
    : SceneLightWorld_c(kTileSize, 2047, kTileSize, 180000, 40000),
      landscape_(std::make_unique<DevirLandscape_c>()),
      tiles_(static_cast<TileStorage_t*>(SceneAllocPool(sizeof(TileStorage_t) * kTilePool))) {
    // Setup needs this index, the free list and the collision world, so all three are ready before
    // it is called.
    landClassIndex_ = SceneClassRegistry().GetClass("landobject")->GetIndex();
    freeTiles_.reserve(kTilePool);
    // Filled from the highest slot down, so that NewTile, which takes from the back, hands out
    // slot 0 first, then 1, and so on.
    for (std::int32_t i = kTilePool - 1; i >= 0; --i) freeTiles_.push_back(i);
    colWorld_ = new ColWorld_c(8, 8, 8, 0x10000);
    Setup(tilesX, 1, tilesZ);
    // Each world holds its own grid; the queries read the current world's.
    ParticlesSetGroundHeightCallback(&DevirGetHeight);
    g_sceneGroundHeight = &DevirGetHeight;
}

// DestroyCollisions comes first because it does nothing unless this world's collision world is
// still the current one. Clear and DeleteAllTiles run here and not in the base destructor, since
// by then the overrides and the tile pool of this class no longer exist. The collision world is
// released last, after the colliders have left it.
DevirWorld_c::~DevirWorld_c() {
    DestroyCollisions();
    if (g_devirCurrentWorld == this) {
        // A world that goes while current leaves no dangling current pointers.
        g_devirCurrentWorld = nullptr;
        g_currentSceneWorld = nullptr;
        g_currentEngineWorld = nullptr;
        g_currentColWorld = nullptr;
        g_currentLandTiles = nullptr;
    }
    Clear();
    DeleteAllTiles();
    colWorld_->Release();
}

// Both limits are needed: 33 x 32 tiles fail the first with 1056, while 300 x 2 tiles pass it with
// 600 but fail the second with 302. The sums are done in 64 bits so that huge counts cannot wrap
// around and slip under a limit. A refused world still gets set up, as one tile.
void DevirWorld_c::Setup(std::int32_t tilesX, std::int32_t tilesY, std::int32_t tilesZ) {
    Clear();
    // The tile geometry has one record per tile index: a larger world is
    // refused and stands as a single tile.
    if (static_cast<std::int64_t>(tilesX) * static_cast<std::int64_t>(tilesZ) > kDevirMaxWorldTiles) {
        QXE_LOG(zv::LOG_ERROR, u"DevirWorld_c::Setup", "world of %d x %d tiles refused: more than %d tiles", tilesX,
                tilesZ, kDevirMaxWorldTiles);
        tilesX = 1;
        tilesZ = 1;
    }
    // The water's edge skirt runs along all four sides in one buffer of
    // 16,384 vertices: a longer perimeter would not fit.
    if (static_cast<std::int64_t>(tilesX) + static_cast<std::int64_t>(tilesZ) > kDevirMaxWorldSides) {
        QXE_LOG(zv::LOG_ERROR, u"DevirWorld_c::Setup", "world of %d x %d tiles refused: more than %d tiles across",
                tilesX, tilesZ, kDevirMaxWorldSides);
        tilesX = 1;
        tilesZ = 1;
    }
    // The tile grid holds at least one tile each way (the scene world
    // raises smaller counts): the heights and the collision world cover the
    // tiles it will hold.
    const std::int32_t columns = std::max(tilesX, 1), rows = std::max(tilesZ, 1);
    const std::size_t samples =
        static_cast<std::size_t>(columns) * kTileSize * static_cast<std::size_t>(rows) * kTileSize;
    // The sample count alone cannot tell 4 x 2 tiles from 2 x 4, as both have 2048 samples, so the
    // sides are compared too. CountX and CountZ still give the old size at this point. With an
    // unchanged size the heights are kept; a collision world that has no tiles yet forces the
    // first set-up.
    if (samples != heights_.size() || columns != CountX() || rows != CountZ() || colWorld_->CountX() == 0) {
        heights_.assign(samples, 0);
        colWorld_->Setup(columns * kTileSize / 8, 2047 / 8, rows * kTileSize / 8);
    }
    // The heights already have their new size here, because from this call on HeightsWidth follows
    // the new tile counts. The land objects come last, as their constructor reads both the counts
    // and the samples.
    SceneLightWorld_c::Setup(tilesX, tilesY, tilesZ);
    CreateLandObjects();
}

// AddObject took over the reference made in SetWeather, so weatherEffect_ is a plain pointer: it
// is disabled and cleared here, not released.
void DevirWorld_c::DropWeatherEffect() {
    if (weatherEffect_ == nullptr) return;
    DisableObject(weatherEffect_);
    weatherEffect_ = nullptr;
}

void DevirWorld_c::SetWeather(const DevirWeather_t& weather, bool create) {
    DropWeatherEffect();
    weather_.Reset();
    std::memcpy(weather_.name, weather.name, sizeof weather_.name);
    // A name that fills all 256 bytes without a terminator is cut to 255 characters.
    weather_.name[sizeof weather_.name - 1] = 0;
    std::memcpy(weather_.offset, weather.offset, sizeof weather_.offset);
    weather_.fourth = weather.fourth;
    weather_.fixedHeight = weather.fixedHeight;
    if (!create) return;
    // The settings above stay stored even when no effect is created or the name is unknown.
    // weatherEffect_ is then null and UpdateWeather does nothing.
    SceneParticleSystem_c* effect = SceneParticleSystemCreate(weather_.name);
    if (effect == nullptr) return;
    effect->objectFlags |= 0x10;
    // Hidden or not, the weather keeps its particles.
    effect->releaseOnHide = 0;
    effect->SetState(true);
    effect->SetVisible(true);
    AddObject(effect);
    weatherEffect_ = effect;
}

void DevirWorld_c::UpdateWeather(const Vec4_t& camera) {
    if (weatherEffect_ == nullptr || weatherEffect_->GetEffect() == nullptr) return;
    Emitter_t* emitter = weatherEffect_->GetEffect();
    D3DXMATRIX& placement = emitter->placement;
    platform::D3DXMatrixIdentity(&placement);
    placement._41 = weather_.offset[0] + camera.x;
    // With an offset y of 10, a fixed height gives 1034 wherever the camera is; otherwise a camera
    // at y 50 gives 60.
    placement._42 = weather_.fixedHeight != 0 ? weather_.offset[1] + 1024.0f : weather_.offset[1] + camera.y;
    placement._43 = weather_.offset[2] + camera.z;
    placement._44 = 1.0f;
    // D3DX treats points as row vectors, with the translation in the fourth row. The emitter's
    // local matrix is therefore applied first and the camera placement after it.
    platform::D3DXMatrixMultiply(&emitter->world, &emitter->local, &placement);
}

// The weather effect is one of the world's objects, so its pointer is dropped before the base
// class clears them. The land colliders are removed through LeaveLandCollision because that works
// for a world that is not current, where DestroyCollisions would return at once.
void DevirWorld_c::Clear() {
    DropWeatherEffect();
    LeaveLandCollision();
    SceneLightWorld_c::Clear();
}

void DevirWorld_c::LeaveLandCollision() {
    // Colliders keep their neighbours' tiles locked: they all go before any
    // land object does.
    if (landClassIndex_ < 0) return;
    for (SceneLink_t* l = ClassListHead(landClassIndex_); l != nullptr; l = l->next)
        static_cast<DevirLandObject_c*>(l->object)->DestroyCollision();
}

// The globals must already name this world, since land objects refuse to create colliders
// otherwise. The cast requires every object in the class lists to derive from
// SceneSpotlitObject_c.
void DevirWorld_c::CreateCollisions() {
    for (std::int32_t index = 0; index < 32; ++index)
        for (SceneLink_t* l = ClassListHead(index); l != nullptr; l = l->next)
            static_cast<SceneSpotlitObject_c*>(l->object)->CreateCollision();
}

void DevirWorld_c::DestroyCollisions() {
    if (g_currentColWorld == nullptr || g_currentColWorld != static_cast<SceneWorld_c*>(colWorld_)) return;
    // The loop below visits the land objects a second time, which does no harm because their
    // collider pointers are null by then.
    LeaveLandCollision();
    for (std::int32_t index = 0; index < 32; ++index)
        for (SceneLink_t* l = ClassListHead(index); l != nullptr; l = l->next)
            static_cast<SceneSpotlitObject_c*>(l->object)->DestroyCollision();
}

SceneTile_c* DevirWorld_c::NewTile(std::int32_t x, std::int32_t y, std::int32_t z) {
    if (freeTiles_.empty()) return nullptr;
    const std::int32_t i = freeTiles_.back();
    freeTiles_.pop_back();
    return new (&tiles_[static_cast<std::size_t>(i)]) SceneTile_c(x, y, z);
}

void DevirWorld_c::DeleteTile(SceneTile_c* tile) {
    // The slot number is the tile's distance from the start of the pool, so the tile must have
    // come from this world's NewTile. The freed slot goes to the back of the list and is the next
    // one handed out.
    const auto i = static_cast<std::int32_t>(reinterpret_cast<TileStorage_t*>(tile) - tiles_.get());
    tile->~SceneTile_c();
    freeTiles_.push_back(i);
}

void DevirWorld_c::CreateLandObjects() {
    for (std::int32_t z = 0; z < CountZ(); ++z)
        for (std::int32_t x = 0; x < CountX(); ++x) {
            auto* land = new DevirLandObject_c(x, z, this);
            SceneLightWorld_c::AddObject(land);
            MoveObject(land);
        }
}

void DevirWorld_c::ReplaceLandObjects() {
    changed = 0;
    for (SceneLink_t* l = ClassListHead(landClassIndex_); l != nullptr; l = l->next) l->object->UpdatePlacement();
}

float DevirWorld_c::GetHeightAt(const Vec4_t& point) {
    // Written as a negated comparison so that NaN fails it as well. The limit also keeps the
    // conversion to integers below in range.
    if (!(std::fabs(point.x) < 1048576.0f) || !(std::fabs(point.z) < 1048576.0f)) return 0.0f;
    const auto x = static_cast<std::int32_t>(point.x), z = static_cast<std::int32_t>(point.z);
    const std::int32_t tx = x / kTileSize, tz = z / kTileSize;
    // The tests for negative x and z are needed besides the tile tests: x = -5 divided by 16
    // truncates to tile 0 and would pass as inside.
    if (x < 0 || z < 0 || tx >= CountX() || tz >= CountZ()) return 0.0f;
    DevirLandObject_c* land = LockTileLandObject(tx, tz);
    if (land == nullptr) return 0.0f;
    // A point at x = 20.7 truncates to 20, which is tile 1 and offset 4, so column 16 + 4 = 20 is
    // read. There is no interpolation between samples.
    const std::int32_t gx = static_cast<std::int32_t>(land->originX) + x % kTileSize;
    const std::int32_t gz = static_cast<std::int32_t>(land->originZ) + z % kTileSize;
    const float height = static_cast<float>(HeightRow(gz)[gx]) * 0.0625f;
    UnlockTileLandObject(land, false);
    return height;
}

void DevirWorld_c::AppendLandCell(std::vector<LandTriangle_t>& out, std::int32_t x, std::int32_t z, float minY,
                                  float maxY) const {
    // Cells reaching past the grid have no triangles.
    if (x < 0 || z < 0 || x + 1 >= HeightsWidth() || z + 1 >= HeightsDepth()) return;
    const auto corner = [&](std::int32_t cx, std::int32_t cz) {
        return Vec4_t{static_cast<float>(cx), static_cast<float>(HeightRow(cz)[cx]) * 0.0625f, static_cast<float>(cz),
                      1.0f};
    };
    const Vec4_t p = corner(x, z), q = corner(x + 1, z), r = corner(x + 1, z + 1), s = corner(x, z + 1);
    const auto add = [&](const Vec4_t& a, const Vec4_t& b, const Vec4_t& c) {
        // A triangle goes only when all three corners are on the same outer side. With minY at 2,
        // corners at 2, 2 and 2 are dropped, but 2, 2 and 2.0625 are kept.
        if (a.y <= minY && b.y <= minY && c.y <= minY) return;
        if (a.y >= maxY && b.y >= maxY && c.y >= maxY) return;
        if (out.size() == out.capacity()) out.reserve(out.capacity() * 2);
        out.push_back(LandTriangle_t{{a, b, c}});
    };
    add(p, q, r);
    add(r, s, p);
}

void DevirWorld_c::CollectLandTriangles(std::vector<LandTriangle_t>& out, const Vec4_t& boxMin, const Vec4_t& boxMax) {
    out.clear();
    if (out.capacity() == 0) out.reserve(1024);
    const auto whole = [](float c, bool up) {
        const float r = up ? std::ceil(c) : std::floor(c);
        // Clamped before the conversion, because a float outside the integer range has no defined
        // result.
        return static_cast<std::int32_t>(std::clamp(r, -1048576.0f, 1048576.0f));
    };
    if (std::isnan(boxMin.x) || std::isnan(boxMin.z) || std::isnan(boxMax.x) || std::isnan(boxMax.z)) return;
    const std::int32_t x0 = whole(boxMin.x, false), z0 = whole(boxMin.z, false);
    const std::int32_t x1 = whole(boxMax.x, true), z1 = whole(boxMax.z, true);
    // A box beside the grid is clamped to an edge tile, but its cell ranges then come out empty or
    // AppendLandCell rejects the cells.
    const std::int32_t tx0 = std::clamp(x0 / kTileSize, 0, CountX() - 1), tx1 = std::clamp(x1 / kTileSize, 0, CountX() - 1);
    const std::int32_t tz0 = std::clamp(z0 / kTileSize, 0, CountZ() - 1), tz1 = std::clamp(z1 / kTileSize, 0, CountZ() - 1);
    if (tx0 > tx1 || tz0 > tz1) return;
    for (std::int32_t tz = tz0; tz <= tz1; ++tz)
        for (std::int32_t tx = tx0; tx <= tx1; ++tx) {
            SceneTile_c* tile = LockTile(tx, 0, tz);
            if (tile == nullptr) continue;
            // A tile adds only its inner 15 cells per axis; the cell that crosses into the next
            // tile is added by that next tile. For x from 10 to 20, tile 0 gives cells 10 to 14,
            // and tile 1 gives the seam cell 15 and then 16 to 19, so no cell appears twice.
            const std::int32_t cx0 = std::min(std::max(x0, kTileSize * tx), x1);
            const std::int32_t cx1 = std::min(std::max(x0, kTileSize * tx + 15), x1);
            const std::int32_t cz0 = std::min(std::max(z0, kTileSize * tz), z1);
            const std::int32_t cz1 = std::min(std::max(z0, kTileSize * tz + 15), z1);
            if (tx > tx0)
                for (std::int32_t z = cz0; z < cz1; ++z) AppendLandCell(out, kTileSize * tx - 1, z, boxMin.y, boxMax.y);
            if (tz > tz0)
                for (std::int32_t x = cx0; x < cx1; ++x) AppendLandCell(out, x, kTileSize * tz - 1, boxMin.y, boxMax.y);
            // The cell where four tiles meet belongs to neither seam loop above, so it is added on
            // its own.
            if (tx > tx0 && tz > tz0) AppendLandCell(out, kTileSize * tx - 1, kTileSize * tz - 1, boxMin.y, boxMax.y);
            for (std::int32_t z = cz0; z < cz1; ++z)
                for (std::int32_t x = cx0; x < cx1; ++x) AppendLandCell(out, x, z, boxMin.y, boxMax.y);
            UnlockTile(tile, false);
        }
}

bool DevirWorld_c::TraceBounds(TraceHit_t* result, std::uint32_t classMask, const Vec4_t& start, const Vec4_t& end) {
    return Trace(result, classMask, start, end, false);
}

bool DevirWorld_c::TraceObjects(TraceHit_t* result, std::uint32_t classMask, const Vec4_t& start, const Vec4_t& end) {
    return Trace(result, classMask, start, end, true);
}

bool DevirWorld_c::Trace(TraceHit_t* result, std::uint32_t classMask, const Vec4_t& start, const Vec4_t& end,
                         bool spheres) {
    const Vec4_t along = geom::Sub(end, start);
    const float length = geom::Length(along);
    // A segment without a length (or with NaN ends) has no direction to
    // look along.
    if (!(length > 0.0f) || !std::isfinite(length)) return false;
    BoundingBox_t span;
    span.min = {std::min(start.x, end.x), std::min(start.y, end.y), std::min(start.z, end.z), 1.0f};
    span.max = {std::max(start.x, end.x), std::max(start.y, end.y), std::max(start.z, end.z), 1.0f};
    TileRange_t range;
    GetTileRange(&span, &range);
    range.Clamp(CountX() - 1, CountY() - 1, CountZ() - 1);
    if (range.empty) return false;
    const float inverse = 1.0f / length;
    const Ray_t ray{Vec4_t{start.x, start.y, start.z, 1.0f},
                    Vec4_t{along.x * inverse, along.y * inverse, along.z * inverse, 0.0f}};
    // An object may be linked in several tiles. Marking it with a fresh query number lets it be
    // tested once per trace without resetting any marks beforehand.
    const std::uint32_t stamp = SceneAdvanceWorldQueryNumber();
    float best = std::numeric_limits<float>::max();
    TraceHit_t nearest;
    // Compares squared distances from the start: after a contact 3 units away (9), one at 5 units
    // (25) is ignored. On a tie the contact found first stays.
    const auto consider = [&](const Contact_t& contact, SceneObject_c* object) {
        const float d = geom::LengthSq(geom::Sub(contact.point, ray.origin));
        if (d >= best) return;
        best = d;
        nearest.contact = contact;
        nearest.object = object;
    };
    for (std::int32_t z = range.z0; z <= range.z1; ++z)
        for (std::int32_t y = range.y0; y <= range.y1; ++y)
            for (std::int32_t x = range.x0; x <= range.x1; ++x) {
                SceneTile_c* tile = LockTile(x, y, z);
                if (tile == nullptr) continue;
                // The box around a slanted segment also covers tiles the segment does not cross,
                // and this test skips their object lists.
                if (ColTileTouchesSegment(tile, start, end))
                    for (std::int32_t index = 0; index < 32; ++index) {
                        if ((classMask & (1u << index)) == 0) continue;
                        for (ScenePlacementCell_t* cell = tile->lists[index]; cell != nullptr; cell = cell->tileNext) {
                            auto* object = static_cast<SceneSpotlitObject_c*>(cell->object);
                            if (object->collisionByte != 0 || object->queryStamp == stamp) continue;
                            object->queryStamp = stamp;
                            const BoundingBox_t* box = object->GetBoundingBox();
                            if (box == nullptr) continue;
                            // Stays null for a bounds trace, for objects of other types and for
                            // mesh objects without an instance; these are all tested against their
                            // box.
                            MeshInstance_c* instance = nullptr;
                            if (spheres) {
                                if (auto* mesh = dynamic_cast<SceneStaticMesh_c*>(object))
                                    instance = mesh->instance;
                                else if (auto* copies = dynamic_cast<SceneInstancedMesh_c*>(object))
                                    instance = copies->instance;
                            }
                            Contact_t contact;
                            if (instance == nullptr) {
                                if (Ray_BoxContact(&contact, &ray, box)) consider(contact, object);
                                continue;
                            }
                            std::int32_t count = 0;
                            const BoundSphere_t* list = instance->GetStaticSpheres(&count);
                            for (std::int32_t i = 0; i < count; ++i)
                                if (Ray_SphereContact(&contact, &list[i], &ray)) consider(contact, object);
                        }
                    }
                // The continue statements after a successful lock belong to inner loops, so each
                // locked tile reaches this unlock.
                UnlockTile(tile, false);
            }
    if (nearest.object == nullptr) return false;
    // The caller's result is written only on a hit, and may be null when just the yes or no
    // matters.
    if (result != nullptr) *result = nearest;
    return true;
}

DevirLandObject_c* DevirWorld_c::LockTileLandObject(std::int32_t x, std::int32_t z) {
    SceneTile_c* tile = LockTile(x, 0, z);
    if (tile == nullptr) return nullptr;
    ScenePlacementCell_t* cell = tile->lists[landClassIndex_];
    if (cell == nullptr) {
        UnlockTile(tile, false);
        return nullptr;
    }
    // The tile stays locked on this path; the caller has to give the object back through
    // UnlockTileLandObject.
    return static_cast<DevirLandObject_c*>(cell->object);
}

void DevirWorld_c::UnlockTileLandObject(SceneObject_c* object, bool modified) {
    auto* landObject = static_cast<DevirLandObject_c*>(object);
    if (landObject == nullptr || landObject->placement == nullptr) return;
    // The tile is read before MoveObject, which may change the object's placement. The box is
    // updated while the tile is still locked, and the move follows the unlock. With the bulk-edit
    // switch off, modified has no effect and the box stays as it was.
    SceneTile_c* tile = landObject->placement->tile;
    if (modified && changed != 0) {
        landObject->UpdatePlacement();
        UnlockTile(tile, true);
        MoveObject(landObject);
    } else {
        UnlockTile(tile, false);
    }
}

const std::int16_t* DevirWorld_c::HeightRow(std::int32_t gz) const {
    // The row is not checked: gz must lie between 0 and HeightsDepth() - 1.
    return heights_.data() + static_cast<std::size_t>(gz) * static_cast<std::size_t>(HeightsWidth());
}

void DevirWorld_c::LandTileOf(const SceneObject_c* land, std::int32_t* tx, std::int32_t* tz, std::int32_t* x0,
                              std::int32_t* z0) const {
    const auto* l = static_cast<const DevirLandObject_c*>(land);
    *tx = static_cast<std::int32_t>(l->tileX);
    *tz = static_cast<std::int32_t>(l->tileZ);
    *x0 = static_cast<std::int32_t>(l->originX);
    *z0 = static_cast<std::int32_t>(l->originZ);
}

void DevirWorld_c::SetCurrent(DevirWorld_c* world, bool activate) {
    // The new reference is taken before the old one is released, so making the current world
    // current again cannot destroy it.
    if (world != nullptr) world->AddRef();
    DevirWorld_c* old = g_devirCurrentWorld;
    // The old world's objects leave while its collision world is still the
    // current one.
    if (old != nullptr) old->DestroyCollisions();
    g_devirCurrentWorld = world;
    g_currentSceneWorld = world;
    g_currentEngineWorld = world;
    g_currentColWorld = world != nullptr ? world->colWorld_ : nullptr;
    g_currentLandTiles = world;
    // The cached tile vertices belong to the world they were built from:
    // every tile of a new world is built again the first time it is drawn.
    if (world != old) CustomIBArray_InvalidateAll();
    // Released only after the globals have moved on, so a world destroyed here no longer finds
    // itself current. Activation comes last because CreateCollision checks those globals.
    if (old != nullptr) old->ReleaseRef();
    if (world != nullptr && activate) world->CreateCollisions();
}

DevirWorld_c* DevirWorld_c::Current() { return g_devirCurrentWorld; }

std::int32_t DevirWorld_c::AddLandscapeTexture(const DevirTextureObject_t& record) {
    // The landscape gets a copy on the heap, which RemoveLandscapeTexture deletes.
    return landscape_->TextureAdd(new DevirTextureObject_t(record));
}

const DevirTextureObject_t* DevirWorld_c::GetTextureRecord(std::int32_t index) const {
    if (index < 0 || index >= landscape_->Count()) return nullptr;
    return landscape_->TextureGet(index);
}

std::int32_t DevirWorld_c::FindLandscapeTexture(const RenderTextureObject_c* texture) const {
    for (std::int32_t i = 0; i < landscape_->Count(); ++i)
        if (landscape_->TextureGet(i)->texture == texture) return i;
    return -1;
}

void DevirWorld_c::RemoveLandscapeTexture(std::int32_t index) {
    if (index < 0 || index >= landscape_->Count()) return;
    // Fetched before the removal, which shifts the later entries, and deleted after it, so the
    // landscape does not hold a deleted entry.
    DevirTextureObject_t* entry = landscape_->TextureGet(index);
    landscape_->TextureRemoveAt(index);
    delete entry;
}

// Nothing is dereferenced or released, so this works even if the old pointers are stale. A world
// that is still alive keeps the reference SetCurrent took.
void DevirWorld_c::ForgetCurrent() {
    g_devirCurrentWorld = nullptr;
    g_currentSceneWorld = nullptr;
    g_currentEngineWorld = nullptr;
    g_currentColWorld = nullptr;
    g_currentLandTiles = nullptr;
}

bool DevirWorldAddObject(SceneObject_c* object) {
    DevirWorld_c* world = DevirWorld_c::Current();
    if (world == nullptr || object == nullptr) return false;
    world->AddObject(object);
    return true;
}
