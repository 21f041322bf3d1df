// The engine world: the tile world of a location's landscape. Every tile of
// its grid (tiles of 16 x 16 world units, one layer high) carries exactly one
// land object of the class "landobject" with the tile's bounds and the index
// of its landscape texture; the world's other objects are the placeable
// scene objects of the light world. At most one engine world is current: it
// is then also the scene's current world.
//
// So far this holds what the game's engine world and its scene objects use:
// the size, the tile pool, the land objects (texture index, bounds), tile
// locks, the bulk-edit switch, the landscape texture records and the current
// world; and the world's mesh
// classes, whose draw slot draws their visible mesh objects.
#pragma once

#include "engine/qvt/scene/scene_mesh_object.h"
#include "engine/qvt/scene/spotlit.h"

#include <cstdint>
#include <vector>

class RenderTextureObject_c;

// A landscape texture and where it lies: the tile's texture coordinates are
// the world position times the scale plus the offset.
struct DevirTextureObject_t {
    RenderTextureObject_c* texture = nullptr;  // not owned
    float scaleU = 1.0f;
    float scaleV = 1.0f;
    float offsetU = 0.0f;
    float offsetV = 0.0f;
};

// The land object of one tile.
class DevirLandObject_c : public SceneSpotlitObject_c {
public:
    // Class "landobject"; texture index and level of detail 0; placed.
    DevirLandObject_c(std::int32_t tileX, std::int32_t tileZ);

    // The base placement, then the tile's box: (16 tileX, 0, 16 tileZ) to
    // (16 tileX + 16, 0.002, 16 tileZ + 16) (a flat tile: the height grid is
    // not kept by this world).
    void UpdatePlacement() override;
    const BoundingBox_t* GetBoundingBox() override { return &bounds; }

    std::uint32_t tileX;
    std::uint32_t tileZ;
    std::uint32_t originX;
    std::uint32_t originZ;
    std::int32_t textureIndex = 0;  // -1: no landscape texture
    std::uint32_t levelOfDetail = 0;
    BoundingBox_t bounds;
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

class DevirWorld_c : public SceneLightWorld_c {
public:
    static constexpr std::int32_t kTilePool = 2048;
    static constexpr std::int32_t kTileSize = 16;

    // tilesX x tilesZ tiles, each with its land object (the class
    // "landobject" must be registered).
    DevirWorld_c(std::int32_t tilesX, std::int32_t tilesZ);
    ~DevirWorld_c() override;

    // Clear, the base set-up, then the land objects.
    void Setup(std::int32_t tilesX, std::int32_t tilesY, std::int32_t tilesZ) override;
    // From the tile pool; null when all 2048 are in use.
    SceneTile_c* NewTile(std::int32_t x, std::int32_t y, std::int32_t z) override;
    void DeleteTile(SceneTile_c* tile) override;

    // A land object per tile, z outer, x inner; each added and placed.
    void CreateLandObjects();
    // Locks tile (x, 0, z) and answers its land object; null (nothing locked)
    // when there is no such tile or it holds none.
    DevirLandObject_c* LockTileLandObject(std::int32_t x, std::int32_t z);
    // Unlocks the land object's tile; modified while the bulk-edit switch is
    // on re-places the object and marks the tile's bounds stale.
    void UnlockTileLandObject(DevirLandObject_c* landObject, bool modified);

    std::int32_t TilesX() const { return CountX(); }
    std::int32_t TilesZ() const { return CountZ(); }
    std::int32_t LandClassIndex() const { return landClassIndex_; }

    // Makes the world (may be null) the current one: takes a reference of
    // the new one before dropping the old one's, and points the scene's
    // current world and engine world at it (the current collision world is
    // cleared: this world keeps none).
    static void SetCurrent(DevirWorld_c* world);
    static DevirWorld_c* Current();

    // The bulk-edit switch (the location sets it while it rewrites every
    // tile).
    std::uint32_t changed = 0;

    // The landscape textures a land object's texture index names: a new
    // record's index, and the record at an index (null out of range).
    std::int32_t AddLandscapeTexture(const DevirTextureObject_t& record);
    const DevirTextureObject_t* GetTextureRecord(std::int32_t index) const;

private:
    std::vector<DevirTextureObject_t> landscapeTextures_;
    struct alignas(SceneTile_c) TileStorage_t {
        unsigned char bytes[sizeof(SceneTile_c)];
    };
    std::vector<TileStorage_t> tiles_;
    std::vector<std::int32_t> freeTiles_;
    std::int32_t landClassIndex_ = -1;
};
