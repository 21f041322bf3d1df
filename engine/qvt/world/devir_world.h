// The engine world: the tile world of a location's landscape. Every tile of
// its grid (tiles of 16 x 16 world units, one layer high) carries exactly one
// land object of the class "landobject" with the tile's bounds and the index
// of its landscape texture; the world's other objects are the placeable
// scene objects of the light world. The world keeps the landscape's height
// grid and a collision world over the same area, in which each land object,
// while the world's objects are active, is represented by the four
// landscape colliders of its tile. At most one engine world is current: it
// is then also the scene's current world, its collision world the current
// collision world and its height grid the landscape the colliders read.
//
// So far this holds what the game's engine world and its scene objects use
// and what the landscape collider needs: the size, the tile pool, the land
// objects (texture index, bounds from the heights, their colliders), the
// height grid, tile locks, the bulk-edit switch, the collision world, the
// activation of the objects, the landscape texture records and the current
// world; and the world's mesh
// classes, whose draw slot draws their visible mesh objects.
#pragma once

#include "engine/qvt/scene/col_land.h"
#include "engine/qvt/scene/scene_mesh_object.h"
#include "engine/qvt/scene/spotlit.h"
#include "engine/qvt/world/devir_landscape.h"

#include <cstdint>
#include <memory>
#include <vector>

class ColWorld_c;
class DevirWorld_c;
class SceneParticleSystem_c;

// A world's weather: a particle effect that follows the camera.
struct DevirWeather_t {
    char name[256] = {};                      // the effect; empty for none
    float offset[3] = {0.0f, 10.0f, 0.0f};    // from the camera
    float fourth = 1.0f;                      // carried along, not read
    std::uint8_t fixedHeight = 1;             // at offset y + 1024 whatever the camera height

    DevirWeather_t() = default;
    virtual ~DevirWeather_t() = default;
    DevirWeather_t(const DevirWeather_t&) = default;
    DevirWeather_t& operator=(const DevirWeather_t&) = default;
    void Reset() { *this = DevirWeather_t{}; }
};

// Worlds are refused above this many tiles: the tile geometry has one record
// per tile index.
constexpr std::int32_t kDevirMaxWorldTiles = 1024;
// And above this many tiles in x and z together: the water's edge skirt
// (four strips of 4 x 16 vertices per tile along the sides, plus 24) must
// fit its 16,384 vertices.
constexpr std::int32_t kDevirMaxWorldSides = 255;

// The land object of one tile.
class DevirLandObject_c : public SceneSpotlitObject_c {
public:
    // Class "landobject"; texture index and level of detail 0; placed. Its
    // bounds come from the height grid of the world given (flat at 0
    // without one).
    DevirLandObject_c(std::int32_t tileX, std::int32_t tileZ, DevirWorld_c* world = nullptr);
    // Leaves the collision world first.
    ~DevirLandObject_c() override;

    // The base placement, then the tile's box over the samples from its
    // origin, 17 rows and columns (fewer at the grid's far edges): (16
    // tileX, lowest, 16 tileZ) to (16 tileX + 16, highest, 16 tileZ + 16),
    // 0.002 high when flat; then its colliders are placed again.
    void UpdatePlacement() override;
    const BoundingBox_t* GetBoundingBox() override { return &bounds; }
    // The "DevirLandObject_c" factory (devir_serialize.h).
    Serializer_c* GetSerializer() override;
    // Enters the current collision world when it is its world's: the four
    // colliders of its 8 x 8 blocks (x offsets 0 and 8 inside z offsets 0
    // and 8), each holding one reference of this object's, linked and
    // placed. Nothing when they exist already.
    void CreateCollision() override;
    // Each collider leaves the collision world it was linked into and its
    // reference goes.
    void DestroyCollision() override;

    std::uint32_t tileX;
    std::uint32_t tileZ;
    std::uint32_t originX;
    std::uint32_t originZ;
    std::int32_t textureIndex = 0;  // -1: no landscape texture
    std::uint32_t levelOfDetail = 0;
    BoundingBox_t bounds;
    ColLand_c* colliders[4] = {};
    DevirWorld_c* world;  // the world whose heights it stands on

private:
    SceneWorld_c* collidersIn_ = nullptr;  // the collision world holding the colliders
};

class DevirObjectClass_LandObject_c : public SceneObjectClass_c {
public:
    // "landobject", the next free index, flags 8. Land objects are drawn by
    // the landscape pass, never by their class.
    DevirObjectClass_LandObject_c();
    void DrawObjects(std::uint32_t, SceneCameraInfo_t*, SceneObject_c**, std::int32_t) override {}
};

class DevirObjectClass_Mesh_c : public SceneObjectClass_Mesh_c {
public:
    // With the default name the class's bit joins the class flag mask (the
    // classes the shadow pass draws).
    explicit DevirObjectClass_Mesh_c(const char* name = "mesh");
    // Each object without flag 0x200: in pass 2 its lights first; then its
    // mesh instance is drawn.
    void DrawObjects(std::uint32_t pass, SceneCameraInfo_t* camera, SceneObject_c** objects,
                     std::int32_t count) override;
};

