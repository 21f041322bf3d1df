// The water module on the null device with a data folder made by the test:
// which textures a new parameter block loads, when the shore waves are
// rebuilt, the water-changed flag, the kind table and the per-tile kinds,
// the quality levels, the "Water" block and the module's start and end.
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/render_acquire.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/render_shaders.h"
#include "engine/qvt/scene/scene_object.h"
#include "engine/qvt/world/devir_world.h"
#include "engine/qvt/world/devir_frame.h"
#include "engine/qvt/world/devir_light.h"
#include "engine/qvt/world/water.h"
#include "engine/qvt/world/water_heights.h"
#include "engine/qvt/world/water_object.h"
#include "engine/qvt/world/water_surface.h"
#include "engine/qvt/scene/scene_light.h"
#include "engine/hw3d/render_object.h"
#include "tests/engine/qvt/render/render_test_support.h"
#include "tests/engine/qvt/world/water_fixture.h"
#include "tests/platform/d3d9/dds_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace platform;
namespace null = platform::d3d9null;

namespace water_test {

// The hook installed in SetUp is a lambda without captures, so it needs a list it can reach from
// anywhere. The list outlives each test, which is why SetUp clears it.
std::vector<float>& ShoreBuilds() {
    static std::vector<float> builds;
    return builds;
}

class WaterTest : public render_test::RenderTest {
protected:
    // The order matters: the data root is set before the file module starts, and the device runs
    // before any water is made. Each test begins with an empty class registry except for the land
    // class, a world of 4 x 3 tiles and a shore wave hook that only records the level it is called
    // with.
    void SetUp() override {
        RenderTest::SetUp();
        std::string pattern = testing::TempDir() + "water_XXXXXX";
        // mkdtemp writes the final name over the six X, so it needs the string's own writable
        // buffer. The path is copied to root_ only afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        FileSetDataRoot(root_.c_str());
        ASSERT_TRUE(ModuleFile_c::Instance()->Initialize());
        ASSERT_TRUE(start(0, 0, true));
        SceneClassRegistry().DeleteAll();
        new DevirObjectClass_LandObject_c();
        UseWorld(4, 3);
        ShoreBuilds().clear();
        WaterGetBuildHooks().buildShoreWaves = [](float level) { ShoreBuilds().push_back(level); };
    }
    // The water is shut down first, while the device, the world and the files are still there, and
    // the folder is deleted last. Some tests have already called WaterShutdown themselves, so it
    // has to bear a second call.
    void TearDown() override {
        WaterShutdown();
        // The hooks are global. Left in place, they would still be called by whatever uses the
        // water after this test.
        WaterGetBuildHooks() = WaterBuildHooks_t{};
        DevirWorld_c::SetCurrent(nullptr);
        SceneClassRegistry().DeleteAll();
        RenderTest::TearDown();
        ModuleFile_c::Instance()->Shutdown();
        std::filesystem::remove_all(root_);
    }
    void Texture(const std::string& name) { water_fixture::AddTexture(root_, name); }
    static void UseWorld(std::int32_t x, std::int32_t z) {
        auto* world = new DevirWorld_c(x, z);
        DevirWorld_c::SetCurrent(world);
        world->ReleaseRef();  // the current world's reference holds it
    }
    // The number of textures created so far in the call log. Tests compare two readings, since a
    // single one also holds what was made earlier.
    static int TexturesMade() { return null::count_calls("CreateTexture"); }
    // A block as a location fills it: names in mixed case.
    static WaterParams_t Block() {
        WaterParams_t p;
        p.fWaterLevel = 12.5f;
        for (auto& foam : p.sMapFoam) WaterCopyName(foam, "Water_Foam01.DDS");
        WaterCopyName(p.sMapCube, "Water_Cube_Sky.dds");
        WaterCopyName(p.sMapBump, "Bump.DDS");
        return p;
    }

