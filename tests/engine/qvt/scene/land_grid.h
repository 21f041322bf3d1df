// A landscape of our own for the collider's tests and benchmarks: a height
// grid the test fills, one land object per tile (class "landobject"), tile
// locks counted per tile, and a collision world of 8-unit tiles holding the
// four colliders of every tile, all made current while it lives.
#pragma once

#include "engine/qvt/scene/col_land.h"
#include "engine/qvt/scene/col_world.h"
#include "engine/qvt/scene/current_world.h"
#include "test_world.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace scene_test {

inline constexpr char kLandObject[] = "landobject";

class LandObject : public TestObject {
public:
    LandObject(std::int32_t x, std::int32_t z) : TestObject(kLandObject), tx(x), tz(z) {
        UseBox(BoundingBox_t{Vec4_t{16.0f * x, 0, 16.0f * z, 1}, Vec4_t{16.0f * x + 16, 0.002f, 16.0f * z + 16, 1}});
    }
    void UpdatePlacement() override {}
    std::int32_t tx, tz;
};

class LandGrid : public SceneLandTiles_i {
public:
    LandGrid(std::int32_t tilesX, std::int32_t tilesZ, std::int16_t fill)
        : countX(tilesX), countZ(tilesZ), samples(std::size_t(tilesX) * 16 * tilesZ * 16, fill),
          locks(std::size_t(tilesX) * tilesZ, 0) {
        for (std::int32_t z = 0; z < tilesZ; ++z)
            for (std::int32_t x = 0; x < tilesX; ++x) lands.push_back(new LandObject(x, z));
    }
    ~LandGrid() override {
        for (LandObject* l : lands) l->ReleaseRef();
    }

    std::int32_t LandTileSize() const override { return 16; }
    std::int32_t LandTilesX() const override { return countX; }
    std::int32_t LandTilesZ() const override { return countZ; }
    const std::int16_t* HeightRow(std::int32_t gz) const override {
        return samples.data() + std::size_t(gz) * std::size_t(countX) * 16;
    }
    void LandTileOf(const SceneObject_c* land, std::int32_t* tx, std::int32_t* tz, std::int32_t* x0,
                    std::int32_t* z0) const override {
        const auto* l = static_cast<const LandObject*>(land);
        *tx = l->tx;
        *tz = l->tz;
        *x0 = l->tx * 16;
        *z0 = l->tz * 16;
    }
    SceneObject_c* LockTileLandObject(std::int32_t x, std::int32_t z) override {
        if (x < 0 || z < 0 || x >= countX || z >= countZ) return nullptr;
        ++locks[Index(x, z)];
        return lands[Index(x, z)];
    }
    void UnlockTileLandObject(SceneObject_c* land, bool) override {
        const auto* l = static_cast<const LandObject*>(land);
        --locks[Index(l->tx, l->tz)];
    }

    std::size_t Index(std::int32_t x, std::int32_t z) const { return std::size_t(z) * countX + x; }

    std::int32_t countX, countZ;
    std::vector<std::int16_t> samples;
    std::vector<std::int32_t> locks;
    std::vector<LandObject*> lands;
};

// Builds the grid, the collision world of 8-unit tiles and the colliders,
// all made current while it lives. With ownClasses it first registers
// "landobject" and "collandobject" (after clearing both registries) and
// clears the registries when it goes; without, the caller has registered
// both.
class LandScape {
public:
    LandScape(std::int32_t tilesX, std::int32_t tilesZ, std::int16_t fill = 0, bool ownClasses = true)
        : ownClasses_(ownClasses) {
        if (ownClasses_) Register();
        grid = std::make_unique<LandGrid>(tilesX, tilesZ, fill);
        world.reset(new ColWorld_c(8, 8, 8, 65536));
        world->Setup(tilesX * 16 / 8, 2047 / 8, tilesZ * 16 / 8);
        g_currentColWorld = world.get();
        g_currentLandTiles = grid.get();
        for (LandObject* l : grid->lands) {
            const std::int32_t offsets[4][2] = {{0, 0}, {8, 0}, {0, 8}, {8, 8}};
            for (const auto& o : offsets) {
                auto* c = new ColLand_c(o[0], o[1], l);
                colliders.push_back(c);
                c->AddRef();  // the land object's reference; the world takes the first
                world->AddObject(c);
                c->UpdatePlacement();
            }
        }
    }
    ~LandScape() {
        RemoveColliders();
        world.reset();
        g_currentColWorld = nullptr;
        g_currentLandTiles = nullptr;
        grid.reset();
        if (ownClasses_) {
            ColClassRegistry().DeleteAll();
            SceneClassRegistry().DeleteAll();
        }
    }
    LandScape(const LandScape&) = delete;
    LandScape& operator=(const LandScape&) = delete;

    void Set(std::int32_t gx, std::int32_t gz, std::int16_t s) {
        grid->samples[std::size_t(gz) * std::size_t(grid->countX) * 16 + std::size_t(gx)] = s;
    }
    // Recomputes every collider's bounds and re-places it.
    void Refresh() {
        for (ColLand_c* c : colliders) {
            c->UpdatePlacement();
            world->PlaceObject(c);
        }
    }
    void RemoveColliders() {
        for (ColLand_c* c : colliders) {
            world->RemoveObject(c);
            c->ReleaseRef();
        }
        colliders.clear();
    }

    ColLand_c* Collider(std::int32_t tx, std::int32_t tz, std::int32_t block) {
        return colliders[grid->Index(tx, tz) * 4 + std::size_t(block)];
    }
    LandObject* Land(std::int32_t tx, std::int32_t tz) { return grid->lands[grid->Index(tx, tz)]; }

    struct WorldDeleter {
        void operator()(ColWorld_c* w) const { w->Release(); }
    };

    static void Register() {
        SceneClassRegistry().DeleteAll();
        ColClassRegistry().DeleteAll();
        new TestClass(kLandObject, 0x8);
        new ColObjectClass_Land_c;
    }

    std::unique_ptr<LandGrid> grid;
    std::unique_ptr<ColWorld_c, WorldDeleter> world;
    std::vector<ColLand_c*> colliders;

private:
    bool ownClasses_;
};

}  // namespace scene_test
