/*
 * Builds landscape records in memory, loads them into a decal manager over a small landscape and
 * checks what comes out at each stage. Loading reads the records and drops incomplete ones;
 * activation finds the textures, lays a vertex grid over the ground, cuts it into one fragment per
 * tile and registers these if there is a world. The expected vertices are worked out a second time
 * from the tiles' cells, so stale ground data in the manager would show as a mismatch. The scene
 * classes and the texture name must be registered before activation, and the decals must go before
 * the world they are registered in.
 */
#include "game/location/decals.h"

#include "game/location/decal_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/hw3d/index_buffer.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/texture_load.h"
#include "engine/servlib/storage/storage.h"
#include "game/location/engine_world.h"
#include "game/location/landscape.h"
#include "tests/game/atoms/atom_fixture.h"

namespace {

using worldtest::test_location_c;

// One corner on the ground plane; its z is what the records save under "_Y".
struct decal_corner_s {
    float x, z;
};

// "DECAL_<index>" with the corners (and any further points), texture name.
servlib::storage_folder_c* decal_folder(std::uint32_t index, const std::vector<decal_corner_s>& points,
                                        const char* texture = "ring.png") {
    auto* folder = new servlib::storage_folder_c(("DECAL_" + std::to_string(index)).c_str());
    // The count follows the points given, so a test can write three, which is too few, or five, of
    // which the last is ignored.
    folder->add(new servlib::storage_uint_c("REGION_POINTS_COUNT", static_cast<std::uint32_t>(points.size())));
    auto* region = new servlib::storage_folder_c("REGION");
    for (std::size_t k = 0; k < points.size(); ++k) {
        region->add(new servlib::storage_float_c(("P_" + std::to_string(k) + "_X").c_str(), points[k].x));
        region->add(new servlib::storage_float_c(("P_" + std::to_string(k) + "_Y").c_str(), points[k].z));
    }
    folder->add(region);
    // A null texture leaves the key out altogether, which is how a record without a texture name
    // is made.
    if (texture != nullptr) folder->add(new servlib::storage_str_c("TEX_NAME", servlib::str_c(texture)));
    return folder;
}

// A landscape folder whose "DECALS" hold the decals.
std::unique_ptr<servlib::storage_folder_c> decals_section(std::vector<servlib::storage_folder_c*> decals,
                                                          std::int64_t count = -1) {
    auto land = std::make_unique<servlib::storage_folder_c>("location_landscape_c");
    auto* section = new servlib::storage_folder_c("DECALS");
    // A negative count stands for the real number of decals. Any other value is written as given,
    // so a section can promise more decals than it holds.
    section->add(new servlib::storage_uint_c(
        "DECAL_COUNT", static_cast<std::uint32_t>(count >= 0 ? count : static_cast<std::int64_t>(decals.size()))));
    for (servlib::storage_folder_c* d : decals) section->add(d);
    land->add(section);
    return land;
}

// The order of the corners fixes the texture's direction: P0 to P3 is u and P0 to P1 is v. A
// rectangle listed in another order would have its texture turned or mirrored.
std::vector<decal_corner_s> decal_rect(float x0, float z0, float x1, float z1) {
    // P0 (x0, z0), P1 (x0, z1), P2 (x1, z1), P3 (x1, z0): u along x, v along z.
    return {{x0, z0}, {x0, z1}, {x1, z1}, {x1, z0}};
}

// Gives each test an empty manager over a landscape of 2 x 2 tiles, which is 32 x 32 height points
// numbered 0 to 31, and one known texture, "ring.png". There is no world until a test calls
// make_world(), so activation can be tried with and without one.
class DecalsTest : public worldtest::WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        // Classes left by another test are cleared first, since the registry is global and the
        // fragments' class is later looked up in it by name.
        SceneClassRegistry().DeleteAll();
        new DevirObjectClass_LandObject_c();
        new decal_frag_object_class_c();
        location.landscape().resize(2, 2);
        static const std::uint8_t texels[16 * 4] = {};
        texture = new RenderTexture_c(4, 4, platform::D3DFMT_A8R8G8B8, 1, texels, platform::D3DPOOL_MANAGED, 0);
        ASSERT_TRUE(RenderRegisterTextureName("ring.png", texture));
    }
    void TearDown() override {
        // The manager takes its fragments out of the world as it goes, so it must be destroyed
        // before the world. The texture and the classes can go only after the objects that use
        // them.
        decals.reset();
        world.reset();
        DevirWorld_c::SetCurrent(nullptr);
        RenderForgetTexture(nullptr, "ring.png");
        RenderReleaseObject(texture);
        SceneClassRegistry().DeleteAll();
        WorldTest::TearDown();
    }
    void make_world() { world.reset(new engine_world_c(2, 2), [](engine_world_c* w) { w->ReleaseRef(); }); }
    void load(std::vector<servlib::storage_folder_c*> list, std::int64_t count = -1) {
        // The records are a temporary that is gone after this statement, so the decals can keep no
        // pointers into them.
        decals->load(*decals_section(std::move(list), count));
    }
    // Locks the whole grid, row after row, with the size given in vertices. The caller has to
    // unlock the buffer when it has finished reading.
    const decal_vertex_s* vertices(tex_decal_c& d) {
        return static_cast<const decal_vertex_s*>(d.vertex_buffer->Lock(0, d.grid_width * d.grid_height, 0));
    }
    // Returns a copy, so the buffer is unlocked again before the caller looks at the numbers.
    static std::vector<std::uint16_t> indices(decal_frag_object_c* f) {
        const auto count = static_cast<std::uint32_t>(f->primitive_count * 3);
        const auto* data = static_cast<const std::uint16_t*>(f->index_buffer->lock(0, count, 0));
        std::vector<std::uint16_t> out(data, data + count);
        f->index_buffer->unlock();
        return out;
    }
    // Walks the world's own list of objects of the fragment class, so it sees what is really
    // registered, whatever the decals believe. It needs a world.
    std::int32_t fragments_in_world() {
        std::int32_t n = 0;
        const std::int32_t index = SceneClassRegistry().GetClass("dfrg")->GetIndex();
        for (SceneLink_t* l = world->ClassListHead(index); l != nullptr; l = l->next) ++n;
        return n;
    }

    // Every vertex of decal k against its normal worked out from the four
    // edges to its neighbours (from the tiles' cells), its height sample
    // and its coordinates against the decal's own mapping: bit for bit.
    void expect_vertices_follow_ground(std::size_t k) {
        const location_landscape_c& land = location.landscape();
        // Two tiles give 16 x 2 - 1 = 31 as the last point. The lower limit of 0 keeps the clamps
        // below valid for a landscape without tiles.
        const std::int32_t last_x = std::max(16 * land.size_x() - 1, 0), last_z = std::max(16 * land.size_y() - 1, 0);
        const auto sample = [&](std::int32_t x, std::int32_t z) {
            // Heights are stored in sixteenths of a unit: 990.37 x 16 = 15845.92 becomes 15846.
            // The clamp keeps the result within 16 bits, and the normals are worked out from these
            // rounded heights too.
            const double h = std::nearbyint(static_cast<double>(land.height_at_vertex(x, z, false)) * 16.0);
            return static_cast<std::int16_t>(std::clamp(h, -32768.0, 32767.0));
        };
        tex_decal_c& d = *decals->decal(k);
        const decal_vertex_s* v = vertices(d);
        for (std::int32_t r = 0; r < d.grid_height; ++r)
            for (std::int32_t c = 0; c < d.grid_width; ++c) {
                const decal_vertex_s& p = v[r * d.grid_width + c];
                // A grid may reach past the landscape. Such points fall back on the nearest edge
                // point, so column 32 repeats column 31.
                const std::int32_t gx = std::clamp(d.x_start + c, 0, last_x), gz = std::clamp(d.z_start + r, 0, last_z);
                const float own = sample(gx, gz) / 16.0f;
                const auto at = [&](std::int32_t x, std::int32_t z) {
                    // A neighbour beyond the edge counts as being level with the point itself,
                    // which makes the ground run on flat there.
                    return x < 0 || z < 0 || x > last_x || z > last_z ? own : sample(x, z) / 16.0f;
                };
                // The edges go round the point as +x, +z, -x, -z. Each is crossed with the next
                // one below, so their order decides which way the sum points.
                const float e[4][3] = {{1.0f, at(gx + 1, gz) - own, 0.0f},
                                       {0.0f, at(gx, gz + 1) - own, 1.0f},
                                       {-1.0f, at(gx - 1, gz) - own, 0.0f},
                                       {0.0f, at(gx, gz - 1) - own, -1.0f}};
                float unit[4][3];
                for (int i = 0; i < 4; ++i) {
                    const float len = std::sqrt(e[i][0] * e[i][0] + e[i][1] * e[i][1] + e[i][2] * e[i][2]);
                    for (int j = 0; j < 3; ++j) unit[i][j] = e[i][j] / len;
                }
                float n[3] = {0.0f, 0.0f, 0.0f};
                for (int i = 0; i < 4; ++i) {
                    const float* a = unit[i];
                    // The mask leads from the last edge back to the first, closing the circle of
                    // four cross products.
                    const float* b = unit[(i + 1) & 3];
                    n[0] += a[1] * b[2] - a[2] * b[1];
                    n[1] += a[2] * b[0] - a[0] * b[2];
                    n[2] += a[0] * b[1] - a[1] * b[0];
                }
                const float nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                // In this order the products point down: on flat ground each is (0, -1, 0) and the
                // sum is (0, -4, 0). The sign turns it up, and dividing by the length 4 gives (0,
                // 1, 0).
                const float sign = n[1] < 0.0f ? -1.0f : 1.0f;
                // A sum of zero length has no direction and stays zero, which avoids a division by
                // zero.
                if (nl > 0.0f)
                    for (float& value : n) value *= sign / nl;
                float u = 0.0f, w = 0.0f;
                // The coordinates are taken at the clamped point, so a repeated edge vertex has
                // the same position and the same texture coordinates as the one it repeats.
                d.uv_at(gx, gz, &u, &w);
                ASSERT_EQ(p.x, gx);
                ASSERT_EQ(p.z, gz);
                ASSERT_EQ(p.height, sample(gx, gz));
                ASSERT_EQ(p.normal, pack_normal_color(n[0], n[1], n[2])) << k << ": " << gx << "," << gz;
                // Comparing the bytes is stricter than ==, which would let -0.0 pass for 0.0.
                ASSERT_EQ(std::memcmp(&p.u, &u, sizeof u), 0) << k << ": " << gx << "," << gz;
                ASSERT_EQ(std::memcmp(&p.v, &w, sizeof w), 0) << k << ": " << gx << "," << gz;
            }
        d.vertex_buffer->Unlock();
    }

    test_location_c location;
    RenderTexture_c* texture = nullptr;
    // Stays null until make_world() is called.
    std::shared_ptr<engine_world_c> world;
    std::unique_ptr<decal_mgr_c> decals = std::make_unique<decal_mgr_c>(&location.landscape());
};