class DevirObjectClass_StaticMesh_c : public DevirObjectClass_Mesh_c {
public:
    explicit DevirObjectClass_StaticMesh_c(const char* name = "staticmesh");
};

// The standard object classes of the 3D layer, after clearing the scene's
// class flag mask, in this order: land objects, sounds, lights, particle
// systems and attractors (unnamed), "mesh" and "staticmesh", scatters,
// instanced meshes, cameras; then the collision classes (ColClassesRegister)
// and the landscape's collision class. The game replaces this set with its
// own.
void DevirCreateObjectClasses();

class DevirWorld_c : public SceneLightWorld_c, public SceneLandTiles_i {
public:
    static constexpr std::int32_t kTilePool = 2048;
    static constexpr std::int32_t kTileSize = 16;

    // tilesX x tilesZ tiles, each with its land object (the class
    // "landobject" must be registered), a height grid of 16 tilesX x 16
    // tilesZ samples at 0, a collision world of 8-unit tiles over the same
    // area.
    DevirWorld_c(std::int32_t tilesX, std::int32_t tilesZ);
    // Its objects leave the collision world, then they and the tiles go.
    ~DevirWorld_c() override;

    // Clear, the base set-up, then the land objects. A new size gives a new
    // height grid (samples 0) and sets the collision world up for it.
    void Setup(std::int32_t tilesX, std::int32_t tilesY, std::int32_t tilesZ) override;
    // The land colliders go first (they keep neighbouring tiles locked),
    // then the light world's clear.
    void Clear() override;
    // From the tile pool; null when all 2048 are in use.
    SceneTile_c* NewTile(std::int32_t x, std::int32_t y, std::int32_t z) override;
    void DeleteTile(SceneTile_c* tile) override;

    // Activation (also called ActivateObjects): every object of the 32
    // class lists enters the current collision world.
    void CreateCollisions() override;
    // Deactivation (also called DeactivateObjects): only while this world's
    // collision world is the current one, every object leaves it.
    void DestroyCollisions() override;

    // A land object per tile, z outer, x inner; each added and placed.
    void CreateLandObjects();
    // Clears the bulk-edit switch and places every land object again (each
    // then sees its finished neighbours' samples).
    void ReplaceLandObjects();
    // The sample under the point, x and z truncated toward zero (so -0.5
    // reads column 0); 0 outside the grid. Locks and unlocks the tile.
    float GetHeightAt(const Vec4_t& point);
    // The terrain triangles under the box: each cell (x, z) whose first
    // corner lies in floor(min) .. ceil(max) - 1 and whose four corners lie
    // in the grid, once, tiles z outer and x inner, the cells between a
    // tile and the previous one first; two triangles a cell (P Q R, R S P,
    // split along P-R), each dropped when all its heights are at or below
    // min.y or all at or above max.y. out is emptied first; its room starts
    // at 1024 triangles and doubles.
    struct LandTriangle_t {
        Vec4_t p[3];
    };
    void CollectLandTriangles(std::vector<LandTriangle_t>& out, const Vec4_t& boxMin, const Vec4_t& boxMax);
    // Segment queries over the world's objects of the classes in classMask
    // (bit = 1 << class index): the tiles the segment's box covers, z, y, x,
    // each skipped unless the segment touches its bounds; every object once
    // (stamped with the query number), none whose no-trace byte
    // (collisionByte) is set or that has no box. The ray from start towards
    // end meets the object's box (TraceBounds); TraceObjects meets the hit
    // spheres of objects with a mesh instance (a sphere whose centre lies
    // ahead of start; outward normal) and the box of others. The hit nearest
    // start wins; false when nothing was hit or the segment has no length.
    struct TraceHit_t {
        Contact_t contact;
        SceneObject_c* object = nullptr;
    };
    bool TraceBounds(TraceHit_t* result, std::uint32_t classMask, const Vec4_t& start, const Vec4_t& end);
    bool TraceObjects(TraceHit_t* result, std::uint32_t classMask, const Vec4_t& start, const Vec4_t& end);
    // Locks tile (x, 0, z) and answers its land object; null (nothing
    // locked) when there is no such tile or it holds none.
    DevirLandObject_c* LockTileLandObject(std::int32_t x, std::int32_t z) override;
    // Unlocks the land object's tile; modified while the bulk-edit switch is
    // on re-places the object and marks the tile's bounds stale.
    void UnlockTileLandObject(SceneObject_c* landObject, bool modified) override;

    std::int32_t TilesX() const { return CountX(); }
    std::int32_t TilesZ() const { return CountZ(); }
    std::int32_t LandClassIndex() const { return landClassIndex_; }

    // The height grid: row z, column x, 16 TilesX() samples a row, each the
    // height times 16. Whoever writes heights unlocks the tiles modified
    // (with the bulk-edit switch on) so that bounds and colliders follow.
    std::int16_t* Heights() { return heights_.data(); }
    std::int32_t HeightsWidth() const { return CountX() * kTileSize; }
    std::int32_t HeightsDepth() const { return CountZ() * kTileSize; }
    ColWorld_c* CollisionWorld() const { return colWorld_; }