    std::string root_;
};

TEST_F(WaterTest, TheSameBlockTwiceLoadsAndRebuildsNothing) {
    Texture("water_foam01.dds");
    Texture("water_cube_sky.dds");
    Texture("bump.dds");
    WaterParams_t first = Block();
    WaterSetParams(&first, true, false);
    // The caller's own block is changed too: the names in it are lower case after the call, as
    // they are in the stored copy.
    EXPECT_STREQ(first.sMapCube, "water_cube_sky.dds");
    EXPECT_STREQ(WaterGetParams()->sMapFoam[2], "water_foam01.dds");
    EXPECT_STREQ(WaterGetParams()->sMapBump, "bump.dds");
    EXPECT_NE(WaterGetTextures().cube, nullptr);
    EXPECT_NE(WaterGetTextures().bump, nullptr);
    EXPECT_NE(WaterGetTextures().foam[1], nullptr);
    // One rebuild, called with the block's level. The start table then has 4 * 3 = 12 entries, one
    // for each tile of the world.
    EXPECT_EQ(ShoreBuilds(), std::vector<float>{12.5f});
    EXPECT_EQ(WaterShoreWaveStarts().size(), 12u);

    const int made = TexturesMade();
    // A fresh block brings the mixed case names back. They must count as equal to the stored lower
    // case ones, or each location would load its textures anew.
    WaterParams_t again = Block();
    WaterSetParams(&again, false, false);
    EXPECT_EQ(TexturesMade(), made);
    EXPECT_EQ(ShoreBuilds().size(), 1u);
    EXPECT_FALSE(WaterIsChanged());
    EXPECT_STREQ(again.sMapBump, "bump.dds");

    // The second argument forces the shore waves to be rebuilt even when no value differs. It does
    // not force the textures.
    WaterSetParams(&again, true, false);
    EXPECT_EQ(ShoreBuilds().size(), 2u);
    EXPECT_EQ(TexturesMade(), made);
}

TEST_F(WaterTest, TheLevelMarksTheWaterChangedOnlyWithCubeAndFallback) {
    WaterParams_t p = Block();
    // No texture file exists yet, so the cube stays empty. The call also stores level 12.5, and
    // the recorded build is cleared so that the change to 20 is counted alone.
    WaterSetParams(&p, false, false);
    ShoreBuilds().clear();
    p.fWaterLevel = 20.0f;
    WaterSetParams(&p, false, false);  // no cube file, no target
    EXPECT_EQ(ShoreBuilds(), std::vector<float>{20.0f});
    EXPECT_FALSE(WaterIsChanged());

    Texture("water_cube_sky.dds");
    // The start makes the fallback target, the second thing besides the cube that the changed flag
    // needs.
    WaterInit();
    WaterParams_t other = Block();
    // The first cube name has already failed and would not be tried again, so the cube can only
    // load under another name.
    WaterCopyName(other.sMapCube, "other_cube.dds");
    Texture("other_cube.dds");
    other.fWaterLevel = 20.0f;
    WaterSetParams(&other, false, false);
    EXPECT_FALSE(WaterIsChanged());  // the level stayed
    EXPECT_TRUE(WaterIsReady());
    // From 20 to 21 with cube and fallback both present raises the flag. It stays up until
    // WaterClearChanged takes it down.
    other.fWaterLevel = 21.0f;
    WaterSetParams(&other, false, false);
    EXPECT_TRUE(WaterIsChanged());
    WaterClearChanged();
    EXPECT_FALSE(WaterIsChanged());
}

TEST_F(WaterTest, AFailedFoamIsRetriedAFailedCubeOnlyUnderANewName) {
    WaterParams_t p = Block();
    WaterSetParams(&p, false, false);
    EXPECT_EQ(WaterGetTextures().foam[0], nullptr);
    EXPECT_EQ(WaterGetTextures().cube, nullptr);
    // The files appear only after the first attempt has failed, so the next call shows which
    // textures are tried again under an unchanged name.
    Texture("water_foam01.dds");
    Texture("water_cube_sky.dds");
    Texture("bump.dds");
    WaterParams_t same = Block();
    WaterSetParams(&same, false, false);
    // All three foam layers load now, while cube and bump stay empty: for those two a failed name
    // is remembered as the current one.
    for (RenderTextureObject_c* foam : WaterGetTextures().foam) EXPECT_NE(foam, nullptr);
    EXPECT_EQ(WaterGetTextures().cube, nullptr);
    EXPECT_EQ(WaterGetTextures().bump, nullptr);
    WaterParams_t renamed = Block();
    // Lower case makes this the name that failed before, so it is no change and the cube is not
    // loaded, although its file exists by now.
    WaterCopyName(renamed.sMapCube, "WATER_cube_sky.dds");  // same name in another case
    WaterSetParams(&renamed, false, false);
    EXPECT_EQ(WaterGetTextures().cube, nullptr);
    Texture("cube2.dds");
    WaterCopyName(renamed.sMapCube, "Cube2.dds");
    WaterSetParams(&renamed, false, false);
    EXPECT_NE(WaterGetTextures().cube, nullptr);
}

TEST_F(WaterTest, ValuesTheShoreWavesDependOnRebuildThem) {
    // One change to a block and whether it must rebuild the shore waves; the text names the case
    // when a check fails.
    struct Case {
        const char* what;
        void (*change)(WaterParams_t&);
        bool rebuilds;
    };
    // The speeds are compared with a tolerance: a step of 0.000005 passes as equal, one of 0.0001
    // does not, in either direction. Tint and foam speed leave the waves alone, while the level
    // and the other foam values listed here rebuild them.
    const Case cases[] = {
        {"nothing", [](WaterParams_t&) {}, false},
        {"speed x by half of 0.00001", [](WaterParams_t& p) { p.vTextureSpeed[0] += 0.000005f; }, false},
        {"speed y by 0.0001", [](WaterParams_t& p) { p.vTextureSpeed[1] += 0.0001f; }, true},
        {"speed x by 0.0001", [](WaterParams_t& p) { p.vTextureSpeed[0] -= 0.0001f; }, true},
        {"tint", [](WaterParams_t& p) { p.vTint[0] = 0.9f; }, false},
        {"foam speed", [](WaterParams_t& p) { p.fFoamVSpeed[1] = 9.0f; }, false},
        {"level", [](WaterParams_t& p) { p.fWaterLevel += 1.0f; }, true},
        {"foam scale", [](WaterParams_t& p) { p.fFoamVScale = 4.0f; }, true},
        {"threshold", [](WaterParams_t& p) { p.fFoamThresh = 0.3f; }, true},
        {"opacity", [](WaterParams_t& p) { p.fFoamOpacity = 0.3f; }, true},
        {"bias", [](WaterParams_t& p) { p.fFoamBias = 0.3f; }, true},
        {"margin", [](WaterParams_t& p) { p.fFoamMargin = 0.3f; }, true},
        {"width of layer 2", [](WaterParams_t& p) { p.fFoamWidth[2] = 0.5f; }, true},
        {"jitter of layer 1", [](WaterParams_t& p) { p.fFoamJitter[1] = 0.5f; }, true},
    };
    for (const Case& c : cases) {
        WaterParams_t p = Block();
        p.vTextureSpeed[0] = 0.25f;
        p.vTextureSpeed[1] = -0.5f;
        // Stores the unchanged block first and forgets the build this causes. The single call
        // after the change is then the only one counted, whatever the case before left behind.
        WaterSetParams(&p, true, false);
        ShoreBuilds().clear();
        c.change(p);
        WaterSetParams(&p, false, false);
        EXPECT_EQ(ShoreBuilds().size(), c.rebuilds ? 1u : 0u) << c.what;
    }
    // A world that grew past the shore arrays rebuilds them.
    WaterParams_t p = Block();
    WaterSetParams(&p, false, false);
    ShoreBuilds().clear();
    // The same block with a larger world: 5 * 3 = 15 tiles no longer fit arrays made for 12, so
    // they are built again although no parameter changed.
    UseWorld(5, 3);
    WaterSetParams(&p, false, false);
    EXPECT_EQ(ShoreBuilds().size(), 1u);
    EXPECT_EQ(WaterShoreWaveCounts().size(), 15u);
}

TEST_F(WaterTest, KindsAndTileKindsLiveUntilTheNextBlock) {
    Texture("kind_cube.dds");
    WaterParams_t p = Block();
    WaterSetParams(&p, false, false);
    WaterParams_t kind = Block();
    WaterCopyName(kind.sMapCube, "kind_cube.dds");
    kind.fWaterLevel = 3.0f;
    // The return value is the index of the new kind, counted from 0. An equal block is not merged
    // with the first one but gets an index of its own.
    EXPECT_EQ(WaterAddKind(&kind), 0);
    EXPECT_EQ(WaterAddKind(&kind), 1);
    ASSERT_NE(WaterGetKindTextures(1), nullptr);
    // Entry 0 of a kind's textures is the cube and entry 1 the bump map. A missing bump file
    // leaves its entry null and does not keep the kind from being added.
    EXPECT_NE(WaterGetKindTextures(1)[0], nullptr);
    EXPECT_EQ(WaterGetKindTextures(1)[1], nullptr);  // no bump file
    EXPECT_EQ(WaterGetKind(0)->fWaterLevel, 3.0f);

    // Tile 11 is the last of the 4 * 3 tiles and kind 1 the last one added, so both upper limits
    // are used here.
    WaterSetTileKind(11, 1);
    WaterSetTileKind(0, 0);
    // Out of the table: tiles past 4 x 3, kinds not added.
    WaterSetTileKind(12, 0);
    WaterSetTileKind(-1, 0);
    WaterSetTileKind(5, 2);
    WaterSetTileKind(6, -2);
    // -1 stands for a tile without a kind. The four calls out of range must leave no trace,
    // neither by writing nor by changing the size of the table.
    std::vector<std::int32_t> expected(12, -1);
    expected[0] = 0;
    expected[11] = 1;
    EXPECT_EQ(WaterTileKinds(), expected);

    // Even a block equal to the current one drops the kinds and sets every tile back to -1. Kinds
    // therefore have to be added after the block they belong to.
    WaterSetParams(&p, false, false);
    EXPECT_EQ(WaterKindCount(), 0);
    EXPECT_EQ(WaterGetKindTextures(0), nullptr);
    EXPECT_EQ(WaterTileKinds(), std::vector<std::int32_t>(12, -1));
}

TEST_F(WaterTest, QualityIsOneOrTwo) {
    const std::pair<int, int> cases[] = {{1, 1}, {2, 2}, {5, 1}, {0, 1}, {-2, 1}, {3, 1}};
    for (auto [level, expected] : cases) {
        // Starting from 2 shows that a level out of range really sets 1 and does not just leave
        // the old value in place.
        WaterSetQuality(2);
        WaterSetQuality(level);
        EXPECT_EQ(WaterGetQuality(), expected) << level;
    }
}

TEST_F(WaterTest, TheWaterBlockRoundTripsAndResetsWhatItDoesNotHold) {
    WaterParams_t p = Block();
    // These values fall into two groups. Jitter, refraction and the swash fields come back from
    // the block; the texture rotation, the second bump map, the environment maps, the water
    // direction and the bump scale are not in it and return to their defaults.
    p.fTextureRot = 0.7f;
    p.vTextureScale[0] = 2.0f;
    p.vTextureSpeed[1] = 0.125f;
    p.vTint[3] = 0.25f;
    p.bRefraction = 0;
    p.fFoamJitter[2] = 4.5f;
    p.fSwashInterim = 7.25;
    p.fSwashInterim_Deviation = 1.5f;
    WaterCopyName(p.sSwashEffect, "swash");
    WaterCopyName(p.sMapBump2, "bump2.dds");
    WaterCopyName(p.sEnvMap_0, "night.dds");
    WaterCopyName(p.sEnvMap_1, "day.dds");
    p.vWaterDir[0] = 0.5f;
    p.vBumpScale[1] = 0.9f;
    WaterSetParams(&p, false, false);
    // 256 samples for each of the 12 tiles, the first being 5 and the rest 0. They are set so that
    // the check after reading can show that no surface heights remain.
    const std::int16_t samples[12 * 256] = {5};
    WaterSetSurfaceHeights(samples);

    auto write = [&](const std::string& name) {
        const std::string path = root_ + "/" + name;
        {
            Writeable_c out(path.c_str(), 1);
            WaterSerialize(out);
            EXPECT_FALSE(out.HasError());
        }
        std::ifstream in(path, std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    };
    const std::vector<std::uint8_t> bytes = write("first.bin");
    // Four bytes of label and 1669 bytes of data. A field added to the block or taken out of it
    // changes this size and with it the stored format.
    ASSERT_EQ(bytes.size(), 4u + 1669u);
    std::uint32_t label = 0;
    std::memcpy(&label, bytes.data(), 4);
    EXPECT_EQ(label, Serializeable_c::LabelHash("Water"));

    // Puts the values that differ from the defaults back in place just before reading. The checks
    // below can then tell a field that was reset from one that was never touched.
    WaterSetParams(&p, false, false);
    Readable_c in(bytes.data(), static_cast<std::uint32_t>(bytes.size()), "first.bin", 1);
    WaterSerialize(in);
    // Reading has to use up the block exactly, or whatever follows it in a larger file would be
    // read from the wrong place.
    EXPECT_EQ(in.Remaining(), 0u);
    const WaterParams_t& now = *WaterGetParams();
    const WaterParams_t defaults;
    EXPECT_EQ(now.fSwashInterim, 7.25);
    EXPECT_EQ(now.fFoamJitter[2], 4.5f);
    EXPECT_EQ(now.bRefraction, 0);
    EXPECT_STREQ(now.sSwashEffect, "swash");
    EXPECT_EQ(now.fTextureRot, defaults.fTextureRot);
    EXPECT_EQ(now.vWaterDir[0], defaults.vWaterDir[0]);
    EXPECT_EQ(now.vBumpScale[1], defaults.vBumpScale[1]);
    EXPECT_STREQ(now.sMapBump2, "");
    EXPECT_STREQ(now.sEnvMap_0, "");
    EXPECT_STREQ(now.sEnvMap_1, "");
    EXPECT_FALSE(WaterHasSurfaceHeights());
    // Writing what was just read gives the same bytes, which also covers the stored fields not
    // checked one by one above.
    EXPECT_EQ(write("second.bin"), bytes);

    // A block cut short changes nothing.
    WaterParams_t before = *WaterGetParams();
    // 100 of the 1673 bytes: the label is whole and the data breaks off. The current block must
    // stay as it was, not half overwritten.
    Readable_c cut(bytes.data(), 100, "cut.bin", 1);
    WaterSerialize(cut);
    EXPECT_EQ(std::memcmp(&before, WaterGetParams(), sizeof before), 0);
}

TEST_F(WaterTest, StartMakesItsObjectsInOrderAndShutdownReleasesThem) {
    Texture("fresnel_water_linear.dds");
    // These hooks write into the null device's call log, so their place among the device calls can
    // be read from one list.
    WaterGetBuildHooks().buildShoreWaves = [](float) { null::note("shore waves"); };
    WaterGetBuildHooks().buildSkirtBuffers = [](std::int32_t a, std::int32_t b) {
        null::note("skirt " + std::to_string(a) + " " + std::to_string(b));
    };
    const int managed = null::live_resources(D3DPOOL_MANAGED);
    const int defaults = null::live_resources(D3DPOOL_DEFAULT);
    // Emptied right before the start, so that the steps gathered below come from WaterInit alone.
    null::call_log().clear();
    WaterInit();
    // The calls that stand for each step, in the order they came.
    const std::pair<const char*, const char*> marks[] = {
        {"CreateTexture(2, 2, ", "fresnel"},
        {"CreateVertexBuffer(68640, 0x208, 0x112", "surface grid"},
        {"CreateVertexBuffer(80, ", "quad"},
        {"CreateTexture(512, 512, 1, 0x1, 22, 0)", "fallback"},
        {"shore waves", "shore waves"},
        {"CreateVertexDeclaration", "declaration"},
        {"skirt 50 50", "skirt"},
    };
    // A step is added each time a log line begins with its mark, so a call made twice shows up as
    // well as one out of order. 68640 is the surface grid, 33 * 65 vertices of 32 bytes; 80 is the
    // quad, 4 vertices of 20 bytes.
    std::vector<std::string> steps;
    for (const std::string& line : null::call_log())
        for (auto [prefix, step] : marks)
            if (line.rfind(prefix, 0) == 0) steps.push_back(step);
    EXPECT_EQ(steps, (std::vector<std::string>{"fresnel", "surface grid", "quad", "fallback", "shore waves",
                                               "declaration", "skirt"}));
    ASSERT_NE(WaterGetSurface(), nullptr);
    EXPECT_TRUE(WaterGetSurface()->DeviceReady());
    ASSERT_NE(WaterGetTextures().fresnel, nullptr);

    SceneObjectClass_c* cls = SceneClassRegistry().GetClass("water");
    // The start itself registers the class under this name; SetUp had emptied the registry and
    // added only the land class.
    EXPECT_NE(dynamic_cast<SceneObjectClass_Water_c*>(cls), nullptr);
    EXPECT_EQ(cls->GetFlags(), 2u);

    ASSERT_NE(WaterVertexDeclaration(), nullptr);
    const auto& elements = WaterVertexDeclaration()->elements();
    ASSERT_EQ(elements.size(), 7u);
    EXPECT_EQ(elements[3].Offset, 16);
    EXPECT_EQ(elements[3].UsageIndex, 1);
    // Element 5 is read from a second vertex stream as two 16-bit integers, so drawing with this
    // declaration needs a buffer bound to stream 1 as well.
    EXPECT_EQ(elements[5].Stream, 1);
    EXPECT_EQ(elements[5].Type, D3DDECLTYPE_SHORT2);

    ASSERT_NE(WaterQuadBuffer(), nullptr);
    float quad[20];
    ASSERT_EQ(WaterQuadBuffer()->m_pSystemCopy != nullptr || WaterQuadBuffer()->m_pBuffer != nullptr, true);
    // The quad's data may lie in the device buffer or in a system copy. The device buffer is read
    // when there is one, and the copy's 80 bytes otherwise.
    const std::vector<std::uint8_t> data = WaterQuadBuffer()->m_pBuffer != nullptr
                                               ? null::read_back(WaterQuadBuffer()->m_pBuffer)
                                               : std::vector<std::uint8_t>(WaterQuadBuffer()->m_pSystemCopy,
                                                                           WaterQuadBuffer()->m_pSystemCopy + 80);
    ASSERT_GE(data.size(), sizeof quad);
    std::memcpy(quad, data.data(), sizeof quad);
    // Half a texel of the 512 wide fallback target: 0.5 / 512 = 1 / 1024. Direct3D 9 puts pixel
    // centres on whole coordinates, so without this shift texels and pixels would not line up.
    const float d = 1.0f / 1024.0f;
    // Each vertex is x, y, z, u, v, in strip order: top left, top right, bottom left, bottom
    // right. v grows upward here, from d at the bottom to 1 + d at the top.
    const float expected[20] = {-1, 1, 0.5f, d, 1 + d, 1, 1, 0.5f, 1 + d, 1 + d,
                                -1, -1, 0.5f, d, d, 1, -1, 0.5f, 1 + d, d};
    for (int i = 0; i < 20; ++i) EXPECT_FLOAT_EQ(quad[i], expected[i]) << i;
    ASSERT_NE(WaterFallbackTarget(), nullptr);
    EXPECT_EQ(WaterFallbackTarget()->format(), D3DFMT_X8R8G8B8);

    // Gives the shutdown more to undo: a stored block with a level of 12.5 and an extra texture,
    // which uses the one file this test has made.
    WaterParams_t p = Block();
    WaterSetParams(&p, false, false);
    WaterSetExtraTexture("fresnel_water_linear.dds");
    WaterShutdown();
    // Both pools must be back at the counts taken before the start. One reference kept by the
    // water would leave a number too high.
    EXPECT_EQ(null::live_resources(D3DPOOL_MANAGED), managed);
    EXPECT_EQ(null::live_resources(D3DPOOL_DEFAULT), defaults);
    EXPECT_EQ(WaterGetTextures().fresnel, nullptr);
    EXPECT_EQ(WaterGetSurface(), nullptr);
    EXPECT_EQ(WaterGetTextures().extra, nullptr);
    EXPECT_EQ(WaterQuadBuffer(), nullptr);
    EXPECT_EQ(WaterVertexDeclaration(), nullptr);
    // The stored block is reset as well: the level of 12.5 set above is 0 again.
    EXPECT_EQ(WaterGetParams()->fWaterLevel, 0.0f);
    EXPECT_FALSE(WaterIsReady());
}

}  // namespace water_test

namespace water_test {

TEST_F(WaterTest, AQualityChangeRebuildsTheSurfaceAndKeepsItsMasks) {
    WaterInit();
    grid_surface_c* first = WaterGetSurface();
    ASSERT_NE(first, nullptr);
    const float at[4] = {10.0f, 0.0f, 20.0f, 1.0f};
    first->AddMask(at, 4.0f);
    // A mask of size 0 is kept like any other, so the count after a rebuild has to be 2 and not 1.
    first->AddMask(at, 0.0f);
    // Going through both levels makes sure that at least the step from 1 to 2 is a real change,
    // whatever the level was at the start.
    for (int level : {1, 2}) {
        WaterSetQuality(level);
        // The surface is fetched again after each change, because a rebuild may replace the
        // object. The pointer taken before the loop is not used from here on.
        grid_surface_c* now = WaterGetSurface();
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(now->Quality().mapHeight, level == 1 ? 512 : 1024);
        ASSERT_EQ(now->Masks().size(), 2u);
        EXPECT_EQ(now->Masks()[0].half_size, 4.0f);
        EXPECT_EQ(now->Masks()[0].position[2], 20.0f);
        // The rebuilt surface has its device objects at once, without waiting for a device reset
        // or the next frame.
        EXPECT_TRUE(now->DeviceReady());
        EXPECT_FALSE(WaterSurfaceBusy());
    }
}

// The options' first start sets the quality where no world module has
// started the water: nothing may be made then, or the surface's render
// objects outlive the device and are released after it at the exit.
TEST_F(WaterTest, AQualityChangeOfAStoppedWaterMakesNothingAndWaitsForTheStart) {
    const int before = null::live_resources(D3DPOOL_DEFAULT);
    // SetUp starts the device but not the water, so this call finds a device and no surface. Only
    // the number is stored.
    WaterSetQuality(1);
    EXPECT_EQ(WaterGetQuality(), 1);
    EXPECT_EQ(WaterGetSurface(), nullptr);
    EXPECT_EQ(WaterSurfaceHolder(), nullptr);
    EXPECT_EQ(null::live_resources(D3DPOOL_DEFAULT), before);
    WaterInit();
    ASSERT_NE(WaterGetSurface(), nullptr);
    // The start picks up the level stored while the water was stopped: 512 belongs to level 1,
    // 1024 to level 2.
    EXPECT_EQ(WaterGetSurface()->Quality().mapHeight, 512);
    WaterShutdown();
    // The same holds after a shutdown: the new level must not bring the surface or its holder
    // back.
    WaterSetQuality(2);
    EXPECT_EQ(WaterGetSurface(), nullptr);
    EXPECT_EQ(WaterSurfaceHolder(), nullptr);
    // The device goes first, then the water's release, as at the exit:
    // nothing of the water is left to release (a holder made by the quality
    // change would be released twice here).
    RenderShutdown();
    WaterShutdown();
    EXPECT_EQ(WaterGetSurface(), nullptr);
}

TEST_F(WaterTest, TheHolderFollowsDeviceLossAndReset) {
    WaterInit();
    grid_surface_c* surface = WaterGetSurface();
    ASSERT_NE(WaterSurfaceHolder(), nullptr);
    const int before = null::live_resources(D3DPOOL_DEFAULT);
    // The walk goes over all render objects, and the holder passes it on to the surface. The
    // surface object itself stays, so the pointer taken above remains good; only its device
    // objects go.
    hw3d::RenderObject::deviceLostAll(false);
    EXPECT_FALSE(surface->DeviceReady());
    EXPECT_EQ(surface->GridVertexBuffer(), nullptr);
    EXPECT_FALSE(surface->Noise().TexturesReady());
    EXPECT_LT(null::live_resources(D3DPOOL_DEFAULT), before);
    hw3d::RenderObject::deviceResetAll();
    EXPECT_TRUE(surface->DeviceReady());
    EXPECT_NE(surface->GridVertexBuffer(), nullptr);
    EXPECT_TRUE(surface->Noise().TexturesReady());
    // Exactly as many default-pool resources as before: nothing was forgotten in the reset and
    // nothing made twice.
    EXPECT_EQ(null::live_resources(D3DPOOL_DEFAULT), before);
}

// A lost device is reset only when no default-pool object is left: the
// water (surface grid, wave textures, quad buffer, fallback target) lets go
// of all of them in the loss walk, and the reset makes them again.
TEST_F(WaterTest, ALostDeviceResetsAndTheWaterComesBack) {
    WaterInit();
    grid_surface_c* surface = WaterGetSurface();
    ASSERT_NE(surface, nullptr);
    const float at[4] = {3.0f, 0.0f, 5.0f, 1.0f};
    // Masks are plain data of the surface, not device objects, so this one must still be there
    // after the reset.
    surface->AddMask(at, 2.0f);
    const int before = null::live_resources(D3DPOOL_DEFAULT);
    ASSERT_GT(before, 0);
    // The calls of the start are dropped, so the count of resets below belongs to this recovery
    // only.
    null::call_log().clear();
    null::lose_device(1);
    EXPECT_TRUE(RenderAcquireDevice());
    // The bracket keeps a refused reset out of this count; those are logged under other words and
    // checked on the next line.
    EXPECT_EQ(null::count_calls("Reset("), 1);
    EXPECT_EQ(null::count_calls("Reset refused"), 0);
    EXPECT_EQ(g_pD3DDevice->TestCooperativeLevel(), D3D_OK);
    // The recovery keeps the surface object and refills it. A rebuilt surface would leave pointers
    // held elsewhere dangling.
    EXPECT_EQ(WaterGetSurface(), surface);
    EXPECT_TRUE(surface->DeviceReady());
    EXPECT_NE(surface->GridVertexBuffer(), nullptr);
    EXPECT_TRUE(surface->Noise().TexturesReady());
    EXPECT_NE(surface->Noise().TileNormalTexture(), nullptr);
    EXPECT_EQ(surface->Masks().size(), 1u);
    ASSERT_NE(WaterFallbackTarget(), nullptr);
    EXPECT_NE(WaterFallbackTarget()->texture(), nullptr);
    EXPECT_EQ(null::live_resources(D3DPOOL_DEFAULT), before);
}

TEST_F(WaterTest, DayPhaseKeysComeFromThePairAroundTheHour) {
    // Eight hours in rising order, each with its phase key. The pair from the last entry to the
    // first runs over midnight, from 23 to 5 + 24 = 29.
    const float hours[8] = {5.0f, 7.0f, 7.5f, 11.0f, 18.0f, 20.0f, 20.5f, 23.0f};
    const std::int32_t keys[8] = {3, 0, 0, 1, 1, 2, 2, 3};
    struct Case {
        float hour;
        std::int32_t a, b;
        float fraction;
    };
    // An hour equal to an entry ends the pair before it: 7 lies between 5 and 7 at fraction 1. The
    // first entry is the exception and starts its own pair at 0. At 3 the hour counts as 27, so
    // the fraction is (27 - 23) / 6 = 4 / 6.
    const Case cases[] = {{7.0f, 3, 0, 1.0f},       {23.5f, 3, 3, 0.5f / 6.0f}, {3.0f, 3, 3, 4.0f / 6.0f},
                          {12.0f, 1, 1, 1.0f / 7.0f}, {5.0f, 3, 0, 0.0f},        {23.0f, 2, 3, 1.0f},
                          {0.0f, 3, 3, 1.0f / 6.0f}};
    for (const Case& c : cases) {
        // Neither -1 is a possible result here, so an output that was not written is noticed.
        std::int32_t a = -1, b = -1;
        float f = -1.0f;
        WaterDayPhaseKeysAt(c.hour, hours, keys, &a, &b, &f);
        EXPECT_EQ(a, c.a) << c.hour;
        EXPECT_EQ(b, c.b) << c.hour;
        EXPECT_NEAR(f, c.fraction, 1e-4f) << c.hour;
    }
    // The scene's table and the world clock.
    const float saved = DevirGetTimeState()->fTime;
    DevirGetTimeState()->fTime = 23.5f;
    std::int32_t a = -1, b = -1;
    float f = -1.0f;
    WaterGetDayPhaseKeys(&a, &b, &f);
    DevirGetTimeState()->fTime = saved;
    EXPECT_EQ(a, SceneGetLightParam(7)->phase);
    EXPECT_EQ(b, SceneGetLightParam(0)->phase);
    const float h7 = SceneGetLightParam(7)->hour, h0 = SceneGetLightParam(0)->hour;
    // 23.5 lies past the last entry, so the pair wraps: the first entry's hour is moved up by 24
    // before the length of the pair is taken.
    EXPECT_NEAR(f, (23.5f - h7) / (h0 + 24.0f - h7), 1e-5f);
}

TEST_F(WaterTest, TheSurfaceUpdateComputesOnlyForKindsOrTheForcedSurface) {
    WaterInit();
    grid_surface_c* surface = WaterGetSurface();
    WaterParams_t p = Block();
    // Each value is different, so a parameter that ends up in the wrong field of the surface is
    // noticed.
    p.fWaterLevel = 2.0f;
    p.fBumpScale = 0.5f;
    p.fFresnelAlpha = 0.25f;
    p.fRefrScale = 0.3f;
    p.vTint[1] = 0.75f;
    WaterSetParams(&p, false, false);
    D3DXMATRIX view, projection, viewProjection;
    // The camera looks 30° down, since 10 - 9.42265 = tan 30° at a distance of 1. Water is
    // therefore in view, and an update that computes nothing is not due to the camera.
    const D3DXVECTOR3 eye{0.0f, 10.0f, 0.0f}, at{0.0f, 9.42265f, 1.0f}, up{0.0f, 1.0f, 0.0f};
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&projection, 1.0471976f, 4.0f / 3.0f, 1.0f, 1000.0f);
    D3DXMatrixMultiply(&viewProjection, &view, &projection);
    const DevirView_t saved = DevirGetView();
    DevirSetViewMatrix(view);