// The offsets have to match the vertex declaration tested at the end: four 16-bit numbers up to
// byte 8, the packed normal, then two floats.
TEST_F(DecalsTest, VertexLayout) {
    EXPECT_EQ(offsetof(decal_vertex_s, height), 2u);
    EXPECT_EQ(offsetof(decal_vertex_s, normal), 8u);
    EXPECT_EQ(offsetof(decal_vertex_s, u), 12u);
    EXPECT_EQ(offsetof(decal_vertex_s, v), 16u);
    // Each component is held to -1..1, moved to 0..255 and cut to a whole number: 0 gives 127.5
    // and so 0x7F, 0.5 gives 191.25 and so 0xBF, 2 gives 0xFF and -3 gives 0. The top byte stays
    // 0.
    const struct {
        float x, y, z;
        std::uint32_t packed;
    } cases[] = {{0, 1, 0, 0x007FFF7F}, {1, 0, -1, 0x00FF7F00}, {2, -3, 0.5f, 0x00FF00BF}};
    for (const auto& c : cases) EXPECT_EQ(pack_normal_color(c.x, c.y, c.z), c.packed) << c.x << "," << c.y;
}

// Here the first side runs along x, unlike in decal_rect, and the width is still the extent in x.
// An extent of 4.5 takes 5 cells and 3.1 takes 4, and the grid has two points more than cells each
// way, 7 x 6.
TEST_F(DecalsTest, LayoutFromTheCorners) {
    location.landscape().resize(4, 4);
    load({decal_folder(0, {{10.2f, 20.0f}, {14.7f, 20.0f}, {14.7f, 23.1f}, {10.2f, 23.1f}, {99.0f, 99.0f}})});
    ASSERT_EQ(decals->count(), 1u);
    tex_decal_c& d = *decals->decal(0);
    ASSERT_TRUE(d.layout());
    EXPECT_NEAR(d.width, 4.5f, 1e-5f);
    EXPECT_NEAR(d.height, 3.1f, 1e-5f);
    EXPECT_EQ(d.cells_x, 5);
    EXPECT_EQ(d.cells_z, 4);
    EXPECT_EQ(d.half_x, 3);
    EXPECT_EQ(d.half_z, 2);
    EXPECT_EQ(d.grid_width, 7);
    EXPECT_EQ(d.grid_height, 6);
    EXPECT_NEAR(d.centre_x, 12.45f, 1e-5f);
    EXPECT_NEAR(d.centre_z, 21.55f, 1e-5f);
    d.build(location.landscape());
    // The start is the centre's point less the half size. In x, 12.45 goes to 12, and 12 - 3 = 9.
    // In z, 21.55 goes down to 21, and 21 - 2 = 19; rounding to the nearest would have given 20.
    EXPECT_EQ(d.x_start, 9);   // odd cells: the nearest point
    EXPECT_EQ(d.z_start, 19);  // even cells: the point below
    // The fifth point changed nothing.
    EXPECT_EQ(d.corner_x(3), 10.2f);
}

