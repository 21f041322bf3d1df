// The terrain vertex normal packing, the tile-build hook and the tiles'
// custom triangle lists; the water surface's mask list.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/qvt/world/tile_geometry.h"
#include "engine/qvt/world/water_surface.h"

namespace tile_geometry_test {

TEST(TileGeometry, PackNormalColorClampsEachComponent) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct case_s {
        float x, y, z;
        std::uint32_t packed;
    };
    const case_s cases[] = {
        {0.0f, 1.0f, 0.0f, 0x007FFF7Fu},     // up: 127.5 cut to 127
        {1.0f, 0.0f, 0.0f, 0x00FF7F7Fu},
        {-1.0f, -1.0f, -1.0f, 0x00000000u},
        {2.0f, -2.0f, 0.0f, 0x00FF007Fu},    // beyond the unit range: held at the ends
        {0.5f, -0.5f, 0.999f, 0x00BF3FFEu},  // 191.25, 63.75, 254.87 cut towards zero
        {nan, 0.0f, nan, 0x00007F00u},       // NaN packs as 0
    };
    for (const case_s& c : cases)
        EXPECT_EQ(PackNormalColor(c.x, c.y, c.z), c.packed) << c.x << " " << c.y << " " << c.z;
}

namespace {
std::int32_t g_hook_x = -1, g_hook_y = -1;
void* g_hook_vertices = nullptr;
void tile_geometry_test_hook(std::int32_t x, std::int32_t y, void* vertices) {
    g_hook_x = x;
    g_hook_y = y;
    g_hook_vertices = vertices;
}
}  // namespace

TEST(TileGeometry, TheTileBuildHookIsReplaceable) {
    int block = 0;
    DevirTileGeometryHook(1, 2, &block);  // the default does nothing
    EXPECT_EQ(g_hook_vertices, nullptr);
    DevirSetTileGeometryHook(&tile_geometry_test_hook);
    DevirTileGeometryHook(3, 4, &block);
    EXPECT_EQ(g_hook_x, 3);
    EXPECT_EQ(g_hook_y, 4);
    EXPECT_EQ(g_hook_vertices, &block);
    DevirSetTileGeometryHook(nullptr);
    g_hook_vertices = nullptr;
    DevirTileGeometryHook(5, 6, &block);
    EXPECT_EQ(g_hook_vertices, nullptr);
}

TEST(TileGeometry, CustomListsPerTileAndLevel) {
    CustomIBArray_ClearTileIndices(-1, -1);
    const std::uint16_t list[6] = {0, 17, 18, 0, 18, 1};
    const std::uint16_t other[3] = {1, 18, 2};
    const std::vector<std::uint16_t> whole(list, list + 6), single(other, other + 3);

    // Level -1 gives all four levels the same list.
    ASSERT_TRUE(CustomIBArray_SetTileIndices(5, -1, list, 6));
    for (int level = 0; level < 4; ++level) {
        ASSERT_NE(CustomIBArray_GetTileIndices(5, level), nullptr) << level;
        EXPECT_EQ(*CustomIBArray_GetTileIndices(5, level), whole) << level;
    }
    ASSERT_TRUE(CustomIBArray_SetTileIndices(5, 2, other, 3));
    EXPECT_EQ(*CustomIBArray_GetTileIndices(5, 2), single);
    EXPECT_EQ(*CustomIBArray_GetTileIndices(5, 1), whole);

    // Refused: tiles outside the table, levels past 3, indices missing.
    struct refused_s {
        std::int32_t tile, level;
        const std::uint16_t* indices;
        std::uint32_t count;
    };
    const refused_s refused[] = {{-1, -1, list, 6}, {1024, -1, list, 6}, {7, 4, list, 6}, {7, -1, nullptr, 3}};
    for (const refused_s& r : refused) {
        EXPECT_FALSE(CustomIBArray_SetTileIndices(r.tile, r.level, r.indices, r.count)) << r.tile << " " << r.level;
        if (r.tile >= 0 && r.tile < kTileGeometryRecords) {
            EXPECT_EQ(CustomIBArray_GetTileIndices(r.tile, 0), nullptr);
        }
    }

    // Every tile, one level: that level goes, the others stay; a level set
    // later does not bring the cleared ones back.
    ASSERT_TRUE(CustomIBArray_SetTileIndices(9, 0, other, 3));
    CustomIBArray_ClearTileIndices(-1, 0);
    EXPECT_EQ(CustomIBArray_GetTileIndices(5, 0), nullptr);
    EXPECT_NE(CustomIBArray_GetTileIndices(5, 1), nullptr);
    EXPECT_EQ(CustomIBArray_GetTileIndices(9, 0), nullptr);
    ASSERT_TRUE(CustomIBArray_SetTileIndices(9, 3, other, 3));
    EXPECT_EQ(CustomIBArray_GetTileIndices(9, 0), nullptr);
    EXPECT_NE(CustomIBArray_GetTileIndices(9, 3), nullptr);

    // One tile: all its levels, whatever the level asked; others stay.
    CustomIBArray_ClearTileIndices(5, 3);
    for (int level = 0; level < 4; ++level) EXPECT_EQ(CustomIBArray_GetTileIndices(5, level), nullptr) << level;
    EXPECT_NE(CustomIBArray_GetTileIndices(9, 3), nullptr);
    CustomIBArray_ClearTileIndices(4096, -1);  // outside: nothing
    EXPECT_NE(CustomIBArray_GetTileIndices(9, 3), nullptr);

    // Every tile, every level.
    CustomIBArray_ClearTileIndices(-1, -1);
    EXPECT_EQ(CustomIBArray_GetTileIndices(9, 3), nullptr);
    EXPECT_EQ(CustomIBArray_GetTileIndices(9, 4), nullptr);
}

TEST(WaterSurface, MasksAreClearedAndAppended) {
    EXPECT_EQ(WaterGetSurface(), nullptr);
    grid_surface_c surface;
    WaterSetSurface(&surface);
    ASSERT_EQ(WaterGetSurface(), &surface);
    const float a[4] = {8.0f, 2.0f, 24.0f, 1.0f};
    const float b[4] = {40.0f, 0.0f, 8.0f, 1.0f};
    surface.AddMask(a, 3.0f);
    surface.AddMask(b, 8.0f);
    ASSERT_EQ(surface.Masks().size(), 2u);
    EXPECT_FLOAT_EQ(surface.Masks()[0].position[2], 24.0f);
    EXPECT_FLOAT_EQ(surface.Masks()[0].half_size, 3.0f);
    EXPECT_FLOAT_EQ(surface.Masks()[1].position[0], 40.0f);
    EXPECT_FLOAT_EQ(surface.Masks()[1].half_size, 8.0f);
    surface.ClearMasks();
    EXPECT_TRUE(surface.Masks().empty());
    WaterSetSurface(nullptr);
    EXPECT_EQ(WaterGetSurface(), nullptr);
}

}  // namespace tile_geometry_test