    // No kind has been added and the flag is not set, so the update leaves the surface uncomputed.
    WaterSurfaceUpdate(view, projection, viewProjection);
    EXPECT_EQ(surface->Noise().ActiveOctaves(), 0);
    EXPECT_FALSE(surface->Visible());

    // The flag forces the surface without any kind. The same matrices now give eight octaves, and
    // the block's values are copied into the surface.
    WaterSetFlag(true);
    WaterSurfaceUpdate(view, projection, viewProjection);
    EXPECT_EQ(surface->Noise().ActiveOctaves(), 8);
    EXPECT_EQ(surface->Noise().strength, 0.5f);
    EXPECT_EQ(surface->Noise().scale, 0.25f);
    EXPECT_EQ(surface->Noise().planeHeight, 2.0f);
    EXPECT_EQ(surface->refractionScale, 0.3f);
    EXPECT_EQ(surface->tint[1], 0.75f);  // no environment maps: the block's tint
    // The eye at 10 less the water level of 2. This holds only if the update sets the plane height
    // before it hands over the camera.
    EXPECT_NEAR(surface->CameraPosition().y, 8.0f, 1e-4f);
    // The view is global too, so the one found at the start of the test goes back.
    DevirSetView(saved);
}

}  // namespace water_test

namespace water_test {

TEST_F(WaterTest, TheWaterObjectSpansTheWorldAndRefreshesTheTilesAfterAChange) {
    // The cube file and the fallback made by the start are both needed, or the level change
    // further down would not raise the changed flag.
    Texture("water_cube_sky.dds");
    WaterInit();
    WaterParams_t p = Block();
    p.fWaterLevel = 5.0f;
    WaterSetParams(&p, false, false);
    WaterClearChanged();
    auto* water = new SceneWater_c();
    EXPECT_EQ(water->objectClass, SceneClassRegistry().GetClass("water"));
    EXPECT_EQ(water->box, &water->ownBox);
    // A tile is 16 wide: 4 * 16 = 64 in x and 3 * 16 = 48 in z. In height the box reaches 0.1 to
    // each side of the level, so it is never flat.
    const float expectedMin[3] = {0.0f, 4.9f, 0.0f}, expectedMax[3] = {64.0f, 5.1f, 48.0f};
    EXPECT_FLOAT_EQ(water->ownBox.min.y, expectedMin[1]);
    EXPECT_FLOAT_EQ(water->ownBox.max.x, expectedMax[0]);
    EXPECT_FLOAT_EQ(water->ownBox.max.y, expectedMax[1]);
    EXPECT_FLOAT_EQ(water->ownBox.max.z, expectedMax[2]);
    EXPECT_EQ(water->ownBox.min.x, expectedMin[0]);
    EXPECT_EQ(water->ownBox.min.z, expectedMin[2]);
    DevirWorld_c* world = DevirWorld_c::Current();
    ASSERT_TRUE(DevirWorldAddObject(water));  // the world keeps the object's reference
    const SceneLink_t* link = world->ClassListHead(water->objectClass->GetIndex());
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->object, water) << "in the world's list of its class";