// The grid runs from x = 13 to 19 and the tile border is at 16. The cell from 15 to 16 belongs to
// the left tile and the one from 16 to 17 to the right, so both fragments use column 16 and no gap
// opens between them.
TEST_F(DecalsTest, TwoTilesShareTheirBorderColumn) {
    load({decal_folder(0, decal_rect(13.5f, 2.0f, 17.5f, 5.0f))});
    decals->activate();  // no world: built, nothing registered
    tex_decal_c& d = *decals->decal(0);
    EXPECT_EQ(d.x_start, 13);  // 15.5 halves to 16
    EXPECT_EQ(d.z_start, 1);
    ASSERT_EQ(d.fragments.size(), 2u);
    const std::uint32_t keys[2] = {0, 1};
    // The first grid column of each fragment: 13 is column 0 and 16 is column 3. With four columns
    // each, 0 to 3 and 3 to 6, column 3 is used twice.
    const std::int32_t firsts[2] = {0, 3};
    for (int i = 0; i < 2; ++i) {
        decal_frag_object_c* f = d.fragments[static_cast<std::size_t>(i)];
        EXPECT_EQ(f->tile_code, keys[i]);
        // Three columns by five rows of cells make 15 cells, or 30 triangles and the 90 indices
        // checked below.
        EXPECT_EQ(f->primitive_count, 30);
        EXPECT_EQ(f->vertex_count, 42);
        // Without a world the fragments are built in full but are not registered anywhere.
        EXPECT_FALSE(f->registered);
        EXPECT_EQ(d.tiles[keys[i]].first, firsts[i]);
        EXPECT_EQ(d.tiles[keys[i]].columns, 4);
        EXPECT_EQ(d.tiles[keys[i]].rows, 6);
        const std::vector<std::uint16_t> list = indices(f);
        ASSERT_EQ(list.size(), 90u);
        const auto b = static_cast<std::uint16_t>(firsts[i]);
        // One cell is two triangles sharing the diagonal from b to b + 8, since a grid row is 7
        // vertices long: (b + 7, b, b + 8) and (b, b + 1, b + 8).
        const std::vector<std::uint16_t> first_cell = {static_cast<std::uint16_t>(b + 7), b,
                                                       static_cast<std::uint16_t>(b + 8), b,
                                                       static_cast<std::uint16_t>(b + 1),
                                                       static_cast<std::uint16_t>(b + 8)};
        EXPECT_EQ(std::vector<std::uint16_t>(list.begin(), list.begin() + 6), first_cell);
        // The last cell: row 4, column 2 of the rectangle.
        const auto last = static_cast<std::uint16_t>(7 * 4 + b + 2);
        // The last cell is the fifteenth, so its six indices start at 14 x 6 = 84. For the right
        // fragment they end at 33 + 8 = 41, the last of the 42 vertices.
        EXPECT_EQ(list[84], last + 7);
        EXPECT_EQ(list[89], last + 8);
        // Bounds at the flat default height 1024: + 3/16 above it.
        EXPECT_EQ(f->bounds.min.x, 13.0f + 3.0f * static_cast<float>(i));
        EXPECT_EQ(f->bounds.max.x, 16.0f + 3.0f * static_cast<float>(i));
        EXPECT_EQ(f->bounds.min.z, 1.0f);
        EXPECT_EQ(f->bounds.max.z, 6.0f);
        EXPECT_EQ(f->bounds.min.y, 1024.0f + 3.0f / 16.0f);
        // The box points at the fragment's own bounds, so it stays valid as long as the fragment
        // does.
        EXPECT_EQ(f->box, &f->bounds);
        EXPECT_EQ(f->texture, texture);
        // All fragments of a decal draw from one vertex buffer; only the index buffers are their
        // own.
        EXPECT_EQ(f->vertex_buffer, d.vertex_buffer);
    }
    const decal_vertex_s* v = vertices(d);
    EXPECT_EQ(v[3].x, 16);
    EXPECT_EQ(v[0].height, 1024 * 16);
    EXPECT_EQ(v[0].w, 1);
    EXPECT_EQ(v[0].normal, 0x007FFF7Fu);  // flat ground
    d.vertex_buffer->Unlock();
}

