// The Devir module's start and shutdown on the null device, and the terrain
// tile build and index buffers it brings up.
#include "engine/hw3d/index_buffer.h"
#include "engine/hw3d/render_object.h"
#include "engine/qvt/camera/camera_registry.h"
#include "engine/qvt/input/input_module.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/particles/particle_module.h"
#include "engine/qvt/render/render_module.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/scene/col_world.h"
#include "engine/qvt/scene/scene_module.h"
#include "engine/qvt/world/devir_frame.h"
#include "engine/qvt/world/devir_heights.h"
#include "engine/qvt/world/devir_light.h"
#include "engine/qvt/world/devir_module.h"
#include "engine/qvt/world/devir_world.h"
#include "engine/qvt/world/tile_geometry.h"
#include "tests/engine/qvt/render/render_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The hook lambdas below capture nothing, so they report through this one shared list. It lives as
// long as the process, which is why SetUp empties it before each test.
std::vector<std::string>& ModuleSteps() {
    static std::vector<std::string> steps;
    return steps;
}

// Starts the null device, then installs hooks that write down each step the module runs. A step
// also records what already exists or is already gone at that moment, so one list of strings
// checks the order of the hooks and of the module's own work between them.
class DevirModuleTest : public render_test::RenderTest {
protected:
    void SetUp() override {
        render_test::RenderTest::SetUp();
        // A failed assertion here ends SetUp and gtest skips the test body, but TearDown still
        // runs. That is why TearDown asks whether the module is initialized before it stops it.
        ASSERT_TRUE(start(640, 480, true));
        ModuleSteps().clear();
        DevirModuleHooks_t& hooks = DevirGetModuleHooks();
        // Back to a default record first, so a hook that is not set below cannot be left over from
        // elsewhere in the process.
        hooks = DevirModuleHooks_t{};
        hooks.waterStart = [] { ModuleSteps().push_back("water"); };
        // The suffixes show what the start has finished by now: the sun light callback is
        // installed, the flat normal texture exists and DevirGetHeight is known to the serializer
        // as a static pointer. Moving one of these behind the trail clearing drops its suffix and
        // fails the step comparison.
        hooks.clearDistortionTrails = [] {
            std::string step = "trails";
            if (lightCallback == &DevirGetSunLight) step += "+light";
            if (DevirDefaultNormalTexture() != nullptr) step += "+texture";
            if (Serializer_c::IsStaticPointer(reinterpret_cast<void*>(&DevirGetHeight))) step += "+static";
            ModuleSteps().push_back(step);
        };
        hooks.landscapeMaterialInit = [](std::int32_t lights) {
            ModuleSteps().push_back("materials " + std::to_string(lights));
        };
        hooks.sceneRunReset = [] {
            // "+list" means the frame list still has its storage when the scene run is reset. The
            // shutdown test checks separately that the capacity is 0 at the end, so the list has
            // to be freed after this step.
            ModuleSteps().push_back(std::string("run reset") + (DevirFrameListCapacity() != 0 ? "+list" : ""));
        };
        hooks.shadowRelease = [] {
            // By the shadow release the vertex buffers, the object classes and the event
            // subscribers must be gone. Class index 0 stands for the whole registry and the water
            // event for the other events.
            std::string step = "shadow";
            if (CustomIBArray_VertexBuffers().empty()) step += "+buffers gone";
            if (SceneClassRegistry().GetClassByIndex(0) == nullptr) step += "+classes gone";
            if (DevirOnWater().empty()) step += "+events empty";
            ModuleSteps().push_back(step);
        };
        DevirSetObjectClassHook([] {
            // The size is checked against 4 because the shared vertex buffers have to be complete
            // before the classes are made.
            ModuleSteps().push_back(CustomIBArray_VertexBuffers().size() == 4 ? "classes+buffers" : "classes");
            // The hook makes the classes itself; the start test later looks up "landobject" and
            // "staticmesh", which come from this call.
            DevirCreateObjectClasses();
        });
    }
    void TearDown() override {
        // Tests may return with the module still running. It is stopped while the hooks and the
        // render fixture are still in place, because it holds vertex buffers, index buffers and a
        // texture made on that device.
        if (ModuleDevir_c::Instance()->IsInitialized()) ModuleDevir_c::Instance()->Shutdown();
        DevirSetObjectClassHook(nullptr);
        // The hook record is global, so it is cleared here to keep the recording lambdas out of
        // tests that run afterwards.
        DevirGetModuleHooks() = DevirModuleHooks_t{};
        ColClassRegistry().DeleteAll();
        render_test::RenderTest::TearDown();
    }
};