    // The landscape as the collider reads it.
    std::int32_t LandTileSize() const override { return kTileSize; }
    std::int32_t LandTilesX() const override { return CountX(); }
    std::int32_t LandTilesZ() const override { return CountZ(); }
    const std::int16_t* HeightRow(std::int32_t gz) const override;
    void LandTileOf(const SceneObject_c* land, std::int32_t* tx, std::int32_t* tz, std::int32_t* x0,
                    std::int32_t* z0) const override;

    // Makes the world (may be null) the current one: takes a reference of
    // the new one; the old one's objects leave the collision world and its
    // reference goes; the scene's current world, engine world, collision
    // world and land tiles become the new world's (null without one); with
    // activate its objects then enter its collision world.
    static void SetCurrent(DevirWorld_c* world, bool activate = false);
    static DevirWorld_c* Current();

    // The bulk-edit switch (the location sets it while it rewrites every
    // tile).
    std::uint32_t changed = 0;

    // The landscape textures a land object's texture index names.
    DevirLandscape_c& Landscape() { return *landscape_; }
    // A copy of the record added; its index.
    std::int32_t AddLandscapeTexture(const DevirTextureObject_t& record);
    // The record at an index; null out of range (-1 is "none"), quietly.
    const DevirTextureObject_t* GetTextureRecord(std::int32_t index) const;
    // The index of the record holding the texture, -1 when none does.
    std::int32_t FindLandscapeTexture(const RenderTextureObject_c* texture) const;
    // Takes the record out and destroys it; the later ones move down by one
    // (whoever keeps indices renumbers them). Nothing for an index out of
    // range.
    void RemoveLandscapeTexture(std::int32_t index);
    std::int32_t LandscapeTextureCount() const { return landscape_->Count(); }
    // The landscape's operations, a null argument answered here (-1, false).
    std::int32_t TextureAdd(DevirTextureObject_t* entry) { return entry != nullptr ? landscape_->TextureAdd(entry) : -1; }
    bool TextureRemove(DevirTextureObject_t* entry) { return entry != nullptr && landscape_->TextureRemove(entry); }
    bool TextureRemoveAt(std::int32_t index) { return landscape_->TextureRemoveAt(index); }
    DevirTextureObject_t* TextureGet(std::int32_t index) const { return landscape_->TextureGet(index); }
    std::int32_t TextureGetIndex(const DevirTextureObject_t* entry) const {
        return entry != nullptr ? landscape_->TextureGetIndex(entry) : -1;
    }
    std::int32_t TextureGetIndex(const char* name) const { return name != nullptr ? landscape_->TextureGetIndex(name) : -1; }
    std::int32_t GetLandscapeTexture(std::uint32_t key) const { return landscape_->TextureFindByKey(key); }
    void ReleaseSecondTextures() { landscape_->ReleaseSecondTextures(); }

    // Replaces the weather: the old effect is disabled, the record copied;
    // with create the effect is made (a particle object switched on and
    // added to the world; none when the effect is unknown).
    void SetWeather(const DevirWeather_t& weather, bool create);
    // Puts the effect's emitter at the camera plus the offset (height offset
    // y + 1024 with fixedHeight); every frame.
    void UpdateWeather(const Vec4_t& cameraPosition);
    const DevirWeather_t& Weather() const { return weather_; }
    SceneParticleSystem_c* WeatherEffect() const { return weatherEffect_; }

    // Forgets the current world without touching it (the module's start).
    static void ForgetCurrent();

private:
    void DropWeatherEffect();
    std::unique_ptr<DevirLandscape_c> landscape_;
    DevirWeather_t weather_;
    SceneParticleSystem_c* weatherEffect_ = nullptr;
    bool Trace(TraceHit_t* result, std::uint32_t classMask, const Vec4_t& start, const Vec4_t& end, bool spheres);
    void AppendLandCell(std::vector<LandTriangle_t>& out, std::int32_t x, std::int32_t z, float minY, float maxY) const;
    void LeaveLandCollision();

    struct alignas(SceneTile_c) TileStorage_t {
        unsigned char bytes[sizeof(SceneTile_c)];
    };
    // The tiles' storage, kept for the next world when this one goes.
    struct TilePoolFree_t {
        void operator()(TileStorage_t* block) const;
    };
    std::unique_ptr<TileStorage_t[], TilePoolFree_t> tiles_;
    std::vector<std::int32_t> freeTiles_;
    std::vector<std::int16_t> heights_;
    ColWorld_c* colWorld_ = nullptr;
    std::int32_t landClassIndex_ = -1;
};

// Adds an object to the current engine world through the world's add-object
// slot, which takes over the caller's reference; false (the reference stays
// the caller's) without a current world or an object.
bool DevirWorldAddObject(SceneObject_c* object);