TEST_F(DecalsTest, AxisAlignedCoordinatesAreLinearAndEdgesRepeat) {
    // Near the landscape's far corner: the grid runs past it.
    load({decal_folder(0, decal_rect(28.0f, 28.0f, 31.0f, 30.0f))});
    decals->activate();
    tex_decal_c& d = *decals->decal(0);
    const decal_vertex_s* v = vertices(d);
    for (std::int32_t r = 0; r < d.grid_height; ++r)
        for (std::int32_t c = 0; c < d.grid_width; ++c) {
            const decal_vertex_s& p = v[r * d.grid_width + c];
            // The grid starts at x = 27 and has six columns, so the last would lie at 32 and is
            // pulled back to 31.
            EXPECT_EQ(p.x, std::min(d.x_start + c, 31));
            EXPECT_EQ(p.z, std::min(d.z_start + r, 31));
            // The mapping goes on in a straight line outside the decal: x = 27 gives u = -1 / 3,
            // with no clamping to 0..1.
            EXPECT_NEAR(p.u, (p.x - 28.0f) / 3.0f, 1e-5f);
            EXPECT_NEAR(p.v, (p.z - 28.0f) / 2.0f, 1e-5f);
        }
    // The clamped columns repeat the edge column.
    EXPECT_EQ(v[d.grid_width - 1].x, 31);
    EXPECT_EQ(v[d.grid_width - 2].x, 31);
    d.vertex_buffer->Unlock();
    // A skewed quadrilateral: its corners get their own coordinates.
    tex_decal_c skew(nullptr, 1);
    // This record is never added to a section, so the test has to own it.
    std::unique_ptr<servlib::storage_folder_c> f(decal_folder(0, {{0, 0}, {1, 4}, {7, 6}, {5, 1}}));
    ASSERT_TRUE(skew.load(f.get(), 0));
    ASSERT_TRUE(skew.layout());
    // The four corners come first, then the middle of two opposite sides: (4, 5) lies halfway from
    // P1 to P2, so u is 0.5 and v stays 1.
    const struct {
        double x, z;
        float u, v;
    } corners[] = {{0, 0, 0, 0}, {1, 4, 0, 1}, {7, 6, 1, 1}, {5, 1, 1, 0}, {4, 5, 0.5f, 1}, {2.5, 0.5, 0.5f, 0}};
    for (const auto& c : corners) {
        float u = 0, v = 0;
        skew.uv_at(c.x, c.z, &u, &v);
        EXPECT_NEAR(u, c.u, 1e-5f) << c.x << "," << c.z;
        EXPECT_NEAR(v, c.v, 1e-5f) << c.x << "," << c.z;
    }
}