TEST_F(DevirModuleTest, ItWaitsForItsSevenDependencies) {
    Module_c* const* deps = ModuleDevir_c::Instance()->Dependencies();
    const char* names[] = {"ModuleFile_c",     "ModuleProfiler_c", "ModuleRender_c", "ModuleParticles_c",
                           "ModuleCamera_c",   "ModuleInput_c",    "ModuleScene_c"};
    // The order of the names counts as well as their number: entry i must be names[i].
    for (int i = 0; i < 7; ++i) {
        ASSERT_NE(deps[i], nullptr) << i;
        EXPECT_STREQ(deps[i]->GetName(), names[i]);
    }
    // The array ends with a null entry, which is how a reader of the bare pointer finds its
    // length.
    EXPECT_EQ(deps[7], nullptr);
    // The fixture brings up the device but not all seven modules, so the check says no. The other
    // tests call Initialize directly from this same state, and it succeeds.
    EXPECT_FALSE(Module_c::AreDependenciesReady(ModuleDevir_c::Instance()));
    EXPECT_EQ(ModuleDevir_c::Instance(), ModuleDevir_c::Instance());
    EXPECT_STREQ(ModuleDevir_c::Instance()->GetName(), "ModuleDevir_c");
}

TEST_F(DevirModuleTest, StartAndShutdownRunTheirStepsInOrder) {
    // Taken before the start, so that the same number after Shutdown proves that the device
    // objects made in between were released.
    const std::uint64_t liveBefore = hw3d::RenderObject::liveCount();
    // Emptied so that the search for CreateVertexBuffer further down sees only the calls of this
    // start.
    platform::d3d9null::call_log().clear();
    ASSERT_TRUE(ModuleDevir_c::Instance()->Initialize());
    EXPECT_TRUE(ModuleDevir_c::Instance()->IsInitialized());
    // Four shared vertex buffers: three of 302 tiles and one of 118.
    const std::vector<RenderVertexBuffer_c*>& buffers = CustomIBArray_VertexBuffers();
    ASSERT_EQ(buffers.size(), 4u);
    // A tile has 17 x 17 = 289 vertices of 12 bytes. 302 x 289 = 87278 and 118 x 289 = 34102, and
    // 3 x 302 + 118 gives the 1024 tile records.
    const std::uint32_t counts[4] = {87278, 87278, 87278, 34102};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(buffers[static_cast<std::size_t>(i)]->_dataSize / 12, counts[i]) << i;
    // Both searches must land on the same log entry, so the first vertex buffer created is the one
    // of 87278 x 12 = 1047336 bytes.
    EXPECT_EQ(render_test::RenderTest::find("CreateVertexBuffer(1047336,"), render_test::RenderTest::find("CreateVertexBuffer("));
    // The records: 302 blocks a buffer, 289 vertices apart.
    TileGeometry_t* record = CustomIBArray_AcquireTile(301);
    // Record 301 is the last one in the first buffer and starts at vertex 86989. Record 302 begins
    // the second buffer at vertex 0 again, so a vertex offset means nothing without its buffer.
    EXPECT_EQ(record->terrain, buffers[0]);
    EXPECT_EQ(record->firstVertex, 301u * 289u);
    record = CustomIBArray_AcquireTile(302);
    EXPECT_EQ(record->terrain, buffers[1]);
    EXPECT_EQ(record->firstVertex, 0u);
    // 1023 is the highest record: 1023 - 3 x 302 = 117, the last of the 118 places in the fourth
    // buffer.
    EXPECT_EQ(CustomIBArray_AcquireTile(1023)->terrain, buffers[3]);
    // The flat normal texture.
    RenderTexture_c* normal = DevirDefaultNormalTexture();
    ASSERT_NE(normal, nullptr);
    EXPECT_EQ(normal->width(), 1);
    EXPECT_EQ(normal->format(), platform::D3DFMT_A8R8G8B8);
    std::uint32_t texel = 0;
    ASSERT_NE(normal->m_pData, nullptr);
    std::memcpy(&texel, normal->m_pData, 4);
    // In A8R8G8B8 this is alpha 0, red and green 0x80, blue 0xFF. Red and green at the middle of
    // their range stand for about 0 and full blue for 1, which is a normal pointing straight out
    // of the surface.
    EXPECT_EQ(texel, 0x008080FFu);
    EXPECT_NE(SceneClassRegistry().GetClass("landobject"), nullptr);
    EXPECT_NE(SceneClassRegistry().GetClass("staticmesh"), nullptr);

    DevirBeginFrame();
    // Each event gets a subscriber before the stop. Without one, finding the events empty
    // afterwards would not show that Shutdown clears them.
    for (Callbacker_T<void>* event : {&SceneRunOnBegin(), &SceneRunOnEnd(), &DevirOnFrameBegin(),
                                      &DevirOnSceneMeshes(), &DevirOnLandscape(), &DevirOnWater(), &DevirOnFrameEnd()})
        event->Add([] {});
    ModuleDevir_c::Instance()->Shutdown();
    EXPECT_FALSE(ModuleDevir_c::Instance()->IsInitialized());
    // One sequence over both calls. Start makes the buffers before the classes, and the light
    // callback, texture and static pointers before the trails are cleared. On the way down the
    // frame list outlasts the run reset, and buffers, classes and subscribers are gone before the
    // shadow release.
    const std::vector<std::string> expected = {"classes+buffers", "water", "trails+light+texture+static",
                                               "materials 12", "run reset+list",
                                               "shadow+buffers gone+classes gone+events empty"};
    EXPECT_EQ(ModuleSteps(), expected);
    // Stopped again (the game stops it before the render device, then the
    // module list does): nothing runs twice.
    ModuleDevir_c::Instance()->Shutdown();
    EXPECT_EQ(ModuleSteps(), expected);
    for (Callbacker_T<void>* event : {&SceneRunOnBegin(), &SceneRunOnEnd(), &DevirOnFrameBegin(),
                                      &DevirOnSceneMeshes(), &DevirOnLandscape(), &DevirOnWater(), &DevirOnFrameEnd()})
        EXPECT_TRUE(event->empty());
    EXPECT_EQ(DevirFrameListCapacity(), 0u);
    EXPECT_EQ(DevirDefaultNormalTexture(), nullptr);
    EXPECT_EQ(lightCallback, nullptr);
    // Needs the four vertex buffers and the normal texture to be gone; one object left over shows
    // up as a difference of 1.
    EXPECT_EQ(hw3d::RenderObject::liveCount(), liveBefore);
    // Every record is rebuilt before its next use.
    EXPECT_EQ(CustomIBArray_GetTile(0), nullptr);
}