    // A change with nothing flagged moves nothing.
    p.fFoamBias = 0.7f;
    WaterSetParams(&p, false, false);
    // The foam bias rebuilds the shore waves but does not raise the changed flag, and without the
    // flag Update leaves the box where it is.
    water->Update(0.0);
    EXPECT_FLOAT_EQ(water->ownBox.max.y, 5.1f);

    // Stale bounds in every tile, which only a recomputation replaces.
    for (std::int32_t x = 0; x < 4; ++x)
        for (std::int32_t z = 0; z < 3; ++z) {
            SceneTile_c* tile = world->LockTile(x, 0, z);
            ASSERT_NE(tile, nullptr);
            tile->bounds.min.y = -500.0f;
            // Marked as valid on purpose: a tile that is merely asked for its bounds would go on
            // using -500, so only a forced recomputation can remove it.
            tile->boundsValid = 1;
            world->UnlockTile(tile, false);
        }
    p.fWaterLevel = 7.0f;
    WaterSetParams(&p, false, false);
    ASSERT_TRUE(WaterIsChanged());
    // Update uses the flag up: it moves the box to 7 ± 0.1, has the bounds of the tiles computed
    // again and clears the flag, so the next call has nothing to do.
    water->Update(0.0);
    EXPECT_FALSE(WaterIsChanged());
    EXPECT_FLOAT_EQ(water->ownBox.min.y, 6.9f);
    EXPECT_FLOAT_EQ(water->ownBox.max.y, 7.1f);
    for (std::int32_t x = 0; x < 4; ++x)
        for (std::int32_t z = 0; z < 3; ++z) {
            SceneTile_c* tile = world->LockTile(x, 0, z);
            ASSERT_NE(tile, nullptr);
            EXPECT_TRUE(tile->boundsValid) << x << " " << z;
            EXPECT_NE(tile->bounds.min.y, -500.0f) << x << " " << z;
            // The water's own box is part of each tile's bounds, so no tile may start above 6.9.
            // Otherwise a tile could be culled while its water is in view.
            EXPECT_LE(tile->bounds.min.y, 6.9f) << x << " " << z;
            world->UnlockTile(tile, false);
        }
    // The reference went to the world when the object was added, so the test gives the object up
    // through the world and does not touch it afterwards.
    world->RemoveObject(water);
}

TEST_F(WaterTest, AWaterObjectWithoutAWorldLeavesItsBoxAlone) {
    WaterInit();
    UseWorld(4, 3);
    // A world was there a moment ago and is gone now. The object must go by the current world at
    // the time it is made, not by an earlier size.
    DevirWorld_c::SetCurrent(nullptr);
    auto* water = new SceneWater_c();
    EXPECT_EQ(water->ownBox.max.x, 0.0f);
    EXPECT_EQ(water->ownBox.max.y, 0.0f);
    EXPECT_FALSE(DevirWorldAddObject(water)) << "no world takes it: the reference stays ours";
    EXPECT_FALSE(DevirWorldAddObject(nullptr));
    // The refused object still belongs to the test, which has to release it. After a successful
    // add this call would be one too many.
    water->ReleaseRef();
}

}  // namespace water_test