TEST_F(DecalsTest, SlopedGroundNormals) {
    // Height rising 1 a unit along x: the normal leans against the slope.
    for (std::int32_t row = 0; row < 2; ++row)
        for (std::int32_t column = 0; column < 2; ++column)
            for (std::int32_t i = 0; i < 256; ++i)
                location.landscape().tile(column, row)->cells[i].height = static_cast<float>(column * 16 + i % 16);
    load({decal_folder(0, decal_rect(4.0f, 4.0f, 6.0f, 6.0f))});
    decals->activate();
    tex_decal_c& d = *decals->decal(0);
    const decal_vertex_s* v = vertices(d);
    // Row 1, column 1 is an inner point, so all four of its neighbours are real heights and the
    // slope is the same on every side.
    const decal_vertex_s& p = v[d.grid_width + 1];
    EXPECT_EQ(p.height, static_cast<std::int16_t>(p.x * 16));
    // (-1, 1, 0) / sqrt 2.
    EXPECT_EQ(p.normal, pack_normal_color(-0.70710678f, 0.70710678f, 0.0f));
    d.vertex_buffer->Unlock();
}

// Every vertex of decals over rough ground (flat patches, steps, slopes,
// the landscape's edges) against its normal worked out from the four edges
// to its neighbours, and its coordinates against the decal's own mapping:
// bit for bit.
TEST_F(DecalsTest, RoughGroundNormalsFollowTheirFourEdges) {
    for (std::int32_t row = 0; row < 2; ++row)
        for (std::int32_t column = 0; column < 2; ++column)
            for (std::int32_t i = 0; i < 256; ++i) {
                const std::int32_t x = column * 16 + i % 16, z = row * 16 + i / 16;
                // A fixed mix of the coordinates gives ground that looks random but is the same in
                // every run. The product is unsigned, so its overflow wraps as defined.
                const std::uint32_t mix = static_cast<std::uint32_t>(x * 7919 + z * 104729) * 2654435761u;
                // A quarter of the cells share their height with the cell before.
                const float h = (mix >> 30) == 0 ? 1000.0f : 990.0f + static_cast<float>((mix >> 20) % 64) * 0.37f;
                location.landscape().tile(column, row)->cells[i].height = h;
                // About one cell in five gets an added height, so the vertices must take both
                // parts of the height into account.
                location.landscape().tile(column, row)->cells[i].added = (mix >> 12) % 5 == 0 ? 2.5f : 0.0f;
            }
    // The four decals cover different cases: one across both tile borders at 16, one at the
    // landscape's origin, one at its far edge and one skewed.
    load({decal_folder(0, decal_rect(10.0f, 12.0f, 19.0f, 21.0f)), decal_folder(1, decal_rect(0.0f, 0.0f, 3.0f, 2.0f)),
          decal_folder(2, decal_rect(27.5f, 26.0f, 31.0f, 31.0f)),
          decal_folder(3, {{3, 3}, {4, 10}, {12, 11}, {10, 4}})});
    decals->activate();
    ASSERT_EQ(decals->count(), 4u);
    for (std::size_t k = 0; k < 4; ++k) expect_vertices_follow_ground(k);
}