TEST_F(DevirModuleTest, TheGridIndexBuffersOfTheFourLevels) {
    ASSERT_TRUE(ModuleDevir_c::Instance()->Initialize());
    const std::vector<std::uint16_t> list0 = CustomIBArray_ReadIndices(CustomIBArray_GetGridIB(0, 0, false));
    // Level 0 has 16 x 16 cells with two triangles of three indices each: 256 x 6 = 1536.
    ASSERT_EQ(list0.size(), 1536u);
    // A row holds 17 vertices, so the first cell has corners 0 and 1 in its first row and 17 and
    // 18 in the next. Its two triangles share the edge from 1 to 17.
    EXPECT_EQ(std::vector<std::uint16_t>(list0.begin(), list0.begin() + 6), (std::vector<std::uint16_t>{0, 1, 17, 1, 17, 18}));
    const std::vector<std::uint16_t> strip0 = CustomIBArray_ReadIndices(CustomIBArray_GetGridIB(0, 0, true));
    // 16 rows of 38 indices: 2 x 17 for the row and four more to join it to the next.
    ASSERT_EQ(strip0.size(), 608u);
    EXPECT_EQ(std::vector<std::uint16_t>(strip0.begin(), strip0.begin() + 4), (std::vector<std::uint16_t>{0, 18, 1, 19}));
    // Positions 30 to 37 end the first row of 38. The repeated 16, 16 and 0, 0 make triangles
    // without area, which draw nothing while the strip goes back from vertex 16 to vertex 0.
    EXPECT_EQ(std::vector<std::uint16_t>(strip0.begin() + 30, strip0.begin() + 38),
              (std::vector<std::uint16_t>{15, 33, 16, 16, 0, 0, 18, 17}));
    const std::vector<std::uint16_t> list3 = CustomIBArray_ReadIndices(CustomIBArray_GetGridIB(3, 0, false));
    // Level 3 has 2 x 2 cells, so 4 x 6 = 24 indices. It steps 8 vertices along a row and 8 x 17 =
    // 136 from row to row, which gives 136 + 8 = 144 for the far corner.
    ASSERT_EQ(list3.size(), 24u);
    EXPECT_EQ(std::vector<std::uint16_t>(list3.begin(), list3.begin() + 6), (std::vector<std::uint16_t>{0, 8, 136, 8, 136, 144}));
    for (int level = 0; level < 4; ++level) {
        // Cells along one side: 16, 8, 4 and 2 for the four levels. The strip lengths that follow
        // from it are 608, 176, 56 and 20.
        const std::size_t n = static_cast<std::size_t>(16 >> level);
        EXPECT_EQ(CustomIBArray_ReadIndices(CustomIBArray_GetGridIB(level, 0, true)).size(), 2 * n * (n + 3)) << level;
        // The coarser levels skip vertices of the same 17 x 17 block instead of having their own,
        // so an index must stay below 289 at each level. A larger one would read into the next
        // tile's vertices.
        for (const std::uint16_t i : CustomIBArray_ReadIndices(CustomIBArray_GetGridIB(level, 0, false)))
            ASSERT_LT(i, 289) << level;
    }
}

