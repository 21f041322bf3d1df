/*
 * Checks how a location's sky is read from storage, chosen by time of day and drawn, and how the
 * light pass registers on a world event. The sky tests follow the order a caller needs: load fills
 * the entries and floats, create_meshes builds geometry for them, and draw picks entries for an
 * hour. Selection is also tested alone through the static choose, which needs no meshes or
 * storage. Drawing is judged from a recorded log of FX calls and from the opacity left on each
 * mesh, so FX state shared between tests is restored at the end.
 */
#include "game/location/sky_mesh.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/render/texture_quality.h"
#include "engine/qvt/world/devir_frame.h"
#include "game/location/location_light_pass.h"
#include "engine/servlib/storage/storage.h"
#include "game/core/daytime.h"
#include "tests/engine/qvt/scene/mesh_files_fixture.h"

namespace {

// Builds a base folder holding a "skymesh" subfolder with one string per pair. Names may repeat,
// and their order matters, since each "key" string becomes the next sky entry. Objects made with
// new are handed to add and not deleted here.
std::unique_ptr<servlib::storage_folder_c> sky_folder(const std::vector<std::pair<const char*, const char*>>& keys) {
    auto base = std::make_unique<servlib::storage_folder_c>("game_location_c");
    auto* sky = new servlib::storage_folder_c("skymesh");
    for (const auto& [name, text] : keys) sky->add(new servlib::storage_str_c(name, servlib::str_c(text)));
    base->add(sky);
    return base;
}

TEST(SkyMeshTest, ReadingEntriesAndFloats) {
    // The number ends at the first '/' and the mesh name at the next one, so "2.5/day.cms/extra"
    // gives 2.5 and "day.cms". The string named "other" yields no entry, which leaves three.
    auto base = sky_folder({{"key", "0/night.cms"}, {"other", "1/x.cms"}, {"key", "2.5/day.cms/extra"}, {"key", "plain"}});
    base->find_folder("skymesh")->add(new servlib::storage_folder_c("key"));  // a folder: ignored
    base->add(new servlib::storage_float_c("skyfogh", 4.0f));
    location_skymesh_c sky;
    // A value unlike the default, so the later check shows that load overwrites it.
    sky.skyoff = 7.0f;
    sky.load(*base);
    ASSERT_EQ(sky.entries().size(), 3u);
    EXPECT_EQ(sky.entries()[0].number, 0.0f);
    EXPECT_STREQ(sky.entries()[0].mesh_name.c_str(), "night.cms");
    EXPECT_EQ(sky.entries()[1].number, 2.5f);
    EXPECT_STREQ(sky.entries()[1].mesh_name.c_str(), "day.cms");
    // No '/': an entry without a mesh.
    EXPECT_EQ(sky.entries()[2].number, 0.0f);
    EXPECT_EQ(sky.entries()[2].mesh_name.length(), 0u);
    // Absent floats take their defaults.
    EXPECT_EQ(sky.skyoff, 1.4f);
    EXPECT_EQ(sky.skyfogo, -2.0f);
    EXPECT_EQ(sky.skyfogh, 4.0f);
    const platform::D3DXVECTOR4 fog = sky.fog_info();
    EXPECT_EQ(fog.x, 0.000001f);
    EXPECT_EQ(fog.y, 2.0f);
    // The reciprocal of skyfogh: 1 / 4 = 0.25.
    EXPECT_EQ(fog.z, 0.25f);
    EXPECT_EQ(fog.w, 1024.0f);

    // Without a "skymesh" folder nothing is read: the floats keep theirs.
    location_skymesh_c bare;
    bare.skyoff = 9.0f;
    servlib::storage_folder_c none("game_location_c");
    none.add(new servlib::storage_float_c("skyoff", 3.0f));
    // An integer with the folder's name does not count as the folder, so the skyoff of 3 beside it
    // must stay unread.
    none.add(new servlib::storage_int_c("skymesh", 1));
    bare.load(none);
    EXPECT_TRUE(bare.entries().empty());
    EXPECT_EQ(bare.skyoff, 9.0f);
}

// With two entries, 0 serves as night and 1 as day. Equal keys, or the pairs 0,1 and 1,2, draw one
// sky at full opacity. The changes 3,0 and 2,3 draw two, the incoming one first with weight t and
// the outgoing one with 1 - t: at t = 0.25, 3,0 gives day 0.25, then night 0.75. Key pairs that
// are not consecutive draw nothing, nor do zero or three entries.
TEST(SkyMeshTest, WhatIsDrawn) {
    struct case_s {
        std::size_t entries;
        std::int32_t a, b;
        std::vector<std::pair<std::int32_t, float>> drawn;
    } cases[] = {
        {0, 3, 3, {}},
        {3, 1, 1, {}},
        {1, 2, 3, {{0, 1.0f}}},
        {2, 3, 3, {{0, 1.0f}}},
        {2, 3, 0, {{1, 0.25f}, {0, 0.75f}}},
        {2, 0, 0, {{1, 1.0f}}},
        {2, 0, 1, {{1, 1.0f}}},
        {2, 1, 1, {{1, 1.0f}}},
        {2, 1, 2, {{1, 1.0f}}},
        {2, 2, 2, {{1, 1.0f}}},
        {2, 2, 3, {{0, 0.25f}, {1, 0.75f}}},
        {2, 0, 2, {}},
        {2, 3, 1, {}},
        {2, 1, 0, {}},
    };
    for (const case_s& c : cases) {
        sky_draw_s out[2];
        const std::int32_t n = location_skymesh_c::choose(c.entries, c.a, c.b, 0.25f, out);
        // Must stop the test on a mismatch, because n then indexes c.drawn.
        ASSERT_EQ(n, static_cast<std::int32_t>(c.drawn.size())) << c.entries << ": " << c.a << "," << c.b;
        for (std::int32_t i = 0; i < n; ++i) {
            EXPECT_EQ(out[i].entry, c.drawn[static_cast<std::size_t>(i)].first) << c.a << "," << c.b;
            EXPECT_FLOAT_EQ(out[i].opacity, c.drawn[static_cast<std::size_t>(i)].second) << c.a << "," << c.b;
        }
    }
    // 6:00 with the default phases: keys 3 and 0 half-way; the day sky at
    // 0.5 over the night sky at 0.5.
    std::int32_t a = 0, b = 0;
    float t = 0.0f;
    get_daytime_blend(scene_light_keys_s{}, 6.0f, &a, &b, &t);
    sky_draw_s out[2];
    ASSERT_EQ(location_skymesh_c::choose(2, a, b, t, out), 2);
    EXPECT_EQ(out[0].entry, 1);
    EXPECT_EQ(out[0].opacity, 0.5f);
    EXPECT_EQ(out[1].entry, 0);
    EXPECT_EQ(out[1].opacity, 0.5f);
}

class SkyMeshFilesTest : public scene_test::MeshFilesTest {};

TEST_F(SkyMeshFilesTest, MeshesAreMadeForNamedEntries) {
    Write("dome.cms",
          "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nusemtl a\nf 1 2 3\nf 1 3 4\n");
    Start();
    // One entry for each outcome: a file that exists, a file never written, and a string without a
    // mesh name. The last two must leave a null mesh without disturbing the first.
    auto base = sky_folder({{"key", "0/dome.cms"}, {"key", "1/missing.cms"}, {"key", "nothing"}});
    {
        location_skymesh_c sky;
        sky.load(*base);
        sky.create_meshes();
        ASSERT_NE(sky.entries()[0].mesh, nullptr);
        EXPECT_EQ(sky.entries()[1].mesh, nullptr);
        EXPECT_EQ(sky.entries()[2].mesh, nullptr);
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(sky.entries()[0].mesh->GetPaletteEntry(0)->f[i], identity.f[i]);
        // The load class is cleared again after the meshes.
        EXPECT_EQ(RenderPendingLoadQualityClass(), -1);
        sky.create_meshes();  // again: the mesh made stays
    }  // the sky releases its meshes
}


// Which meshes a time of day draws, in order, each with its fog parameter,
// around the camera; the caller's view keeps only its rotation and the sky's
// height, and the FX view and projection are put back.
TEST_F(SkyMeshFilesTest, DrawingFollowsTheTimeOfDay) {
    Write("night.cms", "v 0 0 0\nv 1 0 0\nv 1 1 0\nusemtl nightmat\nf 1 2 3\n");
    Write("day.cms", "v 0 0 0\nv 1 0 0\nv 1 1 0\nusemtl daymat\nf 1 2 3\n");
    Start();
    auto base = sky_folder({{"key", "0/night.cms"}, {"key", "1/day.cms"}});
    base->add(new servlib::storage_float_c("skyoff", 3.0f));
    base->add(new servlib::storage_float_c("skyfogh", 2.0f));
    location_skymesh_c sky;
    sky.load(*base);
    sky.create_meshes();
    ASSERT_NE(sky.entries()[0].mesh, nullptr);
    ASSERT_NE(sky.entries()[1].mesh, nullptr);
    sky.camera[0] = 10.0f;
    sky.camera[1] = 20.0f;
    sky.camera[2] = 30.0f;

    D3DXMATRIX saved_view, saved_projection;
    D3DXMatrixTranslation(&saved_view, 1.0f, 2.0f, 3.0f);
    D3DXMatrixScaling(&saved_projection, 2.0f, 2.0f, 1.0f);

    struct case_s {
        float hour;
        std::vector<std::string> drawn;  // materials whose fog was set, in order
        float day_alpha, night_alpha;    // the meshes' opacity afterwards (-1: untouched)
    } cases[] = {
        {6.0f, {"daymat", "nightmat"}, 0.5f, 0.5f},  // dawn: half and half
        {12.0f, {"daymat"}, 1.0f, -1.0f},
        {2.0f, {"nightmat"}, -1.0f, 1.0f},
    };
    FXSetCallRecording(true);
    for (const case_s& c : cases) {
        sky.entries()[0].mesh->SetAlpha(0.25f);
        sky.entries()[1].mesh->SetAlpha(0.25f);
        FXSetViewMatrix(&saved_view);
        FXSetProjectionMatrix(&saved_projection);
        D3DXMATRIX view, projection;
        D3DXMatrixTranslation(&view, 5.0f, 6.0f, 7.0f);
        // Marks the rotation part, so the check after draw can tell it from the translation, which
        // is replaced.
        view._12 = 0.5f;
        D3DXMatrixScaling(&projection, 3.0f, 3.0f, 1.0f);
        // Drops what earlier cases logged, so the materials counted below come from this draw
        // alone.
        FXCallLog().clear();

        sky.draw(c.hour, view, projection);

        std::vector<std::string> fogged;
        std::size_t lighting = 0;
        for (const std::string& line : FXCallLog()) {
            if (line.rfind("FXSetLighting(0 -1 0, 1)", 0) == 0) ++lighting;
            if (line.rfind("SetParamFloat4(", 0) != 0) continue;
            EXPECT_NE(line.find(", fogInfo, 1e-06 0 0.5 1024)"), std::string::npos) << line;
            // 15 is the length of "SetParamFloat4(", so this cuts out the material name up to the
            // first comma.
            fogged.push_back(line.substr(15, line.find(',') - 15));
        }
        EXPECT_EQ(fogged, c.drawn) << c.hour;
        // Each mesh has a single material, so lighting calls and fogged materials both equal the
        // number of meshes drawn.
        EXPECT_EQ(lighting, c.drawn.size()) << c.hour;
        // The view: its rotation kept, its translation the sky's offset.
        EXPECT_EQ(view._12, 0.5f);
        EXPECT_EQ(view._41, 0.0f);
        EXPECT_EQ(view._42, 3.0f);
        EXPECT_EQ(view._43, 0.0f);
        EXPECT_EQ(FXGetViewMatrix()->_41, 1.0f);
        EXPECT_EQ(FXGetProjectionMatrix()->_11, 2.0f);
        // Converts opacity to a rounded 0-255 value. A negative input means the mesh was not drawn
        // and still has the 0.25 set before the draw: 0.25 * 255 + 0.5 truncates to 64.
        const auto alpha_of = [](float a) { return a < 0.0f ? 64u : static_cast<std::uint32_t>(a * 255.0f + 0.5f); };
        EXPECT_NEAR(sky.entries()[1].mesh->GetInstanceAlpha(), alpha_of(c.day_alpha), 1.0) << c.hour;
        EXPECT_NEAR(sky.entries()[0].mesh->GetInstanceAlpha(), alpha_of(c.night_alpha), 1.0) << c.hour;
    }
    FXSetCallRecording(false);
    FXSetViewMatrix(nullptr);
    FXSetProjectionMatrix(nullptr);
    FXCallLog().clear();
}

// The light pass sits alone on the world's drawing event; without a core it
// draws nothing.
TEST(LocationLightPassTest, TheWorldEventHoldsThePassOnce) {
    DevirOnWater().ReleaseList();
    // Static, so the lambda can count without a capture.
    static int other_calls = 0;
    DevirOnWater().Add([] { ++other_calls; });
    // Enabling replaces the whole list rather than appending: the counting callback is gone and a
    // second call still leaves one element.
    qx::setLocationLightPass(true);
    qx::setLocationLightPass(true);
    EXPECT_EQ(DevirOnWater().size(), 1u);
    DevirOnWater().Call();  // no core: nothing to draw, nothing else called
    EXPECT_EQ(other_calls, 0);
    qx::setLocationLightPass(false);
    EXPECT_TRUE(DevirOnWater().empty());
}

}  // namespace