// The ground the decals lie on is kept between activations: every way the
// heights change under (or next to) a decal's grid is seen at the next
// activation, against the vertices worked out from the tiles' cells.
TEST_F(DecalsTest, VerticesFollowHeightsChangedBetweenActivations) {
    // The same mix without the flat patches, so that a changed height is likely to differ from
    // what stood there before.
    const auto rough = [](std::int32_t x, std::int32_t z) {
        const std::uint32_t mix = static_cast<std::uint32_t>(x * 7919 + z * 104729) * 2654435761u;
        return 990.0f + static_cast<float>((mix >> 20) % 64) * 0.37f;
    };
    // Lists the values tile by tile, 256 to a tile with x running fastest, the order in which the
    // record stores them. Going through the whole landscape row by row would put heights in the
    // wrong tiles.
    const auto ldata = [](std::int32_t sx, std::int32_t sy, auto value) {
        std::vector<float> v;
        for (std::int32_t ty = 0; ty < sy; ++ty)
            for (std::int32_t tx = 0; tx < sx; ++tx)
                for (std::int32_t i = 0; i < 256; ++i) v.push_back(value(tx * 16 + i % 16, ty * 16 + i / 16));
        return v;
    };
    location_landscape_c& land = location.landscape();
    for (std::int32_t row = 0; row < 2; ++row)
        for (std::int32_t column = 0; column < 2; ++column)
            for (std::int32_t i = 0; i < 256; ++i)
                land.tile(column, row)->cells[i].height = rough(column * 16 + i % 16, row * 16 + i / 16);
    // A way of changing the ground or a decal, with a name that appears in the trace when its
    // check fails.
    struct change_s {
        const char* what;
        std::function<void()> change;
    };
    const change_s changes[] = {
        {"nothing", [] {}},
        {"one height inside a grid", [&] { land.tile(0, 0)->cells[12 * 16 + 11].height += 3.0f; }},
        {"a decal moved and skewed",
         [&] {
             // Here the ground stays as it is and the decal moves over it, so its grid and
             // coordinates have to be worked out again.
             tex_decal_c& d = *decals->decal(4);
             for (int i = 0; i < 4; ++i) d.corners[i] -= 2.5;
             d.corners[5] += 1.25;
         }},
        {"one added height inside a grid", [&] { land.tile(1, 1)->cells[2 * 16 + 2].added = -1.5f; }},
        // (16, 5) lies in no grid: its west neighbour's normal changes.
        {"a height beside a grid", [&] { land.tile(1, 0)->cells[5 * 16 + 0].height = 1010.0f; }},
        {"a tile's border row and column",
         [&] {
             tile_object_s* t = land.tile(0, 1);
             // Cells 0 to 15 are the tile's first row, and cells i x 16 + 15 its last column.
             // Vertices across the border use these heights in their normals, so they change as
             // well.
             for (std::int32_t i = 0; i < 16; ++i) {
                 t->cells[static_cast<std::size_t>(i)].height -= 2.0f;
                 t->cells[static_cast<std::size_t>(i * 16 + 15)].added += 0.75f;
             }
         }},
        {"heights read again",
         [&] {
             servlib::storage_folder_c record("location_landscape_c");
             record.add(new servlib::storage_int_c("lsizex", 2));
             record.add(new servlib::storage_int_c("lsizey", 2));
             // Swapping x and z gives heights that differ from the present ones in most places but
             // stay in the same range.
             const std::vector<float> h = ldata(2, 2, [&](std::int32_t x, std::int32_t z) { return rough(z, x); });
             // An added height of 0.5 on every third column gives the next reading, which brings
             // none, something to differ from.
             const std::vector<float> a = ldata(2, 2, [](std::int32_t x, std::int32_t) { return x % 3 == 0 ? 0.5f : 0.0f; });
             record.add(new servlib::storage_file_c("ldata", h.data(), static_cast<std::uint32_t>(h.size() * 4)));
             record.add(new servlib::storage_file_c("addheight", a.data(), static_cast<std::uint32_t>(a.size() * 4)));
             land.serialize(record, 0, -1);
         }},
        {"added heights left out",
         [&] {
             servlib::storage_folder_c record("location_landscape_c");
             record.add(new servlib::storage_int_c("lsizex", 2));
             record.add(new servlib::storage_int_c("lsizey", 2));
             // The record holds plain heights and no "addheight", right after a reading that had
             // both.
             const std::vector<float> h = ldata(2, 2, rough);
             record.add(new servlib::storage_file_c("ldata", h.data(), static_cast<std::uint32_t>(h.size() * 4)));
             land.serialize(record, 0, -1);
         }},
        {"a tile reset", [&] { land.tile(1, 0)->reset(); }},
        {"a tile removed", [&] { land.remove_tile(0, 1); }},
        {"the landscape grown", [&] { land.resize(3, 2); }},
        {"the landscape shrunk", [&] { land.resize(2, 2); }},
        {"heights read as absent",
         [&] {
             servlib::storage_folder_c record("location_landscape_c");
             record.add(new servlib::storage_int_c("lsizex", 2));
             record.add(new servlib::storage_int_c("lsizey", 2));
             land.serialize(record, 0, -1);
         }},
    };
    load({decal_folder(0, decal_rect(10.0f, 12.0f, 19.0f, 21.0f)), decal_folder(1, decal_rect(0.0f, 0.0f, 3.0f, 2.0f)),
          decal_folder(2, decal_rect(27.5f, 26.0f, 31.0f, 31.0f)), decal_folder(3, {{3, 3}, {4, 10}, {12, 11}, {10, 4}}),
          decal_folder(4, decal_rect(17.0f, 1.0f, 30.0f, 13.0f))});
    // A first activation before the loop gives the manager ground to keep, so that even the first
    // change meets data from an earlier build.
    decals->activate();
    ASSERT_EQ(decals->count(), 5u);
    // The changes build on each other: shrinking the landscape needs the step that grew it. Their
    // order therefore matters when one is added.
    for (const change_s& c : changes) {
        SCOPED_TRACE(c.what);
        // The decals are taken down before the change and put up after it, so nothing but the new
        // activation can bring the vertices up to date.
        decals->deactivate();
        c.change();
        decals->activate();
        // Every decal is checked after every change, which also catches a change that spoils a
        // decal it should have left alone.
        for (std::size_t k = 0; k < decals->count(); ++k) expect_vertices_follow_ground(k);
    }
}