TEST_F(DevirModuleTest, CustomIndexArraysFallBackToTheDefaultStrip) {
    ASSERT_TRUE(ModuleDevir_c::Instance()->Initialize());
    bool strip = false;
    // Tile 7 has no arrays of its own yet, so it gets the shared level 1 grid strip. The flag goes
    // with the buffer: the caller must draw it as a strip when true and as a list when false.
    EXPECT_EQ(CustomIBArray_GetTileIB(7, 1, &strip), CustomIBArray_GetGridIB(1, 0, true));
    EXPECT_TRUE(strip);
    const std::uint16_t tri[6] = {0, 1, 17, 1, 18, 17};
    // Level -1 fills all four levels from the same indices.
    ASSERT_TRUE(CustomIBArray_SetTileIndices(7, -1, tri, 6));
    CustomIBArray_c* array = CustomIBArray_GetListArray(7);
    ASSERT_NE(array, nullptr);
    // The table of tiles holds the one reference; GetListArray lends the pointer without counting
    // it.
    EXPECT_EQ(array->GetRefCount(), 1);
    for (int level = 0; level < 4; ++level) {
        ASSERT_NE(array->Get(level), nullptr);
        EXPECT_EQ(CustomIBArray_ReadIndices(array->Get(level)), std::vector<std::uint16_t>(tri, tri + 6)) << level;
        // Equal contents, but a buffer of its own for each level, so that one level can be cleared
        // or refilled without touching the others.
        for (int other = 0; other < level; ++other) EXPECT_NE(array->Get(level), array->Get(other));
    }
    EXPECT_EQ(CustomIBArray_GetTileIB(7, 1, &strip), array->Get(1));
    EXPECT_FALSE(strip);
    // A strip array wins over the list.
    ASSERT_TRUE(CustomIBArray_SetTileStripIndices(7, 1, tri, 4));
    EXPECT_EQ(CustomIBArray_GetTileIB(7, 1, &strip), CustomIBArray_GetStripArray(7)->Get(1));
    EXPECT_TRUE(strip);
    // The strip array was filled at level 1 only. The choice is made per level, so level 2 still
    // finds the list.
    EXPECT_EQ(CustomIBArray_GetTileIB(7, 2, &strip), array->Get(2));
    EXPECT_FALSE(strip);
    // Clearing level 2 everywhere: slot 2 empties, arrays already empty go.
    ASSERT_TRUE(CustomIBArray_SetTileIndices(9, 2, tri, 3));
    CustomIBArray_c* nine = CustomIBArray_GetListArray(9);
    // Empties the only level tile 9 had. The array object itself stays in the table, which sets up
    // the case of an array that is already empty.
    nine->Set(2, nullptr);
    EXPECT_TRUE(nine->IsEmpty());
    CustomIBArray_ClearTileIndices(-1, 2);
    EXPECT_EQ(CustomIBArray_GetListArray(9), nullptr);
    // Tile 7 lost one buffer of four and remains the same object, so a pointer taken earlier still
    // holds.
    ASSERT_EQ(CustomIBArray_GetListArray(7), array);
    EXPECT_EQ(array->Get(2), nullptr);
    EXPECT_NE(array->Get(3), nullptr);
    // Refilling with as many indices keeps the buffer.
    hw3d::IndexBuffer* kept = array->Get(3);
    const std::uint16_t other[6] = {2, 3, 19, 3, 20, 19};
    ASSERT_TRUE(CustomIBArray_SetTileIndices(7, 3, other, 6));
    // The new indices are written into the existing buffer, so whoever already has this pointer
    // sees them.
    EXPECT_EQ(array->Get(3), kept);
    EXPECT_EQ(CustomIBArray_ReadIndices(kept), std::vector<std::uint16_t>(other, other + 6));
    // The first values past the ranges: tiles run from 0 to 1023 and levels from 0 to 3.
    EXPECT_FALSE(CustomIBArray_SetTileIndices(1024, 0, tri, 3));
    EXPECT_FALSE(CustomIBArray_SetTileIndices(0, 4, tri, 3));
    // The reference count: a second holder keeps the array through a clear.
    EXPECT_EQ(array->AddRef(), 2);
    // Levels 1 and 3 are still filled, yet clearing level 0 of a single tile takes the whole array
    // out of the table. The table's reference goes with it and the count falls from 2 to 1.
    CustomIBArray_ClearTileIndices(7, 0);
    EXPECT_EQ(CustomIBArray_GetListArray(7), nullptr);
    EXPECT_EQ(array->GetRefCount(), 1);
    // This gives up the test's own reference, the last one, so the array must not be used after
    // this line.
    EXPECT_EQ(array->Release(), 0);
}