TEST_F(DecalsTest, IncompleteDecalsAreSkippedWithAMessage) {
    auto* no_texture = decal_folder(1, decal_rect(1, 1, 2, 2), nullptr);
    auto* three = decal_folder(2, {{1, 1}, {2, 1}, {2, 2}});
    auto* no_value = decal_folder(3, decal_rect(1, 1, 2, 2));
    // Each record breaks one thing only, so each message can be traced to its cause.
    no_value->find_folder("REGION")->remove("P_2_Y");
    auto* endless = decal_folder(4, decal_rect(1, 1, 2, 2));
    // The infinite value takes the place of the good one already saved under this key.
    endless->find_folder("REGION")->put(new servlib::storage_float_c("P_1_X", INFINITY));
    auto* no_region = decal_folder(5, decal_rect(1, 1, 2, 2));
    no_region->remove("REGION");
    auto* good = decal_folder(7, decal_rect(1, 1, 2, 2), "moss.png");
    good->add(new servlib::storage_uint_c("UID", 40));
    good->add(new servlib::storage_int_c("ID", -3));
    good->add(new servlib::storage_uint_c("ATOM_UID", 9));
    // The count promises a thousand million decals while the folders end at index 7, with 0 and 6
    // missing. The gaps must be reported and passed over, and the good record behind them must
    // still be read.
    load({no_texture, three, no_value, endless, no_region, good}, 1000000000);
    ASSERT_EQ(decals->count(), 1u);
    // This texture is not registered anywhere, and the decal is kept all the same: loading takes
    // the name, and the lookup waits for activation.
    EXPECT_STREQ(decals->decal(0)->texture_name.c_str(), "moss.png");
    EXPECT_EQ(decals->decal(0)->uid, 40u);
    EXPECT_EQ(decals->decal(0)->id, -3);
    EXPECT_EQ(decals->decal(0)->atom_uid, 9u);
    // New numbers go on above the highest one read, so 40 leads to 41 and cannot be given out
    // twice.
    EXPECT_EQ(decals->next_uid(), 41u);
    for (const char* why : {"DECAL_0 skipped: no folder", "DECAL_1 skipped: no texture name",
                            "DECAL_2 skipped: fewer than four points", "DECAL_3 skipped: a point value is missing",
                            "DECAL_4 skipped: a corner is not finite", "DECAL_5 skipped: no region",
                            "DECAL_6 skipped: no folder"})
        EXPECT_TRUE(warned_with(why)) << why;
    // No "DECAL_COUNT": nothing read.
    decal_mgr_c other(&location.landscape());
    auto land = decals_section({decal_folder(0, decal_rect(1, 1, 2, 2))});
    land->find_folder("DECALS")->remove("DECAL_COUNT");
    other.load(*land);
    EXPECT_EQ(other.count(), 0u);
}