TEST_F(DevirModuleTest, TileVerticesComeFromTheHeightsAndReadBack) {
    ASSERT_TRUE(ModuleDevir_c::Instance()->Initialize());
    auto* world = new DevirWorld_c(3, 2);
    DevirSetCurrentWorld(world, false);
    // The current world slot keeps its own reference. Giving up the one from new leaves the slot
    // as the only owner, and the pointer stays good as long as this world is current.
    world->ReleaseRef();
    std::int16_t* h = world->Heights();
    const std::int32_t width = world->HeightsWidth();
    // Heights are stored in sixteenths: 160 / 16 = 10.
    for (std::int32_t i = 0; i < width * world->HeightsDepth(); ++i) h[i] = 160;  // flat at 10
    // A slope along x in the last tile column's last two samples of row 3.
    h[3 * width + width - 2] = 100;
    h[3 * width + width - 1] = 130;
    TileGeometry_t* record = DevirBuildTileGeometry(2, 0);
    ASSERT_NE(record, nullptr);
    // Records are numbered along x first: tile (2, 0) is 0 x 3 + 2 = 2.
    EXPECT_EQ(CustomIBArray_GetTile(2), record);
    // The vertices may be used only until UnlockTile below; the values are compared while the lock
    // is held.
    TerrainVertex_t* v = CustomIBArray_LockTile(record, 0);
    ASSERT_NE(v, nullptr);
    // Flat ground packs straight up; on the world's first row the samples
    // before it count 0, so the normal leans.
    EXPECT_EQ(v[5 * 17 + 5].normal, 0x007FFF7Fu);
    EXPECT_NE(v[0].normal, 0x007FFF7Fu);
    // Tile 2 begins at sample 2 x 16 = 32.
    EXPECT_EQ(v[0].x, 32);
    EXPECT_EQ(v[0].height, 160);
    EXPECT_EQ(v[0].one, 1);
    // Vertex 17 x 16 is the first of the tile's last row, so its y is 16.
    EXPECT_EQ(v[17 * 16].y, 16);
    // The right edge: x clamped to the last sample column.
    EXPECT_EQ(v[16].x, width - 1);
    // Column 15 is sample 32 + 15 = 47, the last in the row, and holds the 130 set above.
    EXPECT_EQ(v[3 * 17 + 15].height, 130);
    // Beyond the edge the slope continues for one sample: (3 x 130 - 100) / 2.
    EXPECT_EQ(v[3 * 17 + 16].height, 145);
    CustomIBArray_UnlockTile(record);
    std::int16_t block[3 * 4] = {};
    // Both ends are included: x from 46 to 49 and z from 3 to 5 give 4 x 3 values, stored 4 to a
    // row. Samples 48 and 49 lie outside; the first is continued to 145 and the second repeats it.
    DevirFetchHeights(width - 2, 3, width + 1, 5, 4, block);
    EXPECT_EQ((std::vector<std::int16_t>(block, block + 4)), (std::vector<std::int16_t>{100, 130, 145, 145}));
    EXPECT_EQ(block[4], 160);
    EXPECT_EQ(world->CountLockedTiles(), 0);
    // The hook sees the tile's locked vertices.
    static std::int32_t seen = -1;
    // Static because the lambda captures nothing. The start value -1 cannot come from a tile of
    // this grid, so 11 proves the call for x = 1, y = 1.
    DevirSetTileGeometryHook([](std::int32_t x, std::int32_t y, void* vertices) {
        seen = x * 10 + y;
        static_cast<TerrainVertex_t*>(vertices)[0].one = 7;
    });
    record = DevirBuildTileGeometry(1, 1);
    // Taken out before the checks, since the hook is global and would touch the tiles built
    // further down.
    DevirSetTileGeometryHook(nullptr);
    EXPECT_EQ(seen, 11);
    // The build writes 1 into this field, as the first tile showed. Reading 7 means the hook ran
    // after that and that its write reached the buffer.
    EXPECT_EQ(CustomIBArray_LockTile(record, 0)[0].one, 7);
    CustomIBArray_UnlockTile(record);
    // The world is three tiles wide, so x = 3 is the first column outside and gives no record.
    EXPECT_EQ(DevirBuildTileGeometry(3, 0), nullptr);
    DevirMarkIndexArraysDirty();
    // Tile (1, 1) is record 1 x 3 + 1 = 4, built just above. A marked record counts as absent
    // until its tile is built again.
    EXPECT_EQ(CustomIBArray_GetTile(4), nullptr);
    // A built tile is not drawn from its old vertices in another world:
    // making a world current marks every record, and only a change does.
    ASSERT_NE(DevirBuildTileGeometry(0, 0), nullptr);
    DevirSetCurrentWorld(world, false);
    EXPECT_NE(CustomIBArray_GetTile(0), nullptr);
    auto* next = new DevirWorld_c(3, 2);
    // Replacing the current world lets go of the slot's reference to the old one, the last there
    // was, so `world` is not to be used from here on.
    DevirSetCurrentWorld(next, false);
    next->ReleaseRef();
    EXPECT_EQ(CustomIBArray_GetTile(0), nullptr);
    DevirSetCurrentWorld(nullptr, false);
}

}  // namespace