TEST_F(DecalsTest, MissingTexturesAndOversizedDecals) {
    // Records without a "UID" are numbered from 1 in reading order, which lets the checks below
    // tell which decal moved into which place.
    load({decal_folder(0, decal_rect(1, 1, 3, 3), "gone.png"), decal_folder(1, decal_rect(1, 1, 3, 3)),
          decal_folder(2, decal_rect(0, 0, 300, 300)), decal_folder(3, decal_rect(1, 1, 2, 2))});
    decals->activate();
    // The missing texture's decal is gone; the next took its place.
    ASSERT_EQ(decals->count(), 3u);
    EXPECT_EQ(decals->decal(0)->uid, 2u);
    EXPECT_NE(decals->decal(0)->flags & DECAL_TEXTURE_LOADED, 0u);
    // 300 x 300: past 65,536 vertices, refused before anything is made.
    EXPECT_EQ(decals->decal(1)->vertex_buffer, nullptr);
    EXPECT_TRUE(decals->decal(1)->fragments.empty());
    // The refusal concerns that decal alone; the one after it is built as usual.
    EXPECT_FALSE(decals->decal(2)->fragments.empty());
    EXPECT_TRUE(warned_with("Decal not found: gone.png"));
    EXPECT_TRUE(warned_with("is too large"));
}

TEST_F(DecalsTest, ReactivationKeepsOneFragmentPerTileInTheWorld) {
    // The world has to exist before activation, which is the moment the fragments are registered.
    make_world();
    load({decal_folder(0, decal_rect(13.5f, 13.5f, 17.5f, 17.5f))});
    decals->activate();
    // The decal lies over the corner at (16, 16), where all four tiles meet, so each gets a
    // fragment.
    EXPECT_EQ(decals->decal(0)->fragments.size(), 4u);
    EXPECT_EQ(fragments_in_world(), 4);
    for (decal_frag_object_c* f : decals->decal(0)->fragments) {
        EXPECT_TRUE(f->registered);
        EXPECT_EQ(f->refCount, 2);  // the decal's and the world's
    }
    decals->deactivate();
    EXPECT_EQ(fragments_in_world(), 0);
    decals->activate();
    decals->activate();  // built again while registered: the old ones leave
    EXPECT_EQ(fragments_in_world(), 4);
    decals.reset();  // the manager takes its fragments out
    // The world is still alive here, so an empty list shows that the manager did the removal, not
    // the world's own end.
    EXPECT_EQ(fragments_in_world(), 0);
}

TEST_F(DecalsTest, TheLandscapeReadsItsDecals) {
    location.flags |= LOCATION_NO_STREAMING;
    auto land = decals_section({decal_folder(0, decal_rect(1, 1, 2, 2))});
    land->add(new servlib::storage_int_c("lsizex", 2));
    land->add(new servlib::storage_int_c("lsizey", 2));
    // This goes through the landscape's own reading, which makes a manager of its own; the
    // fixture's manager is not involved.
    location.landscape().serialize(*land, 0, -1);
    ASSERT_NE(location.landscape().decals(), nullptr);
    EXPECT_EQ(location.landscape().decals()->count(), 1u);
    EXPECT_EQ(location.landscape().decals()->landscape(), &location.landscape());
}

TEST_F(DecalsTest, TheFragmentClassAndTheDecalDeclaration) {
    SceneObjectClass_c* fragments = SceneClassRegistry().GetClass("dfrg");
    EXPECT_EQ(fragments->GetFlags() & 0x3000u, 0x3000u);
    const platform::D3DVERTEXELEMENT9* e = kDecalVertexElements;
    // The first element spans x, height, z and w in one go, so height and z have no entries of
    // their own.
    const struct {
        std::uint16_t offset;
        std::uint8_t type, usage;
    } expected[] = {{0, platform::D3DDECLTYPE_SHORT4, platform::D3DDECLUSAGE_POSITION},
                    {8, platform::D3DDECLTYPE_D3DCOLOR, platform::D3DDECLUSAGE_NORMAL},
                    {12, platform::D3DDECLTYPE_FLOAT2, platform::D3DDECLUSAGE_TEXCOORD}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(e[static_cast<std::size_t>(i)].Stream, 0);
        EXPECT_EQ(e[static_cast<std::size_t>(i)].Offset, expected[i].offset);
        EXPECT_EQ(e[static_cast<std::size_t>(i)].Type, expected[i].type);
        EXPECT_EQ(e[static_cast<std::size_t>(i)].Usage, expected[i].usage);
    }
    // Stream 0xFF marks the end of a Direct3D declaration; without it the device would read on
    // past the table.
    EXPECT_EQ(e[3].Stream, 0xFF);
    // The fragments the decals make are of this class.
    load({decal_folder(0, decal_rect(1, 1, 2, 2))});
    decals->activate();
    ASSERT_FALSE(decals->decal(0)->fragments.empty());
    EXPECT_EQ(decals->decal(0)->fragments[0]->objectClass, fragments);
}

}  // namespace
